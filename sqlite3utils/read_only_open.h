// Reading a database file without creating anything beside it: which way to open it, chosen under
// SQLite's shared lock, and the read-only connection that way gives.
#ifndef MIXER_SESSION_SQLITE3UTILS_READ_ONLY_OPEN_H
#define MIXER_SESSION_SQLITE3UTILS_READ_ONLY_OPEN_H

#include "sqlite3utils/connection.h"
#include "sqlite3utils/shared_lock.h"

namespace mixer_session {

// How a database file is read without creating anything beside it.
enum class ReadOnlyRoute {
    // A rollback-journal database, or a WAL database with its -wal and -shm (some connection has
    // it open, or had): the ordinary read-only connection, under the other connections' locks
    // and, in WAL mode, through the -shm they share.
    ordinary,
    // A WAL database without a -wal file: the main file holds everything. Read immutable (an
    // ordinary connection would make a -wal and a -shm).
    main_file_only,
    // A WAL database with a -wal file but no -shm file: no connection has it open (one in WAL
    // mode and exclusive locking mode would hold the exclusive lock). Read with the WAL index in
    // the connection's memory (an ordinary connection would make a -shm).
    private_wal_index
};

// The route for a database whose header says WAL mode as in_wal does, with in_companions beside
// it, both seen under its SharedLock.
ReadOnlyRoute read_only_route(bool in_wal, const Companions& in_companions) noexcept;

// Opens a read-only connection to the database under in_lock (held) for in_route: its errors
// are sqlite_open_db_error naming in_path with SQLite's message, or sqlite_exec_error
// (SqliteConection::exec) when the private WAL index's locking mode cannot be set. Every write
// through the connection fails. The ordinary connection leaves another connection's -wal and -shm
// as they are when it closes.
OwnedConnection open_read_only(const char* in_path, const SharedLock& in_lock,
                               ReadOnlyRoute in_route);

// The whole sequence for the existing file at in_path: takes its SharedLock (waiting for a
// writer that commits), chooses the route, opens the connection, and lets the lock go. Throws
// sqlite_open_db_error with SQLite's message; when the lock cannot be had, with "xLock" as the
// failed call (SQLITE_BUSY: another connection kept the exclusive lock for the whole wait).
OwnedConnection open_read_only(const char* in_path);

}  // namespace mixer_session

#endif
