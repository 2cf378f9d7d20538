/*
 * Puts a shim between SQLite and its "unix" VFS that counts file calls and can make a chosen one
 * return an error or kill the process. Once install() has made the shim the default VFS, files
 * SQLite opens through it carry shim methods that find the wrapped file and forward to it. Writes,
 * truncates, syncs and deletes pass through check() before the work and done() after it; reads
 * pass through check() alone. Both consult one process-wide state, which the arming functions at
 * the end reset and set. A run therefore goes: install, arm, use SQLite, then read the counters.
 */
#include "reliability/fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstddef>

namespace fault_vfs {

namespace {

// In off nothing is counted. The other modes all count; fail returns an error in place of one
// operation's call, while kill and kill_after raise SIGKILL before or after a call chosen by its
// number among all mutating calls.
enum class Mode { off, count, fail, kill, kill_after };

// The atomics are touched by every counted call. The plain fields from target to sticky are
// written only while the mode is off, and become visible through the store of the new mode. A
// forked child has its own copy, so arming there leaves the parent's counters alone.
struct State {
    std::atomic<Mode> mode{Mode::off};
    std::atomic<std::int64_t> counts[kOperationCount] = {};
    std::atomic<std::int64_t> mutating{0};
    Operation target = Operation::write;
    // Counts from 1. It is compared with the target operation's own counter in fail mode, but with
    // the shared mutating counter in both kill modes.
    std::int64_t nth = 0;
    int error = SQLITE_OK;
    bool sticky = false;
    std::atomic<bool> fired{false};
};

State& state() {
    static State instance;
    return instance;
}

// Null until install() finds the wrapped VFS; the forwarding functions rely on it being set.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim;

// Reads stay out of the shared number because they leave the disk as it is: a kill before or after
// one would give the same files as a kill beside a neighbouring call.
bool is_mutating(Operation in_operation) {
    return in_operation != Operation::read;
}

// Counts one call of in_operation and decides its fate: SQLITE_OK lets it through, anything else
// is the error the call reports instead of doing its work.
int check(Operation in_operation) {
    State& s = state();
    const Mode mode = s.mode.load();
    if (mode == Mode::off) {
        return SQLITE_OK;
    }
    const std::int64_t count = ++s.counts[static_cast<int>(in_operation)];
    if (is_mutating(in_operation)) {
        const std::int64_t mutating = ++s.mutating;
        // The process dies before the real call runs, so the disk holds the work of calls 1 to nth
        // - 1. For write, write, sync, delete with nth 4, the file to be deleted is still there.
        // SIGKILL cannot be caught, so no rollback or destructor tidies up.
        if (mode == Mode::kill && mutating == s.nth) {
            std::raise(SIGKILL);
        }
    }
    // With target write and nth 3, writes 1 and 2 pass, write 3 fails and write 4 passes again;
    // sticky makes write 4 and all later ones fail too. Calls of other operations in between do
    // not shift the number.
    if (mode == Mode::fail && in_operation == s.target &&
        (count == s.nth || (s.sticky && count > s.nth))) {
        s.fired = true;
        return s.error;
    }
    return SQLITE_OK;
}

// Runs after a mutating call has done its work: the kill that follows a chosen call.
int done(int in_result) {
    State& s = state();
    // Compares without counting, because check() has already added this call. It must therefore
    // wrap the result of the same call that check() let through.
    if (s.mode.load() == Mode::kill_after && s.mutating.load() == s.nth) {
        std::raise(SIGKILL);
    }
    return in_result;
}

// A shim file: the methods pointer SQLite sees, followed by the wrapped VFS's own file.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
};

// SQLite allocates one block per open file, and the wrapped file's part starts here. Rounding up
// to a multiple of 16 keeps that part aligned: a 16-byte ShimFile gives 31 / 16 * 16 = 16, a
// 24-byte one 39 / 16 * 16 = 32.
constexpr std::size_t kRealOffset = (sizeof(ShimFile) + 15) / 16 * 16;

sqlite3_file* real_of(sqlite3_file* in_file) {
    return reinterpret_cast<ShimFile*>(in_file)->real;
}

// The wrapped file lies in the block SQLite allocated for the shim, so there is nothing to free
// here.
int shim_close(sqlite3_file* in_file) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xClose(real);
}
int shim_read(sqlite3_file* in_file, void* out_buffer, int in_amount, sqlite3_int64 in_offset) {
    const int fault = check(Operation::read);
    if (fault != SQLITE_OK) {
        return fault;
    }
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xRead(real, out_buffer, in_amount, in_offset);
}
int shim_write(sqlite3_file* in_file, const void* in_buffer, int in_amount,
               sqlite3_int64 in_offset) {
    const int fault = check(Operation::write);
    // An injected error leaves the file untouched: the write is refused whole, never done in part.
    if (fault != SQLITE_OK) {
        return fault;
    }
    sqlite3_file* real = real_of(in_file);
    return done(real->pMethods->xWrite(real, in_buffer, in_amount, in_offset));
}
int shim_truncate(sqlite3_file* in_file, sqlite3_int64 in_size) {
    const int fault = check(Operation::truncate);
    if (fault != SQLITE_OK) {
        return fault;
    }
    sqlite3_file* real = real_of(in_file);
    return done(real->pMethods->xTruncate(real, in_size));
}
// Syncs are counted but not passed down: the suites simulate failing calls and killed processes,
// not power loss, where the page cache survives anyway, and real syncs would slow the sweeps.
int shim_sync(sqlite3_file*, int) {
    const int fault = check(Operation::sync);
    return fault != SQLITE_OK ? fault : done(SQLITE_OK);
}
int shim_file_size(sqlite3_file* in_file, sqlite3_int64* out_size) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xFileSize(real, out_size);
}
int shim_lock(sqlite3_file* in_file, int in_level) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xLock(real, in_level);
}
int shim_unlock(sqlite3_file* in_file, int in_level) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xUnlock(real, in_level);
}
int shim_check_reserved_lock(sqlite3_file* in_file, int* out_reserved) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xCheckReservedLock(real, out_reserved);
}
int shim_file_control(sqlite3_file* in_file, int in_op, void* in_arg) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xFileControl(real, in_op, in_arg);
}
int shim_sector_size(sqlite3_file* in_file) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xSectorSize(real);
}
int shim_device_characteristics(sqlite3_file* in_file) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xDeviceCharacteristics(real);
}
int shim_shm_map(sqlite3_file* in_file, int in_page, int in_size, int in_extend,
                 void volatile** out_memory) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xShmMap(real, in_page, in_size, in_extend, out_memory);
}
int shim_shm_lock(sqlite3_file* in_file, int in_offset, int in_count, int in_flags) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xShmLock(real, in_offset, in_count, in_flags);
}
void shim_shm_barrier(sqlite3_file* in_file) {
    sqlite3_file* real = real_of(in_file);
    real->pMethods->xShmBarrier(real);
}
int shim_shm_unmap(sqlite3_file* in_file, int in_delete) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xShmUnmap(real, in_delete);
}
// Pages SQLite takes through a memory mapping do not go through shim_read, so they are not counted
// as reads.
int shim_fetch(sqlite3_file* in_file, sqlite3_int64 in_offset, int in_amount, void** out_page) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xFetch(real, in_offset, in_amount, out_page);
}
int shim_unfetch(sqlite3_file* in_file, sqlite3_int64 in_offset, void* in_page) {
    sqlite3_file* real = real_of(in_file);
    return real->pMethods->xUnfetch(real, in_offset, in_page);
}

