// The frame shared by the migration steps; included by the step units only.
#ifndef MIXER_SESSION_CONVERSION_STEP_FRAME_H
#define MIXER_SESSION_CONVERSION_STEP_FRAME_H

#include "conversion/session_converter.h"

#include <boost/exception/diagnostic_information.hpp>

#include <sqlite3.h>

#include <string>

namespace mixer_session {

template <typename Statements>
bool SessionConverter::run_step(Statements in_statements) {
    bool result = false;
    m_step_failure = StepFailure();
    if (!is_open()) {
        return result;
    }
    try {
        begin_transaction();
        in_statements(handle());
        end_transaction();
        result = true;
    } catch (const boost::exception& error) {
        // SQLite ends the transaction itself when BEGIN failed or after some I/O, full-disk and
        // busy errors; a ROLLBACK then would fail and hide the original error.
        if (sqlite3_get_autocommit(handle()) == 0) {
            rollback_transaction();
        }
        record_step_failure(error);
        m_step_failure.diagnostic = boost::diagnostic_information(error, true) + "\n";
        m_diagnostic_sink(m_step_failure.diagnostic.c_str());
    }
    return result;
}

}  // namespace mixer_session

#endif
