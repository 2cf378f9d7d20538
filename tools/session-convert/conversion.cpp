#include "conversion.h"

#include "diagnostic_capture.h"
#include "error_text.h"
#include "session_reader.h"

#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include <boost/filesystem/exception.hpp>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

ConvertOutcome outcome_of(const ConvertRequest& in_request, Status in_status,
                          std::string in_message) {
    ConvertOutcome outcome;
    outcome.source = in_request.source;
    outcome.destination = in_request.destination;
    outcome.status = in_status;
    outcome.message = std::move(in_message);
    return outcome;
}

bool entry_exists(const std::string& in_path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(in_path, ignored));
}

// Moves the committed temporary file (and any companion SQLite left beside it) to the
// destination, replacing the destination's own stale companions. Throws fs::filesystem_error.
void install_output(const std::string& in_temporary, const std::string& in_destination) {
    for (const char* suffix : kCompanionSuffixes) {
        const std::string stale = in_destination + suffix;
        if (entry_exists(stale)) {
            fs::remove(stale);
        }
    }
    fs::rename(in_temporary, in_destination);
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = in_temporary + suffix;
        if (entry_exists(companion)) {
            fs::rename(companion, in_destination + suffix);
        }
    }
}

std::optional<InfoFacts> try_read_info(const std::string& in_path, Access in_access) {
    try {
        return read_info(in_path, in_access);
    } catch (const ReadError&) {
        return std::nullopt;
    }
}

std::string converted_message(const ConvertRequest& in_request, const ConvertOutcome& in_outcome) {
    std::string text = "converted '" + in_request.source + "'";
    text += in_request.in_place ? " in place" : " to '" + in_request.destination + "'";
    if (in_outcome.step) {
        text += " with " + step_phrase(*in_outcome.step);
    }
    text += ": version " + to_text(in_outcome.version_before) + " -> " +
            to_text(in_outcome.version_after);
    return text;
}

std::string rolled_back_message(const ConvertRequest& in_request,
                                const ConvertOutcome& in_outcome) {
    std::string text = in_outcome.step ? step_phrase(*in_outcome.step) : "the conversion";
    text += " failed on '" + in_request.source + "' and was rolled back";
    const SqliteFacts facts = facts_of_diagnostic(in_outcome.diagnostic);
    if (facts.code || facts.message) {
        text += ": " + sqlite_reason(facts);
    }
    text += in_request.in_place ? "; the file is unchanged"
                                : "; nothing was written to '" + in_request.destination + "'";
    const std::string advice = sqlite_advice(facts);
    return advice.empty() ? text : text + "; " + advice;
}

}  // namespace

