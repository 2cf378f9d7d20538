// The JSON objects the tool prints with --json: one object per file, with stable field names
// (docs/cli.md lists them).
#ifndef SESSION_CONVERT_JSON_OUTPUT_H
#define SESSION_CONVERT_JSON_OUTPUT_H

#include "conversion.h"
#include "schema_diff.h"
#include "session_reader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace session_convert {

// A conversion: source, destination, status, exit_code (the status this file gives on its own,
// with in_strict as --strict counts it), step, version_before, version_after,
// application_type_before, application_type_after, message, warning, diagnostic.
nlohmann::ordered_json outcome_json(const ConvertOutcome& in_outcome, bool in_strict = false);

// What `info --to` found on the temporary copy.
struct ConversionPreview {
    SchemaVersion target;
    std::optional<Step> step;
    // "converted", "rolled-back", "error", or "cancelled" by an interrupt
    Status status = Status::error;
    std::optional<SchemaVersion> version_after;
    // An earlier run already migrated the session: nothing to do, no error.
    bool already_migrated = false;
    // Whether there is a trial to show: not when no scratch folder could be made (the message says
    // why; it is an error), when the trial was cancelled, or for an already migrated session.
    bool tried = true;
    TableChanges changes;
    ObjectChanges objects;
    std::string message;
    std::string diagnostic;
    // The failure's facts for --verbose (failure_lines).
    std::string details;
};

// A session: file, status, exit_code (in_exit_status, the command's), schema_version,
// application_type, looks_like, tables and, with a preview, conversion.
nlohmann::ordered_json session_json(const std::string& in_path, const SessionFacts& in_session,
                                    const std::optional<ConversionPreview>& in_preview,
                                    int in_exit_status);

// The object as text: names are escaped (escape.h), and any other text that is not UTF-8 comes
// out with U+FFFD in place of its bad bytes rather than ending the program.
std::string json_text(const nlohmann::ordered_json& in_object, int in_indent = -1);

// {"file": ..., "status": "error", "exit_code": ..., "message": ...} for a file that cannot be
// read.
nlohmann::ordered_json read_error_json(const std::string& in_path, const std::string& in_message,
                                       int in_exit_status);

}  // namespace session_convert

#endif
