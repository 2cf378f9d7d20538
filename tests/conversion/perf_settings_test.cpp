// The connection settings that convert() applies for a step's large transaction (page cache,
// secure_delete) must change neither the result, nor the all-or-nothing rule (a crash in the middle
// of a step: perf_settings_posix_test.cpp). The sessions here are large enough that the transaction
// spills changed pages into the file before its commit.
#include "conversion/session_converter.h"

#include "perf_settings_cases.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace mixer_session {
namespace {

using test_support::DatabaseDump;
using test_support::TempDir;
using namespace perf_settings_cases;

std::string copy_of(const TempDir& in_dir, const std::string& in_source,
                    const std::string& in_name) {
    const std::string path = in_dir.file(in_name);
    // Without an overwrite option copy_file throws when the target exists, so each name can be
    // used once per folder.
    boost::filesystem::copy_file(in_source, path);
    return path;
}

// The step that convert() would choose, called directly: no connection setting of convert().
bool run_step_directly(SessionConverter& in_converter, const StepCase& in_step) {
    // Must agree with the choice made by convert() for the rows of kSteps: 1.3 to 2.0 upgrades,
    // 2.0 to 1.3 downgrades, and 2.0 to 2.0 falls through to the default migration.
    if (in_step.dest_major == 2 && std::string(in_step.source_version) == "1.3") {
        return in_converter.upgrade_1_3_to_2_0(1);
    }
    // Looks at the destination alone, so a row from 1.3 to 1.3 would also land here; adding one to
    // kSteps needs another condition.
    if (in_step.dest_major == 1) {
        return in_converter.downgrade_2_0_to_1_3(1);
    }
    return in_converter.migrate_default();
}

int pragma_value(sqlite3* in_db, const char* in_pragma) {
    int value = 0;
    // A failed query is recorded but does not stop the test; the caller then gets 0.
    EXPECT_TRUE(query_int(in_db, in_pragma, &value)) << in_pragma;
    return value;
}

TEST_P(PerfSettingsTest, SettingsLeaveTheSameResultAsTheBareStep) {
    const StepCase& step = GetParam();
    const std::string source = build_large_session(dir, step.source_version);
    // Both copies come from one source, so the two runs start from identical bytes.
    const std::string tuned = copy_of(dir, source, "tuned.session");
    const std::string bare = copy_of(dir, source, "bare.session");

    int default_cache_size = 0;
    int default_secure_delete = 0;
    {
        SessionConverter converter;
        converter.open_db(bare.c_str());
        // Read on a fresh connection before the step, so these are the values convert() has to
        // depart from.
        default_cache_size = pragma_value(converter.handle(), "PRAGMA cache_size");
        default_secure_delete = pragma_value(converter.handle(), "PRAGMA secure_delete");
        // convert() turns this on by itself; a step called directly needs it set here, so that the
        // two runs differ only in the tuned settings.
        converter.enable_legacy_alter_table();
        ASSERT_TRUE(run_step_directly(converter, step));
        converter.close();
    }
    {
        SessionConverter converter;
        converter.open_db(tuned.c_str());
        ASSERT_TRUE(converter.convert(1, step.dest_major, step.dest_minor));
        // Otherwise this would compare the bare step with itself.
        EXPECT_NE(default_cache_size, pragma_value(converter.handle(), "PRAGMA cache_size"));
        // These settings belong to the connection, so they must be read before close().
        EXPECT_NE(default_secure_delete, pragma_value(converter.handle(), "PRAGMA secure_delete"));
        converter.close();
    }

    EXPECT_EQ("ok", test_support::query(tuned, "PRAGMA integrity_check")[0][0].bytes);
    const DatabaseDump expected = test_support::dump_database(bare);
    const DatabaseDump actual = test_support::dump_database(tuned);
    EXPECT_EQ(expected.schema, actual.schema);
    for (const auto& table : expected.tables) {
        // The count is checked first because at() throws for a table that is missing. Going table
        // by table lets a failure name the table that differs.
        EXPECT_TRUE(actual.tables.count(table.first) == 1 &&
                    actual.tables.at(table.first) == table.second)
            << "table " << table.first << " differs";
    }
    // The loop visits only expected tables; a surplus one in the tuned file shows up here.
    EXPECT_EQ(expected.tables.size(), actual.tables.size());
}

TEST_P(PerfSettingsTest, FailingLastStatementRollsBackEverySpilledChange) {
    const StepCase& step = GetParam();
    const std::string path = build_large_session(dir, step.source_version);
    test_support::exec_sql(path, step.sabotage_last_statement);
    // Taken after the sabotage, which is itself a schema change and must still be there after the
    // rollback.
    const DatabaseDump before = test_support::dump_database(path);

    test_support::StderrCapture capture;
    {
        SessionConverter converter;
        converter.open_db(path.c_str());
        EXPECT_FALSE(converter.convert(1, step.dest_major, step.dest_minor));
        converter.close();
    }
    EXPECT_EQ(1, test_support::count_diagnostics(capture.text())) << capture.text();
    // Checked before the file is opened again: a new connection could play back a leftover journal
    // and hide that the step had not rolled back by itself.
    EXPECT_FALSE(test_support::file_exists(path + "-journal"));
    EXPECT_EQ("ok", test_support::query(path, "PRAGMA integrity_check")[0][0].bytes);
    EXPECT_TRUE(before == test_support::dump_database(path)) << "the step left changes behind";
}

// Each test runs once per row of kSteps, with the row's name as the last part of the test name,
// such as "Upgrade".
INSTANTIATE_TEST_SUITE_P(Steps, PerfSettingsTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& in_info) {
                             return std::string(in_info.param.name);
                         });

}  // namespace
}  // namespace mixer_session
