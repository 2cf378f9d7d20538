// Differential fuzzing of the fixed strings: a random sequence of operations runs on a
// JTFixedString<N> and on a model that keeps the text in a std::string and follows the
// library's rules step by step (the bounded append, digits produced least significant first,
// the searches written as loops over the C library's routines). After every operation the
// text, the length, the terminator and every search result must agree.
#include <mixer_session/fixed_string.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The model reports "not found" with the library's own value, so search results from both sides
// can be compared directly with ==.
const size_t npos = JTFixedStringBase::npos;

// Reads the fuzzer's bytes as operation codes and arguments; zeros once they run out.
class Input {
  public:
    // Keeps only the pointer, so the bytes must outlive the object.
    Input(const uint8_t* in_data, size_t in_size) : m_data(in_data), m_size(in_size) {}

    // run() asks this between steps only. A step already begun when the bytes run out finishes
    // with zeros as its arguments.
    bool exhausted() const { return m_position >= m_size; }
    uint8_t byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    // Puts the first byte read into the lowest eight bits: the bytes 01 02 give 0x0201. in_bytes
    // may be at most 8, since a larger count would shift a 64-bit value by 64 or more.
    uint64_t bits(size_t in_bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < in_bytes; ++i) value |= static_cast<uint64_t>(byte()) << (8 * i);
        return value;
    }
    // A length byte (cut to in_max) and that many bytes, zero bytes included.
    std::string bytes(size_t in_max) {
        // The remainder keeps the length in 0 to in_max: with in_max 40, a length byte of 200
        // gives 200 % 41 = 36. If fewer bytes remain, the rest of the string is zero bytes.
        const size_t length = byte() % (in_max + 1);
        std::string result;
        for (size_t i = 0; i < length; ++i) result.push_back(static_cast<char>(byte()));
        return result;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    // Moves forward only in byte() and never passes m_size, so the same input replays the same
    // run.
    size_t m_position = 0;
};

// Aborting is what turns a disagreement into a crash that the fuzzing engine notices. The detail
// is printed as a C string, so a zero byte in it would cut the message short.
[[noreturn]] void fail(const char* in_what, const std::string& in_detail) {
    std::fprintf(stderr, "fixed string differs from the model: %s (%s)\n", in_what,
                 in_detail.c_str());
    std::abort();
}

// An ordinary function and not a macro: its arguments are evaluated in every build, which matters
// where a caller passes the tested operation itself as in_ok.
void expect(bool in_ok, const char* in_what, const std::string& in_detail = std::string()) {
    if (!in_ok) fail(in_what, in_detail);
}

// The text of a C string: up to its first zero byte.
std::string c_string(const char* in_text) {
    // in_text must not be null. The model uses this wherever the library reads its source as a C
    // string, to drop what follows a zero byte.
    return std::string(in_text);
}

int fold_signed(char in_char) {
    return std::tolower(static_cast<signed char>(in_char));
}

// The model: the stored range as a std::string, with the library's rules written plainly.
struct Model {
    // May hold zero bytes, which count in its size. Each operation must leave the size at or below
    // capacity, because append() tests for the full string with ==.
    std::string text;
    size_t capacity;

    // The bounded append: each character in turn, until the source ends or the string is full.
    void append(const std::string& in_source) {
        for (char c : in_source) {
            // Tested before each character, so a capacity of 0 takes nothing and the part that
            // does not fit is dropped silently.
            if (text.size() == capacity) break;
            text.push_back(c);
        }
    }

    // Produces the lowest digit first and turns the new digits round at the end, so it is the
    // high-order digits that get lost. 300 in base 16 is 12C; with room for two characters C and 2
    // are stored, the 1 is dropped, and the result is "2C".
    void append_uint(uint64_t in_value, int in_base) {
        if (in_base < 2 || in_base > 36) return;
        const size_t start = text.size();
        const uint64_t base = static_cast<uint64_t>(in_base);
        // The test comes after the body so that the value 0 still yields one digit.
        do {
            const unsigned digit = static_cast<unsigned>(in_value % base);
            in_value /= base;
            if (text.size() < capacity) {
                text.push_back(static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10));
            }
        } while (in_value != 0);
        // Reverses from the old end only, which leaves the text that was there before in its
        // order.
        std::reverse(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
    }

    // The minus sign goes in first and uses up room of its own: -123 with room for two characters
    // gives "-3".
    void append_signed(int64_t in_value) {
        if (in_value < 0) append("-");
        // Negating in unsigned arithmetic gives the right magnitude for the lowest 64-bit value
        // too, 2^63, where negating the signed value would overflow.
        append_uint(
            in_value < 0 ? 0 - static_cast<uint64_t>(in_value) : static_cast<uint64_t>(in_value),
            10);
    }

