// Fixed strings under the current LC_NUMERIC locale: doubles and floats are written with the
// locale's decimal point exactly as snprintf writes them, and read back as strtod reads them,
// so that writing then reading a value gives the same value in every locale. The locales come
// from Debian's locales-all; a missing one fails the test rather than skipping it.
#include "fixed_string_test_support.h"

#include <mixer_session/fixed_string.h>

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <locale.h>
#endif

namespace {

using fixed_string_test::c_library_text;
using fixed_string_test::formatted;
using fixed_string_test::holds;
using fixed_string_test::stored;

// The locales of the tests and the decimal point each must have, so that a locale that
// exists but writes "." cannot make the tests pass without testing anything.
struct NumericLocale {
    const char* name;
    const char* decimal_point;
};

#if defined(_WIN32)
// The Windows C library's names; its locales have single-byte decimal points.
const NumericLocale kLocales[] = {
    {"C", "."},
    {"German_Germany.1252", ","},
};
#else
const NumericLocale kLocales[] = {
    {"C", "."},
    {"de_DE.UTF-8", ","},
    {"ps_AF.UTF-8", "\xD9\xAB"},  // U+066B ARABIC DECIMAL SEPARATOR, two bytes
};
#endif
const NumericLocale& kGerman = kLocales[1];

// Sets one category of the locale (LC_NUMERIC unless told) for the life of the object and puts
// back the previous setting.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* in_name, int in_category = LC_NUMERIC)
        : m_category(in_category), m_previous(std::setlocale(in_category, nullptr)) {
        m_active = std::setlocale(in_category, in_name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(m_category, m_previous.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active() const { return m_active; }

  private:
    int m_category;
    std::string m_previous;
    bool m_active = false;
};

// Fails (never skips) when the locale is missing or has another decimal point.
::testing::AssertionResult in_locale(const ScopedLocale& in_scope, const NumericLocale& in_locale) {
    if (!in_scope.active()) {
        return ::testing::AssertionFailure()
               << "locale " << in_locale.name
               << " is not installed (Debian: apt-get install locales-all)";
    }
    const char* decimal_point = std::localeconv()->decimal_point;
    if (std::strcmp(decimal_point, in_locale.decimal_point) != 0) {
        return ::testing::AssertionFailure()
               << "locale " << in_locale.name << " has decimal point \"" << decimal_point
               << "\", not \"" << in_locale.decimal_point << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Values whose decimal point falls at every position of the 31 bytes and past them, the
// special values, and random ones.
std::vector<double> test_values() {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  -1.5,
                                  2.5,
                                  0.015,
                                  2.0 / 3.0,
                                  1e21,
                                  1e-7,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int exponent = 0; exponent <= 34; ++exponent) {
        values.push_back(1.2345 * std::pow(10.0, exponent));
        values.push_back(-9.875 * std::pow(10.0, exponent));
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 200; ++i) {
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), -50 + i % 100));
        const uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);
    }
    return values;
}

TEST(FixedStringLocale, DoublesEqualSnprintfInEachLocale) {
    const std::vector<double> values = test_values();
    const int precisions[] = {-1, -2, 0, 1, 2, 5, 10, 17, 20, 29, 30, 31, 40, 400};
    for (const NumericLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedLocale scope(locale.name);
        ASSERT_TRUE(in_locale(scope, locale));
        for (int precision : precisions) {
            for (double value : values) {
                ASSERT_EQ(formatted(value, precision), c_library_text(value, precision))
                    << "value " << c_library_text(value, -1) << ", precision " << precision;
            }
        }
    }
}

// Sets the floating-point rounding mode for the life of the object and puts back the previous
// one, also when an assertion ends the test early.
class ScopedRounding {
  public:
    explicit ScopedRounding(int in_mode) : m_previous(std::fegetround()) {
        m_active = std::fesetround(in_mode) == 0;
    }
    ~ScopedRounding() { std::fesetround(m_previous); }
    ScopedRounding(const ScopedRounding&) = delete;
    ScopedRounding& operator=(const ScopedRounding&) = delete;

    bool active() const { return m_active; }

  private:
    int m_previous;
    bool m_active = false;
};

