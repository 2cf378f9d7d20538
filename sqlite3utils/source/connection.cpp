#include "sqlite3utils/connection.h"
#include "sqlite3utils/failure_info.h"
#include "sqlite3utils/read_only_open.h"

#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace mixer_session {

namespace {

struct SqliteFree {
    void operator()(char* in_message) const noexcept { sqlite3_free(in_message); }
};

// The codes of a failed sqlite3_open_v2 (in_db may be null).
SqliteFailureCodes open_failure_codes(sqlite3* in_db, int in_result) noexcept {
    SqliteFailureCodes codes = failure_codes_for(in_db, in_result);
    // SQLite's Windows VFS finds a folder itself and sets no system error for it: the last
    // error it would pass on is an older one that has nothing to do with this open.
    if (codes.extended_code == SQLITE_CANTOPEN_ISDIR) {
        codes.system_errno = 0;
    }
    return codes;
}

}  // namespace

// SQLite builds with URI names enabled (Debian's among them) would open "x" read-only for a file
// named "file:x?mode=ro" in the current folder.
std::string plain_file_name(const char* in_path) {
    if (std::strncmp(in_path, "file:", 5) == 0) {
        return std::string("./") + in_path;
    }
    return in_path;
}

void ConnectionCloser::operator()(sqlite3* in_db) const noexcept {
    // A statement still alive keeps the handle: sqlite3_close would refuse and abandon it, with
    // its memory, its file descriptor and any lock it holds. sqlite3_close_v2 releases all of
    // them as soon as the last statement is finalized.
    sqlite3_close_v2(in_db);
}

OwnedConnection open_connection(const char* in_reported_path, const std::string& in_name,
                                int in_flags, const char* in_vfs, OpenErrorMessage in_message) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(in_name.c_str(), &raw, in_flags, in_vfs);
    OwnedConnection db(raw);
    if (result == SQLITE_OK) {
        return db;
    }
    const SqliteFailureCodes codes = open_failure_codes(raw, result);
    const std::string message(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
    db.reset();
    throw_open_error(in_reported_path, "sqlite3_open_v2", result,
                     in_message == OpenErrorMessage::attached ? message.c_str() : nullptr, codes);
}

