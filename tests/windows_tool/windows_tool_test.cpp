// session-convert built for Windows, run under Wine: conversions, info, a batch on two threads
// with a failing file, wildcards in a batch's names, --force and Ctrl-C (which cancels the
// conversions in flight), with the paths a Windows user types (drive letters, backslashes, names
// in any script). What the tool wrote is opened on the Linux side with SQLite.
#include "cli/cli_fixture.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// The Windows spelling of a Linux path: Wine's drive Z: is the Linux root.
std::string windows_path(const std::string& in_linux_path) {
    std::string path = "Z:" + in_linux_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

class WindowsToolTest : public CliTest {
  protected:
    // The session at in_path is a whole upgraded one: version 2.1, the 2.0 tables in place of
    // the 1.3 ones, and a sound file.
    static void expect_upgraded(const std::string& in_path) {
        SCOPED_TRACE(in_path);
        EXPECT_EQ(stored_version(in_path), "2.1");
        EXPECT_EQ(integrity_of(in_path), "ok");
        const std::vector<std::string> tables = table_names(in_path);
        EXPECT_NE(std::find(tables.begin(), tables.end(), "chainer_recall_safe"), tables.end());
        EXPECT_EQ(std::find(tables.begin(), tables.end(), "plug_scope"), tables.end());
    }
};

struct PathCase {
    const char* what;
    std::string source_name;       // made in the test's folder
    std::string destination_name;  // in the test's folder
    bool absolute;                 // both given as Z:\... paths, else as relative names
};

TEST_F(WindowsToolTest, ConvertTakesWindowsPathsAndNamesInAnyScript) {
    const std::vector<PathCase> cases = {
        {"plain relative names", "show.session", "show-2.0.session", false},
        {"drive letter and backslashes", "show.session", "show-2.0.session", true},
        // Outside the ANSI code page: only the wide command line and a UTF-8 code page carry it.
        {"names in other scripts", "été – 表演.session", "Ελληνικά 2.0.session", false},
        {"other scripts, absolute", "été – 表演.session", "Ελληνικά 2.0.session", true},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const std::string source = dir.file(c.source_name);
        const std::string destination = dir.file(c.destination_name);
        test_support::build_sample_session(source, "1.3");
        const std::string given_source = c.absolute ? windows_path(source) : c.source_name;
        const std::string given_destination =
            c.absolute ? windows_path(destination) : c.destination_name;

        const ToolRun run =
            run_tool({"convert", given_source, given_destination, "--to", "2.0"}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The paths as given, backslashes single; "\n" line ends, as on every system.
        EXPECT_EQ(run.out, "converted '" + given_source + "' to '" + given_destination +
                               "' by the upgrade: version 1.3 -> 2.1\n");
        EXPECT_EQ(run.err, "");
        expect_upgraded(destination);
        EXPECT_EQ(stored_version(source), "1.3");
        EXPECT_EQ(scratch_files(dir.path()), std::vector<std::string>());
    }
}

TEST_F(WindowsToolTest, InfoShowsWhatSqliteSeesInTextAndJson) {
    const std::string file = sample("mix 2.0 – ß.session", "2.0");
    const std::string given = windows_path(file);
    const std::vector<std::string> tables = table_names(file);

    const ToolRun json_run = tool({"info", given, "--json"});
    ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
    const nlohmann::json info = parse_json(json_run.out);
    EXPECT_EQ(info.value("file", ""), given);
    EXPECT_EQ(info["schema_version"], nlohmann::json({{"major", 2}, {"minor", 0}}));
    ASSERT_EQ(info["tables"].size(), tables.size());
    for (const nlohmann::json& table : info["tables"]) {
        const std::string name = table.value("name", "");
        EXPECT_NE(std::find(tables.begin(), tables.end(), name), tables.end()) << name;
        EXPECT_EQ(table.value("rows", -1),
                  test_support::query_int(file, "SELECT count(*) FROM \"" + name + "\""))
            << name;
    }

    const ToolRun text_run = tool({"info", given});
    ASSERT_EQ(text_run.exit_code, 0) << text_run.err;
    const std::vector<std::string> lines = lines_of(text_run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), given);
    EXPECT_TRUE(contains(text_run.out, "schema version:   2.0\n")) << text_run.out;
    EXPECT_TRUE(contains(text_run.out, "tables:           " + std::to_string(tables.size())))
        << text_run.out;
    // Nothing beside the file: info reads it and leaves no journal, WAL or index behind.
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>({"mix 2.0 – ß.session"}));
}

