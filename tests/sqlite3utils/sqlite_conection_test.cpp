// SqliteConection: opening, running SQL, transactions and closing, on real files.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace mixer_session {
namespace {

using test_support::TempDir;

// Prepares a closed file with an empty table t. Unlike a shared connection, each test makes its
// own, because opening and closing are what is tested.
class SqliteConectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("db.session");
        test_support::exec_sql(path, "CREATE TABLE t (v integer);");
    }

    // Reads one integer setting through the given connection. The preset -1 is not a value these
    // on/off settings report, so if no row comes back the caller's comparison fails as well.
    int pragma(SqliteConection& connection, const char* in_sql) {
        int value = -1;
        EXPECT_TRUE(query_int(connection.handle(), in_sql, &value));
        return value;
    }

    TempDir dir;
    std::string path;
};

TEST_F(SqliteConectionTest, NewConnectionIsClosed) {
    SqliteConection connection;
    EXPECT_FALSE(connection.is_open());
    EXPECT_EQ(nullptr, connection.handle());
}

TEST_F(SqliteConectionTest, OpensExistingFileReadWrite) {
    SqliteConection connection;
    connection.open_db(path.c_str());
    EXPECT_TRUE(connection.is_open());
    EXPECT_NE(nullptr, connection.handle());
    connection.exec("INSERT INTO t VALUES (7);");
    // Closed first so that the value is read back by an independent connection, which shows that
    // it reached the file.
    connection.close();
    EXPECT_EQ(7, test_support::query_int(path, "SELECT v FROM t"));
}

TEST_F(SqliteConectionTest, MissingFileIsNotCreatedAndLeavesConnectionClosed) {
    const std::string missing = dir.file("missing.session");
    SqliteConection connection;
    try {
        connection.open_db(missing.c_str());
        FAIL() << "opened a missing file";
    } catch (const sqlite_open_db_error& error) {
        EXPECT_EQ(SQLITE_CANTOPEN, *boost::get_error_info<errinfo_sqlite_err_code>(error));
    }
    // Opening must not create the file, which tells a wrong path apart from an empty session.
    EXPECT_FALSE(test_support::file_exists(missing));
    EXPECT_FALSE(connection.is_open());
    // sqlite3_open_v2 usually hands out a handle even when it fails, so null here shows that
    // open_db did not keep it.
    EXPECT_EQ(nullptr, connection.handle());
}

TEST_F(SqliteConectionTest, NotADatabaseOpensButFirstStatementFails) {
    const std::string junk = dir.file("junk.session");
    // These 4096 bytes lack the header that a SQLite database starts with.
    test_support::write_file(junk, std::string(4096, 'x'));
    SqliteConection connection;
    connection.open_db(junk.c_str());
    EXPECT_TRUE(connection.is_open());
    // SQLite reads the file only when a statement needs it, so the bad content shows up here as an
    // exec error and not as an open error.
    EXPECT_THROW(connection.exec("SELECT * FROM sqlite_master;"), sqlite_exec_error);
}

TEST_F(SqliteConectionTest, ReopeningReleasesTheFirstFile) {
    const std::string other = dir.file("other.session");
    test_support::exec_sql(other, "CREATE TABLE u (v integer);");
    SqliteConection connection;
    connection.open_db(path.c_str());
    // The lock makes a leaked handle visible: if the first connection stayed open, the insert at
    // the end of the test would be refused as busy.
    connection.exec("BEGIN EXCLUSIVE TRANSACTION;");
    connection.open_db(other.c_str());
    EXPECT_TRUE(connection.is_open());
    // The exclusive lock went with the first handle: another writer gets through.
    EXPECT_NO_THROW(test_support::exec_sql(path, "INSERT INTO t VALUES (1);"));
}

TEST_F(SqliteConectionTest, FailedReopenLeavesNothingOpen) {
    SqliteConection connection;
    connection.open_db(path.c_str());
    // A reopen that fails does not fall back to the first file; the caller has to open it again.
    EXPECT_THROW(connection.open_db(dir.file("missing.session").c_str()), sqlite_open_db_error);
    EXPECT_FALSE(connection.is_open());
    EXPECT_EQ(nullptr, connection.handle());
}

