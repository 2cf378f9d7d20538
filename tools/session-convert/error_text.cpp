/*
 * Collects what is known about a failure and words it as a cause followed by advice. SQLite facts
 * come either from the items attached to an exception or from the lines of a diagnostic text; both
 * fill the same SqliteFacts, so sqlite_reason() and sqlite_advice() need not know the source. The
 * describe() functions add the action and the path, and join_advice() leaves out the separator
 * when no advice fits.
 */
#include "error_text.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace session_convert {

namespace {

constexpr std::size_t kShownSqlLength = 60;

// The SQL on one line, cut to a readable length.
std::string shorten_sql(const std::string& in_sql) {
    std::string text;
    bool in_space = false;
    for (char c : in_sql) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space) {
            // A run of white space is only remembered here and written as one space before the
            // next visible character. That drops it at both ends: at the start text is still
            // empty, and at the end no character follows.
            in_space = !text.empty();
            continue;
        }
        if (in_space) {
            text += ' ';
            in_space = false;
        }
        text += c;
    }
    // Exactly 60 bytes stay whole; 61 become the first 60 and three dots.
    if (text.size() > kShownSqlLength) {
        text = text.substr(0, kShownSqlLength) + "...";
    }
    return text;
}

// Boost returns a null pointer for an item that was never attached, which becomes an empty
// optional. The value is copied, so the facts can outlive the exception.
template <typename Item>
std::optional<typename Item::value_type> item(const mixer_session::sqlite_error_base& in_error) {
    if (const auto* value = boost::get_error_info<Item>(in_error)) {
        return *value;
    }
    return std::nullopt;
}

std::string join_advice(const std::string& in_what, const std::string& in_advice) {
    return in_advice.empty() ? in_what : in_what + "; " + in_advice;
}

std::string errno_advice(int in_errno) {
    switch (in_errno) {
        case ENOENT:
        case ENOTDIR:
            return "check the path";
        case EACCES:
        case EPERM:
            return "check the permissions of the file and its folder";
        case ENOSPC:
            return "free some disk space and try again";
        case EROFS:
            return "the file system is read-only; choose another destination";
        case EISDIR:
            return "give the name of a file, not a folder";
        case EBUSY:
            return "another program is using it; close it and try again";
        default:
            return "";
    }
}

}  // namespace

SqliteFacts facts_of(const mixer_session::sqlite_error_base& in_error) {
    SqliteFacts facts;
    facts.code = item<mixer_session::errinfo_sqlite_err_code>(in_error);
    facts.message = item<mixer_session::errinfo_sqlite_err_msg>(in_error);
    facts.function = item<mixer_session::errinfo_sqlite_function>(in_error);
    facts.sql = item<mixer_session::errinfo_sqlite_sqlstr>(in_error);
    facts.db_path = item<mixer_session::errinfo_sqlite_db_path>(in_error);
    return facts;
}

SqliteFacts facts_of_diagnostic(const std::string& in_diagnostic) {
    SqliteFacts facts;
    std::istringstream lines(in_diagnostic);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string::size_type end_of_type = line.find("] = ");
        // Skips headings and the further lines of a multi-line value. The first "] = " ends the
        // type, so a value that contains the same characters stays whole:
        // "[tag_errinfo_sqlite_err_code*] = 14" gives the value "14".
        if (line.empty() || line[0] != '[' || end_of_type == std::string::npos) {
            continue;
        }
        const std::string type = line.substr(0, end_of_type);
        const std::string value = line.substr(end_of_type + 4);
        // The item's type name ends in its tag's name; the longer tag names first, so that
        // "err_msg" is not mistaken for a prefix of another.
        if (type.find("tag_errinfo_sqlite_err_code") != std::string::npos) {
            // std::stoi throws on text without a number or out of int's range; the code then stays
            // unset and the other items still count.
            try {
                facts.code = std::stoi(value);
            } catch (const std::exception&) {
            }
        } else if (type.find("tag_errinfo_sqlite_err_msg") != std::string::npos) {
            facts.message = value;
        } else if (type.find("tag_errinfo_sqlite_function") != std::string::npos) {
            facts.function = value;
        } else if (type.find("tag_errinfo_sqlite_sqlstr") != std::string::npos) {
            facts.sql = value;
        } else if (type.find("tag_errinfo_sqlite_db_path") != std::string::npos) {
            facts.db_path = value;
        }
    }
    return facts;
}

std::string sqlite_reason(const SqliteFacts& in_facts) {
    std::string text = "SQLite error";
    if (in_facts.code) {
        text += " " + std::to_string(*in_facts.code);
    }
    std::string message = in_facts.message.value_or("");
    // Without a message of its own, the error gets SQLite's general text for the code. With
    // neither, the result is just "SQLite error".
    if (message.empty() && in_facts.code) {
        message = sqlite3_errstr(*in_facts.code);
    }
    if (!message.empty()) {
        text += " (" + message + ")";
    }
    if (in_facts.function) {
        text += " in " + *in_facts.function;
        // The SQL is shown only after a function name, since the wording "in ... of" needs both;
        // describe() relies on this for failed opens.
        if (in_facts.sql && !in_facts.sql->empty()) {
            text += " of \"" + shorten_sql(*in_facts.sql) + "\"";
        }
    }
    return text;
}

