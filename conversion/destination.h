// Preparing the destination of a conversion: a fresh copy of the source.
#ifndef MIXER_SESSION_CONVERSION_DESTINATION_H
#define MIXER_SESSION_CONVERSION_DESTINATION_H

namespace mixer_session {

// Whether the two paths name one existing file (same device and inode), however spelled. Throws
// nothing but std::bad_alloc.
bool names_same_file(const char* in_first, const char* in_second);

// Removes whatever stands at the destination, then copies the source there when the
// destination's volume has more free bytes than the source holds. Throws
// boost::filesystem::filesystem_error; a failed copy leaves no partial destination.
void prepare_destination(const char* in_source, const char* in_destination);

// Makes an existing destination entry writable and removes it, with its SQLite companions.
void remove_existing_destination(const char* in_destination);

}  // namespace mixer_session

#endif
