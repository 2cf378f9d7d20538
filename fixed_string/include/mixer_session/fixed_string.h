/* Fixed-capacity strings that never take memory from the heap.
 *
 * JTFixedStringBase carries every operation and works on a buffer it does not own;
 * JTFixedString<N> holds an inline buffer of N characters plus a terminator. Text that does not
 * fit is cut at the capacity without notice: every operation that adds text copies characters
 * one by one until the source ends or the string is full, then writes a zero byte after them.
 * Nothing here reports an error or throws, except replace(char, const char*), the only operation
 * that allocates (one temporary buffer of capacity() + 1 bytes).
 *
 * A null pointer given as a source text, with or without a count or range, stands for no text:
 * appending adds nothing and leaves the string untouched, assigning empties it.
 *
 * Characters are bytes without an encoding and compare as unsigned values. A zero byte can live
 * inside the text (append it, assign it, or replace a character by it) and counts in the length.
 * Operations that work on the stored range treat it as an ordinary character; operations that
 * read a text as a C string (copying or appending another fixed string, comparison, the
 * character-set searches, replace(char, const char*), parsing) stop at it.
 *
 * A source that lies inside the string's own buffer (appending a string to itself, assigning a
 * part of itself) is read as it stood before the call.
 *
 * The library exports JTFixedStringBase, PDoubleWithPrecision, PCurrentDateAndTime and
 * JTFixedString<N> for N = 4, 15, 31, 63, 127, 255 and 1023; other capacities are instantiated
 * from this header. */
#ifndef MIXER_SESSION_FIXED_STRING_H
#define MIXER_SESSION_FIXED_STRING_H

#include <mixer_session/export.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

class MIXER_SESSION_EXPORT JTFixedStringBase {
  public:
    // Returned by every search that finds nothing: all bits set.
    static const size_t npos = static_cast<size_t>(-1);

    // Works on in_buffer, which holds in_capacity + 1 bytes and outlives the object. Writes the
    // first terminator into it, so it must not be null.
    JTFixedStringBase(char* in_buffer, size_t in_capacity);
    JTFixedStringBase(const JTFixedStringBase&) = delete;

    // --- Assignment: empties the string, then appends. -------------------------------------

    // The other's text up to its first zero byte.
    JTFixedStringBase& operator=(const JTFixedStringBase& in_other);
    // A C string; null leaves the string empty.
    JTFixedStringBase& operator=(const char* in_text);
    void assign(const char* in_text);
    // One character (nothing when the capacity is 0).
    JTFixedStringBase& operator=(char in_char);
    // At most in_count characters, fewer if a zero byte comes first; null empties the string.
    void assign(const char* in_text, size_t in_count);
    // The characters from in_first up to in_last, fewer if a zero byte comes first; a null
    // in_first empties the string.
    void assign(const char* in_first, const char* in_last);

    // --- Appending. --------------------------------------------------------------------------

    // A C string; null adds nothing and leaves the string untouched.
    void append(const char* in_text);
    JTFixedStringBase& operator<<(const char* in_text);
    // At most in_count characters, fewer if a zero byte comes first; null adds nothing and
    // leaves the string untouched, whatever the count.
    void append(const char* in_text, size_t in_count);
    // The characters from in_first up to in_last, fewer if a zero byte comes first; a null
    // in_first adds nothing and leaves the string untouched.
    void append(const char* in_first, const char* in_last);
    // The smaller of in_count and the free room copies of in_char.
    void append(char in_char, size_t in_count);
    JTFixedStringBase& operator<<(char in_char);
    // The other's text up to its first zero byte.
    JTFixedStringBase& operator<<(const JTFixedStringBase& in_other);

    // --- Size, capacity and access. ----------------------------------------------------------

    size_t size() const;
    size_t length() const;
    size_t capacity() const;
    size_t max_size() const;
    bool empty() const;
    JTFixedStringBase& clear();
    // Sets the length to min(in_count, capacity()) without filling anything in; returns it.
    size_t resize(size_t in_count);
    // Moves the end to the first zero byte among the first capacity() bytes, if there is one;
    // for use after writing into the buffer through peek().
    void reposition_end();
    const char* begin() const;
    const char* c_str() const;
    char* peek();
    char* end() const;
    // The byte at in_index, or the terminator slot at capacity() for any larger index. The
    // index is measured against the capacity, not the length.
    char& operator[](size_t in_index);
    char operator[](size_t in_index) const;
    // Copies min(in_size - 1, length()) bytes and a zero byte to in_dest. Does nothing when
    // in_size is 0 or in_dest is null.
    void copy_to_buffer(size_t in_size, char* in_dest) const;

    // --- Comparison (texts read as C strings). -----------------------------------------------

