// session-convert: converts mixer session files between schema versions and shows what they hold.
#include "commands.h"
#include "schema_version.h"

#include <sqlite3.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace sc = session_convert;

namespace {

const char* const kExitCodes =
    "Exit status:\n"
    "  0  success\n"
    "  1  conversion refused or rolled back, nothing written (batch: not every file converted)\n"
    "  2  usage error\n"
    "  3  file or database error (a file could not be read, opened or written)\n";

const std::set<std::string> kCommands = {"convert", "info", "batch"};
// Options that take a value: their value is not a positional argument.
const std::set<std::string> kValueOptions = {"--to", "--app-type", "--out-dir", "-j", "--jobs"};

// The bare form `session-convert SOURCE DEST --to X` means `session-convert convert ...`.
std::vector<std::string> with_command(std::vector<std::string> in_arguments) {
    for (std::size_t i = 0; i < in_arguments.size(); ++i) {
        const std::string& argument = in_arguments[i];
        // Only files follow "--", never a command.
        if (argument == "--") {
            in_arguments.insert(in_arguments.begin(), "convert");
            break;
        }
        if (kValueOptions.count(argument) != 0) {
            ++i;
            continue;
        }
        if (argument.empty() || argument[0] != '-') {
            if (kCommands.count(argument) == 0) {
                in_arguments.insert(in_arguments.begin(), "convert");
            }
            break;
        }
    }
    return in_arguments;
}

CLI::Validator version_validator() {
    return CLI::Validator(
        [](std::string& in_text) -> std::string {
            if (sc::parse_version(in_text)) {
                return std::string();
            }
            return "expected MAJOR.MINOR (two numbers, for example 2.0), got '" + in_text + "'";
        },
        "", "MAJOR.MINOR");
}

// Only plain decimal digits: the number is unsigned, and a sign would wrap around.
CLI::Validator application_type_validator() {
    return CLI::Validator(
        [](std::string& in_text) -> std::string {
            const bool digits = !in_text.empty() && in_text.size() <= 20 &&
                                in_text.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                return std::string();
            }
            return "expected a non-negative whole number, got '" + in_text + "'";
        },
        "", "N");
}

std::string version_text() {
    return std::string("session-convert ") + SESSION_CONVERT_VERSION + " (SQLite " +
           sqlite3_libversion() + ")";
}

