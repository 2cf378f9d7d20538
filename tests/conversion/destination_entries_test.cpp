// What stands at the two names: links between the source and the destination decide whether the
// source itself is converted; FIFOs, sockets and devices are refused before anything is removed,
// and never make the call wait; a failed copy removes only what the call created.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

namespace fs = boost::filesystem;
using test_support::TempDir;

using Version = std::pair<std::int64_t, std::int64_t>;
// Versions are (major, minor) pairs, so one comparison covers both numbers. The calls here pass 1,
// 2, 0 after the names and are expected to turn a 1.3 session into 2.1.
const Version kVersion13{1, 3};
const Version kVersion21{2, 1};

Version version_of(const std::string& in_path) {
    return {test_support::query_int(in_path, "SELECT schema_version_major FROM info"),
            test_support::query_int(in_path, "SELECT schema_version_minor FROM info")};
}

// Describes the entry itself, not what a link leads to.
enum class Kind { regular, symlink, fifo, socket, device, missing };

// lstat does not follow a link and does not open the entry, so a symlink is reported as such and a
// FIFO cannot block the check. Any lstat failure counts as missing, whatever its errno.
Kind kind_of(const std::string& in_path) {
    struct stat status;
    if (::lstat(in_path.c_str(), &status) != 0) {
        return Kind::missing;
    }
    if (S_ISLNK(status.st_mode)) {
        return Kind::symlink;
    }
    if (S_ISFIFO(status.st_mode)) {
        return Kind::fifo;
    }
    if (S_ISSOCK(status.st_mode)) {
        return Kind::socket;
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return Kind::device;
    }
    // Whatever matched no test above ends here, a folder included.
    return Kind::regular;
}

// Gives failure messages a readable word. EXPECT_EQ on two const char* compares addresses, which
// works because each kind has a single return and so yields the same literal each time.
const char* kind_name(Kind in_kind) {
    switch (in_kind) {
        case Kind::regular:
            return "regular";
        case Kind::symlink:
            return "symlink";
        case Kind::fifo:
            return "fifo";
        case Kind::socket:
            return "socket";
        case Kind::device:
            return "device";
        case Kind::missing:
            break;
    }
    return "missing";
}

// A folder with a 1.3 session, real.session, and the two names a case hands to the call.
struct LinkFixture {
    // Must stay ahead of real, whose initializer calls dir.file(): members are initialized in
    // declaration order.
    TempDir dir;
    // Just a path at first; the test builds the session there before it calls arrange.
    std::string real = dir.file("real.session");
    std::string source;
    std::string dest;
};

