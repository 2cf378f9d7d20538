#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace session_convert {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr int kDefaultColumns = 80;

int terminal_columns(int in_fd) {
    struct winsize size {};
    if (::ioctl(in_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultColumns;
}

bool is_failure(Status in_status) {
    return in_status == Status::rolled_back || in_status == Status::error ||
           in_status == Status::refused;
}

std::string fixed1(double in_value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", in_value);
    return buffer;
}

}  // namespace

std::string format_duration(double in_seconds) {
    if (in_seconds < 60.0) {
        return fixed1(in_seconds) + " s";
    }
    const long whole = static_cast<long>(in_seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld min %02ld s", whole / 60, whole % 60);
    return buffer;
}

Progress::Mode Progress::mode_for(int in_fd) {
    if (!::isatty(in_fd)) {
        return Mode::lines;
    }
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) {
        return Mode::lines;
    }
    return Mode::bar;
}

Progress::Progress(Mode in_mode, std::size_t in_total, std::FILE* in_out)
    : m_mode(in_mode), m_total(in_total), m_out(in_out), m_start(std::chrono::steady_clock::now()) {
    if (m_mode == Mode::bar) {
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
    const double rate = elapsed > 0.0 ? static_cast<double>(m_done) / elapsed : 0.0;
    std::string counts = " " + std::to_string(m_done) + "/" + std::to_string(m_total) + " files";
    counts += "  " + std::to_string(m_failed) + " failed";
    if (m_skipped > 0) {
        counts += "  " + std::to_string(m_skipped) + " skipped";
    }
    counts += "  " + format_duration(elapsed) + "  " + fixed1(rate) + " files/s";

    const int columns = terminal_columns(::fileno(m_out));
    const int room = columns - static_cast<int>(counts.size()) - 3;
    const int width = std::clamp(room, 10, 40);
    const std::size_t filled = m_total == 0 ? static_cast<std::size_t>(width)
                                            : m_done * static_cast<std::size_t>(width) / m_total;
    std::string line = "[" + std::string(filled, '#') +
                       std::string(static_cast<std::size_t>(width) - filled, '.') + "]" + counts;
    // A line that wraps could not be redrawn in place: on a narrow terminal the bar goes first.
    if (static_cast<int>(line.size()) >= columns) {
        line = counts.substr(1, static_cast<std::size_t>(std::max(columns - 1, 1)));
    }
    // Back to the line's start, the new state, and the rest of the old line erased.
    std::fprintf(m_out, "\r%s\x1b[K", line.c_str());
    std::fflush(m_out);
}

void Progress::file_done(const ConvertOutcome& in_outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    if (is_failure(in_outcome.status)) {
        ++m_failed;
    } else if (in_outcome.status == Status::skipped) {
        ++m_skipped;
    }
    switch (m_mode) {
        case Mode::bar:
            draw_bar_locked();
            break;
        case Mode::lines: {
            // A converted file's message says so itself.
            const char* word = in_outcome.status == Status::converted ? ""
                               : in_outcome.status == Status::skipped ? "skipped: "
                                                                      : "failed: ";
            std::fprintf(m_out, "[%zu/%zu] %s%s\n", m_done, m_total, word,
                         in_outcome.message.c_str());
            std::fflush(m_out);
            break;
        }
        case Mode::silent:
            break;
    }
}

void Progress::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
        if (m_mode == Mode::bar) {
            draw_bar_locked();
            std::fputc('\n', m_out);
            std::fflush(m_out);
        }
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
}

}  // namespace session_convert
