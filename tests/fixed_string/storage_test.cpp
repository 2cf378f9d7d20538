// Fixed strings: construction, assignment, the bounded append and its truncation, zero bytes
// inside the text, size and access, copying out and comparison.
#include "fixed_string_test_support.h"

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fixed_string_test::GuardedBytes;
using fixed_string_test::GuardedString;
using fixed_string_test::holds;
using fixed_string_test::stored;

// A caller's own class over a buffer of its own, as the public base constructor allows.
class CallerString : public JTFixedStringBase {
  public:
    // The capacity is 6 for 7 bytes, since the terminator needs one of its own. The base is
    // constructed before m_storage, so it may use the address but finds no values there.
    CallerString() : JTFixedStringBase(m_storage, 6) {}

    // Has no initializer on purpose of order: one would run after the base constructor and
    // overwrite anything that had written here.
    char m_storage[7];
};

TEST(FixedStringConstruction, TemplateConstructorsCutAtTheCapacity) {
    struct Case {
        const char* text;
        const char* suffix;
        std::string expected;
    };
    // Either text may be null and then adds nothing. The suffix gets the room that the text
    // leaves: "ab" and "cdef" give "abcd", and after "abcd" there is none for "e".
    const Case cases[] = {
        {"abcdef", nullptr, "abcd"}, {"ab", "cdef", "abcd"}, {nullptr, "xy", "xy"},
        {"xy", nullptr, "xy"},       {nullptr, nullptr, ""}, {"abcd", "e", "abcd"},
        {"abc", "d", "abcd"},        {"", "", ""},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the trace names it instead.
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " + " +
                     (c.suffix ? c.suffix : "(null)"));
        const JTFixedString<4> text(c.text, c.suffix);
        EXPECT_TRUE(holds(text, c.expected));
        EXPECT_EQ(text.capacity(), 4u);
        // Both count characters without the terminator.
        EXPECT_EQ(text.max_size(), 4u);
    }
}

TEST(FixedStringConstruction, DefaultIsEmptyAndTerminated) {
    const JTFixedString<127> text;
    EXPECT_TRUE(holds(text, ""));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.begin(), text.c_str());
    EXPECT_EQ(text.end(), text.c_str());
}

TEST(FixedStringConstruction, CopyHasItsOwnStorageAndStopsAtAZeroByte) {
    JTFixedString<15> source("hello");
    const JTFixedString<15> copy(source);
    // "hello" takes 5 of the 15 places, so 10 characters of the suffix fit: " world, an".
    const JTFixedString<15> with_suffix(source, " world, and more");
    EXPECT_NE(copy.c_str(), source.c_str());
    // Changes the source after the copies were made; a copy that shared its buffer would now begin
    // with 'J'.
    source[0] = 'J';
    EXPECT_TRUE(holds(copy, "hello"));
    EXPECT_TRUE(holds(with_suffix, "hello world, an"));

    JTFixedString<15> zero_inside("ab");
    zero_inside << '\0' << "cd";
    ASSERT_EQ(zero_inside.size(), 5u);
    // The source has 5 bytes but is read as a C string, so the suffix follows directly on "ab" and
    // "cd" is lost.
    const JTFixedString<15> copy_of_zero_inside(zero_inside, "!");
    EXPECT_TRUE(holds(copy_of_zero_inside, "ab!"));
}

TEST(FixedStringConstruction, CallerBufferIsUsedInPlace) {
    CallerString text;
    EXPECT_EQ(text.c_str(), text.m_storage);
    // Six of the eight characters fit and the seventh byte of m_storage takes the terminator,
    // which the std::string built from it below relies on.
    text << "abcdefgh";
    EXPECT_TRUE(holds(text, "abcdef"));
    EXPECT_EQ(std::string(text.m_storage), "abcdef");
}

