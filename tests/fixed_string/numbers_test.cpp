// Fixed strings: integers in every width and base, doubles against the C library's formatted
// output, hexadecimal bytes, random characters, and parsing numbers and booleans.
#include "fixed_string_test_support.h"

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using fixed_string_test::c_library_text;
using fixed_string_test::formatted;
using fixed_string_test::holds;
using fixed_string_test::stored;

// long and unsigned long are 64 bits wide on 64-bit Linux and 32 bits on Windows; the
// expectations for them follow the width of this build.
constexpr bool kLongIs64Bits = std::numeric_limits<long>::digits == 63;
// The digits trait leaves out the sign bit, hence 63 and 31. A long of another width would match
// neither column of the tables below, so the build stops here instead.
static_assert(kLongIs64Bits || std::numeric_limits<long>::digits == 31, "long of 32 or 64 bits");

// The text of a 32- or a 64-bit long, whichever this build has.
const char* for_long_width(const char* in_32_bit, const char* in_64_bit) {
    // Both texts are always passed in and the build's width picks one, so a table row needs no
    // preprocessor branch.
    return kLongIs64Bits ? in_64_bit : in_32_bit;
}

// The type of the argument chooses the operator that is tested, so the casts at the call sites
// matter: static_cast<short>(0) and 0 print alike but go through different overloads.
template <typename T>
std::string streamed(T in_value) {
    // Room for 63 characters is ample for integers: the longest 64-bit decimal text has 20, sign
    // included, so nothing is cut in the limits test.
    JTFixedString<63> text;
    text << in_value;
    return stored(text);
}

