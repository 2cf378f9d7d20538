// The default migration: snapshot tempo, the routing and chainer-parameter tables, the renamed
// delay table and the rebuilt mixer settings with the delay rule.
#include "migrations/expected_shapes.h"
#include "migrations/migration_support.h"
#include "migrations/schema_check.h"
#include "migrations/step_runner.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using migration_support::SampleSession;
using migration_support::Step;
using test_support::int_value;
using test_support::null_value;
using test_support::real_value;
using test_support::Row;
using test_support::Rows;
using test_support::text_value;
using test_support::Value;

// Returns the step's own success flag, so a test can assert on it before it looks at the migrated
// file.
bool migrate(const SampleSession& in_session) {
    return migration_support::run_step(in_session.path(), Step::default_migration);
}

// The parameter is the sample's schema version. Both versions have to end in the same shapes, so
// the tests below make no distinction between them.
class DefaultMigrationOnSample : public ::testing::TestWithParam<const char*> {};

TEST_P(DefaultMigrationOnSample, GivesTheDefaultShapes) {
    const SampleSession session(GetParam());
    ASSERT_TRUE(migrate(session));

    for (const schema_check::TableShape& shape : expected_shapes::default_migration()) {
        EXPECT_TRUE(schema_check::has_shape(session.path(), shape)) << shape.name;
    }
    EXPECT_EQ(
        session.rows("SELECT id, name FROM routing_type ORDER BY rowid"),
        (Rows{{int_value(0), text_value("Source")}, {int_value(1), text_value("Destination")}}));
    // These tables are created by the step but get no rows from it; only routing_type is filled,
    // with the two rows checked above.
    for (const char* empty : {"recall_safe_chainer_param", "recall_safe_routing",
                              "scope_chainer_param", "scope_routing"}) {
        EXPECT_TRUE(session.rows(std::string("SELECT * FROM ") + empty).empty()) << empty;
    }
    // The lookup has no type filter, so it would find any schema object of that name, not just an
    // index.
    EXPECT_TRUE(session.rows("SELECT name FROM sqlite_master WHERE name = 'idx_snapshot'").empty());
}

TEST_P(DefaultMigrationOnSample, KeepsEverySnapshotWithTheDefaultTempo) {
    const SampleSession session(GetParam());
    const char* const columns = "SELECT id, number, name, note, info FROM snapshot ORDER BY id";
    const Rows before = session.rows(columns);
    // Guards the comparison below: if the sample had no snapshots, two empty results would compare
    // equal and prove nothing.
    ASSERT_EQ(before.size(), 4u);

    ASSERT_TRUE(migrate(session));

    EXPECT_EQ(session.rows(columns), before);
    // DISTINCT folds the four snapshots into one row, so a single snapshot with another tempo, or
    // with NULL, would add a second row and fail the check.
    EXPECT_EQ(session.rows("SELECT DISTINCT tempo FROM snapshot"), (Rows{{real_value(120.0)}}));
}

INSTANTIATE_TEST_SUITE_P(Samples, DefaultMigrationOnSample, ::testing::Values("1.3", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so the dot in "1.3" rules out using the parameter itself.
                             return info.param[0] == '1' ? std::string("Schema1_3")
                                                         : std::string("Schema2_0");
                         });

// The INSERT statements below match their values to these names by position, so a change of order
// here must be repeated in each VALUES list. delay_comp stays last because DelayRule appends its
// value at the end.
const char* const kOldSettingsColumns =
    "bus_mode, mixer_channel_count, lock_plug, lock_route, lock_surface, lock_password, "
    "load_session_opt, load_fullscreen, load_separate, sample_rate, user_sample_rate, "
    "processing_buffer_size, recovery_type, aux_busses_count, mtx_busses_count, autosave_type, "
    "autosave_interval, rigcore_channels, daw_channels, solo_mode, sample_rate_preference, "
    "delay_comp";

