#include <mixer_session/fixed_string.h>

#include "bit_count.h"

// FIXED_STRING_PORTABLE builds this unit from standard C++ alone, as a compiler without GCC's
// extensions or a platform without POSIX would (the tests build it so too): no bit-scan
// builtins (see bit_count.h), no SSE2 searches, the decimal point from localeconv.
#if defined(__SSE2__) && !defined(FIXED_STRING_PORTABLE)
#define FIXED_STRING_USE_SSE2 1
#include <emmintrin.h>
#else
#define FIXED_STRING_USE_SSE2 0
#endif

// AVX2 code is compiled beside the SSE2 code and chosen at run time, where the processor has it:
// GCC and Clang on x86-64, but not for Windows, where GCC does not align the stack for 32-byte
// vectors it may spill. FIXED_STRING_NO_AVX2 keeps to SSE2 (the tests build it so, to test the
// SSE2 code on any processor).
#if FIXED_STRING_USE_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(_WIN32) && !defined(FIXED_STRING_NO_AVX2)
#define FIXED_STRING_USE_AVX2 1
#include <immintrin.h>
#else
#define FIXED_STRING_USE_AVX2 0
#endif

// The comparison of two C strings reads whole blocks of 16 or 32 bytes, also past the
// terminator of the shorter text, but never a block that crosses into the next page, so it
// cannot fault where a byte-wise read would not. AddressSanitizer would see those bytes as an
// overflow; the block reads are kept out of its instrumentation (their results are still
// checked by the tests in that build), in functions of their own there.
#if defined(__SANITIZE_ADDRESS__)
#define FIXED_STRING_NO_ASAN __attribute__((no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIXED_STRING_NO_ASAN __attribute__((no_sanitize_address))
#endif
#endif

#if (defined(__unix__) || defined(__APPLE__)) && !defined(FIXED_STRING_PORTABLE)
#define FIXED_STRING_USE_LANGINFO 1
#include <langinfo.h>
#else
#define FIXED_STRING_USE_LANGINFO 0
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

// The members below do their work through the helpers of this unit rather than through each
// other: an exported member is interposable, so calls between members would not be inlined.
// The hot helpers are forced inline into each exported member: every member is one call from the
// host and no more.
#if defined(__GNUC__)
#define FIXED_STRING_INLINE inline __attribute__((always_inline))
#else
#define FIXED_STRING_INLINE inline
#endif
#if defined(FIXED_STRING_NO_ASAN)
#define FIXED_STRING_BLOCK_READS FIXED_STRING_NO_ASAN __attribute__((noinline))
#else
#define FIXED_STRING_NO_ASAN
#define FIXED_STRING_BLOCK_READS FIXED_STRING_INLINE
#endif

