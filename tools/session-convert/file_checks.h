// What kind of file a path names, for the tool's refusals about its arguments: a folder, a FIFO
// or a device is never a session file and never a destination.
#ifndef SESSION_CONVERT_FILE_CHECKS_H
#define SESSION_CONVERT_FILE_CHECKS_H

#include <string>

namespace session_convert {

enum class FileKind { missing, regular, folder, special /* FIFO, socket or device */, unknown };

// The kind of what the path names, following a symbolic link; never opens it (opening a FIFO
// would wait for a writer).
FileKind file_kind(const std::string& in_path);

// "a FIFO", "a socket", "a device": for messages about a special file.
std::string special_kind_words(const std::string& in_path);

}  // namespace session_convert

#endif
