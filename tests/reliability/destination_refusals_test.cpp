// Destinations a conversion cannot serve whole are refused before anything of theirs is removed;
// a folder the caller may write but not read is served, and what is put there stays.
#include "support/test_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <functional>
#include <string>

namespace {

using test_support::TempDir;

mixer_session_status convert(const std::string& in_source, const std::string& in_dest) {
    mixer_session_report report;
    report.size = sizeof report;
    return mixer_session_convert(in_source.c_str(), in_dest.c_str(), 1, 2, 0, &report);
}

// A name that fits the folder's limit of 255 bytes while its "-journal" (and for the longest,
// its "-wal" and "-shm") would not. A WAL that fits beside the old destination stays with it.
TEST(DestinationNameTooLongForCompanions, IsRefusedAndTheOldDestinationStays) {
    for (const std::size_t length : {248u, 251u, 255u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string source = dir.file("source.session");
        const std::string dest = dir.file(std::string(length, 'd'));
        const bool wal_fits = length + 4 <= 255;
        test_support::build_sample_session(source, "1.3");
        test_support::write_file(dest, "the old destination");
        if (wal_fits) {
            test_support::write_file(dest + "-wal", "the old destination's WAL");
        }

        EXPECT_EQ(MIXER_SESSION_DESTINATION_ERROR, convert(source, dest));
        EXPECT_THROW(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0),
                     boost::filesystem::filesystem_error);

        EXPECT_TRUE(test_support::read_file(dest) == "the old destination")
            << "the old destination was replaced";
        if (wal_fits) {
            EXPECT_EQ("the old destination's WAL", test_support::read_file(dest + "-wal"));
        }
        EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
    }
}

// In a shared sticky folder, the caller's old destination has a stale journal of another
// user's, which the caller may not remove: the conversion is refused before the old destination
// goes, since it could not put the new one in its place.
TEST(DestinationWithAnotherUsersJournal, IsRefusedBeforeTheOldDestinationGoes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the files to two other users";
    }
    TempDir dir;
    test_support::make_world_accessible(dir.path(), false);
    const std::string source = dir.file("source.session");
    const std::string shared = dir.file("shared");
    const std::string dest = shared + "/mine.session";
    test_support::build_sample_session(source, "1.3");
    test_support::make_world_accessible(source, false);
    ASSERT_TRUE(boost::filesystem::create_directory(shared));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    test_support::write_file(dest, "the old destination");
    test_support::write_file(dest + "-journal", "another user's journal");
    ASSERT_EQ(0, ::chown(dest.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chown((dest + "-journal").c_str(), 65533, 65533));

    const int status =
        test_support::run_unprivileged([&] { return static_cast<int>(convert(source, dest)); });

    EXPECT_EQ(MIXER_SESSION_DESTINATION_ERROR, status);
    EXPECT_TRUE(test_support::read_file(dest) == "the old destination")
        << "the old destination was replaced or removed";
    EXPECT_EQ("another user's journal", test_support::read_file(dest + "-journal"));
    EXPECT_TRUE(test_support::scratch_files(shared).empty());
}

// The folder cannot be read, so it cannot be synced either: the converted file is put in place
// all the same, and stays there.
TEST(WriteOnlyFolder, TakesTheConvertedFileAndKeepsIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder to the unprivileged caller";
    }
    for (const mode_t mode : {mode_t{0333}, mode_t{01733}}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        test_support::make_world_accessible(dir.path(), false);
        const std::string source = dir.file("source.session");
        const std::string folder = dir.file("drop");
        const std::string dest = folder + "/converted.session";
        test_support::build_sample_session(source, "1.3");
        test_support::make_world_accessible(source, false);
        ASSERT_TRUE(boost::filesystem::create_directory(folder));
        test_support::write_file(dest, "the old destination");
        ASSERT_EQ(0, ::chown(dest.c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chown(folder.c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chmod(folder.c_str(), mode));

        const int status =
            test_support::run_unprivileged([&] { return static_cast<int>(convert(source, dest)); });

        EXPECT_EQ(MIXER_SESSION_OK, status);
        ASSERT_TRUE(test_support::file_exists(dest));
        EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
        EXPECT_TRUE(test_support::scratch_files(folder).empty());
    }
}

}  // namespace

namespace {

// mixer_session_convert refuses every source failure before it touches the destination;
// KVTR_ConvertSession keeps its rule that a missing source takes the old destination with it.
TEST(SourceFailure, LeavesTheDestinationToTheCallThatDoesNotThrow) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make_source;
        bool kvtr_removes_destination;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, true},
        {"a folder",
         [](const std::string& in_source) { boost::filesystem::create_directory(in_source); },
         false},
        {"a FIFO", [](const std::string& in_source) { ::mkfifo(in_source.c_str(), 0644); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.file("source.session");
        const std::string dest = dir.file("dest.session");
        c.make_source(source);
        test_support::write_file(dest, "the old destination");

        mixer_session_report report;
        report.size = sizeof report;
        EXPECT_EQ(MIXER_SESSION_SOURCE_ERROR,
                  mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, &report));
        EXPECT_TRUE(test_support::read_file(dest) == "the old destination")
            << "the old destination was replaced";

        EXPECT_THROW(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0),
                     boost::filesystem::filesystem_error);
        EXPECT_EQ(!c.kvtr_removes_destination, test_support::file_exists(dest));
    }
}

