// The steps whose connection settings the perf-settings tests check, on sessions large enough
// that a step's transaction spills changed pages into the file before its commit.
#ifndef MIXER_SESSION_TESTS_CONVERSION_PERF_SETTINGS_CASES_H
#define MIXER_SESSION_TESTS_CONVERSION_PERF_SETTINGS_CASES_H

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace perf_settings_cases {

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

inline std::ostream& operator<<(std::ostream& out, const StepCase& in_step) {
    return out << in_step.name;
}

// A sample session with some 60 000 snapshots and 100 000 plugs more: every step rewrites
// well over SQLite's page cache, whatever convert() sets it to.
inline std::string build_large_session(const TempDir& in_dir, const std::string& in_version) {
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

class PerfSettingsTest : public ::testing::TestWithParam<StepCase> {
  protected:
    TempDir dir;
};

}  // namespace perf_settings_cases

#endif
