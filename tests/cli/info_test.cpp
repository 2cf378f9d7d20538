// session-convert info: what a session holds, read-only, and with --to what a conversion would do,
// tried on a temporary copy.
#include "cli/cli_fixture.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

namespace cli_test {
namespace {

using test_support::read_file;

// Runs the tool's info command on sample sessions built for each test and compares its text, its
// JSON and its exit code with what SQLite reports for the same file. The plain tests share the
// fixture's folder or make one per case, while two parameterized suites cover a view in place of
// the info table and a session that another process has open. For the latter, a forked writer sets
// up journal, locks and rows, reports that it is ready, and holds that state while the tool runs.
// Folder listings and file bytes, taken before or after a run, check that info leaves the session
// as it found it.
class InfoTest : public CliTest {};

// Keeps the order of the list, because callers compare the result with a vector element by
// element. A missing field makes at() throw, which fails the test instead of yielding an empty
// name. A null or empty list gives an empty vector.
std::vector<std::string> names_in(const nlohmann::json& in_list, const char* in_field = "name") {
    std::vector<std::string> names;
    for (const auto& entry : in_list) {
        names.push_back(entry.at(in_field).get<std::string>());
    }
    return names;
}

TEST_F(InfoTest, TextShowsVersionApplicationTypeLayoutAndTablesWithRows) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"info", "show.session"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    // An assertion that ends the test here, since indexes 0 to 4 are read below without a further
    // check.
    ASSERT_GE(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], "show.session");
    EXPECT_EQ(lines[1], "  schema version:   1.3");
    EXPECT_EQ(lines[2], "  application type: 0");
    EXPECT_EQ(lines[3], "  looks like:       a 1.3 session");
    const std::vector<std::string> tables = table_names(path("show.session"));
    EXPECT_EQ(lines[4], "  tables:           " + std::to_string(tables.size()));
    // One line per table, with the count SQLite gives.
    for (const std::string& table : tables) {
        const std::int64_t rows =
            test_support::query_int(path("show.session"), "SELECT count(*) FROM " + table);
        // The newlines at both ends tie the match to one whole output line, so a count of 2 cannot
        // match inside 12, and " +" accepts any column padding. Only exactly one row takes the
        // singular; zero prints "0 rows". The table name goes into the pattern unescaped, so the
        // sample's names must hold no regex characters.
        const std::regex line("\\n    " + table + " +" + std::to_string(rows) +
                              (rows == 1 ? " row\\n" : " rows\\n"));
        EXPECT_TRUE(std::regex_search(run.out, line)) << table << " with " << rows << " rows\n"
                                                      << run.out;
    }
}

