// Fixed strings: searching for characters, substrings and character sets; erasing, replacing,
// reversing and changing case.
#include "fixed_string_test_support.h"

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Array allocations of this binary, the library's included, can be made to fail on demand.
namespace {
// Read by the operator new[] below on each call, so a change acts at once and on the whole
// process. Whoever sets it must clear it before the next array allocation that has to succeed.
// Scalar new is a separate operator and does not look at it.
bool g_fail_array_allocations = false;
}

// malloc may return null for a size of 0, which would look like a failure here, so an empty array
// asks for one byte. This form of new[] reports failure by throwing, since its callers do not test
// the pointer.
void* operator new[](size_t in_size) {
    void* memory = g_fail_array_allocations ? nullptr : std::malloc(in_size ? in_size : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
// Memory from the operator above comes from malloc, so both forms of delete[] have to be replaced
// with it; the default ones need not match malloc.
void operator delete[](void* in_memory) noexcept {
    std::free(in_memory);
}
// The compiler may call this form where it knows the size of the array; free has no use for it.
void operator delete[](void* in_memory, size_t) noexcept {
    std::free(in_memory);
}

namespace {

using fixed_string_test::GuardedString;
using fixed_string_test::holds;

const size_t npos = JTFixedStringBase::npos;

TEST(FixedStringSearch, NposHasAllBitsSet) {
    // The number is 2^64 - 1, so this holds only where size_t has 64 bits.
    EXPECT_EQ(JTFixedStringBase::npos, 18446744073709551615ull);
    const size_t* address = &JTFixedStringBase::npos;  // defined, not only declared
    EXPECT_EQ(*address, npos);
}

TEST(FixedStringSearch, Characters) {
    const JTFixedString<15> hello("hello");
    const JTFixedString<15> empty;
    EXPECT_EQ(hello.find('l'), 2u);
    EXPECT_EQ(hello.rfind('l'), 3u);
    EXPECT_EQ(hello.find('h'), 0u);
    EXPECT_EQ(hello.rfind('o'), 4u);
    EXPECT_EQ(hello.find('z'), npos);
    EXPECT_EQ(hello.rfind('z'), npos);
    EXPECT_EQ(hello.find('\0'), npos);  // the terminator is never found
    EXPECT_EQ(empty.find('a'), npos);
    EXPECT_EQ(empty.rfind('a'), npos);

    JTFixedString<15> zero_inside("ab");
    // Stores the five bytes a, b, 0, c, b. The zero sent as a character counts in the length, so
    // both searches find it at 2 and also reach the bytes after it: 'c' at 3 and the last 'b' at
    // 4.
    zero_inside << '\0' << "cb";
    EXPECT_EQ(zero_inside.find('\0'), 2u);
    EXPECT_EQ(zero_inside.rfind('\0'), 2u);
    EXPECT_EQ(zero_inside.find('c'), 3u);
    EXPECT_EQ(zero_inside.rfind('b'), 4u);
    // Where char is signed this byte is negative; text and argument must still compare as the same
    // byte.
    JTFixedString<15> high("a\xE9z");
    EXPECT_EQ(high.find('\xE9'), 1u);
    EXPECT_EQ(high.rfind('\xE9'), 1u);
}

TEST(FixedStringSearch, CharactersAtEveryLengthAndPlaceInEveryBufferSize) {
    // The searched byte first, in the middle, last or nowhere, and a second time right after
    // the text, where the search must not look; texts of every length in buffers that end at an
    // inaccessible page, so that a read past the buffer faults.
    std::vector<size_t> capacities;
    for (size_t capacity = 0; capacity <= 70; ++capacity) capacities.push_back(capacity);
    // Larger buffers are sampled, with sizes on both sides of 128 and 256 bytes.
    for (size_t capacity : {95, 127, 128, 255, 256, 300}) capacities.push_back(capacity);
    for (size_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        for (size_t length = 0; length <= capacity; ++length) {
            // Thins out the lengths of the larger buffers to multiples of 7, but keeps the last
            // two, where the text ends at or next to the end of the buffer. Capacity 95 gives 0,
            // 7, ... 91, then 94 and 95.
            if (capacity > 70 && length % 7 != 0 && length + 1 < capacity) continue;
            SCOPED_TRACE(length);
            std::string text;
            // The filler repeats 'a' to 'w', so neither 'y' nor '#' occurs in it by chance.
            for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 23));
            std::vector<std::string> texts = {text};
            for (size_t position : {size_t(0), length / 2, length - 1}) {
                // For an empty text length - 1 wraps to the largest size_t; this test drops it
                // together with the other two places, before the index below is used.
                if (position >= length) continue;
                texts.push_back(text);
                texts.back()[position] = 'y';
            }
            for (const std::string& searched : texts) {
                // 'y' stands after the text too, at the terminator's place or past it.
                GuardedString string(searched + "yy", capacity);
                // Moves the end back to the searched text. Bytes beyond the new terminator stay in
                // the buffer, which leaves a 'y' there for a search that runs too far.
                string.resize(searched.size());
                ASSERT_EQ(stored(string), searched);
                // std::string is the model. Its npos is also the largest size_t, so a miss
                // compares equal as well.
                EXPECT_EQ(string.find('y'), searched.find('y')) << searched;
                EXPECT_EQ(string.find('#'), JTFixedStringBase::npos);
                EXPECT_EQ(string.find('\0'), JTFixedStringBase::npos);
                // The text has at most one 'y', so a match could only come from taking a second
                // one from behind its end.
                EXPECT_EQ(string.find("yy"), JTFixedStringBase::npos);
                const size_t first = searched.find('y');
                if (first != std::string::npos && first + 1 < searched.size()) {
                    // The pattern is the 'y' and the byte after it, which is why a 'y' in the last
                    // place is left out. At length 10 with the 'y' at 5 the pattern is "yg", found
                    // at 5.
                    EXPECT_EQ(string.find(searched.substr(first, 2).c_str()), first);
                }
            }
        }
    }
}

TEST(FixedStringSearch, Substrings) {
    struct Case {
        const char* text;
        const char* pattern;
        // Given to find alone; a match may begin at this index, but not before it.
        size_t start;
        size_t found;
        size_t found_last;  // rfind, which has no start
    };
    // An empty pattern is not found, unlike in std::string, and a start at or past the end gives
    // npos. Matches may overlap: "aba" stands at 0, 2 and 4 in "abababa", so find from 1 gives 2
    // and rfind gives 4.
    const Case cases[] = {
        {"hello", "lo", 0, 3, 3},
        {"hello", "l", 3, 3, 3},
        {"hello", "l", 4, npos, 3},
        {"hello", "", 0, npos, npos},
        {"hello", "hello!", 0, npos, npos},
        {"hello", "h", 5, npos, 0},
        {"hello", "h", 99, npos, 0},
        {"hello", "hello", 0, 0, 0},
        {"hello", "ll", 2, 2, 2},
        {"hello", "ll", 3, npos, 2},
        {"abababa", "aba", 1, 2, 4},
        {"abababa", "aba", 0, 0, 4},
        {"aaa", "aa", 0, 0, 1},
        {"", "a", 0, npos, npos},
        {"abc", "c", 2, 2, 2},
        {"abc", "abcd", 0, npos, npos},
        {"xyz", "Y", 0, npos, npos},
        {"a\xE9\xE9", "\xE9", 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " from " + std::to_string(c.start));
        const JTFixedString<15> text(c.text);
        EXPECT_EQ(text.find(c.pattern, c.start), c.found);
        EXPECT_EQ(text.rfind(c.pattern), c.found_last);
    }
    const JTFixedString<15> hello("hello");
    EXPECT_EQ(hello.find("llo"), 2u);  // the start defaults to 0
}

TEST(FixedStringSearch, SubstringsLookPastZeroBytes) {
    JTFixedString<15> text("ab");
    // The bytes are a, b, 0, c, a, b. A search that took the text for a C string would stop at 2
    // and miss the second "ab" at 4.
    text << '\0' << "cab";
    EXPECT_EQ(text.find("ab", 1), 4u);
    EXPECT_EQ(text.rfind("ab"), 4u);
    EXPECT_EQ(text.find("ca"), 3u);
    EXPECT_EQ(text.find_case_insensitive("CA"), 3u);
}

TEST(FixedStringSearch, CaseInsensitiveSubstrings) {
    struct Case {
        const char* text;
        const char* pattern;
        size_t start;
        size_t found;
    };
    // Only ASCII letters match across case. '[' and '{' differ by 0x20 just as 'B' and 'b' do, yet
    // "[B" is not found in "a{b"; likewise 0xE9 is found at 2 and not at the 0xC9 in front.
    const Case cases[] = {
        {"hello", "LL", 0, 2},   {"hello", "HELLO", 1, npos}, {"hello", "HELLO", 0, 0},
        {"HeLLo", "ello", 0, 1}, {"hello", "", 0, npos},      {"hello", "O", 5, npos},
        {"a[b", "[B", 0, 1},     {"a{b", "[B", 0, npos},      {"\xC9t\xE9", "\xE9", 0, 2},
        {"abcABC", "abc", 1, 3}, {"ab", "abc", 0, npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        const JTFixedString<15> text(c.text);
        EXPECT_EQ(text.find_case_insensitive(c.pattern, c.start), c.found);
    }
}

TEST(FixedStringSearch, CharacterSets) {
    struct Case {
        const char* set;
        // The lower bound for all four searches, the two backward ones included. In std::string
        // the position given to find_last_of is the upper bound: there 'h' from 1 in "hello" would
        // give 0, here it gives npos.
        size_t start;
        size_t first_of;
        size_t first_not_of;
        size_t last_of;
        size_t last_not_of;
    };
    // All on "hello".
    const Case cases[] = {
        {"lo", 0, 2, 0, 4, 1},
        {"he", 0, 0, 2, 1, 4},
        {"l", 0, 2, 0, 3, 4},
        {"h", 1, npos, 1, npos, 4},
        {"o", 0, 4, 0, 4, 3},
        {"helo", 0, 0, npos, 4, npos},
        {"", 0, npos, 0, npos, 4},
        {"xyz", 2, npos, 2, npos, 4},
        {"lo", 3, 3, npos, 4, npos},
        {"h", 5, npos, npos, npos, npos},
        {"h", 9, npos, npos, npos, npos},
        {"e", 4, npos, 4, npos, 4},
    };
    // An empty set contains no byte, so the "not of" searches stop at the first and the last
    // character, 0 and 4. A start of 5 or more leaves nothing to search and gives npos four times.
    const JTFixedString<15> text("hello");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("set ") + c.set + " from " + std::to_string(c.start));
        EXPECT_EQ(text.find_first_of(c.set, c.start), c.first_of);
        EXPECT_EQ(text.find_first_not_of(c.set, c.start), c.first_not_of);
        EXPECT_EQ(text.find_last_of(c.set, c.start), c.last_of);
        EXPECT_EQ(text.find_last_not_of(c.set, c.start), c.last_not_of);
    }
    EXPECT_EQ(text.find_first_of("o"), 4u);  // the start defaults to 0
    EXPECT_EQ(text.find_last_not_of("o"), 3u);
}

