// session-convert batch: many files in parallel, the refusals before starting, failures that
// leave nothing behind, the summary and the failures after it, JSON Lines with a summary record,
// columns by display width, and the progress display on a terminal only.
#include "cli/cli_fixture.h"

#include <filesystem>
#include <regex>

namespace cli_test {
namespace {

using test_support::read_file;

// Adds one helper to CliTest. Tests that vary the broken or clashing input build their own TempDir
// for each case instead, so that one case's files and output folder cannot affect the next.
class BatchTest : public CliTest {
  protected:
    // Three good sessions: two 1.3, one 2.0.
    void make_good_sessions() {
        // The versions decide the route when 2.0 is asked for: the two 1.3 files are upgraded and
        // end up stamped 2.1, while the 2.0 file takes the default migration and keeps its
        // version. A test that changes these versions has to change the stamps it expects as well.
        sample("a.session", "1.3");
        sample("b.session", "1.3");
        sample("c.session", "2.0");
    }
};

TEST_F(BatchTest, ConvertsEveryFileInParallelAndPrintsOneSummaryLine) {
    make_good_sessions();
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "-j", "2", "a.session",
                              "b.session", "c.session"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The whole listing is compared, so a leftover temporary file or journal in the output folder
    // would fail here too.
    EXPECT_EQ(folder_entries(path("out")),
              (std::vector<std::string>{"a.session", "b.session", "c.session"}));
    EXPECT_EQ(stored_version(path("out/a.session")), "2.1");
    EXPECT_EQ(stored_version(path("out/b.session")), "2.1");
    EXPECT_EQ(stored_version(path("out/c.session")), "2.0");
    // The count is taken relative to the source file, so the check holds however many tables a
    // sample has. It also needs the source to be left as it was, because the source is read after
    // the run.
    EXPECT_EQ(table_names(path("out/c.session")).size(), table_names(path("c.session")).size() + 5)
        << "the default migration adds five tables";

    // Nothing but the summary: no progress off a terminal, no row per converted file.
    EXPECT_EQ(run.err, "");
    // The elapsed time differs from run to run, so the line is matched by pattern. regex_match has
    // to cover the whole line, which means extra text before or after the summary fails as well.
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("3 files: 3 converted, 0 skipped, 0 failed in [0-9.]+ s")))
        << lines[0];
}

