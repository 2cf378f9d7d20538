// One-line messages for what went wrong in a conversion, built from the error's information: the
// path, SQLite's result code and message, the failed call and its SQL, and what to do about it.
#ifndef SESSION_CONVERT_ERROR_TEXT_H
#define SESSION_CONVERT_ERROR_TEXT_H

#include <mixer_session/sql_errors.h>

#include <boost/filesystem/exception.hpp>

#include <functional>
#include <optional>
#include <string>

namespace session_convert {

// Maps a path the library saw to the one the user gave (the tool converts into a temporary name
// beside the destination and shows the destination's name instead).
using PathNamer = std::function<std::string(const std::string&)>;

// The SQLite facts of a failure, each optional.
struct SqliteFacts {
    std::optional<int> code;
    std::optional<std::string> message;
    std::optional<std::string> function;
    std::optional<std::string> sql;
    std::optional<std::string> db_path;
};

SqliteFacts facts_of(const mixer_session::sqlite_error_base& in_error);

// The items of a diagnostic text the library wrote for a rolled-back step: one
// "[<item type>] = <value>" line per item (first line of each value only).
SqliteFacts facts_of_diagnostic(const std::string& in_diagnostic);

// "SQLite error 1 (no such table: plug_scope) in step done of "DROP TABLE plug_scope"".
std::string sqlite_reason(const SqliteFacts& in_facts);

// What to do about a SQLite result code; empty when there is nothing useful to say.
std::string sqlite_advice(const SqliteFacts& in_facts);

// "cannot open 'x.session': SQLite error 14 (unable to open database file); <advice>" for a
// failed open; "cannot convert '<source>': <reason>; <advice>" for the other errors.
std::string describe(const mixer_session::sqlite_error_base& in_error, const std::string& in_source,
                     const PathNamer& in_namer);

// "cannot copy 'a' to 'b': No space left on device; free some disk space and try again".
std::string describe(const boost::filesystem::filesystem_error& in_error,
                     const PathNamer& in_namer);

// "cannot read 'x': No such file or directory; check the path" for an errno-like code.
std::string describe_system_error(const std::string& in_action, const std::string& in_path,
                                  int in_errno);

}  // namespace session_convert

#endif
