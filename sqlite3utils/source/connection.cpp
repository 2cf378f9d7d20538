#include "sqlite3utils/connection.h"
#include "sqlite3utils/failure_info.h"
#include "sqlite3utils/sqlite_file.h"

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

SqliteConection::SqliteConection() : m_db(nullptr), m_path(), m_open(false), m_open_failure{0, 0} {}

SqliteConection::~SqliteConection() {
    close();
}

void SqliteConection::open_db(const char* in_path) {
    open_db(in_path, in_path);
}

void SqliteConection::open_db(const char* in_path, const char* in_reported_path) {
    if (m_open.exchange(false)) {
        if (m_db != nullptr) {
            sqlite3_close_v2(m_db);  // as in close()
            m_db = nullptr;
        }
        m_path.clear();
    }
    m_path = in_path;
    m_open_failure = SqliteFailureCodes{0, 0};
    const int result =
        sqlite3_open_v2(plain_file_name(in_path).c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    if (result == SQLITE_OK) {
        m_open.exchange(true);
        return;
    }
    m_open.exchange(false);
    m_open_failure = open_failure_codes(m_db, result);
    if (m_db != nullptr) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    m_path.clear();
    std::string path(in_reported_path);
    sqlite_open_db_error error;
    error << errinfo_sqlite_db_path(std::move(path)) << errinfo_sqlite_err_code(result)
          << errinfo_sqlite_function("sqlite3_open_v2");
    attach_failure_codes(error, m_open_failure);
    BOOST_THROW_EXCEPTION(error);
}

void SqliteConection::exec(const char* in_sql) {
    char* raw_message = nullptr;
    const int result = sqlite3_exec(m_db, in_sql, nullptr, nullptr, &raw_message);
    const std::unique_ptr<char, SqliteFree> message(raw_message);
    if (result == SQLITE_OK) {
        return;
    }
    std::string sql(in_sql);
    std::string text(message ? message.get() : "");
    sqlite_exec_error error;
    error << errinfo_sqlite_err_code(result) << errinfo_sqlite_function("sqlite3_exec")
          << errinfo_sqlite_sqlstr(std::move(sql)) << errinfo_sqlite_err_msg(std::move(text));
    attach_failure_codes(error, failure_codes_for(m_db, result));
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
    if (m_db != nullptr) {
        // A statement still alive keeps the handle: sqlite3_close would refuse and abandon it,
        // with its memory, its file descriptor and any lock it holds. sqlite3_close_v2 releases
        // all of them as soon as the last statement is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
}

SqliteFailureCodes SqliteConection::failure_codes() const noexcept {
    if (m_db == nullptr) {
        return m_open_failure;
    }
    return SqliteFailureCodes{sqlite3_extended_errcode(m_db), sqlite3_system_errno(m_db)};
}

namespace {

// The VFS that takes no file locks: with the connection in exclusive locking mode SQLite then keeps
// the WAL index in the connection's memory instead of a -shm file.
#ifdef _WIN32
constexpr const char* kNoLockVfs = "win32-none";
#else
constexpr const char* kNoLockVfs = "unix-none";
#endif

// How a database file is read without creating anything beside it.
enum class ReadOnlyRoute {
    // A rollback-journal database, or a WAL database with its -wal and -shm: the ordinary
    // read-only connection, which waits for other connections' locks.
    shared,
    // A WAL database without a -wal file: the main file holds everything.
    main_file_only,
    // A WAL database with a -wal file but no -shm file: no connection has it open.
    private_wal_index
};

// Whether the companion file (the database's full name with in_suffix) exists, as SQLite's VFS
// sees it.
bool companion_exists(sqlite3* in_db, const char* in_suffix) {
    sqlite3_vfs* vfs = nullptr;
    const char* full_name = sqlite3_db_filename(in_db, "main");
    if (sqlite3_file_control(in_db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
        vfs == nullptr || full_name == nullptr) {
        return false;
    }
    const std::string name = std::string(full_name) + in_suffix;
    int exists = 0;
    return vfs->xAccess(vfs, name.c_str(), SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
           exists != 0;
}

ReadOnlyRoute read_only_route(sqlite3* in_db) {
    if (!file_says_wal(main_file_of(in_db))) {
        return ReadOnlyRoute::shared;
    }
    if (!companion_exists(in_db, "-wal")) {
        return ReadOnlyRoute::main_file_only;
    }
    return companion_exists(in_db, "-shm") ? ReadOnlyRoute::shared
                                           : ReadOnlyRoute::private_wal_index;
}

// The URI of the file at in_full_name that opens it immutable: read without locks and without
// looking for a -wal file. Every byte outside [A-Za-z0-9/._~-] is percent-encoded, so that no
// character of the name reads as part of the URI's syntax.
std::string immutable_uri(const char* in_full_name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : std::string(in_full_name)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("/._~-", c) != nullptr;
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0f];
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

void SqliteConection::open_as(const char* in_path, const std::string& in_name, int in_flags,
                              const char* in_vfs) {
    const int result = sqlite3_open_v2(in_name.c_str(), &m_db, in_flags, in_vfs);
    if (result == SQLITE_OK) {
        m_path = in_path;
        m_open.exchange(true);
        return;
    }
    m_open_failure = open_failure_codes(m_db, result);
    std::string message(m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(result));
    close();
    sqlite_open_db_error error;
    error << errinfo_sqlite_db_path(std::string(in_path)) << errinfo_sqlite_err_code(result)
          << errinfo_sqlite_function("sqlite3_open_v2")
          << errinfo_sqlite_err_msg(std::move(message));
    attach_failure_codes(error, m_open_failure);
    BOOST_THROW_EXCEPTION(error);
}

void SqliteConection::open_db_read_only(const char* in_path) {
    close();
    m_open_failure = SqliteFailureCodes{0, 0};
    // Opening reads the header but takes no lock and creates nothing: the route is chosen
    // before the first statement reads a page.
    open_as(in_path, plain_file_name(in_path), SQLITE_OPEN_READONLY, nullptr);
    const ReadOnlyRoute route = read_only_route(m_db);
    if (route == ReadOnlyRoute::shared) {
        return;
    }
    const std::string full_name = sqlite3_db_filename(m_db, "main");
    close();
    if (route == ReadOnlyRoute::main_file_only) {
        open_as(in_path, immutable_uri(full_name.c_str()), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                nullptr);
        return;
    }
    // An exclusive lock set before the first read keeps the WAL index in memory; with the VFS
    // that takes no locks a read-only file can have one. SQLite then reads the -wal file as it
    // is and, the connection being read-only, neither checkpoints nor deletes it.
    open_as(in_path, plain_file_name(in_path), SQLITE_OPEN_READONLY, kNoLockVfs);
    exec("PRAGMA locking_mode = EXCLUSIVE");
}

void SqliteConection::set_busy_timeout(int in_milliseconds) {
    sqlite3_busy_timeout(m_db, in_milliseconds);
}

}  // namespace mixer_session
