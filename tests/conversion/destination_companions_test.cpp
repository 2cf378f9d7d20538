// The files SQLite keeps beside a database: stale WAL and shared-memory files beside the
// destination go, and the source's uncheckpointed WAL must arrive whole in the copy.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

using test_support::TempDir;

std::uintmax_t size_of(const std::string& in_path) {
    return test_support::read_file(in_path).size();
}

TEST(DestinationCompanions, StaleWalAndShmAreRemoved) {
    TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    test_support::build_sample_session(source, "1.3");
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        test_support::write_file(dest + suffix, "stale");
    }
    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(test_support::file_exists(dest + suffix)) << suffix;
    }
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
}

// A WAL source whose last commit is only in its -wal (closed without a checkpoint).
void build_source_with_pending_wal(const std::string& in_source) {
    test_support::build_sample_session(in_source, "1.3");
    test_support::exec_sql(in_source, "PRAGMA journal_mode = WAL;");
    test_support::commit_to_wal_only(
        in_source, "INSERT INTO snapshot (id, number, name) VALUES (50, 500, 'Only in the WAL');");
    ASSERT_GT(size_of(in_source + "-wal"), 0u);
}

// The copy's read of a WAL source makes a -shm beside it when there is none. Once no connection
// uses the source it goes again; a connection that has the source open keeps its own.
TEST(DestinationCompanions, TheShmTheCopysReadMadeGoesUnlessTheSourceIsInUse) {
    for (const bool in_use : {false, true}) {
        SCOPED_TRACE(in_use ? "in use" : "not in use");
        TempDir dir;
        const std::string source = dir.file("source.session");
        const std::string dest = dir.file("dest.session");
        ASSERT_NO_FATAL_FAILURE(build_source_with_pending_wal(source));
        ASSERT_EQ(0, std::remove((source + "-shm").c_str()));
        sqlite3* reader = nullptr;
        if (in_use) {
            ASSERT_EQ(SQLITE_OK, sqlite3_open(source.c_str(), &reader));
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "SELECT count(*) FROM snapshot", nullptr,
                                              nullptr, nullptr));
        }
        const std::string source_wal = test_support::read_file(source + "-wal");

        ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));

        EXPECT_EQ(in_use, test_support::file_exists(source + "-shm"));
        EXPECT_TRUE(test_support::read_file(source + "-wal") == source_wal);
        if (in_use) {
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(reader, "SELECT count(*) FROM snapshot", nullptr,
                                              nullptr, nullptr));
            sqlite3_close(reader);
        }
        EXPECT_EQ(1, test_support::query_int(dest, "SELECT count(*) FROM snapshot WHERE id = 50"));
    }
}

TEST(DestinationCompanions, CommittedRowsInTheSourceWalArriveInTheDestination) {
    TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    ASSERT_NO_FATAL_FAILURE(build_source_with_pending_wal(source));
    const std::string source_main = test_support::read_file(source);
    const std::string source_wal = test_support::read_file(source + "-wal");

    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));

    EXPECT_EQ(1, test_support::query_int(dest, "SELECT count(*) FROM snapshot WHERE id = 50"));
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
    EXPECT_TRUE(test_support::read_file(source) == source_main) << "the source changed";
    EXPECT_TRUE(test_support::read_file(source + "-wal") == source_wal) << "the source WAL changed";
}

}  // namespace
