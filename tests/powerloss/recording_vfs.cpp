/*
 * Puts a thin layer between SQLite and its default VFS: each call is forwarded to the real
 * implementation, and the ones that change or open files are also reported as text. Installation
 * copies the default VFS, swaps in the wrapper's functions and registers the copy as the new
 * default. From then on, opening a file builds a wrapper object holding the real file, and later
 * calls on it unwrap that object before forwarding. Notes are made only after the real call
 * succeeded, and results go back to SQLite unchanged. The state is global, so installation has to
 * precede the opens that are to be noted.
 */
#include "recording_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace powerloss {

namespace {

void (*g_mark)(const char*) = nullptr;
sqlite3_vfs* g_real_vfs = nullptr;
// SQLite keeps pointers to this and to g_methods after registration and open, so both need static
// storage.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// The wrapper's file: the real VFS's file follows it in the same allocation.
struct RecordingFile {
    // Must stay the first member: SQLite only knows a sqlite3_file*, which the functions below
    // cast back to RecordingFile.
    sqlite3_file base;
    sqlite3_file* real;
    char name[512];
    // Files SQLite opens without a name (temporary ones) live outside the recorded folder.
    bool noted;
};

// "/tmp/run/dest.session" gives "dest.session"; a name without a slash comes back whole, and null
// gives an empty string.
std::string base_name(const char* in_path) {
    const char* slash = in_path ? std::strrchr(in_path, '/') : nullptr;
    return slash ? slash + 1 : (in_path ? in_path : "");
}

// Without a callback the text is dropped. The pointer handed over is valid only during the call,
// so a receiver that keeps the text must copy it.
void note(const std::string& in_text) {
    if (g_mark != nullptr) {
        g_mark(in_text.c_str());
    }
}

sqlite3_file* real_of(sqlite3_file* in_file) {
    return reinterpret_cast<RecordingFile*>(in_file)->real;
}

void note_file(sqlite3_file* in_file, const std::string& in_what, const std::string& in_rest) {
    const RecordingFile* file = reinterpret_cast<RecordingFile*>(in_file);
    if (file->noted) {
        note("vfs " + in_what + " " + file->name + in_rest);
    }
}

// Closes the real file but frees nothing, since both objects lie in memory SQLite allocated.
int file_close(sqlite3_file* in_file) {
    return real_of(in_file)->pMethods->xClose(real_of(in_file));
}
int file_read(sqlite3_file* in_file, void* out_data, int in_amount, sqlite3_int64 in_offset) {
    return real_of(in_file)->pMethods->xRead(real_of(in_file), out_data, in_amount, in_offset);
}
int file_write(sqlite3_file* in_file, const void* in_data, int in_amount, sqlite3_int64 in_offset) {
    const int result =
        real_of(in_file)->pMethods->xWrite(real_of(in_file), in_data, in_amount, in_offset);
    // A failed write leaves no note, so the log lists only what the real VFS accepted.
    if (result == SQLITE_OK) {
        note_file(in_file, "write",
                  " " + std::to_string(in_amount) + "@" + std::to_string(in_offset));
    }
    return result;
}
int file_truncate(sqlite3_file* in_file, sqlite3_int64 in_size) {
    const int result = real_of(in_file)->pMethods->xTruncate(real_of(in_file), in_size);
    if (result == SQLITE_OK) {
        note_file(in_file, "truncate", " " + std::to_string(in_size));
    }
    return result;
}
int file_sync(sqlite3_file* in_file, int in_flags) {
    const int result = real_of(in_file)->pMethods->xSync(real_of(in_file), in_flags);
    if (result == SQLITE_OK) {
        note_file(in_file, "sync", "");
    }
    return result;
}
int file_size(sqlite3_file* in_file, sqlite3_int64* out_size) {
    return real_of(in_file)->pMethods->xFileSize(real_of(in_file), out_size);
}
int file_lock(sqlite3_file* in_file, int in_level) {
    return real_of(in_file)->pMethods->xLock(real_of(in_file), in_level);
}
int file_unlock(sqlite3_file* in_file, int in_level) {
    return real_of(in_file)->pMethods->xUnlock(real_of(in_file), in_level);
}
int file_check_reserved(sqlite3_file* in_file, int* out_reserved) {
    return real_of(in_file)->pMethods->xCheckReservedLock(real_of(in_file), out_reserved);
}
int file_control(sqlite3_file* in_file, int in_operation, void* io_argument) {
    return real_of(in_file)->pMethods->xFileControl(real_of(in_file), in_operation, io_argument);
}
// This and the device characteristics influence how SQLite journals and syncs; passing on the real
// values keeps its I/O pattern as it would be without the wrapper.
int file_sector_size(sqlite3_file* in_file) {
    return real_of(in_file)->pMethods->xSectorSize(real_of(in_file));
}
int file_characteristics(sqlite3_file* in_file) {
    return real_of(in_file)->pMethods->xDeviceCharacteristics(real_of(in_file));
}
// The WAL index is changed through the mapped memory itself, so those changes produce no notes.
int file_shm_map(sqlite3_file* in_file, int in_region, int in_size, int in_extend,
                 void volatile** out_map) {
    return real_of(in_file)->pMethods->xShmMap(real_of(in_file), in_region, in_size, in_extend,
                                               out_map);
}
int file_shm_lock(sqlite3_file* in_file, int in_offset, int in_count, int in_flags) {
    return real_of(in_file)->pMethods->xShmLock(real_of(in_file), in_offset, in_count, in_flags);
}
void file_shm_barrier(sqlite3_file* in_file) {
    real_of(in_file)->pMethods->xShmBarrier(real_of(in_file));
}
int file_shm_unmap(sqlite3_file* in_file, int in_delete) {
    return real_of(in_file)->pMethods->xShmUnmap(real_of(in_file), in_delete);
}
int file_fetch(sqlite3_file* in_file, sqlite3_int64 in_offset, int in_amount, void** out_page) {
    return real_of(in_file)->pMethods->xFetch(real_of(in_file), in_offset, in_amount, out_page);
}
int file_unfetch(sqlite3_file* in_file, sqlite3_int64 in_offset, void* in_page) {
    return real_of(in_file)->pMethods->xUnfetch(real_of(in_file), in_offset, in_page);
}

int vfs_open(sqlite3_vfs*, sqlite3_filename in_name, sqlite3_file* out_file, int in_flags,
             int* out_flags) {
    RecordingFile* file = reinterpret_cast<RecordingFile*>(out_file);
    // The real file starts right behind the wrapper, in the extra bytes that szOsFile reserves.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const std::string name = base_name(in_name);
    std::strncpy(file->name, name.c_str(), sizeof file->name - 1);
    // strncpy adds no terminator when the name fills the 511 bytes it may copy; longer names are
    // cut there.
    file->name[sizeof file->name - 1] = '\0';
    file->noted = in_name != nullptr;
    // The real VFS gets itself as first argument and SQLite's original name pointer, not the
    // shortened copy: an sqlite3_filename can carry URI parameters behind its terminator.
    const int result = g_real_vfs->xOpen(g_real_vfs, in_name, file->real, in_flags, out_flags);
    if (result == SQLITE_OK) {
        note_file(out_file, "open", "");
    }
    // SQLite calls xClose on a failed open only when pMethods is set.
    out_file->pMethods = file->real->pMethods ? &g_methods : nullptr;
    return result;
}
int vfs_delete(sqlite3_vfs*, const char* in_name, int in_sync_folder) {
    const int result = g_real_vfs->xDelete(g_real_vfs, in_name, in_sync_folder);
    // Deleting a file that does not exist reports an error code, so it is not noted. A folder sync
    // requested with the deletion happens inside the real call and gets no note of its own.
    if (result == SQLITE_OK) {
        note("vfs delete " + base_name(in_name));
    }
    return result;
}
int vfs_access(sqlite3_vfs*, const char* in_name, int in_flags, int* out_result) {
    return g_real_vfs->xAccess(g_real_vfs, in_name, in_flags, out_result);
}
int vfs_full_pathname(sqlite3_vfs*, const char* in_name, int in_size, char* out_name) {
    return g_real_vfs->xFullPathname(g_real_vfs, in_name, in_size, out_name);
}

}  // namespace

