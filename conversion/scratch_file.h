// The private file a conversion works in before its result takes the destination's name.
#ifndef MIXER_SESSION_CONVERSION_SCRATCH_FILE_H
#define MIXER_SESSION_CONVERSION_SCRATCH_FILE_H

#include "conversion/session_files.h"
#include "platform/platform.h"

#include <string>

namespace mixer_session {

// A new file beside a given name, created exclusively under a short hidden name (".msconv-" and
// eight hexadecimal digits, so that it fits wherever the given name fits), readable by its owner
// only and held by this call until it is discarded or published. Its companions are the names
// SQLite gives the journal and WAL beside it. Destroying it removes whatever it still names.
class ScratchFile {
  public:
    // Creates the scratch file in the folder of in_beside; throws filesystem_error naming
    // in_reported when it cannot (in_reported is the name the caller gave, never the scratch's).
    ScratchFile(const std::string& in_beside, const std::string& in_reported);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& name() const noexcept { return m_name; }
    platform::FileHandle handle() const noexcept { return m_handle; }

    // Creates the companion with in_suffix (a journal or WAL to be played into the scratch file)
    // as privately, and holds it as the scratch file is held; it goes with the scratch file.
    platform::FileHandle create_companion(const char* in_suffix,
                                          boost::system::error_code& in_error);

    // SQLite has played the companion back: it is no longer held, so that SQLite may make its
    // own under that name.
    void release_companion() noexcept;

    // Empties the scratch file and removes its companion, for a copy made once more.
    bool start_over(boost::system::error_code& in_error) noexcept;

    // The scratch file now stands under another name: nothing of it is left to remove.
    void published() noexcept;

    // Removes the scratch file and its companions now.
    void discard() noexcept;

  private:
    std::string m_name;
    // Made with the name, so that removing them takes no memory when memory is what ran out.
    std::string m_companion_names[3];
    platform::FileHandle m_handle = platform::kNoFile;
    platform::FileHandle m_companion = platform::kNoFile;
    bool m_named = false;
};

// Removes the scratch files (and their companions) in in_folder that no running call holds: the
// leftovers of calls that were killed. File-system errors are ignored; a file another call holds
// stays. Throws nothing but std::bad_alloc.
void remove_abandoned_scratch_files(const std::string& in_folder);

}  // namespace mixer_session

#endif
