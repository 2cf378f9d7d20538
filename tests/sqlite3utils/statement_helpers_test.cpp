// The statement helpers the migration steps run their statements through.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace mixer_session {
namespace {

using test_support::int_value;
using test_support::Rows;
using test_support::TempDir;

// The helpers take the raw sqlite3 handle, so the fixture's connection serves only to open the
// file and to supply that handle.
class StatementHelpersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("db.session");
        test_support::exec_sql(path, "CREATE TABLE t (a integer, b integer);");
        connection.open_db(path.c_str());
    }

    // Closes the fixture's connection and reads the table through a new one, so a test calls it
    // after its last use of the connection. Ordering by rowid gives the order of insertion here.
    Rows rows() {
        connection.close();
        return test_support::query(path, "SELECT a, b FROM t ORDER BY rowid");
    }

    // Every helper releases its statement, on success and on failure alike.
    void expect_no_statement_left() {
        EXPECT_EQ(nullptr, sqlite3_next_stmt(connection.handle(), nullptr));
    }

    TempDir dir;
    std::string path;
    SqliteConection connection;
};

TEST_F(StatementHelpersTest, BindInTheOrderOfTheParameters) {
    exec_stmt(connection.handle(), "INSERT INTO t VALUES (1, 2)");
    exec_stmt_int(connection.handle(), "INSERT INTO t (a) VALUES (:only)", 3);
    // Values go to parameters in the order in which these appear in the SQL, whatever the columns
    // are called: 4 goes to :first and so to b, 5 to :second and so to a. The row reads back as
    // (5, 4).
    exec_stmt_int_int(connection.handle(), "INSERT INTO t (b, a) VALUES (:first, :second)", 4, 5);
    // Has to run before rows(), which closes the connection whose statements are inspected.
    expect_no_statement_left();
    EXPECT_EQ((Rows{{int_value(1), int_value(2)},
                    {int_value(3), test_support::null_value()},
                    {int_value(5), int_value(4)}}),
              rows());
}

TEST_F(StatementHelpersTest, BoolBindsOneForEveryNonZeroValue) {
    // The set includes values that a cast to a 32-bit integer would spoil: 1 << 32 and 1 << 63
    // have only zeros in their low 32 bits and would become 0, although they are not zero.
    const std::uint64_t values[] = {0, 1, 2, 0xFFFFFFFFull, 1ull << 32, 1ull << 63, UINT64_MAX};
    for (std::uint64_t value : values) {
        exec_stmt_bool(connection.handle(), "INSERT INTO t (a) VALUES (:flag)", value);
    }
    const Rows stored = rows();
    ASSERT_EQ(std::size(values), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(int_value(values[i] != 0 ? 1 : 0), stored[i][0]) << values[i];
    }
}

TEST_F(StatementHelpersTest, ExecStmtRunsOnlyTheFirstStatement) {
    exec_stmt(connection.handle(), "INSERT INTO t VALUES (1, 1); INSERT INTO t VALUES (2, 2);");
    EXPECT_EQ(1u, rows().size());
}

TEST_F(StatementHelpersTest, ExecStmtOnSelect) {
    exec_stmt(connection.handle(), "SELECT a FROM t");  // no row: completes
    exec_stmt(connection.handle(), "INSERT INTO t VALUES (1, 1)");
    try {
        // The same SELECT completed while the table was empty; now it delivers a row, which
        // exec_stmt treats as an error.
        exec_stmt(connection.handle(), "SELECT a FROM t");
        FAIL() << "a row did not throw";
    } catch (const sqlite_stmt_error& error) {
        EXPECT_EQ(SQLITE_ROW, *boost::get_error_info<errinfo_sqlite_err_code>(error));
        EXPECT_EQ("step done", *boost::get_error_info<errinfo_sqlite_function>(error));
    }
    expect_no_statement_left();
}

// The first bind succeeds and the second, at index 2, is out of range. The error comes before the
// statement is stepped, so the table stays empty.
TEST_F(StatementHelpersTest, SecondBindBeyondTheParametersThrows) {
    try {
        exec_stmt_int_int(connection.handle(), "INSERT INTO t (a) VALUES (:only)", 1, 2);
        FAIL() << "no error";
    } catch (const sqlite_stmt_error& error) {
        EXPECT_EQ(SQLITE_RANGE, *boost::get_error_info<errinfo_sqlite_err_code>(error));
        EXPECT_EQ("sqlite3_bind_int", *boost::get_error_info<errinfo_sqlite_function>(error));
    }
    expect_no_statement_left();
    EXPECT_TRUE(rows().empty());
}

TEST_F(StatementHelpersTest, QueryIntReadsTheFirstRowOrLeavesThePreset) {
    int value = -1;
    EXPECT_FALSE(query_int(connection.handle(), "SELECT a FROM t", &value));
    EXPECT_EQ(-1, value);

    exec_stmt(connection.handle(), "INSERT INTO t VALUES (7, 0)");
    exec_stmt(connection.handle(), "INSERT INTO t VALUES (8, 0)");
    exec_stmt(connection.handle(), "INSERT INTO t VALUES (NULL, 0)");
    // The rows 7, 8 and NULL all match, but only the first is read.
    EXPECT_TRUE(query_int(connection.handle(), "SELECT a FROM t ORDER BY rowid", &value));
    EXPECT_EQ(7, value);
    EXPECT_TRUE(query_int(connection.handle(), "SELECT a FROM t WHERE a IS NULL", &value));
    // SQLite converts NULL to 0 when it is read as an integer. The result true therefore means
    // that a row came, not that its value was set.
    EXPECT_EQ(0, value);
    expect_no_statement_left();
}

// Fails at different stages: the missing table and the missing column are found while compiling,
// whereas the INSERT without parameters compiles and fails at the bind, when a statement already
// exists and must be released.
TEST_F(StatementHelpersTest, FailuresLeaveNoStatementBehind) {
    EXPECT_THROW(exec_stmt(connection.handle(), "INSERT INTO missing VALUES (1)"),
                 sqlite_stmt_error);
    EXPECT_THROW(exec_stmt_int(connection.handle(), "INSERT INTO t (a) VALUES (1)", 1),
                 sqlite_stmt_error);
    int value = -1;
    EXPECT_THROW(query_int(connection.handle(), "SELECT nothing FROM t", &value),
                 sqlite_stmt_error);
    expect_no_statement_left();
}

}  // namespace
}  // namespace mixer_session
