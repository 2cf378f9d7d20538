// session-convert convert (and its bare form): each step, the refusals that protect the user's
// files, the errors that leave the library, rolled-back steps, and the JSON report.
#include "cli/cli_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace cli_test {
namespace {

using test_support::read_file;

// Drives the session-convert program on real SQLite session files and checks what its caller can
// see: the exit code, standard output, standard error, the files in the folder and the contents of
// the result. A test builds its input with the fixture or test_support helpers, runs the tool with
// relative names, then reads the written file back through helpers such as stored_version and
// table_names. Tests whose cases reuse the same file names give each case its own TempDir and call
// run_tool; the others share the fixture's folder through tool, sample and path, so the files one
// run leaves there are visible to the next.
class ConvertTest : public CliTest {};

// What --verbose adds for the upgrade that fails at its DROP TABLE plug_scope.
const std::string kFailedUpgradeFacts =
    "  failed call:      sqlite3_prepare_v2\n"
    "  SQL:              DROP TABLE plug_scope\n"
    "  SQLite error:     1\n"
    "  message:          the upgrade rolled back: no such table: plug_scope (sqlite3_prepare_v2)\n";

// One row of the step table. The request goes to --to and is not always the version that results:
// a 1.3 session asked for 2.0 ends at 2.1. Tables named in neither list are not checked, so the
// lists need not describe the whole schema.
struct StepCase {
    const char* source_version;
    const char* request;
    const char* result_words;  // what the success line says after "by the "
    const char* version_after;
    // Looked for in the result alone, so a row tells something only if the source sample really
    // has these tables.
    std::vector<std::string> tables_gone;
    std::vector<std::string> tables_new;
};

// The rows pair both samples with both targets. Different versions run the upgrade or the
// downgrade; equal versions run the default migration, which changes tables but leaves the version
// number alone.
TEST_F(ConvertTest, EachStepConvertsAndSaysWhichRanAndTheVersionAfter) {
    const std::vector<StepCase> cases = {
        {"1.3",
         "2.0",
         "upgrade: version 1.3 -> 2.1",
         "2.1",
         {"recall_safe_presets", "recall_safe_fields", "plug_scope", "channel_recall_safe"},
         {"chainer_recall_safe"}},
        {"2.0",
         "1.3",
         "downgrade: version 2.0 -> 1.3",
         "1.3",
         {"chainer_recall_safe"},
         {"recall_safe_presets", "recall_safe_fields", "plug_scope", "channel_recall_safe"}},
        {"2.0",
         "2.0",
         "default migration: version stays 2.0 (adds tempo, routing and chainer-parameter "
         "scopes)",
         "2.0",
         {"mixer_settings_delay_comp"},
         {"routing_type", "scope_routing", "mixer_settings_delay_group_scheme"}},
        {"1.3",
         "1.3",
         "default migration: version stays 1.3 (adds tempo, routing and chainer-parameter "
         "scopes)",
         "1.3",
         {"mixer_settings_delay_comp"},
         {"routing_type", "recall_safe_chainer_param"}},
    };
    // Each case needs a fresh folder because all of them write converted.session, and a
    // destination left by an earlier case would be refused without --force.
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.source_version) + " -> " + c.request);
        test_support::TempDir dir;
        const std::string source = dir.file("show.session");
        test_support::build_sample_session(source, c.source_version);
        // Taken before the tool runs, so that the comparison after the run can show a change to
        // the source.
        const std::string source_bytes = read_file(source);

        // The working folder is the temporary one and the names are relative, because the tool
        // repeats names as they were given. That lets the expected success line be spelled out
        // without the random folder path.
        const ToolRun run = run_tool(
            {"convert", "show.session", "converted.session", "--to", c.request}, dir.path());

        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "converted 'show.session' to 'converted.session' by the " +
                               std::string(c.result_words) + "\n");
        const std::string converted = dir.file("converted.session");
        EXPECT_EQ(stored_version(converted), c.version_after);
        const std::vector<std::string> tables = table_names(converted);
        // A name in either list is counted over all tables of the result: 0 for a dropped table,
        // exactly 1 for an added one.
        for (const std::string& gone : c.tables_gone) {
            EXPECT_EQ(std::count(tables.begin(), tables.end(), gone), 0) << gone;
        }
        for (const std::string& added : c.tables_new) {
            EXPECT_EQ(std::count(tables.begin(), tables.end(), added), 1) << added;
        }
        // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both binary
        // files into the test log on a mismatch.
        EXPECT_TRUE(read_file(source) == source_bytes) << "the source was modified";
        // Nothing else: no temporary file, no journal.
        EXPECT_EQ(folder_entries(dir.path()),
                  (std::vector<std::string>{"converted.session", "show.session"}));
    }
}

// With no command word in front, the first argument is a file name and the tool must still run
// convert. The version check on the result shows that the step really ran, beyond the wording of
// the output.
TEST_F(ConvertTest, BareFormIsConvert) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"show.session", "converted.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "by the upgrade: version 1.3 -> 2.1")) << run.out;
    EXPECT_EQ(stored_version(path("converted.session")), "2.1");
}

