#include "conversion.h"

#include "commands.h"
#include "escape.h"
#include "file_checks.h"
#include "messages.h"

#include <mixer_session/convert_session.h>

#include <filesystem>
#include <system_error>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// The library records 0 or 1; with the session's own kept, this is only what a session without
// an application type gets.
constexpr std::uint64_t kFallbackApplicationType = 1;

// The tool's rules about SOURCE, checked before the library is called where the tool's message is
// clearer or its rule is not the library's: what names SOURCE, and whether DEST is SOURCE (the
// library would convert such a pair in place, --in-place or not).
std::optional<ConvertOutcome> source_refusal_of(const ConvertRequest& in_request, FileKind in_kind,
                                                bool in_same_file) {
    if (std::string why = kind_refusal(in_request.source, in_kind, Role::source); !why.empty()) {
        return decided_outcome(in_request, Status::error, std::move(why));
    }
    if (in_same_file && !in_request.in_place) {
        return decided_outcome(in_request, Status::refused,
                               quote_name(in_request.destination) + " is the same file as " +
                                   quote_name(in_request.source) +
                                   "; add --in-place to convert it in place, or choose another "
                                   "destination");
    }
    if (in_request.in_place && !in_same_file) {
        return decided_outcome(in_request, Status::refused,
                               "--in-place: " + quote_name(in_request.destination) +
                                   " is not the same file as " + quote_name(in_request.source));
    }
    return std::nullopt;
}

// Then what stands at DEST: a folder or a special file (which the library would take otherwise),
// and an existing destination without --force, told before the library is called (the library
// refuses it too, NO_REPLACE, for one that appears meanwhile).
std::optional<ConvertOutcome> destination_refusal_of(const ConvertRequest& in_request) {
    const std::string& destination = in_request.destination;
    if (std::string why = kind_refusal(destination, file_kind(destination), Role::destination);
        !why.empty()) {
        return decided_outcome(in_request, Status::refused, std::move(why));
    }
    if (entry_exists(destination) && !in_request.force) {
        return decided_outcome(in_request, in_request.when_destination_exists,
                               destination_exists_message(destination));
    }
    return std::nullopt;
}

// What the library's progress callback reads for one call.
struct ProgressRelay {
    const std::atomic<bool>* cancel = nullptr;
    const ProgressListener* listener = nullptr;
};

