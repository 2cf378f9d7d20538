#include "conversion/source_copy.h"

#include "conversion/conversion_error.h"
#include "conversion/conversion_progress.h"
#include "conversion/session_files.h"
#include "sqlite3utils/connection.h"
#include "sqlite3utils/failure_info.h"
#include "sqlite3utils/shared_lock.h"
#include "sqlite3utils/sqlite_file.h"

#include <boost/filesystem.hpp>
#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace fs = boost::filesystem;

namespace mixer_session {

namespace {

using platform::EntryKind;
using platform::FileHandle;

// How long the copy waits for a writer of the source to finish (kWriterWaitMilliseconds), and
// how often it looks.
constexpr int kWriterPollMilliseconds = 10;
constexpr const char* kWriterKeptTheSource = "a writer kept the source locked";
constexpr const char* kWriterKeptChangingTheSource = "a writer kept changing the source";
// The read transaction that holds a WAL source's snapshot.
constexpr const char* kSnapshotSql = "BEGIN; SELECT count(*) FROM sqlite_master;";
// The WAL index's first region, and the slot of its lock that every checkpoint takes alone.
constexpr int kShmRegionBytes = 32768;
constexpr int kCheckpointLockSlot = 1;
constexpr const char* kShmUnreadable = "the source's -shm cannot be read to hold its checkpoints";

// A copy that failed names the file it read and the one it wrote. The file it read is to blame
// when it no longer reads through its open handle in_from; else the file it wrote is.
[[noreturn]] void throw_copy_error(FileHandle in_from, const std::string& in_from_name,
                                   const std::string& in_to_name,
                                   const boost::system::error_code& in_error) {
    unsigned char byte = 0;
    boost::system::error_code read_error;
    const bool reads = platform::read_at(in_from, &byte, 1, 0, read_error) >= 0;
    throw_file_error(reads ? MIXER_SESSION_DESTINATION_ERROR : MIXER_SESSION_SOURCE_ERROR,
                     "copy_file", "copy_file", fs::path(in_from_name), fs::path(in_to_name),
                     in_error);
}

// The source cannot be opened, or is no regular file. A missing source is a failure of its own
// kind, which some callers' policies answer by removing the destination.
[[noreturn]] void throw_source_open_error(const char* in_call, const char* in_what,
                                          const fs::path& in_source,
                                          const boost::system::error_code& in_error) {
    if (in_error == boost::system::errc::no_such_file_or_directory) {
        as_failure(FailureKind::missing_source, [&] {
            throw_file_error(MIXER_SESSION_SOURCE_ERROR, in_call, in_what, in_source, in_error);
        });
    }
    throw_file_error(MIXER_SESSION_SOURCE_ERROR, in_call, in_what, in_source, in_error);
}

// Opens a regular file of the source's for reading, without ever waiting on a FIFO or device.
// in_error is left set (and the file empty) when it cannot be opened.
FileHandle open_for_copy(const std::string& in_path, boost::system::error_code& in_error) {
    in_error.clear();
    return platform::open_source(in_path.c_str(), in_error);
}

// A lock or read transaction on the source that SQLite refused: SQLITE_BUSY when a writer kept
// the source for longer than the copy waits.
// in_sql is the SQL text that failed, empty for a lock taken through SQLite's file object.
// in_codes are SQLite's codes for the failure (failure_codes_for the connection that failed).
[[noreturn]] void throw_source_error(const char* in_source, const char* in_function, int in_code,
                                     const char* in_message, const char* in_sql,
                                     SqliteFailureCodes in_codes) {
    sqlite_exec_error error;
    error << errinfo_sqlite_db_path(in_source) << errinfo_sqlite_sqlstr(in_sql)
          << errinfo_sqlite_err_code(in_code) << errinfo_sqlite_function(in_function)
          << errinfo_sqlite_err_msg(in_message);
    attach_failure_codes(error, in_codes);
    BOOST_THROW_EXCEPTION(error);
}

// The same for a result that no connection's call gave (one of SQLite's file object, or the
// copy's own wait): the result is all SQLite said, and no system error comes with it.
[[noreturn]] void throw_source_error(const char* in_source, const char* in_function, int in_code,
                                     const char* in_message, const char* in_sql) {
    throw_source_error(in_source, in_function, in_code, in_message, in_sql,
                       SqliteFailureCodes{in_code, 0});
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
}  // namespace

class SourceLock {
  public:
    // Read-write where the file allows it, so that a WAL the copy's read made can go again on
    // close (see begin_wal_snapshot); the pager never writes the database itself.
    explicit SourceLock(const char* in_source)
        : m_source(in_source),
          m_path(in_source),
          m_lock(in_source, SQLITE_OPEN_READWRITE, OpenErrorMessage::left_out) {
        sqlite3_db_config(db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        take_shared_lock();
    }

    ~SourceLock() { close(); }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

    // Whether a journal beside the source is hot: a writer died in the middle of a transaction
    // (nobody holds the reserved lock) and left it for the next reader to play back.
    bool journal_is_hot(FileHandle in_journal) const {
        unsigned char first = 0;
        boost::system::error_code error;
        const bool read = platform::read_at(in_journal, &first, 1, 0, error) == 1;
        return m_lock.journal_is_hot(read ? first : -1);
    }

    // Begins the read transaction that holds a WAL source's snapshot; in_companions_of is the
    // source's resolved name, beside which SQLite keeps its -wal and -shm. With a -wal already
    // there, no checkpoint on close: the source's WAL and its committed rows stay exactly as they
    // are. Without, the read makes an empty -wal, which SQLite removes again with the -shm when
    // this is the last connection to close (a checkpoint of an empty WAL writes nothing). A -shm
    // the read made beside an existing -wal goes after the close (see remove_own_wal_files).
    //
    // Returns false, with nothing left beside the source, when SQLite can neither make nor use
    // the -wal and -shm there (a folder the caller cannot write, a read-only mount) and
    // in_required is not set: the copy then checks itself (see copy_checked_wal_source).
    bool begin_wal_snapshot(const std::string& in_companions_of, bool in_required) {
        m_wal = in_companions_of + "-wal";
        m_shm = in_companions_of + "-shm";
        m_wal_existed = platform::entry_kind(m_wal.c_str(), false) != EntryKind::missing;
        m_shm_existed = platform::entry_kind(m_shm.c_str(), false) != EntryKind::missing;
        sqlite3_db_config(db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, m_wal_existed ? 1 : 0, nullptr);
        sqlite3_busy_timeout(db(), kWriterWaitMilliseconds);
        m_read_wal = true;
        const int result = sqlite3_exec(db(), kSnapshotSql, nullptr, nullptr, nullptr);
        m_snapshot = result == SQLITE_OK;
        if (m_snapshot) {
            return true;
        }
        const int primary = result & 0xff;
        if (result == SQLITE_BUSY || in_required ||
            (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY)) {
            throw_source_error(m_source, "sqlite3_exec", result,
                               result == SQLITE_BUSY ? kWriterKeptTheSource : sqlite3_errmsg(db()),
                               kSnapshotSql, failure_codes_for(db(), result));
        }
        // The failed read released the pager's locks, the shared lock with them.
        sqlite3_exec(db(), "ROLLBACK;", nullptr, nullptr, nullptr);
        take_shared_lock();
        return false;
    }

    // Whether SQLite could open the source for reading only (a read-only file, another user's
    // file, a read-only mount). Such a connection can never take the exclusive lock that removing
    // the -wal and -shm of its own read needs, so it must not read a WAL source through SQLite.
    bool read_only() const { return sqlite3_db_readonly(db(), "main") == 1; }

    // Ends the WAL snapshot and takes the source for this connection alone: exclusive locking
    // mode holds SQLite's exclusive lock from the next transaction until the connection closes,
    // and fails at once while any other connection has the source open. The snapshot's shared
    // lock is kept in between, so that no other connection could checkpoint the WAL away.
    bool take_alone() {
        if (m_snapshot) {
            sqlite3_exec(db(), "ROLLBACK;", nullptr, nullptr, nullptr);
            m_snapshot = false;
        }
        return hold_alone(db());
    }

    // Moves the WAL's frames into the database file and empties the WAL, durably: SQLite syncs
    // the database file but not the WAL's truncation, and after a power cut the old frames must
    // not come back beside a file that took the source's name.
    bool checkpoint() {
        if (sqlite3_exec(db(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            return false;
        }
        boost::system::error_code error;
        const OpenFile wal(platform::open_source(m_wal.c_str(), error));
        return wal.get() == platform::kNoFile || platform::sync_file(wal.get(), error);
    }

    // Keeps every checkpoint of a WAL source from running, so that its database file holds
    // still while the copy reads it: a shared lock on the checkpointer's slot of the -shm, taken
    // through SQLite's file object (which opens an existing -shm for reading only where the
    // caller may not write it). Without a -shm no connection uses the source; one that comes
    // makes a -shm, which the copy's fingerprints see, and the -shm cannot go while the shared
    // lock on the database file is held.
    enum class CheckpointHold { held, no_shm, checkpoint_running };
    CheckpointHold hold_checkpoints(const std::string& in_companions_of) {
        const std::string shm = in_companions_of + "-shm";
        if (platform::entry_kind(shm.c_str(), false) == EntryKind::missing) {
            return CheckpointHold::no_shm;
        }
        sqlite3_file* file = m_lock.file();
        const sqlite3_io_methods* methods = file->pMethods;
        volatile void* region = nullptr;
        const int mapped = methods->iVersion >= 2
                               ? methods->xShmMap(file, 0, kShmRegionBytes, 0, &region)
                               : SQLITE_IOERR;
        if (mapped != SQLITE_OK && mapped != SQLITE_READONLY &&
            mapped != SQLITE_READONLY_CANTINIT) {
            throw_source_error(m_source, "xShmMap", mapped, kShmUnreadable, "");
        }
        m_shm_mapped = true;
        const int locked =
            methods->xShmLock(file, kCheckpointLockSlot, 1, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED);
        if (locked == SQLITE_BUSY) {
            release_checkpoints();
            return CheckpointHold::checkpoint_running;
        }
        if (locked != SQLITE_OK) {
            release_checkpoints();
            throw_source_error(m_source, "xShmLock", locked, kShmUnreadable, "");
        }
        m_checkpoints_held = true;
        return CheckpointHold::held;
    }

    void release_checkpoints() noexcept {
        if (!m_shm_mapped) {
            return;
        }
        sqlite3_file* file = m_lock.file();
        const sqlite3_io_methods* methods = file->pMethods;
        if (m_checkpoints_held) {
            methods->xShmLock(file, kCheckpointLockSlot, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED);
            m_checkpoints_held = false;
        }
        methods->xShmUnmap(file, 0);
        m_shm_mapped = false;
    }

    // The -wal and -shm stay when the connection closes, so that whatever another connection
    // does with the source afterwards changes or removes them for the fingerprint to see.
    void keep_wal_files() noexcept {
        sqlite3_db_config(db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        m_read_wal = false;
    }

  private:
    sqlite3* db() const noexcept { return m_lock.connection(); }

    void take_shared_lock() {
        const int result = m_lock.lock();
        if (result != SQLITE_OK) {
            close();
            throw_source_error(
                m_source, "xLock", result,
                result == SQLITE_BUSY ? kWriterKeptTheSource : "the source cannot be locked", "");
        }
    }

    void close() noexcept {
        release_checkpoints();
        // Ends a WAL read transaction first, then drops the lock of SQLite's file object.
        if (m_snapshot) {
            sqlite3_exec(db(), "ROLLBACK;", nullptr, nullptr, nullptr);
            m_snapshot = false;
        }
        m_lock.close();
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
        while_locked_exclusively(m_path.c_str(), [this]() {
            if (!m_shm_existed) {
                std::remove(m_shm.c_str());
            }
            boost::system::error_code error;
            if (!m_wal_existed && fs::file_size(fs::path(m_wal), error) == 0 && !error) {
                std::remove(m_wal.c_str());
            }
        });
    }

    const char* m_source;
    // The source's name, kept for the removal after the close.
    std::string m_path;
    SharedLock m_lock;
    bool m_snapshot = false;
    bool m_read_wal = false;
    bool m_wal_existed = false;
    bool m_shm_existed = false;
    bool m_shm_mapped = false;
    bool m_checkpoints_held = false;
    std::string m_wal;
    std::string m_shm;
};

namespace {

// Whether the database file at the start of in_file is in WAL mode.
bool open_file_says_wal(FileHandle in_file) {
    unsigned char header[20] = {};
    boost::system::error_code error;
    const std::int64_t read = platform::read_at(in_file, header, sizeof header, 0, error);
    return read > 0 && header_says_wal(header, static_cast<std::size_t>(read));
}

void append_identity(const platform::FileIdentity& in_identity, std::string& io_bytes) {
    io_bytes += std::to_string(in_identity.volume) + ':' + std::to_string(in_identity.file) + ':' +
                std::to_string(in_identity.size) + ':';
}

// Which file in_file is, its size and its first bytes, for a fingerprint.
void append_open_file_state(FileHandle in_file, SourceFingerprint& io_fingerprint) {
    platform::FileIdentity identity;
    char header[100] = {};
    boost::system::error_code error;
    const std::int64_t read = platform::read_at(in_file, header, sizeof header, 0, error);
    if (!platform::identify(in_file, identity, error) || read < 0) {
        io_fingerprint.settled = false;
        return;
    }
    append_identity(identity, io_fingerprint.bytes);
    io_fingerprint.bytes.append(header, static_cast<std::size_t>(read));
}

// The same for a companion, opened for the purpose ("-" when there is none). SQLite locks no
// journal or WAL file, so closing it again takes no lock away.
void append_file_state(const std::string& in_path, SourceFingerprint& io_fingerprint) {
    boost::system::error_code error;
    const OpenFile file(platform::open_source(in_path.c_str(), error));
    if (file.get() == platform::kNoFile) {
        io_fingerprint.bytes += '-';
        io_fingerprint.settled =
            io_fingerprint.settled && error == boost::system::errc::no_such_file_or_directory;
        return;
    }
    append_open_file_state(file.get(), io_fingerprint);
}

// Which file a name leads to ("-" when none), never opened: the -shm carries SQLite's locks, and
// closing a descriptor of it would drop those this process holds.
void append_name_state(const std::string& in_path, SourceFingerprint& io_fingerprint) {
    platform::FileIdentity identity;
    boost::system::error_code error;
    if (!platform::identify_name(in_path.c_str(), identity, error)) {
        io_fingerprint.bytes += '-';
        io_fingerprint.settled =
            io_fingerprint.settled && error == boost::system::errc::no_such_file_or_directory;
        return;
    }
    append_identity(identity, io_fingerprint.bytes);
}

// Counts a copied chunk into the conversion's progress; false once its caller asked to stop.
bool count_copied(void* in_progress, std::uint64_t in_bytes) {
    ConversionProgress* progress = static_cast<ConversionProgress*>(in_progress);
    progress->advance(in_bytes);
    return !progress->cancel_requested();
}

// Copies the open file in_from into the new file in_to; errors name in_from_name and in_to_name.
void copy_into(FileHandle in_from, const std::string& in_from_name, FileHandle in_to,
               const std::string& in_to_name) {
    boost::system::error_code error;
    ConversionProgress* progress = current_progress();
    if (!platform::copy_contents(in_from, in_to, error,
                                 progress != nullptr ? count_copied : nullptr, progress)) {
        if (progress != nullptr) {
            progress->throw_if_cancelled();
        }
        throw_copy_error(in_from, in_from_name, in_to_name, error);
    }
}

// Copies the source's journal or WAL beside the scratch file.
void copy_companion(FileHandle in_from, const std::string& in_from_name, const char* in_suffix,
                    ScratchFile& io_scratch) {
    boost::system::error_code error;
    const FileHandle to = io_scratch.create_companion(in_suffix, error);
    if (to == platform::kNoFile) {
        throw_copy_error(in_from, in_from_name, io_scratch.name() + in_suffix, error);
    }
    copy_into(in_from, in_from_name, to, io_scratch.name() + in_suffix);
}

// Copies a WAL source's database file, then its WAL (when there is one) beside the scratch file.
void copy_wal_source_files(const char* in_source, const std::string& in_companions_of,
                           ScratchFile& io_scratch, const std::string& in_reported,
                           SourceCopy& io_copy) {
    copy_into(io_copy.source_file, in_source, io_scratch.handle(), in_reported);
    const std::string wal_name = in_companions_of + "-wal";
    boost::system::error_code error;
    const OpenFile wal(open_for_copy(wal_name, error));
    io_copy.companion = wal.get() != platform::kNoFile;
    if (io_copy.companion) {
        copy_companion(wal.get(), wal_name, "-wal", io_scratch);
    }
}

// Copies a WAL source that SQLite cannot read without making files beside it, under the shared
// lock, with every checkpoint held off: no connection in exclusive locking mode writes it
// meanwhile, none can change its journal mode, and none can write its database file, so that
// file holds still while it is read. Other writers can commit through their own -shm: the
// database file and the WAL are read in that order between two fingerprints. A commit appends
// frames, which the copied WAL plays back whole or not at all by their checksums; only a restart
// of the WAL can tear the pair, and it rewrites the WAL's header. A copy that saw a change is made
// again; a writer that keeps changing the source, or checkpointing it, for the whole wait makes it
// fail as busy.
void copy_checked_wal_source(const char* in_source, const std::string& in_companions_of,
                             SourceLock& in_lock, ScratchFile& io_scratch,
                             const std::string& in_reported, SourceCopy& io_copy) {
    for (int waited = 0;; waited += kWriterPollMilliseconds) {
        if (in_lock.hold_checkpoints(in_companions_of) !=
            SourceLock::CheckpointHold::checkpoint_running) {
            io_copy.fingerprint = fingerprint_of(in_source, io_copy.source_file);
            copy_wal_source_files(in_source, in_companions_of, io_scratch, in_reported, io_copy);
            const bool unchanged =
                fingerprint_of(in_source, io_copy.source_file) == io_copy.fingerprint;
            in_lock.release_checkpoints();
            if (unchanged) {
                return;
            }
        }
        if (waited >= kWriterWaitMilliseconds) {
            throw_source_error(in_source, "copy_source", SQLITE_BUSY, kWriterKeptChangingTheSource,
                               "");
        }
        sqlite3_sleep(kWriterPollMilliseconds);
        boost::system::error_code error;
        if (!io_scratch.start_over(error) || !platform::seek_to_start(io_copy.source_file, error)) {
            throw_copy_error(io_copy.source_file, in_source, in_reported, error);
        }
    }
}

}  // namespace

FileHandle open_source_file(const char* in_source) {
    const fs::path source(in_source);
    const EntryKind kind = platform::entry_kind(in_source, true);
    if (kind == EntryKind::missing) {
        throw_source_open_error(
            "copy_file", "copy_file", source,
            platform::error_for(boost::system::errc::no_such_file_or_directory));
    }
    // An entry that could not be examined (a name too long, a folder not searchable) is left to
    // the open, whose error says why; the open refuses what is no regular file all the same.
    if (kind != EntryKind::regular && kind != EntryKind::unknown) {
        throw_source_open_error("prepare_destination", "source is not a file", source,
                                platform::error_for(kind == EntryKind::directory
                                                        ? boost::system::errc::is_a_directory
                                                        : boost::system::errc::invalid_argument));
    }
    boost::system::error_code error;
    const FileHandle file = open_for_copy(in_source, error);
    if (file == platform::kNoFile) {
        // The copy is what failed, as for a missing source.
        throw_source_open_error("copy_file", "copy_file", source, error);
    }
    return file;
}

bool take_held_source_alone(SourceCopy& io_copy) {
    return io_copy.held != nullptr && io_copy.held->take_alone();
}

bool checkpoint_held_source(SourceCopy& io_copy) {
    return io_copy.held != nullptr && io_copy.held->checkpoint();
}

void keep_held_wal_files(SourceCopy& io_copy) noexcept {
    if (io_copy.held != nullptr) {
        io_copy.held->keep_wal_files();
    }
}

SourceFingerprint fingerprint_of(const char* in_source, FileHandle in_source_file) {
    const std::string companions_of = resolved_source(in_source);
    SourceFingerprint fingerprint;
    if (in_source_file != platform::kNoFile) {
        append_open_file_state(in_source_file, fingerprint);
    } else {
        append_file_state(in_source, fingerprint);
    }
    // The name still leads to that file: one put in its place by a rename shows here.
    append_name_state(in_source, fingerprint);
    append_file_state(companions_of + "-journal", fingerprint);
    append_file_state(companions_of + "-wal", fingerprint);
    append_name_state(companions_of + "-shm", fingerprint);
    return fingerprint;
}

SourceCopy copy_source(const char* in_source, FileHandle in_source_file, ScratchFile& io_scratch,
                       const std::string& in_reported, bool in_hold_wal_snapshot) {
    const auto held = std::make_shared<SourceLock>(in_source);
    SourceLock& lock = *held;
    const std::string companions_of = resolved_source(in_source);
    boost::system::error_code error;
    const OpenFile journal(open_for_copy(companions_of + "-journal", error));
    SourceCopy copy;
    copy.source_file = in_source_file;
    const bool hot_journal =
        journal.get() != platform::kNoFile && lock.journal_is_hot(journal.get());
    copy.wal = !hot_journal && open_file_says_wal(in_source_file);
    const bool snapshot = copy.wal && (in_hold_wal_snapshot || !lock.read_only()) &&
                          lock.begin_wal_snapshot(companions_of, in_hold_wal_snapshot);
    if (copy.wal && !snapshot) {
        copy_checked_wal_source(in_source, companions_of, lock, io_scratch, in_reported, copy);
        return copy;
    }
    // Before the bytes are read: a WAL commit that lands while its WAL is copied then shows as
    // a change, whether or not the copy caught it whole.
    copy.fingerprint = fingerprint_of(in_source, in_source_file);
    if (copy.wal) {
        copy_wal_source_files(in_source, companions_of, io_scratch, in_reported, copy);
    } else {
        copy_into(in_source_file, in_source, io_scratch.handle(), in_reported);
        if (hot_journal) {
            copy_companion(journal.get(), companions_of + "-journal", "-journal", io_scratch);
            copy.companion = true;
        }
    }
    if (copy.wal && in_hold_wal_snapshot) {
        copy.held = held;
    }
    return copy;
}

}  // namespace mixer_session
