// A folder of the tool's own under the temporary folder, removed with everything in it.
#ifndef SESSION_CONVERT_SCRATCH_FOLDER_H
#define SESSION_CONVERT_SCRATCH_FOLDER_H

#include <string>

namespace session_convert {

// Made under $TMPDIR (or /tmp); path() is empty when that failed, and error() says why. Neither
// copied nor moved: one folder, removed once.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();

    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

  private:
    ScratchFolder(ScratchFolder&&) = delete;
    std::string m_path;
    int m_error = 0;
};

}  // namespace session_convert

#endif
