/*
 * Registers the command-line options that commands share and binds them to the caller's variables.
 * The add functions only describe an option to CLI11; its value is checked and stored when the
 * command line is parsed, so the bound variables must still exist then. check_output_flags reads
 * the stored flags and therefore belongs after parsing. The other functions build the exit status
 * help, find the name nearest to a mistyped word and print messages to standard error.
 */
#include "cli_options.h"

#include "escape.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace session_convert {

namespace {

// Each exit status with what it means; a meaning goes on after a line break under its first line.
constexpr std::pair<ExitStatus, const char*> kExitStatuses[] = {
    {kExitSuccess, "success"},
    {kExitRefused, "conversion refused or rolled back, nothing written (batch: a file failed)"},
    {kExitUsage, "usage error"},
    {kExitFileError, "file or database error (a file could not be read, opened or written)"},
    {kExitBusy, "in use: another process holds the file locked (info)"},
    {kExitSignal,
     "stopped by signal N (Ctrl-C: 130); the conversions in flight were cancelled,\n"
     "each destination as it was"},
};

}  // namespace

std::string exit_status_help() {
    std::string text = "Exit status:\n";
    for (const auto& [status, meaning] : kExitStatuses) {
        const std::string number = std::to_string(status) + (status == kExitSignal ? "+N" : "");
        std::string line = "  " + number + "  " + meaning;
        for (auto at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 1)) {
            // Lines a continuation up with the meaning above it: two spaces before the number and
            // two after it make the 4. A number of five characters gives an indent of nine.
            line.insert(at + 1, number.size() + 4, ' ');
        }
        text += line + "\n";
    }
    return text;
}

CLI::Option* add_target_option(CLI::App& in_command, SchemaVersion& out_target,
                               const std::string& in_description) {
    // Taken only once the validator has passed it.
    const auto take = [&out_target](const std::string& in_text) {
        // Dereferenced without a test: the check below has already refused text that parse_version
        // cannot read.
        out_target = *parse_version(in_text);
    };
    return in_command.add_option_function<std::string>("--to", take, in_description)
        ->type_name("MAJOR.MINOR")
        ->check([](const std::string& in_text) -> std::string {
            const std::string known = "use " + to_text(kVersion13) + " or " + to_text(kVersion20);
            const std::optional<SchemaVersion> version = parse_version(in_text);
            if (!version) {
                return "expected MAJOR.MINOR (two numbers), got '" + shown(in_text) + "'; " + known;
            }
            if (!is_known_target(*version)) {
                return shown(in_text) + " is not a version this tool converts to; " + known;
            }
            // To CLI11 an empty string means the value passed; other text is the error shown to
            // the user.
            return std::string();
        });
}

void add_application_type_option(CLI::App& in_command, std::optional<std::uint64_t>& out_type,
                                 const std::string& in_default) {
    // Without the option out_type stays as the caller set it, so an empty optional can tell "not
    // given" from an explicit 0.
    in_command
        .add_option("--app-type", out_type,
                    "Application type to record (non-zero is stored as 1); default: " + in_default)
        ->type_name("N")
        ->check([](const std::string& in_text) -> std::string {
            // The largest 64-bit value, 18446744073709551615, has 20 digits. A larger number of 20
            // digits passes this check and is left to the conversion into out_type. Leading zeros
            // count towards the 20.
            const bool digits = !in_text.empty() && in_text.size() <= 20 &&
                                in_text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? "" : "expected a non-negative whole number, got '" + in_text + "'";
        });
}

void add_force_flag(CLI::App& in_command, bool& out_force, const std::string& in_description) {
    in_command.add_flag("--force", out_force, in_description);
}

void add_strict_flag(CLI::App& in_command, OutputOptions& out_output,
                     const std::string& in_description) {
    in_command.add_flag("--strict", out_output.strict, in_description);
}

void add_output_flags(CLI::App& in_command, OutputOptions& out_output) {
    // A flag that is not given leaves its field alone, so one OutputOptions bound both to the tool
    // and to a command gathers the flags from either place.
    in_command.add_flag("--json", out_output.json,
                        "Print JSON instead of text (fields: the installed cli.md)");
    in_command.add_flag("-q,--quiet", out_output.quiet, "Print only failures and summaries");
    in_command.add_flag("-v,--verbose", out_output.verbose,
                        "Also print a failure's call, SQL and SQLite's message, one a line");
}

void check_output_flags(const OutputOptions& in_output) {
    if (in_output.quiet && in_output.verbose) {
        throw CLI::ValidationError("--quiet and --verbose exclude each other");
    }
}

namespace {

// The optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours, each one edit.
std::size_t edit_distance(const std::string& in_one, const std::string& in_other) {
    // d[i][j] is the distance between the first i bytes of in_one and the first j of in_other. The
    // extra row and column stand for the empty prefix, so empty words need no special case.
    std::vector<std::vector<std::size_t>> d(in_one.size() + 1,
                                            std::vector<std::size_t>(in_other.size() + 1));
    for (std::size_t i = 0; i <= in_one.size(); ++i) {
        for (std::size_t j = 0; j <= in_other.size(); ++j) {
            if (i == 0 || j == 0) {
                // One prefix is empty, so the distance is the length of the other: that many
                // insertions or deletions.
                d[i][j] = i + j;
                continue;
            }
            const std::size_t change = in_one[i - 1] == in_other[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && in_one[i - 1] == in_other[j - 2] &&
                in_one[i - 2] == in_other[j - 1]) {
                // Two swapped neighbours cost one edit on top of the prefixes before them. "ofrce"
                // is 1 away from "force" this way, where two substitutions would make it 2.
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d.back().back();
}

}  // namespace

std::string nearest(const std::string& in_word, const std::vector<std::string>& in_names) {
    std::string best;
    // One more than the two edits allowed, as the comparison below is strict.
    std::size_t best_distance = 3;
    for (const std::string& name : in_names) {
        const std::size_t distance = edit_distance(in_word, name);
        // Short names need a closer match: "inof" is 1 edit from "info" and 2 < 4 accepts it, but
        // at 2 edits 4 < 4 fails. On a tie the earlier name in in_names stays.
        if (distance < best_distance && 2 * distance < name.size()) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

void report(const std::string& in_message) {
    std::cerr << "session-convert: " << in_message << std::endl;
}

}  // namespace session_convert
