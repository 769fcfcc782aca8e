#include "engine/storage/values/number_routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "tests/tools/test_seed.h"
#include "tests/tools/value_fixtures.h"

namespace korvel {
namespace {

using testing_support::kMaxCurrency;
using testing_support::kMinCurrency;

using testing_support::TestSeed;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

__int128 Magnitude(__int128 value) { return value < 0 ? -value : value; }

// ---- Floats: halves away from zero, through a division by 0.1^n in extended precision ----

TEST(NumberRoutinesTest, RoundFloatRoundsHalvesAwayFromZeroOnTheBinaryValue) {
    struct Case {
        uint8_t places;
        double value;
        double expected;
    };
    const Case cases[] = {
        {2, 2.345, 2.35},
        {2, -2.345, -2.35},
        {2, -2.5, -2.5},
        {0, 2.5, 3},
        {0, -2.5, -3},
        {0, 1.5, 2},  // away from zero, not to even
        {0, 0.5, 1},
        {0, -0.5, -1},
        {0, 0.49999999999999994, 0},  // the largest double below 0.5: the sum is exact in extended precision
        {0, 2.4, 2},
        {1, 0.25, 0.3},
        {1, 0.45, 0.5},  // the double 0.45 lies above 0.45
        {2, 1.005, 1},   // the double 1.005 lies below 1.005
        {2, 2.675, 2.67},
        // An exact binary half that still rounds down: 0.1^2 computed in extended precision lies a little
        // above 0.01, so 0.125 / 0.01 comes out a little below 12.5.
        {2, 0.125, 0.12},
        {2, 1e300, 1e300},
        {20, 2.345, 2.345},
        {20, 1.2345678901234567e-15, 1.23457e-15},
        {19, 1.2345678901234567e-15, 1.2346e-15},
        {255, 1.2345678901234567e-15, 1.23457e-15},  // places are capped at 20
        {3, 0.0, 0.0},
        {0, kInfinity, kInfinity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundFloat(c.places, c.value), c.expected)
            << "ROUND(" << c.value << ", " << int{c.places} << ")";
    }
    EXPECT_TRUE(std::isnan(RoundFloat(2, kNaN)));
    // A caller holding places = 300 passes its low byte, 44, which acts as 20.
    EXPECT_EQ(RoundFloat(static_cast<uint8_t>(300), 1.2345678901234567e-15),
              RoundFloat(20, 1.2345678901234567e-15));
}

TEST(NumberRoutinesTest, TruncFloatTruncatesTowardZeroAtAnyMagnitude) {
    struct Case {
        uint8_t places;
        double value;
        double expected;
    };
    const Case cases[] = {
        {1, -2.57, -2.5},
        {1, 2.57, 2.5},
        {2, 2.349, 2.34},
        {2, 1.15, 1.14},  // the double 1.15 lies below 1.15
        {0, -2.9, -2},
        {0, 2.9, 2},
        {0, 0.0, 0.0},
        {20, 0.05, 0.05},
        // value x 10^n beyond the 64-bit integers has no fraction left, so these come back unchanged.
        {0, 1e30, 1e30},
        {20, 1.5, 1.5},
        {19, -123456.789, -123456.789},
        {200, 1e-25, 0},  // 200 places act as 20
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncFloat(c.places, c.value), c.expected)
            << "TRUNC(" << c.value << ", " << int{c.places} << ")";
    }
    EXPECT_THROW(TruncFloat(2, kNaN), EInvalidOp);
    EXPECT_THROW(TruncFloat(0, kInfinity), EInvalidOp);
    EXPECT_THROW(TruncFloat(0, -kInfinity), EInvalidOp);
}

TEST(NumberRoutinesTest, IntPartAndPowersOfFloats) {
    EXPECT_EQ(IntPart(2.7L), 2.0L);
    EXPECT_EQ(IntPart(-2.7L), -2.0L);
    EXPECT_EQ(IntPart(1e30L), 1e30L);
    EXPECT_EQ(IntPart(1e17L + 0.25L), 1e17L);
    EXPECT_EQ(IntPart(-0.5L), 0.0L);
    EXPECT_EQ(IntPart(static_cast<long double>(kInfinity)), kInfinity);

    struct Case {
        uint8_t n;
        double value;
        double expected;
    };
    const Case cases[] = {
        {0, 5, 1},
        {0, 0, 1},
        {1, 0, 0},
        {3, 0, 0},
        {2, -3, 9},
        {3, -2, -8},
        {10, 2, 1024},
        {255, 1, 1},
        {255, -1, -1},
        {2, 1e200, kInfinity},
        {3, 0.1, 0.0010000000000000002},  // the binary 0.1 is a little above 0.1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatPower(c.n, c.value), c.expected) << c.value << "^" << int{c.n};
    }
}

// ---- Currency: exact, halves away from zero ----

TEST(NumberRoutinesTest, RoundAndTruncCurrencyAreExact) {
    struct Case {
        uint8_t places;
        TCurrency value;  // ten-thousandths
        TCurrency rounded;
        TCurrency truncated;
    };
    const Case cases[] = {
        {0, 25000, 30000, 20000},     // 2.5 -> 3 and 2
        {0, -25000, -30000, -20000},  // -2.5 -> -3 and -2
        {0, 15000, 20000, 10000},     // halves go away from zero, never to even
        {2, 23450, 23500, 23400},     // 2.345 -> 2.35 and 2.34
        {2, -23450, -23500, -23400},
        {2, 23490, 23500, 23400},  // 2.349
        {2, 23449, 23400, 23400},
        {1, 23449, 23000, 23000},
        {3, 5, 10, 0},  // 0.0005
        {3, -5, -10, 0},
        {0, 4999, 0, 0},
        {0, 5000, 10000, 0},
        {0, 0, 0, 0},
        {4, 12345, 12345, 12345},
        {9, 12345, 12345, 12345},  // places above 4 act as 4
        {2, kMaxCurrency, 9223372036854775800, 9223372036854775800},
        {0, kMaxCurrency - 5807, kMaxCurrency - 5807, kMaxCurrency - 5807},
        {0, kMinCurrency + 5808, kMinCurrency + 5808, kMinCurrency + 5808},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundCurrency(c.places, c.value), c.rounded)
            << "ROUND(" << c.value << ", " << int{c.places} << ")";
        EXPECT_EQ(TruncCurrency(c.places, c.value), c.truncated)
            << "TRUNC(" << c.value << ", " << int{c.places} << ")";
    }
    // Rounding up at the ends of the range has no currency value.
    EXPECT_THROW(RoundCurrency(0, kMaxCurrency), EInvalidOp);
    EXPECT_THROW(RoundCurrency(1, kMaxCurrency), EInvalidOp);
    EXPECT_THROW(RoundCurrency(0, kMinCurrency), EInvalidOp);
    EXPECT_EQ(TruncCurrency(0, kMinCurrency), -9223372036854770000);

