// session-convert info: what a session holds, read-only, and with --to what a conversion would do,
// tried on a temporary copy.
#include "cli/cli_fixture.h"

#include <cstdlib>
#include <regex>

namespace cli_test {
namespace {

using test_support::read_file;

class InfoTest : public CliTest {};

// The temporary folder the tool sees, for the lifetime of the object.
class TemporaryFolderOverride {
  public:
    explicit TemporaryFolderOverride(const std::string& in_folder) {
        const char* previous = std::getenv("TMPDIR");
        m_had_previous = previous != nullptr;
        if (m_had_previous) {
            m_previous = previous;
        }
        ::setenv("TMPDIR", in_folder.c_str(), 1);
    }
    ~TemporaryFolderOverride() {
        if (m_had_previous) {
            ::setenv("TMPDIR", m_previous.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

  private:
    bool m_had_previous = false;
    std::string m_previous;
};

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
    const std::vector<Case> cases = {
        {"1.3", {{"major", 1}, {"minor", 3}}, 0, "1.3"},
        {"2.0", {{"major", 2}, {"minor", 0}}, 1, "2.0"},
        {"default", {{"major", 2}, {"minor", 0}}, 1, "default-migrated"},
        {"plain", nullptr, nullptr, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prepare);
        test_support::TempDir dir;
        const std::string file = dir.file("s.session");
        if (c.prepare == "plain") {
            test_support::exec_sql(file,
                                   "CREATE TABLE notes ( id integer ); INSERT INTO notes "
                                   "VALUES (1), (2);");
        } else if (c.prepare == "default") {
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
        EXPECT_EQ(info["schema_version"], c.version);
        EXPECT_EQ(info["application_type"], c.application_type);
        EXPECT_EQ(info["looks_like"], c.looks_like);
        EXPECT_TRUE(info["conversion"].is_null());
        EXPECT_EQ(names_in(info["tables"]), table_names(file));
        for (const auto& table : info["tables"]) {
            EXPECT_EQ(table["rows"].get<std::int64_t>(),
                      test_support::query_int(
                          file, "SELECT count(*) FROM " + table["name"].get<std::string>()))
                << table;
        }
    }
}

struct PreviewCase {
    const char* version;
    const char* request;
    const char* step;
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
        const std::string bytes = read_file(file);
        const std::vector<std::string> tables_before = table_names(file);

        ToolRun run;
        {
            const TemporaryFolderOverride tmp(scratch.path());
            run = run_tool({"info", "show.session", "--to", c.request, "--json"}, dir.path());
        }
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const nlohmann::json conversion = parse_json(run.out)["conversion"];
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
        std::vector<std::string> expected = tables_before;
        for (const std::string& dropped : c.drops) {
            expected.erase(std::find(expected.begin(), expected.end(), dropped));
        }
        for (const auto& rename : c.renames) {
            expected.erase(std::find(expected.begin(), expected.end(), rename.first));
            expected.push_back(rename.second);
        }
        expected.insert(expected.end(), c.creates.begin(), c.creates.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(table_names(dir.file("real.session")), expected);
    }
}

TEST_F(InfoTest, ToInTextNamesTheStepAndTheChanges) {
    sample("show.session", "1.3");
    const ToolRun run = tool({"info", "show.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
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

TEST_F(InfoTest, ToExitsAsTheConversionWould) {
    session_failing_upgrade("broken.session");
    not_a_database("garbage.session");

    const ToolRun rolled_back = tool({"info", "broken.session", "--to", "2.0", "--json"});
    EXPECT_EQ(rolled_back.exit_code, 1);
    const nlohmann::json info = parse_json(rolled_back.out);
    EXPECT_EQ(info["exit_code"], 1);
    EXPECT_EQ(info["looks_like"], "unknown");
    EXPECT_EQ(info["conversion"]["status"], "rolled-back");
    EXPECT_EQ(info["conversion"]["step"], "upgrade");
    EXPECT_TRUE(info["conversion"]["version_after"].is_null());
    EXPECT_TRUE(
        contains(info["conversion"]["message"].get<std::string>(), "no such table: plug_scope"));
    EXPECT_EQ(test_support::count_diagnostics(info["conversion"]["diagnostic"].get<std::string>()),
              1);

    const ToolRun text = tool({"info", "broken.session", "--to", "2.0"});
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_TRUE(contains(text.out, "the upgrade step (1.3 -> 2.0) would fail and be rolled back"))
        << text.out;
    EXPECT_EQ(test_support::count_diagnostics(text.out + text.err), 0);
    const ToolRun verbose = tool({"info", "broken.session", "--to", "2.0", "--verbose"});
    EXPECT_EQ(test_support::count_diagnostics(verbose.out + verbose.err), 1);
}

TEST_F(InfoTest, UnreadableFilesExitWith3) {
    not_a_database("garbage.session");
    std::filesystem::create_directory(path("folder"));
    struct Case {
        std::string file;
        std::string message;
    };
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
        EXPECT_EQ(
            parse_json(json.out),
            nlohmann::json(
                {{"file", c.file}, {"status", "error"}, {"exit_code", 3}, {"message", c.message}}));
    }
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"folder", "garbage.session"}));
}

}  // namespace
}  // namespace cli_test
