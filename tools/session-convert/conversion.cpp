#include "conversion.h"

#include "escape.h"
#include "file_checks.h"
#include "messages.h"

#include <mixer_session/convert_session.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// The library records the application type as 0 or 1; without --app-type the tool first asks
// for 1 and runs the conversion again with 0 when the report says the session's own was 0.
constexpr std::uint64_t kFirstApplicationType = 1;

ConvertOutcome outcome_of(const ConvertRequest& in_request, Status in_status,
                          std::string in_message) {
    return decided_outcome(in_request.source, in_request.destination, in_status,
                           std::move(in_message));
}

std::string folder_of(const std::string& in_path) {
    const fs::path folder = fs::path(in_path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

bool entry_exists(const std::string& in_path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(in_path, ignored));
}

std::string base36(unsigned long in_value) {
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[in_value % 36]);
        in_value /= 36;
    } while (in_value != 0);
    return text;
}

void replace_all(std::string& io_text, const std::string& in_from, const std::string& in_to) {
    for (std::size_t at = io_text.find(in_from); !in_from.empty() && at != std::string::npos;
         at = io_text.find(in_from, at + in_to.size())) {
        io_text.replace(at, in_from.size(), in_to);
    }
}

std::string in_use_message(const ConvertRequest& in_request) {
    return "cannot replace " + quote_name(in_request.destination) +
           ": another program has it open; close it there and try again";
}

// The rules that protect the user's files, checked before anything is written: why the
// conversion must not start, or nothing.
std::optional<ConvertOutcome> refusal_of(const ConvertRequest& in_request) {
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
    const bool destination_exists = entry_exists(in_request.destination);
    const bool same_file = source_kind == FileKind::regular && destination_exists &&
                           fs::equivalent(in_request.source, in_request.destination, error);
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
    if (same_file) {
        return locked_by_another_process(in_request.source)
                   ? std::optional<ConvertOutcome>(
                         outcome_of(in_request, Status::error, in_use_message(in_request)))
                   : std::nullopt;
    }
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
    if (destination_exists && !in_request.force) {
        return outcome_of(
            in_request, Status::refused,
            quote_name(in_request.destination) + " exists; add --force to replace it");
    }
    if (destination_exists && locked_by_another_process(in_request.destination)) {
        return outcome_of(in_request, Status::error, in_use_message(in_request));
    }
    return std::nullopt;
}

struct LibraryCall {
    mixer_session_status status = MIXER_SESSION_INTERNAL_ERROR;
    mixer_session_report report{};
};

LibraryCall call_library(const std::string& in_source, const std::string& in_work_path,
                         std::uint64_t in_application_type, const SchemaVersion& in_target) {
    LibraryCall call;
    call.report.size = sizeof call.report;
    call.status =
        mixer_session_convert(in_source.c_str(), in_work_path.c_str(), in_application_type,
                              in_target.major, in_target.minor, &call.report);
    return call;
}

// Whether the step recorded another application type than the session's own, when the user
// did not choose one: the upgrade and the downgrade write it, the default migration does not.
bool needs_own_application_type(const ConvertRequest& in_request, const LibraryCall& in_call,
                                std::uint64_t in_asked) {
    if (in_request.application_type || in_call.status != MIXER_SESSION_OK) {
        return false;
    }
    const auto step = step_of_report(in_call.report.step);
    const bool writes_type = step == Step::upgrade || step == Step::downgrade;
    const std::int64_t own = in_call.report.application_type_before;
    return writes_type && own >= 0 && (own != 0) != (in_asked != 0);
}

// The facts of the report; "after" only for a committed step, since nothing else is kept.
void fill_facts(ConvertOutcome& out_outcome, const LibraryCall& in_call) {
    const mixer_session_report& report = in_call.report;
    out_outcome.step = step_of_report(report.step);
    out_outcome.version_before = version_of_report(report.major_before, report.minor_before);
    if (report.application_type_before >= 0) {
        out_outcome.application_type_before = report.application_type_before;
    }
    if (in_call.status != MIXER_SESSION_OK) {
        return;
    }
    out_outcome.version_after = version_of_report(report.major_after, report.minor_after);
    if (report.application_type_after >= 0) {
        out_outcome.application_type_after = report.application_type_after;
    }
}

FailureFacts failure_facts(const LibraryCall& in_call, const std::string& in_work_path,
                           const std::string& in_destination) {
    const mixer_session_report& report = in_call.report;
    FailureFacts facts;
    facts.status = in_call.status;
    facts.step = step_of_report(report.step);
    facts.sqlite_code = report.sqlite_code;
    facts.os_error = report.os_error;
    facts.failed_call = report.failed_call;
    facts.sql = report.sql;
    facts.library_message = report.message;
    replace_all(facts.library_message, in_work_path, in_destination);
    return facts;
}

// A stale companion of the destination (a hot journal above all) belongs to the old file: lost
// without it, the old file is damaged; met by the new file, it is played back into it. So the old
// file goes first and that is made durable, then its companions, durably too, and only then may
// the new file take the name. Without companions the rename alone replaces the file atomically.
int remove_stale_companions(const std::string& in_destination) {
    std::vector<std::string> stale;
    for (const char* suffix : kCompanionSuffixes) {
        if (entry_exists(in_destination + suffix)) {
            stale.push_back(in_destination + suffix);
        }
    }
    if (stale.empty()) {
        return 0;
    }
    const std::string folder = folder_of(in_destination);
    if (entry_exists(in_destination) && ::unlink(in_destination.c_str()) != 0) {
        return errno;
    }
    if (const int error = sync_folder(folder)) {
        return error;
    }
    for (const std::string& companion : stale) {
        if (::unlink(companion.c_str()) != 0) {
            return errno;
        }
    }
    return sync_folder(folder);
}

