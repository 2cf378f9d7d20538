// What a conversion learns and how it ends, as plain data: the facts it records on its way, and the
// outcome the report is written from.
#ifndef MIXER_SESSION_CONVERSION_CONVERSION_FACTS_H
#define MIXER_SESSION_CONVERSION_CONVERSION_FACTS_H

#include <mixer_session/convert_session.h>

#include <cstdint>
#include <string>

namespace mixer_session {

// A schema version as stored in info: SQLite's 64-bit integers, read whole, so that a stored value
// outside 32 bits is never taken for another one. -1 stands for a query that yielded no row.
struct SchemaVersion {
    std::int64_t major;
    std::int64_t minor;
};

// What the step frame caught from the access layer: its error items, the codes SQLite held
// for the connection at that moment, and the diagnostic text.
struct StepFailure {
    bool failed = false;
    std::string function;
    std::string sql;
    std::string message;
    std::string diagnostic;
    int code = 0;           // the primary result code of the error items
    int extended_code = 0;  // SQLite's extended result code
    int system_errno = 0;   // the operating system's error of the last I/O failure, or 0
};

// Everything a conversion learnt, filled as it goes; what it did not reach stays unknown (-1).
struct ConversionFacts {
    // The conversion works on the source's own file or entry.
    bool in_place = false;
    mixer_session_step step = MIXER_SESSION_STEP_NONE;
    SchemaVersion version_before{-1, -1};
    SchemaVersion version_after{-1, -1};
    std::int64_t application_type_before = -1;
    std::int64_t application_type_after = -1;
    // The failure a rolled-back step caught.
    StepFailure step_failure;
};

struct ConversionOutcome {
    mixer_session_status status = MIXER_SESSION_INTERNAL_ERROR;
    int sqlite_code = 0;  // extended
    int os_error = 0;
    std::string failed_call;
    std::string sql;
    std::string message;  // may hold line breaks; the report makes it one line
    std::string diagnostic;
};

}  // namespace mixer_session

#endif