// Both file names begin with a dash and would otherwise look like options. Everything after the
// double dash is taken as a file, so --to and its value have to stand before it.
TEST_F(ConvertTest, BareFormTakesFilesAfterDoubleDash) {
    sample("-show.session", "1.3");
    const ToolRun run = tool({"--to", "2.0", "--", "-show.session", "-out.session"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stored_version(path("-out.session")), "2.1");
}

// A host's own index, trigger and view go with the step's rebuild and drops: convert and batch
// name them in one warning line (also with --quiet), the result is written all the same, and
// --strict makes that exit 1. A session without them converts without the warning.
TEST_F(ConvertTest, WhatTheStepDroppedOfTheHostsOwnIsNamedAndFailsStrict) {
    const std::string host_session = sample("host.session", "1.3");
    // The view reads plug_scope, a table the upgrade drops, which is why its entry in the warning
    // carries a reason. The index and the trigger sit on snapshot and plug, and are reported with
    // their table instead.
    test_support::exec_sql(
        host_session,
        "CREATE INDEX host_snapshot_number ON snapshot ( number ); "
        "CREATE TRIGGER host_plug_added AFTER INSERT ON plug BEGIN SELECT 1; END; "
        "CREATE VIEW host_scopes AS SELECT * FROM plug_scope;");
    sample("plain.session", "1.3");
    // Shared by the convert and batch rows, which differ only in what stands before it. The order
    // is part of the expectation: index, then trigger, then view.
    const std::string lost =
        "lost what the host added: index host_snapshot_number on snapshot, trigger "
        "host_plug_added on plug, view host_scopes (no such table: main.plug_scope)";
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string warning;  // the line on standard error, or on standard output for batch
        std::string result;
    };
    // Every row writes to a destination of its own, since they share one folder and an existing
    // file would be refused. The last row is the control: --strict with nothing lost still exits 0
    // and prints no warning.
    const std::vector<Case> cases = {
        {{"convert", "host.session", "a.session", "--to", "2.0", "-q"},
         0,
         "session-convert: warning: 'a.session' " + lost,
         "a.session"},
        {{"convert", "host.session", "b.session", "--to", "2.0", "--strict"},
         1,
         "session-convert: warning: 'b.session' " + lost,
         "b.session"},
        {{"batch", "--to", "2.0", "--out-dir", "out1", "host.session", "plain.session"},
         0,
         "  host.session  warning: 'out1/host.session' " + lost,
         "out1/host.session"},
        {{"batch", "--to", "2.0", "--out-dir", "out2", "--strict", "host.session", "plain.session"},
         1,
         "  host.session  warning: 'out2/host.session' " + lost,
         "out2/host.session"},
        {{"convert", "plain.session", "c.session", "--to", "2.0", "--strict"}, 0, "", "c.session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        // Checked for the rows that exit 1 as well: --strict changes the exit code, not whether
        // the result is written.
        EXPECT_EQ(stored_version(path(c.result)), "2.1");
        if (c.warning.empty()) {
            EXPECT_EQ(run.err, "");
        } else if (c.arguments[0] == "convert") {
            EXPECT_EQ(run.err, c.warning + "\n");
        } else {
            // Batch reports on standard output: one line first, then the heading, then one line
            // per warning. Two sessions were given but three lines are expected, because
            // plain.session has nothing to warn about.
            const std::vector<std::string> lines = lines_of(run.out);
            // Must be an ASSERT, as the next two checks index into the vector and would read past
            // its end if there were fewer lines.
            ASSERT_EQ(lines.size(), 3u) << run.out;
            EXPECT_EQ(lines[1], "warnings:");
            EXPECT_EQ(lines[2], c.warning);
        }
    }
    // The JSON report lists the same three losses as objects. The comparison is exact, so it also
    // fixes which keys appear: the index and trigger have a table and no reason, the view a reason
    // and no table.
    const nlohmann::json object =
        parse_json(tool({"convert", "host.session", "d.session", "--to", "2.0", "--json"}).out);
    EXPECT_EQ(object["dropped"],
              nlohmann::json::parse(R"([{"type": "index", "name": "host_snapshot_number", "table":
                 "snapshot"}, {"type": "trigger", "name": "host_plug_added", "table": "plug"},
                 {"type": "view", "name": "host_scopes", "reason": "no such table: main.plug_scope"}])"));
}

// Unlike the rows with a warning above, this conversion loses nothing, so --quiet must leave both
// streams empty. The stored version proves that silence does not mean the step was skipped.
TEST_F(ConvertTest, QuietPrintsNothingOnSuccess) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"convert", "show.session", "out.session", "--to", "2.0", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(stored_version(path("out.session")), "2.1");
}

