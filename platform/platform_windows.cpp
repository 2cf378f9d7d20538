#ifdef _WIN32

#include "platform/platform.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

namespace mixer_session {
namespace platform {

namespace {

void set_last_error(boost::system::error_code& in_error) noexcept {
    in_error.assign(static_cast<int>(GetLastError()), boost::system::system_category());
}

HANDLE handle_of(FileHandle in_file) noexcept {
    return reinterpret_cast<HANDLE>(in_file);
}

FileHandle file_of(HANDLE in_handle) noexcept {
    return in_handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(in_handle);
}

bool write_all(HANDLE in_file, const char* in_bytes, DWORD in_size,
               boost::system::error_code& in_error) noexcept {
    while (in_size > 0) {
        DWORD written = 0;
        if (!WriteFile(in_file, in_bytes, in_size, &written, nullptr)) {
            set_last_error(in_error);
            return false;
        }
        in_bytes += written;
        in_size -= written;
    }
    return true;
}

// Whether some process has the file at in_path open for reading, writing or deleting.
bool held_open(const char* in_path) noexcept {
    const HANDLE file = CreateFileA(in_path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(file);
    return false;
}

}  // namespace

void allow_removal(const char* in_path) noexcept {
    // Read the bits, clear the read-only bit, write them back; both results are ignored.
    const DWORD attributes = GetFileAttributesA(in_path);
    SetFileAttributesA(in_path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void debug_output(const char* in_text) noexcept {
    OutputDebugStringA(in_text);
}

bool may_remove(const char*) noexcept {
    return true;
}

bool name_too_long(const char* in_path) noexcept {
    // A name of more than 255 characters, whatever the volume, or a path the narrow calls refuse.
    const char* name = in_path;
    for (const char* at = in_path; *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/' || *at == ':') {
            name = at + 1;
        }
    }
    if (std::strlen(name) > 255) {
        return true;
    }
    return GetFileAttributesA(in_path) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILENAME_EXCED_RANGE;
}

EntryKind entry_kind(const char* in_path, bool in_follow) noexcept {
    const DWORD attributes = GetFileAttributesA(in_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::missing
                                                                              : EntryKind::unknown;
    }
    if (!in_follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::symlink;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EntryKind::directory;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return EntryKind::special;
    }
    return EntryKind::regular;
}

FileHandle open_source(const char* in_path, boost::system::error_code& in_error) noexcept {
    // Others may go on reading, writing and renaming the file: the SQLite lock, not the
    // sharing mode, keeps its content still.
    const HANDLE file =
        CreateFileA(in_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return kNoFile;
    }
    // A named pipe or a console opens too; only a file on a disk is a session.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        in_error.assign(ERROR_INVALID_FUNCTION, boost::system::system_category());
        return kNoFile;
    }
    return file_of(file);
}

FileHandle create_new(const char* in_path, boost::system::error_code& in_error) noexcept {
    const HANDLE file =
        CreateFileA(in_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return kNoFile;
    }
    return file_of(file);
}

FileHandle create_scratch(const char* in_path, boost::system::error_code& in_error) noexcept {
    // Shared for reading and writing (SQLite opens it too) and for deleting (the call renames it
    // while the handle is open). A remover of abandoned files asks for the file alone, which
    // this open handle denies it.
    const HANDLE file = CreateFileA(in_path, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return kNoFile;
    }
    return file_of(file);
}

bool remove_if_abandoned(const char* in_path) noexcept {
    const HANDLE file = CreateFileA(in_path, DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    return CloseHandle(file) != 0;
}

bool copy_contents(FileHandle in_from, FileHandle in_to,
                   boost::system::error_code& in_error) noexcept {
    const DWORD buffer_size = 1 << 20;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
    if (!buffer) {
        in_error.assign(ERROR_NOT_ENOUGH_MEMORY, boost::system::system_category());
        return false;
    }
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle_of(in_from), buffer.get(), buffer_size, &read, nullptr)) {
            set_last_error(in_error);
            return false;
        }
        if (read == 0) {
            return true;
        }
        if (!write_all(handle_of(in_to), buffer.get(), read, in_error)) {
            return false;
        }
    }
}

bool seek_to_start(FileHandle in_file, boost::system::error_code& in_error) noexcept {
    const LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(handle_of(in_file), zero, nullptr, FILE_BEGIN)) {
        set_last_error(in_error);
        return false;
    }
    return true;
}

bool empty_file(FileHandle in_file, boost::system::error_code& in_error) noexcept {
    if (!seek_to_start(in_file, in_error)) {
        return false;
    }
    if (!SetEndOfFile(handle_of(in_file))) {
        set_last_error(in_error);
        return false;
    }
    return true;
}

