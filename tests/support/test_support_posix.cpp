// The POSIX side of the test helpers: standard error as the diagnostic channel, forked children
// with or without root's privileges, permission bits, and removing a tree without following links.
#ifndef _WIN32

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

// The names in an open folder, "." and ".." left out. Read in full before any is removed: what
// readdir returns while the folder changes is unspecified.
std::vector<std::string> names_in(DIR* in_folder) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(in_folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// Removes the entry in_name of the folder in_parent (a descriptor, or AT_FDCWD), emptying it
// first when it is a folder. Every call names the entry relative to its folder's descriptor and
// none follows a link, so that the walk stays inside the tree even if an entry is swapped for a
// link meanwhile.
void remove_entry(int in_parent, const char* in_name) {
    struct stat status;
    if (::fstatat(in_parent, in_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(in_parent, in_name, 0);
        return;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const mode_t removable = (status.st_mode & 07777) | S_IRWXU;
    int fd = ::openat(in_parent, in_name, flags);
    if (fd < 0 && errno == EACCES) {
        // A folder its owner may not read: its mode is changed through its name.
        ::fchmodat(in_parent, in_name, removable, AT_SYMLINK_NOFOLLOW);
        fd = ::openat(in_parent, in_name, flags);
    }
    if (fd >= 0) {
        if ((status.st_mode & S_IRWXU) != S_IRWXU) {
            ::fchmod(fd, removable);
        }
        if (DIR* folder = ::fdopendir(fd)) {
            for (const std::string& name : names_in(folder)) {
                remove_entry(::dirfd(folder), name.c_str());
            }
            ::closedir(folder);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(in_parent, in_name, AT_REMOVEDIR);
}

}  // namespace

void remove_tree(const std::string& in_path) {
    remove_entry(AT_FDCWD, in_path.c_str());
}

void make_world_accessible(const std::string& in_path, bool in_writable) {
    struct stat status;
    if (::lstat(in_path.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot stat " << in_path;
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        return;
    }
    mode_t mode = status.st_mode & 07777;
    mode |= S_IRUSR | S_IRGRP | S_IROTH;
    if (S_ISDIR(status.st_mode)) {
        mode |= S_IXUSR | S_IXGRP | S_IXOTH;
    }
    if (in_writable) {
        mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    }
    // Never through a link, even one put in the path's place since the lstat.
    if (::fchmodat(AT_FDCWD, in_path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "cannot change the mode of " << in_path << ": " << std::strerror(errno);
    }
}

}  // namespace test_support

#endif
