// The helpers that change modes and remove folders act on the test's own entries only: a link in
// a test's folder to something elsewhere (another folder of the test here, standing for a device
// or a file of the machine's) leaves its target's mode and content as they were.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace {

using test_support::TempDir;

// The permission bits of in_path itself (a link's own when it is one) in octal, or "missing".
std::string mode_of(const std::string& in_path) {
    struct stat status;
    if (::lstat(in_path.c_str(), &status) != 0) {
        return "missing";
    }
    char text[16];
    // The mask drops the file type bits, so a regular file's st_mode of 0100600 prints as "0600";
    // the padding to four digits gives the text that the tests compare with.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

// What lies outside the folder under test: a file and a read-only folder with a file in it.
struct Elsewhere {
    // Declared first because members are initialised in declaration order: file and folder are
    // built from dir, and folder_file from folder.
    TempDir dir;
    std::string file = dir.file("kept.session");
    std::string folder = dir.file("kept-folder");
    std::string folder_file = folder + "/inner.session";

    Elsewhere() {
        test_support::write_file(file, "outside");
        // Set explicitly, so that the mode compared later does not depend on the umask. EXPECT is
        // used because a fatal ASSERT returns from its function, which GoogleTest does not allow
        // in a constructor.
        EXPECT_EQ(0, ::chmod(file.c_str(), 0600));
        EXPECT_EQ(0, ::mkdir(folder.c_str(), 0700));
        test_support::write_file(folder_file, "inside a folder outside");
        EXPECT_EQ(0, ::chmod(folder_file.c_str(), 0600));
        // Comes last: without the owner's write permission an ordinary user could no longer create
        // folder_file inside.
        EXPECT_EQ(0, ::chmod(folder.c_str(), 0500));
    }

    // Fails the test when anything outside changed.
    void expect_unchanged() const {
        // These modes are narrow enough for a followed link to show: remove_tree would turn the
        // folder's 0500 into 0700, and make_world_accessible would turn the file's 0600 into 0644
        // or 0666.
        EXPECT_EQ("0600", mode_of(file));
        EXPECT_EQ("outside", test_support::read_file(file));
        EXPECT_EQ("0500", mode_of(folder));
        EXPECT_EQ("0600", mode_of(folder_file));
        EXPECT_EQ("inside a folder outside", test_support::read_file(folder_file));
    }
};

struct RemovalCase {
    std::string name;
    // Puts the entries of the case in the folder that is then removed.
    std::function<void(const std::string& in_folder, const Elsewhere& in_elsewhere)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RemovalCase.
void PrintTo(const RemovalCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class TempDirRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(TempDirRemoval, RemovesTheFolderAndChangesNothingItsEntriesPointTo) {
    Elsewhere elsewhere;
    ASSERT_NO_FATAL_FAILURE(elsewhere.expect_unchanged());
    // Outlives the inner block, because the path is checked after dir's destructor has removed the
    // folder at the block's end.
    std::string removed;
    {
        TempDir dir;
        removed = dir.path();
        // An ASSERT inside make returns only from the function it stands in; this wrapper ends the
        // test as well when the entries could not be made.
        ASSERT_NO_FATAL_FAILURE(GetParam().make(dir.path(), elsewhere));
    }
    EXPECT_FALSE(test_support::file_exists(removed));
    elsewhere.expect_unchanged();
}

// The target is stored as given and not resolved, so a relative one such as "." is read from the
// folder holding the link.
void link_to(const std::string& in_target, const std::string& in_link) {
    ASSERT_EQ(0, ::symlink(in_target.c_str(), in_link.c_str())) << in_link;
}

INSTANTIATE_TEST_SUITE_P(
    LinksOutOfTheFolder, TempDirRemoval,
    ::testing::Values(RemovalCase{"a symbolic link to a file",
                                  [](const std::string& in_folder, const Elsewhere& in_elsewhere) {
                                      link_to(in_elsewhere.file, in_folder + "/link.session");
                                  }},
                      RemovalCase{"a symbolic link to a read-only folder",
                                  [](const std::string& in_folder, const Elsewhere& in_elsewhere) {
                                      link_to(in_elsewhere.folder, in_folder + "/link");
                                  }},
                      RemovalCase{"a hard link to a file",
                                  [](const std::string& in_folder, const Elsewhere& in_elsewhere) {
                                      const std::string link = in_folder + "/hard.session";
                                      // A hard link is the same inode as the file elsewhere, so a
                                      // mode changed through this name would show up in
                                      // mode_of(file). Both names must lie on one file system.
                                      ASSERT_EQ(0, ::link(in_elsewhere.file.c_str(), link.c_str()));
                                  }},
                      RemovalCase{"links in read-only and unreadable folders of the tree",
                                  [](const std::string& in_folder, const Elsewhere& in_elsewhere) {
                                      const std::string locked = in_folder + "/locked";
                                      const std::string sealed = locked + "/sealed";
                                      ASSERT_EQ(0, ::mkdir(locked.c_str(), 0700));
                                      ASSERT_EQ(0, ::mkdir(sealed.c_str(), 0700));
                                      link_to(in_elsewhere.file, locked + "/link.session");
                                      link_to(in_elsewhere.folder, sealed + "/link");
                                      // With mode 0 an ordinary user's open fails with EACCES,
                                      // which takes remove_entry through its change of mode by
                                      // name (0 | 0700 = 0700) and a second open. The links are
                                      // made before this, while the folders can still be written.
                                      ASSERT_EQ(0, ::chmod(sealed.c_str(), 0));
                                      ASSERT_EQ(0, ::chmod(locked.c_str(), 0500));
                                  }}),
    [](const ::testing::TestParamInfo<RemovalCase>& in_info) {
        std::string name;
        for (const char c : in_info.param.name) {
            // GoogleTest accepts only letters, digits and underscores here, and the results must
            // differ between cases: "a hard link to a file" becomes "a_hard_link_to_a_file". The
            // cast is needed because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(RemoveTree, RemovesAFolderThatLinksIntoItself) {
    std::string removed;
    {
        TempDir dir;
        removed = dir.path();
        // One absolute and one relative link back to the folder: a walk that followed either would
        // enter the same folder again instead of just unlinking the entry.
        link_to(dir.path(), dir.file("alias"));
        link_to(".", dir.file("here"));
    }
    EXPECT_FALSE(test_support::file_exists(removed));
}

TEST(MakeWorldAccessible, LeavesALinksTargetAsItIs) {
    Elsewhere elsewhere;
    TempDir dir;
    const std::string file_link = dir.file("link.session");
    const std::string folder_link = dir.file("link");
    link_to(elsewhere.file, file_link);
    link_to(elsewhere.folder, folder_link);
    // Both settings are tried because they add different bits: through a followed link the
    // folder's 0500 would become 0555 when readable and 0777 when writable.
    for (const bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "writable" : "readable");
        test_support::make_world_accessible(file_link, writable);
        test_support::make_world_accessible(folder_link, writable);
        elsewhere.expect_unchanged();
    }
}

TEST(MakeWorldAccessible, OpensTheTestsOwnFilesAndFoldersToEveryone) {
    TempDir dir;
    const std::string file = dir.file("own.session");
    const std::string folder = dir.file("own");
    test_support::write_file(file, "own");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));

    test_support::make_world_accessible(file, false);
    test_support::make_world_accessible(folder, false);
    // Bits are only added: 0600 | 0444 = 0644 for the file, while the folder also gains search
    // permission, 0700 | 0444 | 0111 = 0755.
    EXPECT_EQ("0644", mode_of(file));
    EXPECT_EQ("0755", mode_of(folder));

    test_support::make_world_accessible(file, true);
    test_support::make_world_accessible(folder, true);
    // Starts from the modes the first round left: 0644 | 0222 = 0666 and 0755 | 0222 = 0777. The
    // file gains no execute bit.
    EXPECT_EQ("0666", mode_of(file));
    EXPECT_EQ("0777", mode_of(folder));
}

}  // namespace
