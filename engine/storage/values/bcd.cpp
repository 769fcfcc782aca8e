#include "engine/storage/values/bcd.h"

#include <limits>
#include <optional>

namespace korvel {

namespace {

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000};

// Magnitude of the largest negative currency, 2^63; positive values stop one below it.
constexpr uint64_t kMaxNegativeMagnitude = uint64_t{1} << 63;

// |value| without overflow, INT64_MIN included.
uint64_t Magnitude(int64_t value) {
    return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// q = m / d rounded half to even. Rounding the magnitude gives the same result as rounding the
// signed value, since half-to-even is symmetric about zero.
uint64_t DivideHalfToEven(uint64_t m, uint64_t d) {
    const uint64_t quotient = m / d;
    const uint64_t remainder = m % d;
    const uint64_t twice = 2 * remainder;  // remainder < d <= 10000: no overflow
    if (twice > d || (twice == d && quotient % 2 == 1)) return quotient + 1;
    return quotient;
}

// The value of the digits and places, or nothing when the bytes are not a readable value.
std::optional<TCurrency> DecodeBcd(const TBcd& bcd) {
    const uint8_t precision = bcd.Precision();
    if (precision == 0) return 0;
    if (precision > kBcdDigitCount || (bcd.bytes[1] & 0x40) != 0 || bcd.Places() > kBcdMaxPlaces) {
        return std::nullopt;
    }
    for (size_t i = 2 + kBcdDigitCount / 2; i < kBcdSize; ++i) {
        if (bcd.bytes[i] != 0) return std::nullopt;
    }

    // Digits are accumulated with an overflow check; anything above 2^63 lies outside the currency
    // range whatever the places are, so that is where accumulation stops.
    uint64_t digits = 0;
    for (size_t i = 0; i < kBcdDigitCount; ++i) {
        const uint8_t digit = bcd.Digit(i);
        if (digit > 9) return std::nullopt;
        if (i < kBcdDigitCount - precision && digit != 0) return std::nullopt;
        if (digits > (kMaxNegativeMagnitude - digit) / 10) return std::nullopt;
        digits = digits * 10 + digit;
    }

    const uint64_t factor = kPowersOfTen[kBcdMaxPlaces - bcd.Places()];
    if (digits > kMaxNegativeMagnitude / factor) return std::nullopt;
    const uint64_t magnitude = digits * factor;
    if (bcd.IsNegative()) {
        if (magnitude > kMaxNegativeMagnitude) return std::nullopt;
        // Modular conversion (defined since C++20): 2^63 becomes INT64_MIN.
        return static_cast<TCurrency>(uint64_t{0} - magnitude);
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<TCurrency>::max())) return std::nullopt;
    return static_cast<TCurrency>(magnitude);
}

}  // namespace

void CurrencyToBcd(uint8_t scale, TBcd& bcd, TCurrency value) {
    const uint8_t places = scale > kBcdMaxPlaces ? kBcdMaxPlaces : scale;
    const uint64_t step = kPowersOfTen[kBcdMaxPlaces - places];
    uint64_t digits = DivideHalfToEven(Magnitude(value), step);
    // A BCD value holds only the currency range. Within half a step of either end, rounding would
    // leave it (922,337,203,685,477.5807 to 0 places is ...478), so the digits stay at the last
    // multiple of the step inside the range, the nearest value a BCD can hold.
    const uint64_t limit = value < 0 ? kMaxNegativeMagnitude : kMaxNegativeMagnitude - 1;
    if (digits > limit / step) digits = limit / step;
    const bool negative = value < 0 && digits != 0;

    bcd.bytes.fill(0);
    bcd.bytes[0] = static_cast<uint8_t>(kBcdDigitCount);
    bcd.bytes[1] = static_cast<uint8_t>((negative ? 0x80 : 0) | places);
    // At most 19 digits: they fill the slots from the last one backwards, the rest stay zero.
    for (size_t index = kBcdDigitCount; digits != 0; --index) {
        const size_t slot = index - 1;
        const auto digit = static_cast<uint8_t>(digits % 10);
        digits /= 10;
        uint8_t& pair = bcd.bytes[2 + slot / 2];
        pair = static_cast<uint8_t>(slot % 2 == 0 ? (pair & 0x0F) | (digit << 4) : (pair & 0xF0) | digit);
    }
}

bool IsValidBcd(const TBcd& bcd) { return DecodeBcd(bcd).has_value(); }

TCurrency BcdToCurrency(const TBcd& bcd) { return DecodeBcd(bcd).value_or(0); }

}  // namespace korvel