// Version 1 methods for files whose own methods lack shared memory (no WAL on them), version 3
// for the rest, so that SQLite sees exactly the abilities of the wrapped file.
const sqlite3_io_methods kMethodsV3 = {3,
                                       shim_close,
                                       shim_read,
                                       shim_write,
                                       shim_truncate,
                                       shim_sync,
                                       shim_file_size,
                                       shim_lock,
                                       shim_unlock,
                                       shim_check_reserved_lock,
                                       shim_file_control,
                                       shim_sector_size,
                                       shim_device_characteristics,
                                       shim_shm_map,
                                       shim_shm_lock,
                                       shim_shm_barrier,
                                       shim_shm_unmap,
                                       shim_fetch,
                                       shim_unfetch};
// SQLite looks at the version before using the later methods, so the null entries are never
// called.
const sqlite3_io_methods kMethodsV1 = {1,
                                       shim_close,
                                       shim_read,
                                       shim_write,
                                       shim_truncate,
                                       shim_sync,
                                       shim_file_size,
                                       shim_lock,
                                       shim_unlock,
                                       shim_check_reserved_lock,
                                       shim_file_control,
                                       shim_sector_size,
                                       shim_device_characteristics,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};

// Opening is forwarded uncounted, so it can be neither failed nor chosen as a kill point.
int shim_open(sqlite3_vfs*, sqlite3_filename in_name, sqlite3_file* out_file, int in_flags,
              int* out_flags) {
    auto* shim = reinterpret_cast<ShimFile*>(out_file);
    // Must be set before the real xOpen, which fills in the file at this address.
    shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(out_file) + kRealOffset);
    const int result = g_real->xOpen(g_real, in_name, shim->real, in_flags, out_flags);
    const sqlite3_io_methods* real_methods = shim->real->pMethods;
    // SQLite calls xClose on a file whose methods pointer is set, even after a failed open.
    // Copying the null keeps it from closing a file the real VFS never set up.
    if (real_methods == nullptr) {
        out_file->pMethods = nullptr;
    } else {
        out_file->pMethods = real_methods->iVersion >= 3 ? &kMethodsV3 : &kMethodsV1;
    }
    return result;
}
int shim_delete(sqlite3_vfs*, const char* in_name, int in_sync_dir) {
    const int fault = check(Operation::remove);
    if (fault != SQLITE_OK) {
        return fault;
    }
    (void)in_sync_dir;  // no directory sync either, as for shim_sync
    return done(g_real->xDelete(g_real, in_name, 0));
}
int shim_access(sqlite3_vfs*, const char* in_name, int in_flags, int* out_result) {
    // The real VFS is handed its own pointer, here and in the calls below, since its methods may
    // look up their data through it.
    return g_real->xAccess(g_real, in_name, in_flags, out_result);
}
int shim_full_pathname(sqlite3_vfs*, const char* in_name, int in_size, char* out_name) {
    return g_real->xFullPathname(g_real, in_name, in_size, out_name);
}
void* shim_dl_open(sqlite3_vfs*, const char* in_name) {
    return g_real->xDlOpen(g_real, in_name);
}
void shim_dl_error(sqlite3_vfs*, int in_size, char* out_message) {
    g_real->xDlError(g_real, in_size, out_message);
}
void (*shim_dl_sym(sqlite3_vfs*, void* in_handle, const char* in_symbol))(void) {
    return g_real->xDlSym(g_real, in_handle, in_symbol);
}
void shim_dl_close(sqlite3_vfs*, void* in_handle) {
    g_real->xDlClose(g_real, in_handle);
}
int shim_randomness(sqlite3_vfs*, int in_size, char* out_bytes) {
    return g_real->xRandomness(g_real, in_size, out_bytes);
}
int shim_sleep(sqlite3_vfs*, int in_microseconds) {
    return g_real->xSleep(g_real, in_microseconds);
}
int shim_current_time(sqlite3_vfs*, double* out_time) {
    return g_real->xCurrentTime(g_real, out_time);
}
int shim_get_last_error(sqlite3_vfs*, int in_size, char* out_text) {
    return g_real->xGetLastError(g_real, in_size, out_text);
}
int shim_current_time_int64(sqlite3_vfs*, sqlite3_int64* out_time) {
    return g_real->xCurrentTimeInt64(g_real, out_time);
}

