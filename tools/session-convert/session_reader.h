// Reads what a session file holds, as the library's mixer_session_list_objects tells it: its
// schema version and application type as the library reads them, its tables with their
// definitions and row counts, its other schema objects, and which known layout it resembles. The
// file is never changed, and nothing is created beside it.
#ifndef SESSION_CONVERT_SESSION_READER_H
#define SESSION_CONVERT_SESSION_READER_H

#include "schema_version.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace session_convert {

// A failed read: the file, SQLite's result code and message, and the SQL that failed (empty for
// the open).
class ReadError : public std::runtime_error {
  public:
    ReadError(std::string in_path, int in_code, std::string in_message, std::string in_sql);

    const std::string& path() const { return m_path; }
    int code() const { return m_code; }
    const std::string& sqlite_message() const { return m_message; }
    const std::string& sql() const { return m_sql; }
    // Whether another process holds the file locked (SQLITE_BUSY or SQLITE_LOCKED): the file is
    // in use, not broken.
    bool busy() const;

  private:
    std::string m_path;
    int m_code;
    std::string m_message;
    std::string m_sql;
};

struct TableFacts {
    std::string name;
    // The CREATE TABLE text SQLite keeps in sqlite_master.
    std::string sql;
    std::vector<std::string> columns;
    // Nothing when the table cannot be counted.
    std::optional<std::int64_t> rows;
};

// The version and application type of info: first row of each column, as the library's version
// query reads them, through a table or a view of that name (SQLite's names ignore case). Nothing
// for the version when info is missing or its version queries do not compile; nothing for the
// application type when info yields no row or has no such column.
struct InfoFacts {
    bool has_info_table = false;
    // info is a view: the library reads the version through it all the same.
    bool info_is_view = false;
    std::optional<SchemaVersion> version;
    // Why the version queries do not compile (SQLite's message); empty when they do.
    std::string version_problem;
    std::optional<std::int64_t> application_type;
};

// Which known layout the tables resemble, as the library's classification finds it.
enum class Shape { v1_3, v2_0, default_migrated, unknown };
// "1.3", "2.0", "default-migrated", "unknown".
std::string shape_id(Shape in_shape);
// "a 1.3 session", ... for sentences.
std::string shape_phrase(Shape in_shape);

// An index, trigger or view with its definition in sqlite_master.
struct SchemaObject {
    std::string type;  // "index", "trigger" or "view"
    std::string name;
    // The table it is on (for a view, its own name).
    std::string table;
    // For a view: why it cannot be read (SQLite's message); nothing when it can.
    std::optional<std::string> problem;
};

struct SessionFacts {
    InfoFacts info;
    Shape shape = Shape::unknown;
    // Ordered by name; SQLite's own tables (sqlite_*) left out.
    std::vector<TableFacts> tables;
    // Ordered by type and name; SQLite's automatic indexes left out.
    std::vector<SchemaObject> objects;

    const TableFacts* find(const std::string& in_name) const;
    const SchemaObject* find_object(const std::string& in_type, const std::string& in_name) const;
};

// How a file is opened. Both are read by the library's rules for a user's file (one committed
// state, nothing created beside it: see mixer_session_inspect); the difference is the caller's.
enum class Access {
    // A user's file.
    input,
    // A file the tool has just written.
    own_file
};

// Throws ReadError when the file cannot be opened or is not a readable SQLite database.
SessionFacts read_session(const std::string& in_path, Access in_access = Access::input);

Shape classify(const SessionFacts& in_session);

}  // namespace session_convert

#endif
