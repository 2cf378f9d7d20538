// Preparing the destination of a conversion: a fresh copy of the source.
#ifndef MIXER_SESSION_CONVERSION_DESTINATION_H
#define MIXER_SESSION_CONVERSION_DESTINATION_H

namespace mixer_session {

// Whether the conversion works on the source itself: both names lead to one directory entry.
// That is so for identical strings, for other spellings of one entry ("./", "..", a symbolic link
// on a folder of the path), and for a source that is a symbolic link (or a chain of them) to the
// destination's entry. A destination that is a hard link or a symbolic link to the source is an
// entry of its own: it is replaced by a fresh copy. Throws nothing but std::bad_alloc.
bool converts_in_place(const char* in_source, const char* in_destination);

// Makes the destination a fresh copy of one committed state of the source, then clears the
// copy's read-only attribute. Refuses, before anything is removed, a source that is not a
// regular file, a destination (or companion of it) that is a FIFO, socket or device, and a
// destination in use (boost::filesystem::filesystem_error); a source that a writer keeps locked
// for more than a few seconds is refused with sqlite_exec_error carrying SQLITE_BUSY. The
// source is held under an SQLite shared lock (or, in WAL mode, a read transaction) while it is
// read, and its bytes never change. Then removes whatever stands at the destination, and copies
// only when the destination's volume has more free bytes than the source holds. A failed copy
// removes what the call created and nothing else.
void prepare_destination(const char* in_source, const char* in_destination);

// Makes an existing destination entry writable and removes it, with its SQLite companions.
void remove_existing_destination(const char* in_destination);

}  // namespace mixer_session

#endif
