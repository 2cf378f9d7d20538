// Runs a batch plan's conversions on worker threads, a few at a time.
#ifndef SESSION_CONVERT_BATCH_RUN_H
#define SESSION_CONVERT_BATCH_RUN_H

#include "batch_plan.h"
#include "interrupts.h"
#include "progress.h"

#include <vector>

namespace session_convert {

// Runs the plan's conversions, in_options.jobs at a time; the outcomes come back in input order.
// Once stop is set no new conversion starts and the rest are skipped; the running ones finish.
std::vector<ConvertOutcome> run_batch(const BatchPlan& in_plan, const BatchOptions& in_options,
                                      Progress& in_progress, const Interrupts& in_interrupts);

}  // namespace session_convert

#endif
