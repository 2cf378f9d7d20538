// The session table shapes as the tests expect them, described column by column and key by
// key, independently of the definitions the library executes.
#ifndef MIXER_SESSION_TESTS_MIGRATIONS_EXPECTED_SHAPES_H
#define MIXER_SESSION_TESTS_MIGRATIONS_EXPECTED_SHAPES_H

#include "migrations/schema_check.h"

#include <vector>

namespace expected_shapes {

using schema_check::TableShape;

// Schema 1.3: recall_safe_presets, recall_safe_fields, snapshot, plug_scope, chainer_scope,
// channel_recall_safe, plug.
std::vector<TableShape> schema_1_3();
// Schema 2.0: snapshot, chainer_scope, chainer_recall_safe, plug.
std::vector<TableShape> schema_2_0();
// After the default migration: snapshot, recall_safe_chainer_param, routing_type,
// recall_safe_routing, scope_chainer_param, scope_routing, mixer_settings.
std::vector<TableShape> default_migration();

// One shape of a list, by table name.
TableShape find(const std::vector<TableShape>& in_shapes, const std::string& in_table);

// The 22 snapshot scope flags of schema 2.0, in column order.
std::vector<std::string> snapshot_scope_flags();

}  // namespace expected_shapes

#endif
