// The schema check itself: it accepts the shapes the sample sessions were written with and
// reports each kind of difference it exists to find.
#include "migrations/schema_check.h"
#include "migrations/expected_shapes.h"
#include "migrations/migration_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using migration_support::SampleSession;
using schema_check::TableShape;

// The mismatch cases below rest on this: only because the unchanged 1.3 shapes agree with the
// sample can a reported line be put down to the edit made by the case.
TEST(SchemaCheck, AcceptsTheShapesOfTheSampleSessions) {
    const SampleSession session_1_3("1.3");
    for (const TableShape& shape : expected_shapes::schema_1_3()) {
        EXPECT_TRUE(schema_check::has_shape(session_1_3.path(), shape)) << shape.name;
    }
    const SampleSession session_2_0("2.0");
    for (const TableShape& shape : expected_shapes::schema_2_0()) {
        EXPECT_TRUE(schema_check::has_shape(session_2_0.path(), shape)) << shape.name;
    }
}

// One deliberate error: change edits a copy of the expected shape of table, the database stays as
// it was, and reported is a piece of text that the resulting lines must contain. name becomes the
// suffix of the test name.
struct Mismatch {
    const char* name;
    const char* table;
    std::function<void(TableShape&)> change;
    const char* reported;
};

class SchemaCheckMismatch : public ::testing::TestWithParam<Mismatch> {};

TEST_P(SchemaCheckMismatch, IsReported) {
    const SampleSession session("1.3");
    TableShape shape = expected_shapes::find(expected_shapes::schema_1_3(), GetParam().table);
    GetParam().change(shape);
    const std::vector<std::string> lines = schema_check::differences(session.path(), shape);
    // Stops here on no difference at all, a clearer failure than a search in an empty text.
    ASSERT_FALSE(lines.empty());
    // One edit can give several lines, as when swapping columns 7 and 8 reports both positions, so
    // the text is sought in all lines together.
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    EXPECT_NE(all.find(GetParam().reported), std::string::npos) << all;
}

// Edits index from 0 and reports count from 1, so columns[3] shows up as column #4. MissingColumn
// drops the last of ten expected columns, leaving the stored tenth facing nothing. IndexName looks
// for no number, because the expected indexes are sorted by name and a renamed one may move.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SchemaCheckMismatch,
    ::testing::Values(
        Mismatch{"NotNullMark", "chainer_scope",
                 [](TableShape& s) { s.columns[3].not_null = true; }, "chainer_scope: column #4"},
        Mismatch{"Default", "plug", [](TableShape& s) { s.columns[8].default_value = "0"; },
                 "plug: column #9"},
        Mismatch{"ColumnType", "snapshot", [](TableShape& s) { s.columns[5].type = "text"; },
                 "column #6"},
        Mismatch{"ColumnOrder", "plug",
                 [](TableShape& s) { std::swap(s.columns[6], s.columns[7]); }, "column #7"},
        Mismatch{"MissingColumn", "plug", [](TableShape& s) { s.columns.pop_back(); },
                 "column #10: expected [nothing]"},
        Mismatch{"ConstraintName", "snapshot",
                 [](TableShape& s) { s.keys[0].name = "Pk_snapshot"; }, "constraint #1"},
        Mismatch{"UniqueColumns", "plug",
                 [](TableShape& s) {
                     // Changes the column list alone; kind and name still agree, so only the
                     // comparison of columns can report it.
                     s.keys[1].columns = {"chainer_id", "slot"};
                 },
                 "constraint #2"},
        Mismatch{"ForeignKeyOrder", "chainer_scope",
                 [](TableShape& s) { std::swap(s.foreign_keys[0], s.foreign_keys[1]); },
                 "foreign key #1"},
        Mismatch{"ForeignKeyAction", "plug",
                 [](TableShape& s) { s.foreign_keys[0].on_delete = "NO ACTION"; },
                 "foreign key #1"},
        Mismatch{"IndexName", "channel_recall_safe",
                 [](TableShape& s) { s.indexes[1].name = "idx_channel_recall_safe_0"; }, "index #"},
        Mismatch{"IndexColumns", "snapshot",
                 [](TableShape& s) { s.indexes[0].columns = {"number"}; }, "index #1"},
        Mismatch{"MissingTable", "plug", [](TableShape& s) { s.name = "plugs"; },
                 "table plugs is missing"}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

// SQLite makes a unique index on n, but named_constraints finds only Pk_t, so the stored list
// holds ( n ) and the named list is empty. The primary key agrees on both sides, hence exactly one
// problem.
TEST(SchemaCheck, ReportsAKeyThatTheTextDoesNotName) {
    test_support::TempDir dir;
    const std::string path = dir.file("unnamed.db");
    test_support::exec_sql(path,
                           "CREATE TABLE t ( id integer NOT NULL, n integer, "
                           "CONSTRAINT Pk_t PRIMARY KEY ( id ), UNIQUE ( n ) )");
    std::vector<std::string> problems;
    ASSERT_TRUE(schema_check::read_shape(path, "t", &problems));
    // Must be an ASSERT, since the next line reads problems[0].
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("unique"), std::string::npos) << problems[0];
}

}  // namespace
