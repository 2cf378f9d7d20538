// Usage errors (exit status 2), --help on every command, --version.
#include "cli/cli_fixture.h"

#include <algorithm>
#include <map>
#include <regex>

namespace cli_test {
namespace {

// Runs the staged tool with good and bad command lines and checks the exit status, which stream
// carries the answer, and how that answer is worded. Two tests walk tables of argument lists, with
// SCOPED_TRACE naming the row that failed. The first table shares one session because its rows
// must write nothing, while the second builds a fresh folder for each run because some of its rows
// convert. The manual page test compares a page on disk with the help the tool prints at that
// moment, and is compiled in only when SESSION_CONVERT_MAN_PAGE is defined.
class UsageTest : public CliTest {};

TEST_F(UsageTest, BadArgumentsExitWith2AndPointToHelp) {
    sample("a.session", "1.3");
    struct Case {
        std::vector<std::string> arguments;
        std::string complaint;  // part of the first line
    };
    // Each row aims at one fault, so the complaint shows which check answered. For example,
    // 99999999999.0 has the shape of a version, but its major number is beyond 32 bits (4294967295
    // at most), and it must get the same complaint as a malformed one.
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
        // A call without arguments answers with usage text, so the rule of one complaint line and
        // one pointer to the help is checked for the other rows only.
        if (!c.arguments.empty()) {
            const std::vector<std::string> lines = lines_of(run.err);
            // Stops the test here rather than going on, because the next checks index lines[0] and
            // lines[1].
            ASSERT_EQ(lines.size(), 2u) << run.err;
            // A search backwards from position 0 can match only at the start, so the result 0
            // means that the line begins with the prefix.
            EXPECT_EQ(lines[0].rfind("session-convert: ", 0), 0u) << lines[0];
            EXPECT_TRUE(contains(lines[1], "--help")) << lines[1];
        }
        // A destination, an output folder or a temporary file left by a refused call would appear
        // as an extra entry. The check also guarantees that the next row starts from the same
        // folder.
        EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"a.session"}));
    }
}

