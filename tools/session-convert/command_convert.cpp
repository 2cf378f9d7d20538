// session-convert convert SOURCE DEST --to MAJOR.MINOR
#include "cli_options.h"
#include "commands.h"
#include "conversion.h"
#include "escape.h"
#include "interrupts.h"
#include "json_output.h"
#include "progress.h"
#include "system_services.h"

#include <cstdint>
#include <iostream>
#include <memory>

namespace session_convert {

namespace {

// With --json the whole outcome, warning and details included, is left to the one record on
// standard output, so the early return keeps the text form from adding to it. In the text form a
// success goes to standard output and can be silenced by --quiet, while anything else goes through
// report() whatever --quiet says.
void print_outcome(const ConvertOutcome& in_outcome, const OutputOptions& in_output) {
    if (in_output.json) {
        std::cout << json_text(outcome_json(in_outcome, in_output.strict), 2) << std::endl;
        return;
    }
    // An already migrated session counts as done although its status is not converted: the file
    // needs no work, so its message is an ordinary result.
    const bool done = in_outcome.status == Status::converted || in_outcome.already_migrated;
    if (done && !in_output.quiet) {
        std::cout << in_outcome.message << std::endl;
    } else if (!done) {
        // The hint is added only when there are details to show and --verbose was not given; with
        // --verbose the details themselves follow the message.
        const bool has_diagnostic = !in_outcome.details.empty();
        report(in_outcome.message + (has_diagnostic && !in_output.verbose
                                         ? " (--verbose shows the library's diagnostic)"
                                         : ""));
        if (has_diagnostic && in_output.verbose) {
            std::cerr << in_outcome.details << std::flush;
        }
    }
    // Even with --quiet: the file is not at the version asked for.
    if (!in_outcome.warning.empty()) {
        report(in_outcome.warning);
    }
}

// A first Ctrl-C cancels the conversion (DEST stays as it was) and the tool says so; a second one
// ends the tool at once.
int run_convert(ConvertRequest io_request, const OutputOptions& in_output) {
    // Declared first, so it is destroyed after progress, and it must outlive the conversion: the
    // request's cancel pointer refers to its stop flag. io_request is a copy, so the caller's
    // request never keeps that pointer or the callback below.
    const Interrupts interrupts;
    io_request.cancel = &interrupts.stop();
    // On a terminal, the phase under way and its share done, erased before the result.
    ConversionProgressLine progress(in_output.quiet ? LineRedraw::none : line_redraw(stderr),
                                    stderr, io_request.source);
    // Holds progress by reference, so it may be called only while this function runs.
    io_request.on_progress = [&progress](int in_phase, std::uint64_t in_done,
                                         std::uint64_t in_total) {
        progress.report(in_phase, in_done, in_total, ConversionProgressLine::Clock::now());
    };
    const ConvertOutcome outcome = convert_session(io_request);
    progress.finish();
    const int file_status = exit_code_for(outcome, in_output.strict);
    print_outcome(outcome, in_output);
    // An interrupt's status wins over the file's. If Ctrl-C comes too late to stop a conversion,
    // the success message is printed and the exit status is still the interrupt's.
    return interrupts.exit_status() != 0 ? interrupts.exit_status() : file_status;
}

}  // namespace

CLI::App* setup_convert(CLI::App& in_app, CommandResult& out_result) {
    // Shared because the options write into its fields during parsing, after this function has
    // returned; the callback's copy of the pointer keeps it alive until then. out_result is held
    // by reference and must live as long.
    auto request = std::make_shared<ConvertRequest>();
    CLI::App* command = in_app.add_subcommand(
        "convert", "Convert one session file to schema version MAJOR.MINOR, into DEST");
    command->add_option("SOURCE", request->source, "The session file to convert (only read)")
        ->required()
        ->type_name("FILE");
    // Not marked required, since --in-place can stand in for it; the callback checks the two
    // together once parsing is done.
    command
        ->add_option("DEST", request->destination,
                     "The converted session file (not needed with --in-place)")
        ->type_name("FILE");
    add_target_option(*command, request->target, "The schema version to convert to: 1.3 or 2.0")
        ->required();
    add_application_type_option(*command, request->application_type, "the session's own");
    add_force_flag(*command, request->force, "Replace DEST when it exists");
    command->add_flag("--in-place", request->in_place,
                      "Convert SOURCE itself (DEST, if given, must name the same file)");
    // Stored with the output options, not in the request: it affects the exit status and the JSON
    // record, not how the conversion runs.
    add_strict_flag(*command, out_result.output,
                    "Exit with 1 when the result is not at the version asked for");
    command->footer(
        std::string("Says which step ran and the version the result has: the upgrade (1.3 -> "
                    "2.1), the downgrade (2.0 -> 1.3) or the default migration (keeps the "
                    "version; a warning when that is not the one asked for, exit status 1 with "
                    "--strict).\n"
                    "A session an earlier run already migrated is skipped and nothing is written "
                    "(exit status 0).\n"
                    "Only a committed conversion takes DEST's name (with --in-place, only if "
                    "SOURCE did not change meanwhile); a failed one writes nothing. A first "
                    "Ctrl-C cancels the conversion and leaves DEST as it was. On a terminal a "
                    "progress line shows the phase under way and its share done.\n\n"
                    "Examples:\n"
                    "  session-convert convert show.session show-2.0.session --to 2.0\n"
                    "  session-convert convert show.session show.session --to 2.0 "
                    "--in-place\n"
                    "  session-convert show.session old.session --to 1.3 --force"));
    command->callback([request, &out_result] {
        if (request->destination.empty() && !request->in_place) {
            throw CLI::RequiredError("DEST (or --in-place to convert SOURCE itself)");
        }
        // Reached with an empty DEST only under --in-place: "convert a.session --in-place --to
        // 2.0" gets a.session as its destination too. A DEST that was given is passed on
        // unchanged.
        if (request->destination.empty()) {
            request->destination = request->source;
        }
        out_result.exit_status = run_convert(*request, out_result.output);
    });
    return command;
}

}  // namespace session_convert
