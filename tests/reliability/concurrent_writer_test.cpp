// Another process writes the source while conversions copy it. Every copy must hold one
// committed state of the source: the rows of one transaction, never a mix, in rollback-journal
// and in WAL mode, with checkpoints and WAL restarts going on, and for a caller who may only read
// the source (who cannot share the writer's -shm). A writer that keeps the source
// locked has the call refused in its typed way, with the old destination left in place.
#include "reliability/reliability_support.h"

#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>

namespace {

using reliability::Outcome;

constexpr int kRowsPerTransaction = 40;
constexpr int kConversions = 12;

// A 1.3 session with some megabytes of ballast, so that a copy takes long enough for commits
// to land in the middle of it; the rows each transaction rewrites: the table tx, and one row of
// the table spread on every few pages of the file, between the ballast's.
void build_source(const std::string& in_path, bool in_wal) {
    reliability::build_session(in_path, reliability::kUpgrade, in_wal);
    std::string sql =
        "BEGIN; CREATE TABLE ballast (b blob); CREATE TABLE spread (batch integer, b blob);"
        "CREATE TABLE tx (batch integer, k integer, payload blob);"
        "INSERT INTO tx VALUES (0, 0, x'00');";
    for (int i = 0; i < 400; ++i) {
        sql +=
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
            "INSERT INTO ballast SELECT randomblob(2000) FROM n;"
            "INSERT INTO spread VALUES (0, randomblob(1500));";
    }
    test_support::exec_sql(in_path, sql + "COMMIT;");
}

// Each transaction replaces the rows of tx (each on pages of its own) and stamps its number on
// every row of spread, all over the file.
const char* const kTransaction =
    "BEGIN IMMEDIATE;"
    "DELETE FROM tx;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
    "INSERT INTO tx SELECT ?1, i, randomblob(3000) FROM n;"
    "UPDATE spread SET batch = ?1;"
    "COMMIT;";

// A child process committing transactions to the source until it is killed. Its first commit
// is done when the constructor returns.
class Writer {
  public:
    Writer(const std::string& in_path, bool in_wal) {
        int ready[2];
        if (::pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::fflush(nullptr);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::_exit(write_forever(in_path, in_wal, ready[1]));
        }
        ::close(ready[1]);
        char first = 0;
        m_started = ::read(ready[0], &first, 1) == 1;
        ::close(ready[0]);
    }

    ~Writer() { stop(); }

    bool started() const { return m_started; }

    void stop() {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
    }

  private:
    static int commit(sqlite3* in_db, int in_batch) {
        // The statements one by one: the batch number is bound in two of them.
        const char* sql = kTransaction;
        while (*sql != '\0') {
            sqlite3_stmt* statement = nullptr;
            const char* rest = nullptr;
            if (sqlite3_prepare_v2(in_db, sql, -1, &statement, &rest) != SQLITE_OK) {
                return SQLITE_ERROR;
            }
            if (sqlite3_bind_parameter_count(statement) > 0) {
                sqlite3_bind_int(statement, 1, in_batch);
            }
            const int stepped = sqlite3_step(statement);
            sqlite3_finalize(statement);
            if (stepped != SQLITE_DONE && stepped != SQLITE_ROW) {
                sqlite3_exec(in_db, "ROLLBACK;", nullptr, nullptr, nullptr);
                return stepped;
            }
            sql = rest;
        }
        return SQLITE_OK;
    }

    static int write_forever(const std::string& in_path, bool in_wal, int in_ready) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(in_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            return 100;
        }
        sqlite3_busy_timeout(db, 10000);
        // A small page cache and frequent checkpoints: spills, checkpoints and WAL restarts
        // happen while the copies run. No syncs: commits follow each other quickly, and a
        // commit's writes and the removal of its journal fall inside one copy.
        sqlite3_exec(db,
                     in_wal ? "PRAGMA synchronous = OFF; PRAGMA cache_size = 20;"
                              "PRAGMA wal_autocheckpoint = 10;"
                            : "PRAGMA synchronous = OFF; PRAGMA cache_size = 20;",
                     nullptr, nullptr, nullptr);
        for (int batch = 1;; ++batch) {
            if (commit(db, batch) == SQLITE_OK && batch == 1) {
                const char first = 1;
                if (::write(in_ready, &first, 1) != 1) {
                    return 101;
                }
            }
        }
    }

