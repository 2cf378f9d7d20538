/*
 * Converts the items of a batch plan on several threads and returns one entry per item. Each
 * worker claims the next index from a shared atomic counter, fills that item's entry and reports
 * it as done. An item the plan has decided keeps its outcome, one claimed after an interrupt is
 * marked as not started, and the others go through run_item to convert_session.
 */
#include "batch_run.h"

#include "escape.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace session_convert {

namespace {

ConvertOutcome interrupted(const BatchItem& in_item) {
    return decided_outcome(in_item.input, in_item.output, Status::skipped,
                           quote_name(in_item.input) + ": not started, the batch was interrupted");
}

ConvertOutcome convert_item(const BatchItem& in_item, const BatchOptions& in_options,
                            const Interrupts& in_interrupts) {
    ConvertRequest request;
    request.source = in_item.input;
    request.destination = in_item.output;
    request.target = in_options.target;
    request.application_type = in_options.application_type;
    request.force = in_options.force;
    // The plan skips an output that exists; one that appears meanwhile is skipped the same way.
    request.when_destination_exists = Status::skipped;
    // An interrupt cancels it; its outcome says what it really did.
    request.cancel = &in_interrupts.stop();
    // Passes the address of the plan's own inspection, so the plan must stay alive and unchanged
    // until the workers are joined.
    return convert_session(request, &in_item.inspection);
}

// Nothing may leave a worker thread: out of memory fails the one file.
ConvertOutcome run_item(const BatchItem& in_item, const BatchOptions& in_options,
                        const Interrupts& in_interrupts) noexcept {
    try {
        return convert_item(in_item, in_options, in_interrupts);
    } catch (const std::exception& error) {
        // The error becomes this file's outcome, and the worker goes on to claim the next index.
        return decided_outcome(in_item.input, in_item.output, Status::error,
                               "cannot convert " + quote_name(in_item.input) + ": " + error.what());
    }
}

}  // namespace

std::vector<BatchEntry> run_batch(const BatchPlan& in_plan, const BatchOptions& in_options,
                                  Progress& in_progress, const Interrupts& in_interrupts) {
    // Sized before the threads start and never resized, so workers write to different elements
    // without a lock.
    std::vector<BatchEntry> entries(in_plan.items.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment gives each index to one worker; a worker ends at its first index
        // past the end.
        for (std::size_t index = next++; index < in_plan.items.size(); index = next++) {
            const BatchItem& item = in_plan.items[index];
            BatchEntry& entry = entries[index];
            if (item.decided) {
                entry.outcome = *item.decided;
            } else if (in_interrupts.stop().load()) {
                entry.outcome = interrupted(item);
                entry.not_started = true;
            } else {
                in_progress.file_started(item.input);
                entry.outcome = run_item(item, in_options, in_interrupts);
            }
            // Decided and not started items are reported here too, without a file_started before.
            in_progress.file_done(entry.outcome);
        }
    };
    // 8 jobs for 3 items give 3 workers. An empty plan gives 0, raised to 1, whose loop ends at
    // once.
    const unsigned workers = std::max(
        1u, std::min<unsigned>(in_options.jobs, static_cast<unsigned>(in_plan.items.size())));
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is a worker as well.
    for (unsigned i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return entries;
}

}  // namespace session_convert
