// One conversion with the facts it leaves: the routine both exported entry points wrap.
#ifndef MIXER_SESSION_CONVERSION_CONVERSION_RUN_H
#define MIXER_SESSION_CONVERSION_CONVERSION_RUN_H

#include "conversion/session_converter.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mixer_session {

// What a caller may ask beyond the plain conversion (see mixer_session_option_flag).
struct ConversionOptions {
    bool keep_application_type = false;
    bool no_replace = false;
    bool keep_destination_on_failure = false;
    bool in_place_guarded = false;
    // A source that is missing, unreadable, busy or no regular file leaves the destination
    // untouched. mixer_session_convert sets it always; KVTR_ConvertSession keeps its documented
    // rule that a missing source takes the old destination with it.
    bool source_failure_keeps_destination = false;
};

// no_replace: something stands at the destination, or came to stand there during the conversion.
class destination_exists_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// in_place_guarded: the source changed, or another connection used it, during the conversion.
class source_changed_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Converts in_source into in_destination as KVTR_ConvertSession documents it, recording the
// facts on the way into out_facts; a failed step's diagnostic text goes to in_sink. Returns
// whether the step committed; errors outside the step leave the call unchanged, after the facts
// known by then are recorded.
bool run_conversion(const char* in_source, const char* in_destination,
                    std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                    ConversionFacts& out_facts, DiagnosticSink in_sink,
                    const ConversionOptions& in_options = ConversionOptions());

}  // namespace mixer_session

#endif
