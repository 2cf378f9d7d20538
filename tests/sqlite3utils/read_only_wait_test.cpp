// SqliteConection::open_db_read_only under another connection that holds the file's exclusive
// lock: the open waits for it, and fails as busy only when it is kept for the whole wait. The
// moment the open waits is seen through SQLite's own sleep, never through a clock.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/failure_info.h"
#include "sqlite3utils/statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>

namespace mixer_session {
namespace {

using test_support::TempDir;

// SQLite's default VFS, copied and made the default with one change: each sleep (SQLite sleeps
// only while it waits for a lock) is counted, and the first one runs in_on_first_sleep before it
// sleeps. The default VFS is put back when the hook goes.
class SleepHook {
  public:
    explicit SleepHook(std::function<void()> in_on_first_sleep)
        : m_on_first_sleep(std::move(in_on_first_sleep)), m_original(sqlite3_vfs_find(nullptr)) {
        m_hooked.vfs = *m_original;
        m_hooked.vfs.zName = "sleep-hook";
        m_hooked.vfs.pNext = nullptr;
        m_hooked.vfs.xSleep = &SleepHook::sleep;
        m_hooked.hook = this;
        EXPECT_EQ(SQLITE_OK, sqlite3_vfs_register(&m_hooked.vfs, 1));
    }
    ~SleepHook() {
        sqlite3_vfs_unregister(&m_hooked.vfs);
        sqlite3_vfs_register(m_original, 1);
    }
    SleepHook(const SleepHook&) = delete;
    SleepHook& operator=(const SleepHook&) = delete;

    int sleeps() const { return m_sleeps; }

  private:
    struct Hooked {
        sqlite3_vfs vfs;
        SleepHook* hook;
    };

    static int sleep(sqlite3_vfs* in_vfs, int in_microseconds) {
        SleepHook* hook = reinterpret_cast<Hooked*>(in_vfs)->hook;
        if (hook->m_sleeps++ == 0 && hook->m_on_first_sleep) {
            hook->m_on_first_sleep();
        }
        return hook->m_original->xSleep(hook->m_original, in_microseconds);
    }

    std::function<void()> m_on_first_sleep;
    sqlite3_vfs* m_original;
    Hooked m_hooked = {};
    int m_sleeps = 0;
};

// Another connection that committed row 2 in exclusive locking mode: it holds the file's
// exclusive lock until it is let go.
class ExclusiveWriter {
  public:
    ExclusiveWriter(const std::string& in_path, bool in_wal) {
        EXPECT_EQ(SQLITE_OK,
                  sqlite3_open_v2(in_path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr));
        // Exclusive before WAL: the WAL index then lives in the writer's memory, without -shm.
        const std::string sql = std::string("PRAGMA locking_mode = EXCLUSIVE;") +
                                (in_wal ? "PRAGMA journal_mode = WAL;" : "") +
                                "INSERT INTO t VALUES (2);";
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr));
    }
    ~ExclusiveWriter() { let_go(); }
    ExclusiveWriter(const ExclusiveWriter&) = delete;
    ExclusiveWriter& operator=(const ExclusiveWriter&) = delete;

    // Closes the connection, and its locks go with it.
    void let_go() {
        sqlite3_close(m_db);
        m_db = nullptr;
    }

  private:
    sqlite3* m_db = nullptr;
};

// The rows of t as the connection reads them, or -1 when the read fails.
int rows_read(SqliteConection& in_connection) {
    int rows = -1;
    try {
        query_int(in_connection.handle(), "SELECT count(*) FROM t", &rows);
    } catch (const sqlite_error_base&) {
        return -1;
    }
    return rows;
}

class ReadOnlyWaitTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        test_support::exec_sql(path, "CREATE TABLE t (v integer); INSERT INTO t VALUES (1);");
    }

    TempDir dir;
    std::string path = dir.file("db.session");
};

TEST_P(ReadOnlyWaitTest, AWriterThatLetsGoWhileTheOpenWaitsIsWaitedFor) {
    ExclusiveWriter writer(path, GetParam());
    const SleepHook hook([&writer]() { writer.let_go(); });
    SqliteConection connection;
    EXPECT_NO_THROW(connection.open_db_read_only(path.c_str()));
    EXPECT_GT(hook.sleeps(), 0) << "the open did not wait";
    EXPECT_EQ(2, rows_read(connection));
}

TEST_P(ReadOnlyWaitTest, AWriterThatKeepsTheFileForTheWholeWaitMakesTheOpenBusy) {
    ExclusiveWriter writer(path, GetParam());
    const SleepHook hook(nullptr);
    SqliteConection connection;
    try {
        connection.open_db_read_only(path.c_str());
        ADD_FAILURE() << "opened a file another connection holds; it reads "
                      << rows_read(connection) << " rows";
    } catch (const sqlite_open_db_error& error) {
        EXPECT_EQ(SQLITE_BUSY, *boost::get_error_info<errinfo_sqlite_err_code>(error));
        EXPECT_EQ("xLock", *boost::get_error_info<errinfo_sqlite_function>(error));
        EXPECT_EQ(path, *boost::get_error_info<errinfo_sqlite_db_path>(error));
        ASSERT_NE(nullptr, boost::get_error_info<errinfo_sqlite_err_msg>(error));
        EXPECT_EQ(SQLITE_BUSY, failure_codes_of(error).extended_code);
    }
    EXPECT_GT(hook.sleeps(), 0) << "the open did not wait";
    EXPECT_FALSE(connection.is_open());
    // The writer still has the file as it left it.
    writer.let_go();
    EXPECT_EQ(2, test_support::query_int(path, "SELECT count(*) FROM t"));
}

INSTANTIATE_TEST_SUITE_P(JournalModes, ReadOnlyWaitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                             return std::string(in_info.param ? "Wal" : "RollbackJournal");
                         });

}  // namespace
}  // namespace mixer_session
