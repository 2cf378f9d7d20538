/*
 * Prepares session files for the migration tests and reads back what SQLite stored about
 * references. A SampleSession builds its database on construction, and the free functions then
 * query a database by path. copied_settings is the one list of copied columns;
 * nullable_mixer_settings_sql builds its table from it, so the two cannot drift apart.
 */
#include "migrations/migration_support.h"

#include <cctype>

namespace migration_support {

// m_path is computed from m_dir, which works because m_dir is declared first and so is initialised
// first.
SampleSession::SampleSession(const std::string& in_version)
    : m_path(m_dir.file("session-" + in_version + ".db")) {
    test_support::build_sample_session(m_path, in_version);
}

std::vector<std::string> definitions_naming(const std::string& in_db_path,
                                            const std::string& in_word) {
    const auto is_name_char = [](char c) {
        // std::isalnum is undefined for negative values, which a plain char can hold, hence the
        // cast.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    std::vector<std::string> names;
    // SQLite stores NULL as the text of the indexes it creates itself, so those are filtered out.
    for (const auto& row : test_support::query(
             in_db_path, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL")) {
        const std::string& sql = row[1].bytes;
        for (std::size_t at = sql.find(in_word); at != std::string::npos;
             at = sql.find(in_word, at + 1)) {
            const std::size_t end = at + in_word.size();
            // Searching for plug in "idx_plug ON plug (" rejects the first hit because of the
            // underscore before it and accepts the second.
            if ((at == 0 || !is_name_char(sql[at - 1])) &&
                (end == sql.size() || !is_name_char(sql[end]))) {
                names.push_back(row[0].bytes);
                // One whole-name hit is enough, so each definition is listed once.
                break;
            }
        }
    }
    return names;
}

std::vector<std::string> foreign_key_parents(const std::string& in_db_path,
                                             const std::string& in_table) {
    std::vector<std::string> parents;
    // SQLite numbers foreign keys from the last one declared.
    for (const auto& row :
         test_support::query(in_db_path, "SELECT \"table\" FROM pragma_foreign_key_list('" +
                                             in_table + "') ORDER BY id DESC")) {
        parents.push_back(row[0].bytes);
    }
    return parents;
}

std::vector<std::string> copied_settings() {
    return {"bus_mode",         "mixer_channel_count", "lock_plug",
            "lock_route",       "lock_surface",        "lock_password",
            "load_session_opt", "load_fullscreen",     "load_separate",
            "sample_rate",      "user_sample_rate",    "processing_buffer_size",
            "recovery_type",    "aux_busses_count",    "mtx_busses_count",
            "autosave_type",    "autosave_interval",   "rigcore_channels",
            "daw_channels",     "solo_mode",           "sample_rate_preference"};
}

std::string nullable_mixer_settings_sql() {
    std::string sql = "DROP TABLE mixer_settings; CREATE TABLE mixer_settings ( ";
    for (const std::string& name : copied_settings()) {
        // rfind with position 0 tests for a prefix. load_session_opt is not a flag and stays an
        // integer.
        const bool is_flag =
            name.rfind("lock_", 0) == 0 || name == "load_fullscreen" || name == "load_separate";
        sql += name + (is_flag ? " boolean, " : " integer, ");
    }
    return sql + "delay_comp integer );";
}

}  // namespace migration_support
