// Upgrade and downgrade through the library's boundary: a 1.3 session upgraded, restamped 2.0 and
// downgraded has every 1.3 table shape, constraint name and index name again.
#include "migrations/expected_shapes.h"
#include "migrations/migration_support.h"
#include "migrations/schema_check.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

namespace {

using migration_support::kPlugColumns;
using migration_support::kSnapshotColumns;
using migration_support::SampleSession;
using test_support::int_value;
using test_support::null_value;
using test_support::Rows;
using test_support::text_value;
const char* const kVersion =
    "SELECT schema_version_major, schema_version_minor FROM info WHERE id = 0";

// Each test starts from its own 1.3 sample; upgrade() converts original into upgraded, and a
// second conversion in the test body goes from upgraded to downgraded, so all three files can be
// compared.
class RoundTrip : public ::testing::Test {
  protected:
    RoundTrip()
        : original("1.3"),
          upgraded(original.path() + ".upgraded"),
          downgraded(original.path() + ".downgraded") {}

    // Has to return void, because the ASSERT macros leave a function with a plain return.
    void upgrade() {
        ASSERT_TRUE(KVTR_ConvertSession(original.path().c_str(), upgraded.c_str(), 0, 2, 0));
        ASSERT_EQ(test_support::query(upgraded, kVersion), (Rows{{int_value(2), int_value(1)}}));
    }

    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both paths are built from original.path().
    const SampleSession original;
    const std::string upgraded;
    const std::string downgraded;
};

TEST_F(RoundTrip, GivesBackEvery1_3ShapeConstraintAndIndexName) {
    upgrade();
    // Puts the stamp back from 2.1 to 2.0 so that the next call takes the downgrade; with 2.1 it
    // would succeed too, but through the default migration.
    test_support::exec_sql(upgraded, "UPDATE info SET schema_version_minor = 0 WHERE id = 0");
    ASSERT_TRUE(KVTR_ConvertSession(upgraded.c_str(), downgraded.c_str(), 0, 1, 3));

    for (const schema_check::TableShape& shape : expected_shapes::schema_1_3()) {
        EXPECT_TRUE(schema_check::has_shape(downgraded, shape)) << shape.name;
        // And exactly the shape the original file was written with.
        std::vector<std::string> problems;
        const auto written = schema_check::read_shape(original.path(), shape.name, &problems);
        ASSERT_TRUE(written) << shape.name;
        EXPECT_TRUE(schema_check::has_shape(downgraded, *written)) << shape.name;
    }
    // sqlite_master also lists the automatic indexes of constraints, so their names are compared
    // along with those of CREATE INDEX; sorting by name takes the creation order out of the
    // comparison.
    const char* const indexes =
        "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name";
    EXPECT_EQ(test_support::query(downgraded, indexes),
              test_support::query(original.path(), indexes));
    // has_shape looks only at the tables it is asked about; this finds tables left over from the
    // upgrade or lost on the way.
    EXPECT_EQ(schema_check::table_names(downgraded), schema_check::table_names(original.path()));
    EXPECT_EQ(test_support::query(downgraded, kVersion), (Rows{{int_value(1), int_value(3)}}));
}

TEST_F(RoundTrip, KeepsSnapshotsAndPlugsButNotTheirScopes) {
    upgrade();
    test_support::exec_sql(upgraded, "UPDATE info SET schema_version_minor = 0 WHERE id = 0");
    ASSERT_TRUE(KVTR_ConvertSession(upgraded.c_str(), downgraded.c_str(), 0, 1, 3));

    EXPECT_EQ(test_support::query(downgraded, kSnapshotColumns),
              test_support::query(original.path(), kSnapshotColumns));
    // DISTINCT gives one row per value, so a lone NULL proves both that there are snapshots and
    // that none keeps a scope.
    EXPECT_EQ(test_support::query(downgraded, "SELECT DISTINCT scope_id FROM snapshot"),
              (Rows{{null_value()}}));
    EXPECT_EQ(test_support::query(downgraded, kPlugColumns),
              test_support::query(original.path(), kPlugColumns));
    EXPECT_EQ(test_support::query(downgraded, "SELECT DISTINCT recall_safe FROM plug"),
              (Rows{{text_value("false")}}));
    for (const char* table : {"recall_safe_presets", "recall_safe_fields", "plug_scope",
                              "chainer_scope", "channel_recall_safe"}) {
        EXPECT_TRUE(test_support::query(downgraded, std::string("SELECT * FROM ") + table).empty())
            << table;
    }
}

// The upgrade stamps 2.1, and the downgrade starts only from 2.0.
TEST_F(RoundTrip, WithoutTheRestampTakesTheDefaultMigration) {
    upgrade();
    // A true result does not mean that the requested version was reached: the file stays at 2.1,
    // has routing_type and lacks the recall_safe_presets table.
    EXPECT_TRUE(KVTR_ConvertSession(upgraded.c_str(), downgraded.c_str(), 0, 1, 3));
    EXPECT_TRUE(schema_check::has_table(downgraded, "routing_type"));
    EXPECT_FALSE(schema_check::has_table(downgraded, "recall_safe_presets"));
    EXPECT_EQ(test_support::query(downgraded, kVersion), (Rows{{int_value(2), int_value(1)}}));
}

}  // namespace