TEST(DefaultMigration, CopiesEverySettingIntoItsNewColumn) {
    const SampleSession session("2.0");
    // A second row after the sample's, with a distinct value in every column, shows where each
    // old column lands.
    session.exec(std::string("INSERT INTO mixer_settings (") + kOldSettingsColumns +
                 ") VALUES (101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, "
                 "114, 115, 116, 117, 118, 119, 120, 121, 2)");

    ASSERT_TRUE(migrate(session));

    const auto i = int_value;
    const Value f = text_value("false");
    const Value t = text_value("true");
    // New column order: bus_mode, mixer_channel_count, delay_group_scheme, use_plgs_delay_comp,
    // lock_plug, lock_route, lock_surface, lock_password, load_session_opt, load_fullscreen,
    // load_separate, sample_rate, processing_buffer_size, recovery_type, aux_busses_count,
    // autosave_interval, mtx_busses_count, autosave_type, rigcore_channels, daw_channels,
    // user_sample_rate, solo_mode, mute_mode, sample_rate_preference, cue_alt_mode,
    // cue_alt_track_type, cue_alt_track_index. The first row's automatic delay decides the
    // scheme of both rows.
    EXPECT_EQ(session.rows("SELECT * FROM mixer_settings ORDER BY rowid"),
              (Rows{{i(0),  i(1),  i(1), f,      f,     t,    f,      f,    i(1),
                     t,     f,     i(1), i(256), i(1),  i(1), i(300), i(0), i(1),
                     i(16), i(32), i(1), i(0),   i(-1), i(0), i(0),   i(4), i(0)},
                    {i(101), i(102), i(1),   f,      i(103), i(104), i(105), i(106), i(107),
                     i(108), i(109), i(110), i(112), i(113), i(114), i(117), i(115), i(116),
                     i(118), i(119), i(111), i(120), i(-1),  i(121), i(0),   i(4),   i(0)}}));
}

struct DelayCase {
    const char* name;
    std::vector<std::optional<int>> old_delays;  // one settings row each, in this order
    // Empty only in the case without old rows, where no new row exists to hold a scheme.
    std::optional<int> scheme;                   // every new row's delay_group_scheme
};

class DelayRule : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayRule, ChoosesTheSchemeOfEveryRowFromTheFirstOldRow) {
    const DelayCase& c = GetParam();
    const SampleSession session("1.3");
    // The replacement table accepts a NULL delay and starts without rows, so the first delay
    // inserted below really is the first old row.
    session.exec(migration_support::nullable_mixer_settings_sql());
    for (const std::optional<int>& delay : c.old_delays) {
        session.exec(std::string("INSERT INTO mixer_settings (") + kOldSettingsColumns +
                     ") VALUES (0, 1, 'false', 'true', 'false', 'false', 1, 'true', 'false', 1, "
                     "1, 256, 1, 1, 0, 1, 300, 16, 32, 0, 0, " +
                     (delay ? std::to_string(*delay) : std::string("NULL")) + ")");
    }

    ASSERT_TRUE(migrate(session));

    Rows expected;
    // One expected row per old row, all with the same scheme: {2, -1, 0} expects 2, 2, 2. With no
    // old rows the loop body never runs, so the empty scheme is not dereferenced.
    for (std::size_t row = 0; row < c.old_delays.size(); ++row) {
        expected.push_back(Row{int_value(*c.scheme)});
    }
    EXPECT_EQ(session.rows("SELECT delay_group_scheme FROM mixer_settings ORDER BY rowid"),
              expected);
}

