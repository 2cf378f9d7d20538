// Schema versions as the tool parses and shows them, and the names of the library's migration
// steps.
#ifndef SESSION_CONVERT_SCHEMA_VERSION_H
#define SESSION_CONVERT_SCHEMA_VERSION_H

#include <mixer_session/convert_session.h>

#include <cstdint>
#include <optional>
#include <string>

namespace session_convert {

// A session's schema version as the library reads it: two 64-bit integers, as SQLite stores
// them; -1 in both numbers when table info holds no row. A version the tool asks for fits 32 bits.
struct SchemaVersion {
    std::int64_t major = -1;
    std::int64_t minor = -1;

    constexpr bool operator==(const SchemaVersion& other) const {
        return major == other.major && minor == other.minor;
    }
    constexpr bool has_row() const { return !(major == -1 && minor == -1); }
};

// The versions the library converts to: a 1.3 session asked for 2.0 is upgraded (and stamped
// 2.1), a 2.0 session asked for 1.3 is downgraded; every other request runs the default
// migration, which keeps the version.
constexpr SchemaVersion kVersion13{1, 3};
constexpr SchemaVersion kVersion20{2, 0};
// What the upgrade writes into info.
constexpr SchemaVersion kUpgradeStamp{2, 1};

// Whether --to may ask for the version: 1.3 or 2.0.
bool is_known_target(const SchemaVersion& in_version);

// Whether a session at in_version is what a request for in_target asks for: the same version,
// or 2.1 for 2.0 (the upgrade's stamp).
bool satisfies(const SchemaVersion& in_version, const SchemaVersion& in_target);

// "1.3"; "none" for a session without a version row.
std::string to_text(const SchemaVersion& in_version);
// "1.3", "none" or "unknown" (the version could not be read).
std::string to_text(const std::optional<SchemaVersion>& in_version);

// Parses "MAJOR.MINOR" (two non-negative decimal numbers that fit 32 bits); nothing otherwise.
std::optional<SchemaVersion> parse_version(const std::string& in_text);

// The migration step the library ran, as its report gives it: the library's own enumeration, whose
// values the tool only names. The library alone chooses the step.
using Step = mixer_session_step;

// The step of a report's step field; nothing for none or a value the tool does not know.
std::optional<Step> step_of_report(std::int32_t in_step);

// "upgrade", "downgrade", "default-migration": the names JSON output uses.
std::string step_id(Step in_step);
// "the upgrade step (1.3 -> 2.0)" and the like, for sentences.
std::string step_phrase(Step in_step);
// "upgrade", "downgrade", "default migration": the step's name in a result line.
std::string step_name(Step in_step);

// A number the library gives as -1 where it is not known (a count, an application type): nothing
// for a negative one.
std::optional<std::int64_t> known_number(std::int64_t in_number);

// The version of a report's pair of fields; nothing when the library did not know it (-1, -1
// with a known file means "no row", which the library reports as unknown too).
std::optional<SchemaVersion> version_of_report(std::int32_t in_major, std::int32_t in_minor);

// A stored version number as the library's report gives it: itself within -2147483647 to
// 2147483647, MIXER_SESSION_VERSION_OUT_OF_RANGE outside.
std::int32_t report_number_of(std::int64_t in_stored);

// The same, for a file the tool has read itself (in_read; nothing when it could not): a number
// the report cannot hold (MIXER_SESSION_VERSION_OUT_OF_RANGE) is taken from in_read. That holds
// only when in_read agrees with the report on every number, those out of the report's range
// included; otherwise the version is unknown.
std::optional<SchemaVersion> version_of_report(std::int32_t in_major, std::int32_t in_minor,
                                               const std::optional<SchemaVersion>& in_read);

}  // namespace session_convert

#endif