std::string sqlite_advice(const SqliteFacts& in_facts) {
    if (!in_facts.code) {
        return "";
    }
    // Extended result codes keep the primary code in their low byte: SQLITE_IOERR_READ is 266, and
    // 266 & 0xff is 10, SQLITE_IOERR. sqlite_reason() still shows the full number.
    switch (*in_facts.code & 0xff) {
        case SQLITE_CANTOPEN:
            return "check that the file and its folder exist and that you may read and write them";
        case SQLITE_NOTADB:
            return "check that it is a mixer session file";
        case SQLITE_CORRUPT:
            return "the file is damaged; convert a backup copy";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "another program is using the file; close it and try again";
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "check the permissions of the file and its folder";
        case SQLITE_FULL:
            return "free some disk space and try again";
        case SQLITE_IOERR:
            return "check the disk and try again";
        case SQLITE_ERROR:
            // SQLITE_ERROR covers many unrelated failures, so advice is given only when the SQL
            // reads from info; the match is case-sensitive.
            if (in_facts.sql && in_facts.sql->find("FROM info") != std::string::npos) {
                return "the file has no usable table info; check that it is a mixer session file";
            }
            return "";
        default:
            return "";
    }
}

std::string describe(const mixer_session::sqlite_error_base& in_error, const std::string& in_source,
                     const PathNamer& in_namer) {
    const SqliteFacts facts = facts_of(in_error);
    if (facts.db_path) {
        // Only a failed open carries a path; its code says why SQLite could not open the file.
        SqliteFacts open_facts = facts;
        // Clearing the function also keeps the SQL out of the message, because sqlite_reason()
        // prints it only beside a function. The advice uses the complete facts.
        open_facts.function.reset();
        return join_advice(
            "cannot open '" + in_namer(*facts.db_path) + "': " + sqlite_reason(open_facts),
            sqlite_advice(facts));
    }
    return join_advice("cannot convert '" + in_source + "': " + sqlite_reason(facts),
                       sqlite_advice(facts));
}

std::string describe(const boost::filesystem::filesystem_error& in_error,
                     const PathNamer& in_namer) {
    // Boost names the failed operation at the start of what(): "boost::filesystem::copy_file: ...".
    std::string operation;
    const std::string what = in_error.what();
    const std::string prefix = "boost::filesystem::";
    if (what.compare(0, prefix.size(), prefix) == 0) {
        // The prefix has 19 characters, so in "boost::filesystem::copy_file: ..." the next colon
        // is at 28 and the name is 28 - 19 = 9 long. Without a colon the count is huge and substr
        // stops at the end of the text.
        operation = what.substr(prefix.size(), what.find(':', prefix.size()) - prefix.size());
    }
    // An error with fewer than two paths gives empty ones, so in_namer must accept an empty
    // string.
    const std::string first = in_namer(in_error.path1().string());
    const std::string second = in_namer(in_error.path2().string());
    std::string action;
    if (operation == "copy_file" || operation == "copy") {
        action = "copy '" + first + "' to '" + second + "'";
    } else if (operation == "file_size") {
        action = "read the size of '" + first + "'";
    } else if (operation == "remove") {
        action = "remove '" + first + "'";
    } else if (operation == "space") {
        // An empty path means the current folder here, and '' would tell the user nothing.
        action = "check the free space of '" + (first.empty() ? "." : first) + "'";
    } else if (operation == "status") {
        action = "check '" + first + "'";
    } else {
        // An operation without wording of its own keeps its Boost name, as in "cannot rename on
        // 'a'"; when what() lacks the prefix, the text is "cannot work on 'a'".
        action =
            (operation.empty() ? "work on" : operation + " on") + std::string(" '") + first + "'";
    }
    const int code = in_error.code().value();
    const std::string reason = in_error.code().message();
    // The same number can mean something else in another category, so only system and generic
    // codes are looked up.
    const bool is_system = in_error.code().category() == boost::system::system_category() ||
                           in_error.code().category() == boost::system::generic_category();
    return join_advice("cannot " + action + ": " + reason, is_system ? errno_advice(code) : "");
}

std::string describe_system_error(const std::string& in_action, const std::string& in_path,
                                  int in_errno) {
    // The number comes as an argument because errno itself may be overwritten by calls made in
    // between.
    return join_advice("cannot " + in_action + " '" + in_path + "': " + std::strerror(in_errno),
                       errno_advice(in_errno));
}

}  // namespace session_convert
