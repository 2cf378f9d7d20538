// One conversion per process through mixer_session_convert_with_options, with or without a
// progress callback that does nothing, so that the callback's cost is timed on its own; or
// (cancel) with a callback that stops the conversion at its first call from inside the step
// once half a second of the step has passed, printing how long the call took to return after.
//   progress_one with|without|cancel SOURCE DESTINATION MAJOR MINOR
// Exit status: 0 when the conversion committed (cancel: was cancelled), 1 when it did not, 2 on
// bad arguments.
#include <mixer_session/convert_session.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The cheapest callback a host can give: it counts the calls (so that none is optimised away)
// and keeps the longest time between two of them.
std::uint64_t g_calls = 0;
Clock::time_point g_last_call;
Clock::duration g_longest_gap{};

std::int32_t count_call(void*, std::int32_t, std::uint64_t, std::uint64_t) {
    const Clock::time_point now = Clock::now();
    if (g_calls++ > 0 && now - g_last_call > g_longest_gap) {
        g_longest_gap = now - g_last_call;
    }
    g_last_call = now;
    return 0;
}

Clock::time_point g_step_start;
Clock::time_point g_cancelled;
bool g_cancel_sent = false;

std::int32_t cancel_in_step(void*, std::int32_t in_phase, std::uint64_t in_done, std::uint64_t) {
    ++g_calls;
    if (in_phase != MIXER_SESSION_PHASE_CONVERTING || g_cancel_sent) {
        return 0;
    }
    if (in_done == 0) {
        g_step_start = Clock::now();
        return 0;
    }
    if (Clock::now() - g_step_start < std::chrono::milliseconds(500)) {
        return 0;
    }
    g_cancel_sent = true;
    g_cancelled = Clock::now();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool cancel = argc == 6 && std::strcmp(argv[1], "cancel") == 0;
    if (argc != 6 ||
        (std::strcmp(argv[1], "with") != 0 && std::strcmp(argv[1], "without") != 0 && !cancel)) {
        std::fprintf(stderr, "usage: %s with|without|cancel SOURCE DESTINATION MAJOR MINOR\n",
                     argv[0]);
        return 2;
    }
    mixer_session_options options{};
    options.size = sizeof options;
    if (std::strcmp(argv[1], "with") == 0) {
        options.progress = count_call;
    } else if (cancel) {
        options.progress = cancel_in_step;
    }
    mixer_session_report report;
    report.size = sizeof report;
    const mixer_session_status status = mixer_session_convert_with_options(
        argv[2], argv[3], 1, static_cast<std::int32_t>(std::atoi(argv[4])),
        static_cast<std::int32_t>(std::atoi(argv[5])), &options, &report);
    if (cancel) {
        if (status != MIXER_SESSION_CANCELLED || !g_cancel_sent) {
            std::fprintf(stderr, "%s: not cancelled inside the step: %s\n", argv[0],
                         report.message);
            return 1;
        }
        const auto after =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_cancelled);
        std::printf("returned %.1f ms after the cancel\n", after.count() / 1000.0);
        return 0;
    }
    if (status != MIXER_SESSION_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[0], report.message);
        return 1;
    }
    std::fprintf(
        stderr, "progress calls: %llu, longest gap between two: %.1f ms\n",
        static_cast<unsigned long long>(g_calls),
        std::chrono::duration_cast<std::chrono::microseconds>(g_longest_gap).count() / 1000.0);
    return 0;
}
