/*
 * Turns the end of a conversion into a ConversionOutcome: a status, the codes and the texts. A
 * conversion that returned is described from its ConversionFacts, with or without texts; one that
 * threw is described by rethrowing the error being handled and sorting it by type. Both paths pass
 * SQLite's codes through one mapping, where a few codes decide the status alone and the others
 * leave it to the caller's fallback. An outcome starts as MIXER_SESSION_INTERNAL_ERROR, so a
 * branch that sets no status reports that. No state is kept between calls.
 */
#include "conversion/conversion_outcome.h"

#include "conversion/conversion_error.h"
#include "conversion/conversion_progress.h"
#include "sqlite3utils/failure_info.h"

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

// Falls back to a neutral phrase when step_names has no entry for the value, so that the messages
// built from it never start from a null pointer.
const char* step_title(mixer_session_step in_step) noexcept {
    const StepNames* names = step_names(static_cast<int>(in_step));
    return names != nullptr ? names->title : "the step";
}

// The version as stored; "unknown" for the pair that stands for no row.
std::string version_text(SchemaVersion in_version) {
    // Both halves must be -1 to count as unknown: {-1, -1} gives "unknown", while {3, -1} is
    // printed as "3.-1".
    if (in_version.major == -1 && in_version.minor == -1) {
        return "unknown";
    }
    return std::to_string(in_version.major) + "." + std::to_string(in_version.minor);
}

// Reads a text attached to the error under Tag, whose value must be a std::string. A missing item
// and an empty one both come back as an empty string, which is what the callers test for.
template <typename Tag>
std::string error_item(const boost::exception& in_error) {
    const std::string* item = boost::get_error_info<Tag>(in_error);
    return item != nullptr ? *item : std::string();
}

// The status an SQLite result code means whatever the call was about; in_otherwise for the
// codes that say nothing of their own.
mixer_session_status status_of_sqlite_code(int in_code,
                                           mixer_session_status in_otherwise) noexcept {
    // The low byte of an extended result code is its primary code, so either kind may be passed:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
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
        // SQLITE_CONSTRAINT, for one, ends here: a rolled-back step then reports
        // MIXER_SESSION_ROLLED_BACK, a thrown error the status attached to it.
        default:
            return in_otherwise;
    }
}

// The status the error was raised with; an error raised without one is the library's own.
mixer_session_status attached_status(const boost::exception& in_error) noexcept {
    const mixer_session_status* status = boost::get_error_info<errinfo_conversion_status>(in_error);
    return status != nullptr ? *status : MIXER_SESSION_INTERNAL_ERROR;
}

// The message, after what the conversion was doing when that is known.
std::string in_context(const boost::exception& in_error, const std::string& in_message) {
    const std::string context = error_item<errinfo_failure_context>(in_error);
    return context.empty() ? in_message : context + "; " + in_message;
}

// ---------------------------------------------------------------------------------------------
// Steps that returned

