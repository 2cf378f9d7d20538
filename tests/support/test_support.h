// Test helpers: real files in temporary folders, sessions built from the example scripts, the
// diagnostic channel captured, and databases dumped for comparison.
#ifndef MIXER_SESSION_TESTS_SUPPORT_TEST_SUPPORT_H
#define MIXER_SESSION_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with everything in it (remove_tree).
class TempDir {
  public:
    // in_base: the folder to make it in (default: the system's temporary folder).
    explicit TempDir(const std::string& in_base = std::string());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + in_name
    std::string file(const std::string& in_name) const;

  private:
    std::string m_path;
};

// Removes in_path and everything under it, read-only folders too: each folder is given its
// owner's permissions before it is emptied. Nothing outside the tree changes: a link is removed as
// itself and never followed, and on POSIX no file's mode is touched (a hard link may share it with
// a file elsewhere; removing a file needs only its folder's permissions). On Windows a file's
// read-only attribute is cleared, which removing it needs.
void remove_tree(const std::string& in_path);

// The folder holding the example SQL scripts.
std::string examples_dir();

// Reads a whole file; fails the test when it cannot.
std::string read_file(const std::string& in_path);
void write_file(const std::string& in_path, const std::string& in_content);
bool file_exists(const std::string& in_path);

// Adds the snapshots 100 to in_last_id to the session at in_path, each with about 300 bytes, in
// one transaction: a session large enough for a conversion to be caught in the middle.
void add_snapshots(const std::string& in_path, int in_last_id);

// Every entry of a folder, hidden ones included, sorted.
std::vector<std::string> folder_entries(const std::string& in_folder);

// The names in in_folder of the scratch files a conversion works in (".msconv-...") and their
// journals, sorted.
std::vector<std::string> scratch_files(const std::string& in_folder);

// Runs SQL on a database file, creating the file when it does not exist.
void exec_sql(const std::string& in_db_path, const std::string& in_sql);

// Runs SQL on a database in WAL mode with no checkpoint, not even on close, so that what it
// commits lives only in the -wal (the -shm stays too).
void commit_to_wal_only(const std::string& in_db_path, const std::string& in_sql);

// Leaves beside in_path, a 1.3 session with snapshots up to 400, the hot journal of a writer that
// never finished: the file holds part of an uncommitted change (version 7.x, renamed snapshots),
// the journal the pages it overwrote. A reader plays it back. in_work is a free name in the same
// folder where the writer works; it is removed again.
void leave_hot_journal(const std::string& in_path, const std::string& in_work);

// Builds a session of the given example version ("1.3" or "2.0") at in_path.
void build_sample_session(const std::string& in_path, const std::string& in_version);

// One stored value with its storage class: "null", "integer", "real", "text" or "blob"; the
// value as its exact bytes (integers in decimal, reals with 17 significant digits).
struct Value {
    std::string storage_class;
    std::string bytes;
    bool operator==(const Value& other) const {
        return storage_class == other.storage_class && bytes == other.bytes;
    }
    bool operator!=(const Value& other) const { return !(*this == other); }
};
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

Value null_value();
Value int_value(std::int64_t in_value);
Value real_value(double in_value);
Value text_value(const std::string& in_value);

// The rows of a query, with their storage classes.
Rows query(const std::string& in_db_path, const std::string& in_sql);
// One integer: column 0 of the first row (fails the test without a row).
std::int64_t query_int(const std::string& in_db_path, const std::string& in_sql);

// "major.minor" as stored in row 0 of info; "(no info row 0)" when there is none.
std::string stored_version(const std::string& in_db_path);

// Everything SQLite stores about a database's logical content: every sqlite_master entry (type,
// name, table, SQL) and every table's rows in rowid order.
struct DatabaseDump {
    std::vector<std::vector<std::string>> schema;
    std::map<std::string, Rows> tables;
    bool operator==(const DatabaseDump& other) const {
        return schema == other.schema && tables == other.tables;
    }
};
DatabaseDump dump_database(const std::string& in_db_path);

// Captures the library's diagnostic channel for its lifetime: standard error on POSIX, the
// debugger output (OutputDebugStringA) on Windows.
class DiagnosticCapture {
  public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    // What was written so far.
    std::string text() const;

  private:
    struct Channel;
    std::unique_ptr<Channel> m_channel;
};
// The name the suites knew it by when the channel was standard error everywhere.
using StderrCapture = DiagnosticCapture;

// The number of diagnostic texts in a captured text: each one starts with the throw location
// and holds one "Dynamic exception type: " line.
int count_diagnostics(const std::string& in_text);

#ifndef _WIN32
// Runs in_body in a forked child and returns its result as the child's exit status, or -1 when
// the child did not exit normally. With in_drop_privileges the child runs without root's
// privileges (uid and gid 65534) when the tests run as root. POSIX only: fork and setuid.
int run_in_child(const std::function<int()>& in_body, bool in_drop_privileges);
inline int run_unprivileged(const std::function<int()>& in_body) {
    return run_in_child(in_body, true);
}

// Makes a path reachable and readable (or writable) by every user, for run_unprivileged. A link is
// left as it is: its target is not the test's to change, and a link's own mode means nothing.
void make_world_accessible(const std::string& in_path, bool in_writable);
#endif

}  // namespace test_support

std::ostream& operator<<(std::ostream& out, const test_support::Value& value);

#endif
