// What a crash in the middle of a step leaves with convert()'s connection settings: a hot
// journal that restores the file. POSIX: the step runs in a forked child that dies.
#include "conversion/session_converter.h"

#include "perf_settings_cases.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace mixer_session {
namespace {

using test_support::DatabaseDump;
using namespace perf_settings_cases;

class PerfSettingsCrashTest : public PerfSettingsTest {};

// A process that dies in the middle of a step, after SQLite has already written changed pages
// into the file, leaves a hot rollback journal; the next connection restores the file from it.
TEST_P(PerfSettingsCrashTest, CrashAfterSpillsLeavesAJournalThatRestoresTheFile) {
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

INSTANTIATE_TEST_SUITE_P(Steps, PerfSettingsCrashTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& in_info) {
                             return std::string(in_info.param.name);
                         });

}  // namespace
}  // namespace mixer_session
