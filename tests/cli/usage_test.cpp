// Usage errors (exit status 2), --help on every command, --version.
#include "cli/cli_fixture.h"

#include <regex>

namespace cli_test {
namespace {

class UsageTest : public CliTest {};

TEST_F(UsageTest, BadArgumentsExitWith2AndPointToHelp) {
    sample("a.session", "1.3");
    struct Case {
        std::vector<std::string> arguments;
        std::string complaint;  // part of the first line
    };
    const std::vector<Case> cases = {
        {{}, "Usage:"},
        {{"convert", "a.session", "b.session"}, "--to is required"},
        {{"a.session", "b.session"}, "--to is required"},
        {{"convert", "a.session", "b.session", "--to", "2"}, "expected MAJOR.MINOR"},
        {{"convert", "a.session", "b.session", "--to", "two.zero"}, "expected MAJOR.MINOR"},
        {{"convert", "a.session", "b.session", "--to", "2.0.1"}, "expected MAJOR.MINOR"},
        {{"convert", "a.session", "b.session", "--to", "2.-1"}, "expected MAJOR.MINOR"},
        {{"convert", "a.session", "b.session", "--to", "99999999999.0"}, "expected MAJOR.MINOR"},
        {{"convert", "a.session", "b.session", "--to", "2.0", "--app-type", "-1"},
         "expected a non-negative whole number"},
        {{"convert", "a.session", "b.session", "--to", "2.0", "--app-type", "x"},
         "expected a non-negative whole number"},
        {{"convert", "a.session", "--to", "2.0"}, "DEST (or --in-place"},
        {{"convert", "a.session", "b.session", "--to", "2.0", "--quiet", "--verbose"},
         "--quiet and --verbose exclude each other"},
        {{"convert", "a.session", "b.session", "--to", "2.0", "--frobnicate"}, "frobnicate"},
        {{"convert", "a.session", "b.session", "c.session", "--to", "2.0"}, "c.session"},
        {{"info"}, "FILE is required"},
        {{"info", "a.session", "--to", "1"}, "expected MAJOR.MINOR"},
        {{"batch", "--to", "2.0", "a.session"}, "--out-dir is required"},
        {{"batch", "--to", "2.0", "--out-dir", "out"}, "FILE is required"},
        {{"batch", "--out-dir", "out", "a.session"}, "--to is required"},
        {{"batch", "--to", "2.0", "--out-dir", "out", "-j", "0", "a.session"}, "-j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, c.complaint)) << run.err;
        if (!c.arguments.empty()) {
            const std::vector<std::string> lines = lines_of(run.err);
            ASSERT_EQ(lines.size(), 2u) << run.err;
            EXPECT_EQ(lines[0].rfind("session-convert: ", 0), 0u) << lines[0];
            EXPECT_TRUE(contains(lines[1], "--help")) << lines[1];
        }
        EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"a.session"}));
    }
}

// The exit codes are the same for every command: the tool's help lists them, once.
TEST_F(UsageTest, EveryCommandHasHelpWithAnExample) {
    for (const std::string command : {"", "convert", "info", "batch"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments;
        if (!command.empty()) {
            arguments.push_back(command);
        }
        arguments.push_back("--help");
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(contains(run.out, "Usage: session-convert " + command)) << run.out;
        EXPECT_TRUE(contains(run.out, "Examples:\n  session-convert " + command)) << run.out;
        for (const char* exit_line :
             {"  0  success", "  2  usage error", "  3  file or database error"}) {
            EXPECT_EQ(contains(run.out, exit_line), command.empty()) << exit_line;
        }
        // Options are described in words, without the parser's type and range notes.
        EXPECT_FALSE(contains(run.out, ":UINT")) << run.out;
        EXPECT_FALSE(contains(run.out, "in [")) << run.out;
        for (const char* option : {"--quiet", "--verbose"}) {
            EXPECT_TRUE(contains(run.out, option)) << option;
        }
    }
}

TEST_F(UsageTest, VersionPrintsTheToolsVersion) {
    const ToolRun run = tool({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines_of(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.rfind("session-convert ", 0), 0u) << run.out;
    EXPECT_TRUE(contains(run.out, "SQLite 3.")) << run.out;
    // The library it runs with, as the library itself says (the staged one is this build's).
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\\(mixer_session \\d+\\.\\d+\\.\\d+, ")))
        << run.out;
}

}  // namespace
}  // namespace cli_test
