/*
 * Gives the tests scratch directories, plain file access and a route to SQLite that bypasses the
 * classes under test. exec_sql, query and dump_database each open a connection of their own and
 * close it on return, so they see only what other connections have committed. Results pass from
 * column_value through query_on as pairs of storage class and text, which makes rows comparable
 * with ==. Errors from SQL are thrown as std::runtime_error, whereas read_file and write_file
 * record a test failure and carry on.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace test_support {

namespace {

// unique_ptr skips the deleter for a null pointer. sqlite3_close refuses to close while statements
// are left, so a Stmt has to be gone before the Db it belongs to.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

Db open_database(const std::string& in_path, int in_flags) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(in_path.c_str(), &raw, in_flags, nullptr);
    // Ownership is taken before the result is checked, because a failed open usually leaves a
    // handle that must be closed too.
    Db db(raw);
    if (result != SQLITE_OK) {
        // sqlite3_errstr works from the code alone and so needs no usable handle.
        throw std::runtime_error("cannot open " + in_path + ": " + sqlite3_errstr(result));
    }
    return db;
}

// Compiles the first statement of the text; the null last argument drops the position of whatever
// follows it. The message is read at once, since the connection keeps only that of its latest
// call.
Stmt prepare(sqlite3* in_db, const std::string& in_sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(in_db, in_sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot prepare '" + in_sql + "': " + sqlite3_errmsg(in_db));
    }
    return Stmt(raw);
}

Value column_value(sqlite3_stmt* in_statement, int in_column) {
    // The type is asked before any value is read, because the column functions may convert the
    // value and the type is undefined afterwards.
    switch (sqlite3_column_type(in_statement, in_column)) {
        case SQLITE_INTEGER:
            return int_value(sqlite3_column_int64(in_statement, in_column));
        case SQLITE_FLOAT:
            return real_value(sqlite3_column_double(in_statement, in_column));
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, so that the count refers to the UTF-8
            // form. Passing the length keeps zero bytes inside the text.
            const auto* text = sqlite3_column_text(in_statement, in_column);
            return text_value(std::string(reinterpret_cast<const char*>(text),
                                          sqlite3_column_bytes(in_statement, in_column)));
        }
        case SQLITE_BLOB: {
            const auto* blob =
                static_cast<const char*>(sqlite3_column_blob(in_statement, in_column));
            // SQLite returns a null pointer for a blob of length zero; the empty literal with
            // length 0 then gives an empty string.
            return Value{"blob", std::string(blob ? blob : "",
                                             sqlite3_column_bytes(in_statement, in_column))};
        }
        default:
            return null_value();
    }
}

// Steps the statement to its end and collects each row. A query without matches gives an empty
// result and is no error.
Rows query_on(sqlite3* in_db, const std::string& in_sql) {
    const Stmt statement = prepare(in_db, in_sql);
    Rows rows;
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Row row;
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
            row.push_back(column_value(statement.get(), column));
        }
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error, so the last code has to tell completion from a query that
    // broke off after some rows.
    if (result != SQLITE_DONE) {
        throw std::runtime_error("query '" + in_sql + "' failed: " + sqlite3_errmsg(in_db));
    }
    return rows;
}

// Wraps a name in double quotes and doubles each quote inside it, so a"b becomes "a""b" and stays
// one identifier in SQL.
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

}  // namespace

TempDir::TempDir(const std::string& in_base) {
    const fs::path base = in_base.empty() ? fs::temp_directory_path() : fs::path(in_base);
    // unique_path replaces each percent sign with a random hexadecimal digit, which keeps tests
    // that run at the same time apart.
    const fs::path pattern = base / "mixer_session-%%%%-%%%%-%%%%";
    m_path = fs::unique_path(pattern).string();
    // Creates a missing base directory as well.
    fs::create_directories(m_path);
}

// Removes the directory with its content, so files must be closed by then on platforms that refuse
// to delete open ones.
TempDir::~TempDir() {
    remove_tree(m_path);
}

// Only joins the names; neither the file nor a folder named in the argument is created.
std::string TempDir::file(const std::string& in_name) const {
    return m_path + "/" + in_name;
}

std::string examples_dir() {
    return MIXER_SESSION_EXAMPLES_DIR;
}

// Reads in binary mode, so no line ends are translated. An unreadable file yields an empty string,
// just like an empty file, but also a recorded failure.
std::string read_file(const std::string& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << in_path;
        return std::string();
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& in_path, const std::string& in_content) {
    std::ofstream out(in_path, std::ios::binary | std::ios::trunc);
    out << in_content;
    // Also catches a file that could not be opened, as writing to such a stream leaves it in a
    // failed state.
    if (!out) {
        ADD_FAILURE() << "cannot write " << in_path;
    }
}

bool file_exists(const std::string& in_path) {
    boost::system::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing. With the error code argument a missing path gives false instead of an exception.
    return fs::exists(fs::symlink_status(in_path, error));
}

// Inserts the ids from 100 up to in_last_id in one transaction: 400 gives 301 rows. The row 100
// has number 1000 and scope_id 2, from 1 + 100 % 3. As the recursion starts with 100 before it
// tests the limit, a smaller in_last_id still inserts that one row. The random notes of 240
// characters make the table grow over many pages.
void add_snapshots(const std::string& in_path, int in_last_id) {
    exec_sql(in_path,
             "BEGIN;"
             "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(in_last_id) +
                 ") "
                 "INSERT INTO snapshot (id, number, name, note, info, scope_id) "
                 "SELECT i, i * 10, 'Snapshot ' || i, hex(randomblob(120)), 'info ' || i, "
                 "1 + i % 3 FROM n;"
                 "COMMIT;");
}

std::vector<std::string> folder_entries(const std::string& in_folder) {
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(in_folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator promises no order, so the names are sorted to make lists comparable. Subfolders
    // appear by name but are not entered.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> scratch_files(const std::string& in_folder) {
    std::vector<std::string> names;
    for (const std::string& name : folder_entries(in_folder)) {
        // The prefix is 8 characters long; a shorter name compares as different and is skipped.
        if (name.compare(0, 8, ".msconv-") == 0) {
            names.push_back(name);
        }
    }
    return names;
}

namespace {

void exec_sql_on(sqlite3* in_db, const std::string& in_db_path, const std::string& in_sql) {
    char* message = nullptr;
    if (sqlite3_exec(in_db, in_sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite and must be released with sqlite3_free, so it is copied
        // before the throw.
        const std::string text = message ? message : "";
        sqlite3_free(message);
        throw std::runtime_error("SQL failed on " + in_db_path + ": " + text);
    }
}

}  // namespace

// Creates the file if it is missing. Without a BEGIN in the text each statement commits by itself,
// so those before a failing one stay.
void exec_sql(const std::string& in_db_path, const std::string& in_sql) {
    const Db db = open_database(in_db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec_sql_on(db.get(), in_db_path, in_sql);
}

// Leaves in_path in the state of a crash in the middle of a transaction: a database file with
// uncommitted pages next to the journal needed to undo them. The ASSERT macros return from the
// function on failure, so a caller has to check for fatal failures itself.
void leave_hot_journal(const std::string& in_path, const std::string& in_work) {
    build_sample_session(in_work, "1.3");
    // The 301 extra rows give the UPDATE far more pages to change than the tiny cache can hold.
    add_snapshots(in_work, 400);
    sqlite3* writer = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(in_work.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr));
    // A page cache of one page spills the change into the file before the commit.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer,
                                      "PRAGMA cache_size = 1; BEGIN; "
                                      "UPDATE info SET schema_version_major = 7; "
                                      "UPDATE snapshot SET name = 'uncommitted' || id;",
                                      nullptr, nullptr, nullptr));
    // The copies hold no lock: their journal is hot.
    boost::filesystem::copy_file(in_work, in_path,
                                 boost::filesystem::copy_options::overwrite_existing);
    // Both files are copied while the transaction is still open, since the rollback below undoes
    // the change in the work file and ends its journal.
    boost::filesystem::copy_file(in_work + "-journal", in_path + "-journal",
                                 boost::filesystem::copy_options::overwrite_existing);
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    remove_tree(in_work);
    // A journal begins with a header, commonly 512 bytes long; a larger file also holds saved
    // pages.
    ASSERT_GT(read_file(in_path + "-journal").size(), 512u);
}

// Commits the SQL but leaves it in the -wal file. The file must exist and be in WAL mode, unless
// in_sql switches it.
void commit_to_wal_only(const std::string& in_db_path, const std::string& in_sql) {
    const Db db = open_database(in_db_path, SQLITE_OPEN_READWRITE);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec_sql_on(db.get(), in_db_path, "PRAGMA wal_autocheckpoint = 0;" + in_sql);
}

// Turns the version into a script name, so "1.3" runs session_1_3.sql. The common script goes
// first, on the same file.
void build_sample_session(const std::string& in_path, const std::string& in_version) {
    std::string script = in_version;
    for (char& c : script) {
        if (c == '.') {
            c = '_';
        }
    }
    exec_sql(in_path, read_file(examples_dir() + "/session_common.sql"));
    exec_sql(in_path, read_file(examples_dir() + "/session_" + script + ".sql"));
}

// The storage class keeps NULL distinct from an empty text, as both have empty bytes.
Value null_value() {
    return Value{"null", ""};
}
Value int_value(std::int64_t in_value) {
    return Value{"integer", std::to_string(in_value)};
}
Value real_value(double in_value) {
    char buffer[64];
    // 17 significant digits identify a double exactly, so equal text means equal values; 0.1
    // becomes 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", in_value);
    return Value{"real", buffer};
}
Value text_value(const std::string& in_value) {
    return Value{"text", in_value};
}

// Opens read-only and without the create flag, so a wrong path throws instead of leaving an empty
// database behind.
Rows query(const std::string& in_db_path, const std::string& in_sql) {
    const Db db = open_database(in_db_path, SQLITE_OPEN_READONLY);
    return query_on(db.get(), in_sql);
}

std::int64_t query_int(const std::string& in_db_path, const std::string& in_sql) {
    const Rows rows = query(in_db_path, in_sql);
    if (rows.empty() || rows.front().empty()) {
        ADD_FAILURE() << "no row from " << in_sql;
        return 0;
    }
    // The first column must hold a number: a NULL has empty bytes, for which std::stoll throws.
    return std::stoll(rows.front().front().bytes);
}

// Joins the two columns of row 0, so 1 and 3 give "1.3". A missing row gives a text that equals no
// version.
std::string stored_version(const std::string& in_db_path) {
    const Rows rows = query(
        in_db_path, "SELECT schema_version_major, schema_version_minor FROM info WHERE id = 0");
    return rows.empty() ? "(no info row 0)" : rows[0].at(0).bytes + "." + rows[0].at(1).bytes;
}

// Captures schema and content on one connection, so that two files can be compared. A schema cell
// reads like "text:table"; an automatic index without SQL text gives "null:".
DatabaseDump dump_database(const std::string& in_db_path) {
    const Db db = open_database(in_db_path, SQLITE_OPEN_READONLY);
    DatabaseDump dump;
    for (const Row& row : query_on(db.get(),
                                   "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                   "ORDER BY type, name")) {
        std::vector<std::string> entry;
        for (const Value& value : row) {
            entry.push_back(value.storage_class + ":" + value.bytes);
        }
        dump.schema.push_back(entry);
        // rfind with position 0 tests for a prefix. SQLite's internal tables stay in the schema
        // list, but their rows are not dumped.
        if (row[0].bytes == "table" && row[1].bytes.rfind("sqlite_", 0) != 0) {
            // The order by rowid makes dumps repeatable, and it requires a rowid: a table declared
            // WITHOUT ROWID makes the query throw.
            dump.tables[row[1].bytes] = query_on(
                db.get(), "SELECT * FROM " + quote_identifier(row[1].bytes) + " ORDER BY rowid");
        }
    }
    return dump;
}

// Counts how many diagnostic reports a text contains by their type line. Each search resumes
// behind the last match, and a text without the marker gives 0.
int count_diagnostics(const std::string& in_text) {
    int count = 0;
    const std::string marker = "Dynamic exception type: ";
    for (std::size_t at = in_text.find(marker); at != std::string::npos;
         at = in_text.find(marker, at + marker.size())) {
        ++count;
    }
    return count;
}

}  // namespace test_support

// Shows a value in test messages as class and content, such as integer(7).
std::ostream& operator<<(std::ostream& out, const test_support::Value& value) {
    return out << value.storage_class << "(" << value.bytes << ")";
}