TEST_F(WindowsToolTest, BatchOnTwoThreadsConvertsTheGoodFilesAndNamesTheFailingOne) {
    sample("a.session", "1.3");
    sample("b é.session", "1.3");
    sample("c.session", "2.0");
    session_failing_upgrade("broken.session");
    const std::string sources_before = read_file(path("broken.session"));
    const std::string out = windows_path(path("out"));

    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", out, "-j", "2", "a.session",
                              "b é.session", "c.session", "broken.session"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("4 files: 3 converted, 0 skipped, 1 failed in [0-9.]+ s")))
        << run.out;
    EXPECT_EQ(lines[1], "failed:");
    EXPECT_EQ(lines[2].rfind("  broken.session  ", 0), 0u) << run.out;

    expect_upgraded(path("out/a.session"));
    expect_upgraded(path("out/b é.session"));
    EXPECT_EQ(stored_version(path("out/c.session")), "2.0");
    EXPECT_EQ(integrity_of(path("out/c.session")), "ok");
    // The failed upgrade rolled back: no output, no temporary file, the source untouched.
    EXPECT_EQ(folder_entries(path("out")),
              std::vector<std::string>({"a.session", "b é.session", "c.session"}));
    EXPECT_EQ(read_file(path("broken.session")), sources_before);

    // The same batch as JSON Lines: one record a file, destinations as Windows paths, a summary.
    const ToolRun json_run = tool({"batch", "--json", "--to", "2.0", "--out-dir", out, "-j", "2",
                                   "a.session", "broken.session"});
    const std::vector<std::string> records = lines_of(json_run.out);
    ASSERT_EQ(records.size(), 3u) << json_run.out;
    const nlohmann::json first = parse_json(records[0]);
    const nlohmann::json second = parse_json(records[1]);
    const nlohmann::json& skipped = first.value("source", "") == "a.session" ? first : second;
    EXPECT_EQ(skipped.value("status", ""), "skipped");
    EXPECT_EQ(skipped.value("destination", ""), out + "\\a.session");
    EXPECT_EQ(parse_json(records[2])["summary"].value("failed", -1), 1);
}

// A list of names as a Windows user makes one (dir /b writes CRLF line ends): a drive-letter path
// with backslashes, a name in another script; a wildcard in a list is a name, never expanded.
TEST_F(WindowsToolTest, BatchReadsAListOfWindowsPathsAsTheyAre) {
    sample("a.session", "1.3");
    sample("b \u00e9.session", "1.3");
    test_support::write_file(path("list.txt"), windows_path(path("a.session")) +
                                                   "\r\nb \u00e9.session\r\n*.session\r\n");
    const ToolRun run =
        tool({"batch", "--to", "2.0", "--out-dir", "out", "--files-from", "list.txt"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("3 files: 2 converted, 0 skipped, 1 failed in [0-9.]+ s")))
        << run.out;
    EXPECT_EQ(lines[2].rfind("  *.session  ", 0), 0u) << run.out;
    expect_upgraded(path("out/a.session"));
    expect_upgraded(path("out/b \u00e9.session"));
    EXPECT_EQ(folder_entries(path("out")),
              std::vector<std::string>({"a.session", "b \u00e9.session"}));
}