// One pair of names: how it is made, whether the call converts real.session itself, and what
// the destination's entry is afterwards.
struct LinkCase {
    const char* name;
    // Runs once real.session exists, since a hard link needs an existing target. It must set both
    // source and dest. A failed ASSERT inside leaves just the lambda, so the test wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    std::function<void(LinkFixture&)> arrange;
    // True: real.session must end up as 2.1. False: what source names keeps its bytes, and dest
    // becomes a separate file.
    bool converts_source;
    Kind dest_kind_after;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const LinkCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

std::string folder_name(const LinkFixture& in_fixture) {
    return fs::path(in_fixture.dir.path()).filename().string();
}

// The target is stored as plain text: it need not exist, and a relative one is resolved from the
// link's own folder.
void make_symlink(const std::string& in_target, const std::string& in_link) {
    ASSERT_EQ(0, ::symlink(in_target.c_str(), in_link.c_str())) << in_link;
}

// The rule behind the table: the source is converted in place when its name, with links followed,
// leads to the very entry dest names. A link at dest that leads to the source is replaced by a
// fresh file instead. Direction therefore matters for symlinks: dest linking to source gives
// false, source linking to dest gives true.
const LinkCase kLinkCases[] = {
    {"DestinationIsAHardLinkToTheSource",
     [](LinkFixture& f) {
         // Two entries share one inode here, so writing into dest without replacing the entry
         // would change the source too.
         f.source = f.real;
         f.dest = f.dir.file("hard.session");
         ASSERT_EQ(0, ::link(f.real.c_str(), f.dest.c_str()));
     },
     false, Kind::regular},
    {"DestinationIsASymlinkToTheSource",
     [](LinkFixture& f) {
         f.source = f.real;
         f.dest = f.dir.file("link.session");
         make_symlink(f.real, f.dest);
     },
     false, Kind::regular},
    {"SourceIsAHardLinkOfTheDestination",
     [](LinkFixture& f) {
         // Here real.session is the destination and gets converted, yet converts_source is false:
         // the old bytes must live on under hard.session, the name given as the source.
         f.source = f.dir.file("hard.session");
         f.dest = f.real;
         ASSERT_EQ(0, ::link(f.real.c_str(), f.source.c_str()));
     },
     false, Kind::regular},
    {"SourceIsASymlinkToTheDestination",
     [](LinkFixture& f) {
         // Replacing dest as a separate file would take away the very file the source link leads
         // to.
         f.source = f.dir.file("link.session");
         f.dest = f.real;
         make_symlink("real.session", f.source);
     },
     true, Kind::regular},
    {"SourceIsAChainOfSymlinksToTheDestination",
     [](LinkFixture& f) {
         // Two hops, second to first to real.session, the first link relative and the second
         // absolute: following a single link would not reach dest.
         f.source = f.dir.file("second.session");
         f.dest = f.real;
         make_symlink("real.session", f.dir.file("first.session"));
         make_symlink(f.dir.file("first.session"), f.source);
     },
     true, Kind::regular},
    {"SameSymlinkNamedTwice",
     [](LinkFixture& f) {
         // The extra "/./" makes the two strings differ although both name one link. The link must
         // survive as a symlink while real.session behind it is converted.
         f.source = f.dir.file("link.session");
         f.dest = f.dir.path() + "/./link.session";
         make_symlink("real.session", f.source);
     },
     true, Kind::symlink},
    {"DotSpelling",
     [](LinkFixture& f) {
         f.source = f.real;
         f.dest = f.dir.path() + "/./real.session";
     },
     true, Kind::regular},
    {"DotDotSpelling",
     [](LinkFixture& f) {
         // For a folder T this gives T/../T/real.session, which is T/real.session again.
         f.source = f.real;
         f.dest = f.dir.path() + "/../" + folder_name(f) + "/real.session";
     },
     true, Kind::regular},
    {"SymlinkedFolder",
     [](LinkFixture& f) {
         // The link alias points at its own folder, so dest passes through a symlink but its last
         // part is the regular file itself.
         f.source = f.real;
         make_symlink(f.dir.path(), f.dir.file("alias"));
         f.dest = f.dir.file("alias/real.session");
     },
     true, Kind::regular},
};

class LinkedNames : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedNames, ConvertTheSourceOnlyWhenBothNameOneEntry) {
    const LinkCase& c = GetParam();
    LinkFixture f;
    test_support::build_sample_session(f.real, "1.3");
    ASSERT_NO_FATAL_FAILURE(c.arrange(f));
    // Read through the source name before the call, so it holds the linked file's bytes when
    // source is a symlink.
    const std::string source_bytes = test_support::read_file(f.source);

    ASSERT_TRUE(KVTR_ConvertSession(f.source.c_str(), f.dest.c_str(), 1, 2, 0));