    pid_t m_child = -1;
    bool m_started = false;
};

enum class Reader { rollback_journal, wal, wal_read_only_caller };

std::string name_of(Reader in_reader) {
    switch (in_reader) {
        case Reader::rollback_journal:
            return "RollbackJournal";
        case Reader::wal:
            return "Wal";
        case Reader::wal_read_only_caller:
            return "WalReadOnlyCaller";
    }
    return "Unknown";
}

void PrintTo(Reader in_reader, std::ostream* out) {
    *out << name_of(in_reader);
}

class SourceBeingWritten : public ::testing::TestWithParam<Reader> {};

// The conversion as the caller of the case: a caller who may only read the source converts in a
// child process of another user's.
Outcome convert_as(Reader in_reader, const std::string& in_source, const std::string& in_dest) {
    if (in_reader != Reader::wal_read_only_caller) {
        return reliability::convert(in_source, in_dest, reliability::kUpgrade);
    }
    const int code = test_support::run_unprivileged([&]() -> int {
        return static_cast<int>(reliability::convert(in_source, in_dest, reliability::kUpgrade));
    });
    return code < 0 ? Outcome::other_exception : static_cast<Outcome>(code);
}

TEST_P(SourceBeingWritten, EveryCopyHoldsOneCommittedState) {
    const Reader reader = GetParam();
    const bool wal = reader != Reader::rollback_journal;
    const bool read_only = reader == Reader::wal_read_only_caller;
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    build_source(source, wal);
    if (read_only) {
        // The source stays root's, readable by all; the folder takes the caller's copies.
        test_support::make_world_accessible(dir.path(), true);
        test_support::make_world_accessible(source, false);
    }

    Writer writer(source, wal);
    ASSERT_TRUE(writer.started());
    int converted = 0;
    std::set<std::int64_t> batches;
    for (int i = 0; i < kConversions; ++i) {
        const std::string dest = dir.file("dest" + std::to_string(i) + ".session");
        const Outcome outcome = convert_as(reader, source, dest);
        if (outcome == Outcome::returned_true) {
            ++converted;
            EXPECT_EQ("ok", reliability::reopen_and_check(dest)) << "conversion " << i;
            EXPECT_EQ(1, test_support::query_int(dest,
                                                 "SELECT count(DISTINCT batch) FROM (SELECT batch "
                                                 "FROM tx UNION ALL SELECT batch FROM spread)"))
                << "conversion " << i << " holds rows of several transactions";
            EXPECT_EQ(kRowsPerTransaction, test_support::query_int(dest, "SELECT count(*) FROM tx"))
                << "conversion " << i;
            EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
            batches.insert(test_support::query_int(dest, "SELECT max(batch) FROM tx"));
        } else {
            // A refusal: the writer kept the source locked, or changing, too long.
            EXPECT_EQ(Outcome::sqlite_error, outcome) << reliability::outcome_name(outcome);
            if (test_support::file_exists(dest)) {
                EXPECT_EQ("ok", reliability::reopen_and_check(dest)) << "conversion " << i;
            }
        }
    }
    writer.stop();
    std::printf("[ writer ] %d of %d conversions went through, %zu states copied\n", converted,
                kConversions, batches.size());

    if (read_only) {
        // Without the writer's -shm, a copy is made again until it saw no commit; how often that
        // succeeds within the wait on a busy machine is not this test's to say. Once the writer
        // is gone, a conversion always goes through.
        const std::string dest = dir.file("after.session");
        EXPECT_EQ(Outcome::returned_true, convert_as(reader, source, dest));
    } else {
        EXPECT_GT(converted, 0) << "no conversion got through";
        // Copies of several states show that the writer committed while the copies ran.
        EXPECT_GT(batches.size(), 1u) << "every copy holds the same state";
    }
    EXPECT_EQ("ok", reliability::reopen_and_check(source));
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SourceBeingWritten,
                         ::testing::Values(Reader::rollback_journal, Reader::wal,
                                           Reader::wal_read_only_caller),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                             return name_of(info.param);
                         });

