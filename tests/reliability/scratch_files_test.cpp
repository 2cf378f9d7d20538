// The private scratch files conversions work in: those that killed calls left go with the next
// conversion into the folder, one another process holds stays; the published file's mode comes
// from the source and the umask; a scratch file that cannot be made is reported under the
// destination's name.
#include "reliability/reliability_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using test_support::TempDir;

// Asks for version 2.0 in the test's own process. A bad status is recorded with EXPECT, so the
// calling test still goes on to its checks of the folder.
mixer_session_status convert(const std::string& in_source, const std::string& in_dest,
                             std::uint32_t in_flags = 0) {
    // Zeroed as a whole, so that every option other than size and flags goes in as 0.
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = in_flags;
    mixer_session_report report;
    report.size = sizeof report;
    const mixer_session_status status = mixer_session_convert_with_options(
        in_source.c_str(), in_dest.c_str(), 1, 2, 0, &options, &report);
    EXPECT_EQ(MIXER_SESSION_OK, status) << report.message;
    return status;
}

// Memory a forked child fills and the test reads.
template <typename T>
class Shared {
  public:
    // The mapping has to exist before the fork: parent and child then share its pages, while a
    // child's writes to ordinary memory would stay in its own copy.
    Shared() {
        void* memory =
            ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, not with null. Throwing here also means that the
        // destructor, which would unmap, does not run.
        if (memory == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        m_value = static_cast<T*>(memory);
        // No constructor of T runs, and the destructor below only unmaps. T must therefore be a
        // plain type for which all-zero bytes are a usable value.
        std::memset(static_cast<void*>(m_value), 0, sizeof(T));
    }
    ~Shared() { ::munmap(m_value, sizeof(T)); }
    // A copy would unmap the same memory a second time.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // The mapping stays owned by this object, so the pointer is good only as long as the object
    // lives.
    T* get() const { return m_value; }

  private:
    T* m_value = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Leftovers of killed calls.

class Leftovers : public ::testing::Test {
  protected:
    // The source lies directly in dir and the destination folder is a level below it, so a listing
    // of out shows only what a test or a conversion put there.
    void SetUp() override {
        source = dir.file("source.session");
        reliability::build_session(source, reliability::kUpgrade, false);
        out = dir.file("out");
        fs::create_directory(out);
    }

    // The content is plain text and no database. What the tests vary is the name and, for a held
    // file, the lock.
    void leave(const std::string& in_name) {
        test_support::write_file(out + "/" + in_name, "left by a killed call");
    }

    TempDir dir;
    std::string source;
    std::string out;
};

// Leaves 33 names that must go (eight scratch files with three companions each, and one lone
// companion) and seven that must stay, then converts once into the same folder.
TEST_F(Leftovers, GoWithTheNextConversionIntoTheirFolder) {
    // Several killed calls' files, so that the folder lists some companion before its scratch
    // file, whatever order the file system keeps.
    std::vector<std::string> abandoned;
    // Each entry is exactly eight lowercase hex digits, the form that the look-alike names below
    // miss in one way or another.
    for (const char* digits : {"0123abcd", "0123abce", "0a1b2c3d", "fedcba98", "00000001",
                               "77777777", "c0ffee00", "deadbeef"}) {
        const std::string name = std::string(".msconv-") + digits;
        abandoned.insert(abandoned.end(), {name, name + "-journal", name + "-wal", name + "-shm"});
    }
    // A companion whose scratch file is gone already.
    abandoned.push_back(".msconv-89abcdef-journal");
    // Names that only look alike: nobody's scratch file.
    const std::vector<std::string> others = {
        ".msconv-0123abc", ".msconv-0123abcd.bak",  ".msconv-0123abcdx",   ".msconv-0123abcg",
        "msconv-0123abcd", "notes.msconv-0123abcd", ".msconv-0123abcd-old"};
    for (const std::string& name : abandoned) {
        leave(name);
    }
    // Each of these breaks the pattern at one point: seven digits, a ninth character, a g that is
    // no hex digit, a missing leading dot, text before the dot, or a suffix (.bak, -old) that is
    // no SQLite companion's.
    for (const std::string& name : others) {
        leave(name);
    }
    // Beside the source, in another folder: not the conversion's to clear.
    test_support::write_file(dir.file(".msconv-0badf00d"), "left elsewhere");

    convert(source, out + "/dest.session");

    std::vector<std::string> expected = others;
    expected.push_back("dest.session");
    // Comparing vectors compares their order too. dest.session was appended last but sorts after
    // the names with a leading dot and before msconv-0123abcd.
    std::sort(expected.begin(), expected.end());
    // The exact listing also shows that the conversion left no scratch file of its own.
    EXPECT_EQ(expected, test_support::folder_entries(out));
    // This name has the full eight digits and would have been cleared in out; it stays because
    // only the destination's folder is swept.
    EXPECT_TRUE(test_support::file_exists(dir.file(".msconv-0badf00d")));
}

// A forked child holds the lock while the first conversion runs. The ready pipe tells the parent
// that the lock is taken, the release pipe tells the child to exit, and a second conversion then
// finds the file abandoned.
TEST_F(Leftovers, OneAnotherProcessHoldsStays) {
    const std::string held = out + "/.msconv-0123abcd";
    // Only the companion is written here. The scratch file itself must not exist yet, because the
    // child creates it with O_EXCL.
    leave(".msconv-0123abcd-journal");
    int ready[2];
    int release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    // Flushes pending output before the fork, so that the child does not inherit a copy of it in
    // its buffers.
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // The result is sent even when the open or the lock failed, so the parent gets a 0 to
        // report instead of waiting for a byte that never comes.
        char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        char go = 0;
        // The read blocks until the parent writes, and the descriptor stays open meanwhile, which
        // keeps the lock held.
        const bool talked = ::write(ready[1], &ok, 1) == 1 && ::read(release[0], &go, 1) == 1;
        ::_exit(talked ? 0 : 1);
    }
    char ok = 0;
    // Converting before this byte arrives would race with the child's open and flock.
    ASSERT_EQ(1, ::read(ready[0], &ok, 1));
    ASSERT_EQ(1, ok);

    convert(source, out + "/dest.session");
    EXPECT_TRUE(test_support::file_exists(held)) << "a held scratch file was removed";
    EXPECT_TRUE(test_support::file_exists(held + "-journal"))
        << "the companion of a held scratch file was removed";

    const char go = 1;
    EXPECT_EQ(1, ::write(release[1], &go, 1));
    int status = -1;
    // Waiting for the exit matters for more than the status: the kernel drops the flock when the
    // child's descriptor closes, so after this the file is certainly no longer held.
    ASSERT_EQ(holder, ::waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }

    // Its process is gone: the next conversion clears it.
    convert(source, out + "/dest.session");
    // The second conversion replaced the first one's dest.session and took both the formerly held
    // file and its -journal away.
    EXPECT_EQ(std::vector<std::string>{"dest.session"}, test_support::folder_entries(out));
}

// ---------------------------------------------------------------------------------------------
// The published file's mode.

struct ModeCase {
    mode_t source;
    mode_t umask;
    // The expected mode is the source's permission bits plus owner write, less the umask, without
    // the set-ID bits. For 0444 and umask 022: 0444 with 0200 added is 0644, and 022 takes nothing
    // more away. For 0666 and umask 077 it is 0600.
    mode_t published;
};

void PrintTo(const ModeCase& in_case, std::ostream* out) {
    *out << std::oct << "source 0" << in_case.source << ", umask 0" << in_case.umask;
}

// How the result is published.
enum class Publication { new_file, over_old_file, no_replace, guarded_in_place, unconverted_copy };

void PrintTo(Publication in_publication, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must keep the order of Publication, and a
    // new enumerator needs a name here.
    const char* const names[] = {"NewFile", "OverOldFile", "NoReplace", "GuardedInPlace",
                                 "UnconvertedCopy"};
    *out << names[static_cast<int>(in_publication)];
}

class PublishedMode : public ::testing::TestWithParam<std::tuple<ModeCase, Publication>> {};

// Each mode is tried with each way of publishing. The mode expected does not depend on the way,
// even where the conversion is rolled back and a copy is published.
TEST_P(PublishedMode, IsTheSourcesWritableByItsOwnerWithinTheUmask) {
    const ModeCase& c = std::get<0>(GetParam());
    const Publication publication = std::get<1>(GetParam());
    TempDir dir;
    const std::string source = dir.file("source.session");
    reliability::build_session(source, reliability::kUpgrade, false);
    if (publication == Publication::unconverted_copy) {
        // Without this table the conversion ends in MIXER_SESSION_ROLLED_BACK, yet a destination
        // is still published, and its mode is checked like the others.
        test_support::exec_sql(source, "DROP TABLE recall_safe_presets;");
    }
    std::string dest = dir.file("dest.session");
    if (publication == Publication::over_old_file) {
        reliability::build_session(dest, reliability::kDowngrade, false);
        // The old file's 0640 differs from the mode expected in all rows but the last, so a result
        // that kept the old mode would show.
        ASSERT_EQ(0, ::chmod(dest.c_str(), 0640));
    } else if (publication == Publication::guarded_in_place) {
        dest = source;
    }
    // Comes after the session is built and altered, since a mode such as 0444 could stop those
    // writes. In place, this is the destination's mode as well.
    ASSERT_EQ(0, ::chmod(source.c_str(), c.source));
    const std::uint32_t flags = publication == Publication::no_replace ? MIXER_SESSION_NO_REPLACE
                                : publication == Publication::guarded_in_place
                                    ? MIXER_SESSION_IN_PLACE_GUARDED
                                    : 0;
    const mixer_session_status expected =
        publication == Publication::unconverted_copy ? MIXER_SESSION_ROLLED_BACK : MIXER_SESSION_OK;
    // The umask is the process's: the conversion runs in a child of its own.
    const int status = test_support::run_in_child(
        [&] {
            ::umask(c.umask);
            mixer_session_options options{};
            options.size = sizeof options;
            options.flags = flags;
            return static_cast<int>(mixer_session_convert_with_options(source.c_str(), dest.c_str(),
                                                                       1, 2, 0, &options, nullptr));
        },
        false);
    ASSERT_EQ(expected, status);
    struct stat published {};
    ASSERT_EQ(0, ::stat(dest.c_str(), &published));
    // The mask drops the file type but keeps the set-ID and sticky bits, so a source of 06755
    // passes only if its 06000 is gone.
    EXPECT_EQ(c.published, published.st_mode & 07777)
        << std::oct << "0" << (published.st_mode & 07777);
}

// Ten modes by five publications make 50 tests. The rows with 04644 and 02640 use umask 0, so the
// umask cannot be what removes the set-ID bits.
INSTANTIATE_TEST_SUITE_P(
    Modes, PublishedMode,
    ::testing::Combine(::testing::Values(ModeCase{0644, 022, 0644}, ModeCase{0444, 022, 0644},
                                         ModeCase{0400, 0, 0600}, ModeCase{0666, 077, 0600},
                                         ModeCase{0660, 002, 0660}, ModeCase{0604, 0, 0604},
                                         ModeCase{0755, 022, 0755}, ModeCase{06755, 022, 0755},
                                         ModeCase{04644, 0, 0644}, ModeCase{02640, 0, 0640}),
                       ::testing::Values(Publication::new_file, Publication::over_old_file,
                                         Publication::no_replace, Publication::guarded_in_place,
                                         Publication::unconverted_copy)));

// ---------------------------------------------------------------------------------------------
// The published file's owner, when root converts other users' files: in place, the source's; over
// an old destination, the old file's; a new destination is the caller's.

constexpr uid_t kSourceOwner = 65534;
// Differs from the source's owner and from root, so each of the three possible owners can be told
// apart.
constexpr uid_t kDestinationOwner = 65533;

struct OwnerCase {
    const char* name;
    Publication publication;
    uid_t owner;
};

void PrintTo(const OwnerCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class PublishedOwner : public ::testing::TestWithParam<OwnerCase> {};

// Runs in the test's own process as root, and without root it fails instead of being skipped. The
// destination is prepared so that source, old file and caller have different owners.
TEST_P(PublishedOwner, IsTheFileItReplacesOrTheCallers) {
    ASSERT_EQ(0u, ::geteuid()) << "giving files to other users needs root";
    const OwnerCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.file("source.session");
    reliability::build_session(source, reliability::kUpgrade, false);
    ASSERT_EQ(0, ::chown(source.c_str(), kSourceOwner, kSourceOwner));
    std::string dest = dir.file("dest.session");
    if (c.publication == Publication::over_old_file) {
        reliability::build_session(dest, reliability::kDowngrade, false);
        ASSERT_EQ(0, ::chown(dest.c_str(), kDestinationOwner, kDestinationOwner));
    } else if (c.publication == Publication::guarded_in_place) {
        dest = source;
    }
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags =
        c.publication == Publication::guarded_in_place ? MIXER_SESSION_IN_PLACE_GUARDED : 0;
    mixer_session_report report;
    report.size = sizeof report;
    ASSERT_EQ(MIXER_SESSION_OK, mixer_session_convert_with_options(source.c_str(), dest.c_str(), 1,
                                                                   2, 0, &options, &report))
        << report.message;
    struct stat published {};
    ASSERT_EQ(0, ::stat(dest.c_str(), &published));
    // The chown calls above use one number for user and group, so the owner serves as the expected
    // group too. For a new file the group is the caller's effective one, which need not be 0.
    const gid_t group = c.owner == 0 ? ::getegid() : c.owner;
    EXPECT_EQ(c.owner, published.st_uid);
    EXPECT_EQ(group, published.st_gid);
}

INSTANTIATE_TEST_SUITE_P(
    Publications, PublishedOwner,
    ::testing::Values(OwnerCase{"GuardedInPlace", Publication::guarded_in_place, kSourceOwner},
                      OwnerCase{"OverOldFile", Publication::over_old_file, kDestinationOwner},
                      OwnerCase{"NewFile", Publication::new_file, 0}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A scratch file that cannot be made.

// What a child without the right to write the folder was told.
struct Refusal {
    mixer_session_report report;
    // Stays 0 if nothing was thrown; 2 stands for any other exception.
    int kvtr_caught;  // 1: filesystem_error
    // Fixed arrays, because a std::string would keep its longer text on the child's heap, out of
    // the parent's reach.
    char kvtr_path[1024];
    char kvtr_what[2048];
};

// strncpy writes no terminator when it cuts the text, so the target must be zeroed beforehand, as
// Shared does. A 1024-byte array takes at most 1023 characters and keeps its last 0.
void copy_text(char* out_text, std::size_t in_capacity, const std::string& in_text) {
    std::strncpy(out_text, in_text.c_str(), in_capacity - 1);
}

// Makes the same refused conversion through both entry points in one unprivileged child: the
// throwing call first, its exception noted in shared memory, then the call that returns a status
// and fills a report.
TEST(ScratchFileRefused, IsReportedUnderTheDestinationsName) {
    TempDir dir;
    const std::string source = dir.file("source.session");
    reliability::build_session(source, reliability::kUpgrade, false);
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    // Readable and searchable but not writable. Root would get past these bits, hence the
    // unprivileged child.
    ASSERT_EQ(0, ::chmod(locked.c_str(), 0555));
    test_support::make_world_accessible(dir.path(), false);
    test_support::make_world_accessible(source, false);
    const std::string dest = locked + "/dest.session";

    Shared<Refusal> shared;
    Refusal* refusal = shared.get();
    // Set by the parent before the child starts; the child's call sees it through the shared
    // mapping.
    refusal->report.size = sizeof refusal->report;
    const int status = test_support::run_unprivileged([&] {
        try {
            KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0);
        } catch (const fs::filesystem_error& error) {
            // The exception is caught and recorded inside the child, which then goes on to the
            // second call.
            refusal->kvtr_caught = 1;
            copy_text(refusal->kvtr_path, sizeof refusal->kvtr_path, error.path1().string());
            copy_text(refusal->kvtr_what, sizeof refusal->kvtr_what, error.what());
        } catch (...) {
            refusal->kvtr_caught = 2;
        }
        return static_cast<int>(
            mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, &refusal->report));
    });
    EXPECT_EQ(MIXER_SESSION_DESTINATION_ERROR, status) << refusal->report.message;
    EXPECT_EQ(EACCES, refusal->report.os_error);
    const std::string message = refusal->report.message;
    EXPECT_NE(std::string::npos, message.find(dest)) << message;
    // The message must name the destination asked for and not the scratch file, whose name means
    // nothing to the caller. The diagnostic and the exception's text are held to the same rule.
    EXPECT_EQ(std::string::npos, message.find(".msconv-")) << message;
    EXPECT_EQ(std::string::npos, std::string(refusal->report.diagnostic).find(".msconv-"))
        << refusal->report.diagnostic;
    EXPECT_EQ(1, refusal->kvtr_caught) << "KVTR_ConvertSession throws filesystem_error";
    EXPECT_EQ(dest, std::string(refusal->kvtr_path));
    EXPECT_EQ(std::string::npos, std::string(refusal->kvtr_what).find(".msconv-"))
        << refusal->kvtr_what;
    // Mode 0555 still allows listing, so this shows that neither attempt left anything behind.
    EXPECT_TRUE(test_support::folder_entries(locked).empty());
}

}  // namespace
