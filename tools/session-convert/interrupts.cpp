#include "interrupts.h"

#include "commands.h"
#include "system_services.h"

#include <cstdlib>

namespace session_convert {

void Interrupts::interrupted(int in_signal_number) {
    int none = 0;
    if (m_exit_status.compare_exchange_strong(none, kExitSignal + in_signal_number)) {
        // The status first: a conversion that sees stop() ends at once, and the tool's exit
        // status must then be this one already.
        m_stop.store(true);
        return;
    }
    // A second: a library call that does not return must not keep the user waiting. Ending here
    // is as safe as being killed: the library's result is in place whole or not at all.
    restore_console();
    std::_Exit(m_exit_status.load());
}

}  // namespace session_convert
