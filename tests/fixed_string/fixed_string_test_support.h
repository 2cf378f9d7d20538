// Helpers shared by the fixed-string suites: the stored range as a std::string and the
// terminator check every changing operation must pass.
#ifndef MIXER_SESSION_TESTS_FIXED_STRING_TEST_SUPPORT_H
#define MIXER_SESSION_TESTS_FIXED_STRING_TEST_SUPPORT_H

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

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

}  // namespace fixed_string_test

#endif