// On its own, -1 becomes 1, NULL becomes 0, and 0 and 2 stay as they are. The two multi-row cases
// put differing delays after the first row to show that these have no influence.
INSTANTIATE_TEST_SUITE_P(Cases, DelayRule,
                         ::testing::Values(DelayCase{"AutomaticBecomesOne", {-1}, 1},
                                           DelayCase{"OffStaysZero", {0}, 0},
                                           DelayCase{"TwoStaysTwo", {2}, 2},
                                           DelayCase{"NullReadsAsZero", {std::nullopt}, 0},
                                           DelayCase{"NoSettingsRow", {}, std::nullopt},
                                           DelayCase{"FirstRowDecidesForAll", {2, -1, 0}, 2},
                                           DelayCase{"FirstRowAutomaticDecidesForAll", {-1, 2}, 1}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DefaultMigration, RenamesTheDelayTableWithoutItsAutomaticScheme) {
    const SampleSession session("1.3");
    // A table of the host that references the delay table by its old name.
    session.exec(
        "CREATE TABLE delay_preset ( id integer NOT NULL, delay_comp_id integer, "
        "CONSTRAINT Pk_delay_preset PRIMARY KEY ( id ), FOREIGN KEY ( delay_comp_id ) "
        "REFERENCES mixer_settings_delay_comp( id ) ON DELETE CASCADE ON UPDATE CASCADE )");
    const Rows before = session.rows("SELECT * FROM mixer_settings_delay_comp ORDER BY id");
    // The check on the renamed table skips the first row of this result, which is right only if
    // that row is the automatic scheme, id -1.
    ASSERT_EQ(before.front().front(), int_value(-1));
    std::vector<std::string> problems;
    // The shape has to be read before the step runs, because the table can't be found under this
    // name afterwards.
    const auto old_shape =
        schema_check::read_shape(session.path(), "mixer_settings_delay_comp", &problems);
    ASSERT_TRUE(old_shape);

    ASSERT_TRUE(migrate(session));

    EXPECT_FALSE(schema_check::has_table(session.path(), "mixer_settings_delay_comp"));
    EXPECT_EQ(session.rows("SELECT * FROM mixer_settings_delay_group_scheme ORDER BY id"),
              Rows(before.begin() + 1, before.end()));
    schema_check::TableShape renamed = *old_shape;
    // Only the name is changed, so the comparison demands that columns and keys come through the
    // rename untouched.
    renamed.name = "mixer_settings_delay_group_scheme";
    EXPECT_TRUE(schema_check::has_shape(session.path(), renamed));
    // By default SQLite rewrites foreign keys in other tables when their parent is renamed. Here
    // the host's table must keep its declaration as written, naming the old table even though that
    // no longer exists.
    EXPECT_EQ(migration_support::foreign_key_parents(session.path(), "delay_preset"),
              std::vector<std::string>{"mixer_settings_delay_comp"});
}

TEST(DefaultMigration, RefusesToRunTwice) {
    const SampleSession session("2.0");
    ASSERT_TRUE(migrate(session));
    const test_support::DatabaseDump once = test_support::dump_database(session.path());

    std::string diagnostics;
    // Starts as true so that only a result really returned by the second run can satisfy the check
    // for false.
    bool second = true;
    {
        // The capture lasts only for this block, so its text is copied out before the block ends.
        test_support::StderrCapture capture;
        second = migrate(session);
        diagnostics = capture.text();
    }

    EXPECT_FALSE(second);
    EXPECT_TRUE(test_support::dump_database(session.path()) == once);
    EXPECT_EQ(test_support::count_diagnostics(diagnostics), 1);
    // The second run stops at a table the first one created, and the equal dumps show that it left
    // nothing behind.
    EXPECT_NE(diagnostics.find("table recall_safe_chainer_param already exists"), std::string::npos)
        << diagnostics;
}

// The parameter is the name of the one setting that is NULL in the old row.
class NullSetting : public ::testing::TestWithParam<std::string> {};

TEST_P(NullSetting, MakesTheCopyFailAndKeepsTheOldSettings) {
    const SampleSession session("1.3");
    session.exec(migration_support::nullable_mixer_settings_sql());
    session.exec(std::string("INSERT INTO mixer_settings (") + kOldSettingsColumns +
                 ") VALUES (0, 1, 'false', 'true', 'false', 'false', 1, 'true', 'false', 1, 1, "
                 "256, 1, 1, 0, 1, 300, 16, 32, 0, 0, -1)");
    // No WHERE clause is needed, as the row just inserted is the only one.
    session.exec("UPDATE mixer_settings SET " + GetParam() + " = NULL");
    // Taken after the preparation, so the state to be restored includes the NULL itself.
    const test_support::DatabaseDump before = test_support::dump_database(session.path());

    std::string diagnostics;
    bool result = true;
    {
        test_support::StderrCapture capture;
        result = migrate(session);
        diagnostics = capture.text();
    }

    EXPECT_FALSE(result);
    EXPECT_TRUE(test_support::dump_database(session.path()) == before);
    // SQLite names the table being written, so the new table already bears the name mixer_settings
    // while the rows are copied.
    EXPECT_NE(diagnostics.find("NOT NULL constraint failed: mixer_settings." + GetParam()),
              std::string::npos)
        << diagnostics;
}

// delay_comp is not among the copied settings: a NULL there is read as zero, as DelayRule shows,
// and does not fail the step.
INSTANTIATE_TEST_SUITE_P(CopiedColumns, NullSetting,
                         ::testing::ValuesIn(migration_support::copied_settings()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
