#include "platform/data/currency.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/base/exceptions.h"

namespace platform {
namespace {

TFormatSettings Settings(char decimal = '.') {
    TFormatSettings s;
    s.CurrencyString = "$";
    s.DecimalSeparator = decimal;
    s.ThousandSeparator = decimal == '.' ? ',' : '.';
    return s;
}

TEST(CurrencyTest, ReadsTextExactlyAndRoundsHalfToEven) {
    struct TCase {
        const char* text;
        int64_t units;
    };
    const TCase cases[] = {
        {"0", 0},
        {"1", 10000},
        {"-1.5", -15000},
        {" +12.3456 ", 123456},
        {"0.00005", 0},      // half, to even 0
        {"0.00015", 2},      // half, to even 2
        {"0.00025", 2},      // half, to even 2
        {"0.000250001", 3},  // above half
        {"-0.00035", -4},    // half, to even -4
        {"0.00004999", 0},
        {".5", 5000},
        {"922337203685477.5807", INT64_MAX},
        {"-922337203685477.5808", INT64_MIN},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Currency::FromString(c.text, Settings()).Units(), c.units);
    }
    EXPECT_EQ(Currency::FromString("3,25", Settings(',')).Units(), 32500);
    for (const char* bad : {"", "-", "1.2.3", "abc", "1e3", "12 3", "922337203685477.5808"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Currency::FromString(bad, Settings()), EConvertError);
    }
}

TEST(CurrencyTest, FromDoubleRoundsHalfToEven) {
    // Values whose ten-thousandfold is exactly a half.
    EXPECT_EQ(Currency::FromDouble(0.03125).Units(), 312);
    EXPECT_EQ(Currency::FromDouble(0.09375).Units(), 938);
    EXPECT_EQ(Currency::FromDouble(-0.03125).Units(), -312);
    EXPECT_EQ(Currency::FromDouble(12.34).Units(), 123400);
    EXPECT_THROW(Currency::FromDouble(1e15), EConvertError);
    EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()), EConvertError);
}

TEST(CurrencyTest, TextsAndCurrencyLayouts) {
    EXPECT_EQ(Currency::FromUnits(-125000).ToString(Settings()), "-12.5");
    EXPECT_EQ(Currency::FromUnits(1).ToString(Settings(',')), "0,0001");
    EXPECT_EQ(Currency::FromUnits(INT64_MIN).ToString(Settings()), "-922337203685477.5808");

    // The layouts of the amount and its sign, each at two places with thousands; then the number's own
    // digits: grouped at each length round a group's edge, or not at all; a fraction of every kept length
    // with its leading zeros, rounded half to even, and zeros past the fourth place; the ends of the range.
    struct TCase {
        int64_t units;
        int decimals;
        bool thousands;
        uint8_t format;
        uint8_t negFormat;
        const char* text;
    };
    const TCase cases[] = {
        {12345650, 2, true, 0, 0, "$1,234.56"},  // half a cent to the even cent
        {12345750, 2, true, 1, 0, "1,234.58$"},
        {5, 2, true, 2, 0, "$ 0.00"},
        {-12345650, 2, true, 0, 0, "($1,234.56)"},
        {-12345650, 2, true, 0, 1, "-$1,234.56"},
        {-10000, 2, true, 0, 8, "-1.00 $"},
        {-10000, 2, true, 0, 15, "(1.00 $)"},
        {0, 0, true, 0, 0, "$0"},
        {1234560000, 0, true, 0, 0, "$123,456"},
        {1234565000, 0, false, 0, 0, "$123456"},
        {9990000, 0, true, 0, 0, "$999"},
        {10000000, 0, true, 0, 0, "$1,000"},
        {12345670000, 2, true, 0, 0, "$1,234,567.00"},
        {12345670000, 2, false, 0, 0, "$1234567.00"},
        {500, 1, true, 0, 0, "$0.0"},
        {1500, 1, true, 0, 0, "$0.2"},
        {-1500, 1, true, 0, 0, "($0.2)"},
        {12, 4, true, 0, 0, "$0.0012"},
        {12, 3, true, 0, 0, "$0.001"},
        {12, 6, true, 0, 0, "$0.001200"},
        {-3, -2, true, 0, 0, "$0"},
        {INT64_MAX, 4, true, 0, 0, "$922,337,203,685,477.5807"},
        {INT64_MIN, 4, false, 0, 0, "($922337203685477.5808)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TFormatSettings s = Settings();
        s.CurrencyFormat = c.format;
        s.NegCurrFormat = c.negFormat;
        EXPECT_EQ(FormatCurrency(Currency::FromUnits(c.units), c.decimals, c.thousands, s), c.text);
    }
    EXPECT_EQ(FormatCurrency(Currency::FromUnits(12345678900), 3, true, Settings(',')), "$1.234.567,890");
    EXPECT_EQ(FormatFixed(-0.001, 2, false, Settings()), "0.00");
    EXPECT_EQ(FormatFixed(1234567.891, 1, true, Settings(',')), "1.234.567,9");
}

TEST(CurrencyTest, BcdRoundTripsAndRefusesDamage) {
    for (int64_t units : {int64_t{0}, int64_t{1}, int64_t{-123456}, INT64_MAX, INT64_MIN}) {
        SCOPED_TRACE(units);
        EXPECT_EQ(BcdToCurrency(CurrencyToBcd(Currency::FromUnits(units))).Units(), units);
    }
    const TBcd bcd = CurrencyToBcd(Currency::FromUnits(-123456), 2);  // -12.35 (half to even at 2 places)
    EXPECT_EQ(bcd.bytes[0], 32);
    EXPECT_EQ(bcd.bytes[1], 0x82);
    EXPECT_EQ(bcd.bytes[16], 0x12);
    EXPECT_EQ(bcd.bytes[17], 0x35);
    EXPECT_EQ(BcdToCurrency(bcd).Units(), -123500);

    TBcd damaged = bcd;
    damaged.bytes[17] = 0x3A;  // a nibble above 9
    EXPECT_THROW(BcdToCurrency(damaged), EConvertError);
    damaged = bcd;
    damaged.bytes[20] = 1;  // the tail must stay zero
    EXPECT_THROW(BcdToCurrency(damaged), EConvertError);
    EXPECT_EQ(BcdToCurrency(TBcd{}).Units(), 0);  // precision 0 is the zero form
}

}  // namespace
}  // namespace platform
