#include "sqlite3utils/failure_info.h"

#include <sqlite3.h>

namespace mixer_session {

SqliteFailureCodes failure_codes_for(sqlite3* in_db, int in_result) noexcept {
    if (in_db == nullptr) {
        return SqliteFailureCodes{in_result, 0};
    }
    // A result that is an extended code already is the most SQLite can say.
    const int extended = sqlite3_extended_errcode(in_db);
    const bool extends = in_result == (in_result & 0xff) && (extended & 0xff) == in_result;
    return SqliteFailureCodes{extends ? extended : in_result, sqlite3_system_errno(in_db)};
}

}  // namespace mixer_session
