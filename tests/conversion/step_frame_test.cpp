// The frame around every migration step: one transaction, failures rolled back and written once
// to the diagnostic channel, and the result.
#include "conversion/step_frame.h"
#include "conversion/session_converter.h"

#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

namespace mixer_session {
namespace {

using test_support::TempDir;

struct Step {
    const char* name;
    const char* sample;  // the session the step starts from
    std::function<bool(SessionConverter&)> run;
};

// GoogleTest finds this function through the namespace of Step and uses it in failure messages
// instead of dumping the bytes of the struct.
void PrintTo(const Step& in_step, std::ostream* out) {
    *out << in_step.name;
}

// The lambdas call the step methods directly and go around convert(). Whatever convert() sets up
// beforehand, such as the legacy ALTER TABLE behaviour, a test has to turn on itself.
const Step kSteps[] = {
    {"upgrade", "1.3", [](SessionConverter& c) { return c.upgrade_1_3_to_2_0(1); }},
    {"downgrade", "2.0", [](SessionConverter& c) { return c.downgrade_2_0_to_1_3(1); }},
    {"default", "2.0", [](SessionConverter& c) { return c.migrate_default(); }},
};

class StepFrameTest : public ::testing::TestWithParam<Step> {
  protected:
    // Runs before each test, so every one starts from a newly built sample in the version its step
    // expects.
    void SetUp() override {
        path = dir.file("session.session");
        test_support::build_sample_session(path, GetParam().sample);
    }

    TempDir dir;
    std::string path;
};

TEST_P(StepFrameTest, ClosedConnectionReturnsFalseAndWritesNothing) {
    // open_db() is not called, so the step finds no connection. This is the one failure here that
    // returns false without a diagnostic.
    SessionConverter converter;
    test_support::StderrCapture capture;
    EXPECT_FALSE(GetParam().run(converter));
    EXPECT_EQ("", capture.text());
}

TEST_P(StepFrameTest, CommittedStepReturnsTrueWithoutDiagnostic) {
    SessionConverter converter;
    converter.open_db(path.c_str());
    converter.enable_legacy_alter_table();
    test_support::StderrCapture capture;
    EXPECT_TRUE(GetParam().run(converter));
    EXPECT_EQ("", capture.text());
    // SQLite reports autocommit as nonzero outside a transaction and as 0 between BEGIN and its
    // COMMIT or ROLLBACK.
    EXPECT_NE(0, sqlite3_get_autocommit(converter.handle())) << "the transaction was left open";
}

// SQLite ends the transaction itself when the database is full; the frame must still report
// the original error once and return false, not fail on a ROLLBACK without a transaction.
TEST_P(StepFrameTest, FullDatabaseRollsBackWithoutASecondError) {
    // Every step copies the snapshots into a new table before it drops the old one: a large
    // note makes that copy need pages that the file may not grow by.
    test_support::exec_sql(path, "UPDATE snapshot SET note = hex(randomblob(40000)) WHERE id = 1;");
    // Taken after the note was enlarged, since that is the state the rollback must bring back.
    const test_support::DatabaseDump before = test_support::dump_database(path);
    // The note is 80 000 characters long, two hex digits for each of the 40 000 random bytes. With
    // the present page count as the limit, a second copy of it does not fit.
    const std::int64_t pages = test_support::query_int(path, "PRAGMA page_count");
    SessionConverter converter;
    converter.open_db(path.c_str());
    converter.enable_legacy_alter_table();
    // The limit holds for this connection only and is not stored in the file, so it has to be set
    // on the converter's own handle.
    converter.exec(("PRAGMA max_page_count = " + std::to_string(pages) + ";").c_str());
    test_support::StderrCapture capture;
    // Starts as true: if the step threw, the assignment would not happen and the check for false
    // would fail as well.
    bool result = true;
    EXPECT_NO_THROW(result = GetParam().run(converter));
    EXPECT_FALSE(result);
    const std::string text = capture.text();
    EXPECT_EQ(1, test_support::count_diagnostics(text)) << text;
    // The bracket before and the line feed after pin the whole number, so a code such as 130 would
    // not match.
    EXPECT_NE(std::string::npos, text.find("] = 13\n")) << text;  // SQLITE_FULL
    // Closed first, so that the dump reads what is in the file over a connection without the page
    // limit.
    converter.close();
    EXPECT_TRUE(test_support::dump_database(path) == before);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFrameTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step>& info) {
                             return std::string(info.param.name);
                         });

// Drives the frame with statements of the test's choosing.
class FrameProbe : public SessionConverter {
  public:
    // Passes any callable on to run_step(), which hands it the open sqlite3 connection. The tests
    // below can so choose the statement that fails.
    template <typename Statements>
    bool run(Statements in_statements) {
        return run_step(in_statements);
    }
};

// When SQLite has already ended the transaction (an I/O or full-disk error, say), the frame
// reports the original error once and returns false instead of failing on a ROLLBACK.
TEST(StepFrameRollback, TransactionEndedBySqliteIsNotRolledBackAgain) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::exec_sql(path, "CREATE TABLE t (v integer);");
    FrameProbe probe;
    probe.open_db(path.c_str());
    test_support::StderrCapture capture;
    bool result = true;
    EXPECT_NO_THROW(result = probe.run([](sqlite3* db) {
        // This row is written inside the frame's transaction and is lost with the ROLLBACK that
        // follows.
        exec_stmt(db, "INSERT INTO t VALUES (1)");
        exec_stmt(db, "ROLLBACK");  // what SQLite does by itself after such errors
        // Fails when no transaction is open any more. A ROLLBACK sent by the frame at this point
        // would be an error too, and would replace or double the one reported.
        exec_stmt(db, "INSERT INTO missing VALUES (1)");
    }));
    EXPECT_FALSE(result);
    const std::string text = capture.text();
    EXPECT_EQ(1, test_support::count_diagnostics(text));
    EXPECT_NE(std::string::npos, text.find("no such table: missing")) << text;
    probe.close();
    EXPECT_EQ(0, test_support::query_int(path, "SELECT count(*) FROM t"));
}