TEST_F(BatchTest, OneBrokenInputAmongGoodOnesFailsAloneAndLeavesNothing) {
    struct Case {
        std::string kind;
        std::string reason;  // part of the failure's reason
    };
    // The cases fail at different points: on reading the file as a database, on reading its
    // version table, within the upgrade, and on finding the file at all. The reasons are texts of
    // SQLite and of the operating system, so only a part of each is compared.
    const std::vector<Case> cases = {
        {"not a database", "file is not a database"},
        {"no info table", "no such table: info"},
        {"rolled back", "no such table: plug_scope"},
        {"missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        test_support::TempDir dir;
        test_support::build_sample_session(dir.file("a.session"), "1.3");
        test_support::build_sample_session(dir.file("c.session"), "2.0");
        const std::string broken = dir.file("broken.session");
        // The "missing" case matches no branch, so broken.session is named on the command line but
        // never made.
        if (c.kind == "not a database") {
            // The content must not be empty: SQLite takes an empty file for a valid empty
            // database, while 8192 bytes without its header are refused as no database.
            test_support::write_file(broken, std::string(8192, 'z'));
        } else if (c.kind == "no info table") {
            // This is a sound database that opens normally, so the failure comes only when the
            // info table is read.
            test_support::exec_sql(broken, "CREATE TABLE t ( x integer );");
        } else if (c.kind == "rolled back") {
            // The file is a complete 1.3 session except for one table, so it passes for a session
            // and fails only once the upgrade reaches plug_scope. That makes it the case where
            // work already done has to be undone.
            test_support::build_sample_session(broken, "1.3");
            test_support::exec_sql(broken, "DROP TABLE plug_scope");
        }

        const ToolRun run = run_tool({"batch", "--to", "2.0", "--out-dir", "out", "a.session",
                                      "broken.session", "c.session"},
                                     dir.path());
        // One failure among three files is enough for exit code 1, even though the other two were
        // converted.
        EXPECT_EQ(run.exit_code, 1);
        // The good ones converted; nothing of the broken one, no temporary file, no journal.
        EXPECT_EQ(folder_entries(dir.file("out")),
                  (std::vector<std::string>{"a.session", "c.session"}));
        EXPECT_EQ(stored_version(dir.file("out/a.session")), "2.1");
        // The summary, then the failure with its reason, last.
        const std::vector<std::string> lines = lines_of(run.out);
        // Three lines are the summary, the "failed:" heading and one row. The assertion stops the
        // case here when there are fewer, since lines[2] is read below.
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_TRUE(std::regex_match(lines[0],
                                     std::regex("3 files: 2 converted, 0 skipped, 1 failed in .*")))
            << lines[0];
        EXPECT_EQ(lines[1], "failed:");
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        // The row is indented by two spaces, and two more separate the name from the reason.
        EXPECT_EQ(lines[2].rfind("  broken.session  ", 0), 0u) << lines[2];
        EXPECT_TRUE(contains(lines[2], c.reason)) << lines[2];
        EXPECT_EQ(test_support::count_diagnostics(run.err), 0) << "diagnostic without --verbose";
    }
}

TEST_F(BatchTest, VerboseShowsEachDiagnosticWithItsFile) {
    make_good_sessions();
    session_failing_upgrade("broken.session");
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "--verbose", "-j", "4",
                              "a.session", "broken.session", "b.session", "c.session"});
    EXPECT_EQ(run.exit_code, 1);
    // The failure's facts, one a line, never the library's raw dump.
    EXPECT_EQ(test_support::count_diagnostics(run.err), 0) << run.err;
    EXPECT_EQ(run.err,
              "--- diagnostic for broken.session ---\n"
              "  failed call:      sqlite3_prepare_v2\n"
              "  SQL:              DROP TABLE plug_scope\n"
              "  SQLite error:     1\n"
              "  message:          the upgrade rolled back: no such table: plug_scope "
              "(sqlite3_prepare_v2)\n");
}

// Every case runs with --force, which shows that these refusals are not the kind that --force
// lifts. One clash refuses the whole batch, including the inputs that have none.
TEST_F(BatchTest, RefusesBeforeStarting) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string refusal;
    };
    // An output is named by the last part of the input's path, put into the output folder. So
    // a.session and sub/a.session both lead to out/a.session, and ./a.session clashes with
    // a.session although the two texts differ. In the last case out/a.session leads to itself.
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
        // This file is where the clashing inputs of each case would be written. Its bytes are kept
        // before the run and compared afterwards, to show that nothing replaced it.
        test_support::build_sample_session(dir.file("out/a.session"), "2.0");
        const std::string kept = read_file(dir.file("out/a.session"));

        std::vector<std::string> arguments = {"batch",     "--to", "2.0",
                                              "--out-dir", "out",  "--force"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = run_tool(arguments, dir.path());
        EXPECT_EQ(run.exit_code, 1);
        // A refused batch has no summary: standard output stays empty and the reason goes to
        // standard error.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("session-convert: refused: ", 0), 0u) << run.err;
        EXPECT_TRUE(contains(run.err, c.refusal)) << run.err;
        EXPECT_TRUE(contains(run.err, "nothing was converted")) << run.err;
        // In the last case b.session has no clash of its own and would have become out/b.session,
        // so its absence shows that the batch stopped before the first file.
        EXPECT_EQ(folder_entries(dir.file("out")), (std::vector<std::string>{"a.session"}));
        // Comparing inside EXPECT_TRUE keeps the raw bytes of two databases out of the failure
        // message, where EXPECT_EQ would print them.
        EXPECT_TRUE(read_file(dir.file("out/a.session")) == kept);
    }
}

