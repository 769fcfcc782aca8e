#include "engine/storage/values/number_routines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel {

namespace {

constexpr int kMaxFloatPlaces = 20;

// 10^(4 - places) for places 0 to 4: the step in ten-thousandths that a currency value is rounded to.
constexpr TCurrency kCurrencySteps[kBcdMaxPlaces + 1] = {10000, 1000, 100, 10, 1};

TCurrency CurrencyStep(uint8_t places) { return kCurrencySteps[std::min(places, kBcdMaxPlaces)]; }

TCurrency CheckedCurrency(__int128 value) {
    if (value < std::numeric_limits<TCurrency>::min() || value > std::numeric_limits<TCurrency>::max()) {
        throw EInvalidOp();
    }
    return static_cast<TCurrency>(value);
}

// numerator / denominator rounded to the nearest integer, halves to the even neighbour; denominator > 0.
__int128 DivideHalfEven(__int128 numerator, __int128 denominator) {
    __int128 quotient = numerator / denominator;
    const __int128 remainder = numerator % denominator;  // carries the numerator's sign
    const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0))
        quotient += numerator < 0 ? -1 : 1;
    return quotient;
}

}  // namespace

// ---- Rounding and truncation ----

double RoundFloat(uint8_t places, double value) {
    if (value == 0) return 0;
    const long double x = value;
    const int n = std::min<int>(places, kMaxFloatPlaces);
    if (n == 0) return static_cast<double>(x > 0 ? IntPart(x + 0.5L) : IntPart(x - 0.5L));
    // The step is a power of 0.1 and the value is divided by it, not multiplied by a power of ten: the
    // two differ in the last bits, and results must not move by one in the last place between versions.
    long double step = 1;
    for (int i = 0; i < n; ++i) step *= 0.1L;
    const long double units = x > 0 ? IntPart(x / step + 0.5L) : IntPart(x / step - 0.5L);
    return static_cast<double>(units * step);
}

double TruncFloat(uint8_t places, double value) {
    if (value == 0) return 0;
    if (!std::isfinite(value)) throw EInvalidOp();
    const int n = std::min<int>(places, kMaxFloatPlaces);
    long double scale = 1;  // exact: powers of ten up to 10^27 fit the 64-bit mantissa
    for (int i = 0; i < n; ++i) scale *= 10;
    // At 2^63 and beyond an extended value has no fraction, so IntPart leaves it as it is; no conversion
    // to a 64-bit integer is needed, and none could overflow.
    return static_cast<double>(IntPart(value * scale) / scale);
}

TCurrency RoundCurrency(uint8_t places, TCurrency value) {
    const TCurrency step = CurrencyStep(places);
    if (step == 1) return value;
    TCurrency units = value / step;
    const TCurrency remainder = value % step;  // carries the value's sign
    if ((remainder < 0 ? -remainder : remainder) * 2 >= step) units += value < 0 ? -1 : 1;
    return CheckedCurrency(static_cast<__int128>(units) * step);
}

TCurrency TruncCurrency(uint8_t places, TCurrency value) { return value - value % CurrencyStep(places); }

long double IntPart(long double value) { return std::trunc(value); }

TCurrency IntCurrency(TCurrency value) { return value - value % kCurrencyUnit; }

// ---- Powers ----

double FloatPower(uint8_t n, double value) {
    if (n == 0) return 1;
    if (value == 0) return 0;
    long double result = value;
    for (int i = 1; i < n; ++i) result *= value;
    return static_cast<double>(result);
}

TCurrency CurrencyPower(uint8_t n, TCurrency value) {
    TCurrency result = kCurrencyUnit;
    for (int i = 0; i < n && result != 0; ++i) {
        result = CheckedCurrency(DivideHalfEven(static_cast<__int128>(result) * value, kCurrencyUnit));
    }
    return result;
}

// ---- Older table versions ----

TCurrency LegacyDecimalToCurrency(int64_t value) {
    // The older versions wrote the number as text with the user's decimal separator before the last d
    // digits and read that text back with the same separator, so the value is simply the digits scaled by
    // 10^-d. Working on the integer keeps every digit; the text went through a 15-digit float form, which
    // garbled numbers from 10^15 on.
    const bool negative = value < 0;
    const uint64_t magnitude =
        negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const int places = static_cast<int>(magnitude % 10);
    const __int128 digits = static_cast<__int128>(magnitude / 10);
    __int128 units;  // ten-thousandths
    if (places <= kBcdMaxPlaces) {
        units = digits * kCurrencySteps[places];
    } else {
        __int128 divisor = 1;
        for (int i = kBcdMaxPlaces; i < places; ++i) divisor *= 10;
        units = DivideHalfEven(digits, divisor);
    }
    if (negative) units = -units;
    if (units < std::numeric_limits<TCurrency>::min() || units > std::numeric_limits<TCurrency>::max())
        return 0;
    return static_cast<TCurrency>(units);
}

}  // namespace korvel
