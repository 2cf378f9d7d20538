// session-convert batch --to MAJOR.MINOR --out-dir DIR FILE...
#include "batch_plan.h"
#include "batch_run.h"
#include "cli_options.h"
#include "commands.h"
#include "escape.h"
#include "interrupts.h"
#include "json_output.h"
#include "messages.h"
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <thread>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

const char* summary_word(Status in_status) {
    switch (in_status) {
        case Status::converted:
            return "converted";
        case Status::skipped:
            return "skipped";
        default:
            return "failed";
    }
}

std::string summary_detail(const ConvertOutcome& in_outcome) {
    if (in_outcome.status != Status::converted) {
        return in_outcome.message;
    }
    std::string text = "-> " + shown(in_outcome.destination);
    if (in_outcome.step) {
        text += ", " + step_id(*in_outcome.step);
    }
    return text + ", version " + to_text(in_outcome.version_before) + " -> " +
           to_text(in_outcome.version_after);
}

void print_summary(const std::vector<ConvertOutcome>& in_outcomes, double in_seconds,
                   const OutputOptions& in_output) {
    std::size_t converted = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::size_t width = 4;
    for (const ConvertOutcome& outcome : in_outcomes) {
        width = std::max(width, shown(outcome.source).size());
        converted += outcome.status == Status::converted;
        skipped += outcome.status == Status::skipped;
    }
    failed = in_outcomes.size() - converted - skipped;

    std::ostream& out = std::cout;
    const bool all_rows = !in_output.quiet;
    if (all_rows || failed + skipped > 0) {
        out << std::left << std::setw(static_cast<int>(width)) << "FILE"
            << "  " << std::setw(9) << "STATUS"
            << "  DETAIL\n";
        for (const ConvertOutcome& outcome : in_outcomes) {
            if (!all_rows && outcome.status == Status::converted) {
                continue;
            }
            out << std::left << std::setw(static_cast<int>(width)) << shown(outcome.source) << "  "
                << std::setw(9) << summary_word(outcome.status) << "  " << summary_detail(outcome)
                << "\n";
        }
    }
    if (all_rows) {
        const double rate =
            in_seconds > 0.0 ? static_cast<double>(in_outcomes.size()) / in_seconds : 0.0;
        char rate_text[32];
        std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
        out << "\n"
            << in_outcomes.size() << " files: " << converted << " converted, " << failed
            << " failed, " << skipped << " skipped in " << format_duration(in_seconds) << " ("
            << rate_text << " files/s)\n";
    }
    out << std::flush;
}

void print_results(const std::vector<ConvertOutcome>& in_outcomes, double in_seconds,
                   const OutputOptions& in_output) {
    if (in_output.json) {
        for (const ConvertOutcome& outcome : in_outcomes) {
            std::cout << json_text(outcome_json(outcome)) << "\n";
        }
        std::cout << std::flush;
    } else {
        print_summary(in_outcomes, in_seconds, in_output);
    }
    if (in_output.verbose) {
        for (const ConvertOutcome& outcome : in_outcomes) {
            if (!outcome.diagnostic.empty()) {
                std::cerr << "--- diagnostic for " << shown(outcome.source) << " ---\n"
                          << shown_block(outcome.diagnostic) << std::endl;
            }
        }
    }
}

}  // namespace

