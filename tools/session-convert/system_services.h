// What the tool needs from the operating system beyond standard C++, with one implementation for
// POSIX systems and one for Windows: its arguments as UTF-8, standard streams that are safe to
// write, the terminal it draws progress on, file identities and a private temporary folder.
#ifndef SESSION_CONVERT_SYSTEM_SERVICES_H
#define SESSION_CONVERT_SYSTEM_SERVICES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace session_convert {

// The arguments after the program's name, in UTF-8. POSIX: argv as it is (the bytes the shell
// gave). Windows: the wide command line converted, whatever the console's code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes the standard streams safe to use before anything else opens a file. POSIX: opens
// /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened later takes
// one of them (and gets the tool's output written into it); ignores SIGXFSZ, so that a write
// beyond the file size limit fails with EFBIG like any full volume, and SIGPIPE, so that a reader
// closing the pipe never ends the tool in the middle of its work (end_if_reader_gone). Windows:
// output in binary mode, the same bytes as on POSIX (no carriage returns added), and a console
// shows UTF-8.
void prepare_standard_streams();

// When in_stream is a pipe whose reader has gone, ends the process as a program that writes to
// such a pipe ends by default: POSIX: by SIGPIPE, saying nothing (a shell reports 141, as for
// `seq 1000000 | head -1`). Returns otherwise, and always on Windows, which has no such signal:
// the tool then reports the failed write.
void end_if_reader_gone(std::FILE* in_stream);

// Gives the console back what prepare_standard_streams changed in it (Windows: its output code
// page); nothing on POSIX. Safe to call more than once, and from an interrupt handler.
void restore_console() noexcept;

// How a progress line is redrawn in place on the stream: always from the line's start (a
// carriage return), the rest of the old line then erased with the "erase to end of line"
// sequence, or, on a Windows console that does not take that sequence, covered with spaces.
// none: not a terminal, no progress line.
enum class LineRedraw { none, erase_sequence, spaces };

// POSIX: a terminal whose TERM is not "dumb" takes the erase sequence. Windows: a console takes
// it once prepare_standard_streams could turn on its virtual terminal processing (Windows 10 and
// later); an older console is covered with spaces.
LineRedraw line_redraw(std::FILE* in_stream);

// The terminal's width in columns; 0 when it is not known.
std::size_t terminal_columns(std::FILE* in_stream);

// What the tool gives advice for when the operating system reports an error.
enum class ErrorKind {
    other,
    not_found,      // the file or a folder on its path does not exist
    access_denied,  // the file's (or its folder's) permissions do not allow it
    no_room,        // the volume is full (or, on POSIX, the file would exceed its size limit)
    read_only,      // the volume is read-only
    in_use,         // another program has the file open
};

// The kind and the one-line text of an error code in the system's own numbering: errno on
// POSIX; on Windows a GetLastError code, which is what the library's report carries in os_error
// and what the tool's own Windows calls give. The text is strerror's on POSIX and the system's
// message (FormatMessageW) on Windows, without its line end and final period.
ErrorKind system_error_kind(int in_code);
std::string system_error_text(int in_code);

// The same for a std::error_code: one of system_category is the system's own code, any other
// (std::filesystem gives generic_category errno values on Windows too) goes by its errno value.
ErrorKind error_kind(const std::error_code& in_error);
std::string error_text(const std::error_code& in_error);

// The kind of a C library errno value, on every system.
ErrorKind errno_kind(int in_errno);

// The files a name stands for where a command takes several files (batch's FILE arguments). On
// Windows, where cmd.exe and PowerShell pass a wildcard on literally, a name whose last
// component holds '*' or '?' is expanded as Windows programs expand it: the files of that folder
// that FindFirstFileW finds for the pattern (case-insensitively, as the file system compares
// names; as in dir, also by a file's short 8.3 name), folders left out, each the folder part as
// given followed by the file's name, sorted by CompareStringOrdinal ignoring case (each UTF-16
// code unit upper-cased, then compared by value), so that the order is the same whatever the
// language settings. A wildcard in a folder part is not expanded, and a name without one is
// taken as it is. On POSIX every name is taken as it is: the shell has expanded it.
struct NameExpansion {
    std::vector<std::string> names;
    // With names empty: 0 when the pattern matches no file, the system's error code when its
    // folder could not be read.
    int error = 0;
};
NameExpansion expand_name(const std::string& in_name);

// What a file name is to the system's comparison of names: two names with the same key name one
// entry of a folder. POSIX: the name itself. Windows: the name without its trailing dots and
// spaces (which Windows drops when it opens a name), upper-cased by UTF-16 code unit as NTFS
// compares names.
std::string name_key(const std::string& in_name);

// Whether this process may make files in the folder: POSIX: access(2) for writing and searching,
// the errno as an error code of std::system_category when not. Windows, whose access rules
// access(2) does not tell: no error; a conversion then says what it finds.
std::error_code folder_write_access(const std::string& in_folder);

// What tells one file from another however its path is spelled (POSIX: device and inode;
// Windows: volume serial number and file index). Empty when the file cannot be examined.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;
std::optional<FileIdentity> file_identity(const std::string& in_path);

// A new folder that only the caller may use, in in_parent, named session-convert-XXXXXX with
// random letters, that holds a lock file of its own, ".held",
// which this process holds until the folder is removed: while it does, remove_abandoned_folders
// in another run leaves the folder alone; once the process has ended (killed, say), that removes
// it. POSIX: the lock file's descriptor under flock; Windows: its handle, open without sharing
// its deletion.
struct HeldFolder {
    // Empty when the folder could not be made; error then holds the system's error code.
    std::string path;
    int error = 0;
    std::intptr_t hold = -1;
};
HeldFolder make_held_folder(const std::string& in_parent);

// Removes the folder with everything in it, and lets go of its hold.
void remove_held_folder(const HeldFolder& in_folder) noexcept;

// Removes the folders in in_parent that make_held_folder made for a process that has ended, with
// everything in them: the leftovers of runs that were killed. A folder another run holds stays,
// and so does everything else (a folder without the lock file, another user's). Errors are
// ignored.
void remove_abandoned_folders(const std::string& in_parent) noexcept;

// The folder for temporary files: $TMPDIR or /tmp on POSIX; on Windows the one the system names
// (TMP, TEMP or the user's profile).
struct TemporaryFolder {
    std::string path;
    // The variable that set it (TMPDIR; on Windows TMP or TEMP), or the one a user sets to choose
    // it (TMPDIR, TMP) when none did.
    std::string variable;
    bool from_variable = false;
};
TemporaryFolder temporary_folder();

}  // namespace session_convert

#endif
