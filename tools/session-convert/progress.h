// Shows how a batch advances: a bar redrawn in place on a terminal (files done, failures,
// elapsed time, rate), one plain line per finished file otherwise, or nothing.
#ifndef SESSION_CONVERT_PROGRESS_H
#define SESSION_CONVERT_PROGRESS_H

#include "conversion.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace session_convert {

class Progress {
  public:
    enum class Mode { bar, lines, silent };

    // The bar on a terminal that can redraw a line, plain lines elsewhere.
    static Mode mode_for(int in_fd);

    Progress(Mode in_mode, std::size_t in_total, std::FILE* in_out);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called by any worker when a file is done.
    void file_done(const ConvertOutcome& in_outcome);
    // Draws the last state and ends the bar's line; idempotent.
    void finish();

    double elapsed_seconds() const;

  private:
    void draw_bar_locked();
    void tick();

    const Mode m_mode;
    const std::size_t m_total;
    std::FILE* const m_out;
    const std::chrono::steady_clock::time_point m_start;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    std::size_t m_skipped = 0;
    bool m_finished = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Redraws the bar while nothing finishes, so that elapsed time and rate stay current.
    std::thread m_ticker;
};

// "2.4 s" or "3 min 05 s".
std::string format_duration(double in_seconds);

}  // namespace session_convert

#endif