// Covers both ways to reach the closed state: an object that never had a handle, and one whose
// handle was released by the first close.
TEST_F(SqliteConectionTest, CloseIsIdempotent) {
    SqliteConection never_opened;
    never_opened.close();
    never_opened.close();
    EXPECT_FALSE(never_opened.is_open());

    SqliteConection connection;
    connection.open_db(path.c_str());
    connection.close();
    connection.close();
    EXPECT_FALSE(connection.is_open());
    EXPECT_EQ(nullptr, connection.handle());
}

TEST_F(SqliteConectionTest, ExecRunsEveryStatementAndReportsTheWholeText) {
    SqliteConection connection;
    connection.open_db(path.c_str());
    // The first statement is valid and the second names a table that does not exist, so the run
    // fails halfway.
    const std::string sql = "INSERT INTO t VALUES (1); INSERT INTO missing VALUES (2);";
    try {
        connection.exec(sql.c_str());
        FAIL() << "no error";
    } catch (const sqlite_exec_error& error) {
        EXPECT_EQ(SQLITE_ERROR, *boost::get_error_info<errinfo_sqlite_err_code>(error));
        EXPECT_EQ("sqlite3_exec", *boost::get_error_info<errinfo_sqlite_function>(error));
        // The item holds the complete text passed to exec, including the statement that succeeded,
        // so it does not tell which one failed.
        EXPECT_EQ(sql, *boost::get_error_info<errinfo_sqlite_sqlstr>(error));
        EXPECT_EQ("no such table: missing", *boost::get_error_info<errinfo_sqlite_err_msg>(error));
        EXPECT_EQ(nullptr, boost::get_error_info<errinfo_sqlite_db_path>(error));
    }
    connection.close();
    // Outside a transaction the first statement stays.
    EXPECT_EQ(1, test_support::query_int(path, "SELECT count(*) FROM t"));
}

// The value 1 is rolled back and the value 2 committed, so exactly one row remains. The second
// begin also shows that the rollback really ended the first transaction, as SQLite refuses a
// nested BEGIN.
TEST_F(SqliteConectionTest, TransactionStatementsCommitAndRollBack) {
    SqliteConection connection;
    connection.open_db(path.c_str());
    connection.begin_transaction();
    connection.exec("INSERT INTO t VALUES (1);");
    connection.rollback_transaction();
    connection.begin_transaction();
    connection.exec("INSERT INTO t VALUES (2);");
    connection.end_transaction();
    // After the commit no transaction is active, and SQLite reports a ROLLBACK without one as an
    // error.
    EXPECT_THROW(connection.rollback_transaction(), sqlite_exec_error);
    connection.close();
    EXPECT_EQ(test_support::Rows{{test_support::int_value(2)}},
              test_support::query(path, "SELECT v FROM t"));
}

TEST_F(SqliteConectionTest, LegacyAlterTableIsOnAndForeignKeysStayOff) {
    SqliteConection connection;
    connection.open_db(path.c_str());
    // Read before and after the call, so that a side effect of enable_legacy_alter_table on the
    // foreign key setting would be noticed.
    EXPECT_EQ(0, pragma(connection, "PRAGMA foreign_keys"));
    connection.enable_legacy_alter_table();
    EXPECT_EQ(1, pragma(connection, "PRAGMA legacy_alter_table"));
    EXPECT_EQ(0, pragma(connection, "PRAGMA foreign_keys"));
}

// In its default mode a current SQLite rewrites references in other tables when a table is
// renamed, so child would then point to parent_old. In legacy mode, with foreign keys off, the
// text of child stays as it was written.
TEST_F(SqliteConectionTest, LegacyAlterTableKeepsReferencesOnTheName) {
    test_support::exec_sql(path,
                           "CREATE TABLE parent (id integer PRIMARY KEY);"
                           "CREATE TABLE child (p integer REFERENCES parent(id));");
    SqliteConection connection;
    connection.open_db(path.c_str());
    connection.enable_legacy_alter_table();
    connection.exec("ALTER TABLE parent RENAME TO parent_old;");
    connection.close();
    // sqlite_master keeps the CREATE text of each table; the query selects one column of the one
    // row for child.
    const std::string child_sql =
        test_support::query(path, "SELECT sql FROM sqlite_master WHERE name = 'child'")[0][0].bytes;
    EXPECT_NE(std::string::npos, child_sql.find("REFERENCES parent(id)")) << child_sql;
}

}  // namespace
}  // namespace mixer_session
