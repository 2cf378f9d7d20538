// The one-line messages of a conversion, built from what the library reported: the status, the
// step, the versions, SQLite's result code, the operating system's error, the failed call and
// its SQL. Every name in them is escaped (escape.h).
#ifndef SESSION_CONVERT_MESSAGES_H
#define SESSION_CONVERT_MESSAGES_H

#include "schema_version.h"

#include <optional>
#include <string>

namespace session_convert {

// The report's facts a message is made of.
struct FailureFacts {
    // A mixer_session_status other than MIXER_SESSION_OK.
    int status = 0;
    std::optional<Step> step;
    int sqlite_code = 0;
    int os_error = 0;
    std::string failed_call;
    std::string sql;
    // The library's one-line message.
    std::string library_message;
};

// "converted 'a' to 'b' with the upgrade step (1.3 -> 2.0): version 1.3 -> 2.1"; "in place"
// instead of "to 'b'" when in_destination is empty.
std::string converted_message(const std::string& in_source, const std::string& in_destination,
                              std::optional<Step> in_step,
                              const std::optional<SchemaVersion>& in_before,
                              const std::optional<SchemaVersion>& in_after);

// What went wrong and what to do, for any failed status; in_destination empty for an in-place
// conversion.
std::string failure_message(const FailureFacts& in_facts, const std::string& in_source,
                            const std::string& in_destination);

// The reason part of a failure message: SQLite's facts, the operating system's text, or the
// library's own line.
std::string failure_reason(const FailureFacts& in_facts);

// "SQLite error 1 (no such table: x) in sqlite3_prepare_v2 of "SELECT ..."": the parts known.
std::string sqlite_reason(const FailureFacts& in_facts);

// "'x' exists; add --force to replace it": the tool's check and the library's answer alike.
std::string destination_exists_message(const std::string& in_destination);

// "cannot read 'x': No such file or directory; check the path" for an errno value.
std::string system_error_message(const std::string& in_action, const std::string& in_path,
                                 int in_errno);

}  // namespace session_convert

#endif
