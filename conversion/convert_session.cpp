#include <mixer_session/convert_session.h>

#include "conversion/conversion_outcome.h"
#include "conversion/conversion_progress.h"
#include "conversion/conversion_run.h"
#include "conversion/destination_policy.h"
#include "conversion/report_writer.h"
#include "conversion/session_files.h"
#include "conversion/step_names.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// mixer_session_convert keeps the step's diagnostic text in its report only.
void keep_diagnostic_in_report(const char*) {}

// Fills the report of a conversion that returned. The status does not depend on memory: when
// the texts cannot be made, the report keeps the facts and a fixed message.
mixer_session_status report_return(bool in_committed,
                                   const mixer_session::ConversionFacts& in_facts,
                                   mixer_session_report* out_report) noexcept {
    try {
        const mixer_session::ConversionOutcome outcome =
            mixer_session::outcome_of_return(in_committed, in_facts);
        mixer_session::write_report(out_report, in_facts, outcome);
        return outcome.status;
    } catch (...) {
        const mixer_session::ConversionOutcome bare =
            mixer_session::bare_outcome_of_return(in_committed, in_facts);
        mixer_session::write_report(out_report, in_facts, bare);
        mixer_session::write_report_message(out_report, "no memory for the report's texts");
        return bare.status;
    }
}

// Fills the report for the error being handled. Placing the error takes memory; when even that
// fails, the conversion is an internal error with a fixed message.
mixer_session_status report_current_error(const char* in_source, const char* in_destination,
                                          const mixer_session::ConversionFacts& in_facts,
                                          mixer_session_report* out_report) noexcept {
    try {
        const mixer_session::ConversionOutcome outcome =
            mixer_session::outcome_of_current_error(in_source, in_destination);
        mixer_session::write_report(out_report, in_facts, outcome);
        return outcome.status;
    } catch (...) {
        mixer_session::write_report_message(out_report, "internal error: out of memory");
        return MIXER_SESSION_INTERNAL_ERROR;
    }
}

using ProblemText = char[192];

// Whether the two paths are refused before anything is touched, and why. An empty name is refused
// as well as a null one: the companions of "" are the current folder's "-journal", "-wal" and
// "-shm", which the preparation of a destination would remove. A name the system would take for
// another file than the one it spells (on Windows: a device, text that is not UTF-8) is refused
// before it is ever opened.
bool path_problem(const char* in_source, const char* in_destination,
                  ProblemText& out_problem) noexcept {
    const char* problem = nullptr;
    const char* whose = "source";
    if (in_source == nullptr || in_destination == nullptr) {
        problem = "invalid argument: a path is null";
    } else if (in_source[0] == '\0' || in_destination[0] == '\0') {
        problem = "invalid argument: a path is empty";
    } else if (const char* source_problem = mixer_session::platform::name_problem(in_source)) {
        problem = source_problem;
    } else if (const char* destination_problem =
                   mixer_session::platform::name_problem(in_destination)) {
        problem = destination_problem;
        whose = "destination";
    } else if (!mixer_session::platform::read_names_as_utf8()) {
        problem = "invalid argument: no memory to read the names as UTF-8";
    }
    if (problem == nullptr) {
        return false;
    }
    if (std::strncmp(problem, "invalid argument: ", 18) == 0) {
        std::snprintf(out_problem, sizeof out_problem, "%s", problem);
    } else {
        std::snprintf(out_problem, sizeof out_problem, "invalid argument: the %s's name: %s", whose,
                      problem);
    }
    return true;
}

// The two names as the system spells the files they lead to (platform::real_name), so that every
// later comparison of names, and every companion's name, is the file's own.
struct RealNames {
    RealNames(const char* in_source, const char* in_destination)
        : source(mixer_session::platform::real_name(in_source)),
          destination(mixer_session::platform::real_name(in_destination)) {}
    std::string source;
    std::string destination;
};

// Converts, then lets in_policy settle the destination after a failure, or after the rollback of
// a private copy's step.
bool convert_under_policy(
    const mixer_session::DestinationPolicy& in_policy, const RealNames& in_names,
    std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
    mixer_session::ConversionFacts& out_facts, mixer_session::DiagnosticSink in_sink,
    const mixer_session::ConversionOptions& in_options = mixer_session::ConversionOptions()) {
    const char* const source = in_names.source.c_str();
    const char* const destination = in_names.destination.c_str();
    try {
        const bool committed =
            mixer_session::run_conversion(source, destination, in_applicationType, in_destMajor,
                                          in_destMinor, out_facts, in_sink, in_options);
        if (!committed && !out_facts.in_place) {
            mixer_session::settle_destination_after_rollback(in_policy, source, destination);
        }
        return committed;
    } catch (...) {
        mixer_session::settle_destination_after_error(in_policy, source, destination);
    }
}

constexpr std::uint32_t kKnownFlags =
    MIXER_SESSION_KEEP_APPLICATION_TYPE | MIXER_SESSION_NO_REPLACE |
    MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE | MIXER_SESSION_IN_PLACE_GUARDED;

