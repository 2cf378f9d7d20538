// Where a conversion's result goes: the checks on the destination before anything changes, and
// putting a finished scratch file in its place.
#ifndef MIXER_SESSION_CONVERSION_DESTINATION_H
#define MIXER_SESSION_CONVERSION_DESTINATION_H

#include "conversion/scratch_file.h"
#include "conversion/source_copy.h"
#include "platform/platform.h"

#include <memory>
#include <string>

namespace mixer_session {

// Refuses with filesystem_error, before anything changes: a destination named like the source
// or one of its companions (or the other way round), a FIFO, socket or device at the destination
// or its companions' names, and a destination that another connection holds open.
void refuse_unsafe_destination(const char* in_source, const char* in_destination);

// Refuses, as no room (FailureKind::no_room), a destination whose volume has no more free bytes
// than the open source holds: its total free bytes, not what this user may still write. A bare
// file name lives in the current folder.
void refuse_without_room(const char* in_source, platform::FileHandle in_source_file,
                         const char* in_destination);

// A copy of the source in a scratch file, with what the copy found.
struct ScratchCopy {
    std::unique_ptr<ScratchFile> file;
    SourceCopy source;
};

// Copies the open source into a new scratch file beside in_beside (copy_source, which holds a WAL
// source's snapshot with in_hold_wal_snapshot). A failure on a file is a FailureKind::failed_copy.
ScratchCopy make_scratch_copy(const char* in_source, platform::FileHandle in_source_file,
                              const std::string& in_beside, const char* in_destination,
                              bool in_hold_wal_snapshot);

// Makes the destination a fresh copy of one committed state of the source, with the source's
// hot journal or WAL played into it: refuses an unsafe destination first, copies into a scratch
// file beside it, and replaces the destination with it. A missing source, no room on the
// destination's volume, or a copy that failed on a file removes the existing destination.
void prepare_destination(const char* in_source, const char* in_destination);

// Makes an existing destination entry writable and removes it, with its SQLite companions.
void remove_existing_destination(const char* in_destination);

// Lets SQLite play a hot journal back into the database it belongs to, as its next reader would,
// with SQLite's own syncs; a database in use, or one SQLite cannot read, is left as it is.
void settle_hot_journal(const std::string& in_database) noexcept;

// Lets SQLite play a carried journal or WAL into the copy at in_scratch and end its WAL; a file
// SQLite cannot read is left as it is.
void recover_copy(const std::string& in_scratch) noexcept;

// Gives the complete scratch file its final mode (the source's, writable by its owner, within
// the umask, without set-ID bits) and the owner in_owner where this process may give it, and
// forces it to the device. Throws filesystem_error naming in_destination.
void finish_scratch_file(const ScratchFile& in_scratch, platform::FileHandle in_source_file,
                         const char* in_destination, const platform::FileOwner& in_owner);

// Puts the finished scratch file at the destination in one rename, replacing what stands there
// (after its stale companions, when it has any), and makes the new name durable.
void publish_replacing(ScratchFile& io_scratch, const char* in_destination);

// The same only while nothing stands at the destination; false when something does.
bool publish_without_replacing(ScratchFile& io_scratch, const char* in_destination);

// Puts the finished scratch file over the source only while no other connection uses the source,
// the name still leads to the file that was copied, and it still shows the fingerprint of its
// copy; on Linux also only while no other process holds the source open (where the system can
// tell, see publish_over_sole_source). False otherwise, with the source as it was. Ends the WAL
// snapshot the copy held.
bool publish_over_unchanged_source(ScratchFile& io_scratch, const char* in_source,
                                   SourceCopy& io_copy);

}  // namespace mixer_session

#endif
