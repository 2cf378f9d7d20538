// Ctrl-C and its kin (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C, Ctrl-Break and the
// console's close, logoff and shutdown events). The first sets stop(): the library calls in
// flight read it through their progress callback and end cancelled (each destination as it
// was, nothing left beside it), no new one starts, and the tool reports what it did. A second
// one ends the program at once, for a call that does not return (a file system that hangs); the
// library removes the temporary file such a call leaves the next time it converts into that
// folder. No handler runs on a conversion's thread: POSIX blocks the signals everywhere and one
// thread waits for them; Windows calls its console handler on a thread of its own.
#ifndef SESSION_CONVERT_INTERRUPTS_H
#define SESSION_CONVERT_INTERRUPTS_H

#include <atomic>
#include <memory>

namespace session_convert {

// Listens from construction to destruction; construct it before any other thread (POSIX: the
// signals are blocked in the calling thread, so in every thread started after it). Its end stops
// listening; a POSIX signal that arrived and was not handled takes its ordinary effect then.
// Neither copied nor moved: the listener refers to it.
class Interrupts {
  public:
    Interrupts();
    ~Interrupts();

    // Set by the first interrupt: cancel what runs, start nothing new.
    const std::atomic<bool>& stop() const { return m_stop; }
    // 128 + the first signal's number once one came (Windows: SIGINT's for Ctrl-C, SIGBREAK's for
    // Ctrl-Break, SIGTERM's for the console's end); 0 before.
    int exit_status() const { return m_exit_status.load(); }

  private:
    Interrupts(Interrupts&&) = delete;
    // The first interrupt sets stop() and the exit status; a second ends the process with it.
    void interrupted(int in_signal_number);

    // How the system's interrupts reach interrupted(): a thread or a console handler.
    struct Listener;
    friend struct Listener;

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_exit_status{0};
    std::unique_ptr<Listener> m_listener;
};

}  // namespace session_convert

#endif
