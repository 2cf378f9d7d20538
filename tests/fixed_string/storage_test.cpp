// Fixed strings: construction, assignment, the bounded append and its truncation, zero bytes
// inside the text, size and access, copying out and comparison.
#include "fixed_string_test_support.h"

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace {

using fixed_string_test::holds;
using fixed_string_test::stored;

// A caller's own class over a buffer of its own, as the public base constructor allows.
class CallerString : public JTFixedStringBase {
  public:
    CallerString() : JTFixedStringBase(m_storage, 6) {}

    char m_storage[7];
};

// Two pages of memory, the second one made inaccessible.
#ifdef _WIN32
size_t page_size() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}
char* map_guarded_pages(size_t in_page) {
    char* pages = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * in_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    EXPECT_TRUE(pages && VirtualProtect(pages + in_page, in_page, PAGE_NOACCESS, &previous));
    return pages;
}
void unmap_pages(char* in_pages, size_t) {
    VirtualFree(in_pages, 0, MEM_RELEASE);
}
#else
size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
char* map_guarded_pages(size_t in_page) {
    void* pages =
        mmap(nullptr, 2 * in_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(pages, MAP_FAILED);
    EXPECT_EQ(mprotect(static_cast<char*>(pages) + in_page, in_page, PROT_NONE), 0);
    return static_cast<char*>(pages);
}
void unmap_pages(char* in_pages, size_t in_size) {
    munmap(in_pages, in_size);
}
#endif

// Readable bytes followed by an inaccessible page: reading one byte past them faults.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::string& in_bytes) {
        const size_t page = page_size();
        m_size = 2 * page;
        m_pages = map_guarded_pages(page);
        m_bytes = m_pages + page - in_bytes.size();
        std::memcpy(m_bytes, in_bytes.data(), in_bytes.size());
    }
    ~GuardedBytes() { unmap_pages(m_pages, m_size); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const char* bytes() const { return m_bytes; }

  private:
    char* m_pages = nullptr;
    size_t m_size = 0;
    char* m_bytes = nullptr;
};

TEST(FixedStringConstruction, TemplateConstructorsCutAtTheCapacity) {
    struct Case {
        const char* text;
        const char* suffix;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdef", nullptr, "abcd"}, {"ab", "cdef", "abcd"}, {nullptr, "xy", "xy"},
        {"xy", nullptr, "xy"},       {nullptr, nullptr, ""}, {"abcd", "e", "abcd"},
        {"abc", "d", "abcd"},        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " + " +
                     (c.suffix ? c.suffix : "(null)"));
        const JTFixedString<4> text(c.text, c.suffix);
        EXPECT_TRUE(holds(text, c.expected));
        EXPECT_EQ(text.capacity(), 4u);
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
    const JTFixedString<15> with_suffix(source, " world, and more");
    EXPECT_NE(copy.c_str(), source.c_str());
    source[0] = 'J';
    EXPECT_TRUE(holds(copy, "hello"));
    EXPECT_TRUE(holds(with_suffix, "hello world, an"));

    JTFixedString<15> zero_inside("ab");
    zero_inside << '\0' << "cd";
    ASSERT_EQ(zero_inside.size(), 5u);
    const JTFixedString<15> copy_of_zero_inside(zero_inside, "!");
    EXPECT_TRUE(holds(copy_of_zero_inside, "ab!"));
}

TEST(FixedStringConstruction, CallerBufferIsUsedInPlace) {
    CallerString text;
    EXPECT_EQ(text.c_str(), text.m_storage);
    text << "abcdefgh";
    EXPECT_TRUE(holds(text, "abcdef"));
    EXPECT_EQ(std::string(text.m_storage), "abcdef");
}

TEST(FixedStringConstruction, CapacitiesOutsideTheLibraryWorkFromTheHeader) {
    JTFixedString<0> none("abc");
    EXPECT_TRUE(holds(none, ""));
    none = 'x';
    EXPECT_TRUE(holds(none, ""));
    JTFixedString<1> one("abc");
    EXPECT_TRUE(holds(one, "a"));
    JTFixedString<2000> big;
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
        void (*apply)(JTFixedString<4>&, const char*);
        std::string expected;
    };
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
             static_cast<JTFixedStringBase&>(s) = other;
         },
         "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text = "wxyz";
        c.apply(text, source);
        EXPECT_TRUE(holds(text, c.expected));
    }
}

TEST(FixedStringAssignment, SelfAssignmentChangesNothing) {
    JTFixedString<15> text("ab");
    text << '\0' << "cd";
    JTFixedStringBase& base = text;
    base = base;  // the base assignment
    EXPECT_TRUE(holds(text, std::string("ab\0cd", 5)));
    JTFixedString<15>& same = text;
    text = same;  // the template's copy assignment
    EXPECT_TRUE(holds(text, std::string("ab\0cd", 5)));
}

TEST(FixedStringAssignment, PartOfItselfIsReadAsItStood) {
    JTFixedString<15> text("hello");
    text = text.c_str() + 2;
    EXPECT_TRUE(holds(text, "llo"));
    text = "hello";
    text.assign(text.c_str() + 1, 3);
    EXPECT_TRUE(holds(text, "ell"));
}

