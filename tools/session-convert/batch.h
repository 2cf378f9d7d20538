// Converting many sessions at once.
//
// Each conversion runs in a child process of its own (this program's `convert --json`), a few at
// a time. The library writes a failed step's diagnostic text to file descriptor 2, which belongs
// to the whole process; conversions on threads of one process would mix their texts or need a
// lock that runs them one by one. A child per file keeps every text with its file, keeps the
// conversions truly parallel, and keeps one crashing conversion from ending the batch.
#ifndef SESSION_CONVERT_BATCH_H
#define SESSION_CONVERT_BATCH_H

#include "conversion.h"
#include "progress.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

struct BatchOptions {
    std::vector<std::string> inputs;
    std::string out_dir;
    SchemaVersion target;
    std::optional<std::uint64_t> application_type;
    unsigned jobs = 1;
    bool force = false;
};

struct BatchItem {
    std::string input;
    std::string output;
    // Decided before anything runs: an existing output without --force is skipped, a folder
    // given as input fails.
    std::optional<ConvertOutcome> decided;
};

struct BatchPlan {
    std::vector<BatchItem> items;
    // Reasons the batch must not start at all; empty when it may.
    std::vector<std::string> refusals;
};

// Names each input's output (DIR/<input's file name>) and checks the plan: two inputs landing on
// one output, or an output that would overwrite an input, refuse the whole batch.
BatchPlan plan_batch(const BatchOptions& in_options);

// Runs the plan's conversions, in_options.jobs at a time; the outcomes come back in input order.
// Once in_stop is set, no new conversion starts and the rest are skipped.
std::vector<ConvertOutcome> run_batch(const BatchPlan& in_plan, const BatchOptions& in_options,
                                      Progress& in_progress, const std::atomic<bool>& in_stop);

}  // namespace session_convert

#endif
