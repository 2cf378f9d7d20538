// The prepared statement and the statement helpers, on a connection's raw handle. Every failed
// SQLite call throws an error of the sqlite_error_base family (sql_errors.h).
#ifndef MIXER_SESSION_SQLITE3UTILS_STATEMENT_H
#define MIXER_SESSION_SQLITE3UTILS_STATEMENT_H

#include <mixer_session/sql_errors.h>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace mixer_session {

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
