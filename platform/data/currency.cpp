/*
 * Converts fixed-point amounts to and from doubles, text and packed decimal, and lays them out for
 * display. Each conversion goes through the signed count of ten-thousandths. Reducing the number
 * of places goes through DivideHalfEven, while FromString applies the same tie rule to the digits
 * it drops. Text and packed decimal are built from an unsigned magnitude with the sign handled
 * apart, and the readers accumulate in 128 bits before they check the 64-bit range.
 */
#include "platform/data/currency.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

constexpr int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000};

// q = n / d rounded half to even, for d > 0.
int64_t DivideHalfEven(int64_t n, int64_t d) {
    // Division truncates toward zero, so a correction moves away from zero by the sign of n; q
    // cannot tell it, since -60 / 100 gives 0 before it becomes -1. A tie moves only an odd q:
    // 12350 / 100 becomes 124, and 12450 / 100 stays 124.
    int64_t q = n / d;
    const int64_t r = n % d;
    const int64_t twice = (r < 0 ? -r : r) * 2;
    if (twice > d || (twice == d && q % 2 != 0)) q += n < 0 ? -1 : 1;
    return q;
}

// Appends the digits to out, with the separator every three places from the right when grouped.
void AppendDigits(std::string& out, std::string_view digits, bool grouped, char separator) {
    if (!grouped) {
        out += digits;
        return;
    }
    for (size_t i = 0; i < digits.size(); ++i) {
        // In 1234567 a separator precedes the digits at 1 and 4, where 6 and 3 digits remain. The
        // test on i keeps 123 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
}

// Puts the number (without sign) into the layout: '$' the currency string, '1' the number, '-' the
// minus sign; other characters stand for themselves.
std::string ApplyLayout(std::string_view layout, std::string_view number, const std::string& symbol) {
    std::string out;
    out.reserve(layout.size() + number.size() + symbol.size());
    // One pass over the layout alone, so a '$' or '1' inside the currency string is not replaced
    // again.
    for (char c : layout) {
        if (c == '$') {
            out += symbol;
        } else if (c == '1') {
            out += number;
        } else {
            out += c;
        }
    }
    return out;
}

// The position in each table is the value of CurrencyFormat or NegCurrFormat, so the order must
// not change.
constexpr const char* kPositiveLayouts[] = {"$1", "1$", "$ 1", "1 $"};
constexpr const char* kNegativeLayouts[] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)", "-1$",  "1-$",   "1$-",
                                            "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};

}  // namespace

Currency Currency::FromDouble(double value) {
    if (!std::isfinite(value)) throw EConvertError("Invalid floating point value for a currency amount");
    const double scaled = value * kUnit;
    // 2^63 is exactly representable; every double below it converts without overflow.
    if (!(scaled < 9223372036854775808.0 && scaled >= -9223372036854775808.0)) {
        throw EConvertError("Floating point value out of the currency range");
    }
    // The default rounding mode rounds a half to the even neighbour.
    return FromUnits(static_cast<int64_t>(std::nearbyint(scaled)));
}

