// legacy_alter_table: an SQLite that refuses the sqlite3_db_config verb still gets the setting
// through the PRAGMA, and the migrations' renames keep other tables' references on the name.
#include "conversion/session_converter.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

using mixer_session::SessionConverter;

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

}  // namespace