// Whether this C library's snprintf rounds in the current mode. The GNU C library does; the
// Windows C runtime rounds to nearest whatever the mode, and the strings then write its text,
// as the comparison with snprintf in every mode checks.
bool c_library_follows_the_rounding_mode() {
    const ScopedRounding upward(FE_UPWARD);
    return upward.active() && c_library_text(0.1, 2) == "0.11";
}

struct RoundingMode {
    int mode;
    const char* name;
};

const RoundingMode kRoundingModes[] = {{FE_TONEAREST, "to nearest"},
                                       {FE_UPWARD, "upward"},
                                       {FE_DOWNWARD, "downward"},
                                       {FE_TOWARDZERO, "toward zero"}};

TEST(FixedStringLocale, DoublesFollowTheRoundingModeAsSnprintfDoes) {
    const std::vector<double> values = test_values();
    const int precisions[] = {-1, 0, 1, 2, 10, 30, 400};
    for (const RoundingMode& rounding : kRoundingModes) {
        SCOPED_TRACE(rounding.name);
        for (const NumericLocale& locale : kLocales) {
            SCOPED_TRACE(locale.name);
            const ScopedLocale scope(locale.name);
            ASSERT_TRUE(in_locale(scope, locale));
            const ScopedRounding mode(rounding.mode);
            ASSERT_TRUE(mode.active());
            for (int precision : precisions) {
                for (double value : values) {
                    ASSERT_EQ(formatted(value, precision), c_library_text(value, precision))
                        << "value " << c_library_text(value, -1) << ", precision " << precision;
                }
            }
            JTFixedString<63> text;
            for (double value : values) {
                ASSERT_EQ(stored(text.clear() << value), c_library_text(value, 10));
                const float narrow = static_cast<float>(value);
                ASSERT_EQ(stored(text.clear() << narrow), c_library_text(narrow, 5));
            }
        }
    }
}

TEST(FixedStringLocale, TheLastDecimalIsRoundedInTheCurrentMode) {
    // Known texts, so that a C library that ignored the mode could not hide the fault.
    if (!c_library_follows_the_rounding_mode()) {
        GTEST_SKIP() << "this C library's snprintf rounds to nearest in every mode";
    }
    struct Case {
        int mode;
        double value;
        int precision;
        const char* text;  // with "." for the decimal point
    };
    const Case cases[] = {
        {FE_TONEAREST, 0.1, 2, "0.10"},
        {FE_UPWARD, 0.1, 2, "0.11"},
        {FE_DOWNWARD, 0.1, 2, "0.10"},
        {FE_TOWARDZERO, 0.1, 2, "0.10"},
        {FE_TONEAREST, -0.1, 2, "-0.10"},
        {FE_UPWARD, -0.1, 2, "-0.10"},
        {FE_DOWNWARD, -0.1, 2, "-0.11"},
        {FE_TOWARDZERO, -0.1, 2, "-0.10"},
        {FE_TONEAREST, 2.0 / 3.0, 0, "1"},
        {FE_DOWNWARD, 2.0 / 3.0, 0, "0"},
        {FE_TOWARDZERO, -2.0 / 3.0, 0, "-0"},
        {FE_UPWARD, 1.5, 10, "1.5000000000"},
        {FE_UPWARD, 0.1, -1, "0.10000000000000000556"},
        {FE_DOWNWARD, 0.1, -1, "0.10000000000000000555"},
    };
    for (const NumericLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedLocale scope(locale.name);
        ASSERT_TRUE(in_locale(scope, locale));
        for (const Case& c : cases) {
            std::string expected = c.text;
            const size_t point = expected.find('.');
            if (point != std::string::npos) expected.replace(point, 1, locale.decimal_point);
            const ScopedRounding mode(c.mode);
            ASSERT_TRUE(mode.active());
            EXPECT_EQ(formatted(c.value, c.precision), expected)
                << "value " << c.value << ", precision " << c.precision << ", mode " << c.mode;
        }
    }
}

