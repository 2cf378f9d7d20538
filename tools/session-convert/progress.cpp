/*
 * Draws progress on a single terminal line and measures text in terminal columns so that the line
 * never has to wrap. ConversionProgressLine and Progress each compose a line, cut it to
 * StatusLine::room() and pass it to StatusLine::draw, which remembers its width for the next
 * redraw. ConversionProgressLine is driven by the caller's reports and thins them out by time.
 * Progress is shared by worker threads and a ticker thread of its own, with one mutex guarding the
 * counters and the line. Its finish belongs after the last file_started and file_done, since these
 * draw without looking at m_finished.
 */
#include "progress.h"

#include "escape.h"
#include "system_services.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace session_convert {

namespace {

// The pace of the batch bar's ticker. Inside ConversionProgressLine the same name means the
// class's own constant of 100 ms, which hides this one.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Used when the terminal's width is not known, that is, when terminal_columns gives 0.
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kBarWidth = 20;

// The word of a phase the library reports (a mixer_session_phase, 1 to 3).
const char* phase_word(int in_phase) {
    constexpr const char* kWords[] = {"working", "copying", "converting", "finishing"};
    const bool known =
        in_phase >= MIXER_SESSION_PHASE_COPYING && in_phase <= MIXER_SESSION_PHASE_PUBLISHING;
    // A phase out of range takes entry 0, so the index stays within the table.
    return kWords[known ? in_phase : 0];
}

// The whole percent that in_done is of in_total, rounded down; 100 for a total of 0 (nothing to
// do is done). Counts too large to be multiplied by 100 are scaled down first; a share not done
// never reads 100.
std::uint64_t percent_of(std::uint64_t in_done, std::uint64_t in_total) {
    // Also handles a total of 0, so the division below never sees one.
    if (in_done >= in_total) {
        return 100;
    }
    // Halving both numbers keeps their ratio nearly unchanged and ends once a multiplication by
    // 100 fits; in_done is smaller than in_total, so it fits too.
    while (in_total > std::numeric_limits<std::uint64_t>::max() / 100) {
        in_done >>= 1;
        in_total >>= 1;
    }
    // The cap matters after halving, which can make two close counts equal and the quotient 100.
    return std::min<std::uint64_t>(in_done * 100 / in_total, 99);
}

// A bar of kBarWidth columns, in_done of in_total of it filled.
std::string bar(std::uint64_t in_done, std::uint64_t in_total) {
    // 45% fills 45 * 20 / 100 = 9 columns and leaves 11 dots. Work not done reads at most 99%,
    // which fills 19, so a full bar means done.
    const std::size_t filled =
        static_cast<std::size_t>(percent_of(in_done, in_total) * kBarWidth / 100);
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

}  // namespace

StatusLine::StatusLine(LineRedraw in_redraw, std::FILE* in_out)
    : m_redraw(in_redraw), m_out(in_out) {}

std::size_t StatusLine::room() const {
    const std::size_t known = terminal_columns(m_out);
    const std::size_t columns = known > 0 ? known : kDefaultColumns;
    // 80 columns give 79; the result is at least 1 even for a terminal one column wide.
    return columns > 1 ? columns - 1 : 1;
}

void StatusLine::draw(const std::string& in_line) {
    if (!shown()) {
        return;
    }
    // The spaces that cover the old line stay within the terminal's width too: the window may
    // have narrowed since it was drawn.
    const std::size_t previous_width = std::min(m_width, room());
    const std::string bytes = redraw_bytes(m_redraw, in_line, previous_width);
    // The full width is kept, so callers cut the line to room() before they draw it.
    m_width = display_width(in_line);
    m_drawn = !in_line.empty();
    std::fwrite(bytes.data(), 1, bytes.size(), m_out);
    // The line has no newline, so without the flush it could wait in the stream's buffer.
    std::fflush(m_out);
}

void StatusLine::erase() {
    // Writes nothing when no line is on the terminal, which is what makes the finish methods
    // repeatable.
    if (m_drawn) {
        draw("");
    }
}

std::string conversion_line(int in_phase, std::uint64_t in_done, std::uint64_t in_total,
                            const std::string& in_name, std::size_t in_columns) {
    // The name comes last, so a narrow terminal cuts it before the bar and the percentage.
    return fit_width(fmt::format("{} {} {}%  {}", bar(in_done, in_total), phase_word(in_phase),
                                 percent_of(in_done, in_total), in_name),
                     in_columns);
}

ConversionProgressLine::ConversionProgressLine(LineRedraw in_redraw, std::FILE* in_out,
                                               const std::string& in_name)
    : m_line(in_redraw, in_out), m_name(shown_path(in_name)) {}

// Erases the line also when its owner leaves early, for instance through an exception.
ConversionProgressLine::~ConversionProgressLine() {
    finish();
}

void ConversionProgressLine::report(int in_phase, std::uint64_t in_done, std::uint64_t in_total,
                                    Clock::time_point in_now) {
    if (!m_line.shown()) {
        return;
    }
    const bool new_phase = in_phase != m_phase;
    // m_phase starts at 0, so a first report of phase 1 to 3 passes at once. After a line made at
    // 0 ms, a report of the same phase at 60 ms is dropped and one at 120 ms is taken.
    if (!new_phase && in_now - m_looked_at < kRedrawInterval) {
        return;
    }
    std::string line = conversion_line(in_phase, in_done, in_total, m_name, m_line.room());
    m_phase = in_phase;
    m_looked_at = in_now;
    if (line != m_last) {
        m_line.draw(line);
        m_last = std::move(line);
    }
}

void ConversionProgressLine::finish() {
    m_line.erase();
    // Forgetting the last text lets a later report draw again even if its line is the same.
    m_last.clear();
}

std::string format_duration(double in_seconds) {
    if (in_seconds < 60.0) {
        return fmt::format("{:.1f} s", in_seconds);
    }
    // Drops the fraction: 185.7 seconds become 185, shown as "3 min 05 s".
    const long whole = static_cast<long>(in_seconds);
    return fmt::format("{} min {:02} s", whole / 60, whole % 60);
}

std::size_t display_width(const std::string& in_text) {
    std::size_t width = 0;
    std::size_t widest = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    for (std::size_t at = 0; at < in_text.size();) {
        const Utf8Step step = utf8_step(in_text, at);
        const auto code_point = static_cast<utf8proc_int32_t>(step.valid ? step.code_point : '?');
        // A break closes the cluster before it, whose width is then added. The state must carry
        // over from one pair to the next, as some clusters depend on more than two characters.
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, code_point, &state)) {
            width += widest;
            widest = 0;
        }
        // Taking the maximum makes "e" and a combining accent 1 column, not a sum. Negative widths
        // are raised to 0 before the cast, which would make them huge.
        widest = std::max<std::size_t>(
            widest, static_cast<std::size_t>(std::max(0, utf8proc_charwidth(code_point))));
        previous = code_point;
        at += step.length;
    }
    // The last cluster has no break after it, so its width is added here.
    return width + widest;
}

