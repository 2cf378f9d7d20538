#include "conversion.h"

#include "escape.h"
#include "file_checks.h"
#include "messages.h"

#include "conversion/version_query.h"
#include "sqlite3utils/sql_utils.h"

#include <mixer_session/convert_session.h>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// The library records 0 or 1; with the session's own kept, this is only what a session without
// an application type gets.
constexpr std::uint64_t kFallbackApplicationType = 1;

// A host application may hold the session for a moment; the library waits as long.
constexpr int kBusyTimeoutMs = 5000;

// The tables the default migration creates. It creates recall_safe_chainer_param first, so a
// second run on a session that has it fails; a session with all of them has had it.
constexpr const char* kDefaultMigrationTables =
    "('recall_safe_chainer_param', 'routing_type', 'recall_safe_routing', "
    "'scope_chainer_param', 'scope_routing')";
constexpr int kDefaultMigrationTableCount = 5;

ConvertOutcome outcome_of(const ConvertRequest& in_request, Status in_status,
                          std::string in_message) {
    return decided_outcome(in_request.source, in_request.destination, in_status,
                           std::move(in_message));
}

bool entry_exists(const std::string& in_path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(fs::u8path(in_path), ignored));
}

// The tool's rules about its arguments, checked before the library is called: why the
// conversion must not start, or nothing. First what names SOURCE and whether DEST is SOURCE;
// *out_same_file says whether it is.
std::optional<ConvertOutcome> source_refusal_of(const ConvertRequest& in_request,
                                                bool* out_same_file) {
    const FileKind source_kind = file_kind(in_request.source);
    if (source_kind == FileKind::folder) {
        return outcome_of(in_request, Status::error,
                          quote_name(in_request.source) + " is a folder, not a session file");
    }
    if (source_kind == FileKind::special) {
        return outcome_of(in_request, Status::error,
                          quote_name(in_request.source) + " is " +
                              special_kind_words(in_request.source) + ", not a session file");
    }
    std::error_code error;
    const bool same_file =
        source_kind == FileKind::regular && entry_exists(in_request.destination) &&
        fs::equivalent(fs::u8path(in_request.source), fs::u8path(in_request.destination), error);
    *out_same_file = same_file;
    if (same_file && !in_request.in_place) {
        return outcome_of(in_request, Status::refused,
                          quote_name(in_request.destination) + " is the same file as " +
                              quote_name(in_request.source) +
                              "; add --in-place to convert it in place, or choose another "
                              "destination");
    }
    if (in_request.in_place && !same_file) {
        return outcome_of(in_request, Status::refused,
                          "--in-place: " + quote_name(in_request.destination) +
                              " is not the same file as " + quote_name(in_request.source));
    }
    return std::nullopt;
}

// Then what stands at DEST. An existing destination is looked at here only for an early, clear
// message; the library's answer is what decides.
std::optional<ConvertOutcome> destination_refusal_of(const ConvertRequest& in_request) {
    const FileKind destination_kind = file_kind(in_request.destination);
    if (destination_kind == FileKind::folder) {
        return outcome_of(in_request, Status::refused,
                          quote_name(in_request.destination) +
                              " is a folder; give the converted session a file name");
    }
    if (destination_kind == FileKind::special) {
        return outcome_of(in_request, Status::refused,
                          quote_name(in_request.destination) + " is " +
                              special_kind_words(in_request.destination) +
                              "; the tool replaces only regular files");
    }
    if (entry_exists(in_request.destination) && !in_request.force) {
        return outcome_of(in_request, in_request.when_destination_exists,
                          destination_exists_message(in_request.destination));
    }
    return std::nullopt;
}

// The state of a regular source, read before anything is copied; nothing for anything else.
std::optional<SessionState> source_state(const ConvertRequest& in_request) {
    if (file_kind(in_request.source) != FileKind::regular) {
        return std::nullopt;
    }
    return read_session_state(in_request.source);
}

// A session an earlier run already migrated, found before anything is copied: nothing to do.
std::optional<ConvertOutcome> already_migrated_outcome(
    const ConvertRequest& in_request, const std::optional<SessionState>& in_state) {
    if (!in_state) {
        return std::nullopt;
    }
    const SessionState& state = *in_state;
    const std::optional<std::string> why = already_migrated_reason(state, in_request.target);
    if (!why) {
        return std::nullopt;
    }
    ConvertOutcome outcome =
        outcome_of(in_request, Status::skipped, already_migrated_message(in_request.source, *why));
    outcome.already_migrated = true;
    outcome.reason = "already migrated: " + *why;
    // As the library's report gives it: unknown without a row in info.
    outcome.version_before =
        version_of_report(report_number_of(state.version.major),
                          report_number_of(state.version.minor), state.version);
    if (!satisfies(state.version, in_request.target)) {
        outcome.warning = version_warning(in_request.source, state.version, in_request.target,
                                          step_for(state.version, in_request.target));
    }
    return outcome;
}

