/*
 * Checks the conversion between currency counts, in units of one ten-thousandth, and a 34-byte
 * packed decimal made of a precision byte, a sign and places byte, and sixteen bytes holding 32
 * digits. Writing tests go through a helper that converts into a prefilled buffer, then look at
 * the bytes, the digits as text and the value read back. Reading tests build their input nibble by
 * nibble instead, so they don't depend on the writer and can hold bytes it would not produce.
 * Between them the cases fix half-to-even rounding, the behaviour at both ends of the 64-bit
 * range, and zero as the result for invalid bytes.
 */
#include "engine/storage/values/bcd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "tests/tools/test_seed.h"
#include "tests/tools/value_fixtures.h"

namespace korvel {
namespace {

using testing_support::kMaxCurrency;
using testing_support::kMinCurrency;

using testing_support::TestSeed;

// A BCD built byte by byte: `nibbles` (hex digits, so damaged nibbles can be written) right-aligned
// in the 32 digit slots.
TBcd MakeBcd(uint8_t precision, uint8_t signAndPlaces, const std::string& nibbles) {
    TBcd bcd;
    bcd.bytes[0] = precision;
    bcd.bytes[1] = signAndPlaces;
    // Unsigned subtraction, so `nibbles` may hold at most 32 characters; a longer string would
    // wrap around. "1250" gives 28, and its digits fill slots 28 to 31, which are bytes 16 and 17.
    const size_t first = kBcdDigitCount - nibbles.size();
    for (size_t i = 0; i < nibbles.size(); ++i) {
        const size_t slot = first + i;
        const auto nibble = static_cast<uint8_t>(std::stoi(std::string(1, nibbles[i]), nullptr, 16));
        // An even slot is the high half of its byte and an odd slot the low half. The OR merges
        // the two halves and relies on a new TBcd starting with zero bytes.
        bcd.bytes[2 + slot / 2] |= static_cast<uint8_t>(slot % 2 == 0 ? nibble << 4 : nibble);
    }
    return bcd;
}

// The digit slots as text with leading zeros removed ("0" for none).
std::string DigitText(const TBcd& bcd) {
    std::string text;
    for (size_t i = 0; i < kBcdDigitCount; ++i) {
        const uint8_t digit = bcd.Digit(i);
        // Only zeros ahead of the first nonzero digit are dropped; once text has begun, zeros are
        // kept, so 1250 does not shrink to 125.
        if (text.empty() && digit == 0) continue;
        // Sixteen characters, so that a damaged nibble shows up as a letter in the failure
        // message.
        text += "0123456789ABCDEF"[digit];
    }
    return text.empty() ? "0" : text;
}

// Converts into a buffer full of old data. A digit slot left unwritten would show as E in
// DigitText, and other leftovers break the byte comparisons.
TBcd Written(uint8_t scale, TCurrency value) {
    TBcd bcd;
    bcd.bytes.fill(0xEE);  // every byte must be written
    CurrencyToBcd(scale, bcd, value);
    return bcd;
}

// 12.5 is the count 125'000; at two places one step is 100 counts, so the digits are 1250, packed
// as 0x12 0x50 at the right end of the digit area. All other bytes past the first two must be
// zero.
TEST(BcdTest, ByteLayoutOfTwelvePointFiveAtTwoPlaces) {
    const TBcd bcd = Written(2, 125'000);
    std::array<uint8_t, kBcdSize> expected{};
    expected[0] = 32;
    expected[1] = 2;
    expected[16] = 0x12;
    expected[17] = 0x50;
    EXPECT_EQ(bcd.bytes, expected);
    EXPECT_EQ(BcdToCurrency(bcd), 125'000);

    TBcd negative = Written(2, -125'000);
    EXPECT_EQ(negative.bytes[1], 0x82);
    // Byte 1 is overwritten with the positive value's so that one whole-array comparison proves
    // nothing else depends on the sign.
    negative.bytes[1] = expected[1];
    EXPECT_EQ(negative.bytes, expected) << "-12.5 differs from 12.5 only in bit 7 of byte 1";
    EXPECT_EQ(BcdToCurrency(Written(2, -125'000)), -125'000);
}

// One write and what must come of it. `digits` is the value counted in steps of the scale, and
// `readBack` is that count turned into ten-thousandths again: 12'350 at scale 2 is 123.5 steps,
// rounds to 124 and reads back as 12'400.
struct TWriteCase {
    TCurrency value;
    uint8_t scale;
    const char* digits;
    bool negative;
    TCurrency readBack;
};

TEST(BcdTest, FewerPlacesRoundHalvesToEven) {
    const TWriteCase cases[] = {
        {12'345, 0, "1", false, 10'000},      // 1.2345 -> 1
        {25'000, 0, "2", false, 20'000},      // 2.5 -> 2
        {35'000, 0, "4", false, 40'000},      // 3.5 -> 4
        {15'000, 0, "2", false, 20'000},      // 1.5 -> 2
        {-25'000, 0, "2", true, -20'000},     // -2.5 -> -2
        {-35'000, 0, "4", true, -40'000},     // -3.5 -> -4
        {25'001, 0, "3", false, 30'000},      // just above the half
        {24'999, 0, "2", false, 20'000},      // just below it
        {-4'999, 0, "0", false, 0},           // -0.4999 -> 0, not negative
        {5'000, 0, "0", false, 0},            // 0.5 -> 0
        {12'350, 2, "124", false, 12'400},    // 1.235 -> 1.24
        {12'250, 2, "122", false, 12'200},    // 1.225 -> 1.22
        {-12'251, 2, "123", true, -12'300},   // -1.2251 -> -1.23
        {1'500, 1, "2", false, 2'000},        // 0.15 -> 0.2
        {2'500, 1, "2", false, 2'000},        // 0.25 -> 0.2
        {15, 3, "2", false, 20},              // 0.0015 -> 0.002
        {25, 3, "2", false, 20},              // 0.0025 -> 0.002
        {12'345, 4, "12345", false, 12'345},  // 4 places store the count itself
        {-1, 4, "1", true, -1},
        {0, 2, "0", false, 0},
    };
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + " scale " + std::to_string(c.scale));
        const TBcd bcd = Written(c.scale, c.value);
        // The writer states the full 32 digits of precision however short the number is.
        EXPECT_EQ(bcd.Precision(), 32);
        EXPECT_EQ(bcd.Places(), c.scale);
        // The sign belongs to the rounded result, not the input: -4'999 at scale 0 becomes a plain
        // zero with no sign bit.
        EXPECT_EQ(bcd.IsNegative(), c.negative);
        EXPECT_EQ(DigitText(bcd), c.digits);
        EXPECT_EQ(BcdToCurrency(bcd), c.readBack);
    }
}

TEST(BcdTest, ScaleAboveFourIsWrittenAsFour) {
    for (uint8_t scale : {5, 6, 63, 255}) {
        const TBcd bcd = Written(scale, -123'456'789);
        // Comparing all bytes also covers the places field, which must hold 4 and not the scale
        // asked for.
        EXPECT_EQ(bcd.bytes, Written(4, -123'456'789).bytes) << "scale " << int{scale};
    }
}

TEST(BcdTest, ReadsDigitsBackToTenThousandths) {
    struct TReadCase {
        uint8_t precision;
        uint8_t signAndPlaces;
        const char* nibbles;
        TCurrency value;
    };
    // The same digits at falling powers of ten show that the places field alone sets the
    // magnitude: 1250 is 12'500'000 counts at 0 places and 1'250 at 4. The 19-digit rows reach
    // both ends of the range exactly; the negative end has a magnitude one larger than the
    // positive end.
    const TReadCase cases[] = {
        {32, 0x00, "1250", 12'500'000},
        {32, 0x01, "1250", 1'250'000},
        {32, 0x02, "1250", 125'000},
        {32, 0x03, "1250", 12'500},
        {32, 0x04, "1250", 1'250},
        {32, 0x84, "1250", -1'250},
        {32, 0x80, "0", 0},          // negative zero
        {4, 0x02, "1250", 125'000},  // fewer digits held, still right-aligned
        {0, 0x02, "1250", 0},        // precision 0 reads as 0 whatever follows
        {0, 0xFF, "FFFFFFFF", 0},
        {32, 0x04, "9223372036854775807", kMaxCurrency},
        {32, 0x84, "9223372036854775808", kMinCurrency},
        {32, 0x00, "922337203685477", 9'223'372'036'854'770'000},
        {32, 0x80, "922337203685477", -9'223'372'036'854'770'000},
        {32, 0x00, "00000000000000000000000000000001", 10'000},
    };
    for (const TReadCase& c : cases) {
        const TBcd bcd = MakeBcd(c.precision, c.signAndPlaces, c.nibbles);
        SCOPED_TRACE("precision " + std::to_string(c.precision) + " byte 1 " +
                     std::to_string(c.signAndPlaces) + " digits " + c.nibbles);
        EXPECT_TRUE(IsValidBcd(bcd));
        EXPECT_EQ(BcdToCurrency(bcd), c.value);
    }
}

// The ends of the currency range at every scale. Where rounding half to even would leave the range
// (...477.5807 to 0 places is ...478), the value written is the last one of the scale inside it.
TEST(BcdTest, EndsOfTheCurrencyRange) {
    // At scale 3 the largest value is ...580.7 steps; 581 steps would be ...5'810, past ...5'807,
    // so 580 is kept. At scale 2 it is ...58.07 steps, and ordinary rounding already stays inside.
    const TWriteCase cases[] = {
        {kMaxCurrency, 4, "9223372036854775807", false, kMaxCurrency},
        {kMaxCurrency, 3, "922337203685477580", false, 9'223'372'036'854'775'800},
        {kMaxCurrency, 2, "92233720368547758", false, 9'223'372'036'854'775'800},
        {kMaxCurrency, 1, "9223372036854775", false, 9'223'372'036'854'775'000},
        {kMaxCurrency, 0, "922337203685477", false, 9'223'372'036'854'770'000},
        {kMinCurrency, 4, "9223372036854775808", true, kMinCurrency},
        {kMinCurrency, 3, "922337203685477580", true, -9'223'372'036'854'775'800},
        {kMinCurrency, 2, "92233720368547758", true, -9'223'372'036'854'775'800},
        {kMinCurrency, 1, "9223372036854775", true, -9'223'372'036'854'775'000},
        {kMinCurrency, 0, "922337203685477", true, -9'223'372'036'854'770'000},
        {kMinCurrency + 1, 4, "9223372036854775807", true, kMinCurrency + 1},
        // Just inside the range the ordinary rounding applies, up to the last value of the scale.
        {9'223'372'036'854'765'000, 0, "922337203685476", false, 9'223'372'036'854'760'000},
        {9'223'372'036'854'755'000, 0, "922337203685476", false, 9'223'372'036'854'760'000},
        {9'223'372'036'854'766'000, 0, "922337203685477", false, 9'223'372'036'854'770'000},
    };
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + " scale " + std::to_string(c.scale));
        const TBcd bcd = Written(c.scale, c.value);
        EXPECT_EQ(bcd.IsNegative(), c.negative);
        EXPECT_EQ(DigitText(bcd), c.digits);
        EXPECT_TRUE(IsValidBcd(bcd));
        EXPECT_EQ(BcdToCurrency(bcd), c.readBack);
    }
}

// Random counts of every magnitude, and exact halves, at every scale: the value read back is a
// multiple of the scale's step, at most half a step away, even on exact halves; the digit slots
// spell it.
TEST(BcdTest, RandomValuesRoundTripAtEveryScale) {
    const uint32_t seed = TestSeed();
    // Prints the seed with a failure; the same seed makes the generator repeat the same sequence.
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr int64_t kSteps[] = {10'000, 1'000, 100, 10, 1};
    for (int i = 0; i < 20'000; ++i) {
        // Magnitudes up to 2^62 keep every rounding inside the currency range.
        const uint64_t bits = random();
        // The shift of 2 to 63 bits varies the length of the number, so short values turn up as
        // often as long ones.
        int64_t value = static_cast<int64_t>(bits >> (2 + random() % 62));
        const auto scale = static_cast<uint8_t>(random() % 5);
        const int64_t step = kSteps[scale];
        // Every fourth value is moved to the midpoint between two steps: 12'345 with step 100
        // becomes 12'350. With step 1 the half is 0 and the value stays as it was. This comes
        // before the sign is applied, so the division works on a nonnegative number.
        if (i % 4 == 0) value = value / step * step + step / 2;
        if (random() % 2 == 0) value = -value;

        const TBcd bcd = Written(scale, value);
        const TCurrency readBack = BcdToCurrency(bcd);
        ASSERT_TRUE(IsValidBcd(bcd)) << value << " at scale " << int{scale};
        ASSERT_EQ(readBack % step, 0) << value << " at scale " << int{scale};
        const int64_t error = readBack > value ? readBack - value : value - readBack;
        // The error is doubled rather than the step halved, because step 1 has no integer half;
        // there the check demands an error of 0.
        ASSERT_LE(2 * error, step) << value << " at scale " << int{scale} << " read back " << readBack;
        if (2 * error == step) {
            // On a tie the chosen number of steps must be even. The remainder of a negative odd
            // count is -1, so comparing with 0 works for both signs.
            ASSERT_EQ(readBack / step % 2, 0) << value << " at scale " << int{scale};
        }
        if (scale == 4) {
            ASSERT_EQ(readBack, value);
        }
        const int64_t magnitude = readBack < 0 ? -readBack : readBack;
        ASSERT_EQ(DigitText(bcd), std::to_string(magnitude / step)) << value << " at scale " << int{scale};
        // Compared with the value read back, since a small negative input may round to zero and
        // then carries no sign.
        ASSERT_EQ(bcd.IsNegative(), readBack < 0) << value << " at scale " << int{scale};
        ASSERT_EQ(bcd.Places(), scale);
    }
}

// Bytes no writer produces read as 0 and are refused by IsValidBcd; reading them must not fault
// (the sanitizer build checks that no overflow or shift goes wrong on the way).
TEST(BcdTest, DamagedValuesReadAsZero) {
    struct TDamage {
        const char* what;
        TBcd bcd;
    };
    // The digits end at byte 17, so bytes 20 and 33 lie in the tail, which must be zero even when
    // the number itself is well formed.
    TBcd trailingByte = MakeBcd(32, 0x02, "1250");
    trailingByte.bytes[20] = 1;
    TBcd lastTrailingByte = MakeBcd(32, 0x02, "1250");
    lastTrailingByte.bytes[33] = 0x80;
    // Each row breaks one rule on an otherwise plausible value, except the last, which breaks
    // several. With precision 3 the digit 1 of 1250 sits in slot 28, ahead of the three held.
    // 922337203685478 fits 64 bits until it is multiplied by 10'000. The twenty-digit row is 2^64,
    // which would wrap to 0 in unsigned 64-bit arithmetic.
    const TDamage cases[] = {
        {"precision 33", MakeBcd(33, 0x02, "1250")},
        {"precision 255", MakeBcd(255, 0x02, "1250")},
        {"5 places", MakeBcd(32, 0x05, "1250")},
        {"63 places", MakeBcd(32, 0x3F, "1250")},
        {"bit 6 of byte 1", MakeBcd(32, 0x42, "1250")},
        {"nibble A in the last slot", MakeBcd(32, 0x02, "125A")},
        {"nibble F in the first slot", MakeBcd(32, 0x02, "F0000000000000000000000000001250")},
        {"a digit before the held ones", MakeBcd(3, 0x02, "1250")},
        {"a byte after the digits", trailingByte},
        {"the last byte", lastTrailingByte},
        {"one above the largest currency", MakeBcd(32, 0x04, "9223372036854775808")},
        {"one below the smallest currency", MakeBcd(32, 0x84, "9223372036854775809")},
        {"largest digits scaled beyond the range", MakeBcd(32, 0x00, "922337203685478")},
        {"twenty digits", MakeBcd(32, 0x04, "18446744073709551616")},
        {"32 nines", MakeBcd(32, 0x00, "99999999999999999999999999999999")},
        {"32 nines, negative, 4 places", MakeBcd(32, 0x84, "99999999999999999999999999999999")},
        {"all bits set", MakeBcd(0xFF, 0xFF, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")},
    };
    for (const TDamage& c : cases) {
        // Zero is also a legitimate value, so the result of reading alone cannot show that damage
        // was noticed; the validity check has to refuse it as well.
        EXPECT_FALSE(IsValidBcd(c.bcd)) << c.what;
        EXPECT_EQ(BcdToCurrency(c.bcd), 0) << c.what;
    }
}

}  // namespace
}  // namespace korvel