// A child process holding the source's exclusive lock (a writer in the middle of its commit)
// until it is told to go on.
TEST(SourceLockedByAWriter, IsRefusedWithBusyAndTheOldDestinationStays) {
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    reliability::build_session(source, reliability::kUpgrade, false);
    test_support::write_file(dest, "the old destination");
    const std::string source_bytes = test_support::read_file(source);

    int locked[2];
    int release[2];
    ASSERT_EQ(0, ::pipe(locked));
    ASSERT_EQ(0, ::pipe(release));
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    if (holder == 0) {
        sqlite3* db = nullptr;
        char ok = sqlite3_open(source.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE info SET created = 'held';", nullptr,
                               nullptr, nullptr) == SQLITE_OK;
        char go = 0;
        const bool talked = ::write(locked[1], &ok, 1) == 1 && ::read(release[0], &go, 1) == 1;
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ::_exit(talked ? 0 : 1);
    }
    char ok = 0;
    ASSERT_EQ(1, ::read(locked[0], &ok, 1));
    ASSERT_EQ(1, ok);

    int code = 0;
    std::string path;
    try {
        KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0);
        ADD_FAILURE() << "the call went through a locked source";
    } catch (const mixer_session::sqlite_exec_error& error) {
        code = *boost::get_error_info<mixer_session::errinfo_sqlite_err_code>(error);
        path = *boost::get_error_info<mixer_session::errinfo_sqlite_db_path>(error);
        // Every item of the family is there; the lock is taken through SQLite's file object, so
        // its SQL text is empty.
        EXPECT_NE(nullptr, boost::get_error_info<mixer_session::errinfo_sqlite_function>(error));
        EXPECT_NE(nullptr, boost::get_error_info<mixer_session::errinfo_sqlite_err_msg>(error));
        const std::string* sql = boost::get_error_info<mixer_session::errinfo_sqlite_sqlstr>(error);
        EXPECT_TRUE(sql != nullptr && sql->empty());
    }
    const char go = 1;
    EXPECT_EQ(1, ::write(release[1], &go, 1));
    int status = -1;
    ::waitpid(holder, &status, 0);

    EXPECT_EQ(SQLITE_BUSY, code);
    EXPECT_EQ(source, path);
    EXPECT_EQ("the old destination", test_support::read_file(dest));
    EXPECT_TRUE(test_support::read_file(source) == source_bytes);
    // Once the writer is gone, the same call goes through.
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
}

// ---------------------------------------------------------------------------------------------
// A writer that checkpoints after every commit, against a caller who may only read the source:
// a checkpoint rewrites pages of the database file while it is copied, and TRUNCATE empties the
// WAL again, so the files' sizes and headers can look the same before and after a copy that
// caught half of a transaction.

enum class Checkpoints { automatic, passive, full, restart, truncate };

struct CheckpointCase {
    const char* name;
    Checkpoints mode;
};

void PrintTo(const CheckpointCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

constexpr int kCheckpointedConversions = 100;

// Two accounts that always sum to 0, in tables of their own whose only pages lie far apart (8 MB
// of ballast made between the two tables), so that a copy reads one long before the other.
void build_accounts(const std::string& in_path) {
    reliability::build_session(in_path, reliability::kUpgrade, true);
    test_support::exec_sql(
        in_path,
        "BEGIN; CREATE TABLE first_account (v integer);"
        "INSERT INTO first_account VALUES (0);"
        "CREATE TABLE ballast (b blob);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO ballast SELECT randomblob(2000) FROM n;"
        "CREATE TABLE second_account (v integer);"
        "INSERT INTO second_account VALUES (0); COMMIT;");
}

constexpr const char kAccountsSum[] =
    "SELECT (SELECT sum(v) FROM first_account) + (SELECT sum(v) FROM second_account)";
constexpr const char kAccountsCount[] =
    "SELECT (SELECT count(*) FROM first_account) + (SELECT count(*) FROM second_account)";

// Moves an amount between the accounts and checkpoints, until killed, in bursts of 50 commits
// with a pause of some milliseconds after each, so that copies that see no commit can be made
// as well as ones that see many.
// Exits early only on an error of its own.
int move_and_checkpoint(const std::string& in_path, Checkpoints in_mode, int in_ready) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(in_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return 100;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(db, in_mode == Checkpoints::automatic ? 1 : 0);
    const int mode = in_mode == Checkpoints::full       ? SQLITE_CHECKPOINT_FULL
                     : in_mode == Checkpoints::restart  ? SQLITE_CHECKPOINT_RESTART
                     : in_mode == Checkpoints::truncate ? SQLITE_CHECKPOINT_TRUNCATE
                                                        : SQLITE_CHECKPOINT_PASSIVE;
    for (int amount = 1;; amount = amount % 50 + 1) {
        const std::string sql = "BEGIN IMMEDIATE; UPDATE first_account SET v = v - " +
                                std::to_string(amount) + "; UPDATE second_account SET v = v + " +
                                std::to_string(amount) + "; COMMIT;";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            // Refused while busy; anything else is the writer's own error, and the first
            // commit must go through for the test to start.
            if (in_ready >= 0 || (sqlite3_errcode(db) & 0xff) != SQLITE_BUSY) {
                return 102;
            }
            continue;
        }
        if (in_mode != Checkpoints::automatic) {
            // Busy while a reader holds checkpoints off: the next commit tries again.
            sqlite3_wal_checkpoint_v2(db, nullptr, mode, nullptr, nullptr);
        }
        if (in_ready >= 0) {
            const char first = 1;
            if (::write(in_ready, &first, 1) != 1) {
                return 101;
            }
            ::close(in_ready);
            in_ready = -1;
        }
        if (amount == 50) {
            ::usleep(10000);
        }
    }
}