std::string fit_width(const std::string& in_text, std::size_t in_columns) {
    if (display_width(in_text) <= in_columns) {
        return in_text;
    }
    // Keeps three columns for the dots: a limit of 8 leaves 5 for text. With a limit of 2 there is
    // no room for text, and two dots remain.
    const std::size_t room = in_columns > 3 ? in_columns - 3 : 0;
    std::string cut;
    for (std::size_t at = 0; at < in_text.size();) {
        const std::size_t length = utf8_step(in_text, at).length;
        std::string longer = cut + in_text.substr(at, length);
        // The whole prefix is measured again because a character can join the cluster before it
        // and add no width of its own.
        if (display_width(longer) > room) {
            break;
        }
        cut = std::move(longer);
        at += length;
    }
    return cut + std::string(std::min<std::size_t>(3, in_columns), '.');
}

std::string aligned_rows(const std::vector<std::pair<std::string, std::string>>& in_rows,
                         std::size_t in_indent) {
    // The widest name has to be known before a row is written. With names of 3 and 6 columns, the
    // first gets 5 spaces after it and the second 2.
    std::size_t width = 0;
    for (const auto& row : in_rows) {
        width = std::max(width, display_width(row.first));
    }
    std::string text;
    for (const auto& [name, row_text] : in_rows) {
        text += std::string(in_indent, ' ') + name +
                std::string(width - display_width(name) + 2, ' ') + row_text + "\n";
    }
    return text;
}

