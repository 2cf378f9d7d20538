// The layout classification against what the steps really leave: a session each step has just
// written is classified as the layout that step makes, so that a step and the classification
// cannot drift apart unseen.
#include "conversion/session_layout.h"
#include "support/test_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using mixer_session::SessionLayout;

// The layout of the database at in_path, its tables and columns read with SQLite.
SessionLayout layout_of(const std::string& in_path) {
    const auto has_table = [&in_path](const char* in_name) {
        return test_support::query_int(in_path, std::string("SELECT count(*) FROM sqlite_master "
                                                            "WHERE type = 'table' AND name = '") +
                                                    in_name + "'") > 0;
    };
    const auto has_columns = [&in_path](const char* in_table,
                                        std::initializer_list<const char*> in_columns) {
        return std::all_of(in_columns.begin(), in_columns.end(), [&](const char* in_column) {
            return test_support::query_int(
                       in_path, std::string("SELECT count(*) FROM pragma_table_info('") + in_table +
                                    "') WHERE name = '" + in_column + "'") > 0;
        });
    };
    return mixer_session::classify_layout(has_table, has_columns);
}

struct LayoutCase {
    const char* what;
    const char* sample;   // the version of the sample session converted
    int major, minor;     // the version asked for
    SessionLayout after;  // the layout of the converted session
};

TEST(SessionLayout, EachStepLeavesTheLayoutItMakes) {
    const std::vector<LayoutCase> cases = {
        {"upgrade", "1.3", 2, 0, SessionLayout::v2_0},
        {"downgrade", "2.0", 1, 3, SessionLayout::v1_3},
        {"default migration of 2.0", "2.0", 2, 0, SessionLayout::default_migrated},
        {"default migration of 1.3", "1.3", 1, 3, SessionLayout::default_migrated},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const std::string source = dir.file("in.session");
        const std::string converted = dir.file("out.session");
        test_support::build_sample_session(source, c.sample);
        EXPECT_EQ(layout_of(source),
                  std::string(c.sample) == "1.3" ? SessionLayout::v1_3 : SessionLayout::v2_0);
        ASSERT_EQ(
            mixer_session_convert(source.c_str(), converted.c_str(), 1, c.major, c.minor, nullptr),
            MIXER_SESSION_OK);
        EXPECT_EQ(layout_of(converted), c.after);
    }
}

TEST(SessionLayout, MixedOrForeignTablesAreNoKnownLayout) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"1.3", "DROP TABLE plug_scope"},                   // half of 1.3's scope tables
        {"2.0", "CREATE TABLE plug_scope ( id integer )"},  // a 1.3 table beside 2.0's
        {"2.0", "DROP TABLE chainer_recall_safe"},          // 2.0 without its own table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        test_support::TempDir dir;
        const std::string file = dir.file("s.session");
        test_support::build_sample_session(file, c.first);
        test_support::exec_sql(file, c.second);
        EXPECT_EQ(layout_of(file), SessionLayout::unknown);
    }
    test_support::TempDir dir;
    test_support::exec_sql(dir.file("notes.db"), "CREATE TABLE notes ( id integer )");
    EXPECT_EQ(layout_of(dir.file("notes.db")), SessionLayout::unknown);
}

}  // namespace
