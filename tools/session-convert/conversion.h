// One conversion of one session file through mixer_session_convert, with the tool's safety
// rules: the source is never changed (unless the user asked for an in-place conversion), an
// existing destination is replaced only when asked and never while another program has it open,
// and a conversion that fails leaves no output behind.
//
// The library converts into a short hidden name beside the destination (for an in-place
// conversion, beside the source); only a committed conversion is synced and renamed over the
// destination, and the folder synced after the rename, so that a failure or a power cut leaves
// either the old file or the whole new one.
#ifndef SESSION_CONVERT_CONVERSION_H
#define SESSION_CONVERT_CONVERSION_H

#include "schema_version.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace session_convert {

enum class Status {
    converted,    // the step committed; the destination holds the result
    rolled_back,  // the library's step failed and was rolled back; nothing written
    refused,      // the tool refused to start (a rule protecting the user's files)
    skipped,      // not attempted (a batch output exists, or the batch was interrupted)
    error         // the library or the file system reported an error
};

// "converted", "rolled-back", "refused", "skipped", "error".
std::string status_id(Status in_status);

// The exit status of one conversion: 0 converted, 1 refused, rolled back or skipped, 3 error.
int exit_code_for(Status in_status);

struct ConvertRequest {
    std::string source;
    std::string destination;
    SchemaVersion target;
    // Nothing: keep the session's own application type.
    std::optional<std::uint64_t> application_type;
    // Replace an existing destination.
    bool force = false;
    // The destination names the source: convert that file itself.
    bool in_place = false;
};

struct ConvertOutcome {
    std::string source;
    std::string destination;
    Status status = Status::error;
    // The step the library ran; nothing when it ran none.
    std::optional<Step> step;
    std::optional<SchemaVersion> version_before;
    std::optional<SchemaVersion> version_after;
    std::optional<std::int64_t> application_type_before;
    std::optional<std::int64_t> application_type_after;
    // One line, names escaped: what happened, or what went wrong and what to do.
    std::string message;
    // Why it failed, without the names: "SQLite error 1 (...) in ... of "..."" or the
    // operating system's text; empty when it did not fail.
    std::string reason;
    // The library's diagnostic text of a failure; empty otherwise.
    std::string diagnostic;
};

// Converts as the request says. Once in_abandon is set, a conversion that has not yet put its
// result in place stops there: its temporary file goes and the outcome is "skipped".
ConvertOutcome convert_session(const ConvertRequest& in_request,
                               const std::atomic<bool>& in_abandon);

// An outcome decided without the library: a refusal, a skip, or an error found first.
ConvertOutcome decided_outcome(const std::string& in_source, const std::string& in_destination,
                               Status in_status, std::string in_message);

// The hidden name, in the destination's folder, that a conversion writes before it renames the
// result: short (".sc-<process>-<count>"), so that a destination name of up to 255 bytes still
// works, and free when it is chosen. Empty, with out_errno set, when the folder is not there.
std::string reserve_temporary_name(const std::string& in_destination, int& out_errno);

// Removes a file with its -journal, -wal and -shm companions; errors are ignored.
void remove_with_companions(const std::string& in_path) noexcept;

}  // namespace session_convert

#endif
