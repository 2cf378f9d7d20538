/*
 * Compiles SQL text into prepared statements, runs them, and turns failed SQLite calls into
 * sqlite_stmt_error. A statement goes through create, binding, stepping and reset, with the column
 * reads valid while a step has left a row ready. The free helpers wrap that sequence for one-shot
 * use, so the statement they compile does not outlive the call. Errors take their message and
 * codes from the connection, so they are built right after the failing call, before another call
 * can replace them.
 */
#include "sqlite3utils/statement.h"
#include "sqlite3utils/failure_info.h"

#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <memory>

namespace mixer_session {

namespace {

// Attaches the statement error's items in their fixed order, then SQLite's codes.
sqlite_stmt_error make_stmt_error_from(std::string in_sql, std::string in_function, int in_result,
                                       std::string in_message, SqliteFailureCodes in_codes) {
    sqlite_stmt_error error;
    error << errinfo_sqlite_sqlstr(std::move(in_sql))
          << errinfo_sqlite_function(std::move(in_function)) << errinfo_sqlite_err_code(in_result)
          << errinfo_sqlite_err_msg(std::move(in_message));
    attach_failure_codes(error, in_codes);
    return error;
}

// Deleter for the guard in create. unique_ptr does not call it for a null statement.
struct SqliteFinalize {
    void operator()(sqlite3_stmt* in_statement) const noexcept { sqlite3_finalize(in_statement); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SqlStmt

boost::shared_ptr<SqlStmt> SqlStmt::create(sqlite3* in_db, const char* in_sql,
                                           std::size_t in_length) {
    // Stays null when the text holds only blanks or comments: SQLite then reports SQLITE_OK, and
    // the object is created without a statement.
    sqlite3_stmt* statement = nullptr;
    // The last argument is null, so the position where compiling stopped is not reported: of
    // "DELETE FROM a; DELETE FROM b" only the first part is compiled, with no error for the rest.
    const int result =
        sqlite3_prepare_v2(in_db, in_sql, static_cast<int>(in_length), &statement, nullptr);
    if (result != SQLITE_OK) {
        BOOST_THROW_EXCEPTION(
            make_stmt_error_from(std::string(in_sql, in_length), "sqlite3_prepare_v2", result,
                                 sqlite3_errmsg(in_db), failure_codes_for(in_db, result)));
    }
    // The statement is finalized on every path: by the guard if the object cannot be allocated,
    // by shared_ptr (which deletes the object) if its control block cannot.
    std::unique_ptr<sqlite3_stmt, SqliteFinalize> guard(statement);
    SqlStmt* const object = new SqlStmt(guard.get());
    // Ownership has moved to the object, whose destructor finalizes; keeping it in the guard too
    // would finalize the statement twice.
    guard.release();
    return boost::shared_ptr<SqlStmt>(object);
}

SqlStmt::~SqlStmt() {
    // The finalize result is dropped: it repeats the failure of the last step, which the step
    // methods have already thrown.
    if (m_stmt != nullptr) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

// Needs a non-null m_stmt, so the callers run throw_if_empty first. The SQL text is recovered from
// the statement itself, which is why the class does not store it.
sqlite_stmt_error SqlStmt::make_stmt_error(const char* in_function, int in_result) const {
    const char* sql = sqlite3_sql(m_stmt);
    sqlite3* db = sqlite3_db_handle(m_stmt);
    return make_stmt_error_from(sql ? sql : "", in_function, in_result, sqlite3_errmsg(db),
                                failure_codes_for(db, in_result));
}

// With no statement there is no connection to ask, so the message is SQLite's generic text for
// SQLITE_MISUSE and the codes are filled in by hand.
void SqlStmt::throw_if_empty(const char* in_function) const {
    if (m_stmt == nullptr) {
        BOOST_THROW_EXCEPTION(make_stmt_error_from("", in_function, SQLITE_MISUSE,
                                                   sqlite3_errstr(SQLITE_MISUSE),
                                                   SqliteFailureCodes{SQLITE_MISUSE, 0}));
    }
}

// SQLite refuses an index outside the statement's parameters, and also a statement that was
// stepped and not reset since; both end in the throw below.
void SqlStmt::bind_int(int in_index, int in_value) {
    throw_if_empty("sqlite3_bind_int");
    const int result = sqlite3_bind_int(m_stmt, in_index, in_value);
    if (result != SQLITE_OK) {
        BOOST_THROW_EXCEPTION(make_stmt_error("sqlite3_bind_int", result));
    }
}

void SqlStmt::bind_text(int in_index, const std::string& in_value) {
    throw_if_empty("sqlite3_bind_text");
    // The size is passed explicitly, so a zero byte inside in_value does not cut the text short.
    const int result = sqlite3_bind_text(m_stmt, in_index, in_value.c_str(),
                                         static_cast<int>(in_value.size()), SQLITE_TRANSIENT);
    if (result != SQLITE_OK) {
        BOOST_THROW_EXCEPTION(make_stmt_error("sqlite3_bind_text", result));
    }
}

// A missing statement reads 0, the same as a NULL column, so the caller cannot tell them apart
// here.
std::int64_t SqlStmt::column_int64(int in_column) const noexcept {
    return m_stmt != nullptr ? sqlite3_column_int64(m_stmt, in_column) : 0;
}

std::string SqlStmt::column_text(int in_column) const {
    if (m_stmt == nullptr) {
        return std::string();
    }
    // The text is fetched before its size because fetching may convert the value to UTF-8, and the
    // byte count must describe the converted form.
    const unsigned char* text = sqlite3_column_text(m_stmt, in_column);
    const int size = sqlite3_column_bytes(m_stmt, in_column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
               : std::string();
}

void SqlStmt::reset() {
    throw_if_empty("sqlite3_reset");
    // SQLite returns the error of the preceding step here, so resetting after a failed step throws
    // again even though the statement has been reset.
    const int result = sqlite3_reset(m_stmt);
    if (result != SQLITE_OK) {
        BOOST_THROW_EXCEPTION(make_stmt_error("sqlite3_reset", result));
    }
}

void SqlStmt::step_done() {
    throw_if_empty("step done");
    const int result = sqlite3_step(m_stmt);
    // SQLITE_ROW counts as a failure too: a SELECT that yields a row throws with that code as its
    // result.
    if (result != SQLITE_DONE) {
        BOOST_THROW_EXCEPTION(make_stmt_error("step done", result));
    }
}

bool SqlStmt::step_raw() {
    throw_if_empty("step raw");
    const int result = sqlite3_step(m_stmt);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    BOOST_THROW_EXCEPTION(make_stmt_error("step raw", result));
}

// ---------------------------------------------------------------------------------------------
// Statement helpers

namespace {

// Shared sequence of the executing helpers: create, bind, step to completion, reset. The
// statement is released when the shared pointer goes out of scope, on every path.
template <typename Bind>
void run_statement(sqlite3* in_db, const char* in_sql, Bind in_bind) {
    const boost::shared_ptr<SqlStmt> statement = SqlStmt::create(in_db, in_sql);
    in_bind(*statement);
    statement->step_done();
    // Reached only after success; when binding or stepping throws, the destructor finalizes the
    // statement instead.
    statement->reset();
}

}  // namespace

void exec_stmt(sqlite3* in_db, const char* in_sql) {
    // Nothing is bound, so any parameter in the text runs as NULL. Text without a statement throws
    // from step_done.
    run_statement(in_db, in_sql, [](SqlStmt&) {});
}

void exec_stmt_int(sqlite3* in_db, const char* in_sql, int in_value) {
    run_statement(in_db, in_sql,
                  [in_value](SqlStmt& statement) { statement.bind_int(1, in_value); });
}

void exec_stmt_int_int(sqlite3* in_db, const char* in_sql, int in_first, int in_second) {
    run_statement(in_db, in_sql, [in_first, in_second](SqlStmt& statement) {
        statement.bind_int(1, in_first);
        statement.bind_int(2, in_second);
    });
}

void exec_stmt_bool(sqlite3* in_db, const char* in_sql, std::uint64_t in_value) {
    run_statement(in_db, in_sql,
                  [in_value](SqlStmt& statement) { statement.bind_int(1, in_value != 0 ? 1 : 0); });
}

bool query_int(sqlite3* in_db, const char* in_sql, int* out_value) {
    const boost::shared_ptr<SqlStmt> statement = SqlStmt::create(in_db, in_sql);
    // Steps once, so further rows are ignored. A NULL in column 0 still counts as a row and stores
    // 0, and a value beyond 32 bits keeps its low 32 bits: 4294967297 reads as 1.
    const bool has_row = statement->step_raw();
    if (has_row) {
        *out_value = sqlite3_column_int(statement->handle(), 0);
    }
    return has_row;
}

}  // namespace mixer_session
