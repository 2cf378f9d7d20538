#include "file_checks.h"

#include <sys/stat.h>

#include <cerrno>

namespace session_convert {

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

}  // namespace session_convert
