// legacy_alter_table: an SQLite that refuses the sqlite3_db_config verb still gets the setting
// through the PRAGMA, and the migrations' renames keep other tables' references on the name. An
// SQLite before 3.26, which has no such setting, converts; a later one where it stays off does
// not.
#include "conversion/session_converter.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using mixer_session::SessionConverter;
using mixer_session::SqliteConection;

// Stands for an SQLite that does not know the verb: refuses it and changes nothing.
int refused_verb(sqlite3*, int, int*) {
    return SQLITE_ERROR;
}

int read_setting(sqlite3* in_db) {
    int value = -1;
    sqlite3_db_config(in_db, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, -1, &value);
    return value;
}

TEST(LegacyAlterTable, RefusedVerbFallsBackToThePragma) {
    test_support::TempDir dir;
    const std::string path = dir.file("s.session");
    test_support::exec_sql(path,
                           "CREATE TABLE parent (id integer PRIMARY KEY);"
                           "CREATE TABLE child (p integer REFERENCES parent(id));");
    SessionConverter converter;
    converter.open_db(path.c_str());
    ASSERT_EQ(0, read_setting(converter.handle()));

    converter.enable_legacy_alter_table(refused_verb);

    EXPECT_EQ(1, read_setting(converter.handle()));
    converter.exec("ALTER TABLE parent RENAME TO parent_old;");
    converter.close();
    const std::string child_sql =
        test_support::query(path, "SELECT sql FROM sqlite_master WHERE name = 'child'")[0][0].bytes;
    EXPECT_NE(std::string::npos, child_sql.find("REFERENCES parent(id)")) << child_sql;
}

// Stands for an SQLite that knows the verb but leaves the setting off.
int verb_leaving_it_off(sqlite3*, int, int* out_enabled) {
    *out_enabled = 0;
    return SQLITE_OK;
}

// Denies the legacy_alter_table PRAGMA, so that it reads no value on this SQLite either, as on
// one that does not know it.
int deny_legacy_pragma(void*, int in_action, const char* in_name, const char*, const char*,
                       const char*) {
    const bool legacy_pragma = in_action == SQLITE_PRAGMA && in_name != nullptr &&
                               std::strcmp(in_name, "legacy_alter_table") == 0;
    return legacy_pragma ? SQLITE_DENY : SQLITE_OK;
}

// Whether the PRAGMA gives a row on the connection.
bool pragma_reads_a_value(sqlite3* in_db) {
    sqlite3_stmt* statement = nullptr;
    const bool row = sqlite3_prepare_v2(in_db, "PRAGMA legacy_alter_table", -1, &statement,
                                        nullptr) == SQLITE_OK &&
                     sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return row;
}

// A connection on which neither the verb (each case gives its own) nor the PRAGMA can turn the
// setting on.
class LegacyAlterTableOff : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = dir.file("s.session");
        test_support::exec_sql(path, "CREATE TABLE t (id integer PRIMARY KEY);");
        connection.open_db(path.c_str());
        sqlite3_set_authorizer(connection.handle(), deny_legacy_pragma, nullptr);
        ASSERT_FALSE(pragma_reads_a_value(connection.handle()));
    }

    test_support::TempDir dir;
    SqliteConection connection;
};

struct VersionCase {
    const char* name;
    SqliteConection::LegacyAlterTableConfig verb;
    int library_version;
    bool refused;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& in_case) {
    return out << in_case.name;
}

class LegacyAlterTableVersions : public LegacyAlterTableOff,
                                 public ::testing::WithParamInterface<VersionCase> {};

TEST_P(LegacyAlterTableVersions, RefusedOnlyFromTheFirstVersionWithTheSetting) {
    const VersionCase& c = GetParam();
    if (c.refused) {
        EXPECT_THROW(connection.enable_legacy_alter_table(c.verb, c.library_version),
                     mixer_session::sqlite_exec_error);
    } else {
        EXPECT_NO_THROW(connection.enable_legacy_alter_table(c.verb, c.library_version));
    }
    EXPECT_EQ(0, read_setting(connection.handle()))
        << "only the verb given or the PRAGMA may change the setting";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, LegacyAlterTableVersions,
    ::testing::Values(VersionCase{"Before3_26VerbRefused", refused_verb, 3025003, false},
                      VersionCase{"Before3_26VerbLeavesItOff", verb_leaving_it_off, 3024000, false},
                      VersionCase{"Since3_26VerbRefused", refused_verb, 3026000, true},
                      VersionCase{"Since3_26VerbLeavesItOff", verb_leaving_it_off, 3026000, true},
                      VersionCase{"LaterVerbRefused", refused_verb, 3045000, true}),
    [](const ::testing::TestParamInfo<VersionCase>& in_info) { return in_info.param.name; });

// Without a version given, the one of the SQLite loaded at run time decides; this one has the
// setting.
TEST_F(LegacyAlterTableOff, TheLoadedLibrarysVersionDecides) {
    ASSERT_GE(sqlite3_libversion_number(), 3026000);
    EXPECT_THROW(connection.enable_legacy_alter_table(refused_verb),
                 mixer_session::sqlite_exec_error);
}

}  // namespace
