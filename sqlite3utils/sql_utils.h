// A thin layer over SQLite: the connection, the prepared statement and the statement helpers.
// Every failed SQLite call throws an error of the sqlite_error_base family (sql_errors.h).
#ifndef MIXER_SESSION_SQLITE3UTILS_SQL_UTILS_H
#define MIXER_SESSION_SQLITE3UTILS_SQL_UTILS_H

#include "sqlite3utils/failure_codes.h"

#include <mixer_session/sql_errors.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace mixer_session {

// The name under which SQLite opens the file at in_path as the file system names it: builds with
// URI names enabled read a name that starts with "file:" as a URI, so "./" goes in front.
std::string plain_file_name(const char* in_path);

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
    // no -journal, -wal or -shm, also in a folder the caller may write to. A name starting with
    // "file:" is a file of that name, never a URI. A database in WAL mode without a -wal file is
    // read from the main file alone (which then holds everything); one with a -wal file but no
    // -shm file, which no connection can have open, is read with the WAL index kept in this
    // connection's memory. Every write through the connection fails. Closes a connection that
    // is already open first. Throws sqlite_open_db_error, with SQLite's message.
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

    // The codes of the connection's last failure; after a failed open_db, those of the open.
    SqliteFailureCodes failure_codes() const noexcept;

  private:
    // Opens in_name with in_flags through the VFS in_vfs (nullptr: the default) as the
    // connection; on failure records the codes and throws sqlite_open_db_error for in_path.
    void open_as(const char* in_path, const std::string& in_name, int in_flags, const char* in_vfs);

    sqlite3* m_db;
    std::string m_path;
    std::atomic<bool> m_open;
    SqliteFailureCodes m_open_failure;
};

// One compiled statement, always held by boost::shared_ptr and finalized with the last one.
class SqlStmt {
  public:
    // Compiles the first statement of the first in_length bytes of in_sql. Throws
    // sqlite_stmt_error.
    static boost::shared_ptr<SqlStmt> create(sqlite3* in_db, const char* in_sql,
                                             std::size_t in_length);
    static boost::shared_ptr<SqlStmt> create(sqlite3* in_db, const char* in_sql) {
        return create(in_db, in_sql, std::strlen(in_sql));
    }

    ~SqlStmt();
    SqlStmt(const SqlStmt&) = delete;
    SqlStmt& operator=(const SqlStmt&) = delete;

    // Binds in_value to the parameter at in_index (the first is 1).
    void bind_int(int in_index, int in_value);
    // Binds a copy of in_value as text.
    void bind_text(int in_index, const std::string& in_value);

    // The column of the current row: as a 64-bit integer (NULL reads 0), or as text (NULL
    // reads empty).
    std::int64_t column_int64(int in_column) const noexcept;
    std::string column_text(int in_column) const;
    // Makes the statement ready to run again; bindings stay.
    void reset();
    // Runs the statement to completion; a row, or any error, throws.
    void step_done();
    // One step: true when a row is ready, false when the statement has completed.
    bool step_raw();

    sqlite3_stmt* handle() const noexcept { return m_stmt; }

  private:
    explicit SqlStmt(sqlite3_stmt* in_stmt) noexcept : m_stmt(in_stmt) {}
    sqlite_stmt_error make_stmt_error(const char* in_function, int in_result) const;
    // A text with no statement in it compiles to no statement; using it is a misuse.
    void throw_if_empty(const char* in_function) const;

    sqlite3_stmt* m_stmt;
};

// The statement helpers: each compiles one statement, binds, steps it to completion, resets
// and releases it before returning (also when an error passes through).
void exec_stmt(sqlite3* in_db, const char* in_sql);
void exec_stmt_int(sqlite3* in_db, const char* in_sql, int in_value);
void exec_stmt_int_int(sqlite3* in_db, const char* in_sql, int in_first, int in_second);
// Binds 1 when any of the 64 bits of in_value is set, else 0.
void exec_stmt_bool(sqlite3* in_db, const char* in_sql, std::uint64_t in_value);
// Reads column 0 of the first row into *out_value; returns whether a row came. Without a row
// *out_value is left untouched, so the caller presets it to a value no row can hold.
bool query_int(sqlite3* in_db, const char* in_sql, int* out_value);

}  // namespace mixer_session

#endif
