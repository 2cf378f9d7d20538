// What kind of file a path names, for the tool's refusals about its arguments: a folder, a FIFO, a
// socket or a device is never a session file and never a destination.
#ifndef SESSION_CONVERT_FILE_CHECKS_H
#define SESSION_CONVERT_FILE_CHECKS_H

#include <string>

namespace session_convert {

enum class FileKind { missing, regular, folder, fifo, socket, device, unknown };

// The kind of what the path names, following a symbolic link; never opens it (opening a FIFO
// would wait for a writer). unknown: it cannot be examined.
FileKind file_kind(const std::string& in_path);

// Whether anything stands at the path, a dangling symbolic link too.
bool entry_exists(const std::string& in_path);

// Where a path is given: a session to read, or the file a converted session is written to.
enum class Role { source, destination };

// The tool's one refusal of a path of in_kind given for in_role, for any command: "'x' is a folder,
// not a session file", "'x' is a FIFO, not a session file" (a socket, a device), and for a source
// that does not exist "cannot read 'x': No such file or directory; check the path" (told before
// anything about the destination); for a destination "'x' is a folder; give the converted
// session a file name" and "'x' is a FIFO; the tool replaces only regular files". Empty for a
// regular file, a missing destination and a path that cannot be examined: the library's call says
// what it finds there.
std::string kind_refusal(const std::string& in_path, FileKind in_kind, Role in_role);

}  // namespace session_convert

#endif
