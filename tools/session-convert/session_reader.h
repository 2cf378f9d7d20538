// Reads what a session file holds, as the library's mixer_session_list_objects tells it: its
// schema version and application type as the library reads them, its tables with their
// definitions and row counts, its other schema objects, and which known layout it resembles. The
// file is never changed, and nothing is created beside it.
#ifndef SESSION_CONVERT_SESSION_READER_H
#define SESSION_CONVERT_SESSION_READER_H

#include "schema_version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

struct TableFacts {
    std::string name;
    // The CREATE TABLE text SQLite keeps in sqlite_master.
    std::string sql;
    // Nothing when the table cannot be counted.
    std::optional<std::int64_t> rows;
};

// The version and application type of info: first row of each column, as the library's version
// query reads them, through a table or a view of that name (SQLite's names ignore case). Nothing
// for the version when info is missing or its version queries do not compile; nothing for the
// application type when info yields no row or has no such column.
struct InfoFacts {
    bool has_info_table = false;
    // info is a view: the library reads the version through it all the same.
    bool info_is_view = false;
    std::optional<SchemaVersion> version;
    // Why the version queries do not compile (SQLite's message); empty when they do.
    std::string version_problem;
    std::optional<std::int64_t> application_type;
};

// The names of a mixer_session_layout, the known layout the library finds the tables resemble:
// "1.3", "2.0", "default-migrated", "unknown".
std::string layout_id(std::int32_t in_layout);
// "a 1.3 session", ... for sentences.
std::string layout_phrase(std::int32_t in_layout);

// An index, trigger or view with its definition in sqlite_master.
struct SchemaObject {
    std::string type;  // "index", "trigger" or "view"
    std::string name;
    // The table it is on (for a view, its own name).
    std::string table;
    // For a view: why it cannot be read (SQLite's message); nothing when it can.
    std::optional<std::string> problem;
};

struct SessionFacts {
    InfoFacts info;
    // A mixer_session_layout.
    std::int32_t layout = MIXER_SESSION_LAYOUT_UNKNOWN;
    // Ordered by name; SQLite's own tables (sqlite_*) left out.
    std::vector<TableFacts> tables;
    // Ordered by type and name; SQLite's automatic indexes left out.
    std::vector<SchemaObject> objects;
};

// Why the library could not read a session: its status (MIXER_SESSION_BUSY while another process
// holds the file locked), SQLite's result code in the message, and the message, "cannot read 'x':
// SQLite error 26 (file is not a database)". A failure before SQLite was reached (no regular file,
// a refused name) is told as the code it amounts to: SQLITE_CANTOPEN, or SQLITE_BUSY and
// SQLITE_NOTADB for the library's statuses of those.
struct ReadFailure {
    mixer_session_status status = MIXER_SESSION_OK;
    int sqlite_code = 0;
    std::string message;
};

// Reads the session by the library's rules for a user's file (one committed state, nothing created
// beside it: see mixer_session_inspect); nothing, with out_failure filled, when it cannot be read.
std::optional<SessionFacts> read_session(const std::string& in_path, ReadFailure& out_failure);

}  // namespace session_convert

#endif
