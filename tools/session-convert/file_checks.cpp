#include "file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace session_convert {

namespace {

// Where SQLite's unix locking takes its locks: the pending byte at 1 GiB, the reserved byte after
// it, and the 510 shared bytes after that.
constexpr off_t kFirstLockByte = 0x40000000;
constexpr off_t kLockBytes = 512;

int sync_descriptor_of(const std::string& in_path, int in_flags, int (*in_sync)(int)) {
    const int fd = ::open(in_path.c_str(), in_flags | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = in_sync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

FileKind file_kind(const std::string& in_path) {
    struct stat status;
    if (::stat(in_path.c_str(), &status) != 0) {
        return errno == ENOENT ? FileKind::missing : FileKind::unknown;
    }
    if (S_ISREG(status.st_mode)) {
        return FileKind::regular;
    }
    return S_ISDIR(status.st_mode) ? FileKind::folder : FileKind::special;
}

std::string special_kind_words(const std::string& in_path) {
    struct stat status;
    if (::stat(in_path.c_str(), &status) != 0) {
        return "not a regular file";
    }
    if (S_ISFIFO(status.st_mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(status.st_mode)) {
        return "a socket";
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "a device";
    }
    return "not a regular file";
}

bool locked_by_another_process(const std::string& in_path) {
    if (file_kind(in_path) != FileKind::regular) {
        return false;
    }
    const int fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kFirstLockByte;
    probe.l_len = kLockBytes;
    // The tool never opens a destination with SQLite, so closing fd drops no lock of its own.
    const bool queried = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    ::close(fd);
    return queried && probe.l_type != F_UNLCK;
}

int sync_file(const std::string& in_path) {
    // The data and the size; the times need not survive. SQLite's commit has usually synced the
    // file already, and then this costs next to nothing.
    return sync_descriptor_of(in_path, O_RDONLY, ::fdatasync);
}

int sync_folder(const std::string& in_folder) {
    return sync_descriptor_of(in_folder.empty() ? "." : in_folder, O_RDONLY | O_DIRECTORY, ::fsync);
}

}  // namespace session_convert
