// Sessions the caller may read but not write: in a read-only folder, on a read-only mount, a file
// without write permission, another user's file in a shared sticky folder. Each converts, and
// nothing beside it changes: no -wal, -shm or journal made, none left, no byte of it touched.
#include "support/test_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/filesystem.hpp>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <map>
#include <string>

namespace {

using test_support::TempDir;

constexpr uid_t kCaller = 65534;
constexpr uid_t kOtherUser = 65533;

enum class Journal { wal_at_rest, wal_without_shm, rollback };

enum class Place { read_only_folder, read_only_mount, read_only_file, others_file_sticky_folder };

struct SourceCase {
    Place place;
    Journal journal;
};

std::string name_of(Place in_place) {
    switch (in_place) {
        case Place::read_only_folder:
            return "read-only folder";
        case Place::read_only_mount:
            return "read-only bind mount";
        case Place::read_only_file:
            return "0444 file";
        case Place::others_file_sticky_folder:
            return "another user's file in a sticky folder";
    }
    return "?";
}

std::string name_of(Journal in_journal) {
    switch (in_journal) {
        case Journal::wal_at_rest:
            return "WAL at rest";
        case Journal::wal_without_shm:
            return "WAL with -wal, no -shm";
        case Journal::rollback:
            return "rollback journal";
    }
    return "?";
}

void PrintTo(const SourceCase& in_case, std::ostream* out) {
    *out << name_of(in_case.place) << ", " << name_of(in_case.journal);
}

// Every entry of a folder with its bytes.
std::map<std::string, std::string> contents_of(const std::string& in_folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : boost::filesystem::directory_iterator(in_folder)) {
        contents[entry.path().filename().string()] = test_support::read_file(entry.path().string());
    }
    return contents;
}

// A 1.3 session in the journal state asked for. A WAL source's last commit (a marker table) is
// then only in its -wal, which a conversion must bring along.
void build_source(const std::string& in_path, Journal in_journal) {
    test_support::build_sample_session(in_path, "1.3");
    if (in_journal == Journal::rollback) {
        return;
    }
    test_support::exec_sql(in_path, "PRAGMA journal_mode = WAL;");
    if (in_journal == Journal::wal_at_rest) {
        return;
    }
    test_support::commit_to_wal_only(
        in_path, "CREATE TABLE marker (v text); INSERT INTO marker VALUES ('only in the WAL');");
    ASSERT_EQ(0, std::remove((in_path + "-shm").c_str()));
    ASSERT_GT(boost::filesystem::file_size(in_path + "-wal"), 0u);
}

void give_to(const std::string& in_path, uid_t in_user, mode_t in_mode) {
    ASSERT_EQ(0, ::chown(in_path.c_str(), in_user, in_user)) << in_path;
    ASSERT_EQ(0, ::chmod(in_path.c_str(), in_mode)) << in_path;
}

// Gives the source folder and its files their owners and modes for the place.
void place_source(const std::string& in_folder, Place in_place) {
    const std::map<std::string, std::string> files = contents_of(in_folder);
    struct Ownership {
        uid_t folder_owner;
        mode_t folder_mode;
        uid_t file_owner;
        mode_t file_mode;
    };
    Ownership ownership{kCaller, 0755, kCaller, 0644};
    switch (in_place) {
        case Place::read_only_folder:
            ownership = {kCaller, 0555, kCaller, 0644};
            break;
        case Place::read_only_mount:
            break;
        case Place::read_only_file:
            ownership = {kCaller, 0755, kCaller, 0444};
            break;
        case Place::others_file_sticky_folder:
            ownership = {kOtherUser, 01777, kOtherUser, 0644};
            break;
    }
    for (const auto& file : files) {
        give_to(in_folder + "/" + file.first, ownership.file_owner, ownership.file_mode);
    }
    give_to(in_folder, ownership.folder_owner, ownership.folder_mode);
}

// Makes in_folder a read-only bind mount of itself, in a mount namespace of this process's own.
bool mount_read_only(const std::string& in_folder) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(in_folder.c_str(), in_folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, in_folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                   nullptr) == 0;
}

bool become_caller() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kCaller) == 0 && ::setuid(kCaller) == 0;
}

class ReadOnlySource : public ::testing::TestWithParam<SourceCase> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to give files to other users and to mount";
        }
    }
};

TEST_P(ReadOnlySource, ConvertsAndLeavesTheSourceFolderAsItWas) {
    const SourceCase source_case = GetParam();
    TempDir dir;
    test_support::make_world_accessible(dir.path(), false);
    const std::string folder = dir.file("sessions");
    const std::string out = dir.file("out");
    ASSERT_TRUE(boost::filesystem::create_directory(folder));
    ASSERT_TRUE(boost::filesystem::create_directory(out));
    give_to(out, kCaller, 0755);
    const std::string source = folder + "/live.session";
    const std::string dest = out + "/converted.session";
    ASSERT_NO_FATAL_FAILURE(build_source(source, source_case.journal));
    ASSERT_NO_FATAL_FAILURE(place_source(folder, source_case.place));
    const std::map<std::string, std::string> before = contents_of(folder);

    // The child mounts (as root) where the case asks, then converts as the caller; its exit
    // status is the conversion's, or one above every status for a set-up that failed.
    const int status = test_support::run_in_child(
        [&]() -> int {
            if (source_case.place == Place::read_only_mount && !mount_read_only(folder)) {
                return 200;
            }
            if (!become_caller()) {
                return 201;
            }
            mixer_session_report report;
            report.size = sizeof report;
            const mixer_session_status result =
                mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, &report);
            if (result != MIXER_SESSION_OK) {
                std::fprintf(stderr, "%s\n", report.message);
            }
            return result;
        },
        false);

    ASSERT_EQ(MIXER_SESSION_OK, status);
    EXPECT_EQ(before, contents_of(folder));
    EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
    if (source_case.journal == Journal::wal_without_shm) {
        EXPECT_EQ(1, test_support::query_int(dest, "SELECT count(*) FROM marker"));
    }
}

std::vector<SourceCase> every_source_case() {
    std::vector<SourceCase> cases;
    for (Place place : {Place::read_only_folder, Place::read_only_mount, Place::read_only_file,
                        Place::others_file_sticky_folder}) {
        for (Journal journal :
             {Journal::wal_at_rest, Journal::wal_without_shm, Journal::rollback}) {
            cases.push_back({place, journal});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, ReadOnlySource, ::testing::ValuesIn(every_source_case()));

}  // namespace
