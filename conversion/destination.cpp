#include "conversion/destination.h"

#include "platform/platform.h"
#include "sqlite3utils/sql_utils.h"

#include <boost/filesystem.hpp>
#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace mixer_session {

namespace {

using platform::EntryKind;
using platform::FileHandle;

// The files SQLite keeps beside a database. A stale hot journal or WAL beside a fresh copy would
// be played back into it, so they go with the destination. The source's hot journal, or its WAL,
// is copied with it so that SQLite recovers the source's last committed state in the copy.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// How long the copy waits for a writer of the source to finish, and how often it looks.
constexpr int kWriterWaitMilliseconds = 5000;
constexpr int kWriterPollMilliseconds = 10;
constexpr const char* kWriterKeptTheSource = "a writer kept the source locked";
// Symbolic links followed at most from the source to the entry it leads to (as Linux does).
constexpr int kMaxLinks = 40;

[[noreturn]] void throw_filesystem_error(const char* in_what, const fs::path& in_path,
                                         boost::system::errc::errc_t in_code) {
    BOOST_THROW_EXCEPTION(
        fs::filesystem_error(in_what, in_path, boost::system::errc::make_error_code(in_code)));
}

bool exists_entry(const fs::path& in_path) {
    const fs::file_type type = fs::status(in_path).type();
    return type != fs::status_error && type != fs::file_not_found;
}

void remove_entry(const fs::path& in_path) {
    platform::clear_read_only(in_path.string().c_str());
    fs::remove(in_path);
}

fs::path folder_of(const fs::path& in_path) {
    return in_path.parent_path().empty() ? fs::path(".") : in_path.parent_path();
}

// Flushes the folder's entries; a failure here is the volume's, and the call reports it.
void sync_folder_of(const fs::path& in_path) {
    boost::system::error_code error;
    const fs::path folder = folder_of(in_path);
    if (!platform::sync_folder(folder.string().c_str(), error)) {
        BOOST_THROW_EXCEPTION(fs::filesystem_error("sync folder", folder, error));
    }
}

void remove_companions(const std::string& in_destination) {
    bool removed = false;
    for (const char* suffix : kCompanionSuffixes) {
        const fs::path companion(in_destination + suffix);
        if (exists_entry(companion)) {
            remove_entry(companion);
            removed = true;
        }
    }
    if (removed) {
        sync_folder_of(in_destination);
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

void refuse_destination_in_use(const char* in_destination) {
    const fs::path destination(in_destination);
    if (fs::symlink_status(destination).type() == fs::regular_file &&
        database_in_use(in_destination)) {
        throw_filesystem_error("destination in use by another connection", destination,
                               boost::system::errc::device_or_resource_busy);
    }
}

// Removes the destination's entry and its companions. A link goes itself; what it leads to stays.
// The entry's removal reaches the disk before its companions go: a power cut in between must not
// leave the old file without its hot journal, nor, later, that journal beside a fresh copy.
void remove_destination_entries(const char* in_destination) {
    const fs::path destination(in_destination);
    if (exists_entry(destination)) {
        platform::clear_read_only(in_destination);
        fs::remove(destination);
        sync_folder_of(destination);
    }
    remove_companions(in_destination);
}

// Whether two names denote one directory entry: the same string, or the same name in one
// existing folder however spelled. Compared as strings: Boost's path comparison allocates while
// declared not to throw.
bool same_entry(const fs::path& in_first, const fs::path& in_second) {
    if (in_first.string() == in_second.string()) {
        return true;
    }
    if (in_first.filename().string() != in_second.filename().string()) {
        return false;
    }
    boost::system::error_code error;
    return fs::equivalent(folder_of(in_first), folder_of(in_second), error) && !error;
}

// The entries a name passes through: the name itself, then each symbolic link's target, up to
// the entry that is no link (or cannot be read).
std::vector<fs::path> link_chain(const fs::path& in_path) {
    std::vector<fs::path> chain{in_path};
    while (chain.size() <= kMaxLinks &&
           platform::entry_kind(chain.back().string().c_str(), false) == EntryKind::symlink) {
        boost::system::error_code error;
        const fs::path target = fs::read_symlink(chain.back(), error);
        if (error) {
            break;
        }
        chain.push_back(target.is_absolute() ? target : chain.back().parent_path() / target);
    }
    return chain;
}

// The preparation removes the destination and its companions, then copies the source there. A
// destination named like the source's entry or one of its companions (its journal, WAL or shared
// memory), or a source that leads to one of the destination's, would have it remove the source or
// the part of the source's content that lives beside it; such a pair is refused before anything
// changes. Links are entries of their own: removing one leaves what it leads to alone.
void refuse_overlap(const char* in_source, const char* in_destination) {
    std::vector<fs::path> kept = link_chain(fs::path(in_source));
    const std::string resolved = kept.back().string();
    for (const char* suffix : kCompanionSuffixes) {
        kept.emplace_back(std::string(in_source) + suffix);
        kept.emplace_back(resolved + suffix);
    }
    const std::string destination(in_destination);
    const std::string removed[] = {destination, destination + "-journal", destination + "-wal",
                                   destination + "-shm"};
    for (const std::string& gone : removed) {
        for (const fs::path& needed : kept) {
            if (same_entry(gone, needed)) {
                BOOST_THROW_EXCEPTION(fs::filesystem_error(
                    "destination overlaps the source's files", fs::path(destination),
                    fs::path(in_source),
                    boost::system::errc::make_error_code(boost::system::errc::invalid_argument)));
            }
        }
    }
}

// A FIFO, socket or device at the destination, or at one of its companions' names, is nothing a
// conversion may remove (as root, a destination of /dev/null would otherwise delete it).
void refuse_special_destination(const char* in_destination) {
    const std::string destination(in_destination);
    const std::string names[] = {destination, destination + "-journal", destination + "-wal",
                                 destination + "-shm"};
    for (const std::string& name : names) {
        if (platform::entry_kind(name.c_str(), false) == EntryKind::special) {
            throw_filesystem_error("destination is not a file", fs::path(name),
                                   boost::system::errc::invalid_argument);
        }
    }
}

// An open file of the copy's own, closed with its scope.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(FileHandle in_handle) : m_handle(in_handle) {}
    ~OpenFile() { platform::close_file(m_handle); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    FileHandle get() const { return m_handle; }
    // Closes now, so that a close is not left to a destructor that cannot report.
    void close() {
        platform::close_file(m_handle);
        m_handle = platform::kNoFile;
    }

  private:
    FileHandle m_handle = platform::kNoFile;
};

// Opens a regular file of the source's for reading, without ever waiting on a FIFO or device.
// in_error is left set (and the file empty) when it cannot be opened.
FileHandle open_for_copy(const std::string& in_path, boost::system::error_code& in_error) {
    in_error.clear();
    return platform::open_source(in_path.c_str(), in_error);
}

// A lock or read transaction on the source that SQLite refused: SQLITE_BUSY when a writer kept
// the source for longer than the copy waits.
[[noreturn]] void throw_source_error(const char* in_source, const char* in_function, int in_code,
                                     const char* in_message) {
    sqlite_exec_error error;
    error << errinfo_sqlite_db_path(in_source) << errinfo_sqlite_err_code(in_code)
          << errinfo_sqlite_function(in_function) << errinfo_sqlite_err_msg(in_message);
    BOOST_THROW_EXCEPTION(error);
}

// The source held still for as long as the copy reads it. An SQLite shared lock, taken through
// the file object of a connection of SQLite's own, keeps every writer from changing the database
// file: a writer in rollback-journal mode needs an exclusive lock to write it, and no connection
// can switch the journal mode without one. SQLite's pager never reads the file in rollback mode,
// so a hot journal left by a crashed writer is not played back into the source: it is copied.
// In WAL mode a read transaction keeps checkpoints from writing past the pages of its snapshot
// and keeps the WAL from being restarted under it, so the database file and the WAL read in
// that order hold the snapshot or a later commit, which recovery finds whole by the WAL's
// checksums.
class SourceLock {
  public:
    explicit SourceLock(const char* in_source) : m_source(in_source) {
        // Read-write where the file allows it, so that a WAL the copy's read made can go again
        // on close (see begin_wal_snapshot); the pager never writes the database itself.
        // "./" in front: SQLite builds with URI names enabled would read "file:..." as a URI.
        m_name =
            std::strncmp(in_source, "file:", 5) == 0 ? std::string("./") + in_source : in_source;
        if (sqlite3_open_v2(m_name.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK ||
            m_file == nullptr || m_file->pMethods == nullptr) {
            const int code = m_db != nullptr ? sqlite3_errcode(m_db) : SQLITE_NOMEM;
            close();
            sqlite_open_db_error error;
            error << errinfo_sqlite_db_path(in_source) << errinfo_sqlite_err_code(code)
                  << errinfo_sqlite_function("sqlite3_open_v2");
            BOOST_THROW_EXCEPTION(error);
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        take_shared_lock();
    }

    ~SourceLock() { close(); }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

    // Whether a journal beside the source is hot: a writer died in the middle of a transaction
    // (nobody holds the reserved lock) and left it for the next reader to play back.
    bool journal_is_hot(FileHandle in_journal) const {
        int reserved = 1;
        if (m_file->pMethods->xCheckReservedLock(m_file, &reserved) != SQLITE_OK || reserved) {
            return false;
        }
        unsigned char first = 0;
        boost::system::error_code error;
        return platform::read_at(in_journal, &first, 1, 0, error) == 1 && first != 0;
    }

    // Begins the read transaction that holds a WAL source's snapshot; in_companions_of is the
    // source's resolved name, beside which SQLite keeps its -wal and -shm. With a -wal already
    // there, no checkpoint on close: the source's WAL and its committed rows stay exactly as they
    // are. Without, the read makes an empty -wal, which SQLite removes again with the -shm when
    // this is the last connection to close (a checkpoint of an empty WAL writes nothing). A -shm
    // the read made beside an existing -wal goes after the close (see remove_own_wal_files).
    void begin_wal_snapshot(const std::string& in_companions_of) {
        m_wal = in_companions_of + "-wal";
        m_shm = in_companions_of + "-shm";
        m_wal_existed = platform::entry_kind(m_wal.c_str(), false) != EntryKind::missing;
        m_shm_existed = platform::entry_kind(m_shm.c_str(), false) != EntryKind::missing;
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, m_wal_existed ? 1 : 0, nullptr);
        sqlite3_busy_timeout(m_db, kWriterWaitMilliseconds);
        m_read_wal = true;
        const int result = sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr,
                                        nullptr, nullptr);
        m_snapshot = result == SQLITE_OK;
        if (result != SQLITE_OK) {
            throw_source_error(m_source, "sqlite3_exec", result,
                               result == SQLITE_BUSY ? kWriterKeptTheSource : sqlite3_errmsg(m_db));
        }
    }

  private:
    void take_shared_lock() {
        const sqlite3_io_methods* methods = m_file->pMethods;
        for (int waited = 0;; waited += kWriterPollMilliseconds) {
            const int result = methods->xLock(m_file, SQLITE_LOCK_SHARED);
            if (result == SQLITE_OK) {
                m_locked = true;
                return;
            }
            if (result != SQLITE_BUSY || waited >= kWriterWaitMilliseconds) {
                close();
                throw_source_error(
                    m_source, "xLock", result,
                    result == SQLITE_BUSY ? kWriterKeptTheSource : "the source cannot be locked");
            }
            sqlite3_sleep(kWriterPollMilliseconds);
        }
    }

    void close() noexcept {
        if (m_locked) {
            // Ends a WAL read transaction first, then drops the lock of SQLite's file object.
            if (m_snapshot) {
                sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
                m_snapshot = false;
            }
            m_file->pMethods->xUnlock(m_file, SQLITE_LOCK_NONE);
            m_locked = false;
        }
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        if (m_read_wal) {
            m_read_wal = false;
            remove_own_wal_files();
        }
    }

    // Removes the -shm (and an empty -wal) that the copy's read made, once no connection uses the
    // source: an exclusive lock on the database file proves it, as every connection that reads a
    // WAL database keeps a shared lock for as long as it is open, and keeps newcomers out while
    // the files go. SQLite rebuilds the -shm from the WAL at the next open. In use, both stay.
    void remove_own_wal_files() noexcept {
        if (m_wal_existed && m_shm_existed) {
            return;
        }
        sqlite3* probe = nullptr;
        sqlite3_file* file = nullptr;
        if (sqlite3_open_v2(m_name.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_file_control(probe, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
            file != nullptr && file->pMethods != nullptr) {
            const sqlite3_io_methods* methods = file->pMethods;
            if (methods->xLock(file, SQLITE_LOCK_SHARED) == SQLITE_OK &&
                methods->xLock(file, SQLITE_LOCK_RESERVED) == SQLITE_OK &&
                methods->xLock(file, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK) {
                if (!m_shm_existed) {
                    std::remove(m_shm.c_str());
                }
                boost::system::error_code error;
                if (!m_wal_existed && fs::file_size(fs::path(m_wal), error) == 0 && !error) {
                    std::remove(m_wal.c_str());
                }
            }
            methods->xUnlock(file, SQLITE_LOCK_NONE);
        }
        sqlite3_close_v2(probe);
    }

    const char* m_source;
    std::string m_name;
    sqlite3* m_db = nullptr;
    sqlite3_file* m_file = nullptr;
    bool m_locked = false;
    bool m_snapshot = false;
    bool m_read_wal = false;
    bool m_wal_existed = false;
    bool m_shm_existed = false;
    std::string m_wal;
    std::string m_shm;
};

// Whether the database file at the start of in_file is in WAL mode: read and write versions 2.
bool header_says_wal(FileHandle in_file) {
    unsigned char header[20] = {};
    boost::system::error_code error;
    return platform::read_at(in_file, header, sizeof header, 0, error) == sizeof header &&
           header[18] == 2 && header[19] == 2;
}

// The temporary name of the copy, short so that it fits wherever the destination's name fits:
// a dot, a stem and eight hexadecimal digits that the retries vary.
constexpr const char kTemporaryStem[] = ".msconv-";
constexpr int kTemporaryDigits = 8;
constexpr int kTemporaryAttempts = 64;

// The names the copy makes: a temporary file beside the destination that takes the destination's
// name once it is whole and synced, and the one companion that may come with it. They are made
// before the copy starts, so that removing them takes no memory when memory is what ran out; only
// the names the call itself created are removed.
class CopyTargets {
  public:
    CopyTargets(const std::string& in_destination, const char* in_companion_suffix)
        : m_names{temporary_pattern(in_destination), in_destination + in_companion_suffix,
                  in_destination} {}

    const std::string& destination() const { return m_names[kDestination]; }
    const std::string& temporary() const { return m_names[kTemporary]; }
    const std::string& companion() const { return m_names[kCompanion]; }

    // Creates the temporary file under a name nothing else uses; marks it as the call's own.
    FileHandle create_temporary(boost::system::error_code& in_error) {
        std::uint32_t seed = next_seed();
        for (int attempt = 0; attempt < kTemporaryAttempts;
             ++attempt, seed = seed * 2654435761u + 1) {
            write_digits(seed);
            const FileHandle file = create(kTemporary, in_error);
            if (file != platform::kNoFile || in_error != boost::system::errc::file_exists) {
                return file;
            }
        }
        return platform::kNoFile;
    }

    // Creates the companion beside the destination's name; marks it as the call's own.
    FileHandle create_companion(boost::system::error_code& in_error) {
        return create(kCompanion, in_error);
    }

    // The temporary file has taken the destination's name.
    void installed() noexcept {
        m_created[kTemporary] = false;
        m_created[kDestination] = true;
    }

    // Removes what a failed copy created, the destination's name before its companion's; the
    // copy's own error is the one the caller sees.
    void discard() noexcept {
        for (const int which : {kDestination, kTemporary, kCompanion}) {
            if (m_created[which]) {
                std::remove(m_names[which].c_str());
            }
        }
    }

  private:
    enum { kTemporary = 0, kCompanion = 1, kDestination = 2 };

    static std::string temporary_pattern(const std::string& in_destination) {
        const fs::path folder = fs::path(in_destination).parent_path();
        const std::string name = kTemporaryStem + std::string(kTemporaryDigits, '0');
        return folder.empty() ? name : (folder / name).string();
    }

    // Differs between calls of one process and, most likely, between processes; a clash only
    // costs another attempt.
    static std::uint32_t next_seed() noexcept {
        static std::atomic<std::uint32_t> calls{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return static_cast<std::uint32_t>(now) ^ static_cast<std::uint32_t>(now >> 32) ^
               (calls.fetch_add(1) * 40503u);
    }

    void write_digits(std::uint32_t in_value) noexcept {
        std::string& name = m_names[kTemporary];
        for (std::size_t i = 0; i < kTemporaryDigits; ++i, in_value >>= 4) {
            name[name.size() - 1 - i] = "0123456789abcdef"[in_value & 0xf];
        }
    }

    FileHandle create(int in_which, boost::system::error_code& in_error) {
        in_error.clear();
        const FileHandle file = platform::create_new(m_names[in_which].c_str(), in_error);
        if (file != platform::kNoFile) {
            m_created[in_which] = true;
        }
        return file;
    }

    std::string m_names[3];
    bool m_created[3] = {false, false, false};
};

[[noreturn]] void throw_copy_error(const std::string& in_from, const std::string& in_to,
                                   const boost::system::error_code& in_error) {
    BOOST_THROW_EXCEPTION(
        fs::filesystem_error("copy_file", fs::path(in_from), fs::path(in_to), in_error));
}

// Copies the open file in_from, from its start, into the new file io_to, with its permissions and
// made writable, forces the copy's bytes to the device and closes it. Errors name in_to_name, the
// name the user gave.
void fill_new_file(FileHandle in_from, const std::string& in_from_name, OpenFile& io_to,
                   const std::string& in_to, const std::string& in_to_name) {
    boost::system::error_code error;
    if (!platform::copy_contents(in_from, io_to.get(), error) ||
        !platform::copy_permissions(in_from, io_to.get(), error) ||
        !platform::sync_file(io_to.get(), error)) {
        throw_copy_error(in_from_name, in_to_name, error);
    }
    io_to.close();
    platform::clear_read_only(in_to.c_str());
}

// Copies the source's journal or WAL to the companion's name beside the destination.
void copy_companion(FileHandle in_from, const std::string& in_from_name,
                    const std::string& in_companion, CopyTargets& in_targets) {
    boost::system::error_code error;
    OpenFile to(in_targets.create_companion(error));
    if (to.get() == platform::kNoFile) {
        throw_copy_error(in_from_name, in_companion, error);
    }
    fill_new_file(in_from, in_from_name, to, in_companion, in_companion);
}

// The entry a source name leads to; SQLite keeps the source's companions beside it.
std::string resolved_source(const char* in_source) {
    return link_chain(fs::path(in_source)).back().string();
}

// Opens the source for the copy. A missing source ends the call after the old destination went,
// as it always has; anything else that is no regular file is refused before anything changes.
FileHandle open_source_file(const char* in_source, const char* in_destination) {
    const fs::path source(in_source);
    const EntryKind kind = platform::entry_kind(in_source, true);
    if (kind == EntryKind::missing) {
        remove_existing_destination(in_destination);
        throw_filesystem_error("copy_file", source, boost::system::errc::no_such_file_or_directory);
    }
    // An entry that could not be examined (a name too long, a folder not searchable) is left to
    // the open, whose error says why; the open refuses what is no regular file all the same.
    if (kind != EntryKind::regular && kind != EntryKind::unknown) {
        throw_filesystem_error("source is not a file", source,
                               kind == EntryKind::directory
                                   ? boost::system::errc::is_a_directory
                                   : boost::system::errc::invalid_argument);
    }
    boost::system::error_code error;
    const FileHandle file = open_for_copy(in_source, error);
    if (file == platform::kNoFile) {
        // The copy is what failed, as for a missing source.
        BOOST_THROW_EXCEPTION(fs::filesystem_error("copy_file", source, error));
    }
    return file;
}

// Whether the destination's volume has more free bytes than the source holds: its total free
// bytes, not what this user may still write. A bare file name lives in the current directory;
// POSIX cannot query an empty path, so "." is asked instead.
bool room_for(const char* in_source, const char* in_destination) {
    const std::uintmax_t free_bytes = fs::space(folder_of(fs::path(in_destination))).free;
    return fs::file_size(fs::path(in_source)) < free_bytes;
}

// Copies the source's WAL, if it has one; whether it did.
bool copy_wal(const std::string& in_wal, const std::string& in_companion, CopyTargets& in_targets) {
    boost::system::error_code error;
    const OpenFile wal(open_for_copy(in_wal, error));
    if (wal.get() == platform::kNoFile) {
        return false;
    }
    copy_companion(wal.get(), in_wal, in_companion, in_targets);
    return true;
}

// Copies the source into a temporary file beside the destination, syncs it and gives it the
// destination's name, so that a power cut leaves no destination or a whole one. The companion is
// written and its name made durable first: the copy must never appear without it.
void copy_source(FileHandle in_source, const char* in_source_name, CopyTargets& in_targets,
                 const std::function<bool()>& in_copy_companion) {
    const std::string& destination = in_targets.destination();
    boost::system::error_code error;
    // What the removal left at the destination's name, a dangling symbolic link, is not the
    // call's to replace: the copy fails as creating the name itself would.
    if (platform::entry_kind(destination.c_str(), false) != EntryKind::missing) {
        throw_copy_error(in_source_name, destination,
                         boost::system::errc::make_error_code(boost::system::errc::file_exists));
    }
    OpenFile copy(in_targets.create_temporary(error));
    if (copy.get() == platform::kNoFile) {
        throw_copy_error(in_source_name, destination, error);
    }
    fill_new_file(in_source, in_source_name, copy, in_targets.temporary(), destination);
    if (in_copy_companion()) {
        sync_folder_of(fs::path(destination));
    }
    if (!platform::rename_over(in_targets.temporary().c_str(), destination.c_str(), error)) {
        BOOST_THROW_EXCEPTION(fs::filesystem_error("rename", fs::path(destination),
                                                   fs::path(in_targets.temporary()), error));
    }
    in_targets.installed();
    sync_folder_of(fs::path(destination));
}

}  // namespace

bool converts_in_place(const char* in_source, const char* in_destination) {
    if (std::strcmp(in_source, in_destination) == 0) {
        return true;
    }
    const fs::path destination(in_destination);
    for (const fs::path& entry : link_chain(fs::path(in_source))) {
        if (same_entry(entry, destination)) {
            return true;
        }
    }
    return false;
}

void remove_existing_destination(const char* in_destination) {
    refuse_destination_in_use(in_destination);
    remove_destination_entries(in_destination);
}

void prepare_destination(const char* in_source, const char* in_destination) {
    refuse_overlap(in_source, in_destination);
    refuse_special_destination(in_destination);
    const OpenFile source(open_source_file(in_source, in_destination));
    refuse_destination_in_use(in_destination);

    SourceLock lock(in_source);
    const std::string companions_of = resolved_source(in_source);
    boost::system::error_code error;
    const OpenFile journal(open_for_copy(companions_of + "-journal", error));
    const bool hot_journal =
        journal.get() != platform::kNoFile && lock.journal_is_hot(journal.get());
    const bool wal = !hot_journal && header_says_wal(source.get());
    if (wal) {
        lock.begin_wal_snapshot(companions_of);
    }

    // The in-use probe came before the lock: on a destination that is a hard link to the source,
    // it would take the copy's own lock for another user's.
    remove_destination_entries(in_destination);
    if (!room_for(in_source, in_destination)) {
        return;
    }
    const std::string destination(in_destination);
    CopyTargets targets(destination, wal ? "-wal" : "-journal");
    try {
        copy_source(source.get(), in_source, targets, [&]() {
            if (hot_journal) {
                copy_companion(journal.get(), companions_of + "-journal", targets.companion(),
                               targets);
                return true;
            }
            return wal && copy_wal(companions_of + "-wal", targets.companion(), targets);
        });
    } catch (...) {
        targets.discard();
        throw;
    }
}

}  // namespace mixer_session
