// session-convert batch: many files in parallel, the refusals before starting, failures that
// leave nothing behind, the summary, JSON lines, and the progress display on and off a terminal.
#include "cli/cli_fixture.h"

#include <filesystem>
#include <regex>

namespace cli_test {
namespace {

using test_support::read_file;

class BatchTest : public CliTest {
  protected:
    // Three good sessions: two 1.3, one 2.0.
    void make_good_sessions() {
        sample("a.session", "1.3");
        sample("b.session", "1.3");
        sample("c.session", "2.0");
    }
};

TEST_F(BatchTest, ConvertsEveryFileInParallelAndSummarises) {
    make_good_sessions();
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "-j", "2", "a.session",
                              "b.session", "c.session"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(folder_entries(path("out")),
              (std::vector<std::string>{"a.session", "b.session", "c.session"}));
    EXPECT_EQ(stored_version(path("out/a.session")), "2.1");
    EXPECT_EQ(stored_version(path("out/b.session")), "2.1");
    EXPECT_EQ(stored_version(path("out/c.session")), "2.0");
    EXPECT_EQ(table_names(path("out/c.session")).size(), table_names(path("c.session")).size() + 5)
        << "the default migration adds five tables";

    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("FILE +STATUS +DETAIL"))) << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("a\\.session +converted +-> out/a\\.session, upgrade, version 1\\.3 "
                             "-> 2\\.1")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex("c\\.session +converted +-> out/c\\.session, default-migration, "
                             "version 2\\.0 -> 2\\.0")))
        << lines[3];
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex("3 files: 3 converted, 0 failed, 0 skipped in .* files/s\\)")))
        << lines[5];
}

TEST_F(BatchTest, OneBrokenInputAmongGoodOnesFailsAloneAndLeavesNothing) {
    struct Case {
        std::string kind;
        std::string reason;  // part of the summary's detail
    };
    const std::vector<Case> cases = {
        {"not a database", "file is not a database"},
        {"no info table", "no such table: info"},
        {"rolled back",
         "the upgrade step (1.3 -> 2.0) failed on 'broken.session' and was rolled "
         "back: SQLite error 1 "},
        {"rolled back", "no such table: plug_scope"},
        {"missing", "cannot read 'broken.session': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        test_support::TempDir dir;
        test_support::build_sample_session(dir.file("a.session"), "1.3");
        test_support::build_sample_session(dir.file("c.session"), "2.0");
        const std::string broken = dir.file("broken.session");
        if (c.kind == "not a database") {
            test_support::write_file(broken, std::string(8192, 'z'));
        } else if (c.kind == "no info table") {
            test_support::exec_sql(broken, "CREATE TABLE t ( x integer );");
        } else if (c.kind == "rolled back") {
            test_support::build_sample_session(broken, "1.3");
            test_support::exec_sql(broken, "DROP TABLE plug_scope");
        }

        const ToolRun run = run_tool({"batch", "--to", "2.0", "--out-dir", "out", "a.session",
                                      "broken.session", "c.session"},
                                     dir.path());
        EXPECT_EQ(run.exit_code, 1);
        // The good ones converted; nothing of the broken one, no temporary file, no journal.
        EXPECT_EQ(folder_entries(dir.file("out")),
                  (std::vector<std::string>{"a.session", "c.session"}));
        EXPECT_EQ(stored_version(dir.file("out/a.session")), "2.1");
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 6u) << run.out;
        EXPECT_TRUE(std::regex_search(lines[2], std::regex("^broken\\.session +failed +")))
            << lines[2];
        EXPECT_TRUE(contains(lines[2], c.reason)) << lines[2];
        EXPECT_TRUE(contains(lines[1], "converted")) << lines[1];
        EXPECT_TRUE(contains(lines[3], "converted")) << lines[3];
        EXPECT_TRUE(std::regex_match(lines[5],
                                     std::regex("3 files: 2 converted, 1 failed, 0 skipped in .*")))
            << lines[5];
        EXPECT_EQ(test_support::count_diagnostics(run.err), 0) << "diagnostic without --verbose";
    }
}

TEST_F(BatchTest, VerboseShowsEachDiagnosticWithItsFile) {
    make_good_sessions();
    session_failing_upgrade("broken.session");
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "--verbose", "-j", "4",
                              "a.session", "broken.session", "b.session", "c.session"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(test_support::count_diagnostics(run.err), 1) << run.err;
    const std::string::size_type header = run.err.find("--- diagnostic for broken.session ---\n");
    ASSERT_NE(header, std::string::npos) << run.err;
    EXPECT_TRUE(contains(run.err.substr(header), "DROP TABLE plug_scope")) << run.err;
}

