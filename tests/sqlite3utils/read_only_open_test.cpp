// SqliteConection::open_db_read_only: it reads every kind of session file as it is, creates
// nothing beside it, refuses every write, and reads a "file:" name as a file.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>

namespace mixer_session {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::set<std::string> names_in(const std::string& in_folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(in_folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Rows 1 and 2 in the main file; with in_pending_wal, row 3 committed to a -wal file that is
// copied beside the file without a -shm file, as a host that stopped without a checkpoint and
// a copy of its folder leave it.
void make_session(const std::string& in_path, bool in_wal, bool in_pending_wal) {
    const std::string origin = in_path + ".origin";
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(origin.c_str(), &db));
    const std::string mode = in_wal ? "WAL" : "DELETE";
    const std::string sql = "PRAGMA journal_mode = " + mode +
                            "; PRAGMA wal_autocheckpoint = 0;"
                            "CREATE TABLE t (v integer); INSERT INTO t VALUES (1), (2);";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
    if (in_pending_wal) {
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "PRAGMA wal_checkpoint(TRUNCATE);"
                                          "INSERT INTO t VALUES (3);",
                                          nullptr, nullptr, nullptr));
        fs::copy_file(origin, in_path);
        fs::copy_file(origin + "-wal", in_path + "-wal");
    }
    sqlite3_close(db);
    if (!in_pending_wal) {
        fs::copy_file(origin, in_path);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(origin + suffix);
    }
}

struct ReadOnlyCase {
    const char* name;
    bool wal;
    bool pending_wal;
    int rows;
};

const ReadOnlyCase kCases[] = {
    {"rollback journal", false, false, 2},
    {"WAL mode without a -wal file", true, false, 2},
    {"WAL mode with a -wal file and no -shm file", true, true, 3},
};

void PrintTo(const ReadOnlyCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class ReadOnlyOpenTest : public ::testing::TestWithParam<ReadOnlyCase> {
  protected:
    void SetUp() override {
        make_session(path, GetParam().wal, GetParam().pending_wal);
        names_before = names_in(dir.path());
        content_before = test_support::read_file(path);
    }

    void expect_untouched() const {
        EXPECT_EQ(names_in(dir.path()), names_before);
        EXPECT_EQ(test_support::read_file(path), content_before);
    }

    TempDir dir;
    std::string path = dir.file("db.session");
    std::set<std::string> names_before;
    std::string content_before;
};

int count_rows(SqliteConection& in_connection) {
    int rows = -1;
    query_int(in_connection.handle(), "SELECT count(*) FROM t", &rows);
    return rows;
}

// For a child process: 0 when the read-only open of in_name reads in_rows rows, 2 when it reads
// another count, 3 when it fails.
int status_of_reading(const std::string& in_name, int in_rows) {
    try {
        SqliteConection connection;
        connection.open_db_read_only(in_name.c_str());
        return count_rows(connection) == in_rows ? 0 : 2;
    } catch (const sqlite_error_base&) {
        return 3;
    }
}

TEST_P(ReadOnlyOpenTest, ReadsEveryCommittedRowAndLeavesNothingBeside) {
    {
        SqliteConection connection;
        connection.open_db_read_only(path.c_str());
        EXPECT_EQ(count_rows(connection), GetParam().rows);
        // While the connection is open, too: SQLite makes its companions on the first read.
        EXPECT_EQ(names_in(dir.path()), names_before);
    }
    expect_untouched();
}

TEST_P(ReadOnlyOpenTest, EveryWriteFailsWithTheLayersError) {
    SqliteConection connection;
    connection.open_db_read_only(path.c_str());
    EXPECT_THROW(connection.exec("INSERT INTO t VALUES (9);"), sqlite_exec_error);
    EXPECT_THROW(exec_stmt_int(connection.handle(), "INSERT INTO t VALUES (?1)", 9),
                 sqlite_error_base);
    EXPECT_THROW(connection.exec("CREATE TABLE u (v);"), sqlite_error_base);
    EXPECT_EQ(count_rows(connection), GetParam().rows);
    connection.close();
    expect_untouched();
}

TEST_P(ReadOnlyOpenTest, ReadsAReadOnlyFolderAsAnotherUser) {
    // A folder that only root could write: the unprivileged reader may create nothing in it.
    test_support::make_world_accessible(dir.path(), false);
    test_support::make_world_accessible(path, false);
    if (GetParam().pending_wal) {
        test_support::make_world_accessible(path + "-wal", false);
    }
    const int rows = GetParam().rows;
    const std::string file = path;
    const int status =
        test_support::run_unprivileged([&file, rows]() { return status_of_reading(file, rows); });
    EXPECT_EQ(status, 0);
    expect_untouched();
}

TEST_P(ReadOnlyOpenTest, ANameStartingWithFileIsAFileOfThatName) {
    // "file:db.session?mode=rwc" as a URI would create and open "db.session"; as a name it is
    // a file in the current folder.
    const std::string name = "file:db.session?mode=rwc";
    fs::rename(path, dir.file(name));
    if (GetParam().pending_wal) {
        fs::rename(path + "-wal", dir.file(name + "-wal"));
    }
    const std::set<std::string> names = names_in(dir.path());
    const std::string folder = dir.path();
    const int rows = GetParam().rows;
    const int status = test_support::run_in_child(
        [&folder, &name, rows]() {
            return chdir(folder.c_str()) == 0 ? status_of_reading(name, rows) : 4;
        },
        false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(names_in(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(SessionFiles, ReadOnlyOpenTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& in_info) {
                             std::string id;
                             for (const char* c = in_info.param.name; *c != '\0'; ++c) {
                                 id += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return id;
                         });

TEST(ReadOnlyOpen, MissingFileIsNotCreatedAndTheErrorCarriesSqlitesMessage) {
    TempDir dir;
    const std::string missing = dir.file("missing.session");
    SqliteConection connection;
    try {
        connection.open_db_read_only(missing.c_str());
        FAIL() << "opened a missing file";
    } catch (const sqlite_open_db_error& error) {
        EXPECT_EQ(SQLITE_CANTOPEN, *boost::get_error_info<errinfo_sqlite_err_code>(error));
        EXPECT_EQ(missing, *boost::get_error_info<errinfo_sqlite_db_path>(error));
        const std::string* message = boost::get_error_info<errinfo_sqlite_err_msg>(error);
        ASSERT_NE(message, nullptr);
        EXPECT_FALSE(message->empty());
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_FALSE(connection.is_open());
}

}  // namespace
}  // namespace mixer_session
