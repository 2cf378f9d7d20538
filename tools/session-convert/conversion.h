// One conversion of one session file: the tool's own refusals about its arguments, then one call
// of mixer_session_convert_with_options with the choices that keep the tool's promises. The
// library does the rest: it converts a private copy beside the destination and puts only a
// committed result in place, so a failure or a power cut leaves the old file or the whole new
// one.
#ifndef SESSION_CONVERT_CONVERSION_H
#define SESSION_CONVERT_CONVERSION_H

#include "schema_diff.h"
#include "schema_version.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

enum class Status {
    converted,    // the step committed; the destination holds the result
    rolled_back,  // the library's step failed and was rolled back; nothing written
    refused,      // refused before anything changed (a rule protecting the user's files)
    skipped,      // not attempted: the session is already migrated, a batch output exists, or
                  // the batch was interrupted
    error,        // the library or the file system reported an error
    cancelled     // an interrupt stopped the library's call; the destination is as it was
};

// "converted", "rolled-back", "refused", "skipped", "error", "cancelled".
std::string status_id(Status in_status);

// "converted", "skipped", "cancelled" or "failed": the words of a batch's summary.
std::string status_word(Status in_status);

// Whether the status is a failure: rolled back, refused or an error. A skip is none, and neither is
// a cancel: an interrupt asked for it.
bool is_failure(Status in_status);

// The exit status of one conversion: 0 converted or skipped (a skip is no failure), 1 refused,
// rolled back or cancelled (nothing was written), 3 error.
int exit_code_for(Status in_status);

// Hears the library's progress reports of one conversion, on the thread that converts: the
// phase (a mixer_session_phase), the work done and the phase's total, done never decreasing
// within a phase.
using ProgressListener =
    std::function<void(int in_phase, std::uint64_t in_done, std::uint64_t in_total)>;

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
    // What an existing destination without force comes to: a single conversion is refused, a
    // batch skips the file.
    Status when_destination_exists = Status::refused;
    // Once set, by any thread, the library's call in flight is cancelled (the progress callback
    // reads it) and the destination stays as it was; one that has not begun stops at its start.
    // Null: the call runs to its end.
    const std::atomic<bool>* cancel = nullptr;
    // Told of each progress report of the library's call; empty: none.
    ProgressListener on_progress;
};

// What the tool passes to the library for a request.
struct LibraryChoices {
    // mixer_session_option_flag values.
    std::uint32_t flags = 0;
    std::uint64_t application_type = 0;
};

// The flags and application type of a request: no replacing without force, the guarded swap in
// place, the session's own application type unless one was given, and always the old
// destination kept when the conversion fails.
LibraryChoices library_choices(const ConvertRequest& in_request);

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
    // The failure's facts as lines for --verbose (failure_lines); empty when it did not fail.
    std::string details;
    // What the conversion dropped that the host had added to the session (host_losses, from the
    // library's listings of the source before the call and of the result after it); empty also
    // when either could not be listed.
    std::vector<LostObject> dropped;
    // A conversion that committed but left a version other than the one asked for (the default
    // migration keeps the version), or dropped what the host added: one line, names escaped;
    // empty otherwise. Also set for an already migrated session that is not at the version asked
    // for.
    std::string warning;
    // Skipped because an earlier run already migrated the session: nothing to do, a success.
    bool already_migrated = false;
};

// The exit status this outcome gives on its own: as exit_code_for its status; with in_strict, 1
// for an outcome of 0 that carries a warning.
int exit_code_for(const ConvertOutcome& in_outcome, bool in_strict);

// What the library's mixer_session_inspect tells of a session, for a target version.
struct SessionInspection {
    // As stored: two 64-bit numbers; -1 in both without a row in info or without its version
    // columns.
    SchemaVersion version;
    // The step a conversion to the target would run; nothing without a target or a version.
    std::optional<Step> step;
    // Why the library finds the session already migrated for the target, in its words; nothing
    // when it is not.
    std::optional<std::string> already_migrated;
};

// Asks the library what the session at in_path is and, for in_target (nothing: no target),
// what a conversion of it would do. The library reads one committed state (a hot journal played
// into a private copy, a WAL session with its WAL) and changes and creates nothing beside the
// file. Nothing when the library cannot read it: its conversion call then says why.
std::optional<SessionInspection> inspect_session(const std::string& in_path,
                                                 const std::optional<SchemaVersion>& in_target);

// What the library's inspection tells of the request's source for its target, asked once per
// conversion before anything is copied; nothing for a source that is no regular file, or that
// the library cannot read (its conversion call then says why).
std::optional<SessionInspection> inspect_source(const ConvertRequest& in_request);

// The outcome of a request whose source the inspection finds already migrated for the target:
// skipped, nothing written, whatever stands at the destination. Nothing when it is not.
std::optional<ConvertOutcome> already_migrated_outcome(
    const ConvertRequest& in_request, const std::optional<SessionInspection>& in_inspection);

// Converts as the request says, in one library call that runs to its end unless
// in_request.cancel is set meanwhile. in_inspection: the source's inspect_source, when the caller
// has made it already (a batch's plan); null: it is made here, once the tool's refusals passed.
ConvertOutcome convert_session(const ConvertRequest& in_request,
                               const std::optional<SessionInspection>* in_inspection = nullptr);

// An outcome of the request decided without the library: a refusal, a skip, or an error found
// first.
ConvertOutcome decided_outcome(const ConvertRequest& in_request, Status in_status,
                               std::string in_message);

}  // namespace session_convert

#endif
