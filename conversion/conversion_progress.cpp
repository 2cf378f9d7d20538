#include "conversion/conversion_progress.h"

namespace mixer_session {

namespace {

thread_local ConversionProgress* t_current = nullptr;

}  // namespace

ConversionProgress::ConversionProgress(mixer_session_progress_callback in_callback,
                                       void* in_context) noexcept
    : m_callback(in_callback), m_context(in_context) {}

void ConversionProgress::begin(mixer_session_phase in_phase, std::uint64_t in_total) noexcept {
    m_phase = in_phase;
    m_done = 0;
    m_total = in_total;
    report();
}

void ConversionProgress::advance(std::uint64_t in_units) noexcept {
    const bool first = m_done == 0;
    m_done += in_units;
    if (m_done > m_total) {
        m_total = m_done;
    }
    // The first work of a phase is reported at once: a caller learns that the phase moves, and
    // can stop it there, however short the phase is.
    if (first || Clock::now() - m_last_report >= kInterval) {
        report();
    }
}

void ConversionProgress::end() noexcept {
    m_done = m_total;
    report();
}

void ConversionProgress::throw_if_cancelled() const {
    if (m_cancelled) {
        throw conversion_cancelled();
    }
}

void ConversionProgress::report() noexcept {
    m_last_report = Clock::now();
    if (m_cancelled || m_callback == nullptr) {
        return;
    }
    m_cancelled = m_callback(m_context, m_phase, m_done, m_total) != 0;
}

ConversionProgress* current_progress() noexcept {
    return t_current;
}

ProgressScope::ProgressScope(ConversionProgress* in_progress) noexcept : m_outer(t_current) {
    t_current = in_progress;
}

ProgressScope::~ProgressScope() {
    t_current = m_outer;
}

}  // namespace mixer_session
