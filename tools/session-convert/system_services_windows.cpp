#ifdef _WIN32

#include "system_services.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <random>
#include <system_error>

namespace session_convert {

namespace {

std::wstring wide_from_utf8(const std::string& in_text) {
    if (in_text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, in_text.data(),
                                           static_cast<int>(in_text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, in_text.data(), static_cast<int>(in_text.size()), &wide[0],
                        length);
    return wide;
}

std::string utf8_from_wide(const wchar_t* in_text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, in_text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, in_text, -1, &text[0], length, nullptr, nullptr);
    text.pop_back();  // the terminator WideCharToMultiByte counted
    return text;
}

HANDLE handle_of(std::FILE* in_stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in_stream)));
}

// What prepare_standard_streams changed in the console, for restore_console.
struct ConsoleState {
    UINT output_code_page = 0;  // 0: unchanged
    HANDLE handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    DWORD modes[2] = {0, 0};
};
ConsoleState g_console;

// Where the last component of a name starts: after its last separator, or after the drive of a
// drive-relative name ("C:show.session").
std::size_t last_component_start(const std::string& in_name) {
    const std::size_t separator = in_name.find_last_of("\\/");
    if (separator != std::string::npos) {
        return separator + 1;
    }
    return in_name.size() >= 2 && in_name[1] == ':' ? 2 : 0;
}

int compare_ordinal(const std::wstring& in_one, const std::wstring& in_other, bool in_ignore_case) {
    return CompareStringOrdinal(in_one.c_str(), static_cast<int>(in_one.size()), in_other.c_str(),
                                static_cast<int>(in_other.size()), in_ignore_case ? TRUE : FALSE);
}

// The order of expanded names: ordinal ignoring case, then (for names that differ in case only,
// in a case-sensitive folder) ordinal.
bool sorts_before(const std::wstring& in_one, const std::wstring& in_other) {
    const int order = compare_ordinal(in_one, in_other, true);
    return (order != CSTR_EQUAL ? order : compare_ordinal(in_one, in_other, false)) ==
           CSTR_LESS_THAN;
}

// A system message as one line: its line breaks (a long message has several) become spaces, and
// the line end and the final period go, since the tool's messages go on after it.
std::string one_line(const std::string& in_text) {
    std::string line;
    for (const char c : in_text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    line.erase(line.find_last_not_of(" \t") + 1);
    if (!line.empty() && line.back() == '.') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
    // The narrow argv holds the arguments in the ANSI code page, where a name in another script
    // has no spelling: the wide command line has every character.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(utf8_from_wide(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

void prepare_standard_streams() {
    // The tool writes UTF-8 with "\n" line ends, as on every other system: no text-mode
    // translation of the bytes, whether they go to a file, a pipe or a console.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::FILE* streams[2] = {stdout, stderr};
    for (int i = 0; i < 2; ++i) {
        const HANDLE handle = handle_of(streams[i]);
        DWORD mode = 0;
        if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
            continue;
        }
        if (g_console.output_code_page == 0) {
            g_console.output_code_page = GetConsoleOutputCP();
            SetConsoleOutputCP(CP_UTF8);
        }
        // The progress line's erase sequence. An older console refuses the flag; there the
        // progress line covers the rest of the old one with spaces (line_redraw).
        if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            g_console.handles[i] = handle;
            g_console.modes[i] = mode;
        }
    }
}

void end_if_reader_gone(std::FILE*) {}

void restore_console() noexcept {
    if (g_console.output_code_page != 0) {
        SetConsoleOutputCP(g_console.output_code_page);
    }
    for (int i = 0; i < 2; ++i) {
        if (g_console.handles[i] != INVALID_HANDLE_VALUE) {
            SetConsoleMode(g_console.handles[i], g_console.modes[i]);
        }
    }
}

LineRedraw line_redraw(std::FILE* in_stream) {
    DWORD mode = 0;
    if (!GetConsoleMode(handle_of(in_stream), &mode)) {
        return LineRedraw::none;
    }
    // prepare_standard_streams turned the processing on where the console takes it.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ? LineRedraw::erase_sequence
                                                            : LineRedraw::spaces;
}

std::size_t terminal_columns(std::FILE* in_stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_of(in_stream), &info)) {
        return 0;
    }
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

