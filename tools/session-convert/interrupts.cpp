#include "interrupts.h"

#include <pthread.h>

#include <cstdlib>

namespace session_convert {

namespace {

// The signal the destructor sends to end the waiting thread.
constexpr int kWakeSignal = SIGUSR2;

sigset_t waited_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, kWakeSignal);
    return signals;
}

}  // namespace

Interrupts::Interrupts() {
    const sigset_t signals = waited_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &m_previous_mask);
    m_waiter = std::thread([this] { wait_for_signals(); });
}

Interrupts::~Interrupts() {
    m_closing.store(true);
    pthread_kill(m_waiter.native_handle(), kWakeSignal);
    m_waiter.join();
    pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
}

void Interrupts::wait_for_signals() {
    const sigset_t signals = waited_signals();
    for (;;) {
        int signal_number = 0;
        if (sigwait(&signals, &signal_number) != 0) {
            continue;
        }
        if (m_closing.load()) {
            return;
        }
        if (signal_number == kWakeSignal) {
            continue;
        }
        if (!m_stop.exchange(true)) {
            m_exit_status.store(128 + signal_number);
        } else {
            // A second: a library call that does not return must not keep the user waiting.
            // Ending here is as safe as being killed: the library's result is in place whole
            // or not at all.
            std::_Exit(m_exit_status.load());
        }
    }
}

}  // namespace session_convert