class CheckpointingWriter : public ::testing::TestWithParam<CheckpointCase> {};

TEST_P(CheckpointingWriter, NeverTearsTheCopyOfACallerWhoMayOnlyRead) {
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    build_accounts(source);
    // The source stays root's, readable by all; the folder takes the caller's copies.
    test_support::make_world_accessible(dir.path(), true);
    test_support::make_world_accessible(source, false);

    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(ready[0]);
        ::_exit(move_and_checkpoint(source, GetParam().mode, ready[1]));
    }
    ::close(ready[1]);
    char first = 0;
    const bool started = ::read(ready[0], &first, 1) == 1;
    ::close(ready[0]);
    // The writer goes with the test, whichever way it ends.
    struct Stopper {
        pid_t pid;
        int status = 0;
        void stop() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                pid = -1;
            }
        }
        ~Stopper() { stop(); }
    } stopper{writer};
    ASSERT_TRUE(started) << "the writer never committed";

    int converted = 0;
    int refused = 0;
    for (int i = 0; i < kCheckpointedConversions; ++i) {
        const std::string dest = dir.file("dest.session");
        reliability::remove_database(dest);
        const Outcome outcome = convert_as(Reader::wal_read_only_caller, source, dest);
        if (outcome != Outcome::returned_true) {
            // A writer that kept changing the source for the whole wait: refused as busy.
            EXPECT_EQ(Outcome::sqlite_error, outcome) << reliability::outcome_name(outcome);
            ++refused;
            continue;
        }
        ++converted;
        ASSERT_EQ("ok", reliability::reopen_and_check(dest)) << "conversion " << i;
        ASSERT_EQ(0, test_support::query_int(dest, kAccountsSum))
            << "conversion " << i << " holds half of a transaction";
        ASSERT_EQ(2, test_support::query_int(dest, kAccountsCount));
        ASSERT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
    }
    stopper.stop();
    EXPECT_TRUE(WIFSIGNALED(stopper.status)) << "the writer stopped on an error of its own";
    std::printf("[ writer ] %d converted, %d refused as busy\n", converted, refused);
    // Once the writer is gone, a conversion always goes through.
    const std::string dest = dir.file("after.session");
    EXPECT_EQ(Outcome::returned_true, convert_as(Reader::wal_read_only_caller, source, dest));
    EXPECT_EQ(0, test_support::query_int(dest, kAccountsSum));
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckpointingWriter,
                         ::testing::Values(CheckpointCase{"Autocheckpoint", Checkpoints::automatic},
                                           CheckpointCase{"Passive", Checkpoints::passive},
                                           CheckpointCase{"Full", Checkpoints::full},
                                           CheckpointCase{"Restart", Checkpoints::restart},
                                           CheckpointCase{"Truncate", Checkpoints::truncate}),
                         [](const ::testing::TestParamInfo<CheckpointCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