TEST_F(InfoTest, JsonDescribesEachKnownLayout) {
    struct Case {
        std::string prepare;  // "1.3", "2.0", "default" (2.0 after the default migration), "plain"
        nlohmann::json version;
        nlohmann::json application_type;
        std::string looks_like;
    };
    // The second and third cases share version 2.0 and application type 1 and differ only in
    // looks_like, so the answer has to come from the layout and not from the version. Nested pairs
    // such as {"major", 1} become a JSON object, because each inner list has two elements and
    // starts with a string; nullptr becomes JSON null.
    const std::vector<Case> cases = {
        {"1.3", {{"major", 1}, {"minor", 3}}, 0, "1.3"},
        {"2.0", {{"major", 2}, {"minor", 0}}, 1, "2.0"},
        {"default", {{"major", 2}, {"minor", 0}}, 1, "default-migrated"},
        {"plain", nullptr, nullptr, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prepare);
        // A new folder for each case, so that s.session from one case cannot be met by the next.
        test_support::TempDir dir;
        const std::string file = dir.file("s.session");
        if (c.prepare == "plain") {
            test_support::exec_sql(file,
                                   "CREATE TABLE notes ( id integer ); INSERT INTO notes "
                                   "VALUES (1), (2);");
        } else if (c.prepare == "default") {
            // Converting a 2.0 session to 2.0 runs the default migration, which leaves the version
            // at 2.0 but changes the tables. The input has its own name because s.session must be
            // the converted output that info then reads.
            test_support::build_sample_session(dir.file("in.session"), "2.0");
            ASSERT_EQ(run_tool({"convert", "in.session", "s.session", "--to", "2.0"}, dir.path())
                          .exit_code,
                      0);
        } else {
            test_support::build_sample_session(file, c.prepare);
        }
        const ToolRun run = run_tool({"info", "s.session", "--json"}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const nlohmann::json info = parse_json(run.out);
        EXPECT_EQ(info["file"], "s.session");
        EXPECT_EQ(info["status"], "ok");
        EXPECT_EQ(info["exit_code"], 0);
        EXPECT_EQ(info["has_info_table"], c.prepare != "plain");
        EXPECT_EQ(info["info_is_view"], false);
        EXPECT_EQ(info["schema_version"], c.version);
        EXPECT_EQ(info["application_type"], c.application_type);
        EXPECT_EQ(info["looks_like"], c.looks_like);
        EXPECT_TRUE(info["conversion"].is_null());
        // The comparison includes the order, so info must list the tables in the order in which
        // table_names returns them.
        EXPECT_EQ(names_in(info["tables"]), table_names(file));
        for (const auto& table : info["tables"]) {
            EXPECT_EQ(table["rows"].get<std::int64_t>(),
                      test_support::query_int(
                          file, "SELECT count(*) FROM " + table["name"].get<std::string>()))
                << table;
        }
    }
}

// One replacement for the info table and what info must make of it. The view may be readable, may
// yield no row, or may fail when it is queried, and each outcome has its own text, JSON version
// and step.
struct ViewCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the list.
    const char* name;
    // What stands under the name info, beside the sample's own table renamed info_data.
    const char* view_sql;
    // The "schema version:" line, and schema_version in JSON.
    const char* shown;
    // JSON source text that the test parses before comparing: an object, or the word null when the
    // version cannot be read. The same goes for step, which is why its strings carry their own
    // inner quotes.
    const char* version_json;
    // The step the library runs for --to 2.0, having read the version through the view (JSON).
    const char* step;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ViewCase. Without it a parameter would be printed as raw bytes, here pointer values that can
// differ from run to run.
void PrintTo(const ViewCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class InfoThroughView : public CliTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(InfoThroughView, ReadsTheVersionThroughTheViewAsTheLibraryDoesAndSaysItIsAView) {
    const ViewCase& c = GetParam();
    const std::string file = sample("show.session", "1.3");
    // The rename has to come before the view is created, since a table and a view cannot share the
    // name info. The sample's own version row stays reachable as info_data, which is where the
    // first case's view selects from.
    test_support::exec_sql(file,
                           std::string("ALTER TABLE info RENAME TO info_data; ") + c.view_sql);

    const ToolRun text = tool({"info", "show.session"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    ASSERT_GE(lines_of(text.out).size(), 2u) << text.out;
    EXPECT_EQ(lines_of(text.out)[1], std::string("  schema version:   ") + c.shown);

    const ToolRun json = tool({"info", "show.session", "--to", "2.0", "--json"});
    const nlohmann::json info = parse_json(json.out);
    // A view does not count as the info table, so the two flags are opposites here, although
    // info_data still holds the real table.
    EXPECT_EQ(info["has_info_table"], false);
    EXPECT_EQ(info["info_is_view"], true);
    EXPECT_EQ(info["schema_version"], nlohmann::json::parse(c.version_json));
    // The library chose its step from the version it read through the same view.
    EXPECT_EQ(info["conversion"]["step"], nlohmann::json::parse(c.step)) << json.out;
}

// The wide version is 2^32 + 1: cut to 32 bits it would read as 1, so the file would pass for a
// 1.3 session and get the upgrade step. The full number and the default migration are expected
// instead. A view without rows gives -1 for both parts in JSON and "none" in text, and still has a
// step. The last two views fail when queried, so version and step are both null and the text
// quotes SQLite's message.
INSTANTIATE_TEST_SUITE_P(
    Views, InfoThroughView,
    ::testing::Values(
        ViewCase{"of_the_table", "CREATE VIEW info AS SELECT * FROM info_data",
                 "1.3 (info is a view)", R"({"major": 1, "minor": 3})", R"("upgrade")"},
        ViewCase{"of_a_wide_version",
                 "CREATE VIEW info AS SELECT 4294967297 AS schema_version_major, 3 AS "
                 "schema_version_minor, 0 AS application_type",
                 "4294967297.3 (info is a view)", R"({"major": 4294967297, "minor": 3})",
                 R"("default-migration")"},
        ViewCase{"without_rows", "CREATE VIEW info AS SELECT * FROM info_data WHERE 0",
                 "none (info is a view, which yields no row)", R"({"major": -1, "minor": -1})",
                 R"("default-migration")"},
        ViewCase{"without_the_columns", "CREATE VIEW info AS SELECT 1 AS a",
                 "unknown (info is a view whose version cannot be read: no such column: "
                 "schema_version_major)",
                 "null", "null"},
        ViewCase{"of_a_missing_table", "CREATE VIEW info AS SELECT * FROM gone",
                 "unknown (info is a view whose version cannot be read: no such table: "
                 "main.gone)",
                 "null", "null"}),
    [](const ::testing::TestParamInfo<ViewCase>& in_info) {
        return std::string(in_info.param.name);
    });

// One conversion of a sample and the changes the preview must list, each list in the order in
// which info prints it. Rebuilt tables exist under the same name before and after, so they play no
// part when the test works out the final set of tables.
struct PreviewCase {
    const char* version;
    const char* request;
    const char* step;
    // The version the trial leaves behind, which need not be the one asked for: an upgrade from
    // 1.3 to 2.0 ends at 2.1.
    nlohmann::json version_after;
    std::vector<std::string> creates;
    std::vector<std::string> rebuilds;
    std::vector<std::string> drops;
    std::vector<std::pair<std::string, std::string>> renames;
};

TEST_F(InfoTest, ToShowsWhatTheConversionWouldDoWithoutTouchingTheFile) {
    // What each step does to the sample sessions, table by table.
    const std::vector<PreviewCase> cases = {
        {"1.3",
         "2.0",
         "upgrade",
         {{"major", 2}, {"minor", 1}},
         {"chainer_recall_safe"},
         {"chainer_scope", "plug", "snapshot"},
         {"channel_recall_safe", "plug_scope", "recall_safe_fields", "recall_safe_presets"},
         {}},
        {"2.0",
         "1.3",
         "downgrade",
         {{"major", 1}, {"minor", 3}},
         {"channel_recall_safe", "plug_scope", "recall_safe_fields", "recall_safe_presets"},
         {"chainer_scope", "plug", "snapshot"},
         {"chainer_recall_safe"},
         {}},
        {"2.0",
         "2.0",
         "default-migration",
         {{"major", 2}, {"minor", 0}},
         {"recall_safe_chainer_param", "recall_safe_routing", "routing_type", "scope_chainer_param",
          "scope_routing"},
         {"mixer_settings", "snapshot"},
         {},
         {{"mixer_settings_delay_comp", "mixer_settings_delay_group_scheme"}}},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " -> " + c.request);
        test_support::TempDir dir;
        test_support::TempDir scratch;
        const std::string file = dir.file("show.session");
        test_support::build_sample_session(file, c.version);
        // Bytes and table names are both taken before the tool runs: the bytes show later that the
        // preview left the file alone, and the names are the starting point for the tables
        // expected after the real conversion.
        const std::string bytes = read_file(file);
        const std::vector<std::string> tables_before = table_names(file);

        ToolRun run;
        {
            // The override ends with this block, so the real conversion further down runs without
            // it. The result is declared outside the block to outlive it.
            const TemporaryFolderOverride tmp(scratch.path());
            run = run_tool({"info", "show.session", "--to", c.request, "--json"}, dir.path());
        }
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const nlohmann::json conversion = parse_json(run.out)["conversion"];
        // Picks the digits out of the request by position: "2.0" has '2' at index 0 and '0' at
        // index 2, which gives {"major": 2, "minor": 0}. This holds only for versions with one
        // digit on each side of the dot.
        EXPECT_EQ(conversion["to"],
                  nlohmann::json::parse(std::string("{\"major\": ") + c.request[0] +
                                        ", \"minor\": " + c.request[2] + "}"));
        EXPECT_EQ(conversion["step"], c.step);
        EXPECT_EQ(conversion["status"], "converted");
        EXPECT_EQ(conversion["version_after"], c.version_after);
        EXPECT_EQ(names_in(conversion["creates"]), c.creates);
        EXPECT_EQ(names_in(conversion["rebuilds"]), c.rebuilds);
        EXPECT_EQ(names_in(conversion["drops"]), c.drops);
        std::vector<std::pair<std::string, std::string>> renames;
        // The JSON entries name both sides, and the pair keeps them as old name, then new name,
        // which is the order the code below relies on.
        for (const auto& entry : conversion["renames"]) {
            renames.emplace_back(entry["old_name"], entry["name"]);
        }
        EXPECT_EQ(renames, c.renames);
        EXPECT_TRUE(conversion["diagnostic"].is_null());

        // Untouched: same bytes, no companion files; the temporary copy is gone.
        EXPECT_TRUE(read_file(file) == bytes);
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"show.session"}));
        EXPECT_TRUE(folder_entries(scratch.path()).empty());

        // The real conversion does what the preview said.
        ASSERT_EQ(
            run_tool({"convert", "show.session", "real.session", "--to", c.request}, dir.path())
                .exit_code,
            0);
        // Derives the final tables from the preview alone: start with the old names, take out the
        // drops, swap the renames, add the creates. For 1.3 to 2.0 that is four names out and one
        // in; for the default migration it is one swapped and five added.
        std::vector<std::string> expected = tables_before;
        for (const std::string& dropped : c.drops) {
            // Each dropped name must be among the sample's tables, because erasing the end
            // iterator is undefined. The same holds for the old names in renames.
            expected.erase(std::find(expected.begin(), expected.end(), dropped));
        }
        for (const auto& rename : c.renames) {
            expected.erase(std::find(expected.begin(), expected.end(), rename.first));
            expected.push_back(rename.second);
        }
        expected.insert(expected.end(), c.creates.begin(), c.creates.end());
        // Created and renamed tables were appended at the end, so the list has to be sorted again
        // before it is compared element by element.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(table_names(dir.file("real.session")), expected);
    }
}

