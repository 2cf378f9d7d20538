/*
 * Builds the table layouts that the migration tests hold a converted session against: one list for
 * the 1.3 tables, one for the 2.0 tables and one for the default migration. Each list is put
 * together anew on every call and returned by value, so a caller may change its copy. Tables that
 * differ between lists by a few columns, such as snapshot and plug, come from shared helpers, and
 * a change there reaches each list that uses them. A shape gives the table's name, its columns in
 * order, its primary and unique keys, its foreign keys and its indexes. A single table can be
 * picked out of a list by name.
 */
#include "migrations/expected_shapes.h"

#include <stdexcept>

namespace expected_shapes {

using schema_check::cascade;
using schema_check::column;
using schema_check::not_null;
using schema_check::primary_key;
using schema_check::unique;

namespace {

// Defaults are written as the SQL text of the declaration, quotes included. The quotes make the
// value a string, so a row that takes the default holds the text true rather than the number 1.
const std::string kTrue = "'true'";
const std::string kFalse = "'false'";

// The five columns and two keys that snapshot has in all three lists. The extra columns go after
// them in the given order: scope_id for 1.3, the scope flags for 2.0, tempo for the default
// migration. Foreign keys and indexes stay empty for the caller to fill.
TableShape snapshot_with(const std::vector<schema_check::Column>& in_extra_columns) {
    TableShape shape{"snapshot",
                     {not_null("id", "integer"), not_null("number", "integer"),
                      column("name", "text"), column("note", "text"), column("info", "text")},
                     {primary_key("Pk_scenes", {"id"}), unique("Idx_snapshot_number", {"number"})},
                     {},
                     {}};
    shape.columns.insert(shape.columns.end(), in_extra_columns.begin(), in_extra_columns.end());
    return shape;
}

// Gives ten columns with recall_safe and nine without it.
std::vector<schema_check::Column> plug_columns(bool in_with_recall_safe) {
    std::vector<schema_check::Column> columns = {
        not_null("id", "integer"),        not_null("chainer_id", "integer"),
        not_null("slot", "integer"),      not_null("plugin_name", "text"),
        not_null("plugin_id", "integer"), not_null("disabled", "boolean"),
        not_null("side_chain", "boolean")};
    // recall_safe belongs between side_chain and hot_plugin, so it has to be added at this point;
    // appending it to a finished list would put it after vendor_name.
    if (in_with_recall_safe) {
        columns.push_back(not_null("recall_safe", "boolean"));
    }
    columns.push_back(not_null("hot_plugin", "integer", "-1"));
    // The default is two quote characters, the SQL literal for an empty string, and not an empty
    // C++ string.
    columns.push_back(schema_check::Column{"vendor_name", "text", false, std::string("''")});
    return columns;
}

// The 1.3 and 2.0 forms of plug differ in the recall_safe column alone; keys, parent and index are
// the same. The unique key lets a slot number occur once per chainer.
TableShape plug(bool in_with_recall_safe) {
    return TableShape{
        "plug",
        plug_columns(in_with_recall_safe),
        {primary_key("Pk_plug", {"id"}), unique("Idx_plug_slot", {"slot", "chainer_id"})},
        {cascade("chainer_id", "chainer")},
        {{"idx_plug", {"chainer_id"}}}};
}

// Shared by both versions of chainer_scope, whose indexes agree although their in_scope columns do
// not. This vector and the strings above are built during static initialisation, so the functions
// that use them must not be called from another file's static initialiser.
const std::vector<schema_check::Index> kChainerScopeIndexes = {
    {"idx_chainer_scope", {"chainer_id"}}, {"idx_chainer_scope_0", {"snapshot_id"}}};

}  // namespace

// The 22 flags in the order of their columns. schema_2_0 turns each one into a column of snapshot,
// so adding, removing or moving a name here changes that expected table as well.
std::vector<std::string> snapshot_scope_flags() {
    return {"preamp", "ch_trim", "grp_trim", "aux_1_to_8", "aux_9_to_16", "fader",
            "mute",   "pan",     "names",    "direct",     "routing",     "filters",
            "eq",     "dyn",     "plug_1",   "plug_2",     "plug_3",      "plug_4",
            "plug_5", "plug_6",  "plug_7",   "plug_8"};
}

// Seven tables. A list like this can only say what must exist: a table that must be gone, such as
// chainer_recall_safe after a downgrade, needs a check of its own.
std::vector<TableShape> schema_1_3() {
    TableShape recall_safe_fields{"recall_safe_fields",
                                  {not_null("id", "integer")},
                                  {primary_key("Pk_recall_safe_preset_1", {"id"})},
                                  {},
                                  {}};
    // Eleven flags, half of what a 2.0 snapshot carries: routing, eq, dyn and the eight plug flags
    // are not among them, so snapshot_scope_flags cannot be used here.
    for (const char* flag : {"preamp", "ch_trim", "grp_trim", "aux_1_to_8", "aux_9_to_16", "fader",
                             "mute", "pan", "names", "direct", "filters"}) {
        // direct is the one flag here that may be NULL. The conversion to std::string matters:
        // comparing the two char pointers would compare addresses, not text.
        recall_safe_fields.columns.push_back(
            std::string(flag) == "direct" ? column(flag, "boolean") : not_null(flag, "boolean"));
    }

    // scope_id is nullable, which lets a snapshot exist without a row in recall_safe_fields. Its
    // foreign key and index are set here because snapshot_with leaves both lists empty.
    TableShape snapshot = snapshot_with({column("scope_id", "integer")});
    snapshot.foreign_keys = {cascade("scope_id", "recall_safe_fields")};
    snapshot.indexes = {{"idx_snapshot", {"scope_id"}}};

    // In chainer_scope, in_scope may be NULL and has no default, whereas 2.0 makes it NOT NULL
    // with the default 'true'. The foreign keys also come in the opposite order there: chainer
    // first here, snapshot first in 2.0.
    return {
        TableShape{"recall_safe_presets",
                   {not_null("id", "integer"), not_null("number", "integer"),
                    not_null("name", "text"), not_null("presets", "text")},
                   {primary_key("Pk_recall_safe_presets", {"id"}),
                    unique("Idx_recall_safe_presets", {"number"})},
                   {},
                   {}},
        recall_safe_fields,
        snapshot,
        TableShape{"plug_scope",
                   {not_null("id", "integer"), not_null("snapshot_id", "integer"),
                    not_null("slot", "integer"), not_null("in_scope", "boolean")},
                   {primary_key("Pk_plug_scope", {"id"}),
                    unique("Idx_plug_scope_0", {"snapshot_id", "slot"})},
                   {cascade("snapshot_id", "snapshot")},
                   {{"idx_plug_scope", {"snapshot_id"}}}},
        TableShape{"chainer_scope",
                   {not_null("id", "integer"), not_null("snapshot_id", "integer"),
                    not_null("chainer_id", "integer"), column("in_scope", "boolean")},
                   {primary_key("Pk_chainer_scope", {"id"}),
                    unique("Idx_chainer_scope_1", {"snapshot_id", "chainer_id"})},
                   {cascade("chainer_id", "chainer"), cascade("snapshot_id", "snapshot")},
                   kChainerScopeIndexes},
        TableShape{"channel_recall_safe",
                   {not_null("id", "integer"), not_null("channel_id", "integer"),
                    not_null("recall_safe_field_id", "integer")},
                   {primary_key("Pk_channel_recall_safe", {"id"})},
                   {cascade("recall_safe_field_id", "recall_safe_fields"),
                    cascade("channel_id", "chainer")},
                   {{"idx_channel_recall_safe", {"recall_safe_field_id"}},
                    {"idx_channel_recall_safe_1", {"channel_id"}}}},
        plug(true),
    };
}

// Four tables. recall_safe_presets, plug_scope and the other 1.3 tables are not mentioned, so
// walking this list does not show whether they are gone.
std::vector<TableShape> schema_2_0() {
    std::vector<schema_check::Column> flags;
    // Each flag is NOT NULL with the default 'true', so a snapshot inserted without them has
    // everything in scope. With the five common columns the table has 27.
    for (const std::string& flag : snapshot_scope_flags()) {
        flags.push_back(not_null(flag, "boolean", kTrue));
    }

    // Starts with three columns and gets its flags below, 24 columns in the end. The primary key's
    // name speaks of plug_scope, so it cannot be derived from the table's name.
    TableShape chainer_recall_safe{"chainer_recall_safe",
                                   {not_null("id", "integer"), not_null("chainer_id", "integer"),
                                    not_null("recall_safe", "boolean", kFalse)},
                                   {primary_key("Pk_plug_scope_0", {"id"})},
                                   {cascade("chainer_id", "chainer")},
                                   {{"idx_chainer_recall_safe_1", {"chainer_id"}}}};
    // Nineteen flags that default to 'false', the reverse of the snapshot flags. There is no
    // routing among them, another reason for a list of its own.
    for (const char* flag : {"preamp", "ch_trim", "grp_trim", "aux_1_to_8", "aux_9_to_16", "fader",
                             "mute", "pan", "names", "direct", "filters", "eq", "dyn", "plug_1",
                             "plug_2", "plug_3", "plug_4", "plug_5", "plug_6"}) {
        chainer_recall_safe.columns.push_back(not_null(flag, "boolean", kFalse));
    }
    // plug_7 and plug_8 default to 'true', unlike plug_1 to plug_6, so they stay out of the loop.
    // They must be added after it to keep their place as the last two columns.
    chainer_recall_safe.columns.push_back(not_null("plug_7", "boolean", kTrue));
    chainer_recall_safe.columns.push_back(not_null("plug_8", "boolean", kTrue));

    return {
        snapshot_with(flags),
        TableShape{"chainer_scope",
                   {not_null("id", "integer"), not_null("snapshot_id", "integer"),
                    not_null("chainer_id", "integer"), not_null("in_scope", "boolean", kTrue)},
                   {primary_key("Pk_chainer_scope", {"id"}),
                    unique("Idx_chainer_scope_1", {"snapshot_id", "chainer_id"})},
                   {cascade("snapshot_id", "snapshot"), cascade("chainer_id", "chainer")},
                   kChainerScopeIndexes},
        chainer_recall_safe,
        plug(false),
    };
}

// Seven tables. They include another form of snapshot, with tempo and neither scope_id nor scope
// flags.
std::vector<TableShape> default_migration() {
    // Six columns that two tables share, each table putting its own leading columns before them.
    const std::vector<schema_check::Column> chainer_param_columns = {
        not_null("track_type", "integer"),    not_null("track_type_index", "integer"),
        not_null("section_type", "integer"),  not_null("section_index", "integer"),
        not_null("channel_index", "integer"), not_null("control_id", "integer")};

    // Has no primary key, and its id may be NULL. The foreign key already names track_type, which
    // joins the columns only with the insert below; the finished shape has seven columns.
    TableShape recall_safe_chainer_param{"recall_safe_chainer_param",
                                         {column("id", "integer")},
                                         {},
                                         {cascade("track_type", "cluster_type")},
                                         {}};
    recall_safe_chainer_param.columns.insert(recall_safe_chainer_param.columns.end(),
                                             chainer_param_columns.begin(),
                                             chainer_param_columns.end());

    // Same pattern with snapshot_id after the id, so eight columns, and a second foreign key to
    // snapshot.
    TableShape scope_chainer_param{
        "scope_chainer_param",
        {column("id", "integer"), not_null("snapshot_id", "integer")},
        {},
        {cascade("track_type", "cluster_type"), cascade("snapshot_id", "snapshot")},
        {}};
    scope_chainer_param.columns.insert(scope_chainer_param.columns.end(),
                                       chainer_param_columns.begin(), chainer_param_columns.end());

    // Column order of the table, with the parent each foreign key names in declaration order.
    TableShape mixer_settings{"mixer_settings", {}, {}, {}, {}};
    // All 27 columns are NOT NULL without a default, so an INSERT has to supply every one of them.
    // That common rule is why a name and a type are enough here. The table has no primary key,
    // unique key or index.
    const char* const kColumns[][2] = {{"bus_mode", "integer"},
                                       {"mixer_channel_count", "integer"},
                                       {"delay_group_scheme", "integer"},
                                       {"use_plgs_delay_comp", "boolean"},
                                       {"lock_plug", "boolean"},
                                       {"lock_route", "boolean"},
                                       {"lock_surface", "boolean"},
                                       {"lock_password", "boolean"},
                                       {"load_session_opt", "integer"},
                                       {"load_fullscreen", "boolean"},
                                       {"load_separate", "boolean"},
                                       {"sample_rate", "integer"},
                                       {"processing_buffer_size", "integer"},
                                       {"recovery_type", "integer"},
                                       {"aux_busses_count", "integer"},
                                       {"autosave_interval", "integer"},
                                       {"mtx_busses_count", "integer"},
                                       {"autosave_type", "integer"},
                                       {"rigcore_channels", "integer"},
                                       {"daw_channels", "integer"},
                                       {"user_sample_rate", "integer"},
                                       {"solo_mode", "integer"},
                                       {"mute_mode", "integer"},
                                       {"sample_rate_preference", "integer"},
                                       {"cue_alt_mode", "integer"},
                                       {"cue_alt_track_type", "integer"},
                                       {"cue_alt_track_index", "integer"}};
    for (const auto& entry : kColumns) {
        mixer_settings.columns.push_back(not_null(entry[0], entry[1]));
    }
    // Fifteen of the 27 columns have a parent table. The names rarely match, so each pair is
    // written out: sample_rate and user_sample_rate both refer to sample_rates, and
    // cue_alt_track_type refers to cluster_type. The order differs from that of the columns, so
    // the two lists cannot be merged without losing one of the orders.
    const char* const kForeignKeys[][2] = {
        {"delay_group_scheme", "mixer_settings_delay_group_scheme"},
        {"sample_rate", "sample_rates"},
        {"bus_mode", "mixer_settings_bus_modes"},
        {"aux_busses_count", "mixer_settings_aux_busses"},
        {"mtx_busses_count", "mixer_settings_mtx_busses"},
        {"mixer_channel_count", "mixer_settings_channels"},
        {"recovery_type", "recovery_type"},
        {"load_session_opt", "mixer_settings_load_session_opt"},
        {"autosave_type", "autosave_types"},
        {"user_sample_rate", "sample_rates"},
        {"solo_mode", "solo_modes"},
        {"sample_rate_preference", "sr_preference"},
        {"mute_mode", "mute_modes"},
        {"cue_alt_mode", "cue_alternate_modes"},
        {"cue_alt_track_type", "cluster_type"}};
    for (const auto& entry : kForeignKeys) {
        mixer_settings.foreign_keys.push_back(cascade(entry[0], entry[1]));
    }

    // The tempo default is the SQL text 120.0, decimal part included. The keys of routing_type
    // carry recovery_type in their names, and the key of recall_safe_routing carries
    // scope_routing; neither follows from the table's name.
    return {
        snapshot_with({not_null("tempo", "double", "120.0")}),
        recall_safe_chainer_param,
        TableShape{
            "routing_type",
            {not_null("id", "integer"), not_null("name", "text")},
            {primary_key("Pk_recovery_type_0", {"id"}), unique("Idx_recovery_type_0", {"name"})},
            {},
            {}},
        TableShape{"recall_safe_routing",
                   {not_null("id", "integer"), not_null("track_type", "integer"),
                    not_null("track_type_index", "integer"), not_null("routing_type", "integer")},
                   {primary_key("Pk_scope_routing_0", {"id"})},
                   {cascade("routing_type", "routing_type"), cascade("track_type", "cluster_type")},
                   {}},
        scope_chainer_param,
        TableShape{"scope_routing",
                   {not_null("id", "integer"), not_null("snapshot_id", "integer"),
                    not_null("routing_type", "integer"), not_null("track_type", "integer"),
                    not_null("track_type_index", "integer")},
                   {primary_key("Pk_scope_routing", {"id"})},
                   {cascade("snapshot_id", "snapshot"), cascade("routing_type", "routing_type"),
                    cascade("track_type", "cluster_type")},
                   {}},
        mixer_settings,
    };
}

// Returns a copy, so the result stays valid when the list was a temporary, as in
// find(schema_2_0(), "plug"). The name must match exactly, including case, and the first match
// wins.
TableShape find(const std::vector<TableShape>& in_shapes, const std::string& in_table) {
    for (const TableShape& shape : in_shapes) {
        if (shape.name == in_table) {
            return shape;
        }
    }
    // Throws rather than returning an empty shape, so a misspelt table name or the wrong list
    // shows up at once instead of as a puzzling mismatch.
    throw std::invalid_argument("no expected shape for " + in_table);
}

}  // namespace expected_shapes
