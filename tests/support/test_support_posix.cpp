// The POSIX side of the test helpers: standard error as the diagnostic channel, forked children
// with or without root's privileges, and permission bits.
#ifndef _WIN32

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace test_support {

// Standard error redirected into a temporary file; the original descriptor is kept for restoring.
struct DiagnosticCapture::Channel {
    // Duplicate of the descriptor that standard error had before the capture; the destructor puts
    // it back and closes it.
    int saved_fd = -1;
    std::string file;
};

DiagnosticCapture::DiagnosticCapture() : m_channel(new Channel) {
    char name[] = "/tmp/mixer_session-stderr-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("cannot create a capture file");
    }
    m_channel->file = name;
    // Text still buffered belongs to the old standard error, so it is flushed before descriptor 2
    // changes over to the file.
    std::fflush(stderr);
    m_channel->saved_fd = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

DiagnosticCapture::~DiagnosticCapture() {
    // Flushed while descriptor 2 still leads to the file; after the switch back, captured text
    // would come out on the real standard error.
    std::fflush(stderr);
    ::dup2(m_channel->saved_fd, STDERR_FILENO);
    ::close(m_channel->saved_fd);
    ::unlink(m_channel->file.c_str());
}

std::string DiagnosticCapture::text() const {
    std::fflush(stderr);
    return read_file(m_channel->file);
}

int run_in_child(const std::function<int()>& in_body, bool in_drop_privileges) {
    // The child inherits a copy of every stdio buffer; output pending here would be written twice,
    // once by each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (in_drop_privileges && ::geteuid() == 0) {
            const gid_t nobody_group = 65534;
            // Groups go first, while the process is still root: after setuid it could no longer
            // change them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 ||
                ::setuid(65534) != 0) {
                ::_exit(120);
            }
        }
        int code = 121;
        try {
            code = in_body();
        } catch (...) {
            code = 122;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    // An exit status keeps only the low 8 bits of the body's result, so 256 comes back as 0.
    return WEXITSTATUS(status);
}

void make_world_accessible(const std::string& in_path, bool in_writable) {
    struct stat status;
    if (::stat(in_path.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot stat " << in_path;
        return;
    }
    // Bits are only added: a file at 0600 becomes 0644, or 0666 when writable, and a folder at
    // 0700 becomes 0755.
    mode_t mode = status.st_mode & 07777;
    mode |= S_IRUSR | S_IRGRP | S_IROTH;
    if (S_ISDIR(status.st_mode)) {
        mode |= S_IXUSR | S_IXGRP | S_IXOTH;
    }
    if (in_writable) {
        mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    }
    ::chmod(in_path.c_str(), mode);
}

}  // namespace test_support

#endif
