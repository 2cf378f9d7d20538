// Helpers shared by the fixed-string suites: the stored range as a std::string and the
// terminator check every changing operation must pass.
#ifndef MIXER_SESSION_TESTS_FIXED_STRING_TEST_SUPPORT_H
#define MIXER_SESSION_TESTS_FIXED_STRING_TEST_SUPPORT_H

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fixed_string_test {

// The bytes from begin() to end(), zero bytes included.
inline std::string stored(const JTFixedStringBase& in_string) {
    return std::string(in_string.begin(), in_string.size());
}

// The text, length, capacity bound and the terminator at end().
inline ::testing::AssertionResult holds(const JTFixedStringBase& in_string,
                                        const std::string& in_expected) {
    if (stored(in_string) != in_expected) {
        return ::testing::AssertionFailure()
               << "holds \"" << stored(in_string) << "\" (length " << in_string.size()
               << "), expected \"" << in_expected << "\" (length " << in_expected.size() << ")";
    }
    if (in_string.size() > in_string.capacity()) {
        return ::testing::AssertionFailure()
               << "length " << in_string.size() << " exceeds the capacity " << in_string.capacity();
    }
    if (*in_string.end() != '\0') {
        return ::testing::AssertionFailure() << "no terminator at end()";
    }
    return ::testing::AssertionSuccess();
}

// The C library's text for a double, cut to 31 characters by a 32-byte buffer: the model of
// append_double_with_precision under the current locale.
inline std::string c_library_text(double in_value, int in_precision) {
    char text[32];
    const int full_length = in_precision == -1
                                ? std::snprintf(text, sizeof text, "%.20g", in_value)
                                : std::snprintf(text, sizeof text, "%.*f", in_precision, in_value);
    EXPECT_GE(full_length, 0) << "the C library could not format precision " << in_precision;
    return text;
}

// The strings' own text for the same double.
inline std::string formatted(double in_value, int in_precision) {
    JTFixedString<63> text;
    text.append_double_with_precision(in_value, in_precision);
    EXPECT_EQ(*text.end(), '\0');
    return stored(text);
}

}  // namespace fixed_string_test

#endif
