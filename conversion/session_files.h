// A session's file names: the companions SQLite keeps beside it, the folder of a name, which
// entry a source name leads to, and whether two names are one entry (a conversion in place).
#ifndef MIXER_SESSION_CONVERSION_SESSION_FILES_H
#define MIXER_SESSION_CONVERSION_SESSION_FILES_H

#include <string>
#include <vector>

namespace mixer_session {

// The file suffixes SQLite keeps beside a database: its rollback journal, its WAL and the WAL's
// shared-memory index.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// The folder a name lives in; "." for a bare file name.
std::string folder_of(const std::string& in_path);

// Whether two names denote one directory entry: the same spelling, or the same name in one
// existing folder however spelled. Spelled alike as the system compares names (on Windows
// ignoring letter case; both come as the system spells the entries, platform::real_name).
bool same_entry(const std::string& in_first, const std::string& in_second);

// The entries a name passes through: the name itself, then each symbolic link's target (at most
// 40, as Linux follows), up to the entry that is no link or cannot be read.
std::vector<std::string> link_chain(const std::string& in_path);

// Whether the conversion works on the source itself: both names lead to one directory entry.
// That is so for identical strings, for other spellings of one entry ("./", "..", a symbolic link
// on a folder of the path), and for a source that is a symbolic link (or a chain of them) to the
// destination's entry. A destination that is a hard link or a symbolic link to the source is an
// entry of its own: it is replaced by a fresh copy. Throws nothing but std::bad_alloc.
bool converts_in_place(const char* in_source, const char* in_destination);

// The entry a source name leads to through its symbolic links; SQLite keeps the source's
// companions beside it.
std::string resolved_source(const char* in_source);

}  // namespace mixer_session

#endif