TEST_F(BatchTest, RefusedBatchDoesNotMakeTheOutputFolder) {
    sample("a.session", "1.3");
    // The same input twice is a clash of outputs. Other tests let the tool make its output folder,
    // so this one shows that the refusal comes before that step.
    const ToolRun run =
        tool({"batch", "--to", "2.0", "--out-dir", "fresh", "a.session", "a.session"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(path("fresh")));
}

TEST_F(BatchTest, ExistingOutputsAreSkippedUnlessForced) {
    make_good_sessions();
    std::filesystem::create_directories(path("out"));
    // The existing output is stamped 2.0, while converting the 1.3 source gives 2.1. The stamp
    // therefore tells at the end whether the file was replaced.
    const std::string existing = sample("out/b.session", "2.0");
    const std::string bytes = read_file(existing);

    // A skip is no failure: the batch did what it could.
    const ToolRun skipping =
        tool({"batch", "--to", "2.0", "--out-dir", "out", "a.session", "b.session"});
    EXPECT_EQ(skipping.exit_code, 0) << skipping.out;
    EXPECT_TRUE(read_file(existing) == bytes);
    EXPECT_EQ(stored_version(path("out/a.session")), "2.1");
    // The first expected line is taken from the output itself because it holds the elapsed time;
    // its counts are checked separately below. at(0) throws on empty output, where operator[]
    // would be undefined.
    EXPECT_EQ(lines_of(skipping.out),
              (std::vector<std::string>{lines_of(skipping.out).at(0), "skipped:",
                                        "  b.session  'out/b.session' exists; add --force to "
                                        "replace it"}))
        << skipping.out;
    EXPECT_TRUE(contains(skipping.out, "2 files: 1 converted, 1 skipped, 0 failed"))
        << skipping.out;

    // -q: the failures and the summary only.
    const ToolRun quiet =
        tool({"batch", "--to", "2.0", "--out-dir", "out", "-q", "a.session", "b.session"});
    EXPECT_EQ(quiet.exit_code, 0);
    // Both files are skipped by now and none fails, so with the skip rows left out only the
    // summary remains.
    EXPECT_EQ(lines_of(quiet.out).size(), 1u) << quiet.out;

    const ToolRun forced =
        tool({"batch", "--to", "2.0", "--out-dir", "out", "--force", "a.session", "b.session"});
    EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_EQ(stored_version(existing), "2.1");
}

TEST_F(BatchTest, FileNamesStartingWithADashAfterDoubleDash) {
    sample("-first.session", "1.3");
    sample("b.session", "2.0");
    // Everything after "--" is a file name; without it "-first.session" would be read as options.
    // The batch also runs towards the older version here, taking b.session from 2.0 down to 1.3.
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
    // A wrong --out-dir is a fault of the command line and gives 2, unlike refused batches and
    // failed files, which give 1.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(contains(run.err, "'out' is not a folder")) << run.err;
}

TEST_F(BatchTest, JsonPrintsOneObjectPerFileInInputOrderThenASummary) {
    make_good_sessions();
    not_a_database("broken.session");
    // The order is deliberately not alphabetical, so records sorted by name would fail the checks
    // on source below.
    const std::vector<std::string> inputs = {"c.session", "broken.session", "a.session"};
    // --json before the command as well as after it.
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "--json before the command" : "--json after it");
        // Each round writes to a folder of its own. With a shared one the second round would find
        // the outputs of the first and report skips.
        const std::string out = before ? "out-before" : "out-after";
        std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir", out};
        // Inserting at begin() puts the flag before the word "batch", inserting at end() puts it
        // after the options. The inputs are appended afterwards, so they stay last in both rounds.
        arguments.insert(before ? arguments.begin() : arguments.end(), "--json");
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 1);
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), inputs.size() + 1) << run.out;
        const std::vector<std::string> fields = {"source",        "destination", "status",
                                                 "exit_code",     "step",        "version_before",
                                                 "version_after", "message",     "diagnostic"};
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const nlohmann::json object = parse_json(lines[i]);
            ASSERT_TRUE(object.is_object()) << lines[i];
            for (const std::string& field : fields) {
                // Only the presence of the key is checked, which a null value also satisfies. A
                // failed file thus has to carry the same set of fields as a converted one.
                EXPECT_TRUE(object.contains(field)) << field << " in " << lines[i];
            }
            EXPECT_EQ(object["source"], inputs[i]);
            // The destination is reported for the broken file too, although no output is made for
            // it.
            EXPECT_EQ(object["destination"], out + "/" + inputs[i]);
        }
        const nlohmann::json first = parse_json(lines[0]);
        EXPECT_EQ(first["status"], "converted");
        EXPECT_EQ(first["step"], "default-migration");
        // The first record is c.session, which is at 2.0 already: the default migration changes
        // its tables but not its version.
        EXPECT_EQ(first["version_before"], first["version_after"]);
        const nlohmann::json broken = parse_json(lines[1]);
        EXPECT_EQ(broken["status"], "error");
        // This is the code of the one file. It differs from the exit code of the process and from
        // the one in the summary record, which are both 1 here.
        EXPECT_EQ(broken["exit_code"], 3);
        const nlohmann::json last = parse_json(lines[2]);
        EXPECT_EQ(last["status"], "converted");
        // The JSON objects are compared by content, so the order of the two keys in the output
        // does not matter.
        EXPECT_EQ(last["version_after"], nlohmann::json::parse(R"({"major": 2, "minor": 1})"));

        // The counts sit under a single "summary" key, which is how a reader tells this last line
        // from the file records. They add up to the number of files: 2 converted, 1 failed, 0
        // skipped and 0 not started make 3.
        const nlohmann::json summary = parse_json(lines[3])["summary"];
        ASSERT_TRUE(summary.is_object()) << lines[3];
        EXPECT_EQ(summary["files"], 3);
        EXPECT_EQ(summary["converted"], 2);
        EXPECT_EQ(summary["failed"], 1);
        EXPECT_EQ(summary["skipped"], 0);
        EXPECT_EQ(summary["not_started"], 0);
        EXPECT_EQ(summary["interrupted"], false);
        EXPECT_EQ(summary["exit_code"], 1);
    }
}

