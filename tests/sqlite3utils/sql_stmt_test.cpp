// SqlStmt: compiling, binding, stepping and resetting, and the items each failure carries.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace mixer_session {
namespace {

using test_support::TempDir;

// Each test starts with its own file, in which t holds the single row 41. The setup SQL runs on a
// separate connection that is closed before the fixture opens its own.
class SqlStmtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("db.session");
        test_support::exec_sql(path, "CREATE TABLE t (v integer); INSERT INTO t VALUES (41);");
        connection.open_db(path.c_str());
    }

    // Declared first so that it is destroyed last: the directory is removed only after the
    // connection's destructor has run.
    TempDir dir;
    std::string path;
    SqliteConection connection;
};

// Holds copies of the error's items, so they can be compared after the exception is gone.
struct StmtItems {
    std::string sqlstr;
    std::string function;
    int err_code;
    std::string err_msg;
};

// The pointers lead into the exception, hence the copying before the handler ends. A missing item
// is recorded as a failure and replaced by an empty string or 0, which avoids a null dereference
// and lets the test go on.
StmtItems items_of(const sqlite_stmt_error& error) {
    const auto* sqlstr = boost::get_error_info<errinfo_sqlite_sqlstr>(error);
    const auto* function = boost::get_error_info<errinfo_sqlite_function>(error);
    const auto* code = boost::get_error_info<errinfo_sqlite_err_code>(error);
    const auto* message = boost::get_error_info<errinfo_sqlite_err_msg>(error);
    EXPECT_TRUE(sqlstr && function && code && message) << "a statement error lacks an item";
    EXPECT_EQ(nullptr, boost::get_error_info<errinfo_sqlite_db_path>(error));
    return StmtItems{sqlstr ? *sqlstr : "", function ? *function : "", code ? *code : 0,
                     message ? *message : ""};
}

// Runs the action and returns the items of the sqlite_stmt_error it throws. Any other exception
// type passes through to the test framework. If nothing is thrown, the failure is recorded and
// blank items come back, so the caller's comparisons still run.
template <typename Action>
StmtItems stmt_error_items(Action in_action) {
    try {
        in_action();
    } catch (const sqlite_stmt_error& error) {
        return items_of(error);
    }
    ADD_FAILURE() << "no sqlite_stmt_error";
    return StmtItems{};
}

TEST_F(SqlStmtTest, StepRawReportsRowsThenCompletion) {
    const auto statement = SqlStmt::create(connection.handle(), "SELECT v FROM t");
    ASSERT_TRUE(statement->step_raw());
    // The column has to be read before the next step, which moves the statement off this row.
    EXPECT_EQ(41, sqlite3_column_int(statement->handle(), 0));
    EXPECT_FALSE(statement->step_raw());
}

TEST_F(SqlStmtTest, StepRawOnEmptyResultReturnsFalse) {
    const auto statement = SqlStmt::create(connection.handle(), "SELECT v FROM t WHERE v = 0");
    EXPECT_FALSE(statement->step_raw());
}

// step_done accepts completion only, so a row becomes an error that carries SQLITE_ROW as its
// code. The function item is the label "step done" and not the name of a SQLite call.
TEST_F(SqlStmtTest, StepDoneOnARowThrowsWithRowCode) {
    const auto statement = SqlStmt::create(connection.handle(), "SELECT v FROM t");
    const StmtItems items = stmt_error_items([&] { statement->step_done(); });
    EXPECT_EQ(SQLITE_ROW, items.err_code);
    EXPECT_EQ("step done", items.function);
    EXPECT_EQ("SELECT v FROM t", items.sqlstr);
}

TEST_F(SqlStmtTest, BindResetAndRunAgain) {
    const auto statement = SqlStmt::create(connection.handle(), "INSERT INTO t VALUES (?1)");
    statement->bind_int(1, 5);
    statement->step_done();
    statement->reset();
    statement->step_done();  // the binding stays across reset
    connection.close();
    // Both runs stored 5, the second one without a new bind; the row 41 from the setup does not
    // match the condition.
    EXPECT_EQ(2, test_support::query_int(path, "SELECT count(*) FROM t WHERE v = 5"));
}

TEST_F(SqlStmtTest, BindOutsideTheParametersIsARangeError) {
    const auto statement = SqlStmt::create(connection.handle(), "SELECT ?1");
    // SQLite numbers parameters from 1, so with one parameter 0 lies just below the valid range
    // and 2 just above it.
    for (int index : {0, 2}) {
        const StmtItems items = stmt_error_items([&] { statement->bind_int(index, 1); });
        EXPECT_EQ(SQLITE_RANGE, items.err_code) << index;
        EXPECT_EQ("sqlite3_bind_int", items.function);
        EXPECT_EQ("SELECT ?1", items.sqlstr);
    }
}