CLI::App* setup_batch(CLI::App& in_app, CommandResult& out_result) {
    auto options = std::make_shared<BatchOptionsGiven>();
    auto to = std::make_shared<std::string>();
    auto application_type = std::make_shared<std::uint64_t>(0);
    CLI::App* command = in_app.add_subcommand(
        "batch", "Convert many session files in parallel into one folder, under their own names");
    command->add_option("FILE", options->files, "The session files to convert (only read)")
        ->required()
        ->type_name("FILE");
    command->add_option("--to", *to, "The schema version to convert to, e.g. 2.0 or 1.3")
        ->required()
        ->type_name("MAJOR.MINOR")
        ->check(version_validator());
    command
        ->add_option("--out-dir", options->out_dir,
                     "The folder for the converted files (made when missing)")
        ->required()
        ->type_name("DIR");
    CLI::Option* type_option = command->add_option(
        "--app-type", *application_type,
        "Application type to record (non-zero is stored as 1); default: each session's own");
    type_option->type_name("N")->check(application_type_validator());
    command
        ->add_option("-j,--jobs", options->jobs,
                     "Conversions at a time, each on a thread of its own; default: one per core")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    command->add_flag("--force", options->force,
                      "Replace existing files in DIR (otherwise they are skipped)");
    command->group("Commands");
    add_output_flags(*command, out_result.output, true);
    command->footer(
        std::string("Refuses to start when two inputs would land on one output, when one output "
                    "would be another's -journal, -wal or -shm, or when an output would "
                    "overwrite an input.\n"
                    "Shows a progress bar on a terminal and one line per file otherwise "
                    "(on standard error), then a summary table.\n"
                    "A failed conversion leaves nothing in DIR. A first Ctrl-C starts no new "
                    "conversion and lets the running ones finish; a second one ends at once.\n\n"
                    "Examples:\n"
                    "  session-convert batch --to 2.0 --out-dir converted sessions/*.session\n"
                    "  session-convert batch --to 2.0 --out-dir converted -j 4 --json a.session "
                    "b.session\n\n") +
        kExitCodesHelp);
    command->callback([options, to, application_type, type_option, &out_result] {
        check_output_flags(out_result.output);
        options->target = *parse_version(*to);
        if (type_option->count() > 0) {
            options->application_type = *application_type;
        }
        out_result.exit_status = run_batch_command(*options, out_result.output);
    });
    return command;
}

int run_batch_command(const BatchOptionsGiven& in_arguments, const OutputOptions& in_output) {
    std::error_code error;
    const fs::file_status out_status = fs::status(in_arguments.out_dir, error);
    if (fs::exists(out_status) && !fs::is_directory(out_status)) {
        report("--out-dir: " + quote_name(in_arguments.out_dir) + " is not a folder");
        return kExitUsage;
    }

    BatchOptions options;
    options.inputs = in_arguments.files;
    options.out_dir = in_arguments.out_dir;
    options.target = in_arguments.target;
    options.application_type = in_arguments.application_type;
    options.force = in_arguments.force;
    options.jobs = in_arguments.jobs != 0 ? in_arguments.jobs
                                          : std::max(1u, std::thread::hardware_concurrency());

    const BatchPlan plan = plan_batch(options);
    if (!plan.refusals.empty()) {
        for (const std::string& refusal : plan.refusals) {
            report("refused: " + refusal);
        }
        report("nothing was converted");
        return kExitRefused;
    }
    // Made only once the batch may start: a refused batch leaves nothing behind.
    if (!fs::exists(out_status)) {
        fs::create_directories(in_arguments.out_dir, error);
        if (error) {
            report(system_error_message("create the folder", in_arguments.out_dir, error.value()));
            return kExitFileError;
        }
    }

    // Before any other thread: every thread inherits the blocked signals.
    const Interrupts interrupts;
    const Progress::Mode mode =
        in_output.quiet ? Progress::Mode::silent : Progress::mode_for(STDERR_FILENO);
    Progress progress(mode, plan.items.size(), stderr);
    const std::vector<ConvertOutcome> outcomes = run_batch(plan, options, progress, interrupts);
    progress.finish();
    print_results(outcomes, progress.elapsed_seconds(), in_output);

    if (interrupts.exit_status() != 0) {
        return interrupts.exit_status();
    }
    const bool all_converted = std::all_of(
        outcomes.begin(), outcomes.end(),
        [](const ConvertOutcome& in_outcome) { return in_outcome.status == Status::converted; });
    return all_converted ? kExitSuccess : kExitRefused;
}

}  // namespace session_convert