// A script reads the names in the JSON and opens those files: the names are the real ones (JSON
// escapes only what JSON must), and one that is not UTF-8 comes with its bytes in hex as well. A
// second run skips every file: each line's exit_code agrees with the batch's 0.
TEST_F(BatchTest, JsonNamesAreTheRealNamesAScriptCanOpen) {
    const std::vector<std::string> names = {"back\\slash.session",
                                            "quote\"d 'single'.session",
                                            "with spaces.session",
                                            "\u00fcber gr\u00f6\u00dfe.session",
                                            "tab\tnew\nline\x1b[2J.session",
                                            "bad\xff\xfe.session",
                                            "csi\xc2\x9b"
                                            "2J\xe2\x80\xae"
                                            "txt.session"};
    std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir", "out", "--json"};
    for (const std::string& name : names) {
        sample(name, "1.3");
        arguments.push_back(name);
    }
    // The name as a script takes it from a record: from its _hex field when it has one.
    const auto name_in = [](const nlohmann::json& in_object, const std::string& in_key) {
        if (!in_object.contains(in_key + "_hex")) {
            return in_object.at(in_key).get<std::string>();
        }
        std::string bytes;
        const std::string hex = in_object.at(in_key + "_hex").get<std::string>();
        for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        }
        return bytes;
    };
    for (const int run_number : {1, 2}) {
        SCOPED_TRACE(run_number);
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), names.size() + 1) << run.out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const nlohmann::json object = parse_json(lines[i]);
            EXPECT_EQ(name_in(object, "source"), names[i]);
            EXPECT_EQ(object.contains("source_hex"), names[i].rfind("bad", 0) == 0) << lines[i];
            EXPECT_EQ(read_file(path(name_in(object, "source"))), read_file(path(names[i])));
            EXPECT_EQ(stored_version(path(name_in(object, "destination"))), "2.1");
            EXPECT_EQ(object["status"], run_number == 1 ? "converted" : "skipped");
            EXPECT_EQ(object["exit_code"], 0) << lines[i];
        }
        EXPECT_EQ(parse_json(lines.back())["summary"]["exit_code"], 0);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const nlohmann::json info = parse_json(tool({"info", name, "--json"}).out);
        EXPECT_EQ(name_in(info, "file"), name);
    }
}