Currency Currency::FromString(std::string_view text, const TFormatSettings& settings) {
    const std::string shown(text);
    const auto invalid = [&] { return EConvertError("'" + shown + "' is not a valid floating point value"); };
    std::string_view s = TrimBlanksAndTabs(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    __int128 units = 0;
    int fractionDigits = 0;
    bool seenDigit = false;
    bool seenSeparator = false;
    // Past the fourth decimal: the first dropped digit and whether any later one is not zero.
    int firstDropped = -1;
    bool restNonZero = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            seenDigit = true;
            const int digit = c - '0';
            if (!seenSeparator) {
                // Decimal places are appended to the same integer: "12.5" is collected as 125 with
                // one fraction digit. The bound on the whole part stops long input from
                // overflowing and leaves room for four more digits; the exact range is checked
                // once the sign is known.
                units = units * 10 + digit;
                if (units > (__int128{1} << 80))
                    throw EConvertError("'" + shown + "' is out of the currency range");
            } else if (fractionDigits < 4) {
                units = units * 10 + digit;
                ++fractionDigits;
            } else if (firstDropped < 0) {
                firstDropped = digit;
            } else if (digit != 0) {
                restNonZero = true;
            }
        } else if (c == settings.DecimalSeparator && !seenSeparator) {
            seenSeparator = true;
        } else {
            throw invalid();
        }
    }
    // One digit on either side of the separator is enough, so ".5" and "5." pass, but a lone sign
    // or separator does not.
    if (!seenDigit) throw invalid();
    // Brings the count to ten-thousandths: 125 with one fraction digit becomes 125000.
    for (int i = fractionDigits; i < 4; ++i) units *= 10;
    // 0.00015 leaves 1 and a dropped 5, a tie on an odd count, and becomes 2; 0.00025 stays 2, but
    // 0.000250001 is past the tie and becomes 3. This works on the magnitude, so both signs round
    // alike.
    if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || units % 2 != 0))) ++units;
    if (negative) units = -units;
    // Tested after rounding, which can itself pass the limit, and after the sign, because the
    // negative side reaches one unit further.
    if (units > std::numeric_limits<int64_t>::max() || units < std::numeric_limits<int64_t>::min()) {
        throw EConvertError("'" + shown + "' is out of the currency range");
    }
    return FromUnits(static_cast<int64_t>(units));
}

std::string Currency::ToString(const TFormatSettings& settings) const {
    const bool negative = units_ < 0;
    // Negated as unsigned because the lowest int64_t has no positive counterpart.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units_) : static_cast<uint64_t>(units_);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / kUnit);
    uint64_t fraction = magnitude % kUnit;
    if (fraction != 0) {
        char digits[5];
        // Padding keeps the place value: 1 unit becomes "0001", while 5000 becomes "5000" and is
        // then trimmed to "5". The trimming ends because the fraction is not zero.
        std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
        std::string_view f(digits, 4);
        while (f.back() == '0') f.remove_suffix(1);
        out += settings.DecimalSeparator;
        out += f;
    }
    return out;
}

