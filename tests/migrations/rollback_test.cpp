// A step that fails is undone completely: the file keeps every row and its whole stored schema,
// the version stamp included; one diagnostic text is written and the step reports false.
#include "migrations/migration_support.h"
#include "migrations/step_runner.h"

#include <gtest/gtest.h>

namespace {

using migration_support::SampleSession;
using migration_support::Step;

struct FailureCase {
    const char* name;
    const char* version;
    Step step;
    const char* prepare;  // SQL that makes one statement of the step fail
    const char* message;  // SQLite's message, as the diagnostic carries it
    const char* sql;      // the failing statement, as the diagnostic carries it
};

class StepFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StepFailure, RollsBackEverything) {
    const FailureCase& c = GetParam();
    const SampleSession session(c.version);
    session.exec(c.prepare);
    const test_support::DatabaseDump before = test_support::dump_database(session.path());

    bool result = true;
    std::string diagnostics;
    {
        test_support::StderrCapture capture;
        result = migration_support::run_step(session.path(), c.step, 1);
        diagnostics = capture.text();
    }

    EXPECT_FALSE(result);
    EXPECT_TRUE(test_support::dump_database(session.path()) == before);
    EXPECT_EQ(test_support::count_diagnostics(diagnostics), 1) << diagnostics;
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back(), '\n');
    EXPECT_NE(diagnostics.find(c.message), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find(c.sql), std::string::npos) << diagnostics;
}

// An index of the same name on another table makes the last statement of the version-pair steps
// fail; a trigger that refuses to delete the automatic scheme does the same for the default
// migration. The other cases fail earlier, at the first statement that meets an unexpected schema.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepFailure,
    ::testing::Values(
        FailureCase{"UpgradeAtItsLastStatement", "1.3", Step::upgrade,
                    "DROP INDEX idx_plug; CREATE INDEX idx_plug ON chainer ( name );",
                    "index idx_plug already exists",
                    "CREATE INDEX idx_plug ON plug ( chainer_id )"},
        FailureCase{"DowngradeAtItsLastStatement", "2.0", Step::downgrade,
                    "DROP INDEX idx_plug; CREATE INDEX idx_plug ON chainer ( name );",
                    "index idx_plug already exists",
                    "CREATE INDEX idx_plug ON plug ( chainer_id )"},
        FailureCase{"DefaultAtItsLastStatement", "1.3", Step::default_migration,
                    "CREATE TRIGGER keep_automatic BEFORE DELETE ON mixer_settings_delay_comp "
                    "BEGIN SELECT RAISE(ABORT, 'automatic scheme kept'); END;",
                    "automatic scheme kept",
                    "DELETE FROM mixer_settings_delay_group_scheme WHERE id = -1"},
        FailureCase{"UpgradeWithoutPlugScope", "1.3", Step::upgrade, "DROP TABLE plug_scope;",
                    "no such table: plug_scope", "DROP TABLE plug_scope"},
        FailureCase{"UpgradeOverAChainerRecallSafeTable", "1.3", Step::upgrade,
                    "CREATE TABLE chainer_recall_safe ( id integer );",
                    "table chainer_recall_safe already exists", "CREATE TABLE chainer_recall_safe"},
        FailureCase{"DowngradeOverARecallSafePresetsTable", "2.0", Step::downgrade,
                    "CREATE TABLE recall_safe_presets ( id integer );",
                    "table recall_safe_presets already exists", "CREATE TABLE recall_safe_presets"},
        FailureCase{"DowngradeOverAnIdxSnapshot", "2.0", Step::downgrade,
                    "CREATE INDEX idx_snapshot ON chainer ( color );",
                    "index idx_snapshot already exists", "CREATE INDEX idx_snapshot"},
        FailureCase{"DefaultWithoutDelayCompensation", "2.0", Step::default_migration,
                    "DROP TABLE mixer_settings_delay_comp;",
                    "no such table: mixer_settings_delay_comp",
                    "ALTER TABLE mixer_settings_delay_comp RENAME TO "
                    "mixer_settings_delay_group_scheme"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