// Without --app-type the value in the source is carried over, in either direction. With it, the
// option decides: a 2.0 sample holding 1 ends at 0 when 0 is given.
TEST_F(ConvertTest, ApplicationTypeIsTheSessionsOwnUnlessGiven) {
    struct Case {
        const char* version;
        const char* request;
        std::vector<std::string> extra;
        // The application_type stored in the result's info table. It need not equal the number on
        // the command line: the row that passes 7 expects 1.
        std::int64_t expected;
    };
    // The 1.3 sample records application type 0, the 2.0 sample 1.
    const std::vector<Case> cases = {
        {"1.3", "2.0", {}, 0},
        {"1.3", "2.0", {"--app-type", "7"}, 1},
        {"2.0", "1.3", {}, 1},
        {"2.0", "1.3", {"--app-type", "0"}, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string source = "in" + std::to_string(index) + ".session";
        // The increment sits in the second name so that source and destination share a number: in0
        // with out0, then in1 with out1. The distinct names keep the cases apart in the shared
        // folder.
        const std::string dest = "out" + std::to_string(index++) + ".session";
        sample(source, c.version);
        std::vector<std::string> arguments = {"convert", source, dest, "--to", c.request};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = tool(arguments);
        // Stops the test on a failed conversion, because the query below needs the destination to
        // exist.
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(test_support::query_int(path(dest), "SELECT application_type FROM info"),
                  c.expected)
            << c.version << " " << testing::PrintToString(c.extra);
    }
}

// Runs the same command twice on the same pair, first without --force and then with it. The
// refusal must leave the old file byte for byte as it was.
TEST_F(ConvertTest, ExistingDestinationIsReplacedOnlyWithForce) {
    sample("show.session", "1.3");
    // Built at 2.0 on purpose: the forced run produces 2.1, so the version read afterwards tells
    // the new file from the old one.
    const std::string old_dest = sample("old.session", "2.0");
    const std::string old_bytes = read_file(old_dest);

    const ToolRun refused = tool({"convert", "show.session", "old.session", "--to", "2.0"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "session-convert: 'old.session' exists; add --force to replace it\n");
    EXPECT_TRUE(read_file(old_dest) == old_bytes);

    const ToolRun forced =
        tool({"convert", "show.session", "old.session", "--to", "2.0", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(stored_version(old_dest), "2.1");
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"old.session", "show.session"}));
}

// Covers five ways to name the source as its own destination: the plain name, a dot path, the
// absolute path, a symbolic link and a hard link. Each is first refused without --in-place, then
// accepted with it; the second run relies on the first having changed nothing.
TEST_F(ConvertTest, SameFileHoweverSpelledNeedsInPlace) {
    for (const std::string& spelling :
         {std::string("show.session"), std::string("./show.session"), std::string("ABSOLUTE"),
          std::string("link.session"), std::string("hard.session")}) {
        SCOPED_TRACE(spelling);
        test_support::TempDir dir;
        const std::string source = dir.file("show.session");
        test_support::build_sample_session(source, "1.3");
        const std::string bytes = read_file(source);
        // The link target is relative and is resolved from the link's own folder, so it reaches
        // show.session in this case's temporary directory.
        ASSERT_EQ(::symlink("show.session", dir.file("link.session").c_str()), 0);
        // A hard link is a second directory entry for the same inode. Resolving paths cannot
        // reveal that the two names are one file; their device and inode numbers can.
        ASSERT_EQ(::link(source.c_str(), dir.file("hard.session").c_str()), 0);
        // ABSOLUTE is a marker, not a file name. The real path is known only once the temporary
        // folder exists, so it is filled in here.
        const std::string destination = spelling == "ABSOLUTE" ? source : spelling;

        const ToolRun run =
            run_tool({"convert", "show.session", destination, "--to", "2.0"}, dir.path());
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, "same file")) << run.err;
        EXPECT_TRUE(contains(run.err, "--in-place")) << run.err;
        EXPECT_TRUE(read_file(source) == bytes) << "the source was modified";

        // With --in-place every spelling converts the source's own entry, and a link stays one.
        const ToolRun in_place = run_tool(
            {"convert", "show.session", destination, "--to", "2.0", "--in-place"}, dir.path());
        EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
        EXPECT_EQ(in_place.out,
                  "converted 'show.session' in place by the upgrade: version 1.3 -> 2.1\n");
        // Read through the source's own name whichever spelling was given. The success line
        // likewise names the source and not the alias.
        EXPECT_EQ(stored_version(source), "2.1");
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.session")));
        EXPECT_EQ(folder_entries(dir.path()),
                  (std::vector<std::string>{"hard.session", "link.session", "show.session"}));
    }
}