// Reads the caller's options, of which only the fields within its size exist; why they are
// refused, or nullptr.
const char* read_options(const mixer_session_options* in_options,
                         mixer_session::ConversionOptions& out_chosen,
                         mixer_session_progress_callback& out_progress,
                         void*& out_progress_context) noexcept {
    if (in_options == nullptr) {
        return nullptr;
    }
    const std::size_t flags_end = offsetof(mixer_session_options, flags) + sizeof in_options->flags;
    if (in_options->size < flags_end) {
        return "invalid argument: options.size is smaller than the options struct";
    }
    const std::uint32_t flags = in_options->flags;
    if ((flags & ~kKnownFlags) != 0) {
        return "invalid argument: unknown option flags";
    }
    out_chosen.keep_application_type = (flags & MIXER_SESSION_KEEP_APPLICATION_TYPE) != 0;
    out_chosen.no_replace = (flags & MIXER_SESSION_NO_REPLACE) != 0;
    out_chosen.keep_destination_on_failure =
        (flags & MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE) != 0;
    out_chosen.in_place_guarded = (flags & MIXER_SESSION_IN_PLACE_GUARDED) != 0;
    const std::size_t progress_end =
        offsetof(mixer_session_options, progress_context) + sizeof in_options->progress_context;
    if (in_options->size >= progress_end) {
        out_progress = in_options->progress;
        out_progress_context = in_options->progress_context;
    }
    return nullptr;
}

}  // namespace

extern "C" bool KVTR_ConvertSession(const char* in_sourcePath, const char* in_destPath,
                                    uint64_t in_applicationType, int32_t in_destMajor,
                                    int32_t in_destMinor) {
    ProblemText problem;
    if (path_problem(in_sourcePath, in_destPath, problem)) {
        // One line on the diagnostic channel, where a refused step's reason goes too.
        char line[sizeof problem + 32];
        std::snprintf(line, sizeof line, "KVTR_ConvertSession: %s\n", problem);
        mixer_session::platform::debug_output(line);
        return false;
    }
    const RealNames names(in_sourcePath, in_destPath);
    mixer_session::ConversionFacts facts;
    return convert_under_policy(mixer_session::kConvertSessionPolicy, names, in_applicationType,
                                in_destMajor, in_destMinor, facts,
                                mixer_session::platform::debug_output);
}

extern "C" mixer_session_status mixer_session_convert(const char* source, const char* destination,
                                                      uint64_t application_type, int32_t major,
                                                      int32_t minor, mixer_session_report* report) {
    return mixer_session_convert_with_options(source, destination, application_type, major, minor,
                                              nullptr, report);
}

extern "C" mixer_session_status mixer_session_convert_with_options(
    const char* source, const char* destination, uint64_t application_type, int32_t major,
    int32_t minor, const mixer_session_options* options, mixer_session_report* report) {
    mixer_session::clear_report(report);
    ProblemText problem;
    if (path_problem(source, destination, problem)) {
        mixer_session::write_report_message(report, problem);
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    mixer_session::ConversionOptions chosen;
    mixer_session_progress_callback progress_callback = nullptr;
    void* progress_context = nullptr;
    if (const char* problem = read_options(options, chosen, progress_callback, progress_context)) {
        mixer_session::write_report_message(report, problem);
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    mixer_session::ConversionFacts facts;
    bool committed = false;
    mixer_session::ConversionProgress progress(progress_callback, progress_context);
    const mixer_session::ProgressScope progress_scope(progress_callback != nullptr ? &progress
                                                                                   : nullptr);
    try {
        const RealNames names(source, destination);
        if (chosen.in_place_guarded &&
            !mixer_session::converts_in_place(names.source.c_str(), names.destination.c_str())) {
            mixer_session::write_report_message(
                report, "invalid argument: a guarded in-place conversion needs one file");
            return MIXER_SESSION_INVALID_ARGUMENT;
        }
        committed = convert_under_policy(mixer_session::policy_for(chosen), names, application_type,
                                         major, minor, facts, keep_diagnostic_in_report, chosen);
    } catch (...) {
        return report_current_error(source, destination, facts, report);
    }
    return report_return(committed, facts, report);
}

extern "C" const char* mixer_session_status_name(mixer_session_status status) {
    switch (status) {
        case MIXER_SESSION_OK:
            return "ok";
        case MIXER_SESSION_ROLLED_BACK:
            return "rolled back";
        case MIXER_SESSION_SOURCE_ERROR:
            return "source error";
        case MIXER_SESSION_DESTINATION_ERROR:
            return "destination error";
        case MIXER_SESSION_NO_ROOM:
            return "no room";
        case MIXER_SESSION_NOT_A_SESSION:
            return "not a session";
        case MIXER_SESSION_BUSY:
            return "busy";
        case MIXER_SESSION_INVALID_ARGUMENT:
            return "invalid argument";
        case MIXER_SESSION_INTERNAL_ERROR:
            return "internal error";
        case MIXER_SESSION_DESTINATION_EXISTS:
            return "destination exists";
        case MIXER_SESSION_SOURCE_CHANGED:
            return "source changed";
        case MIXER_SESSION_CANCELLED:
            return "cancelled";
    }
    return "unknown status";
}

extern "C" const char* mixer_session_version(void) {
    return MIXER_SESSION_VERSION_TEXT;
}

extern "C" const char* mixer_session_step_name(mixer_session_step step) {
    const mixer_session::StepNames* names = mixer_session::step_names(static_cast<int>(step));
    return names != nullptr ? names->name : "unknown step";
}
