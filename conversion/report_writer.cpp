/*
 * Copies the result of a conversion into the fixed-size report struct that the caller owns,
 * turning wide version numbers and long texts into what its fields can hold. The facts go through
 * one helper, which serves both to clear a report and to fill it. A caller may pass no report: the
 * functions that clear or write one then do nothing.
 */
#include "conversion/report_writer.h"

#include <cstdint>
#include <cstring>

namespace mixer_session {

namespace {

using Report = mixer_session_report;

bool is_continuation_byte(char in_byte) noexcept {
    // UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while the lead byte
    // 0xC3 gives 0xC0.
    return (static_cast<unsigned char>(in_byte) & 0xC0) == 0x80;
}

void put_facts(Report* in_report, const ConversionFacts& in_facts) noexcept {
    put_number(in_report, &Report::step, static_cast<std::int32_t>(in_facts.step));
    put_number(in_report, &Report::major_before,
               report_version_number(in_facts.version_before.major));
    put_number(in_report, &Report::minor_before,
               report_version_number(in_facts.version_before.minor));
    put_number(in_report, &Report::major_after,
               report_version_number(in_facts.version_after.major));
    put_number(in_report, &Report::minor_after,
               report_version_number(in_facts.version_after.minor));
    put_number(in_report, &Report::application_type_before, in_facts.application_type_before);
    put_number(in_report, &Report::application_type_after, in_facts.application_type_after);
}

}  // namespace

std::int32_t report_version_number(std::int64_t in_stored) noexcept {
    constexpr std::int64_t kLargest = INT32_MAX;
    // The range is symmetric, so -2147483648 counts as out of range although an int32 could hold
    // it.
    if (in_stored < -kLargest || in_stored > kLargest) {
        return MIXER_SESSION_VERSION_OUT_OF_RANGE;
    }
    return static_cast<std::int32_t>(in_stored);
}

std::size_t fitting_length(const char* in_text, std::size_t in_length,
                           std::size_t in_capacity) noexcept {
    if (in_capacity == 0) {
        return 0;
    }
    // The comparison is strict to leave a byte for the terminator: 8 bytes do not fit a capacity
    // of 8.
    if (in_length < in_capacity) {
        return in_length;
    }
    std::size_t cut = in_capacity - 1;
    // A UTF-8 character is at most four bytes: stepping back over up to three continuation
    // bytes reaches the lead byte of the character the cut would split, which then goes too.
    for (int step = 0; step < 3 && cut > 0 && is_continuation_byte(in_text[cut]); ++step) {
        --cut;
    }
    return cut;
}

void clear_report(Report* in_report) noexcept {
    if (in_report == nullptr) {
        return;
    }
    // Default-made facts supply the cleared values, so they follow whatever ConversionFacts starts
    // with.
    put_facts(in_report, ConversionFacts());
    put_number(in_report, &Report::sqlite_code, std::int32_t{0});
    put_number(in_report, &Report::os_error, std::int32_t{0});
    put_text(in_report, &Report::failed_call, "", 0);
    put_text(in_report, &Report::sql, "", 0);
    put_text(in_report, &Report::message, "", 0);
    put_text(in_report, &Report::diagnostic, "", 0);
}

void write_report(Report* in_report, const ConversionFacts& in_facts,
                  const ConversionOutcome& in_outcome) noexcept {
    if (in_report == nullptr) {
        return;
    }
    put_facts(in_report, in_facts);
    put_number(in_report, &Report::sqlite_code, std::int32_t{in_outcome.sqlite_code});
    put_number(in_report, &Report::os_error, std::int32_t{in_outcome.os_error});
    put_text(in_report, &Report::failed_call, in_outcome.failed_call);
    put_text(in_report, &Report::sql, in_outcome.sql);
    put_text(in_report, &Report::message, in_outcome.message);
    make_one_line(in_report, &Report::message);
    put_text(in_report, &Report::diagnostic, in_outcome.diagnostic);
}

void write_report_message(Report* in_report, const char* in_message) noexcept {
    if (in_report == nullptr) {
        return;
    }
    // Only the message is replaced; the other fields keep their values. in_message must not be
    // null, since strlen reads it.
    put_text(in_report, &Report::message, in_message, std::strlen(in_message));
    make_one_line(in_report, &Report::message);
}

}  // namespace mixer_session