    EXPECT_EQ(kVersion21, version_of(f.dest));
    EXPECT_EQ(kind_name(c.dest_kind_after), kind_name(kind_of(f.dest)));
    if (c.converts_source) {
        // Checked through real, not dest, so that a converted file put in place of a link would
        // not pass.
        EXPECT_EQ(kVersion21, version_of(f.real));
    } else {
        // EXPECT_TRUE on the comparison keeps a failure from printing whole binary files.
        EXPECT_TRUE(test_support::read_file(f.source) == source_bytes) << "the source changed";
        EXPECT_EQ(kVersion13, version_of(f.source));
        // equivalent follows symlinks and compares file identity, so it notices a leftover hard
        // link as well as a leftover symlink.
        EXPECT_FALSE(fs::equivalent(f.source, f.dest)) << "the destination still names the source";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedNames, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             // These become part of the test names, so each must be unique and
                             // free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

// Makes a FIFO, a socket or a character device (the one of /dev/null) at in_path. Devices need
// root (CI runs as root).
bool make_special(Kind in_kind, const std::string& in_path) {
    switch (in_kind) {
        case Kind::fifo:
            return ::mkfifo(in_path.c_str(), 0666) == 0;
        case Kind::socket: {
            // Binding creates the entry in the folder, and it stays there after the descriptor is
            // closed.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // The path needs room for its terminating null as well, so a length equal to the
            // array's size is already too long.
            if (fd < 0 || in_path.size() >= sizeof address.sun_path) {
                return false;
            }
            std::strcpy(address.sun_path, in_path.c_str());
            const bool bound =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return bound;
        }
        case Kind::device:
            return ::mknod(in_path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        default:
            return false;
    }
}

// Which name stands for the special entry.
enum class Role { destination, destination_journal, source, source_through_symlink };

struct SpecialCase {
    const char* name;
    Kind kind;
    Role role;
};

void PrintTo(const SpecialCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class SpecialEntries : public ::testing::TestWithParam<SpecialCase> {};

// In a child with an alarm: a call that waits on the entry is killed and fails the test.
TEST_P(SpecialEntries, AreRefusedBeforeAnythingIsRemovedAndNeverWaitedOn) {
    const SpecialCase& c = GetParam();
    TempDir dir;
    // Not const, because two of the roles below hand another name to the call.
    std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    test_support::build_sample_session(source, "1.3");
    std::string special;
    switch (c.role) {
        case Role::destination:
            special = dest;
            break;
        case Role::destination_journal:
            // An old destination stands beside the special journal, so a call that removed it
            // before noticing the journal would be caught.
            special = dest + "-journal";
            test_support::write_file(dest, "the old destination");
            break;
        case Role::source:
            // source.session stays in the folder but is no longer what the call gets.
            special = source = dir.file("special.session");
            test_support::write_file(dest, "the old destination");
            break;
        case Role::source_through_symlink:
            // The link is made before its target exists; make_special creates the target
            // afterwards.
            special = dir.file("special");
            source = dir.file("link.session");
            make_symlink(special, source);
            test_support::write_file(dest, "the old destination");
            break;
    }
    if (!make_special(c.kind, special)) {
        // Lacking root excuses device cases alone; failing to make any other entry is a test
        // failure.
        if (c.kind == Kind::device && ::geteuid() != 0) {
            GTEST_SKIP() << "making a device node needs root";
        }
        FAIL() << "cannot make " << special << ": " << std::strerror(errno);
    }
    // The error must carry the name the caller passed: for a symlink to a FIFO that is the link,
    // not the FIFO.
    const std::string refused_name =
        c.role == Role::source || c.role == Role::source_through_symlink ? source : special;
    // When dest is the special entry it is not read, since opening a FIFO for reading would block
    // the test itself.
    const std::string dest_before =
        c.role == Role::destination ? std::string() : test_support::read_file(dest);
    // Uses the fixed name rather than source, which may be a FIFO or device by now.
    const std::string source_bytes = test_support::read_file(dir.file("source.session"));

    const int outcome = test_support::run_in_child(
        [&] {
            // A call that waits on the entry waits for ever: the alarm only has to end it, so
            // it leaves a slow machine many times the second such a call takes there.
            ::alarm(180);
            // An exception cannot reach the parent process, so each outcome is turned into an exit
            // code of its own.
            try {
                KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0);
                return 1;
            } catch (const fs::filesystem_error& error) {
                return error.path1().string() == refused_name ? 0 : 2;
            } catch (...) {
                return 3;
            }
        },
        false);
    EXPECT_EQ(0, outcome) << "1: converted, 2: another path1, 3: another error, -1: killed "
                             "(it waited on the entry)";
    EXPECT_EQ(kind_name(c.kind), kind_name(kind_of(special))) << "the entry was replaced";
    if (c.role != Role::destination) {
        EXPECT_EQ(dest_before, test_support::read_file(dest)) << "the old destination went";
    }
    EXPECT_TRUE(test_support::read_file(dir.file("source.session")) == source_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    NotFiles, SpecialEntries,
    ::testing::Values(SpecialCase{"DestinationFifo", Kind::fifo, Role::destination},
                      SpecialCase{"DestinationSocket", Kind::socket, Role::destination},
                      SpecialCase{"DestinationDevice", Kind::device, Role::destination},
                      SpecialCase{"DestinationJournalFifo", Kind::fifo, Role::destination_journal},
                      SpecialCase{"SourceFifo", Kind::fifo, Role::source},
                      SpecialCase{"SourceSocket", Kind::socket, Role::source},
                      SpecialCase{"SourceDevice", Kind::device, Role::source},
                      SpecialCase{"SourceSymlinkToAFifo", Kind::fifo,
                                  Role::source_through_symlink}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// A dangling symbolic link at the destination is not the call's to remove: the copy, which
// never writes through a link, fails, and the link stays as it was.
TEST(FailedCopy, LeavesADanglingSymlinkItDidNotCreate) {
    // The folder nowhere is never made, so the link dangles and nothing could be created through
    // it either.
    TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    const std::string target = dir.file("nowhere/target.session");
    test_support::build_sample_session(source, "1.3");
    make_symlink(target, dest);

    EXPECT_THROW(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0), fs::filesystem_error);
    // A check that follows links would report nothing at dest; kind_of looks at the link itself.
    EXPECT_EQ(Kind::symlink, kind_of(dest));
    EXPECT_EQ(target, fs::read_symlink(dest).string());
    // The failed call must not have created the missing folder on the way to the link's target.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

}  // namespace
