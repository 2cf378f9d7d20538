// The options that several commands take, each named, checked and bound here once; a command adds
// those it takes, in its own order, with its own words for what the option does there.
#ifndef SESSION_CONVERT_CLI_OPTIONS_H
#define SESSION_CONVERT_CLI_OPTIONS_H

#include "commands.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

// --to MAJOR.MINOR: a version the library converts to, 1.3 or 2.0; anything else is refused with a
// hint naming those.
CLI::Option* add_target_option(CLI::App& in_command, SchemaVersion& out_target,
                               const std::string& in_description);

// --app-type N, only plain decimal digits (the number is unsigned, and a sign would wrap around);
// in_default says what a conversion records without it.
void add_application_type_option(CLI::App& in_command, std::optional<std::uint64_t>& out_type,
                                 const std::string& in_default);

// --force and --strict, with the command's words for what they do there.
void add_force_flag(CLI::App& in_command, bool& out_force, const std::string& in_description);
void add_strict_flag(CLI::App& in_command, OutputOptions& out_output,
                     const std::string& in_description);

// --json, -q/--quiet and -v/--verbose: every command takes them, and so does the tool before its
// command (`session-convert --json info X`).
void add_output_flags(CLI::App& in_command, OutputOptions& out_output);

// --quiet and --verbose exclude each other; throws CLI::ValidationError.
void check_output_flags(const OutputOptions& in_output);

// Of in_names, the one a mistyped in_word most likely meant: the nearest by edits (a letter added,
// left out, changed, or two swapped), at most two of them and fewer than half its letters; empty
// when none is that near.
std::string nearest(const std::string& in_word, const std::vector<std::string>& in_names);

}  // namespace session_convert

#endif