// The files named in a list, on standard input ("-") or in a file (--files-from), one a line or
// NUL-separated (-0): the same batch, summary and exit status as the same names given as
// arguments. Only -0 can name a file whose name holds a line break.
TEST_F(BatchTest, ListsOnStandardInputOrInAFileGiveTheSameBatchAsArguments) {
    const std::vector<std::string> names = {"a.session", "with spaces.session", "broken.session",
                                            "c.session"};
    sample("a.session", "1.3");
    sample("with spaces.session", "1.3");
    not_a_database("broken.session");
    sample("c.session", "2.0");
    sample("two\nlines.session", "1.3");
    std::string lines_list;
    std::string null_list;
    for (const std::string& name : names) {
        lines_list += name + (name == "c.session" ? "\r\n" : "\n");
        null_list += name + '\0';
    }
    test_support::write_file(path("list.txt"), lines_list + "\n");
    test_support::write_file(path("list.nul"), null_list);
    test_support::write_file(path("newline.nul"), null_list + "two\nlines.session" + '\0');
    struct Case {
        std::string name;
        std::vector<std::string> arguments;  // after the out-dir's
        std::string standard_input;          // a file of the folder, or none
        bool with_newline_name;
    };
    std::vector<Case> cases = {
        {"arguments", names, "", false},
        {"lines on standard input", {"-"}, "list.txt", false},
        {"NUL-separated on standard input", {"-0", "-"}, "list.nul", false},
        {"--files-from", {"--files-from", "list.txt"}, "", false},
        {"--files-from -0", {"--files-from", "list.nul", "-0"}, "", false},
        {"--files-from - -0", {"--null", "--files-from", "-"}, "list.nul", false},
        {"an argument and a list", {"two\nlines.session", "--files-from", "list.txt"}, "", true},
        {"a newline in a name, as an argument", names, "", true},
        {"a newline in a name, -0", {"-0", "-"}, "newline.nul", true},
    };
    cases[7].arguments.push_back("two\nlines.session");
    const std::regex seconds(" in [0-9.]+ s$");
    std::string expected_summary;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir",
                                              "out" + std::to_string(i)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        RunSetup setup;
        setup.stdin_path = c.standard_input.empty() ? "" : path(c.standard_input);
        const ToolRun run = run_tool_with(arguments, folder(), setup);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        const std::size_t files = names.size() + (c.with_newline_name ? 1 : 0);
        EXPECT_EQ(std::regex_replace(lines[0], seconds, ""),
                  std::to_string(files) + " files: " + std::to_string(files - 1) +
                      " converted, 0 skipped, 1 failed")
            << lines[0];
        EXPECT_EQ(lines[1], "failed:");
        EXPECT_EQ(lines[2].rfind("  broken.session  ", 0), 0u) << lines[2];
        std::vector<std::string> converted = {"a.session", "c.session", "with spaces.session"};
        if (c.with_newline_name) {
            converted.insert(converted.begin() + 2, "two\nlines.session");
        }
        EXPECT_EQ(folder_entries(path("out" + std::to_string(i))), converted);
    }

    const ToolRun missing =
        tool({"batch", "--to", "2.0", "--out-dir", "out-missing", "--files-from", "nope.txt"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(lines_of(missing.err).at(0),
              "session-convert: cannot read the list 'nope.txt': No such file or directory; check "
              "the path");
    EXPECT_FALSE(std::filesystem::exists(path("out-missing")));
}

TEST_F(BatchTest, VerboseListsEveryFileInColumnsOfDisplayWidth) {
    sample("a.session", "1.3");
    // Six characters two columns wide: twelve columns for six code points and 18 bytes.
    sample("\u65e5\u672c\u8a9e\u306e\u540d\u524d.session", "2.0");
    // An e with a combining acute accent, and an o with two marks: one column each, counted by
    // grapheme.
    sample("cafe\u0301 o\u0308\u0304.session", "1.3");
    not_a_database("broken.session");
    const ToolRun run = tool({"batch", "--to", "2.0", "--out-dir", "out", "--verbose", "-j", "1",
                              "a.session", "\u65e5\u672c\u8a9e\u306e\u540d\u524d.session",
                              "cafe\u0301 o\u0308\u0304.session", "broken.session"});
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    // The status column starts at one display column on every row: after the widest name
    // (8 + 12 columns), two spaces of indent and two of gap.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"  a.session" + std::string(11, ' ') + "  ", "converted"},
        {"  \u65e5\u672c\u8a9e\u306e\u540d\u524d.session  ", "converted"},
        {"  cafe\u0301 o\u0308\u0304.session" + std::string(6, ' ') + "  ", "converted"},
        {"  broken.session" + std::string(6, ' ') + "  ", "failed"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(rows[i].first + rows[i].second, 0), 0u) << lines[i];
    }
    EXPECT_TRUE(contains(lines[4], "4 files: 3 converted, 0 skipped, 1 failed")) << lines[4];
    // Listed once: no failure block after the list.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "failed:"), 0) << run.out;
}

