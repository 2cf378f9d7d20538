#include "progress.h"

#include "escape.h"
#include "system_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace session_convert {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kBarWidth = 20;

// The columns a line may take without wrapping (a line that wraps could not be redrawn in place):
// all but the last of the terminal's.
std::size_t room_of(std::FILE* in_stream) {
    const std::size_t known = terminal_columns(in_stream);
    const std::size_t columns = known > 0 ? known : kDefaultColumns;
    return columns > 1 ? columns - 1 : 1;
}

bool is_failure(Status in_status) {
    return in_status == Status::rolled_back || in_status == Status::error ||
           in_status == Status::refused;
}

// The length in bytes of the UTF-8 sequence that starts with in_lead (1 for anything else).
std::size_t sequence_length(unsigned char in_lead) {
    if (in_lead >= 0xf0) {
        return 4;
    }
    if (in_lead >= 0xe0) {
        return 3;
    }
    return in_lead >= 0xc0 ? 2 : 1;
}

}  // namespace

std::string format_duration(double in_seconds) {
    if (in_seconds < 60.0) {
        return fmt::format("{:.1f} s", in_seconds);
    }
    const long whole = static_cast<long>(in_seconds);
    return fmt::format("{} min {:02} s", whole / 60, whole % 60);
}

std::size_t display_width(const std::string& in_text) {
    // fmt pads a text to a width by its own measure of the text: what padding it adds to a
    // width no text can reach tells the measure. (A character is at most two columns wide.)
    const std::size_t reach = 2 * in_text.size() + 1;
    const std::size_t padded = fmt::formatted_size("{:<{}}", in_text, reach);
    return reach - (padded - in_text.size());
}

std::string fit_width(const std::string& in_text, std::size_t in_columns) {
    if (display_width(in_text) <= in_columns) {
        return in_text;
    }
    const std::size_t room = in_columns > 3 ? in_columns - 3 : 0;
    std::string cut;
    for (std::size_t at = 0; at < in_text.size();) {
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(in_text[at])), in_text.size() - at);
        std::string longer = cut + in_text.substr(at, length);
        if (display_width(longer) > room) {
            break;
        }
        cut = std::move(longer);
        at += length;
    }
    return cut + std::string(std::min<std::size_t>(3, in_columns), '.');
}

std::string redraw_bytes(LineRedraw in_redraw, const std::string& in_line,
                         std::size_t in_previous_width) {
    if (in_redraw == LineRedraw::erase_sequence) {
        return "\r" + in_line + "\x1b[K";
    }
    const std::size_t width = display_width(in_line);
    const std::string cover(in_previous_width > width ? in_previous_width - width : 0, ' ');
    // Spaces leave the cursor after them: an erased line goes back to its start.
    return "\r" + in_line + cover + (in_line.empty() ? "\r" : "");
}

Progress::Progress(LineRedraw in_redraw, std::size_t in_total, std::FILE* in_out)
    : m_redraw(in_redraw),
      m_total(in_total),
      m_out(in_out),
      m_start(std::chrono::steady_clock::now()) {
    if (m_redraw != LineRedraw::none) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            draw_bar_locked();
        }
        m_ticker = std::thread([this] { tick(); });
    }
}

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
        if (!m_finished) {
            draw_bar_locked();
        }
    }
}

void Progress::draw_bar_locked() {
    const double elapsed = elapsed_seconds();
    const std::size_t filled = m_total == 0 ? kBarWidth : m_done * kBarWidth / m_total;
    std::string line = fmt::format("[{}{}] {}/{}", std::string(filled, '#'),
                                   std::string(kBarWidth - filled, '.'), m_done, m_total);
    if (m_failed > 0) {
        line += fmt::format("  {} failed", m_failed);
    }
    // The time left at the rate so far, once a file has shown the rate.
    if (m_done > 0 && m_done < m_total) {
        const double left =
            elapsed / static_cast<double>(m_done) * static_cast<double>(m_total - m_done);
        line += "  " + format_duration(left) + " left";
    }
    if (!m_current.empty()) {
        line += "  " + m_current;
    }
    line = fit_width(line, room_of(m_out));
    write_locked(line);
}

void Progress::write_locked(const std::string& in_line) {
    // The spaces that cover the old line stay within the terminal's width too: the window may
    // have narrowed since it was drawn.
    const std::size_t previous_width = std::min(m_width, room_of(m_out));
    const std::string bytes = redraw_bytes(m_redraw, in_line, previous_width);
    m_width = display_width(in_line);
    std::fwrite(bytes.data(), 1, bytes.size(), m_out);
    std::fflush(m_out);
}

void Progress::file_started(const std::string& in_name) {
    if (m_redraw == LineRedraw::none) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = shown_path(in_name);
    draw_bar_locked();
}

void Progress::file_done(const ConvertOutcome& in_outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    m_failed += is_failure(in_outcome.status) ? 1 : 0;
    if (m_redraw != LineRedraw::none) {
        draw_bar_locked();
    }
}

void Progress::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
        if (m_redraw != LineRedraw::none) {
            write_locked("");
        }
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
}

}  // namespace session_convert