// Each value other than erase_sequence takes the path with spaces; StatusLine::draw has already
// returned for LineRedraw::none.
std::string redraw_bytes(LineRedraw in_redraw, const std::string& in_line,
                         std::size_t in_previous_width) {
    if (in_redraw == LineRedraw::erase_sequence) {
        return "\r" + in_line + "\x1b[K";
    }
    const std::size_t width = display_width(in_line);
    // An old line of 30 columns and a new one of 24 need 6 spaces. The comparison keeps the
    // unsigned subtraction from wrapping when the new line is wider.
    const std::string cover(in_previous_width > width ? in_previous_width - width : 0, ' ');
    // Spaces leave the cursor after them: an erased line goes back to its start.
    return "\r" + in_line + cover + (in_line.empty() ? "\r" : "");
}

Progress::Progress(LineRedraw in_redraw, std::size_t in_total, std::FILE* in_out)
    : m_total(in_total), m_line(in_redraw, in_out), m_start(std::chrono::steady_clock::now()) {
    if (m_line.shown()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            draw_bar_locked();
        }
        // Started only when there is a bar, and after the first drawing; finish therefore checks
        // joinable before it joins.
        m_ticker = std::thread([this] { tick(); });
    }
}

// finish joins the ticker; destroying a std::thread that is still joinable would end the program.
Progress::~Progress() {
    finish();
}

double Progress::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void Progress::tick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_finished) {
        m_wake.wait_for(lock, kRedrawInterval);
        // Checked again because finish may have run during the wait, which releases the mutex;
        // drawing now would bring back the erased bar. An early wake-up only costs a redraw.
        if (!m_finished) {
            draw_bar_locked();
        }
    }
}

// The caller holds m_mutex, which is not recursive, so this must not lock it again.
void Progress::draw_bar_locked() {
    const double elapsed = elapsed_seconds();
    std::string line = fmt::format("{} {}/{}", bar(m_done, m_total), m_done, m_total);
    if (m_failed > 0) {
        line += fmt::format("  {} failed", m_failed);
    }
    // The time left at the rate so far, once a file has shown the rate.
    if (m_done > 0 && m_done < m_total) {
        // With 3 of 12 files done in 30 seconds, a file takes 10 and the other 9 take 90: "1 min
        // 30 s left". Requiring m_done above 0 also avoids a division by zero.
        const double left =
            elapsed / static_cast<double>(m_done) * static_cast<double>(m_total - m_done);
        line += "  " + format_duration(left) + " left";
    }
    if (!m_current.empty()) {
        line += "  " + m_current;
    }
    m_line.draw(fit_width(line, m_line.room()));
}

void Progress::file_started(const std::string& in_name) {
    if (!m_line.shown()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // With several workers this is the file started last, not each one in progress.
    m_current = shown_path(in_name);
    draw_bar_locked();
}

void Progress::file_done(const ConvertOutcome& in_outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted even when nothing is shown; only the drawing depends on the terminal.
    ++m_done;
    m_failed += is_failure(in_outcome.status) ? 1 : 0;
    if (m_line.shown()) {
        draw_bar_locked();
    }
}

void Progress::finish() {
    {
        // The lock is released before the join below: the ticker needs the mutex to return from
        // its wait, so joining while holding it would never end.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_line.erase();
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
}

}  // namespace session_convert