TEST(FixedStringConstruction, CapacitiesOutsideTheLibraryWorkFromTheHeader) {
    // With capacity 0 there is room for the terminator and nothing else, so text and characters
    // are dropped and the string stays empty.
    JTFixedString<0> none("abc");
    EXPECT_TRUE(holds(none, ""));
    none = 'x';
    EXPECT_TRUE(holds(none, ""));
    JTFixedString<1> one("abc");
    EXPECT_TRUE(holds(one, "a"));
    JTFixedString<2000> big;
    // The count exceeds the capacity, so 2000 characters are stored; the copy below has to carry
    // over a completely full buffer.
    big.append('z', 5000);
    EXPECT_EQ(big.size(), 2000u);
    JTFixedString<2000> big_copy(big);
    EXPECT_EQ(stored(big_copy), stored(big));
}

TEST(FixedStringAssignment, EachFormEmptiesThenAppends) {
    JTFixedString<4> text("wxyz");
    const char* const source = "abcdef";
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing; they get the
        // string and the source as arguments.
        void (*apply)(JTFixedString<4>&, const char*);
        std::string expected;
    };
    // A bare 0 as second argument could also stand for a null pointer, so size_t{0} selects the
    // counted form. That form still ends at a zero byte: three bytes of "a\0b" give "a". The range
    // form excludes its last pointer, so t + 1 to t + 4 is "bcd".
    const Case cases[] = {
        {"operator=(const char*)", [](JTFixedString<4>& s, const char* t) { s = t; }, "abcd"},
        {"assign(const char*)", [](JTFixedString<4>& s, const char* t) { s.assign(t); }, "abcd"},
        {"operator=(null)", [](JTFixedString<4>& s, const char*) { s = nullptr; }, ""},
        {"assign(null)", [](JTFixedString<4>& s, const char*) { s.assign(nullptr); }, ""},
        {"operator=(\"\")", [](JTFixedString<4>& s, const char*) { s = ""; }, ""},
        {"operator=(char)", [](JTFixedString<4>& s, const char* t) { s = t[1]; }, "b"},
        {"assign(text, 2)", [](JTFixedString<4>& s, const char* t) { s.assign(t, 2); }, "ab"},
        {"assign(text, 0)", [](JTFixedString<4>& s, const char* t) { s.assign(t, size_t{0}); }, ""},
        {"assign(text, 9)", [](JTFixedString<4>& s, const char* t) { s.assign(t, 9); }, "abcd"},
        {"assign(\"a\\0b\", 3)", [](JTFixedString<4>& s, const char*) { s.assign("a\0b", 3); },
         "a"},
        {"assign(first, last)", [](JTFixedString<4>& s, const char* t) { s.assign(t + 1, t + 4); },
         "bcd"},
        {"assign(first, first)", [](JTFixedString<4>& s, const char* t) { s.assign(t, t); }, ""},
        {"assign(first, far last)", [](JTFixedString<4>& s, const char* t) { s.assign(t, t + 6); },
         "abcd"},
        {"operator=(base)",
         [](JTFixedString<4>& s, const char* t) {
             const JTFixedString<15> other(t);
             // The cast selects the assignment of the base class, which takes a source of another
             // capacity; its six characters are cut to four.
             static_cast<JTFixedStringBase&>(s) = other;
         },
         "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a full string, so characters left over from the old text would
        // show.
        text = "wxyz";
        c.apply(text, source);
        EXPECT_TRUE(holds(text, c.expected));
    }
}

TEST(FixedStringAssignment, SelfAssignmentChangesNothing) {
    JTFixedString<15> text("ab");
    text << '\0' << "cd";
    JTFixedStringBase& base = text;
    const JTFixedStringBase& same_base = text;
    // Copying as a C string would cut the text to "ab". All five bytes are still there afterwards,
    // so assignment to itself has to be recognised and skipped, in the base and in the template
    // alike.
    base = same_base;  // the base assignment
    EXPECT_TRUE(holds(text, std::string("ab\0cd", 5)));
    JTFixedString<15>& same = text;
    text = same;  // the template's copy assignment
    EXPECT_TRUE(holds(text, std::string("ab\0cd", 5)));
}

TEST(FixedStringAssignment, PartOfItselfIsReadAsItStood) {
    JTFixedString<15> text("hello");
    // Source and destination overlap: the characters from index 2 move down to the front of the
    // same buffer. They must come out as they were before the first write.
    text = text.c_str() + 2;
    EXPECT_TRUE(holds(text, "llo"));
    text = "hello";
    // Counted form of the same overlap: three characters from index 1 of "hello".
    text.assign(text.c_str() + 1, 3);
    EXPECT_TRUE(holds(text, "ell"));
}

