#include "session_reader.h"

#include "escape.h"
#include "scratch_folder.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>

namespace session_convert {

namespace {

struct DbCloser {
    void operator()(sqlite3* in_db) const { sqlite3_close(in_db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* in_statement) const { sqlite3_finalize(in_statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// A host application may hold the file for a moment; wait for it rather than fail at once.
constexpr int kBusyTimeoutMs = 5000;

// Whether the file is an SQLite database in WAL mode (header bytes 18 and 19 are 2) without a
// -wal file beside it.
bool is_wal_database_without_log(const std::string& in_path) {
    std::ifstream file(in_path, std::ios::binary);
    char header[20] = {};
    if (!file.read(header, sizeof header)) {
        return false;
    }
    const bool sqlite = std::memcmp(header, "SQLite format 3", 16) == 0;
    std::error_code ignored;
    return sqlite && header[18] == 2 && header[19] == 2 &&
           !std::filesystem::exists(in_path + "-wal", ignored);
}

// "file:" and the path with every character outside [A-Za-z0-9/._~-] percent-encoded.
std::string file_uri(const std::string& in_path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : in_path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '~' || c == '-') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0f];
        }
    }
    return uri;
}

// The name under which SQLite opens in_path as the file system reads it: SQLite builds that take
// names starting with "file:" as URIs would otherwise read "file:x" as the URI of "x".
std::string plain_name(const std::string& in_path) {
    return in_path.rfind("file:", 0) == 0 ? "./" + in_path : in_path;
}

bool exists(const std::string& in_path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(in_path, ignored));
}

class Reader {
  public:
    Reader(const std::string& in_path, Access in_access) : m_path(in_path) {
        std::string name = plain_name(in_path);
        int flags = SQLITE_OPEN_READONLY;
        if (in_access == Access::own_file) {
            flags = SQLITE_OPEN_READWRITE;
        } else if (is_wal_database_without_log(in_path)) {
            name = file_uri(in_path) + "?immutable=1";
            flags |= SQLITE_OPEN_URI;
        }
        sqlite3* raw = nullptr;
        const int result = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        m_db.reset(raw);
        if (result != SQLITE_OK) {
            throw ReadError(m_path, result, sqlite3_errstr(result), "");
        }
        sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
    }

    // Prepares a statement; nothing when SQLite refuses it with SQLITE_ERROR (a missing table or
    // column), ReadError for anything else (not a database, I/O, locks).
    Stmt try_prepare(const std::string& in_sql) {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v2(m_db.get(), in_sql.c_str(), -1, &raw, nullptr);
        Stmt statement(raw);
        if (result == SQLITE_ERROR) {
            return Stmt();
        }
        if (result != SQLITE_OK) {
            fail(result, in_sql);
        }
        return statement;
    }

    Stmt prepare(const std::string& in_sql) {
        Stmt statement = try_prepare(in_sql);
        if (!statement) {
            fail(SQLITE_ERROR, in_sql);
        }
        return statement;
    }

    // Steps once; true on a row, false when done.
    bool step(sqlite3_stmt* in_statement) {
        const int result = sqlite3_step(in_statement);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result != SQLITE_DONE) {
            fail(result, sqlite3_sql(in_statement));
        }
        return false;
    }

    // Column 0 of the first row, read as the library's version query reads it (NULL as 0); nothing
    // without a row or when the query does not compile.
    std::optional<std::int64_t> first_int(const std::string& in_sql, bool* out_compiled) {
        const Stmt statement = try_prepare(in_sql);
        *out_compiled = static_cast<bool>(statement);
        if (!statement || !step(statement.get())) {
            return std::nullopt;
        }
        return sqlite3_column_int64(statement.get(), 0);
    }

    sqlite3* handle() const { return m_db.get(); }

    // Why the statement does not compile (SQLite's message), or nothing when it does.
    std::optional<std::string> compile_problem(const std::string& in_sql) {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v2(m_db.get(), in_sql.c_str(), -1, &raw, nullptr);
        const Stmt statement(raw);
        if (result == SQLITE_OK) {
            return std::nullopt;
        }
        return std::string(sqlite3_errmsg(m_db.get()));
    }

