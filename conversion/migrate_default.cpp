#include "conversion/session_tables.h"
#include "conversion/step_frame.h"

namespace mixer_session {

// Gives every snapshot a tempo, adds the per-parameter and per-routing scope and recall-safe
// tables, renames the delay-compensation table to the delay-group-scheme table and rebuilds
// mixer_settings with its new columns. Neither the version nor the application type is written.
bool SessionConverter::migrate_default() {
    return run_step([](sqlite3* db) {
        namespace tables = session_tables::default_migration;

        exec_stmt(db, "ALTER TABLE snapshot RENAME TO snapshot_old");
        exec_stmt(db, tables::create_snapshot);
        exec_stmt(db,
                  "INSERT INTO snapshot (id,  number , name,  note, info) "
                  "SELECT id, number , name, note , info FROM snapshot_old");
        exec_stmt(db, "DROP TABLE snapshot_old");

        exec_stmt(db, tables::create_recall_safe_chainer_param);
        exec_stmt(db, tables::create_routing_type);
        exec_stmt(db, "INSERT INTO routing_type (id, name) VALUES (0 , 'Source')");
        exec_stmt(db, "INSERT INTO routing_type (id, name) VALUES (1 , 'Destination')");
        exec_stmt(db, tables::create_recall_safe_routing);
        exec_stmt(db, tables::create_scope_chainer_param);
        exec_stmt(db, tables::create_scope_routing);

        exec_stmt(db,
                  "ALTER TABLE mixer_settings_delay_comp RENAME TO "
                  "mixer_settings_delay_group_scheme");
        exec_stmt(db, "ALTER TABLE mixer_settings RENAME TO mixer_settings_old");
        exec_stmt(db, tables::create_mixer_settings);
        // The scheme is a placeholder until the old delay compensation has been read; the
        // new settings start with the default mute mode and cue alternate track.
        exec_stmt(db,
                  "INSERT INTO mixer_settings (bus_mode, mixer_channel_count, "
                  "delay_group_scheme, use_plgs_delay_comp, lock_plug, lock_route, "
                  "lock_surface, lock_password, load_session_opt, load_fullscreen, "
                  "load_separate, sample_rate, user_sample_rate, processing_buffer_size, "
                  "recovery_type, aux_busses_count, mtx_busses_count, autosave_type, "
                  "autosave_interval, rigcore_channels, daw_channels, solo_mode, "
                  "sample_rate_preference, mute_mode, cue_alt_mode, cue_alt_track_type, "
                  "cue_alt_track_index) "
                  "SELECT bus_mode, mixer_channel_count, 0, 'false', lock_plug, lock_route, "
                  "lock_surface, lock_password, load_session_opt, load_fullscreen, "
                  "load_separate, sample_rate, user_sample_rate, processing_buffer_size, "
                  "recovery_type, aux_busses_count, mtx_busses_count, autosave_type, "
                  "autosave_interval, rigcore_channels, daw_channels, solo_mode, "
                  "sample_rate_preference, -1, 0, 4, 0 FROM mixer_settings_old");

        // The old "automatic" compensation (-1), or no settings at all, becomes scheme 1; any
        // other value names the scheme with the same id. The first settings row decides for all.
        int old_delay_comp = -1;
        query_int(db, "SELECT delay_comp FROM mixer_settings_old", &old_delay_comp);
        const int delay_group_scheme = old_delay_comp == -1 ? 1 : old_delay_comp;
        exec_stmt_int(db, "UPDATE mixer_settings SET delay_group_scheme = :new_delay_group_scheme",
                      delay_group_scheme);
        exec_stmt(db, "DROP TABLE mixer_settings_old");

        // No setting points at the automatic scheme any more.
        exec_stmt(db, "DELETE FROM mixer_settings_delay_group_scheme WHERE id = -1");
    });
}

}  // namespace mixer_session
