// The tool's commands. Each command file has a setup_x that adds the command, its options and
// its help to the application, and a run_x that runs it on the parsed options and returns the
// exit status; main only wires them together.
#ifndef SESSION_CONVERT_COMMANDS_H
#define SESSION_CONVERT_COMMANDS_H

#include "schema_version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct ConvertOptions {
    std::string source;
    std::string destination;  // empty with --in-place: the source itself
    SchemaVersion target;
    std::optional<std::uint64_t> application_type;
    bool force = false;
    bool in_place = false;
};

struct InfoOptions {
    std::string file;
    std::optional<SchemaVersion> target;
};

struct BatchOptionsGiven {
    std::vector<std::string> files;
    std::string out_dir;
    SchemaVersion target;
    std::optional<std::uint64_t> application_type;
    unsigned jobs = 0;  // 0: one per core
    bool force = false;
};

CLI::App* setup_convert(CLI::App& in_app, CommandResult& out_result);
int run_convert(const ConvertOptions& in_options, const OutputOptions& in_output);

CLI::App* setup_info(CLI::App& in_app, CommandResult& out_result);
int run_info(const InfoOptions& in_options, const OutputOptions& in_output);

CLI::App* setup_batch(CLI::App& in_app, CommandResult& out_result);
int run_batch_command(const BatchOptionsGiven& in_options, const OutputOptions& in_output);

// Writes "session-convert: <message>" to standard error.
void report(const std::string& in_message);

}  // namespace session_convert

#endif
