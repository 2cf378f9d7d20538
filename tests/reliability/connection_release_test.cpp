// A connection closed while one of its statements is still alive must still give everything
// back once the statement goes: the file descriptor, the memory (the leak check of the
// AddressSanitizer build) and the file itself, which another connection can then lock.
#include "sqlite3utils/connection.h"
#include "sqlite3utils/statement.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace mixer_session {
namespace {

// How many of this process's descriptors are open on in_path.
int descriptors_on(const std::string& in_path) {
    char wanted[PATH_MAX];
    if (::realpath(in_path.c_str(), wanted) == nullptr) {
        return 0;
    }
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        ADD_FAILURE() << "no /proc/self/fd";
        return -1;
    }
    while (const dirent* entry = ::readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            count += std::string(target) == wanted ? 1 : 0;
        }
    }
    ::closedir(fds);
    return count;
}

struct Release {
    const char* name;
    const char* sql;
    bool step_once;  // leave the statement in the middle of its rows
};

void PrintTo(const Release& in_case, std::ostream* out) {
    *out << in_case.name;
}

class ClosedUnderALiveStatement : public ::testing::TestWithParam<Release> {};

TEST_P(ClosedUnderALiveStatement, GivesTheFileBackWhenTheStatementGoes) {
    test_support::TempDir dir;
    const std::string path = dir.file("session.session");
    test_support::build_sample_session(path, "1.3");
    ASSERT_EQ(0, descriptors_on(path));
    {
        SqliteConection connection;
        connection.open_db(path.c_str());
        boost::shared_ptr<SqlStmt> statement = SqlStmt::create(connection.handle(), GetParam().sql);
        if (GetParam().step_once) {
            ASSERT_TRUE(statement->step_raw());
        }
        connection.close();
        EXPECT_FALSE(connection.is_open());
        EXPECT_EQ(nullptr, connection.handle());
        statement.reset();
        EXPECT_EQ(0, descriptors_on(path)) << "the closed connection still holds the file";
    }
    // Nobody holds a lock any more: another connection can take the file for itself.
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK,
              sqlite3_exec(other, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr));
    sqlite3_close(other);
}

INSTANTIATE_TEST_SUITE_P(Statements, ClosedUnderALiveStatement,
                         ::testing::Values(Release{"Prepared", "SELECT id FROM snapshot", false},
                                           Release{"MidRows", "SELECT id FROM snapshot", true}),
                         [](const ::testing::TestParamInfo<Release>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mixer_session