ErrorKind system_error_kind(int in_code) {
    // The codes the tool gives advice for; the text of every other one is the system's.
    switch (static_cast<DWORD>(in_code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_DIRECTORY:  // a file where the path needs a folder
            return ErrorKind::not_found;
        case ERROR_ACCESS_DENIED:
            return ErrorKind::access_denied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ErrorKind::no_room;
        case ERROR_WRITE_PROTECT:
            return ErrorKind::read_only;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return ErrorKind::in_use;
        default:
            return ErrorKind::other;
    }
}

std::string system_error_text(int in_code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(in_code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 ? one_line(utf8_from_wide(message)) : std::string();
    LocalFree(message);
    return text.empty() ? "Windows error " + std::to_string(static_cast<DWORD>(in_code)) : text;
}

NameExpansion expand_name(const std::string& in_name) {
    NameExpansion expansion;
    const std::size_t start = last_component_start(in_name);
    if (in_name.find_first_of("*?", start) == std::string::npos) {
        expansion.names.push_back(in_name);
        return expansion;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide_from_utf8(in_name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        expansion.error = error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
        return expansion;
    }
    std::vector<std::wstring> files;
    do {
        // A folder is never a session file: a pattern stands for files only.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            files.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        expansion.error = static_cast<int>(ended);
        return expansion;
    }
    std::sort(files.begin(), files.end(), sorts_before);
    // The folder part as given, so that each name reads as the user would have typed it.
    const std::string folder = in_name.substr(0, start);
    for (const std::wstring& file : files) {
        expansion.names.push_back(folder + utf8_from_wide(file.c_str()));
    }
    return expansion;
}

std::string name_key(const std::string& in_name) {
    std::wstring wide = wide_from_utf8(in_name);
    const std::size_t end = wide.find_last_not_of(L". ");
    // "." and ".." are names of their own.
    if (end != std::wstring::npos && wide.find_first_not_of(L'.') != std::wstring::npos) {
        wide.erase(end + 1);
    }
    if (!wide.empty()) {
        CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    }
    return utf8_from_wide(wide.c_str());
}

std::error_code folder_write_access(const std::string&) {
    return {};
}

std::optional<FileIdentity> file_identity(const std::string& in_path) {
    // No access asked for: only the file's information is read, whoever holds it open.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
    const HANDLE file = CreateFileW(wide_from_utf8(in_path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return FileIdentity(
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
}

namespace {

// A new folder in in_parent that only the caller may use: the user's temporary folder is the
// user's own, and a folder made in it inherits that.
std::string make_private_folder(const std::string& in_parent, int& out_error) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = in_parent + "\\session-convert-";
        for (int i = 0; i < 6; ++i) {
            path += kLetters[pick(random)];
        }
        if (CreateDirectoryW(wide_from_utf8(path).c_str(), nullptr)) {
            out_error = 0;
            return path;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            out_error = static_cast<int>(GetLastError());
            return "";
        }
    }
    out_error = ERROR_ALREADY_EXISTS;
    return "";
}

constexpr wchar_t kFolderPattern[] = L"session-convert-*";
// The prefix and the six characters make_private_folder puts after it.
constexpr std::size_t kFolderNameLength = 16 + 6;
constexpr char kHoldName[] = "\\.held";

void remove_folder(const std::string& in_path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(in_path), ignored);
}

}  // namespace

HeldFolder make_held_folder(const std::string& in_parent) {
    HeldFolder made;
    made.path = make_private_folder(in_parent, made.error);
    if (made.path.empty()) {
        return made;
    }
    // Created open, so that there is no moment at which another run could delete it; shared for
    // reading and writing only, so that no other run can delete it while it is open.
    const HANDLE hold = CreateFileW(wide_from_utf8(made.path + kHoldName).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (hold == INVALID_HANDLE_VALUE) {
        made.error = static_cast<int>(GetLastError());
        remove_folder(made.path);
        made.path.clear();
        return made;
    }
    made.hold = reinterpret_cast<std::intptr_t>(hold);
    return made;
}

void remove_held_folder(const HeldFolder& in_folder) noexcept {
    // The lock file cannot be deleted while it is held.
    if (in_folder.hold != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(in_folder.hold));
    }
    if (!in_folder.path.empty()) {
        remove_folder(in_folder.path);
    }
}

void remove_abandoned_folders(const std::string& in_parent) noexcept {
    const std::wstring parent = wide_from_utf8(in_parent);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((parent + L"\\" + kFolderPattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (!folder || std::wcslen(found.cFileName) != kFolderNameLength) {
            continue;
        }
        const std::string path = in_parent + "\\" + utf8_from_wide(found.cFileName);
        // Deleting the lock file succeeds only when no run holds it open.
        if (DeleteFileW(wide_from_utf8(path + kHoldName).c_str())) {
            remove_folder(path);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

TemporaryFolder temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::string path =
        length > 0 && length <= MAX_PATH ? utf8_from_wide(folder) : "C:\\Windows\\Temp";
    if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    for (const char* variable : {"TMP", "TEMP"}) {
        if (GetEnvironmentVariableA(variable, nullptr, 0) > 1) {
            return {path, variable, true};
        }
    }
    return {path, "TMP", false};
}

}  // namespace session_convert

#endif
