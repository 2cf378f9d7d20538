// One conversion of one session file through KVTR_ConvertSession, with the tool's safety rules:
// the source is never changed (unless the user asked for an in-place conversion), an existing
// destination is replaced only when asked, and a conversion that fails leaves no output behind.
//
// The library converts into a temporary name beside the destination; only a committed conversion
// is renamed over the destination, so that a failure leaves an existing destination as it was and
// never a half-converted file.
#ifndef SESSION_CONVERT_CONVERSION_H
#define SESSION_CONVERT_CONVERSION_H

#include "schema_version.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace session_convert {

enum class Status {
    converted,    // the step committed; the destination holds the result
    rolled_back,  // the library's step failed and was rolled back; nothing written
    refused,      // the tool refused to start (a rule protecting the user's files)
    skipped,      // not attempted (a batch output exists, or the batch was interrupted)
    error         // an error left the library call, or a file could not be read or written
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
    // The step the library's dispatch runs; nothing when the version could not be read.
    std::optional<Step> step;
    std::optional<SchemaVersion> version_before;
    std::optional<SchemaVersion> version_after;
    // One line: what happened, or what went wrong and what to do.
    std::string message;
    // The library's diagnostic text for a rolled-back step; empty otherwise.
    std::string diagnostic;
};

ConvertOutcome convert_session(const ConvertRequest& in_request);

// What one call of KVTR_ConvertSession gave.
struct LibraryCall {
    enum class Result { committed, rolled_back, threw };
    Result result = Result::threw;
    // For a call that threw: the one-line description of the error.
    std::string message;
    // What the library wrote to its diagnostic channel during the call.
    std::string diagnostic;
};

// Calls KVTR_ConvertSession with its diagnostic channel captured. in_shown_source and
// in_shown_destination name the files in messages.
LibraryCall call_library(const std::string& in_source, const std::string& in_destination,
                         std::uint64_t in_application_type, const SchemaVersion& in_target,
                         const std::string& in_shown_source,
                         const std::string& in_shown_destination);

// The temporary name a conversion by process in_pid writes before it renames the result to
// in_destination: a hidden file in the destination's folder.
std::string temporary_output_path(const std::string& in_destination, pid_t in_pid);

// Removes a file with its -journal, -wal and -shm companions; errors are ignored.
void remove_with_companions(const std::string& in_path) noexcept;

}  // namespace session_convert

#endif