// The mistakes a person makes, each with the first line the tool answers (on standard error when
// it fails, otherwise on standard output) and its exit status; as root and as an ordinary user.
TEST_F(UsageTest, MistakesGetTheirOwnFirstLineAndExitStatus) {
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        // Compared as a prefix, so a row can stop before text that varies: the batch summary ends
        // at "failed in", ahead of whatever follows it.
        std::string first_line;
    };
    const std::string help = "Run 'session-convert --help' for usage.";
    const std::vector<Case> cases = {
        // Commands mistyped: no file of that name, so no bare form.
        {{"conver", "victim.session", "--to", "2.0"},
         2,
         "session-convert: unknown command 'conver' (did you mean 'convert'?)"},
        {{"infoo", "victim.session"},
         2,
         "session-convert: unknown command 'infoo' (did you mean 'info'?)"},
        {{"--json", "bacth", "--to", "2.0", "--out-dir", "out", "victim.session"},
         2,
         "session-convert: unknown command 'bacth' (did you mean 'batch'?)"},
        {{"out.session", "victim.session", "--to", "2.0"},
         2,
         "session-convert: unknown command 'out.session', and no file of that name; the commands "
         "are convert, info and batch"},
        // Swapped arguments, and a missing SOURCE with an existing DEST: SOURCE is told first,
        // never the advice to replace the real session.
        {{"convert", "out.session", "victim.session", "--to", "2.0"},
         3,
         "session-convert: cannot read 'out.session': No such file or directory; check the path"},
        {{"convert", "missing.session", "victim.session", "--to", "2.0", "--force"},
         3,
         "session-convert: cannot read 'missing.session': No such file or directory; check the "
         "path"},
        // Options before the command.
        {{"--to", "2.0", "convert", "victim.session", "new.session"},
         0,
         "converted 'victim.session' to 'new.session' by the upgrade: version 1.3 -> 2.1"},
        {{"--to", "2.0", "victim.session", "new.session"},
         0,
         "converted 'victim.session' to 'new.session' by the upgrade: version 1.3 -> 2.1"},
        {{"-q", "--out-dir", "out", "batch", "--to", "2.0", "victim.session"},
         0,
         "1 files: 1 converted, 0 skipped, 0 failed in"},
        // Options mistyped, in the tool's own words.
        {{"convert", "victim.session", "new.session", "--to", "2.0", "--forse"},
         2,
         "session-convert: unknown option '--forse' (did you mean '--force'?)"},
        {{"convert", "victim.session", "--to", "2.0", "--in-plac"},
         2,
         "session-convert: unknown option '--in-plac' (did you mean '--in-place'?)"},
        {{"batch", "--to", "2.0", "--outdir", "out", "victim.session"},
         2,
         "session-convert: unknown option '--outdir' (did you mean '--out-dir'?)"},
        {{"info", "victim.session", "--jsno"},
         2,
         "session-convert: unknown option '--jsno' (did you mean '--json'?)"},
        {{"info", "victim.session", "--colour"}, 2, "session-convert: unknown option '--colour'"},
        {{"convert", "victim.session", "new.session", "extra.session", "--to", "2.0"},
         2,
         "session-convert: unexpected argument 'extra.session'"},
    };
    // The whole table runs twice, first as the user running the tests and then as uid 65534, with
    // the same expected answers. The second pass needs a test process that may change its uid.
    for (const bool unprivileged : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.arguments) + (unprivileged ? " as 65534" : ""));
            // Declared inside the loop so that each run has its own folder. Several rows write
            // new.session, and a copy left by an earlier row would turn the next conversion into
            // one onto an existing destination.
            test_support::TempDir dir;
            const std::string victim = dir.file("victim.session");
            test_support::build_sample_session(victim, "1.3");
            // Taken before the run and compared after it for every row, including those that
            // succeed: converting to another file must leave the source byte for byte as it was.
            const std::string before = test_support::read_file(victim);
            RunSetup setup;
            setup.unprivileged = unprivileged;
            // Uid 65534 does not own what the test has just created, so the folder and the session
            // are opened to other users first. Otherwise a row could fail on permissions instead
            // of giving the answer it is meant to check.
            if (unprivileged) {
                test_support::make_world_accessible(dir.path(), true);
                test_support::make_world_accessible(victim, false);
            }
            const ToolRun run = run_tool_with(c.arguments, dir.path(), setup);
            EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
            const std::vector<std::string> lines = lines_of(c.exit_code == 0 ? run.out : run.err);
            ASSERT_FALSE(lines.empty()) << run.out << run.err;
            // Cuts the line to the length of the expected text before comparing. A line shorter
            // than that stays whole and so fails to match.
            EXPECT_EQ(lines[0].substr(0, c.first_line.size()), c.first_line);
            // Only usage errors are held to exactly two lines; for status 3 and for success the
            // first line alone is compared.
            if (c.exit_code == 2) {
                ASSERT_EQ(lines.size(), 2u) << run.err;
                EXPECT_TRUE(contains(lines[1], "--help")) << lines[1];
            }
            EXPECT_EQ(test_support::read_file(victim), before) << "the session was changed";
        }
    }
}