void install_recording_vfs(void (*in_mark)(const char*)) {
    g_mark = in_mark;
    // Must run before the registration below, and only once per process: a second call would find
    // the wrapper as the default and make it forward to itself.
    g_real_vfs = sqlite3_vfs_find(nullptr);
    // Copying the whole structure keeps the real VFS's limits, application data and remaining
    // functions, such as randomness and time, for everything not replaced below.
    g_vfs = *g_real_vfs;
    g_vfs.zName = "powerloss-recording";
    // SQLite allocates this many bytes per file, so it must cover both objects. With 8-byte
    // pointers the wrapper takes 8 + 8 + 512 + 1 bytes, padded to 536, which leaves the real file
    // aligned to 8.
    g_vfs.szOsFile = static_cast<int>(sizeof(RecordingFile)) + g_real_vfs->szOsFile;
    g_vfs.xOpen = vfs_open;
    g_vfs.xDelete = vfs_delete;
    g_vfs.xAccess = vfs_access;
    g_vfs.xFullPathname = vfs_full_pathname;
    g_vfs.pNext = nullptr;
    // The initialiser is positional, so the order must match sqlite3_io_methods. Version 3 tells
    // SQLite that the shared-memory and fetch functions are present; they forward unconditionally,
    // which requires the real file to provide them too.
    g_methods = sqlite3_io_methods{3,
                                   file_close,
                                   file_read,
                                   file_write,
                                   file_truncate,
                                   file_sync,
                                   file_size,
                                   file_lock,
                                   file_unlock,
                                   file_check_reserved,
                                   file_control,
                                   file_sector_size,
                                   file_characteristics,
                                   file_shm_map,
                                   file_shm_lock,
                                   file_shm_barrier,
                                   file_shm_unmap,
                                   file_fetch,
                                   file_unfetch};
    sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace powerloss
