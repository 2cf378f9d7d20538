// SQLite's codes for a failure, carried by the access layer's errors from the moment they are
// built: read later from the connection, they could already belong to another call.
#ifndef MIXER_SESSION_SQLITE3UTILS_FAILURE_INFO_H
#define MIXER_SESSION_SQLITE3UTILS_FAILURE_INFO_H

#include "sqlite3utils/failure_codes.h"

#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

struct sqlite3;

namespace mixer_session {

struct tag_errinfo_sqlite_extended_code {};
struct tag_errinfo_sqlite_system_errno {};

// SQLite's extended result code of the failed call.
using errinfo_sqlite_extended_code = boost::error_info<tag_errinfo_sqlite_extended_code, int>;
// The operating system's error of the last failed I/O on the connection, or 0.
using errinfo_sqlite_system_errno = boost::error_info<tag_errinfo_sqlite_system_errno, int>;

// The codes an error carries; {0, 0} for an error that carries none.
inline SqliteFailureCodes failure_codes_of(const boost::exception& in_error) noexcept {
    const int* extended = boost::get_error_info<errinfo_sqlite_extended_code>(in_error);
    const int* system_errno = boost::get_error_info<errinfo_sqlite_system_errno>(in_error);
    return SqliteFailureCodes{extended != nullptr ? *extended : 0,
                              system_errno != nullptr ? *system_errno : 0};
}

// SQLite's codes for a failed call on in_db whose result was in_result, as the connection holds
// them now: its extended code when that extends in_result (its low byte is in_result), else
// in_result itself, and the system error of its last failed I/O. {in_result, 0} without a
// connection. Read before anything else runs on the connection: the next call replaces them.
SqliteFailureCodes failure_codes_for(sqlite3* in_db, int in_result) noexcept;

// Attaches in_codes to in_error, as every error of the access layer carries them.
inline void attach_failure_codes(const boost::exception& in_error, SqliteFailureCodes in_codes) {
    in_error << errinfo_sqlite_extended_code(in_codes.extended_code)
             << errinfo_sqlite_system_errno(in_codes.system_errno);
}

}  // namespace mixer_session

#endif
