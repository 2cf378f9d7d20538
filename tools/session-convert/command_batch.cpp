// session-convert batch --to MAJOR.MINOR --out-dir DIR FILE...
#include "batch_plan.h"
#include "cli_options.h"
#include "commands.h"
#include "escape.h"
#include "interrupts.h"
#include "json_output.h"
#include "messages.h"
#include "progress.h"
#include "system_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// One input's part of a batch.
struct BatchEntry {
    ConvertOutcome outcome;
    // The batch was interrupted before this input's conversion started.
    bool not_started = false;
};

// Nothing may leave a worker thread: out of memory fails the one file.
ConvertOutcome convert_item(const BatchItem& in_item, const Interrupts& in_interrupts) noexcept {
    try {
        ConvertRequest request = in_item.request;
        // An interrupt cancels it; its outcome says what it really did.
        request.cancel = &in_interrupts.stop();
        return convert_session(request, &in_item.inspection);
    } catch (const std::exception& error) {
        return decided_outcome(
            in_item.request, Status::error,
            "cannot convert " + quote_name(in_item.request.source) + ": " + error.what());
    }
}

// Runs the plan's conversions, in_jobs at a time; the entries come back in input order. Once
// in_interrupts.stop() is set the conversions in flight are cancelled (each destination as it
// was), no new one starts, and the rest are skipped as not started.
std::vector<BatchEntry> run_batch(const BatchPlan& in_plan, unsigned in_jobs, Progress& in_progress,
                                  const Interrupts& in_interrupts) {
    std::vector<BatchEntry> entries(in_plan.items.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < in_plan.items.size(); index = next++) {
            const BatchItem& item = in_plan.items[index];
            BatchEntry& entry = entries[index];
            if (item.decided) {
                entry.outcome = *item.decided;
            } else if (in_interrupts.stop().load()) {
                entry.outcome = decided_outcome(
                    item.request, Status::skipped,
                    quote_name(item.request.source) + ": not started, the batch was interrupted");
                entry.not_started = true;
            } else {
                in_progress.file_started(item.request.source);
                entry.outcome = convert_item(item, in_interrupts);
            }
            in_progress.file_done(entry.outcome);
        }
    };
    const unsigned workers =
        std::max(1u, std::min<unsigned>(in_jobs, static_cast<unsigned>(in_plan.items.size())));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return entries;
}

// What a batch came to, counted once for the summary line, the JSON record and the exit status.
struct Tally {
    std::size_t files = 0;
    std::size_t converted = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t cancelled = 0;
    std::size_t not_started = 0;
    // Counted on top of the four kinds: a converted file with a warning adds to both converted and
    // warnings.
    std::size_t warnings = 0;
};

Tally tally_of(const std::vector<BatchEntry>& in_entries) {
    Tally tally;
    tally.files = in_entries.size();
    for (const BatchEntry& entry : in_entries) {
        const Status status = entry.outcome.status;
        tally.converted += status == Status::converted ? 1 : 0;
        tally.skipped += status == Status::skipped && !entry.not_started ? 1 : 0;
        tally.not_started += entry.not_started ? 1 : 0;
        tally.failed += is_failure(status) ? 1 : 0;
        tally.cancelled += status == Status::cancelled ? 1 : 0;
        tally.warnings += entry.outcome.warning.empty() ? 0 : 1;
    }
    return tally;
}

// A converted file's detail: where it went, and a warning; a skipped or cancelled file's: its
// message; a failed file's: why (its name is in the row already).
std::string detail_of(const ConvertOutcome& in_outcome) {
    if (in_outcome.status == Status::skipped || in_outcome.status == Status::cancelled) {
        return in_outcome.message;
    }
    if (in_outcome.status != Status::converted) {
        return in_outcome.reason.empty() ? in_outcome.message : in_outcome.reason;
    }
    std::string text = "-> " + shown_path(in_outcome.destination);
    if (!in_outcome.warning.empty()) {
        text += "; " + in_outcome.warning;
    }
    return text;
}

