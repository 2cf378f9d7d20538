#include "conversion/destination.h"

#include "platform/platform.h"
#include "sqlite3utils/sql_utils.h"

#include <boost/filesystem.hpp>
#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace mixer_session {

namespace {

// The files SQLite keeps beside a database. A stale hot journal or WAL beside a fresh copy would
// be played back into it, so they go with the destination. The source's -journal or -wal is
// copied with it so that SQLite recovers the source's last committed state in the copy.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr const char* kRecoverySuffixes[] = {"-journal", "-wal"};

bool exists_entry(const fs::path& in_path) {
    const fs::file_type type = fs::status(in_path).type();
    return type != fs::status_error && type != fs::file_not_found;
}

void remove_entry(const fs::path& in_path) {
    platform::clear_read_only(in_path.string().c_str());
    fs::remove(in_path);
}

void remove_companions(const std::string& in_destination) {
    for (const char* suffix : kCompanionSuffixes) {
        const fs::path companion(in_destination + suffix);
        if (exists_entry(companion)) {
            remove_entry(companion);
        }
    }
}

// Whether some connection holds an SQLite lock on the database at in_path: a reader or writer in
// the middle of a transaction, or any connection that has read a WAL database. Windows refuses to
// remove such a file; POSIX would let it go from under its user, so the preparation asks first.
// The probe takes and drops the locks through SQLite's own file object, so that locks held by
// other connections of this process are seen and kept. Anything that cannot be probed (not a
// database, no write access) counts as not in use.
bool database_in_use(const char* in_path) {
    SqliteConection probe;
    try {
        probe.open_db(in_path);
    } catch (const sqlite_open_db_error&) {
        return false;
    }
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(probe.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return false;
    }
    const sqlite3_io_methods* methods = file->pMethods;
    int result = methods->xLock(file, SQLITE_LOCK_SHARED);
    if (result == SQLITE_OK) {
        result = methods->xLock(file, SQLITE_LOCK_RESERVED);
    }
    if (result == SQLITE_OK) {
        result = methods->xLock(file, SQLITE_LOCK_EXCLUSIVE);
    }
    methods->xUnlock(file, SQLITE_LOCK_NONE);
    return result == SQLITE_BUSY;
}

// The names a failed copy may leave: the destination and its companions. They are made before
// the copy starts, so that removing them takes no memory when memory is what ran out.
std::vector<std::string> copy_names(const std::string& in_destination) {
    std::vector<std::string> names{in_destination};
    for (const char* suffix : kCompanionSuffixes) {
        names.push_back(in_destination + suffix);
    }
    return names;
}

// Boost's copy_file hands the work to the kernel (copy_file_range), which older kernels refuse
// between two file systems and some file systems refuse outright, leaving an empty file behind.
bool copy_offload_refused(const boost::system::error_code& in_code) {
    switch (in_code.value()) {
        case EXDEV:
        case ENOSYS:
        case EOPNOTSUPP:
        case EINVAL:
            return true;
        default:
            return false;
    }
}

struct FileCloser {
    void operator()(std::FILE* in_file) const noexcept { std::fclose(in_file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void throw_copy_error(const fs::path& in_from, const fs::path& in_to, int in_errno) {
    BOOST_THROW_EXCEPTION(fs::filesystem_error(
        "copy_file", in_from, in_to,
        boost::system::error_code(in_errno, boost::system::system_category())));
}

// The same copy with plain reads and writes: a new file (never an existing one), the source's
// permissions, every byte or an error.
void copy_bytes(const fs::path& in_from, const fs::path& in_to) {
    const File from(std::fopen(in_from.string().c_str(), "rb"));
    if (!from) {
        throw_copy_error(in_from, in_to, errno);
    }
    File to(std::fopen(in_to.string().c_str(), "wbx"));
    if (!to) {
        throw_copy_error(in_from, in_to, errno);
    }
    const std::size_t buffer_size = 1 << 18;
    const std::unique_ptr<char[]> buffer(new char[buffer_size]);
    std::size_t read = 0;
    while ((read = std::fread(buffer.get(), 1, buffer_size, from.get())) > 0) {
        if (std::fwrite(buffer.get(), 1, read, to.get()) != read) {
            throw_copy_error(in_from, in_to, errno);
        }
    }
    if (std::ferror(from.get())) {
        throw_copy_error(in_from, in_to, errno);
    }
    if (std::fclose(to.release()) != 0) {
        throw_copy_error(in_from, in_to, errno);
    }
    fs::permissions(in_to, fs::status(in_from).permissions());
}

// Copies in_from to the new file in_to, through the kernel where it can.
void copy_new_file(const fs::path& in_from, const fs::path& in_to) {
    try {
        fs::copy_file(in_from, in_to, fs::copy_option::fail_if_exists);
    } catch (const fs::filesystem_error& error) {
        if (!copy_offload_refused(error.code())) {
            throw;
        }
        boost::system::error_code ignored;
        fs::remove(in_to, ignored);
        copy_bytes(in_from, in_to);
    }
}

// Removes what a failed copy may have left; the copy's own error is the one the caller sees.
void discard_partial_copy(const std::vector<std::string>& in_names) noexcept {
    for (const std::string& name : in_names) {
        std::remove(name.c_str());
    }
}

// Whether two names denote one directory entry: one existing file however spelled, or, for
// entries that need not exist, the same name in one existing folder.
bool same_entry(const fs::path& in_first, const fs::path& in_second) {
    if (names_same_file(in_first.string().c_str(), in_second.string().c_str())) {
        return true;
    }
    // Compared as strings: Boost's path comparison allocates while declared not to throw.
    if (in_first.filename().string() != in_second.filename().string()) {
        return false;
    }
    const fs::path first_parent = in_first.parent_path().empty() ? "." : in_first.parent_path();
    const fs::path second_parent = in_second.parent_path().empty() ? "." : in_second.parent_path();
    boost::system::error_code error;
    return fs::equivalent(first_parent, second_parent, error) && !error;
}

// The preparation removes the destination and its companions, then copies the source there. A
// destination named like a companion of the source (its journal, WAL or shared memory), or a
// source named like a companion of the destination, would have it remove the source or the part
// of the source's content that lives beside it; such a pair is refused before anything changes.
void refuse_overlap(const char* in_source, const char* in_destination) {
    const std::string source(in_source);
    const std::string destination(in_destination);
    const std::string kept[] = {source, source + "-journal", source + "-wal", source + "-shm"};
    const std::string removed[] = {destination, destination + "-journal", destination + "-wal",
                                   destination + "-shm"};
    for (const std::string& gone : removed) {
        for (const std::string& needed : kept) {
            if (same_entry(gone, needed)) {
                BOOST_THROW_EXCEPTION(fs::filesystem_error(
                    "destination overlaps the source's files", fs::path(destination),
                    fs::path(source),
                    boost::system::errc::make_error_code(boost::system::errc::invalid_argument)));
            }
        }
    }
}

}  // namespace

bool names_same_file(const char* in_first, const char* in_second) {
    boost::system::error_code error;
    const bool same = fs::equivalent(fs::path(in_first), fs::path(in_second), error);
    return !error && same;
}

void remove_existing_destination(const char* in_destination) {
    const fs::path destination(in_destination);
    if (exists_entry(destination)) {
        platform::clear_read_only(in_destination);
        if (fs::symlink_status(destination).type() == fs::regular_file &&
            database_in_use(in_destination)) {
            BOOST_THROW_EXCEPTION(
                fs::filesystem_error("destination in use by another connection", destination,
                                     boost::system::errc::make_error_code(
                                         boost::system::errc::device_or_resource_busy)));
        }
        fs::remove(destination);
    }
    remove_companions(in_destination);
}

void prepare_destination(const char* in_source, const char* in_destination) {
    refuse_overlap(in_source, in_destination);
    remove_existing_destination(in_destination);

    const fs::path source(in_source);
    const fs::path destination(in_destination);
    // The volume's total free bytes, not what this user may still write. A bare file name lives
    // in the current directory; POSIX cannot query an empty path, so ask "." instead.
    const fs::path parent = destination.parent_path();
    const std::uintmax_t free_bytes = fs::space(parent.empty() ? fs::path(".") : parent).free;
    const std::uintmax_t source_size = fs::file_size(source);
    if (!(source_size < free_bytes)) {
        return;
    }
    const std::vector<std::string> partial_copy = copy_names(in_destination);
    try {
        copy_new_file(source, destination);
        platform::clear_read_only(in_destination);
        for (const char* suffix : kRecoverySuffixes) {
            const fs::path companion(std::string(in_source) + suffix);
            if (fs::exists(companion)) {
                const fs::path copy(std::string(in_destination) + suffix);
                copy_new_file(companion, copy);
                platform::clear_read_only(copy.string().c_str());
            }
        }
    } catch (...) {
        discard_partial_copy(partial_copy);
        throw;
    }
}

}  // namespace mixer_session