TEST(FixedStringSearch, CharacterSetsReadTheTextAsACString) {
    // "ab\0ab": the searches for bytes in the set end at the zero byte; a zero byte is never in
    // a set, so the searches for bytes outside it find the zero byte and go on past it.
    JTFixedString<15> text("ab");
    text << '\0' << "ab";
    EXPECT_EQ(text.find_first_of("b", 0), 1u);
    // Starts on the zero byte itself and so ends at once, although a 'b' stands at 4; a start of 3
    // lies behind the zero and finds it.
    EXPECT_EQ(text.find_first_of("b", 2), npos);
    EXPECT_EQ(text.find_first_of("b", 3), 4u);
    EXPECT_EQ(text.find_last_of("ab", 0), 1u);
    EXPECT_EQ(text.find_last_of("ab", 3), 4u);
    EXPECT_EQ(text.find_first_not_of("ab", 0), 2u);
    EXPECT_EQ(text.find_last_not_of("ab", 0), 2u);
    // Goes on past the zero at 2 and takes the 'a' at 3, the last byte that is not 'b'.
    EXPECT_EQ(text.find_last_not_of("b", 0), 3u);
}

TEST(FixedStringEdit, Erase) {
    struct Case {
        // Signed, because a negative position counts from the end: -1 is the last character, and
        // -5 the first one of "hello".
        int64_t position;
        size_t count;
        const char* expected;
    };
    // A count that runs past the end is cut: -2 with 5 removes the two characters from index 3.
    // Positions outside the text, 5 and -6 here, remove nothing. The extreme values guard the
    // arithmetic, as INT64_MIN cannot be negated.
    const Case cases[] = {
        {1, 2, "hlo"},   {-1, 1, "hell"}, {-2, 5, "hel"},          {-6, 1, "hello"},
        {5, 1, "hello"}, {0, npos, ""},   {0, 0, "hello"},         {-5, 1, "ello"},
        {4, 9, "hell"},  {2, 1, "helo"},  {INT64_MIN, 1, "hello"}, {INT64_MAX, 1, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + ", " + std::to_string(c.count));
        JTFixedString<15> text("hello");
        text.erase(c.position, c.count);
        EXPECT_TRUE(holds(text, c.expected));
    }
    JTFixedString<15> zero_inside("a");
    zero_inside << '\0' << "bc";
    // Takes the zero out of a, 0, b, c. The tail has to be moved by the stored length, since a
    // string copy would see no end in the right place.
    zero_inside.erase(1, 1);
    EXPECT_TRUE(holds(zero_inside, "abc"));
}

