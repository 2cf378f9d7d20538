// The one-line messages of a conversion, built from what the library reported: the status, the
// step, the versions, SQLite's result code, the operating system's error, the failed call and
// its SQL. Every name in them is escaped (escape.h).
#ifndef SESSION_CONVERT_MESSAGES_H
#define SESSION_CONVERT_MESSAGES_H

#include "schema_version.h"

#include <optional>
#include <string>
#include <system_error>

namespace session_convert {

// The report's facts a message is made of.
struct FailureFacts {
    // A mixer_session_status other than MIXER_SESSION_OK.
    int status = 0;
    std::optional<Step> step;
    int sqlite_code = 0;
    // The operating system's error code: errno; on Windows a GetLastError code.
    int os_error = 0;
    std::string failed_call;
    std::string sql;
    // The library's one-line message.
    std::string library_message;
};

// What the step did to the version: "upgrade: version 1.3 -> 2.1", "downgrade: version 2.0 ->
// 1.3", "default migration: version stays 2.0 (adds tempo, routing and chainer-parameter
// scopes)"; only the versions when the step is not known.
std::string step_result(std::optional<Step> in_step, const std::optional<SchemaVersion>& in_before,
                        const std::optional<SchemaVersion>& in_after);

// "converted 'a' to 'b' by the upgrade: version 1.3 -> 2.1"; "in place" instead of "to 'b'"
// when in_destination is empty.
std::string converted_message(const std::string& in_source, const std::string& in_destination,
                              std::optional<Step> in_step,
                              const std::optional<SchemaVersion>& in_before,
                              const std::optional<SchemaVersion>& in_after);

// "skipped 'a': already migrated: <in_why>; nothing was written".
std::string already_migrated_message(const std::string& in_source, const std::string& in_why);

// "warning: 'x' is at version 2.1, not the 1.3 asked for; the default migration keeps the
// version": in_file is the file that holds the version (the result, or a source left as it was).
std::string version_warning(const std::string& in_file, const std::optional<SchemaVersion>& in_have,
                            const SchemaVersion& in_asked, std::optional<Step> in_step);

// What went wrong and what to do, for any failed status; in_destination empty for an in-place
// conversion.
std::string failure_message(const FailureFacts& in_facts, const std::string& in_source,
                            const std::string& in_destination);

// The reason part of a failure message: SQLite's facts, the operating system's text, or the
// library's own line.
std::string failure_reason(const FailureFacts& in_facts);

// The facts of a failure for --verbose, one "  label: value" line each, those known: the call that
// failed, its SQL, SQLite's result code, the library's message (which carries SQLite's) and the
// system's error.
std::string failure_lines(const FailureFacts& in_facts);

// "SQLite error 1 (no such table: x) in sqlite3_prepare_v2 of "SELECT ..."": the parts known.
std::string sqlite_reason(const FailureFacts& in_facts);

// "cannot write in 'ro/': Permission denied; check the folder's permissions": a folder in which the
// conversion's files cannot be made, named with a slash at its end.
std::string folder_write_message(std::string in_folder, const std::error_code& in_error);

// "'x' exists; add --force to replace it": the tool's check and the library's answer alike.
std::string destination_exists_message(const std::string& in_destination);

// "cannot read 'x': No such file or directory; check the path": the system's text of the error
// and the advice for its kind (system_services.h). A code in the system's own numbering (errno; on
// Windows a GetLastError code) is one of std::system_category.
std::string system_error_message(const std::string& in_action, const std::string& in_path,
                                 const std::error_code& in_error);

}  // namespace session_convert

#endif