// The mode goes off first so that no call is counted against half-reset counters, and the new mode
// is stored last. Numbering thus restarts at 1 with each arming.
void arm(Mode in_mode) {
    State& s = state();
    s.mode = Mode::off;
    for (auto& count : s.counts) {
        count = 0;
    }
    s.mutating = 0;
    s.fired = false;
    s.mode = in_mode;
}

}  // namespace

const char* operation_name(Operation in_operation) {
    switch (in_operation) {
        case Operation::write:
            return "write";
        case Operation::sync:
            return "sync";
        case Operation::truncate:
            return "truncate";
        case Operation::remove:
            return "delete";
        case Operation::read:
            return "read";
    }
    return "?";
}

// Must run before the connections to be watched are opened, as a connection keeps the VFS it was
// opened with. Repeated calls do not register again.
bool install() {
    if (g_real != nullptr) {
        return true;
    }
    sqlite3_vfs* real = sqlite3_vfs_find("unix");
    if (real == nullptr) {
        return false;
    }
    g_real = real;
    g_shim = sqlite3_vfs{};
    g_shim.iVersion = 2;
    // SQLite reserves this many bytes per file, so it has to cover the shim's part, its padding
    // and the wrapped file.
    g_shim.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
    g_shim.mxPathname = real->mxPathname;
    g_shim.zName = "fault_vfs";
    g_shim.xOpen = shim_open;
    g_shim.xDelete = shim_delete;
    g_shim.xAccess = shim_access;
    g_shim.xFullPathname = shim_full_pathname;
    g_shim.xDlOpen = shim_dl_open;
    g_shim.xDlError = shim_dl_error;
    g_shim.xDlSym = shim_dl_sym;
    g_shim.xDlClose = shim_dl_close;
    g_shim.xRandomness = shim_randomness;
    g_shim.xSleep = shim_sleep;
    g_shim.xCurrentTime = shim_current_time;
    g_shim.xGetLastError = shim_get_last_error;
    g_shim.xCurrentTimeInt64 = shim_current_time_int64;
    // The 1 makes the shim the default, so code that names no VFS goes through it unchanged.
    // SQLite keeps the pointer, which is why g_shim is static.
    return sqlite3_vfs_register(&g_shim, 1) == SQLITE_OK;
}