    // -1, 0 or +1, bytes compared as unsigned values; a null C string gives +1.
    int64_t compare(const JTFixedStringBase& in_other) const;
    int64_t compare(const char* in_text) const;
    // The difference of the first pair of bytes that differ once the ASCII letters are folded
    // to lower case, read as unsigned values, or 0 (strcasecmp in the "C" locale, with the same
    // result in every locale and on every platform); a null C string gives +1.
    int64_t case_insensitive_compare(const JTFixedStringBase& in_other) const;
    int64_t case_insensitive_compare(const char* in_text) const;
    // Compared over the stored range; an empty prefix or suffix always matches.
    bool begins_with(const char* in_prefix) const;
    bool ends_with(const char* in_suffix) const;

    // --- Numbers and booleans as text. -------------------------------------------------------
    // Integers in decimal; a number that does not fit keeps its low-order digits (123456 with
    // room for 3 characters gives "456"). Every integer type has an overload of its own width.

    JTFixedStringBase& operator<<(bool in_value);
    JTFixedStringBase& operator<<(short in_value);
    JTFixedStringBase& operator<<(unsigned short in_value);
    JTFixedStringBase& operator<<(int in_value);
    JTFixedStringBase& operator<<(unsigned int in_value);
    JTFixedStringBase& operator<<(long in_value);
    JTFixedStringBase& operator<<(unsigned long in_value);
    JTFixedStringBase& operator<<(long long in_value);
    JTFixedStringBase& operator<<(unsigned long long in_value);
    // 5 decimals, as append_double_with_precision.
    JTFixedStringBase& operator<<(float in_value);
    // 10 decimals, as append_double_with_precision.
    JTFixedStringBase& operator<<(double in_value);

    // The value in in_base (2 to 36; any other base leaves the string unchanged), digits 0-9
    // then A-Z.
    void append_uint(uint64_t in_value, int in_base);
    // printf's "%.*f" with in_precision decimals, or "%.20g" when in_precision is -1, cut to its
    // first 31 bytes. The decimal point is that of the current LC_NUMERIC locale, as printf
    // writes it ("1,5" in de_DE), so that operator>> reads the text back in the same locale;
    // the last digit is rounded in the current rounding mode (fesetround), as printf rounds it.
    void append_double_with_precision(double in_value, int in_precision);
    // Two upper-case hexadecimal digits per byte, from in_data[in_count - 1] down to in_data[0].
    // A count of 0 or null data changes nothing, not even the terminator.
    void append_hex_binary(const unsigned char* in_data, size_t in_count);
    // in_count characters drawn from digits and ASCII letters with rand().
    void append_random_chars(size_t in_count);

    // --- Parsing: the text from begin() as a C string, base 10, trailing text ignored. -------

    // As strtol for a 32-bit long: no digits give 0, out of range gives the 32-bit limits.
    const JTFixedStringBase& operator>>(int& out_value) const;
    // As strtoul for a 32-bit unsigned long: "-1" gives 4294967295.
    const JTFixedStringBase& operator>>(unsigned int& out_value) const;
    // As strtol, strtoul, strtoll and strtoull: the full width of the target, whichever it is
    // (long and unsigned long are 32 bits wide on Windows, 64 on 64-bit Linux). A 32-bit
    // unsigned long is read as unsigned int is, whatever the C library's strtoul does.
    const JTFixedStringBase& operator>>(long& out_value) const;
    const JTFixedStringBase& operator>>(unsigned long& out_value) const;
    const JTFixedStringBase& operator>>(long long& out_value) const;
    const JTFixedStringBase& operator>>(unsigned long long& out_value) const;
    // As strtof and strtod: the decimal point of the current LC_NUMERIC locale.
    const JTFixedStringBase& operator>>(float& out_value) const;
    const JTFixedStringBase& operator>>(double& out_value) const;
    // "yes", "true", "1" give true and "no", "false", "0" give false, whole text compared
    // without regard to the case of ASCII letters; any other text leaves out_value unchanged.
    const JTFixedStringBase& operator>>(bool& out_value) const;

    // --- Searches: a position from begin(), or npos. -----------------------------------------
    // find, rfind and find_case_insensitive look at the whole stored range; the character-set
    // searches read the text from in_start as a C string. in_start is the lowest position
    // searched, also for find_last_of and find_last_not_of.

    size_t find(char in_char) const;
    size_t rfind(char in_char) const;
    // An empty pattern is never found.
    size_t find(const char* in_pattern, size_t in_start = 0) const;
    size_t rfind(const char* in_pattern) const;
    // As find, with letters folded by tolower.
    size_t find_case_insensitive(const char* in_pattern, size_t in_start = 0) const;
    size_t find_first_of(const char* in_set, size_t in_start = 0) const;
    size_t find_first_not_of(const char* in_set, size_t in_start = 0) const;
    size_t find_last_of(const char* in_set, size_t in_start = 0) const;
    size_t find_last_not_of(const char* in_set, size_t in_start = 0) const;