TEST(FixedStringEdit, EraseAllOfAndNotOf) {
    struct Case {
        const char* set;
        const char* all_of;
        const char* all_not_of;
    };
    // With an empty set the two calls are opposites: erase_all_of has nothing to remove, while
    // erase_all_not_of removes the whole text.
    const Case cases[] = {
        {"l", "heo", "ll"},   {"", "hello", ""},   {"helo", "", "hello"},
        {"xyz", "hello", ""}, {"oh", "ell", "ho"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        JTFixedString<15> all_of("hello");
        all_of.erase_all_of(c.set);
        EXPECT_TRUE(holds(all_of, c.all_of));
        JTFixedString<15> all_not_of("hello");
        all_not_of.erase_all_not_of(c.set);
        EXPECT_TRUE(holds(all_not_of, c.all_not_of));
    }
    // erase_all_of ends at a zero byte inside the text; erase_all_not_of removes it.
    JTFixedString<15> text("lal");
    text << '\0' << "lbl";
    text.erase_all_of("l");
    // The length is passed because the literal has a zero inside; without it the expected value
    // would be just "a".
    EXPECT_TRUE(holds(text, std::string("a\0lbl", 5)));
    JTFixedString<15> other("lal");
    other << '\0' << "lbl";
    other.erase_all_not_of("l");
    EXPECT_TRUE(holds(other, "llll"));
}

TEST(FixedStringEdit, ReplaceByACharacter) {
    JTFixedString<15> text("hello");
    EXPECT_EQ(text.replace('l', 'L'), 2u);
    EXPECT_TRUE(holds(text, "heLLo"));
    EXPECT_EQ(text.replace('z', 'L'), 0u);
    EXPECT_TRUE(holds(text, "heLLo"));
    // Writing zeros does not shorten the text: the size stays 5, and the next call finds both of
    // them again within that length.
    EXPECT_EQ(text.replace('L', '\0'), 2u);
    EXPECT_TRUE(holds(text, std::string("he\0\0o", 5)));
    EXPECT_EQ(text.replace('\0', '-'), 2u);
    EXPECT_TRUE(holds(text, "he--o"));
}

TEST(FixedStringEdit, ReplaceByAString) {
    // The count is the number of occurrences however much of the replacement fitted.
    struct Case {
        const char* text;
        char from;
        const char* to;
        size_t count15;
        std::string expected15;
        size_t count4;  // on the same text cut to 4 characters
        std::string expected4;
    };
    // A null or empty replacement deletes the character, and '\0' has no occurrence, as the
    // terminator is not part of the text. Five times "bcdef" makes 25 characters, cut to 15 with a
    // count of 5; the narrow string starts from "aaaa", so it counts 4 and keeps "bcde".
    const Case cases[] = {
        {"hello", 'l', "xyz", 2, "hexyzxyzo", 2, "hexy"},
        {"hell", 'l', "xyz", 2, "hexyzxyz", 2, "hexy"},
        {"hello", 'l', nullptr, 2, "heo", 2, "he"},
        {"hello", 'l', "", 2, "heo", 2, "he"},
        {"hello", 'z', "xyz", 0, "hello", 0, "hell"},
        {"hello", '\0', "xyz", 0, "hello", 0, "hell"},
        {"aaaaa", 'a', "bcdef", 5, "bcdefbcdefbcdef", 4, "bcde"},
        {"abc", 'b', "b", 1, "abc", 1, "abc"},
        {"", 'a', "b", 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.from + " -> " + (c.to ? c.to : "(null)"));
        JTFixedString<15> wide(c.text);
        EXPECT_EQ(wide.replace(c.from, c.to), c.count15);
        EXPECT_TRUE(holds(wide, c.expected15));
        JTFixedString<4> narrow(c.text);
        EXPECT_EQ(narrow.replace(c.from, c.to), c.count4);
        EXPECT_TRUE(holds(narrow, c.expected4));
    }
}

TEST(FixedStringEdit, ReplaceByAStringDropsWhatFollowsAZeroByte) {
    JTFixedString<15> text("a-b");
    text << '\0' << "-c";
    // The text is a, -, b, 0, -, c. Reading ends at the zero, so the second '-' is neither counted
    // nor kept.
    EXPECT_EQ(text.replace('-', "=="), 1u);
    EXPECT_TRUE(holds(text, "a==b"));
}

TEST(FixedStringEdit, ReplaceByAStringFromTheOwnBuffer) {
    JTFixedString<15> text("a-b");
    // The replacement is the text itself, read as it stood before the call: "a", then "a-b", then
    // "b". Writing the result straight into the buffer would alter the replacement while it is
    // being read.
    EXPECT_EQ(text.replace('-', text.c_str()), 1u);
    EXPECT_TRUE(holds(text, "aa-bb"));
}

TEST(FixedStringEdit, ReplaceByAStringLeavesTheTextWhenMemoryRunsOut) {
#ifdef _WIN32
    GTEST_SKIP() << "the program's operator new[] does not replace the DLL's on Windows";
#endif
    JTFixedString<15> text("a-b");
    g_fail_array_allocations = true;
    // A replacement of the same length still allocates. The memory has to be obtained before the
    // buffer is touched, or the text would be left half changed. EXPECT_THROW lets the test go on
    // whatever happens, so the flag is cleared on the next line.
    EXPECT_THROW(text.replace('-', "+"), std::bad_alloc);
    g_fail_array_allocations = false;
    EXPECT_TRUE(holds(text, "a-b"));
    EXPECT_EQ(text.replace('-', "+"), 1u);
    EXPECT_TRUE(holds(text, "a+b"));
}

TEST(FixedStringEdit, Reverse) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {{"abc", "cba"}, {"a", "a"}, {"", ""}, {"abcd", "dcba"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JTFixedString<15> text(c.text);
        text.reverse();
        EXPECT_TRUE(holds(text, c.expected));
    }
    JTFixedString<15> zero_inside("ab");
    zero_inside << '\0';
    // Works over the stored length of 3, so the zero moves to the front and the text after it is
    // kept.
    zero_inside.reverse();
    EXPECT_TRUE(holds(zero_inside, std::string("\0ba", 3)));

    char range[] = "012345";
    // The last pointer is exclusive: indexes 1 to 3 turn from "123" into "321". The two calls
    // after it pass bounds in the wrong order and an empty range, which change nothing.
    JTFixedStringBase::reverse(range + 1, range + 4);
    EXPECT_STREQ(range, "032145");
    JTFixedStringBase::reverse(range + 4, range + 1);
    JTFixedStringBase::reverse(range + 2, range + 2);
    EXPECT_STREQ(range, "032145");
    JTFixedString<15> text("hello");
    text.reverse(text.peek(), text.peek() + 2);
    EXPECT_TRUE(holds(text, "ehllo"));
}

TEST(FixedStringEdit, CaseConversionChangesOnlyAsciiLetters) {
    JTFixedString<31> text("Mixed 1 [_]\xE9\xC9");
    // Makes 16 bytes in all, with letters behind a zero byte that must be converted too. The
    // brackets and the underscore lie between 'Z' and 'a' in ASCII, and 0xE9 and 0xC9 differ by
    // 0x20 like a letter pair; none of them may change.
    text << '\0' << "aZ";
    text.to_upper();
    EXPECT_TRUE(holds(text, std::string("MIXED 1 [_]\xE9\xC9\0AZ", 16)));
    text.to_lower();
    EXPECT_TRUE(holds(text, std::string("mixed 1 [_]\xE9\xC9\0az", 16)));
}

}  // namespace
