#ifdef _WIN32

#include "interrupts.h"

#include <windows.h>

#include <csignal>

namespace session_convert {

namespace {

// The console handler is a plain function: it finds the listening object here.
std::atomic<Interrupts*> g_listening{nullptr};

}  // namespace

// A console control handler, which Windows calls on a new thread for each event.
struct Interrupts::Listener {
    explicit Listener(Interrupts& io_owner) {
        g_listening.store(&io_owner);
        SetConsoleCtrlHandler(&handle_event, TRUE);
    }

    ~Listener() {
        SetConsoleCtrlHandler(&handle_event, FALSE);
        g_listening.store(nullptr);
    }

    static BOOL WINAPI handle_event(DWORD in_event) {
        Interrupts* const owner = g_listening.load();
        if (owner == nullptr) {
            return FALSE;  // the default handler ends the process
        }
        switch (in_event) {
            case CTRL_C_EVENT:
                owner->interrupted(SIGINT);
                return TRUE;
            case CTRL_BREAK_EVENT:
                owner->interrupted(SIGBREAK);
                return TRUE;
            default:
                // The console closes, or the user logs off or the system shuts down: Windows
                // ends the process once the handler returns, whatever it answers.
                owner->interrupted(SIGTERM);
                return TRUE;
        }
    }
};

Interrupts::Interrupts() : m_listener(std::make_unique<Listener>(*this)) {}

Interrupts::~Interrupts() = default;

}  // namespace session_convert

#endif
