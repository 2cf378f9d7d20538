#ifndef _WIN32

#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mixer_session {
namespace platform {

void clear_read_only(const char* in_path) noexcept {
    struct stat status;
    // lstat: a symbolic link standing at the destination is removed itself, never followed, so
    // its target's permissions are not ours to change.
    if (::lstat(in_path, &status) != 0 || S_ISLNK(status.st_mode)) {
        return;
    }
    if ((status.st_mode & S_IWUSR) == 0) {
        ::chmod(in_path, (status.st_mode & 07777) | S_IWUSR);
    }
}

void debug_output(const char* in_text) noexcept {
    // Unbuffered: the text is out before the call returns, whatever happens to the process.
    std::size_t remaining = std::strlen(in_text);
    while (remaining > 0) {
        const ssize_t written = ::write(STDERR_FILENO, in_text, remaining);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        in_text += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

}  // namespace platform
}  // namespace mixer_session

#endif
