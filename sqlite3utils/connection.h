// The connection to one SQLite database file: the layer's SqliteConection, and the library's own
// short-lived connections beside it. Every failed SQLite call throws an error of the
// sqlite_error_base family (sql_errors.h).
#ifndef MIXER_SESSION_SQLITE3UTILS_CONNECTION_H
#define MIXER_SESSION_SQLITE3UTILS_CONNECTION_H

#include "sqlite3utils/failure_codes.h"

#include <mixer_session/sql_errors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;

namespace mixer_session {

// The name under which SQLite opens the file at in_path as the file system names it: builds with
// URI names enabled read a name that starts with "file:" as a URI, so "./" goes in front.
std::string plain_file_name(const char* in_path);

// A connection the library opened for itself, closed with sqlite3_close_v2 when it goes (at once,
// or once its last statement is finalized).
struct ConnectionCloser {
    void operator()(sqlite3* in_db) const noexcept;
};
using OwnedConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Whether the error of a failed open carries SQLite's message (errinfo_sqlite_err_msg): open_db's
// errors never do, the read-only opens' always do.
enum class OpenErrorMessage { left_out, attached };

// Opens in_name (a file name or, with SQLITE_OPEN_URI, a URI) with in_flags through the VFS in_vfs
// (nullptr: the default). A failure throws sqlite_open_db_error for in_reported_path with SQLite's
// result, its message as in_message says and its codes, and leaves nothing open. A folder
// (SQLITE_CANTOPEN_ISDIR) carries no system error.
OwnedConnection open_connection(const char* in_reported_path, const std::string& in_name,
                                int in_flags, const char* in_vfs, OpenErrorMessage in_message);

// Opens the existing database at in_path read-write as open_db does, for a check or a recovery
// of the library's own that gives up quietly: nothing when it cannot be opened.
OwnedConnection open_quietly(const char* in_path) noexcept;

// Runs every statement of in_sql on in_db as SqliteConection::exec does; rows are discarded.
// Throws sqlite_exec_error.
void exec_on(sqlite3* in_db, const char* in_sql);

// Throws the sqlite_open_db_error of an open of in_path that in_function refused with in_code:
// the path, the code and the function in that order, then in_message unless it is null, then
// in_codes.
[[noreturn]] void throw_open_error(const char* in_path, const char* in_function, int in_code,
                                   const char* in_message, SqliteFailureCodes in_codes);

// One SQLite connection to an existing database file, opened read-write.
class SqliteConection {
  public:
    SqliteConection();
    ~SqliteConection();
    SqliteConection(const SqliteConection&) = delete;
    SqliteConection& operator=(const SqliteConection&) = delete;

    // Opens the existing file at in_path; a missing file is not created. Closes a connection
    // that is already open first. Throws sqlite_open_db_error.
    void open_db(const char* in_path);
    // The same for a file that stands in for another: its errors name in_reported_path.
    void open_db(const char* in_path, const char* in_reported_path);

    // Opens the existing file at in_path for reading only, so that nothing is created beside it:
    // no -journal, -wal or -shm, also in a folder the caller may write to (open_read_only, in
    // read_only_open.h). A name starting with "file:" is a file of that name, never a URI. A
    // database in WAL mode without a -wal file is read from the main file alone (which then
    // holds everything); one with a -wal file but no -shm file, which no connection can have
    // open, is read with the WAL index kept in this connection's memory. Every write through the
    // connection fails. Closes a connection that is already open first.
    //
    // The route is chosen, and the connection opened, under SQLite's shared lock (SharedLock):
    // the open waits up to kWriterWaitMilliseconds for a writer that holds the exclusive lock
    // while it commits, and fails with SQLITE_BUSY when a writer keeps it longer (one in
    // exclusive locking mode, in either journal mode). The lock goes before this returns.
    // Throws sqlite_open_db_error with SQLite's message; a lock that cannot be had names
    // "xLock" as the failed call.
    void open_db_read_only(const char* in_path);

    // How long a statement waits for a lock that another connection holds before it fails
    // with SQLITE_BUSY; 0 fails at once (SQLite's default).
    void set_busy_timeout(int in_milliseconds);

    // Runs every statement of the text; rows are discarded. Throws sqlite_exec_error.
    void exec(const char* in_sql);

    void begin_transaction();
    void end_transaction();
    void rollback_transaction();

    // Turns on legacy_alter_table and reads it back. SQLite 3.26 and later otherwise rewrite the
    // references of other tables on ALTER TABLE ... RENAME, while the migrations need those
    // references to stay on the name. When SQLite refuses the sqlite3_db_config verb, the
    // PRAGMA turns it on instead; throws sqlite_exec_error only when it then reads as off.
    // An SQLite before 3.26 has no such setting and leaves those references alone (with foreign
    // keys off, as a conversion keeps them): nothing is asked of it and nothing throws. The
    // version is that of the library loaded at run time (sqlite3_libversion_number), which a
    // host may have chosen.
    void enable_legacy_alter_table();

    // The same with in_config standing for the sqlite3_db_config verb: it sets the setting to
    // in_on, stores the value it then has in out_enabled and returns an SQLite result code.
    using LegacyAlterTableConfig = int (*)(sqlite3* in_db, int in_on, int* out_enabled);
    void enable_legacy_alter_table(LegacyAlterTableConfig in_config);
    // The same with in_library_version standing for sqlite3_libversion_number() as well.
    void enable_legacy_alter_table(LegacyAlterTableConfig in_config, int in_library_version);

    // Never throws; closing a closed connection does nothing.
    void close() noexcept;

    bool is_open() const noexcept { return m_open.load(); }
    sqlite3* handle() const noexcept { return m_db; }

  private:
    // Closes a connection that is open, then makes the one in_open opens this one, open for
    // in_path.
    void open_with(const char* in_path, const std::function<OwnedConnection()>& in_open);

    sqlite3* m_db;
    std::string m_path;
    std::atomic<bool> m_open;
};

}  // namespace mixer_session

#endif