TEST_F(InfoTest, ToInTextNamesTheStepAndTheChanges) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"info", "show.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The step line names the version asked for, 2.0, while the result line names the one found
    // after the trial, 2.1. The expected text is one unbroken block, so the order of these lines
    // is checked as well.
    EXPECT_TRUE(contains(run.out,
                         "conversion to 2.0 (tried on a temporary copy; the file was not "
                         "changed):\n"
                         "  step:             the upgrade step (1.3 -> 2.0)\n"
                         "  result:           converts, version 1.3 -> 2.1\n"
                         "  creates:          chainer_recall_safe (0 rows)\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out,
                         "  drops:            channel_recall_safe (2 rows), plug_scope (4 "
                         "rows), recall_safe_fields (3 rows), recall_safe_presets (2 "
                         "rows)\n"))
        << run.out;
}

// A session an earlier run already upgraded: nothing is copied or tried, and no step is named.
TEST_F(InfoTest, ToOnAnAlreadyMigratedSessionSaysThereIsNothingToDo) {
    sample("show.session", "1.3");
    ASSERT_EQ(tool({"convert", "show.session", "up.session", "--to", "2.0"}).exit_code, 0);

    // Having nothing to do counts as success, so the exit code is 0 in the same way as for a
    // conversion that works.
    const ToolRun text = tool({"info", "up.session", "--to", "2.0"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(contains(text.out,
                         "\nconversion to 2.0: nothing to do: already migrated: version 2.1 is "
                         "what an upgrade to 2.0 makes\n"))
        << text.out;
    EXPECT_FALSE(contains(text.out, "step:")) << text.out;

    const nlohmann::json info =
        parse_json(tool({"info", "up.session", "--to", "2.0", "--json"}).out);
    EXPECT_EQ(info["conversion"]["status"], "skipped");
    EXPECT_TRUE(info["conversion"]["step"].is_null());
}

TEST_F(InfoTest, ToExitsAsTheConversionWould) {
    session_failing_upgrade("broken.session");
    not_a_database("garbage.session");

    const ToolRun rolled_back = tool({"info", "broken.session", "--to", "2.0", "--json"});
    // A trial that rolls back exits with 1, and the JSON repeats that code. The upgrade is still
    // named as the step, since it was chosen and started, but there is no version after it.
    EXPECT_EQ(rolled_back.exit_code, 1);
    const nlohmann::json info = parse_json(rolled_back.out);
    EXPECT_EQ(info["exit_code"], 1);
    EXPECT_EQ(info["looks_like"], "unknown");
    EXPECT_EQ(info["conversion"]["status"], "rolled-back");
    EXPECT_EQ(info["conversion"]["step"], "upgrade");
    EXPECT_TRUE(info["conversion"]["version_after"].is_null());
    EXPECT_TRUE(
        contains(info["conversion"]["message"].get<std::string>(), "no such table: plug_scope"));
    // The library's dump appears once in JSON, inside the diagnostic field. The text runs below
    // must not show it on either stream, with or without --verbose.
    EXPECT_EQ(test_support::count_diagnostics(info["conversion"]["diagnostic"].get<std::string>()),
              1);

    const ToolRun text = tool({"info", "broken.session", "--to", "2.0"});
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_TRUE(contains(text.out, "the upgrade step (1.3 -> 2.0) would fail and be rolled back"))
        << text.out;
    EXPECT_EQ(test_support::count_diagnostics(text.out + text.err), 0);
    // The failure's facts, one a line, never the library's raw dump.
    const ToolRun verbose = tool({"info", "broken.session", "--to", "2.0", "--verbose"});
    EXPECT_EQ(test_support::count_diagnostics(verbose.out + verbose.err), 0);
    // Verbose output must be the plain output, unchanged, with these five lines after it, so any
    // change to the plain text is allowed for here but a line added in between is not.
    EXPECT_EQ(verbose.out, text.out +
                               "  failed call:      sqlite3_prepare_v2\n"
                               "  SQL:              DROP TABLE plug_scope\n"
                               "  SQLite error:     1\n"
                               "  message:          the upgrade rolled back: no such table: "
                               "plug_scope (sqlite3_prepare_v2)\n");
}

TEST_F(InfoTest, UnreadableFilesExitWith3) {
    not_a_database("garbage.session");
    std::filesystem::create_directory(path("folder"));
    struct Case {
        std::string file;
        std::string message;
    };
    // Each message is kept without its prefix: the text run adds "session-convert: " and a newline
    // on the error stream, while JSON carries the bare message on standard output.
    const std::vector<Case> cases = {
        {"missing.session",
         "cannot read 'missing.session': No such file or directory; check the path"},
        {"garbage.session",
         "cannot read 'garbage.session': SQLite error 26 (file is not a database); check that it "
         "is a mixer session file"},
        {"folder", "'folder' is a folder, not a session file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun text = tool({"info", c.file});
        EXPECT_EQ(text.exit_code, 3);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, "session-convert: " + c.message + "\n");

        const ToolRun json = tool({"info", c.file, "--json"});
        EXPECT_EQ(json.exit_code, 3);
        // Compares the whole object, so an error answer may hold these four keys and no others,
        // such as an empty table list.
        EXPECT_EQ(
            parse_json(json.out),
            nlohmann::json(
                {{"file", c.file}, {"status", "error"}, {"exit_code", 3}, {"message", c.message}}));
    }
    // Asking about missing.session must not bring it into being, which SQLite's default way of
    // opening a file could do.
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"folder", "garbage.session"}));
}

