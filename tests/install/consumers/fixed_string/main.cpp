// A host of the installed library: every carried capacity of the fixed strings, used through
// the installed header alone. Exits non-zero on the first result that differs.
#include <mixer_session/fixed_string.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_failures = 0;

void check(bool in_ok, size_t in_capacity, const char* in_what) {
    if (!in_ok) {
        std::fprintf(stderr, "JTFixedString<%zu>: %s\n", in_capacity, in_what);
        ++g_failures;
    }
}

template <size_t N>
void exercise() {
    // Construction, copying and assignment.
    JTFixedString<N> text("mix", "er");
    JTFixedString<N> copy(text, "_session");
    JTFixedString<N> assigned;
    assigned = copy;
    const std::string whole = std::string("mixer_session").substr(0, N);
    check(std::string(assigned.c_str()) == whole, N, "construct, copy and assign");
    check(assigned.capacity() == N && assigned.size() == whole.size(), N, "size and capacity");

    // Appending and numbers, cut at the capacity.
    JTFixedString<N> numbers;
    numbers << -42 << ' ' << 18446744073709551615ull << ' ';
    numbers.append_uint(255, 16);
    numbers << ' ';
    PDoubleWithPrecision(3.14159, 2)(numbers);
    // A number that does not fit keeps its low-order digits.
    const std::string expected_numbers =
        N == 15 ? "-42 73709551615" : std::string("-42 18446744073709551615 FF 3.14").substr(0, N);
    check(std::string(numbers.c_str()) == expected_numbers, N, "append and format numbers");
    long long parsed = 0;
    numbers >> parsed;
    check(parsed == -42, N, "parse a number");

    // Searches and comparison.
    const JTFixedString<N> hello("hello");
    const bool fits = N >= 5;
    check(hello.find("lo") == (fits ? 3 : JTFixedStringBase::npos), N, "find a substring");
    check(hello.find('l') == 2, N, "find a character");
    check(hello.find_first_of("o") == (fits ? 4 : JTFixedStringBase::npos), N, "find_first_of");
    check(hello.compare(fits ? "hello" : "hell") == 0, N, "compare equal");
    check(hello.compare("help") < 0, N, "compare less");
    check(hello.case_insensitive_compare(fits ? "HELLO" : "HELL") == 0, N,
          "case-insensitive compare");
    check(hello.begins_with("he"), N, "begins_with");

    // Editing.
    JTFixedString<N> edited(hello);
    edited.to_upper();
    edited.replace('L', '_');
    check(std::string(edited.c_str()) == std::string("HE__O").substr(0, N), N, "edit");
}

}  // namespace

int main() {
    exercise<4>();
    exercise<15>();
    exercise<31>();
    exercise<63>();
    exercise<127>();
    exercise<255>();
    exercise<1023>();
    if (g_failures != 0) {
        std::fprintf(stderr, "%d checks failed\n", g_failures);
        return 1;
    }
    std::printf("fixed strings: every carried capacity works from the installed library\n");
    return 0;
}