// cmd.exe and PowerShell hand a wildcard to the program as it was typed, and so does this
// test: Wine builds the Windows command line from the arguments as they are. The tool expands
// '*' and '?' in the last part of a name itself.
TEST_F(WindowsToolTest, BatchExpandsWildcardsInTheLastPartOfANameAsWindowsProgramsDo) {
    fs::create_directories(path("many/folder.session"));
    sample("many/c-three.SESSION", "1.3");
    sample("many/a-one.session", "1.3");
    sample("many/B-two.Session", "1.3");
    test_support::write_file(path("many/notes.txt"), "not a session");
    const std::string many = windows_path(path("many"));
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int exit_code;
        // The files of the batch, in the order of its records; none when it must not run.
        std::vector<std::string> sources;
        // The one of them that fails (it is no session file); empty when all convert.
        std::string failing;
        // Part of standard error.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"several matches, sorted ignoring case; the folder that matches is left out",
         {"many\\*.sEsSiOn"},
         0,
         {"many\\a-one.session", "many\\B-two.Session", "many\\c-three.SESSION"},
         "",
         ""},
        {"an absolute pattern with '?'",
         {many + "\\?-one.session", many + "\\c-thre?.*"},
         0,
         {many + "\\a-one.session", many + "\\c-three.SESSION"},
         "",
         ""},
        {"a name without a wildcard, as it is",
         {"many\\a-one.session"},
         0,
         {"many\\a-one.session"},
         "",
         ""},
        {"a wildcard in a folder part is not expanded",
         {"m*y\\a-one.session", "many\\B-two.Session"},
         1,
         {"m*y\\a-one.session", "many\\B-two.Session"},
         "m*y\\a-one.session",
         ""},
        {"a pattern that matches no file",
         {"many\\*.session", "many\\*.nothing"},
         3,
         {},
         "",
         "session-convert: no file matches 'many\\*.nothing'\n"
         "session-convert: nothing was converted\n"},
        {"a pattern that matches a folder only",
         {"many\\folder.*"},
         3,
         {},
         "",
         "session-convert: no file matches 'many\\folder.*'\n"},
        {"a pattern in a missing folder",
         {"missing\\*.session"},
         3,
         {},
         "",
         "session-convert: cannot list 'missing\\*.session': "},  // the system's text follows
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(i);
        std::vector<std::string> arguments = {"batch", "--json", "--to", "2.0", "--out-dir", out};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        if (c.error.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_TRUE(contains(run.err, c.error)) << run.err;
        }
        if (c.sources.empty()) {
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(fs::exists(path(out)));
            continue;
        }
        const std::vector<std::string> records = lines_of(run.out);
        EXPECT_EQ(records.size(), c.sources.size() + 1) << run.out;
        if (records.size() != c.sources.size() + 1) {
            continue;
        }
        for (std::size_t r = 0; r < c.sources.size(); ++r) {
            const std::string& source = c.sources[r];
            const nlohmann::json record = parse_json(records[r]);
            EXPECT_EQ(record.value("source", ""), source);
            EXPECT_EQ(record.value("status", ""), source == c.failing ? "error" : "converted")
                << records[r];
            // A file that was not converted is named by the status check above.
            if (source != c.failing && record.value("status", "") == "converted") {
                expect_upgraded(path(out + "/" + source.substr(source.find_last_of('\\') + 1)));
            }
        }
        EXPECT_EQ(parse_json(records.back())["summary"].value("files", -1),
                  static_cast<int>(c.sources.size()));
    }
}

// One file answers to several spellings on Windows: a batch whose outputs differ only in letter
// case, or of which one is another's SQLite companion in another case, would write one file
// twice; a destination spelled as the source's journal would become the source's journal; a
// device name would be opened and waited on. Each is refused before anything is written.
TEST_F(WindowsToolTest, SpellingsOfOneFileAreRefusedBeforeAnythingIsWritten) {
    fs::create_directory(path("a"));
    fs::create_directory(path("b"));
    sample("a/Show.session", "1.3");
    sample("b/show.SESSION", "1.3");
    sample("a/x.session", "1.3");
    sample("b/X.SESSION-journal", "1.3");
    sample("show.session", "1.3");
    const std::vector<std::string> entries_before = folder_entries(folder());
    const std::string show_before = read_file(path("show.session"));
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"batch outputs that differ in case",
         {"batch", "--to", "2.0", "--out-dir", "out", "a\\Show.session", "b\\show.SESSION"}},
        {"the same, forced",
         {"batch", "--to", "2.0", "--out-dir", "out", "--force", "a\\Show.session",
          "b\\show.SESSION"}},
        {"a batch output named as another's journal in another case",
         {"batch", "--to", "2.0", "--out-dir", "out", "a\\x.session", "b\\X.SESSION-journal"}},
        {"the source's journal in capitals",
         {"convert", "show.session", "SHOW.SESSION-JOURNAL", "--to", "2.0"}},
        {"the source's WAL with a trailing dot, forced",
         {"convert", "show.session", "Show.Session-wal.", "--to", "2.0", "--force"}},
        {"a device name", {"convert", "show.session", "COM1.session", "--to", "2.0", "--force"}},
        {"a device as the source", {"convert", "NUL", "out.session", "--to", "2.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = tool(c.arguments);

        EXPECT_NE(run.exit_code, 0) << run.out << run.err;
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(folder_entries(folder()), entries_before);
        EXPECT_EQ(read_file(path("show.session")), show_before);
    }
}

