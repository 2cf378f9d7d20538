// Unit tests of session-convert's parts: version parsing, the escaping of names, the batch plan
// (whose already-migrated skip asks the library), the choices passed to the library, the
// comparison of a session before and after, the messages built from a report, the operating
// system's errors as the messages see them, and the progress lines.
#include "batch_plan.h"
#include "conversion.h"
#include "escape.h"
#include "json_output.h"
#include "messages.h"
#include "progress.h"
#include "schema_diff.h"
#include "schema_version.h"
#include "support/test_support.h"
#include "system_services.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace session_convert {
namespace {

// The table walks the limits of a "major.minor" text. Leading zeros are fine up to ten digits in a
// number, so "0000000002.0" is 2.0, while an eleventh digit is refused even though the value is
// still 2. Signs, spaces, a missing half and a third number give nothing.
TEST(VersionParsing, AcceptsTwoNumbersThatFit32BitsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<SchemaVersion> expected;
    };
    // 2147483647 is the largest value that passes. 4294967298 is 2^32 + 2 and has just ten digits,
    // so the length limit does not stop it; a parser that cut it to 32 bits would read it as 2 and
    // accept the text as version 2.0.
    const std::vector<Case> cases = {
        {"2.0", SchemaVersion{2, 0}},
        {"1.3", SchemaVersion{1, 3}},
        {"02.10", SchemaVersion{2, 10}},
        {"2147483647.0", SchemaVersion{2147483647, 0}},
        {"0000000002.0", SchemaVersion{2, 0}},
        {"00000000002.0", std::nullopt},
        {"2147483648.0", std::nullopt},
        {"4294967298.0", std::nullopt},
        {"", std::nullopt},
        {"2", std::nullopt},
        {"2.", std::nullopt},
        {".0", std::nullopt},
        {"-1.0", std::nullopt},
        {"+1.0", std::nullopt},
        {" 2.0", std::nullopt},
        {"2.0.1", std::nullopt},
        {"a.b", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
    }
}

// The report holds plain integers, so a step must be recognised before it is used: the "none"
// value and a number that names no step, such as 42, both become an empty optional. A version with
// a negative half is unknown as a whole, which is why -1 and 3 print as "unknown" and not as a
// partial version.
TEST(VersionParsing, ReportFieldsMapToStepsAndVersions) {
    EXPECT_EQ(step_of_report(MIXER_SESSION_STEP_UPGRADE), MIXER_SESSION_STEP_UPGRADE);
    EXPECT_EQ(step_of_report(MIXER_SESSION_STEP_DOWNGRADE), MIXER_SESSION_STEP_DOWNGRADE);
    EXPECT_EQ(step_of_report(MIXER_SESSION_STEP_DEFAULT), MIXER_SESSION_STEP_DEFAULT);
    EXPECT_EQ(step_of_report(MIXER_SESSION_STEP_NONE), std::nullopt);
    EXPECT_EQ(step_of_report(42), std::nullopt);
    EXPECT_EQ(version_of_report(2, 1), (SchemaVersion{2, 1}));
    EXPECT_EQ(version_of_report(-1, -1), std::nullopt);
    EXPECT_EQ(to_text(version_of_report(-1, 3)), "unknown");
}

TEST(VersionParsing, ReportNumbersOutOfRangeComeFromTheFileOnlyWhenBothAgree) {
    constexpr std::int32_t kOut = MIXER_SESSION_VERSION_OUT_OF_RANGE;
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. Cut to the report's width this version
    // would pass for 1.3, a real version, which is the mix-up these cases guard against.
    const SchemaVersion wide{4294967297LL, 3};
    struct Case {
        std::int32_t major;
        std::int32_t minor;
        std::optional<SchemaVersion> read;
        std::optional<SchemaVersion> expected;
    };
    // The version read from the file is taken when it explains the report exactly: where the
    // report says out of range the file's number must itself not fit, and the other number must be
    // equal. So 4294967297.3 answers (out, 3), but 1.3 does not, since 1 would have fitted, nor
    // does 4294967297.4, since the minor differs. With both numbers out of range, 4294967297.3
    // fails because its 3 fits.
    const std::vector<Case> cases = {
        {kOut, 3, wide, wide},
        {3, kOut, SchemaVersion{3, 4294967296LL}, SchemaVersion{3, 4294967296LL}},
        {kOut, 0, SchemaVersion{-4294967295LL, 0}, SchemaVersion{-4294967295LL, 0}},
        {kOut, 3, SchemaVersion{-2147483647LL - 1, 3}, SchemaVersion{-2147483647LL - 1, 3}},
        // The file could not be read, or changed between the read and the call.
        {kOut, 3, std::nullopt, std::nullopt},
        {kOut, 3, SchemaVersion{1, 3}, std::nullopt},
        {kOut, 3, SchemaVersion{4294967297LL, 4}, std::nullopt},
        {kOut, kOut, wide, std::nullopt},
        // Numbers the report holds are the report's, by its own rule (a negative one is unknown).
        {1, 3, wide, SchemaVersion{1, 3}},
        {2147483647, -2147483647, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_of_report(c.major, c.minor, c.read), c.expected)
            << c.major << "." << c.minor << " read as " << to_text(c.read);
    }
    // The range that a report number can carry is symmetric, from -2147483647 to 2147483647. The
    // lowest 32-bit value, -2147483648, is already reported as out of range, although the type
    // could hold it.
    EXPECT_EQ(report_number_of(2147483647), 2147483647);
    EXPECT_EQ(report_number_of(-2147483647), -2147483647);
    EXPECT_EQ(report_number_of(-2147483648LL), kOut);
    EXPECT_EQ(report_number_of(2147483648LL), kOut);
    EXPECT_EQ(report_number_of(4294967297LL), kOut);
}

// The UTF-8 bytes of a code point below U+10000.
std::string utf8(char32_t in_code_point) {
    std::string text;
    if (in_code_point < 0x80) {
        text += static_cast<char>(in_code_point);
    } else if (in_code_point < 0x800) {
        text += static_cast<char>(0xC0 | (in_code_point >> 6));
        text += static_cast<char>(0x80 | (in_code_point & 0x3f));
    } else {
        // Traced for U+202E: the top four bits are 2, giving E2; the middle six are 0, giving 80;
        // the low six are 2E, giving AE. The result is the sequence E2 80 AE that the other tests
        // spell out by hand.
        text += static_cast<char>(0xE0 | (in_code_point >> 12));
        text += static_cast<char>(0x80 | ((in_code_point >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (in_code_point & 0x3f));
    }
    return text;
}

int hex_value(char in_digit) {
    if (in_digit >= '0' && in_digit <= '9') {
        return in_digit - '0';
    }
    return in_digit >= 'A' && in_digit <= 'F' ? in_digit - 'A' + 10 : -1;
}

// The escaped code point that "\u{NNNN}" at in_text[in_at] stands for, or nothing (0xFFFFFFFF)
// when no escape shown() writes starts there.
char32_t code_point_escape_at(std::string_view in_text, std::size_t in_at) {
    // The marker cannot collide with a result, because four hexadecimal digits reach 0xFFFF at
    // most.
    constexpr char32_t kNone = 0xFFFFFFFF;
    if (in_text.substr(in_at, 3) != "\\u{" || in_at + 8 > in_text.size() ||
        in_text[in_at + 7] != '}') {
        return kNone;
    }
    char32_t code_point = 0;
    for (std::size_t i = 3; i < 7; ++i) {
        const int digit = hex_value(in_text[in_at + i]);
        if (digit < 0) {
            return kNone;
        }
        // For the digits 202E the value grows as 2, 32, 514, 8238, and 8238 is 0x202E.
        code_point = code_point * 16 + static_cast<char32_t>(digit);
    }
    // Only the multi-byte ones: shown() writes the others as "\xNN".
    return code_point >= 0x80 && is_escaped_code_point(code_point) ? code_point : kNone;
}

// The inverse of shown(), by the escapes escape.h documents: what the reversibility of the escaping
// is checked against. Text that shown() cannot have written comes back as it is.
std::string unescape(std::string_view in_text) {
    std::string text;
    std::size_t at = 0;
    while (at < in_text.size()) {
        if (in_text[at] == '\\' && at + 1 < in_text.size() && in_text[at + 1] == '\\') {
            text += '\\';
            at += 2;
        } else if (in_text[at] == '\\' && at + 3 < in_text.size() && in_text[at + 1] == 'x' &&
                   hex_value(in_text[at + 2]) >= 0 && hex_value(in_text[at + 3]) >= 0) {
            // The two digits rebuild one raw byte, not a code point: "\x9B" gives 9 * 16 + 11 =
            // 155, the single byte 0x9B. This is how bytes that were not valid UTF-8 come back
            // unchanged.
            text += static_cast<char>(hex_value(in_text[at + 2]) * 16 + hex_value(in_text[at + 3]));
            at += 4;
        } else if (const char32_t code_point = code_point_escape_at(in_text, at);
                   code_point != 0xFFFFFFFF) {
            text += utf8(code_point);
            at += 8;
        } else {
            // A backslash that opens no complete escape also ends up here and is copied alone, so
            // the loop moves forward by at least one byte in every branch and must end.
            text += in_text[at++];
        }
    }
    return text;
}

// An invalid sequence yields its first byte as the code point, with length 1, however many bytes
// follow. The walk can then resume at the very next byte: after the bad E2 in E2 28 A1, the 28 is
// read as an ordinary "(" and is not swallowed.
TEST(Utf8, EachStepIsOneCodePointOrOneInvalidByte) {
    struct Case {
        std::string text;
        Utf8Step step;
    };
    // The refused sequences would decode to something if the checks were missing. C0 AF would give
    // 0x2F, a slash in two bytes; E0 9F BF would give 0x7FF, which fits in two bytes; F4 90 80 80
    // would give 0x110000, one past the last code point.
    const std::vector<Case> cases = {
        {"a", {U'a', 1, true}},
        {"\xc3\xa9", {0xE9, 2, true}},
        {"\xe2\x80\xae", {0x202E, 3, true}},
        {"\xf0\x9f\x8e\xb9", {0x1F3B9, 4, true}},
        {"\xf4\x8f\xbf\xbf", {0x10FFFF, 4, true}},
        {"\x80", {0x80, 1, false}},              // a continuation byte alone
        {"\xc0\xaf", {0xC0, 1, false}},          // overlong
        {"\xe0\x9f\xbf", {0xE0, 1, false}},      // overlong
        {"\xed\xa0\x80", {0xED, 1, false}},      // a surrogate
        {"\xf4\x90\x80\x80", {0xF4, 1, false}},  // past U+10FFFF
        {"\xe2\x82", {0xE2, 1, false}},          // cut short
        {"\xe2\x28\xa1", {0xE2, 1, false}},      // a second byte that continues nothing
        {"\xf0\x9f\x8e\x41", {0xF0, 1, false}},  // a last byte that continues nothing
        {"\xff", {0xFF, 1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.text));
        // Stepped into from the middle of a text, as the callers do.
        const Utf8Step step = utf8_step("x" + c.text, 1);
        EXPECT_EQ(step.code_point, c.step.code_point);
        EXPECT_EQ(step.length, c.step.length);
        EXPECT_EQ(step.valid, c.step.valid);
    }
}

// Valid UTF-8 passes through untouched, while a byte that belongs to no valid sequence is written
// as its own "\xNN". A surrogate in UTF-8 form therefore shows as three byte escapes and not as
// one code point escape.
TEST(Escaping, ShowsControlCharactersBadBytesAndBackslashesAsEscapes) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The backslash has to be doubled for the rest to be unambiguous: the typed text \x41 shows
    // with two backslashes, so it cannot be taken for an escaped byte. The name with a zero byte
    // is built with an explicit length, because a string made from the bare literal would end at
    // that byte.
    const std::vector<Case> cases = {
        {"plain.session", "plain.session"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"},
        {"a\nb", "a\\x0Ab"},
        {"tab\there", "tab\\x09here"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"literal \\x41", "literal \\\\x41"},
        {"lone \xff byte", "lone \\xFF byte"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"past max \xf4\x90\x80\x80", "past max \\xF4\\x90\\x80\\x80"},
        {std::string("nul\0in", 6), "nul\\x00in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown(c.text), c.shown);
        // Reading the shown text back must give the original bytes, which is a stronger check than
        // the expected text alone: it fails if two inputs were ever folded into one output.
        EXPECT_EQ(unescape(shown(c.text)), c.text);
#ifndef _WIN32
        // Quoting uses the path form of the escapes. On Windows that form leaves a backslash
        // single, so the cases with backslashes would not match there.
        EXPECT_EQ(quote_name(c.text), "'" + c.shown + "'");
#endif
    }
    // Two different names never look the same.
    EXPECT_NE(shown("a\\x0Ab"), shown("a\nb"));
}

// Paths are escaped like any text, except that on Windows the backslash separates names and stays
// single: a path shows as the user types it there.
TEST(Escaping, PathsKeepWindowsSeparators) {
#ifdef _WIN32
    const std::string folder_separator = "\\";
#else
    const std::string folder_separator = "\\\\";
#endif
    EXPECT_EQ(shown_path("C:\\sessions\\show.session"),
              "C:" + folder_separator + "sessions" + folder_separator + "show.session");
    // quote_name() follows the same separator rule as shown_path(), and the control byte next to
    // it is still escaped on both systems: keeping the separator single does not switch the other
    // escapes off.
    EXPECT_EQ(quote_name("a\\b\x1b"), "'a" + folder_separator + "b\\x1B'");
    EXPECT_EQ(shown_path("caf\xc3\xa9\xe2\x80\xae"), "caf\xc3\xa9\\u{202E}");
}

// For text of several lines the line feed and the tab stay, since they give it its layout. The
// carriage return is escaped even before a line feed: on a terminal it moves the cursor to the
// start of the line, where later text could cover what was already printed.
TEST(Escaping, BlocksKeepTheirLineBreaks) {
    EXPECT_EQ(shown_block("line one\n\tline two\r\n\xff"), "line one\n\tline two\\x0D\n\\xFF");
}

TEST(Escaping, C1ControlsAndBidiControlsAreEscapedAtTheEdgesOfEachRange) {
    struct Case {
        char32_t code_point;
        const char* shown;  // nullptr: shown as it is
    };
    // Each escaped range is tested at its ends together with the neighbours just outside, so a
    // bound that is off by one fails. U+0080 to U+009F is one such range, with U+00A0 the first
    // that stays. Code points below 0x80 use the byte form, such as "\x7F", and the others the
    // form with braces.
    const std::vector<Case> cases = {
        {0x0000, "\\x00"},     {0x001F, "\\x1F"},     {0x0020, nullptr},
        {0x007E, nullptr},     {0x007F, "\\x7F"},      // DEL
        {0x0080, "\\u{0080}"},                         // C1 controls
        {0x009B, "\\u{009B}"},                         // CSI
        {0x009F, "\\u{009F}"}, {0x00A0, nullptr},      // no-break space
        {0x061B, nullptr},     {0x061C, "\\u{061C}"},  // arabic letter mark
        {0x061D, nullptr},     {0x200D, nullptr},      // zero width joiner
        {0x200E, "\\u{200E}"},                         // left-to-right mark
        {0x200F, "\\u{200F}"},                         // right-to-left mark
        {0x2010, nullptr},     {0x2029, nullptr},      // paragraph separator
        {0x202A, "\\u{202A}"},                         // left-to-right embedding
        {0x202C, "\\u{202C}"},                         // pop directional formatting
        {0x202E, "\\u{202E}"},                         // right-to-left override
        {0x202F, nullptr},                             // narrow no-break space
        {0x2065, nullptr},     {0x2066, "\\u{2066}"},  // left-to-right isolate
        {0x2069, "\\u{2069}"},                         // pop directional isolate
        {0x206A, nullptr},
    };
    for (const Case& c : cases) {
        // The character is appended as a std::string, so the case of U+0000 keeps its zero byte in
        // the middle of the name and does not end it early.
        const std::string character = utf8(c.code_point);
        const std::string text = "a" + character + "b.session";
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase
                                        << static_cast<std::uint32_t>(c.code_point));
        // The predicate covers the single-byte controls too, although these are written in the
        // other notation. It answers whether a code point is escaped, not how.
        EXPECT_EQ(is_escaped_code_point(c.code_point), c.shown != nullptr);
        const std::string expected =
            "a" + (c.shown != nullptr ? std::string(c.shown) : character) + "b.session";
        EXPECT_EQ(shown(text), expected);
        // The block form can be compared with the same text because no case here is a line feed or
        // a tab, the two characters that it treats differently.
        EXPECT_EQ(shown_block(text), expected);
        EXPECT_EQ(quote_name(text), "'" + expected + "'");
        EXPECT_EQ(unescape(shown(text)), text);
    }
}

TEST(Escaping, CodePointEscapesAreReversibleAndNeverConfusedWithText) {
    // Some literals are split in two because a hexadecimal escape in C++ takes every hexadecimal
    // digit that follows it. Written in one piece, the 31 of "31m" would become part of the byte
    // 9B and the literal would not hold the intended bytes.
    const std::vector<std::string> texts = {
        "\xc2\x9b"
        "31m",  // U+009B then text: a CSI sequence
        "\xe2\x80\xae"
        "txt.exe",                           // U+202E: shows as exe.txt
        "\\u{202E}",                         // the escape's own text, literally
        "\\\xe2\x80\xae",                    // a backslash, then U+202E
        "\\u{0041}",                         // an escape shown() never writes
        "\\u{202e}",                         // lower-case digits: not an escape
        "\xc2\x9b\x9b",                      // U+009B, then a lone byte 0x9B
        "\x9b\xc2\x9b",                      // a lone 0x9B before U+009B
        "\xe2\x80",                          // U+202E cut short
        "\xe2\x81\xa6\xe2\x81\xa9\xc2\x80",  // isolate, pop, C1
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(shown(text));
        EXPECT_EQ(unescape(shown(text)), text);
        // No escaped code point is left raw: no C1 control or bidi control byte sequence.
        const std::string out = shown(text);
        // The search is for whole sequences and not for single bytes, because a byte such as 0x80
        // is also part of harmless characters that are shown as they are. Two come from each bidi
        // range in the list, and the C1 range is sampled at its start, its end and U+009B.
        for (const char* raw : {"\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\xe2\x80\xae", "\xe2\x80\xaa",
                                "\xe2\x81\xa6", "\xe2\x81\xa9"}) {
            EXPECT_EQ(out.find(raw), std::string::npos);
        }
    }
    EXPECT_EQ(shown("\xc2\x9b"
                    "31m"),
              "\\u{009B}31m");
    // The same number in two notations: the code point U+009B is written with braces and the stray
    // byte 0x9B with \x. If both used one form, the two-byte sequence and the lone byte could not
    // be told apart again.
    EXPECT_EQ(shown("\xc2\x9b\x9b"), "\\u{009B}\\x9B");
    EXPECT_EQ(shown("\\u{202E}"), "\\\\u{202E}");
    // Every pair of different texts stays different.
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            if (a != b) {
                EXPECT_NE(shown(a), shown(b));
            }
        }
    }
    // Text shown() cannot have written comes back as it is.
    EXPECT_EQ(unescape("\\u{0041}"), "\\u{0041}");
    EXPECT_EQ(unescape("\\u{202"), "\\u{202");
    EXPECT_EQ(unescape("\\u{202E"), "\\u{202E");
    EXPECT_EQ(unescape("\\u{00A0}"), "\\u{00A0}");
}

TEST(Escaping, JsonCarriesNamesEscapedAndNoRawControlsElsewhere) {
    const std::string name =
        "bad\xc2\x9b"
        "1m\xe2\x80\xae"
        "name";
    // The two fields take different routes. The file name is escaped before it enters the object,
    // so its backslashes are data that JSON doubles and a parser restores. The message goes in
    // raw, and json_text() has to deal with its controls while writing.
    nlohmann::ordered_json object = {{"file", shown(name)}, {"message", "raw " + name}};
    const std::string text = json_text(object, 2);
    for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae"}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
    const nlohmann::json parsed = nlohmann::json::parse(text);
    // Names: the text output's escapes.
    EXPECT_EQ(parsed["file"], "bad\\u{009B}1m\\u{202E}name");
    // Other text: JSON escapes, the same string for a parser.
    EXPECT_EQ(parsed["message"], "raw " + name);
    // The parsed value alone would not prove this, since a raw control in the JSON text would
    // parse to the same string. The output is therefore searched for JSON's own form, four
    // lower-case digits without braces, unlike the escapes used for names.
    EXPECT_NE(text.find("raw bad\\u009b1m\\u202ename"), std::string::npos) << text;
}

class BatchPlanTest : public ::testing::Test {
  protected:
    // Turns names relative to the temporary folder into full paths, for the inputs and for the
    // output folder. It creates nothing: an input exists only if the test made it first, and "out"
    // is absent unless a test puts a file in it.
    BatchOptions options_for(std::vector<std::string> in_inputs) {
        BatchOptions options;
        for (std::string& input : in_inputs) {
            input = m_dir.file(input);
        }
        options.inputs = std::move(in_inputs);
        options.out_dir = m_dir.file("out");
        return options;
    }
    // The parent folders are made first because writing a file does not create them. The content
    // is one letter and no database, which is enough for tests that depend on names and on whether
    // a file exists.
    std::string make(const std::string& in_name) {
        std::filesystem::create_directories(
            std::filesystem::path(m_dir.file(in_name)).parent_path());
        test_support::write_file(m_dir.file(in_name), "x");
        return m_dir.file(in_name);
    }
    test_support::TempDir m_dir;
};

// Just the last part of an input's path is kept, so "sub/b.session" goes to "out/b.session" and
// the subfolder is not rebuilt. An item without a decision is one that is still to be converted.
TEST_F(BatchPlanTest, EachInputGoesToItsNameInTheFolder) {
    make("a.session");
    make("sub/b.session");
    const BatchPlan plan = plan_batch(options_for({"a.session", "sub/b.session"}));
    EXPECT_TRUE(plan.refusals.empty());
    ASSERT_EQ(plan.items.size(), 2u);
    // Joined with the system's separator.
    const std::string out = (std::filesystem::path(m_dir.file("out")) / "").string();
    EXPECT_EQ(plan.items[0].request.destination, out + "a.session");
    EXPECT_EQ(plan.items[1].request.destination, out + "b.session");
    EXPECT_FALSE(plan.items[0].decided);
}

TEST_F(BatchPlanTest, RefusesCollisionsCompanionsAndOverwrittenInputs) {
    struct Case {
        std::vector<std::string> inputs;
        std::string out_dir;  // relative to the folder; empty: "out"
        std::string refusal;  // part of the one refusal
    };
    make("a/x.session");
    make("b/x.session");
    make("b/x.session-journal");
    make("c/x.session-wal");
    make("d/x.session-shm");
    // Since folders are dropped, a/x.session and b/x.session meet at the same output. The
    // -journal, -wal and -shm names are refused because SQLite looks for files so named beside a
    // database, and another session's output there would be taken for its companion. The pairs
    // come in both orders, so the check may not depend on which input is listed first. In the last
    // case the output folder is the input's own, and the output path is the input itself.
    const std::vector<Case> cases = {
        {{"a/x.session", "b/x.session"}, "", "would both be written to"},
        {{"a/x.session", "b/x.session-journal"}, "", "is SQLite's -journal name for"},
        {{"c/x.session-wal", "a/x.session"}, "", "is SQLite's -wal name for"},
        {{"a/x.session", "d/x.session-shm"}, "", "is SQLite's -shm name for"},
        {{"a/x.session"}, "a", "would overwrite the input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.inputs));
        BatchOptions options = options_for(c.inputs);
        if (!c.out_dir.empty()) {
            options.out_dir = m_dir.file(c.out_dir);
        }
        const BatchPlan plan = plan_batch(options);
        // Exactly one refusal is required, so a clash must not be reported once per input; this
        // also makes the access to the first entry valid.
        ASSERT_EQ(plan.refusals.size(), 1u) << testing::PrintToString(plan.refusals);
        EXPECT_NE(plan.refusals[0].find(c.refusal), std::string::npos) << plan.refusals[0];
    }
}

TEST_F(BatchPlanTest, ExistingOutputsAreSkippedUnlessForcedAndFoldersFail) {
    make("a.session");
    make("out/a.session");
    std::filesystem::create_directories(m_dir.file("folder"));
    // One plan mixes an input whose output exists with an input that is a folder. Both are settled
    // while planning, with different statuses, and neither turns into a refusal that would stop
    // the whole batch.
    BatchOptions options = options_for({"a.session", "folder"});
    const BatchPlan plan = plan_batch(options);
    ASSERT_EQ(plan.items.size(), 2u);
    ASSERT_TRUE(plan.items[0].decided);
    EXPECT_EQ(plan.items[0].decided->status, Status::skipped);
    ASSERT_TRUE(plan.items[1].decided);
    EXPECT_EQ(plan.items[1].decided->status, Status::error);

    // The same options are planned again with force set, and the existing output no longer settles
    // the first item. The plan is computed afresh from the options, so nothing of the first one
    // carries over.
    options.conversion.force = true;
    const BatchPlan forced = plan_batch(options);
    EXPECT_FALSE(forced.items[0].decided);
}

TEST_F(BatchPlanTest, AnInputTheLibraryFindsAlreadyMigratedIsDecidedSoForcedOrNot) {
    const std::string done = m_dir.file("done.session");
    // A real session is needed here, since the library inspects it. Raising the minor number by
    // hand makes it version 2.1, which the expected reason names as what an upgrade to 2.0 leaves.
    // The output file is made as well, so two reasons for skipping compete in the run without
    // force, and the text shows that "already migrated" wins.
    test_support::build_sample_session(done, "2.0");
    test_support::exec_sql(done, "UPDATE info SET schema_version_minor = 1");
    make("out/done.session");
    BatchOptions options = options_for({"done.session"});
    options.conversion.target = kVersion20;
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        options.conversion.force = force;
        const BatchPlan plan = plan_batch(options);
        ASSERT_EQ(plan.items.size(), 1u);
        ASSERT_TRUE(plan.items[0].decided);
        EXPECT_EQ(plan.items[0].decided->status, Status::skipped);
        EXPECT_TRUE(plan.items[0].decided->already_migrated);
        EXPECT_EQ(plan.items[0].decided->reason,
                  "already migrated: version 2.1 is what an upgrade to 2.0 makes");
    }
    // Asked for 1.3, it is not: forced, it is left to convert, with what the library's
    // inspection found for its conversion, which does not ask again.
    options.conversion.target = kVersion13;
    const BatchPlan plan = plan_batch(options);
    EXPECT_FALSE(plan.items[0].decided);
    ASSERT_TRUE(plan.items[0].inspection);
    EXPECT_EQ(plan.items[0].inspection->version, (SchemaVersion{2, 1}));
    EXPECT_EQ(plan.items[0].inspection->already_migrated, std::nullopt);
}

TEST(LibraryChoices, EachRequestAsksForWhatTheToolPromises) {
    struct Case {
        const char* name;
        bool force;
        bool in_place;
        std::optional<std::uint64_t> application_type;
        std::uint32_t flags;
        std::uint64_t application_type_passed;
    };
    constexpr std::uint32_t kKeepOnFailure = MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE;
    // The flags combine by simple rules. Keeping the destination on failure is in each row.
    // Refusing to replace is added when neither force nor in-place is set; in place, the guarded
    // flag takes its position and force changes nothing. Without a requested type the keep flag is
    // set and 1 is passed; a requested type is passed without that flag. Zero is a real request
    // and differs from no request, hence the optional.
    const std::vector<Case> cases = {
        {"plain", false, false, std::nullopt,
         kKeepOnFailure | MIXER_SESSION_NO_REPLACE | MIXER_SESSION_KEEP_APPLICATION_TYPE, 1},
        {"--force", true, false, std::nullopt, kKeepOnFailure | MIXER_SESSION_KEEP_APPLICATION_TYPE,
         1},
        {"--app-type 0", false, false, 0, kKeepOnFailure | MIXER_SESSION_NO_REPLACE, 0},
        {"--app-type 7 --force", true, false, 7, kKeepOnFailure, 7},
        {"--in-place", false, true, std::nullopt,
         kKeepOnFailure | MIXER_SESSION_IN_PLACE_GUARDED | MIXER_SESSION_KEEP_APPLICATION_TYPE, 1},
        {"--in-place --force --app-type 0", true, true, 0,
         kKeepOnFailure | MIXER_SESSION_IN_PLACE_GUARDED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRequest request;
        request.force = c.force;
        request.in_place = c.in_place;
        request.application_type = c.application_type;
        const LibraryChoices choices = library_choices(request);
        EXPECT_EQ(choices.flags, c.flags);
        EXPECT_EQ(choices.application_type, c.application_type_passed);
    }
}

SessionFacts session_of(std::vector<TableFacts> in_tables, std::vector<SchemaObject> in_objects) {
    SessionFacts session;
    session.tables = std::move(in_tables);
    session.objects = std::move(in_objects);
    return session;
}

// A table under the same name with other SQL counts as rebuilt. The pair old_name and new_name has
// the same columns and the same four rows, so it is reported as one rename and appears neither as
// dropped nor as created. "gone" and "created" differ in both columns and rows and stay separate.
// The unchanged table is in none of the lists, as the exact sizes show.
TEST(PlanDiff, TablesCreatedRebuiltDroppedAndRenamed) {
    const SessionFacts before = session_of({{"kept", "CREATE TABLE kept ( a )", 1},
                                            {"rebuilt", "CREATE TABLE rebuilt ( a )", 2},
                                            {"gone", "CREATE TABLE gone ( a )", 3},
                                            {"old_name", "CREATE TABLE old_name ( a, b )", 4}},
                                           {});
    const SessionFacts after = session_of({{"kept", "CREATE TABLE kept ( a )", 1},
                                           {"rebuilt", "CREATE TABLE rebuilt ( a, c )", 2},
                                           {"new_name", "CREATE TABLE new_name ( a, b )", 4},
                                           {"created", "CREATE TABLE created ( z )", 0}},
                                          {});
    const TableChanges changes = compare_tables(before, after);
    ASSERT_EQ(changes.rebuilt.size(), 1u);
    EXPECT_EQ(changes.rebuilt[0].name, "rebuilt");
    ASSERT_EQ(changes.dropped.size(), 1u);
    EXPECT_EQ(changes.dropped[0].name, "gone");
    EXPECT_EQ(changes.dropped[0].rows_before, 3);
    ASSERT_EQ(changes.renamed.size(), 1u);
    EXPECT_EQ(changes.renamed[0].old_name, "old_name");
    EXPECT_EQ(changes.renamed[0].name, "new_name");
    ASSERT_EQ(changes.created.size(), 1u);
    EXPECT_EQ(changes.created[0].name, "created");
}

TEST(PlanDiff, LostIndexesAndTriggersOfTablesStillThereAndViewsThatBreak) {
    const std::vector<TableFacts> tables_before = {{"snapshot", "", 1}, {"gone", "", 1}};
    const std::vector<TableFacts> tables_after = {{"snapshot", "", 1}};
    // An index is worth reporting when its table survives without it: host_index is listed, while
    // gone_index is not, as its table went too. For views the last field is the error met when
    // using them. "breaks" had none before and has one after, so it is listed; "was_broken" had
    // the same error already, so the conversion is not blamed for it.
    const SessionFacts before = session_of(
        tables_before, {{"index", "host_index", "snapshot", std::nullopt},
                        {"index", "kept_index", "snapshot", std::nullopt},
                        {"index", "gone_index", "gone", std::nullopt},
                        {"trigger", "host_trigger", "snapshot", std::nullopt},
                        {"view", "breaks", "breaks", std::nullopt},
                        {"view", "was_broken", "was_broken", std::string("no such table: x")},
                        {"view", "works", "works", std::nullopt}});
    const SessionFacts after = session_of(
        tables_after, {{"index", "kept_index", "snapshot", std::nullopt},
                       {"view", "breaks", "breaks", std::string("no such table: main.gone")},
                       {"view", "was_broken", "was_broken", std::string("no such table: x")},
                       {"view", "works", "works", std::nullopt}});
    const ObjectChanges changes = compare_objects(before, after);
    // Entries keep the order of the first session's objects, the index before the trigger, and the
    // positions checked below depend on that.
    ASSERT_EQ(changes.dropped.size(), 2u);
    EXPECT_EQ(changes.dropped[0].name, "host_index");
    EXPECT_EQ(changes.dropped[0].table, "snapshot");
    EXPECT_EQ(changes.dropped[1].name, "host_trigger");
    ASSERT_EQ(changes.broken_views.size(), 1u);
    EXPECT_EQ(changes.broken_views[0].name, "breaks");
    EXPECT_EQ(changes.broken_views[0].reason, "no such table: main.gone");
}

// Error codes as the library's report carries them (errno; on Windows GetLastError codes), each
// with the text a message shows for it.
struct OsError {
    int code;
    std::string text;
};
#ifdef _WIN32
// The system's own text, which SystemErrors checks against FormatMessageA.
OsError os_error(DWORD in_code) {
    return {static_cast<int>(in_code), system_error_text(static_cast<int>(in_code))};
}
const OsError kNotFound = os_error(ERROR_FILE_NOT_FOUND);
const OsError kNoRoom = os_error(ERROR_DISK_FULL);
const OsError kInUse = os_error(ERROR_SHARING_VIOLATION);
const OsError kDenied = os_error(ERROR_ACCESS_DENIED);
const OsError kReadOnly = os_error(ERROR_WRITE_PROTECT);
#else
// The words are spelled out instead of being fetched from the C library, so the message tests
// compare against fixed text. On Windows the system's text depends on its language and has to be
// asked for.
const OsError kNotFound = {ENOENT, "No such file or directory"};
const OsError kNoRoom = {ENOSPC, "No space left on device"};
const OsError kInUse = {EBUSY, "Device or resource busy"};
const OsError kDenied = {EACCES, "Permission denied"};
const OsError kReadOnly = {EROFS, "Read-only file system"};
#endif

TEST(Messages, EachStatusSaysWhatWentWrongAndWhatToDo) {
    struct Case {
        FailureFacts facts;
        std::string destination;
        std::string expected;
    };
    // Each set of facts fills in just what its case needs and leaves the other fields at their
    // defaults, so the expected messages also show that parts without facts are left out of the
    // sentence.
    FailureFacts rolled_back;
    rolled_back.status = MIXER_SESSION_ROLLED_BACK;
    rolled_back.step = MIXER_SESSION_STEP_UPGRADE;
    rolled_back.sqlite_code = 1;
    rolled_back.failed_call = "sqlite3_prepare_v2";
    rolled_back.sql = "DROP TABLE plug_scope";
    rolled_back.library_message = "no such table: plug_scope";
    FailureFacts missing;
    missing.status = MIXER_SESSION_SOURCE_ERROR;
    missing.os_error = kNotFound.code;
    FailureFacts no_room;
    no_room.status = MIXER_SESSION_NO_ROOM;
    no_room.os_error = kNoRoom.code;
    FailureFacts busy;
    busy.status = MIXER_SESSION_BUSY;
    busy.sqlite_code = 5;
    busy.library_message = "database is locked";
    FailureFacts exists;
    exists.status = MIXER_SESSION_DESTINATION_EXISTS;
    FailureFacts changed;
    changed.status = MIXER_SESSION_SOURCE_CHANGED;
    // Three sets share the status of a destination error and differ in the system's code alone.
    // The code picks both the wording and the advice: in use names the file and asks to close it,
    // access denied names the folder, and read-only suggests another volume.
    FailureFacts held;
    held.status = MIXER_SESSION_DESTINATION_ERROR;
    held.os_error = kInUse.code;
    FailureFacts unwritable;
    unwritable.status = MIXER_SESSION_DESTINATION_ERROR;
    unwritable.os_error = kDenied.code;
    FailureFacts read_only = unwritable;
    read_only.os_error = kReadOnly.code;
    FailureFacts source_held;
    source_held.status = MIXER_SESSION_SOURCE_ERROR;
    source_held.os_error = kInUse.code;
    FailureFacts cancelled;
    cancelled.status = MIXER_SESSION_CANCELLED;
    cancelled.library_message = "cancelled: the destination is as it was";
    // An empty destination stands for a conversion in place, so the ending becomes "the file is
    // unchanged" instead of naming an output. For the denied cases the folder is cut from the
    // destination: "ro/out.session" gives 'ro/', "/out.session" gives '/', and a bare name gives
    // './'. With no destination the folder comes from the source, here also './'.
    const std::vector<Case> cases = {
        {rolled_back, "out\n.session",
         "the upgrade step (1.3 -> 2.0) failed on 'in\\xFF.session' and was rolled back: SQLite "
         "error 1 (no such table: plug_scope) in sqlite3_prepare_v2 of \"DROP TABLE "
         "plug_scope\"; nothing was written to 'out\\x0A.session'"},
        {rolled_back, "",
         "the upgrade step (1.3 -> 2.0) failed on 'in\\xFF.session' and was rolled back: SQLite "
         "error 1 (no such table: plug_scope) in sqlite3_prepare_v2 of \"DROP TABLE "
         "plug_scope\"; the file is unchanged"},
        {missing, "out.session",
         "cannot read 'in\\xFF.session': " + kNotFound.text + "; check the path"},
        {no_room, "out.session",
         "no room for 'out.session' on its volume: " + kNoRoom.text +
             "; free some disk space and try again"},
        {busy, "out.session",
         "cannot convert 'in\\xFF.session': SQLite error 5 (database is locked); another program "
         "holds it locked: close it there and try again"},
        {exists, "out.session", "'out.session' exists; add --force to replace it"},
        {changed, "",
         "'in\\xFF.session' changed (or is open in another program) while it was being "
         "converted; it was left as it is: close it there and try again"},
        {held, "out.session",
         "cannot replace 'out.session': another program has it open; close it there and try "
         "again"},
        // The result is made beside DEST: the folder is what may not be written.
        {unwritable, "ro/out.session",
         "cannot write in 'ro/': " + kDenied.text + "; check the folder's permissions"},
        {unwritable, "out.session",
         "cannot write in './': " + kDenied.text + "; check the folder's permissions"},
        {unwritable, "/out.session",
         "cannot write in '/': " + kDenied.text + "; check the folder's permissions"},
        {unwritable, "",
         "cannot write in './': " + kDenied.text + "; check the folder's permissions"},
        {read_only, "out.session",
         "cannot write 'out.session': " + kReadOnly.text +
             "; choose a folder on a writable volume"},
        {source_held, "out.session",
         "cannot read 'in\\xFF.session': " + kInUse.text +
             "; another program has it open: close it there and try again"},
        {cancelled, "out\n.session",
         "the conversion of 'in\\xFF.session' was cancelled; nothing was written to "
         "'out\\x0A.session'"},
        {cancelled, "", "the conversion of 'in\\xFF.session' was cancelled; the file is unchanged"},
    };
    for (const Case& c : cases) {
        // The source name holds a byte that is not UTF-8 and two destinations hold a line feed.
        // Their escapes in the expected texts show that names are escaped inside messages too, so
        // a message stays on one line.
        EXPECT_EQ(failure_message(c.facts, "in\xff.session", c.destination), c.expected);
    }
    // The code is wrapped in the system category because on Windows it is a GetLastError value,
    // which the generic category would read as an unrelated errno.
    EXPECT_EQ(system_error_message("create the folder", "out",
                                   std::error_code(kDenied.code, std::system_category())),
              "cannot create the folder 'out': " + kDenied.text + "; check the file's permissions");
}

TEST(SystemErrors, TheCodesTheToolAdvisesOnHaveTheirKind) {
    struct Case {
        int code;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
#ifdef _WIN32
        {ERROR_FILE_NOT_FOUND, ErrorKind::not_found},
        {ERROR_PATH_NOT_FOUND, ErrorKind::not_found},
        {ERROR_INVALID_DRIVE, ErrorKind::not_found},
        {ERROR_DIRECTORY, ErrorKind::not_found},
        {ERROR_ACCESS_DENIED, ErrorKind::access_denied},
        {ERROR_DISK_FULL, ErrorKind::no_room},
        {ERROR_HANDLE_DISK_FULL, ErrorKind::no_room},
        {ERROR_WRITE_PROTECT, ErrorKind::read_only},
        {ERROR_SHARING_VIOLATION, ErrorKind::in_use},
        {ERROR_LOCK_VIOLATION, ErrorKind::in_use},
        {ERROR_INVALID_NAME, ErrorKind::other},
        // errno values name other errors here: 16 is EBUSY, 28 ENOSPC, 13 EACCES.
        {ERROR_CURRENT_DIRECTORY, ErrorKind::other},
        {ERROR_OUT_OF_PAPER, ErrorKind::other},
        {ERROR_INVALID_DATA, ErrorKind::other},
#else
        {ENOENT, ErrorKind::not_found},     {ENOTDIR, ErrorKind::not_found},
        {EACCES, ErrorKind::access_denied}, {EPERM, ErrorKind::access_denied},
        {ENOSPC, ErrorKind::no_room},       {EDQUOT, ErrorKind::no_room},
        {EFBIG, ErrorKind::no_room},        {EROFS, ErrorKind::read_only},
        {EBUSY, ErrorKind::in_use},         {EPIPE, ErrorKind::other},
#endif
    };
    // Each code goes through both entrances, the bare number and the std::error_code with the
    // system category, and they must agree, as the tool meets errors in both forms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(system_error_kind(c.code), c.kind);
        EXPECT_EQ(error_kind(std::error_code(c.code, std::system_category())), c.kind);
    }
    // std::filesystem's errno values, on every system.
    EXPECT_EQ(error_kind(std::make_error_code(std::errc::no_such_file_or_directory)),
              ErrorKind::not_found);
    EXPECT_EQ(error_kind(std::make_error_code(std::errc::permission_denied)),
              ErrorKind::access_denied);
    EXPECT_EQ(error_kind(std::make_error_code(std::errc::no_space_on_device)), ErrorKind::no_room);
    EXPECT_EQ(error_kind(std::make_error_code(std::errc::device_or_resource_busy)),
              ErrorKind::in_use);
    EXPECT_EQ(error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
              std::strerror(ENOENT));
}

#ifdef _WIN32
// The paths in these tests are UTF-8, while the wide Windows calls take UTF-16. Going through
// u8path keeps the conversion independent of the system's code page.
std::wstring wide(const std::string& in_path) {
    return std::filesystem::u8path(in_path).wstring();
}

// The codes of calls that really fail, as the library's own calls would see them.
TEST(SystemErrors, FailingWindowsCallsGiveCodesOfTheirKind) {
    test_support::TempDir dir;
    const std::string file = dir.file("held.session");
    test_support::write_file(file, "rows");
    // A share mode of 0 lets nobody else open the file while this handle lives, which is what
    // makes the later open fail with a sharing violation.
    const HANDLE held = CreateFileW(wide(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto code_of_open = [](const std::string& in_path) {
        const HANDLE file = CreateFileW(wide(in_path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The error is read right after the failed call, before any other call could replace it.
        // An open that succeeds gives 0, and its handle is closed so that the folder can be
        // removed.
        const DWORD code = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        return static_cast<int>(code);
    };
    struct Case {
        const char* what;
        int code;
        ErrorKind kind;
    };
    // The calls run while this list is being built, so the handle must still be open here and may
    // be closed only afterwards. Closing it earlier would let the first open succeed, and its code
    // would be 0.
    const std::vector<Case> cases = {
        {"a file another handle holds without sharing", code_of_open(file), ErrorKind::in_use},
        {"a missing file", code_of_open(dir.file("missing.session")), ErrorKind::not_found},
        {"a file in a missing folder", code_of_open(dir.file("missing/x.session")),
         ErrorKind::not_found},
    };
    CloseHandle(held);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.code, 0);
        EXPECT_EQ(system_error_kind(c.code), c.kind) << c.code << ": " << system_error_text(c.code);
    }
}

// FormatMessageA's text of a code, with its line end and final period trimmed; empty when it
// has none or it is not plain ASCII (then its code page and UTF-8 differ).
std::string ascii_system_text(DWORD in_code) {
    char text[1024];
    // Inserts are ignored because some system messages contain placeholders for which no arguments
    // are given here. A failed call returns length 0 and so leads to an empty string.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, in_code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    if (std::any_of(message.begin(), message.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return "";
    }
    while (!message.empty() && std::strchr("\r\n .", message.back()) != nullptr) {
        message.pop_back();
    }
    return message;
}

TEST(SystemErrors, WindowsTextsAreTheSystemsMessagesOnOneLine) {
    for (const DWORD code :
         {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
          ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_WRITE_PROTECT}) {
        SCOPED_TRACE(code);
        const std::string text = system_error_text(static_cast<int>(code));
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_NE(text.back(), ' ') << text;
        const std::string expected = ascii_system_text(code);
        // On a system whose messages are not plain ASCII there is nothing to compare with, so the
        // checks on shape above still hold the text to one line without a final period or space.
        if (!expected.empty()) {
            EXPECT_EQ(text, expected);
        }
    }
    // Not the C library's text for the same number: 32 is EPIPE there.
    EXPECT_NE(system_error_text(ERROR_SHARING_VIOLATION), std::strerror(EPIPE));
    EXPECT_EQ(error_text(std::error_code(ERROR_SHARING_VIOLATION, std::system_category())),
              system_error_text(ERROR_SHARING_VIOLATION));
    // A code the system has no message for is named by its number.
    EXPECT_EQ(system_error_text(0x20001234), "Windows error 536875572");
}
#else
TEST(SystemErrors, PosixTextsAreTheCLibrarys) {
    for (const int code : {ENOENT, EACCES, ENOSPC, EBUSY, EROFS}) {
        EXPECT_EQ(system_error_text(code), std::strerror(code));
    }
}
#endif

TEST(ProgressLine, RedrawnWithTheEraseSequenceOrCoveringTheOldLineWithSpaces) {
    struct Case {
        const char* what;
        LineRedraw redraw;
        std::string line;
        std::size_t previous_width;
        std::string bytes;
    };
    const std::string wide_name = "\xe8\xa1\xa8\xe6\xbc\x94";  // two characters, four columns
    // With the erase sequence the old width does not matter. With spaces the padding is the old
    // width less the new one: 12 - 8 gives four spaces. The wide name takes 3 + 4 = 7 columns, so
    // two spaces reach 9; counted in bytes it would be 9 already and two old columns would stay
    // visible. Erasing adds a second carriage return, which puts the cursor back at the start.
    const std::vector<Case> cases = {
        {"erase sequence", LineRedraw::erase_sequence, "[##..] 1/2", 30, "\r[##..] 1/2\x1b[K"},
        {"erase sequence, erased", LineRedraw::erase_sequence, "", 30, "\r\x1b[K"},
        {"spaces over a longer old line", LineRedraw::spaces, "[##] 1/2", 12, "\r[##] 1/2    "},
        {"spaces, old line shorter", LineRedraw::spaces, "[##] 1/2  b.session", 8,
         "\r[##] 1/2  b.session"},
        {"spaces, the first line", LineRedraw::spaces, "[..] 0/2", 0, "\r[..] 0/2"},
        {"spaces by display width", LineRedraw::spaces, "[] " + wide_name, 9,
         "\r[] " + wide_name + "  "},
        {"spaces, erased", LineRedraw::spaces, "", 5, "\r     \r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(redraw_bytes(c.redraw, c.line, c.previous_width), c.bytes);
    }
}

// What a Progress wrote, cut at each carriage return: the lines as drawn, one after the other.
std::vector<std::string> drawn_lines(const std::string& in_bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = in_bytes.find('\r'); at != std::string::npos;
         at = in_bytes.find('\r', start)) {
        if (at > 0) {
            lines.push_back(in_bytes.substr(start, at - start));
        }
        start = at + 1;
    }
    lines.push_back(in_bytes.substr(start));
    return lines;
}

// A Progress on a console without the erase sequence, writing into a file: however many times
// its ticker redraws, each line covers the one before it, no escape byte is written, and the end
// leaves a blank line with the cursor at its start.
TEST(ProgressLine, WithoutTheEraseSequenceEachLineCoversTheLastAndTheEndLeavesItBlank) {
    test_support::TempDir dir;
    const std::string path = dir.file("progress.txt");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        // The inner block destroys the Progress before the file is closed. Its ticker redraws on
        // its own, so the file has to outlive the object. The long name comes first to make a
        // later line shorter, which is what needs covering.
        Progress progress(LineRedraw::spaces, 2, out);
        ConvertOutcome converted;
        converted.status = Status::converted;
        progress.file_started("a-session-with-a-long-name.session");
        progress.file_done(converted);
        progress.file_started("b.session");
        progress.file_done(converted);
        progress.finish();
    }
    std::fclose(out);
    const std::string bytes = test_support::read_file(path);

    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.front(), '\r');
    EXPECT_EQ(bytes.back(), '\r');
    const std::vector<std::string> lines = drawn_lines(bytes);
    // The number of lines varies with how often the ticker ran, so just a minimum is asked for. It
    // also makes the access to the third line from the end valid.
    ASSERT_GE(lines.size(), 5u) << bytes;
    const auto visible = [](std::string in_line) {
        // For a line of spaces alone find_last_not_of returns npos, and adding 1 wraps it to 0, so
        // the whole line is erased and the result is empty.
        in_line.erase(in_line.find_last_not_of(' ') + 1);
        return in_line;
    };
    bool covered = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The comparison is with the visible part of the previous line, because its own padding
        // needs no covering. That also lets the end pass: the empty last line follows a blank one
        // whose visible width is 0.
        EXPECT_GE(display_width(lines[i]), display_width(visible(lines[i - 1])));
        covered = covered || visible(lines[i]).size() < lines[i].size();
    }
    EXPECT_TRUE(covered) << "no line was shorter than the one before it";
    // The last line: spaces over the whole bar, then the cursor back at the start.
    EXPECT_EQ(lines.back(), "");
    const std::string& blank = lines[lines.size() - 2];
    EXPECT_EQ(visible(blank), "");
    // Spaces take one byte and one column each, so the size of the blank line is its width. It
    // must equal the visible width of the last bar: fewer would leave remains, and more could wrap
    // on a narrow console.
    EXPECT_EQ(blank.size(), display_width(visible(lines[lines.size() - 3])));
}