    // --- Editing. ----------------------------------------------------------------------------

    // Removes up to in_count characters from in_position on; a negative position counts back
    // from the end (-1 is the last character).
    void erase(int64_t in_position, size_t in_count);
    // Removes every character in in_set, up to the first zero byte of the text.
    void erase_all_of(const char* in_set);
    // Removes every character not in in_set.
    void erase_all_not_of(const char* in_set);
    // Returns how many bytes were replaced.
    size_t replace(char in_from, char in_to);
    // Replaces each occurrence of in_from (up to the first zero byte) by in_to, or removes it
    // when in_to is null; returns the number of occurrences. Throws std::bad_alloc, with the
    // string unchanged, when the temporary buffer cannot be had.
    size_t replace(char in_from, const char* in_to);
    void reverse();
    // Reverses the bytes from in_first up to, not including, in_last; any range. Does nothing
    // when either pointer is null.
    static void reverse(char* in_first, char* in_last);
    void to_lower();
    void to_upper();

  protected:
    ~JTFixedStringBase();

    char* m_begin;
    size_t m_capacity;
    char* m_end;
};

// A fixed string with an inline buffer for N characters and a terminator.
template <size_t N>
class JTFixedString : public JTFixedStringBase {
  public:
    JTFixedString();
    // in_text then in_suffix; either may be null.
    JTFixedString(const char* in_text, const char* in_suffix = nullptr);
    // The other's text up to its first zero byte, then in_suffix if given. Never shares storage.
    JTFixedString(const JTFixedString& in_other, const char* in_suffix = nullptr);
    // The base assignment, then all N + 1 bytes of the buffer, those past the terminator too.
    JTFixedString& operator=(const JTFixedString& in_other);
    using JTFixedStringBase::operator=;
    ~JTFixedString();

  protected:
    char m_buffer[N + 1];
};

template <size_t N>
JTFixedString<N>::JTFixedString() : JTFixedStringBase(m_buffer, N) {}

template <size_t N>
JTFixedString<N>::JTFixedString(const char* in_text, const char* in_suffix)
    : JTFixedStringBase(m_buffer, N) {
    append(in_text);
    append(in_suffix);
}

template <size_t N>
JTFixedString<N>::JTFixedString(const JTFixedString& in_other, const char* in_suffix)
    : JTFixedStringBase(m_buffer, N) {
    append(in_other.c_str());
    append(in_suffix);
}

template <size_t N>
JTFixedString<N>& JTFixedString<N>::operator=(const JTFixedString& in_other) {
    if (this != &in_other) {
        JTFixedStringBase::operator=(in_other);
        std::memcpy(m_buffer, in_other.m_buffer, N + 1);
    }
    return *this;
}

template <size_t N>
JTFixedString<N>::~JTFixedString() {}

// The capacities the library carries; their members are not instantiated by includers.
extern template class MIXER_SESSION_EXPORT JTFixedString<4>;
extern template class MIXER_SESSION_EXPORT JTFixedString<15>;
extern template class MIXER_SESSION_EXPORT JTFixedString<31>;
extern template class MIXER_SESSION_EXPORT JTFixedString<63>;
extern template class MIXER_SESSION_EXPORT JTFixedString<127>;
extern template class MIXER_SESSION_EXPORT JTFixedString<255>;
extern template class MIXER_SESSION_EXPORT JTFixedString<1023>;

// Formats a double with a chosen precision into a fixed string:
// PDoubleWithPrecision(3.14159, 2)(text) appends "3.14".
class MIXER_SESSION_EXPORT PDoubleWithPrecision {
  public:
    // in_precision as for JTFixedStringBase::append_double_with_precision (-1: "%.20g").
    PDoubleWithPrecision(double in_value, int in_precision);
    JTFixedStringBase& operator()(JTFixedStringBase& in_target) const;

    double m_value;
    int32_t m_precision;
};

// A marker without state; assigning one does nothing.
class MIXER_SESSION_EXPORT PCurrentDateAndTime {
  public:
    PCurrentDateAndTime() = default;
    PCurrentDateAndTime(const PCurrentDateAndTime&) = default;
    PCurrentDateAndTime(PCurrentDateAndTime&&) = default;
    PCurrentDateAndTime& operator=(const PCurrentDateAndTime& in_other);
    PCurrentDateAndTime& operator=(PCurrentDateAndTime&& in_other);
};

#endif
