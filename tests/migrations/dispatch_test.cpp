// The version dispatch seen from the library's boundary: each pair (stored version, requested
// version) runs its step, recognised by what the step does to the converted copy.
#include "migrations/migration_support.h"
#include "migrations/schema_check.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using migration_support::SampleSession;
using test_support::int_value;
using test_support::Rows;

// default_migration stands for every pair that is not exactly 1.3 to 2.0 or 2.0 to 1.3.
enum class Effect { upgrade, downgrade, default_migration };

// One row of the table below. The version names the sample file to start from; the SQL in prepare
// may then change the version stored in it, so the two can differ.
struct DispatchCase {
    const char* name;
    const char* version;
    const char* prepare;  // SQL run on the sample before the conversion, or empty
    std::int32_t dest_major;
    std::int32_t dest_minor;
    Effect effect;
};

// The test edits the result by position: row[0] is the id, row[1] and row[2] the version, row[3]
// the application type. Keep the column order in step with those indexes.
const char* const kInfo =
    "SELECT id, schema_version_major, schema_version_minor, application_type FROM info "
    "ORDER BY id";
// The high half is 1 and the low half is 0, while the test expects 1 in application_type. Storing
// the low 32 bits would give 0 and fail.
constexpr std::uint64_t kApplicationType = std::uint64_t{1} << 32;

// Which step's shapes the converted file has. The samples start with the 1.3 or 2.0 tables and
// without routing_type, so a conversion that did nothing shows as neither.
const char* effect_seen(const std::string& in_path) {
    // routing_type is looked at first and decides alone, because the default migration is
    // recognised by that table whatever the other two say. Without it, exactly one of the other
    // two tables must exist; both or neither gives "unknown".
    const bool routing = schema_check::has_table(in_path, "routing_type");
    const bool presets = schema_check::has_table(in_path, "recall_safe_presets");
    const bool chainer_recall_safe = schema_check::has_table(in_path, "chainer_recall_safe");
    if (routing) {
        return "default migration";
    }
    if (chainer_recall_safe && !presets) {
        return "2.0 tables";
    }
    if (presets && !chainer_recall_safe) {
        return "1.3 tables";
    }
    return "unknown";
}

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// Converts a prepared sample into a second file and checks two things there: which tables exist
// and what the info rows hold. The expected rows are taken from the source before the conversion
// and then edited, so anything a step should leave alone is compared too.
TEST_P(Dispatch, RunsTheStepOfThePair) {
    const DispatchCase& c = GetParam();
    const SampleSession session(c.version);
    if (*c.prepare != '\0') {
        session.exec(c.prepare);
    }
    Rows expected_info = session.rows(kInfo);
    // Goes by the sample file, not by the stored version: From1_2To2_0 rewrites the version of a
    // 1.3 sample, whose tables keep their 1.3 shapes.
    const bool from_1_3 = std::string(c.version) == "1.3";
    const char* expected_effect = "default migration";
    if (c.effect != Effect::default_migration) {
        expected_effect = c.effect == Effect::upgrade ? "2.0 tables" : "1.3 tables";
        // Both steps set the application type in every row but stamp the version only where the id
        // is 0. FirstOfSeveralInfoRows ends with 2.1 in row 0 and an untouched 2.0 in row 1;
        // VersionRowNotZero keeps 2.0 in its row 5. For the default migration this loop is
        // skipped, so the info rows must come through unchanged.
        for (auto& row : expected_info) {
            row[3] = int_value(1);
            if (row[0] == int_value(0)) {
                row[1] = int_value(c.effect == Effect::upgrade ? 2 : 1);
                row[2] = int_value(c.effect == Effect::upgrade ? 1 : 3);
            }
        }
    }
    // Checks the starting tables, so that the effect found later can only come from the
    // conversion.
    ASSERT_STREQ(effect_seen(session.path()), from_1_3 ? "1.3 tables" : "2.0 tables");
    const std::string converted = session.path() + ".converted";

    EXPECT_TRUE(KVTR_ConvertSession(session.path().c_str(), converted.c_str(), kApplicationType,
                                    c.dest_major, c.dest_minor));

    EXPECT_STREQ(effect_seen(converted), expected_effect);
    EXPECT_EQ(test_support::query(converted, kInfo), expected_info);
}

// Only an exact match of major and minor selects a step: a request for 2.1 or a stored 1.2 falls
// to the default migration. So do a missing row and a NULL version, even when the request is -1.-1
// or 0.0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Dispatch,
    ::testing::Values(
        DispatchCase{"From1_3To2_0", "1.3", "", 2, 0, Effect::upgrade},
        DispatchCase{"From2_0To1_3", "2.0", "", 1, 3, Effect::downgrade},
        DispatchCase{"From1_3To1_3", "1.3", "", 1, 3, Effect::default_migration},
        DispatchCase{"From2_0To2_0", "2.0", "", 2, 0, Effect::default_migration},
        DispatchCase{"From1_3To2_1", "1.3", "", 2, 1, Effect::default_migration},
        DispatchCase{"From2_0To1_2", "2.0", "", 1, 2, Effect::default_migration},
        DispatchCase{"From1_3To3_0", "1.3", "", 3, 0, Effect::default_migration},
        DispatchCase{"From2_1To1_3", "2.0", "UPDATE info SET schema_version_minor = 1", 1, 3,
                     Effect::default_migration},
        DispatchCase{"From1_2To2_0", "1.3", "UPDATE info SET schema_version_minor = 2", 2, 0,
                     Effect::default_migration},
        DispatchCase{"NoInfoRowTo2_0", "1.3", "DELETE FROM info", 2, 0, Effect::default_migration},
        DispatchCase{"NoInfoRowTo1_3", "2.0", "DELETE FROM info", 1, 3, Effect::default_migration},
        DispatchCase{"NullVersionTo2_0", "1.3",
                     "UPDATE info SET schema_version_major = NULL, schema_version_minor = NULL", 2,
                     0, Effect::default_migration},
        DispatchCase{"NullVersionTo0_0", "2.0",
                     "UPDATE info SET schema_version_major = NULL, schema_version_minor = NULL", 0,
                     0, Effect::default_migration},
        DispatchCase{"NoInfoRowToMinusOne", "1.3", "DELETE FROM info", -1, -1,
                     Effect::default_migration},
        // The version is read from the first row; only the row with id 0 is stamped.
        DispatchCase{"FirstOfSeveralInfoRows", "1.3",
                     "INSERT INTO info (id, schema_version_major, schema_version_minor) "
                     "VALUES (1, 2, 0)",
                     2, 0, Effect::upgrade},
        DispatchCase{"VersionRowNotZero", "2.0", "UPDATE info SET id = 5", 1, 3,
                     Effect::downgrade}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
        // GoogleTest builds the test's name from this text, so it must be unique and free of dots
        // and spaces, hence 1_3 for 1.3.
        return std::string(info.param.name);
    });

}  // namespace
