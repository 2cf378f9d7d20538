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

}  // namespace session_convert

#endif
