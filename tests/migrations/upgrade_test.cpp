// The upgrade from 1.3 on the sample session: the 2.0 shapes, the dropped 1.3 tables, and the
// snapshots and plugs it keeps.
#include "migrations/expected_shapes.h"
#include "migrations/migration_support.h"
#include "migrations/schema_check.h"
#include "migrations/step_runner.h"

#include <gtest/gtest.h>

namespace {

using migration_support::kPlugColumns;
using migration_support::kSnapshotColumns;
using migration_support::SampleSession;
using migration_support::Step;
using test_support::null_value;
using test_support::Rows;
using test_support::text_value;

// Each shape that schema_2_0() lists is checked on the upgraded file, and the shape's name is
// printed on a mismatch so that a failure points to its table.
TEST(Upgrade, GivesTheTouchedTablesTheir2_0Shapes) {
    const SampleSession session("1.3");
    // A failed step ends the test here, since the checks below only mean something on an upgraded
    // file.
    ASSERT_TRUE(migration_support::run_step(session.path(), Step::upgrade));

    for (const schema_check::TableShape& shape : expected_shapes::schema_2_0()) {
        EXPECT_TRUE(schema_check::has_shape(session.path(), shape)) << shape.name;
    }
    for (const char* gone :
         {"recall_safe_presets", "recall_safe_fields", "plug_scope", "channel_recall_safe"}) {
        EXPECT_FALSE(schema_check::has_table(session.path(), gone)) << gone;
    }
    // The two chainer tables must exist with the right shape and also start out empty.
    EXPECT_TRUE(session.rows("SELECT * FROM chainer_scope").empty());
    EXPECT_TRUE(session.rows("SELECT * FROM chainer_recall_safe").empty());
}

// The whole list is compared, so an index left over from 1.3 fails the test just as a missing one
// does. The LIKE filter leaves out SQLite's own sqlite_autoindex entries, and ORDER BY fixes the
// row order for the comparison.
TEST(Upgrade, LeavesOnlyTheIndexesOf2_0) {
    const SampleSession session("1.3");
    ASSERT_TRUE(migration_support::run_step(session.path(), Step::upgrade));
    EXPECT_EQ(session.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND "
                           "name LIKE 'idx%' ORDER BY name"),
              (Rows{{text_value("idx_chainer_recall_safe_1"), text_value("chainer_recall_safe")},
                    {text_value("idx_chainer_scope"), text_value("chainer_scope")},
                    {text_value("idx_chainer_scope_0"), text_value("chainer_scope")},
                    {text_value("idx_plug"), text_value("plug")}}));
}

TEST(Upgrade, KeepsEverySnapshotWithAllScopeFlagsTrue) {
    const SampleSession session("1.3");
    // A snapshot whose stored values are not of their column's usual class: they must come
    // through with their storage classes and bytes.
    session.exec(
        "INSERT INTO snapshot (id, number, name, note, info, scope_id) "
        "VALUES (7, 70, X'00FF41', 'tab\there', X'', 3)");
    // Read after the insert, so the odd row is part of the comparison: four sample snapshots plus
    // this one make 5.
    const Rows before = session.rows(kSnapshotColumns);
    ASSERT_EQ(before.size(), 5u);

    ASSERT_TRUE(migration_support::run_step(session.path(), Step::upgrade));

    EXPECT_EQ(session.rows(kSnapshotColumns), before);
    std::string flags;
    // Joins the flag columns into one select list, with a comma before each name but the first.
    for (const std::string& flag : expected_shapes::snapshot_scope_flags()) {
        flags += (flags.empty() ? "" : ", ") + flag;
    }
    for (const auto& row : session.rows("SELECT " + flags + " FROM snapshot")) {
        for (const auto& value : row) {
            // The flags are stored as the text 'true', so an integer 1 would fail here.
            EXPECT_EQ(value, text_value("true"));
        }
    }
}

TEST(Upgrade, KeepsEveryPlugButItsRecallSafeMark) {
    const SampleSession session("1.3");
    const Rows before = session.rows(kPlugColumns);
    // The size is asserted first because the next line indexes the third row.
    ASSERT_EQ(before.size(), 8u);
    // Makes sure the sample still holds a NULL, so that the comparison below also proves that NULL
    // does not turn into empty text.
    ASSERT_EQ(before[2][8], null_value());  // the sample's plug without a vendor

    ASSERT_TRUE(migration_support::run_step(session.path(), Step::upgrade));

    EXPECT_EQ(session.rows(kPlugColumns), before);
    EXPECT_EQ(session.rows("SELECT disabled, side_chain FROM plug WHERE id = 1"),
              (Rows{{text_value("false"), text_value("true")}}));
}

}  // namespace