TEST(FixedStringAssignment, TemplateCopyAssignmentCopiesTheWholeBuffer) {
    JTFixedString<15> source("hello");
    // Leaves h, e, 0, l, o in the buffer with a length of 2, so there is something behind the
    // terminator to be copied.
    source.resize(2);
    JTFixedString<15> target("something else");
    target = source;
    EXPECT_TRUE(holds(target, "he"));
    // The bytes past the terminator are the source's too.
    EXPECT_EQ(target.resize(5), 5u);
    // Index 3 and 4 hold "lo" from the source. Had only the text been copied, they would be the
    // "et" of "something else".
    EXPECT_TRUE(holds(target, std::string("he\0lo", 5)));
}

TEST(FixedStringAppend, TruncationBoundaries) {
    struct Case {
        const char* start;
        const char* added;
        std::string expected;
    };
    // Capacity 4: room exactly filled, one over, many over, nothing added to a full string.
    const Case cases[] = {
        {"", "abcd", "abcd"},  {"", "abcde", "abcd"}, {"ab", "cd", "abcd"}, {"ab", "cde", "abcd"},
        {"abcd", "x", "abcd"}, {"abc", "", "abc"},    {"abcd", "", "abcd"}, {"a", "bc", "abc"},
    };
    // Runs each case through five forms of append, which must agree on where they cut: C string,
    // operator, count, range and another fixed string.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.added);
        JTFixedString<4> by_append(c.start);
        by_append.append(c.added);
        EXPECT_TRUE(holds(by_append, c.expected));
        JTFixedString<4> by_operator(c.start);
        by_operator << c.added;
        EXPECT_TRUE(holds(by_operator, c.expected));
        JTFixedString<4> by_count(c.start);
        by_count.append(c.added, std::strlen(c.added));
        EXPECT_TRUE(holds(by_count, c.expected));
        JTFixedString<4> by_range(c.start);
        by_range.append(c.added, c.added + std::strlen(c.added));
        EXPECT_TRUE(holds(by_range, c.expected));
        JTFixedString<4> by_string(c.start);
        // The temporary has a larger capacity, so it holds the added text whole and the cut
        // happens in the append.
        by_string << JTFixedString<15>(c.added);
        EXPECT_TRUE(holds(by_string, c.expected));
    }
}