ConversionOutcome outcome_of_step_failure(const StepFailure& in_failure,
                                          const ConversionFacts& in_facts) {
    ConversionOutcome outcome;
    // The status and the two codes are chosen as in bare_outcome_of_return; change both together,
    // or the outcome with texts and the one without will disagree.
    outcome.status = status_of_sqlite_code(in_failure.code, MIXER_SESSION_ROLLED_BACK);
    outcome.sqlite_code = in_failure.extended_code;
    outcome.os_error = in_failure.system_errno;
    outcome.failed_call = in_failure.function;
    outcome.sql = in_failure.sql;
    // Reads as "<title> rolled back: <message> (<function>)"; SQLite's generic text for the code
    // stands in when the access layer recorded no message.
    outcome.message =
        std::string(step_title(in_facts.step)) + " rolled back: " +
        (in_failure.message.empty() ? sqlite3_errstr(in_failure.code) : in_failure.message) + " (" +
        in_failure.function + ")";
    outcome.diagnostic = in_failure.diagnostic;
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Errors

bool is_no_room(const boost::system::error_code& in_code) noexcept {
#ifdef EDQUOT
    // An exceeded disk quota has its own errno, which does not compare equal to
    // no_space_on_device, so it is matched by its raw value, and only in the system category,
    // where that value is an errno.
    if (in_code.category() == boost::system::system_category() && in_code.value() == EDQUOT) {
        return true;
    }
#endif
    // Compares against a portable condition rather than a number, so each platform's own code for
    // a full disk matches once its category maps it there.
    return in_code == boost::system::errc::no_space_on_device;
}

// A full volume takes precedence over the status attached to the error. Without either, the status
// stays MIXER_SESSION_INTERNAL_ERROR.
ConversionOutcome outcome_of_filesystem_error(const fs::filesystem_error& in_error) {
    ConversionOutcome outcome;
    // filesystem_error does not itself derive from boost::exception; only an object thrown with
    // that base added carries items. The cast looks for it at run time and gives null for a plain
    // one.
    const boost::exception* items = dynamic_cast<const boost::exception*>(&in_error);
    if (is_no_room(in_error.code())) {
        outcome.status = MIXER_SESSION_NO_ROOM;
    } else if (items != nullptr) {
        outcome.status = attached_status(*items);
    }
    outcome.os_error = in_error.code().value();
    outcome.message = in_error.what();
    if (items != nullptr) {
        outcome.failed_call = error_item<errinfo_failed_call>(*items);
        outcome.message = in_context(*items, outcome.message);
    }
    return outcome;
}

// The primary code picks the status first, and the attached status serves only when that code says
// nothing of its own: a busy database is MIXER_SESSION_BUSY whichever file it concerns.
ConversionOutcome outcome_of_sqlite_error(const sqlite_error_base& in_error) {
    ConversionOutcome outcome;
    const int* code = boost::get_error_info<errinfo_sqlite_err_code>(in_error);
    // SQLITE_ERROR is a neutral default: it has no case in status_of_sqlite_code, so the attached
    // status decides.
    const int primary = code != nullptr ? *code : SQLITE_ERROR;
    const SqliteFailureCodes codes = failure_codes_of(in_error);
    outcome.failed_call = error_item<errinfo_sqlite_function>(in_error);
    outcome.sql = error_item<errinfo_sqlite_sqlstr>(in_error);
    outcome.status = status_of_sqlite_code(primary, attached_status(in_error));
    // An error raised without SQLite's codes reports its own.
    outcome.sqlite_code = codes.extended_code != 0 ? codes.extended_code : primary;
    outcome.os_error = codes.system_errno;
    std::string text = error_item<errinfo_sqlite_err_msg>(in_error);
    if (text.empty()) {
        text = sqlite3_errstr(primary);
    }
    // With context, call, text and path all present this reads as: context; sqlite3_step failed:
    // database is locked: "path". The path is added last, after the context has been put in front.
    outcome.message = in_context(in_error, outcome.failed_call + " failed: " + text);
    const std::string path = error_item<errinfo_sqlite_db_path>(in_error);
    if (!path.empty()) {
        outcome.message += ": \"" + path + "\"";
    }
    return outcome;
}

}  // namespace

// Can be noexcept because the outcome's strings stay empty, and only numbers are copied from the
// failure. Neither committed nor failed leaves MIXER_SESSION_INTERNAL_ERROR, as in
// outcome_of_return.
ConversionOutcome bare_outcome_of_return(bool in_committed,
                                         const ConversionFacts& in_facts) noexcept {
    ConversionOutcome outcome;
    if (in_committed) {
        outcome.status = MIXER_SESSION_OK;
    } else if (in_facts.step_failure.failed) {
        const StepFailure& failure = in_facts.step_failure;
        outcome.status = status_of_sqlite_code(failure.code, MIXER_SESSION_ROLLED_BACK);
        outcome.sqlite_code = failure.extended_code;
        outcome.os_error = failure.system_errno;
    }
    return outcome;
}

// A recorded step failure is looked at first, since it carries the cause. Without one, an
// uncommitted return means no step ran, and the status stays MIXER_SESSION_INTERNAL_ERROR.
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
    // For versions {2, 1} and {3, 0} the text ends in "committed: version 2.1 -> 3.0".
    outcome.message = std::string(step_title(in_facts.step)) + " committed: version " +
                      version_text(in_facts.version_before) + " -> " +
                      version_text(in_facts.version_after);
    return outcome;
}

// Both paths must be non-null, as they are appended to std::string. Building the texts takes
// memory, so this function can itself throw std::bad_alloc.
ConversionOutcome outcome_of_current_error(const char* in_source, const char* in_destination) {
    ConversionOutcome outcome;
    try {
        // Rethrows the caller's current exception to recover its type; with none being handled,
        // this would end the program through std::terminate. Handlers are tried in order, so the
        // specific types must stay above std::exception, which would otherwise catch them and lose
        // their status.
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
        outcome = outcome_of_filesystem_error(error);
    } catch (const sqlite_error_base& error) {
        outcome = outcome_of_sqlite_error(error);
    } catch (const std::bad_alloc&) {
        // This and the two handlers below set only a message: the status remains
        // MIXER_SESSION_INTERNAL_ERROR.
        outcome.message = "out of memory";
    } catch (const std::exception& error) {
        outcome.message = error.what();
    } catch (...) {
        outcome.message = "an unknown error";
    }
    if (outcome.diagnostic.empty()) {
        // The handlers above have finished, but the caller's catch block still holds the
        // exception, so it is still current here. None of them fills the diagnostic, so every
        // error gets Boost's verbose text.
        outcome.diagnostic = boost::current_exception_diagnostic_information(true);
    }
    return outcome;
}

}  // namespace mixer_session
