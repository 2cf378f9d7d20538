// The downgrade from 2.0 on the sample session: the 1.3 shapes, the emptied scope and
// recall-safe tables, and the snapshots and plugs it keeps.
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

// Runs the step in place on the sample. The shape list covers only tables that exist afterwards,
// so the removal of chainer_recall_safe and its index is checked separately, as is the emptiness
// of the scope tables.
TEST(Downgrade, GivesTheTouchedTablesTheir1_3Shapes) {
    const SampleSession session("2.0");
    ASSERT_TRUE(migration_support::run_step(session.path(), Step::downgrade));

    for (const schema_check::TableShape& shape : expected_shapes::schema_1_3()) {
        EXPECT_TRUE(schema_check::has_shape(session.path(), shape)) << shape.name;
    }
    EXPECT_FALSE(schema_check::has_table(session.path(), "chainer_recall_safe"));
    for (const char* empty : {"recall_safe_presets", "recall_safe_fields", "plug_scope",
                              "chainer_scope", "channel_recall_safe"}) {
        EXPECT_TRUE(session.rows(std::string("SELECT * FROM ") + empty).empty()) << empty;
    }
    EXPECT_TRUE(session
                    .rows("SELECT name FROM sqlite_master WHERE name = "
                          "'idx_chainer_recall_safe_1'")
                    .empty());
}

// The added row holds values that a copy through C strings would alter: a blob with a zero byte
// inside, a number in a text column and an empty blob.
TEST(Downgrade, KeepsEverySnapshotWithoutAScope) {
    const SampleSession session("2.0");
    session.exec(
        "INSERT INTO snapshot (id, number, name, note, info) "
        "VALUES (7, 70, X'00FF41', 12.5, X'')");
    const Rows before = session.rows(kSnapshotColumns);
    // Four sample snapshots plus the added one; the count keeps the later comparison from passing
    // on an empty table.
    ASSERT_EQ(before.size(), 5u);

    ASSERT_TRUE(migration_support::run_step(session.path(), Step::downgrade));

    EXPECT_EQ(session.rows(kSnapshotColumns), before);
    // A single distinct NULL means no snapshot refers to recall_safe_fields, which the step leaves
    // empty.
    EXPECT_EQ(session.rows("SELECT DISTINCT scope_id FROM snapshot"), (Rows{{null_value()}}));
}

TEST(Downgrade, KeepsEveryPlugAndMarksItNotRecallSafe) {
    const SampleSession session("2.0");
    const Rows before = session.rows(kPlugColumns);
    ASSERT_EQ(before.size(), 8u);
    // Makes sure that a NULL is among the compared values, so its survival is really tested.
    ASSERT_EQ(before[2][8], null_value());

    ASSERT_TRUE(migration_support::run_step(session.path(), Step::downgrade));

    EXPECT_EQ(session.rows(kPlugColumns), before);
    // The flag is stored as the text 'false', not as the number 0. One group of eight leaves no
    // plug with another value.
    EXPECT_EQ(session.rows("SELECT recall_safe, count(*) FROM plug GROUP BY recall_safe"),
              (Rows{{text_value("false"), test_support::int_value(8)}}));
}

}  // namespace