std::string status_id(Status in_status) {
    switch (in_status) {
        case Status::converted:
            return "converted";
        case Status::rolled_back:
            return "rolled-back";
        case Status::refused:
            return "refused";
        case Status::skipped:
            return "skipped";
        case Status::error:
            break;
    }
    return "error";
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

std::string temporary_output_path(const std::string& in_destination, pid_t in_pid) {
    const fs::path destination(in_destination);
    fs::path folder = destination.parent_path();
    // An explicit folder: the library then asks the right volume for its free space.
    if (folder.empty()) {
        folder = ".";
    }
    return (folder /
            ("." + destination.filename().string() + ".session-convert-" + std::to_string(in_pid)))
        .string();
}

void remove_with_companions(const std::string& in_path) noexcept {
    std::error_code ignored;
    fs::remove(in_path, ignored);
    for (const char* suffix : kCompanionSuffixes) {
        fs::remove(in_path + suffix, ignored);
    }
}

LibraryCall call_library(const std::string& in_source, const std::string& in_destination,
                         std::uint64_t in_application_type, const SchemaVersion& in_target,
                         const std::string& in_shown_source,
                         const std::string& in_shown_destination) {
    const PathNamer namer = [&](const std::string& in_path) {
        return in_path == in_destination ? in_shown_destination : in_path;
    };
    LibraryCall call;
    DiagnosticCapture capture;
    try {
        const bool committed =
            KVTR_ConvertSession(in_source.c_str(), in_destination.c_str(), in_application_type,
                                in_target.major, in_target.minor);
        call.result = committed ? LibraryCall::Result::committed : LibraryCall::Result::rolled_back;
    } catch (const mixer_session::sqlite_open_db_error& error) {
        call.message = describe(error, in_shown_source, namer);
        // The library copies the source only when the volume has room for it; an open that
        // finds no copy in an existing folder means there was none.
        std::error_code ignored;
        const fs::path folder = fs::path(in_destination).parent_path();
        if (in_destination != in_source && !entry_exists(in_destination) &&
            fs::is_directory(folder.empty() ? fs::path(".") : folder, ignored)) {
            call.message = "cannot open '" + in_shown_destination +
                           "': the library made no copy of '" + in_shown_source +
                           "' there; free some disk space on its volume and try again";
        }
    } catch (const mixer_session::sqlite_error_base& error) {
        call.message = describe(error, in_shown_source, namer);
    } catch (const boost::filesystem::filesystem_error& error) {
        call.message = describe(error, namer);
    } catch (const std::exception& error) {
        call.message = "cannot convert '" + in_shown_source + "': " + error.what();
    } catch (...) {
        call.message =
            "cannot convert '" + in_shown_source + "': an unknown error left the library";
    }
    call.diagnostic = capture.finish();
    return call;
}

namespace {

std::string in_use_message(const ConvertRequest& in_request) {
    return "cannot replace '" + in_request.destination +
           "': another program has it open; close it there and try again";
}

// The rules that protect the user's files, checked before anything is written: why the
// conversion must not start, or nothing.
std::optional<ConvertOutcome> refusal_of(const ConvertRequest& in_request) {
    std::error_code error;
    const fs::file_status source_status = fs::status(in_request.source, error);
    if (!fs::exists(source_status)) {
        return outcome_of(
            in_request, Status::error,
            describe_system_error("read", in_request.source, error ? error.value() : ENOENT));
    }
    if (fs::is_directory(source_status)) {
        return outcome_of(in_request, Status::error,
                          "'" + in_request.source + "' is a folder, not a session file");
    }

    const bool destination_exists = entry_exists(in_request.destination);
    const bool same_file =
        destination_exists && fs::equivalent(in_request.source, in_request.destination, error);
    if (same_file && !in_request.in_place) {
        return outcome_of(in_request, Status::refused,
                          "'" + in_request.destination + "' is the same file as '" +
                              in_request.source +
                              "'; add --in-place to convert it in place, or choose another "
                              "destination");
    }
    if (in_request.in_place && !same_file) {
        return outcome_of(in_request, Status::refused,
                          "--in-place: '" + in_request.destination + "' is not the same file as '" +
                              in_request.source + "'");
    }
    if (!same_file && fs::is_directory(in_request.destination, error)) {
        return outcome_of(
            in_request, Status::refused,
            "'" + in_request.destination + "' is a folder; give the converted session a file name");
    }
    if (!same_file && destination_exists && !in_request.force) {
        return outcome_of(in_request, Status::refused,
                          "'" + in_request.destination + "' exists; add --force to replace it");
    }
    if (!same_file && destination_exists && database_in_use(in_request.destination)) {
        return outcome_of(in_request, Status::error, in_use_message(in_request));
    }
    return std::nullopt;
}

}  // namespace

ConvertOutcome convert_session(const ConvertRequest& in_request) {
    if (auto refusal = refusal_of(in_request)) {
        return *refusal;
    }
    ConvertOutcome outcome = outcome_of(in_request, Status::error, "");
    const std::optional<InfoFacts> before = try_read_info(in_request.source, Access::input);
    if (before) {
        outcome.version_before = before->version;
    }
    if (outcome.version_before) {
        outcome.step = step_for(*outcome.version_before, in_request.target);
    }
    // Unless told otherwise, the session keeps its application type: the library records only
    // whether it is zero.
    std::uint64_t application_type = 0;
    if (in_request.application_type) {
        application_type = *in_request.application_type;
    } else if (before && before->application_type) {
        application_type = *before->application_type != 0 ? 1 : 0;
    }

    const std::string work_path = in_request.in_place
                                      ? in_request.destination
                                      : temporary_output_path(in_request.destination, ::getpid());
    if (!in_request.in_place) {
        remove_with_companions(work_path);
    }
    const LibraryCall call =
        call_library(in_request.source, work_path, application_type, in_request.target,
                     in_request.source, in_request.destination);
    outcome.diagnostic = call.diagnostic;

    switch (call.result) {
        case LibraryCall::Result::committed: {
            if (const auto after = try_read_info(work_path, Access::own_file)) {
                outcome.version_after = after->version;
            }
            if (!in_request.in_place) {
                // The destination may have been opened meanwhile.
                if (entry_exists(in_request.destination) &&
                    database_in_use(in_request.destination)) {
                    remove_with_companions(work_path);
                    outcome.status = Status::error;
                    outcome.message = in_use_message(in_request);
                    return outcome;
                }
                try {
                    install_output(work_path, in_request.destination);
                } catch (const fs::filesystem_error& failure) {
                    remove_with_companions(work_path);
                    outcome.status = Status::error;
                    outcome.message = describe_system_error("write", in_request.destination,
                                                            failure.code().value());
                    return outcome;
                }
            }
            outcome.status = Status::converted;
            outcome.message = converted_message(in_request, outcome);
            return outcome;
        }
        case LibraryCall::Result::rolled_back:
            outcome.status = Status::rolled_back;
            outcome.message = rolled_back_message(in_request, outcome);
            break;
        case LibraryCall::Result::threw:
            outcome.status = Status::error;
            outcome.message = call.message;
            break;
    }
    if (!in_request.in_place) {
        remove_with_companions(work_path);
    }
    return outcome;
}

}  // namespace session_convert