namespace {

size_t free_room(const char* in_end, const char* in_limit) {
    return static_cast<size_t>(in_limit - in_end);
}

// The bounded append of a text known to hold at least in_count bytes: copies what fits and
// terminates. The source may lie inside the destination buffer.
FIXED_STRING_INLINE void append_bytes(char*& io_end, const char* in_limit, const char* in_text,
                                      size_t in_count) {
    const size_t n = std::min(in_count, free_room(io_end, in_limit));
    if (n != 0) {
        std::memmove(io_end, in_text, n);
        io_end += n;
    }
    *io_end = '\0';
}

// The bounded append of at most in_count characters of a C string. Reads no more of the source
// than fits, so a source inside the own buffer is taken as it stood before the call.
// An empty count or a full string reads nothing.
FIXED_STRING_INLINE void append_text(char*& io_end, const char* in_limit, const char* in_text,
                                     size_t in_count) {
    const size_t most = std::min(in_count, free_room(io_end, in_limit));
    append_bytes(io_end, in_limit, in_text, most != 0 ? strnlen(in_text, most) : 0);
}

FIXED_STRING_INLINE void append_char(char*& io_end, const char* in_limit, char in_char) {
    if (io_end != in_limit) {
        *io_end++ = in_char;
    }
    *io_end = '\0';
}

// Two decimal digits per entry: "00", "01", ..., "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits, 1 for the value 0.
template <typename Unsigned>
FIXED_STRING_INLINE unsigned decimal_length(Unsigned in_value) {
    return fixed_string_bits::decimal_length(static_cast<uint64_t>(in_value));
}

// Writes the decimal digits of in_value so that the last one lands just before in_last.
// The 16- and 32-bit overloads pass uint32_t, whose arithmetic is cheaper.
template <typename Unsigned>
FIXED_STRING_INLINE void write_decimal(char* in_last, Unsigned in_value) {
    while (in_value >= 100) {
        const unsigned pair = static_cast<unsigned>(in_value % 100) * 2;
        in_value /= 100;
        in_last -= 2;
        std::memcpy(in_last, kDigitPairs + pair, 2);
    }
    if (in_value >= 10) {
        std::memcpy(in_last - 2, kDigitPairs + static_cast<unsigned>(in_value) * 2, 2);
    } else {
        in_last[-1] = static_cast<char>('0' + in_value);
    }
}

// The digits of a number that does not fit are cut from the front: the low-order ones stay.
template <typename Unsigned>
FIXED_STRING_INLINE void append_decimal(char*& io_end, const char* in_limit, Unsigned in_value) {
    // The end is kept in a register: the digit stores cannot move it.
    char* end = io_end;
    const size_t room = free_room(end, in_limit);
    const unsigned length = decimal_length(in_value);
    if (length <= room) {
        end += length;
        write_decimal(end, in_value);
    } else {
        char digits[20];
        write_decimal(digits + length, in_value);
        std::memcpy(end, digits + length - room, room);
        end += room;
    }
    *end = '\0';
    io_end = end;
}

// The sign first, if there is room for it, then the magnitude, which is exact also for the
// most negative value of each width.
template <typename Signed>
FIXED_STRING_INLINE void append_signed(char*& io_end, const char* in_limit, Signed in_value) {
    using Unsigned = typename std::make_unsigned<Signed>::type;
    Unsigned magnitude = static_cast<Unsigned>(in_value);
    char* end = io_end;
    if (in_value < 0) {
        magnitude = static_cast<Unsigned>(0 - magnitude);
        if (end != in_limit) *end++ = '-';
    }
    append_decimal(end, in_limit, magnitude);
    io_end = end;
}

void append_in_base(char*& io_end, const char* in_limit, uint64_t in_value, unsigned in_base) {
    static const char digit_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char digits[64];  // base 2 needs the most: 64 digits
    char* first = digits + sizeof digits;
    if ((in_base & (in_base - 1)) == 0) {
        const unsigned shift = fixed_string_bits::trailing_zeros(in_base);
        const uint64_t mask = in_base - 1;
        do {
            *--first = digit_chars[in_value & mask];
            in_value >>= shift;
        } while (in_value != 0);
    } else {
        do {
            *--first = digit_chars[in_value % in_base];
            in_value /= in_base;
        } while (in_value != 0);
    }
    const size_t count = static_cast<size_t>(digits + sizeof digits - first);
    const size_t kept = std::min(count, free_room(io_end, in_limit));
    append_bytes(io_end, in_limit, first + (count - kept), kept);
}

// printf's "%.*f" or "%.20g" text is cut to 31 characters, as by a buffer of 32 bytes.
constexpr size_t kDoubleTextLimit = 31;

// The text as printf writes it in the "C" locale, cut to 31 characters; returns its length.
// std::to_chars with a precision is specified to give printf's text, and it does not depend on
// the current locale.
size_t format_double_with_point(char* out_text, double in_value, int in_precision) {
    std::to_chars_result result;
    if (in_precision == -1) {
        // At most 27 characters: sign, 20 digits, point, exponent of up to 5.
        result = std::to_chars(out_text, out_text + kDoubleTextLimit, in_value,
                               std::chars_format::general, 20);
        return static_cast<size_t>(result.ptr - out_text);
    }
    // A negative precision means none was given: 6 decimals. Past 1074 decimals the text of any
    // double is exact and only zeros follow, so a larger precision leaves the first 31
    // characters as they are (and std::to_chars is not asked for texts of gigabytes).
    constexpr int kExactDecimals = 1074;
    const int decimals = in_precision < 0 ? 6 : std::min(in_precision, kExactDecimals);
    result = std::to_chars(out_text, out_text + kDoubleTextLimit, in_value,
                           std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) {
        return static_cast<size_t>(result.ptr - out_text);
    }
    // Longer than 31 characters: the cut text is the head of the whole one, whose last decimal
    // may carry into it, so format it whole.
    char whole[1 + 309 + 1 + kExactDecimals];  // sign, integer digits of DBL_MAX, point
    result =
        std::to_chars(whole, whole + sizeof whole, in_value, std::chars_format::fixed, decimals);
    const size_t length = std::min(kDoubleTextLimit, static_cast<size_t>(result.ptr - whole));
    std::memcpy(out_text, whole, length);
    return length;
}

// The decimal point printf writes: that of the calling thread's LC_NUMERIC locale. POSIX's
// nl_langinfo reads the same entry as localeconv and printf, at a quarter of localeconv's cost
// (which fills in the whole lconv structure on every call).
const char* current_decimal_point() {
#if FIXED_STRING_USE_LANGINFO
    return nl_langinfo(RADIXCHAR);
#else
    return std::localeconv()->decimal_point;
#endif
}

// printf writes the decimal point of the current LC_NUMERIC locale ("," in de_DE), which may
// take several bytes (two in ps_AF). The '.' of the "C" text is replaced by it and the text cut
// again at 31 bytes, where printf's buffer would cut it, even inside the point.
// io_text holds kDoubleTextLimit + 1 bytes; returns the new length.
size_t localize_decimal_point(char* io_text, size_t in_length) {
    char* const point = static_cast<char*>(std::memchr(io_text, '.', in_length));
    if (point == nullptr) return in_length;
    const char* const decimal_point = current_decimal_point();
    if (decimal_point[0] != '\0' && decimal_point[1] == '\0') {
        *point = decimal_point[0];
        return in_length;
    }
    // The C library never has an empty decimal point; should one appear, the '.' stays.
    const size_t point_length = std::strlen(decimal_point);
    if (point_length == 0) return in_length;
    const size_t head = static_cast<size_t>(point - io_text);
    const size_t point_room = std::min(point_length, kDoubleTextLimit - head);
    const size_t tail = std::min(in_length - head - 1, kDoubleTextLimit - head - point_room);
    std::memmove(point + point_room, point + 1, tail);
    std::memcpy(point, decimal_point, point_room);
    return head + point_room + tail;
}

// snprintf's text into a buffer of kDoubleTextLimit + 1 bytes; returns its length.
size_t format_with_c_library(char* out_text, double in_value, int in_precision) {
    const int length =
        in_precision == -1
            ? std::snprintf(out_text, kDoubleTextLimit + 1, "%.20g", in_value)
            : std::snprintf(out_text, kDoubleTextLimit + 1, "%.*f", in_precision, in_value);
    if (length < 0) return 0;
    return std::min(kDoubleTextLimit, static_cast<size_t>(length));
}

// printf's text in the current locale, cut to 31 characters; returns its length.
// out_text holds kDoubleTextLimit + 1 bytes.
size_t format_double(char* out_text, double in_value, int in_precision) {
    if (!std::isfinite(in_value)) {
        // Each C library spells infinity and not-a-number its own way ("-nan" in glibc, "nan"
        // in MinGW's): these rare values take the C library's own text.
        return format_with_c_library(out_text, in_value, in_precision);
    }
    if (std::fegetround() != FE_TONEAREST) {
        // printf rounds the last digit in the current rounding mode (0.1 with 2 decimals is
        // "0.11" upward), std::to_chars always to nearest: a program that changed the mode
        // gets the C library's own text.
        return format_with_c_library(out_text, in_value, in_precision);
    }
    return localize_decimal_point(out_text,
                                  format_double_with_point(out_text, in_value, in_precision));
}

#if FIXED_STRING_USE_SSE2
FIXED_STRING_INLINE uint64_t equal_byte_bits(const char* in_block, __m128i in_wanted) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_block));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, in_wanted)));
}