OwnedConnection open_quietly(const char* in_path) noexcept {
    sqlite3* raw = nullptr;
    const int result =
        sqlite3_open_v2(plain_file_name(in_path).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    OwnedConnection db(raw);
    if (result != SQLITE_OK) {
        db.reset();
    }
    return db;
}

void throw_open_error(const char* in_path, const char* in_function, int in_code,
                      const char* in_message, SqliteFailureCodes in_codes) {
    sqlite_open_db_error error;
    error << errinfo_sqlite_db_path(std::string(in_path)) << errinfo_sqlite_err_code(in_code)
          << errinfo_sqlite_function(in_function);
    if (in_message != nullptr) {
        error << errinfo_sqlite_err_msg(std::string(in_message));
    }
    attach_failure_codes(error, in_codes);
    BOOST_THROW_EXCEPTION(error);
}

SqliteConection::SqliteConection() : m_db(nullptr), m_path(), m_open(false) {}

SqliteConection::~SqliteConection() {
    close();
}

void SqliteConection::open_with(const char* in_path,
                                const std::function<OwnedConnection()>& in_open) {
    close();
    m_db = in_open().release();
    m_path = in_path;
    m_open.exchange(true);
}

void SqliteConection::open_db(const char* in_path) {
    open_db(in_path, in_path);
}

void SqliteConection::open_db(const char* in_path, const char* in_reported_path) {
    open_with(in_path, [in_path, in_reported_path]() {
        return open_connection(in_reported_path, plain_file_name(in_path), SQLITE_OPEN_READWRITE,
                               nullptr, OpenErrorMessage::left_out);
    });
}

void SqliteConection::open_db_read_only(const char* in_path) {
    open_with(in_path, [in_path]() { return open_read_only(in_path); });
}

void SqliteConection::exec(const char* in_sql) {
    exec_on(m_db, in_sql);
}

void exec_on(sqlite3* in_db, const char* in_sql) {
    char* raw_message = nullptr;
    const int result = sqlite3_exec(in_db, in_sql, nullptr, nullptr, &raw_message);
    const std::unique_ptr<char, SqliteFree> message(raw_message);
    if (result == SQLITE_OK) {
        return;
    }
    std::string sql(in_sql);
    std::string text(message ? message.get() : "");
    sqlite_exec_error error;
    error << errinfo_sqlite_err_code(result) << errinfo_sqlite_function("sqlite3_exec")
          << errinfo_sqlite_sqlstr(std::move(sql)) << errinfo_sqlite_err_msg(std::move(text));
    attach_failure_codes(error, failure_codes_for(in_db, result));
    BOOST_THROW_EXCEPTION(error);
}

void SqliteConection::begin_transaction() {
    exec("BEGIN TRANSACTION;");
}

void SqliteConection::end_transaction() {
    exec("END TRANSACTION;");
}

void SqliteConection::rollback_transaction() {
    exec("ROLLBACK TRANSACTION;");
}

namespace {

// The first SQLite with the legacy_alter_table setting (the PRAGMA; the sqlite3_db_config verb
// came in a later release), in sqlite3_libversion_number()'s form.
constexpr int kFirstVersionWithLegacyAlterTable = 3026000;

int legacy_alter_table_by_db_config(sqlite3* in_db, int in_on, int* out_enabled) {
    return sqlite3_db_config(in_db, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, in_on, out_enabled);
}

// The PRAGMA sets the same flag as the verb; whether it is on, as the PRAGMA reads it back.
bool legacy_alter_table_by_pragma(sqlite3* in_db) {
    sqlite3_exec(in_db, "PRAGMA legacy_alter_table = ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    bool enabled = false;
    if (sqlite3_prepare_v2(in_db, "PRAGMA legacy_alter_table", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        enabled = sqlite3_column_int(statement, 0) == 1;
    }
    sqlite3_finalize(statement);
    return enabled;
}

}  // namespace

void SqliteConection::enable_legacy_alter_table() {
    enable_legacy_alter_table(legacy_alter_table_by_db_config);
}

void SqliteConection::enable_legacy_alter_table(LegacyAlterTableConfig in_config) {
    enable_legacy_alter_table(in_config, sqlite3_libversion_number());
}

void SqliteConection::enable_legacy_alter_table(LegacyAlterTableConfig in_config,
                                                int in_library_version) {
    // The version decides before the verb or the PRAGMA is tried: an older SQLite knows
    // neither (the verb fails, the PRAGMA reads no row). Its renames leave other tables'
    // REFERENCES clauses on the name as long as foreign keys are off, which a conversion keeps
    // them. (3.25 already rewrites the name inside views and triggers, of which a session's own
    // schema has none.)
    if (in_library_version < kFirstVersionWithLegacyAlterTable) {
        return;
    }
    int enabled = 0;
    const int result = in_config(m_db, 1, &enabled);
    if ((result == SQLITE_OK && enabled == 1) || legacy_alter_table_by_pragma(m_db)) {
        return;
    }
    std::string text(result == SQLITE_OK ? "legacy_alter_table did not take effect"
                                         : sqlite3_errmsg(m_db));
    const int code = result == SQLITE_OK ? SQLITE_ERROR : result;
    sqlite_exec_error error;
    error << errinfo_sqlite_err_code(code) << errinfo_sqlite_function("sqlite3_db_config")
          << errinfo_sqlite_sqlstr("SQLITE_DBCONFIG_LEGACY_ALTER_TABLE")
          << errinfo_sqlite_err_msg(std::move(text));
    attach_failure_codes(error, failure_codes_for(m_db, code));
    BOOST_THROW_EXCEPTION(error);
}

void SqliteConection::close() noexcept {
    m_open.exchange(false);
    ConnectionCloser()(m_db);
    m_db = nullptr;
    m_path.clear();
}

void SqliteConection::set_busy_timeout(int in_milliseconds) {
    sqlite3_busy_timeout(m_db, in_milliseconds);
}

}  // namespace mixer_session
