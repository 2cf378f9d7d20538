// KVTR_ConvertSession: the destination's preparation and the failures that leave the call.
#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <csignal>
#include <string>

namespace {

namespace fs = boost::filesystem;
using test_support::TempDir;

using Version = std::pair<std::int64_t, std::int64_t>;
// The calls in this file pass 2 and 0 as their last two arguments, yet a converted 1.3 sample is
// expected to read 2.1, so the tests compare with this constant and not with the arguments.
const Version kVersion21{2, 1};

Version version_of(const std::string& in_path) {
    return {test_support::query_int(in_path, "SELECT schema_version_major FROM info"),
            test_support::query_int(in_path, "SELECT schema_version_minor FROM info")};
}

// What left a call, as a child process reports it.
enum Outcome {
    // The values double as a child's exit status, so they have to fit in one byte and stay clear
    // of 100, which the child callables return when their own setup fails.
    kTrue = 0,
    kFalse = 1,
    kFilesystemError = 10,
    kOpenError = 11,
    kStmtError = 12,
    kExecError = 13,
    kOtherError = 14
};

// An exception cannot cross from a child process to the test, so each way out of the call becomes
// a number here. The same function serves in-process calls, which lets both kinds of test compare
// with one Outcome.
int convert_outcome(const std::string& in_source, const std::string& in_dest) {
    try {
        return KVTR_ConvertSession(in_source.c_str(), in_dest.c_str(), 1, 2, 0) ? kTrue : kFalse;
    } catch (const fs::filesystem_error&) {
        return kFilesystemError;
    } catch (const mixer_session::sqlite_open_db_error&) {
        return kOpenError;
    } catch (const mixer_session::sqlite_stmt_error&) {
        return kStmtError;
    } catch (const mixer_session::sqlite_exec_error&) {
        return kExecError;
    } catch (...) {
        return kOtherError;
    }
}

// Each test starts from a freshly built 1.3 source and a destination path at which nothing has
// been created yet. The members are public because the callables of FailureCase reach them through
// a reference to the fixture.
class ConvertSessionTest : public ::testing::Test {
  public:
    void SetUp() override {
        source = dir.file("source.session");
        dest = dir.file("dest.session");
        test_support::build_sample_session(source, "1.3");
        // The snapshot belongs to the source as built. A test that alters the source on purpose
        // has to read it again before expect_source_untouched, or that check fails on the test's
        // own change.
        source_bytes = test_support::read_file(source);
    }

    void expect_source_untouched() {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    }

    TempDir dir;
    std::string source;
    std::string dest;
    std::string source_bytes;
};

TEST_F(ConvertSessionTest, ConvertsAFreshCopyAndLeavesTheSourceAlone) {
    test_support::write_file(dest, "unrelated content that must go");
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
    expect_source_untouched();
    EXPECT_EQ(kVersion21, version_of(dest));
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
}

TEST_F(ConvertSessionTest, IdenticalPathsConvertInPlace) {
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), source.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(source));
}

// The kernel's copy refuses to cross file systems on many kernels; the copy must happen anyway.
TEST_F(ConvertSessionTest, ConvertsAcrossFileSystems) {
    struct stat shm;
    struct stat tmp;
    // The device numbers are read only once both stat calls have succeeded. Equal numbers mean one
    // file system, where the copy would not cross anything, so the test skips instead of passing
    // without proof.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    }
    TempDir other("/dev/shm");
    const std::string there = other.file("there.session");
    // A second source on the other file system lets the copy run in both directions: from the test
    // folder to /dev/shm, and from /dev/shm back to the test folder.
    const std::string source_there = other.file("source.session");
    test_support::write_file(source_there, source_bytes);
    ASSERT_TRUE(KVTR_ConvertSession(source.c_str(), there.c_str(), 0, 2, 0));
    ASSERT_TRUE(KVTR_ConvertSession(source_there.c_str(), dest.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(there));
    // Both results stem from the same source bytes, so their contents must agree whichever way the
    // copy crossed.
    EXPECT_TRUE(test_support::dump_database(dest) == test_support::dump_database(there));
    expect_source_untouched();
}

TEST_F(ConvertSessionTest, EmptyDirectoryAtTheDestinationIsReplaced) {
    fs::create_directory(dest);
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));
    EXPECT_TRUE(fs::is_regular_file(dest));
}

