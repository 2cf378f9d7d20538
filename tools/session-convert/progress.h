// Shows how a batch advances on a terminal: a line redrawn in place with a bar, the files done,
// the failures, the time left and the file being converted. Elsewhere it shows nothing: the
// batch's summary at the end says what happened.
#ifndef SESSION_CONVERT_PROGRESS_H
#define SESSION_CONVERT_PROGRESS_H

#include "conversion.h"
#include "system_services.h"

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
    // The bar redrawn as in_redraw says (line_redraw of in_out); LineRedraw::none shows nothing.
    Progress(LineRedraw in_redraw, std::size_t in_total, std::FILE* in_out);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called by any worker as it starts on a file (its name as the user gave it).
    void file_started(const std::string& in_name);
    // Called by any worker when a file is done.
    void file_done(const ConvertOutcome& in_outcome);
    // Erases the bar, so that the summary starts on a clean line; idempotent.
    void finish();

    double elapsed_seconds() const;

  private:
    void draw_bar_locked();
    // Redraws the line as in_line (erases it when empty) over the one drawn last.
    void write_locked(const std::string& in_line);
    void tick();

    const LineRedraw m_redraw;
    const std::size_t m_total;
    std::FILE* const m_out;
    const std::chrono::steady_clock::time_point m_start;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    std::string m_current;
    // The display width of the line last drawn: what a redraw without the erase sequence covers.
    std::size_t m_width = 0;
    bool m_finished = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Redraws the bar while nothing finishes, so that the times stay current.
    std::thread m_ticker;
};

// The bytes that redraw a progress line in place: a carriage return, in_line, and what erases
// the rest of the old line, which was in_previous_width columns wide: the "erase to end of line"
// sequence, or (LineRedraw::spaces) spaces over the columns in_line leaves, so that no escape
// byte reaches a console that would show it. An empty in_line erases the line and leaves the
// cursor at its start, where the next output begins.
std::string redraw_bytes(LineRedraw in_redraw, const std::string& in_line,
                         std::size_t in_previous_width);

// "2.4 s" or "3 min 05 s".
std::string format_duration(double in_seconds);

// How many terminal columns a UTF-8 text takes: wide (East Asian) characters count two. It is the
// width fmt pads by, so that columns padded with fmt line up.
std::size_t display_width(const std::string& in_text);

// The text cut to at most in_columns columns, with "..." at the end when it was cut.
std::string fit_width(const std::string& in_text, std::size_t in_columns);

}  // namespace session_convert

#endif