TEST_F(InfoTest, NamesWithC1AndBidiControlsReachNeitherTerminalNorJsonRaw) {
    // U+009B (CSI, "\xC2\x9B") followed by "2J" clears a terminal that reads 8-bit controls;
    // U+202E (RIGHT-TO-LEFT OVERRIDE) shows "txt.session" reversed.
    const std::string csi = "\xC2\x9B";
    const std::string rlo = "\xE2\x80\xAE";
    const std::string name = "show" + csi + "2J" + rlo + "txt.session";
    const std::string table = "notes" + csi + "31m" + rlo;
    sample(name, "1.3");
    test_support::exec_sql(path(name), "CREATE TABLE \"" + table + "\" ( id integer );");
    // What the text must show: a literal backslash, the letter u and the code point in braces. The
    // harmless characters around it, such as "2J", stay as they are.
    const std::string shown_name = "show\\u{009B}2J\\u{202E}txt.session";
    const std::string shown_table = "notes\\u{009B}31m\\u{202E}";
    // Searches for the UTF-8 byte sequences themselves, so the escaped forms do not count as a
    // hit.
    const auto has_raw_controls = [&](const std::string& in_output) {
        return contains(in_output, csi) || contains(in_output, rlo);
    };

    const ToolRun text = tool({"info", name});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_FALSE(has_raw_controls(text.out + text.err)) << text.out;
    EXPECT_EQ(lines_of(text.out).at(0), shown_name);
    EXPECT_TRUE(contains(text.out, "\n    " + shown_table + " ")) << text.out;

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", name, "--json"},
          std::vector<std::string>{"info", name, "--json", "--to", "2.0"}}) {
        // The trace gives the number of arguments, 3 or 5, which tells the two runs apart without
        // printing the raw control characters into the test log.
        SCOPED_TRACE(arguments.size());
        const ToolRun json = tool(arguments);
        EXPECT_EQ(json.exit_code, 0) << json.err;
        EXPECT_FALSE(has_raw_controls(json.out + json.err)) << json.out;
        const nlohmann::json info = parse_json(json.out);
        // JSON carries the real names: a parser reads the characters, escaped as JSON escapes.
        EXPECT_EQ(info["file"], name);
        EXPECT_NE(std::find(info["tables"].begin(), info["tables"].end(),
                            nlohmann::json({{"name", table}, {"rows", 0}})),
                  info["tables"].end())
            << info["tables"];
    }

    // A file that is not a session, under such a name: the error names it escaped as well.
    not_a_database(name + ".bad");
    const ToolRun error = tool({"info", name + ".bad", "--json"});
    EXPECT_EQ(error.exit_code, 3);
    EXPECT_FALSE(has_raw_controls(error.out + error.err)) << error.out;
    EXPECT_EQ(parse_json(error.out)["file"], name + ".bad");
}

