// A stale hot journal beside the destination, left by a writer killed in a forked child (POSIX:
// fork and SIGKILL), must never reach the fresh copy.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <string>

namespace {

using test_support::TempDir;

std::uintmax_t size_of(const std::string& in_path) {
    return test_support::read_file(in_path).size();
}

// Leaves a hot journal beside in_path: a writer spills changed pages into the file and dies
// before it commits.
void leave_hot_journal(const std::string& in_path) {
    test_support::exec_sql(in_path,
                           "CREATE TABLE bulk (b blob);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 400) INSERT INTO bulk SELECT zeroblob(2000) FROM n;");
    const int status = test_support::run_in_child(
        [&] {
            sqlite3* db = nullptr;
            if (sqlite3_open(in_path.c_str(), &db) != SQLITE_OK) {
                return 100;
            }
            sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE bulk SET b = randomblob(2000);",
                         nullptr, nullptr, nullptr);
            std::raise(SIGKILL);
            return 101;
        },
        false);
    ASSERT_EQ(-1, status) << "the writer was expected to die";
}

TEST(DestinationCompanions, StaleHotJournalNeverReachesTheFreshCopy) {
    TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    const std::string clean = dir.file("clean.session");
    test_support::build_sample_session(source, "1.3");
    test_support::build_sample_session(dest, "2.0");
    leave_hot_journal(dest);
    ASSERT_TRUE(test_support::file_exists(dest + "-journal"));
    ASSERT_GT(size_of(dest + "-journal"), 0u);

    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), clean.c_str(), 0, 2, 0));
    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));

    EXPECT_FALSE(test_support::file_exists(dest + "-journal"));
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
    EXPECT_TRUE(test_support::dump_database(dest) == test_support::dump_database(clean));
}

// A writer that died in the middle of its transaction left a hot journal beside the source: the
// copy recovers the last committed state from it, while the source and its journal stay exactly
// as they are (nothing plays the journal back into the source).
TEST(DestinationCompanions, SourceHotJournalIsCarriedToTheCopyNotPlayedBack) {
    TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    test_support::build_sample_session(source, "1.3");
    leave_hot_journal(source);
    ASSERT_GT(size_of(source + "-journal"), 0u);
    const std::string source_bytes = test_support::read_file(source);
    const std::string journal_bytes = test_support::read_file(source + "-journal");

    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));

    EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    EXPECT_TRUE(test_support::read_file(source + "-journal") == journal_bytes)
        << "the source's journal changed";
    EXPECT_EQ(400,
              test_support::query_int(dest, "SELECT count(*) FROM bulk WHERE b = zeroblob(2000)"))
        << "the copy does not hold the last committed state";
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
}

}  // namespace