std::int64_t read_at(FileHandle in_file, void* in_buffer, std::size_t in_size,
                     std::uint64_t in_offset, boost::system::error_code& in_error) noexcept {
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(in_offset & 0xffffffffu);
    position.OffsetHigh = static_cast<DWORD>(in_offset >> 32);
    const DWORD size = in_size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(in_size);
    // ReadFile at an offset moves a synchronous handle's position, which pread leaves alone: a
    // copy that follows a header read would start past the header. The position is put back.
    const HANDLE file = handle_of(in_file);
    LARGE_INTEGER current = {};
    const LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, &current, FILE_CURRENT)) {
        set_last_error(in_error);
        return -1;
    }
    DWORD read = 0;
    const bool done = ReadFile(file, in_buffer, size, &read, &position);
    const DWORD read_error = done ? ERROR_SUCCESS : GetLastError();
    if (!SetFilePointerEx(file, current, nullptr, FILE_BEGIN)) {
        set_last_error(in_error);
        return -1;
    }
    if (!done) {
        if (read_error == ERROR_HANDLE_EOF) {
            return 0;
        }
        in_error.assign(static_cast<int>(read_error), boost::system::system_category());
        return -1;
    }
    return static_cast<std::int64_t>(read);
}

FileOwner owner_of(FileHandle) noexcept {
    return FileOwner{};
}

FileOwner owner_of_entry(const char*) noexcept {
    return FileOwner{};
}

bool copy_permissions(FileHandle, FileHandle, const FileOwner&,
                      boost::system::error_code&) noexcept {
    return true;
}

bool identify(FileHandle in_file, FileIdentity& out_identity,
              boost::system::error_code& in_error) noexcept {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_of(in_file), &information)) {
        set_last_error(in_error);
        return false;
    }
    out_identity = FileIdentity{
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow};
    return true;
}

bool identify_name(const char* in_path, FileIdentity& out_identity,
                   boost::system::error_code& in_error) noexcept {
    const HANDLE file =
        CreateFileA(in_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return false;
    }
    const bool identified = identify(file_of(file), out_identity, in_error);
    CloseHandle(file);
    return identified;
}

bool sync_file(FileHandle in_file, boost::system::error_code& in_error) noexcept {
    if (FlushFileBuffers(handle_of(in_file))) {
        return true;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) {
        set_last_error(in_error);
        return false;
    }
    // Only a handle that may write flushes; fsync takes any descriptor. A writable handle on the
    // same file does it for one opened for reading.
    const HANDLE writable = ReOpenFile(handle_of(in_file), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writable == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return false;
    }
    const bool flushed = FlushFileBuffers(writable) != 0;
    if (!flushed) {
        set_last_error(in_error);
    }
    CloseHandle(writable);
    return flushed;
}

bool sync_folder(const char*, boost::system::error_code&) noexcept {
    return true;
}

bool rename_over(const char* in_from, const char* in_to,
                 boost::system::error_code& in_error) noexcept {
    if (!MoveFileExA(in_from, in_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        // A file open anywhere is refused with "access denied", as a protected one is: only an
        // exclusive open tells the two apart.
        in_error =
            error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && held_open(in_to))
                ? boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy)
                : boost::system::error_code(static_cast<int>(error),
                                            boost::system::system_category());
        return false;
    }
    return true;
}

bool replaces_open_files() noexcept {
    return false;
}

FileHandle open_denying_writers(const char* in_path, boost::system::error_code& in_error) noexcept {
    // Deletion stays shared: a rename of the file is no write of its content.
    const HANDLE file = CreateFileA(in_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) {
            in_error =
                boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy);
        } else {
            set_last_error(in_error);
        }
        return kNoFile;
    }
    return file_of(file);
}

bool rename_no_replace(const char* in_from, const char* in_to,
                       boost::system::error_code& in_error) noexcept {
    if (!MoveFileExA(in_from, in_to, MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        in_error = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                       ? boost::system::errc::make_error_code(boost::system::errc::file_exists)
                       : boost::system::error_code(static_cast<int>(error),
                                                   boost::system::system_category());
        return false;
    }
    return true;
}

bool exchange_names(const char*, const char*, boost::system::error_code& in_error) noexcept {
    in_error = boost::system::errc::make_error_code(boost::system::errc::operation_not_supported);
    return false;
}

// Windows tells through sharing modes instead (open_denying_writers, rename_over).
SoleUse hold_sole_use(FileHandle) noexcept {
    return SoleUse::unknown;
}

bool still_sole_use(FileHandle) noexcept {
    return false;
}

void end_sole_use(FileHandle) noexcept {}

void close_file(FileHandle in_file) noexcept {
    if (in_file != kNoFile) {
        CloseHandle(handle_of(in_file));
    }
}

}  // namespace platform
}  // namespace mixer_session

#endif