// A writer in another process (forked): it opens the session in the given journal and locking
// mode, commits one row to snapshot and, when asked, begins a write transaction with one more
// row; then it tells the test it is ready and holds its locks until the test lets it go on (two
// pipes, no sleeps). Its exit status says whether every statement succeeded.
class WriterProcess {
  public:
    // in_crash: the writer ends without closing the database, as if it had crashed.
    WriterProcess(const std::string& in_path, bool in_wal, bool in_exclusive, bool in_hold_open,
                  bool in_crash = false) {
        // In both pipes index 0 is the end to read from and index 1 the end to write to. The child
        // answers through ready, and the parent releases it through go.
        int ready[2];
        int go[2];
        // On this path m_pid keeps its -1, so ready() is false and finish() returns -1 without
        // waiting for anything.
        if (::pipe(ready) != 0 || ::pipe(go) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        m_pid = ::fork();
        // The child closes its own copy of go[1]; otherwise its read on go[0] would not see the
        // end of the pipe when the parent closes that end. Leaving through _exit skips destructors
        // and exit handlers, so the child does not clean up folders or flush buffers it inherited
        // from the test.
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::_exit(
                run_child(in_path, in_wal, in_exclusive, in_hold_open, in_crash, ready[1], go[0]));
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        // The read blocks until the child has answered or is gone. Since the parent has closed its
        // copy of ready[1], a child that dies early makes the read return 0, which counts as not
        // ready, as does the answer '0'. A failed fork ends up here in the same way.
        char answer = 0;
        m_ready = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }

    // Covers a test that an assertion ends early: the child is still released and waited for.
    // After an explicit finish() this call does nothing.
    ~WriterProcess() { finish(); }
    // A copy would close the same descriptor and wait for the same child a second time.
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    bool ready() const { return m_ready; }

    // Lets the writer commit its open transaction and close; its exit status (0: all went well).
    int finish() {
        // Makes repeated calls harmless: once the child has been waited for, or if none was
        // started, the stored status is returned.
        if (m_pid <= 0) {
            return m_status;
        }
        ::close(m_go);
        // Closing m_go above is the signal itself, with no byte sent: the child's read returns 0
        // and it goes on. The wait then lasts until the child has committed and ended.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        // A child ended by a signal is reported the way a shell does it, as 128 plus the signal
        // number, so signal 9 gives 137 and cannot be taken for success.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

  private:
    static int run_child(const std::string& in_path, bool in_wal, bool in_exclusive,
                         bool in_hold_open, bool in_crash, int in_ready, int in_go) {
        sqlite3* db = nullptr;
        // Opened without the create flag, so a wrong path fails instead of making an empty
        // database.
        bool ok =
            sqlite3_open_v2(in_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        // After the first failure ok stays false and the remaining statements are skipped, so a
        // later success cannot hide an earlier error.
        const auto exec = [&](const std::string& in_sql) {
            ok = ok && sqlite3_exec(db, in_sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        };
        // Exclusive before WAL: the WAL index then lives in the writer's memory, without -shm.
        exec(std::string("PRAGMA locking_mode = ") + (in_exclusive ? "EXCLUSIVE" : "NORMAL"));
        exec(std::string("PRAGMA journal_mode = ") + (in_wal ? "WAL" : "DELETE"));
        // Keeps committed pages in the -wal instead of having them copied into the database at a
        // commit. In WAL mode a reader therefore has to take the -wal into account to see row 70.
        // It has no effect with a rollback journal.
        exec("PRAGMA wal_autocheckpoint = 0");
        // The one row a reader must see in addition to the sample's. In exclusive mode this first
        // write also takes the lock that is then kept after the commit.
        exec("INSERT INTO snapshot (id, number, name) VALUES (70, 700, 'committed')");
        if (in_hold_open) {
            // IMMEDIATE takes the write lock at BEGIN. Row 71 stays invisible to other connections
            // until the COMMIT that follows the test's release.
            exec(
                "BEGIN IMMEDIATE; "
                "INSERT INTO snapshot (id, number, name) VALUES (71, 710, 'not committed')");
        }
        // Sent only after the statements above have run, so the locks and rows are in place by the
        // time the constructor returns in the test.
        const char answer = ok ? '1' : '0';
        ok = ::write(in_ready, &answer, 1) == 1 && ok;
        char ignored = 0;
        // Waits without using a byte's value: the loop ends when the parent closes its end, or on
        // a read error.
        while (::read(in_go, &ignored, 1) > 0) {
        }
        if (in_hold_open) {
            exec("COMMIT");
        }
        // Returns without sqlite3_close, because closing the last connection would checkpoint the
        // -wal and delete it, and the file left behind is what the caller wants to see.
        if (in_crash) {
            return ok ? 0 : 1;
        }
        // The close comes first in the expression, so it runs even when an earlier statement
        // failed.
        ok = sqlite3_close(db) == SQLITE_OK && ok;
        return ok ? 0 : 1;
    }

    // Above zero only while there is a child still to be waited for.
    int m_pid = -1;
    int m_go = -1;
    bool m_ready = false;
    int m_status = -1;
};

struct WriterCase {
    bool wal;
    bool exclusive;
    bool hold_open;
};

// Builds the test name from the three flags; {true, false, true} gives
// WalNormalHoldingAWriteTransaction. The eight cases differ in at least one flag, so the names are
// unique, as GoogleTest requires.
std::string writer_case_name(const testing::TestParamInfo<WriterCase>& in_info) {
    return std::string(in_info.param.wal ? "Wal" : "Rollback") +
           (in_info.param.exclusive ? "Exclusive" : "Normal") +
           (in_info.param.hold_open ? "HoldingAWriteTransaction" : "IdleBetweenCommits");
}

class InfoWhileWritten : public CliTest, public testing::WithParamInterface<WriterCase> {};

// info on a session that another process is writing: the committed state (exit 0) or "in use by
// another process" (exit 4), never "malformed", never exit 3, and nothing new beside the file.
TEST_P(InfoWhileWritten, ReadsTheCommittedStateOrSaysTheFileIsInUse) {
    const WriterCase c = GetParam();
    const std::string file = sample("show.session", "1.3");
    const std::int64_t snapshots = test_support::query_int(file, "SELECT count(*) FROM snapshot");
    const std::vector<std::string> tables = table_names(file);
    // From here on only the tool reads the file until the writer is gone: what it prints is
    // all that is checked.
    WriterProcess writer(file, c.wal, c.exclusive, c.hold_open);
    ASSERT_TRUE(writer.ready());
    const std::vector<std::string> entries = folder_entries(folder());

    // The writer in exclusive locking mode holds SQLite's exclusive lock from its first commit
    // on: nothing can read the file consistently. Otherwise the committed row is there and the
    // open transaction's row is not.
    const bool in_use = c.exclusive;
    const std::string in_use_message =
        "session-convert: 'show.session' is in use by another process, which holds it locked; "
        "try again once it has closed the file\n";

    const ToolRun text = tool({"info", "show.session"});
    EXPECT_FALSE(contains(text.out + text.err, "malformed")) << text.err;
    EXPECT_NE(text.exit_code, 3) << text.err;
    if (in_use) {
        EXPECT_EQ(text.exit_code, 4);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, in_use_message);
    } else {
        EXPECT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(text.err, "");
        const std::vector<std::string> lines = lines_of(text.out);
        ASSERT_GE(lines.size(), 5u) << text.out;
        EXPECT_EQ(lines[1], "  schema version:   1.3");
        EXPECT_EQ(lines[3], "  looks like:       a 1.3 session");
        EXPECT_EQ(lines[4], "  tables:           " + std::to_string(tables.size()));
        // One more than the sample holds: row 70 is counted, and row 71 is not, even in the cases
        // where it has been inserted and waits for its commit.
        EXPECT_TRUE(std::regex_search(
            text.out, std::regex("\\n    snapshot +" + std::to_string(snapshots + 1) + " rows\\n")))
            << text.out;
    }

    const ToolRun json = tool({"info", "show.session", "--json"});
    EXPECT_FALSE(contains(json.out + json.err, "malformed")) << json.out;
    // With --json the error stream stays empty even when the file is in use; the message is part
    // of the object on standard output.
    EXPECT_EQ(json.err, "");
    const nlohmann::json info = parse_json(json.out);
    if (in_use) {
        EXPECT_EQ(json.exit_code, 4);
        EXPECT_EQ(info["status"], "error");
        EXPECT_EQ(info["exit_code"], 4);
        EXPECT_TRUE(contains(info["message"].get<std::string>(), "in use by another process"))
            << info;
    } else {
        EXPECT_EQ(json.exit_code, 0);
        EXPECT_EQ(info["status"], "ok");
        EXPECT_EQ(info["schema_version"], nlohmann::json({{"major", 1}, {"minor", 3}}));
        EXPECT_EQ(names_in(info["tables"]), tables);
        for (const auto& entry : info["tables"]) {
            if (entry["name"] == "snapshot") {
                EXPECT_EQ(entry["rows"], snapshots + 1);
            }
        }
    }

    // Nothing new beside the file (the writer's own -journal, -wal or -shm were there before).
    EXPECT_EQ(folder_entries(folder()), entries);
    // Has to come before the queries below: it lets the writer commit and release its locks, and
    // only then may the test open the file itself. The count then grows by 1, or by 2 when row 71
    // was pending.
    EXPECT_EQ(writer.finish(), 0) << "the writer failed";
    EXPECT_EQ(test_support::query(file, "PRAGMA integrity_check").at(0).at(0).bytes, "ok");
    EXPECT_EQ(test_support::query_int(file, "SELECT count(*) FROM snapshot"),
              snapshots + (c.hold_open ? 2 : 1));
}

// All eight combinations of the three flags, given in the order WAL, exclusive locking, open
// transaction.
INSTANTIATE_TEST_SUITE_P(
    JournalLockAndState, InfoWhileWritten,
    testing::Values(WriterCase{false, false, false}, WriterCase{false, false, true},
                    WriterCase{false, true, false}, WriterCase{false, true, true},
                    WriterCase{true, false, false}, WriterCase{true, false, true},
                    WriterCase{true, true, false}, WriterCase{true, true, true}),
    writer_case_name);

TEST_F(InfoTest, WalSessionAtRestIsReadWithoutMakingCompanions) {
    // A WAL session without -wal or -shm, and one whose -wal a writer left without a -shm.
    const std::string file = sample("show.session", "1.3");
    const std::int64_t snapshots = test_support::query_int(file, "SELECT count(*) FROM snapshot");
    // The WAL setting is stored in the database file, so it lasts after the connection closes,
    // while -wal and -shm go away with the last connection. The next assertion checks that this is
    // the starting state.
    test_support::exec_sql(file, "PRAGMA journal_mode = WAL;");
    ASSERT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
    const ToolRun at_rest = tool({"info", "show.session", "--json"});
    EXPECT_EQ(at_rest.exit_code, 0) << at_rest.err;
    EXPECT_EQ(parse_json(at_rest.out)["schema_version"],
              nlohmann::json({{"major", 1}, {"minor", 3}}));
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));

    {
        // A writer in WAL mode and exclusive locking mode that dies leaves its -wal, with the
        // committed row, and no -shm.
        WriterProcess writer(file, true, true, false, true);
        // finish() gives 0 here although the writer does not close the database, since the crash
        // path still reports whether its statements succeeded.
        ASSERT_TRUE(writer.ready());
        ASSERT_EQ(writer.finish(), 0);
    }
    ASSERT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"show.session", "show.session-wal"}));
    const ToolRun with_wal = tool({"info", "show.session", "--json"});
    EXPECT_EQ(with_wal.exit_code, 0) << with_wal.err;
    // Kept in a variable: a range over a part of a temporary would outlive the temporary.
    const nlohmann::json described = parse_json(with_wal.out);
    // The extra row exists only in the -wal, so counting it proves that info read that file and
    // not just the database.
    for (const auto& entry : described["tables"]) {
        if (entry["name"] == "snapshot") {
            EXPECT_EQ(entry["rows"], snapshots + 1);
        }
    }
    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"show.session", "show.session-wal"}));
    // Must stay after the folder check: this is an ordinary SQLite read, and a connection that may
    // write can recover the -wal and remove it on closing.
    EXPECT_EQ(test_support::query_int(file, "SELECT count(*) FROM snapshot"), snapshots + 1);
}