// Columns by grapheme: a letter with its combining marks takes one, a wide character or an emoji
// sequence two, a Hangul syllable of conjoining jamo two; a byte that is not UTF-8 one.
TEST(DisplayWidth, EachGraphemeTakesTheColumnsOfItsWidestCharacter) {
    // Neither bytes nor code points give these numbers. "cafe" with a combining accent is six
    // bytes and five code points but four columns; the two emoji joined by U+200D are three code
    // points and take two columns. The last text is split so that the b is not read as a digit of
    // the byte before it.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"\u65e5\u672c", 4},
        {"cafe\u0301", 4},
        {"o\u0308\u0304x", 2},
        {"\U0001F469\u200D\U0001F4BB", 2},
        {"\u1100\u1161", 2},
        {"a\xff"
         "b",
         3},
    };
    for (const auto& [text, width] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(display_width(text), width);
    }
    // Columns are padded by display width: the accented word takes 4 and "abcde" 5, so they get
    // three and two spaces and the second column starts at the same place. Padding by bytes would
    // count the first as 6 and shift its row.
    EXPECT_EQ(aligned_rows({{"cafe\u0301", "x"}, {"abcde", "y"}}, 1),
              " cafe\u0301   x\n abcde  y\n");
}

TEST(ProgressLine, WithTheEraseSequenceEachLineEndsWithIt) {
    test_support::TempDir dir;
    const std::string path = dir.file("progress.txt");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        Progress progress(LineRedraw::erase_sequence, 1, out);
        progress.file_started("a.session");
        progress.finish();
    }
    std::fclose(out);
    const std::vector<std::string> lines = drawn_lines(test_support::read_file(path));
    ASSERT_GE(lines.size(), 3u);
    for (const std::string& line : lines) {
        // A line under three bytes is compared whole, so it fails with its text shown; taking its
        // last three bytes would make the start position wrap around and substr throw.
        EXPECT_EQ(line.size() >= 3 ? line.substr(line.size() - 3) : line, "\x1b[K") << line;
    }
    EXPECT_EQ(lines.back(), "\x1b[K");
}

