// Reads what a session file holds, read-only: its schema version and application type as the
// library reads them, its tables with their definitions and row counts, and which known layout
// it resembles, through the library's SQLite access layer. Opening read-only, it never changes
// the file.
#ifndef SESSION_CONVERT_SESSION_READER_H
#define SESSION_CONVERT_SESSION_READER_H

#include "schema_version.h"

#include "conversion/session_layout.h"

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
using Shape = mixer_session::SessionLayout;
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
    // Ordered by name; SQLite's own tables (sqlite_*) left out.
    std::vector<TableFacts> tables;
    // Ordered by type and name; SQLite's automatic indexes left out.
    std::vector<SchemaObject> objects;

    const TableFacts* find(const std::string& in_name) const;
    const SchemaObject* find_object(const std::string& in_type, const std::string& in_name) const;
};

// How a file is opened.
enum class Access {
    // A user's file: read-only, in one read transaction, under SQLite's shared lock taken first
    // through a connection of its own (waiting up to 5 seconds for a writer that commits), and
    // creating nothing beside it. A rollback-journal database, and a WAL database with its -wal
    // and -shm, are read by an ordinary read-only connection, under the other connections'
    // locks; a WAL database without a -wal file is read from the main file alone, and one with a
    // -wal file but no -shm file with the WAL index in the connection's memory; a
    // rollback-journal database with a hot journal is read from a private copy in the temporary
    // folder, into which the journal is played (the last committed state). As no connection can
    // remove the -wal or -shm while the lock is held, the read is made again when one of them
    // appeared while it ran (a connection in normal locking mode opened the file and may
    // have written or checkpointed unseen). A process that holds the exclusive lock (a writer in
    // exclusive locking mode, in either journal mode) makes the read fail with a ReadError that
    // is busy().
    input,
    // A file the tool has just written: read-write, so that closing it tidies its companions.
    own_file
};

// Throws ReadError when the file cannot be opened or is not a readable SQLite database.
SessionFacts read_session(const std::string& in_path, Access in_access = Access::input);

Shape classify(const SessionFacts& in_session);

}  // namespace session_convert

#endif
