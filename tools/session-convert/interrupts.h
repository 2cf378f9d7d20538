// Ctrl-C and its kin (SIGINT, SIGTERM, SIGHUP), turned into two flags that the conversions look
// at between their steps. The first signal asks to start nothing new: running conversions
// finish and are put in place. The second asks to put nothing more in place: conversions that
// are still running end by removing their temporary files once the library call returns. A third
// ends the program at once. No handler runs on a conversion's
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
    const std::atomic<bool>& abandon() const { return m_abandon; }
    // 128 + the first signal's number once one came; 0 before.
    int exit_status() const { return m_exit_status.load(); }

  private:
    Interrupts(Interrupts&&) = delete;
    void wait_for_signals();

    sigset_t m_previous_mask;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abandon{false};
    std::atomic<int> m_exit_status{0};
    std::atomic<bool> m_closing{false};
    std::thread m_waiter;
};

}  // namespace session_convert

#endif
