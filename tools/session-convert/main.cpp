// session-convert: converts mixer session files between schema versions and shows what they hold.
// main only prepares the process and wires the commands; each command file has its setup and run.
#include "cli_options.h"
#include "commands.h"
#include "escape.h"
#include "file_checks.h"
#include "system_services.h"

#include <mixer_session/convert_session.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace sc = session_convert;

namespace {

// Makes the standard streams safe to write before the tool or the library opens any file
// (prepare_standard_streams), and turns off SQLite's allocation statistics: SQLite counts every
// allocation under one process-wide mutex unless told not to, and with conversions on several
// threads that mutex is where they would queue. Set before SQLite's first use, for the library's
// connections too (one SQLite in the process).
void prepare_process() {
    sc::prepare_standard_streams();
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

// Flushes standard output; when that or an earlier write failed, ends as a closed pipe ends the
// program (end_if_reader_gone) or says so on standard error and returns the file-error exit
// status; otherwise returns in_status. The work is done by then: every result is in place.
int finish_output(int in_status) {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) {
        return in_status;
    }
    const int error = errno;
    sc::end_if_reader_gone(stdout);
    sc::report(std::string("cannot write the output: ") +
               (error != 0 ? std::strerror(error) : "write error"));
    return sc::kExitFileError;
}

// Whether in_argument names an option of a command that takes a value: the next argument is its
// value, not a positional argument.
bool takes_value(const CLI::App& in_app, const std::string& in_argument) {
    for (const CLI::App* command : in_app.get_subcommands([](const CLI::App*) { return true; })) {
        for (const CLI::Option* option : command->get_options()) {
            if (option->get_items_expected_min() > 0 && option->check_name(in_argument)) {
                return true;
            }
        }
    }
    return false;
}

// The arguments with the command's name first. Options may come before it (`session-convert
// --to 2.0 convert A B`); the bare form `session-convert SOURCE DEST --to X` names none, and its
// SOURCE must then be a file that exists (or follow "--"). Any other first word is a mistyped
// command: throws CLI::ValidationError, with the command it is nearest to.
std::vector<std::string> with_command(const CLI::App& in_app,
                                      std::vector<std::string> in_arguments) {
    for (std::size_t i = 0; i < in_arguments.size();
         i += takes_value(in_app, in_arguments[i]) ? 2 : 1) {
        const std::string argument = in_arguments[i];
        if (argument != "--" && !argument.empty() && argument[0] == '-') {
            continue;
        }
        const auto named = [&](const CLI::App* in_command) {
            return in_command->check_name(argument);
        };
        const auto first = in_arguments.begin() + static_cast<std::ptrdiff_t>(i);
        if (argument != "--" && !in_app.get_subcommands(named).empty()) {
            std::rotate(in_arguments.begin(), first, first + 1);
        } else if (argument == "--" || sc::entry_exists(argument)) {
            in_arguments.insert(in_arguments.begin(), "convert");
        } else {
            const std::string near = sc::nearest(argument, {"convert", "info", "batch"});
            throw CLI::ValidationError(
                "unknown command " + sc::quote_name(argument) +
                (near.empty() ? ", and no file of that name; the commands are convert, info and "
                                "batch"
                              : " (did you mean '" + near + "'?)"));
        }
        break;
    }
    return in_arguments;
}

// The tool's words for arguments the command does not take, in place of the parser's: the option
// nearest to a mistyped one, or the argument that is one too many.
std::string unexpected_text(const CLI::App& in_command, const std::vector<std::string>& in_extras) {
    const std::string& extra = in_extras.front();
    if (extra.size() < 2 || extra[0] != '-') {
        return "unexpected argument " + sc::quote_name(extra);
    }
    std::vector<std::string> names;
    for (const CLI::Option* option : in_command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    const std::string near = sc::nearest(extra.substr(0, extra.find('=')), names);
    return "unknown option " + sc::quote_name(extra) +
           (near.empty() ? "" : " (did you mean '" + near + "'?)");
}

// The tool's version, and those of the library and SQLite it runs with: the shared library found
// at run time may be newer than the one the tool was built with.
std::string version_text() {
    return std::string("session-convert ") + SESSION_CONVERT_VERSION + " (mixer_session " +
           mixer_session_version() + ", SQLite " + sqlite3_libversion() + ")";
}

void describe_application(CLI::App& io_app) {
    io_app.set_version_flag("-V,--version", version_text(), "Print the version and exit");
    io_app.get_formatter()->column_width(34);
    io_app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    io_app.require_subcommand(1);
    io_app.footer(
        std::string("The bare form `session-convert SOURCE DEST --to MAJOR.MINOR` is short for "
                    "`session-convert convert ...`.\n"
                    "Run `session-convert COMMAND --help` for a command's options.\n\n"
                    "Examples:\n"
                    "  session-convert convert show.session show-2.0.session --to 2.0\n"
                    "  session-convert info show-2.0.session\n"
                    "  session-convert info show.session --to 2.0 --json\n"
                    "  session-convert batch --to 2.0 --out-dir converted sessions/*.session\n\n") +
        sc::exit_status_help());
}

int run(int argc, char** argv) {
    CLI::App app("Converts mixer session files between schema versions and shows what they hold.",
                 "session-convert");
    describe_application(app);
    sc::CommandResult result;
    // Before the command or after it: `session-convert --json info X` is `info X --json`.
    sc::add_output_flags(app, result.output);
    for (CLI::App* command : {sc::setup_convert(app, result), sc::setup_info(app, result),
                              sc::setup_batch(app, result)}) {
        sc::add_output_flags(*command, result.output);
        command->set_version_flag("-V,--version", version_text(), "Print the version and exit");
        command->footer(command->get_footer() + "\n\n" + sc::exit_status_help());
        command->group("Commands");
    }
    // Before the command's callback runs, whichever command it is.
    app.parse_complete_callback([&result] { sc::check_output_flags(result.output); });

    std::vector<std::string> arguments = sc::command_line_arguments(argc, argv);
    if (arguments.empty()) {
        std::cerr << app.help();
        return sc::kExitUsage;
    }
    try {
        arguments = with_command(app, std::move(arguments));
        // The chosen command runs from its callback, inside parse, which takes the arguments
        // last first.
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error);  // --help and --version
        }
        const std::vector<CLI::App*> parsed = app.get_subcommands();
        const std::vector<std::string> extras = app.remaining(true);
        // An unknown option is told first: a mistyped --out-dir is no missing one.
        const bool extra = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
                           (!extras.empty() && extras.front().rfind('-', 0) == 0);
        sc::report(extra && !extras.empty()
                       ? unexpected_text(parsed.empty() ? app : *parsed.front(), extras)
                       : std::string(error.what()));
        const std::string command = parsed.empty() ? "" : " " + parsed.front()->get_name();
        std::cerr << "Run 'session-convert" << command << " --help' for usage." << std::endl;
        return sc::kExitUsage;
    }
    return result.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    try {
        const int status = finish_output(run(argc, argv));
        sc::restore_console();
        return status;
    } catch (const std::exception& error) {
        sc::report(std::string("stopped: ") + error.what());
        sc::restore_console();
        return sc::kExitFileError;
    }
}