TEST(FixedStringLocale, RoundingToNearestAgainAfterAnotherMode) {
    // The mode is read on every call: a text formatted after the mode was put back is rounded
    // to nearest again.
    if (!c_library_follows_the_rounding_mode()) {
        GTEST_SKIP() << "this C library's snprintf rounds to nearest in every mode";
    }
    JTFixedString<31> text;
    {
        const ScopedRounding upward(FE_UPWARD);
        ASSERT_TRUE(upward.active());
        text.append_double_with_precision(0.1, 2);
    }
    text << ' ';
    text.append_double_with_precision(0.1, 2);
    EXPECT_TRUE(holds(text, "0.11 0.10"));
}

TEST(FixedStringLocale, StreamedFloatsDoublesAndTheFormatterObject) {
    for (const NumericLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedLocale scope(locale.name);
        ASSERT_TRUE(in_locale(scope, locale));
        const std::string point = locale.decimal_point;
        JTFixedString<63> text;
        text << 1.5;
        EXPECT_TRUE(holds(text, "1" + point + "5000000000"));
        text.clear() << 0.1f;
        EXPECT_TRUE(holds(text, "0" + point + "10000"));
        text.clear().append_double_with_precision(0.1, -1);
        EXPECT_TRUE(holds(text, "0" + point + "10000000000000000555"));
        PDoubleWithPrecision(3.14159, 2)(text.clear());
        EXPECT_TRUE(holds(text, "3" + point + "14"));
        text.clear().append_double_with_precision(1e21, -1);
        EXPECT_TRUE(holds(text, "1e+21"));
        for (double value : test_values()) {
            ASSERT_EQ(stored(text.clear() << value), c_library_text(value, 10));
            const float narrow = static_cast<float>(value);
            ASSERT_EQ(stored(text.clear() << narrow), c_library_text(narrow, 5));
        }
    }
}

TEST(FixedStringLocale, CutWhereSnprintfsBufferCutsEvenInsideThePoint) {
    // 29, 30 and 31 digits before the point: with 30 only the first byte of a two-byte point
    // fits in the 31 bytes that a 32-byte buffer of snprintf holds.
    const double values[] = {1.2345678901234567e28, 1.2345678901234567e29, 1.2345678901234567e30};
    for (const NumericLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedLocale scope(locale.name);
        ASSERT_TRUE(in_locale(scope, locale));
        for (double value : values) {
            const std::string whole = c_library_text(value, 3);
            ASSERT_EQ(whole.size(), 31u);
            JTFixedString<63> roomy;
            roomy.append_double_with_precision(value, 3);
            EXPECT_TRUE(holds(roomy, whole));
            // And cut once more by the string's own capacity.
            for (size_t room = 0; room <= 31; ++room) {
                SCOPED_TRACE(room);
                const std::string prefix(31 - room, '#');
                JTFixedString<31> text(prefix.c_str());
                text.append_double_with_precision(value, 3);
                EXPECT_TRUE(holds(text, (prefix + whole).substr(0, 31)));
            }
        }
    }
}

TEST(FixedStringLocale, ParsingFollowsStrtodInEachLocale) {
    const char* const texts[] = {"1,5",
                                 "1.5",
                                 "  -2,25e3x",
                                 "-2.25e3",
                                 "0,1",
                                 ("1\xD9\xAB"
                                  "5"),
                                 "nan",
                                 "1e400",
                                 "7",
                                 ",5",
                                 "abc"};
    for (const NumericLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedLocale scope(locale.name);
        ASSERT_TRUE(in_locale(scope, locale));
        for (const char* text : texts) {
            SCOPED_TRACE(text);
            const JTFixedString<31> string(text);
            double parsed_double = 99;
            float parsed_float = 99;
            string >> parsed_double >> parsed_float;
            const double expected_double = std::strtod(text, nullptr);
            const float expected_float = std::strtof(text, nullptr);
            EXPECT_EQ(std::memcmp(&parsed_double, &expected_double, sizeof(double)), 0)
                << parsed_double << " against " << expected_double;
            EXPECT_EQ(std::memcmp(&parsed_float, &expected_float, sizeof(float)), 0)
                << parsed_float << " against " << expected_float;
        }
    }
    // The decimal comma is what makes a difference: "1,5" is 1.5 in de_DE and 1 in C.
    const ScopedLocale german(kGerman.name);
    ASSERT_TRUE(in_locale(german, kGerman));
    double value = 0;
    JTFixedString<15>("1,5") >> value;
    EXPECT_EQ(value, 1.5);
}

