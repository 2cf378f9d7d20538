// Reads what a session file holds without changing it: its schema version and application type as
// the conversion reads them, its tables with their columns (and, when asked, row counts and the
// indexes, triggers and views), in one committed state, creating nothing beside the file.
#ifndef MIXER_SESSION_CONVERSION_SESSION_READER_H
#define MIXER_SESSION_CONVERSION_SESSION_READER_H

#include "conversion/session_converter.h"
#include "conversion/session_layout.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mixer_session {

// A failed read: the file, SQLite's result code and message, and the SQL that failed (empty for
// the open).
class SessionReadError : public std::runtime_error {
  public:
    SessionReadError(std::string in_path, int in_code, std::string in_message, std::string in_sql);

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
    // Nothing when the table cannot be counted, or was not asked to be.
    std::optional<std::int64_t> rows;
};

// The version and application type of info: first row of each column, as the conversion's
// version query reads them, through a table or a view of that name (SQLite's names ignore case).
// Nothing for the version when info is missing or its version queries do not compile; nothing
// for the application type when info yields no row or has no such column.
struct InfoFacts {
    bool has_info_table = false;
    // info is a view: the conversion reads the version through it all the same.
    bool info_is_view = false;
    std::optional<SchemaVersion> version;
    // Why the version queries do not compile (SQLite's message); empty when they do.
    std::string version_problem;
    std::optional<std::int64_t> application_type;
};

// An index, trigger or view with its definition in sqlite_master.
struct SchemaObject {
    std::string type;  // "index", "trigger" or "view"
    std::string name;
    // The table it is on (for a view, its own name).
    std::string table;
    // The CREATE statement kept in sqlite_master.
    std::string sql;
    // For a view: why it cannot be read (SQLite's message); nothing when it can.
    std::optional<std::string> problem;
};

struct SessionFacts {
    InfoFacts info;
    // Ordered by name; SQLite's own tables (sqlite_*) left out.
    std::vector<TableFacts> tables;
    // Ordered by type and name; SQLite's automatic indexes left out. Empty unless asked for.
    std::vector<SchemaObject> objects;

    const TableFacts* find(const std::string& in_name) const;
};

// How much is read: enough for the layout (info, tables and columns), or everything (row counts,
// which read every row, and the other schema objects too).
enum class ReadDepth { layout, everything };

// Reads the file read-only, in one read transaction, under SQLite's shared lock taken first
// through a connection of its own (waiting up to 5 seconds for a writer that commits), creating
// nothing beside it. A rollback-journal database, and a WAL database with its -wal and -shm, are
// read by an ordinary read-only connection, under the other connections' locks; a WAL database
// without a -wal file is read from the main file alone, and one with a -wal file but no -shm file
// with the WAL index in the connection's memory; a rollback-journal database with a hot journal
// is read from a private copy in the system's temporary folder, into which the journal is played
// (the last committed state). As no connection can remove the -wal or -shm while the lock is
// held, the read is made again when one of them appeared while it ran (a connection in normal
// locking mode opened the file and may have written or checkpointed unseen). A process that holds
// the exclusive lock (a writer in exclusive locking mode, in either journal mode) makes the read
// fail with a SessionReadError that is busy(). Throws SessionReadError when the file cannot be
// opened or is not a readable SQLite database.
SessionFacts read_session(const std::string& in_path, ReadDepth in_depth);

// Which known layout the tables show, as the migration steps tell them apart.
SessionLayout classify(const SessionFacts& in_session);

}  // namespace mixer_session

#endif
