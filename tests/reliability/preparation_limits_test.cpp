// The destination's volume fills up while the preparation copies: a file-size limit cuts the
// copy of the session, or of the WAL that comes with it, at several points. The call ends with
// filesystem_error and leaves no partial destination and no partial companion behind.
#include "reliability/reliability_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>

namespace {

using reliability::Outcome;

// A 2.0 session in WAL mode whose -wal holds committed rows and is larger than the session
// itself, so that a limit can let the session's copy through and stop the WAL's.
void build_session_with_large_wal(const std::string& in_path) {
    reliability::build_session(in_path, reliability::kDowngrade, true);
    sqlite3* db = nullptr;
    sqlite3_open(in_path.c_str(), &db);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db,
                 "PRAGMA wal_autocheckpoint = 0;"
                 "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                 "INSERT INTO snapshot (id, number, name, note) "
                 "SELECT i, i, 'In the WAL ' || i, hex(randomblob(200)) FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct LimitCase {
    const char* name;
    bool large_wal;
    // The limit, from the sizes of the session and of its -wal.
    std::function<rlim_t(std::size_t, std::size_t)> limit;
};

void PrintTo(const LimitCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class PreparationCutShort : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PreparationCutShort, LeavesNoPartialDestination) {
    const LimitCase& c = GetParam();
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    if (c.large_wal) {
        build_session_with_large_wal(source);
    } else {
        reliability::build_session(source, reliability::kUpgrade, false);
    }
    const std::string source_bytes = test_support::read_file(source);
    const std::string wal_bytes =
        c.large_wal ? test_support::read_file(source + "-wal") : std::string();
    if (c.large_wal) {
        ASSERT_GT(wal_bytes.size(), source_bytes.size());
    }
    // An old destination with companions of its own: all of it goes.
    test_support::write_file(dest, "old destination");
    test_support::write_file(dest + "-journal", "old journal");
    const rlim_t limit = c.limit(source_bytes.size(), wal_bytes.size());

    const int outcome = test_support::run_in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit small = {limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
                return 100;
            }
            return static_cast<int>(reliability::convert(source, dest, reliability::kUpgrade));
        },
        false);
    EXPECT_EQ(static_cast<int>(Outcome::filesystem_error), outcome);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        EXPECT_FALSE(test_support::file_exists(dest + suffix)) << "dest" << suffix << " left";
    }
    EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    if (c.large_wal) {
        EXPECT_TRUE(test_support::read_file(source + "-wal") == wal_bytes) << "its WAL changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PreparationCutShort,
    ::testing::Values(
        LimitCase{"NothingFits", false, [](std::size_t, std::size_t) { return rlim_t{0}; }},
        LimitCase{"OneByte", false, [](std::size_t, std::size_t) { return rlim_t{1}; }},
        LimitCase{"OnePage", false, [](std::size_t, std::size_t) { return rlim_t{4096}; }},
        LimitCase{"AllButOneByte", false,
                  [](std::size_t in_size, std::size_t) { return rlim_t(in_size - 1); }},
        LimitCase{"SessionFitsItsWalDoesNot", true,
                  [](std::size_t in_size, std::size_t in_wal) {
                      return rlim_t((in_size + in_wal) / 2);
                  }}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
