/*
 * Converts schema versions between text, number pairs and the fields of the library's report, and
 * gives migration steps their names. Text is parsed strictly, and an empty optional stands for
 * whatever is malformed or unknown. Report fields are 32 bits wide while stored versions have 64,
 * so report_number_of maps a stored number to its report form, and the longer version_of_report
 * uses it to check a version read from the file against the report.
 */
#include "schema_version.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

namespace session_convert {

namespace {

// A run of at most ten decimal digits that fits a non-negative 32-bit number: no sign, no space.
std::optional<std::int32_t> parse_number(std::string_view in_digits) {
    std::uint32_t value = 0;
    const char* const end = in_digits.data() + in_digits.size();
    const auto [stop, error] = std::from_chars(in_digits.data(), end, value);
    // Reading into an unsigned type rules out a minus sign. "2147483648" parses but exceeds the
    // signed limit, "3x" stops before the end, an empty text sets error, and eleven digits are
    // refused even if leading zeros keep the value small.
    if (in_digits.size() > 10 || error != std::errc() || stop != end ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string to_text(const SchemaVersion& in_version) {
    // Only -1 in both numbers means no row; a stored -1 and 0 prints as "-1.0".
    if (!in_version.has_row()) {
        return "none";
    }
    return std::to_string(in_version.major) + "." + std::to_string(in_version.minor);
}

std::string to_text(const std::optional<SchemaVersion>& in_version) {
    return in_version ? to_text(*in_version) : "unknown";
}

std::optional<SchemaVersion> parse_version(const std::string& in_text) {
    // Splits at the first dot: "1.3.0" leaves "3.0" as the minor part, which parse_number refuses.
    // "1.03" is read as 1.3.
    const std::string::size_type dot = in_text.find('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view text = in_text;
    const auto major = parse_number(text.substr(0, dot));
    const auto minor = parse_number(text.substr(dot + 1));
    if (!major || !minor) {
        return std::nullopt;
    }
    return SchemaVersion{*major, *minor};
}

bool is_known_target(const SchemaVersion& in_version) {
    return in_version == kVersion13 || in_version == kVersion20;
}

bool satisfies(const SchemaVersion& in_version, const SchemaVersion& in_target) {
    // One-way: 2.1 satisfies a request for 2.0, but 2.0 does not satisfy one for 2.1.
    return in_version == in_target || (in_target == kVersion20 && in_version == kUpgradeStamp);
}

std::optional<Step> step_of_report(std::int32_t in_step) {
    // The range is checked before the cast because the name functions below index kStepNames with
    // the step unchecked.
    const bool known =
        in_step >= MIXER_SESSION_STEP_UPGRADE && in_step <= MIXER_SESSION_STEP_DEFAULT;
    return known ? std::optional<Step>(static_cast<Step>(in_step)) : std::nullopt;
}

std::optional<std::int64_t> known_number(std::int64_t in_number) {
    return in_number >= 0 ? std::optional<std::int64_t>(in_number) : std::nullopt;
}

std::optional<SchemaVersion> version_of_report(std::int32_t in_major, std::int32_t in_minor) {
    if (in_major < 0 || in_minor < 0) {
        return std::nullopt;
    }
    return SchemaVersion{in_major, in_minor};
}

std::optional<SchemaVersion> version_of_report(std::int32_t in_major, std::int32_t in_minor,
                                               const std::optional<SchemaVersion>& in_read) {
    const bool major_out = in_major == MIXER_SESSION_VERSION_OUT_OF_RANGE;
    const bool minor_out = in_minor == MIXER_SESSION_VERSION_OUT_OF_RANGE;
    if (!major_out && !minor_out) {
        return version_of_report(in_major, in_minor);
    }
    if (!in_read) {
        return std::nullopt;
    }
    // With 3000000000 and 0 stored, the report holds the marker and 0, and in_read is accepted
    // because it maps to the same pair. Had the file's minor become 1 since, the result would be
    // nothing.
    if (report_number_of(in_read->major) != in_major ||
        report_number_of(in_read->minor) != in_minor) {
        return std::nullopt;
    }
    return in_read;
}

std::int32_t report_number_of(std::int64_t in_stored) {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
    // The lower bound is -2147483647, so -2147483648 becomes the marker too although it would fit
    // 32 bits.
    if (in_stored < -kLargest || in_stored > kLargest) {
        return MIXER_SESSION_VERSION_OUT_OF_RANGE;
    }
    return static_cast<std::int32_t>(in_stored);
}

// Indexed by Step: the name JSON uses, the phrase for sentences and the name in a result line
// (none reads as the default migration, which is what runs when the library reads no version).
constexpr const char* kStepNames[][3] = {
    {"default-migration", "the default migration", "default migration"},
    {"upgrade", "the upgrade step (1.3 -> 2.0)", "upgrade"},
    {"downgrade", "the downgrade step (2.0 -> 1.3)", "downgrade"},
    {"default-migration", "the default migration", "default migration"},
};

std::string step_id(Step in_step) {
    return kStepNames[static_cast<int>(in_step)][0];
}

std::string step_phrase(Step in_step) {
    return kStepNames[static_cast<int>(in_step)][1];
}

std::string step_name(Step in_step) {
    return kStepNames[static_cast<int>(in_step)][2];
}

}  // namespace session_convert
