// SQLite's own file object of an open database: what the library reads and locks through, so
// that the locks other connections of this process hold on the file are seen and kept (POSIX
// drops every lock of a process on a file when any descriptor of it closes).
#ifndef MIXER_SESSION_SQLITE3UTILS_SQLITE_FILE_H
#define MIXER_SESSION_SQLITE3UTILS_SQLITE_FILE_H

#include <sqlite3.h>

#include <cstddef>
#include <functional>

namespace mixer_session {

// The file object of in_db's main database, or nullptr when there is none (not open, or a VFS
// that gives none).
sqlite3_file* main_file_of(sqlite3* in_db) noexcept;

// Whether the first bytes of a database file say WAL mode: its read and write versions (bytes 18
// and 19) are 2. Fewer than 20 bytes are no WAL database.
bool header_says_wal(const unsigned char* in_header, std::size_t in_size) noexcept;

// The same, read through the file object; false when it cannot be read.
bool file_says_wal(sqlite3_file* in_file) noexcept;

// How long a reader waits for a writer that holds the file's exclusive lock while it commits, as
// a statement would wait with the library's busy timeout.
constexpr int kWriterWaitMilliseconds = 5000;

// Takes SQLite's shared lock on the file through its file object, trying again every 10 ms for
// up to kWriterWaitMilliseconds while another connection holds the exclusive lock: SQLITE_OK
// once it is held, SQLITE_BUSY when the wait ran out, or the first other result.
int lock_shared_waiting(sqlite3_file* in_file) noexcept;

// Takes SQLite's locks on the file up to the exclusive one, as a writer does (shared, reserved,
// exclusive), through its file object: SQLITE_OK when every one was taken, else the result of the
// first that was refused (SQLITE_BUSY while another connection holds one). The caller drops
// them with xUnlock(in_file, SQLITE_LOCK_NONE), or by closing the connection.
int lock_exclusively(sqlite3_file* in_file) noexcept;

// Opens the existing database at in_path read-write through a connection of its own
// (open_quietly), takes its locks up to the exclusive one (lock_exclusively) and calls
// in_while_held while they are held; then drops them and closes the connection. The exclusive
// lock proves that no other connection reads or writes the file (nor has it open, in WAL mode),
// and keeps newcomers out meanwhile. Returns the locking result: SQLITE_OK when in_while_held
// ran, SQLITE_BUSY while another connection holds a lock, SQLITE_CANTOPEN when the file cannot
// be opened read-write or gives no file object.
int while_locked_exclusively(const char* in_path, const std::function<void()>& in_while_held);

// Takes the database of in_db for that connection alone: exclusive locking mode holds SQLite's
// exclusive lock from the next transaction until the connection closes. False at once, without
// waiting, while any other connection has the database open (in WAL mode) or reads or writes it
// (in rollback-journal mode).
bool hold_alone(sqlite3* in_db) noexcept;

}  // namespace mixer_session

#endif