// The library's progress callback: tells the listener, and asks to stop once the cancel flag is
// set. Nothing may leave it into the library's C frames: a listener that throws is not told
// again.
std::int32_t on_library_progress(void* in_context, std::int32_t in_phase, std::uint64_t in_done,
                                 std::uint64_t in_total) {
    ProgressRelay& relay = *static_cast<ProgressRelay*>(in_context);
    if (relay.listener != nullptr) {
        try {
            (*relay.listener)(in_phase, in_done, in_total);
        } catch (...) {
            relay.listener = nullptr;
        }
    }
    return relay.cancel != nullptr && relay.cancel->load() ? 1 : 0;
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
    ProgressRelay relay;
    relay.cancel = in_request.cancel;
    relay.listener = in_request.on_progress ? &in_request.on_progress : nullptr;
    if (relay.cancel != nullptr || relay.listener != nullptr) {
        options.progress = on_library_progress;
        options.progress_context = &relay;
    }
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

std::optional<SchemaVersion> version_of(const std::optional<SessionInspection>& in_inspection) {
    return in_inspection ? std::optional<SchemaVersion>(in_inspection->version) : std::nullopt;
}

// The facts of the report; "after" only for a committed step, since nothing else is kept. A
// version number the report cannot hold is taken from the library's inspection: in_before, made
// before the call, and one of the result, made after it only when needed (in_result names it).
void fill_facts(ConvertOutcome& out_outcome, const LibraryCall& in_call,
                const std::optional<SessionInspection>& in_before, const std::string& in_result) {
    const mixer_session_report& report = in_call.report;
    const auto out_of_range = [](std::int32_t in_major, std::int32_t in_minor) {
        return in_major == MIXER_SESSION_VERSION_OUT_OF_RANGE ||
               in_minor == MIXER_SESSION_VERSION_OUT_OF_RANGE;
    };
    out_outcome.step = step_of_report(report.step);
    out_outcome.version_before =
        version_of_report(report.major_before, report.minor_before, version_of(in_before));
    out_outcome.application_type_before = known_number(report.application_type_before);
    if (in_call.status != MIXER_SESSION_OK) {
        return;
    }
    out_outcome.version_after =
        out_of_range(report.major_after, report.minor_after)
            ? version_of_report(report.major_after, report.minor_after,
                                version_of(inspect_session(in_result, std::nullopt)))
            : version_of_report(report.major_after, report.minor_after);
    out_outcome.application_type_after = known_number(report.application_type_after);
}

Status status_of_call(const ConvertRequest& in_request, mixer_session_status in_status) {
    return in_status == MIXER_SESSION_OK                   ? Status::converted
           : in_status == MIXER_SESSION_ROLLED_BACK        ? Status::rolled_back
           : in_status == MIXER_SESSION_DESTINATION_EXISTS ? in_request.when_destination_exists
           : in_status == MIXER_SESSION_CANCELLED          ? Status::cancelled
                                                           : Status::error;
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

// The library's call for the request, and its outcome told from the report; in_inspection is what
// the library found of the source before.
ConvertOutcome outcome_of_call(const ConvertRequest& in_request,
                               const std::optional<SessionInspection>& in_inspection) {
    // What the session holds before, to tell what the step dropped of it.
    ReadFailure unread;
    const std::optional<SessionFacts> before = read_session(in_request.source, unread);
    const LibraryCall call = call_library(in_request);
    ConvertOutcome outcome =
        decided_outcome(in_request, status_of_call(in_request, call.status), "");
    // The file that holds the result; an in-place conversion names no destination of its own in
    // its messages.
    const std::string& result = in_request.in_place ? in_request.source : in_request.destination;
    const std::string shown_destination = in_request.in_place ? "" : in_request.destination;
    fill_facts(outcome, call, in_inspection, result);
    if (call.status == MIXER_SESSION_OK) {
        outcome.message = converted_message(in_request.source, shown_destination, outcome.step,
                                            outcome.version_before, outcome.version_after);
        if (!outcome.version_after || !satisfies(*outcome.version_after, in_request.target)) {
            outcome.warning =
                version_warning(result, outcome.version_after, in_request.target, outcome.step);
        }
        if (const std::optional<SessionFacts> after =
                before ? read_session(result, unread) : std::nullopt) {
            outcome.dropped = host_losses(*before, *after);
        }
        std::string lost;
        for (const LostObject& object : outcome.dropped) {
            lost += (lost.empty() ? "" : ", ") + lost_text(object);
        }
        if (!lost.empty()) {
            outcome.warning +=
                (outcome.warning.empty() ? "warning: " + quote_name(result) : "; it") +
                " lost what the host added: " + lost;
        }
        return outcome;
    }
    const FailureFacts facts = failure_facts(call);
    outcome.message = failure_message(facts, in_request.source, shown_destination);
    // A cancel is no failure to diagnose: the tool asked for it.
    if (call.status == MIXER_SESSION_CANCELLED) {
        outcome.reason = "cancelled";
        return outcome;
    }
    outcome.reason = failure_reason(facts);
    outcome.diagnostic = call.report.diagnostic;
    outcome.details = failure_lines(facts);
    return outcome;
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

ConvertOutcome decided_outcome(const ConvertRequest& in_request, Status in_status,
                               std::string in_message) {
    ConvertOutcome outcome;
    outcome.source = in_request.source;
    outcome.destination = in_request.destination;
    outcome.status = in_status;
    outcome.message = std::move(in_message);
    return outcome;
}

namespace {

// What each Status is, indexed by it: its JSON name, its word in a batch's summary, the exit status
// it gives on its own (nothing written but for a conversion), and whether it is a failure.
struct StatusFacts {
    const char* id;
    const char* word;
    ExitStatus exit_status;
    bool failure;
};
constexpr StatusFacts kStatusFacts[] = {
    {"converted", "converted", kExitSuccess, false},
    {"rolled-back", "failed", kExitRefused, true},
    {"refused", "failed", kExitRefused, true},
    {"skipped", "skipped", kExitSuccess, false},
    {"error", "failed", kExitFileError, true},
    {"cancelled", "cancelled", kExitRefused, false},
};

const StatusFacts& facts_of(Status in_status) {
    return kStatusFacts[static_cast<int>(in_status)];
}

}  // namespace

std::string status_id(Status in_status) {
    return facts_of(in_status).id;
}

std::string status_word(Status in_status) {
    return facts_of(in_status).word;
}

bool is_failure(Status in_status) {
    return facts_of(in_status).failure;
}

int exit_code_for(Status in_status) {
    return facts_of(in_status).exit_status;
}

int exit_code_for(const ConvertOutcome& in_outcome, bool in_strict) {
    const int code = exit_code_for(in_outcome.status);
    return code == kExitSuccess && in_strict && !in_outcome.warning.empty() ? kExitRefused : code;
}

std::optional<SessionInspection> inspect_session(const std::string& in_path,
                                                 const std::optional<SchemaVersion>& in_target) {
    mixer_session_info info{};
    info.size = sizeof info;
    // A version --to takes fits 32 bits (parse_version).
    const std::int32_t major = in_target ? static_cast<std::int32_t>(in_target->major) : -1;
    const std::int32_t minor = in_target ? static_cast<std::int32_t>(in_target->minor) : -1;
    if (mixer_session_inspect(in_path.c_str(), major, minor, &info) != MIXER_SESSION_OK) {
        return std::nullopt;
    }
    SessionInspection inspection;
    inspection.version = SchemaVersion{info.major, info.minor};
    inspection.step = step_of_report(info.step);
    if (info.already_migrated != 0) {
        inspection.already_migrated = std::string(info.already_migrated_reason);
    }
    return inspection;
}

std::optional<SessionInspection> inspect_source(const ConvertRequest& in_request) {
    if (file_kind(in_request.source) != FileKind::regular) {
        return std::nullopt;
    }
    return inspect_session(in_request.source, in_request.target);
}

std::optional<ConvertOutcome> already_migrated_outcome(
    const ConvertRequest& in_request, const std::optional<SessionInspection>& in_inspection) {
    if (!in_inspection || !in_inspection->already_migrated) {
        return std::nullopt;
    }
    const SessionInspection& inspection = *in_inspection;
    const std::string& why = *inspection.already_migrated;
    ConvertOutcome outcome = decided_outcome(in_request, Status::skipped,
                                             already_migrated_message(in_request.source, why));
    outcome.already_migrated = true;
    outcome.reason = "already migrated: " + why;
    // As the library's report gives it: unknown without a row in info.
    outcome.version_before =
        version_of_report(report_number_of(inspection.version.major),
                          report_number_of(inspection.version.minor), inspection.version);
    if (!satisfies(inspection.version, in_request.target)) {
        outcome.warning = version_warning(in_request.source, inspection.version, in_request.target,
                                          inspection.step);
    }
    return outcome;
}

ConvertOutcome convert_session(const ConvertRequest& in_request,
                               const std::optional<SessionInspection>* in_inspection) {
    const FileKind source_kind = file_kind(in_request.source);
    std::error_code error;
    const bool same_file =
        source_kind == FileKind::regular && entry_exists(in_request.destination) &&
        fs::equivalent(fs::u8path(in_request.source), fs::u8path(in_request.destination), error);
    if (auto refusal = source_refusal_of(in_request, source_kind, same_file)) {
        return *refusal;
    }
    const std::optional<SessionInspection> inspection =
        in_inspection != nullptr ? *in_inspection : inspect_source(in_request);
    // Nothing will be written, so what stands at DEST does not matter.
    if (auto done = already_migrated_outcome(in_request, inspection)) {
        return *done;
    }
    if (!same_file) {
        if (auto refusal = destination_refusal_of(in_request)) {
            return *refusal;
        }
    }
    return outcome_of_call(in_request, inspection);
}

}  // namespace session_convert
