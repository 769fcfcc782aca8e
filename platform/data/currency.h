// Currency: a fixed-point amount held as a 64-bit count of ten-thousandths
// (1.0000 is 10000), its conversions to and from floating point and text with
// banker's rounding, and its 34-byte packed-decimal form (the BCD field's
// buffer, the same layout the engine stores).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale/format_settings.h"

namespace platform {

class Currency {
public:
    static constexpr int64_t kUnit = 10000;

    constexpr Currency() = default;
    // The amount of `units` ten-thousandths.
    static constexpr Currency FromUnits(int64_t units) {
        Currency c;
        c.units_ = units;
        return c;
    }
    // The nearest amount, a half ten-thousandth rounded to the even neighbour. Raises EConvertError
    // for a NaN, an infinity or a value outside the currency range.
    static Currency FromDouble(double value);
    // Reads an optional sign, digits, the decimal separator of the settings and more digits, exactly
    // (no binary rounding in between); digits past the fourth decimal are rounded half to even.
    // Leading and trailing blanks pass. Raises EConvertError "'%s' is not a valid floating point
    // value" or, for an amount out of range, "'%s' is out of the currency range".
    static Currency FromString(std::string_view text, const TFormatSettings& settings = FormatSettings());

    constexpr int64_t Units() const { return units_; }
    double ToDouble() const { return static_cast<double>(units_) / kUnit; }
    // The shortest text that reads back: "-12.5", "3", "0.0001", with the settings' separator.
    std::string ToString(const TFormatSettings& settings = FormatSettings()) const;

    constexpr auto operator<=>(const Currency&) const = default;

private:
    int64_t units_ = 0;
};

// The amount in the settings' currency layout (CurrencyString, CurrencyFormat, NegCurrFormat),
// `decimals` places (rounded half to even) and, when `thousands`, the thousand separator.
std::string FormatCurrency(Currency value, int decimals, bool thousands,
                           const TFormatSettings& settings = FormatSettings());

// A double in plain decimal notation with at most `decimals` places (trailing zeros kept),
// optionally grouped: the fixed and number formats of numeric fields.
std::string FormatFixed(double value, int decimals, bool thousands,
                        const TFormatSettings& settings = FormatSettings());

// The 34-byte packed decimal:
//   0       precision: digits held (32 when written); 0 reads as the value 0
//   1       bit 7 sign (set: negative), bits 0-5 decimal places (0 to 4)
//   2..17   32 digits, two per byte, high nibble first, most significant first, right-aligned;
//           the last `places` digits are the fraction
//   18..33  zero
struct TBcd {
    static constexpr size_t kSize = 34;
    std::array<uint8_t, kSize> bytes{};
};

// Writes the amount with `scale` places (at most 4; fewer round half to even).
TBcd CurrencyToBcd(Currency value, int scale = 4);
// The amount of a BCD value. Raises EConvertError for bytes that are no valid BCD value
// (bad nibbles or places, out of the currency range).
Currency BcdToCurrency(const TBcd& bcd);

}  // namespace platform