TEST_F(WindowsToolTest, ForceReplacesAnExistingDestinationAndOnlyThen) {
    sample("show.session", "1.3");
    const std::string old_session = sample("old.session", "2.0");
    const std::string old_bytes = read_file(old_session);

    const ToolRun refused = tool({"convert", "show.session", "old.session", "--to", "2.0"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "session-convert: 'old.session' exists; add --force to replace it\n");
    EXPECT_EQ(read_file(old_session), old_bytes);

    const ToolRun forced =
        tool({"convert", "show.session", "old.session", "--to", "2.0", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    expect_upgraded(old_session);
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>({"old.session", "show.session"}));
}

// Ctrl-C: Wine hands a SIGINT of its process to the console control handler as CTRL_C_EVENT.
// The tool is stopped while a conversion is under way, the signal waits, and it goes on: the
// conversions in flight are cancelled or had finished, none is started after.
TEST_F(WindowsToolTest, CtrlCCancelsRunningConversionsAndLeavesNothingHalfDone) {
    constexpr int kFiles = 40;
    const std::string first = sample("s000.session", "1.3");
    std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir", "out", "-j", "2"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "s" + std::to_string(1000 + i) + ".session";
        fs::copy_file(first, path(name));
        arguments.push_back(name);
    }
    RunningTool running(arguments, folder());
    const bool caught =
        watch_until(running,
                    [&] { return fs::exists(path("out")) && !scratch_in(path("out")).empty(); }) &&
        running.pause();
    if (caught) {
        running.send(SIGINT);
    }
    running.resume();
    const ToolRun run = running.finish();
    ASSERT_TRUE(caught) << "the batch ended before a conversion was seen:\n" << run.out;

    EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        lines[0], match,
        std::regex("interrupted: (\\d+) converted, (\\d+) cancelled, (\\d+) not started")))
        << run.out;
    const int converted = std::stoi(match[1]);
    const int cancelled = std::stoi(match[2]);
    const int not_started = std::stoi(match[3]);
    EXPECT_GE(converted + cancelled, 1);
    EXPECT_GE(not_started, 1);
    EXPECT_EQ(converted + cancelled + not_started, kFiles);
    const std::vector<std::string> outputs = folder_entries(path("out"));
    EXPECT_EQ(static_cast<int>(outputs.size()), converted);
    for (const std::string& name : outputs) {
        expect_upgraded(path("out/" + name));
    }
}

// Ctrl-C during one large conversion cancels it: DEST is never made and nothing is left beside
// it. A run whose conversion passed its last check for a cancel before the console handler ran
// ends converted; another is made.
TEST_F(WindowsToolTest, CtrlCCancelsASingleConversionAndWritesNothing) {
    const std::string source = sample("big.session", "1.3");
    test_support::add_snapshots(source, 30099);
    constexpr int kAttempts = 5;
    bool cancelled = false;
    for (int attempt = 0; attempt < kAttempts && !cancelled; ++attempt) {
        fs::remove(path("out.session"));
        const auto [run, caught] =
            interrupt_when({"convert", "big.session", "out.session", "--to", "2.0"}, folder(),
                           [&] { return !scratch_in(folder()).empty(); });
        if (!caught) {
            continue;
        }
        EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
        EXPECT_EQ(scratch_files(folder()), std::vector<std::string>());
        cancelled = run.out.empty();
        if (!cancelled) {
            expect_upgraded(path("out.session"));
            continue;
        }
        EXPECT_EQ(run.err,
                  "session-convert: the conversion of 'big.session' was cancelled; nothing was "
                  "written to 'out.session'\n");
        EXPECT_EQ(folder_entries(folder()), std::vector<std::string>({"big.session"}));
        EXPECT_EQ(stored_version(source), "1.3");
    }
    EXPECT_TRUE(cancelled) << "no run was caught in the middle of its conversion";
}

}  // namespace
}  // namespace cli_test
