#include "commands.h"

#include "batch.h"
#include "error_text.h"
#include "json_output.h"
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <thread>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stop{false};

extern "C" void request_stop(int) {
    g_stop.store(true);
}

// The first interrupt lets the running conversions finish and starts no new one; a second one
// ends the program at once (SA_RESETHAND).
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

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
    std::string text = "-> " + in_outcome.destination;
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
        width = std::max(width, outcome.source.size());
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
            out << std::left << std::setw(static_cast<int>(width)) << outcome.source << "  "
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

}  // namespace

int run_batch_command(const BatchArguments& in_arguments, const OutputOptions& in_output) {
    std::error_code error;
    const fs::file_status out_status = fs::status(in_arguments.out_dir, error);
    if (fs::exists(out_status) && !fs::is_directory(out_status)) {
        report("--out-dir: '" + in_arguments.out_dir + "' is not a folder");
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
            report(describe_system_error("create the folder", in_arguments.out_dir, error.value()));
            return kExitFileError;
        }
    }

    catch_interrupts();
    const Progress::Mode mode =
        in_output.quiet ? Progress::Mode::silent : Progress::mode_for(STDERR_FILENO);
    Progress progress(mode, plan.items.size(), stderr);
    const std::vector<ConvertOutcome> outcomes = run_batch(plan, options, progress, g_stop);
    progress.finish();

    if (in_output.json) {
        for (const ConvertOutcome& outcome : outcomes) {
            std::cout << outcome_json(outcome).dump() << "\n";
        }
        std::cout << std::flush;
    } else {
        print_summary(outcomes, progress.elapsed_seconds(), in_output);
    }
    if (in_output.verbose) {
        for (const ConvertOutcome& outcome : outcomes) {
            if (!outcome.diagnostic.empty()) {
                std::cerr << "--- diagnostic for " << outcome.source << " ---\n"
                          << outcome.diagnostic << std::flush;
            }
        }
    }
    const bool all_converted = std::all_of(
        outcomes.begin(), outcomes.end(),
        [](const ConvertOutcome& in_outcome) { return in_outcome.status == Status::converted; });
    return all_converted ? kExitSuccess : kExitRefused;
}

}  // namespace session_convert
