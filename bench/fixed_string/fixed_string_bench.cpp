// The fixed strings, called through the shared library as a host calls them, side by side with
// what a host would use otherwise:
//   integers        operator<<            against std::to_chars into a local buffer, then
//                   appended to a line buffer
//   doubles         append_double_with_precision (10 and -1) against snprintf, in the "C"
//                   locale and in de_DE.UTF-8 (decimal comma, from Debian's locales-all)
//   searches        find(const char*), find(char), find_first_of against std::string_view
//   comparison      case_insensitive_compare against strcasecmp
//   floors          one character per append, and size() in the search loop: the cost of a
//                   call through the boundary
// Each pair works on the same inputs; compare the times of the two lines of a pair.
#include <mixer_session/fixed_string.h>

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

constexpr size_t kValueCount = 4096;
// Values appended to one string before it is cleared: one line of a host's output.
constexpr size_t kValuesPerString = 8;

// A value of exactly in_digits decimal digits (0 among the one-digit values), or none when the
// type cannot hold it.
template <typename T>
bool value_of_width(std::mt19937_64& io_random, int in_digits, T& out_value) {
    uint64_t low = 1;
    for (int i = 1; i < in_digits; ++i) low *= 10;
    const uint64_t high = in_digits == 20 ? UINT64_MAX : low * 10 - 1;
    const uint64_t magnitude = (in_digits == 1 ? 0 : low) + io_random() % (high - low + 1);
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out_value = static_cast<T>(magnitude);
    return true;
}

// Integers of mixed widths, as a host formats them in one line: half are small (1 to 3 digits:
// counts, indices, channel numbers), the other half spread evenly over every width up to the
// type's largest (sizes, identifiers, times). A quarter of the signed values are negative.
template <typename T>
std::vector<T> mixed_width_integers() {
    std::mt19937_64 random(12345);
    const int max_digits = std::numeric_limits<T>::digits10 + 1;
    std::vector<T> values;
    while (values.size() < kValueCount) {
        const bool small = random() & 1;
        const int digits = 1 + static_cast<int>(random() % (small ? 3 : max_digits));
        T value;
        if (!value_of_width(random, digits, value)) continue;
        if (std::is_signed<T>::value && random() % 4 == 0) value = static_cast<T>(0 - value);
        values.push_back(value);
    }
    return values;
}

