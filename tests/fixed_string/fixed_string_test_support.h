// Helpers shared by the fixed-string suites: the stored range as a std::string, the
// terminator check every changing operation must pass, and bytes that end at an inaccessible
// page.
#ifndef MIXER_SESSION_TESTS_FIXED_STRING_TEST_SUPPORT_H
#define MIXER_SESSION_TESTS_FIXED_STRING_TEST_SUPPORT_H

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <stdexcept>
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

// Readable bytes followed by an inaccessible page: reading one byte past them faults.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::string& in_bytes) {
        const size_t page = page_size();
        m_size = 2 * page;
        m_pages = map_pages(m_size);
        if (m_pages == nullptr) throw std::runtime_error("cannot map two pages");
        protect_page(m_pages + page, page);
        m_bytes = m_pages + page - in_bytes.size();
        std::memcpy(m_bytes, in_bytes.data(), in_bytes.size());
    }
    ~GuardedBytes() { unmap_pages(m_pages, m_size); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const char* bytes() const { return m_bytes; }
    char* bytes() { return m_bytes; }

  private:
#if defined(_WIN32)
    static size_t page_size() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static char* map_pages(size_t in_size) {
        return static_cast<char*>(
            VirtualAlloc(nullptr, in_size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    static void protect_page(char* in_page, size_t in_size) {
        DWORD previous = 0;
        EXPECT_TRUE(VirtualProtect(in_page, in_size, PAGE_NOACCESS, &previous));
    }
    static void unmap_pages(char* in_pages, size_t) {
        VirtualFree(in_pages, 0, MEM_RELEASE);
    }
#else
    static size_t page_size() {
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }
    static char* map_pages(size_t in_size) {
        void* pages =
            mmap(nullptr, in_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return pages == MAP_FAILED ? nullptr : static_cast<char*>(pages);
    }
    static void protect_page(char* in_page, size_t in_size) {
        EXPECT_EQ(mprotect(in_page, in_size, PROT_NONE), 0);
    }
    static void unmap_pages(char* in_pages, size_t in_size) {
        if (in_pages != nullptr) munmap(in_pages, in_size);
    }
#endif

    char* m_pages = nullptr;
    size_t m_size = 0;
    char* m_bytes = nullptr;
};

// A caller's string over a buffer of exactly capacity + 1 bytes that ends at an inaccessible
// page: any read past the string's own buffer faults.
struct GuardedBuffer {
    explicit GuardedBuffer(size_t in_size) : m_bytes(std::string(in_size, '#')) {}
    GuardedBytes m_bytes;
};

class GuardedString : private GuardedBuffer, public JTFixedStringBase {
  public:
    // The text, in a buffer just large enough for it.
    explicit GuardedString(const std::string& in_text) : GuardedString(in_text, in_text.size()) {}
    // The text, cut at in_capacity; the bytes between its terminator and the end of the buffer
    // hold '#'.
    GuardedString(const std::string& in_text, size_t in_capacity)
        : GuardedBuffer(in_capacity + 1), JTFixedStringBase(m_bytes.bytes(), in_capacity) {
        append(in_text.data(), in_text.data() + in_text.size());
    }
};

}  // namespace fixed_string_test

#endif
