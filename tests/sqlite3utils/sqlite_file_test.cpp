// SQLite's file object of a connection: the WAL test on real files in both journal modes, and the
// exclusive lock refused while another connection reads.
#include "sqlite3utils/sqlite_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mixer_session::file_says_wal;
using mixer_session::header_says_wal;
using mixer_session::lock_exclusively;
using mixer_session::lock_shared_waiting;
using mixer_session::main_file_of;

TEST(SqliteFileTest, TheHeaderSaysWalByItsVersionBytes) {
    unsigned char header[20] = {};
    header[18] = 2;
    header[19] = 2;
    EXPECT_TRUE(header_says_wal(header, sizeof header));
    EXPECT_FALSE(header_says_wal(header, 19)) << "a header cut short is no WAL database";
    header[19] = 1;
    EXPECT_FALSE(header_says_wal(header, sizeof header));
}

TEST(SqliteFileTest, ReadsTheJournalModeOfRealFilesAndLocksThroughTheFileObject) {
    test_support::TempDir dir;
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback");
        const std::string path = dir.file(wal ? "wal.db" : "rollback.db");
        test_support::exec_sql(path, std::string(wal ? "PRAGMA journal_mode = WAL;" : "") +
                                         "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
        sqlite3_file* file = main_file_of(db);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(wal, file_says_wal(file));

        sqlite3* reader = nullptr;
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr,
                                          nullptr, nullptr));
        EXPECT_EQ(SQLITE_BUSY, lock_exclusively(file) & 0xff);
        file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        // Nobody else has the file open: every lock is this connection's to take.
        EXPECT_EQ(SQLITE_OK, lock_exclusively(file));
        file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
        sqlite3_close(db);
    }
    EXPECT_EQ(nullptr, main_file_of(nullptr));
}

// The shared lock is had at once on a free file, and refused with SQLITE_BUSY (after the wait)
// while a writer in exclusive locking mode keeps the file.
TEST(SqliteFileTest, TheSharedLockWaitsOnlyForAWriterThatHoldsTheFile) {
    test_support::TempDir dir;
    const std::string path = dir.file("held.db");
    test_support::exec_sql(path, "CREATE TABLE t (x);");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_file* file = main_file_of(db);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(SQLITE_OK, lock_shared_waiting(file));
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);

    sqlite3* writer = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(writer, "PRAGMA locking_mode = EXCLUSIVE; INSERT INTO t VALUES (1);",
                           nullptr, nullptr, nullptr));
    EXPECT_EQ(SQLITE_BUSY, lock_shared_waiting(file) & 0xff);
    sqlite3_close(writer);
    EXPECT_EQ(SQLITE_OK, lock_shared_waiting(file));
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    sqlite3_close(db);
}

}  // namespace
