/*
 * Tells whether a source and a destination name lead to one directory entry by following the
 * source's links one at a time and comparing each name passed with the destination. The
 * destination's own final link is not followed, and folders are compared instead of files, so a
 * hard link under another name stays separate.
 */
#include "conversion/session_files.h"

#include "platform/platform.h"

#include <boost/filesystem.hpp>

#include <cstring>

namespace fs = boost::filesystem;

namespace mixer_session {

namespace {

// Symbolic links followed at most from the source to the entry it leads to (as Linux does).
constexpr std::size_t kMaxLinks = 40;

}  // namespace

std::string folder_of(const std::string& in_path) {
    const fs::path folder = fs::path(in_path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Compared as strings: Boost's path comparison allocates while declared not to throw.
bool same_entry(const std::string& in_first, const std::string& in_second) {
    if (platform::same_spelling(in_first, in_second)) {
        return true;
    }
    if (!platform::same_spelling(fs::path(in_first).filename().string(),
                                 fs::path(in_second).filename().string())) {
        return false;
    }
    boost::system::error_code error;
    // Compares the folders on disk, so differing spellings still match; a folder that cannot be
    // examined counts as no match.
    return fs::equivalent(fs::path(folder_of(in_first)), fs::path(folder_of(in_second)), error) &&
           !error;
}

std::vector<std::string> link_chain(const std::string& in_path) {
    std::vector<std::string> chain{in_path};
    // A loop of links ends here too: at 41 names, the start and 40 targets.
    while (chain.size() <= kMaxLinks &&
           platform::entry_kind(chain.back().c_str(), false) == platform::EntryKind::symlink) {
        boost::system::error_code error;
        const fs::path link(chain.back());
        const fs::path target = fs::read_symlink(link, error);
        if (error) {
            break;
        }
        // A relative target counts from the link's folder: /a/s to ../b/t gives /a/../b/t.
        chain.push_back((target.is_absolute() ? target : link.parent_path() / target).string());
    }
    return chain;
}

bool converts_in_place(const char* in_source, const char* in_destination) {
    if (std::strcmp(in_source, in_destination) == 0) {
        return true;
    }
    for (const std::string& entry : link_chain(in_source)) {
        if (same_entry(entry, in_destination)) {
            return true;
        }
    }
    return false;
}

std::string resolved_source(const char* in_source) {
    // Never empty, since the chain starts with the name itself.
    return link_chain(in_source).back();
}

}  // namespace mixer_session