// With --in-place the destination may be left out altogether. The run is a downgrade, so in-place
// conversion is covered in both directions across the tests.
TEST_F(ConvertTest, InPlaceWithoutDestinationConvertsTheSource) {
    const std::string source = sample("show.session", "2.0");
    const ToolRun run = tool({"convert", "show.session", "--to", "1.3", "--in-place"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stored_version(source), "1.3");
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
}

// Naming a different destination contradicts --in-place, so the tool refuses with exit 1 instead
// of picking one of the two meanings. The folder list shows that other.session was not created.
TEST_F(ConvertTest, InPlaceWithAnotherFileIsRefused) {
    sample("show.session", "1.3");
    const ToolRun run =
        tool({"convert", "show.session", "other.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "not the same file")) << run.err;
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
}

// --force lets a conversion replace a file, never a folder. The folder must also stay empty:
// unlike cp, the tool does not place the result inside a directory given as the destination.
TEST_F(ConvertTest, DestinationFolderIsRefusedEvenWithForce) {
    sample("show.session", "1.3");
    std::filesystem::create_directory(path("target"));
    for (const bool force : {false, true}) {
        std::vector<std::string> arguments = {"convert", "show.session", "target", "--to", "2.0"};
        if (force) {
            arguments.push_back("--force");
        }
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 1) << force;
        EXPECT_TRUE(contains(run.err, "'target' is a folder")) << run.err;
        EXPECT_TRUE(std::filesystem::is_directory(path("target")));
        EXPECT_TRUE(std::filesystem::is_empty(path("target")));
    }
}

// Exit code 3 separates these errors from refusals and rolled-back steps, which exit 1. The whole
// line is compared, so a change in wording, quoting or the trailing hint shows up here.
TEST_F(ConvertTest, ErrorsLeavingTheLibraryExitWith3AndOneLineSayingWhatAndWhy) {
    sample("show.session", "1.3");
    not_a_database("garbage.session");
    database_without_info("plain.db");
    struct Case {
        std::string source;
        std::string dest;
        std::string expected;  // the whole message after "session-convert: "
    };
    // The library's report gives the codes, the call and the SQL; its one-line message stands
    // in the parentheses.
    const std::string hint = " (--verbose shows the library's diagnostic)";
    // The hint ends each message except the one for the source that does not exist. Three rows
    // share out.session, which works because none of these runs may create it.
    const std::vector<Case> cases = {
        {"missing.session", "out.session",
         "cannot read 'missing.session': No such file or directory; check the path"},
        {"garbage.session", "out.session",
         "cannot convert 'garbage.session': SQLite error 26 (sqlite3_prepare_v2 failed: file is "
         "not a database) in sqlite3_prepare_v2 of \"SELECT schema_version_major FROM info\"; "
         "check that it is a mixer session file" +
             hint},
        {"plain.db", "out.session",
         "cannot convert 'plain.db': SQLite error 1 (sqlite3_prepare_v2 failed: no such table: "
         "info) in sqlite3_prepare_v2 of \"SELECT schema_version_major FROM info\"; check that "
         "it is a mixer session file" +
             hint},
        {"show.session", "no-such-folder/out.session",
         "cannot write 'no-such-folder/out.session': No such file or directory; check the path" +
             hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.dest);
        // The folder already holds the input files, so the list taken before each run is the
        // baseline. An output, a temporary file or a newly made no-such-folder would make the
        // lists differ.
        const auto before = folder_entries(folder());
        const ToolRun run = tool({"convert", c.source, c.dest, "--to", "2.0"});
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "session-convert: " + c.expected + "\n");
        EXPECT_EQ(folder_entries(folder()), before) << "a failed conversion left a file behind";
    }
}

// Converts the same broken session twice, with and without --verbose, and derives the second
// expectation from the first output. The fixture's session is at 1.3 and makes the upgrade fail on
// the absent plug_scope table.
TEST_F(ConvertTest, RolledBackStepExitsWith1AndShowsTheDiagnosticOnlyWhenVerbose) {
    const std::string source = session_failing_upgrade("broken.session");
    const std::string bytes = read_file(source);

    const ToolRun plain = tool({"convert", "broken.session", "out.session", "--to", "2.0"});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.out, "");
    ASSERT_EQ(lines_of(plain.err).size(), 1u) << plain.err;
    EXPECT_TRUE(contains(plain.err,
                         "the upgrade step (1.3 -> 2.0) failed on 'broken.session' and "
                         "was rolled back: SQLite error 1 ("))
        << plain.err;
    EXPECT_TRUE(contains(plain.err, "no such table: plug_scope")) << plain.err;
    EXPECT_TRUE(contains(plain.err, "nothing was written to 'out.session'")) << plain.err;
    // The short message quotes SQLite's error but must not contain the library's own multi-line
    // report.
    EXPECT_EQ(test_support::count_diagnostics(plain.err), 0);

    const ToolRun verbose =
        tool({"convert", "broken.session", "out.session", "--to", "2.0", "--verbose"});
    EXPECT_EQ(verbose.exit_code, 1);
    // The failure's facts, one a line, never the library's raw dump.
    const std::string hint = " (--verbose shows the library's diagnostic)\n";
    // Confirms that the plain message really ends with the hint before its length is cut off
    // below. The size test comes first because the sizes are unsigned and a shorter message would
    // wrap around in the subtraction.
    ASSERT_TRUE(plain.err.size() > hint.size() &&
                plain.err.compare(plain.err.size() - hint.size(), hint.size(), hint) == 0)
        << plain.err;
    // The verbose output is the plain line without its hint, a newline, and then the facts. The
    // hint constant includes the final newline, so cutting it removes that too and it has to be
    // added back.
    EXPECT_EQ(verbose.err,
              plain.err.substr(0, plain.err.size() - hint.size()) + "\n" + kFailedUpgradeFacts);

    EXPECT_TRUE(read_file(source) == bytes);
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"broken.session"}));
}

// --force permits replacing old.session, yet a step that rolls back must not cost the user that
// file. The old destination therefore has to survive until the conversion has succeeded.
TEST_F(ConvertTest, FailedConversionKeepsAnExistingDestinationAsItWas) {
    session_failing_upgrade("broken.session");
    const std::string old_dest = sample("old.session", "2.0");
    const std::string old_bytes = read_file(old_dest);
    const ToolRun run =
        tool({"convert", "broken.session", "old.session", "--to", "2.0", "--force"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(read_file(old_dest) == old_bytes);
    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"broken.session", "old.session"}));
}