void fail_at(Operation in_operation, std::int64_t in_nth, int in_error, bool in_sticky) {
    State& s = state();
    // An earlier arming must not see the new values: its running counter could match the new nth.
    s.mode = Mode::off;
    s.target = in_operation;
    s.nth = in_nth;
    s.error = in_error;
    s.sticky = in_sticky;
    arm(Mode::fail);
}

void kill_at(std::int64_t in_nth) {
    State& s = state();
    s.mode = Mode::off;
    s.nth = in_nth;
    arm(Mode::kill);
}

void kill_after(std::int64_t in_nth) {
    State& s = state();
    s.mode = Mode::off;
    s.nth = in_nth;
    arm(Mode::kill_after);
}

// The total from such a run gives the range, 1 to mutating_calls(), from which kill points for the
// same work can be chosen.
void count_only() {
    arm(Mode::count);
}

// Stops counting and faults but keeps the counters and fired(), which stay readable until the next
// arming.
void disarm() {
    state().mode = Mode::off;
}

std::int64_t calls(Operation in_operation) {
    return state().counts[static_cast<int>(in_operation)].load();
}

std::int64_t mutating_calls() {
    return state().mutating.load();
}

// Set only by an injected error. False after a fail_at() run means the work made fewer than nth
// calls of that operation.
bool fired() {
    return state().fired.load();
}

}  // namespace fault_vfs
