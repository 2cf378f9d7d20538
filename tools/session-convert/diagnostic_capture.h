// Catches what the library writes to its diagnostic channel (standard error, file descriptor 2)
// while a conversion runs, so that the tool decides whether to show it.
//
// File descriptor 2 belongs to the whole process: the capture is only sound while no other thread
// writes to it, which is why the tool runs at most one conversion per process (a batch runs each
// conversion in a child process of its own, see batch.h).
#ifndef SESSION_CONVERT_DIAGNOSTIC_CAPTURE_H
#define SESSION_CONVERT_DIAGNOSTIC_CAPTURE_H

#include <string>

namespace session_convert {

class DiagnosticCapture {
  public:
    // Redirects descriptor 2 into an anonymous temporary file. When no such file can be made,
    // nothing is redirected and the text goes where it always goes.
    DiagnosticCapture();
    // Restores descriptor 2.
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    // Restores descriptor 2 and returns everything written meanwhile.
    std::string finish();

  private:
    void restore();

    int m_saved_fd = -1;
    int m_capture_fd = -1;
};

}  // namespace session_convert

#endif
