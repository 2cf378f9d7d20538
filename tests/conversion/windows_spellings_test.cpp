// One file answers to many spellings on Windows: letter case, trailing dots and spaces, its 8.3
// short name; and some names are devices. Through the DLL, each spelling is either refused before
// anything changes or converts the one file it names, and none hangs or loses the destination.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// SQLite answers a sound database with the single row "ok" and a single problem with one row
// describing it. Any other number of rows becomes "several problems", so a comparison with "ok"
// fails on damage and prints what was found.
std::string integrity_of(const std::string& in_path) {
    const test_support::Rows rows = test_support::query(in_path, "PRAGMA integrity_check");
    return rows.size() == 1 ? rows[0][0].bytes : "several problems";
}

// The file must already exist, because Windows looks the short name up on disk. GetShortPathNameA
// returns 0 on failure and the needed size when the buffer is too small; both become an empty
// string, which callers assert against.
std::string short_name_of(const std::string& in_path) {
    char buffer[MAX_PATH];
    const DWORD length = GetShortPathNameA(in_path.c_str(), buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

// The last part of a path.
std::string last_part(const std::string& in_path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes
    // back whole.
    return in_path.substr(in_path.find_last_of("\\/") + 1);
}

// The message is a copy, since the report it comes from is local to convert and gone once that
// returns.
struct Outcome {
    mixer_session_status status;
    std::string message;
};

Outcome convert(const std::string& in_source, const std::string& in_destination,
                std::uint32_t in_flags) {
    mixer_session_report report;
    // The size is filled in before the call for both structures. The options are zeroed first, so
    // flags is the one setting that differs between callers.
    report.size = sizeof report;
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = in_flags;
    const mixer_session_status status = mixer_session_convert_with_options(
        in_source.c_str(), in_destination.c_str(), 0, 2, 0, &options, &report);
    return Outcome{status, std::string(report.message) + " | " + report.diagnostic};
}

// GoogleTest builds a new fixture for each test, so each starts in its own folder. dir must stay
// declared before source, whose initializer calls it. The long stem and seven-letter extension do
// not fit 8.3, so the short name has to differ from the long one.
class WindowsSpellingsTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string source = dir.file("Show-Session-Long.session");
};

struct InPlaceSpelling {
    const char* what;
    std::function<std::string(const std::string&)> spell;
};

TEST_F(WindowsSpellingsTest, EverySpellingOfTheSourceConvertsItInPlace) {
    // Each function gets the full path. For letter case, the last 7 characters, "session", are cut
    // and replaced, giving "Show-Session-Long.SESSION". Windows drops a trailing dot or space when
    // it resolves a path, so those two also reach the same file.
    const std::vector<InPlaceSpelling> spellings = {
        {"another letter case",
         [](const std::string& in) { return in.substr(0, in.size() - 7) + "SESSION"; }},
        {"a trailing dot", [](const std::string& in) { return in + "."; }},
        {"a trailing space", [](const std::string& in) { return in + " "; }},
        {"its 8.3 short name", [](const std::string& in) { return short_name_of(in); }},
    };
    for (const std::uint32_t flags : {0u, std::uint32_t{MIXER_SESSION_IN_PLACE_GUARDED}}) {
        for (const InPlaceSpelling& s : spellings) {
            SCOPED_TRACE(std::string(s.what) + (flags != 0 ? ", guarded" : ""));
            // Built anew each round: the round before converted and removed it, and the short name
            // can only be asked of a file that exists.
            test_support::build_sample_session(source, "1.3");
            const std::string destination = s.spell(source);
            ASSERT_FALSE(destination.empty());
            // A volume that keeps no short names can hand back the long one; the round would then
            // repeat the plain spelling and prove nothing.
            ASSERT_NE(destination, source);

            const Outcome outcome = convert(source, destination, flags);

            EXPECT_EQ(outcome.status, MIXER_SESSION_OK) << outcome.message;
            // One entry under the original long name shows that no work file or journal stayed
            // behind and that the file was not renamed to the spelling given.
            EXPECT_EQ(test_support::folder_entries(dir.path()),
                      std::vector<std::string>{last_part(source)});
            EXPECT_EQ(test_support::stored_version(source), "2.1");
            test_support::remove_tree(source);
        }
    }
}

TEST_F(WindowsSpellingsTest, ADestinationSpelledAnotherWayLosesItsHotJournalFirst) {
    const std::string destination = dir.file("Destination-Long.session");
    // These run inside the loop, not here, so the short name is looked up after the destination
    // has been put in place.
    const std::vector<std::pair<const char*, std::function<std::string()>>> spellings = {
        {"a trailing dot", [&]() { return destination + "."; }},
        {"a trailing space", [&]() { return destination + " "; }},
        {"another letter case", [&]() { return dir.file("DESTINATION-LONG.SESSION"); }},
        {"its 8.3 short name", [&]() { return short_name_of(destination); }},
    };
    test_support::build_sample_session(source, "1.3");
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.first);
        // SQLite finds a journal by adding "-journal" to the database name. For
        // "Destination-Long.session." that text gives "Destination-Long.session.-journal", a
        // different file from the real journal, which could then be rolled back into the freshly
        // converted destination.
        test_support::leave_hot_journal(destination, dir.file("work.session"));
        const std::string given = spelling.second();
        ASSERT_FALSE(given.empty());

        const Outcome outcome = convert(source, given, 0);

        EXPECT_EQ(outcome.status, MIXER_SESSION_OK) << outcome.message;
        // Checked ahead of the integrity query, because SQLite rolls back and deletes a hot
        // journal when it next reads the database, which would hide one left behind.
        EXPECT_FALSE(test_support::file_exists(destination + "-journal"));
        EXPECT_EQ(test_support::stored_version(destination), "2.1");
        EXPECT_EQ(integrity_of(destination), "ok");
        EXPECT_EQ(test_support::folder_entries(dir.path()),
                  (std::vector<std::string>{"Destination-Long.session", last_part(source)}));
        test_support::remove_tree(destination);
    }
}

