#ifndef _WIN32

#include "system_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

void end_if_reader_gone(std::FILE* in_stream) {
    // POLLERR on the writing end of a pipe: its reading end is closed.
    struct pollfd output = {::fileno(in_stream), 0, 0};
    if (::poll(&output, 1, 0) != 1 || (output.revents & POLLERR) == 0) {
        return;
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);
}

void restore_console() noexcept {}

LineRedraw line_redraw(std::FILE* in_stream) {
    if (!::isatty(::fileno(in_stream))) {
        return LineRedraw::none;
    }
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0 ? LineRedraw::erase_sequence
                                                             : LineRedraw::none;
}

std::size_t terminal_columns(std::FILE* in_stream) {
    struct winsize size {};
    if (::ioctl(::fileno(in_stream), TIOCGWINSZ, &size) == 0) {
        // May itself be 0 when the terminal has no size set, which also reads as unknown.
        return size.ws_col;
    }
    return 0;
}

ErrorKind system_error_kind(int in_code) {
    return errno_kind(in_code);
}

std::string system_error_text(int in_code) {
    // strerror's text, without its static buffer: batch workers build messages at once.
    return std::generic_category().message(in_code);
}

NameExpansion expand_name(const std::string& in_name) {
    NameExpansion expansion;
    expansion.names.push_back(in_name);
    return expansion;
}

std::string name_key(const std::string& in_name) {
    return in_name;
}

std::error_code folder_write_access(const std::string& in_folder) {
    if (::access(in_folder.c_str(), W_OK | X_OK) == 0) {
        return {};
    }
    return {errno, std::system_category()};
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

namespace {

// A new folder in in_parent that only the caller may use (mkdtemp makes it with mode 0700).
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

constexpr char kFolderPrefix[] = "session-convert-";
// What mkdtemp puts after the prefix.
constexpr std::size_t kFolderNameLength = sizeof kFolderPrefix - 1 + 6;
constexpr char kHoldName[] = "/.held";
// How many folders a run makes before it gives up, when another run's collection keeps taking
// the one it made.
constexpr int kFolderAttempts = 16;

bool same_file(const struct stat& in_one, const struct stat& in_other) {
    return in_one.st_dev == in_other.st_dev && in_one.st_ino == in_other.st_ino;
}

void remove_folder(const std::string& in_path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(in_path, ignored);
}

}  // namespace

HeldFolder make_held_folder(const std::string& in_parent) {
    HeldFolder made;
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        made.path = make_private_folder(in_parent, made.error);
        if (made.path.empty()) {
            return made;
        }
        const std::string lock = made.path + kHoldName;
        const int fd =
            ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            made.error = errno;
            remove_folder(made.path);
            made.path.clear();
            return made;
        }
        // Waits only while another run that took the lock first removes the folder.
        int locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR) {
            locked = ::flock(fd, LOCK_EX);
        }
        struct stat held;
        struct stat named;
        if (locked != 0 || (::fstat(fd, &held) == 0 && ::lstat(lock.c_str(), &named) == 0 &&
                            same_file(held, named))) {
            // Where flock is refused, no other run can take the lock either: unheld, the folder
            // is left alone by all of them.
            made.hold = fd;
            return made;
        }
        // Another run took the lock file first and removed the folder: make another.
        ::close(fd);
    }
    made.path.clear();
    made.error = EEXIST;
    return made;
}

void remove_held_folder(const HeldFolder& in_folder) noexcept {
    if (!in_folder.path.empty()) {
        remove_folder(in_folder.path);
    }
    if (in_folder.hold >= 0) {
        ::close(static_cast<int>(in_folder.hold));
    }
}

void remove_abandoned_folders(const std::string& in_parent) noexcept {
    DIR* const folder = ::opendir(in_parent.c_str());
    if (folder == nullptr) {
        return;
    }
    const uid_t user = ::geteuid();
    while (const struct dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != kFolderNameLength ||
            name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0) {
            continue;
        }
        const std::string path = in_parent + "/" + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != user) {
            continue;
        }
        const int fd = ::open((path + kHoldName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            remove_folder(path);
        }
        ::close(fd);
    }
    ::closedir(folder);
}

TemporaryFolder temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    const bool set = folder != nullptr && *folder != '\0';
    return {set ? folder : "/tmp", "TMPDIR", set};
}

}  // namespace session_convert

#endif