// Here the transaction is still open when the third statement fails, so the frame has to send the
// ROLLBACK. In SQLite that undoes CREATE TABLE as well as INSERT.
TEST(StepFrameRollback, EarlierStatementsOfTheStepAreUndone) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::exec_sql(path, "CREATE TABLE t (v integer);");
    FrameProbe probe;
    probe.open_db(path.c_str());
    test_support::StderrCapture capture;
    EXPECT_FALSE(probe.run([](sqlite3* db) {
        exec_stmt(db, "INSERT INTO t VALUES (1)");
        exec_stmt(db, "CREATE TABLE u (v integer)");
        exec_stmt(db, "INSERT INTO missing VALUES (1)");
    }));
    probe.close();
    EXPECT_EQ(0, test_support::query_int(path, "SELECT count(*) FROM t"));
    EXPECT_EQ(0,
              test_support::query_int(path, "SELECT count(*) FROM sqlite_master WHERE name = 'u'"));
}

TEST(StepFrameDiagnostic, OneTextWithEveryItemEndingInALineFeed) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::build_sample_session(path, "1.3");
    // Takes away a table that the upgrade drops, so the step fails at a known statement with a
    // known message.
    test_support::exec_sql(path, "DROP TABLE plug_scope;");
    SessionConverter converter;
    converter.open_db(path.c_str());
    test_support::StderrCapture capture;
    EXPECT_FALSE(converter.upgrade_1_3_to_2_0(1));
    const std::string text = capture.text();
    EXPECT_EQ(1, test_support::count_diagnostics(text)) << text;
    // Has to stop the test, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    // The pieces are looked for one by one, so neither their order nor the source position in the
    // text matters. Those ending in "\n" also show that nothing follows the value on its line.
    for (const char* piece : {"Throw in function ", "sqlite_stmt_error",
                              "std::exception::what: ", "tag_errinfo_sqlite_err_code*] = 1\n",
                              "tag_errinfo_sqlite_err_msg*] = no such table: plug_scope\n",
                              "tag_errinfo_sqlite_function*] = sqlite3_prepare_v2\n",
                              "tag_errinfo_sqlite_sqlstr*] = DROP TABLE plug_scope\n"}) {
        EXPECT_NE(std::string::npos, text.find(piece)) << piece << "\n" << text;
    }
}

