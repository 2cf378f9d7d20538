// The info rows the version-changing steps write: the application type as 0 or 1 in every row,
// the version only in the row with id 0.
#include "migrations/migration_support.h"
#include "migrations/step_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using migration_support::SampleSession;
using migration_support::Step;
using test_support::int_value;
using test_support::null_value;
using test_support::Rows;

// One run of a step: the version of the sample it starts from, the version expected in row 0
// afterwards, and the application type as passed in and as it must be stored.
struct StampCase {
    // Becomes part of the test's name, so GoogleTest needs it to be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* version;
    Step step;
    std::int64_t major;
    std::int64_t minor;
    std::uint64_t application_type;
    std::int64_t stored_application_type;
};

class VersionStamp : public ::testing::TestWithParam<StampCase> {};

const char* const kInfo =
    "SELECT id, schema_version_major, schema_version_minor, application_type FROM info "
    "ORDER BY id";

TEST_P(VersionStamp, WritesTheTypeEverywhereAndTheVersionInRowZero) {
    const StampCase& c = GetParam();
    const SampleSession session(c.version);
    // Row 1 holds values that no step writes, and row 2 holds NULL versions. A step that stamps
    // the version without looking at the id would overwrite both.
    session.exec(
        "INSERT INTO info (id, schema_version_major, schema_version_minor, application_type) "
        "VALUES (1, 7, 9, 5), (2, NULL, NULL, 0)");

    ASSERT_TRUE(migration_support::run_step(session.path(), c.step, c.application_type));

    const std::int64_t type = c.stored_application_type;
    // Row 1 keeps 7 and 9 while its type 5 is replaced, and row 2 keeps its NULLs.
    EXPECT_EQ(session.rows(kInfo),
              (Rows{{int_value(0), int_value(c.major), int_value(c.minor), int_value(type)},
                    {int_value(1), int_value(7), int_value(9), int_value(type)},
                    {int_value(2), null_value(), null_value(), int_value(type)}}));
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The large types catch narrowing: the low 32 bits of 2^32 are all zero, so a cut to 32 bits would
// store 0 instead of 1. 2^63 is negative when read as a signed 64-bit number, so a "greater than
// zero" test on that would fail too.
INSTANTIATE_TEST_SUITE_P(
    Steps, VersionStamp,
    ::testing::Values(
        StampCase{"UpgradeZero", "1.3", Step::upgrade, 2, 1, 0, 0},
        StampCase{"UpgradeOne", "1.3", Step::upgrade, 2, 1, 1, 1},
        StampCase{"UpgradeTwoToThe32", "1.3", Step::upgrade, 2, 1, std::uint64_t{1} << 32, 1},
        StampCase{"UpgradeTopBit", "1.3", Step::upgrade, 2, 1, std::uint64_t{1} << 63, 1},
        StampCase{"UpgradeAllBits", "1.3", Step::upgrade, 2, 1, kMax, 1},
        StampCase{"DowngradeZero", "2.0", Step::downgrade, 1, 3, 0, 0},
        StampCase{"DowngradeSeven", "2.0", Step::downgrade, 1, 3, 7, 1},
        StampCase{"DowngradeTwoToThe32", "2.0", Step::downgrade, 1, 3, std::uint64_t{1} << 32, 1},
        StampCase{"DowngradeAllBits", "2.0", Step::downgrade, 1, 3, kMax, 1}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// Here major and minor are the version the sample already has, which must still be there after the
// step.
struct NoRowZeroCase {
    const char* version;
    Step step;
    std::int64_t major;
    std::int64_t minor;
};

class WithoutRowZero : public ::testing::TestWithParam<NoRowZeroCase> {};

TEST_P(WithoutRowZero, KeepsTheStoredVersion) {
    const NoRowZeroCase& c = GetParam();
    const SampleSession session(c.version);
    // Moves the sample's single info row from id 0 to id 3, so that the step finds no row to stamp
    // with a version.
    session.exec("UPDATE info SET id = 3");

    ASSERT_TRUE(migration_support::run_step(session.path(), c.step, std::uint64_t{1} << 32));

    // The type is still written, as 1 for 2^32, although the version stays as it was.
    EXPECT_EQ(session.rows(kInfo),
              (Rows{{int_value(3), int_value(c.major), int_value(c.minor), int_value(1)}}));
}

// The expected versions are those of the starting samples: 1.3 stays 1.3 through an upgrade, and
// 2.0 stays 2.0 through a downgrade.
INSTANTIATE_TEST_SUITE_P(Steps, WithoutRowZero,
                         ::testing::Values(NoRowZeroCase{"1.3", Step::upgrade, 1, 3},
                                           NoRowZeroCase{"2.0", Step::downgrade, 2, 0}));

}  // namespace
