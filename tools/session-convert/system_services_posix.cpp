/*
 * Thin wrappers over POSIX calls and environment variables, compiled only off Windows. Failures
 * come back as return values, with an errno value only from make_private_folder; nothing is cached
 * between calls.
 */
#ifndef _WIN32

#include "system_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace session_convert {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // Needs argc of at least 1; with argc 3 the result is argv[1] and argv[2].
    return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_standard_streams() {
    // Upward order matters: with 0 and 2 closed, starting at 2 would fill 0 and leave 2 closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor: this one, since the ones below it are open.
            ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

void restore_console() noexcept {}

bool is_progress_terminal(std::FILE* in_stream) {
    if (!::isatty(::fileno(in_stream))) {
        return false;
    }
    const char* term = std::getenv("TERM");
    // An unset TERM passes; only "dumb" is refused.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::size_t terminal_columns(std::FILE* in_stream) {
    struct winsize size {};
    if (::ioctl(::fileno(in_stream), TIOCGWINSZ, &size) == 0) {
        // May itself be 0 when the terminal has no size set, which also reads as unknown.
        return size.ws_col;
    }
    return 0;
}

std::optional<FileIdentity> file_identity(const std::string& in_path) {
    struct stat status;
    // stat follows symbolic links, so a link and its target share one identity.
    if (::stat(in_path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity(static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino));
}

std::string make_private_folder(const std::string& in_parent, int& out_error) {
    // mkdtemp makes it with mode 0700.
    std::string pattern = in_parent + "/session-convert-XXXXXX";
    // Overwrites the six X's in place, so pattern then holds the real path.
    if (::mkdtemp(&pattern[0]) == nullptr) {
        out_error = errno;
        return "";
    }
    out_error = 0;
    return pattern;
}

std::string temporary_folder(std::string& out_variable) {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; as a parent it would put the folder in the root directory.
    if (folder != nullptr && *folder != '\0') {
        out_variable = "TMPDIR";
        return folder;
    }
    out_variable.clear();
    return "/tmp";
}

const char* temporary_folder_variable() {
    return "TMPDIR";
}

}  // namespace session_convert

#endif
