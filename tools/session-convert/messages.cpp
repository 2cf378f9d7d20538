/*
 * Builds the lines a user reads about a conversion from the versions, codes and texts handed in;
 * the functions hold no state and return strings, and printing is left to the caller.
 * failure_message picks the sentence by status and gets the cause from failure_reason, which
 * settles on one source, while failure_lines lists each fact that is known. Names pass through
 * quote_name and reported texts through shown before they are joined, so callers hand in raw
 * names. Advice is looked up by the kind of the system error and joined on by with_advice.
 */
#include "messages.h"

#include "escape.h"
#include "system_services.h"

#include <mixer_session/convert_session.h>

#include <fmt/format.h>

#include <utility>

namespace session_convert {

namespace {

// The kind is used as an index without a range check, so a kind added to ErrorKind needs an entry
// at the same position here. An empty entry means no advice, and with_advice then adds nothing.
std::string advice_for(ErrorKind in_kind) {
    // Indexed by ErrorKind.
    constexpr const char* kAdvice[] = {
        "",
        "check the path",
        "check the file's permissions",
        "free some disk space (or raise the file size limit) and try again",
        "choose a folder on a writable volume",
        "another program has it open: close it there and try again",
    };
    return kAdvice[static_cast<int>(in_kind)];
}

// What separates a folder's name from a file's in a path (the name may not be UTF-8: no
// std::filesystem, which refuses such a name on Windows).
#ifdef _WIN32
constexpr const char* kNameSeparators = "/\\";
#else
// A backslash is an ordinary character in a POSIX file name, so it must not split a path there.
constexpr const char* kNameSeparators = "/";
#endif

// Leaves the text as it is when there is no advice, so that no message ends in a dangling "; ".
std::string with_advice(std::string in_text, const std::string& in_advice) {
    return in_advice.empty() ? in_text : in_text + "; " + in_advice;
}

// The kind of the report's os_error: a GetLastError code on Windows, errno elsewhere.
ErrorKind os_error_kind(const FailureFacts& in_facts) {
    // Zero means that no system error was reported, so it is not looked up as a code.
    return in_facts.os_error != 0 ? system_error_kind(in_facts.os_error) : ErrorKind::other;
}

}  // namespace

// The first source that is set wins: the system error, then SQLite's code, then the library's
// line. With both os_error and sqlite_code set, only the system's text appears here; failure_lines
// still shows both.
std::string failure_reason(const FailureFacts& in_facts) {
    if (in_facts.os_error != 0) {
        return system_error_text(in_facts.os_error);
    }
    if (in_facts.sqlite_code != 0) {
        return sqlite_reason(in_facts);
    }
    return shown(in_facts.library_message);
}

std::string step_result(std::optional<Step> in_step, const std::optional<SchemaVersion>& in_before,
                        const std::optional<SchemaVersion>& in_after) {
    // An empty optional never equals a value, so an unknown step counts as not being the default
    // migration.
    const bool default_migration = in_step == MIXER_SESSION_STEP_DEFAULT;
    std::string text = in_step ? step_name(*in_step) + ": " : std::string();
    // Two empty versions compare equal as well, so a default migration with no version known on
    // either side also reads "version stays". Other steps use the arrow even between equal
    // versions.
    if (default_migration && in_before == in_after) {
        text += "version stays " + to_text(in_after);
    } else {
        text += "version " + to_text(in_before) + " -> " + to_text(in_after);
    }
    if (default_migration) {
        text += " (adds tempo, routing and chainer-parameter scopes)";
    }
    return text;
}

std::string converted_message(const std::string& in_source, const std::string& in_destination,
                              std::optional<Step> in_step,
                              const std::optional<SchemaVersion>& in_before,
                              const std::optional<SchemaVersion>& in_after) {
    std::string text = "converted " + quote_name(in_source);
    text += in_destination.empty() ? " in place" : " to " + quote_name(in_destination);
    // step_result begins with the step's name when there is one, which completes "by the upgrade:
    // version 1.3 -> 2.1". Without a step it begins with "version", so a colon leads into it:
    // "converted 'a' in place: version 1.3 -> 2.1".
    text += in_step ? " by the " : ": ";
    return text + step_result(in_step, in_before, in_after);
}

// in_why is inserted as it stands, so the caller escapes any name or reported text in it.
std::string already_migrated_message(const std::string& in_source, const std::string& in_why) {
    return "skipped " + quote_name(in_source) + ": already migrated: " + in_why +
           "; nothing was written";
}

std::string version_warning(const std::string& in_file, const std::optional<SchemaVersion>& in_have,
                            const SchemaVersion& in_asked, std::optional<Step> in_step) {
    // A missing version and a version without a row read the same: "has no version". The test of
    // the optional comes first, so an empty one is not dereferenced.
    const bool has_version = in_have && in_have->has_row();
    std::string text = "warning: " + quote_name(in_file) +
                       (has_version ? " is at version " + to_text(in_have) : " has no version") +
                       ", not the " + to_text(in_asked) + " asked for";
    if (in_step == MIXER_SESSION_STEP_DEFAULT) {
        text += "; the default migration keeps the version";
    }
    return text;
}

std::string failure_lines(const FailureFacts& in_facts) {
    // An empty value marks a fact as unknown. The two codes are therefore turned into an empty
    // text when they are 0, as "0" would be printed like a known fact.
    const std::pair<const char*, std::string> facts[] = {
        {"failed call", shown(in_facts.failed_call)},
        {"SQL", shown(in_facts.sql)},
        {"SQLite error", in_facts.sqlite_code != 0 ? std::to_string(in_facts.sqlite_code) : ""},
        {"message", shown(in_facts.library_message)},
        {"system error", in_facts.os_error != 0 ? system_error_text(in_facts.os_error) : ""},
    };
    std::string text;
    for (const auto& [label, value] : facts) {
        // The colon is part of the padded label: "SQL:" gets 14 spaces after it to fill 18
        // columns, so that the values line up. A label longer than 17 characters would break the
        // column.
        text += value.empty() ? "" : fmt::format("  {:<18}{}\n", std::string(label) + ":", value);
    }
    return text;
}

// Each optional part brings its own punctuation and is left out together with it: code 1 with only
// a message gives "SQLite error 1 (message)".
std::string sqlite_reason(const FailureFacts& in_facts) {
    std::string text = "SQLite error " + std::to_string(in_facts.sqlite_code);
    if (!in_facts.library_message.empty()) {
        text += " (" + shown(in_facts.library_message) + ")";
    }
    if (!in_facts.failed_call.empty()) {
        text += " in " + shown(in_facts.failed_call);
    }
    if (!in_facts.sql.empty()) {
        text += " of \"" + shown(in_facts.sql) + "\"";
    }
    return text;
}

// in_action is the verb that follows "cannot", such as "read"; it is not escaped, so it should be
// fixed text.
std::string system_error_message(const std::string& in_action, const std::string& in_path,
                                 const std::error_code& in_error) {
    return with_advice(
        "cannot " + in_action + " " + quote_name(in_path) + ": " + error_text(in_error),
        advice_for(error_kind(in_error)));
}

std::string folder_write_message(std::string in_folder, const std::error_code& in_error) {
    // "ro", "ro/" and "ro//" alike: 'ro/'.
    while (in_folder.size() > 1 && in_folder.back() == '/') {
        in_folder.pop_back();
    }
    // True when the name does not end in a separator: "out" becomes "out/", while "C:\" on Windows
    // stays as it is. For an empty name both sides are npos, so it does not turn into "/", the
    // root.
    if (in_folder.find_last_of(kNameSeparators) != in_folder.size() - 1) {
        in_folder += '/';
    }
    const ErrorKind kind = error_kind(in_error);
    // The general advice for a denied access speaks of a file's permissions, but the name shown
    // here is a folder's.
    return with_advice(
        "cannot write in " + quote_name(in_folder) + ": " + error_text(in_error),
        kind == ErrorKind::access_denied ? "check the folder's permissions" : advice_for(kind));
}

std::string destination_exists_message(const std::string& in_destination) {
    return quote_name(in_destination) + " exists; add --force to replace it";
}

std::string failure_message(const FailureFacts& in_facts, const std::string& in_source,
                            const std::string& in_destination) {
    const std::string source = quote_name(in_source);
    // An in-place conversion has no destination, so the source's name stands in for it in the
    // messages about writing.
    const std::string destination = quote_name(in_destination.empty() ? in_source : in_destination);
    const std::string untouched = in_destination.empty()
                                      ? "; the file is unchanged"
                                      : "; nothing was written to " + destination;
    const std::string cannot_convert = "cannot convert " + source + ": " + failure_reason(in_facts);
    const std::string advice = advice_for(os_error_kind(in_facts));
    switch (in_facts.status) {
        case MIXER_SESSION_ROLLED_BACK:
            // This branch gives SQLite's facts directly, without the precedence of failure_reason,
            // so a system error is not named in it.
            return (in_facts.step ? step_phrase(*in_facts.step) : "the conversion") +
                   " failed on " + source + " and was rolled back: " + sqlite_reason(in_facts) +
                   untouched;
        case MIXER_SESSION_SOURCE_ERROR:
            return with_advice("cannot read " + source + ": " + failure_reason(in_facts), advice);
        case MIXER_SESSION_DESTINATION_ERROR:
            // The result is made beside DEST and renamed to it: what may not be written is the
            // folder.
            if (os_error_kind(in_facts) == ErrorKind::access_denied) {
                const std::string& file = in_destination.empty() ? in_source : in_destination;
                const std::size_t cut = file.find_last_of(kNameSeparators);
                // "out/b" gives "out", "/b" keeps its one slash because a cut at 0 would leave
                // nothing, and a bare "b" gives ".", the current folder.
                return folder_write_message(
                    cut == std::string::npos ? "." : file.substr(0, cut == 0 ? 1 : cut),
                    {in_facts.os_error, std::system_category()});
            }
            // The advice is written into the sentence, so with_advice is not used; it would add
            // the same hint twice.
            if (os_error_kind(in_facts) == ErrorKind::in_use) {
                return "cannot replace " + destination +
                       ": another program has it open; close it there and try again";
            }
            return with_advice("cannot write " + destination + ": " + failure_reason(in_facts),
                               advice);
        case MIXER_SESSION_DESTINATION_EXISTS:
            // Takes the raw name, since destination_exists_message quotes it itself; passing the
            // quoted one would quote it twice.
            return destination_exists_message(in_destination.empty() ? in_source : in_destination);
        case MIXER_SESSION_CANCELLED:
            return "the conversion of " + source + " was cancelled" + untouched;
        case MIXER_SESSION_SOURCE_CHANGED:
            return source +
                   " changed (or is open in another program) while it was being converted; it "
                   "was left as it is: close it there and try again";
        case MIXER_SESSION_NO_ROOM:
            // The advice is fixed because the status alone tells the remedy; one from advice_for
            // would depend on os_error being set.
            return "no room for " + destination + " on its volume: " + failure_reason(in_facts) +
                   "; free some disk space and try again";
        case MIXER_SESSION_NOT_A_SESSION:
            return cannot_convert + "; check that it is a mixer session file";
        case MIXER_SESSION_BUSY:
            return cannot_convert +
                   "; another program holds it locked: close it there and try again";
        // Catches each status without a case of its own, so an unfamiliar one still yields a
        // message with its reason.
        default:
            return cannot_convert;
    }
}

}  // namespace session_convert
