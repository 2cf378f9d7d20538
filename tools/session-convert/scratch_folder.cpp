#include "scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace session_convert {

ScratchFolder::ScratchFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern =
        std::string(folder && *folder ? folder : "/tmp") + "/session-convert-XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) {
        m_path = pattern;
    } else {
        m_error = errno;
    }
}

ScratchFolder::~ScratchFolder() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

}  // namespace session_convert
