#include "conversion/session_reader.h"

#include "conversion/scratch_file.h"
#include "conversion/version_query.h"
#include "platform/platform.h"
#include "sqlite3utils/connection.h"
#include "sqlite3utils/sqlite_file.h"
#include "sqlite3utils/statement.h"

#include <boost/filesystem.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <vector>

namespace mixer_session {

namespace {

using Statement = boost::shared_ptr<SqlStmt>;

template <typename Info>
typename Info::value_type error_item(const sqlite_error_base& in_error) {
    const auto* item = boost::get_error_info<Info>(in_error);
    return item != nullptr ? *item : typename Info::value_type();
}

struct ConnectionCloser {
    void operator()(sqlite3* in_db) const { sqlite3_close_v2(in_db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The SessionReadError of a failed sqlite3_open_v2 (in_db may be null).
[[noreturn]] void fail_open(const std::string& in_path, sqlite3* in_db, int in_result) {
    throw SessionReadError(in_path, in_result,
                           in_db != nullptr ? sqlite3_errmsg(in_db) : sqlite3_errstr(in_result),
                           "");
}

Connection open_connection(const std::string& in_path, const std::string& in_name, int in_flags,
                           const char* in_vfs = nullptr) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(in_name.c_str(), &raw, in_flags, in_vfs);
    Connection db(raw);
    if (result != SQLITE_OK) {
        fail_open(in_path, raw, result);
    }
    return db;
}

// The URI that opens the file at in_full_name immutable: read without locks and without looking
// for a -wal file. Every byte outside [A-Za-z0-9/._~-] is percent-encoded, so that no character
// of the name reads as part of the URI's syntax.
std::string immutable_uri(const std::string& in_full_name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : in_full_name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("/._~-", c) != nullptr;
        if (plain && c != '\0') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0f];
        }
    }
    return uri + "?immutable=1";
}

// Which of the companions SQLite keeps beside a database in WAL mode are there.
struct Companions {
    bool wal = false;
    bool shm = false;
    bool operator==(const Companions& in_other) const {
        return wal == in_other.wal && shm == in_other.shm;
    }
};

// SQLite's shared lock on a user's file, taken through the file object of a connection of its
// own that runs no statement: it keeps out every other process's exclusive lock, which a writer
// in rollback-journal mode needs to write the file, a connection needs to switch the journal
// mode, and the last connection to a WAL database needs to checkpoint its -wal into the file and
// remove the -wal and the -shm. A process that holds the exclusive lock itself (a writer in
// exclusive locking mode, also one in WAL mode, which then keeps its WAL index in its own memory
// and no -shm) keeps the lock from being taken: the file is in use (SQLITE_BUSY).
//
// Other connections of this process to the file share the lock (SQLite counts it per file, not
// per connection), so the reading connection gets its own shared lock at once. Closing a
// connection that takes no locks (the "unix-none" VFS) closes its descriptor of the file, which
// drops every POSIX lock this process holds on it: such a connection is closed after the last
// check that relies on the lock.
class SharedLock {
  public:
    explicit SharedLock(const std::string& in_path) {
        m_db = open_connection(in_path, plain_file_name(in_path.c_str()), SQLITE_OPEN_READONLY);
        m_file = main_file_of(m_db.get());
        if (m_file == nullptr) {
            throw SessionReadError(in_path, SQLITE_CANTOPEN, "the file cannot be locked", "");
        }
        sqlite3_file_control(m_db.get(), "main", SQLITE_FCNTL_VFS_POINTER, &m_vfs);
        const char* full_name = sqlite3_db_filename(m_db.get(), "main");
        m_full_name = full_name != nullptr ? full_name : in_path;
        // A writer in normal locking mode holds the exclusive lock only while it commits: wait
        // for it as long as a statement would wait for it.
        const int result = lock_shared_waiting(m_file);
        if (result != SQLITE_OK) {
            throw SessionReadError(in_path, result,
                                   result == SQLITE_BUSY ? "another process holds the file locked"
                                                         : "the file cannot be locked",
                                   "");
        }
        m_locked = true;
    }

    ~SharedLock() {
        if (m_locked) {
            m_file->pMethods->xUnlock(m_file, SQLITE_LOCK_NONE);
        }
    }

    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // The file as SQLite names it (absolute), beside which it keeps the companions.
    const std::string& full_name() const { return m_full_name; }

    // Bytes 18 and 19 of the database header are 2 for a database in WAL mode; a file shorter
    // than the header is not in WAL mode. Read under the lock, so no connection switches the
    // mode meanwhile.
    bool header_says_wal() const { return file_says_wal(m_file); }

    Companions companions() const { return {exists("-wal"), exists("-shm")}; }

