// Shows how the tool advances on a terminal, on one line redrawn in place: for a batch, a bar
// with the files done, the failures, the time left and the file being converted; for one
// conversion, the phase the library reports and its share done. Elsewhere it shows nothing: the
// result or the batch's summary at the end says what happened.
#ifndef SESSION_CONVERT_PROGRESS_H
#define SESSION_CONVERT_PROGRESS_H

#include "conversion.h"
#include "system_services.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace session_convert {

// One line redrawn in place over the one drawn before it, cut to the terminal's width, and
// erased at the end; LineRedraw::none draws nothing. Not synchronised: its owner draws from one
// thread at a time.
class StatusLine {
  public:
    StatusLine(LineRedraw in_redraw, std::FILE* in_out);

    bool shown() const { return m_redraw != LineRedraw::none; }
    // The columns a line may take without wrapping (a line that wraps could not be redrawn in
    // place): all but the last of the terminal's.
    std::size_t room() const;
    // Draws in_line over the line drawn last; an empty one erases it.
    void draw(const std::string& in_line);
    // Erases the line when one is drawn, so that what follows starts on a clean line.
    void erase();

  private:
    const LineRedraw m_redraw;
    std::FILE* const m_out;
    // The display width of the line last drawn: what a redraw without the erase sequence covers.
    std::size_t m_width = 0;
    bool m_drawn = false;
};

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
    void tick();

    const std::size_t m_total;
    StatusLine m_line;
    const std::chrono::steady_clock::time_point m_start;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    std::string m_current;
    bool m_finished = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Redraws the bar while nothing finishes, so that the times stay current.
    std::thread m_ticker;
};

// Shows one conversion's progress on a terminal, fed by the library's progress reports on the
// converting thread: the line is drawn when a phase begins, and in between at most every
// kRedrawInterval, so that a fast conversion costs a few lines and a slow one moves steadily.
// It shows no time left: the library's count of the step's work does not grow evenly with
// time (the upgrade of a 318 MB session reported half its work done after 83% of the step's
// time), so a time left from it would mislead.
class ConversionProgressLine {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(100);

    // in_name: the file as the user gave it.
    ConversionProgressLine(LineRedraw in_redraw, std::FILE* in_out, const std::string& in_name);
    ~ConversionProgressLine();
    ConversionProgressLine(const ConversionProgressLine&) = delete;
    ConversionProgressLine& operator=(const ConversionProgressLine&) = delete;

    // One report of the library (phase a mixer_session_phase), made at in_now.
    void report(int in_phase, std::uint64_t in_done, std::uint64_t in_total,
                Clock::time_point in_now);
    // Erases the line, so that the result starts on a clean line; idempotent.
    void finish();

  private:
    StatusLine m_line;
    const std::string m_name;
    int m_phase = 0;
    // When a line was last made, drawn or not (it is not drawn when it did not change).
    Clock::time_point m_looked_at;
    std::string m_last;
};

// "[#########...........] converting 45%  show.session": the bar and the share of the phase
// done (in_done of in_total; a phase without work counts as done), the phase's word ("copying",
// "converting", "finishing", "working" for a phase this tool does not know) and the file, cut
// to in_columns.
std::string conversion_line(int in_phase, std::uint64_t in_done, std::uint64_t in_total,
                            const std::string& in_name, std::size_t in_columns);

// The bytes that redraw a progress line in place: a carriage return, in_line, and what erases
// the rest of the old line, which was in_previous_width columns wide: the "erase to end of line"
// sequence, or (LineRedraw::spaces) spaces over the columns in_line leaves, so that no escape
// byte reaches a console that would show it. An empty in_line erases the line and leaves the
// cursor at its start, where the next output begins.
std::string redraw_bytes(LineRedraw in_redraw, const std::string& in_line,
                         std::size_t in_previous_width);

// "2.4 s" or "3 min 05 s".
std::string format_duration(double in_seconds);

// How many terminal columns a UTF-8 text takes, counted by grapheme (utf8proc's clusters): each
// takes the columns of its widest character, so that a letter with its combining marks takes one
// and a wide (East Asian) character or an emoji sequence two. A byte that is not UTF-8 takes one.
std::size_t display_width(const std::string& in_text);

// The text cut to at most in_columns columns, with "..." at the end when it was cut.
std::string fit_width(const std::string& in_text, std::size_t in_columns);

// Rows of a name and a text, one line each, indented by in_indent spaces, the names padded to one
// width by display width (a wide character counts two columns) so that the texts line up.
std::string aligned_rows(const std::vector<std::pair<std::string, std::string>>& in_rows,
                         std::size_t in_indent);

}  // namespace session_convert

#endif
