// The tool's commands, each run after its arguments are parsed; each returns the exit status.
#ifndef SESSION_CONVERT_COMMANDS_H
#define SESSION_CONVERT_COMMANDS_H

#include "schema_version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

// The exit statuses, the same for every command.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitRefused = 1,  // refused, rolled back, or (batch) not every file converted
    kExitUsage = 2,
    kExitFileError = 3,
};

struct OutputOptions {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
};

struct ConvertArguments {
    std::string source;
    std::string destination;  // empty with --in-place: the source itself
    SchemaVersion target;
    std::optional<std::uint64_t> application_type;
    bool force = false;
    bool in_place = false;
};

struct InfoArguments {
    std::string file;
    std::optional<SchemaVersion> target;
};

struct BatchArguments {
    std::vector<std::string> files;
    std::string out_dir;
    SchemaVersion target;
    std::optional<std::uint64_t> application_type;
    unsigned jobs = 0;  // 0: one per core
    bool force = false;
};

int run_convert_command(const ConvertArguments& in_arguments, const OutputOptions& in_output);
int run_info_command(const InfoArguments& in_arguments, const OutputOptions& in_output);
int run_batch_command(const BatchArguments& in_arguments, const OutputOptions& in_output);

// Writes "session-convert: <message>" to standard error.
void report(const std::string& in_message);

}  // namespace session_convert

#endif
