// The codes SQLite keeps for a connection's last failure, as plain data.
#ifndef MIXER_SESSION_SQLITE3UTILS_FAILURE_CODES_H
#define MIXER_SESSION_SQLITE3UTILS_FAILURE_CODES_H

namespace mixer_session {

// SQLite's codes for the last failure of a connection: the extended result code and the
// operating system's error of the last failed I/O (0 when none).
struct SqliteFailureCodes {
    int extended_code;
    int system_errno;
};

}  // namespace mixer_session

#endif
