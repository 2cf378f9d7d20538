// SQLite's shared lock on a database file, held through a connection of the library's own, and
// what can be learnt about the file while it is held.
#ifndef MIXER_SESSION_SQLITE3UTILS_SHARED_LOCK_H
#define MIXER_SESSION_SQLITE3UTILS_SHARED_LOCK_H

#include "sqlite3utils/connection.h"

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>

namespace mixer_session {

// Which of the companions SQLite keeps beside a database in WAL mode are there.
struct Companions {
    bool wal = false;
    bool shm = false;
    bool operator==(const Companions& in_other) const {
        return wal == in_other.wal && shm == in_other.shm;
    }
};

// SQLite's shared lock on a database file, taken through the file object of a connection of its
// own that runs no statement: it keeps out every other process's exclusive lock, which a writer
// in rollback-journal mode needs to write the file, a connection needs to switch the journal
// mode, and the last connection to a WAL database needs to checkpoint its -wal into the file and
// remove the -wal and the -shm. A process that holds the exclusive lock itself (a writer in
// exclusive locking mode, also one in WAL mode, which then keeps its WAL index in its own memory
// and no -shm) keeps the lock from being taken: the file is in use (SQLITE_BUSY).
//
// Other connections of this process to the file share the lock (SQLite counts it per file, not
// per connection), so a connection opened while it is held gets its own shared lock at once.
// Closing a connection that takes no locks (the "unix-none" VFS) closes its descriptor of the
// file, which drops every POSIX lock this process holds on it: such a connection is closed after
// the last check that relies on the lock.
class SharedLock {
  public:
    // Opens the existing database at in_path (under plain_file_name) with in_flags,
    // SQLITE_OPEN_READONLY or SQLITE_OPEN_READWRITE, and takes no lock yet. Throws
    // sqlite_open_db_error for in_path as open_connection does with in_message; SQLITE_CANTOPEN
    // ("the file cannot be locked") when SQLite gives the database no file object.
    SharedLock(const char* in_path, int in_flags, OpenErrorMessage in_message);
    ~SharedLock() { close(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // Takes the shared lock, waiting up to kWriterWaitMilliseconds for a writer in normal locking
    // mode, which holds the exclusive lock only while it commits (lock_shared_waiting): SQLITE_OK
    // once it is held, SQLITE_BUSY when the wait ran out, or the VFS's refusal. Taken again after
    // SQLite's pager let it go (a failed transaction on connection()), it is had anew.
    int lock() noexcept;

    // Drops the lock and closes the connection; nothing is held afterwards. Never throws.
    void close() noexcept;

    sqlite3* connection() const noexcept { return m_db.get(); }
    sqlite3_file* file() const noexcept { return m_file; }

    // The database as SQLite names it (absolute), beside which it keeps the companions.
    const std::string& full_name() const noexcept { return m_full_name; }

    // Whether the database's header says WAL mode (file_says_wal). Read under the lock, so that
    // no connection switches the mode meanwhile.
    bool says_wal() const noexcept;

    // Whether the companion with in_suffix ("-journal", "-wal" or "-shm") exists, as SQLite's VFS
    // sees it.
    bool companion_exists(const char* in_suffix) const;
    Companions companions() const { return {companion_exists("-wal"), companion_exists("-shm")}; }

    // Whether the -journal beside the database is hot, given the first byte of its header as the
    // caller read it (-1 when it read none: no journal, or none it would open): a writer ended in
    // the middle of a transaction (nobody holds the reserved lock) and left it for the next
    // connection that may write to play back. A journal whose header is zeroed (journal_mode
    // PERSIST) is not.
    bool journal_is_hot(int in_first_byte) const noexcept;

    // Hands the database file to in_write a chunk at a time, read through the lock's own file
    // object: opening the file anew and closing it would drop the lock on POSIX. False when a
    // read fails or in_write returns false.
    bool copy_file(const std::function<bool(const char*, std::size_t)>& in_write) const;

  private:
    OwnedConnection m_db;
    sqlite3_file* m_file = nullptr;
    sqlite3_vfs* m_vfs = nullptr;
    std::string m_full_name;
    bool m_locked = false;
};

}  // namespace mixer_session

#endif
