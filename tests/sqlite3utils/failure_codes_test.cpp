// SQLite's codes each error of the access layer carries: read when the error is built, so that a
// later call on the same connection leaves them as they were.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/failure_info.h"
#include "sqlite3utils/statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace mixer_session {
namespace {

using test_support::TempDir;

// A folder with one database, db.session, whose table t holds the unique value 1.
struct Files {
    Files() {
        test_support::exec_sql(database,
                               "CREATE TABLE t (v integer UNIQUE); INSERT INTO t VALUES (1);");
    }

    TempDir dir;
    std::string database = dir.file("db.session");
    std::string missing = dir.file("missing.session");
};

// Inserts the value t already holds.
void violate_the_constraint(SqliteConection& io_connection) {
    exec_stmt(io_connection.handle(), "INSERT INTO t VALUES (1)");
}

// Another connection's write transaction on the database, for as long as the holder lives.
class WriteLockHolder {
  public:
    explicit WriteLockHolder(const std::string& in_path) {
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_open_v2(in_path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    }
    ~WriteLockHolder() { sqlite3_close_v2(m_db); }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  private:
    sqlite3* m_db = nullptr;
};

#ifdef _WIN32
// SQLite's Windows VFS tells a folder apart itself and passes on no system error for it.
constexpr int kFolderExtendedCode = SQLITE_CANTOPEN_ISDIR;
constexpr int kFolderSystemError = 0;
constexpr int kMissingSystemError = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr int kFolderExtendedCode = SQLITE_CANTOPEN;
constexpr int kFolderSystemError = EISDIR;
constexpr int kMissingSystemError = ENOENT;
#endif

struct FailingCall {
    const char* name;
    // Makes the call fail on the connection; it throws an error of the access layer.
    std::function<void(Files&, SqliteConection&)> fail;
    int code;
    int extended_code;
    int system_errno;
};

void PrintTo(const FailingCall& in_call, std::ostream* out) {
    *out << in_call.name;
}

const FailingCall kFailingCalls[] = {
    {"OpenOfAMissingFile",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.missing.c_str());
     },
     SQLITE_CANTOPEN, SQLITE_CANTOPEN, kMissingSystemError},
    {"ReadOnlyOpenOfAMissingFile",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db_read_only(in_files.missing.c_str());
     },
     SQLITE_CANTOPEN, SQLITE_CANTOPEN, kMissingSystemError},
    {"OpenOfAFolder",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.dir.path().c_str());
     },
     SQLITE_CANTOPEN, kFolderExtendedCode, kFolderSystemError},
    {"ExecOfBadSql",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.database.c_str());
         io_connection.exec("SELEC 1;");
     },
     SQLITE_ERROR, SQLITE_ERROR, 0},
    {"PrepareOfAMissingTable",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.database.c_str());
         SqlStmt::create(io_connection.handle(), "SELECT * FROM missing");
     },
     SQLITE_ERROR, SQLITE_ERROR, 0},
    {"StepThatViolatesAConstraint",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.database.c_str());
         violate_the_constraint(io_connection);
     },
     SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, 0},
    {"ExecWhileAnotherConnectionWrites",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.database.c_str());
         const WriteLockHolder writer(in_files.database);
         io_connection.exec("BEGIN IMMEDIATE;");
     },
     SQLITE_BUSY, SQLITE_BUSY, 0},
    // The connection still holds the constraint's code, which does not extend the misuse.
    {"EmptyStatementAfterAnotherFailure",
     [](Files& in_files, SqliteConection& io_connection) {
         io_connection.open_db(in_files.database.c_str());
         EXPECT_THROW(violate_the_constraint(io_connection), sqlite_stmt_error);
         SqlStmt::create(io_connection.handle(), "-- nothing")->bind_int(1, 1);
     },
     SQLITE_MISUSE, SQLITE_MISUSE, 0},
};

// A later failure on the same connection, with codes unlike every case's.
void fail_differently(Files& in_files, SqliteConection& io_connection) {
    io_connection.open_db(in_files.database.c_str());
    io_connection.exec("CREATE TABLE u (v integer NOT NULL);");
    EXPECT_THROW(exec_stmt(io_connection.handle(), "INSERT INTO u VALUES (NULL)"),
                 sqlite_stmt_error);
    ASSERT_EQ(SQLITE_CONSTRAINT_NOTNULL, sqlite3_extended_errcode(io_connection.handle()));
}

class FailureCodesTest : public ::testing::TestWithParam<FailingCall> {};

TEST_P(FailureCodesTest, TheErrorCarriesTheCodesOfItsOwnCall) {
    const FailingCall& call = GetParam();
    Files files;
    SqliteConection connection;
    std::exception_ptr failure;
    try {
        call.fail(files, connection);
    } catch (const sqlite_error_base&) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "the call did not fail with an error of the access layer";
    fail_differently(files, connection);
    try {
        std::rethrow_exception(failure);
    } catch (const sqlite_error_base& error) {
        const int* code = boost::get_error_info<errinfo_sqlite_err_code>(error);
        ASSERT_NE(nullptr, code);
        EXPECT_EQ(call.code, *code);
        ASSERT_NE(nullptr, boost::get_error_info<errinfo_sqlite_extended_code>(error));
        ASSERT_NE(nullptr, boost::get_error_info<errinfo_sqlite_system_errno>(error));
        const SqliteFailureCodes codes = failure_codes_of(error);
        EXPECT_EQ(call.extended_code, codes.extended_code);
        EXPECT_EQ(call.system_errno, codes.system_errno);
    }
}

INSTANTIATE_TEST_SUITE_P(AccessLayer, FailureCodesTest, ::testing::ValuesIn(kFailingCalls),
                         [](const ::testing::TestParamInfo<FailingCall>& in_info) {
                             return std::string(in_info.param.name);
                         });

// A connection whose last failure was a UNIQUE constraint: its extended code goes only to an error
// whose result that code extends.
TEST(FailureCodes, TheConnectionsCodeBelongsToAnErrorOnlyWhenItExtendsItsResult) {
    Files files;
    SqliteConection connection;
    connection.open_db(files.database.c_str());
    EXPECT_THROW(violate_the_constraint(connection), sqlite_stmt_error);
    struct Case {
        int result;
        int extended_code;
    };
    const Case cases[] = {
        {SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE},
        {SQLITE_MISUSE, SQLITE_MISUSE},
        {SQLITE_BUSY, SQLITE_BUSY},
        // A result that is an extended code already stays as it is.
        {SQLITE_CONSTRAINT_NOTNULL, SQLITE_CONSTRAINT_NOTNULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.extended_code, failure_codes_for(connection.handle(), c.result).extended_code)
            << c.result;
    }
    const SqliteFailureCodes without_connection = failure_codes_for(nullptr, SQLITE_NOMEM);
    EXPECT_EQ(SQLITE_NOMEM, without_connection.extended_code);
    EXPECT_EQ(0, without_connection.system_errno);
}

TEST(FailureCodes, AnErrorWithoutCodesReadsAsNone) {
    const SqliteFailureCodes codes = failure_codes_of(sqlite_exec_error());
    EXPECT_EQ(0, codes.extended_code);
    EXPECT_EQ(0, codes.system_errno);
}

}  // namespace
}  // namespace mixer_session