TEST_F(BatchTest, RefusesBeforeStarting) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"two inputs, one output",
         {"a.session", "sub/a.session"},
         "refused: 'a.session' and 'sub/a.session' would both be written to 'out/a.session'"},
        {"one input twice", {"a.session", "./a.session"}, "would both be written to"},
        {"output overwrites an input",
         {"b.session", "out/a.session"},
         "refused: 'out/a.session' would overwrite the input 'out/a.session'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        std::filesystem::create_directories(dir.file("sub"));
        std::filesystem::create_directories(dir.file("out"));
        test_support::build_sample_session(dir.file("a.session"), "1.3");
        test_support::build_sample_session(dir.file("b.session"), "1.3");
        test_support::build_sample_session(dir.file("sub/a.session"), "1.3");
        test_support::build_sample_session(dir.file("out/a.session"), "2.0");
        const std::string kept = read_file(dir.file("out/a.session"));

        std::vector<std::string> arguments = {"batch",     "--to", "2.0",
                                              "--out-dir", "out",  "--force"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = run_tool(arguments, dir.path());
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("session-convert: refused: ", 0), 0u) << run.err;
        EXPECT_TRUE(contains(run.err, c.refusal)) << run.err;
        EXPECT_TRUE(contains(run.err, "nothing was converted")) << run.err;
        EXPECT_EQ(folder_entries(dir.file("out")), (std::vector<std::string>{"a.session"}));
        EXPECT_TRUE(read_file(dir.file("out/a.session")) == kept);
    }
}

TEST_F(BatchTest, RefusedBatchDoesNotMakeTheOutputFolder) {
    sample("a.session", "1.3");
    const ToolRun run =
        tool({"batch", "--to", "2.0", "--out-dir", "fresh", "a.session", "a.session"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(path("fresh")));
}

TEST_F(BatchTest, ExistingOutputsAreSkippedUnlessForced) {
    make_good_sessions();
    std::filesystem::create_directories(path("out"));
    const std::string existing = sample("out/b.session", "2.0");
    const std::string bytes = read_file(existing);

    const ToolRun skipping =
        tool({"batch", "--to", "2.0", "--out-dir", "out", "a.session", "b.session"});
    EXPECT_EQ(skipping.exit_code, 1) << "not every file converted";
    EXPECT_TRUE(read_file(existing) == bytes);
    EXPECT_EQ(stored_version(path("out/a.session")), "2.1");
    EXPECT_TRUE(std::regex_search(skipping.out,
                                  std::regex("\\nb\\.session +skipped +'out/b\\.session' exists; "
                                             "add --force to replace it\\n")))
        << skipping.out;
    EXPECT_TRUE(contains(skipping.out, "2 files: 1 converted, 0 failed, 1 skipped"))
        << skipping.out;

    const ToolRun forced =
        tool({"batch", "--to", "2.0", "--out-dir", "out", "--force", "a.session", "b.session"});
    EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_EQ(stored_version(existing), "2.1");
}

TEST_F(BatchTest, FileNamesStartingWithADashAfterDoubleDash) {
    sample("-first.session", "1.3");
    sample("b.session", "2.0");
    const ToolRun run =
        tool({"batch", "--to", "1.3", "--out-dir", "out", "--", "-first.session", "b.session"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(folder_entries(path("out")),
              (std::vector<std::string>{"-first.session", "b.session"}));
    EXPECT_EQ(stored_version(path("out/b.session")), "1.3");
}

TEST_F(BatchTest, OutputFolderThatIsAFileIsAUsageError) {
    make_good_sessions();
    test_support::write_file(path("out"), "not a folder");
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "a.session"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(contains(run.err, "'out' is not a folder")) << run.err;
}

TEST_F(BatchTest, JsonPrintsOneObjectPerFileInInputOrder) {
    make_good_sessions();
    not_a_database("broken.session");
    const std::vector<std::string> inputs = {"c.session", "broken.session", "a.session"};
    std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir", "out", "--json"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const ToolRun run = tool(arguments);
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), inputs.size()) << run.out;
    const std::vector<std::string> fields = {"source",        "destination", "status",
                                             "exit_code",     "step",        "version_before",
                                             "version_after", "message",     "diagnostic"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json object = parse_json(lines[i]);
        ASSERT_TRUE(object.is_object()) << lines[i];
        for (const std::string& field : fields) {
            EXPECT_TRUE(object.contains(field)) << field << " in " << lines[i];
        }
        EXPECT_EQ(object["source"], inputs[i]);
        EXPECT_EQ(object["destination"], "out/" + inputs[i]);
    }
    const nlohmann::json first = parse_json(lines[0]);
    EXPECT_EQ(first["status"], "converted");
    EXPECT_EQ(first["step"], "default-migration");
    EXPECT_EQ(first["version_before"], first["version_after"]);
    const nlohmann::json broken = parse_json(lines[1]);
    EXPECT_EQ(broken["status"], "error");
    EXPECT_EQ(broken["exit_code"], 3);
    const nlohmann::json last = parse_json(lines[2]);
    EXPECT_EQ(last["status"], "converted");
    EXPECT_EQ(last["version_after"], nlohmann::json::parse(R"({"major": 2, "minor": 1})"));
}

TEST_F(BatchTest, PlainProgressLinesWhenNotOnATerminal) {
    make_good_sessions();
    not_a_database("broken.session");
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "a.session",
                              "broken.session", "b.session", "c.session"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(contains(run.err, "\r"));
    EXPECT_FALSE(contains(run.err, "\x1b["));
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 4u) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("[" + std::to_string(i + 1) + "/4] ", 0), 0u) << lines[i];
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return contains(line, "] failed: "); }),
              1);

    const ToolRun quiet = tool(
        {"batch", "--to", "2.0", "--out-dir", "out2", "--quiet", "a.session", "broken.session"});
    EXPECT_EQ(quiet.exit_code, 1);
    EXPECT_EQ(quiet.err, "");
    // Quiet: only the rows that did not convert.
    const std::vector<std::string> rows = lines_of(quiet.out);
    ASSERT_EQ(rows.size(), 2u) << quiet.out;
    EXPECT_TRUE(contains(rows[1], "broken.session")) << quiet.out;
}

