// Writing a mixer_session_report within the size its caller declared.
#ifndef MIXER_SESSION_CONVERSION_REPORT_WRITER_H
#define MIXER_SESSION_CONVERSION_REPORT_WRITER_H

#include "conversion/conversion_facts.h"
#include "conversion/sized_struct.h"

#include <mixer_session/convert_session.h>

#include <cstddef>
#include <cstdint>

namespace mixer_session {

// A stored version number as the report's 32-bit field gives it: as stored within -2147483647 to
// 2147483647, MIXER_SESSION_VERSION_OUT_OF_RANGE outside, so that the field never shows another
// version than the file holds.
std::int32_t report_version_number(std::int64_t in_stored) noexcept;

// Sets every field within in_report->size to "unknown": step none, versions and application
// types -1, codes 0, texts empty. Does nothing for a null report.
void clear_report(mixer_session_report* in_report) noexcept;

// Writes the facts and the outcome into the fields within in_report->size; the message is made
// one line. Does nothing for a null report.
void write_report(mixer_session_report* in_report, const ConversionFacts& in_facts,
                  const ConversionOutcome& in_outcome) noexcept;

// For a report written without taking memory (the outcome itself could not be built): the
// status's one-line message only.
void write_report_message(mixer_session_report* in_report, const char* in_message) noexcept;

}  // namespace mixer_session

#endif
