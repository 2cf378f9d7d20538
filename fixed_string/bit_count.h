// Bit and digit counts for the number formatting of the fixed strings. GCC and Clang (MinGW
// included) have builtins for the bit scans; other compilers, or a build with
// FIXED_STRING_PORTABLE defined, take portable code of the same result. The portable
// functions are always compiled, so that the tests can hold them against the builtins.
#ifndef MIXER_SESSION_FIXED_STRING_BIT_COUNT_H
#define MIXER_SESSION_FIXED_STRING_BIT_COUNT_H

#include <cstdint>

#if !defined(FIXED_STRING_PORTABLE) && (defined(__GNUC__) || defined(__clang__))
#define FIXED_STRING_HAS_BIT_BUILTINS 1
#else
#define FIXED_STRING_HAS_BIT_BUILTINS 0
#endif

namespace fixed_string_bits {

// Powers of ten for the digit count; the first entry is 0 so that the value 0 has one digit.
inline constexpr uint64_t kPowersOfTen[] = {0,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};

// The number of zero bits above the highest set bit; in_value must not be 0.
inline unsigned leading_zeros_portable(uint64_t in_value) {
    unsigned count = 0;
    for (unsigned half = 32; half != 0; half /= 2) {
        if ((in_value >> (64 - half)) == 0) {
            count += half;
            in_value <<= half;
        }
    }
    return count;
}

// The number of zero bits below the lowest set bit; in_value must not be 0.
inline unsigned trailing_zeros_portable(uint64_t in_value) {
    unsigned count = 0;
    for (unsigned half = 32; half != 0; half /= 2) {
        const uint64_t low_half = (uint64_t(1) << half) - 1;
        if ((in_value & low_half) == 0) {
            count += half;
            in_value >>= half;
        }
    }
    return count;
}

// The number of decimal digits of in_value (1 for 0), four digits per division.
inline unsigned decimal_length_portable(uint64_t in_value) {
    unsigned count = 1;
    for (;;) {
        if (in_value < 10) return count;
        if (in_value < 100) return count + 1;
        if (in_value < 1000) return count + 2;
        if (in_value < 10000) return count + 3;
        in_value /= 10000u;
        count += 4;
    }
}

#if FIXED_STRING_HAS_BIT_BUILTINS
inline unsigned leading_zeros(uint64_t in_value) {
    return static_cast<unsigned>(__builtin_clzll(in_value));
}

inline unsigned trailing_zeros(uint64_t in_value) {
    return static_cast<unsigned>(__builtin_ctzll(in_value));
}

// Without a branch: the bit width times log10(2) estimates the digit count, one comparison
// corrects the estimate.
inline unsigned decimal_length_from_bits(uint64_t in_value) {
    const unsigned bits = 64u - leading_zeros(in_value | 1u);
    const unsigned estimate = (bits * 1233u) >> 12;
    return estimate + 1u - (in_value < kPowersOfTen[estimate]);
}

inline unsigned decimal_length(uint64_t in_value) {
    return decimal_length_from_bits(in_value);
}
#else
inline unsigned leading_zeros(uint64_t in_value) {
    return leading_zeros_portable(in_value);
}

inline unsigned trailing_zeros(uint64_t in_value) {
    return trailing_zeros_portable(in_value);
}

inline unsigned decimal_length(uint64_t in_value) {
    return decimal_length_portable(in_value);
}
#endif

}  // namespace fixed_string_bits

#endif
