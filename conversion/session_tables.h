// The session tables and indexes the migration steps create, in their 1.3, 2.0 and
// default-migration shapes. Each text is one CREATE statement, executed alone; SQLite keeps it
// as written in sqlite_master, where the host reads it back.
#ifndef MIXER_SESSION_CONVERSION_SESSION_TABLES_H
#define MIXER_SESSION_CONVERSION_SESSION_TABLES_H

namespace mixer_session {
namespace session_tables {

// Schema 1.3: the shapes the downgrade creates and the upgrade starts from.
namespace schema_1_3 {
extern const char* const create_recall_safe_presets;
extern const char* const create_recall_safe_fields;
extern const char* const create_snapshot;  // with scope_id
extern const char* const create_idx_snapshot;
extern const char* const create_plug_scope;
extern const char* const create_idx_plug_scope;
extern const char* const create_chainer_scope;  // in_scope nullable, chainer key first
extern const char* const create_channel_recall_safe;
extern const char* const create_idx_channel_recall_safe;
extern const char* const create_idx_channel_recall_safe_1;
extern const char* const create_plug;  // with recall_safe
}  // namespace schema_1_3

// Schema 2.0: the shapes the upgrade creates and the downgrade starts from.
namespace schema_2_0 {
extern const char* const create_snapshot;       // with the 22 scope flags
extern const char* const create_chainer_scope;  // in_scope NOT NULL, snapshot key first
extern const char* const create_chainer_recall_safe;
extern const char* const create_idx_chainer_recall_safe_1;
extern const char* const create_plug;  // without recall_safe
}  // namespace schema_2_0

// Indexes that both versions define alike.
extern const char* const create_idx_chainer_scope;
extern const char* const create_idx_chainer_scope_0;
extern const char* const create_idx_plug;

// The shapes the default migration leaves.
namespace default_migration {
extern const char* const create_snapshot;  // with tempo
extern const char* const create_recall_safe_chainer_param;
extern const char* const create_routing_type;
extern const char* const create_recall_safe_routing;
extern const char* const create_scope_chainer_param;
extern const char* const create_scope_routing;
extern const char* const create_mixer_settings;
}  // namespace default_migration

}  // namespace session_tables
}  // namespace mixer_session

#endif
