// The 34-byte packed decimal of BCD fields and its conversion to and from the 64-bit currency form.
//
// Byte layout:
//   0       precision: decimal digits held; the engine writes 32. 0 reads as the value 0.
//   1       bit 7 sign (set: negative), bit 6 clear, bits 0-5 decimal places (0 to 4)
//   2..17   32 digits, two per byte, the first of each pair in the high nibble, most significant
//           first, right-aligned with leading zeros; the last `places` digits are the fraction
//   18..33  zero
// Every BCD value passes through the currency form, so its range is the currency range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

// A count of ten-thousandths: -922,337,203,685,477.5808 to 922,337,203,685,477.5807.
using TCurrency = int64_t;

constexpr TCurrency kCurrencyUnit = 10000;  // 1.0000
constexpr size_t kBcdSize = 34;
constexpr size_t kBcdDigitCount = 32;
constexpr uint8_t kBcdMaxPlaces = 4;

// The bytes of one BCD value, kept exactly as stored in a record or value buffer.
struct TBcd {
    std::array<uint8_t, kBcdSize> bytes{};

    uint8_t Precision() const { return bytes[0]; }
    bool IsNegative() const { return (bytes[1] & 0x80) != 0; }
    uint8_t Places() const { return bytes[1] & 0x3F; }
    // Digit nibble `index`, 0 the most significant of the 32; may exceed 9 in a damaged value.
    uint8_t Digit(size_t index) const {
        const uint8_t pair = bytes[2 + index / 2];
        return index % 2 == 0 ? pair >> 4 : pair & 0x0F;
    }
};

// Writes the value with precision 32 and `scale` decimal places. Below 4 places the count is divided
// by 10^(4 - scale) and rounded half to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); a scale above 4 is
// written as 4, which keeps the value exact. Within half a step of either end of the currency range
// the digits stay at the last value inside it, so every written BCD reads back. A result of zero is
// never marked negative.
void CurrencyToBcd(uint8_t scale, TBcd& bcd, TCurrency value);

// Whether the bytes are a readable BCD value: precision 0 (the zero form, whatever follows), or
// precision 1 to 32 with bit 6 clear, at most 4 places, digit nibbles 0 to 9, no nonzero digit
// before the last `precision` ones, zero bytes 18 to 33, and a value within the currency range.
bool IsValidBcd(const TBcd& bcd);

// The currency value, the digits scaled back to ten-thousandths; 0 for precision 0. A value that
// IsValidBcd refuses also reads as 0: damage yields a defined value and never a fault, and callers
// that must tell damage from zero (file checks) ask IsValidBcd.
TCurrency BcdToCurrency(const TBcd& bcd);

}  // namespace korvel
