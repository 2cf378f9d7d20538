// A test-only SQLite VFS that wraps the platform's own ("unix") and fails, or kills the process
// at, a chosen file operation. Installed as the process's default VFS, it sits under every
// connection the library opens.
#ifndef MIXER_SESSION_TESTS_RELIABILITY_FAULT_VFS_H
#define MIXER_SESSION_TESTS_RELIABILITY_FAULT_VFS_H

#include <cstdint>

namespace fault_vfs {

// The file operations that can be made to fail.
enum class Operation { write, sync, truncate, remove, read };
constexpr int kOperationCount = 5;
const char* operation_name(Operation in_operation);

// Registers the shim as the default VFS (once; later calls do nothing). Returns false when the
// wrapped VFS is missing.
bool install();

// Counts every operation from now on and fails the in_nth call (1-based) of in_operation with
// in_error. When in_sticky, every later call of that operation fails too, as on a volume that
// has filled up or gone away.
void fail_at(Operation in_operation, std::int64_t in_nth, int in_error, bool in_sticky);

// Counts every operation from now on and sends the process SIGKILL just before the in_nth
// counted call of any kind (write, sync, truncate, remove).
void kill_at(std::int64_t in_nth);

// Likewise, but just after the in_nth counted call has done its work.
void kill_after(std::int64_t in_nth);

// Counts from now on without failing anything.
void count_only();

// Stops counting and failing; the shim then passes everything through.
void disarm();

// Calls of in_operation counted since the last arming.
std::int64_t calls(Operation in_operation);
// Calls of write, sync, truncate and remove together since the last arming.
std::int64_t mutating_calls();
// Whether the armed failure has been injected at least once.
bool fired();

}  // namespace fault_vfs

#endif
