// The tool's commands. Each command file has a setup_x that adds the command, its options and
// its help to the application, binding the options straight into what its run works on; main
// only wires them together.
#ifndef SESSION_CONVERT_COMMANDS_H
#define SESSION_CONVERT_COMMANDS_H

#include "schema_version.h"

#include <string>

namespace CLI {
class App;
}

namespace session_convert {

// The exit statuses, the same for every command; exit_status_help says what each means.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitRefused = 1,
    kExitUsage = 2,
    kExitFileError = 3,
    kExitBusy = 4,
    // Plus the number of the signal that stopped the tool.
    kExitSignal = 128,
};

// "Exit status:" and a line for each status with its meaning, for the tool's help.
std::string exit_status_help();

struct OutputOptions {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    // A result whose version is not the one asked for fails the command (exit 1) instead of
    // being a warning.
    bool strict = false;
};

// What a command's callback leaves for main: the exit status of the command that ran.
struct CommandResult {
    OutputOptions output;
    int exit_status = kExitSuccess;
};

// Each adds its command, with the command's own options and help, to in_app; its callback runs
// the command on the parsed options and leaves the exit status in out_result. main adds the
// output flags every command takes (add_output_flags) after a command's own options.
CLI::App* setup_convert(CLI::App& in_app, CommandResult& out_result);
CLI::App* setup_info(CLI::App& in_app, CommandResult& out_result);
CLI::App* setup_batch(CLI::App& in_app, CommandResult& out_result);

// Writes "session-convert: <message>" to standard error.
void report(const std::string& in_message);

}  // namespace session_convert

#endif
