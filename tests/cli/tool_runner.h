// Runs the installed session-convert binary as a user would: with arguments, in a working folder,
// with its standard output and error captured, or on a pseudo-terminal.
#ifndef MIXER_SESSION_TESTS_CLI_TOOL_RUNNER_H
#define MIXER_SESSION_TESTS_CLI_TOOL_RUNNER_H

#include <string>
#include <vector>

namespace cli_test {

struct ToolRun {
    // The exit status; 128 + N when the process ended on signal N.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The staged binary (installed by the test fixture).
std::string tool_path();

// Runs the tool with in_arguments in folder in_folder (unchanged when empty).
ToolRun run_tool(const std::vector<std::string>& in_arguments, const std::string& in_folder = "");

// Runs the tool on a fresh pseudo-terminal of 100 columns: both output streams go to the
// terminal, and .out holds everything the terminal received.
ToolRun run_tool_on_terminal(const std::vector<std::string>& in_arguments,
                             const std::string& in_folder = "");

}  // namespace cli_test

#endif