  private:
    [[noreturn]] void fail(int in_code, const std::string& in_sql) {
        throw ReadError(m_path, in_code, sqlite3_errmsg(m_db.get()), in_sql);
    }

    std::string m_path;
    Db m_db;
};

std::string text_column(sqlite3_stmt* in_statement, int in_column) {
    const auto* text = sqlite3_column_text(in_statement, in_column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

std::string quote_identifier(const std::string& in_name) {
    std::string quoted = "\"";
    for (char c : in_name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

InfoFacts read_info_with(Reader& in_reader) {
    InfoFacts facts;
    {
        const Stmt statement =
            in_reader.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'info'");
        facts.has_info_table = in_reader.step(statement.get());
    }
    if (!facts.has_info_table) {
        return facts;
    }
    // The same two queries the library runs, each read from its first row; -1 without a row.
    bool major_compiled = false;
    bool minor_compiled = false;
    const auto major =
        in_reader.first_int("SELECT schema_version_major FROM info", &major_compiled);
    const auto minor =
        in_reader.first_int("SELECT schema_version_minor FROM info", &minor_compiled);
    if (major_compiled && minor_compiled) {
        facts.version = SchemaVersion{static_cast<std::int32_t>(major.value_or(-1)),
                                      static_cast<std::int32_t>(minor.value_or(-1))};
    }
    bool type_compiled = false;
    facts.application_type =
        in_reader.first_int("SELECT application_type FROM info", &type_compiled);
    return facts;
}

std::vector<std::string> columns_of(Reader& in_reader, const std::string& in_table) {
    std::vector<std::string> columns;
    const Stmt statement = in_reader.prepare("SELECT name FROM pragma_table_info(?1)");
    sqlite3_bind_text(statement.get(), 1, in_table.c_str(), -1, SQLITE_TRANSIENT);
    while (in_reader.step(statement.get())) {
        columns.emplace_back(
            reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    }
    return columns;
}

std::optional<std::int64_t> count_rows(Reader& in_reader, const std::string& in_table) {
    const Stmt statement =
        in_reader.try_prepare("SELECT count(*) FROM " + quote_identifier(in_table));
    if (!statement || !in_reader.step(statement.get())) {
        return std::nullopt;
    }
    return sqlite3_column_int64(statement.get(), 0);
}

// The indexes, triggers and views with a definition (SQLite's own automatic indexes have none),
// and for each view whether it can be read.
std::vector<SchemaObject> objects_of(Reader& in_reader) {
    std::vector<SchemaObject> objects;
    {
        const Stmt statement = in_reader.prepare(
            "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('index', 'trigger', "
            "'view') AND sql IS NOT NULL ORDER BY type, name");
        while (in_reader.step(statement.get())) {
            SchemaObject object;
            object.type = text_column(statement.get(), 0);
            object.name = text_column(statement.get(), 1);
            object.table = text_column(statement.get(), 2);
            objects.push_back(std::move(object));
        }
    }
    for (SchemaObject& object : objects) {
        if (object.type == "view") {
            object.problem =
                in_reader.compile_problem("SELECT * FROM " + quote_identifier(object.name));
        }
    }
    return objects;
}

bool has_columns(const TableFacts* in_table, std::initializer_list<const char*> in_columns) {
    if (in_table == nullptr) {
        return false;
    }
    return std::all_of(in_columns.begin(), in_columns.end(), [in_table](const char* in_column) {
        return std::find(in_table->columns.begin(), in_table->columns.end(), in_column) !=
               in_table->columns.end();
    });
}

}  // namespace

ReadError::ReadError(std::string in_path, int in_code, std::string in_message, std::string in_sql)
    : std::runtime_error("cannot read " + quote_name(in_path) + ": SQLite error " +
                         std::to_string(in_code) + " (" + shown(in_message) + ")"),
      m_path(std::move(in_path)),
      m_code(in_code),
      m_message(std::move(in_message)),
      m_sql(std::move(in_sql)) {}

// Indexed by Shape: the name JSON uses and the phrase for sentences.
constexpr const char* kShapeNames[][2] = {
    {"1.3", "a 1.3 session"},
    {"2.0", "a 2.0 session"},
    {"default-migrated", "a session after the default migration"},
    {"unknown", "no known session layout"},
};

std::string shape_id(Shape in_shape) {
    return kShapeNames[static_cast<int>(in_shape)][0];
}

std::string shape_phrase(Shape in_shape) {
    return kShapeNames[static_cast<int>(in_shape)][1];
}

const SchemaObject* SessionFacts::find_object(const std::string& in_type,
                                              const std::string& in_name) const {
    for (const SchemaObject& object : objects) {
        if (object.type == in_type && object.name == in_name) {
            return &object;
        }
    }
    return nullptr;
}

const TableFacts* SessionFacts::find(const std::string& in_name) const {
    for (const TableFacts& table : tables) {
        if (table.name == in_name) {
            return &table;
        }
    }
    return nullptr;
}

SessionFacts read_session(const std::string& in_path, Access in_access) {
    // A read-only connection to a database whose -wal file no connection holds open would make
    // a -shm file beside it and leave it there: read a copy of the two instead.
    if (in_access == Access::input && exists(in_path + "-wal") && !exists(in_path + "-shm")) {
        const ScratchFolder scratch;
        if (scratch.path().empty()) {
            throw ReadError(in_path, SQLITE_CANTOPEN, std::strerror(scratch.error()), "");
        }
        const std::string copy = scratch.path() + "/copy.session";
        std::error_code error;
        std::filesystem::copy_file(in_path, copy, error);
        if (!error) {
            std::filesystem::copy_file(in_path + "-wal", copy + "-wal", error);
        }
        if (error) {
            throw ReadError(in_path, SQLITE_CANTOPEN, error.message(), "");
        }
        return read_session(copy, Access::own_file);
    }
    Reader reader(in_path, in_access);
    SessionFacts session;
    session.info = read_info_with(reader);
    {
        const Stmt statement = reader.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
            "'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY name");
        while (reader.step(statement.get())) {
            TableFacts table;
            table.name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
            const auto* sql = sqlite3_column_text(statement.get(), 1);
            table.sql = sql ? reinterpret_cast<const char*>(sql) : "";
            session.tables.push_back(std::move(table));
        }
    }
    for (TableFacts& table : session.tables) {
        table.columns = columns_of(reader, table.name);
        table.rows = count_rows(reader, table.name);
    }
    session.objects = objects_of(reader);
    return session;
}

Shape classify(const SessionFacts& in_session) {
    const auto has = [&in_session](const char* in_name) {
        return in_session.find(in_name) != nullptr;
    };
    const TableFacts* snapshot = in_session.find("snapshot");
    const TableFacts* plug = in_session.find("plug");

    // The default migration gives snapshots a tempo and adds the routing types.
    if (has_columns(snapshot, {"tempo"}) && has("routing_type")) {
        return Shape::default_migrated;
    }
    // 1.3 keeps scopes and recall-safe settings in tables of their own.
    const bool scope_tables_13 = has("recall_safe_presets") && has("recall_safe_fields") &&
                                 has("plug_scope") && has("channel_recall_safe");
    if (scope_tables_13 && !has("chainer_recall_safe") && has_columns(snapshot, {"scope_id"}) &&
        has_columns(plug, {"recall_safe"})) {
        return Shape::v1_3;
    }
    // 2.0 keeps the scope flags in snapshot and the recall-safe flags per chainer.
    const bool any_table_13 = has("recall_safe_presets") || has("recall_safe_fields") ||
                              has("plug_scope") || has("channel_recall_safe");
    if (!any_table_13 && has("chainer_recall_safe") &&
        has_columns(snapshot, {"preamp", "routing", "plug_8"}) && plug != nullptr &&
        !has_columns(plug, {"recall_safe"})) {
        return Shape::v2_0;
    }
    return Shape::unknown;
}

}  // namespace session_convert