TEST_F(ConvertSessionTest, BareFileNameDestinationLivesInTheCurrentDirectory) {
    // The working directory belongs to the whole process, so the change is made in a child and the
    // other tests keep theirs. The parent then looks for the result through the folder's path.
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

// The rows of the failure table that leave the call as an exception, each with what it leaves
// on disk.
struct FailureCase {
    // The paths and the preparation are callables, not strings, because the table is built before
    // any fixture exists. Each is called with the fixture of the running test.
    const char* name;
    std::function<void(ConvertSessionTest&)> arrange;
    std::function<std::string(ConvertSessionTest&)> source;
    std::function<std::string(ConvertSessionTest&)> dest;
    Outcome expected;
    // Tells whether anything stands at the destination path afterwards, not whether it is a
    // session: it is also true for the directory that could not be replaced.
    bool dest_exists_after;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// fall back to dumping the struct's bytes.
void PrintTo(const FailureCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class ConvertSessionFailure : public ConvertSessionTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConvertSessionFailure, LeavesTheCallWithTheExpectedErrorAndState) {
    const FailureCase& c = GetParam();
    // This has to come first: a row may rewrite the source and refresh source_bytes, and both the
    // paths and the final check must see that state.
    c.arrange(*this);
    const std::string from = c.source(*this);
    const std::string to = c.dest(*this);
    EXPECT_EQ(c.expected, convert_outcome(from, to));
    EXPECT_EQ(c.dest_exists_after, test_support::file_exists(to));
    expect_source_untouched();
}

const auto kSource = [](ConvertSessionTest& t) { return t.source; };
const auto kDest = [](ConvertSessionTest& t) { return t.dest; };
const auto kNothing = [](ConvertSessionTest&) {};

// The row names become part of the test names through the generator at the end, so they must be
// unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, ConvertSessionFailure,
    ::testing::Values(
        FailureCase{"SourceMissingRemovesTheOldDestination",
                    [](ConvertSessionTest& t) { test_support::write_file(t.dest, "old"); },
                    [](ConvertSessionTest& t) { return t.dir.file("missing.session"); }, kDest,
                    kFilesystemError, false},
        FailureCase{"DestinationIsANonEmptyDirectory",
                    [](ConvertSessionTest& t) {
                        // One entry inside is what separates this row from the empty directory,
                        // which is replaced. Here the directory must survive.
                        fs::create_directory(t.dest);
                        test_support::write_file(t.dest + "/inside", "x");
                    },
                    kSource, kDest, kFilesystemError, true},
        FailureCase{"DestinationParentMissing", kNothing, kSource,
                    [](ConvertSessionTest& t) { return t.dir.file("no/such/dir/dest.session"); },
                    kFilesystemError, false},
        FailureCase{"SamePathMissingFile", kNothing,
                    [](ConvertSessionTest& t) { return t.dir.file("missing.session"); },
                    [](ConvertSessionTest& t) { return t.dir.file("missing.session"); }, kOpenError,
                    false},
        FailureCase{"DestinationNotADatabase",
                    [](ConvertSessionTest& t) {
                        // SQLite does not read the file's header while opening it, so a file of
                        // plain x bytes is copied and opened, and the error first appears at a
                        // statement. That is why the row expects kStmtError and a remaining copy.
                        test_support::write_file(t.source, std::string(8192, 'x'));
                        t.source_bytes = test_support::read_file(t.source);
                    },
                    kSource, kDest, kStmtError, true},
        FailureCase{"NoInfoTable",
                    [](ConvertSessionTest& t) {
                        test_support::exec_sql(t.source, "DROP TABLE info;");
                        t.source_bytes = test_support::read_file(t.source);
                    },
                    kSource, kDest, kStmtError, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertSessionTest, VersionQueryFailureLeavesTheCopyUnconverted) {
    test_support::exec_sql(source, "DROP TABLE info;");
    source_bytes = test_support::read_file(source);
    EXPECT_THROW(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0),
                 mixer_session::sqlite_stmt_error);
    // The exception leaves the destination in place, and its content must equal the source's,
    // which shows that no part of the conversion ran before the version query failed.
    EXPECT_TRUE(test_support::dump_database(dest) == test_support::dump_database(source));
}

TEST_F(ConvertSessionTest, CopyRefusedByThePlatform) {
    // An unprivileged user cannot create the copy in a folder it may not write to.
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    // The child has to be able to reach and read the source, so that the locked folder is the only
    // obstacle left. Root ignores the 0555 mode, hence the unprivileged run.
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
            // The default action of SIGXFSZ ends the process. With the signal ignored, a write
            // beyond the limit fails with EFBIG, and the library gets to handle it and clean up.
            std::signal(SIGXFSZ, SIG_IGN);
            // Both the soft and the hard limit are set, and they hold for the whole process, so
            // this must happen in the child. A source of 100000 bytes, for instance, could be
            // copied only up to byte 50000.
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
            // The new namespace and the private remount keep the tmpfs from showing up outside the
            // child. The order matters: mounting before the propagation is switched off could
            // spread the volume to the parent's namespace.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=64k") != 0) {
                return 100;
            }
            // The old destination is written after the mount, since the tmpfs hides whatever the
            // folder held before. For the same reason the child checks the target itself: the
            // parent sees only the folder underneath.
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
    // The unprivileged child has to create dest.session in this folder, besides reading the
    // source.
    test_support::make_world_accessible(dir.path(), true);
    EXPECT_EQ(kTrue, test_support::run_unprivileged([&] { return convert_outcome(source, dest); }));
    struct stat status;
    ASSERT_EQ(0, ::stat(dest.c_str(), &status));
    // A copy that took over the source's 0444 mode could not be opened for writing by its
    // unprivileged owner, so the owner's write bit must be set on the new file.
    EXPECT_NE(0u, status.st_mode & S_IWUSR);
    ASSERT_EQ(0, ::stat(source.c_str(), &status));
    EXPECT_EQ(0444u, status.st_mode & 0777);
    EXPECT_EQ(kVersion21, version_of(dest));
}

TEST_F(ConvertSessionTest, ReadOnlyDestinationIsReplaced) {
    test_support::write_file(dest, "old and read-only");
    ::chmod(dest.c_str(), 0444);
    // On POSIX systems, removing a file depends on the permissions of its folder and not on its
    // own mode, so 0444 does not keep the old destination in place.
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(dest));
}

TEST_F(ConvertSessionTest, InPlaceConversionOfAWriteProtectedFileRollsBack) {
    ::chmod(source.c_str(), 0444);
    test_support::make_world_accessible(dir.path(), false);
    const test_support::DatabaseDump before = test_support::dump_database(source);
    // The capture starts before the child does, so the child inherits the redirected standard
    // error and its diagnostic can be counted here.
    test_support::StderrCapture capture;
    // The file can be read but not written, so the version query works and the step fails. That
    // ends in a false return with one diagnostic, not in an exception.
    EXPECT_EQ(kFalse,
              test_support::run_unprivileged([&] { return convert_outcome(source, source); }));
    EXPECT_EQ(1, test_support::count_diagnostics(capture.text()));
    EXPECT_TRUE(test_support::dump_database(source) == before);
}

}  // namespace
