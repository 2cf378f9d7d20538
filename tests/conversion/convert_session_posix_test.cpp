// KVTR_ConvertSession on POSIX: other file systems and spellings, the current directory of a
// forked child, and refusals by permissions, file-size limits and a full volume.
#include "convert_session_fixture.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <csignal>
#include <string>

namespace {

using namespace convert_session_test;

// The kernel's copy refuses to cross file systems on many kernels; the copy must happen anyway.
TEST_F(ConvertSessionTest, ConvertsAcrossFileSystems) {
    struct stat shm;
    struct stat tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    }
    TempDir other("/dev/shm");
    const std::string there = other.file("there.session");
    const std::string source_there = other.file("source.session");
    test_support::write_file(source_there, source_bytes);
    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), there.c_str(), 0, 2, 0));
    ASSERT_TRUE(KVTR_ConvertSession(source_there.c_str(), dest.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(there));
    EXPECT_TRUE(test_support::dump_database(dest) == test_support::dump_database(there));
    expect_source_untouched();
}

// A POSIX name is the bytes the caller gave, UTF-8 or not (a file made in a Latin-1 locale).
TEST_F(ConvertSessionTest, NamesThatAreNotUtf8ConvertAsTheirBytes) {
    const std::string latin1_source = dir.file("caf\xe9 source.session");
    const std::string latin1_destination = dir.file("caf\xe9 \xff.session");
    test_support::write_file(latin1_source, source_bytes);
    mixer_session_report report;
    report.size = sizeof report;
    ASSERT_EQ(
        mixer_session_convert(latin1_source.c_str(), latin1_destination.c_str(), 0, 2, 0, &report),
        MIXER_SESSION_OK)
        << report.message;
    EXPECT_EQ(kVersion21, version_of(latin1_destination));
    ASSERT_TRUE(KVTR_ConvertSession(latin1_source.c_str(), latin1_source.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(latin1_source));
}

TEST_F(ConvertSessionTest, BareFileNameDestinationLivesInTheCurrentDirectory) {
    const int outcome = test_support::run_in_child(
        [&] {
            if (::chdir(dir.path().c_str()) != 0) {
                return 100;
            }
            return convert_outcome("source.session", "bare.session");
        },
        false);
    EXPECT_EQ(kTrue, outcome);
    EXPECT_EQ(kVersion21, version_of(dir.file("bare.session")));
}

TEST_F(ConvertSessionTest, CopyRefusedByThePlatform) {
    // An unprivileged user cannot create the copy in a folder it may not write to.
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    test_support::make_world_accessible(dir.path(), false);
    test_support::make_world_accessible(source, false);
    const std::string target = locked + "/dest.session";
    EXPECT_EQ(kFilesystemError,
              test_support::run_unprivileged([&] { return convert_outcome(source, target); }));
    EXPECT_FALSE(test_support::file_exists(target));
}

TEST_F(ConvertSessionTest, CopyCutShortLeavesNoPartialDestination) {
    // A file-size limit below the source's size makes the copy fail half way.
    const rlim_t limit = static_cast<rlim_t>(source_bytes.size() / 2);
    const int outcome = test_support::run_in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit small = {limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
                return 100;
            }
            return convert_outcome(source, dest);
        },
        false);
    EXPECT_EQ(kFilesystemError, outcome);
    EXPECT_FALSE(test_support::file_exists(dest));
    expect_source_untouched();
}

// A volume with less free room than the source: the old destination is already gone, nothing
// is copied, and the open then finds no file. A small tmpfs in a mount namespace of a child
// process stands for the full volume; that needs root (CI runs as root).
TEST_F(ConvertSessionTest, NotEnoughRoomRemovesTheOldDestinationAndCopiesNothing) {
    const std::string volume = dir.file("small-volume");
    fs::create_directory(volume);
    const std::string target = volume + "/dest.session";
    const int status = test_support::run_in_child(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=64k") != 0) {
                return 100;
            }
            test_support::write_file(target, "the old destination");
            if (convert_outcome(source, target) != kOpenError) {
                return 1;
            }
            return test_support::file_exists(target) ? 2 : 0;
        },
        false);
    if (status == 100) {
        GTEST_SKIP() << "mounting a small volume needs root in a mount namespace";
    }
    ASSERT_GT(source_bytes.size(), 64u * 1024u) << "the source must not fit the small volume";
    EXPECT_EQ(0, status) << "1: not an open error, 2: something stands at the destination";
    expect_source_untouched();
}

TEST_F(ConvertSessionTest, ReadOnlySourceGivesAWritableDestination) {
    ::chmod(source.c_str(), 0444);
    test_support::make_world_accessible(dir.path(), true);
    EXPECT_EQ(kTrue, test_support::run_unprivileged([&] { return convert_outcome(source, dest); }));
    struct stat status;
    ASSERT_EQ(0, ::stat(dest.c_str(), &status));
    EXPECT_NE(0u, status.st_mode & S_IWUSR);
    ASSERT_EQ(0, ::stat(source.c_str(), &status));
    EXPECT_EQ(0444u, status.st_mode & 0777);
    EXPECT_EQ(kVersion21, version_of(dest));
}

TEST_F(ConvertSessionTest, InPlaceConversionOfAWriteProtectedFileRollsBack) {
    ::chmod(source.c_str(), 0444);
    test_support::make_world_accessible(dir.path(), false);
    const test_support::DatabaseDump before = test_support::dump_database(source);
    test_support::StderrCapture capture;
    EXPECT_EQ(kFalse,
              test_support::run_unprivileged([&] { return convert_outcome(source, source); }));
    EXPECT_EQ(1, test_support::count_diagnostics(capture.text()));
    EXPECT_TRUE(test_support::dump_database(source) == before);
}

}  // namespace
