// The few operating-system services the conversion needs, behind one small interface.
#ifndef MIXER_SESSION_PLATFORM_PLATFORM_H
#define MIXER_SESSION_PLATFORM_PLATFORM_H

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace mixer_session {
namespace platform {

// Names: every name the library is given is UTF-8 on Windows, whatever the host's code page,
// and the bytes the caller gave on POSIX.

// Makes the file-system paths of this library read and show their names as UTF-8: Windows
// paths hold UTF-16 and would otherwise take a narrow name in the host's ANSI code page. Done
// once for the process; POSIX names are bytes and need nothing. False when it could not be done
// (no memory): a name outside ASCII would then be misread.
bool read_names_as_utf8() noexcept;

// Why the system would take in_path for something else than the file it names, or nullptr.
// Windows: a name that is not valid UTF-8, that holds a character no Windows name may hold
// (control characters, < > " | ? *, a colon but after a drive letter), or that names a device (CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension, and the \\.\ namespace). POSIX
// takes every name.
const char* name_problem(const char* in_path) noexcept;

// The name the system gives the entry in_path leads to, in the folder in_path names (the folder
// part stays as it is). Windows drops the trailing dots and spaces of the last part, as it does
// when it opens a name, and where that entry exists takes its stored spelling: its letter case
// and the long form of an 8.3 name. Its companions (-journal, -wal, -shm) are found under that
// name. POSIX: in_path itself.
std::string real_name(const std::string& in_path);

// Whether two names are spelled alike for the system: Windows compares them ignoring letter
// case (as NTFS does, by UTF-16 code units); POSIX compares bytes.
bool same_spelling(const std::string& in_first, const std::string& in_second) noexcept;

// The system's own error for a condition the library raises itself: POSIX errno in the generic
// category, Windows the matching GetLastError code in the system category. Windows' codes do not
// all compare equal to their POSIX condition (a sharing violation is not EBUSY to Boost), so
// a result of the platform calls is compared with error_for, not with the condition.
boost::system::error_code error_for(boost::system::errc::errc_t in_condition) noexcept;

// Readies the entry at in_path to be removed or replaced by a rename. Windows clears its read-only
// attribute bit, which would refuse both. POSIX needs nothing (the folder's permission decides)
// and changes nothing: the name may have become a symbolic link to a file that is not ours to
// change. A failure leaves the entry as it was and is not reported.
void allow_removal(const char* in_path) noexcept;

// Hands a zero-terminated text to the diagnostic channel: the attached debugger's output on
// Windows, standard error elsewhere. Nothing depends on its effect.
void debug_output(const char* in_text) noexcept;

// What stands at a path.
enum class EntryKind {
    missing,
    regular,
    directory,
    symlink,
    special,  // a FIFO, socket or device: nothing the conversion may read, replace or remove
    unknown,  // the entry could not be examined
};

// The kind of the entry at in_path; with in_follow, of what its symbolic links lead to.
EntryKind entry_kind(const char* in_path, bool in_follow) noexcept;

// Whether the system refuses in_path as too long: a file name over the folder's limit, or a path
// over the system's.
bool name_too_long(const char* in_path) noexcept;

// An open file of the copy's own: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Readies the entry at in_path for its removal, asked before anything is removed: kNoFile
// without an error when the entry may go or nothing stands there, a handle to close once the
// entry is gone, or kNoFile with in_error when this process may not remove it. POSIX: the folder
// is writable and searchable, and in a sticky folder the entry or the folder is the process's
// own; nothing is held. Windows: the entry is opened with the right to delete it and nothing
// else, sharing everything, and held so: a process that has it open without sharing deletion
// (or an access list) refuses that, and while the handle is open no process can open the entry
// without sharing its deletion, so that the removal cannot be refused later. The name stays
// taken until the handle is closed.
FileHandle hold_for_removal(const char* in_path, boost::system::error_code& in_error) noexcept;

// Opens an existing regular file for reading. Never waits on a FIFO or a device: anything that
// is not a regular file once opened is closed again and refused with
// errc::invalid_argument. Errors of the system in in_error (POSIX: generic category, Windows:
// system category).
FileHandle open_source(const char* in_path, boost::system::error_code& in_error) noexcept;

// Creates a new file for writing; fails when anything, a dangling symbolic link included,
// already stands at in_path.
FileHandle create_new(const char* in_path, boost::system::error_code& in_error) noexcept;

// Creates a new private scratch file for reading and writing: readable by its owner only from
// the moment it exists, and held for this process (POSIX: an flock lock; Windows: the open
// handle) so that remove_if_abandoned leaves it alone while the handle is open. Fails, like
// create_new, when anything stands at in_path, and with errc::file_exists as well when another
// process took the name away in the meantime: the caller then tries another name.
FileHandle create_scratch(const char* in_path, boost::system::error_code& in_error) noexcept;

// Removes the scratch file at in_path when no process holds it any more (one that a killed
// process left behind); whether it did.
bool remove_if_abandoned(const char* in_path) noexcept;

// Told of every chunk copy_contents has copied (its size in bytes); returns false to stop the copy.
using CopyProgress = bool (*)(void* in_context, std::uint64_t in_bytes);

// Copies every byte of in_from, from its current position to its end, to in_to. False with
// in_error set when a read or a write fails, or with error_for(errc::operation_canceled) when
// in_progress asked to stop.
bool copy_contents(FileHandle in_from, FileHandle in_to, boost::system::error_code& in_error,
                   CopyProgress in_progress = nullptr, void* in_context = nullptr) noexcept;

// Writes in_size bytes at the file's position. False with in_error set when a write fails.
bool write_bytes(FileHandle in_file, const void* in_bytes, std::size_t in_size,
                 boost::system::error_code& in_error) noexcept;

// Moves the file's position back to its start, so that copy_contents copies it whole again.
bool seek_to_start(FileHandle in_file, boost::system::error_code& in_error) noexcept;

// Empties a file of the copy's own and moves its position to the start.
bool empty_file(FileHandle in_file, boost::system::error_code& in_error) noexcept;

// Reads up to in_size bytes at in_offset; the count read (0 at the end), or -1 with in_error.
std::int64_t read_at(FileHandle in_file, void* in_buffer, std::size_t in_size,
                     std::uint64_t in_offset, boost::system::error_code& in_error) noexcept;

// Who owns a file: POSIX user and group; Windows has no owner the conversion carries.
struct FileOwner {
    bool known = false;
    std::uint32_t user = 0;
    std::uint32_t group = 0;
};

// The owner of the open file.
FileOwner owner_of(FileHandle in_file) noexcept;

// The owner of the regular file at in_path itself (a symbolic link or anything else: unknown).
FileOwner owner_of_entry(const char* in_path) noexcept;

// Gives the new file in_to the permissions of in_from, writable by its owner, within the
// process's umask, never with the set-user-ID or set-group-ID bit; and the owner in_owner where
// this process may give it (each of user and group on its own; a refusal keeps this process's).
// Windows creates new files writable and needs nothing.
bool copy_permissions(FileHandle in_from, FileHandle in_to, const FileOwner& in_owner,
                      boost::system::error_code& in_error) noexcept;

// Which file an open file or a name is, and how big: POSIX device, inode and size; Windows
// volume serial number, file index and size. Two names or handles with equal volume and file
// are one file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
};

// The identity of the open file.
bool identify(FileHandle in_file, FileIdentity& out_identity,
              boost::system::error_code& in_error) noexcept;

// The identity of the file in_path leads to through its symbolic links. POSIX never opens it
// (closing a descriptor would drop this process's locks on the file); Windows opens it without
// any access right, sharing everything.
bool identify_name(const char* in_path, FileIdentity& out_identity,
                   boost::system::error_code& in_error) noexcept;

// Forces the file's data to the storage device.
bool sync_file(FileHandle in_file, boost::system::error_code& in_error) noexcept;

// Forces the folder's entries (names created or removed in it) to the storage device. Windows
// keeps no separate folder data to flush: nothing to do there. A POSIX folder the caller may not
// read cannot be synced; that is no failure.
bool sync_folder(const char* in_path, boost::system::error_code& in_error) noexcept;

// Gives the file at in_from the name in_to, replacing a file that stands there, in one step: a
// cut leaves one of the two names' entries, never a mix. Windows writes the change through before
// it returns; POSIX needs the folder synced for the new name to survive a power loss. Windows
// replaces no file that a process holds open: that fails with errc::device_or_resource_busy.
bool rename_over(const char* in_from, const char* in_to,
                 boost::system::error_code& in_error) noexcept;

// Whether rename_over can replace a file that a process holds open: POSIX always, Windows never
// (whatever sharing mode the handles on it allow).
bool replaces_open_files() noexcept;

// Opens an existing file for reading and keeps every other process from opening it for writing
// until the handle is closed; fails with errc::device_or_resource_busy while one has it open for
// writing. Windows does it with a sharing mode; POSIX has none, and never needs it
// (replaces_open_files): errc::operation_not_supported there.
FileHandle open_denying_writers(const char* in_path, boost::system::error_code& in_error) noexcept;

// Gives the file at in_from the name in_to only if nothing stands at in_to, in one step; fails
// with errc::file_exists otherwise, and in_from keeps its name.
bool rename_no_replace(const char* in_from, const char* in_to,
                       boost::system::error_code& in_error) noexcept;

// Swaps the files at in_first and in_second in one step (Linux renameat2 with RENAME_EXCHANGE);
// errc::operation_not_supported where the system or the file system cannot.
bool exchange_names(const char* in_first, const char* in_second,
                    boost::system::error_code& in_error) noexcept;

// Whether another process has an open file, or opens one meanwhile. Linux answers with a write
// lease on in_file: the system grants it only while no other open file of any process (this
// one's included) refers to the file, and breaks it when one is opened, holding that open until
// the lease ends. The lease's break signal goes nowhere: nothing reaches the host's handlers.
enum class SoleUse {
    held,     // no other open file refers to it; still_sole_use says whether that lasted
    in_use,   // another open file refers to it
    unknown,  // the system cannot tell (no leases there, or the caller may not take one)
};
SoleUse hold_sole_use(FileHandle in_file) noexcept;

// Whether the lease hold_sole_use took is still whole: no process opened the file since.
bool still_sole_use(FileHandle in_file) noexcept;

// Ends the lease, letting a waiting open go on.
void end_sole_use(FileHandle in_file) noexcept;

// Closes the file; closing kNoFile does nothing.
void close_file(FileHandle in_file) noexcept;

}  // namespace platform
}  // namespace mixer_session

#endif