// Moves the committed temporary file (and any companion SQLite left beside it) to the
// destination, replacing the destination's own stale companions; then makes the rename durable.
// The errno of the first failure, or 0.
int install_output(const std::string& in_temporary, const std::string& in_destination) {
    if (const int error = sync_file(in_temporary)) {
        return error;
    }
    if (const int error = remove_stale_companions(in_destination)) {
        return error;
    }
    if (::rename(in_temporary.c_str(), in_destination.c_str()) != 0) {
        return errno;
    }
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = in_temporary + suffix;
        if (entry_exists(companion) &&
            ::rename(companion.c_str(), (in_destination + suffix).c_str()) != 0) {
            return errno;
        }
    }
    return sync_folder(folder_of(in_destination));
}

// The file a conversion's result is renamed to: the destination, or for an in-place conversion
// the source itself (the file a symbolic link names, not the link).
std::string target_of(const ConvertRequest& in_request) {
    if (!in_request.in_place) {
        return in_request.destination;
    }
    std::error_code error;
    const fs::path target = fs::canonical(in_request.source, error);
    return error ? in_request.source : target.string();
}

ConvertOutcome finish_committed(const ConvertRequest& in_request, const std::string& in_work_path,
                                const std::string& in_target, ConvertOutcome in_outcome) {
    // The target may have been made or opened meanwhile.
    if (file_kind(in_target) == FileKind::special) {
        remove_with_companions(in_work_path);
        return *refusal_of(in_request);
    }
    if (locked_by_another_process(in_target)) {
        remove_with_companions(in_work_path);
        in_outcome.message = in_use_message(in_request);
        return in_outcome;
    }
    if (const int error = install_output(in_work_path, in_target)) {
        remove_with_companions(in_work_path);
        in_outcome.message = system_error_message("write", in_request.destination, error);
        return in_outcome;
    }
    in_outcome.status = Status::converted;
    in_outcome.message =
        converted_message(in_request.source, in_request.in_place ? "" : in_request.destination,
                          in_outcome.step, in_outcome.version_before, in_outcome.version_after);
    return in_outcome;
}

}  // namespace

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

std::string reserve_temporary_name(const std::string& in_destination, int& out_errno) {
    static std::atomic<unsigned long> s_counter{0};
    const std::string folder = folder_of(in_destination);
    if (file_kind(folder) != FileKind::folder) {
        out_errno = file_kind(folder) == FileKind::missing ? ENOENT : ENOTDIR;
        return std::string();
    }
    // Not created here: the library would find it, probe it as a database in use and remove it,
    // all for nothing. The process id keeps the names of two runs apart, the counter those of
    // one run's threads, and a name that is taken is skipped.
    for (;;) {
        const std::string candidate = folder + "/.sc-" +
                                      base36(static_cast<unsigned long>(::getpid())) + "-" +
                                      base36(s_counter++);
        if (file_kind(candidate) == FileKind::missing && !entry_exists(candidate)) {
            out_errno = 0;
            return candidate;
        }
    }
}

void remove_with_companions(const std::string& in_path) noexcept {
    ::unlink(in_path.c_str());
    for (const char* suffix : kCompanionSuffixes) {
        ::unlink((in_path + suffix).c_str());
    }
}

ConvertOutcome convert_session(const ConvertRequest& in_request,
                               const std::atomic<bool>& in_abandon) {
    if (auto refusal = refusal_of(in_request)) {
        return *refusal;
    }
    // Also in place: the library converts a copy, and only a committed one replaces the file.
    const std::string target = target_of(in_request);
    int error = 0;
    const std::string work_path = reserve_temporary_name(target, error);
    if (work_path.empty()) {
        return outcome_of(in_request, Status::error,
                          system_error_message("write", in_request.destination, error));
    }
    const std::uint64_t asked = in_request.application_type.value_or(kFirstApplicationType);
    LibraryCall call = call_library(in_request.source, work_path, asked, in_request.target);
    if (needs_own_application_type(in_request, call, asked) && !in_abandon.load()) {
        call = call_library(in_request.source, work_path, asked != 0 ? 0 : 1, in_request.target);
    }

    ConvertOutcome outcome = outcome_of(in_request, Status::error, "");
    fill_facts(outcome, call);
    if (in_abandon.load()) {
        remove_with_companions(work_path);
        outcome.status = Status::skipped;
        outcome.message = quote_name(in_request.source) + ": interrupted; nothing was written";
        return outcome;
    }
    if (call.status == MIXER_SESSION_OK) {
        return finish_committed(in_request, work_path, target, std::move(outcome));
    }
    remove_with_companions(work_path);
    outcome.status = call.status == MIXER_SESSION_ROLLED_BACK ? Status::rolled_back : Status::error;
    const FailureFacts facts = failure_facts(call, work_path, in_request.destination);
    outcome.message = failure_message(facts, in_request.source,
                                      in_request.in_place ? "" : in_request.destination);
    outcome.reason = failure_reason(facts);
    outcome.diagnostic = call.report.diagnostic;
    replace_all(outcome.diagnostic, work_path, in_request.destination);
    return outcome;
}

}  // namespace session_convert