TEST_F(BatchTest, ProgressBarRedrawsInPlaceOnATerminalAndEndsWithANewline) {
    make_good_sessions();
    sample("d.session", "1.3");
    sample("e.session", "2.0");
    not_a_database("broken.session");
    const ToolRun run =
        run_tool_on_terminal({"batch", "--to", "2.0", "--out-dir", "out", "-j", "1", "a.session",
                              "b.session", "broken.session", "c.session", "d.session", "e.session"},
                             folder());
    EXPECT_EQ(run.exit_code, 1) << run.out;

    // The bar is redrawn from the start of its line; each frame erases what is left of the last.
    const std::string transcript = run.out;
    const std::string::size_type summary = transcript.find("FILE ");
    ASSERT_NE(summary, std::string::npos) << transcript;
    const std::string bar_part = transcript.substr(0, summary);
    const std::regex frame(
        "\\r\\[([#.]+)\\] (\\d)/6 files  (\\d) failed  [0-9.]+ s  [0-9.]+ "
        "files/s\\x1b\\[K");
    std::vector<int> done;
    std::vector<int> failed;
    std::size_t frames_end = 0;
    for (std::sregex_iterator it(bar_part.begin(), bar_part.end(), frame), end; it != end; ++it) {
        done.push_back(std::stoi((*it)[2]));
        failed.push_back(std::stoi((*it)[3]));
        frames_end = static_cast<std::size_t>(it->position() + it->length());
    }
    ASSERT_GE(done.size(), 7u) << "a frame at the start and one per file:\n" << bar_part;
    EXPECT_EQ(done.front(), 0);
    EXPECT_EQ(done.back(), 6);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    for (int count = 0; count <= 6; ++count) {
        EXPECT_NE(std::find(done.begin(), done.end(), count), done.end())
            << count << " never shown";
    }
    EXPECT_EQ(failed.back(), 1);
    // Nothing but frames before the summary, and the last frame ends its line (the terminal
    // turns the newline into CR LF).
    EXPECT_EQ(bar_part.substr(frames_end), "\r\n")
        << testing::PrintToString(bar_part.substr(frames_end));
    const std::string frames_only = std::regex_replace(bar_part.substr(0, frames_end), frame, "");
    EXPECT_EQ(frames_only, "") << testing::PrintToString(frames_only);
    // No plain progress lines on a terminal.
    EXPECT_FALSE(contains(transcript, "[1/6]"));
    EXPECT_TRUE(contains(transcript, "6 files: 5 converted, 1 failed, 0 skipped")) << transcript;
}

}  // namespace
}  // namespace cli_test
