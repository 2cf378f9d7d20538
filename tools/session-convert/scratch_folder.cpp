#include "scratch_folder.h"

#include "escape.h"
#include "system_services.h"

namespace session_convert {

ScratchFolder::ScratchFolder() {
    std::string variable;
    m_parent = temporary_folder(variable);
    m_from_tmpdir = !variable.empty();
    m_variable = variable.empty() ? temporary_folder_variable() : variable;
    // The leftovers of killed runs go first, so that a run that is killed in turn leaves at most
    // its own.
    remove_abandoned_folders(m_parent);
    m_folder = make_held_folder(m_parent);
}

ScratchFolder::~ScratchFolder() {
    remove_held_folder(m_folder);
}

std::string ScratchFolder::message() const {
    if (!m_folder.path.empty()) {
        return "";
    }
    std::string text = "cannot make a temporary folder in " + quote_name(m_parent) +
                       (m_from_tmpdir ? " (" + m_variable + ")" : "") + ": " +
                       system_error_text(m_folder.error);
    const bool missing = m_from_tmpdir && system_error_kind(m_folder.error) == ErrorKind::not_found;
    return text + "; set " + m_variable +
           (missing ? " to a folder that exists" : " to a folder you may write to");
}

}  // namespace session_convert
