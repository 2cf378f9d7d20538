// Another process holds an SQLite lock on the file the conversion would change: the destination
// or the file converted in place. The call must fail in its typed way and change nothing, and
// the other process's transaction must still be able to finish.
#include "reliability/reliability_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using reliability::Outcome;

// A child process that opens a database, takes a lock with in_sql and keeps it until destroyed;
// then it runs in_finish_sql (commit or rollback) and reports whether that worked.
class LockHolder {
  public:
    LockHolder(const std::string& in_path, const std::string& in_sql,
               const std::string& in_finish_sql) {
        int locked[2];
        int release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::fflush(nullptr);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(locked[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            char ok = 0;
            if (sqlite3_open_v2(in_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                    SQLITE_OK &&
                sqlite3_exec(db, in_sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
                ok = 1;
            }
            if (::write(locked[1], &ok, 1) != 1) {
                ::_exit(101);
            }
            char go;
            if (::read(release[0], &go, 1) != 1) {
                ::_exit(102);
            }
            const int finished = sqlite3_exec(db, in_finish_sql.c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(finished == SQLITE_OK ? 0 : 103);
        }
        ::close(locked[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 0;
        m_locked = ::read(locked[0], &ok, 1) == 1 && ok == 1;
        ::close(locked[0]);
    }

    // Lets the child finish its transaction; returns its exit status (0: it finished cleanly).
    int finish() {
        if (m_child <= 0) {
            return -1;
        }
        const char go = 1;
        if (::write(m_release, &go, 1) != 1) {
            ADD_FAILURE() << "cannot release the lock holder";
        }
        ::close(m_release);
        int status = 0;
        ::waitpid(m_child, &status, 0);
        m_child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~LockHolder() {
        if (m_child > 0) {
            finish();
        }
    }

    bool locked() const { return m_locked; }

  private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_locked = false;
};

struct LockCase {
    const char* name;
    const char* lock_sql;
    const char* finish_sql;
    bool wal;
    bool in_place;
    Outcome expected;
    int diagnostics;
};

void PrintTo(const LockCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class LockedFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockedFile, FailsInItsTypedWayAndChangesNothing) {
    const LockCase& c = GetParam();
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = c.in_place ? source : dir.file("dest.session");
    reliability::build_session(source, reliability::kUpgrade, c.wal);
    if (!c.in_place) {
        // The destination is a session of its own that another process is changing.
        reliability::build_session(dest, reliability::kDowngrade, c.wal);
    }
    const test_support::DatabaseDump dest_before = test_support::dump_database(dest);
    const std::string source_bytes = test_support::read_file(source);

    LockHolder holder(dest, c.lock_sql, c.finish_sql);
    ASSERT_TRUE(holder.locked());
    test_support::StderrCapture capture;
    const Outcome outcome = reliability::convert(source, dest, reliability::kUpgrade);
    const std::string diagnostics = capture.text();
    EXPECT_EQ(c.expected, outcome) << reliability::outcome_name(outcome) << "\n" << diagnostics;
    EXPECT_EQ(c.diagnostics, test_support::count_diagnostics(diagnostics)) << diagnostics;

    // The other process can still finish what it started, on the same file.
    EXPECT_EQ(0, holder.finish());
    EXPECT_EQ("ok", reliability::reopen_and_check(dest));
    test_support::DatabaseDump dest_after = test_support::dump_database(dest);
    EXPECT_TRUE(dest_after == dest_before) << "the locked file changed";
    if (!c.in_place) {
        EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    }
}

// A reader holds SHARED; "BEGIN IMMEDIATE" takes RESERVED; a write after "BEGIN EXCLUSIVE" holds
// EXCLUSIVE. In WAL mode the writer's lock lives in the -shm file.
constexpr const char* kShared = "BEGIN; SELECT count(*) FROM info;";
constexpr const char* kReserved = "BEGIN IMMEDIATE; UPDATE info SET created = 'held';";
constexpr const char* kExclusive = "BEGIN EXCLUSIVE; UPDATE info SET created = 'held';";
constexpr const char* kRollback = "ROLLBACK;";
// An idle connection to a WAL database keeps its read lock after its first read.
constexpr const char* kWalReader = "SELECT count(*) FROM info;";
constexpr const char* kNothing = "SELECT 1;";
// Where SQLite's POSIX locking takes RESERVED: the byte after the pending byte at 1 GiB.
constexpr off_t kReservedByte = 0x40000001;

INSTANTIATE_TEST_SUITE_P(
    Locks, LockedFile,
    ::testing::Values(
        // In place, the conversion reads the version and then fails to write.
        LockCase{"InPlaceShared", kShared, kRollback, false, true, Outcome::returned_false, 1},
        LockCase{"InPlaceReserved", kReserved, kRollback, false, true, Outcome::returned_false, 1},
        LockCase{"InPlaceExclusive", kExclusive, kRollback, false, true, Outcome::sqlite_error, 0},
        LockCase{"InPlaceWalWriter", kReserved, kRollback, true, true, Outcome::returned_false, 1},
        // A destination in use is not removed from under its user.
        LockCase{"DestinationShared", kShared, kRollback, false, false, Outcome::filesystem_error,
                 0},
        LockCase{"DestinationReserved", kReserved, kRollback, false, false,
                 Outcome::filesystem_error, 0},
        LockCase{"DestinationExclusive", kExclusive, kRollback, false, false,
                 Outcome::filesystem_error, 0},
        LockCase{"DestinationWalWriter", kReserved, kRollback, true, false,
                 Outcome::filesystem_error, 0},
        LockCase{"DestinationWalIdleReader", kWalReader, kNothing, true, false,
                 Outcome::filesystem_error, 0}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The probe that finds a destination in use must not cost a connection of the caller's own
// process its lock (closing any descriptor of a file drops all of a process's POSIX locks on it).
TEST(LockedFileInThisProcess, RefusedAndTheHolderKeepsItsLock) {
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    reliability::build_session(source, reliability::kUpgrade, false);
    reliability::build_session(dest, reliability::kDowngrade, false);
    const test_support::DatabaseDump dest_before = test_support::dump_database(dest);

    sqlite3* holder = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dest.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, kReserved, nullptr, nullptr, nullptr));

    EXPECT_EQ(Outcome::filesystem_error, reliability::convert(source, dest, reliability::kUpgrade));
    // Another process must still see the reserved lock. It asks the kernel: a forked child's
    // SQLite would answer from the lock bookkeeping it inherited from this process.
    const int other = test_support::run_in_child(
        [&] {
            const int fd = ::open(dest.c_str(), O_RDWR);
            struct flock reserved = {};
            reserved.l_type = F_WRLCK;
            reserved.l_whence = SEEK_SET;
            reserved.l_start = kReservedByte;
            reserved.l_len = 1;
            const bool held =
                fd >= 0 && ::fcntl(fd, F_GETLK, &reserved) == 0 && reserved.l_type != F_UNLCK;
            return held ? 1 : 0;
        },
        false);
    EXPECT_EQ(1, other) << "the holder lost its lock";

    EXPECT_EQ(SQLITE_OK, sqlite3_exec(holder, kRollback, nullptr, nullptr, nullptr));
    sqlite3_close(holder);
    EXPECT_TRUE(test_support::dump_database(dest) == dest_before);
    // Once the holder is done, the same call goes through.
    EXPECT_EQ(Outcome::returned_true, reliability::convert(source, dest, reliability::kUpgrade));
}

}  // namespace