// Column 0 of the first row as the library reads a version (a 64-bit integer, NULL as 0), or -1
// without a row.
std::int64_t first_int(sqlite3* in_db, const char* in_sql) {
    const auto statement = mixer_session::SqlStmt::create(in_db, in_sql);
    return statement->step_raw() ? sqlite3_column_int64(statement->handle(), 0) : -1;
}

struct LibraryCall {
    mixer_session_status status = MIXER_SESSION_INTERNAL_ERROR;
    mixer_session_report report{};
};

LibraryCall call_library(const ConvertRequest& in_request) {
    const LibraryChoices choices = library_choices(in_request);
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = choices.flags;
    // In place, DEST has been found to be SOURCE however it is spelled (a link, a path with
    // "./"); the library is given SOURCE twice, so that SOURCE's own entry takes the result.
    const std::string& destination =
        in_request.in_place ? in_request.source : in_request.destination;
    LibraryCall call;
    call.report.size = sizeof call.report;
    call.status = mixer_session_convert_with_options(
        in_request.source.c_str(), destination.c_str(), choices.application_type,
        static_cast<std::int32_t>(in_request.target.major),
        static_cast<std::int32_t>(in_request.target.minor), &options, &call.report);
    return call;
}

std::optional<SchemaVersion> version_of(const std::optional<SessionState>& in_state) {
    return in_state ? std::optional<SchemaVersion>(in_state->version) : std::nullopt;
}

// The facts of the report; "after" only for a committed step, since nothing else is kept. A
// version number the report cannot hold is taken from the tool's own read: in_before, read before
// the call, and the result, read after it only when needed (in_result names it).
void fill_facts(ConvertOutcome& out_outcome, const LibraryCall& in_call,
                const std::optional<SessionState>& in_before, const std::string& in_result) {
    const mixer_session_report& report = in_call.report;
    const auto out_of_range = [](std::int32_t in_major, std::int32_t in_minor) {
        return in_major == MIXER_SESSION_VERSION_OUT_OF_RANGE ||
               in_minor == MIXER_SESSION_VERSION_OUT_OF_RANGE;
    };
    out_outcome.step = step_of_report(report.step);
    out_outcome.version_before =
        version_of_report(report.major_before, report.minor_before, version_of(in_before));
    if (report.application_type_before >= 0) {
        out_outcome.application_type_before = report.application_type_before;
    }
    if (in_call.status != MIXER_SESSION_OK) {
        return;
    }
    out_outcome.version_after = out_of_range(report.major_after, report.minor_after)
                                    ? version_of_report(report.major_after, report.minor_after,
                                                        version_of(read_session_state(in_result)))
                                    : version_of_report(report.major_after, report.minor_after);
    if (report.application_type_after >= 0) {
        out_outcome.application_type_after = report.application_type_after;
    }
}

Status status_of_call(const ConvertRequest& in_request, mixer_session_status in_status) {
    switch (in_status) {
        case MIXER_SESSION_OK:
            return Status::converted;
        case MIXER_SESSION_ROLLED_BACK:
            return Status::rolled_back;
        case MIXER_SESSION_DESTINATION_EXISTS:
            return in_request.when_destination_exists;
        default:
            return Status::error;
    }
}

FailureFacts failure_facts(const LibraryCall& in_call) {
    const mixer_session_report& report = in_call.report;
    FailureFacts facts;
    facts.status = in_call.status;
    facts.step = step_of_report(report.step);
    facts.sqlite_code = report.sqlite_code;
    facts.os_error = report.os_error;
    facts.failed_call = report.failed_call;
    facts.sql = report.sql;
    facts.library_message = report.message;
    return facts;
}

}  // namespace

LibraryChoices library_choices(const ConvertRequest& in_request) {
    // A failed conversion must leave no output and never damage an existing file.
    LibraryChoices choices;
    choices.flags = MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE;
    if (in_request.in_place) {
        choices.flags |= MIXER_SESSION_IN_PLACE_GUARDED;
    } else if (!in_request.force) {
        choices.flags |= MIXER_SESSION_NO_REPLACE;
    }
    if (in_request.application_type) {
        choices.application_type = *in_request.application_type;
    } else {
        choices.flags |= MIXER_SESSION_KEEP_APPLICATION_TYPE;
        choices.application_type = kFallbackApplicationType;
    }
    return choices;
}