// The text form. With --verbose every file first; then the summary line; then the failures, the
// warnings and the skips with their reasons, last, where a reader looks (with --verbose they
// were in the list already, and -q leaves the skips out). An interrupted batch ends with one
// line saying how far it got: the files converted, cancelled and not started.
void print_text(const std::vector<BatchEntry>& in_entries, const Tally& in_tally, double in_seconds,
                bool in_interrupted, const OutputOptions& in_output) {
    std::ostream& out = std::cout;
    // The files of one kind, each with its text, under a heading when there is one and any file.
    const auto group = [&](const char* in_heading, auto in_belongs, auto in_text) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const BatchEntry& entry : in_entries) {
            if (in_belongs(entry)) {
                rows.emplace_back(shown_path(entry.outcome.source), in_text(entry.outcome));
            }
        }
        if (!rows.empty()) {
            out << in_heading << (*in_heading != '\0' ? ":\n" : "") << aligned_rows(rows, 2);
        }
    };
    if (in_output.verbose) {
        group(
            "", [](const BatchEntry&) { return true; },
            [](const ConvertOutcome& o) {
                return fmt::format("{:<9}  {}", status_word(o.status), detail_of(o));
            });
    }
    if (!in_interrupted) {
        out << fmt::format("{} files: {} converted, {} skipped, {} failed in {}\n", in_tally.files,
                           in_tally.converted, in_tally.skipped, in_tally.failed,
                           format_duration(in_seconds));
    }
    if (!in_output.verbose) {
        group(
            "failed", [](const BatchEntry& e) { return is_failure(e.outcome.status); }, detail_of);
        group(
            "warnings", [](const BatchEntry& e) { return !e.outcome.warning.empty(); },
            [](const ConvertOutcome& o) { return o.warning; });
        if (!in_output.quiet) {
            group(
                "skipped",
                [](const BatchEntry& e) {
                    return e.outcome.status == Status::skipped && !e.not_started;
                },
                detail_of);
        }
    }
    if (in_interrupted) {
        out << fmt::format("interrupted: {} converted, {} cancelled, {} not started\n",
                           in_tally.converted, in_tally.cancelled, in_tally.not_started);
    }
    out << std::flush;
}

// JSON Lines: one record per file, then one summary record.
void print_json(const std::vector<BatchEntry>& in_entries, const Tally& in_tally, double in_seconds,
                bool in_interrupted, int in_exit_status, bool in_strict) {
    for (const BatchEntry& entry : in_entries) {
        std::cout << json_text(outcome_json(entry.outcome, in_strict)) << "\n";
    }
    nlohmann::ordered_json summary = {
        {"files", in_tally.files},         {"converted", in_tally.converted},
        {"skipped", in_tally.skipped},     {"failed", in_tally.failed},
        {"cancelled", in_tally.cancelled}, {"not_started", in_tally.not_started},
        {"warnings", in_tally.warnings},   {"interrupted", in_interrupted},
        {"seconds", in_seconds},           {"exit_code", in_exit_status}};
    std::cout << json_text(nlohmann::ordered_json{{"summary", std::move(summary)}}) << std::endl;
}

// Appends the names of a list to io_files: one a line (a carriage return before the line break
// dropped) or, with in_null, each ended by a NUL byte, as find -print0 writes them; empty names are
// skipped. The names are taken as they are: a list is never expanded.
void read_list(std::istream& in_list, bool in_null, std::vector<std::string>& io_files) {
    std::string name;
    while (std::getline(in_list, name, in_null ? '\0' : '\n')) {
        if (!in_null && !name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        if (!name.empty()) {
            io_files.push_back(std::move(name));
        }
    }
}

// The files the batch is given: those the FILE arguments stand for, each pattern expanded where
// the system leaves that to the program (expand_name), and a list's names for "-" (standard
// input) and --files-from. A pattern that matches no file, a folder that cannot be read and a list
// that cannot be read are each an error of its own in out_errors: they never come to an empty
// batch.
std::vector<std::string> input_files(const BatchOptions& in_options,
                                     std::vector<std::string>& out_errors) {
    std::vector<std::string> files;
    const auto take_list = [&](const std::string& in_list) {
        if (in_list == "-") {
            read_list(std::cin, in_options.null_separated, files);
            return;
        }
        std::ifstream list(fs::u8path(in_list), std::ios::binary);
        if (!list) {
            out_errors.push_back(system_error_message(
                "read the list", in_list, std::error_code(errno, std::generic_category())));
        }
        read_list(list, in_options.null_separated, files);
    };
    for (const std::string& argument : in_options.inputs) {
        if (argument == "-") {
            take_list(argument);
            continue;
        }
        NameExpansion expansion = expand_name(argument);
        if (expansion.names.empty()) {
            out_errors.push_back(
                expansion.error == 0
                    ? "no file matches " + quote_name(argument)
                    : system_error_message(
                          "list", argument,
                          std::error_code(expansion.error, std::system_category())));
        }
        files.insert(files.end(), std::make_move_iterator(expansion.names.begin()),
                     std::make_move_iterator(expansion.names.end()));
    }
    if (!in_options.files_from.empty()) {
        take_list(in_options.files_from);
    }
    return files;
}

void print_diagnostics(const std::vector<BatchEntry>& in_entries) {
    for (const BatchEntry& entry : in_entries) {
        if (!entry.outcome.details.empty()) {
            std::cerr << "--- diagnostic for " << shown_path(entry.outcome.source) << " ---\n"
                      << entry.outcome.details << std::flush;
        }
    }
}

// Prints what the batch came to as the options ask, and returns its exit status; in_interrupted
// is the interrupt's exit status, 0 without one.
int print_batch(const std::vector<BatchEntry>& in_entries, double in_seconds, int in_interrupted,
                const OutputOptions& in_output) {
    const Tally tally = tally_of(in_entries);
    const bool interrupted = in_interrupted != 0;
    const bool failed = tally.failed > 0 || (in_output.strict && tally.warnings > 0);
    const int status = interrupted ? in_interrupted : failed ? kExitRefused : kExitSuccess;
    if (in_output.json) {
        print_json(in_entries, tally, in_seconds, interrupted, status, in_output.strict);
    } else {
        print_text(in_entries, tally, in_seconds, interrupted, in_output);
    }
    if (in_output.verbose) {
        print_diagnostics(in_entries);
    }
    return status;
}

// io_options.inputs are the FILE arguments as given, each expanded here.
int run_batch_command(BatchOptions io_options, const OutputOptions& in_output) {
    std::error_code error;
    const fs::file_status out_status = fs::status(fs::u8path(io_options.out_dir), error);
    if (fs::exists(out_status) && !fs::is_directory(out_status)) {
        report("--out-dir: " + quote_name(io_options.out_dir) + " is not a folder");
        return kExitUsage;
    }
    // Once for the batch, rather than once for each file.
    if (const std::error_code denied =
            fs::exists(out_status) ? folder_write_access(io_options.out_dir) : std::error_code()) {
        report(folder_write_message(io_options.out_dir, denied));
        report("nothing was converted");
        return kExitFileError;
    }

    // Each reason the batch does not start, then that it did not.
    const auto nothing_converted = [](const std::vector<std::string>& in_reasons,
                                      const std::string& in_prefix) {
        for (const std::string& reason : in_reasons) {
            report(in_prefix + reason);
        }
        report("nothing was converted");
    };
    std::vector<std::string> input_errors;
    io_options.inputs = input_files(io_options, input_errors);
    if (!input_errors.empty()) {
        nothing_converted(input_errors, "");
        return kExitFileError;
    }
    const BatchPlan plan = plan_batch(io_options);
    if (!plan.refusals.empty()) {
        nothing_converted(plan.refusals, "refused: ");
        return kExitRefused;
    }
    // Made only once the batch may start: a refused batch leaves nothing behind.
    if (!fs::exists(out_status)) {
        fs::create_directories(fs::u8path(io_options.out_dir), error);
        if (error) {
            report(system_error_message("create the folder", io_options.out_dir, error));
            return kExitFileError;
        }
    }

    // Before any other thread: every thread inherits the blocked signals.
    const Interrupts interrupts;
    const LineRedraw redraw = in_output.quiet ? LineRedraw::none : line_redraw(stderr);
    Progress progress(redraw, plan.items.size(), stderr);
    const std::vector<BatchEntry> entries = run_batch(
        plan, io_options.jobs != 0 ? io_options.jobs : std::thread::hardware_concurrency(),
        progress, interrupts);
    progress.finish();

    return print_batch(entries, progress.elapsed_seconds(), interrupts.exit_status(), in_output);
}

}  // namespace