// Compares database dumps instead of raw bytes: the promise tested here is that the contents are
// the same after the rollback, not that the file has an identical byte layout.
TEST_F(ConvertTest, RolledBackInPlaceConversionLeavesTheFileUnchanged) {
    const std::string source = session_failing_upgrade("broken.session");
    const test_support::DatabaseDump before = test_support::dump_database(source);
    const ToolRun run = tool({"convert", "broken.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "the file is unchanged")) << run.err;
    EXPECT_TRUE(test_support::dump_database(source) == before);
}

// Goes through the four outcomes converted, rolled-back, error and refused, in that order. With
// --json the message belongs in the object, so standard error is expected empty for the successful
// and the rolled-back run.
TEST_F(ConvertTest, JsonReportsOneObjectWithStableFields) {
    sample("show.session", "1.3");
    session_failing_upgrade("broken.session");
    not_a_database("garbage.session");

    const ToolRun ok = tool({"convert", "show.session", "out.session", "--to", "2.0", "--json"});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.err, "");
    const nlohmann::json converted = parse_json(ok.out);
    // The entire object is compared, so adding, renaming or dropping a field fails the test.
    // Fields with nothing to report are still present, as null or an empty list.
    EXPECT_EQ(converted, nlohmann::json::parse(R"({
                  "source": "show.session", "destination": "out.session",
                  "status": "converted", "exit_code": 0, "step": "upgrade",
                  "version_before": {"major": 1, "minor": 3},
                  "version_after": {"major": 2, "minor": 1},
                  "application_type_before": 0, "application_type_after": 0,
                  "message": "converted 'show.session' to 'out.session' by the upgrade: version 1.3 -> 2.1",
                  "warning": null, "dropped": [], "diagnostic": null})"));

    const ToolRun rolled_back =
        tool({"convert", "broken.session", "out2.session", "--to", "2.0", "--json"});
    EXPECT_EQ(rolled_back.exit_code, 1);
    EXPECT_EQ(rolled_back.err, "");
    const nlohmann::json failed = parse_json(rolled_back.out);
    EXPECT_EQ(failed["status"], "rolled-back");
    EXPECT_EQ(failed["exit_code"], 1);
    // A rolled-back step is still named and version_before is known, because the session could be
    // read. version_after is null since no converted file exists.
    EXPECT_EQ(failed["step"], "upgrade");
    EXPECT_EQ(failed["version_before"], nlohmann::json::parse(R"({"major": 1, "minor": 3})"));
    EXPECT_TRUE(failed["version_after"].is_null());
    ASSERT_TRUE(failed["diagnostic"].is_string());
    // The JSON report carries the library's diagnostic without --verbose, unlike the text output,
    // where the count is 0.
    EXPECT_EQ(test_support::count_diagnostics(failed["diagnostic"].get<std::string>()), 1);
    EXPECT_TRUE(contains(failed["message"].get<std::string>(), "no such table: plug_scope"));

    const ToolRun error =
        tool({"convert", "garbage.session", "out3.session", "--to", "2.0", "--json"});
    EXPECT_EQ(error.exit_code, 3);
    const nlohmann::json broken = parse_json(error.out);
    EXPECT_EQ(broken["status"], "error");
    EXPECT_EQ(broken["exit_code"], 3);
    // Here the failure comes before the version can be read, so both the step and version_before
    // are null. That tells an unreadable file from a step that began and rolled back.
    EXPECT_TRUE(broken["step"].is_null());
    EXPECT_TRUE(broken["version_before"].is_null());
    EXPECT_TRUE(contains(broken["message"].get<std::string>(), "file is not a database"));

    // Depends on the first run of this test having written out.session: the same command again
    // meets an existing destination and is refused.
    const ToolRun refused =
        tool({"convert", "show.session", "out.session", "--to", "2.0", "--json"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(parse_json(refused.out)["status"], "refused");
}

// What the default migration says it did to a session at in_version.
std::string kept(const std::string& in_version) {
    // The version is the one the session has, not the one requested: a 2.1 session asked for 1.3
    // reports that it stays 2.1.
    return "default migration: version stays " + in_version +
           " (adds tempo, routing and chainer-parameter scopes)";
}

nlohmann::json version_json(const std::string& in_version) {
    // Takes one digit at position 0 and one at position 2, so it suits versions with single-digit
    // parts. A trailing m is ignored: both "2.1" and "2.1m" give major 2, minor 1. An empty string
    // makes stoi throw.
    return {{"major", std::stoi(in_version.substr(0, 1))},
            {"minor", std::stoi(in_version.substr(2, 1))}};
}

// Builds show.session in in_folder as a session of in_kind: "1.3" or "2.0" (the samples),
// "2.1" (the 1.3 sample upgraded), "2.0m" and "2.1m" (the 2.0 and 2.1 sessions after the
// default migration). The conversions are the tool's own, in place.
void make_session(const std::string& in_folder, const std::string& in_kind) {
    const std::string file = in_folder + "/show.session";
    // Drops the m suffix, leaving the version the finished file must have: "2.1m" becomes "2.1".
    const std::string version = in_kind.substr(0, 3);
    const bool upgraded = version == "2.1";
    test_support::build_sample_session(file, upgraded ? "1.3" : version);
    // The --to values to apply in turn. "1.3" and "2.0" need none, "2.1" needs 2.0, and "2.0m"
    // needs 2.0 as well. "2.1m" needs 2.0 and then 1.3: the first takes the 1.3 sample to 2.1, the
    // second runs the default migration there and keeps 2.1.
    std::vector<std::string> targets;
    if (upgraded) {
        targets.push_back("2.0");
    }
    if (in_kind.back() == 'm') {
        targets.push_back(upgraded ? "1.3" : "2.0");
    }
    for (const std::string& target : targets) {
        const ToolRun run =
            run_tool({"convert", "show.session", "--to", target, "--in-place"}, in_folder);
        // A failed ASSERT returns from this helper only, not from the test that called it. Callers
        // therefore check HasFatalFailure before they use the session.
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    ASSERT_EQ(stored_version(file), version);
    const std::vector<std::string> tables = table_names(file);
    // The routing_type table serves as the mark of the default migration: present once in the m
    // kinds, absent in the others. Without this check a wrongly built session would make the later
    // tests misleading.
    ASSERT_EQ(std::count(tables.begin(), tables.end(), "routing_type"),
              in_kind.back() == 'm' ? 1 : 0);
    ASSERT_EQ(folder_entries(in_folder), std::vector<std::string>{"show.session"});
}

// One combination of session and request with its expected outcome. An empty step marks a skipped
// session, and version_after is then empty too; warns is independent of both, as a skipped session
// can warn as well.
struct RequestCase {
    const char* session;  // as make_session builds it
    const char* request;
    // Converted: the text after "by the "; skipped: the text after "already migrated: ".
    std::string words;
    // The JSON step of a converted session; empty when skipped.
    const char* step;
    // The version the written file has; empty when nothing is written.
    const char* version_after;
    // Whether the file is left at 2.1 while 1.3 was asked for.
    bool warns;
};

// Crosses the five kinds of session with both targets, and runs each pair plainly, with --strict,
// and with --strict and --json. The runs share a source but have their own destinations, so none
// meets the output of another.
TEST_F(ConvertTest, EachSessionAndRequestSaysWhatRanOrWhyNothingHadTo) {
    const std::vector<RequestCase> cases = {
        {"1.3", "1.3", kept("1.3"), "default-migration", "1.3", false},
        {"1.3", "2.0", "upgrade: version 1.3 -> 2.1", "upgrade", "2.1", false},
        {"2.0", "1.3", "downgrade: version 2.0 -> 1.3", "downgrade", "1.3", false},
        {"2.0", "2.0", kept("2.0"), "default-migration", "2.0", false},
        {"2.1", "1.3", kept("2.1"), "default-migration", "2.1", true},
        {"2.1", "2.0", "version 2.1 is what an upgrade to 2.0 makes", "", "", false},
        {"2.0m", "1.3", "downgrade: version 2.0 -> 1.3", "downgrade", "1.3", false},
        {"2.0m", "2.0", "the default migration's tables are there", "", "", false},
        {"2.1m", "1.3", "the default migration's tables are there", "", "", true},
        {"2.1m", "2.0", "version 2.1 is what an upgrade to 2.0 makes", "", "", false},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(std::string(c.session) + " --to " + c.request);
        test_support::TempDir dir;
        make_session(dir.path(), c.session);
        // Leaves the test if make_session failed, since its ASSERT ended only the helper and the
        // session may be half built.
        if (HasFatalFailure()) {
            return;
        }
        const std::string source_bytes = read_file(dir.file("show.session"));
        // Taken from the row's step, and used below to choose between the converted and the
        // skipped form of every expectation.
        const bool converts = std::string(c.step) != "";
        // The line on standard output and the warning on standard error, for a destination.
        const auto line = [&](const std::string& in_destination) {
            return converts
                       ? "converted 'show.session' to '" + in_destination + "' by the " + c.words
                       : "skipped 'show.session': already migrated: " + c.words +
                             "; nothing was written";
        };
        // The warning names the file that ends up at 2.1. For "2.1" asked for 1.3 that is the new
        // destination; for "2.1m" nothing is written, so it is show.session itself.
        const auto warning = [&](const std::string& in_destination) {
            return "warning: '" + (converts ? in_destination : std::string("show.session")) +
                   "' is at version 2.1, not the 1.3 asked for; the default migration keeps "
                   "the version";
        };

        const ToolRun run =
            run_tool({"convert", "show.session", "out.session", "--to", c.request}, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, line("out.session") + "\n");
        EXPECT_EQ(run.err, c.warns ? "session-convert: " + warning("out.session") + "\n" : "");
        if (converts) {
            EXPECT_EQ(stored_version(dir.file("out.session")), c.version_after);
        } else {
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"show.session"})
                << "an already migrated session left a file";
        }

        const ToolRun strict =
            run_tool({"convert", "show.session", "strict.session", "--to", c.request, "--strict"},
                     dir.path());
        // --strict turns the warning into exit 1 for converted and skipped sessions alike. For a
        // converted one the file is still written, which the folder list at the end of the loop
        // confirms.
        EXPECT_EQ(strict.exit_code, c.warns ? 1 : 0) << strict.err;
        EXPECT_EQ(strict.err,
                  c.warns ? "session-convert: " + warning("strict.session") + "\n" : "");

        const ToolRun json = run_tool(
            {"convert", "show.session", "json.session", "--to", c.request, "--strict", "--json"},
            dir.path());
        EXPECT_EQ(json.exit_code, c.warns ? 1 : 0) << json.err;
        // Even with a warning nothing goes to standard error here; the text is in the object's
        // warning field, without the program name in front.
        EXPECT_EQ(json.err, "");
        const nlohmann::json object = parse_json(json.out);
        EXPECT_EQ(object["status"], converts ? "converted" : "skipped");
        EXPECT_EQ(object["exit_code"], c.warns ? 1 : 0);
        EXPECT_EQ(object["step"], converts ? nlohmann::json(c.step) : nlohmann::json(nullptr));
        EXPECT_EQ(object["version_before"], version_json(c.session));
        // version_json is reached only for a converted session. A skipped row has an empty
        // version_after, which could not be parsed, and expects null.
        EXPECT_EQ(object["version_after"],
                  converts ? version_json(c.version_after) : nlohmann::json(nullptr));
        EXPECT_EQ(object["message"], line("json.session"));
        EXPECT_EQ(object["warning"],
                  c.warns ? nlohmann::json(warning("json.session")) : nlohmann::json(nullptr));

        EXPECT_TRUE(read_file(dir.file("show.session")) == source_bytes)
            << "the source was modified";
        // All three runs are accounted for at once: either each left exactly its own destination,
        // or none left anything. The names are in alphabetical order because the lists are
        // compared element by element.
        const std::vector<std::string> expected =
            converts ? std::vector<std::string>{"json.session", "out.session", "show.session",
                                                "strict.session"}
                     : std::vector<std::string>{"show.session"};
        EXPECT_EQ(folder_entries(dir.path()), expected);
    }
}

// A 2.1 session asked for 2.0 has nothing to do, and that outcome takes precedence over the
// refusal for an existing destination: the run exits 0 without --force and old.session stays
// untouched. In place, the source must keep its exact bytes.
TEST_F(ConvertTest, AlreadyMigratedLeavesAnExistingDestinationAndAnInPlaceSourceAsTheyWere) {
    make_session(folder(), "2.1");
    ASSERT_FALSE(HasFatalFailure());
    const std::string source_bytes = read_file(path("show.session"));
    const std::string old_bytes = read_file(sample("old.session", "2.0"));

    const ToolRun existing = tool({"convert", "show.session", "old.session", "--to", "2.0"});
    EXPECT_EQ(existing.exit_code, 0) << existing.err;
    EXPECT_TRUE(contains(existing.out, "already migrated")) << existing.out;
    EXPECT_TRUE(read_file(path("old.session")) == old_bytes);

    const ToolRun in_place = tool({"convert", "show.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
    EXPECT_TRUE(contains(in_place.out, "already migrated")) << in_place.out;
    EXPECT_TRUE(read_file(path("show.session")) == source_bytes);
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"old.session", "show.session"}));
}

TEST_F(ConvertTest, AlreadyMigratedWalSessionIsReadWithoutLeavingAnythingBesideIt) {
    make_session(folder(), "2.0m");
    ASSERT_FALSE(HasFatalFailure());
    // WAL mode is recorded in the database file and persists after the connection closes. Reading
    // such a file normally creates -wal and -shm files beside it, which is what the tool must not
    // leave behind.
    test_support::exec_sql(path("show.session"), "PRAGMA journal_mode = WAL");
    // SQLite removes the -wal and -shm files when the last connection closes cleanly. Checking
    // that now means any extra file found after the run came from the tool.
    ASSERT_EQ(folder_entries(folder()), std::vector<std::string>{"show.session"});

    const ToolRun run = tool({"convert", "show.session", "out.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "already migrated: the default migration's tables are there"))
        << run.out;
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"show.session"});
}

// Leaves show.session in in_folder upgraded (2.1, with snapshots up to 400) and with the hot
// journal of a writer that never finished beside it: the file holds part of an uncommitted
// change (version 7.x, renamed snapshots), the journal the pages it overwrote.
void make_upgraded_with_hot_journal(const std::string& in_folder) {
    const std::string work = in_folder + "/work.session";
    test_support::build_sample_session(work, "1.3");
    // Enough rows that renaming every snapshot touches many pages, more than the writer's tiny
    // cache can hold.
    test_support::add_snapshots(work, 400);
    const ToolRun upgrade =
        run_tool({"convert", "work.session", "--to", "2.0", "--in-place"}, in_folder);
    ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err;
    sqlite3* writer = nullptr;
    // The connection stays open with its transaction unfinished while the files are copied;
    // closing it or rolling back earlier would undo the state the copies must capture.
    ASSERT_EQ(sqlite3_open_v2(work.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // A page cache of one page spills the change into the file before the commit.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA cache_size = 1; BEGIN; "
                           "UPDATE info SET schema_version_major = 7; "
                           "UPDATE snapshot SET name = 'uncommitted' || id;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The copies hold no lock: their journal is hot.
    std::filesystem::copy_file(work, in_folder + "/show.session");
    // SQLite finds a rollback journal by the database name with -journal added, so the copy has to
    // be renamed to match show.session. Both copies must be made before the ROLLBACK, which
    // restores the work file and deletes its journal.
    std::filesystem::copy_file(work + "-journal", in_folder + "/show.session-journal");
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    std::filesystem::remove(work);
    // The work file and its journal must be gone, leaving only the pair the test needs.
    ASSERT_EQ(folder_entries(in_folder),
              (std::vector<std::string>{"show.session", "show.session-journal"}));
}

// The last committed state decides, also with a hot journal beside the session: the library's
// inspection plays the journal into a private copy, and the session and its journal stay as they
// are.
TEST_F(ConvertTest, AlreadyMigratedSessionWithAHotJournalIsSkippedAndLeftAsItIs) {
    make_upgraded_with_hot_journal(folder());
    ASSERT_FALSE(HasFatalFailure());
    // Both files are recorded, because opening the session normally for reading and writing would
    // play the journal back, changing the session and deleting the journal.
    const std::string session_bytes = read_file(path("show.session"));
    const std::string journal_bytes = read_file(path("show.session-journal"));

    const ToolRun run = tool({"convert", "show.session", "out.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The version in this line shows that the journal was taken into account: the main file by
    // itself holds the uncommitted major version 7, while the last committed state is 2.1.
    EXPECT_EQ(run.out,
              "skipped 'show.session': already migrated: version 2.1 is what an upgrade to 2.0 "
              "makes; nothing was written\n");
    EXPECT_EQ(run.err, "");

    // info --to asks the same question of the library, and gives the same answer.
    const ToolRun info = tool({"info", "show.session", "--to", "2.0"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_TRUE(contains(info.out,
                         "\nconversion to 2.0: nothing to do: already migrated: version 2.1 is "
                         "what an upgrade to 2.0 makes\n"))
        << info.out;

    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"show.session", "show.session-journal"}));
    EXPECT_TRUE(read_file(path("show.session")) == session_bytes);
    EXPECT_TRUE(read_file(path("show.session-journal")) == journal_bytes);
}

// On a terminal a progress line shows each phase of the conversion as the library reports it,
// its share done never going back within a phase, and is erased before the result line; with
// --quiet there is none. (Off a terminal there is none either: the other tests read an empty
// standard error.)
TEST_F(ConvertTest, ProgressOnATerminalShowsEachPhaseAndIsErasedBeforeTheResult) {
    struct Case {
        std::vector<std::string> arguments;
        bool progress;
        std::string result;  // what follows the progress line
    };
    // The results end in a carriage return and a newline because a terminal by default turns each
    // newline written to it into that pair.
    const std::vector<Case> cases = {
        {{"convert", "show.session", "out.session", "--to", "2.0"},
         true,
         "converted 'show.session' to 'out.session' by the upgrade: version 1.3 -> 2.1\r\n"},
        {{"convert", "show.session", "--to", "2.0", "--in-place"},
         true,
         "converted 'show.session' in place by the upgrade: version 1.3 -> 2.1\r\n"},
        {{"convert", "show.session", "quiet.session", "--to", "2.0", "--quiet"}, false, ""},
    };
    // One drawn state of the progress line: a carriage return to the start, a bar of 20
    // characters, the phase, the percentage, the file name, and the escape sequence that erases to
    // the end of the line. The groups capture the phase and the percentage.
    const std::regex frame(
        "\\r\\[[#.]{20}\\] (copying|converting|finishing) (\\d+)%  show\\.session\\x1b\\[K");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        test_support::TempDir dir;
        test_support::build_sample_session(dir.file("show.session"), "1.3");
        const ToolRun run = run_tool_on_terminal(c.arguments, dir.path());
        EXPECT_EQ(run.exit_code, 0) << run.out;
        const std::string& transcript = run.out;

        std::vector<std::string> phases;
        std::size_t frames_end = 0;
        // Starts below zero so that a first frame at 0% passes the check.
        int last_percent = -1;
        for (std::sregex_iterator it(transcript.begin(), transcript.end(), frame), end; it != end;
             ++it) {
            const std::string phase = (*it)[1];
            const int percent = std::stoi((*it)[2]);
            // A change of phase records the new name and resets the percentage, as each phase
            // counts from the start again. A phase that came back later would be recorded a second
            // time and fail the comparison of the list.
            if (phases.empty() || phases.back() != phase) {
                phases.push_back(phase);
                last_percent = -1;
            }
            EXPECT_GE(percent, last_percent) << transcript;
            last_percent = percent;
            // The match position counts from the start of the transcript, so after the loop this
            // is the offset just past the last frame.
            frames_end = static_cast<std::size_t>(it->position() + it->length());
        }
        // With --quiet the transcript must be entirely empty, so a stray escape sequence that the
        // pattern does not recognise would fail as well.
        if (!c.progress) {
            EXPECT_EQ(phases, std::vector<std::string>()) << transcript;
            EXPECT_EQ(transcript, c.result);
            continue;
        }
        EXPECT_EQ(phases, (std::vector<std::string>{"copying", "converting", "finishing"}))
            << transcript;
        // Nothing but frames before the last one, then the line erased, then the result.
        EXPECT_EQ(std::regex_replace(transcript.substr(0, frames_end), frame, ""), "");
        // The erase sequence comes directly after the last frame, and the result line directly
        // after that, so no remains of the bar stay on the screen.
        EXPECT_EQ(transcript.substr(frames_end), "\r\x1b[K" + c.result);
    }
}

// Convert, info and batch must reject an unsupported target alike, with exit code 2 and before
// anything is written. 2.1 is among the rejected values although an upgrade produces it: it is a
// result, not a target that can be asked for.
TEST_F(ConvertTest, ToTakesOnlyTheVersionsTheLibraryConvertsTo) {
    sample("a.session", "1.3");
    const std::string hint = "use 1.3 or 2.0";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"convert", "a.session", "b.session"},
          std::vector<std::string>{"info", "a.session"},
          std::vector<std::string>{"batch", "--out-dir", "out", "a.session"}}) {
        for (const std::string version : {"7.7", "2.1", "1.3.0"}) {
            SCOPED_TRACE(command.front() + " --to " + version);
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--to", version});
            const ToolRun run = tool(arguments);
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.out, "");
            // The check for no lines avoids indexing an empty vector; the comparison below then
            // fails with a readable message.
            const std::string first_line = lines_of(run.err).empty() ? "" : lines_of(run.err)[0];
            // 1.3.0 does not have the form of a version and gets the message about the format,
            // while 7.7 and 2.1 are well formed but unsupported. Both messages name the accepted
            // values.
            if (version == "1.3.0") {
                EXPECT_TRUE(contains(first_line, "--to: expected MAJOR.MINOR")) << first_line;
                EXPECT_TRUE(contains(first_line, hint)) << first_line;
            } else {
                EXPECT_EQ(first_line, "session-convert: --to: " + version +
                                          " is not a version this tool converts to; " + hint);
            }
            // For batch this also shows that the output folder is not created when the arguments
            // are rejected.
            EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"a.session"});
        }
    }
    // The help text has to name the same two targets as the error hint, so the two cannot drift
    // apart unnoticed.
    const ToolRun help = tool({"convert", "--help"});
    EXPECT_TRUE(contains(help.out, "1.3 or 2.0")) << help.out;
    EXPECT_TRUE(contains(help.out, "--strict")) << help.out;
}

}  // namespace
}  // namespace cli_test