void add_output_flags(CLI::App& in_command, sc::OutputOptions& out_output, bool in_with_json) {
    if (in_with_json) {
        in_command.add_flag("--json", out_output.json,
                            "Print one JSON object per file (see docs/cli.md)");
    }
    in_command.add_flag("-q,--quiet", out_output.quiet, "Print only errors");
    in_command.add_flag("-v,--verbose", out_output.verbose,
                        "Also print the library's full diagnostic text of a failed step");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments =
        with_command(std::vector<std::string>(argv + 1, argv + argc));

    CLI::App app("Converts mixer session files between schema versions and shows what they hold.",
                 "session-convert");
    app.set_version_flag("--version", version_text(), "Print the version and exit");
    app.get_formatter()->column_width(34);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.require_subcommand(1);
    app.footer(
        std::string("The bare form `session-convert SOURCE DEST --to MAJOR.MINOR` is short for "
                    "`session-convert convert ...`.\n"
                    "Run `session-convert COMMAND --help` for a command's options.\n\n"
                    "Examples:\n"
                    "  session-convert convert show.session show-2.0.session --to 2.0\n"
                    "  session-convert info show-2.0.session\n"
                    "  session-convert info show.session --to 2.0 --json\n"
                    "  session-convert batch --to 2.0 --out-dir converted sessions/*.session\n\n") +
        kExitCodes);

    sc::OutputOptions output;
    add_output_flags(app, output, false);

    // convert
    sc::ConvertArguments convert_arguments;
    std::string convert_to;
    std::uint64_t convert_app_type = 0;
    CLI::App* convert = app.add_subcommand(
        "convert", "Convert one session file to schema version MAJOR.MINOR, into DEST");
    convert
        ->add_option("SOURCE", convert_arguments.source, "The session file to convert (only read)")
        ->required()
        ->type_name("FILE");
    convert
        ->add_option("DEST", convert_arguments.destination,
                     "The converted session file (not needed with --in-place)")
        ->type_name("FILE");
    convert->add_option("--to", convert_to, "The schema version to convert to, e.g. 2.0 or 1.3")
        ->required()
        ->type_name("MAJOR.MINOR")
        ->check(version_validator());
    CLI::Option* convert_app_type_option = convert->add_option(
        "--app-type", convert_app_type,
        "Application type to record (non-zero is stored as 1); default: the session's own");
    convert_app_type_option->type_name("N")->check(application_type_validator());
    convert->add_flag("--force", convert_arguments.force, "Replace DEST when it exists");
    convert->add_flag("--in-place", convert_arguments.in_place,
                      "Convert SOURCE itself (DEST, if given, must name the same file)");
    convert->group("Commands");
    add_output_flags(*convert, output, true);
    convert->footer(
        std::string("Says which step ran (upgrade 1.3 -> 2.0, downgrade 2.0 -> 1.3 or the "
                    "default migration) and the version before and after.\n"
                    "The result is written under a temporary name beside DEST and renamed "
                    "to DEST only when the conversion committed.\n\n"
                    "Examples:\n"
                    "  session-convert convert show.session show-2.0.session --to 2.0\n"
                    "  session-convert convert show.session show.session --to 2.0 "
                    "--in-place\n"
                    "  session-convert show.session old.session --to 1.3 --force\n\n") +
        kExitCodes);

    // info
    sc::InfoArguments info_arguments;
    std::string info_to;
    CLI::App* info = app.add_subcommand(
        "info", "Show a session's version, application type, layout and tables (read-only)");
    info->add_option("FILE", info_arguments.file, "The session file (opened read-only)")
        ->required();
    CLI::Option* info_to_option =
        info->add_option("--to", info_to,
                         "Also show what converting to MAJOR.MINOR would do (tried on a "
                         "temporary copy)")
            ->type_name("MAJOR.MINOR")
            ->check(version_validator());
    info->group("Commands");
    add_output_flags(*info, output, true);
    info->footer(std::string("With --to, the exit status is the one the conversion would give.\n\n"
                             "Examples:\n"
                             "  session-convert info show.session\n"
                             "  session-convert info show.session --to 2.0\n"
                             "  session-convert info show.session --to 2.0 --json\n\n") +
                 kExitCodes);

    // batch
    sc::BatchArguments batch_arguments;
    std::string batch_to;
    std::uint64_t batch_app_type = 0;
    CLI::App* batch = app.add_subcommand(
        "batch", "Convert many session files in parallel into one folder, under their own names");
    batch->add_option("FILE", batch_arguments.files, "The session files to convert (only read)")
        ->required()
        ->type_name("FILE");
    batch->add_option("--to", batch_to, "The schema version to convert to, e.g. 2.0 or 1.3")
        ->required()
        ->type_name("MAJOR.MINOR")
        ->check(version_validator());
    batch
        ->add_option("--out-dir", batch_arguments.out_dir,
                     "The folder for the converted files (made when missing)")
        ->required()
        ->type_name("DIR");
    CLI::Option* batch_app_type_option = batch->add_option(
        "--app-type", batch_app_type,
        "Application type to record (non-zero is stored as 1); default: each session's own");
    batch_app_type_option->type_name("N")->check(application_type_validator());
    batch
        ->add_option("-j,--jobs", batch_arguments.jobs,
                     "Conversions at a time; default: one per core")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    batch->add_flag("--force", batch_arguments.force,
                    "Replace existing files in DIR (otherwise they are skipped)");
    batch->group("Commands");
    add_output_flags(*batch, output, true);
    batch->footer(
        std::string("Refuses to start when two inputs would land on one output or an output "
                    "would overwrite an input.\n"
                    "Shows a progress bar on a terminal and one line per file otherwise "
                    "(on standard error), then a summary table.\n"
                    "A failed conversion leaves nothing in DIR.\n\n"
                    "Examples:\n"
                    "  session-convert batch --to 2.0 --out-dir converted sessions/*.session\n"
                    "  session-convert batch --to 2.0 --out-dir converted -j 4 --json a.session "
                    "b.session\n\n") +
        kExitCodes);

    if (arguments.empty()) {
        std::cerr << app.help();
        return sc::kExitUsage;
    }
    std::vector<char*> parse_argv = {argv[0]};
    for (std::string& argument : arguments) {
        parse_argv.push_back(&argument[0]);
    }
    try {
        app.parse(static_cast<int>(parse_argv.size()), parse_argv.data());
        if (output.quiet && output.verbose) {
            throw CLI::ValidationError("--quiet and --verbose exclude each other");
        }
        if (convert->parsed() && convert_arguments.destination.empty() &&
            !convert_arguments.in_place) {
            throw CLI::RequiredError("DEST (or --in-place to convert SOURCE itself)");
        }
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error);  // --help and --version
        }
        sc::report(std::string(error.what()));
        std::string command = convert->parsed() ? " convert"
                              : info->parsed()  ? " info"
                              : batch->parsed() ? " batch"
                                                : "";
        std::cerr << "Run 'session-convert" << command << " --help' for usage." << std::endl;
        return sc::kExitUsage;
    }

    if (convert->parsed()) {
        convert_arguments.target = *sc::parse_version(convert_to);
        if (convert_app_type_option->count() > 0) {
            convert_arguments.application_type = convert_app_type;
        }
        return sc::run_convert_command(convert_arguments, output);
    }
    if (info->parsed()) {
        if (info_to_option->count() > 0) {
            info_arguments.target = sc::parse_version(info_to);
        }
        return sc::run_info_command(info_arguments, output);
    }
    batch_arguments.target = *sc::parse_version(batch_to);
    if (batch_app_type_option->count() > 0) {
        batch_arguments.application_type = batch_app_type;
    }
    return sc::run_batch_command(batch_arguments, output);
}