// Bit i set where in_first[i] equals the wanted byte, for 1, 2 or 4 blocks of 16 bytes.
template <int Blocks>
FIXED_STRING_INLINE uint64_t equal_byte_mask(const char* in_first, __m128i in_wanted) {
    static_assert(Blocks == 1 || Blocks == 2 || Blocks == 4, "1, 2 or 4 blocks");
    uint64_t mask = equal_byte_bits(in_first, in_wanted);
    if constexpr (Blocks >= 2) mask |= equal_byte_bits(in_first + 16, in_wanted) << 16;
    if constexpr (Blocks == 4) {
        mask |= equal_byte_bits(in_first + 32, in_wanted) << 32;
        mask |= equal_byte_bits(in_first + 48, in_wanted) << 48;
    }
    return mask;
}
#endif

#if FIXED_STRING_USE_AVX2
bool processor_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Set when the library is loaded; a call before that (from another library's constructor) takes
// the SSE2 code.
const bool g_has_avx2 = processor_has_avx2();
#endif

// The first byte equal to in_char in [in_first, in_last), or null. in_buffer_end ends the
// string's buffer, all of which may be read: a text of up to 16, 32 or 64 bytes in a buffer of at
// least as many is compared at once, without a loop, and the bytes past in_last are masked off.
// That saves the call to memchr, which pays off on longer texts only.
FIXED_STRING_INLINE const char* find_byte(const char* in_first, const char* in_last,
                                          const char* in_buffer_end, char in_char) {
    const ptrdiff_t length = in_last - in_first;
#if FIXED_STRING_USE_SSE2
    const ptrdiff_t readable = in_buffer_end - in_first;
    const __m128i wanted = _mm_set1_epi8(in_char);
    if (length <= 16 && readable >= 16) {
        // A length of 0 or less masks off every byte.
        const uint32_t mask = static_cast<uint32_t>(equal_byte_mask<1>(in_first, wanted)) &
                              ((uint32_t(1) << std::max<ptrdiff_t>(length, 0)) - 1);
        return mask != 0 ? in_first + fixed_string_bits::trailing_zeros(mask) : nullptr;
    }
    if (length <= 32 && readable >= 32) {
        const uint32_t mask = static_cast<uint32_t>(equal_byte_mask<2>(in_first, wanted)) &
                              static_cast<uint32_t>((uint64_t(1) << length) - 1);
        return mask != 0 ? in_first + fixed_string_bits::trailing_zeros(mask) : nullptr;
    }
    if (length <= 64 && readable >= 64) {
        uint64_t mask = equal_byte_mask<4>(in_first, wanted);
        if (length < 64) mask &= (uint64_t(1) << length) - 1;
        return mask != 0 ? in_first + fixed_string_bits::trailing_zeros(mask) : nullptr;
    }
#else
    (void)in_buffer_end;
#endif
    if (length <= 0) return nullptr;
    return static_cast<const char*>(std::memchr(in_first, in_char, static_cast<size_t>(length)));
}

// strlen for patterns, which are usually short: the first bytes are counted here.
FIXED_STRING_INLINE size_t pattern_strlen(const char* in_pattern) {
    for (size_t i = 0; i < 16; ++i) {
        if (in_pattern[i] == '\0') return i;
    }
    return 16 + std::strlen(in_pattern + 16);
}

FIXED_STRING_INLINE bool equal_bytes(const char* in_left, const char* in_right, size_t in_count) {
    if (in_count > 8) return std::memcmp(in_left, in_right, in_count) == 0;
    for (size_t i = 0; i < in_count; ++i) {
        if (in_left[i] != in_right[i]) return false;
    }
    return true;
}

// A byte set as a table, for the searches that walk the text once.
struct ByteSet {
    explicit ByteSet(const char* in_set) {
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(in_set); *c; ++c) {
            m_contains[*c] = true;
        }
    }
    bool contains(char in_char) const { return m_contains[static_cast<unsigned char>(in_char)]; }

    bool m_contains[256] = {};
};

// Folds the ASCII letters only, in every locale and on every platform.
int ascii_lower(unsigned char in_char) {
    return in_char >= 'A' && in_char <= 'Z' ? in_char + ('a' - 'A') : in_char;
}

// strcasecmp as it behaves in the "C" locale: the difference of the first pair of bytes that
// differ once ASCII letters are folded to lower case, read as unsigned values, or 0. The C
// libraries differ outside that locale (and MSVC's _stricmp is another routine), so the
// comparison is our own.
int ascii_case_compare(const char* in_left, const char* in_right) {
    const unsigned char* left = reinterpret_cast<const unsigned char*>(in_left);
    const unsigned char* right = reinterpret_cast<const unsigned char*>(in_right);
    for (;; ++left, ++right) {
        const int difference = ascii_lower(*left) - ascii_lower(*right);
        if (difference != 0 || *left == '\0') return difference;
    }
}

