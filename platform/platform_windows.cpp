#ifdef _WIN32

#include "platform/platform.h"

#include <boost/filesystem/path.hpp>

#include <windows.h>

#include <codecvt>
#include <cstring>
#include <cwctype>
#include <locale>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace mixer_session {
namespace platform {

namespace {

void set_last_error(boost::system::error_code& in_error) noexcept {
    in_error.assign(static_cast<int>(GetLastError()), boost::system::system_category());
}

// The UTF-16 form of a zero-terminated UTF-8 text; empty when it is empty or not valid UTF-8.
std::wstring utf16_of(const char* in_text) {
    const int size = static_cast<int>(std::strlen(in_text));
    if (size == 0) {
        return std::wstring();
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in_text, size, nullptr, 0);
    if (length <= 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in_text, size, &wide[0], length);
    return wide;
}

// The UTF-8 form of a UTF-16 text (Windows names are valid UTF-16 but for lone surrogates, which
// become U+FFFD).
std::string utf8_of(const std::wstring& in_text) {
    if (in_text.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(in_text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, in_text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, in_text.data(), size, &text[0], length, nullptr, nullptr);
    }
    return text;
}

// The "\\?\" form of in_path's full path, which the system takes up to 32,767 characters long
// (the plain form stops at MAX_PATH); in_path itself when it has no full path.
std::wstring long_form(const std::wstring& in_path) {
    if (in_path.compare(0, 4, L"\\\\?\\") == 0) {
        return in_path;
    }
    const DWORD needed = GetFullPathNameW(in_path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return in_path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(in_path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) {
        return in_path;
    }
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// A UTF-16 name as the wide calls take it: in the long form when it is too long for the plain
// one (MAX_PATH, less the 12 characters a folder keeps for its 8.3 names).
std::wstring callable(const std::wstring& in_path) {
    return in_path.size() < MAX_PATH - 12 ? in_path : long_form(in_path);
}

// The UTF-16 form of a UTF-8 name for the wide calls (callable); empty, with
// ERROR_NO_UNICODE_TRANSLATION as the thread's last error, when in_path is not valid UTF-8 (or
// memory ran out).
std::wstring wide_path(const char* in_path) noexcept {
    try {
        return callable(utf16_of(in_path));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return std::wstring();
    }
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
    const HANDLE file = CreateFileW(wide_path(in_path).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(file);
    return false;
}

// The most that a name the conversion derives from a file's name adds to it: a scratch file's
// ".msconv-" and eight digits beside it, with "-journal".
constexpr std::size_t kLongestAddedName = 24;

// Where the last part of a name starts: after its last slash, backslash or drive colon.
std::size_t last_part_of(const std::wstring& in_path) noexcept {
    const std::size_t separator = in_path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

// The last part as Windows opens it: without its trailing dots and spaces ("." and ".." stay).
std::wstring trimmed_last_part(const std::wstring& in_part) {
    const std::size_t end = in_part.find_last_not_of(L". ");
    return end == std::wstring::npos ? in_part : in_part.substr(0, end + 1);
}

bool is_device_name(std::wstring in_part) {
    in_part = trimmed_last_part(in_part);
    // The device is the part before the first dot, trailing spaces ignored: "COM1 .session" too.
    in_part = in_part.substr(0, in_part.find(L'.'));
    in_part.erase(in_part.find_last_not_of(L' ') + 1);
    for (wchar_t& letter : in_part) {
        letter = static_cast<wchar_t>(std::towupper(letter));
    }
    static const wchar_t* const kDevices[] = {L"CON",    L"PRN",     L"AUX",   L"NUL",
                                              L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* device : kDevices) {
        if (in_part == device) {
            return true;
        }
    }
    // COM1 to COM9 and LPT1 to LPT9, and their superscript forms COM¹, COM², COM³.
    const bool port = in_part.size() == 4 &&
                      (in_part.compare(0, 3, L"COM") == 0 || in_part.compare(0, 3, L"LPT") == 0);
    const wchar_t number = port ? in_part[3] : L'\0';
    return (number >= L'1' && number <= L'9') || number == L'\u00b9' || number == L'\u00b2' ||
           number == L'\u00b3';
}

}  // namespace

bool read_names_as_utf8() noexcept {
    static std::once_flag once;
    static bool done = false;
    std::call_once(once, []() noexcept {
        try {
            boost::filesystem::path::imbue(
                std::locale(std::locale::classic(), new std::codecvt_utf8_utf16<wchar_t>));
            done = true;
        } catch (...) {
        }
    });
    return done;
}

const char* name_problem(const char* in_path) noexcept {
    try {
        const std::wstring wide = utf16_of(in_path);
        if (wide.empty()) {
            return in_path[0] == '\0' ? nullptr : "the name is not valid UTF-8";
        }
        if (wide.compare(0, 4, L"\\\\.\\") == 0) {
            return "the name is in the device namespace";
        }
        // The \\?\ form of a long name holds a question mark of its own; a colon stands only
        // after a drive letter (elsewhere it would name a stream of the file, not the file).
        const std::size_t start = wide.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
        for (std::size_t at = start; at < wide.size(); ++at) {
            if (wide[at] < 0x20 || std::wcschr(L"<>\"|?*", wide[at]) != nullptr ||
                (wide[at] == L':' && at != start + 1)) {
                return "the name holds a character that Windows names cannot hold";
            }
        }
        if (is_device_name(wide.substr(last_part_of(wide)))) {
            return "the name is a device's";
        }
        return nullptr;
    } catch (...) {
        return "no memory to read the name";
    }
}

std::string real_name(const std::string& in_path) {
    const std::wstring wide = utf16_of(in_path.c_str());
    if (wide.empty()) {
        return in_path;
    }
    const std::size_t start = last_part_of(wide);
    const std::wstring folder = wide.substr(0, start);
    std::wstring part = trimmed_last_part(wide.substr(start));
    if (part.empty() || part == L"." || part == L"..") {
        return in_path;
    }
    // The name holds no wildcard (name_problem refuses those), so the search finds the entry
    // itself.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(callable(folder + part).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        part = found.cFileName;
    }
    // Every name the conversion makes from this one (its companions, a scratch file beside it)
    // must fit as well: past the plain form's limit the whole name goes in the long form, which
    // Boost's paths and SQLite hand to the system as they are.
    const std::wstring name = folder + part;
    return utf8_of(name.size() + kLongestAddedName < MAX_PATH ? name : long_form(name));
}

bool same_spelling(const std::string& in_first, const std::string& in_second) noexcept {
    if (in_first == in_second) {
        return true;
    }
    try {
        const std::wstring first = utf16_of(in_first.c_str());
        const std::wstring second = utf16_of(in_second.c_str());
        return !first.empty() && !second.empty() &&
               CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                    static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
    } catch (...) {
        return false;
    }
}

boost::system::error_code error_for(boost::system::errc::errc_t in_condition) noexcept {
    namespace errc = boost::system::errc;
    DWORD code = 0;
    switch (in_condition) {
        case errc::device_or_resource_busy:
            code = ERROR_SHARING_VIOLATION;
            break;
        case errc::file_exists:
            code = ERROR_FILE_EXISTS;
            break;
        case errc::filename_too_long:
            code = ERROR_FILENAME_EXCED_RANGE;
            break;
        case errc::invalid_argument:
            code = ERROR_INVALID_PARAMETER;
            break;
        case errc::is_a_directory:
            code = ERROR_DIRECTORY;
            break;
        case errc::no_space_on_device:
            code = ERROR_DISK_FULL;
            break;
        case errc::no_such_file_or_directory:
            code = ERROR_FILE_NOT_FOUND;
            break;
        case errc::not_enough_memory:
            code = ERROR_NOT_ENOUGH_MEMORY;
            break;
        case errc::operation_not_supported:
            code = ERROR_NOT_SUPPORTED;
            break;
        case errc::operation_canceled:
            code = ERROR_CANCELLED;
            break;
        case errc::permission_denied:
            code = ERROR_ACCESS_DENIED;
            break;
        default:
            return errc::make_error_code(in_condition);
    }
    return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

void allow_removal(const char* in_path) noexcept {
    // Read the bits, clear the read-only bit, write them back; both results are ignored.
    const DWORD attributes = GetFileAttributesW(wide_path(in_path).c_str());
    SetFileAttributesW(wide_path(in_path).c_str(),
                       attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void debug_output(const char* in_text) noexcept {
    // The text is UTF-8 (it may hold a name); a debugger reads the narrow form in the host's
    // code page. Text that is not UTF-8 goes as it is.
    try {
        const std::wstring wide = utf16_of(in_text);
        if (!wide.empty()) {
            OutputDebugStringW(wide.c_str());
            return;
        }
    } catch (...) {
    }
    OutputDebugStringA(in_text);
}

FileHandle hold_for_removal(const char* in_path, boost::system::error_code& in_error) noexcept {
    const HANDLE entry = CreateFileW(
        wide_path(in_path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            set_last_error(in_error);
        }
        return kNoFile;
    }
    return file_of(entry);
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
    return GetFileAttributesW(wide_path(in_path).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILENAME_EXCED_RANGE;
}

EntryKind entry_kind(const char* in_path, bool in_follow) noexcept {
    const DWORD attributes = GetFileAttributesW(wide_path(in_path).c_str());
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
    const HANDLE file = CreateFileW(wide_path(in_path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    const HANDLE file = CreateFileW(wide_path(in_path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    const HANDLE file = CreateFileW(wide_path(in_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return kNoFile;
    }
    return file_of(file);
}

bool remove_if_abandoned(const char* in_path) noexcept {
    const HANDLE file = CreateFileW(wide_path(in_path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    return CloseHandle(file) != 0;
}

bool copy_contents(FileHandle in_from, FileHandle in_to, boost::system::error_code& in_error,
                   CopyProgress in_progress, void* in_context) noexcept {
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
        if (in_progress != nullptr && !in_progress(in_context, read)) {
            in_error = error_for(boost::system::errc::operation_canceled);
            return false;
        }
    }
}

bool write_bytes(FileHandle in_file, const void* in_bytes, std::size_t in_size,
                 boost::system::error_code& in_error) noexcept {
    const char* bytes = static_cast<const char*>(in_bytes);
    while (in_size > 0) {
        const DWORD chunk = in_size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(in_size);
        if (!write_all(handle_of(in_file), bytes, chunk, in_error)) {
            return false;
        }
        bytes += chunk;
        in_size -= chunk;
    }
    return true;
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
    const HANDLE file = CreateFileW(wide_path(in_path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
    if (!MoveFileExW(wide_path(in_from).c_str(), wide_path(in_to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        // A file open anywhere is refused with "access denied", as a protected one is: only an
        // exclusive open tells the two apart.
        in_error.assign(error == ERROR_ACCESS_DENIED && held_open(in_to)
                            ? static_cast<int>(ERROR_SHARING_VIOLATION)
                            : static_cast<int>(error),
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
    const HANDLE file =
        CreateFileW(wide_path(in_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(in_error);
        return kNoFile;
    }
    return file_of(file);
}

bool rename_no_replace(const char* in_from, const char* in_to,
                       boost::system::error_code& in_error) noexcept {
    if (!MoveFileExW(wide_path(in_from).c_str(), wide_path(in_to).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
        // ERROR_ALREADY_EXISTS and ERROR_FILE_EXISTS both compare equal to errc::file_exists.
        set_last_error(in_error);
        return false;
    }
    return true;
}

bool exchange_names(const char*, const char*, boost::system::error_code& in_error) noexcept {
    in_error = error_for(boost::system::errc::operation_not_supported);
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
