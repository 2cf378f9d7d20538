// Schema versions as the tool reads, parses and shows them, and the rule that picks the migration
// step a conversion runs.
#ifndef SESSION_CONVERT_SCHEMA_VERSION_H
#define SESSION_CONVERT_SCHEMA_VERSION_H

#include <cstdint>
#include <optional>
#include <string>

namespace session_convert {

// A session's schema version as the library reads it: -1 in both numbers when table info holds
// no row.
struct SchemaVersion {
    std::int32_t major = -1;
    std::int32_t minor = -1;

    bool operator==(const SchemaVersion& other) const {
        return major == other.major && minor == other.minor;
    }
    bool operator!=(const SchemaVersion& other) const { return !(*this == other); }
    bool has_row() const { return !(major == -1 && minor == -1); }
};

// "1.3"; "none" for a session without a version row.
std::string to_text(const SchemaVersion& in_version);
// "1.3", "none" or "unknown" (the version could not be read).
std::string to_text(const std::optional<SchemaVersion>& in_version);

// Parses "MAJOR.MINOR" (two non-negative decimal numbers that fit 32 bits); nothing otherwise.
std::optional<SchemaVersion> parse_version(const std::string& in_text);

// The migration step a conversion runs, chosen by the session's version and the requested one.
enum class Step { upgrade, downgrade, default_migration };

// The 1.3 -> 2.0 pair runs the upgrade, 2.0 -> 1.3 the downgrade, every other pair the default
// migration.
Step step_for(const SchemaVersion& in_current, const SchemaVersion& in_requested);

// "upgrade", "downgrade", "default-migration": the names JSON output uses.
std::string step_id(Step in_step);
// "the upgrade step (1.3 -> 2.0)" and the like, for sentences.
std::string step_phrase(Step in_step);

}  // namespace session_convert

#endif