    EXPECT_EQ(IntCurrency(25000), 20000);
    EXPECT_EQ(IntCurrency(-25000), -20000);
    EXPECT_EQ(IntCurrency(9999), 0);
    EXPECT_EQ(IntCurrency(kMinCurrency), -9223372036854770000);
}

TEST(NumberRoutinesTest, RoundCurrencyLandsOnTheNearestStepOnRandomValues) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    const TCurrency steps[] = {10000, 1000, 100, 10, 1};
    for (int i = 0; i < 100000; ++i) {
        // Values of every size, and many exact halves.
        TCurrency value =
            static_cast<TCurrency>(random() >> (1 + random() % 63)) * (random() % 2 == 0 ? 1 : -1);
        const uint8_t places = static_cast<uint8_t>(random() % 6);
        const TCurrency step = steps[std::min<int>(places, 4)];
        if (i % 4 == 0) value = value / step * step + step / 2;
        TCurrency rounded;
        try {
            rounded = RoundCurrency(places, value);
        } catch (const EInvalidOp&) {
            ASSERT_GT(std::abs(static_cast<double>(value)), 9.2e18)
                << value;  // only next to the range's ends
            continue;
        }
        const __int128 difference = static_cast<__int128>(rounded) - value;
        ASSERT_EQ(rounded % step, 0) << value << " at " << int{places};
        ASSERT_LE(difference * 2, step) << value << " at " << int{places};
        ASSERT_GE(difference * 2, -step) << value << " at " << int{places};
        if (difference * 2 == step || difference * 2 == -step) {
            ASSERT_EQ(rounded > 0, value > 0) << value;
            ASSERT_GT(Magnitude(rounded), Magnitude(value))
                << "a half goes away from zero: " << value << " at " << int{places};
        }
        const TCurrency truncated = TruncCurrency(places, value);
        ASSERT_EQ(truncated % step, 0) << value;
        ASSERT_LT(Magnitude(static_cast<__int128>(value) - truncated), step) << value;
        ASSERT_TRUE(truncated == 0 || (truncated > 0) == (value > 0)) << value;
        ASSERT_LE(Magnitude(truncated), Magnitude(value)) << value;
    }
}

// ---- Currency powers: each product to ten-thousandths, halves to even ----

