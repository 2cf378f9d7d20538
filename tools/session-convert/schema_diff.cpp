/*
 * Finds what changed between two snapshots of a session by matching their entries in memory.
 * Tables are matched by name first, and those left over on both sides are paired by definition,
 * which tells a rename from a drop plus a create. Indexes, triggers and views are matched by type
 * and name together. host_losses starts from the dropped tables of that comparison, adds the lost
 * objects and leaves out the names of the known layouts; lost_text then words a single loss.
 */
#include "schema_diff.h"

#include "escape.h"

#include <algorithm>
#include <iterator>

namespace session_convert {

namespace {

// The first of in_items that in_matches, or null.
template <typename Item, typename Matches>
const Item* find(const std::vector<Item>& in_items, Matches in_matches) {
    const auto found = std::find_if(in_items.begin(), in_items.end(), in_matches);
    // The pointer leads into the caller's vector, so it holds only while that vector lives and is
    // not resized.
    return found == in_items.end() ? nullptr : &*found;
}

// The table of that name, or null.
const TableFacts* table(const SessionFacts& in_session, const std::string& in_name) {
    return find(in_session.tables,
                [&](const TableFacts& in_table) { return in_table.name == in_name; });
}

// The definition without its table name: everything from the first parenthesis on. SQLite
// rewrites only the name when it renames a table.
std::string body_of(const std::string& in_sql) {
    // CREATE TABLE plug_old(id INTEGER) yields (id INTEGER), so a renamed table compares equal.
    // Without a parenthesis the whole text comes back, and the name then counts in the comparison.
    const std::string::size_type open = in_sql.find('(');
    return open == std::string::npos ? in_sql : in_sql.substr(open);
}

// The tables and indexes of the known layouts that a step removes by design: the upgrade drops
// the 1.3 scope and recall-safe tables with their indexes, and idx_snapshot with the column it
// is on; the downgrade drops chainer_recall_safe with its index.
constexpr const char* kLayoutObjectsStepsDrop[] = {"channel_recall_safe",
                                                   "plug_scope",
                                                   "recall_safe_fields",
                                                   "recall_safe_presets",
                                                   "chainer_recall_safe",
                                                   "idx_snapshot",
                                                   "idx_plug_scope",
                                                   "idx_channel_recall_safe",
                                                   "idx_channel_recall_safe_1",
                                                   "idx_chainer_recall_safe_1"};

bool is_layout_object(const std::string& in_name) {
    return std::find(std::begin(kLayoutObjectsStepsDrop), std::end(kLayoutObjectsStepsDrop),
                     in_name) != std::end(kLayoutObjectsStepsDrop);
}

}  // namespace

TableChanges compare_tables(const SessionFacts& in_before, const SessionFacts& in_after) {
    TableChanges changes;
    std::vector<const TableFacts*> gone;
    std::vector<const TableFacts*> added;
    // A match by name wins over one by definition: if plug is made again with other columns and
    // its old form stays as plug_old, plug is rebuilt and plug_old is created, not renamed.
    for (const TableFacts& old_table : in_before.tables) {
        const TableFacts* new_table = table(in_after, old_table.name);
        if (new_table == nullptr) {
            gone.push_back(&old_table);
        } else if (new_table->sql != old_table.sql) {
            // The whole SQL text was compared, so a difference in spacing alone also lands here.
            changes.rebuilt.push_back(
                {old_table.name, old_table.name, old_table.rows, new_table->rows});
        }
    }
    for (const TableFacts& new_table : in_after.tables) {
        if (table(in_before, new_table.name) == nullptr) {
            added.push_back(&new_table);
        }
    }
    // First fit, in the order of in_before: if a and b had the same body and only c has it after,
    // a is renamed to c and b is dropped.
    for (const TableFacts* old_table : gone) {
        const TableFacts* match = nullptr;
        // A reference to the slot, so that clearing it below takes the table out of added: no
        // second old table can claim it, and the last loop does not report it as created.
        for (const TableFacts*& new_table : added) {
            if (new_table != nullptr && body_of(new_table->sql) == body_of(old_table->sql)) {
                match = new_table;
                new_table = nullptr;
                break;
            }
        }
        if (match != nullptr) {
            changes.renamed.push_back({match->name, old_table->name, old_table->rows, match->rows});
        } else {
            changes.dropped.push_back(
                {old_table->name, old_table->name, old_table->rows, std::nullopt});
        }
    }
    for (const TableFacts* new_table : added) {
        if (new_table != nullptr) {
            changes.created.push_back({new_table->name, "", std::nullopt, new_table->rows});
        }
    }
    return changes;
}

// Looks up an index's or trigger's table under its old name, so one whose table was renamed or
// dropped is not listed. A view that is gone altogether is not listed either; host_losses covers
// both cases.
ObjectChanges compare_objects(const SessionFacts& in_before, const SessionFacts& in_after) {
    ObjectChanges changes;
    for (const SchemaObject& old_object : in_before.objects) {
        const SchemaObject* new_object = find(in_after.objects, [&](const SchemaObject& in_new) {
            return in_new.type == old_object.type && in_new.name == old_object.name;
        });
        if (old_object.type == "view") {
            if (!old_object.problem && new_object != nullptr && new_object->problem) {
                changes.broken_views.push_back(
                    {old_object.type, old_object.name, "", *new_object->problem});
            }
        } else if (new_object == nullptr && table(in_after, old_object.table) != nullptr) {
            changes.dropped.push_back({old_object.type, old_object.name, old_object.table, ""});
        }
    }
    return changes;
}

std::vector<LostObject> host_losses(const SessionFacts& in_before, const SessionFacts& in_after) {
    std::vector<LostObject> lost;
    // The loop's range is a member of a temporary, which stays alive until the loop ends. Renamed
    // tables were already paired off and do not appear in it.
    for (const TableChange& table : compare_tables(in_before, in_after).dropped) {
        if (!is_layout_object(table.name)) {
            lost.push_back({"table", table.name, table.name, ""});
        }
    }
    for (const SchemaObject& old_object : in_before.objects) {
        const SchemaObject* new_object = find(in_after.objects, [&](const SchemaObject& in_new) {
            return in_new.type == old_object.type && in_new.name == old_object.name;
        });
        if (is_layout_object(old_object.name)) {
            continue;
        }
        // Unlike compare_objects, this does not ask whether the table survived: a dropped host
        // table with one index gives two entries.
        if (old_object.type != "view" && new_object == nullptr) {
            lost.push_back({old_object.type, old_object.name, old_object.table, ""});
        } else if (old_object.type == "view" && !old_object.problem &&
                   (new_object == nullptr || new_object->problem)) {
            // A view that is gone has no SQLite message, so the word "dropped" stands in as its
            // reason.
            lost.push_back({"view", old_object.name, "",
                            new_object != nullptr ? *new_object->problem : "dropped"});
        }
    }
    return lost;
}

std::string lost_text(const LostObject& in_object) {
    return in_object.type + " " + shown(in_object.name) +
           (in_object.type == "view"    ? " (" + shown(in_object.reason) + ")"
            : in_object.type == "table" ? ""
                                        : " on " + shown(in_object.table));
}

}  // namespace session_convert