TEST_F(SqlStmtTest, PrepareErrorCarriesItsItems) {
    // The missing table is found while compiling, so create itself throws and no step is needed.
    const StmtItems items =
        stmt_error_items([&] { SqlStmt::create(connection.handle(), "SELECT * FROM missing"); });
    EXPECT_EQ(SQLITE_ERROR, items.err_code);
    EXPECT_EQ("sqlite3_prepare_v2", items.function);
    EXPECT_EQ("SELECT * FROM missing", items.sqlstr);
    EXPECT_EQ("no such table: missing", items.err_msg);
}

TEST_F(SqlStmtTest, LengthLimitsWhatIsCompiledAndReported) {
    const char* sql = "SELECT * FROM missing WHERE 1";
    // The first 21 bytes end right after "missing", so " WHERE 1" must be absent from the reported
    // text too.
    const StmtItems items =
        stmt_error_items([&] { SqlStmt::create(connection.handle(), sql, 21); });
    EXPECT_EQ("SELECT * FROM missing", items.sqlstr);

    // Only the first 15 bytes are compiled: the table name that would fail is never seen.
    const auto statement = SqlStmt::create(connection.handle(), "SELECT v FROM tXXXX", 15);
    EXPECT_TRUE(statement->step_raw());
}

TEST_F(SqlStmtTest, OnlyTheFirstStatementIsCompiled) {
    const auto statement =
        SqlStmt::create(connection.handle(), "INSERT INTO t VALUES (1); DROP TABLE t;");
    statement->step_done();
    connection.close();
    // The two rows are 41 from the setup and the inserted 1. Had the DROP TABLE run as well, this
    // query would throw.
    EXPECT_EQ(2, test_support::query_int(path, "SELECT count(*) FROM t"));
}

TEST_F(SqlStmtTest, ResetReportsTheFailedRun) {
    // The table must exist before the next line, because the INSERT is compiled against it.
    test_support::exec_sql(path, "CREATE TABLE u (v integer NOT NULL);");
    const auto statement = SqlStmt::create(connection.handle(), "INSERT INTO u VALUES (NULL)");
    const StmtItems step = stmt_error_items([&] { statement->step_done(); });
    EXPECT_EQ(SQLITE_CONSTRAINT, step.err_code);
    EXPECT_EQ("NOT NULL constraint failed: u.v", step.err_msg);
    // After a failed step, sqlite3_reset returns that step's error code again. The wrapper turns
    // it into an exception, so a caller that resets after a failure has to expect a second throw.
    const StmtItems reset = stmt_error_items([&] { statement->reset(); });
    EXPECT_EQ("sqlite3_reset", reset.function);
    EXPECT_EQ(SQLITE_CONSTRAINT, reset.err_code);
}

TEST_F(SqlStmtTest, TextWithoutAStatementIsAMisuseNeverACrash) {
    // For text that holds no statement, sqlite3_prepare_v2 reports success and yields a null
    // statement. That is why create does not throw here and the object ends up with a null handle.
    for (const char* empty : {"", "   ", "-- only a comment"}) {
        const auto statement = SqlStmt::create(connection.handle(), empty);
        EXPECT_EQ(nullptr, statement->handle());
        struct Case {
            const char* function;
            std::function<void()> call;
        };
        // Pairs each operation with the function item its error must carry. The lambdas capture
        // the statement by reference and are called within the same loop pass.
        const Case cases[] = {
            {"sqlite3_bind_int", [&] { statement->bind_int(1, 1); }},
            {"step done", [&] { statement->step_done(); }},
            {"step raw", [&] { statement->step_raw(); }},
            {"sqlite3_reset", [&] { statement->reset(); }},
        };
        for (const Case& c : cases) {
            const StmtItems items = stmt_error_items(c.call);
            // sqlite3_reset answers SQLITE_OK for a null statement, so at least for reset this
            // code cannot be just the library's result passed on.
            EXPECT_EQ(SQLITE_MISUSE, items.err_code) << c.function;
            EXPECT_EQ(c.function, items.function);
            // The reported text is empty for all three inputs, even for the one that holds a
            // comment.
            EXPECT_EQ("", items.sqlstr);
        }
    }
}

// Two pointers share one statement that has been stepped only once, so it is still on its row when
// the block ends and both owners go.
TEST_F(SqlStmtTest, ReleasingTheLastPointerFinalizesSoCloseSucceeds) {
    {
        const auto statement = SqlStmt::create(connection.handle(), "SELECT v FROM t");
        const auto second_owner = statement;
        statement->step_raw();
    }
    sqlite3* handle = connection.handle();
    // With a null second argument sqlite3_next_stmt returns the first statement of the connection;
    // null means that none is left.
    EXPECT_EQ(nullptr, sqlite3_next_stmt(handle, nullptr));
}

}  // namespace
}  // namespace mixer_session