TEST_F(BatchTest, ProgressShowsOnATerminalOnlyWithTheCurrentFileAndTimeLeft) {
    make_good_sessions();
    sample("d.session", "1.3");
    not_a_database("broken.session");
    // One worker takes the files one after another, so there is a single current file at a time.
    // The terminal's transcript holds both the bar and the summary, which is why the two are split
    // apart below.
    const ToolRun run =
        run_tool_on_terminal({"batch", "--to", "2.0", "--out-dir", "out", "-j", "1", "a.session",
                              "b.session", "broken.session", "c.session", "d.session"},
                             folder());
    EXPECT_EQ(run.exit_code, 1) << run.out;

    // Each frame is redrawn from the start of its line and erases the rest of the last one.
    const std::string transcript = run.out;
    const std::string::size_type summary = transcript.find("5 files: ");
    ASSERT_NE(summary, std::string::npos) << transcript;
    const std::string bar_part = transcript.substr(0, summary);
    // A frame is a carriage return, a bar of 20 cells, the count, up to three optional parts and
    // the escape sequence that erases to the end of the line. Single digits are enough for five
    // files, and [a-z.] covers the names used here; a name with a digit or a dash would need a
    // wider pattern.
    const std::regex frame(
        "\\r\\[[#.]{20}\\] (\\d)/5(  (\\d) failed)?(  [0-9.]+ s left)?(  ([a-z.]+))?\\x1b\\[K");
    std::vector<int> done;
    std::vector<std::string> current;
    for (std::sregex_iterator it(bar_part.begin(), bar_part.end(), frame), end; it != end; ++it) {
        done.push_back(std::stoi((*it)[1]));
        // Group 6 is the name without its two leading spaces, as the optional parts before it take
        // groups 2 to 5. A frame that shows no file yields an empty string.
        current.push_back((*it)[6]);
    }
    // Counts 0 to 5 need six frames at least. This also ensures that bar_part is long enough for
    // the four characters cut from its end below.
    ASSERT_GE(done.size(), 6u) << "a frame at the start and one per file:\n" << bar_part;
    EXPECT_EQ(done.front(), 0);
    EXPECT_EQ(done.back(), 5);
    // Equal neighbours are allowed, because the bar may be redrawn without another file being
    // finished; only a count that goes back fails.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    for (const char* name : {"a.session", "b.session", "broken.session", "d.session"}) {
        EXPECT_NE(std::find(current.begin(), current.end(), name), current.end())
            << name << " never shown as the current file";
    }
    EXPECT_TRUE(contains(bar_part, " left")) << "no time left shown:\n" << bar_part;
    // The bar is erased before the summary, which follows on a clean line.
    EXPECT_EQ(bar_part.substr(bar_part.size() - 4), "\r\x1b[K");
    EXPECT_TRUE(contains(transcript, "5 files: 4 converted, 0 skipped, 1 failed")) << transcript;
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// One folder of mixed sessions, run with each output choice: sessions to convert, one an
// earlier run already migrated, a corrupt file and a database that is no session, under names
// with a control character, a bidi override and wide characters.
class MixedBatchTest : public CliTest {
  protected:
    // Runs anew before each test. The files made here must match kNames one for one, because the
    // expected totals of five converted, one skipped and two failed are counted from them.
    void SetUp() override {
        sample("plain-1.3.session", "1.3");
        sample("plain-2.0.session", "2.0");
        // A \x escape takes in every hexadecimal digit that follows. It ends here because "n" is
        // not one; a name going on with a letter from a to f would become a different character.
        sample("ctl\x01name.session", "1.3");
        sample("bidi\u202Ename.session", "1.3");
        sample("\u5e7b\u706f.session", "2.0");
        // What an upgrade to 2.0 makes is stamped 2.1.
        test_support::exec_sql(sample("done.session", "2.0"),
                               "UPDATE info SET schema_version_minor = 1");
        not_a_database("corrupt.session");
        database_without_info("other.session");
    }

