// How a conversion ended, in the terms of mixer_session_convert: a status and the facts of the
// failure, from the facts the conversion recorded and the error that left it.
#ifndef MIXER_SESSION_CONVERSION_CONVERSION_OUTCOME_H
#define MIXER_SESSION_CONVERSION_CONVERSION_OUTCOME_H

#include "conversion/conversion_run.h"

#include <mixer_session/convert_session.h>

#include <string>

namespace mixer_session {

// The outcome of a conversion that returned: committed, or a step that rolled back.
ConversionOutcome outcome_of_return(bool in_committed, const ConversionFacts& in_facts);

// The same outcome without its texts, made without taking memory.
ConversionOutcome bare_outcome_of_return(bool in_committed,
                                         const ConversionFacts& in_facts) noexcept;

// The outcome of the error being handled; call it from a catch block only. in_source and
// in_destination are the conversion's paths, which the refusals name.
ConversionOutcome outcome_of_current_error(const char* in_source, const char* in_destination);

}  // namespace mixer_session

#endif
