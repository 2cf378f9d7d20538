#ifndef _WIN32

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace mixer_session {
namespace platform {

namespace {

void set_errno(boost::system::error_code& in_error, int in_value) noexcept {
    in_error.assign(in_value, boost::system::generic_category());
}

int descriptor(FileHandle in_file) noexcept {
    return static_cast<int>(in_file);
}

// Whether the kernel's in-kernel copy refused this pair of files (another file system on older
// kernels, a file system without it): plain reads and writes then do the copy.
bool copy_offload_refused(int in_errno) noexcept {
    return in_errno == EXDEV || in_errno == ENOSYS || in_errno == EOPNOTSUPP || in_errno == EINVAL;
}

bool write_all(int in_fd, const char* in_bytes, std::size_t in_size,
               boost::system::error_code& in_error) noexcept {
    while (in_size > 0) {
        const ssize_t written = ::write(in_fd, in_bytes, in_size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            set_errno(in_error, errno);
            return false;
        }
        in_bytes += written;
        in_size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The process's umask. Linux shows it in /proc/self/status; elsewhere it is read by setting it,
// which other threads creating files at that moment could see, so only as a fallback.
mode_t current_umask() noexcept {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Whether the name in_path still leads to the open file in_fd.
bool names_open_file(const char* in_path, int in_fd) noexcept {
    struct stat by_name;
    struct stat by_handle;
    return ::lstat(in_path, &by_name) == 0 && ::fstat(in_fd, &by_handle) == 0 &&
           by_name.st_dev == by_handle.st_dev && by_name.st_ino == by_handle.st_ino;
}

// Tells in_progress of a copied chunk; false, with the error set, when it asks to stop.
bool went_on(CopyProgress in_progress, void* in_context, std::uint64_t in_bytes,
             boost::system::error_code& in_error) noexcept {
    if (in_progress == nullptr || in_progress(in_context, in_bytes)) {
        return true;
    }
    in_error = boost::system::errc::make_error_code(boost::system::errc::operation_canceled);
    return false;
}

bool copy_by_reads(int in_from, int in_to, boost::system::error_code& in_error,
                   CopyProgress in_progress, void* in_context) noexcept {
    const std::size_t buffer_size = 1 << 20;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
    if (!buffer) {
        set_errno(in_error, ENOMEM);
        return false;
    }
    for (;;) {
        const ssize_t read = ::read(in_from, buffer.get(), buffer_size);
        if (read == 0) {
            return true;
        }
        if (read < 0) {
            if (errno == EINTR) {
                continue;
            }
            set_errno(in_error, errno);
            return false;
        }
        if (!write_all(in_to, buffer.get(), static_cast<std::size_t>(read), in_error) ||
            !went_on(in_progress, in_context, static_cast<std::uint64_t>(read), in_error)) {
            return false;
        }
    }
}

}  // namespace

bool read_names_as_utf8() noexcept {
    return true;
}

const char* name_problem(const char*) noexcept {
    return nullptr;
}

std::string real_name(const std::string& in_path) {
    return in_path;
}

bool same_spelling(const std::string& in_first, const std::string& in_second) noexcept {
    return in_first == in_second;
}

boost::system::error_code error_for(boost::system::errc::errc_t in_condition) noexcept {
    return boost::system::errc::make_error_code(in_condition);
}

void allow_removal(const char*) noexcept {}

namespace {

bool may_remove(const char* in_path) noexcept {
    struct stat entry;
    if (::lstat(in_path, &entry) != 0) {
        return true;
    }
    std::string folder(in_path);
    const std::size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
    struct stat parent;
    if (::access(folder.c_str(), W_OK | X_OK) != 0 || ::stat(folder.c_str(), &parent) != 0) {
        return false;
    }
    const uid_t me = ::geteuid();
    return (parent.st_mode & S_ISVTX) == 0 || me == 0 || entry.st_uid == me || parent.st_uid == me;
}

}  // namespace

FileHandle hold_for_removal(const char* in_path, boost::system::error_code& in_error) noexcept {
    if (!may_remove(in_path)) {
        in_error = boost::system::errc::make_error_code(boost::system::errc::permission_denied);
    }
    return kNoFile;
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

bool name_too_long(const char* in_path) noexcept {
    struct stat status;
    return ::lstat(in_path, &status) != 0 && errno == ENAMETOOLONG;
}

EntryKind entry_kind(const char* in_path, bool in_follow) noexcept {
    struct stat status;
    const int result = in_follow ? ::stat(in_path, &status) : ::lstat(in_path, &status);
    if (result != 0) {
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::unknown;
    }
    if (S_ISREG(status.st_mode)) {
        return EntryKind::regular;
    }
    if (S_ISDIR(status.st_mode)) {
        return EntryKind::directory;
    }
    if (S_ISLNK(status.st_mode)) {
        return EntryKind::symlink;
    }
    return EntryKind::special;
}

FileHandle open_source(const char* in_path, boost::system::error_code& in_error) noexcept {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. The descriptor's
    // own status then says what was opened, whatever replaced the entry since it was examined.
    const int fd = ::open(in_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_errno(in_error, errno);
        return kNoFile;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        set_errno(in_error, errno);
        ::close(fd);
        return kNoFile;
    }
    if (!S_ISREG(status.st_mode)) {
        set_errno(in_error, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        return kNoFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        set_errno(in_error, errno);
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

FileHandle create_new(const char* in_path, boost::system::error_code& in_error) noexcept {
    const int fd = ::open(in_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        set_errno(in_error, errno);
        return kNoFile;
    }
    return fd;
}

FileHandle create_scratch(const char* in_path, boost::system::error_code& in_error) noexcept {
    const int fd = ::open(in_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        set_errno(in_error, errno);
        return kNoFile;
    }
    // flock locks belong to the open file, apart from the fcntl locks SQLite takes on the same
    // file. A remover of abandoned files that won the race for the new name has unlinked it, or
    // is about to: the name is then not ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(in_path, fd)) {
        ::close(fd);
        set_errno(in_error, EEXIST);
        return kNoFile;
    }
    return fd;
}

bool remove_if_abandoned(const char* in_path) noexcept {
    const int fd = ::open(in_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    const bool abandoned = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(in_path, fd);
    const bool removed = abandoned && ::unlink(in_path) == 0;
    ::close(fd);
    return removed;
}

bool copy_contents(FileHandle in_from, FileHandle in_to, boost::system::error_code& in_error,
                   CopyProgress in_progress, void* in_context) noexcept {
    const int from = descriptor(in_from);
    const int to = descriptor(in_to);
#ifdef __linux__
    // The kernel copies without passing the bytes through this process, and shares the blocks
    // where the file system can; in chunks of some milliseconds when someone follows the copy.
    const std::size_t chunk = in_progress != nullptr ? std::size_t{8} << 20 : std::size_t{1} << 30;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
        if (copied == 0) {
            return true;
        }
        if (copied > 0 &&
            !went_on(in_progress, in_context, static_cast<std::uint64_t>(copied), in_error)) {
            return false;
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (copy_offload_refused(errno)) {
                break;
            }
            set_errno(in_error, errno);
            return false;
        }
    }
#endif
    return copy_by_reads(from, to, in_error, in_progress, in_context);
}

bool write_bytes(FileHandle in_file, const void* in_bytes, std::size_t in_size,
                 boost::system::error_code& in_error) noexcept {
    return write_all(static_cast<int>(in_file), static_cast<const char*>(in_bytes), in_size,
                     in_error);
}

bool seek_to_start(FileHandle in_file, boost::system::error_code& in_error) noexcept {
    if (::lseek(descriptor(in_file), 0, SEEK_SET) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    return true;
}

bool empty_file(FileHandle in_file, boost::system::error_code& in_error) noexcept {
    if (::ftruncate(descriptor(in_file), 0) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    return seek_to_start(in_file, in_error);
}

std::int64_t read_at(FileHandle in_file, void* in_buffer, std::size_t in_size,
                     std::uint64_t in_offset, boost::system::error_code& in_error) noexcept {
    for (;;) {
        const ssize_t read =
            ::pread(descriptor(in_file), in_buffer, in_size, static_cast<off_t>(in_offset));
        if (read >= 0) {
            return read;
        }
        if (errno != EINTR) {
            set_errno(in_error, errno);
            return -1;
        }
    }
}

FileOwner owner_of(FileHandle in_file) noexcept {
    struct stat status;
    FileOwner owner;
    if (::fstat(descriptor(in_file), &status) == 0) {
        owner = FileOwner{true, status.st_uid, status.st_gid};
    }
    return owner;
}

FileOwner owner_of_entry(const char* in_path) noexcept {
    struct stat status;
    FileOwner owner;
    if (::lstat(in_path, &status) == 0 && S_ISREG(status.st_mode)) {
        owner = FileOwner{true, status.st_uid, status.st_gid};
    }
    return owner;
}

bool copy_permissions(FileHandle in_from, FileHandle in_to, const FileOwner& in_owner,
                      boost::system::error_code& in_error) noexcept {
    struct stat status;
    if (::fstat(descriptor(in_from), &status) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    // The owner first: a change of owner clears the set-ID bits, and the mode comes after. A
    // user or group this process may not give is no failure; the file keeps this process's.
    if (in_owner.known) {
        const int to = descriptor(in_to);
        if (::fchown(to, static_cast<uid_t>(in_owner.user), static_cast<gid_t>(-1)) != 0 &&
            errno != EPERM) {
            set_errno(in_error, errno);
            return false;
        }
        if (::fchown(to, static_cast<uid_t>(-1), static_cast<gid_t>(in_owner.group)) != 0 &&
            errno != EPERM) {
            set_errno(in_error, errno);
            return false;
        }
    }
    const mode_t mode = ((status.st_mode & 01777) | S_IWUSR) & ~current_umask();
    if (::fchmod(descriptor(in_to), mode) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    return true;
}

namespace {

FileIdentity identity_of(const struct stat& in_status) noexcept {
    return FileIdentity{static_cast<std::uint64_t>(in_status.st_dev),
                        static_cast<std::uint64_t>(in_status.st_ino),
                        static_cast<std::uint64_t>(in_status.st_size)};
}

}  // namespace

bool identify(FileHandle in_file, FileIdentity& out_identity,
              boost::system::error_code& in_error) noexcept {
    struct stat status;
    if (::fstat(descriptor(in_file), &status) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    out_identity = identity_of(status);
    return true;
}

bool identify_name(const char* in_path, FileIdentity& out_identity,
                   boost::system::error_code& in_error) noexcept {
    struct stat status;
    if (::stat(in_path, &status) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    out_identity = identity_of(status);
    return true;
}

bool sync_file(FileHandle in_file, boost::system::error_code& in_error) noexcept {
    if (::fsync(descriptor(in_file)) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    return true;
}

bool sync_folder(const char* in_path, boost::system::error_code& in_error) noexcept {
    const int fd = ::open(in_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A folder the caller may write but not read (mode 0333 or 1733) cannot be opened to be
        // synced. Its entries reach the disk with the file system's own writeback: the sync is
        // best effort there, never a reason to undo what was put in place.
        if (errno == EACCES) {
            return true;
        }
        set_errno(in_error, errno);
        return false;
    }
    // Some file systems refuse to sync a folder (EINVAL): their entries need no flush of ours.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    if (!synced) {
        set_errno(in_error, errno);
    }
    ::close(fd);
    return synced;
}

bool rename_over(const char* in_from, const char* in_to,
                 boost::system::error_code& in_error) noexcept {
    if (::rename(in_from, in_to) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    return true;
}

bool replaces_open_files() noexcept {
    return true;
}

FileHandle open_denying_writers(const char*, boost::system::error_code& in_error) noexcept {
    // Sharing modes do not exist here; a rename replaces an open file anyway.
    set_errno(in_error, EOPNOTSUPP);
    return kNoFile;
}

bool rename_no_replace(const char* in_from, const char* in_to,
                       boost::system::error_code& in_error) noexcept {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, in_from, AT_FDCWD, in_to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        set_errno(in_error, errno);
        return false;
    }
#endif
    // A file system without the flag: a new link fails when the name is taken, as the rename
    // would; then the old name goes.
    if (::link(in_from, in_to) != 0) {
        set_errno(in_error, errno);
        return false;
    }
    ::unlink(in_from);
    return true;
}

bool exchange_names(const char* in_first, const char* in_second,
                    boost::system::error_code& in_error) noexcept {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, in_first, AT_FDCWD, in_second, RENAME_EXCHANGE) == 0) {
        return true;
    }
    set_errno(in_error, errno == EINVAL || errno == ENOSYS ? EOPNOTSUPP : errno);
#else
    (void)in_first;
    (void)in_second;
    set_errno(in_error, EOPNOTSUPP);
#endif
    return false;
}

SoleUse hold_sole_use(FileHandle in_file) noexcept {
#ifdef F_SETLEASE
    const int fd = descriptor(in_file);
    // The break signal: SIGURG, ignored unless a program asks for it, for the instant before
    // the owner is cleared; with no owner the system sends none.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        return SoleUse::unknown;
    }
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return errno == EAGAIN || errno == EBUSY ? SoleUse::in_use : SoleUse::unknown;
    }
    ::fcntl(fd, F_SETOWN, 0);
    return SoleUse::held;
#else
    (void)in_file;
    return SoleUse::unknown;
#endif
}

bool still_sole_use(FileHandle in_file) noexcept {
#ifdef F_GETLEASE
    return ::fcntl(descriptor(in_file), F_GETLEASE) == F_WRLCK;
#else
    (void)in_file;
    return false;
#endif
}

void end_sole_use(FileHandle in_file) noexcept {
#ifdef F_SETLEASE
    ::fcntl(descriptor(in_file), F_SETLEASE, F_UNLCK);
#else
    (void)in_file;
#endif
}

void close_file(FileHandle in_file) noexcept {
    if (in_file != kNoFile) {
        ::close(descriptor(in_file));
    }
}

}  // namespace platform
}  // namespace mixer_session

#endif
