// Facts about a path that the tool's own rules need before it creates, replaces or renames
// anything: what kind of file stands there, and whether an SQLite connection holds it.
#ifndef SESSION_CONVERT_FILE_CHECKS_H
#define SESSION_CONVERT_FILE_CHECKS_H

#include <string>

namespace session_convert {

// The files SQLite keeps beside a database, which belong to it wherever it goes.
inline constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

enum class FileKind { missing, regular, folder, special /* FIFO, socket or device */, unknown };

// The kind of what the path names, following a symbolic link; never opens it (opening a FIFO
// would wait for a writer).
FileKind file_kind(const std::string& in_path);

// "a FIFO", "a socket", "a device": for messages about a special file.
std::string special_kind_words(const std::string& in_path);

// Whether another process holds an SQLite lock on the database at in_path: a transaction in
// progress, or a connection to a database in WAL mode (which keeps a shared lock while open).
// Replacing such a file would discard that connection's work. Asks the kernel which locks stand
// on SQLite's lock bytes, without taking any and without reading the file.
bool locked_by_another_process(const std::string& in_path);

// Flushes the file's data and size at in_path to its storage (fdatasync); the errno of the
// failure, or 0.
int sync_file(const std::string& in_path);

// Flushes the folder's entries (a rename within it) to storage; the errno of the failure, or 0.
int sync_folder(const std::string& in_folder);

}  // namespace session_convert

#endif
