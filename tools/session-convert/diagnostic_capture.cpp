/*
 * Points descriptor 2 at an unlinked temporary file and later reads that file back as a string.
 * The constructor keeps a duplicate of the old descriptor, and restore(), called by both finish()
 * and the destructor, puts it back. A descriptor member of -1 means there is nothing to restore or
 * close.
 */
#include "diagnostic_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace session_convert {

namespace {

// An unnamed file in the temporary folder: removed as soon as it is closed, whatever happens.
int open_anonymous_file() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern =
        std::string(folder && *folder ? folder : "/tmp") + "/session-convert-XXXXXX";
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(pattern.c_str());
    }
    return fd;
}

}  // namespace

DiagnosticCapture::DiagnosticCapture() {
    m_capture_fd = open_anonymous_file();
    if (m_capture_fd < 0) {
        return;
    }
    // Text still buffered belongs to the old destination, so it has to leave before the switch.
    std::fflush(stderr);
    m_saved_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved_fd < 0 || ::dup2(m_capture_fd, STDERR_FILENO) < 0) {
        if (m_saved_fd >= 0) {
            ::close(m_saved_fd);
            m_saved_fd = -1;
        }
        ::close(m_capture_fd);
        m_capture_fd = -1;
    }
}

DiagnosticCapture::~DiagnosticCapture() {
    restore();
    if (m_capture_fd >= 0) {
        ::close(m_capture_fd);
    }
}

void DiagnosticCapture::restore() {
    if (m_saved_fd >= 0) {
        std::fflush(stderr);
        ::dup2(m_saved_fd, STDERR_FILENO);
        ::close(m_saved_fd);
        m_saved_fd = -1;
    }
}

std::string DiagnosticCapture::finish() {
    restore();
    std::string text;
    if (m_capture_fd < 0) {
        return text;
    }
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // Descriptor 2 shares the capture file's position, which stands at the end after the
        // writes; pread with its own offset starts from the beginning regardless.
        const ssize_t got = ::pread(m_capture_fd, buffer, sizeof buffer, offset);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

}  // namespace session_convert