    // Any negative precision other than -1 reaches "%.*f", where C treats it as if no precision
    // was given, so six decimals are written.
    void append_double(double in_value, int in_precision) {
        // Holds 31 characters and a terminator; snprintf cuts longer output to that. Its result is
        // then the full length and not an error, so only a negative result aborts.
        char scratch[32];
        // The strings write a NaN's sign on every platform; Windows' C library drops it.
        if (std::isnan(in_value)) {
            // The sign has to come from signbit, since a NaN compares false with everything, zero
            // included.
            append(std::signbit(in_value) ? "-nan" : "nan");
            return;
        }
        if (in_precision == -1) {
            if (std::snprintf(scratch, sizeof scratch, "%.20g", in_value) < 0) std::abort();
        } else if (std::snprintf(scratch, sizeof scratch, "%.*f", in_precision, in_value) < 0) {
            std::abort();
        }
        append(scratch);
    }

    // --- Searches, as loops over the stored range or the C library's string routines. ---

    size_t find(char in_char) const {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == in_char) return i;
        }
        return npos;
    }
    size_t rfind(char in_char) const {
        // The index is tested before it is decremented, so the body sees size - 1 down to 0, and
        // an empty text never enters the loop.
        for (size_t i = text.size(); i-- > 0;) {
            if (text[i] == in_char) return i;
        }
        return npos;
    }
    size_t find(const char* in_pattern, size_t in_start, bool in_fold) const {
        const size_t length = std::strlen(in_pattern);
        // These early exits are rules the library must share: an empty pattern is not found, and
        // neither is anything from a start at or beyond the end.
        if (length == 0 || length > text.size() || in_start >= text.size()) return npos;
        // The last position tried is the one where the pattern just fits. For "abcab" and the
        // pattern "ab" from 1, positions 1 and 2 fail and 3 is returned.
        for (size_t p = in_start; p + length <= text.size(); ++p) {
            bool equal = true;
            for (size_t i = 0; i < length && equal; ++i) {
                equal = in_fold ? fold_signed(text[p + i]) == fold_signed(in_pattern[i])
                                : text[p + i] == in_pattern[i];
            }
            if (equal) return p;
        }
        return npos;
    }
    size_t rfind(const char* in_pattern) const {
        const size_t length = std::strlen(in_pattern);
        if (length == 0 || length > text.size()) return npos;
        // Starts one above the last position that fits, because the loop decrements before the
        // body runs: "abcab" and "ab" begin at 5 - 2 + 1 = 4, and the first position compared is
        // 3. The length check above keeps the subtraction from wrapping.
        for (size_t p = text.size() - length + 1; p-- > 0;) {
            if (text.compare(p, length, in_pattern) == 0) return p;
        }
        return npos;
    }
    size_t find_first_of(const char* in_set, size_t in_start) const {
        if (in_start >= text.size()) return npos;
        // strpbrk stops at a zero byte in the text, so with "a", a zero byte and "b" stored,
        // searching for "b" from 0 finds nothing. The check above keeps the start inside the text.
        const char* found = std::strpbrk(text.c_str() + in_start, in_set);
        return found ? static_cast<size_t>(found - text.c_str()) : npos;
    }
    size_t find_first_not_of(const char* in_set, size_t in_start) const {
        if (in_start >= text.size()) return npos;
        // strspn also stops at a stored zero byte, but here that position is the answer, as a zero
        // byte is never in the set. Only a span that reaches the real end of the text gives npos.
        // An empty set gives in_start itself.
        const size_t k = in_start + std::strspn(text.c_str() + in_start, in_set);
        return k < text.size() ? k : npos;
    }
    template <typename Search>
    size_t find_last(Search in_search, size_t in_start) const {
        // Repeats the forward search from just after each hit and keeps the latest one. A stored
        // zero byte thus ends find_last_of, whose search cannot see beyond it, while
        // find_last_not_of counts it as a hit and goes on behind it.
        size_t result = npos;
        for (size_t p = in_search(in_start); p != npos; p = in_search(p + 1)) {
            result = p;
            // A hit on the last character leaves nothing to search.
            if (p + 1 >= text.size()) break;
        }
        return result;
    }
    size_t find_last_of(const char* in_set, size_t in_start) const {
        return find_last([&](size_t s) { return find_first_of(in_set, s); }, in_start);
    }
    size_t find_last_not_of(const char* in_set, size_t in_start) const {
        return find_last([&](size_t s) { return find_first_not_of(in_set, s); }, in_start);
    }

    int64_t compare(const char* in_other) const {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(text.c_str());
        const unsigned char* b = reinterpret_cast<const unsigned char*>(in_other);
        for (;; ++a, ++b) {
            // The difference is tested before the end, so a shorter text runs into its terminator
            // and sorts first: "ab" against "abc" compares 0 with 'c' and gives -1.
            if (*a != *b) return *a < *b ? -1 : 1;
            if (*a == 0) return 0;
        }
    }
    int64_t case_insensitive_compare(const char* in_other) const {
        // Folds A to Z by value and not through tolower, which keeps the result independent of the
        // locale.
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        const unsigned char* a = reinterpret_cast<const unsigned char*>(text.c_str());
        const unsigned char* b = reinterpret_cast<const unsigned char*>(in_other);
        for (;; ++a, ++b) {
            // Returns the difference itself, and the checks compare it exactly, so a library
            // result with merely the right sign would fail: "[" against "A" must give 91 - 97 =
            // -6.
            if (fold(*a) != fold(*b)) return fold(*a) - fold(*b);
            if (*a == 0) return 0;
        }
    }

    // --- Edits. ---

    void erase(int64_t in_position, size_t in_count) {
        // A position still negative after adding the length becomes a huge unsigned value below
        // and is refused as past the end. With five characters, -1 means index 4, while -9 ends at
        // -4 and erases nothing.
        if (in_position < 0) in_position += static_cast<int64_t>(text.size());
        const size_t position = static_cast<size_t>(in_position);
        if (position >= text.size() || in_count == 0) return;
        text.erase(position, std::min(in_count, text.size() - position));
    }
    template <typename Search>
    void erase_all(Search in_search) {
        // The next search starts at the same position, because erasing moved the following
        // character there; starting one later would miss neighbouring hits. Each round shortens
        // the text, so the loop ends. With find_first_not_of as the search, stored zero bytes are
        // removed as well.
        for (size_t pos = in_search(0); pos != npos; pos = in_search(pos)) erase(pos, 1);
    }
    size_t replace(char in_from, const char* in_to) {
        // Takes the old text up to its first zero byte and rebuilds from that, so whatever
        // followed the zero byte is gone even when in_from does not occur. As the text is cleared
        // before in_to is read, in_to must not point into it.
        const std::string previous = c_string(text.c_str());
        text.clear();
        size_t count = 0;
        for (char c : previous) {
            if (c == in_from) {
                if (in_to != nullptr) append(in_to);
                // Counts each occurrence met, including those whose replacement no longer fits.
                ++count;
            } else {
                append(std::string(1, c));
            }
        }
        return count;
    }
};

