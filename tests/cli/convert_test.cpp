// session-convert convert (and its bare form): each step, the refusals that protect the user's
// files, the errors that leave the library, rolled-back steps, and the JSON report.
#include "cli/cli_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace cli_test {
namespace {

using test_support::read_file;

class ConvertTest : public CliTest {};

struct StepCase {
    const char* source_version;
    const char* request;
    const char* step_words;  // as the success line names the step
    const char* version_after;
    std::vector<std::string> tables_gone;
    std::vector<std::string> tables_new;
};

TEST_F(ConvertTest, EachStepConvertsAndSaysWhichRanWithTheVersionBeforeAndAfter) {
    const std::vector<StepCase> cases = {
        {"1.3",
         "2.0",
         "the upgrade step (1.3 -> 2.0)",
         "2.1",
         {"recall_safe_presets", "recall_safe_fields", "plug_scope", "channel_recall_safe"},
         {"chainer_recall_safe"}},
        {"2.0",
         "1.3",
         "the downgrade step (2.0 -> 1.3)",
         "1.3",
         {"chainer_recall_safe"},
         {"recall_safe_presets", "recall_safe_fields", "plug_scope", "channel_recall_safe"}},
        {"2.0",
         "2.0",
         "the default migration",
         "2.0",
         {"mixer_settings_delay_comp"},
         {"routing_type", "scope_routing", "mixer_settings_delay_group_scheme"}},
        {"1.3",
         "2.1",
         "the default migration",
         "1.3",
         {"mixer_settings_delay_comp"},
         {"routing_type", "recall_safe_chainer_param"}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.source_version) + " -> " + c.request);
        test_support::TempDir dir;
        const std::string source = dir.file("show.session");
        test_support::build_sample_session(source, c.source_version);
        const std::string source_bytes = read_file(source);

        const ToolRun run = run_tool(
            {"convert", "show.session", "converted.session", "--to", c.request}, dir.path());

        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "converted 'show.session' to 'converted.session' with " +
                               std::string(c.step_words) + ": version " + c.source_version +
                               " -> " + c.version_after + "\n");
        const std::string converted = dir.file("converted.session");
        EXPECT_EQ(stored_version(converted), c.version_after);
        const std::vector<std::string> tables = table_names(converted);
        for (const std::string& gone : c.tables_gone) {
            EXPECT_EQ(std::count(tables.begin(), tables.end(), gone), 0) << gone;
        }
        for (const std::string& added : c.tables_new) {
            EXPECT_EQ(std::count(tables.begin(), tables.end(), added), 1) << added;
        }
        EXPECT_TRUE(read_file(source) == source_bytes) << "the source was modified";
        // Nothing else: no temporary file, no journal.
        EXPECT_EQ(folder_entries(dir.path()),
                  (std::vector<std::string>{"converted.session", "show.session"}));
    }
}

TEST_F(ConvertTest, BareFormIsConvert) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"show.session", "converted.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "upgrade step")) << run.out;
    EXPECT_EQ(stored_version(path("converted.session")), "2.1");
}

TEST_F(ConvertTest, BareFormTakesFilesAfterDoubleDash) {
    sample("-show.session", "1.3");
    const ToolRun run = tool({"--to", "2.0", "--", "-show.session", "-out.session"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stored_version(path("-out.session")), "2.1");
}

TEST_F(ConvertTest, QuietPrintsNothingOnSuccess) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"convert", "show.session", "out.session", "--to", "2.0", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(stored_version(path("out.session")), "2.1");
}