#if FIXED_STRING_USE_SSE2
// The smallest page of the x86 processors: a block of bytes inside one page is readable as soon
// as one byte of it is.
constexpr uintptr_t kPageSize = 4096;

FIXED_STRING_INLINE bool block_in_page(const unsigned char* in_first, uintptr_t in_block_size) {
    return (reinterpret_cast<uintptr_t>(in_first) & (kPageSize - 1)) <= kPageSize - in_block_size;
}

// ascii_case_compare over at most in_count bytes: sets out_done and returns the difference when
// the comparison ends among them (at a difference or at the left text's terminator).
FIXED_STRING_INLINE int compare_bytes_folded(const unsigned char* in_left,
                                             const unsigned char* in_right, int in_count,
                                             bool& out_done) {
    for (int i = 0; i < in_count; ++i) {
        const int difference = ascii_lower(in_left[i]) - ascii_lower(in_right[i]);
        if (difference != 0 || in_left[i] == '\0') {
            out_done = true;
            return difference;
        }
    }
    out_done = false;
    return 0;
}

// The ASCII upper-case letters of a block of 16 bytes turned into lower case.
FIXED_STRING_INLINE __m128i fold_block(__m128i in_bytes) {
    // 'A' becomes -128 as a signed byte, so A to Z are the 26 smallest values.
    const __m128i shifted = _mm_add_epi8(in_bytes, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
    const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
    return _mm_or_si128(in_bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// ascii_case_compare 16 bytes at a time.
FIXED_STRING_BLOCK_READS int ascii_case_compare_sse2(const unsigned char* in_left,
                                                     const unsigned char* in_right) {
    for (;; in_left += 16, in_right += 16) {
        if (!block_in_page(in_left, 16) || !block_in_page(in_right, 16)) {
            bool done;
            const int difference = compare_bytes_folded(in_left, in_right, 16, done);
            if (done) return difference;
            continue;
        }
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_left));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_right));
        const __m128i equal = _mm_cmpeq_epi8(fold_block(left), fold_block(right));
        // Zero where the folded bytes differ or the left text ends.
        const __m128i going_on = _mm_min_epu8(equal, left);
        const unsigned stop =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(going_on, _mm_setzero_si128())));
        if (stop != 0) {
            const unsigned i = fixed_string_bits::trailing_zeros(stop);
            return ascii_lower(in_left[i]) - ascii_lower(in_right[i]);
        }
    }
}
#endif

#if FIXED_STRING_USE_AVX2
__attribute__((target("avx2"))) FIXED_STRING_INLINE __m256i fold_block_avx2(__m256i in_bytes) {
    const __m256i shifted =
        _mm256_add_epi8(in_bytes, _mm256_set1_epi8(static_cast<char>(0x80 - 'A')));
    const __m256i upper =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
    return _mm256_or_si256(in_bytes, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

// Zero bytes where the folded bytes differ or the left text ends, for 32 bytes.
__attribute__((target("avx2"))) FIXED_STRING_INLINE __m256i
going_on_avx2(const unsigned char* in_left, const unsigned char* in_right) {
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_left));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_right));
    const __m256i equal = _mm256_cmpeq_epi8(fold_block_avx2(left), fold_block_avx2(right));
    return _mm256_min_epu8(equal, left);
}

__attribute__((target("avx2"))) FIXED_STRING_INLINE unsigned zero_bytes_avx2(__m256i in_bytes) {
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(in_bytes, _mm256_setzero_si256())));
}

// The difference of the folded bytes at the first set bit of in_stop, which is not 0.
FIXED_STRING_INLINE int difference_at(const unsigned char* in_left, const unsigned char* in_right,
                                      uint64_t in_stop) {
    const unsigned i = fixed_string_bits::trailing_zeros(in_stop);
    return ascii_lower(in_left[i]) - ascii_lower(in_right[i]);
}

// ascii_case_compare 128 bytes at a time while both texts stay inside their pages, then in
// blocks of 32 and 16 and single bytes up to the nearer page end.
__attribute__((target("avx2"), noinline)) FIXED_STRING_NO_ASAN int ascii_case_compare_avx2(
    const unsigned char* in_left, const unsigned char* in_right) {
    for (;;) {
        const uintptr_t left_room =
            kPageSize - (reinterpret_cast<uintptr_t>(in_left) & (kPageSize - 1));
        const uintptr_t right_room =
            kPageSize - (reinterpret_cast<uintptr_t>(in_right) & (kPageSize - 1));
        uintptr_t room = std::min(left_room, right_room);
        for (; room >= 128; room -= 128, in_left += 128, in_right += 128) {
            const __m256i first = going_on_avx2(in_left, in_right);
            const __m256i second = going_on_avx2(in_left + 32, in_right + 32);
            const __m256i third = going_on_avx2(in_left + 64, in_right + 64);
            const __m256i fourth = going_on_avx2(in_left + 96, in_right + 96);
            const __m256i all =
                _mm256_min_epu8(_mm256_min_epu8(first, second), _mm256_min_epu8(third, fourth));
            if (zero_bytes_avx2(all) == 0) continue;
            const uint64_t low =
                zero_bytes_avx2(first) | static_cast<uint64_t>(zero_bytes_avx2(second)) << 32;
            if (low != 0) return difference_at(in_left, in_right, low);
            const uint64_t high =
                zero_bytes_avx2(third) | static_cast<uint64_t>(zero_bytes_avx2(fourth)) << 32;
            return difference_at(in_left + 64, in_right + 64, high);
        }
        for (; room >= 32; room -= 32, in_left += 32, in_right += 32) {
            const unsigned stop = zero_bytes_avx2(going_on_avx2(in_left, in_right));
            if (stop != 0) return difference_at(in_left, in_right, stop);
        }
        if (room >= 16) {
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_left));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_right));
            const __m128i equal = _mm_cmpeq_epi8(fold_block(left), fold_block(right));
            const unsigned stop = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(equal, left), _mm_setzero_si128())));
            if (stop != 0) return difference_at(in_left, in_right, stop);
            room -= 16;
            in_left += 16;
            in_right += 16;
        }
        bool done;
        const int difference =
            compare_bytes_folded(in_left, in_right, static_cast<int>(room), done);
        if (done) return difference;
        in_left += room;
        in_right += room;
    }
}
#endif