// SQLite keeps its journal, write-ahead log and shared memory beside the database under these
// suffixes, so a destination there would collide with the source's own files. Case and a trailing
// dot or space do not make a different name: "show.session-shm." is "show.session-shm".
TEST_F(WindowsSpellingsTest, TheSourcesCompanionsInAnotherSpellingAreRefused) {
    const std::string plain_source = dir.file("show.session");
    test_support::build_sample_session(plain_source, "1.3");
    const std::vector<std::string> before = test_support::folder_entries(dir.path());
    for (const char* name : {"SHOW.SESSION-JOURNAL", "Show.Session-WAL", "show.session-shm.",
                             "show.session-journal ", "SHOW.session-wal."}) {
        SCOPED_TRACE(name);
        for (const std::uint32_t flags :
             {0u, std::uint32_t{MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE}}) {
            const Outcome outcome = convert(plain_source, dir.file(name), flags);

            EXPECT_EQ(outcome.status, MIXER_SESSION_DESTINATION_ERROR) << outcome.message;
            EXPECT_EQ(test_support::folder_entries(dir.path()), before);
            EXPECT_EQ(test_support::stored_version(plain_source), "1.3");
        }
    }
}

TEST_F(WindowsSpellingsTest, AHeldStaleCompanionIsRefusedBeforeTheDestinationGoes) {
    const std::string destination = dir.file("dest.session");
    test_support::build_sample_session(source, "1.3");
    test_support::build_sample_session(destination, "2.0");
    // The destination is built once for all rounds; a refusal must leave it byte for byte the
    // same, so the one copy serves each comparison.
    const std::string before = test_support::read_file(destination);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const std::string companion = destination + suffix;
        test_support::write_file(companion, "stale");
        // Open as another program might: sharing reading and writing, not deletion.
        const HANDLE held =
            CreateFileA(companion.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // While this handle is open, deleting the companion fails with a sharing violation, since
        // FILE_SHARE_DELETE was not granted. The conversion has to find that out before it touches
        // the destination.
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        for (const std::uint32_t flags :
             {0u, std::uint32_t{MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE}}) {
            const Outcome outcome = convert(source, destination, flags);

            EXPECT_EQ(outcome.status, MIXER_SESSION_DESTINATION_ERROR) << outcome.message;
            EXPECT_EQ(test_support::read_file(destination), before);
            EXPECT_EQ(test_support::read_file(companion), "stale");
        }
        // The handle must be closed before the removal, which it would otherwise block, and the
        // next suffix needs a folder without this companion.
        CloseHandle(held);
        test_support::remove_tree(companion);
    }
}

// A name with a character no Windows name holds would be read as something else: a wildcard, a
// stream of another file ("dest.session:x" is a stream of dest.session).
TEST_F(WindowsSpellingsTest, CharactersWindowsNamesCannotHoldAreRefused) {
    test_support::build_sample_session(source, "1.3");
    const std::string destination = dir.file("dest.session");
    test_support::build_sample_session(destination, "2.0");
    const std::string before = test_support::read_file(destination);
    // The destination exists, so the two colon names could reach it: "::$DATA" names the file's
    // own main stream, and ":stream" would add a stream that a folder listing does not show.
    for (const char* name :
         {"dest.session:stream", "dest.session::$DATA", "what?.session", "star*.session",
          "a<b.session", "a>b.session", "a|b.session", "a\"b.session", "tab\tname.session"}) {
        SCOPED_TRACE(name);
        mixer_session_report report;
        report.size = sizeof report;
        EXPECT_EQ(mixer_session_convert(source.c_str(), dir.file(name).c_str(), 0, 2, 0, &report),
                  MIXER_SESSION_INVALID_ARGUMENT)
            << report.message;
        // The same names as a source, through the call that reports by its return value alone.
        EXPECT_FALSE(KVTR_ConvertSession(dir.file(name).c_str(), destination.c_str(), 0, 2, 0));
    }
    EXPECT_EQ(test_support::read_file(destination), before);
    // The expected names stand in byte order, where "S" (83) comes before "d" (100).
    EXPECT_EQ(test_support::folder_entries(dir.path()),
              (std::vector<std::string>{last_part(source), "dest.session"}));
}