    // The flags go between the options and the names. The output folder is a parameter because a
    // second run into the same folder would skip the outputs already there.
    std::vector<std::string> batch(const std::vector<std::string>& in_flags,
                                   const std::string& in_out) {
        std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir", in_out};
        arguments.insert(arguments.end(), in_flags.begin(), in_flags.end());
        for (const char* name : kNames) {
            arguments.push_back(name);
        }
        return arguments;
    }

    // A constexpr static member is implicitly inline since C++17, so the array needs no definition
    // outside the class.
    static constexpr const char* kNames[] = {"plain-1.3.session",    "plain-2.0.session",
                                             "ctl\x01name.session",  "bidi\u202Ename.session",
                                             "\u5e7b\u706f.session", "done.session",
                                             "corrupt.session",      "other.session"};
};

TEST_F(MixedBatchTest, EveryOutputChoiceSaysTheSameInItsOwnForm) {
    struct Case {
        std::vector<std::string> flags;
        std::size_t lines;  // on standard output
    };
    // Five converted, one skipped as already migrated, two failed.
    const std::vector<Case> cases = {
        {{}, 1 + 1 + 2 + 1 + 1},  // summary, failed: and two rows, skipped: and one row
        {{"-q"}, 1 + 1 + 2},      // the skips left out
        {{"--verbose"}, 8 + 1},   // every file, then the summary
        {{"--json"}, 8 + 1},      // a record per file, then the summary record
        {{"--strict"}, 1 + 1 + 2 + 1 + 1},
    };
    int run_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.flags));
        // The running number gives each choice a fresh folder, out1 to out5. In a shared one,
        // every choice after the first would report skips instead of conversions.
        const ToolRun run = tool(batch(c.flags, "out" + std::to_string(++run_number)));
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        // --strict prints as many lines as no flag at all: files stamped 2.1 count as what --to
        // 2.0 asks for, so there is neither a warning nor a further failure.
        EXPECT_EQ(lines_of(run.out).size(), c.lines) << run.out;
        // Nothing a terminal would act on reaches it: no raw control character, no bidi override.
        for (const std::string& raw : {std::string("\x01"), std::string("\u202E")}) {
            // JSON itself demands an escape for the control character but allows the bidi override
            // as it is, so for --json the second check asks more than valid JSON does.
            EXPECT_FALSE(contains(run.out + run.err, raw)) << run.out;
        }
        if (c.flags == std::vector<std::string>{"--json"}) {
            const std::vector<std::string> lines = lines_of(run.out);
            for (const std::string& line : lines) {
                EXPECT_TRUE(parse_json(line).is_object()) << line;
            }
            // The --json output is checked through its summary record, the other forms through the
            // sentence with the same three counts.
            const nlohmann::json summary = parse_json(lines.back())["summary"];
            EXPECT_EQ(summary["converted"], 5);
            EXPECT_EQ(summary["skipped"], 1);
            EXPECT_EQ(summary["failed"], 2);
        } else {
            EXPECT_TRUE(contains(run.out, "8 files: 5 converted, 1 skipped, 2 failed")) << run.out;
        }
    }
}