TEST(FixedStringAssignment, TemplateCopyAssignmentCopiesTheWholeBuffer) {
    JTFixedString<15> source("hello");
    source.resize(2);
    JTFixedString<15> target("something else");
    target = source;
    EXPECT_TRUE(holds(target, "he"));
    // The bytes past the terminator are the source's too.
    EXPECT_EQ(target.resize(5), 5u);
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
    fits_exactly.append(source.bytes() + 3);  // "defgh": four fit, the fifth is read
    EXPECT_TRUE(holds(fits_exactly, "defg"));
    JTFixedString<4> nearly_full("abc");
    nearly_full << source.bytes() + 6;  // "gh": one fits, the second is read
    EXPECT_TRUE(holds(nearly_full, "abcg"));
    JTFixedString<4> full("abcd");
    full.append(source.bytes() + 7);  // "h": nothing fits
    EXPECT_TRUE(holds(full, "abcd"));
    JTFixedString<4> counted("");
    counted.append(source.bytes() + 4, 100);
    EXPECT_TRUE(holds(counted, "efgh"));
}

TEST(FixedStringAppend, TerminatorIsRewrittenExceptForNullText) {
    JTFixedString<4> text("abcd");
    text.peek()[4] = 'X';
    text.append(static_cast<const char*>(nullptr));
    EXPECT_EQ(text.c_str()[4], 'X');
    text << static_cast<const char*>(nullptr);
    EXPECT_EQ(text.c_str()[4], 'X');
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

TEST(FixedStringAppend, StringAppendedToItselfDoublesItsText) {
    JTFixedString<15> text("abc");
    text << text;
    EXPECT_TRUE(holds(text, "abcabc"));
    text.append(text.c_str());
    EXPECT_TRUE(holds(text, "abcabcabcabc"));
    JTFixedString<4> small("abc");
    small.append(small.c_str());
    EXPECT_TRUE(holds(small, "abca"));
    JTFixedString<15> part("hello");
    part.append(part.c_str() + 3, 5);
    EXPECT_TRUE(holds(part, "hellolo"));
}

TEST(FixedStringZeroBytes, CountInTheLengthButEndCStringReads) {
    JTFixedString<15> text("ab");
    text << '\0';
    EXPECT_TRUE(holds(text, std::string("ab\0", 3)));
    EXPECT_EQ(text.compare("ab"), 0);
    EXPECT_EQ(text.case_insensitive_compare("AB"), 0);
    text << "cd";
    EXPECT_EQ(text.size(), 5u);

    JTFixedString<15> assigned;
    assigned = text;
    EXPECT_TRUE(holds(assigned, "ab"));
    JTFixedString<15> appended("x");
    appended << text;
    EXPECT_TRUE(holds(appended, "xab"));

    JTFixedString<15> zero_assigned;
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
    EXPECT_TRUE(holds(text, std::string("he\0l", 4)));
    EXPECT_EQ(text.resize(1000), 15u);
    EXPECT_EQ(text.size(), 15u);
    EXPECT_EQ(*text.end(), '\0');
    EXPECT_EQ(&text.clear(), &text);
    EXPECT_TRUE(holds(text, ""));

    std::strcpy(text.peek(), "hi");
    text.reposition_end();
    EXPECT_TRUE(holds(text, "hi"));

    // With no zero among the first capacity() bytes the end stays; the last byte is not
    // examined.
    JTFixedString<4> full("ab");
    std::memcpy(full.peek(), "wxyz", 4);
    full.peek()[4] = '\0';
    full.reposition_end();
    EXPECT_EQ(full.size(), 2u);
    std::memcpy(full.peek(), "wx\0z", 4);
    full.reposition_end();
    EXPECT_EQ(full.size(), 2u);
    std::memcpy(full.peek(), "w\0yz", 4);
    full.reposition_end();
    EXPECT_EQ(full.size(), 1u);
}

TEST(FixedStringAccess, IndexBeyondTheCapacityIsTheTerminatorSlot) {
    JTFixedString<4> text("ab");
    const JTFixedStringBase& constant = text;
    EXPECT_EQ(&text[0], text.c_str());
    EXPECT_EQ(&text[3], text.c_str() + 3);
    EXPECT_EQ(&text[4], text.c_str() + 4);
    EXPECT_EQ(&text[5], text.c_str() + 4);
    EXPECT_EQ(&text[JTFixedStringBase::npos], text.c_str() + 4);
    text[1] = 'B';
    EXPECT_EQ(constant[1], 'B');
    EXPECT_EQ(constant[2], '\0');
    text[100] = 'Q';
    EXPECT_EQ(constant[4], 'Q');
    EXPECT_EQ(constant[1000], 'Q');
    EXPECT_EQ(text.peek(), text.c_str());
}

TEST(FixedStringAccess, CopyToBuffer) {
    JTFixedString<15> text("hello");
    text << '\0' << 'x';
    struct Case {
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
        EXPECT_EQ(dest[c.expected.size()], '#');
    }
    char untouched[4] = {'#', '#', '#', '#'};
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
    EXPECT_EQ(JTFixedString<15>().compare(static_cast<const char*>(nullptr)), 1);
}

TEST(FixedStringCompare, CaseInsensitiveFoldsToLowerCase) {
    struct Case {
        const char* left;
        const char* right;
        int64_t expected;  // the difference of the first folded bytes that differ
    };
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
    EXPECT_EQ(JTFixedString<15>("a").case_insensitive_compare(static_cast<const char*>(nullptr)),
              1);
}

TEST(FixedStringCompare, PrefixAndSuffixOverTheStoredRange) {
    struct Case {
        const char* text;
        const char* affix;
        bool begins;
        bool ends;
    };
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
    EXPECT_TRUE(zero_inside.ends_with("cd"));
    EXPECT_TRUE(zero_inside.begins_with("ab"));
}

}  // namespace
