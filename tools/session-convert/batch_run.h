// Runs a batch plan's conversions on worker threads, a few at a time.
#ifndef SESSION_CONVERT_BATCH_RUN_H
#define SESSION_CONVERT_BATCH_RUN_H

#include "batch_plan.h"
#include "interrupts.h"
#include "progress.h"

#include <vector>

namespace session_convert {

// One input's part of a batch.
struct BatchEntry {
    ConvertOutcome outcome;
    // The batch was interrupted before this input's conversion started.
    bool not_started = false;
};

// Runs the plan's conversions, in_options.jobs at a time; the entries come back in input order.
// Once in_interrupts.stop() is set the conversions in flight are cancelled (each destination as
// it was), no new one starts, and the rest are skipped as not started.
std::vector<BatchEntry> run_batch(const BatchPlan& in_plan, const BatchOptions& in_options,
                                  Progress& in_progress, const Interrupts& in_interrupts);

}  // namespace session_convert

#endif
