// The plan of a batch: which output each input goes to, which inputs are decided before
// anything runs, and the reasons a batch must not start at all.
#ifndef SESSION_CONVERT_BATCH_PLAN_H
#define SESSION_CONVERT_BATCH_PLAN_H

#include "conversion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_convert {

struct BatchOptions {
    std::vector<std::string> inputs;
    // A list of more inputs (--files-from; "-": standard input), read after the FILE arguments.
    std::string files_from;
    // The lists' names end with a NUL byte (-0), not a line break.
    bool null_separated = false;
    std::string out_dir;
    // What every conversion of the batch asks for: the target, the application type, --force.
    ConvertRequest conversion;
    // Conversions at a time; 0: one per core.
    unsigned jobs = 0;
};

struct BatchItem {
    // The input as source, DIR/<its file name> as destination (none for a folder).
    ConvertRequest request;
    // Decided before anything runs: an input the library finds already migrated is skipped
    // (mixer_session_inspect), and so is an existing output without --force; a folder given as
    // input fails.
    std::optional<ConvertOutcome> decided;
    // What the library's inspection found of the input (inspect_source), for its conversion.
    std::optional<SessionInspection> inspection;
};

struct BatchPlan {
    std::vector<BatchItem> items;
    // Reasons the batch must not start at all; empty when it may.
    std::vector<std::string> refusals;
};

// Names each input's output (DIR/<input's file name>), asks the library whether each input is
// already migrated, and checks the plan. The whole batch is refused when two inputs land on one
// output, when one output is another's -journal, -wal or -shm companion (SQLite would take the
// one for the other's journal), or when an output would overwrite an input.
BatchPlan plan_batch(const BatchOptions& in_options);

}  // namespace session_convert

#endif