ConvertOutcome decided_outcome(const std::string& in_source, const std::string& in_destination,
                               Status in_status, std::string in_message) {
    ConvertOutcome outcome;
    outcome.source = in_source;
    outcome.destination = in_destination;
    outcome.status = in_status;
    outcome.message = std::move(in_message);
    return outcome;
}

std::string status_id(Status in_status) {
    // Indexed by Status.
    constexpr const char* kIds[] = {"converted", "rolled-back", "refused", "skipped", "error"};
    return kIds[static_cast<int>(in_status)];
}

int exit_code_for(Status in_status) {
    switch (in_status) {
        case Status::converted:
            return 0;
        case Status::rolled_back:
        case Status::refused:
        case Status::skipped:
            return 1;
        case Status::error:
            break;
    }
    return 3;
}

int exit_code_for(const ConvertOutcome& in_outcome, bool in_strict) {
    const int code = in_outcome.already_migrated ? 0 : exit_code_for(in_outcome.status);
    return code == 0 && in_strict && !in_outcome.warning.empty() ? 1 : code;
}

std::optional<SessionState> read_session_state(const std::string& in_path) {
    try {
        // Read-only through the library's access layer: no -journal, -wal or -shm is made, a
        // hot journal is not played back (the read fails, and the library's call decides).
        mixer_session::SqliteConection connection;
        connection.open_db_read_only(in_path.c_str());
        connection.set_busy_timeout(kBusyTimeoutMs);
        SessionState state;
        // The library's two version queries, each from its first row.
        state.version.major =
            first_int(connection.handle(), mixer_session::kSchemaVersionMajorQuery);
        state.version.minor =
            first_int(connection.handle(), mixer_session::kSchemaVersionMinorQuery);
        // Table names are case-insensitive in SQLite: any spelling makes CREATE TABLE fail.
        const std::int64_t tables = first_int(
            connection.handle(),
            (std::string("SELECT count(DISTINCT lower(name)) FROM sqlite_master WHERE type = "
                         "'table' AND lower(name) IN ") +
             kDefaultMigrationTables)
                .c_str());
        state.has_default_migration_tables = tables == kDefaultMigrationTableCount;
        return state;
    } catch (const mixer_session::sqlite_error_base&) {
        return std::nullopt;
    }
}

std::optional<std::string> already_migrated_reason(const SessionState& in_state,
                                                   const SchemaVersion& in_target) {
    if (in_target == kVersion20 && in_state.version == kUpgradeStamp) {
        return "version " + to_text(kUpgradeStamp) + " is what an upgrade to " +
               to_text(kVersion20) + " makes";
    }
    if (step_for(in_state.version, in_target) == MIXER_SESSION_STEP_DEFAULT &&
        in_state.has_default_migration_tables) {
        return std::string("the default migration's tables are there");
    }
    return std::nullopt;
}

ConvertOutcome convert_session(const ConvertRequest& in_request) {
    bool same_file = false;
    if (auto refusal = source_refusal_of(in_request, &same_file)) {
        return *refusal;
    }
    const std::optional<SessionState> state = source_state(in_request);
    // Nothing will be written, so what stands at DEST does not matter.
    if (auto done = already_migrated_outcome(in_request, state)) {
        return *done;
    }
    if (!same_file) {
        if (auto refusal = destination_refusal_of(in_request)) {
            return *refusal;
        }
    }
    const LibraryCall call = call_library(in_request);
    ConvertOutcome outcome = outcome_of(in_request, status_of_call(in_request, call.status), "");
    fill_facts(outcome, call, state,
               in_request.in_place ? in_request.source : in_request.destination);
    // An in-place conversion names no destination of its own in its messages.
    const std::string shown_destination = in_request.in_place ? "" : in_request.destination;
    if (call.status == MIXER_SESSION_OK) {
        outcome.message = converted_message(in_request.source, shown_destination, outcome.step,
                                            outcome.version_before, outcome.version_after);
        if (!outcome.version_after || !satisfies(*outcome.version_after, in_request.target)) {
            outcome.warning =
                version_warning(in_request.in_place ? in_request.source : in_request.destination,
                                outcome.version_after, in_request.target, outcome.step);
        }
        return outcome;
    }
    const FailureFacts facts = failure_facts(call);
    outcome.message = failure_message(facts, in_request.source, shown_destination);
    outcome.reason = failure_reason(facts);
    outcome.diagnostic = call.report.diagnostic;
    return outcome;
}

}  // namespace session_convert
