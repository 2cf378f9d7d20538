#include "file_checks.h"

#include <filesystem>
#include <system_error>

namespace session_convert {

namespace {

namespace fs = std::filesystem;

// What the path names, following symbolic links; the type is none when it cannot be examined.
fs::file_type type_of(const std::string& in_path) {
    std::error_code error;
    // The tool's paths are UTF-8 on every system (Windows takes them from the wide command line).
    const fs::file_status status = fs::status(fs::u8path(in_path), error);
    return status.type();
}

}  // namespace

FileKind file_kind(const std::string& in_path) {
    switch (type_of(in_path)) {
        case fs::file_type::not_found:
            return FileKind::missing;
        case fs::file_type::regular:
            return FileKind::regular;
        case fs::file_type::directory:
            return FileKind::folder;
        case fs::file_type::none:
        case fs::file_type::unknown:
            return FileKind::unknown;
        default:
            return FileKind::special;
    }
}

std::string special_kind_words(const std::string& in_path) {
    switch (type_of(in_path)) {
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::character:
        case fs::file_type::block:
            return "a device";
        default:
            return "not a regular file";
    }
}

}  // namespace session_convert
