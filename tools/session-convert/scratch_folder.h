// A folder of the tool's own under the temporary folder, removed with everything in it, also when
// the process is killed: it is held while it exists, and the next run that makes one removes
// those that no running process holds.
#ifndef SESSION_CONVERT_SCRATCH_FOLDER_H
#define SESSION_CONVERT_SCRATCH_FOLDER_H

#include "system_services.h"

#include <string>

namespace session_convert {

// Made in the temporary folder: $TMPDIR (or /tmp when TMPDIR is unset or empty), on Windows the
// one TMP or TEMP names; path() is empty when that failed, and message() says why in one line.
// Never throws for a TMPDIR that is missing, a file or not writable. Neither copied nor moved: one
// folder, removed once.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();

    const std::string& path() const { return m_folder.path; }
    // Why it could not be made, in one line: "cannot make a temporary folder in '/x' (TMPDIR):
    // No such file or directory; set TMPDIR to a folder that exists"; empty when it was made.
    std::string message() const;

  private:
    ScratchFolder(ScratchFolder&&) = delete;
    TemporaryFolder m_parent;
    HeldFolder m_folder;
};

}  // namespace session_convert

#endif