// --- Parsing references. ---

bool is_c_space(unsigned char in_char) {
    // The values 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    return in_char == ' ' || (in_char >= 9 && in_char <= 13);
}

// strtol / strtoul for 32-bit longs: sign, digits, saturation (unsigned: negation mod 2^32).
void parse32(const char* in_text, int* out_signed, uint32_t* out_unsigned) {
    // The C library's strtol cannot be the reference where long has 64 bits: it would return
    // 3000000000 whole, while the 32-bit rule demands 2147483647.
    const unsigned char* c = reinterpret_cast<const unsigned char*>(in_text);
    while (is_c_space(*c)) ++c;
    bool negative = false;
    // Consumes one sign at most. In "--5" the second minus is no digit, so the magnitude stays 0
    // and both results are 0.
    if (*c == '+' || *c == '-') negative = *c++ == '-';
    uint64_t magnitude = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        // The cap of 2^40 lies above both 32-bit limits, so a capped value still counts as out of
        // range. It is also small enough that multiplying by ten cannot overflow 64 bits, however
        // many digits follow.
        magnitude = std::min<uint64_t>(magnitude * 10 + (*c - '0'), uint64_t(1) << 40);
    }
    if (negative) {
        *out_signed = magnitude > 2147483648u ? INT32_MIN : static_cast<int>(-int64_t(magnitude));
    } else {
        *out_signed = magnitude > 2147483647u ? INT32_MAX : static_cast<int>(magnitude);
    }
    // Out of range gives the maximum whatever the sign, so "-5000000000" yields 4294967295. Within
    // range a minus sign negates modulo 2^32: "-2" yields 4294967294.
    if (magnitude > 4294967295u) {
        *out_unsigned = 4294967295u;
    } else {
        *out_unsigned =
            negative ? static_cast<uint32_t>(0 - magnitude) : static_cast<uint32_t>(magnitude);
    }
}

// Folds in_text only, so in_word has to be in lower case. Both must end together: "yes" with a
// trailing space does not match.
bool equal_folded(const char* in_text, const char* in_word) {
    for (;; ++in_text, ++in_word) {
        if (std::tolower(static_cast<unsigned char>(*in_text)) != *in_word) return false;
        if (*in_text == '\0') return true;
    }
}