// ascii_case_compare, a block of bytes at a time where the processor allows. in_left_length
// bounds the left text (it may end earlier, at a zero byte); it picks the block size.
FIXED_STRING_INLINE int case_compare(const char* in_left, size_t in_left_length,
                                     const char* in_right) {
#if FIXED_STRING_USE_SSE2
    const unsigned char* left = reinterpret_cast<const unsigned char*>(in_left);
    const unsigned char* right = reinterpret_cast<const unsigned char*>(in_right);
#if FIXED_STRING_USE_AVX2
    if (in_left_length >= 32 && g_has_avx2) return ascii_case_compare_avx2(left, right);
#endif
    (void)in_left_length;
    return ascii_case_compare_sse2(left, right);
#else
    (void)in_left_length;
    return ascii_case_compare(in_left, in_right);
#endif
}

int fold_lower(char in_char) {
    return std::tolower(static_cast<unsigned char>(in_char));
}

bool equal_folded(const char* in_text, const char* in_pattern, size_t in_count) {
    for (size_t i = 0; i < in_count; ++i) {
        if (fold_lower(in_text[i]) != fold_lower(in_pattern[i])) return false;
    }
    return true;
}

int64_t sign_of(int in_value) {
    return (in_value > 0) - (in_value < 0);
}

// strtoul for a 32-bit unsigned long, the same with every C library (Wine's strtoul, for one,
// gives 1 for "-4294967296"): a magnitude above 4294967295 saturates even after a minus sign;
// a magnitude that fits is negated modulo 2^32.
uint32_t parse_uint32(const char* in_text) {
    const unsigned char* c = reinterpret_cast<const unsigned char*>(in_text);
    while (std::isspace(*c)) ++c;
    const bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    uint32_t magnitude = 0;
    bool out_of_range = false;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const uint32_t digit = *c - '0';
        if (magnitude > (UINT32_MAX - digit) / 10) {
            out_of_range = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (out_of_range) return UINT32_MAX;
    return negative ? 0 - magnitude : magnitude;
}

// Keeps errno as the caller left it: parsing reports nothing.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }

  private:
    int m_saved;
};

}  // namespace

const size_t JTFixedStringBase::npos;

JTFixedStringBase::JTFixedStringBase(char* in_buffer, size_t in_capacity)
    : m_begin(in_buffer), m_capacity(in_capacity), m_end(in_buffer) {
    *m_end = '\0';
}

JTFixedStringBase::~JTFixedStringBase() {}

// --- Assignment. ------------------------------------------------------------------------------

