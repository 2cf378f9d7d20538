#include "conversion/session_tables.h"
#include "conversion/step_frame.h"

namespace mixer_session {

// Replaces the 1.3 scope and recall-safe tables by the 2.0 ones (empty, with their defaults),
// keeps snapshots and plugs, and stamps the session 2.1. Each rebuilt table is renamed, created
// anew under its old name, filled from the renamed one, and the renamed one dropped; its
// explicit index comes last because the renamed table held that name until then.
bool SessionConverter::upgrade_1_3_to_2_0(std::uint64_t in_applicationType) {
    return run_step([in_applicationType](sqlite3* db) {
        namespace tables = session_tables;

        exec_stmt_bool(db, "UPDATE info SET application_type = :application_type",
                       in_applicationType);
        // The upgrade stamps 2.1, whatever the caller asked for.
        exec_stmt_int_int(db,
                          "UPDATE info SET schema_version_major = :in_destMajorVersion, "
                          "schema_version_minor = :in_destMinorVersion WHERE id = 0",
                          2, 1);

        exec_stmt(db, "DROP TABLE recall_safe_presets");
        exec_stmt(db, "DROP TABLE recall_safe_fields");

        exec_stmt(db, "ALTER TABLE snapshot RENAME TO snapshot_old");
        exec_stmt(db, tables::schema_2_0::create_snapshot);
        exec_stmt(db,
                  "INSERT INTO snapshot (id,  number , name,  note, info) "
                  "SELECT id, number , name, note , info FROM snapshot_old");
        exec_stmt(db, "DROP TABLE snapshot_old");

        exec_stmt(db, "DROP TABLE plug_scope");

        exec_stmt(db, "DROP TABLE chainer_scope");
        exec_stmt(db, tables::schema_2_0::create_chainer_scope);
        exec_stmt(db, tables::create_idx_chainer_scope);
        exec_stmt(db, tables::create_idx_chainer_scope_0);

        exec_stmt(db, "DROP TABLE channel_recall_safe");
        exec_stmt(db, tables::schema_2_0::create_chainer_recall_safe);
        exec_stmt(db, tables::schema_2_0::create_idx_chainer_recall_safe_1);

        exec_stmt(db, "ALTER TABLE plug RENAME TO plug_old");
        exec_stmt(db, tables::schema_2_0::create_plug);
        exec_stmt(db,
                  "INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, "
                  "side_chain, hot_plugin, vendor_name) "
                  "SELECT id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, "
                  "hot_plugin, vendor_name FROM plug_old");
        exec_stmt(db, "DROP TABLE plug_old");
        exec_stmt(db, tables::create_idx_plug);
    });
}

}  // namespace mixer_session