TEST(FixedStringAppend, CountedAndRangeFormsStopAtTheCountOrAZeroByte) {
    const char* const source = "abc\0def";
    struct Case {
        size_t count;
        std::string expected;
    };
    // A count of 7 spans the whole literal, but the zero at index 3 ends the copy, so it gives the
    // same as a count of 3.
    const Case cases[] = {{0, "xy"}, {1, "xya"}, {3, "xyabc"}, {7, "xyabc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        JTFixedString<15> counted("xy");
        counted.append(source, c.count);
        EXPECT_TRUE(holds(counted, c.expected));
        JTFixedString<15> ranged("xy");
        ranged.append(source, source + c.count);
        EXPECT_TRUE(holds(ranged, c.expected));
    }
}

TEST(FixedStringAppend, RepeatedCharacter) {
    struct Case {
        char c;
        size_t count;
        std::string expected;
    };
    // "abc" leaves room for 12 more: 10 fit, 12 fill it exactly, 13 and 20 are cut to 12. The
    // repeated character is not read as a C string, so two zeros are stored and the length becomes
    // 5.
    const Case cases[] = {
        {'-', 10, "abc" + std::string(10, '-')},
        {'-', 12, "abc" + std::string(12, '-')},
        {'-', 13, "abc" + std::string(12, '-')},
        {'-', 20, "abc" + std::string(12, '-')},
        {'-', 0, "abc"},
        {'\0', 2, std::string("abc\0\0", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        JTFixedString<15> text("abc");
        text.append(c.c, c.count);
        EXPECT_TRUE(holds(text, c.expected));
    }
}

TEST(FixedStringAppend, ReadsAtMostOneBytePastWhatFits) {
    // The source has no terminator: the byte after it lies on an inaccessible page.
    const GuardedBytes source("abcdefgh");
    JTFixedString<4> fits_exactly("");
    // The read of the fifth byte, 'h', is the last one allowed; a sixth would touch the
    // inaccessible page and fault.
    fits_exactly.append(source.bytes() + 3);  // "defgh": four fit, the fifth is read
    EXPECT_TRUE(holds(fits_exactly, "defg"));
    JTFixedString<4> nearly_full("abc");
    nearly_full << source.bytes() + 6;  // "gh": one fits, the second is read
    EXPECT_TRUE(holds(nearly_full, "abcg"));
    JTFixedString<4> full("abcd");
    // One byte may be read even though there is no room at all.
    full.append(source.bytes() + 7);  // "h": nothing fits
    EXPECT_TRUE(holds(full, "abcd"));
    JTFixedString<4> counted("");
    // The four bytes "efgh" end right at the page, so the counted form may not read even one byte
    // more than fits, whatever the count says.
    counted.append(source.bytes() + 4, 100);
    EXPECT_TRUE(holds(counted, "efgh"));
}

TEST(FixedStringAppend, TerminatorIsRewrittenExceptForNullText) {
    JTFixedString<4> text("abcd");
    // Index 4 is the terminator's slot at capacity 4. The mark shows whether a call writes there,
    // as the text itself is full and cannot change.
    text.peek()[4] = 'X';
    // The cast picks the overload for text; a bare nullptr has no character type of its own.
    text.append(static_cast<const char*>(nullptr));
    EXPECT_EQ(text.c_str()[4], 'X');
    text << static_cast<const char*>(nullptr);
    EXPECT_EQ(text.c_str()[4], 'X');
    // Nothing fits, yet the terminator is written again. The same holds below for a single
    // character and for a count of 0.
    text.append("more");
    EXPECT_EQ(text.c_str()[4], '\0');
    text.peek()[4] = 'X';
    text << 'z';
    EXPECT_EQ(text.c_str()[4], '\0');
    text.peek()[4] = 'X';
    text.append('z', 0);
    EXPECT_EQ(text.c_str()[4], '\0');
    EXPECT_TRUE(holds(text, "abcd"));
}

TEST(FixedStringNullSources, EveryPointerArgumentAcceptsNull) {
    // Each member that takes a pointer with a count, a range or alone: a null source adds
    // nothing and leaves the string untouched (terminator included); an assignment empties it.
    // Run on a string with room (where a read of the source would crash) and on a full one
    // with a marker in the terminator slot (where a rewritten terminator would show).
    static constexpr const char* null_text = nullptr;
    // Static, like null_text, so that the lambdas can name it without a capture and still convert
    // to function pointers.
    static const char some_text[] = "xyz";
    struct Case {
        const char* name;
        void (*apply)(JTFixedStringBase&);
        // True for the assignments, which leave an empty string; the other calls must leave the
        // text as it was.
        bool empties;
    };
    const Case cases[] = {
        {"append(null, 5)", [](JTFixedStringBase& s) { s.append(null_text, 5); }, false},
        {"append(null, 0)", [](JTFixedStringBase& s) { s.append(null_text, size_t{0}); }, false},
        {"append(null, npos)",
         [](JTFixedStringBase& s) { s.append(null_text, JTFixedStringBase::npos); }, false},
        {"append(null, last)", [](JTFixedStringBase& s) { s.append(null_text, some_text + 3); },
         false},
        {"append(null, null)", [](JTFixedStringBase& s) { s.append(null_text, null_text); }, false},
        {"append(null)", [](JTFixedStringBase& s) { s.append(null_text); }, false},
        {"operator<<(null)", [](JTFixedStringBase& s) { s << null_text; }, false},
        {"append_hex_binary(null, 4)",
         [](JTFixedStringBase& s) { s.append_hex_binary(nullptr, 4); }, false},
        {"copy_to_buffer(8, null)", [](JTFixedStringBase& s) { s.copy_to_buffer(8, nullptr); },
         false},
        {"reverse(null, last)",
         [](JTFixedStringBase& s) { JTFixedStringBase::reverse(nullptr, s.peek() + 2); }, false},
        {"reverse(first, null)",
         [](JTFixedStringBase& s) { JTFixedStringBase::reverse(s.peek(), nullptr); }, false},
        {"assign(null, 5)", [](JTFixedStringBase& s) { s.assign(null_text, 5); }, true},
        {"assign(null, last)", [](JTFixedStringBase& s) { s.assign(null_text, some_text + 3); },
         true},
        {"assign(null)", [](JTFixedStringBase& s) { s.assign(null_text); }, true},
        {"operator=(null)", [](JTFixedStringBase& s) { s = null_text; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JTFixedString<15> with_room("ab");
        // The text ends at 2, so this byte belongs to neither text nor terminator, and no call has
        // a reason to write it, the emptying ones included.
        with_room.peek()[3] = 'X';  // past the terminator
        c.apply(with_room);
        EXPECT_TRUE(holds(with_room, c.empties ? "" : "ab"));
        EXPECT_EQ(with_room.c_str()[3], 'X');

        JTFixedString<4> full("abcd");
        full.peek()[4] = 'X';  // the terminator slot
        c.apply(full);
        if (c.empties) {
            // An emptied string has its terminator at index 0, so the mark at 4 no longer matters
            // and is not checked.
            EXPECT_TRUE(holds(full, ""));
        } else {
            EXPECT_EQ(stored(full), "abcd");
            // The mark is still there, so the call returned before its usual rewrite of the
            // terminator.
            EXPECT_EQ(full.c_str()[4], 'X');
        }
    }
    // The template constructors take null for either text.
    EXPECT_TRUE(holds(JTFixedString<4>(null_text, null_text), ""));
    // Covers the constructor that takes a fixed string and a suffix; the one before takes two C
    // strings.
    EXPECT_TRUE(holds(JTFixedString<4>(JTFixedString<4>("ab"), null_text), "ab"));
}

TEST(FixedStringAppend, StringAppendedToItselfDoublesItsText) {
    JTFixedString<15> text("abc");
    // The first character written lands on the terminator of the source. A loop that looked for
    // that terminator while copying would run on until the buffer was full, giving 15 characters
    // in place of 6.
    text << text;
    EXPECT_TRUE(holds(text, "abcabc"));
    text.append(text.c_str());
    EXPECT_TRUE(holds(text, "abcabcabcabc"));
    JTFixedString<4> small("abc");
    // One place is left, so just the first character of the own text is added.
    small.append(small.c_str());
    EXPECT_TRUE(holds(small, "abca"));
    JTFixedString<15> part("hello");
    // Only "lo" lies between index 3 and the old end. The count of 5 must not reach into the
    // characters that this call itself appends.
    part.append(part.c_str() + 3, 5);
    EXPECT_TRUE(holds(part, "hellolo"));
}

TEST(FixedStringZeroBytes, CountInTheLengthButEndCStringReads) {
    JTFixedString<15> text("ab");
    text << '\0';
    EXPECT_TRUE(holds(text, std::string("ab\0", 3)));
    // Compares equal although the length is 3, as the comparison ends at the zero byte.
    EXPECT_EQ(text.compare("ab"), 0);
    EXPECT_EQ(text.case_insensitive_compare("AB"), 0);
    text << "cd";
    EXPECT_EQ(text.size(), 5u);

    JTFixedString<15> assigned;
    // The bytes are taken over, but the new length ends at the first zero: 2, where the source has
    // 5. Appending the string to another one, below, cuts it in the same place.
    assigned = text;
    EXPECT_TRUE(holds(assigned, "ab"));
    JTFixedString<15> appended("x");
    appended << text;
    EXPECT_TRUE(holds(appended, "xab"));

    JTFixedString<15> zero_assigned;
    // A single character is stored whatever its value, so the result has length 1 and is not
    // empty.
    zero_assigned = '\0';
    EXPECT_TRUE(holds(zero_assigned, std::string(1, '\0')));
}

TEST(FixedStringSize, ClearResizeAndRepositionEnd) {
    JTFixedString<15> text("hello");
    EXPECT_EQ(text.size(), 5u);
    EXPECT_EQ(text.length(), 5u);
    EXPECT_EQ(text.resize(2), 2u);
    EXPECT_TRUE(holds(text, "he"));
    // The bytes between the old and the new end keep what the buffer held.
    EXPECT_EQ(text.resize(4), 4u);
    // The zero at 2 is the terminator that resize(2) wrote, and 'l' at 3 survived it. Growing
    // fills nothing in, so a caller has to write these bytes first or accept what they hold.
    EXPECT_TRUE(holds(text, std::string("he\0l", 4)));
    // A size over the capacity is cut to 15, and the return value tells the length actually set.
    EXPECT_EQ(text.resize(1000), 15u);
    EXPECT_EQ(text.size(), 15u);
    EXPECT_EQ(*text.end(), '\0');
    EXPECT_EQ(&text.clear(), &text);
    EXPECT_TRUE(holds(text, ""));

    // Writes past the string's back: the stored length is still 0 until reposition_end looks for
    // the first zero and sets it to 2.
    std::strcpy(text.peek(), "hi");
    text.reposition_end();
    EXPECT_TRUE(holds(text, "hi"));

    // With no zero among the first capacity() bytes the end stays; the last byte is not
    // examined.
    JTFixedString<4> full("ab");
    // Fills all four places without a zero. The one at index 4 is outside the search, so the
    // length stays at 2 and does not become 4.
    std::memcpy(full.peek(), "wxyz", 4);
    full.peek()[4] = '\0';
    full.reposition_end();
    EXPECT_EQ(full.size(), 2u);
    std::memcpy(full.peek(), "wx\0z", 4);
    full.reposition_end();
    EXPECT_EQ(full.size(), 2u);
    // Moves the zero to index 1, which tells a length that was found from the old 2 that would
    // merely have stayed.
    std::memcpy(full.peek(), "w\0yz", 4);
    full.reposition_end();
    EXPECT_EQ(full.size(), 1u);
}

TEST(FixedStringAccess, IndexBeyondTheCapacityIsTheTerminatorSlot) {
    JTFixedString<4> text("ab");
    const JTFixedStringBase& constant = text;
    EXPECT_EQ(&text[0], text.c_str());
    EXPECT_EQ(&text[3], text.c_str() + 3);
    // Index 4 is the capacity and still in range as the terminator's slot; from 5 on an index is
    // cut to it, up to npos.
    EXPECT_EQ(&text[4], text.c_str() + 4);
    EXPECT_EQ(&text[5], text.c_str() + 4);
    EXPECT_EQ(&text[JTFixedStringBase::npos], text.c_str() + 4);
    text[1] = 'B';
    EXPECT_EQ(constant[1], 'B');
    EXPECT_EQ(constant[2], '\0');
    // The reference for a cut index can be written, so this replaces the terminator. Until it is
    // written again the buffer must not be read as a C string.
    text[100] = 'Q';
    EXPECT_EQ(constant[4], 'Q');
    EXPECT_EQ(constant[1000], 'Q');
    EXPECT_EQ(text.peek(), text.c_str());
}

TEST(FixedStringAccess, CopyToBuffer) {
    JTFixedString<15> text("hello");
    // Makes seven characters with a zero at index 5, which the copy has to pass.
    text << '\0' << 'x';
    struct Case {
        // Size of the destination with the terminator counted in: 3 gives two characters and a
        // zero, and 8 is the least that takes all seven.
        size_t size;
        std::string expected;  // the bytes written, terminator included
    };
    const Case cases[] = {
        {1, std::string(1, '\0')},          {3, std::string("he\0", 3)},
        {6, std::string("hello\0", 6)},     {8, std::string("hello\0x\0", 8)},
        {20, std::string("hello\0x\0", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> dest(24, '#');
        text.copy_to_buffer(c.size, dest.data());
        EXPECT_EQ(std::string(dest.data(), c.expected.size()), c.expected);
        // The byte after the terminator keeps its filler. With size 20 just 8 bytes are written,
        // so the rest is not padded.
        EXPECT_EQ(dest[c.expected.size()], '#');
    }
    char untouched[4] = {'#', '#', '#', '#'};
    // A size of 0 has no room even for a terminator, so nothing is written.
    text.copy_to_buffer(0, untouched);
    EXPECT_EQ(untouched[0], '#');
    text.copy_to_buffer(4, nullptr);
}

TEST(FixedStringCompare, OrderOfBytesAsUnsignedValues) {
    struct Case {
        const char* left;
        const char* right;
        int64_t expected;
    };
    // The result is exactly -1, 0 or 1 and not a difference. 0xE9 is 233 and comes after 'z' at
    // 122; as a signed char it would be -23 and come before. The first differing byte decides
    // ahead of length, so "b" is greater than "abcdef".
    const Case cases[] = {
        {"abc", "abd", -1}, {"abc", "ab", 1},   {"abc", "abc", 0}, {"ab", "abc", -1},
        {"", "", 0},        {"", "a", -1},      {"a", "", 1},      {"\xE9", "z", 1},
        {"z", "\xE9", -1},  {"b", "abcdef", 1}, {"B", "a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const JTFixedString<15> left(c.left);
        EXPECT_EQ(left.compare(c.right), c.expected);
        EXPECT_EQ(left.compare(JTFixedString<31>(c.right)), c.expected);
    }
    EXPECT_EQ(JTFixedString<15>("abc").compare(static_cast<const char*>(nullptr)), 1);
    // Null ranks below even the empty string, so it is not treated as an empty text, which would
    // give 0.
    EXPECT_EQ(JTFixedString<15>().compare(static_cast<const char*>(nullptr)), 1);
}

TEST(FixedStringCompare, CaseInsensitiveFoldsToLowerCase) {
    struct Case {
        const char* left;
        const char* right;
        int64_t expected;  // the difference of the first folded bytes that differ
    };
    // Folding to lower case decides the order of the characters between 'Z' and 'a': '_' against
    // 'a' is 95 - 97 = -2, where folding to upper case would give 95 - 65 = 30. The end of a text
    // counts as 0, so "ab" against "ABC" gives -99. 0xC9 and 0xE9 are not folded and give -32.
    const Case cases[] = {
        {"ABC", "abc", 0},
        {"a", "B", 'a' - 'b'},
        {"_", "a", '_' - 'a'},
        {"[", "A", '[' - 'a'},
        {"Z", "a", 'z' - 'a'},
        {"abc", "ABD", 'c' - 'd'},
        {"ab", "ABC", -'c'},
        {"abc", "AB", 'c'},
        {"\xE9", "a", 0xE9 - 'a'},
        {"\xC9", "\xE9", 0xC9 - 0xE9},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const JTFixedString<15> left(c.left);
        EXPECT_EQ(left.case_insensitive_compare(c.right), c.expected);
        EXPECT_EQ(left.case_insensitive_compare(JTFixedString<4>(c.right)), c.expected);
    }
    // A null argument gives the fixed value 1 here and not a difference of bytes, which would be
    // 97.
    EXPECT_EQ(JTFixedString<15>("a").case_insensitive_compare(static_cast<const char*>(nullptr)),
              1);
}

// strcasecmp of the "C" locale, a byte at a time: the difference of the first pair of bytes
// that differ once A to Z are folded to lower case, read as unsigned values.
int64_t folded_difference(const std::string& in_left, const std::string& in_right) {
    // The sum is an int, so the conditional yields int in both branches and the subtraction below
    // can go negative.
    const auto fold = [](unsigned char in_char) {
        return in_char >= 'A' && in_char <= 'Z' ? in_char + ('a' - 'A') : in_char;
    };
    // Needs no bound: past its end a text reads as 0, and equal bytes with a zero on the left mean
    // that both have ended.
    for (size_t i = 0;; ++i) {
        const unsigned char left = i < in_left.size() ? in_left[i] : 0;
        const unsigned char right = i < in_right.size() ? in_right[i] : 0;
        const int difference = fold(left) - fold(right);
        if (difference != 0 || left == 0) return difference;
    }
}

TEST(FixedStringCompare, CaseInsensitiveEqualsAByteWiseModelAtEveryLengthAndPlace) {
    // Texts of every length up to past the widest run of blocks compared at once, that differ in
    // case only, or also at their first, middle or last byte, or in length. Each pair is compared
    // as stored in fixed strings and as the last bytes before an inaccessible page, where a
    // block read past the end of a text would fault.
    const std::string alphabet = "aZbYcQ09@[\\]^_`{~\x7F\x80\xC9\xE9\xFF";
    // A fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(11);
    const auto pick = [&] { return alphabet[random() % alphabet.size()]; };
    // Flipping 0x20 changes the case of a letter but would turn '[' into '{', hence the test for
    // letters. isalpha is undefined for negative values, so the byte is made unsigned first.
    const auto swap_case = [](char in_char) {
        return std::isalpha(static_cast<unsigned char>(in_char)) ? static_cast<char>(in_char ^ 0x20)
                                                                 : in_char;
    };
    for (size_t length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        std::string left;
        std::string other_case;
        for (size_t i = 0; i < length; ++i) {
            left.push_back(pick());
            // Flips the case of about half of the letters, so equal and swapped bytes are mixed
            // within one text.
            other_case.push_back(random() & 1 ? swap_case(left.back()) : left.back());
        }
        // The first right side equals the left one after folding. The other two are one byte
        // longer in either case, and both must give -'x', that is -120.
        std::vector<std::string> rights = {other_case, other_case + "x", other_case + "X"};
        if (length != 0) {
            rights.push_back(other_case.substr(0, length - 1));
            for (size_t position : {size_t(0), length / 2, length - 1}) {
                std::string differing = other_case;
                // Draws again until the byte differs after folding too; a mere change of case
                // would leave the pair equal at this place.
                while (folded_difference(differing.substr(position, 1), left.substr(position, 1)) ==
                       0) {
                    differing[position] = pick();
                }
                rights.push_back(differing);
            }
        }
        // 1023 characters hold the longest text, 301 with the added letter, so no pair is altered
        // by a cut.
        const JTFixedString<1023> stored_left(left.c_str());
        const GuardedString guarded_left(left);
        for (const std::string& right : rights) {
            SCOPED_TRACE(right);
            const int64_t expected = folded_difference(left, right);
            EXPECT_EQ(stored_left.case_insensitive_compare(right.c_str()), expected);
            EXPECT_EQ(stored_left.case_insensitive_compare(JTFixedString<1023>(right.c_str())),
                      expected);
            // The terminator is added by hand, as it has to be the last byte before the
            // inaccessible page.
            const GuardedBytes guarded_right(right + '\0');
            EXPECT_EQ(guarded_left.case_insensitive_compare(guarded_right.bytes()), expected);
            EXPECT_EQ(guarded_left.case_insensitive_compare(GuardedString(right)), expected);
        }
    }
}

TEST(FixedStringCompare, PrefixAndSuffixOverTheStoredRange) {
    struct Case {
        const char* text;
        const char* affix;
        bool begins;
        bool ends;
    };
    // An empty affix fits at both ends even of an empty text, and one longer than the text fits at
    // neither. The two ends may overlap or be the same characters, as with "hello" in "hello".
    const Case cases[] = {
        {"hello", "", true, true},         {"", "", true, true},
        {"hello", "lo", false, true},      {"hello", "hel", true, false},
        {"he", "hex", false, false},       {"hello", "hello", true, true},
        {"hello", "xhello", false, false}, {"", "a", false, false},
        {"abab", "ab", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.affix);
        const JTFixedString<15> text(c.text);
        EXPECT_EQ(text.begins_with(c.affix), c.begins);
        EXPECT_EQ(text.ends_with(c.affix), c.ends);
    }
    JTFixedString<15> zero_inside("ab");
    zero_inside << '\0' << "cd";
    // The suffix is matched against the stored end at 5, behind the zero byte; as a C string the
    // text would end in "ab".
    EXPECT_TRUE(zero_inside.ends_with("cd"));
    EXPECT_TRUE(zero_inside.begins_with("ab"));
}

}  // namespace
