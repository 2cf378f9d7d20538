// Reads a table's shape back from what SQLite stored (PRAGMA table_xinfo, foreign_key_list,
// index_list and index_info, and the CREATE text for the constraint names) and compares it with
// an expected shape described in the tests.
#ifndef MIXER_SESSION_TESTS_MIGRATIONS_SCHEMA_CHECK_H
#define MIXER_SESSION_TESTS_MIGRATIONS_SCHEMA_CHECK_H

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace schema_check {

struct Column {
    std::string name;
    std::string type;  // the declared type, in lower case
    bool not_null;
    std::optional<std::string> default_value;  // the default expression as written
    bool operator==(const Column& other) const;
};

// A named PRIMARY KEY or UNIQUE constraint.
struct Key {
    std::string kind;  // "PRIMARY KEY" or "UNIQUE"
    std::string name;
    std::vector<std::string> columns;
    bool operator==(const Key& other) const;
};

struct ForeignKey {
    std::string column;
    std::string parent;
    std::string parent_column;
    std::string on_update;
    std::string on_delete;
    bool operator==(const ForeignKey& other) const;
};

// An index made by CREATE INDEX (not the automatic index of a constraint).
struct Index {
    std::string name;
    std::vector<std::string> columns;
    bool operator==(const Index& other) const;
};

struct TableShape {
    std::string name;
    std::vector<Column> columns;           // in table order
    std::vector<Key> keys;                 // in declaration order
    std::vector<ForeignKey> foreign_keys;  // in declaration order
    std::vector<Index> indexes;            // ordered by name
};

// Shorthands for describing shapes.
Column column(const std::string& in_name, const std::string& in_type);  // nullable, no default
Column not_null(const std::string& in_name, const std::string& in_type);
Column not_null(const std::string& in_name, const std::string& in_type,
                const std::string& in_default);
Key primary_key(const std::string& in_name, const std::vector<std::string>& in_columns);
Key unique(const std::string& in_name, const std::vector<std::string>& in_columns);
// ON DELETE CASCADE ON UPDATE CASCADE to the parent's id, as every session table declares.
ForeignKey cascade(const std::string& in_column, const std::string& in_parent);

// The stored shape of in_table, or std::nullopt when the file has no such table. Also checks
// that the constraint names of the CREATE text agree with what SQLite made of them (primary-key
// columns, automatic unique indexes); disagreements are added to *out_problems.
std::optional<TableShape> read_shape(const std::string& in_db_path, const std::string& in_table,
                                     std::vector<std::string>* out_problems);

// One line per difference between the expected and the stored shape; empty when they agree.
std::vector<std::string> differences(const std::string& in_db_path, const TableShape& in_expected);

// For EXPECT_TRUE: succeeds when the stored table has exactly the expected shape.
::testing::AssertionResult has_shape(const std::string& in_db_path, const TableShape& in_expected);

// Every table name in the file, sorted.
std::vector<std::string> table_names(const std::string& in_db_path);
bool has_table(const std::string& in_db_path, const std::string& in_table);

}  // namespace schema_check

#endif