    // Whether the -journal beside the file is hot: a writer ended in the middle of a transaction
    // (nobody holds the reserved lock) and left it for the next connection that may write to
    // play back. A journal whose header is zeroed (journal_mode PERSIST) is not.
    bool journal_is_hot() const {
        int reserved = 1;
        if (!exists("-journal") ||
            m_file->pMethods->xCheckReservedLock(m_file, &reserved) != SQLITE_OK || reserved) {
            return false;
        }
        // The journal is opened apart from the file: closing it takes no lock off the file.
        boost::system::error_code error;
        const platform::FileHandle journal =
            platform::open_source((m_full_name + "-journal").c_str(), error);
        unsigned char first = 0;
        const bool hot = journal != platform::kNoFile &&
                         platform::read_at(journal, &first, 1, 0, error) == 1 && first != 0;
        platform::close_file(journal);
        return hot;
    }

    // Copies the file, read through the lock's own file object (opening the file anew and
    // closing it would drop the lock), into the open file in_copy; false when it cannot.
    bool copy_file_to(platform::FileHandle in_copy) const {
        sqlite3_int64 size = 0;
        if (m_file->pMethods->xFileSize(m_file, &size) != SQLITE_OK) {
            return false;
        }
        std::vector<char> buffer(1 << 16);
        for (sqlite3_int64 offset = 0; offset < size;) {
            const int chunk = static_cast<int>(
                std::min<sqlite3_int64>(size - offset, static_cast<sqlite3_int64>(buffer.size())));
            boost::system::error_code error;
            if (m_file->pMethods->xRead(m_file, buffer.data(), chunk, offset) != SQLITE_OK ||
                !platform::write_bytes(in_copy, buffer.data(), static_cast<std::size_t>(chunk),
                                       error)) {
                return false;
            }
            offset += chunk;
        }
        return true;
    }