CLI::App* setup_batch(CLI::App& in_app, CommandResult& out_result) {
    auto options = std::make_shared<BatchOptions>();
    CLI::App* command = in_app.add_subcommand(
        "batch", "Convert many session files in parallel into one folder, under their own names");
    command
        ->add_option("FILE", options->inputs,
                     "The session files to convert (only read); on Windows the tool expands * and "
                     "? in the last part of a name; - reads a list of them from standard input")
        ->type_name("FILE");
    command
        ->add_option("--files-from", options->files_from,
                     "Also convert the files named in LIST, one a line (- for standard input)")
        ->type_name("LIST");
    command->add_flag("-0,--null", options->null_separated,
                      "The lists' names end with a NUL byte, as find -print0 writes them");
    add_target_option(*command, options->conversion.target,
                      "The schema version to convert to: 1.3 or 2.0")
        ->required();
    command
        ->add_option("--out-dir", options->out_dir,
                     "The folder for the converted files (made when missing)")
        ->required()
        ->type_name("DIR");
    add_application_type_option(*command, options->conversion.application_type,
                                "each session's own");
    command
        ->add_option("-j,--jobs", options->jobs,
                     "Conversions at a time (1 to 1024); default: one per core")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u).description(""));
    add_force_flag(*command, options->conversion.force,
                   "Replace existing files in DIR (otherwise they are skipped)");
    add_strict_flag(*command, out_result.output,
                    "Count a file left at another version than asked as failed");
    command->footer(
        "Prints a summary line, then the failures, warnings and skipped files with their "
        "reasons; --verbose lists every file, -q leaves the skipped ones out. A progress line "
        "shows on a terminal only. A batch that would put two inputs, or an input and an "
        "output, under one name is refused before it starts. A first Ctrl-C cancels the "
        "running conversions (each output as it was) and starts no new one.\n\n"
        "Examples:\n"
        "  session-convert batch --to 2.0 --out-dir converted sessions/*.session\n"
        "  session-convert batch --to 2.0 --out-dir converted -j 4 --json a.session b.session\n"
        "  find sessions -name '*.session' -print0 | session-convert batch --to 2.0 --out-dir "
        "converted -0 -");
    command->callback([options, &out_result] {
        if (options->inputs.empty() && options->files_from.empty()) {
            throw CLI::ValidationError("FILE is required (or --files-from LIST)");
        }
        out_result.exit_status = run_batch_command(*options, out_result.output);
    });
    return command;
}

}  // namespace session_convert
