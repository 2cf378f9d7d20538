#include "migrations/schema_check.h"

#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

namespace schema_check {

namespace {

using test_support::Rows;
using test_support::Value;

// Makes an SQL string literal by doubling each apostrophe, so it's becomes 'it''s'. The queries
// here are built as text, and a bare apostrophe in a name would end the literal early.
std::string quoted(const std::string& in_name) {
    std::string text = "'";
    for (char c : in_name) {
        text += c;
        if (c == '\'') {
            text += '\'';
        }
    }
    return text + "'";
}

// The cast to unsigned char matters: std::toupper is undefined for a negative char value, which
// bytes above 127 can be.
std::string upper(std::string in_text) {
    for (char& c : in_text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return in_text;
}

std::string lower(std::string in_text) {
    for (char& c : in_text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return in_text;
}

bool is_word_char(char in_c) {
    return std::isalnum(static_cast<unsigned char>(in_c)) || in_c == '_';
}

// Splits a CREATE text into words, quoted names (without their quotes), string literals (with
// their quotes) and single punctuation characters.
std::vector<std::string> tokens(const std::string& in_sql) {
    // CONSTRAINT Pk_t PRIMARY KEY ( id ) gives the seven entries CONSTRAINT, Pk_t, PRIMARY, KEY,
    // (, id and ). White space only separates and is dropped.
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < in_sql.size()) {
        const char c = in_sql[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (is_word_char(c)) {
            std::size_t end = at;
            while (end < in_sql.size() && is_word_char(in_sql[end])) {
                ++end;
            }
            result.push_back(in_sql.substr(at, end - at));
            at = end;
        } else if (c == '"' || c == '`' || c == '[' || c == '\'') {
            // A bracketed name closes with the other bracket; the remaining quote characters close
            // themselves.
            const char close = c == '[' ? ']' : c;
            const std::size_t end = in_sql.find(close, at + 1);
            // A quote that is not closed runs to the end of the text; at then becomes size + 1,
            // which still ends the loop.
            const std::size_t stop = end == std::string::npos ? in_sql.size() : end;
            // A string literal keeps its quotes so that a default such as 'constraint' is not
            // taken for the keyword by named_constraints.
            result.push_back(c == '\'' ? in_sql.substr(at, stop + 1 - at)
                                       : in_sql.substr(at + 1, stop - at - 1));
            at = stop + 1;
        } else {
            result.push_back(std::string(1, c));
            ++at;
        }
    }
    return result;
}

// The named constraints of a CREATE TABLE text, in the order they are written.
std::vector<Key> named_constraints(const std::string& in_sql) {
    const std::vector<std::string> words = tokens(in_sql);
    std::vector<Key> keys;
    // The bound guarantees a name and a kind after the keyword. Written as an addition, it also
    // holds for fewer than two words, where size() - 2 would wrap around.
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        if (upper(words[i]) != "CONSTRAINT") {
            continue;
        }
        Key key;
        key.name = words[i + 1];
        std::size_t next = i + 3;
        // PRIMARY KEY takes two words, so its column list opens at i + 4; that of UNIQUE opens at
        // i + 3.
        if (upper(words[i + 2]) == "PRIMARY" && i + 3 < words.size() &&
            upper(words[i + 3]) == "KEY") {
            key.kind = "PRIMARY KEY";
            next = i + 4;
        } else {
            // UNIQUE, or a kind the session schema never names (FOREIGN, CHECK, ...), which then
            // shows up as a difference.
            key.kind = upper(words[i + 2]);
        }
        // Collects up to the first closing parenthesis. For a named FOREIGN KEY the word at next
        // is KEY, not a parenthesis, so that entry keeps an empty column list.
        if (next < words.size() && words[next] == "(") {
            for (++next; next < words.size() && words[next] != ")"; ++next) {
                if (words[next] != ",") {
                    key.columns.push_back(words[next]);
                }
            }
        }
        keys.push_back(key);
    }
    return keys;
}

// Returns the columns in key order, by seqno. The order counts, since callers compare the lists as
// vectors: ( a, b ) and ( b, a ) are different indexes.
std::vector<std::string> index_columns(const std::string& in_db_path, const std::string& in_index) {
    std::vector<std::string> columns;
    for (const auto& row :
         test_support::query(in_db_path, "SELECT name FROM pragma_index_info(" + quoted(in_index) +
                                             ") ORDER BY seqno")) {
        columns.push_back(row[0].bytes);
    }
    return columns;
}

std::string join(const std::vector<std::string>& in_parts) {
    std::string text;
    for (const std::string& part : in_parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// The describe overloads supply the text that compare_lists prints. A new item type needs both an
// overload here and an operator==, and a compared field left out here would produce two
// identical-looking sides in a report.
std::string describe(const Column& in_column) {
    return in_column.name + " " + in_column.type + (in_column.not_null ? " NOT NULL" : "") +
           (in_column.default_value ? " DEFAULT " + *in_column.default_value : "");
}
std::string describe(const Key& in_key) {
    return "CONSTRAINT " + in_key.name + " " + in_key.kind + " ( " + join(in_key.columns) + " )";
}
std::string describe(const ForeignKey& in_key) {
    return "FOREIGN KEY ( " + in_key.column + " ) REFERENCES " + in_key.parent + "( " +
           in_key.parent_column + " ) ON DELETE " + in_key.on_delete + " ON UPDATE " +
           in_key.on_update;
}
std::string describe(const Index& in_index) {
    return in_index.name + " ( " + join(in_index.columns) + " )";
}

// Compares by position, without trying to realign. With a, b, c expected and a, c stored, #2
// reports b against c and #3 reports c against nothing, so one missing item also marks those after
// it.
template <typename Item>
void compare_lists(const std::string& in_what, const std::vector<Item>& in_expected,
                   const std::vector<Item>& in_stored, std::vector<std::string>* out_lines) {
    const std::size_t count = std::max(in_expected.size(), in_stored.size());
    for (std::size_t i = 0; i < count; ++i) {
        const bool has_expected = i < in_expected.size();
        const bool has_stored = i < in_stored.size();
        // Both bounds are tested before the items are compared, because the shorter list has no
        // element at this position.
        if (has_expected && has_stored && in_expected[i] == in_stored[i]) {
            continue;
        }
        out_lines->push_back(in_what + " #" + std::to_string(i + 1) + ": expected [" +
                             (has_expected ? describe(in_expected[i]) : "nothing") + "], stored [" +
                             (has_stored ? describe(in_stored[i]) : "nothing") + "]");
    }
}

}  // namespace

// Types and defaults are compared as exact text, so expected types have to be in lower case, as
// read_shape stores them. A field added to one of these structs is compared only once its
// operator== names it.
bool Column::operator==(const Column& other) const {
    return name == other.name && type == other.type && not_null == other.not_null &&
           default_value == other.default_value;
}
bool Key::operator==(const Key& other) const {
    return kind == other.kind && name == other.name && columns == other.columns;
}
bool ForeignKey::operator==(const ForeignKey& other) const {
    return column == other.column && parent == other.parent &&
           parent_column == other.parent_column && on_update == other.on_update &&
           on_delete == other.on_delete;
}
bool Index::operator==(const Index& other) const {
    return name == other.name && columns == other.columns;
}

Column column(const std::string& in_name, const std::string& in_type) {
    return Column{in_name, in_type, false, std::nullopt};
}
Column not_null(const std::string& in_name, const std::string& in_type) {
    return Column{in_name, in_type, true, std::nullopt};
}
// in_default is the expression as SQL text, because SQLite reports it that way: a text default
// needs its own quotes inside the string, a number does not.
Column not_null(const std::string& in_name, const std::string& in_type,
                const std::string& in_default) {
    return Column{in_name, in_type, true, in_default};
}
// The braces fill Key in declaration order, kind, name, columns; the first two are both strings,
// so reordering the struct would swap them without a compile error.
Key primary_key(const std::string& in_name, const std::vector<std::string>& in_columns) {
    return Key{"PRIMARY KEY", in_name, in_columns};
}
Key unique(const std::string& in_name, const std::vector<std::string>& in_columns) {
    return Key{"UNIQUE", in_name, in_columns};
}
ForeignKey cascade(const std::string& in_column, const std::string& in_parent) {
    return ForeignKey{in_column, in_parent, "id", "CASCADE", "CASCADE"};
}

// out_problems must point to a vector: it is appended to without a null test and is not cleared
// first. Problems do not hold back the shape, so a caller has to look at both results.
std::optional<TableShape> read_shape(const std::string& in_db_path, const std::string& in_table,
                                     std::vector<std::string>* out_problems) {
    const Rows definition = test_support::query(
        in_db_path,
        "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = " + quoted(in_table));
    if (definition.empty()) {
        return std::nullopt;
    }
    TableShape shape;
    shape.name = in_table;

    // Columns, with the position of each in the primary key.
    std::vector<std::pair<std::int64_t, std::string>> primary_key_columns;
    for (const auto& row :
         test_support::query(in_db_path,
                             "SELECT name, type, \"notnull\", dflt_value, pk FROM "
                             "pragma_table_xinfo(" +
                                 quoted(in_table) + ") ORDER BY cid")) {
        // PRAGMA table_xinfo spells the common type names in upper case, whatever the text
        // says; SQLite itself ignores the case of a declared type.
        Column stored{row[0].bytes, lower(row[1].bytes), row[2].bytes != "0", std::nullopt};
        // A NULL here means that no default was declared; DEFAULT NULL arrives as the text NULL
        // and so remains a default.
        if (row[3].storage_class != "null") {
            stored.default_value = row[3].bytes;
        }
        shape.columns.push_back(stored);
        // pk is 0 outside the primary key and otherwise the position in it, counted from 1. With
        // columns a, b and PRIMARY KEY ( b, a ) the pairs are (2, a) and (1, b), and the sort
        // below puts b first.
        if (row[4].bytes != "0") {
            primary_key_columns.emplace_back(std::stoll(row[4].bytes), row[0].bytes);
        }
    }
    std::sort(primary_key_columns.begin(), primary_key_columns.end());

    shape.keys = named_constraints(definition.front().front().bytes);

    // SQLite numbers foreign keys from the last one declared.
    for (const auto& row :
         test_support::query(in_db_path,
                             "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM "
                             "pragma_foreign_key_list(" +
                                 quoted(in_table) + ") ORDER BY id DESC, seq")) {
        // Relies on the SELECT naming its columns in the order of ForeignKey's fields, on_update
        // before on_delete; all five are strings, so a swap would compile.
        shape.foreign_keys.push_back(
            ForeignKey{row[0].bytes, row[1].bytes, row[2].bytes, row[3].bytes, row[4].bytes});
    }

    std::vector<std::vector<std::string>> unique_indexes;
    for (const auto& row :
         test_support::query(in_db_path, "SELECT name, origin FROM pragma_index_list(" +
                                             quoted(in_table) + ") ORDER BY name")) {
        // Origin c marks CREATE INDEX and u a UNIQUE constraint. The index of a primary key has
        // origin pk and is passed over, as the pk column already gave its columns.
        if (row[1].bytes == "c") {
            shape.indexes.push_back(Index{row[0].bytes, index_columns(in_db_path, row[0].bytes)});
        } else if (row[1].bytes == "u") {
            unique_indexes.push_back(index_columns(in_db_path, row[0].bytes));
        }
    }

    // The names come from the text; make sure SQLite made the same keys of it.
    std::vector<std::string> named_primary_key;
    std::vector<std::vector<std::string>> named_uniques;
    for (const Key& key : shape.keys) {
        if (key.kind == "PRIMARY KEY") {
            named_primary_key = key.columns;
        } else if (key.kind == "UNIQUE") {
            named_uniques.push_back(key.columns);
        }
    }
    std::vector<std::string> stored_primary_key;
    for (const auto& entry : primary_key_columns) {
        stored_primary_key.push_back(entry.second);
    }
    // A table without any primary key has two empty lists and passes; an unnamed primary key
    // leaves only the named list empty and is reported.
    if (stored_primary_key != named_primary_key) {
        out_problems->push_back(in_table + ": primary key of SQLite ( " + join(stored_primary_key) +
                                " ) is not the named one ( " + join(named_primary_key) + " )");
    }
    // One list follows index names and the other the CREATE text, so both are sorted before
    // comparing. The column order inside each entry is left alone.
    std::sort(unique_indexes.begin(), unique_indexes.end());
    std::sort(named_uniques.begin(), named_uniques.end());
    if (unique_indexes != named_uniques) {
        out_problems->push_back(in_table +
                                ": the unique indexes of SQLite are not the named UNIQUE rules");
    }
    return shape;
}

std::vector<std::string> differences(const std::string& in_db_path, const TableShape& in_expected) {
    std::vector<std::string> lines;
    const std::optional<TableShape> stored = read_shape(in_db_path, in_expected.name, &lines);
    // Returns at once, because there is no stored shape to dereference; a missing table gives this
    // single line.
    if (!stored) {
        lines.push_back("table " + in_expected.name + " is missing");
        return lines;
    }
    // Stored indexes come ordered by name, so a sorted copy of the expected ones is needed for
    // matching positions. Shapes may thus list indexes in any order, and a reported index number
    // counts in name order.
    std::vector<Index> expected_indexes = in_expected.indexes;
    std::sort(expected_indexes.begin(), expected_indexes.end(),
              [](const Index& a, const Index& b) { return a.name < b.name; });
    // Kept apart from lines so that the table name is put before these entries only; the problems
    // from read_shape already begin with it.
    std::vector<std::string> table_lines;
    compare_lists("column", in_expected.columns, stored->columns, &table_lines);
    compare_lists("constraint", in_expected.keys, stored->keys, &table_lines);
    compare_lists("foreign key", in_expected.foreign_keys, stored->foreign_keys, &table_lines);
    compare_lists("index", expected_indexes, stored->indexes, &table_lines);
    for (const std::string& line : table_lines) {
        lines.push_back(in_expected.name + ": " + line);
    }
    return lines;
}

::testing::AssertionResult has_shape(const std::string& in_db_path, const TableShape& in_expected) {
    const std::vector<std::string> lines = differences(in_db_path, in_expected);
    if (lines.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // Puts all differences into one failure message, each on a line of its own, so a single run
    // shows the whole mismatch.
    for (const std::string& line : lines) {
        failure << "\n  " << line;
    }
    return failure;
}

// Views are left out, but a table that SQLite makes for itself, such as sqlite_sequence, would be
// listed.
std::vector<std::string> table_names(const std::string& in_db_path) {
    std::vector<std::string> names;
    for (const auto& row : test_support::query(
             in_db_path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        names.push_back(row[0].bytes);
    }
    return names;
}

// Matches the exact spelling, although SQLite itself ignores case in table names.
bool has_table(const std::string& in_db_path, const std::string& in_table) {
    const std::vector<std::string> names = table_names(in_db_path);
    return std::find(names.begin(), names.end(), in_table) != names.end();
}

}  // namespace schema_check