std::string shown(const JTFixedStringBase& in_string) {
    std::string result;
    // Walks the stored range and writes a zero byte as \x00, so the message goes on past it. The
    // longest piece, such as \xFF, takes four characters and a terminator.
    for (const char* c = in_string.begin(); c != in_string.end(); ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex,
                      std::isprint(static_cast<unsigned char>(*c)) ? "%c" : "\\x%02X",
                      static_cast<unsigned char>(*c));
        result += hex;
    }
    return result;
}

// Text, length, terminator, and every search with the probes of this step.
void compare_with_model(const JTFixedStringBase& in_string, const Model& in_model,
                        const std::string& in_probe, size_t in_probe_start) {
    // Built from pointer and length so that bytes after a stored zero are compared too. This check
    // comes first because the later ones presume equal texts.
    const std::string actual(in_string.begin(), in_string.size());
    if (actual != in_model.text) {
        fail("text", "\"" + shown(in_string) + "\" against " +
                         std::to_string(in_model.text.size()) + " model bytes");
    }
    expect(in_string.size() == in_model.text.size() && in_string.length() == in_string.size(),
           "length");
    expect(in_string.size() <= in_string.capacity(), "capacity");
    // Must hold for a full string as well, where end() is the extra slot after the last character.
    expect(*in_string.end() == '\0', "terminator");
    expect(in_string.empty() == in_model.text.empty(), "empty");

    // Probes: the fuzzer's own, and pieces of the text so that searches also succeed.
    const size_t length = in_model.text.size();
    // For "abcdef" the two pieces are "de" and "c". The positions never exceed the length, so
    // substr does not throw, and an empty text gives empty patterns.
    std::string patterns[3] = {in_probe, in_model.text.substr(length / 2, 2),
                               in_model.text.substr(length / 3, 1)};
    // Covers the first characters, the middle, the last character, the end itself and a start that
    // may lie beyond the capacity. The condition keeps length - 1 from wrapping when the text is
    // empty.
    const size_t starts[] = {0, 1, length / 2, length ? length - 1 : 0, length, in_probe_start};
    for (const std::string& probe : patterns) {
        const char* pattern = probe.c_str();  // up to its first zero byte
        // An empty probe searches for the zero byte, which must be found only when one is stored
        // in the text; the terminator does not count.
        const char c = probe.empty() ? '\0' : probe[0];
        expect(in_string.find(c) == in_model.find(c), "find(char)", pattern);
        expect(in_string.rfind(c) == in_model.rfind(c), "rfind(char)", pattern);
        expect(in_string.rfind(pattern) == in_model.rfind(pattern), "rfind", pattern);
        for (size_t start : starts) {
            const std::string where = std::string(pattern) + " from " + std::to_string(start);
            expect(in_string.find(pattern, start) == in_model.find(pattern, start, false), "find",
                   where);
            expect(in_string.find_case_insensitive(pattern, start) ==
                       in_model.find(pattern, start, true),
                   "find_case_insensitive", where);
            expect(
                in_string.find_first_of(pattern, start) == in_model.find_first_of(pattern, start),
                "find_first_of", where);
            expect(in_string.find_first_not_of(pattern, start) ==
                       in_model.find_first_not_of(pattern, start),
                   "find_first_not_of", where);
            expect(in_string.find_last_of(pattern, start) == in_model.find_last_of(pattern, start),
                   "find_last_of", where);
            expect(in_string.find_last_not_of(pattern, start) ==
                       in_model.find_last_not_of(pattern, start),
                   "find_last_not_of", where);
        }
        expect(in_string.compare(pattern) == in_model.compare(pattern), "compare", pattern);
        expect(in_string.case_insensitive_compare(pattern) ==
                   in_model.case_insensitive_compare(pattern),
               "case_insensitive_compare", pattern);
        const size_t pattern_length = std::strlen(pattern);
        // Derived from the model's find, with the empty pattern handled apart because find never
        // reports one.
        const bool begins = pattern_length == 0 || in_model.find(pattern, 0, false) == 0;
        // The last occurrence is enough to decide: a suffix sits at the highest position possible.
        // "aaa" and "aa" give 1, and 1 + 2 equals the length.
        const size_t last = in_model.rfind(pattern);
        const bool ends = pattern_length == 0 || (last != npos && last + pattern_length == length);
        expect(in_string.begins_with(pattern) == begins, "begins_with", pattern);
        expect(in_string.ends_with(pattern) == ends, "ends_with", pattern);
    }

    // Parsing reads the text as a C string.
    const char* text = in_model.text.c_str();
    // The targets start at 7 so that a parser which leaves its target alone when there are no
    // digits is noticed, as the expected result is then 0.
    int parsed_int = 7;
    unsigned int parsed_unsigned = 7;
    long long parsed_long = 7;
    unsigned long long parsed_unsigned_long = 7;
    double parsed_double = 7;
    // Every operator in the chain reads from the start of the text again; nothing is consumed
    // between them.
    in_string >> parsed_int >> parsed_unsigned >> parsed_long >> parsed_unsigned_long >>
        parsed_double;
    int expected_int = 0;
    uint32_t expected_unsigned = 0;
    parse32(text, &expected_int, &expected_unsigned);
    expect(parsed_int == expected_int, "operator>>(int&)", text);
    expect(parsed_unsigned == expected_unsigned, "operator>>(unsigned&)", text);
    expect(parsed_long == std::strtoll(text, nullptr, 10), "operator>>(long long&)", text);
    expect(parsed_unsigned_long == std::strtoull(text, nullptr, 10),
           "operator>>(unsigned long long&)", text);
    const double expected_double = std::strtod(text, nullptr);
    // Compares the bytes, since a NaN parsed from the text would never equal itself under ==, and
    // since 0.0 and -0.0 must be told apart.
    expect(std::memcmp(&parsed_double, &expected_double, sizeof(double)) == 0,
           "operator>>(double&)", text);
    // Tried from both values: a text that is no boolean word must leave the target as it was, and
    // with one initial value a wrong write of that same value would go unseen.
    for (bool initial : {false, true}) {
        bool parsed_bool = initial;
        in_string >> parsed_bool;
        bool expected_bool = initial;
        for (const char* word : {"yes", "true", "1"}) {
            if (equal_folded(text, word)) expected_bool = true;
        }
        for (const char* word : {"no", "false", "0"}) {
            if (equal_folded(text, word)) expected_bool = false;
        }
        expect(parsed_bool == expected_bool, "operator>>(bool&)", text);
    }
}

