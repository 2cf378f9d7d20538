// SQLite's codes for a failure, carried by the access layer's errors from the moment they are
// built: read later from the connection, they could already belong to another call.
#ifndef MIXER_SESSION_SQLITE3UTILS_FAILURE_INFO_H
#define MIXER_SESSION_SQLITE3UTILS_FAILURE_INFO_H

#include "sqlite3utils/failure_codes.h"

#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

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

}  // namespace mixer_session

#endif
