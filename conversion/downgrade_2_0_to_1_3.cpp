/*
 * Rewrites an open session database to the 1.3 schema with one fixed series of SQL statements,
 * handed to run_step as a lambda that receives the connection. Tables whose rows survive are
 * renamed aside, created anew, filled from the old copy and dropped; the others start empty. The
 * order matters because old and new tables share names. A failing statement rolls the whole step
 * back.
 */
#include "conversion/session_tables.h"
#include "conversion/step_frame.h"

namespace mixer_session {

// The mirror of the upgrade: recreates the 1.3 scope and recall-safe tables empty, drops the
// 2.0 ones, rebuilds snapshot and plug in their 1.3 shapes (no scope, every plug not
// recall-safe) and stamps the session 1.3.
bool SessionConverter::downgrade_2_0_to_1_3(std::uint64_t in_applicationType) {
    return run_step([in_applicationType](sqlite3* db) {
        namespace tables = session_tables;

        // Any non-zero type is stored as 1, so 7 becomes 1 and 0 stays 0. Without a WHERE clause
        // this reaches every info row, while the version stamp below touches only the row with id
        // 0.
        exec_stmt_bool(db, "UPDATE info SET application_type = :application_type",
                       in_applicationType);
        exec_stmt_int_int(db,
                          "UPDATE info SET schema_version_major = :in_destMajorVersion, "
                          "schema_version_minor = :in_destMinorVersion WHERE id = 0",
                          1, 3);

        exec_stmt(db, tables::schema_1_3::create_recall_safe_presets);
        exec_stmt(db, tables::schema_1_3::create_recall_safe_fields);

        // The 2.0 snapshot has no explicit index, so idx_snapshot is free before the copy.
        exec_stmt(db, "ALTER TABLE snapshot RENAME TO snapshot_old");
        exec_stmt(db, tables::schema_1_3::create_snapshot);
        exec_stmt(db, tables::schema_1_3::create_idx_snapshot);
        // Ids are copied unchanged, so values elsewhere that refer to a snapshot id still match.
        exec_stmt(db,
                  "INSERT INTO snapshot (id,  number , name,  note, info) "
                  "SELECT id, number , name, note , info FROM snapshot_old");
        exec_stmt(db, "DROP TABLE snapshot_old");

        exec_stmt(db, tables::schema_1_3::create_plug_scope);
        exec_stmt(db, tables::schema_1_3::create_idx_plug_scope);

        // Both schemas use this table name, so the old table must go first. Dropping it also drops
        // its indexes, which frees their names for the two created below.
        exec_stmt(db, "DROP TABLE chainer_scope");
        exec_stmt(db, tables::schema_1_3::create_chainer_scope);
        exec_stmt(db, tables::create_idx_chainer_scope);
        exec_stmt(db, tables::create_idx_chainer_scope_0);

        exec_stmt(db, "DROP TABLE chainer_recall_safe");
        exec_stmt(db, tables::schema_1_3::create_channel_recall_safe);
        exec_stmt(db, tables::schema_1_3::create_idx_channel_recall_safe);
        exec_stmt(db, tables::schema_1_3::create_idx_channel_recall_safe_1);

        exec_stmt(db, "ALTER TABLE plug RENAME TO plug_old");
        exec_stmt(db, tables::schema_1_3::create_plug);
        // 'false' is a text literal: each plug gets that word, not the integer 0.
        exec_stmt(db,
                  "INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, "
                  "side_chain, hot_plugin, vendor_name, recall_safe) "
                  "SELECT id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, "
                  "hot_plugin, vendor_name, 'false' FROM plug_old");
        exec_stmt(db, "DROP TABLE plug_old");
        // Comes after the drop because an index keeps its name when its table is renamed: one on
        // plug_old would still hold idx_plug until then.
        exec_stmt(db, tables::create_idx_plug);
    });
}

}  // namespace mixer_session