TEST(ConversionProgress, TheLineShowsThePhaseItsShareAndTheFile) {
    struct Case {
        const char* what;
        int phase;
        std::uint64_t done;
        std::uint64_t total;
        std::string name;
        std::size_t columns;
        std::string line;
    };
    const std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    // Percent and bar both round down: 457 of 1000 is 45% and nine of twenty cells, so 100%
    // appears only when the work is done, or when a phase has none, which avoids a division by
    // zero. The huge counts would overflow if multiplied by 100 in 64 bits; half of the maximum,
    // itself rounded down, gives 49%. In the last case 35 columns come before the name, leaving
    // "se..." to fill the 40.
    const std::vector<Case> cases = {
        {"copying begins", MIXER_SESSION_PHASE_COPYING, 0, 9641984, "a.session", 79,
         "[....................] copying 0%  a.session"},
        {"rounded down", MIXER_SESSION_PHASE_CONVERTING, 457, 1000, "a.session", 79,
         "[#########...........] converting 45%  a.session"},
        {"a phase ends", MIXER_SESSION_PHASE_PUBLISHING, 1, 1, "a.session", 79,
         "[####################] finishing 100%  a.session"},
        {"a phase without work", MIXER_SESSION_PHASE_CONVERTING, 0, 0, "a.session", 79,
         "[####################] converting 100%  a.session"},
        {"counts beyond what times 100 holds", MIXER_SESSION_PHASE_COPYING, kMost / 2, kMost,
         "a.session", 79, "[#########...........] copying 49%  a.session"},
        {"almost done of the most", MIXER_SESSION_PHASE_COPYING, kMost - 1, kMost, "a.session", 79,
         "[###################.] copying 99%  a.session"},
        {"a phase this tool does not know", 9, 1, 4, "a.session", 79,
         "[#####...............] working 25%  a.session"},
        {"cut to the columns", MIXER_SESSION_PHASE_COPYING, 0, 1, "sessions/a-long-name.session",
         40, "[....................] copying 0%  se..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(conversion_line(c.phase, c.done, c.total, c.name, c.columns), c.line);
    }
}

// What a ConversionProgressLine wrote into a file for reports at the given times.
struct TimedReport {
    int phase;
    std::uint64_t done;
    std::uint64_t total;
    int at_ms;
};

std::string conversion_progress_bytes(LineRedraw in_redraw, const std::string& in_name,
                                      const std::vector<TimedReport>& in_reports) {
    test_support::TempDir dir;
    const std::string path = dir.file("progress.txt");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // string, so the failure is recorded first and the function then leaves by hand.
    if (out == nullptr) {
        return "";
    }
    {
        ConversionProgressLine progress(in_redraw, out, in_name);
        // The times are made up and handed in with each report, so the interval is tested exactly
        // and without waiting.
        const ConversionProgressLine::Clock::time_point start{};
        for (const TimedReport& report : in_reports) {
            progress.report(report.phase, report.done, report.total,
                            start + std::chrono::milliseconds(report.at_ms));
        }
        // The second call must write nothing: the expected bytes in the test contain a single
        // erase at the end, so a finish that repeated it would be noticed.
        progress.finish();
        progress.finish();
    }
    std::fclose(out);
    return test_support::read_file(path);
}

// A phase's first report is drawn; later ones only once kRedrawInterval has passed since the
// last drawing, and only when the line changed; the end erases the line once.
TEST(ConversionProgress, DrawnWhenAPhaseBeginsAndThenAtMostEveryInterval) {
    // The times of the reports below are chosen around 100 milliseconds, so a changed interval
    // stops the build here instead of failing later with puzzling bytes.
    static_assert(ConversionProgressLine::kRedrawInterval == std::chrono::milliseconds(100), "");
    // The report at 400 is due, but its line is the same, so nothing is written, yet the wait
    // starts again from there. That is why 420 is too soon, being 20 after that look, although the
    // last drawing was at 160. The report at 430 is drawn regardless, because a new phase does not
    // wait.
    const std::vector<TimedReport> reports = {
        {MIXER_SESSION_PHASE_COPYING, 0, 100, 0},       // drawn: the phase begins
        {MIXER_SESSION_PHASE_COPYING, 50, 100, 10},     // too soon
        {MIXER_SESSION_PHASE_COPYING, 60, 100, 150},    // drawn
        {MIXER_SESSION_PHASE_CONVERTING, 0, 10, 160},   // drawn: a new phase
        {MIXER_SESSION_PHASE_CONVERTING, 0, 10, 400},   // the same line
        {MIXER_SESSION_PHASE_CONVERTING, 10, 10, 420},  // too soon after the last look
        {MIXER_SESSION_PHASE_PUBLISHING, 0, 1, 430},    // drawn: a new phase
    };
    // A raw line feed in the name would split the progress line in two, and a carriage return
    // could not go back over the first part. The expected bytes hold the escaped form.
    const std::string name = "a\n.session";
    EXPECT_EQ(conversion_progress_bytes(LineRedraw::erase_sequence, name, reports),
              "\r[....................] copying 0%  a\\x0A.session\x1b[K"
              "\r[############........] copying 60%  a\\x0A.session\x1b[K"
              "\r[....................] converting 0%  a\\x0A.session\x1b[K"
              "\r[....................] finishing 0%  a\\x0A.session\x1b[K"
              "\r\x1b[K");
    // Off a terminal nothing at all, not even the erasing.
    EXPECT_EQ(conversion_progress_bytes(LineRedraw::none, name, reports), "");
    // Nothing reported: nothing to erase.
    EXPECT_EQ(conversion_progress_bytes(LineRedraw::erase_sequence, name, {}), "");
}

// An empty destination is worded as "in place", and two missing versions as "stays unknown"
// instead of an arrow between them. The default step also lists what it adds, as no version number
// tells the reader.
TEST(Messages, ConvertedSaysTheStepAndBothVersions) {
    EXPECT_EQ(converted_message("a.session", "b.session", MIXER_SESSION_STEP_DOWNGRADE,
                                SchemaVersion{2, 0}, SchemaVersion{1, 3}),
              "converted 'a.session' to 'b.session' by the downgrade: version 2.0 -> 1.3");
    EXPECT_EQ(
        converted_message("a.session", "", MIXER_SESSION_STEP_DEFAULT, std::nullopt, std::nullopt),
        "converted 'a.session' in place by the default migration: version stays unknown (adds "
        "tempo, routing and chainer-parameter scopes)");
}

TEST(HeldFolders, OnlyTheToolsFoldersThatNoRunHoldsAreCollected) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    const fs::path parent = fs::u8path(dir.path());
    // Builds a folder that looks like a leftover, with a file in it and optionally a lock file.
    // The streams are temporaries that close at the end of their statement, so the lock file
    // exists but nobody holds it.
    const auto make = [&](const char* in_name, bool in_lock_file) {
        fs::create_directory(parent / in_name);
        std::ofstream(parent / in_name / "copy.session") << "rows";
        if (in_lock_file) {
            std::ofstream(parent / in_name / ".held");
        }
    };
    // A run that was killed: its lock file is held by nobody.
    make("session-convert-killed", true);
    // Not made by the tool: no lock file, or another name.
    make("session-convert-backup", false);
    make("session-convert-longer-name", true);
    make("session-convert", true);
#ifndef _WIN32
    make("elsewhere", true);
    // The link's name has the right form, and a lock file can be reached through it, so being a
    // link is all that sets it apart. Creating links on Windows usually needs a special right, so
    // the case is left out there.
    fs::create_directory_symlink(parent / "elsewhere", parent / "session-convert-linked");
#endif
    // This folder has the right name and a lock file like the abandoned one, but its lock is still
    // held by this test. It must survive the collection with its content, as a second run of the
    // tool may be at work beside the first.
    const HeldFolder running = make_held_folder(dir.path());
    ASSERT_FALSE(running.path.empty()) << system_error_text(running.error);
    std::ofstream(fs::u8path(running.path) / "copy.session") << "rows";

    remove_abandoned_folders(dir.path());

    std::vector<std::string> expected = {"session-convert", "session-convert-backup",
                                         "session-convert-longer-name",
                                         fs::u8path(running.path).filename().u8string()};
#ifndef _WIN32
    expected.insert(expected.end(), {"elsewhere", "session-convert-linked"});
    // Checked apart from the list of names: following the link could have emptied the target while
    // leaving both names in place.
    EXPECT_TRUE(fs::exists(parent / "elsewhere" / "copy.session"));
#endif
    // The name of the running folder is known only at run time, so its place among the others is
    // too. Sorting gives the order in which the folder's entries are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_support::folder_entries(dir.path()), expected);
    EXPECT_TRUE(fs::exists(fs::u8path(running.path) / "copy.session"));

    // The run that made the folder removes it itself, content included, while the collection above
    // had to leave it alone.
    remove_held_folder(running);
    EXPECT_FALSE(fs::exists(fs::u8path(running.path)));
}

}  // namespace
}  // namespace session_convert