TEST(NumberRoutinesTest, CurrencyPowerRoundsEachProductHalvesToEven) {
    struct Case {
        uint8_t n;
        TCurrency value;
        TCurrency expected;
    };
    const Case cases[] = {
        {0, 12345, 10000},
        {0, 0, 10000},
        {1, kMinCurrency, kMinCurrency},
        {5, 0, 0},
        {2, 15000, 22500},  // 1.5^2 = 2.25
        {2, 150, 2},        // 0.015^2 = 0.000225 -> 0.0002
        // 0.6124^2 = 0.37503376 -> 0.3750; x 0.6124 = 0.22965, a half: to the even 0.2296 (not 0.2297)
        {3, 6124, 2296},
        {3, -6124, -2296},
        // 0.125^2 = 0.015625 -> 0.0156; x 0.125 = 0.00195, a half: to the even 0.0020
        {3, 1250, 20},
        {4, 1000, 1},  // 0.1^4, the step of RoundCurrency at 4 places
        {255, 10000, 10000},
        {255, -10000, -10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurrencyPower(c.n, c.value), c.expected) << c.value << "^" << int{c.n};
    }
    EXPECT_THROW(CurrencyPower(2, kMaxCurrency), EInvalidOp);
    EXPECT_THROW(CurrencyPower(3, 30'000'000'000), EInvalidOp);  // 3,000,000^3
}

// ---- Older table versions ----

TEST(NumberRoutinesTest, LegacyDecimalsCarryTheirPlacesInTheLastDigit) {
    struct Case {
        int64_t stored;
        TCurrency expected;  // ten-thousandths
    };
    const Case cases[] = {
        {12342, 123400},  // 12.34
        {-12342, -123400},
        {1230, 1230000},  // 123
        {5, 0},           // no digits, 5 places
        {0, 0},
        {11, 1000},          // 0.1
        {123454, 12345},     // 1.2345
        {123455, 1234},      // 0.12345: a half, to the even 0.1234
        {123555, 1236},      // 0.12355: to the even 0.1236
        {123465, 1235},      // 0.12346
        {1234567899, 1235},  // 0.123456789
        // Every digit counts also from 10^15 on.
        {12345678901234562, 123456789012345600},                 // 12,345,678,901,234.56
        {9223372036854775804, 922337203685477580},               // 92,233,720,368,547.7580
        {std::numeric_limits<int64_t>::min(), -92233720368548},  // -9,223,372,036.85477580, 8 places
        {9223372036854775800, 0},  // 922,337,203,685,477,580: beyond the currency range
        {-9223372036854775800, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(LegacyDecimalToCurrency(c.stored), c.expected) << c.stored;
}

// ---- Small helpers ----

TEST(NumberRoutinesTest, HelpersAtTheEdgesOfTheirTypes) {
    EXPECT_EQ(NormalizeBoolean(0), 0);
    EXPECT_EQ(NormalizeBoolean(1), 1);
    EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);  // a boolean computed as -1
    EXPECT_EQ(NormalizeBoolean(2), 1);
    EXPECT_EQ(NormalizeBoolean(0x8000), 1);

    EXPECT_EQ(SignOf(std::numeric_limits<int64_t>::min()), -1);
    EXPECT_EQ(SignOf(0), 0);
    EXPECT_EQ(SignOf(7), 1);

    EXPECT_EQ(NegateInteger(5), -5);
    EXPECT_EQ(NegateInteger(-5), 5);
    EXPECT_EQ(NegateInteger(INT32_MAX), -INT32_MAX);
    EXPECT_EQ(NegateInteger(INT32_MIN), INT32_MIN);  // no positive counterpart: unchanged, never undefined

    EXPECT_EQ(NextSequenceValue(0), 1);
    EXPECT_EQ(NextSequenceValue(INT32_MAX - 1), INT32_MAX);
    EXPECT_EQ(NextSequenceValue(INT32_MAX), 1);
    EXPECT_EQ(NextSequenceValue(-1), 0);

    EXPECT_EQ(RoundUpTo8(1), 8);
    EXPECT_EQ(RoundUpTo8(4090), 4096);
    EXPECT_EQ(RoundUpTo8(0), 0);
    EXPECT_EQ(RoundUpTo8(-3), -3);
    EXPECT_EQ(RoundUpTo8(INT32_MAX - 7), INT32_MAX - 7);  // already a multiple of 8
    EXPECT_EQ(RoundUpTo8(INT32_MAX - 6), INT32_MAX - 6);  // no multiple of 8 above it: as it is
    EXPECT_EQ(RoundUpTo8(INT32_MAX), INT32_MAX);

    EXPECT_EQ(LargerWord(65535, 1), 65535);  // compared unsigned
    EXPECT_EQ(SmallerSmallInt(-1, 1), -1);   // compared signed
    EXPECT_EQ(LargerByte(255, 2), 255);
    EXPECT_EQ(SmallerCurrency(kMinCurrency, 0), kMinCurrency);
    EXPECT_EQ(LargerLargeInt(std::numeric_limits<int64_t>::max(), -1), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(LargerFloat(-0.5, 0.25), 0.25);
    EXPECT_EQ(SmallerInt(INT32_MIN, INT32_MAX), INT32_MIN);
}

}  // namespace
}  // namespace korvel