std::string FormatCurrency(Currency value, int decimals, bool thousands, const TFormatSettings& settings) {
    if (decimals < 0) decimals = 0;
    const int kept = decimals > 4 ? 4 : decimals;
    // With two decimals, 12345 units become 123, later split by 100 into 1 and 23. The sign is
    // taken from this result, so -40 units print as a plain zero.
    const int64_t rounded = DivideHalfEven(value.Units(), kPowersOfTen[4 - kept]);
    const bool negative = rounded < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(rounded) : static_cast<uint64_t>(rounded);
    const uint64_t divisor = static_cast<uint64_t>(kPowersOfTen[kept]);
    // The number written once, in place: a grid formats an amount for each row it shows.
    char whole[20];
    const size_t digits =
        static_cast<size_t>(std::to_chars(whole, whole + sizeof whole, magnitude / divisor).ptr - whole);
    std::string number;
    number.reserve(digits + digits / 3 + 1 + static_cast<size_t>(decimals));
    AppendDigits(number, std::string_view(whole, digits), thousands, settings.ThousandSeparator);
    if (decimals > 0) {
        number += settings.DecimalSeparator;
        // The kept places with their leading zeros, then zeros past the fourth.
        char places[4];
        uint64_t fraction = magnitude % divisor;
        // Filled from the right, so a fraction of 5 with two places gives "05".
        for (int i = kept - 1; i >= 0; --i) {
            places[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        number.append(places, static_cast<size_t>(kept));
        number.append(static_cast<size_t>(decimals - kept), '0');
    }
    if (!negative)
        return ApplyLayout(kPositiveLayouts[settings.CurrencyFormat % 4], number, settings.CurrencyString);
    return ApplyLayout(kNegativeLayouts[settings.NegCurrFormat % 16], number, settings.CurrencyString);
}

std::string FormatFixed(double value, int decimals, bool thousands, const TFormatSettings& settings) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    // The largest double has 309 digits before the point, so with sign, point and 18 places the
    // text fits.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string_view s(text);
    std::string out;
    if (s.front() == '-') {
        // "-0.00" reads as zero: no sign.
        if (s.find_first_not_of("-0.") != std::string_view::npos) out += '-';
        s.remove_prefix(1);
    }
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    AppendDigits(out, whole, thousands, settings.ThousandSeparator);
    if (point != std::string_view::npos) {
        out += settings.DecimalSeparator;
        out += s.substr(point + 1);
    }
    return out;
}

TBcd CurrencyToBcd(Currency value, int scale) {
    if (scale < 0) scale = 0;
    if (scale > 4) scale = 4;
    const int64_t scaled = DivideHalfEven(value.Units(), kPowersOfTen[4 - scale]);
    uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    TBcd bcd;
    bcd.bytes[0] = 32;
    bcd.bytes[1] = static_cast<uint8_t>((scaled < 0 ? 0x80 : 0) | scale);
    // Digit 31 is the low nibble of byte 17. At scale 4, 1.5 is 15000 and fills bytes 15 to 17
    // with 01 50 00 in hexadecimal. The array starts zeroed, so the loop can stop once the
    // magnitude is used up.
    for (int digit = 31; digit >= 0 && magnitude != 0; --digit) {
        const uint8_t d = static_cast<uint8_t>(magnitude % 10);
        magnitude /= 10;
        uint8_t& pair = bcd.bytes[2 + digit / 2];
        pair |= digit % 2 == 0 ? static_cast<uint8_t>(d << 4) : d;
    }
    return bcd;
}

Currency BcdToCurrency(const TBcd& bcd) {
    const uint8_t precision = bcd.bytes[0];
    // A zero precision is accepted before the other bytes are checked.
    if (precision == 0) return Currency();
    const uint8_t places = bcd.bytes[1] & 0x3F;
    const auto invalid = [] { return EConvertError("Invalid BCD value"); };
    if (precision > 32 || (bcd.bytes[1] & 0x40) != 0 || places > 4) throw invalid();
    for (size_t i = 18; i < TBcd::kSize; ++i) {
        if (bcd.bytes[i] != 0) throw invalid();
    }
    unsigned __int128 magnitude = 0;
    for (int digit = 0; digit < 32; ++digit) {
        const uint8_t pair = bcd.bytes[2 + digit / 2];
        const uint8_t d = digit % 2 == 0 ? pair >> 4 : pair & 0x0F;
        // Digits are right-aligned, so with precision 5 a nonzero digit before position 27 is
        // refused.
        if (d > 9 || (d != 0 && digit < 32 - precision)) throw invalid();
        magnitude = magnitude * 10 + d;
        // Checked at each digit, so neither the next multiplication by ten nor the scaling below
        // can overflow 128 bits.
        if (magnitude > (static_cast<unsigned __int128>(1) << 64)) throw invalid();
    }
    // Digits 150 with two places become 15000 units, which is 1.5.
    magnitude *= static_cast<unsigned>(kPowersOfTen[4 - places]);
    const bool negative = (bcd.bytes[1] & 0x80) != 0;
    const unsigned __int128 limit =
        negative ? (static_cast<unsigned __int128>(1) << 63) : (static_cast<unsigned __int128>(1) << 63) - 1;
    if (magnitude > limit) throw invalid();
    // Unsigned negation also covers a magnitude of 2^63, which is allowed only for negative
    // amounts.
    const int64_t units = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                                   : static_cast<int64_t>(static_cast<uint64_t>(magnitude));
    return Currency::FromUnits(units);
}

}  // namespace platform
