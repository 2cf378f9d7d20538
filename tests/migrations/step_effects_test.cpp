// What every step leaves alone: the tables it does not touch, and the references of the host's
// tables to the tables it rebuilds.
#include "migrations/migration_support.h"
#include "migrations/schema_check.h"
#include "migrations/step_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using migration_support::SampleSession;
using migration_support::Step;
using test_support::DatabaseDump;

// One step together with the sample version it starts from. touched is an exemption list: the
// tables in it are left out of the before and after comparison, so each name added there makes the
// tests check less.
struct StepOnSample {
    const char* name;
    const char* version;
    Step step;
    std::set<std::string> touched;  // tables the step creates, rebuilds, renames, drops or writes
};

// Shared by the upgrade and the downgrade, which work on the same nine tables in opposite
// directions.
const std::set<std::string> kVersionPairTables = {
    "info",          "recall_safe_presets", "recall_safe_fields",  "snapshot", "plug_scope",
    "chainer_scope", "channel_recall_safe", "chainer_recall_safe", "plug"};
// info is not in this set, so the default migration has to leave the version stamp as it found it.
const std::set<std::string> kDefaultMigrationTables = {"snapshot",
                                                       "recall_safe_chainer_param",
                                                       "routing_type",
                                                       "recall_safe_routing",
                                                       "scope_chainer_param",
                                                       "scope_routing",
                                                       "mixer_settings",
                                                       "mixer_settings_delay_comp",
                                                       "mixer_settings_delay_group_scheme"};

class StepEffects : public ::testing::TestWithParam<StepOnSample> {};

// Drops everything up to and including the first colon: x:plug gives plug. Without a colon, npos +
// 1 wraps to 0 and the whole field comes back.
std::string text_of(const std::string& in_dump_field) {
    return in_dump_field.substr(in_dump_field.find(':') + 1);
}

TEST_P(StepEffects, CommitsWithoutADiagnostic) {
    const SampleSession session(GetParam().version);
    // Starts after the sample is built, so that only output of the step itself counts.
    test_support::StderrCapture capture;
    EXPECT_TRUE(migration_support::run_step(session.path(), GetParam().step, 1));
    EXPECT_EQ(capture.text(), "");
}

TEST_P(StepEffects, LeavesEveryOtherTableAsItWas) {
    const SampleSession session(GetParam().version);
    // Both dumps are taken from the same file, the first before the step runs, since the step
    // changes the session in place.
    const DatabaseDump before = test_support::dump_database(session.path());
    ASSERT_TRUE(migration_support::run_step(session.path(), GetParam().step, 1));
    const DatabaseDump after = test_support::dump_database(session.path());

    std::size_t untouched_tables = 0;
    for (const auto& table : before.tables) {
        if (GetParam().touched.count(table.first) == 0) {
            // Counted so that the test cannot pass by comparing nothing, for instance if touched
            // grew to cover most of the sample.
            ++untouched_tables;
            // Has to stop the test when the table is gone, because at() on the next line would
            // throw.
            ASSERT_EQ(after.tables.count(table.first), 1u) << table.first;
            EXPECT_EQ(after.tables.at(table.first), table.second) << table.first;
        }
    }
    EXPECT_GE(untouched_tables, 17u);  // the parents and the host's tables of the samples

    // Definitions (tables and their indexes) of untouched tables, before and after.
    const auto untouched_definitions = [](const DatabaseDump& dump) {
        // Filters by the table name in entry[2]. Unlike the loop above, which walks only the
        // earlier tables, comparing these lists also finds a table that the step added without its
        // being in touched.
        std::vector<std::vector<std::string>> entries;
        for (const auto& entry : dump.schema) {
            if (GetParam().touched.count(text_of(entry[2])) == 0) {
                entries.push_back(entry);
            }
        }
        return entries;
    };
    EXPECT_EQ(untouched_definitions(after), untouched_definitions(before));
}

TEST_P(StepEffects, KeepsTheHostTablesOnSnapshotAndPlug) {
    const SampleSession session(GetParam().version);
    ASSERT_TRUE(migration_support::run_step(session.path(), GetParam().step, 1));

    // Renaming a table in SQLite can rewrite the references that other tables hold to it. A step
    // that renames snapshot away and builds a new one could so leave the marker on the old name;
    // the exact list also rules out a second parent.
    EXPECT_EQ(migration_support::foreign_key_parents(session.path(), "snapshot_marker"),
              std::vector<std::string>{"snapshot"});
    EXPECT_EQ(migration_support::foreign_key_parents(session.path(), "plug_parameter"),
              std::vector<std::string>{"plug"});
    // Neither a definition that mentions a temporary name nor a table of that name may remain,
    // whichever step ran.
    for (const char* old_name : {"snapshot_old", "plug_old", "mixer_settings_old"}) {
        EXPECT_TRUE(migration_support::definitions_naming(session.path(), old_name).empty())
            << old_name;
        EXPECT_FALSE(schema_check::has_table(session.path(), old_name)) << old_name;
    }
}

// In the samples every parent exists, so a reference left on a renamed table shows here.
TEST_P(StepEffects, LeavesNoReferenceToAMissingTable) {
    const SampleSession session(GetParam().version);
    ASSERT_TRUE(migration_support::run_step(session.path(), GetParam().step, 1));
    // SQLite accepts a foreign key to a table that does not exist when the table is created, so a
    // dangling one has to be searched for, table by table.
    for (const std::string& table : schema_check::table_names(session.path())) {
        for (const std::string& parent :
             migration_support::foreign_key_parents(session.path(), table)) {
            EXPECT_TRUE(schema_check::has_table(session.path(), parent))
                << table << " references " << parent;
        }
    }
}

// The version-changing steps each run from their own starting version; the default migration runs
// from both.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepEffects,
    ::testing::Values(
        StepOnSample{"Upgrade", "1.3", Step::upgrade, kVersionPairTables},
        StepOnSample{"Downgrade", "2.0", Step::downgrade, kVersionPairTables},
        StepOnSample{"DefaultOn1_3", "1.3", Step::default_migration, kDefaultMigrationTables},
        StepOnSample{"DefaultOn2_0", "2.0", Step::default_migration, kDefaultMigrationTables}),
    [](const ::testing::TestParamInfo<StepOnSample>& info) {
        return std::string(info.param.name);
    });

}  // namespace