TEST_F(WindowsSpellingsTest, DeviceNamesAreRefusedWithoutBeingOpened) {
    test_support::build_sample_session(source, "1.3");
    const std::vector<std::string> before = test_support::folder_entries(dir.path());
    // A device is recognised whatever the letter case, with an extension, with a space before the
    // dot ("lpt3 .session") or with a trailing dot.
    for (const char* device :
         {"COM1", "COM1.session", "com9.session", "LPT1", "lpt3 .session", "AUX", "aux.session",
          "CON", "con.session", "NUL", "nul.session", "PRN.session", "CONOUT$", "COM1.session."}) {
        SCOPED_TRACE(device);
        // Tried bare and inside the folder, because Windows can map a reserved name to the device
        // even behind a directory.
        for (const bool relative : {true, false}) {
            const std::string name = relative ? std::string(device) : dir.file(device);
            mixer_session_report report;
            report.size = sizeof report;
            EXPECT_EQ(mixer_session_convert(source.c_str(), name.c_str(), 0, 2, 0, &report),
                      MIXER_SESSION_INVALID_ARGUMENT)
                << report.message;
            // INVALID_ARGUMENT has other causes, so the text must show that the device rule was
            // the one that refused.
            EXPECT_NE(std::strstr(report.message, "device"), nullptr) << report.message;
            EXPECT_EQ(mixer_session_convert(name.c_str(), source.c_str(), 0, 2, 0, &report),
                      MIXER_SESSION_INVALID_ARGUMENT)
                << report.message;
            EXPECT_FALSE(KVTR_ConvertSession(source.c_str(), name.c_str(), 0, 2, 0));
        }
    }
    // Names that only start like a device are files.
    for (const char* name : {"COM10.session", "console.session", "nul-and-void.session"}) {
        SCOPED_TRACE(name);
        mixer_session_report report;
        report.size = sizeof report;
        // COM10 has two digits after COM, and the other two stems merely begin with CON and NUL,
        // so a match on the prefix alone would wrongly refuse them.
        EXPECT_EQ(mixer_session_convert(source.c_str(), dir.file(name).c_str(), 0, 2, 0, &report),
                  MIXER_SESSION_OK)
            << report.message;
    }
    EXPECT_EQ(test_support::stored_version(source), "1.3");
    // The three ordinary names each add a file and the refused devices none: 1 entry before, 4
    // after.
    EXPECT_EQ(test_support::folder_entries(dir.path()).size(), before.size() + 3);
}

// A folder whose absolute name is longer than MAX_PATH (260 characters), each part within the
// 255 a part may hold.
std::string long_folder_in(const std::string& in_base) {
    std::string folder = in_base;
    // Each pass adds 61 characters, a separator and 60 letters. A base of 40 grows through 101,
    // 162, 223 and 284 to 345, the first length not below 300.
    while (folder.size() < 300) {
        folder += "\\" + std::string(60, 'l');
        // CreateDirectoryW makes one level at a time, hence the call in each pass. The "\\?\"
        // prefix lifts the MAX_PATH limit but turns off path clean-up, so the base must be
        // absolute and use backslashes.
        CreateDirectoryW(std::filesystem::u8path("\\\\?\\" + folder).c_str(), nullptr);
    }
    return folder;
}

TEST_F(WindowsSpellingsTest, AbsoluteNamesLongerThanMaxPathConvert) {
    const std::string folder = long_folder_in(dir.path());
    test_support::build_sample_session(source, "1.3");
    const std::string long_source = folder + "\\source.session";
    const std::string long_destination = folder + "\\destination.session";
    // The prefix is used here to place the file; the conversions below get the long names without
    // it.
    ASSERT_TRUE(CopyFileW(std::filesystem::u8path(source).c_str(),
                          std::filesystem::u8path("\\\\?\\" + long_source).c_str(), FALSE));

    // The in-place pair comes last because it changes long_source; the pair before it still reads
    // the 1.3 copy.
    for (const auto& names : {std::make_pair(source, long_destination),
                              std::make_pair(long_source, dir.file("out.session")),
                              std::make_pair(long_source, long_source)}) {
        SCOPED_TRACE(names.first + " to " + names.second);
        const Outcome outcome = convert(names.first, names.second, 0);

        EXPECT_EQ(outcome.status, MIXER_SESSION_OK) << outcome.message;
        EXPECT_EQ(test_support::stored_version(names.second), "2.1");
    }
    EXPECT_EQ(test_support::folder_entries(dir.path()),
              (std::vector<std::string>{"Show-Session-Long.session", std::string(60, 'l'),
                                        "out.session"}));
}

}  // namespace