TEST(FixedStringLocale, WritingThenReadingGivesTheSameValue) {
    for (const NumericLocale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        const ScopedLocale scope(locale.name);
        ASSERT_TRUE(in_locale(scope, locale));
        for (double value : test_values()) {
            if (!std::isfinite(value)) continue;
            // 20 significant digits hold every double exactly.
            JTFixedString<63> text;
            text.append_double_with_precision(value, -1);
            double read = 0;
            text >> read;
            ASSERT_EQ(read, value) << stored(text);
            // 10 decimals: what the C library reads back from the same text.
            text.clear() << value;
            text >> read;
            ASSERT_EQ(read, std::strtod(c_library_text(value, 10).c_str(), nullptr))
                << stored(text);
        }
        JTFixedString<63> text;
        double read = 0;
        text << 1.5;
        text >> read;
        EXPECT_EQ(read, 1.5);
        float narrow = 0;
        text.clear() << 0.25f;
        text >> narrow;
        EXPECT_EQ(narrow, 0.25f);
    }
}

TEST(FixedStringLocale, SwitchingTheLocaleTakesEffectAtTheNextCall) {
    // The decimal point is looked up on every call, never kept from an earlier one.
    JTFixedString<63> text;
    for (int round = 0; round < 3; ++round) {
        for (const NumericLocale& locale : kLocales) {
            const ScopedLocale scope(locale.name);
            ASSERT_TRUE(in_locale(scope, locale));
            text.clear() << 2.5;
            EXPECT_TRUE(holds(text, std::string("2") + locale.decimal_point + "5000000000"))
                << locale.name;
        }
    }
}

TEST(FixedStringLocale, CaseInsensitiveComparisonFoldsAsciiLettersOnlyInEveryLocale) {
    // In Turkish ISO-8859-9 the C library folds 'I' to a dotless i (0xFD) and, in German
    // ISO-8859-1, 0xC9 to 0xE9; the comparison folds A to Z alone, whatever the locale.
    struct Case {
        const char* locale;
        int letter;  // a letter the locale folds otherwise than ASCII does
        int folded;
    };
#if defined(_WIN32)
    const Case cases[] = {{"German_Germany.1252", 0xC9, 0xE9}};
#else
    const Case cases[] = {{"tr_TR", 'I', 0xFD}, {"de_DE", 0xC9, 0xE9}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const ScopedLocale scope(c.locale, LC_CTYPE);
        ASSERT_TRUE(scope.active()) << "locale " << c.locale << " is not installed";
        ASSERT_EQ(std::tolower(c.letter), c.folded) << "the locale does not fold as expected";
        const JTFixedString<15> upper("I\xC9");
        EXPECT_EQ(upper.case_insensitive_compare("i\xC9"), 0);
        EXPECT_EQ(upper.case_insensitive_compare("i\xE9"), 0xC9 - 0xE9);
        EXPECT_EQ(upper.case_insensitive_compare(JTFixedString<4>("I\xE9")), 0xC9 - 0xE9);
        bool value = false;
        JTFixedString<15>("YES") >> value;
        EXPECT_TRUE(value);
        JTFixedString<15>("FALSE") >> value;
        EXPECT_FALSE(value);
    }
}

#if defined(__unix__)
TEST(FixedStringLocale, AThreadsOwnLocaleAsSnprintfSeesIt) {
    // uselocale gives one thread a locale of its own; snprintf follows it, and so must we.
    locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(german, static_cast<locale_t>(0)) << "locale de_DE.UTF-8 is not installed";
    std::string in_thread;
    std::string c_library_in_thread;
    std::thread worker([&] {
        uselocale(german);
        JTFixedString<31> text;
        text << 0.75;
        in_thread = stored(text);
        c_library_in_thread = c_library_text(0.75, 10);
        uselocale(LC_GLOBAL_LOCALE);
    });
    worker.join();
    freelocale(german);
    EXPECT_EQ(in_thread, "0,7500000000");
    EXPECT_EQ(in_thread, c_library_in_thread);
    JTFixedString<31> text;
    text << 0.75;
    EXPECT_TRUE(holds(text, "0.7500000000"));
}
#endif

}  // namespace