TEST_F(MixedBatchTest, RunTwiceEverythingIsSkippedOrFailsAsBefore) {
    const ToolRun first = tool(batch({}, "out"));
    EXPECT_EQ(first.exit_code, 1);
    // The converted files of the first run, converted again: each is already migrated.
    std::vector<std::string> again = {"batch", "--to", "2.0", "--out-dir", "again"};
    // Only converted files are in this folder, as skipped and failed ones leave nothing there. Two
    // of the five came from 2.0 sources and keep that stamp, so being recognised as already
    // migrated cannot depend on the 2.1 stamp alone.
    for (const std::string& name : folder_entries(path("out"))) {
        again.push_back("out/" + name);
    }
    // Five words of command and options plus five file names. A missing output would otherwise
    // show up only as a wrong count in the summary.
    ASSERT_EQ(again.size(), 5u + 5u);
    const ToolRun second = tool(again);
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_TRUE(contains(second.out, "5 files: 0 converted, 5 skipped, 0 failed")) << second.out;
    // The output folder may be absent or empty; the existence test comes first so that a missing
    // folder is never listed.
    EXPECT_FALSE(std::filesystem::exists(path("again")) && !folder_entries(path("again")).empty());
}

// As for convert, an input the library finds already migrated is skipped as such before anything
// else: nothing would be written, so what stands at its output does not matter, --force or not.
TEST_F(BatchTest, AlreadyMigratedInputIsSkippedAsSuchWhateverStandsAtItsOutput) {
    // Stamped 2.1 by an upgrade: what a conversion to 2.0 makes.
    test_support::exec_sql(sample("done.session", "2.0"),
                           "UPDATE info SET schema_version_minor = 1");
    std::filesystem::create_directory(path("out"));
    const std::string theirs = "another file\n";
    test_support::write_file(path("out/done.session"), theirs);
    const std::string skip =
        "skipped:\n  done.session  skipped 'done.session': already migrated: version 2.1 is what "
        "an upgrade to 2.0 makes; nothing was written\n";
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
        SCOPED_TRACE(testing::PrintToString(extra));
        std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir", "out"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("done.session");
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "1 files: 0 converted, 1 skipped, 0 failed")) << run.out;
        EXPECT_TRUE(contains(run.out, skip)) << run.out;
        EXPECT_EQ(read_file(path("out/done.session")), theirs);
        EXPECT_EQ(folder_entries(path("out")), std::vector<std::string>{"done.session"});
    }
}

// A result at another version than asked is a warning; --strict makes it a failure.
TEST_F(BatchTest, StrictFailsAResultAtAnotherVersionThanAsked) {
    // Stamped 2.1 by an upgrade: asked for 1.3, the default migration keeps 2.1.
    test_support::exec_sql(sample("upgraded.session", "2.0"),
                           "UPDATE info SET schema_version_minor = 1");
    // The two runs use different folders, since the strict one would otherwise find the output of
    // the first and skip the file instead of judging its version.
    const ToolRun lenient = tool({"batch", "--to", "1.3", "--out-dir", "out1", "upgraded.session"});
    EXPECT_EQ(lenient.exit_code, 0) << lenient.out;
    // The heading and the row are matched as one text, so the file has to be the first entry under
    // "warnings:".
    EXPECT_TRUE(contains(lenient.out, "warnings:\n  upgraded.session  ")) << lenient.out;
    const ToolRun strict =
        tool({"batch", "--to", "1.3", "--out-dir", "out2", "--strict", "upgraded.session"});
    EXPECT_EQ(strict.exit_code, 1) << strict.out;
}

}  // namespace
}  // namespace cli_test
