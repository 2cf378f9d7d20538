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
                           quote_name(in_item.input) +
                               ": not started, the batch was interrupted; nothing was written");
}

ConvertOutcome convert_item(const BatchItem& in_item, const BatchOptions& in_options,
                            const Interrupts& in_interrupts) {
    if (in_item.decided) {
        return *in_item.decided;
    }
    if (in_interrupts.stop().load()) {
        return interrupted(in_item);
    }
    ConvertRequest request;
    request.source = in_item.input;
    request.destination = in_item.output;
    request.target = in_options.target;
    request.application_type = in_options.application_type;
    request.force = in_options.force;
    // The plan skips an output that exists; one that appears meanwhile is skipped the same way.
    request.when_destination_exists = Status::skipped;
    // Once started, a conversion runs to its end: its outcome says what it really did.
    return convert_session(request);
}

// Nothing may leave a worker thread: out of memory fails the one file.
ConvertOutcome run_item(const BatchItem& in_item, const BatchOptions& in_options,
                        const Interrupts& in_interrupts) noexcept {
    try {
        return convert_item(in_item, in_options, in_interrupts);
    } catch (const std::exception& error) {
        return decided_outcome(in_item.input, in_item.output, Status::error,
                               "cannot convert " + quote_name(in_item.input) + ": " + error.what());
    }
}

}  // namespace

std::vector<ConvertOutcome> run_batch(const BatchPlan& in_plan, const BatchOptions& in_options,
                                      Progress& in_progress, const Interrupts& in_interrupts) {
    std::vector<ConvertOutcome> outcomes(in_plan.items.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < in_plan.items.size(); index = next++) {
            outcomes[index] = run_item(in_plan.items[index], in_options, in_interrupts);
            in_progress.file_done(outcomes[index]);
        }
    };
    const unsigned workers = std::max(
        1u, std::min<unsigned>(in_options.jobs, static_cast<unsigned>(in_plan.items.size())));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

}  // namespace session_convert
