// One committed state of a source session, copied while no writer can change it.
#ifndef MIXER_SESSION_CONVERSION_SOURCE_COPY_H
#define MIXER_SESSION_CONVERSION_SOURCE_COPY_H

#include "conversion/scratch_file.h"
#include "platform/platform.h"

#include <memory>
#include <string>

namespace mixer_session {

// An open file of the copy's own, closed with its scope.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(platform::FileHandle in_handle) : m_handle(in_handle) {}
    ~OpenFile() { platform::close_file(m_handle); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    platform::FileHandle get() const { return m_handle; }

    // Closes the file before the scope ends.
    void close() noexcept {
        platform::close_file(m_handle);
        m_handle = platform::kNoFile;
    }

  private:
    platform::FileHandle m_handle = platform::kNoFile;
};

// What a source's files looked like when it was copied: which file the source is (through its
// open handle and through its name), its size and header, and the same for its journal and WAL,
// with which file its -shm is. Every commit changes one of them (the header's change counter in
// rollback mode; the WAL's size, or its header when it restarts, in WAL mode), and so does a file
// put in the source's place. A fingerprint that could not read a file it should have is not
// settled, and equals no other.
struct SourceFingerprint {
    std::string bytes;
    bool settled = true;
    bool operator==(const SourceFingerprint& in_other) const {
        return settled && in_other.settled && bytes == in_other.bytes;
    }
    bool operator!=(const SourceFingerprint& in_other) const { return !(*this == in_other); }
};

class SourceLock;

// What the copy brought along.
struct SourceCopy {
    // The source is in WAL mode, and so is the copy.
    bool wal = false;
    // The source's hot journal or its WAL stands beside the copy, to be played into it.
    bool companion = false;
    SourceFingerprint fingerprint;
    // The open source the copy read (not owned): the fingerprint reads it again.
    platform::FileHandle source_file = platform::kNoFile;
    // With in_hold_wal_snapshot, a WAL source's read transaction, still open: while it is, no
    // checkpoint can reset or remove the source's WAL, so every later commit grows it.
    std::shared_ptr<SourceLock> held;
};

// Opens the source for the copy: a regular file, never waiting on a FIFO or device. Anything
// else is refused with filesystem_error; a missing source, or one that cannot be opened, is a
// failed "copy_file".
platform::FileHandle open_source_file(const char* in_source);

// Copies one committed state of the open source in_source_file (named in_source) into the
// scratch file, with the source's hot journal or WAL as the scratch file's companion. The source
// is held under an SQLite shared lock (in WAL mode, a read transaction) while it is read; a
// writer that keeps it locked for more than a few seconds makes this throw sqlite_exec_error
// with SQLITE_BUSY. Errors of the copy name in_reported, the destination the caller gave.
SourceCopy copy_source(const char* in_source, platform::FileHandle in_source_file,
                       ScratchFile& io_scratch, const std::string& in_reported,
                       bool in_hold_wal_snapshot = false);

// For a copy that holds its WAL source's snapshot: ends it and takes the source for the held
// connection alone, until io_copy.held goes. False when another connection has the source open,
// or without a held snapshot.
bool take_held_source_alone(SourceCopy& io_copy);

// Then moves the source's WAL into its database file and empties the WAL, so that nothing of it
// can be played into a file that takes the source's name.
bool checkpoint_held_source(SourceCopy& io_copy);

// Has the held connection leave the source's -wal and -shm in place when it closes.
void keep_held_wal_files(SourceCopy& io_copy) noexcept;

// The source's fingerprint as it is now. in_source_file is the source open already: POSIX drops
// every lock a process holds on a file when any of its descriptors of that file closes, so the
// source is never opened anew while its SQLite lock is held. Without it (kNoFile, where closing a
// file takes no lock away), the source is opened for the purpose.
SourceFingerprint fingerprint_of(const char* in_source, platform::FileHandle in_source_file);

}  // namespace mixer_session

#endif