// A precision as the fuzzer picks it: mostly small, sometimes negative or very large.
int pick_precision(Input& io_input) {
    // Choices below 240 give -4 to 45, among them -1 for "%.20g" (choice 3). The 16 choices from
    // 240 on pick from the table; 240 % 6 = 0 selects -1000.
    const uint8_t choice = io_input.byte();
    static const int large[] = {-1000, 100, 1073, 1074, 1075, 2000};
    if (choice >= 240) return large[choice % 6];
    return static_cast<int>(choice % 50) - 4;
}

// An even bit pattern is used as the double it encodes, so infinities, NaNs and subnormal values
// occur. An odd one takes its upper 52 bits as a whole number and scales it by 2^-80 to 2^15,
// which gives a value from 0 to just under 2^67.
double pick_double(Input& io_input) {
    const uint64_t bits = io_input.bits(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Half the time a value of everyday magnitude, where the decimals show.
    if (bits & 1) value = std::ldexp(static_cast<double>(bits >> 12), int(bits % 96) - 80);
    return value;
}

template <size_t N>
void run(Input& io_input) {
    JTFixedString<N> string;
    // Known bytes past the terminator, so that resize exposes no uninitialised memory.
    std::memset(string.peek(), 'Z', N + 1);
    // The fill also overwrote the terminator slot, so the empty state must be set up again before
    // anything reads the string.
    string.clear();
    Model model{std::string(), N};

    // The limit of 96 steps bounds the time spent on one long input.
    for (int step = 0; step < 96 && !io_input.exhausted(); ++step) {
        const uint8_t operation = io_input.byte();
        // The remainder must match the number of cases, 0 to 32 plus the default. Changing it
        // changes which operations an already saved input runs.
        switch (operation % 34) {
            case 0: {
                const std::string text = io_input.bytes(40);
                string = text.c_str();
                model.text.clear();
                // The input can contain zero bytes, and the library sees only what precedes the
                // first one, so the model is given the same cut.
                model.append(c_string(text.c_str()));
                break;
            }
            case 1: {
                const std::string text = io_input.bytes(40);
                if (io_input.byte() & 1) {
                    string.append(text.c_str());
                } else {
                    string << text.c_str();
                }
                model.append(c_string(text.c_str()));
                break;
            }
            case 2: {
                const std::string text = io_input.bytes(40);
                // The count may be one more than the text holds. That case goes to the
                // pointer-and-count overload, which then has the terminator within its count and
                // must stop there.
                const size_t count = io_input.byte() % (text.size() + 2);
                const std::string source = text.substr(0, std::min(count, text.size()));
                if (count <= text.size()) {
                    string.append(text.data(), text.data() + count);
                } else {
                    string.append(text.c_str(), count);
                }
                model.append(c_string(source.c_str()));
                break;
            }
            case 3: {
                const std::string text = io_input.bytes(40);
                const size_t count = io_input.byte() % (text.size() + 1);
                if (io_input.byte() & 1) {
                    string.assign(text.data(), count);
                } else {
                    string.assign(text.data(), text.data() + count);
                }
                model.text.clear();
                model.append(c_string(text.substr(0, count).c_str()));
                break;
            }
            case 4: {
                const char c = static_cast<char>(io_input.byte());
                const size_t count = io_input.byte() % 40;
                string.append(c, count);
                // The zero byte is an ordinary character here, so the model receives all count
                // copies without cutting.
                model.append(std::string(count, c));
                break;
            }
            case 5: {
                const char c = static_cast<char>(io_input.byte());
                string << c;
                model.append(std::string(1, c));
                break;
            }
            case 6: {
                const char c = static_cast<char>(io_input.byte());
                string = c;
                model.text.clear();
                model.append(std::string(1, c));
                break;
            }
            case 7: {
                // Up to 24 bytes go into room for 15, so the source may itself be cut. The model
                // therefore appends what the other string really holds.
                const JTFixedString<15> other(io_input.bytes(24).c_str());
                string << other;
                model.append(c_string(other.c_str()));
                break;
            }
            case 8: {
                // The string appended to itself, whole or from a position.
                const size_t from = io_input.byte() % (model.text.size() + 1);
                // Saved before the call, since the source lies in the buffer being written: each
                // character must be read as it stood before the append.
                const std::string source = c_string(model.text.c_str() + from);
                if (from == 0) {
                    string << string;
                } else {
                    string.append(string.c_str() + from);
                }
                model.append(source);
                break;
            }
            case 9: {
                const size_t from = io_input.byte() % (model.text.size() + 1);
                const std::string source = c_string(model.text.c_str() + from);
                // Assignment empties the string before appending, yet the overlapping source must
                // survive that: "abcd" assigned from position 2 becomes "cd".
                string = string.c_str() + from;
                model.text.clear();
                model.append(source);
                break;
            }
            case 10: {
                const uint8_t width = io_input.byte();
                // The same eight random bytes are narrowed to each type, identically on both
                // sides, so negative values turn up at every width.
                const uint64_t bits = io_input.bits(8);
                switch (width % 8) {
                    case 0:
                        string << static_cast<short>(bits);
                        model.append_signed(static_cast<short>(bits));
                        break;
                    case 1:
                        string << static_cast<unsigned short>(bits);
                        model.append_uint(static_cast<unsigned short>(bits), 10);
                        break;
                    case 2:
                        string << static_cast<int>(bits);
                        model.append_signed(static_cast<int>(bits));
                        break;
                    case 3:
                        string << static_cast<unsigned int>(bits);
                        model.append_uint(static_cast<unsigned int>(bits), 10);
                        break;
                    case 4:
                        string << static_cast<long>(bits);
                        model.append_signed(static_cast<long>(bits));
                        break;
                    case 5:
                        string << static_cast<unsigned long>(bits);
                        model.append_uint(static_cast<unsigned long>(bits), 10);
                        break;
                    case 6:
                        string << static_cast<long long>(bits);
                        model.append_signed(static_cast<long long>(bits));
                        break;
                    default:
                        string << static_cast<unsigned long long>(bits);
                        model.append_uint(bits, 10);
                        break;
                }
                break;
            }
            case 11: {
                // Runs from -2 to 39, so bases on either side of the valid range 2 to 36 are
                // tried; those must leave the text unchanged.
                const int base = static_cast<int>(io_input.byte() % 42) - 2;
                // The shift spreads the values over all magnitudes, so that short numbers are as
                // likely as long ones. It stays below 64, the width of the value.
                const uint64_t value = io_input.bits(8) >> (io_input.byte() % 64);
                string.append_uint(value, base);
                model.append_uint(value, base);
                break;
            }
            case 12: {
                const double value = pick_double(io_input);
                const int precision = pick_precision(io_input);
                if (io_input.byte() & 1) {
                    string.append_double_with_precision(value, precision);
                } else {
                    PDoubleWithPrecision(value, precision)(string);
                }
                model.append_double(value, precision);
                break;
            }
            case 13: {
                const double value = pick_double(io_input);
                if (io_input.byte() & 1) {
                    string << value;
                    model.append_double(value, 10);
                } else {
                    const float narrow = static_cast<float>(value);
                    string << narrow;
                    // The model widens the narrowed value back to double, which is exact, so both
                    // sides print the digits of the float and not those of the original.
                    model.append_double(static_cast<double>(narrow), 5);
                }
                break;
            }
            case 14: {
                const bool value = io_input.byte() & 1;
                string << value;
                model.append(value ? "true" : "false");
                break;
            }
            case 15: {
                const std::string bytes = io_input.bytes(12);
                static const char hexdigits[] = "0123456789ABCDEF";
                string.append_hex_binary(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size());
                // The last byte comes first: 01 AB becomes "AB01".
                for (size_t i = bytes.size(); i-- > 0;) {
                    const unsigned char b = static_cast<unsigned char>(bytes[i]);
                    // Each digit is appended separately because the capacity may fall in the
                    // middle of a byte: with room for three characters, "AB01" ends as "AB0".
                    model.append(std::string(1, hexdigits[b >> 4]));
                    model.append(std::string(1, hexdigits[b & 0x0F]));
                }
                break;
            }
            case 16: {
                static const char alphanum[] =
                    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
                const unsigned seed = io_input.byte();
                const size_t count = io_input.byte() % 40;
                // The generator is seeded alike before each side runs, so the library must draw
                // the same numbers in the same order and map them to the same table.
                std::srand(seed);
                string.append_random_chars(count);
                std::srand(seed);
                // The remainder of 62 covers the ten digits and two alphabets and leaves out the
                // table's terminator.
                for (size_t added = 0; added < count && model.text.size() < N; ++added) {
                    model.append(std::string(1, alphanum[std::rand() % 62]));
                }
                break;
            }
            case 17: {
                // The remainder keeps the sign, so positions run from -79 to 79 and pass both ends
                // of even the longest string used here, 63 characters.
                const int64_t position = static_cast<int8_t>(io_input.byte()) % 80;
                // A first byte of 255 means "to the end"; otherwise a second byte is read for the
                // count.
                const size_t count = io_input.byte() == 255 ? npos : io_input.byte() % 80;
                string.erase(position, count);
                model.erase(position, count);
                break;
            }
            case 18: {
                const std::string set = io_input.bytes(6);
                string.erase_all_of(set.c_str());
                // The search captures the model by reference, so each round looks at the text as
                // already shortened.
                model.erase_all([&](size_t s) { return model.find_first_of(set.c_str(), s); });
                break;
            }
            case 19: {
                const std::string set = io_input.bytes(6);
                string.erase_all_not_of(set.c_str());
                model.erase_all([&](size_t s) { return model.find_first_not_of(set.c_str(), s); });
                break;
            }
            case 20: {
                const char from = static_cast<char>(io_input.byte());
                const char to = static_cast<char>(io_input.byte());
                size_t expected = 0;
                for (char& c : model.text) {
                    if (c == from) {
                        // Replacing by a zero byte keeps the length, and an occurrence counts even
                        // when both characters are the same.
                        c = to;
                        ++expected;
                    }
                }
                // This call is the operation under test as well as the check of its result.
                expect(string.replace(from, to) == expected, "replace(char, char) count");
                break;
            }
            case 21: {
                const char from = static_cast<char>(io_input.byte());
                const uint8_t kind = io_input.byte();
                const std::string to = io_input.bytes(8);
                size_t count = 0;
                size_t expected = 0;
                if (kind % 3 == 0) {
                    count = string.replace(from, nullptr);
                    expected = model.replace(from, nullptr);
                } else if (kind % 3 == 1) {
                    count = string.replace(from, to.c_str());
                    expected = model.replace(from, to.c_str());
                } else {
                    // The replacement taken from the string's own buffer.
                    const size_t at = io_input.byte() % (model.text.size() + 1);
                    // A separate copy is needed because the model clears its text before it reads
                    // the replacement.
                    const std::string own = c_string(model.text.c_str() + at);
                    count = string.replace(from, string.c_str() + at);
                    expected = model.replace(from, own.c_str());
                }
                expect(count == expected, "replace(char, const char*) count");
                break;
            }
            case 22:
                string.reverse();
                std::reverse(model.text.begin(), model.text.end());
                break;
            case 23:
                string.to_lower();
                for (char& c : model.text) c = static_cast<char>(fold_signed(c));
                break;
            case 24:
                string.to_upper();
                for (char& c : model.text) {
                    c = static_cast<char>(std::toupper(static_cast<signed char>(c)));
                }
                break;
            case 25: {
                const size_t count = io_input.byte() % (N + 3);
                const size_t old_length = model.text.size();
                // Counts up to N + 2 are requested, so the cut to the capacity is tested too.
                expect(string.resize(count) == std::min(count, N), "resize result");
                if (count <= old_length) {
                    model.text.resize(count);
                } else {
                    // The newly exposed bytes are whatever the buffer held; the text before
                    // them must be untouched.
                    model.text.append(string.begin() + old_length,
                                      string.begin() + std::min(count, N));
                }
                break;
            }
            case 26:
                // Compares addresses: clear() must return the string itself and not a copy.
                expect(&string.clear() == &string, "clear result");
                model.text.clear();
                break;
            case 27: {
                // The template's copy assignment copies the whole buffer.
                JTFixedString<N> other(io_input.bytes(40).c_str());
                other.resize(io_input.byte() % (N + 1));
                string = other;
                // Covers all N + 1 bytes, including those past the terminator, which the base
                // assignment alone would not carry over.
                expect(std::memcmp(string.c_str(), other.c_str(), N + 1) == 0,
                       "copy assignment buffer");
                model.text.clear();
                // Although the whole buffer was copied, the length ends at the other's first zero
                // byte, so the model takes only the text before it.
                model.append(c_string(other.c_str()));
                break;
            }
            case 28: {
                const std::string suffix = io_input.bytes(10);
                const JTFixedString<N> copy(string, suffix.c_str());
                Model copied{std::string(), N};
                copied.append(c_string(model.text.c_str()));
                copied.append(c_string(suffix.c_str()));
                // The base class holds pointers into a buffer; a copy that took them over would
                // write into the original.
                expect(copy.c_str() != string.c_str(), "copy shares storage");
                // The copy gets the full set of checks against a model of its own, with the suffix
                // as the search pattern.
                compare_with_model(copy, copied, suffix, 0);
                break;
            }
            case 29: {
                const JTFixedString<63> other(io_input.bytes(63).c_str());
                // The cast selects the base assignment. Without it, the case N = 63 would pick the
                // template's own operator, which copies the whole buffer.
                static_cast<JTFixedStringBase&>(string) = other;
                model.text.clear();
                model.append(c_string(other.c_str()));
                break;
            }
            case 30: {
                // Written through peek(), with a zero byte among the first capacity() bytes.
                if (N == 0) break;
                // Below N, so the zero byte falls within the range that reposition_end() looks
                // through.
                const size_t zero_at = io_input.byte() % N;
                for (size_t i = 0; i < zero_at; ++i) {
                    // Setting the lowest bit makes each byte nonzero (0x40 becomes 0x41), so the
                    // zero byte written next is the first one and fixes the expected length.
                    string.peek()[i] = static_cast<char>(io_input.byte() | 1);
                }
                string.peek()[zero_at] = '\0';
                string.reposition_end();
                model.text.assign(string.c_str(), zero_at);
                break;
            }
            case 31: {
                // Sizes run from 0 to N + 3, smaller and larger than the text needs.
                const size_t size = io_input.byte() % (N + 4);
                char buffer[N + 8];
                std::memset(buffer, '#', sizeof buffer);
                string.copy_to_buffer(size, buffer);
                if (size != 0) {
                    const size_t n = std::min(size - 1, model.text.size());
                    // The byte after the terminator must still be '#', which shows that nothing
                    // was written beyond it. "abcdef" copied with size 4 leaves "abc", a zero
                    // byte, then '#'. The buffer has N + 8 bytes, so this index is always inside
                    // it.
                    expect(model.text.compare(0, n, buffer, n) == 0 && buffer[n] == '\0' &&
                               buffer[n + 1] == '#',
                           "copy_to_buffer");
                } else {
                    expect(buffer[0] == '#', "copy_to_buffer of size 0");
                }
                break;
            }
            case 32: {
                const size_t index = io_input.byte();
                const JTFixedStringBase& constant = string;
                // Indexes reach 255, past every capacity used here; those must refer to the
                // terminator slot at N. Comparing addresses shows that the result refers to the
                // buffer itself.
                expect(&string[index] == string.c_str() + std::min<size_t>(index, N), "operator[]");
                expect(constant[index] == string.c_str()[std::min<size_t>(index, N)],
                       "const operator[]");
                break;
            }
            default: {
                const JTFixedString<31> other(io_input.bytes(31).c_str());
                const int64_t sign = string.compare(other);
                expect(sign == model.compare(other.c_str()), "compare(base)");
                expect(string.case_insensitive_compare(other) ==
                           model.case_insensitive_compare(other.c_str()),
                       "case_insensitive_compare(base)");
                break;
            }
        }
        // Each step ends by reading a search probe and a start position, so these bytes sit
        // between one operation code and the next. The start may exceed the capacity by up to 2.
        const std::string probe = io_input.bytes(4);
        compare_with_model(string, model, probe, io_input.byte() % (N + 3));
    }
}

}  // namespace

// The first byte chooses the capacity and the rest drives the run. Capacities 0 and 1 exercise the
// limits: with 0 the buffer is nothing but the terminator, and every append must leave the text
// empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    switch (input.byte() % 6) {
        case 0:
            run<0>(input);
            break;
        case 1:
            run<1>(input);
            break;
        case 2:
            run<4>(input);
            break;
        case 3:
            run<15>(input);
            break;
        case 4:
            run<31>(input);
            break;
        default:
            run<63>(input);
            break;
    }
    // Reached only when all checks agreed, since a mismatch aborts the process.
    return 0;
}
