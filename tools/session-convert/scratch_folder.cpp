#include "scratch_folder.h"

#include "escape.h"
#include "system_services.h"

namespace session_convert {

ScratchFolder::ScratchFolder() : m_parent(temporary_folder()) {
    // The leftovers of killed runs go first, so that a run that is killed in turn leaves at most
    // its own.
    remove_abandoned_folders(m_parent.path);
    m_folder = make_held_folder(m_parent.path);
}

ScratchFolder::~ScratchFolder() {
    remove_held_folder(m_folder);
}

std::string ScratchFolder::message() const {
    if (!m_folder.path.empty()) {
        return "";
    }
    const bool from_variable = m_parent.from_variable;
    std::string text = "cannot make a temporary folder in " + quote_name(m_parent.path) +
                       (from_variable ? " (" + m_parent.variable + ")" : "") + ": " +
                       system_error_text(m_folder.error);
    const bool missing = from_variable && system_error_kind(m_folder.error) == ErrorKind::not_found;
    return text + "; set " + m_parent.variable +
           (missing ? " to a folder that exists" : " to a folder you may write to");
}

}  // namespace session_convert
