#include "conversion/session_reader.h"

#include "conversion/scratch_file.h"
#include "conversion/version_query.h"
#include "platform/platform.h"
#include "sqlite3utils/read_only_open.h"
#include "sqlite3utils/shared_lock.h"
#include "sqlite3utils/sqlite_file.h"
#include "sqlite3utils/statement.h"

#include <boost/filesystem.hpp>

#include <sqlite3.h>

#include <algorithm>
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

// The SessionReadError of a failure of the access layer on the file at in_path.
[[noreturn]] void throw_read_error(const std::string& in_path, const sqlite_error_base& in_error) {
    throw SessionReadError(in_path, error_item<errinfo_sqlite_err_code>(in_error),
                           error_item<errinfo_sqlite_err_msg>(in_error),
                           error_item<errinfo_sqlite_sqlstr>(in_error));
}

// Takes the lock's shared lock; a writer that holds the file for the whole wait makes the read
// fail as busy.
void take_lock(const std::string& in_path, SharedLock& io_lock) {
    const int result = io_lock.lock();
    if (result != SQLITE_OK) {
        throw SessionReadError(in_path, result,
                               result == SQLITE_BUSY ? "another process holds the file locked"
                                                     : "the file cannot be locked",
                               "");
    }
}

// The first byte of the -journal beside the locked file, or -1 when there is none to read. The
// journal is opened apart from the file: closing it takes no lock off the file.
int journal_first_byte(const SharedLock& in_lock) {
    if (!in_lock.companion_exists("-journal")) {
        return -1;
    }
    boost::system::error_code error;
    const platform::FileHandle journal =
        platform::open_source((in_lock.full_name() + "-journal").c_str(), error);
    unsigned char first = 0;
    const bool read =
        journal != platform::kNoFile && platform::read_at(journal, &first, 1, 0, error) == 1;
    platform::close_file(journal);
    return read ? first : -1;
}

// Copies the journal at in_journal into the open file in_copy.
bool copy_journal(const std::string& in_journal, platform::FileHandle in_copy) {
    boost::system::error_code error;
    const platform::FileHandle journal = platform::open_source(in_journal.c_str(), error);
    const bool copied =
        journal != platform::kNoFile && platform::copy_contents(journal, in_copy, error);
    platform::close_file(journal);
    return copied;
}

// A rollback-journal database with a hot journal: a read-only connection cannot play it back,
// and a connection that may write would change the file. The file and its journal are copied
// into a scratch file of the system's temporary folder under the lock, which keeps every other
// connection from playing the journal back meanwhile, and the copy is opened read-write so that
// SQLite plays the journal into it at the first read: the last committed state.
OwnedConnection open_private_copy(const std::string& in_path, const SharedLock& in_lock,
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
    const platform::FileHandle copy = io_scratch->handle();
    const auto write = [copy](const char* in_bytes, std::size_t in_size) {
        boost::system::error_code write_error;
        return platform::write_bytes(copy, in_bytes, in_size, write_error);
    };
    if (journal_copy == platform::kNoFile || !in_lock.copy_file(write) ||
        !copy_journal(in_lock.full_name() + "-journal", journal_copy)) {
        throw SessionReadError(in_path, SQLITE_IOERR,
                               why + "the copy could not be made in " + temporary.string(), "");
    }
    return open_connection(in_path.c_str(), plain_file_name(io_scratch->name().c_str()),
                           SQLITE_OPEN_READWRITE, nullptr, OpenErrorMessage::attached);
}

// The file's tables through the library's SQLite access layer; every failure of it becomes a
// SessionReadError that names the file. All statements run in one read transaction: one consistent
// state of the file.
class Reader {
  public:
    Reader(const std::string& in_path, OwnedConnection in_db)
        : m_path(in_path), m_db(std::move(in_db)) {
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
        throw_read_error(m_path, in_error);
    }

    std::string m_path;
    OwnedConnection m_db;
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
        try {
            // Declared first, so that the reader closes before the lock goes.
            SharedLock lock(in_path.c_str(), SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
            take_lock(in_path, lock);
            const Companions before = lock.companions();
            const bool wal = lock.says_wal();
            const ReadOnlyRoute route = read_only_route(wal, before);
            const bool private_copy = !wal && lock.journal_is_hot(journal_first_byte(lock));
            // Declared before the reader, so that the reader closes before its copy goes.
            std::unique_ptr<ScratchFile> scratch;
            Reader reader(in_path, private_copy ? open_private_copy(in_path, lock, scratch)
                                                : open_read_only(in_path.c_str(), lock, route));
            SessionFacts session = read_with(reader, in_depth);
            // The lock kept every exclusive lock out, so nothing removed a -wal or -shm
            // meanwhile. A -wal or -shm that appeared belongs to a connection in normal locking
            // mode that opened the file while it was read without the -shm: its writes (and a
            // checkpoint into the file) may have passed unseen, so the file is read again, now
            // through the -shm.
            if (private_copy || route == ReadOnlyRoute::ordinary || lock.companions() == before) {
                return session;
            }
        } catch (const sqlite_error_base& error) {
            throw_read_error(in_path, error);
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
