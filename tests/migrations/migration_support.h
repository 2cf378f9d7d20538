// Helpers shared by the migration tests: sample sessions in temporary folders and what SQLite
// stored about references between tables.
#ifndef MIXER_SESSION_TESTS_MIGRATIONS_MIGRATION_SUPPORT_H
#define MIXER_SESSION_TESTS_MIGRATIONS_MIGRATION_SUPPORT_H

#include "support/test_support.h"

#include <string>
#include <vector>

namespace migration_support {

// The columns every version of snapshot and plug keeps, in id order: what a step must carry over.
const char* const kSnapshotColumns =
    "SELECT id, number, name, note, info FROM snapshot ORDER BY id";
const char* const kPlugColumns =
    "SELECT id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, "
    "vendor_name FROM plug ORDER BY id";

// A sample session ("1.3" or "2.0") in a temporary folder of its own.
class SampleSession {
  public:
    explicit SampleSession(const std::string& in_version);
    const std::string& path() const { return m_path; }
    void exec(const std::string& in_sql) const { test_support::exec_sql(m_path, in_sql); }
    test_support::Rows rows(const std::string& in_sql) const {
        return test_support::query(m_path, in_sql);
    }

  private:
    test_support::TempDir m_dir;
    std::string m_path;
};

// The names of the stored definitions (tables, indexes, triggers, views) whose text contains
// in_word as a whole name.
std::vector<std::string> definitions_naming(const std::string& in_db_path,
                                            const std::string& in_word);

// The parent tables that in_table's foreign keys name, in declaration order.
std::vector<std::string> foreign_key_parents(const std::string& in_db_path,
                                             const std::string& in_table);

// The 21 settings the default migration copies from the old mixer_settings, in the old table's
// column order.
std::vector<std::string> copied_settings();

// Replaces the sample's mixer_settings by one with the same 22 columns that all accept NULL
// (delay_comp last), and no rows.
std::string nullable_mixer_settings_sql();

}  // namespace migration_support

#endif
