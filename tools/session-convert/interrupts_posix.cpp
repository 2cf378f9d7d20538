/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of Interrupts::interrupted on an ordinary thread,
 * where the limits on signal handlers do not apply. The constructor blocks the signals and starts
 * the thread; the destructor wakes it, joins it and restores the mask. Threads inherit the mask,
 * so an Interrupts must exist before the threads that should leave these signals alone.
 */
#ifndef _WIN32

#include "interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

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

// A thread that waits for the blocked signals with sigwait.
struct Interrupts::Listener {
    explicit Listener(Interrupts& io_owner) {
        const sigset_t signals = waited_signals();
        pthread_sigmask(SIG_BLOCK, &signals, &previous_mask);
        waiter = std::thread([this, &io_owner] { wait_for_signals(io_owner); });
    }

    ~Listener() {
        // Set before the wake signal, so the waiter finds it true on return from sigwait.
        closing.store(true);
        pthread_kill(waiter.native_handle(), kWakeSignal);
        waiter.join();
        pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    }

    void wait_for_signals(Interrupts& io_owner) {
        const sigset_t signals = waited_signals();
        for (;;) {
            int signal_number = 0;
            if (sigwait(&signals, &signal_number) != 0) {
                continue;
            }
            // Checked before the number: a SIGINT taken during closing is dropped.
            if (closing.load()) {
                return;
            }
            if (signal_number != kWakeSignal) {
                io_owner.interrupted(signal_number);
            }
        }
    }

    sigset_t previous_mask;
    std::atomic<bool> closing{false};
    std::thread waiter;
};

Interrupts::Interrupts() : m_listener(std::make_unique<Listener>(*this)) {}

Interrupts::~Interrupts() = default;

}  // namespace session_convert

#endif