TEST_F(ConvertTest, ApplicationTypeIsTheSessionsOwnUnlessGiven) {
    struct Case {
        const char* version;
        const char* request;
        std::vector<std::string> extra;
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
        const std::string dest = "out" + std::to_string(index++) + ".session";
        sample(source, c.version);
        std::vector<std::string> arguments = {"convert", source, dest, "--to", c.request};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = tool(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(test_support::query_int(path(dest), "SELECT application_type FROM info"),
                  c.expected)
            << c.version << " " << testing::PrintToString(c.extra);
    }
}

TEST_F(ConvertTest, ExistingDestinationIsReplacedOnlyWithForce) {
    sample("show.session", "1.3");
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

TEST_F(ConvertTest, SameFileHoweverSpelledNeedsInPlace) {
    for (const std::string& spelling :
         {std::string("show.session"), std::string("./show.session"), std::string("ABSOLUTE"),
          std::string("link.session"), std::string("hard.session")}) {
        SCOPED_TRACE(spelling);
        test_support::TempDir dir;
        const std::string source = dir.file("show.session");
        test_support::build_sample_session(source, "1.3");
        const std::string bytes = read_file(source);
        ASSERT_EQ(::symlink("show.session", dir.file("link.session").c_str()), 0);
        ASSERT_EQ(::link(source.c_str(), dir.file("hard.session").c_str()), 0);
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
                  "converted 'show.session' in place with the upgrade step (1.3 -> 2.0): "
                  "version 1.3 -> 2.1\n");
        EXPECT_EQ(stored_version(source), "2.1");
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.session")));
        EXPECT_EQ(folder_entries(dir.path()),
                  (std::vector<std::string>{"hard.session", "link.session", "show.session"}));
    }
}

TEST_F(ConvertTest, InPlaceWithoutDestinationConvertsTheSource) {
    const std::string source = sample("show.session", "2.0");
    const ToolRun run = tool({"convert", "show.session", "--to", "1.3", "--in-place"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stored_version(source), "1.3");
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
}

TEST_F(ConvertTest, InPlaceWithAnotherFileIsRefused) {
    sample("show.session", "1.3");
    const ToolRun run =
        tool({"convert", "show.session", "other.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "not the same file")) << run.err;
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
}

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
    const std::vector<Case> cases = {
        {"missing.session", "out.session",
         "cannot read 'missing.session': No such file or directory; check the path" + hint},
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
        const auto before = folder_entries(folder());
        const ToolRun run = tool({"convert", c.source, c.dest, "--to", "2.0"});
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "session-convert: " + c.expected + "\n");
        EXPECT_EQ(folder_entries(folder()), before) << "a failed conversion left a file behind";
    }
}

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
    EXPECT_EQ(test_support::count_diagnostics(plain.err), 0);

    const ToolRun verbose =
        tool({"convert", "broken.session", "out.session", "--to", "2.0", "--verbose"});
    EXPECT_EQ(verbose.exit_code, 1);
    EXPECT_EQ(test_support::count_diagnostics(verbose.err), 1) << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "tag_errinfo_sqlite_err_msg")) << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "DROP TABLE plug_scope")) << verbose.err;

    EXPECT_TRUE(read_file(source) == bytes);
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"broken.session"}));
}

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

TEST_F(ConvertTest, RolledBackInPlaceConversionLeavesTheFileUnchanged) {
    const std::string source = session_failing_upgrade("broken.session");
    const test_support::DatabaseDump before = test_support::dump_database(source);
    const ToolRun run = tool({"convert", "broken.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "the file is unchanged")) << run.err;
    EXPECT_TRUE(test_support::dump_database(source) == before);
}

TEST_F(ConvertTest, JsonReportsOneObjectWithStableFields) {
    sample("show.session", "1.3");
    session_failing_upgrade("broken.session");
    not_a_database("garbage.session");

    const ToolRun ok = tool({"convert", "show.session", "out.session", "--to", "2.0", "--json"});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.err, "");
    const nlohmann::json converted = parse_json(ok.out);
    EXPECT_EQ(converted, nlohmann::json::parse(R"({
                  "source": "show.session", "destination": "out.session",
                  "status": "converted", "exit_code": 0, "step": "upgrade",
                  "version_before": {"major": 1, "minor": 3},
                  "version_after": {"major": 2, "minor": 1},
                  "application_type_before": 0, "application_type_after": 0,
                  "message": "converted 'show.session' to 'out.session' with the upgrade step (1.3 -> 2.0): version 1.3 -> 2.1",
                  "diagnostic": null})"));

    const ToolRun rolled_back =
        tool({"convert", "broken.session", "out2.session", "--to", "2.0", "--json"});
    EXPECT_EQ(rolled_back.exit_code, 1);
    EXPECT_EQ(rolled_back.err, "");
    const nlohmann::json failed = parse_json(rolled_back.out);
    EXPECT_EQ(failed["status"], "rolled-back");
    EXPECT_EQ(failed["exit_code"], 1);
    EXPECT_EQ(failed["step"], "upgrade");
    EXPECT_EQ(failed["version_before"], nlohmann::json::parse(R"({"major": 1, "minor": 3})"));
    EXPECT_TRUE(failed["version_after"].is_null());
    ASSERT_TRUE(failed["diagnostic"].is_string());
    EXPECT_EQ(test_support::count_diagnostics(failed["diagnostic"].get<std::string>()), 1);
    EXPECT_TRUE(contains(failed["message"].get<std::string>(), "no such table: plug_scope"));

    const ToolRun error =
        tool({"convert", "garbage.session", "out3.session", "--to", "2.0", "--json"});
    EXPECT_EQ(error.exit_code, 3);
    const nlohmann::json broken = parse_json(error.out);
    EXPECT_EQ(broken["status"], "error");
    EXPECT_EQ(broken["exit_code"], 3);
    EXPECT_TRUE(broken["step"].is_null());
    EXPECT_TRUE(broken["version_before"].is_null());
    EXPECT_TRUE(contains(broken["message"].get<std::string>(), "file is not a database"));

    const ToolRun refused =
        tool({"convert", "show.session", "out.session", "--to", "2.0", "--json"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(parse_json(refused.out)["status"], "refused");
}

}  // namespace
}  // namespace cli_test
