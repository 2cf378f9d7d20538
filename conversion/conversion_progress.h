// The progress of a conversion, reported to the caller's callback on the caller's thread, and the
// caller's request to stop.
#ifndef MIXER_SESSION_CONVERSION_CONVERSION_PROGRESS_H
#define MIXER_SESSION_CONVERSION_CONVERSION_PROGRESS_H

#include <mixer_session/convert_session.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace mixer_session {

// The caller asked the conversion to stop; the destination is as it was.
class conversion_cancelled : public std::runtime_error {
  public:
    conversion_cancelled() : std::runtime_error("the conversion was cancelled") {}
};

// One conversion's progress: the phase under way, its work done of its total. The callback is
// called when a phase begins, at its first work, when it ends, and in between once enough time
// has passed since the last call (kInterval), so that a host sees steady movement without paying
// for every unit. Once the callback has asked to stop, it is not called again.
class ConversionProgress {
  public:
    ConversionProgress(mixer_session_progress_callback in_callback, void* in_context) noexcept;

    // Starts in_phase with an estimate of its work; reports 0 of it.
    void begin(mixer_session_phase in_phase, std::uint64_t in_total) noexcept;
    // Adds in_units of work done; the total grows when the estimate was short, so that done
    // never passes it.
    void advance(std::uint64_t in_units) noexcept;
    // Ends the phase: reports its total as done.
    void end() noexcept;

    bool cancel_requested() const noexcept { return m_cancelled; }
    // Throws conversion_cancelled once the callback asked to stop.
    void throw_if_cancelled() const;

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(20);

    void report() noexcept;

    mixer_session_progress_callback m_callback;
    void* m_context;
    mixer_session_phase m_phase = MIXER_SESSION_PHASE_COPYING;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;
    Clock::time_point m_last_report;
    bool m_cancelled = false;
};

// The progress of the conversion running on this thread, or nullptr when its caller asked for
// none. Set for the length of a call by ProgressScope: the copy, the step and the publication
// report to it without being handed it.
ConversionProgress* current_progress() noexcept;

class ProgressScope {
  public:
    explicit ProgressScope(ConversionProgress* in_progress) noexcept;
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    ConversionProgress* m_outer;
};

}  // namespace mixer_session

#endif
