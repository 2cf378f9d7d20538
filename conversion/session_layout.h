// Which of the layouts the migration steps know a database has: a 1.3 session, a 2.0 session, or
// one the default migration has already run on. The steps' tables and columns decide, not the
// version in info: a session whose version row says one thing and whose tables say another is
// told apart. session-convert's info shows it.
#ifndef MIXER_SESSION_CONVERSION_SESSION_LAYOUT_H
#define MIXER_SESSION_CONVERSION_SESSION_LAYOUT_H

#include <initializer_list>

namespace mixer_session {

enum class SessionLayout { v1_3, v2_0, default_migrated, unknown };

// in_has_table(name) says whether the database has the table; in_has_columns(table, {names})
// whether the table exists and has every one of the columns.
template <typename HasTable, typename HasColumns>
SessionLayout classify_layout(const HasTable& in_has_table, const HasColumns& in_has_columns) {
    const auto has = [&in_has_table](const char* in_name) { return in_has_table(in_name); };
    const auto has_columns = [&in_has_columns](const char* in_table,
                                               std::initializer_list<const char*> in_columns) {
        return in_has_columns(in_table, in_columns);
    };
    // The default migration gives snapshots a tempo and adds the routing types.
    if (has_columns("snapshot", {"tempo"}) && has("routing_type")) {
        return SessionLayout::default_migrated;
    }
    // 1.3 keeps scopes and recall-safe settings in tables of their own, which the upgrade drops
    // and the downgrade makes.
    const bool scope_tables_13 = has("recall_safe_presets") && has("recall_safe_fields") &&
                                 has("plug_scope") && has("channel_recall_safe");
    if (scope_tables_13 && !has("chainer_recall_safe") && has_columns("snapshot", {"scope_id"}) &&
        has_columns("plug", {"recall_safe"})) {
        return SessionLayout::v1_3;
    }
    // 2.0 keeps the scope flags in snapshot and the recall-safe flags per chainer.
    const bool any_table_13 = has("recall_safe_presets") || has("recall_safe_fields") ||
                              has("plug_scope") || has("channel_recall_safe");
    if (!any_table_13 && has("chainer_recall_safe") &&
        has_columns("snapshot", {"preamp", "routing", "plug_8"}) && has("plug") &&
        !has_columns("plug", {"recall_safe"})) {
        return SessionLayout::v2_0;
    }
    return SessionLayout::unknown;
}

}  // namespace mixer_session

#endif
