#include "platform/data/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/tools/test_seed.h"

namespace platform {
namespace {

TFormatSettings Decimal(char separator) {
    TFormatSettings settings;
    settings.DecimalSeparator = separator;
    return settings;
}

TEST(FloatTextTest, FloatTextHasFifteenDigitsNoTrailingZerosAndAPlainExponent) {
    struct TCase {
        double value;
        const char* text;
    };
    const TCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {3.0, "3"},
        {-3.0, "-3"},
        {12.5, "12.5"},
        {0.1 + 0.2, "0.3"},  // 0.30000000000000004: the 17th digit is past the fifteen
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-1.5e-7, "-1.5E-7"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.25e-100, "1.25E-100"},
        {1e300, "1E300"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {999999999999999.5, "1E15"},  // rounds up into one more digit
        {0.5, "0.5"},
        {2.675, "2.675"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FloatToStr(c.value, Decimal('.')), c.text) << c.value;
    }
    EXPECT_EQ(FloatToStr(-1234.5, Decimal(',')), "-1234,5");
    EXPECT_EQ(FloatToStr(1.5e-7, Decimal(',')), "1,5E-7");
    EXPECT_EQ(FloatToStr(1e20, Decimal(',')), "1E20");
}

// The C library's "%.15G" with its trailing zeros dropped and its exponent written without sign or
// leading zeros when positive: the text every float field has shown.
std::string PrintfText(double value, char separator) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string mantissa(buffer);
    std::string exponent;
    if (const size_t e = mantissa.find('E'); e != std::string::npos) {
        exponent = "E" + std::to_string(std::atoi(buffer + e + 1));
        mantissa.resize(e);
    }
    if (const size_t point = mantissa.find('.'); point != std::string::npos) {
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
        if (const size_t p = mantissa.find('.'); p != std::string::npos) mantissa[p] = separator;
    }
    if (mantissa == "-0") mantissa = "0";
    return mantissa + exponent;
}

TEST(FloatTextTest, FloatTextMatchesTheCLibraryConversionOnRandomValues) {
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    const int32_t count = testing_support::Scaled(200000);
    for (int32_t i = 0; i < count; ++i) {
        double value = 0;
        switch (i % 5) {
            case 0: {
                // Any finite bit pattern: every exponent, subnormals included.
                const uint64_t bits = random();
                std::memcpy(&value, &bits, sizeof value);
                if (!std::isfinite(value)) continue;
                break;
            }
            case 1:
                // Prices and quantities: a few decimals, where the fifteenth digit rounds halves.
                value = static_cast<double>(static_cast<int64_t>(random() % 2000000001) - 1000000000) /
                        std::pow(10.0, static_cast<double>(random() % 8));
                break;
            case 2:
                // Sixteen and seventeen digits, cut to fifteen.
                value = static_cast<double>(random() % 100000000000000000ULL) /
                        std::pow(10.0, static_cast<double>(random() % 34));
                break;
            case 3:
                // Subnormals of few digits (5E-324 reads back as the smallest): their fifteen digits are
                // not their shortest ones.
                value =
                    std::numeric_limits<double>::denorm_min() * static_cast<double>(random() % 100000 + 1);
                break;
            default:
                // Around the switch to the exponent form, both ends.
                value = std::ldexp(static_cast<double>(random() % 1000000) + 0.5,
                                   static_cast<int>(random() % 120) - 80);
                break;
        }
        const char separator = i % 3 == 0 ? ',' : '.';
        ASSERT_EQ(FloatToStr(value, Decimal(separator)), PrintfText(value, separator))
            << "value " << std::hexfloat << value;
    }
}

}  // namespace
}  // namespace platform
