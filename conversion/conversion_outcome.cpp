#include "conversion/conversion_outcome.h"

#include "conversion/conversion_progress.h"

#include "conversion/step_names.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

namespace mixer_session {

namespace fs = boost::filesystem;

namespace {

const char* step_title(mixer_session_step in_step) noexcept {
    const StepNames* names = step_names(static_cast<int>(in_step));
    return names != nullptr ? names->title : "the step";
}

// The version as stored; "unknown" for the pair that stands for no row.
std::string version_text(SchemaVersion in_version) {
    if (in_version.major == -1 && in_version.minor == -1) {
        return "unknown";
    }
    return std::to_string(in_version.major) + "." + std::to_string(in_version.minor);
}

// The extended code SQLite held, when it belongs to the error; else the error's own code.
int extended_code(int in_code, const SqliteFailureCodes& in_codes) noexcept {
    return (in_codes.extended_code & 0xff) == in_code && in_code != 0 ? in_codes.extended_code
                                                                      : in_code;
}

template <typename Tag>
std::string error_item(const boost::exception& in_error) {
    const std::string* item = boost::get_error_info<Tag>(in_error);
    return item != nullptr ? *item : std::string();
}

// ---------------------------------------------------------------------------------------------
// Steps that returned

ConversionOutcome outcome_of_step_failure(const StepFailure& in_failure,
                                          const ConversionFacts& in_facts) {
    ConversionOutcome outcome;
    outcome.status = status_of_sqlite_code(in_failure.code, in_failure.function, in_facts);
    outcome.sqlite_code = in_failure.extended_code;
    outcome.os_error = in_failure.system_errno;
    outcome.failed_call = in_failure.function;
    outcome.sql = in_failure.sql;
    outcome.message =
        std::string(step_title(in_facts.step)) + " rolled back: " +
        (in_failure.message.empty() ? sqlite3_errstr(in_failure.code) : in_failure.message) + " (" +
        in_failure.function + ")";
    outcome.diagnostic = in_failure.diagnostic;
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// File-system errors

bool is_no_room(const boost::system::error_code& in_code) noexcept {
#ifdef EDQUOT
    if (in_code.category() == boost::system::system_category() && in_code.value() == EDQUOT) {
        return true;
    }
#endif
    return in_code == boost::system::errc::no_space_on_device;
}

// Whether the source can be read as a file: a regular file that opens for reading.
bool source_readable(const char* in_source) noexcept {
    boost::system::error_code error;
    if (!fs::is_regular_file(fs::path(in_source), error) || error) {
        return false;
    }
    std::FILE* file = std::fopen(in_source, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// The source itself, or the journal or WAL the preparation copies with it.
bool names_source_file(const std::string& in_path, const std::string& in_source) {
    return in_path == in_source || in_path == in_source + "-journal" ||
           in_path == in_source + "-wal";
}

// The first path a file-system error names is the one it is about; a copy's names the source
// and the destination both, and what failed is then known by whether the source reads.
mixer_session_status status_of_filesystem_error(const fs::filesystem_error& in_error,
                                                const char* in_source, const char* in_destination) {
    if (is_no_room(in_error.code())) {
        return MIXER_SESSION_NO_ROOM;
    }
    const std::string first = in_error.path1().string();
    if (first == in_destination) {
        return MIXER_SESSION_DESTINATION_ERROR;
    }
    const bool readable = source_readable(in_source);
    if (names_source_file(first, in_source) && (in_error.path2().empty() || !readable)) {
        return MIXER_SESSION_SOURCE_ERROR;
    }
    return readable ? MIXER_SESSION_DESTINATION_ERROR : MIXER_SESSION_SOURCE_ERROR;
}

// Boost's text starts with the failed operation: "boost::filesystem::file_size: ...". The
// preparation's own refusals start with a description instead, and name no call.
std::string failed_operation(const std::string& in_what) {
    std::string operation = in_what.substr(0, in_what.find(": "));
    const std::string prefix = "boost::filesystem::";
    if (operation.compare(0, prefix.size(), prefix) == 0) {
        operation.erase(0, prefix.size());
    }
    if (operation.find(' ') != std::string::npos) {
        return "prepare_destination";
    }
    return operation;
}

ConversionOutcome outcome_of_filesystem_error(const fs::filesystem_error& in_error,
                                              const char* in_source, const char* in_destination) {
    ConversionOutcome outcome;
    outcome.status = status_of_filesystem_error(in_error, in_source, in_destination);
    outcome.os_error = in_error.code().value();
    outcome.message = in_error.what();
    outcome.failed_call = failed_operation(outcome.message);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Access-layer errors

ConversionOutcome outcome_of_sqlite_error(const sqlite_error_base& in_error,
                                          const ConversionFacts& in_facts) {
    ConversionOutcome outcome;
    const int* code = boost::get_error_info<errinfo_sqlite_err_code>(in_error);
    const int primary = code != nullptr ? *code : SQLITE_ERROR;
    outcome.failed_call = error_item<errinfo_sqlite_function>(in_error);
    outcome.sql = error_item<errinfo_sqlite_sqlstr>(in_error);
    outcome.status = status_of_sqlite_code(primary, outcome.failed_call, in_facts);
    outcome.sqlite_code = extended_code(primary, in_facts.sqlite_codes);
    outcome.os_error = in_facts.sqlite_codes.system_errno;
    std::string text = error_item<errinfo_sqlite_err_msg>(in_error);
    if (text.empty()) {
        text = sqlite3_errstr(primary);
    }
    outcome.message = outcome.failed_call + " failed: " + text;
    if (outcome.status == MIXER_SESSION_NO_ROOM && in_facts.copy_missing) {
        outcome.message =
            "no room for a copy of the source on the destination's volume; " + outcome.message;
    }
    const std::string path = error_item<errinfo_sqlite_db_path>(in_error);
    if (!path.empty()) {
        outcome.message += ": \"" + path + "\"";
    }
    return outcome;
}

}  // namespace

mixer_session_status status_of_sqlite_code(int in_code, const std::string& in_function,
                                           const ConversionFacts& in_facts) noexcept {
    switch (in_code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return MIXER_SESSION_BUSY;
        case SQLITE_FULL:
            return MIXER_SESSION_NO_ROOM;
        case SQLITE_NOMEM:
            return MIXER_SESSION_INTERNAL_ERROR;
        case SQLITE_NOTADB:
            return MIXER_SESSION_NOT_A_SESSION;
        default:
            break;
    }
    switch (in_facts.stage) {
        case ConversionStage::preparing:
            return MIXER_SESSION_SOURCE_ERROR;
        case ConversionStage::opening:
            if (in_facts.copy_missing) {
                return MIXER_SESSION_NO_ROOM;
            }
            return in_facts.in_place ? MIXER_SESSION_SOURCE_ERROR : MIXER_SESSION_DESTINATION_ERROR;
        case ConversionStage::reading_version:
            // The version query fails to compile without an info table holding the version.
            if (in_function == "sqlite3_db_config") {
                return MIXER_SESSION_INTERNAL_ERROR;
            }
            if ((in_code & 0xff) == SQLITE_ERROR || (in_code & 0xff) == SQLITE_CORRUPT) {
                return MIXER_SESSION_NOT_A_SESSION;
            }
            return in_facts.in_place ? MIXER_SESSION_SOURCE_ERROR : MIXER_SESSION_DESTINATION_ERROR;
        case ConversionStage::running_step:
        case ConversionStage::done:
            return MIXER_SESSION_ROLLED_BACK;
    }
    return MIXER_SESSION_INTERNAL_ERROR;
}

ConversionOutcome bare_outcome_of_return(bool in_committed,
                                         const ConversionFacts& in_facts) noexcept {
    ConversionOutcome outcome;
    if (in_committed) {
        outcome.status = MIXER_SESSION_OK;
    } else if (in_facts.step_failure.failed) {
        const StepFailure& failure = in_facts.step_failure;
        outcome.status = status_of_sqlite_code(failure.code, failure.function, in_facts);
        outcome.sqlite_code = failure.extended_code;
        outcome.os_error = failure.system_errno;
    }
    return outcome;
}

ConversionOutcome outcome_of_return(bool in_committed, const ConversionFacts& in_facts) {
    if (in_facts.step_failure.failed) {
        return outcome_of_step_failure(in_facts.step_failure, in_facts);
    }
    ConversionOutcome outcome;
    if (!in_committed) {
        outcome.message = std::string(step_title(in_facts.step)) + " did not run";
        return outcome;
    }
    outcome.status = MIXER_SESSION_OK;
    outcome.message = std::string(step_title(in_facts.step)) + " committed: version " +
                      version_text(in_facts.version_before) + " -> " +
                      version_text(in_facts.version_after);
    return outcome;
}

ConversionOutcome outcome_of_current_error(const char* in_source, const char* in_destination,
                                           const ConversionFacts& in_facts) {
    ConversionOutcome outcome;
    try {
        throw;
    } catch (const conversion_cancelled&) {
        outcome.status = MIXER_SESSION_CANCELLED;
        outcome.message =
            std::string("cancelled: the destination is as it was: \"") + in_destination + "\"";
    } catch (const destination_exists_error& error) {
        outcome.status = MIXER_SESSION_DESTINATION_EXISTS;
        outcome.message = std::string(error.what()) + ": \"" + in_destination + "\"";
    } catch (const source_changed_error& error) {
        outcome.status = MIXER_SESSION_SOURCE_CHANGED;
        outcome.message = std::string(error.what()) + ": \"" + in_source + "\"";
    } catch (const fs::filesystem_error& error) {
        outcome = outcome_of_filesystem_error(error, in_source, in_destination);
    } catch (const sqlite_error_base& error) {
        outcome = outcome_of_sqlite_error(error, in_facts);
    } catch (const std::bad_alloc&) {
        outcome.message = "out of memory";
    } catch (const std::exception& error) {
        outcome.message = error.what();
    } catch (...) {
        outcome.message = "an unknown error";
    }
    if (outcome.diagnostic.empty()) {
        outcome.diagnostic = boost::current_exception_diagnostic_information(true);
    }
    return outcome;
}

}  // namespace mixer_session
