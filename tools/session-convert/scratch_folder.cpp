#include "scratch_folder.h"

#include "escape.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace session_convert {

ScratchFolder::ScratchFolder() {
    const char* folder = std::getenv("TMPDIR");
    m_from_tmpdir = folder != nullptr && *folder != '\0';
    m_parent = m_from_tmpdir ? folder : "/tmp";
    std::string pattern = m_parent + "/session-convert-XXXXXX";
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

std::string ScratchFolder::message() const {
    if (!m_path.empty()) {
        return "";
    }
    std::string text = "cannot make a temporary folder in " + quote_name(m_parent) +
                       (m_from_tmpdir ? " (TMPDIR)" : "") + ": " + std::strerror(m_error);
    if (m_from_tmpdir) {
        text += m_error == ENOENT || m_error == ENOTDIR
                    ? "; set TMPDIR to a folder that exists"
                    : "; set TMPDIR to a folder you may write to";
    } else {
        text += "; set TMPDIR to a folder you may write to";
    }
    return text;
}

}  // namespace session_convert
