// A folder of the tool's own under the temporary folder, removed with everything in it.
#ifndef SESSION_CONVERT_SCRATCH_FOLDER_H
#define SESSION_CONVERT_SCRATCH_FOLDER_H

#include <string>

namespace session_convert {

class ScratchFolder {
  public:
    // Made under $TMPDIR (or /tmp); path() is empty when that failed, and error() says why.
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

  private:
    std::string m_path;
    int m_error = 0;
};

}  // namespace session_convert

#endif
