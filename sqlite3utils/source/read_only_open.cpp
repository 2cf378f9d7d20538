#include "sqlite3utils/read_only_open.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace mixer_session {

namespace {

// The VFS that takes no file locks: with the connection in exclusive locking mode SQLite then keeps
// the WAL index in the connection's memory instead of a -shm file.
#ifdef _WIN32
constexpr const char* kNoLockVfs = "win32-none";
#else
constexpr const char* kNoLockVfs = "unix-none";
#endif

// The URI that opens the file at in_full_name immutable: read without locks and without looking
// for a -wal file. Every byte outside [A-Za-z0-9/._~-] is percent-encoded, so that no character
// of the name reads as part of the URI's syntax.
std::string immutable_uri(const std::string& in_full_name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : in_full_name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("/._~-", c) != nullptr;
        if (plain && c != '\0') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0f];
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

ReadOnlyRoute read_only_route(bool in_wal, const Companions& in_companions) noexcept {
    if (!in_wal || (in_companions.wal && in_companions.shm)) {
        return ReadOnlyRoute::ordinary;
    }
    return in_companions.wal ? ReadOnlyRoute::private_wal_index : ReadOnlyRoute::main_file_only;
}

OwnedConnection open_read_only(const char* in_path, const SharedLock& in_lock,
                               ReadOnlyRoute in_route) {
    const OpenErrorMessage message = OpenErrorMessage::attached;
    if (in_route == ReadOnlyRoute::main_file_only) {
        return open_connection(in_path, immutable_uri(in_lock.full_name()),
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr, message);
    }
    if (in_route == ReadOnlyRoute::private_wal_index) {
        OwnedConnection db = open_connection(in_path, plain_file_name(in_path),
                                             SQLITE_OPEN_READONLY, kNoLockVfs, message);
        // Set before the first read: SQLite then reads the -wal file as it is and, the
        // connection being read-only, neither checkpoints nor removes it.
        exec_on(db.get(), "PRAGMA locking_mode = EXCLUSIVE");
        return db;
    }
    OwnedConnection db =
        open_connection(in_path, plain_file_name(in_path), SQLITE_OPEN_READONLY, nullptr, message);
    // Leaves another process's -wal and -shm as they are when it closes; with the shared lock
    // held, it could not take the exclusive lock that a checkpoint on close needs anyway.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return db;
}

OwnedConnection open_read_only(const char* in_path) {
    SharedLock lock(in_path, SQLITE_OPEN_READONLY, OpenErrorMessage::attached);
    const int locked = lock.lock();
    if (locked != SQLITE_OK) {
        throw_open_error(in_path, "xLock", locked,
                         locked == SQLITE_BUSY ? "another connection holds the file locked"
                                               : "the file cannot be locked",
                         SqliteFailureCodes{locked, 0});
    }
    return open_read_only(in_path, lock, read_only_route(lock.says_wal(), lock.companions()));
}

}  // namespace mixer_session
