#include "session_reader.h"

#include "escape.h"

#include "sqlite3utils/sql_utils.h"

#include <sqlite3.h>  // SQLITE_ERROR: a statement naming a missing table or column

#include <algorithm>
#include <initializer_list>

namespace session_convert {

namespace {

using mixer_session::sqlite_error_base;
using mixer_session::SqliteConection;
using mixer_session::SqlStmt;
using Statement = boost::shared_ptr<SqlStmt>;

// A host application may hold the file for a moment; wait for it rather than fail at once.
constexpr int kBusyTimeoutMs = 5000;

template <typename Info>
typename Info::value_type error_item(const sqlite_error_base& in_error) {
    const auto* item = boost::get_error_info<Info>(in_error);
    return item != nullptr ? *item : typename Info::value_type();
}

// The file's tables through the library's SQLite access layer; every failure of it becomes a
// ReadError that names the file.
class Reader {
  public:
    Reader(const std::string& in_path, Access in_access) : m_path(in_path) {
        try {
            if (in_access == Access::own_file) {
                m_connection.open_db(in_path.c_str());
            } else {
                m_connection.open_db_read_only(in_path.c_str());
            }
        } catch (const sqlite_error_base& error) {
            fail(error);
        }
        m_connection.set_busy_timeout(kBusyTimeoutMs);
    }

    // Compiles a statement; nothing when SQLite refuses it with SQLITE_ERROR (a missing table or
    // column), ReadError for anything else (not a database, I/O, locks).
    Statement try_prepare(const std::string& in_sql) {
        try {
            return SqlStmt::create(m_connection.handle(), in_sql.c_str());
        } catch (const sqlite_error_base& error) {
            if (error_item<mixer_session::errinfo_sqlite_err_code>(error) != SQLITE_ERROR) {
                fail(error);
            }
        }
        return Statement();
    }

    Statement prepare(const std::string& in_sql) {
        try {
            return SqlStmt::create(m_connection.handle(), in_sql.c_str());
        } catch (const sqlite_error_base& error) {
            fail(error);
        }
    }

    // Steps once; true on a row, false when done.
    bool step(SqlStmt& in_statement) {
        try {
            return in_statement.step_raw();
        } catch (const sqlite_error_base& error) {
            fail(error);
        }
    }

    // Column 0 of the first row, read as the library's version query reads it (NULL as 0); nothing
    // without a row or when the query does not compile.
    std::optional<std::int64_t> first_int(const std::string& in_sql, bool* out_compiled) {
        const Statement statement = try_prepare(in_sql);
        *out_compiled = static_cast<bool>(statement);
        if (!statement || !step(*statement)) {
            return std::nullopt;
        }
        return statement->column_int64(0);
    }

    // Why the statement does not compile (SQLite's message), or nothing when it does.
    std::optional<std::string> compile_problem(const std::string& in_sql) {
        try {
            SqlStmt::create(m_connection.handle(), in_sql.c_str());
        } catch (const sqlite_error_base& error) {
            return error_item<mixer_session::errinfo_sqlite_err_msg>(error);
        }
        return std::nullopt;
    }

  private:
    [[noreturn]] void fail(const sqlite_error_base& in_error) {
        throw ReadError(m_path, error_item<mixer_session::errinfo_sqlite_err_code>(in_error),
                        error_item<mixer_session::errinfo_sqlite_err_msg>(in_error),
                        error_item<mixer_session::errinfo_sqlite_sqlstr>(in_error));
    }

    std::string m_path;
    SqliteConection m_connection;
};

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
        const Statement statement =
            in_reader.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'info'");
        facts.has_info_table = in_reader.step(*statement);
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
    const Statement statement = in_reader.prepare("SELECT name FROM pragma_table_info(?1)");
    statement->bind_text(1, in_table);
    while (in_reader.step(*statement)) {
        columns.push_back(statement->column_text(0));
    }
    return columns;
}

std::optional<std::int64_t> count_rows(Reader& in_reader, const std::string& in_table) {
    const Statement statement =
        in_reader.try_prepare("SELECT count(*) FROM " + quote_identifier(in_table));
    if (!statement || !in_reader.step(*statement)) {
        return std::nullopt;
    }
    return statement->column_int64(0);
}

// The indexes, triggers and views with a definition (SQLite's own automatic indexes have none),
// and for each view whether it can be read.
std::vector<SchemaObject> objects_of(Reader& in_reader) {
    std::vector<SchemaObject> objects;
    {
        const Statement statement = in_reader.prepare(
            "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('index', 'trigger', "
            "'view') AND sql IS NOT NULL ORDER BY type, name");
        while (in_reader.step(*statement)) {
            SchemaObject object;
            object.type = statement->column_text(0);
            object.name = statement->column_text(1);
            object.table = statement->column_text(2);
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
    Reader reader(in_path, in_access);
    SessionFacts session;
    session.info = read_info_with(reader);
    {
        const Statement statement = reader.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
            "'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY name");
        while (reader.step(*statement)) {
            TableFacts table;
            table.name = statement->column_text(0);
            table.sql = statement->column_text(1);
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