template <typename T>
void integers_fixed_string(benchmark::State& state) {
    const std::vector<T> values = mixed_width_integers<T>();
    JTFixedString<255> text;
    for (auto _ : state) {
        for (size_t i = 0; i < values.size(); i += kValuesPerString) {
            text.clear();
            for (size_t j = i; j < i + kValuesPerString; ++j) text << values[j];
            benchmark::DoNotOptimize(text.c_str());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

// What a host writes without the strings: std::to_chars into a buffer of its own, then the
// digits appended to its line, cut at the line's end and terminated as the strings do, all of it
// inline in the host's code.
template <typename T>
void integers_to_chars(benchmark::State& state) {
    const std::vector<T> values = mixed_width_integers<T>();
    char line[256];
    for (auto _ : state) {
        for (size_t i = 0; i < values.size(); i += kValuesPerString) {
            size_t used = 0;
            for (size_t j = i; j < i + kValuesPerString; ++j) {
                char digits[24];
                const char* const end =
                    std::to_chars(digits, digits + sizeof digits, values[j]).ptr;
                const size_t count =
                    std::min(static_cast<size_t>(end - digits), sizeof line - 1 - used);
                std::memcpy(line + used, digits, count);
                used += count;
                line[used] = '\0';
            }
            benchmark::DoNotOptimize(line);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

#define INTEGER_PAIR(type)                                                            \
    BENCHMARK_TEMPLATE(integers_fixed_string, type)->Name("int/fixed_string/" #type); \
    BENCHMARK_TEMPLATE(integers_to_chars, type)->Name("int/to_chars/" #type)

INTEGER_PAIR(short);
INTEGER_PAIR(unsigned short);
INTEGER_PAIR(int);
INTEGER_PAIR(unsigned int);
INTEGER_PAIR(long);
INTEGER_PAIR(unsigned long);
INTEGER_PAIR(long long);
INTEGER_PAIR(unsigned long long);

// The cost of the call itself: one character per append, with the same clearing as above. No
// append through the library's boundary can be cheaper than this.
void append_char_floor(benchmark::State& state) {
    JTFixedString<255> text;
    for (auto _ : state) {
        for (size_t i = 0; i < kValueCount; i += kValuesPerString) {
            text.clear();
            for (size_t j = 0; j < kValuesPerString; ++j) text << 'x';
            benchmark::DoNotOptimize(text.c_str());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValueCount));
}
BENCHMARK(append_char_floor)->Name("floor/fixed_string/char");

// Everyday magnitudes: a random sign and a magnitude spread evenly over 1e-6 to 1e9.
std::vector<double> random_doubles() {
    std::mt19937_64 random(6789);
    std::uniform_real_distribution<double> exponent(-6.0, 9.0);
    std::vector<double> values;
    for (size_t i = 0; i < kValueCount; ++i) {
        const double value = std::pow(10.0, exponent(random));
        values.push_back(random() & 1 ? -value : value);
    }
    return values;
}

// Sets LC_NUMERIC for one benchmark run; a missing locale ends the run with an error.
class BenchmarkLocale {
  public:
    BenchmarkLocale(benchmark::State& io_state, const char* in_name)
        : m_previous(std::setlocale(LC_NUMERIC, nullptr)) {
        if (std::setlocale(LC_NUMERIC, in_name) == nullptr) {
            io_state.SkipWithError("locale not installed (Debian: locales-all)");
        }
    }
    ~BenchmarkLocale() { std::setlocale(LC_NUMERIC, m_previous.c_str()); }
    BenchmarkLocale(const BenchmarkLocale&) = delete;
    BenchmarkLocale& operator=(const BenchmarkLocale&) = delete;

  private:
    std::string m_previous;
};

void doubles_fixed_string(benchmark::State& state, const char* in_locale) {
    const BenchmarkLocale locale(state, in_locale);
    const int precision = static_cast<int>(state.range(0));
    const std::vector<double> values = random_doubles();
    JTFixedString<63> text;
    for (auto _ : state) {
        for (double value : values) {
            text.clear();
            text.append_double_with_precision(value, precision);
            benchmark::DoNotOptimize(text.c_str());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void doubles_snprintf(benchmark::State& state, const char* in_locale) {
    const BenchmarkLocale locale(state, in_locale);
    const int precision = static_cast<int>(state.range(0));
    const std::vector<double> values = random_doubles();
    char text[32];
    for (auto _ : state) {
        for (double value : values) {
            if (precision == -1) {
                benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.20g", value));
            } else {
                benchmark::DoNotOptimize(
                    std::snprintf(text, sizeof text, "%.*f", precision, value));
            }
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

BENCHMARK_CAPTURE(doubles_fixed_string, c, "C")->Name("double/fixed_string")->Arg(10)->Arg(-1);
BENCHMARK_CAPTURE(doubles_snprintf, c, "C")->Name("double/snprintf")->Arg(10)->Arg(-1);
BENCHMARK_CAPTURE(doubles_fixed_string, de_DE, "de_DE.UTF-8")
    ->Name("double/fixed_string/de_DE")
    ->Arg(10)
    ->Arg(-1);
BENCHMARK_CAPTURE(doubles_snprintf, de_DE, "de_DE.UTF-8")
    ->Name("double/snprintf/de_DE")
    ->Arg(10)
    ->Arg(-1);

// A text of lower-case letters other than x, y and z, with the searched-for bytes placed three
// quarters of the way in, so that a search scans most of the text.
struct SearchText {
    explicit SearchText(size_t in_length) {
        std::mt19937 random(static_cast<unsigned>(in_length));
        for (size_t i = 0; i < in_length; ++i)
            text.push_back(static_cast<char>('a' + random() % 23));
        const size_t at = in_length * 3 / 4;
        text.replace(at, 3, "xyz");
        // The first pattern byte also appears early, so candidates are checked and rejected.
        text[in_length / 4] = 'x';
    }
    std::string text;
};

// Read through volatile objects: opaque to the compiler on both sides, as the arguments of a
// host's own calls would be.
const char* volatile g_pattern = "xyz";
const char* volatile g_set = "zy";
volatile char g_wanted = 'y';

// One search loop for both sides: only the text type differs.
template <typename Text>
void run_searches(benchmark::State& state, const Text& text) {
    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const char* const pattern = g_pattern;
        const char* const set = g_set;
        const char wanted = g_wanted;
        size_t found;
        if (kind == 0) {
            found = text.find(pattern);
        } else if (kind == 1) {
            found = text.find(wanted);
        } else {
            found = text.find_first_of(set);
        }
        benchmark::DoNotOptimize(found);
    }
}

template <size_t N>
void search_fixed_string(benchmark::State& state) {
    const SearchText search(N);
    const JTFixedString<N> text(search.text.c_str());
    run_searches(state, text);
}

template <size_t N>
void search_string_view(benchmark::State& state) {
    const SearchText search(N);
    run_searches(state, std::string_view(search.text));
}

#define SEARCH_PAIR(n)                            \
    BENCHMARK_TEMPLATE(search_fixed_string, n)    \
        ->Name("search/fixed_string/" #n)         \
        ->ArgName("find_substr0_char1_first_of2") \
        ->DenseRange(0, 2);                       \
    BENCHMARK_TEMPLATE(search_string_view, n)     \
        ->Name("search/string_view/" #n)          \
        ->ArgName("find_substr0_char1_first_of2") \
        ->DenseRange(0, 2)

SEARCH_PAIR(15);
SEARCH_PAIR(31);
SEARCH_PAIR(63);
SEARCH_PAIR(127);
SEARCH_PAIR(255);
SEARCH_PAIR(1023);

// The cost of a const call through the boundary in the loop of the searches: size() on the
// same text. No search through the library can be cheaper than this.
void search_call_floor(benchmark::State& state) {
    const SearchText search(63);
    const JTFixedString<63> text(search.text.c_str());
    const JTFixedStringBase& base = text;
    for (auto _ : state) {
        const char wanted = g_wanted;
        benchmark::DoNotOptimize(wanted);
        benchmark::DoNotOptimize(base.size());
    }
}
BENCHMARK(search_call_floor)->Name("floor/fixed_string/size");

// Two texts equal but for the case of their letters, so the whole length is compared.
struct ComparedTexts {
    explicit ComparedTexts(size_t in_length) {
        std::mt19937 random(static_cast<unsigned>(in_length));
        for (size_t i = 0; i < in_length; ++i) {
            const char c =
                static_cast<char>(random() % 3 == 0 ? '0' + random() % 10 : 'a' + random() % 26);
            left.push_back(c);
            right.push_back(random() & 1 ? static_cast<char>(std::toupper(c)) : c);
        }
    }
    std::string left;
    std::string right;
};

template <size_t N>
void compare_fixed_string(benchmark::State& state) {
    const ComparedTexts texts(N);
    const JTFixedString<N> left(texts.left.c_str());
    const char* right = texts.right.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(left.case_insensitive_compare(right));
    }
}

template <size_t N>
void compare_strcasecmp(benchmark::State& state) {
    const ComparedTexts texts(N);
    const char* left = texts.left.c_str();
    const char* right = texts.right.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(strcasecmp(left, right));
    }
}

#define COMPARE_PAIR(n)                                                             \
    BENCHMARK_TEMPLATE(compare_fixed_string, n)->Name("icompare/fixed_string/" #n); \
    BENCHMARK_TEMPLATE(compare_strcasecmp, n)->Name("icompare/strcasecmp/" #n)

COMPARE_PAIR(15);
COMPARE_PAIR(127);
COMPARE_PAIR(1023);

}  // namespace

BENCHMARK_MAIN();
