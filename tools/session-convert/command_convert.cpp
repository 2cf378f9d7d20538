#include "commands.h"

#include "conversion.h"
#include "json_output.h"

#include <signal.h>

#include <iostream>

namespace session_convert {

namespace {

// Holds back interrupts while a conversion runs, so that it is never cut off between the
// library's commit and the move of its result into place; an interrupt that arrived meanwhile
// takes effect once the outcome is reported.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigprocmask(SIG_BLOCK, &held, &m_previous);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t m_previous;
};

}  // namespace

void report(const std::string& in_message) {
    std::cerr << "session-convert: " << in_message << std::endl;
}

int run_convert_command(const ConvertArguments& in_arguments, const OutputOptions& in_output) {
    ConvertRequest request;
    request.source = in_arguments.source;
    request.destination =
        in_arguments.destination.empty() ? in_arguments.source : in_arguments.destination;
    request.target = in_arguments.target;
    request.application_type = in_arguments.application_type;
    request.force = in_arguments.force;
    request.in_place = in_arguments.in_place;

    const InterruptsHeld held;
    const ConvertOutcome outcome = convert_session(request);
    if (in_output.json) {
        std::cout << outcome_json(outcome).dump(2) << std::endl;
    } else if (outcome.status == Status::converted) {
        if (!in_output.quiet) {
            std::cout << outcome.message << std::endl;
        }
    } else {
        const bool has_diagnostic = !outcome.diagnostic.empty();
        report(outcome.message + (has_diagnostic && !in_output.verbose
                                      ? " (--verbose shows the library's diagnostic)"
                                      : ""));
        if (has_diagnostic && in_output.verbose) {
            std::cerr << outcome.diagnostic << std::flush;
        }
    }
    return exit_code_for(outcome.status);
}

}  // namespace session_convert
