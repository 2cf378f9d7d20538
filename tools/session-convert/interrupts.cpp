#include "interrupts.h"

#include "system_services.h"

#include <cstdlib>

namespace session_convert {

void Interrupts::interrupted(int in_signal_number) {
    if (!m_stop.exchange(true)) {
        m_exit_status.store(128 + in_signal_number);
        return;
    }
    // A second: a library call that does not return must not keep the user waiting. Ending here
    // is as safe as being killed: the library's result is in place whole or not at all.
    restore_console();
    std::_Exit(m_exit_status.load());
}

}  // namespace session_convert