// The exit codes are the same for every command: every help lists them.
TEST_F(UsageTest, EveryCommandHasHelpWithAnExample) {
    for (const std::string command : {"", "convert", "info", "batch"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments;
        // An empty command adds no argument, so that pass asks for the help of the tool itself.
        if (!command.empty()) {
            arguments.push_back(command);
        }
        arguments.push_back("--help");
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(contains(run.out, "Usage: session-convert " + command)) << run.out;
        // Ties the first example to the heading: it must follow at once, be indented by two spaces
        // and call this same command. The manual page test relies on that heading and indentation
        // when it cuts the examples out.
        EXPECT_TRUE(contains(run.out, "Examples:\n  session-convert " + command)) << run.out;
        for (const char* exit_line :
             {"  0  success", "  2  usage error", "  3  file or database error"}) {
            EXPECT_TRUE(contains(run.out, "Exit status:\n") && contains(run.out, exit_line))
                << exit_line;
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
    // -V and every command's --version say the same.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-V"}, {"convert", "--version"}, {"info", "-V"}, {"batch", "--version"}}) {
        // None of these calls gives the arguments its command otherwise requires, such as --to and
        // --out-dir for batch, so the version request has to be answered before those are
        // demanded.
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolRun same = tool(arguments);
        EXPECT_EQ(same.exit_code, 0);
        EXPECT_EQ(same.out, run.out);
        EXPECT_EQ(same.err, "");
    }
    // The four other spellings were compared with this run, so the checks on its text from here on
    // hold for them too.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines_of(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.rfind("session-convert ", 0), 0u) << run.out;
    EXPECT_TRUE(contains(run.out, "SQLite 3.")) << run.out;
    // The library it runs with, as the library itself says (the staged one is this build's).
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\\(mixer_session \\d+\\.\\d+\\.\\d+, ")))
        << run.out;
}

#ifdef SESSION_CONVERT_MAN_PAGE
// The manual page made from the helps: each command's options, the exit statuses in a section of
// their own, and the examples one a line, nothing else among them.
TEST_F(UsageTest, ManualPageHasEachCommandsOptionsExitStatusAndOneExampleALine) {
    // Maps each heading to the text below it. Lines ahead of the first heading are collected under
    // the empty key, and a heading that occurs twice has its texts joined.
    std::map<std::string, std::string> sections;
    std::string section;
    for (const std::string& line : lines_of(test_support::read_file(SESSION_CONVERT_MAN_PAGE))) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            // Quotes are dropped so that a heading is found by its bare words: .SH "EXIT STATUS"
            // is stored as EXIT STATUS.
            section.erase(std::remove(section.begin(), section.end(), '"'), section.end());
        } else {
            sections[section] += line + "\n";
        }
    }
    // Writes hyphens the way the page does, as \-. The insertion moves the hyphen to at + 1, so
    // the search resumes at at + 2; from at + 1 it would find the same hyphen for ever. "--to"
    // becomes "\-\-to".
    const auto roff = [](std::string in_text) {
        for (std::size_t at = in_text.find('-'); at != std::string::npos;
             at = in_text.find('-', at + 2)) {
            in_text.insert(at, "\\");
        }
        return in_text;
    };
    for (const char* option : {"--in-place", "--files-from LIST", "--out-dir DIR REQUIRED",
                               "--to MAJOR.MINOR", "--app-type N"}) {
        // Indexing the map creates an empty text for a section that is not there, so a missing
        // section fails this check instead of throwing.
        EXPECT_TRUE(contains(sections["COMMAND OPTIONS"], "\\fB" + roff(option) + "\\fR"))
            << option;
    }
    // The line breaks are part of the match: the status stands alone on its .B line, and for 0 and
    // 2 the meaning is the whole of the next line.
    for (const char* status : {".B 0\nsuccess\n", ".B 2\nusage error\n", ".B 128+N\n"}) {
        EXPECT_TRUE(contains(sections["EXIT STATUS"], status)) << status;
    }
    const std::string& examples = sections["EXAMPLES"];
    EXPECT_FALSE(contains(examples, "usage error")) << examples;
    // The section must open with .nf, which turns off line filling; without it a formatter would
    // run the examples together into a paragraph.
    EXPECT_EQ(examples.rfind(".nf\n", 0), 0u) << examples;
    for (const std::string command : {"", "convert", "info", "batch"}) {
        const std::string help = tool({command.empty() ? "--help" : command, "--help"}).out;
        // 10 is the length of "Examples:\n", so the text begins at the first example.
        const std::string listed = help.substr(help.find("Examples:\n") + 10);
        // The list ends at the first blank line; when there is none, it runs to the end of the
        // help.
        for (const std::string& line : lines_of(listed.substr(0, listed.find("\n\n")))) {
            // Drops the two-space indent and asks for a line break on both sides, so an example
            // must fill a whole line of the page. The break after .nf serves the first one.
            EXPECT_TRUE(contains(examples, "\n" + roff(line.substr(2)) + "\n")) << line;
        }
    }
}
#endif

}  // namespace
}  // namespace cli_test
