/*
 * Holds the CREATE TABLE and CREATE INDEX texts of the session schema as constant strings, grouped
 * by the layout they belong to, with the index texts common to 1.3 and 2.0 outside those groups.
 * Nothing runs here: a migration step picks a text and executes it. None of them says IF NOT
 * EXISTS, so creating a table or index whose name is still taken fails, and an old shape must be
 * out of the way first. A table comes before its indexes. SQLite accepts a foreign key to a parent
 * that does not exist yet, but with enforcement on, the parent's rows must be there before the
 * child's.
 */
#include "conversion/session_tables.h"

// Every foreign key of the session tables points at the parent's id and cascades both ways;
// none of them is named. Keys and uniqueness rules are named constraints, and their names are
// part of the schema the host reads back, even where they do not match the table.

namespace mixer_session {
namespace session_tables {

namespace schema_1_3 {

// The adjacent literals join into one text, so the space that ends each piece keeps the words
// apart and also lands in sqlite_master. No foreign key leads to or from this table, so no cascade
// touches its rows. number is unique beside the id; name may repeat. classify_layout takes this
// table as one of its four 1.3 marks.
const char* const create_recall_safe_presets =
    "CREATE TABLE recall_safe_presets ( "
    "id integer NOT NULL, "
    "number integer NOT NULL, "
    "name text NOT NULL, "
    "presets text NOT NULL, "
    "CONSTRAINT Pk_recall_safe_presets PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_recall_safe_presets UNIQUE ( number ) )";

// direct is the one flag that may stay unset.
const char* const create_recall_safe_fields =
    "CREATE TABLE recall_safe_fields ( "
    "id integer NOT NULL, "
    "preamp boolean NOT NULL, "
    "ch_trim boolean NOT NULL, "
    "grp_trim boolean NOT NULL, "
    "aux_1_to_8 boolean NOT NULL, "
    "aux_9_to_16 boolean NOT NULL, "
    "fader boolean NOT NULL, "
    "mute boolean NOT NULL, "
    "pan boolean NOT NULL, "
    "names boolean NOT NULL, "
    "direct boolean, "
    "filters boolean NOT NULL, "
    "CONSTRAINT Pk_recall_safe_preset_1 PRIMARY KEY ( id ) )";

// Several snapshots may share one recall_safe_fields row, and a null scope_id points at none. The
// cascade runs from the fields to the snapshots: with foreign keys enforced, deleting fields row 7
// also deletes every snapshot whose scope_id is 7. Dropping recall_safe_fields deletes its rows
// first and so has the same effect, which matters for the order in which a migration takes tables
// away.
const char* const create_snapshot =
    "CREATE TABLE snapshot ( "
    "id integer NOT NULL, "
    "number integer NOT NULL, "
    "name text, "
    "note text, "
    "info text, "
    "scope_id integer, "
    "CONSTRAINT Pk_scenes PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_snapshot_number UNIQUE ( number ), "
    "FOREIGN KEY ( scope_id ) REFERENCES recall_safe_fields( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// The only index text that carries its own semicolon; it is still executed alone.
const char* const create_idx_snapshot = "CREATE INDEX idx_snapshot ON snapshot ( scope_id );";

// One row per snapshot and slot: snapshot 4 may have slots 1 and 2, but a second row for slot 1 is
// refused. in_scope has no default, so each insert must give it. While this table exists,
// classify_layout cannot answer 2.0.
const char* const create_plug_scope =
    "CREATE TABLE plug_scope ( "
    "id integer NOT NULL, "
    "snapshot_id integer NOT NULL, "
    "slot integer NOT NULL, "
    "in_scope boolean NOT NULL, "
    "CONSTRAINT Pk_plug_scope PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_plug_scope_0 UNIQUE ( snapshot_id, slot ), "
    "FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// Not unique, since a snapshot has a row for each of its slots. SQLite drops an index with its
// table, so this text has to run again whenever plug_scope is made anew.
const char* const create_idx_plug_scope =
    "CREATE INDEX idx_plug_scope ON plug_scope ( snapshot_id )";

// in_scope may be null here and has no default, while the 2.0 table refuses null. A plain insert
// that carries a null over fails there, because a default fills in only for a column the insert
// leaves out; the copy has to turn the null into a value itself.
const char* const create_chainer_scope =
    "CREATE TABLE chainer_scope ( "
    "id integer NOT NULL, "
    "snapshot_id integer NOT NULL, "
    "chainer_id integer NOT NULL, "
    "in_scope boolean, "
    "CONSTRAINT Pk_chainer_scope PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_chainer_scope_1 UNIQUE ( snapshot_id, chainer_id ), "
    "FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// Links a chainer to a row of recall_safe_fields; deleting either end removes the link, not the
// other end. No rule makes channel_id unique, so the table itself accepts two rows for one
// channel. It is also a mark of 1.3: if this table alone is missing, classify_layout finds neither
// all four 1.3 tables nor none of them, and answers unknown.
const char* const create_channel_recall_safe =
    "CREATE TABLE channel_recall_safe ( "
    "id integer NOT NULL, "
    "channel_id integer NOT NULL, "
    "recall_safe_field_id integer NOT NULL, "
    "CONSTRAINT Pk_channel_recall_safe PRIMARY KEY ( id ), "
    "FOREIGN KEY ( recall_safe_field_id ) REFERENCES recall_safe_fields( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( channel_id ) REFERENCES chainer( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// Neither foreign key column is covered by a uniqueness rule, so SQLite makes no index for them by
// itself. Without this one, deleting a recall_safe_fields row would scan the whole table for links
// to cascade to.
const char* const create_idx_channel_recall_safe =
    "CREATE INDEX idx_channel_recall_safe ON channel_recall_safe ( recall_safe_field_id )";

// The same for the other parent: finds a channel's links, and those to remove when its chainer
// goes.
const char* const create_idx_channel_recall_safe_1 =
    "CREATE INDEX idx_channel_recall_safe_1 ON channel_recall_safe ( channel_id )";

// recall_safe is required and has no default, so rows that come from a 2.0 plug table, which lacks
// the column, need a value supplied. It is the eighth of ten columns, where 2.0 has hot_plugin as
// the eighth of nine; a copy between the two must name its columns. A slot is unique within its
// chainer only: slot 3 may occur in chainers 1 and 2, but not twice in chainer 1.
const char* const create_plug =
    "CREATE TABLE plug ( "
    "id integer NOT NULL, "
    "chainer_id integer NOT NULL, "
    "slot integer NOT NULL, "
    "plugin_name text NOT NULL, "
    "plugin_id integer NOT NULL, "
    "disabled boolean NOT NULL, "
    "side_chain boolean NOT NULL, "
    "recall_safe boolean NOT NULL, "
    "hot_plugin integer NOT NULL DEFAULT -1, "
    "vendor_name text DEFAULT '', "
    "CONSTRAINT Pk_plug PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_plug_slot UNIQUE ( slot, chainer_id ), "
    "FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

}  // namespace schema_1_3

namespace schema_2_0 {

// The scope of a snapshot lives in its own columns: every section is in scope by default.
const char* const create_snapshot =
    "CREATE TABLE snapshot ( "
    "id integer NOT NULL, "
    "number integer NOT NULL, "
    "name text, "
    "note text, "
    "info text, "
    "preamp boolean NOT NULL DEFAULT 'true', "
    "ch_trim boolean NOT NULL DEFAULT 'true', "
    "grp_trim boolean NOT NULL DEFAULT 'true', "
    "aux_1_to_8 boolean NOT NULL DEFAULT 'true', "
    "aux_9_to_16 boolean NOT NULL DEFAULT 'true', "
    "fader boolean NOT NULL DEFAULT 'true', "
    "mute boolean NOT NULL DEFAULT 'true', "
    "pan boolean NOT NULL DEFAULT 'true', "
    "names boolean NOT NULL DEFAULT 'true', "
    "direct boolean NOT NULL DEFAULT 'true', "
    "routing boolean NOT NULL DEFAULT 'true', "
    "filters boolean NOT NULL DEFAULT 'true', "
    "eq boolean NOT NULL DEFAULT 'true', "
    "dyn boolean NOT NULL DEFAULT 'true', "
    "plug_1 boolean NOT NULL DEFAULT 'true', "
    "plug_2 boolean NOT NULL DEFAULT 'true', "
    "plug_3 boolean NOT NULL DEFAULT 'true', "
    "plug_4 boolean NOT NULL DEFAULT 'true', "
    "plug_5 boolean NOT NULL DEFAULT 'true', "
    "plug_6 boolean NOT NULL DEFAULT 'true', "
    "plug_7 boolean NOT NULL DEFAULT 'true', "
    "plug_8 boolean NOT NULL DEFAULT 'true', "
    "CONSTRAINT Pk_scenes PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_snapshot_number UNIQUE ( number ) )";

// The quoted default is text. A boolean column has numeric affinity in SQLite, which cannot turn
// 'true' into a number, so a row that leaves in_scope out holds the text 'true' and does not match
// in_scope = 1. The other boolean defaults of schema 2.0 work the same way.
const char* const create_chainer_scope =
    "CREATE TABLE chainer_scope ( "
    "id integer NOT NULL, "
    "snapshot_id integer NOT NULL, "
    "chainer_id integer NOT NULL, "
    "in_scope boolean NOT NULL DEFAULT 'true', "
    "CONSTRAINT Pk_chainer_scope PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_chainer_scope_1 UNIQUE ( snapshot_id, chainer_id ), "
    "FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// Nothing is recall-safe by default except the last two plug-in slots. There is no routing flag.
const char* const create_chainer_recall_safe =
    "CREATE TABLE chainer_recall_safe ( "
    "id integer NOT NULL, "
    "chainer_id integer NOT NULL, "
    "recall_safe boolean NOT NULL DEFAULT 'false', "
    "preamp boolean NOT NULL DEFAULT 'false', "
    "ch_trim boolean NOT NULL DEFAULT 'false', "
    "grp_trim boolean NOT NULL DEFAULT 'false', "
    "aux_1_to_8 boolean NOT NULL DEFAULT 'false', "
    "aux_9_to_16 boolean NOT NULL DEFAULT 'false', "
    "fader boolean NOT NULL DEFAULT 'false', "
    "mute boolean NOT NULL DEFAULT 'false', "
    "pan boolean NOT NULL DEFAULT 'false', "
    "names boolean NOT NULL DEFAULT 'false', "
    "direct boolean NOT NULL DEFAULT 'false', "
    "filters boolean NOT NULL DEFAULT 'false', "
    "eq boolean NOT NULL DEFAULT 'false', "
    "dyn boolean NOT NULL DEFAULT 'false', "
    "plug_1 boolean NOT NULL DEFAULT 'false', "
    "plug_2 boolean NOT NULL DEFAULT 'false', "
    "plug_3 boolean NOT NULL DEFAULT 'false', "
    "plug_4 boolean NOT NULL DEFAULT 'false', "
    "plug_5 boolean NOT NULL DEFAULT 'false', "
    "plug_6 boolean NOT NULL DEFAULT 'false', "
    "plug_7 boolean NOT NULL DEFAULT 'true', "
    "plug_8 boolean NOT NULL DEFAULT 'true', "
    "CONSTRAINT Pk_plug_scope_0 PRIMARY KEY ( id ), "
    "FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// The table has no uniqueness rule on chainer_id, so this is the only index that finds a chainer's
// flags, and it does not stop a second row for the same chainer.
const char* const create_idx_chainer_recall_safe_1 =
    "CREATE INDEX idx_chainer_recall_safe_1 ON chainer_recall_safe ( chainer_id )";

// The missing recall_safe column is one of the things classify_layout tells 2.0 by: a plug table
// that still has it makes the layout unknown, even when everything else is 2.0. The flags are kept
// in chainer_recall_safe instead, so they have to be read from the old plug table before it is
// dropped.
const char* const create_plug =
    "CREATE TABLE plug ( "
    "id integer NOT NULL, "
    "chainer_id integer NOT NULL, "
    "slot integer NOT NULL, "
    "plugin_name text NOT NULL, "
    "plugin_id integer NOT NULL, "
    "disabled boolean NOT NULL, "
    "side_chain boolean NOT NULL, "
    "hot_plugin integer NOT NULL DEFAULT -1, "
    "vendor_name text DEFAULT '', "
    "CONSTRAINT Pk_plug PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_plug_slot UNIQUE ( slot, chainer_id ), "
    "FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

}  // namespace schema_2_0

// The uniqueness rule of chainer_scope starts with snapshot_id, so its own index does not help a
// search by chainer alone; this one does, also for the cascade from chainer.
const char* const create_idx_chainer_scope =
    "CREATE INDEX idx_chainer_scope ON chainer_scope ( chainer_id )";

// Names only a table and column that both shapes of chainer_scope have, so the same text fits
// after either is created. It goes with the table when that is dropped and must then be run again.
const char* const create_idx_chainer_scope_0 =
    "CREATE INDEX idx_chainer_scope_0 ON chainer_scope ( snapshot_id )";

// Idx_plug_slot leads with slot, so finding all plugs of one chainer, or cascading its deletion,
// needs this index.
const char* const create_idx_plug = "CREATE INDEX idx_plug ON plug ( chainer_id )";

namespace default_migration {

// Has neither scope_id nor the scope flags; only the first five columns carry over from the older
// shapes. Rows copied without a tempo get 120.0. tempo alone does not make the layout
// default_migrated: until routing_type exists too, classify_layout finds no other match for this
// shape and answers unknown. The scope tables below refer to snapshot ids, so a copy that
// renumbers them would break the links.
const char* const create_snapshot =
    "CREATE TABLE snapshot ( "
    "id integer NOT NULL, "
    "number integer NOT NULL, "
    "name text, "
    "note text, "
    "info text, "
    "tempo double NOT NULL DEFAULT 120.0, "
    "CONSTRAINT Pk_scenes PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_snapshot_number UNIQUE ( number ) )";

// No key: id is a plain nullable integer beside SQLite's hidden row id.
const char* const create_recall_safe_chainer_param =
    "CREATE TABLE recall_safe_chainer_param ( "
    "id integer, "
    "track_type integer NOT NULL, "
    "track_type_index integer NOT NULL, "
    "section_type integer NOT NULL, "
    "section_index integer NOT NULL, "
    "channel_index integer NOT NULL, "
    "control_id integer NOT NULL, "
    "FOREIGN KEY ( track_type ) REFERENCES cluster_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// Parent of recall_safe_routing and scope_routing: with foreign keys enforced, its rows must be in
// before theirs, and deleting a type removes its rows from both. Its presence beside the tempo
// column is what classify_layout reads as default_migrated.
const char* const create_routing_type =
    "CREATE TABLE routing_type ( "
    "id integer NOT NULL, "
    "name text NOT NULL, "
    "CONSTRAINT Pk_recovery_type_0 PRIMARY KEY ( id ), "
    "CONSTRAINT Idx_recovery_type_0 UNIQUE ( name ) )";

// Has no snapshot_id, so its rows belong to no snapshot and outlive the deletion of any. Only id
// is unique: the same track and routing type can be entered twice.
const char* const create_recall_safe_routing =
    "CREATE TABLE recall_safe_routing ( "
    "id integer NOT NULL, "
    "track_type integer NOT NULL, "
    "track_type_index integer NOT NULL, "
    "routing_type integer NOT NULL, "
    "CONSTRAINT Pk_scope_routing_0 PRIMARY KEY ( id ), "
    "FOREIGN KEY ( routing_type ) REFERENCES routing_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( track_type ) REFERENCES cluster_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// No key, like recall_safe_chainer_param.
const char* const create_scope_chainer_param =
    "CREATE TABLE scope_chainer_param ( "
    "id integer, "
    "snapshot_id integer NOT NULL, "
    "track_type integer NOT NULL, "
    "track_type_index integer NOT NULL, "
    "section_type integer NOT NULL, "
    "section_index integer NOT NULL, "
    "channel_index integer NOT NULL, "
    "control_id integer NOT NULL, "
    "FOREIGN KEY ( track_type ) REFERENCES cluster_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// The per-snapshot counterpart of recall_safe_routing, whose rows go with their snapshot.
// routing_type stands before the track columns here and after them there. As all are integers, a
// copy by position would put values in the wrong columns without a type error, so name the
// columns.
const char* const create_scope_routing =
    "CREATE TABLE scope_routing ( "
    "id integer NOT NULL, "
    "snapshot_id integer NOT NULL, "
    "routing_type integer NOT NULL, "
    "track_type integer NOT NULL, "
    "track_type_index integer NOT NULL, "
    "CONSTRAINT Pk_scope_routing PRIMARY KEY ( id ), "
    "FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( routing_type ) REFERENCES routing_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( track_type ) REFERENCES cluster_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

// Every setting is required and none has a default; no key. The column order is the host's,
// not the order in which the migration copies the settings.
const char* const create_mixer_settings =
    "CREATE TABLE mixer_settings ( "
    "bus_mode integer NOT NULL, "
    "mixer_channel_count integer NOT NULL, "
    "delay_group_scheme integer NOT NULL, "
    "use_plgs_delay_comp boolean NOT NULL, "
    "lock_plug boolean NOT NULL, "
    "lock_route boolean NOT NULL, "
    "lock_surface boolean NOT NULL, "
    "lock_password boolean NOT NULL, "
    "load_session_opt integer NOT NULL, "
    "load_fullscreen boolean NOT NULL, "
    "load_separate boolean NOT NULL, "
    "sample_rate integer NOT NULL, "
    "processing_buffer_size integer NOT NULL, "
    "recovery_type integer NOT NULL, "
    "aux_busses_count integer NOT NULL, "
    "autosave_interval integer NOT NULL, "
    "mtx_busses_count integer NOT NULL, "
    "autosave_type integer NOT NULL, "
    "rigcore_channels integer NOT NULL, "
    "daw_channels integer NOT NULL, "
    "user_sample_rate integer NOT NULL, "
    "solo_mode integer NOT NULL, "
    "mute_mode integer NOT NULL, "
    "sample_rate_preference integer NOT NULL, "
    "cue_alt_mode integer NOT NULL, "
    "cue_alt_track_type integer NOT NULL, "
    "cue_alt_track_index integer NOT NULL, "
    "FOREIGN KEY ( delay_group_scheme ) REFERENCES mixer_settings_delay_group_scheme( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( sample_rate ) REFERENCES sample_rates( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( bus_mode ) REFERENCES mixer_settings_bus_modes( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( aux_busses_count ) REFERENCES mixer_settings_aux_busses( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( mtx_busses_count ) REFERENCES mixer_settings_mtx_busses( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( mixer_channel_count ) REFERENCES mixer_settings_channels( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( recovery_type ) REFERENCES recovery_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( load_session_opt ) REFERENCES mixer_settings_load_session_opt( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( autosave_type ) REFERENCES autosave_types( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( user_sample_rate ) REFERENCES sample_rates( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( solo_mode ) REFERENCES solo_modes( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( sample_rate_preference ) REFERENCES sr_preference( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( mute_mode ) REFERENCES mute_modes( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( cue_alt_mode ) REFERENCES cue_alternate_modes( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE, "
    "FOREIGN KEY ( cue_alt_track_type ) REFERENCES cluster_type( id ) "
    "ON DELETE CASCADE ON UPDATE CASCADE )";

}  // namespace default_migration

}  // namespace session_tables
}  // namespace mixer_session