TEST_F(InfoTest, MissingTemporaryFolderIsOneLineAndTheRestIsShown) {
    sample("show.session", "1.3");
    const std::string missing = path("no-such-folder");
    // Lives until the end of the test, so every run below sees the missing folder.
    const TemporaryFolderOverride tmp(missing);
    const std::string reason = "cannot make a temporary folder in '" + missing +
                               "' (TMPDIR): No such file or directory; set TMPDIR to a folder "
                               "that exists";

    // Without --to nothing needs the temporary folder.
    const ToolRun plain = tool({"info", "show.session"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(lines_of(plain.out).at(1), "  schema version:   1.3");

    // With --to: all of info, then one line that says the conversion was not tried and why.
    const ToolRun text = tool({"info", "show.session", "--to", "2.0"});
    // The exit code reports the trial that could not be made, yet the error stream is empty,
    // because the reason is the last line of the normal output.
    EXPECT_EQ(text.exit_code, 3);
    EXPECT_EQ(text.err, "");
    EXPECT_FALSE(contains(text.out + text.err, "temp_directory_path")) << text.err;
    const std::vector<std::string> lines = lines_of(text.out);
    ASSERT_GE(lines.size(), 6u) << text.out;
    EXPECT_EQ(lines[1], "  schema version:   1.3");
    EXPECT_EQ(lines[3], "  looks like:       a 1.3 session");
    EXPECT_EQ(lines.back(), "conversion to 2.0: the conversion was not tried: " + reason);
    // Apart from that last line, the output must equal that of the run without --to, line for
    // line.
    EXPECT_EQ(lines_of(plain.out), std::vector<std::string>(lines.begin(), lines.end() - 1));

    const ToolRun json = tool({"info", "show.session", "--to", "2.0", "--json"});
    EXPECT_EQ(json.exit_code, 3);
    const nlohmann::json info = parse_json(json.out);
    // The top-level status stays "ok" because the session itself was read; the failure shows in
    // exit_code and in the conversion object.
    EXPECT_EQ(info["status"], "ok");
    EXPECT_EQ(info["exit_code"], 3);
    EXPECT_EQ(info["schema_version"], nlohmann::json({{"major", 1}, {"minor", 3}}));
    EXPECT_FALSE(info["tables"].empty());
    EXPECT_EQ(info["conversion"]["status"], "error");
    EXPECT_EQ(info["conversion"]["message"], "the conversion was not tried: " + reason);

    const ToolRun quiet = tool({"info", "show.session", "--to", "2.0", "--quiet"});
    EXPECT_EQ(quiet.exit_code, 3);
    EXPECT_EQ(quiet.out, "");
    // With --quiet there is no normal output to carry the reason, so it moves to the error stream
    // with the tool's prefix.
    EXPECT_EQ(quiet.err, "session-convert: the conversion was not tried: " + reason + "\n");

    // The tool must report the missing folder and not create it.
    EXPECT_FALSE(test_support::file_exists(missing));
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
}

}  // namespace
}  // namespace cli_test
