// Ctrl-C and its kin (SIGINT, SIGTERM, SIGHUP). The first signal asks to start nothing new: a
// library call in flight runs to its end (it either puts its result in place whole or leaves
// nothing), and the tool reports what it did. A second one ends the program at once, for a call
// that does not return (a file system that hangs); the library removes the temporary file such a
// call leaves the next time it converts into that folder. No handler runs on a conversion's
// thread: the signals are blocked everywhere and one thread waits for them.
#ifndef SESSION_CONVERT_INTERRUPTS_H
#define SESSION_CONVERT_INTERRUPTS_H

#include <signal.h>

#include <atomic>
#include <thread>

namespace session_convert {

// Blocks the signals in the calling thread, so in every thread started after it, and starts the
// thread that waits for them: construct it before any other thread. Its end stops the waiting
// thread and unblocks the signals; one that arrived and was not handled takes its ordinary
// effect then. Neither copied nor moved: the waiting thread refers to it.
class Interrupts {
  public:
    Interrupts();
    ~Interrupts();

    const std::atomic<bool>& stop() const { return m_stop; }
    // 128 + the first signal's number once one came; 0 before.
    int exit_status() const { return m_exit_status.load(); }

  private:
    Interrupts(Interrupts&&) = delete;
    void wait_for_signals();

    sigset_t m_previous_mask;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_exit_status{0};
    std::atomic<bool> m_closing{false};
    std::thread m_waiter;
};

}  // namespace session_convert

#endif
