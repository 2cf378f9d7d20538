// The SQLite file kit on real files: the shared lock and what it sees of a database (its journal
// mode, its companions, a hot journal, its bytes), the read-only route that follows, and the
// exclusive checks beside a conversion's own connection.
#include "sqlite3utils/shared_lock.h"
#include "sqlite3utils/failure_info.h"
#include "sqlite3utils/read_only_open.h"
#include "sqlite3utils/sqlite_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace mixer_session {
namespace {

using test_support::TempDir;

const char kTable[] = "CREATE TABLE t (v integer); INSERT INTO t VALUES (1);";

// A WAL database whose table lives in its -wal alone, beside the -shm, as while it is in use.
void make_wal_in_use(const std::string& in_path) {
    // Journal mode WAL is recorded in the database file itself, so it has to be set before the
    // table is committed and it holds for later connections.
    test_support::exec_sql(in_path, "PRAGMA journal_mode = WAL;");
    test_support::commit_to_wal_only(in_path, kTable);
}

struct FileCase {
    const char* name;
    // Leaves the database at in_path as the case has it.
    std::function<void(const std::string& in_path)> make;
    bool wal;
    // The -wal flag comes first, then the -shm flag: {true, false} is a database with a -wal file
    // but no -shm file.
    Companions companions;
    ReadOnlyRoute route;
};

void PrintTo(const FileCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

// The route depends on mode and companions together. A WAL file with both companions is read the
// ordinary way, like a rollback-journal file; with neither, the main file is enough; with a -wal
// but no -shm, the reader needs a WAL index of its own.
const FileCase kFiles[] = {
    {"RollbackJournal",
     [](const std::string& in_path) { test_support::exec_sql(in_path, kTable); },
     false,
     {false, false},
     ReadOnlyRoute::ordinary},
    {"WalInUse", make_wal_in_use, true, {true, true}, ReadOnlyRoute::ordinary},
    {"WalCheckpointedAway",
     [](const std::string& in_path) {
         // When the last connection to a WAL database closes, SQLite checkpoints it and deletes
         // both companions. The row is then in the main file, whose header still says WAL.
         test_support::exec_sql(in_path, std::string("PRAGMA journal_mode = WAL;") + kTable);
     },
     true,
     {false, false},
     ReadOnlyRoute::main_file_only},
    {"WalWithoutItsIndex",
     [](const std::string& in_path) {
         make_wal_in_use(in_path);
         // The -wal file has to stay, because the table is in it and not yet in the main file.
         boost::filesystem::remove(in_path + "-shm");
     },
     true,
     {true, false},
     ReadOnlyRoute::private_wal_index},
};

class SharedLockFileTest : public ::testing::TestWithParam<FileCase> {
  protected:
    void SetUp() override { GetParam().make(path); }

    // Declared before path, whose initializer calls dir.file().
    TempDir dir;
    std::string path = dir.file("db.session");
};

TEST_P(SharedLockFileTest, SeesTheJournalModeAndTheCompanionsAndChoosesTheRoute) {
    // Opening and locking are separate steps: the constructor opens the file and throws when it
    // can't, while lock() reports its outcome as an SQLite result code.
    SharedLock lock(path.c_str(), SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
    ASSERT_EQ(SQLITE_OK, lock.lock());
    EXPECT_EQ(GetParam().wal, lock.says_wal());
    EXPECT_EQ(GetParam().companions.wal, lock.companions().wal);
    EXPECT_EQ(GetParam().companions.shm, lock.companions().shm);
    EXPECT_FALSE(lock.companion_exists("-journal"));
    EXPECT_EQ(GetParam().route, read_only_route(lock.says_wal(), lock.companions()));
    const boost::filesystem::path full_name(lock.full_name());
    EXPECT_TRUE(full_name.is_absolute()) << lock.full_name();
    EXPECT_EQ("db.session", full_name.filename().string());
}

TEST_P(SharedLockFileTest, CopiesTheFileThroughItsOwnFileObject) {
    SharedLock lock(path.c_str(), SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
    ASSERT_EQ(SQLITE_OK, lock.lock());
    std::string copy;
    // The sink may get the file in several pieces, so it appends; its return value tells copy_file
    // whether to go on. Reading through the lock's own file object matters on POSIX systems, where
    // closing another descriptor of the same file drops the process's locks on it.
    EXPECT_TRUE(lock.copy_file([&copy](const char* in_bytes, std::size_t in_size) {
        copy.append(in_bytes, in_size);
        return true;
    }));
    EXPECT_EQ(test_support::read_file(path), copy);
    EXPECT_FALSE(lock.copy_file([](const char*, std::size_t) { return false; }))
        << "a sink that fails fails the copy";
}

INSTANTIATE_TEST_SUITE_P(Files, SharedLockFileTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& in_info) {
                             // GoogleTest accepts just letters, digits and underscores here, so a
                             // new case's name must have no spaces or hyphens.
                             return std::string(in_info.param.name);
                         });

// A second connection of the test's own; its statements must succeed.
class OtherConnection {
  public:
    explicit OtherConnection(const std::string& in_path) {
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_open_v2(in_path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr));
    }
    // Closing also rolls back a transaction left open by a BEGIN and releases its locks; the
    // scoped readers below depend on this.
    ~OtherConnection() { sqlite3_close_v2(m_db); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    // Hands back SQLite's result code unchecked, so a test can expect SQLITE_BUSY. No busy timeout
    // is set, so a blocked statement fails at once instead of waiting.
    int exec(const char* in_sql) { return sqlite3_exec(m_db, in_sql, nullptr, nullptr, nullptr); }

  private:
    sqlite3* m_db = nullptr;
};

TEST(SharedLock, KeepsEveryWriterOutUntilItIsClosed) {
    TempDir dir;
    const std::string path = dir.file("db.session");
    test_support::exec_sql(path, kTable);
    SharedLock lock(path.c_str(), SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
    ASSERT_EQ(SQLITE_OK, lock.lock());
    OtherConnection writer(path);
    // In rollback-journal mode a writer can take the reserved lock beside a reader, but its commit
    // needs the exclusive lock, which the shared lock blocks. The failed insert is rolled back, so
    // the same statement can be run again below.
    EXPECT_EQ(SQLITE_BUSY, writer.exec("INSERT INTO t VALUES (2);"));
    lock.close();
    EXPECT_EQ(SQLITE_OK, writer.exec("INSERT INTO t VALUES (2);"));
}

TEST(SharedLock, AJournalIsHotOnlyWithAHeaderAndWithoutAWriter) {
    TempDir dir;
    const std::string hot = dir.file("hot.session");
    test_support::leave_hot_journal(hot, dir.file("work.session"));
    {
        SharedLock lock(hot.c_str(), SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
        ASSERT_EQ(SQLITE_OK, lock.lock());
        EXPECT_TRUE(lock.companion_exists("-journal"));
        // The cast keeps the byte in 0 to 255. A rollback journal starts with 0xd9, which is 217
        // here but -39 as a signed char, and negative values must stay free for "no journal read".
        const int first = static_cast<unsigned char>(test_support::read_file(hot + "-journal")[0]);
        EXPECT_TRUE(lock.journal_is_hot(first));
        EXPECT_FALSE(lock.journal_is_hot(0)) << "a zeroed header";
        EXPECT_FALSE(lock.journal_is_hot(-1)) << "no journal read";
    }

    // A writer in the middle of its transaction holds the reserved lock: its journal is its own.
    const std::string written = dir.file("written.session");
    test_support::exec_sql(written, kTable);
    OtherConnection writer(written);
    // Without syncs SQLite writes the journal's header whole at once (else zeroed until synced).
    ASSERT_EQ(SQLITE_OK,
              writer.exec("PRAGMA synchronous = OFF; BEGIN IMMEDIATE; INSERT INTO t VALUES (2);"));
    // A shared lock can be taken beside a reserved one, so this succeeds while the writer's
    // transaction is still open.
    SharedLock lock(written.c_str(), SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
    ASSERT_EQ(SQLITE_OK, lock.lock());
    ASSERT_TRUE(lock.companion_exists("-journal"));
    const int first = static_cast<unsigned char>(test_support::read_file(written + "-journal")[0]);
    // With a nonzero first byte, a zeroed header can't be the reason for the result below; what
    // remains is the writer's reserved lock.
    ASSERT_NE(0, first);
    EXPECT_FALSE(lock.journal_is_hot(first));
}

TEST(SharedLock, AFileThatCannotBeOpenedIsAnOpenErrorWithItsCodes) {
    TempDir dir;
    const std::string missing = dir.file("missing.session");
    for (const OpenErrorMessage message :
         {OpenErrorMessage::left_out, OpenErrorMessage::attached}) {
        try {
            // SQLITE_OPEN_READWRITE without SQLITE_OPEN_CREATE makes a missing file an error,
            // thrown from the constructor before there is a lock to take.
            SharedLock lock(missing.c_str(), SQLITE_OPEN_READWRITE, message);
            ADD_FAILURE() << "a missing file was opened";
        } catch (const sqlite_open_db_error& error) {
            EXPECT_EQ(missing, *boost::get_error_info<errinfo_sqlite_db_path>(error));
            EXPECT_EQ(SQLITE_CANTOPEN, *boost::get_error_info<errinfo_sqlite_err_code>(error));
            EXPECT_EQ("sqlite3_open_v2", *boost::get_error_info<errinfo_sqlite_function>(error));
            // Compares two truth values: the message must be present when it was asked for and
            // absent when it was left out. The other details are the same in both modes.
            EXPECT_EQ(message == OpenErrorMessage::attached,
                      boost::get_error_info<errinfo_sqlite_err_msg>(error) != nullptr);
            EXPECT_EQ(SQLITE_CANTOPEN, failure_codes_of(error).extended_code);
        }
    }
    EXPECT_FALSE(test_support::file_exists(missing));
}

// The exclusive checks: the callback runs only while no other connection uses the file.
TEST(ExclusiveChecks, RunOnlyOnAFileNobodyElseUses) {
    TempDir dir;
    const std::string path = dir.file("db.session");
    test_support::exec_sql(path, kTable);
    int runs = 0;
    const auto count_run = [&runs]() { ++runs; };
    {
        OtherConnection reader(path);
        // A plain BEGIN takes no lock; the SELECT takes the shared lock, and the open transaction
        // keeps it after exec returns.
        ASSERT_EQ(SQLITE_OK, reader.exec("BEGIN; SELECT count(*) FROM t;"));
        // The mask reduces an extended code to its primary one: SQLITE_BUSY_RECOVERY, 261, becomes
        // 261 & 0xff = 5, which is SQLITE_BUSY.
        EXPECT_EQ(SQLITE_BUSY, while_locked_exclusively(path.c_str(), count_run) & 0xff);
        EXPECT_EQ(0, runs);
    }
    EXPECT_EQ(SQLITE_OK, while_locked_exclusively(path.c_str(), count_run));
    EXPECT_EQ(1, runs);
    // The locks went with the check: another writer gets through.
    OtherConnection writer(path);
    EXPECT_EQ(SQLITE_OK, writer.exec("INSERT INTO t VALUES (2);"));

    const std::string missing = dir.file("missing.session");
    // A file that can't be opened is reported through the return value, not an exception, and the
    // callback is skipped, so runs stays at 1.
    EXPECT_EQ(SQLITE_CANTOPEN, while_locked_exclusively(missing.c_str(), count_run));
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(test_support::file_exists(missing));
}

TEST(ExclusiveChecks, HoldAloneKeepsTheFileFromOthersUntilTheConnectionCloses) {
    TempDir dir;
    const std::string path = dir.file("db.session");
    test_support::exec_sql(path, kTable);
    OwnedConnection alone = open_quietly(path.c_str());
    ASSERT_NE(nullptr, alone);
    {
        OtherConnection reader(path);
        ASSERT_EQ(SQLITE_OK, reader.exec("BEGIN; SELECT count(*) FROM t;"));
        // The reader's shared lock makes this attempt fail, but the connection stays usable: the
        // same call succeeds once the reader's scope has ended.
        EXPECT_FALSE(hold_alone(alone.get()));
    }
    ASSERT_TRUE(hold_alone(alone.get()));
    OtherConnection other(path);
    // Even a read is refused here, whereas a SharedLock keeps out writers but lets other readers
    // in.
    EXPECT_EQ(SQLITE_BUSY, other.exec("SELECT count(*) FROM t;"));
    alone.reset();
    EXPECT_EQ(SQLITE_OK, other.exec("SELECT count(*) FROM t;"));
    // A missing file gives a null connection instead of an exception, so callers must test the
    // result before using it.
    EXPECT_EQ(nullptr, open_quietly(dir.file("missing.session").c_str()));
    EXPECT_FALSE(test_support::file_exists(dir.file("missing.session")));
}

}  // namespace
}  // namespace mixer_session
