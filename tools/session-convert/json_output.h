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

// {"major": 1, "minor": 3}, or null.
nlohmann::ordered_json version_json(const std::optional<SchemaVersion>& in_version);

// A conversion: source, destination, status, exit_code, step, version_before, version_after,
// message, diagnostic.
nlohmann::ordered_json outcome_json(const ConvertOutcome& in_outcome);

// The inverse, for a batch reading what its child processes report; nothing when the object
// lacks a field.
std::optional<ConvertOutcome> outcome_from_json(const nlohmann::ordered_json& in_object);

// What `info --to` found on the temporary copy.
struct ConversionPreview {
    SchemaVersion target;
    std::optional<Step> step;
    // "converted", "rolled-back" or "error"
    Status status = Status::error;
    std::optional<SchemaVersion> version_after;
    TableChanges changes;
    std::string message;
    std::string diagnostic;
};

// A session: file, schema_version, application_type, looks_like, tables and, with a preview,
// conversion.
nlohmann::ordered_json session_json(const std::string& in_path, const SessionFacts& in_session,
                                    const std::optional<ConversionPreview>& in_preview);

// {"file": ..., "status": "error", "exit_code": 3, "message": ...} for a file that cannot be read.
nlohmann::ordered_json read_error_json(const std::string& in_path, const std::string& in_message);

}  // namespace session_convert

#endif