  private:
    bool exists(const char* in_suffix) const {
        if (m_vfs == nullptr) {
            return false;
        }
        const std::string name = m_full_name + in_suffix;
        int exists = 0;
        return m_vfs->xAccess(m_vfs, name.c_str(), SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
               exists != 0;
    }

    Connection m_db;
    sqlite3_file* m_file = nullptr;
    sqlite3_vfs* m_vfs = nullptr;
    std::string m_full_name;
    bool m_locked = false;
};

// How a user's file is read, under the shared lock, without creating anything beside it.
enum class Route {
    // A rollback-journal database, or a WAL database with its -wal and -shm (some connection has
    // it open, or had): the ordinary read-only connection, under the other connections' locks
    // and, in WAL mode, through the -shm they share.
    ordinary,
    // A WAL database without a -wal file: the main file holds everything. Read immutable (an
    // ordinary connection would make a -wal and a -shm).
    main_file_only,
    // A WAL database with a -wal file but no -shm file: no connection has it open (one in WAL
    // mode and exclusive locking mode would hold the exclusive lock). Read with the WAL index in
    // the connection's memory (an ordinary connection would make a -shm).
    private_wal_index,
    // A rollback-journal database with a hot journal: a read-only connection cannot play it back,
    // and a connection that may write would change the file. The file and its journal are copied
    // into a private temporary folder under the lock, which keeps every other connection from
    // playing the journal back meanwhile, and the journal is played into the copy: the last
    // committed state.
    private_copy
};

Route route_for(bool in_wal, bool in_hot_journal, const Companions& in_companions) {
    if (!in_wal) {
        return in_hot_journal ? Route::private_copy : Route::ordinary;
    }
    if (!in_companions.wal) {
        return Route::main_file_only;
    }
    return in_companions.shm ? Route::ordinary : Route::private_wal_index;
}

// The VFS that takes no file locks: with the connection in exclusive locking mode SQLite then keeps
// the WAL index in the connection's memory instead of a -shm file.
#ifdef _WIN32
constexpr const char* kNoLockVfs = "win32-none";
#else
constexpr const char* kNoLockVfs = "unix-none";
#endif

// Copies the journal at in_journal into the open file in_copy.
bool copy_journal(const std::string& in_journal, platform::FileHandle in_copy) {
    boost::system::error_code error;
    const platform::FileHandle journal = platform::open_source(in_journal.c_str(), error);
    const bool copied =
        journal != platform::kNoFile && platform::copy_contents(journal, in_copy, error);
    platform::close_file(journal);
    return copied;
}

// The copy of Route::private_copy: the file and its journal, copied under the lock into a scratch
// file of the system's temporary folder, opened read-write so that SQLite plays the journal back
// into it at the first read.
Connection open_private_copy(const std::string& in_path, const SharedLock& in_lock,
                             std::unique_ptr<ScratchFile>& io_scratch) {
    const std::string why =
        "a writer ended in the middle of a transaction and left a hot journal beside it, which "
        "is played back into a private copy; ";
    boost::system::error_code error;
    boost::filesystem::path temporary;
    try {
        temporary = boost::filesystem::temp_directory_path();
    } catch (const boost::filesystem::filesystem_error& failure) {
        // The error names the folder the environment gives (TMPDIR, or TMP or TEMP on Windows).
        throw SessionReadError(in_path, SQLITE_CANTOPEN,
                               why + "cannot make a temporary folder in '" +
                                   failure.path1().string() + "': " + failure.code().message(),
                               "");
    }
    remove_abandoned_scratch_files(temporary.string());
    io_scratch = std::make_unique<ScratchFile>((temporary / "inspected.session").string(), in_path);
    const platform::FileHandle journal_copy = io_scratch->create_companion("-journal", error);
    if (journal_copy == platform::kNoFile || !in_lock.copy_file_to(io_scratch->handle()) ||
        !copy_journal(in_lock.full_name() + "-journal", journal_copy)) {
        throw SessionReadError(in_path, SQLITE_IOERR,
                               why + "the copy could not be made in " + temporary.string(), "");
    }
    return open_connection(in_path, plain_file_name(io_scratch->name().c_str()),
                           SQLITE_OPEN_READWRITE);
}

Connection open_for_route(const std::string& in_path, const SharedLock& in_lock, Route in_route,
                          std::unique_ptr<ScratchFile>& io_scratch) {
    switch (in_route) {
        case Route::private_copy:
            return open_private_copy(in_path, in_lock, io_scratch);
        case Route::main_file_only:
            return open_connection(in_path, immutable_uri(in_lock.full_name()),
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        case Route::private_wal_index: {
            Connection db = open_connection(in_path, plain_file_name(in_path.c_str()),
                                            SQLITE_OPEN_READONLY, kNoLockVfs);
            // Set before the first read: SQLite then reads the -wal file as it is and, the
            // connection being read-only, neither checkpoints nor removes it.
            const int result = sqlite3_exec(db.get(), "PRAGMA locking_mode = EXCLUSIVE", nullptr,
                                            nullptr, nullptr);
            if (result != SQLITE_OK) {
                throw SessionReadError(in_path, sqlite3_errcode(db.get()), sqlite3_errmsg(db.get()),
                                       "PRAGMA locking_mode = EXCLUSIVE");
            }
            return db;
        }
        default: {
            Connection db =
                open_connection(in_path, plain_file_name(in_path.c_str()), SQLITE_OPEN_READONLY);
            // Leaves another process's -wal and -shm as they are when it closes; with the shared
            // lock held, it could not take the exclusive lock that a checkpoint on close needs
            // anyway.
            sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            return db;
        }
    }
}

// The file's tables through the library's SQLite access layer; every failure of it becomes a
// SessionReadError that names the file. All statements run in one read transaction: one consistent
// state of the file.
class Reader {
  public:
    Reader(const std::string& in_path, Connection in_db) : m_path(in_path), m_db(std::move(in_db)) {
        // A host application may hold the file for a moment; wait for it rather than fail at once.
        sqlite3_busy_timeout(m_db.get(), kWriterWaitMilliseconds);
        run("BEGIN");
        m_in_transaction = true;
    }

    ~Reader() {
        if (m_in_transaction) {
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Ends the read transaction.
    void finish() {
        m_in_transaction = false;
        run("COMMIT");
    }

    // Compiles a statement; nothing when SQLite refuses it with SQLITE_ERROR (a missing table or
    // column), SessionReadError for anything else (not a database, I/O, locks).
    Statement try_prepare(const std::string& in_sql) {
        try {
            return SqlStmt::create(m_db.get(), in_sql.c_str());
        } catch (const sqlite_error_base& error) {
            if (error_item<errinfo_sqlite_err_code>(error) != SQLITE_ERROR) {
                fail(error);
            }
        }
        return Statement();
    }

    Statement prepare(const std::string& in_sql) {
        try {
            return SqlStmt::create(m_db.get(), in_sql.c_str());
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
            SqlStmt::create(m_db.get(), in_sql.c_str());
        } catch (const sqlite_error_base& error) {
            return error_item<errinfo_sqlite_err_msg>(error);
        }
        return std::nullopt;
    }

  private:
    void run(const char* in_sql) {
        if (sqlite3_exec(m_db.get(), in_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw SessionReadError(m_path, sqlite3_errcode(m_db.get()), sqlite3_errmsg(m_db.get()),
                                   in_sql);
        }
    }

    [[noreturn]] void fail(const sqlite_error_base& in_error) {
        throw SessionReadError(m_path, error_item<errinfo_sqlite_err_code>(in_error),
                               error_item<errinfo_sqlite_err_msg>(in_error),
                               error_item<errinfo_sqlite_sqlstr>(in_error));
    }

    std::string m_path;
    Connection m_db;
    bool m_in_transaction = false;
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
        // The name the library's queries resolve, as SQLite resolves it: without regard to case.
        const Statement statement = in_reader.prepare(
            "SELECT type FROM sqlite_master WHERE type IN ('table', 'view') AND lower(name) = "
            "'info'");
        if (in_reader.step(*statement)) {
            const std::string type = statement->column_text(0);
            facts.has_info_table = type == "table";
            facts.info_is_view = type == "view";
        }
    }
    if (!facts.has_info_table && !facts.info_is_view) {
        return facts;
    }
    // The same two queries the library runs, each read from its first row; -1 without a row.
    bool major_compiled = false;
    bool minor_compiled = false;
    const auto major = in_reader.first_int(kSchemaVersionMajorQuery, &major_compiled);
    const auto minor = in_reader.first_int(kSchemaVersionMinorQuery, &minor_compiled);
    if (major_compiled && minor_compiled) {
        facts.version = SchemaVersion{major.value_or(-1), minor.value_or(-1)};
    } else {
        facts.version_problem = in_reader
                                    .compile_problem(major_compiled ? kSchemaVersionMinorQuery
                                                                    : kSchemaVersionMajorQuery)
                                    .value_or("");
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
            "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('index', "
            "'trigger', 'view') AND sql IS NOT NULL ORDER BY type, name");
        while (in_reader.step(*statement)) {
            SchemaObject object;
            object.type = statement->column_text(0);
            object.name = statement->column_text(1);
            object.table = statement->column_text(2);
            object.sql = statement->column_text(3);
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

SessionReadError::SessionReadError(std::string in_path, int in_code, std::string in_message,
                                   std::string in_sql)
    : std::runtime_error("cannot read '" + in_path + "': SQLite error " + std::to_string(in_code) +
                         " (" + in_message + ")"),
      m_path(std::move(in_path)),
      m_code(in_code),
      m_message(std::move(in_message)),
      m_sql(std::move(in_sql)) {}

bool SessionReadError::busy() const {
    return (m_code & 0xff) == SQLITE_BUSY || (m_code & 0xff) == SQLITE_LOCKED;
}

const TableFacts* SessionFacts::find(const std::string& in_name) const {
    for (const TableFacts& table : tables) {
        if (table.name == in_name) {
            return &table;
        }
    }
    return nullptr;
}

namespace {

SessionFacts read_with(Reader& in_reader, ReadDepth in_depth) {
    SessionFacts session;
    session.info = read_info_with(in_reader);
    {
        const Statement statement = in_reader.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
            "'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY name");
        while (in_reader.step(*statement)) {
            TableFacts table;
            table.name = statement->column_text(0);
            table.sql = statement->column_text(1);
            session.tables.push_back(std::move(table));
        }
    }
    for (TableFacts& table : session.tables) {
        table.columns = columns_of(in_reader, table.name);
        if (in_depth == ReadDepth::everything) {
            table.rows = count_rows(in_reader, table.name);
        }
    }
    if (in_depth == ReadDepth::everything) {
        session.objects = objects_of(in_reader);
    }
    in_reader.finish();
    return session;
}

// How many times a read without the -shm is made again when a connection opened the file in the
// meantime.
constexpr int kReadAttempts = 3;

}  // namespace

SessionFacts read_session(const std::string& in_path, ReadDepth in_depth) {
    for (int attempt = 1;; ++attempt) {
        // Declared first, so that the reader closes before the lock goes.
        const SharedLock lock(in_path);
        const Companions before = lock.companions();
        const bool wal = lock.header_says_wal();
        const Route route = route_for(wal, !wal && lock.journal_is_hot(), before);
        // Declared before the reader, so that the reader closes before its copy goes.
        std::unique_ptr<ScratchFile> scratch;
        Reader reader(in_path, open_for_route(in_path, lock, route, scratch));
        SessionFacts session = read_with(reader, in_depth);
        // The lock kept every exclusive lock out, so nothing removed a -wal or -shm meanwhile.
        // A -wal or -shm that appeared belongs to a connection in normal locking mode that
        // opened the file while it was read without the -shm: its writes (and a checkpoint into
        // the file) may have passed unseen, so the file is read again, now through the -shm.
        if (route == Route::ordinary || route == Route::private_copy ||
            lock.companions() == before) {
            return session;
        }
        if (attempt == kReadAttempts) {
            throw SessionReadError(in_path, SQLITE_BUSY, "another process kept writing the file",
                                   "");
        }
    }
}

SessionLayout classify(const SessionFacts& in_session) {
    // The library's classification, on the tables and columns read here.
    return classify_layout(
        [&in_session](const char* in_name) { return in_session.find(in_name) != nullptr; },
        [&in_session](const char* in_table, std::initializer_list<const char*> in_columns) {
            return has_columns(in_session.find(in_table), in_columns);
        });
}

}  // namespace mixer_session
