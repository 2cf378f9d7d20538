// Runs the installed session-convert binary as a user would: with arguments, in a working folder,
// with its standard output and error captured, or on a pseudo-terminal.
#ifndef MIXER_SESSION_TESTS_CLI_TOOL_RUNNER_H
#define MIXER_SESSION_TESTS_CLI_TOOL_RUNNER_H

#include <string>
#include <utility>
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

// How a run's process differs from an ordinary one.
struct RunSetup {
    // Standard descriptors (0, 1 or 2) closed when the tool starts.
    std::vector<int> closed_descriptors;
    // RLIMIT_FSIZE in bytes; negative: unchanged.
    long long file_size_limit = -1;
    // Standard output opened on this file (for example /dev/full) instead of being captured.
    std::string stdout_path;
    // Standard input read from this file instead of /dev/null.
    std::string stdin_path;
    // Standard output a pipe whose reading end is already closed.
    bool stdout_broken_pipe = false;
    // Run as uid and gid 65534 without supplementary groups (the tests run as root). The run
    // executes a copy of the staged tool in a folder every user may enter, wherever the build is.
    bool unprivileged = false;
    // Variables set in the tool's environment only (name, value).
    std::vector<std::pair<std::string, std::string>> environment;
};

ToolRun run_tool_with(const std::vector<std::string>& in_arguments, const std::string& in_folder,
                      const RunSetup& in_setup);

// A tool started in the background with standard output captured and standard error on a pipe,
// read line by line.
class RunningTool {
  public:
    RunningTool(const std::vector<std::string>& in_arguments, const std::string& in_folder);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // The next line the tool wrote to standard error (without its newline); false at the end.
    bool next_error_line(std::string& out_line);
    void send(int in_signal);
    // Whether the process has not ended yet (it is not reaped here).
    bool running() const;
    // Stops the process (SIGSTOP) and returns once it is stopped, so that the test can act while
    // the tool stands still; false when it ended first.
    bool pause();
    // Lets a paused process go on.
    void resume();
    // Waits for the end; the exit status as ToolRun gives it, and the rest of the output.
    ToolRun finish();

  private:
    int m_pid = -1;
    int m_out_fd = -1;
    int m_err_read = -1;
    std::string m_err_pending;
    // The exit status once pause() saw the end; -1 before.
    int m_ended_status = -1;
};

// Runs the tool on a fresh pseudo-terminal of 100 columns: both output streams go to the
// terminal, and .out holds everything the terminal received.
ToolRun run_tool_on_terminal(const std::vector<std::string>& in_arguments,
                             const std::string& in_folder = "");

}  // namespace cli_test

#endif