// A file of root's, mode 0600, outside the folder a conversion works in: no conversion may change
// it.
std::string root_only_file(const TempDir& in_folder) {
    const std::string file = in_folder.file("root-only");
    test_support::write_file(file, "root's own");
    EXPECT_EQ(0, ::chmod(file.c_str(), 0600));
    return file;
}

// Another user in a shared sticky folder keeps swapping a stale journal of the destination's name
// for a symbolic link to a file of root's elsewhere, and back, as fast as it can, while root
// converts. Whatever the moment, the conversion changes no mode through the link: a file that
// is about to be removed needs no mode change.
TEST(StaleCompanionSwappedForALink, NeverLeadsRootToChangeAnotherFile) {
    ASSERT_EQ(0u, ::geteuid()) << "the attacker is another user: run as root";
    TempDir dir;
    TempDir elsewhere;
    const std::string victim = root_only_file(elsewhere);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 01777));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    const std::string source = dir.file("source.session");
    test_support::build_sample_session(source, "1.3");
    const std::string dest = shared + "/dest.session";
    const std::string journal = dest + "-journal";

    std::fflush(nullptr);
    const pid_t attacker = ::fork();
    if (attacker == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(1);
        }
        const std::string file = shared + "/planted";
        const std::string link = shared + "/link";
        for (;;) {
            FILE* planted = std::fopen(file.c_str(), "w");
            if (planted != nullptr) {
                std::fputs("stale", planted);
                std::fclose(planted);
            }
            ::chmod(file.c_str(), 0444);
            ::rename(file.c_str(), journal.c_str());
            ::symlink(victim.c_str(), link.c_str());
            ::rename(link.c_str(), journal.c_str());
        }
    }
    // The attacker goes with the test, whichever way it ends.
    struct Stopper {
        pid_t pid;
        ~Stopper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stopper{attacker};
    constexpr int kTries = 300;
    int converted = 0;
    for (int i = 0; i < kTries; ++i) {
        if (convert(source, dest) == MIXER_SESSION_OK) {
            ++converted;
        }
        ::unlink(dest.c_str());
        struct stat status {};
        ASSERT_EQ(0, ::stat(victim.c_str(), &status));
        ASSERT_EQ(0600u, status.st_mode & 07777)
            << "try " << i << std::oct << ": mode 0" << (status.st_mode & 07777);
    }
    EXPECT_EQ("root's own", test_support::read_file(victim));
    std::printf("[ attacker ] %d of %d conversions went through\n", converted, kTries);
}

#if defined(CHMOD_SWAP_HOOK) && defined(CONVERT_DRIVER)
// The same race, won every time: a preloaded hook swaps the stale journal for the link at the
// moment the conversion would change the mode of that name.
TEST(StaleCompanionSwappedForALink, AtTheWorstMomentStillLeavesTheOtherFileAlone) {
    TempDir dir;
    TempDir elsewhere;
    const std::string victim = root_only_file(elsewhere);
    const std::string source = dir.file("source.session");
    test_support::build_sample_session(source, "1.3");
    const std::string dest = dir.file("dest.session");
    const std::string journal = dest + "-journal";
    test_support::write_file(journal, "stale");
    ASSERT_EQ(0, ::chmod(journal.c_str(), 0444));
    const std::string link = dir.file("link");
    ASSERT_EQ(0, ::symlink(victim.c_str(), link.c_str()));

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string asan = "verify_asan_link_order=0";
        if (const char* existing = std::getenv("ASAN_OPTIONS")) {
            asan = std::string(existing) + ":" + asan;
        }
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::setenv("LD_PRELOAD", CHMOD_SWAP_HOOK, 1);
        ::setenv("MIXER_SESSION_TEST_SWAP_NAME", journal.c_str(), 1);
        ::setenv("MIXER_SESSION_TEST_SWAP_LINK", link.c_str(), 1);
        ::execl(CONVERT_DRIVER, CONVERT_DRIVER, source.c_str(), dest.c_str(), "1", "2", "0", "none",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat victim_status {};
    ASSERT_EQ(0, ::stat(victim.c_str(), &victim_status));
    EXPECT_EQ(0600u, victim_status.st_mode & 07777)
        << std::oct << "mode 0" << (victim_status.st_mode & 07777);
    EXPECT_EQ("root's own", test_support::read_file(victim));
    EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
}
#endif

}  // namespace