JTFixedStringBase& JTFixedStringBase::operator=(const JTFixedStringBase& in_other) {
    // Assigning a string to itself keeps it whole, zero bytes inside the text included.
    if (this == &in_other) return *this;
    assign(in_other.m_begin);
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator=(const char* in_text) {
    assign(in_text);
    return *this;
}

void JTFixedStringBase::assign(const char* in_text) {
    assign(in_text, npos);
}

JTFixedStringBase& JTFixedStringBase::operator=(char in_char) {
    m_end = m_begin;
    append_char(m_end, m_begin + m_capacity, in_char);
    return *this;
}

void JTFixedStringBase::assign(const char* in_text, size_t in_count) {
    // Measured before the string is emptied, so that a text inside the own buffer survives.
    const size_t most = in_text != nullptr ? std::min(in_count, m_capacity) : 0;
    const size_t n = most != 0 ? strnlen(in_text, most) : 0;
    m_end = m_begin;
    append_bytes(m_end, m_begin + m_capacity, in_text, n);
}

void JTFixedStringBase::assign(const char* in_first, const char* in_last) {
    const bool has_range = in_first != nullptr && in_last > in_first;
    assign(in_first, has_range ? static_cast<size_t>(in_last - in_first) : 0);
}

// --- Appending. -------------------------------------------------------------------------------

void JTFixedStringBase::append(const char* in_text) {
    if (in_text != nullptr) {
        append_text(m_end, m_begin + m_capacity, in_text, npos);
    }
}

JTFixedStringBase& JTFixedStringBase::operator<<(const char* in_text) {
    if (in_text != nullptr) {
        append_text(m_end, m_begin + m_capacity, in_text, npos);
    }
    return *this;
}

void JTFixedStringBase::append(const char* in_text, size_t in_count) {
    if (in_text != nullptr) {
        append_text(m_end, m_begin + m_capacity, in_text, in_count);
    }
}

void JTFixedStringBase::append(const char* in_first, const char* in_last) {
    if (in_first != nullptr) {
        const size_t count = in_last > in_first ? static_cast<size_t>(in_last - in_first) : 0;
        append_text(m_end, m_begin + m_capacity, in_first, count);
    }
}

void JTFixedStringBase::append(char in_char, size_t in_count) {
    const size_t n = std::min(in_count, free_room(m_end, m_begin + m_capacity));
    std::memset(m_end, static_cast<unsigned char>(in_char), n);
    m_end += n;
    *m_end = '\0';
}

JTFixedStringBase& JTFixedStringBase::operator<<(char in_char) {
    append_char(m_end, m_begin + m_capacity, in_char);
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(const JTFixedStringBase& in_other) {
    append_text(m_end, m_begin + m_capacity, in_other.m_begin, npos);
    return *this;
}

// --- Size, capacity and access. ---------------------------------------------------------------

size_t JTFixedStringBase::size() const {
    return static_cast<size_t>(m_end - m_begin);
}

size_t JTFixedStringBase::length() const {
    return static_cast<size_t>(m_end - m_begin);
}

size_t JTFixedStringBase::capacity() const {
    return m_capacity;
}

size_t JTFixedStringBase::max_size() const {
    return m_capacity;
}

bool JTFixedStringBase::empty() const {
    return m_end == m_begin;
}

JTFixedStringBase& JTFixedStringBase::clear() {
    m_end = m_begin;
    *m_end = '\0';
    return *this;
}

size_t JTFixedStringBase::resize(size_t in_count) {
    const size_t length = std::min(in_count, m_capacity);
    m_end = m_begin + length;
    *m_end = '\0';
    return length;
}

void JTFixedStringBase::reposition_end() {
    if (void* zero = std::memchr(m_begin, '\0', m_capacity)) {
        m_end = static_cast<char*>(zero);
    }
}

const char* JTFixedStringBase::begin() const {
    return m_begin;
}

const char* JTFixedStringBase::c_str() const {
    return m_begin;
}

char* JTFixedStringBase::peek() {
    return m_begin;
}

char* JTFixedStringBase::end() const {
    return m_end;
}

char& JTFixedStringBase::operator[](size_t in_index) {
    return m_begin[std::min(in_index, m_capacity)];
}

char JTFixedStringBase::operator[](size_t in_index) const {
    return m_begin[std::min(in_index, m_capacity)];
}

void JTFixedStringBase::copy_to_buffer(size_t in_size, char* in_dest) const {
    if (in_size == 0 || in_dest == nullptr) return;
    const size_t n = std::min(in_size - 1, static_cast<size_t>(m_end - m_begin));
    std::memmove(in_dest, m_begin, n);
    in_dest[n] = '\0';
}

// --- Comparison. ------------------------------------------------------------------------------

int64_t JTFixedStringBase::compare(const JTFixedStringBase& in_other) const {
    return sign_of(std::strcmp(m_begin, in_other.m_begin));
}

int64_t JTFixedStringBase::compare(const char* in_text) const {
    if (in_text == nullptr) return 1;
    return sign_of(std::strcmp(m_begin, in_text));
}

int64_t JTFixedStringBase::case_insensitive_compare(const JTFixedStringBase& in_other) const {
    return case_compare(m_begin, static_cast<size_t>(m_end - m_begin), in_other.m_begin);
}

int64_t JTFixedStringBase::case_insensitive_compare(const char* in_text) const {
    if (in_text == nullptr) return 1;
    return case_compare(m_begin, static_cast<size_t>(m_end - m_begin), in_text);
}

bool JTFixedStringBase::begins_with(const char* in_prefix) const {
    const size_t length = static_cast<size_t>(m_end - m_begin);
    for (size_t i = 0; in_prefix[i] != '\0'; ++i) {
        if (i == length || m_begin[i] != in_prefix[i]) return false;
    }
    return true;
}

bool JTFixedStringBase::ends_with(const char* in_suffix) const {
    const size_t suffix_length = std::strlen(in_suffix);
    return suffix_length <= static_cast<size_t>(m_end - m_begin) &&
           std::memcmp(m_end - suffix_length, in_suffix, suffix_length) == 0;
}

// --- Numbers and booleans as text. ------------------------------------------------------------

JTFixedStringBase& JTFixedStringBase::operator<<(bool in_value) {
    const char* text = in_value ? "true" : "false";
    append_text(m_end, m_begin + m_capacity, text, npos);
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(short in_value) {
    append_signed(m_end, m_begin + m_capacity, static_cast<int32_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(unsigned short in_value) {
    append_decimal(m_end, m_begin + m_capacity, static_cast<uint32_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(int in_value) {
    append_signed(m_end, m_begin + m_capacity, static_cast<int32_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(unsigned int in_value) {
    append_decimal(m_end, m_begin + m_capacity, static_cast<uint32_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(long in_value) {
    append_signed(m_end, m_begin + m_capacity, static_cast<int64_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(unsigned long in_value) {
    append_decimal(m_end, m_begin + m_capacity, static_cast<uint64_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(long long in_value) {
    append_signed(m_end, m_begin + m_capacity, static_cast<int64_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(unsigned long long in_value) {
    append_decimal(m_end, m_begin + m_capacity, static_cast<uint64_t>(in_value));
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(float in_value) {
    char text[kDoubleTextLimit + 1];
    const size_t length = format_double(text, static_cast<double>(in_value), 5);
    append_bytes(m_end, m_begin + m_capacity, text, length);
    return *this;
}

JTFixedStringBase& JTFixedStringBase::operator<<(double in_value) {
    char text[kDoubleTextLimit + 1];
    const size_t length = format_double(text, in_value, 10);
    append_bytes(m_end, m_begin + m_capacity, text, length);
    return *this;
}

void JTFixedStringBase::append_uint(uint64_t in_value, int in_base) {
    if (in_base == 10) {
        append_decimal(m_end, m_begin + m_capacity, in_value);
    } else if (in_base >= 2 && in_base <= 36) {
        append_in_base(m_end, m_begin + m_capacity, in_value, static_cast<unsigned>(in_base));
    }
}

void JTFixedStringBase::append_double_with_precision(double in_value, int in_precision) {
    char text[kDoubleTextLimit + 1];
    const size_t length = format_double(text, in_value, in_precision);
    append_bytes(m_end, m_begin + m_capacity, text, length);
}

void JTFixedStringBase::append_hex_binary(const unsigned char* in_data, size_t in_count) {
    static const char hexdigits[] = "0123456789ABCDEF";
    if (in_count == 0 || in_data == nullptr) return;
    const char* const limit = m_begin + m_capacity;
    for (size_t i = in_count; i-- > 0 && m_end != limit;) {
        *m_end++ = hexdigits[in_data[i] >> 4];
        if (m_end != limit) *m_end++ = hexdigits[in_data[i] & 0x0F];
    }
    *m_end = '\0';
}

void JTFixedStringBase::append_random_chars(size_t in_count) {
    static const char alphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const char* const limit = m_begin + m_capacity;
    for (size_t added = 0; added < in_count && m_end != limit; ++added) {
        *m_end++ = alphanum[std::rand() % 62];
    }
    *m_end = '\0';
}

// --- Parsing. ---------------------------------------------------------------------------------

const JTFixedStringBase& JTFixedStringBase::operator>>(int& out_value) const {
    ErrnoKeeper keep_errno;
    // strtoll already saturates at the 64-bit limits; saturating once more at the 32-bit ones
    // gives what a 32-bit strtol gives.
    const long long value = std::strtoll(m_begin, nullptr, 10);
    out_value = static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(unsigned int& out_value) const {
    out_value = parse_uint32(m_begin);
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(long& out_value) const {
    // strtoll saturated at the limits of long gives strtol for either width of long.
    ErrnoKeeper keep_errno;
    const long long value = std::strtoll(m_begin, nullptr, 10);
    out_value = static_cast<long>(std::clamp<long long>(value, LONG_MIN, LONG_MAX));
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(unsigned long& out_value) const {
    if constexpr (sizeof(unsigned long) == sizeof(uint32_t)) {
        out_value = parse_uint32(m_begin);
    } else {
        ErrnoKeeper keep_errno;
        out_value = static_cast<unsigned long>(std::strtoull(m_begin, nullptr, 10));
    }
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(long long& out_value) const {
    ErrnoKeeper keep_errno;
    out_value = std::strtoll(m_begin, nullptr, 10);
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(unsigned long long& out_value) const {
    ErrnoKeeper keep_errno;
    out_value = std::strtoull(m_begin, nullptr, 10);
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(float& out_value) const {
    ErrnoKeeper keep_errno;
    out_value = std::strtof(m_begin, nullptr);
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(double& out_value) const {
    ErrnoKeeper keep_errno;
    out_value = std::strtod(m_begin, nullptr);
    return *this;
}

const JTFixedStringBase& JTFixedStringBase::operator>>(bool& out_value) const {
    static const char* const true_words[] = {"yes", "true", "1"};
    static const char* const false_words[] = {"no", "false", "0"};
    for (const char* word : true_words) {
        if (ascii_case_compare(m_begin, word) == 0) out_value = true;
    }
    for (const char* word : false_words) {
        if (ascii_case_compare(m_begin, word) == 0) out_value = false;
    }
    return *this;
}

// --- Searches. --------------------------------------------------------------------------------

size_t JTFixedStringBase::find(char in_char) const {
    const char* found = find_byte(m_begin, m_end, m_begin + m_capacity + 1, in_char);
    return found ? static_cast<size_t>(found - m_begin) : npos;
}

size_t JTFixedStringBase::rfind(char in_char) const {
    for (const char* c = m_end; c != m_begin;) {
        if (*--c == in_char) return static_cast<size_t>(c - m_begin);
    }
    return npos;
}

size_t JTFixedStringBase::find(const char* in_pattern, size_t in_start) const {
    const size_t pattern_length = pattern_strlen(in_pattern);
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (pattern_length == 0 || pattern_length > length || in_start >= length) return npos;
    // Candidates are the places of the pattern's first byte; each is compared whole.
    const char* const candidates_end = m_end - pattern_length + 1;
    const char* const buffer_end = m_begin + m_capacity + 1;
    for (const char* candidate = m_begin + in_start; candidate < candidates_end; ++candidate) {
        candidate = find_byte(candidate, candidates_end, buffer_end, in_pattern[0]);
        if (candidate == nullptr) return npos;
        if (equal_bytes(candidate + 1, in_pattern + 1, pattern_length - 1)) {
            return static_cast<size_t>(candidate - m_begin);
        }
    }
    return npos;
}

size_t JTFixedStringBase::rfind(const char* in_pattern) const {
    const size_t pattern_length = std::strlen(in_pattern);
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (pattern_length == 0 || pattern_length > length) return npos;
    for (size_t position = length - pattern_length + 1; position-- > 0;) {
        if (std::memcmp(m_begin + position, in_pattern, pattern_length) == 0) return position;
    }
    return npos;
}

size_t JTFixedStringBase::find_case_insensitive(const char* in_pattern, size_t in_start) const {
    const size_t pattern_length = std::strlen(in_pattern);
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (pattern_length == 0 || pattern_length > length || in_start >= length) return npos;
    for (size_t position = in_start; position + pattern_length <= length; ++position) {
        if (equal_folded(m_begin + position, in_pattern, pattern_length)) return position;
    }
    return npos;
}

size_t JTFixedStringBase::find_first_of(const char* in_set, size_t in_start) const {
    if (in_start >= static_cast<size_t>(m_end - m_begin)) return npos;
    const char* found = std::strpbrk(m_begin + in_start, in_set);
    return found ? static_cast<size_t>(found - m_begin) : npos;
}

size_t JTFixedStringBase::find_first_not_of(const char* in_set, size_t in_start) const {
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (in_start >= length) return npos;
    // strspn stops at a zero byte inside the text, which is then the byte not in the set.
    const size_t position = in_start + std::strspn(m_begin + in_start, in_set);
    return position < length ? position : npos;
}

size_t JTFixedStringBase::find_last_of(const char* in_set, size_t in_start) const {
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (in_start >= length) return npos;
    // Like find_first_of, this reads the text as a C string: it ends at the first zero byte.
    const void* zero = std::memchr(m_begin + in_start, '\0', length - in_start);
    const char* last = zero ? static_cast<const char*>(zero) : m_end;
    const ByteSet set(in_set);
    for (const char* c = last; c != m_begin + in_start;) {
        if (set.contains(*--c)) return static_cast<size_t>(c - m_begin);
    }
    return npos;
}

size_t JTFixedStringBase::find_last_not_of(const char* in_set, size_t in_start) const {
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (in_start >= length) return npos;
    // A zero byte inside the text is never in the set, so it counts as a match.
    const ByteSet set(in_set);
    for (const char* c = m_end; c != m_begin + in_start;) {
        if (!set.contains(*--c)) return static_cast<size_t>(c - m_begin);
    }
    return npos;
}

// --- Editing. ---------------------------------------------------------------------------------

void JTFixedStringBase::erase(int64_t in_position, size_t in_count) {
    const size_t length = static_cast<size_t>(m_end - m_begin);
    if (in_position < 0) in_position += static_cast<int64_t>(length);
    const size_t position = static_cast<size_t>(in_position);
    if (position >= length || in_count == 0) return;
    const size_t n = std::min(in_count, length - position);
    std::memmove(m_begin + position, m_begin + position + n, length - position - n);
    m_end -= n;
    *m_end = '\0';
}

void JTFixedStringBase::erase_all_of(const char* in_set) {
    // The set is searched as in find_first_of, up to the first zero byte; what follows it stays.
    const ByteSet set(in_set);
    char* kept = m_begin;
    const char* c = m_begin;
    for (; c != m_end && *c != '\0'; ++c) {
        if (!set.contains(*c)) *kept++ = *c;
    }
    const size_t tail = static_cast<size_t>(m_end - c);
    std::memmove(kept, c, tail);
    m_end = kept + tail;
    *m_end = '\0';
}

void JTFixedStringBase::erase_all_not_of(const char* in_set) {
    const ByteSet set(in_set);
    char* kept = m_begin;
    for (const char* c = m_begin; c != m_end; ++c) {
        if (set.contains(*c)) *kept++ = *c;
    }
    m_end = kept;
    *m_end = '\0';
}

size_t JTFixedStringBase::replace(char in_from, char in_to) {
    size_t count = 0;
    for (char* c = m_begin; c != m_end; ++c) {
        if (*c == in_from) {
            *c = in_to;
            ++count;
        }
    }
    return count;
}

size_t JTFixedStringBase::replace(char in_from, const char* in_to) {
    const size_t length = static_cast<size_t>(m_end - m_begin);
    // A replacement inside the own buffer is copied too, so that it is read as it stood.
    const bool to_inside = in_to != nullptr && in_to >= m_begin && in_to <= m_begin + m_capacity;
    const size_t to_length =
        to_inside ? strnlen(in_to, static_cast<size_t>(m_begin + m_capacity + 1 - in_to)) : 0;
    std::unique_ptr<char[]> copy(new char[m_capacity + 1 + (to_inside ? to_length + 1 : 0)]);
    std::memcpy(copy.get(), m_begin, length);
    copy[length] = '\0';
    if (to_inside) {
        char* to_copy = copy.get() + m_capacity + 1;
        std::memcpy(to_copy, in_to, to_length);
        to_copy[to_length] = '\0';
        in_to = to_copy;
    }

    const char* const limit = m_begin + m_capacity;
    m_end = m_begin;
    *m_end = '\0';
    size_t count = 0;
    for (const char* c = copy.get(); *c != '\0'; ++c) {
        if (*c == in_from) {
            if (in_to != nullptr) append_text(m_end, limit, in_to, npos);
            ++count;
        } else {
            append_char(m_end, limit, *c);
        }
    }
    return count;
}

void JTFixedStringBase::reverse() {
    std::reverse(m_begin, m_end);
}

void JTFixedStringBase::reverse(char* in_first, char* in_last) {
    if (in_first != nullptr && in_last != nullptr && in_first < in_last) {
        std::reverse(in_first, in_last);
    }
}

void JTFixedStringBase::to_lower() {
    for (char* c = m_begin; c != m_end; ++c) *c = static_cast<char>(fold_lower(*c));
}

void JTFixedStringBase::to_upper() {
    for (char* c = m_begin; c != m_end; ++c) {
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
}

// --- Companions. ------------------------------------------------------------------------------

PDoubleWithPrecision::PDoubleWithPrecision(double in_value, int in_precision)
    : m_value(in_value), m_precision(in_precision) {}

JTFixedStringBase& PDoubleWithPrecision::operator()(JTFixedStringBase& in_target) const {
    in_target.append_double_with_precision(m_value, m_precision);
    return in_target;
}

PCurrentDateAndTime& PCurrentDateAndTime::operator=(const PCurrentDateAndTime&) {
    return *this;
}

PCurrentDateAndTime& PCurrentDateAndTime::operator=(PCurrentDateAndTime&&) {
    return *this;
}

// The capacities the library carries.
template class JTFixedString<4>;
template class JTFixedString<15>;
template class JTFixedString<31>;
template class JTFixedString<63>;
template class JTFixedString<127>;
template class JTFixedString<255>;
template class JTFixedString<1023>;
