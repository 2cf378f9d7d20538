// The options and checks that several commands share.
#ifndef SESSION_CONVERT_CLI_OPTIONS_H
#define SESSION_CONVERT_CLI_OPTIONS_H

#include "commands.h"

#include <CLI/CLI.hpp>

namespace session_convert {

// MAJOR.MINOR, and one the library converts to: 1.3 or 2.0. Anything else is refused with a
// hint naming those.
CLI::Validator version_validator();

// Only plain decimal digits: the number is unsigned, and a sign would wrap around.
CLI::Validator application_type_validator();

// --json (when in_with_json), -q/--quiet and -v/--verbose.
void add_output_flags(CLI::App& in_command, OutputOptions& out_output, bool in_with_json);

// --quiet and --verbose exclude each other; throws CLI::ValidationError.
void check_output_flags(const OutputOptions& in_output);

}  // namespace session_convert

#endif
