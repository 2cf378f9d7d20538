// Schema versions as the file stores them, 64-bit integers: the dispatch compares them whole, the
// report gives a number outside its 32-bit fields as MIXER_SESSION_VERSION_OUT_OF_RANGE, and the
// converted file keeps what it held.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

using test_support::Value;

constexpr std::int32_t kOut = MIXER_SESSION_VERSION_OUT_OF_RANGE;

struct WideVersionCase {
    const char* name;
    // The sample the session starts as, and the SQL that sets its info row.
    const char* sample;
    const char* info_sql;
    // The version asked for.
    std::int32_t to_major;
    std::int32_t to_minor;
    mixer_session_step step;
    // The report's fields.
    std::pair<std::int32_t, std::int32_t> before;
    std::pair<std::int32_t, std::int32_t> after;
    // What the converted file's info row holds; an empty storage class for no row.
    Value stored_major;
    Value stored_minor;
};

void PrintTo(const WideVersionCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

const Value kNoRow{"", ""};

const WideVersionCase kCases[] = {
    {"upgrade",
     "1.3",
     "",
     2,
     0,
     MIXER_SESSION_STEP_UPGRADE,
     {1, 3},
     {2, 1},
     test_support::int_value(2),
     test_support::int_value(1)},
    {"downgrade",
     "2.0",
     "",
     1,
     3,
     MIXER_SESSION_STEP_DOWNGRADE,
     {2, 0},
     {1, 3},
     test_support::int_value(1),
     test_support::int_value(3)},
    // Its low 32 bits read 1.3: it must not be upgraded.
    {"major_2_pow_32_plus_1",
     "1.3",
     "UPDATE info SET schema_version_major = 4294967297, schema_version_minor = 3",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {kOut, 3},
     {kOut, 3},
     test_support::int_value(4294967297LL),
     test_support::int_value(3)},
    // Its low 32 bits read 2.0: it must not be downgraded.
    {"major_2_pow_32_plus_2",
     "2.0",
     "UPDATE info SET schema_version_major = 4294967298, schema_version_minor = 0",
     1,
     3,
     MIXER_SESSION_STEP_DEFAULT,
     {kOut, 0},
     {kOut, 0},
     test_support::int_value(4294967298LL),
     test_support::int_value(0)},
    {"minor_2_pow_32",
     "1.3",
     "UPDATE info SET schema_version_major = 3, schema_version_minor = 4294967296",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {3, kOut},
     {3, kOut},
     test_support::int_value(3),
     test_support::int_value(4294967296LL)},
    // Its low 32 bits read 1.0.
    {"major_minus_2_pow_32_plus_1",
     "1.3",
     "UPDATE info SET schema_version_major = -4294967295, schema_version_minor = 0",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {kOut, 0},
     {kOut, 0},
     test_support::int_value(-4294967295LL),
     test_support::int_value(0)},
    // Its low 32 bits read -1, the figure for no row.
    {"major_2_pow_63_minus_1",
     "1.3",
     "UPDATE info SET schema_version_major = 9223372036854775807, schema_version_minor = 3",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {kOut, 3},
     {kOut, 3},
     test_support::int_value(9223372036854775807LL),
     test_support::int_value(3)},
    // The ends of the report's range, and the one 32-bit number outside it.
    {"major_int32_max",
     "1.3",
     "UPDATE info SET schema_version_major = 2147483647, schema_version_minor = -2147483647",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {2147483647, -2147483647},
     {2147483647, -2147483647},
     test_support::int_value(2147483647),
     test_support::int_value(-2147483647)},
    {"major_int32_min",
     "1.3",
     "UPDATE info SET schema_version_major = -2147483648, schema_version_minor = 3",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {kOut, 3},
     {kOut, 3},
     test_support::int_value(-2147483647LL - 1),
     test_support::int_value(3)},
    {"null",
     "1.3",
     "UPDATE info SET schema_version_major = NULL, schema_version_minor = NULL",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {0, 0},
     {0, 0},
     test_support::null_value(),
     test_support::null_value()},
    {"no_row",
     "1.3",
     "DELETE FROM info",
     2,
     0,
     MIXER_SESSION_STEP_DEFAULT,
     {-1, -1},
     {-1, -1},
     kNoRow,
     kNoRow},
};

class WideVersionTest : public ::testing::TestWithParam<WideVersionCase> {
  protected:
    test_support::TempDir dir;
};

TEST_P(WideVersionTest, DispatchAndReportFollowTheStoredVersion) {
    const WideVersionCase& c = GetParam();
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    test_support::build_sample_session(source, c.sample);
    if (c.info_sql[0] != '\0') {
        test_support::exec_sql(source, c.info_sql);
    }

    mixer_session_report report;
    std::memset(&report, 0, sizeof report);
    report.size = sizeof report;
    const mixer_session_status status =
        mixer_session_convert(source.c_str(), dest.c_str(), 1, c.to_major, c.to_minor, &report);

    ASSERT_EQ(MIXER_SESSION_OK, status) << report.message;
    EXPECT_EQ(static_cast<std::int32_t>(c.step), report.step)
        << mixer_session_step_name(static_cast<mixer_session_step>(report.step));
    EXPECT_EQ(c.before, std::make_pair(report.major_before, report.minor_before));
    EXPECT_EQ(c.after, std::make_pair(report.major_after, report.minor_after));
    const test_support::Rows stored =
        test_support::query(dest, "SELECT schema_version_major, schema_version_minor FROM info");
    if (c.stored_major.storage_class.empty()) {
        EXPECT_TRUE(stored.empty());
    } else {
        ASSERT_EQ(1u, stored.size());
        EXPECT_EQ(c.stored_major, stored[0].at(0)) << "major stored: " << stored[0].at(0);
        EXPECT_EQ(c.stored_minor, stored[0].at(1)) << "minor stored: " << stored[0].at(1);
    }
    // The default migration's own table tells it from the version-changing steps.
    EXPECT_EQ(c.step == MIXER_SESSION_STEP_DEFAULT,
              test_support::query_int(
                  dest, "SELECT count(*) FROM sqlite_master WHERE name = 'routing_type'") == 1);
}

INSTANTIATE_TEST_SUITE_P(StoredVersions, WideVersionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WideVersionCase>& in_info) {
                             return std::string(in_info.param.name);
                         });

}  // namespace
