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

// Converts in_source into in_destination, recording the facts on the way into out_facts; a
// failed step's diagnostic text goes to in_sink. Returns whether the step committed. Only a
// committed result reaches the destination: every failure and rollback of a private copy leaves
// the destination as it was, for the caller's DestinationPolicy to settle. Each error carries the
// status it means (conversion_error.h).
bool run_conversion(const char* in_source, const char* in_destination,
                    std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                    ConversionFacts& out_facts, DiagnosticSink in_sink,
                    const ConversionOptions& in_options = ConversionOptions());

}  // namespace mixer_session

#endif
