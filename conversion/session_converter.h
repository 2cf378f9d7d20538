// The conversion object: the open connection to one session plus its migration logic.
#ifndef MIXER_SESSION_CONVERSION_SESSION_CONVERTER_H
#define MIXER_SESSION_CONVERSION_SESSION_CONVERTER_H

#include "conversion/conversion_facts.h"
#include "mixer_session/convert_session.h"
#include "sqlite3utils/connection.h"
#include "sqlite3utils/statement.h"

#include <cstdint>
#include <string>
#include <utility>

namespace mixer_session {

// The step that fits the pair (current, requested): 1.3 -> 2.0 upgrades, 2.0 -> 1.3 downgrades,
// anything else (a version outside 32 bits included) takes the default migration.
mixer_session_step choose_step(SchemaVersion in_current, int in_destMajor,
                               int in_destMinor) noexcept;

// Where the step frame writes a failed step's diagnostic text.
using DiagnosticSink = void (*)(const char* in_text);

class SessionConverter : public SqliteConection {
  public:
    SessionConverter() noexcept;

    // Reads the session's version and runs the step choose_step gives for it. Errors of the
    // version query leave the call.
    bool convert(std::uint64_t in_applicationType, int in_destMajor, int in_destMinor);

    // The migration steps. Each runs all of its statements in one transaction and returns false
    // when the connection is closed or when a failure was caught and rolled back.
    bool upgrade_1_3_to_2_0(std::uint64_t in_applicationType);
    bool downgrade_2_0_to_1_3(std::uint64_t in_applicationType);
    bool migrate_default();

    // The version stored in info, read in autocommit mode from the first row of each query.
    SchemaVersion read_schema_version();

    // The file is a private copy that nothing else sees until the step has committed: the step
    // then runs without a rollback journal and without syncs, as a failed step's file is thrown
    // away and the committed one is synced once by the caller.
    void set_private_copy(bool in_private) noexcept { m_private_copy = in_private; }
    bool is_private_copy() const noexcept { return m_private_copy; }

    // The step frame writes to the platform's diagnostic channel unless told otherwise.
    void set_diagnostic_sink(DiagnosticSink in_sink) noexcept { m_diagnostic_sink = in_sink; }

    // What the last call of convert read and chose; none and -1.-1 before the version is read.
    SchemaVersion version_before() const noexcept { return m_version_before; }
    mixer_session_step chosen_step() const noexcept { return m_chosen_step; }

    // The failure the step frame caught last (failed is false when no step failed), moved out
    // without taking memory.
    StepFailure take_step_failure() noexcept { return std::move(m_step_failure); }

  protected:
    // The frame every step shares: one transaction around in_statements, an access-layer error
    // rolled back, recorded and written to the diagnostic sink. Returns whether the commit
    // succeeded.
    template <typename Statements>
    bool run_step(Statements in_statements);

  private:
    bool run_chosen_step(std::uint64_t in_applicationType);
    void record_step_failure(const boost::exception& in_error);

    DiagnosticSink m_diagnostic_sink;
    bool m_private_copy = false;
    SchemaVersion m_version_before;
    mixer_session_step m_chosen_step;
    StepFailure m_step_failure;
};

}  // namespace mixer_session

#endif
