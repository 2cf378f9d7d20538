// What a conversion did to a session's tables, found by comparing the tables before and after.
#ifndef SESSION_CONVERT_SCHEMA_DIFF_H
#define SESSION_CONVERT_SCHEMA_DIFF_H

#include "session_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

struct TableChange {
    std::string name;
    // For a rename, the table's name before.
    std::string old_name;
    std::optional<std::int64_t> rows_before;
    std::optional<std::int64_t> rows_after;
};

struct TableChanges {
    // Tables only after.
    std::vector<TableChange> created;
    // Tables on both sides whose definitions differ.
    std::vector<TableChange> rebuilt;
    // Tables only before.
    std::vector<TableChange> dropped;
    // A table only before and one only after with the same columns and constraints.
    std::vector<TableChange> renamed;
};

TableChanges compare_tables(const SessionFacts& in_before, const SessionFacts& in_after);

// A table, index, trigger or view that a conversion loses.
struct LostObject {
    std::string type;  // "table", "index", "trigger" or "view"
    std::string name;
    // The table an index or trigger was on; empty for a view.
    std::string table;
    // Why a view cannot be read after (SQLite's message); empty for the others.
    std::string reason;
};

struct ObjectChanges {
    // Indexes and triggers that are gone after although their table is still there: the steps
    // rename a table, make it again, copy the rows and drop the renamed one, and what the host
    // added to it goes with the renamed table. (Those of a table the step drops go with it.)
    std::vector<LostObject> dropped;
    // Views that could be read before and cannot after: they name a table the step renamed
    // or dropped.
    std::vector<LostObject> broken_views;
};

ObjectChanges compare_objects(const SessionFacts& in_before, const SessionFacts& in_after);

// What a conversion dropped that was not the session's own, in the order of in_before: each table,
// index and trigger that in_after lacks (a renamed table is not lost), and each view that could be
// read before and cannot after. The session's own are the tables and indexes of the known layouts
// that a step removes by design (the 1.3 ones the upgrade drops, the 2.0 ones the downgrade
// drops); whatever else goes is what the host added.
std::vector<LostObject> host_losses(const SessionFacts& in_before, const SessionFacts& in_after);

// "index idx on plug", "view v (no such table: main.plug_scope)", "table t", names escaped.
std::string lost_text(const LostObject& in_object);

}  // namespace session_convert

#endif
