/*
 * Makes a private folder on construction and removes it with its contents on destruction. A
 * failure to make it is kept in the object: an empty path marks it, and message() builds the
 * explanation from the saved parent, variable and error number.
 */
#include "scratch_folder.h"

#include "escape.h"
#include "system_services.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace session_convert {

ScratchFolder::ScratchFolder() {
    std::string variable;
    m_parent = temporary_folder(variable);
    m_from_tmpdir = !variable.empty();
    m_variable = variable.empty() ? temporary_folder_variable() : variable;
    m_path = make_private_folder(m_parent, m_error);
}

ScratchFolder::~ScratchFolder() {
    if (!m_path.empty()) {
        // With an error code passed in, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(m_path), ignored);
    }
}

std::string ScratchFolder::message() const {
    if (!m_path.empty()) {
        return "";
    }
    std::string text = "cannot make a temporary folder in " + quote_name(m_parent) +
                       (m_from_tmpdir ? " (" + m_variable + ")" : "") + ": " +
                       std::strerror(m_error);
    const bool missing = m_from_tmpdir && (m_error == ENOENT || m_error == ENOTDIR);
    return text + "; set " + m_variable +
           (missing ? " to a folder that exists" : " to a folder you may write to");
}

}  // namespace session_convert
