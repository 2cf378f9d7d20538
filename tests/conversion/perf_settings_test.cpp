// The connection settings that convert() applies for a step's large transaction (page cache,
// secure_delete) must change neither the result, nor the all-or-nothing rule, nor what a crash in
// the middle of a step leaves. The sessions here are large enough that the transaction spills
// changed pages into the file before its commit.
#include "conversion/session_converter.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace mixer_session {
namespace {

using test_support::DatabaseDump;
using test_support::TempDir;

struct StepCase {
    const char* name;
    const char* source_version;
    int dest_major;
    int dest_minor;
    // Makes the step's last statement fail, after all its large changes.
    const char* sabotage_last_statement;
};

const StepCase kSteps[] = {
    {"Upgrade", "1.3", 2, 0,
     "DROP INDEX idx_plug; CREATE INDEX idx_plug ON snapshot_marker ( snapshot_id );"},
    {"Downgrade", "2.0", 1, 3,
     "DROP INDEX idx_plug; CREATE INDEX idx_plug ON snapshot_marker ( snapshot_id );"},
    {"DefaultMigration", "2.0", 2, 0,
     "CREATE TRIGGER keep_schemes BEFORE DELETE ON mixer_settings_delay_comp "
     "BEGIN SELECT RAISE(ABORT, 'kept'); END;"},
};

std::ostream& operator<<(std::ostream& out, const StepCase& in_step) {
    return out << in_step.name;
}

// A sample session with some 60 000 snapshots and 100 000 plugs more: every step rewrites
// well over SQLite's page cache, whatever convert() sets it to.
std::string build_large_session(const TempDir& in_dir, const std::string& in_version) {
    const std::string path = in_dir.file("source-" + in_version + ".session");
    test_support::build_sample_session(path, in_version);
    const std::string recall_safe_column = in_version == "1.3" ? ", recall_safe" : "";
    const std::string recall_safe_value = in_version == "1.3" ? ", 'false'" : "";
    test_support::exec_sql(
        path,
        "BEGIN;"
        "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 60000) "
        "INSERT INTO snapshot (id, number, name, note, info) "
        "SELECT 100 + i, 1000 + i, 'bulk ' || i, printf('%0160d', i), 'info ' || i FROM seq;"
        "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 100000) "
        "INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, "
        "hot_plugin, vendor_name" +
            recall_safe_column +
            ") SELECT 100 + i, 1 + i % 6, 100 + i, 'Bulk plug-in', i, 'false', 'true', -1, "
            "'Vendor ' || (i % 50)" +
            recall_safe_value +
            " FROM seq;"
            "COMMIT;");
    return path;
}

std::string copy_of(const TempDir& in_dir, const std::string& in_source,
                    const std::string& in_name) {
    const std::string path = in_dir.file(in_name);
    boost::filesystem::copy_file(in_source, path);
    return path;
}

// The step that convert() would choose, called directly: no connection setting of convert().
bool run_step_directly(SessionConverter& in_converter, const StepCase& in_step) {
    if (in_step.dest_major == 2 && std::string(in_step.source_version) == "1.3") {
        return in_converter.upgrade_1_3_to_2_0(1);
    }
    if (in_step.dest_major == 1) {
        return in_converter.downgrade_2_0_to_1_3(1);
    }
    return in_converter.migrate_default();
}

int pragma_value(sqlite3* in_db, const char* in_pragma) {
    int value = 0;
    EXPECT_TRUE(query_int(in_db, in_pragma, &value)) << in_pragma;
    return value;
}

class PerfSettingsTest : public ::testing::TestWithParam<StepCase> {
  protected:
    TempDir dir;
};

TEST_P(PerfSettingsTest, SettingsLeaveTheSameResultAsTheBareStep) {
    const StepCase& step = GetParam();
    const std::string source = build_large_session(dir, step.source_version);
    const std::string tuned = copy_of(dir, source, "tuned.session");
    const std::string bare = copy_of(dir, source, "bare.session");

    int default_cache_size = 0;
    int default_secure_delete = 0;
    {
        SessionConverter converter;
        converter.open_db(bare.c_str());
        default_cache_size = pragma_value(converter.handle(), "PRAGMA cache_size");
        default_secure_delete = pragma_value(converter.handle(), "PRAGMA secure_delete");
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
        EXPECT_NE(default_secure_delete, pragma_value(converter.handle(), "PRAGMA secure_delete"));
        converter.close();
    }

    EXPECT_EQ("ok", test_support::query(tuned, "PRAGMA integrity_check")[0][0].bytes);
    const DatabaseDump expected = test_support::dump_database(bare);
    const DatabaseDump actual = test_support::dump_database(tuned);
    EXPECT_EQ(expected.schema, actual.schema);
    for (const auto& table : expected.tables) {
        EXPECT_TRUE(actual.tables.count(table.first) == 1 &&
                    actual.tables.at(table.first) == table.second)
            << "table " << table.first << " differs";
    }
    EXPECT_EQ(expected.tables.size(), actual.tables.size());
}

TEST_P(PerfSettingsTest, FailingLastStatementRollsBackEverySpilledChange) {
    const StepCase& step = GetParam();
    const std::string path = build_large_session(dir, step.source_version);
    test_support::exec_sql(path, step.sabotage_last_statement);
    const DatabaseDump before = test_support::dump_database(path);

    test_support::StderrCapture capture;
    {
        SessionConverter converter;
        converter.open_db(path.c_str());
        EXPECT_FALSE(converter.convert(1, step.dest_major, step.dest_minor));
        converter.close();
    }
    EXPECT_EQ(1, test_support::count_diagnostics(capture.text())) << capture.text();
    EXPECT_FALSE(test_support::file_exists(path + "-journal"));
    EXPECT_EQ("ok", test_support::query(path, "PRAGMA integrity_check")[0][0].bytes);
    EXPECT_TRUE(before == test_support::dump_database(path)) << "the step left changes behind";
}

// A process that dies in the middle of a step, after SQLite has already written changed pages
// into the file, leaves a hot rollback journal; the next connection restores the file from it.
TEST_P(PerfSettingsTest, CrashAfterSpillsLeavesAJournalThatRestoresTheFile) {
    const StepCase& step = GetParam();
    const std::string path = build_large_session(dir, step.source_version);
    const DatabaseDump before = test_support::dump_database(path);
    struct stat original;
    ASSERT_EQ(0, ::stat(path.c_str(), &original));

    struct CrashWatch {
        std::string path;
        off_t original_size;
    };
    const int status = test_support::run_in_child(
        [&]() {
            SessionConverter converter;
            converter.open_db(path.c_str());
            CrashWatch watch{path, original.st_size};
            // Dies, without any rollback, as soon as the file has grown: pages of the open
            // transaction have then been written into it.
            sqlite3_progress_handler(
                converter.handle(), 1000,
                [](void* in_watch) -> int {
                    const CrashWatch* watch = static_cast<const CrashWatch*>(in_watch);
                    struct stat now;
                    if (::stat(watch->path.c_str(), &now) == 0 &&
                        now.st_size > watch->original_size) {
                        ::_exit(42);
                    }
                    return 0;
                },
                &watch);
            converter.convert(1, step.dest_major, step.dest_minor);
            return 0;  // the step finished without ever writing into the file
        },
        false);
    ASSERT_EQ(42, status) << "the step never wrote into the file before its commit";
    ASSERT_TRUE(test_support::file_exists(path + "-journal"));

    // The next connection that may write plays the hot journal back.
    test_support::exec_sql(path, "SELECT count(*) FROM sqlite_master;");
    EXPECT_FALSE(test_support::file_exists(path + "-journal"));
    EXPECT_EQ("ok", test_support::query(path, "PRAGMA integrity_check")[0][0].bytes);
    EXPECT_TRUE(before == test_support::dump_database(path)) << "the crash left changes behind";
}

INSTANTIATE_TEST_SUITE_P(Steps, PerfSettingsTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& in_info) {
                             return std::string(in_info.param.name);
                         });

}  // namespace
}  // namespace mixer_session
