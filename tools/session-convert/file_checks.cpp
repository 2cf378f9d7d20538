/*
 * Examines paths through std::filesystem and words the refusals about them. kind_refusal() does
 * not look at the disk itself: it judges by the FileKind its caller passes, normally from
 * file_kind(), and an empty result means no objection.
 */
#include "file_checks.h"

#include "escape.h"
#include "messages.h"

#include <filesystem>
#include <system_error>

namespace session_convert {

namespace fs = std::filesystem;

FileKind file_kind(const std::string& in_path) {
    // With an error_code, status() reports failure instead of throwing; a path it cannot examine
    // then reaches the default case as unknown.
    std::error_code error;
    // The tool's paths are UTF-8 on every system (Windows takes them from the wide command line).
    switch (fs::status(fs::u8path(in_path), error).type()) {
        case fs::file_type::not_found:
            return FileKind::missing;
        case fs::file_type::regular:
            return FileKind::regular;
        case fs::file_type::directory:
            return FileKind::folder;
        case fs::file_type::fifo:
            return FileKind::fifo;
        case fs::file_type::socket:
            return FileKind::socket;
        case fs::file_type::character:
        case fs::file_type::block:
            return FileKind::device;
        default:
            return FileKind::unknown;
    }
}

bool entry_exists(const std::string& in_path) {
    std::error_code ignored;
    // symlink_status() looks at the link itself, so a link whose target is gone still counts.
    return fs::exists(fs::symlink_status(fs::u8path(in_path), ignored));
}

std::string kind_refusal(const std::string& in_path, FileKind in_kind, Role in_role) {
    // Indexed by FileKind: what the path is, for the kinds the tool refuses.
    constexpr const char* kWords[] = {nullptr,    nullptr,    "a folder", "a FIFO",
                                      "a socket", "a device", nullptr};
    // Must precede the table lookup, where missing is nullptr and would pass as no refusal.
    if (in_kind == FileKind::missing && in_role == Role::source) {
        return system_error_message("read", in_path,
                                    std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // The table follows FileKind's order, so a changed enumerator needs its entry changed too.
    const char* const words = kWords[static_cast<int>(in_kind)];
    if (words == nullptr) {
        return "";
    }
    // Quoting escapes the name: a newline in it shows as \x0A, keeping the message on one line.
    const std::string what = quote_name(in_path) + " is " + words;
    if (in_role == Role::source) {
        return what + ", not a session file";
    }
    return what + (in_kind == FileKind::folder ? "; give the converted session a file name"
                                               : "; the tool replaces only regular files");
}

}  // namespace session_convert