TEST(FixedStringIntegers, EveryWidthAtItsLimits) {
    // The text is produced while the table is built, which lets rows of different argument types
    // share one array.
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {streamed(std::numeric_limits<short>::min()), "-32768"},
        {streamed(std::numeric_limits<short>::max()), "32767"},
        {streamed(static_cast<short>(0)), "0"},
        {streamed(std::numeric_limits<unsigned short>::max()), "65535"},
        {streamed(static_cast<unsigned short>(0)), "0"},
        {streamed(std::numeric_limits<int>::min()), "-2147483648"},
        {streamed(std::numeric_limits<int>::max()), "2147483647"},
        {streamed(0), "0"},
        {streamed(-1), "-1"},
        {streamed(std::numeric_limits<unsigned int>::max()), "4294967295"},
        {streamed(0u), "0"},
        {streamed(std::numeric_limits<long>::min()),
         for_long_width("-2147483648", "-9223372036854775808")},
        {streamed(std::numeric_limits<long>::max()),
         for_long_width("2147483647", "9223372036854775807")},
        {streamed(0L), "0"},
        {streamed(-1L), "-1"},
        {streamed(std::numeric_limits<unsigned long>::max()),
         for_long_width("4294967295", "18446744073709551615")},
        {streamed(0UL), "0"},
        {streamed(std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {streamed(std::numeric_limits<long long>::max()), "9223372036854775807"},
        {streamed(0LL), "0"},
        {streamed(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
        {streamed(0ULL), "0"},
        {streamed(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {streamed(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {streamed(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {streamed(static_cast<int16_t>(-12345)), "-12345"},
        {streamed(static_cast<uint32_t>(3000000000u)), "3000000000"},
        {streamed(static_cast<long long>(-5000000000)), "-5000000000"},
        {streamed(static_cast<unsigned long long>(10000000000000000000ull)),
         "10000000000000000000"},
        {streamed(static_cast<long>(-2000000000)), "-2000000000"},
        {streamed(static_cast<unsigned long>(4000000000u)), "4000000000"},
        // Only char is a character; the other byte types are small numbers.
        {streamed('A'), "A"},
        {streamed(static_cast<signed char>(-5)), "-5"},
        {streamed(static_cast<uint8_t>(200)), "200"},
        {streamed(true), "true"},
        {streamed(false), "false"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // The rows keep no record of their source type, so the index is what identifies a failing
        // one.
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].got, cases[i].expected);
    }
}

// What the bounded digit-by-digit append leaves: the sign if there is room for it, then the
// low-order digits that fit, written as an independent reference from std::to_string.
std::string expected_truncated(const std::string& in_prefix, size_t in_capacity, bool in_negative,
                               const std::string& in_digits) {
    // The prefix must not be longer than the capacity, or the unsigned subtraction for the room
    // would wrap. Example: prefix "ab", capacity 4 and -123456 give "ab-" after the sign, leaving
    // room for one digit, so the result is "ab-6". With no room at all, the sign is dropped too
    // and the prefix comes back alone.
    std::string result = in_prefix;
    if (in_negative && result.size() < in_capacity) result += '-';
    const size_t room = in_capacity - result.size();
    const size_t kept = std::min(room, in_digits.size());
    return result + in_digits.substr(in_digits.size() - kept);
}

TEST(FixedStringIntegers, TruncationKeepsTheLowOrderDigits) {
    // The lists mix zero, one-digit values, values ending in zero and the extremes of both types,
    // so the cut falls inside some numbers and beyond the end of others.
    const int64_t signed_values[] = {0, 7, -7, 123456, -123456, INT64_MIN, INT64_MAX, -10, 99};
    const uint64_t unsigned_values[] = {0, 9, 10, 123456, UINT64_MAX, 10000000000000000000u};
    // Every room from 0 to 21 on a string of capacity 31.
    for (size_t room = 0; room <= 21; ++room) {
        const std::string prefix(31 - room, 'x');
        for (int64_t value : signed_values) {
            SCOPED_TRACE("room " + std::to_string(room) + ", " + std::to_string(value));
            JTFixedString<31> text(prefix.c_str());
            text << value;
            // The negation is done on unsigned values because -INT64_MIN overflows int64_t.
            // Converted to unsigned, INT64_MIN is 2^63, and 0 - 2^63 wraps to 2^63 again, the
            // right magnitude.
            const uint64_t magnitude =
                value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            EXPECT_TRUE(
                holds(text, expected_truncated(prefix, 31, value < 0, std::to_string(magnitude))));
        }
        for (uint64_t value : unsigned_values) {
            SCOPED_TRACE("room " + std::to_string(room) + ", " + std::to_string(value));
            JTFixedString<31> text(prefix.c_str());
            text << value;
            EXPECT_TRUE(holds(text, expected_truncated(prefix, 31, false, std::to_string(value))));
        }
    }
    // The same rule with fixed texts, independent of the reference function. In the last case the
    // sign takes the one free slot and no digit of 32768 is left.
    JTFixedString<4> small("ab");
    small << 123456;
    EXPECT_TRUE(holds(small, "ab56"));
    small = "ab";
    small << -123456;
    EXPECT_TRUE(holds(small, "ab-6"));
    small = "abc";
    small << static_cast<short>(-32768);
    EXPECT_TRUE(holds(small, "abc-"));
}

TEST(FixedStringIntegers, KnownTextsInOtherBases) {
    struct Case {
        uint64_t value;
        int base;
        const char* expected;
    };
    // Several rows sit at a change of length: 35 is the last one-digit value in base 36 and 36 the
    // first with two; 1295 is 36 * 36 - 1, hence "ZZ", and 80 is 3^4 - 1, hence four twos. Zero
    // must still give one digit.
    const Case cases[] = {
        {255, 16, "FF"},
        {5, 2, "101"},
        {35, 36, "Z"},
        {36, 36, "10"},
        {0, 2, "0"},
        {0, 36, "0"},
        {UINT64_MAX, 16, "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, 8, "1777777777777777777777"},
        {UINT64_MAX, 36, "3W5E11264SGSF"},
        {UINT64_MAX, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {UINT64_MAX, 10, "18446744073709551615"},
        {1295, 36, "ZZ"},
        {80, 3, "2222"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + " base " + std::to_string(c.base));
        // UINT64_MAX in base 2 needs 64 digits, more than the 63 characters that streamed()
        // offers, so a larger string is used here.
        JTFixedString<127> text;
        text.append_uint(c.value, c.base);
        EXPECT_TRUE(holds(text, c.expected));
    }
}

TEST(FixedStringIntegers, EveryBaseRoundTripsThroughStrtoull) {
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937_64 random(42);
    std::vector<uint64_t> values = {0, 1, 2, 35, 36, 37, UINT64_MAX, UINT64_MAX - 1, 1ull << 63};
    // The shift by 0 to 63 bits spreads the values over short and long numbers; unshifted draws
    // would nearly all have close to 64 significant bits.
    for (int i = 0; i < 200; ++i) values.push_back(random() >> (random() % 64));
    for (int base = 2; base <= 36; ++base) {
        for (uint64_t value : values) {
            SCOPED_TRACE(std::to_string(value) + " base " + std::to_string(base));
            JTFixedString<127> text;
            text.append_uint(value, base);
            const std::string digits = stored(text);
            ASSERT_FALSE(digits.empty());
            // strtoull accepts leading zeros, so the round trip alone would not notice them. Only
            // the value zero may start with '0'.
            EXPECT_TRUE(digits == "0" || digits[0] != '0') << "leading zero in " << digits;
            for (char c : digits) {
                // '0' to '9' map to 0 to 9 and 'A' to 'Z' to 10 to 35. The upper-case check is
                // needed as well, since strtoull would also take lower-case letters.
                const int digit = c <= '9' ? c - '0' : c - 'A' + 10;
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << digits;
                EXPECT_LT(digit, base) << digits;
            }
            // strtoull sets errno on overflow but does not reset it on success, so an earlier
            // error has to be cleared before the check.
            errno = 0;
            EXPECT_EQ(std::strtoull(digits.c_str(), nullptr, base), value);
            EXPECT_EQ(errno, 0);

            // With room for three characters the last three digits stay.
            JTFixedString<4> cut("x");
            cut.append_uint(value, base);
            EXPECT_TRUE(holds(
                cut, "x" + digits.substr(digits.size() - std::min<size_t>(3, digits.size()))));
        }
    }
}

TEST(FixedStringIntegers, BaseOutsideTwoToThirtySixLeavesTheStringUnchanged) {
    // The list has both neighbours of the valid range, 1 and 37, and the extremes of int. Negative
    // bases such as -16 are refused, not taken by their magnitude.
    for (int base : {INT_MIN, -16, -1, 0, 1, 37, 64, INT_MAX}) {
        SCOPED_TRACE(base);
        JTFixedString<4> text("ab");
        text.peek()[2] = 'X';  // the terminator slot: an unchanged string does not rewrite it
        text.append_uint(12345, base);
        EXPECT_EQ(text.size(), 2u);
        // The explicit length of 3 reads one character past the size, which is where the marker
        // stands; comparing by size alone would miss a rewritten terminator.
        EXPECT_EQ(std::string(text.c_str(), 3), "abX");
    }
}

// Words lose their end when cut: "false" in four characters becomes "fals", whereas an integer
// would keep its last characters.
TEST(FixedStringIntegers, BooleansAreCutLikeText) {
    JTFixedString<4> text;
    text << true;
    EXPECT_TRUE(holds(text, "true"));
    text.clear();
    text << false;
    EXPECT_TRUE(holds(text, "fals"));
}

std::vector<double> interesting_doubles() {
    // The values are chosen for where formatting is delicate: signed zeros, ties such as 0.5 and
    // 2.5, carries through a run of nines, subnormals such as 1e-320, and infinities and NaN of
    // both signs. 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so the stored value
    // is 9007199254740992.
    std::vector<double> values = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.1,
        -0.1,
        0.5,
        1.5,
        2.5,
        -2.5,
        0.05,
        0.015,
        1.005,
        9.5,
        0.3,
        2.0 / 3.0,
        1.0 / 3.0,
        3.14159265358979323846,
        2.71828182845904523536,
        123456.789,
        999999.9999999999,
        0.9999999999999999,
        9.9999999999999995e-5,
        1e-5,
        1.23456789e-7,
        1e15,
        1e16,
        1e17,
        9007199254740993.0,
        1e19,
        1e20,
        1e21,
        1e22,
        1e30,
        -1e30,
        1e100,
        1e300,
        -1e300,
        1e-300,
        1e-320,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        DBL_EPSILON,
        4294967295.0,
        18446744073709551615.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
    };
    return values;
}

// Returns two values per count, so 400 gives 800. The second of each pair is a 53-bit integer,
// which a double holds exactly, scaled by 2^-40 to 2^19; its magnitude stays below 2^72. Odd
// indexes are negative.
std::vector<double> random_doubles(size_t in_count) {
    std::mt19937_64 random(20240601);
    std::vector<double> values;
    for (size_t i = 0; i < in_count; ++i) {
        // Random bits copied into a double cover the whole exponent range and can also give
        // subnormals, infinities or NaN. memcpy reinterprets the bits without breaking the
        // aliasing rules.
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        // Values of everyday magnitude, where the decimals show.
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), -40 + int(i % 60)) *
                         (i % 2 ? -1 : 1));
    }
    return values;
}

TEST(FixedStringDoubles, EqualTheCLibraryForEveryPrecision) {
    std::vector<double> values = interesting_doubles();
    const std::vector<double> random = random_doubles(400);
    values.insert(values.end(), random.begin(), random.end());
    // Negative precisions ask for the general notation, as the expected "1e+21" for -1 further
    // down shows. INT_MIN is included because it cannot be negated in an int.
    std::vector<int> precisions = {-1, -2, -6, -100, INT_MIN};
    for (int precision = 0; precision <= 40; ++precision) precisions.push_back(precision);
    for (int precision : precisions) {
        for (double value : values) {
            // Texts are compared, not numbers, so NaN can match itself and -0.0 is told apart from
            // 0.0. ASSERT ends the test at the first mismatch, which keeps one defect from
            // reporting thousands of failures.
            ASSERT_EQ(formatted(value, precision), c_library_text(value, precision))
                << "value " << c_library_text(value, -1) << ", precision " << precision;
        }
    }
}

TEST(FixedStringDoubles, LargePrecisionsEqualTheCLibrary) {
    std::vector<double> values = interesting_doubles();
    const std::vector<double> random = random_doubles(40);
    values.insert(values.end(), random.begin(), random.end());
    // The smallest subnormal, 2^-1074, has exactly 1074 decimals. The values 1073, 1074 and 1075
    // therefore test rounding off the last decimal, an exact fit and one padded zero.
    for (int precision : {50, 100, 320, 1073, 1074, 1075, 1100, 5000}) {
        for (double value : values) {
            ASSERT_EQ(formatted(value, precision), c_library_text(value, precision))
                << "value " << c_library_text(value, -1) << ", precision " << precision;
        }
    }
    // Past 1074 decimals every double's text is exact: any larger precision shows the same head
    // (the C library itself cannot format a text longer than INT_MAX).
    for (int precision : {100000, INT_MAX}) {
        for (double value : values) {
            // The reference stays at 1100 decimals, already past the exact limit, while the tested
            // call gets the huge precision.
            ASSERT_EQ(formatted(value, precision), c_library_text(value, 1100))
                << "value " << c_library_text(value, -1) << ", precision " << precision;
        }
    }
}

// A streamed double is given 10 decimals and a streamed float 5. The expected text for 1e30 is
// just its 31 integer digits, with no decimal part.
TEST(FixedStringDoubles, StreamedFloatsAndDoubles) {
    EXPECT_EQ(streamed(1.5), "1.5000000000");
    EXPECT_EQ(streamed(1.5f), "1.50000");
    EXPECT_EQ(streamed(0.1f), "0.10000");
    EXPECT_EQ(streamed(1e30), "1000000000000000019884624838656");
    EXPECT_EQ(formatted(0.1, -1), "0.10000000000000000555");
    EXPECT_EQ(formatted(1e21, -1), "1e+21");
    for (double value : random_doubles(300)) {
        ASSERT_EQ(streamed(value), c_library_text(value, 10));
        const float narrow = static_cast<float>(value);
        // Widening a float to double is exact, so the reference formats the same value that was
        // streamed, including the error left by narrowing.
        ASSERT_EQ(streamed(narrow), c_library_text(static_cast<double>(narrow), 5));
    }
}

// The text of -1234.5678 with 20 decimals has 26 characters, so it is whole from room 26 upwards.
// Below that the leading characters stay, the opposite of integers: room 3 gives "-12".
TEST(FixedStringDoubles, TextThatDoesNotFitIsCut) {
    for (size_t room = 0; room <= 31; ++room) {
        SCOPED_TRACE(room);
        const std::string prefix(31 - room, 'x');
        JTFixedString<31> text(prefix.c_str());
        text.append_double_with_precision(-1234.5678, 20);
        EXPECT_TRUE(holds(text, (prefix + c_library_text(-1234.5678, 20)).substr(0, 31)));
    }
}

TEST(FixedStringDoubles, FormatterObjectAppliesItsPrecision) {
    JTFixedString<15> text;
    // The formatter is called with the string and must hand back that same object, not a copy, so
    // that calls can be chained; hence the comparison of addresses.
    JTFixedStringBase& result = PDoubleWithPrecision(3.14159, 2)(text);
    EXPECT_EQ(&result, &text);
    EXPECT_TRUE(holds(text, "3.14"));
    const PDoubleWithPrecision general(0.1, -1);
    EXPECT_EQ(general.m_value, 0.1);
    EXPECT_EQ(general.m_precision, -1);
    // clear() returns the string, so it can be emptied and passed on in one expression. The text
    // "0.10000000000000000555" is then cut to the capacity of 15.
    general(text.clear());
    EXPECT_TRUE(holds(text, "0.1000000000000"));
}

TEST(FixedStringCompanions, DateAndTimeAssignmentsReturnTheObject) {
    PCurrentDateAndTime first;
    PCurrentDateAndTime second;
    // Comparing addresses shows that assignment yields the left-hand object itself, for a named
    // source here and for a temporary in the next check.
    EXPECT_EQ(&(first = second), &first);
    EXPECT_EQ(&(first = PCurrentDateAndTime()), &first);
    // The type has no data members of its own, so an assignment has no state to carry over.
    EXPECT_TRUE(std::is_empty<PCurrentDateAndTime>::value);
}

TEST(FixedStringHex, LastByteFirstHighHalfFirst) {
    // The bytes are taken from the end of the array, but within a byte the high half comes first:
    // 0x12, 0xAB gives "AB12", not "BA21".
    const unsigned char bytes[] = {0x12, 0xAB};
    JTFixedString<15> text;
    text.append_hex_binary(bytes, 2);
    EXPECT_TRUE(holds(text, "AB12"));

    const uint32_t word = 0x0A1B2C3D;  // little-endian memory prints most significant first
    JTFixedString<15> number;
    number.append_hex_binary(reinterpret_cast<const unsigned char*>(&word), sizeof word);
    EXPECT_TRUE(holds(number, "0A1B2C3D"));

    const unsigned char four[] = {0x01, 0x23, 0x45, 0x67};
    struct Case {
        size_t room;
        const char* expected;
    };
    // A cut can fall in the middle of a byte. With room 3, the last byte 0x67 gives "67", then
    // 0x45 has space for its high half alone, giving "674".
    const Case cases[] = {{0, ""}, {1, "6"}, {2, "67"}, {3, "674"}, {8, "67452301"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const std::string prefix(15 - c.room, '.');
        JTFixedString<15> cut(prefix.c_str());
        cut.append_hex_binary(four, 4);
        EXPECT_TRUE(holds(cut, prefix + c.expected));
    }
}

TEST(FixedStringHex, NoBytesTouchNothing) {
    JTFixedString<4> text("ab");
    // The marker in the terminator slot shows whether an append of zero bytes writes anything.
    text.peek()[2] = 'X';
    const unsigned char byte = 0xFF;
    text.append_hex_binary(&byte, 0);
    EXPECT_EQ(std::string(text.c_str(), 3), "abX");
    // One byte becomes two digits, which fill the string exactly and replace the marker.
    text.append_hex_binary(&byte, 1);
    EXPECT_TRUE(holds(text, "abFF"));
}

TEST(FixedStringRandom, DrawsFromRandInTheAlphabetUntilFull) {
    static const char alphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    JTFixedString<4> small("ab");
    // Ten characters are asked for but only two fit, so the string fills up to its capacity of 4
    // and stays terminated.
    small.append_random_chars(10);
    ASSERT_EQ(small.size(), 4u);
    EXPECT_EQ(*small.end(), '\0');

    // Seeding twice with 7 makes rand() repeat its sequence, so the loop can predict each
    // character. This holds only while the append calls rand() once per character, in order, and
    // nothing else calls it in between.
    std::srand(7);
    JTFixedString<1023> text;
    text.append_random_chars(1000);
    ASSERT_EQ(text.size(), 1000u);
    std::srand(7);
    for (size_t i = 0; i < text.size(); ++i) {
        // The alphabet has 10 digits and two sets of 26 letters. The modulus is 62 and not the
        // array size, which also counts the terminator.
        ASSERT_EQ(text[i], alphanum[std::rand() % 62]) << "at " << i;
    }
    JTFixedString<4> full("abcd");
    // Index 4 is the terminator slot of a full string. The append has no room for a character, and
    // the text must still read "abcd".
    full.peek()[4] = 'X';
    full.append_random_chars(3);
    EXPECT_TRUE(holds(full, "abcd"));
}

template <typename T>
T parsed(const char* in_text, T in_initial = T()) {
    const JTFixedString<63> text(in_text);
    T value = in_initial;
    text >> value;
    return value;
}

TEST(FixedStringParsing, ThirtyTwoBitTargetsSaturateAtThirtyTwoBits) {
    struct SignedCase {
        const char* text;
        int expected;
    };
    // Leading white space and one sign are accepted, and reading stops at the first character that
    // is not a decimal digit. "0x1F" therefore gives 0, and so does "- 5", where a space separates
    // the sign from its digit. Values out of range go to the nearer limit.
    const SignedCase signed_cases[] = {
        {" 42abc", 42},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
        {"+7", 7},
        {"\t\n -0012x", -12},
        {"0x1F", 0},
        {"- 5", 0},
    };
    for (const SignedCase& c : signed_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<int>(c.text, 99), c.expected);
    }
    struct UnsignedCase {
        const char* text;
        unsigned int expected;
    };
    // A minus sign negates modulo 2^32 as long as the magnitude fits: "-4294967295" gives 2^32 -
    // 4294967295 = 1. One more, "-4294967296", no longer fits and saturates at the maximum instead
    // of wrapping to 0.
    const UnsignedCase unsigned_cases[] = {
        {"-1", 4294967295u},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"-4294967295", 1u},
        {"-4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u},
        {"-99999999999999999999999", 4294967295u},
        {"42", 42u},
        {"  +8z", 8u},
        {"-0", 0u},
        {"abc", 0u},
        {"- 5", 0u},
        {"-2147483648", 2147483648u},
    };
    for (const UnsignedCase& c : unsigned_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<unsigned int>(c.text, 99), c.expected);
    }
}

TEST(FixedStringParsing, SixtyFourBitTargetsKeepTheFullValue) {
    struct Case {
        const char* text;
        long long expected;
    };
    const Case cases[] = {
        {"9999999999", 9999999999LL},
        {"-9999999999", -9999999999LL},
        {"9223372036854775807", LLONG_MAX},
        {"9223372036854775808", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"-9223372036854775809", LLONG_MIN},
        {"  12 34", 12},
        {"x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<long long>(c.text, 99), c.expected);
        // int64_t may be long or long long depending on the platform, so this can reach a
        // different overload from the line above.
        EXPECT_EQ(parsed<int64_t>(c.text, 99), c.expected);
    }
    struct UnsignedCase {
        const char* text;
        unsigned long long expected;
    };
    // Here "-4294967296" fits in 64 bits and wraps to 2^64 - 2^32 = 18446744069414584320, whereas
    // the 32-bit target saturates on the same text.
    const UnsignedCase unsigned_cases[] = {
        {"18446744073709551615", ULLONG_MAX},
        {"18446744073709551616", ULLONG_MAX},
        {"-1", ULLONG_MAX},
        {"4294967296", 4294967296ULL},
        {"-4294967296", 18446744069414584320ULL},
        {"nothing", 0},
    };
    for (const UnsignedCase& c : unsigned_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<unsigned long long>(c.text, 99), c.expected);
        EXPECT_EQ(parsed<uint64_t>(c.text, 99), c.expected);
    }
}

TEST(FixedStringParsing, LongTargetsTakeTheWidthOfLong) {
    // As strtol and strtoul: the limits of a 32-bit long on Windows, of a 64-bit one elsewhere.
    struct Case {
        const char* text;
        long long if_32_bit;
        long long if_64_bit;
    };
    // The two columns differ once a value leaves the 32-bit range: "2147483648" stays at
    // 2147483647 in the first and is exact in the second.
    const Case cases[] = {
        {"2147483647", 2147483647LL, 2147483647LL},
        {"2147483648", 2147483647LL, 2147483648LL},
        {"-2147483648", -2147483648LL, -2147483648LL},
        {"-2147483649", -2147483648LL, -2147483649LL},
        {"9999999999", 2147483647LL, 9999999999LL},
        {"9223372036854775808", 2147483647LL, LLONG_MAX},
        {"-9223372036854775809", -2147483648LL, LLONG_MIN},
        {"  12 34", 12, 12},
        {"x", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<long>(c.text, 99), kLongIs64Bits ? c.if_64_bit : c.if_32_bit);
    }
    struct UnsignedCase {
        const char* text;
        unsigned long long if_32_bit;
        unsigned long long if_64_bit;
    };
    // The width decides between wrapping and saturating: "-4294967296" has too large a magnitude
    // for 32 bits and gives the maximum, but in 64 bits it is a plain negation.
    const UnsignedCase unsigned_cases[] = {
        {"4294967295", 4294967295ULL, 4294967295ULL},
        {"4294967296", 4294967295ULL, 4294967296ULL},
        {"-1", 4294967295ULL, ULLONG_MAX},
        {"-4294967295", 1ULL, 18446744069414584321ULL},
        {"-4294967296", 4294967295ULL, 18446744069414584320ULL},
        {"18446744073709551616", 4294967295ULL, ULLONG_MAX},
        {"nothing", 0, 0},
    };
    for (const UnsignedCase& c : unsigned_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<unsigned long>(c.text, 99), kLongIs64Bits ? c.if_64_bit : c.if_32_bit);
    }
}

TEST(FixedStringParsing, FloatingPoint) {
    EXPECT_EQ(parsed<double>("0.1"), 0.1);
    EXPECT_EQ(parsed<double>("  3.5e2abc"), 350.0);
    // Text without a number overwrites the 7.0 with zero, as with integers.
    EXPECT_EQ(parsed<double>("abc", 7.0), 0.0);
    EXPECT_EQ(parsed<double>("1e400"), HUGE_VAL);
    // Hexadecimal notation is read for floating point, though not for integers: -0x1p-2 is -1 *
    // 2^-2 = -0.25.
    EXPECT_EQ(parsed<double>("-0x1p-2"), -0.25);
    EXPECT_EQ(parsed<float>("1.5"), 1.5f);
    EXPECT_EQ(parsed<float>(" -2.25x"), -2.25f);
    EXPECT_EQ(parsed<float>("0.1"), 0.1f);
    EXPECT_EQ(parsed<float>("1e50"), HUGE_VALF);
    // NaN does not compare equal even to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan(parsed<double>("nan")));
}

TEST(FixedStringParsing, StopsAtAZeroByteAndKeepsErrno) {
    JTFixedString<15> text("12");
    // The zero byte is appended as a character with "34" behind it. A parser that skipped it would
    // read 1234.
    text << '\0' << "34";
    int value = 0;
    text >> value;
    EXPECT_EQ(value, 12);

    const JTFixedString<31> huge("99999999999999999999999");
    // An arbitrary marker stands in for the caller's errno. The three extractions that follow all
    // overflow, the case in which the C conversion functions set errno to ERANGE, so the marker
    // survives only if it is put back.
    errno = 1234;
    long long wide = 0;
    int narrow = 0;
    double real = 0;
    huge >> wide >> narrow;
    JTFixedString<15>("1e999") >> real;
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(wide, LLONG_MAX);
    EXPECT_EQ(narrow, INT_MAX);
}

TEST(FixedStringParsing, BooleanWordsWholeTextWithoutRegardToCase) {
    struct Case {
        const char* text;
        bool from_false;
        bool from_true;
    };
    // A recognised word gives the same result from both starting values. Other texts leave the
    // target as it was, which shows as false, true. There is no numeric reading, so "2" and "10"
    // are not true, and spaces are not skipped, so "yes " and " no" are not recognised.
    const Case cases[] = {
        {"TRUE", true, true}, {"Yes", true, true},    {"1", true, true},       {"true", true, true},
        {"yEs", true, true},  {"No", false, false},   {"FALSE", false, false}, {"0", false, false},
        {"no", false, false}, {"2", false, true},     {"yes ", false, true},   {"", false, true},
        {" no", false, true}, {"truex", false, true}, {"10", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed<bool>(c.text, false), c.from_false);
        EXPECT_EQ(parsed<bool>(c.text, true), c.from_true);
    }
}

}  // namespace
