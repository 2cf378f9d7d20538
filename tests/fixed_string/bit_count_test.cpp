// The bit and digit counts behind integer formatting: the portable code that compilers without
// the bit-scan builtins use gives the builtins' results, and the digit counts equal the length
// of the decimal text.
#include "bit_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fixed_string_bits;

// Every power of two and of ten with its neighbours, and random values of every bit width.
std::vector<uint64_t> sample_values() {
    std::vector<uint64_t> values = {1, 2, 3, UINT64_MAX, UINT64_MAX - 1};
    for (unsigned bit = 0; bit < 64; ++bit) {
        const uint64_t power = uint64_t(1) << bit;
        values.insert(values.end(), {power, power - 1, power + 1, power | (power >> 1)});
    }
    uint64_t ten = 1;
    for (int digits = 1; digits <= 19; ++digits) {
        ten *= 10;
        values.insert(values.end(), {ten - 1, ten, ten + 1});
    }
    std::mt19937_64 random(99);
    for (int i = 0; i < 4000; ++i) values.push_back(random() >> (i % 64));
    values.erase(std::remove(values.begin(), values.end(), uint64_t(0)), values.end());
    return values;
}

// The counts by a plain loop over the bits: the reference for both forms.
unsigned reference_leading_zeros(uint64_t in_value) {
    unsigned count = 0;
    while (count < 64 && (in_value & (uint64_t(1) << (63 - count))) == 0) ++count;
    return count;
}

unsigned reference_trailing_zeros(uint64_t in_value) {
    unsigned count = 0;
    while (count < 64 && (in_value & (uint64_t(1) << count)) == 0) ++count;
    return count;
}

TEST(FixedStringBitCount, PortableScansEqualTheReference) {
    for (uint64_t value : sample_values()) {
        SCOPED_TRACE(value);
        ASSERT_EQ(leading_zeros_portable(value), reference_leading_zeros(value));
        ASSERT_EQ(trailing_zeros_portable(value), reference_trailing_zeros(value));
        // The form the library compiles with, builtin or portable.
        ASSERT_EQ(leading_zeros(value), reference_leading_zeros(value));
        ASSERT_EQ(trailing_zeros(value), reference_trailing_zeros(value));
    }
}

TEST(FixedStringBitCount, DigitCountsEqualTheLengthOfTheDecimalText) {
    std::vector<uint64_t> values = sample_values();
    values.push_back(0);
    for (uint64_t value : values) {
        SCOPED_TRACE(value);
        const unsigned expected = static_cast<unsigned>(std::to_string(value).size());
        ASSERT_EQ(decimal_length_portable(value), expected);
        ASSERT_EQ(decimal_length(value), expected);
    }
}

#if FIXED_STRING_HAS_BIT_BUILTINS
TEST(FixedStringBitCount, PortableFormsGiveTheBuiltinsResults) {
    for (uint64_t value : sample_values()) {
        SCOPED_TRACE(value);
        ASSERT_EQ(leading_zeros_portable(value), static_cast<unsigned>(__builtin_clzll(value)));
        ASSERT_EQ(trailing_zeros_portable(value), static_cast<unsigned>(__builtin_ctzll(value)));
        ASSERT_EQ(decimal_length_portable(value), decimal_length_from_bits(value));
    }
    EXPECT_EQ(decimal_length_portable(0), decimal_length_from_bits(0));
}
#endif

}  // namespace