TEST(StepFrameLocks, AnotherWriterMakesTheStepRollBack) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::build_sample_session(path, "1.3");
    const test_support::DatabaseDump before = test_support::dump_database(path);

    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &other));
    // BEGIN IMMEDIATE takes the write lock but still lets others read. The version can therefore
    // be read, and the conversion fails only once the step wants to write.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
    test_support::StderrCapture capture;
    // Source and destination are the same file, so the lock held above is on the very database to
    // be changed.
    EXPECT_FALSE(KVTR_ConvertSession(path.c_str(), path.c_str(), 0, 2, 0));
    EXPECT_EQ(1, test_support::count_diagnostics(capture.text()));
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(test_support::dump_database(path) == before);
}

TEST(StepFrameLocks, ExclusiveLockFailsTheVersionQuery) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::build_sample_session(path, "1.3");
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &other));
    // BEGIN EXCLUSIVE also shuts out readers when a rollback journal is used, so reading the
    // version already fails, before any step has begun.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    try {
        KVTR_ConvertSession(path.c_str(), path.c_str(), 0, 2, 0);
        // Reached only if the call returns. An error outside the step frame is expected to leave
        // as an exception, unlike the false of the test above.
        ADD_FAILURE() << "no error";
    } catch (const sqlite_stmt_error& error) {
        EXPECT_EQ(SQLITE_BUSY, *boost::get_error_info<errinfo_sqlite_err_code>(error));
    }
    // The lock must last until the call has ended, so it is released only after the catch.
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(SessionConverterVersion, ReadsTheFirstRowAndMinusOneWithoutRows) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    struct Case {
        const char* rows;
        int major;
        int minor;
    };
    // The version columns have no declared type, so SQLite keeps each value as inserted and
    // converts it on reading: NULL gives 0, '7' gives 7 and 2.9 is cut to 2. In the fourth case
    // the row with id 5 was inserted first and wins over id 0, so the id does not decide. No row
    // at all gives -1, which tells it apart from NULL.
    const Case cases[] = {
        {"", -1, -1},
        {"INSERT INTO info VALUES (0, 1, 3);", 1, 3},
        {"INSERT INTO info VALUES (0, NULL, NULL);", 0, 0},
        {"INSERT INTO info VALUES (5, 2, 0); INSERT INTO info VALUES (0, 1, 3);", 2, 0},
        {"INSERT INTO info VALUES (0, '7', 2.9);", 7, 2},
    };
    for (const Case& c : cases) {
        // All cases share one file, so the table of the previous case is dropped first; IF EXISTS
        // covers the first round.
        test_support::exec_sql(path, std::string("DROP TABLE IF EXISTS info;"
                                                 "CREATE TABLE info (id integer, "
                                                 "schema_version_major, schema_version_minor);") +
                                         c.rows);
        SessionConverter converter;
        converter.open_db(path.c_str());
        const SchemaVersion version = converter.read_schema_version();
        EXPECT_EQ(c.major, version.major) << c.rows;
        EXPECT_EQ(c.minor, version.minor) << c.rows;
    }
}

TEST(SessionConverterVersion, ConvertTurnsOnLegacyAlterTable) {
    TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::build_sample_session(path, "2.0");
    SessionConverter converter;
    converter.open_db(path.c_str());
    // The result is not checked, since only the setting left behind matters here.
    converter.convert(0, 2, 0);
    int value = -1;
    // Asked on the converter's own handle because the setting belongs to the connection; another
    // connection would show its own value.
    ASSERT_TRUE(query_int(converter.handle(), "PRAGMA legacy_alter_table", &value));
    EXPECT_EQ(1, value);
}

}  // namespace
}  // namespace mixer_session
