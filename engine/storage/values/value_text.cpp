#include "engine/storage/values/value_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/locale/format_settings.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Texts end at their first zero byte, and the readers take short strings only.
std::string_view ReaderInput(std::string_view text) {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    return text.substr(0, std::min(text.size(), kMaxValueTextLength));
}

// The integer parts of dates and times and the integer texts: leading blanks, one optional sign, then
// one or more digits and nothing else. False also when the value leaves the 64-bit range.
bool ReadDecimalInteger(std::string_view text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    // Accumulated as a magnitude so that the lowest 64-bit value reads too.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::optional<int32_t> ReadDate(std::string_view text) {
    const size_t first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(first + 1);
    const size_t second = rest.find('-');
    if (second == std::string_view::npos) return std::nullopt;
    int64_t year = 0, month = 0, day = 0;
    if (!ReadDecimalInteger(text.substr(0, first), year) ||
        !ReadDecimalInteger(rest.substr(0, second), month) ||
        !ReadDecimalInteger(rest.substr(second + 1), day)) {
        return std::nullopt;
    }
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const int32_t date = EncodeDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    if (date == 0) return std::nullopt;
    return date;
}

std::optional<int32_t> ReadTime(std::string_view input) {
    // One byte per character: the marker's position in the upper-cased text is its position in the text.
    std::string text(input);
    bool am = false, pm = false;
    std::string upper(text);
    for (char& c : upper) c = platform::AsciiUpperCase(c);
    if (const size_t at = upper.find("AM"); at != std::string::npos) {
        text.erase(at, 2);
        am = true;
    } else if (const size_t pt = upper.find("PM"); pt != std::string::npos) {
        text.erase(pt, 2);
        pm = true;
    }
    const std::string_view body = TrimBlanks(text);
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view rest = body.substr(colon + 1);
    int64_t hour = 0, minute = 0, second = 0, msec = 0;
    if (!ReadDecimalInteger(body.substr(0, colon), hour)) return std::nullopt;
    if (const size_t colon2 = rest.find(':'); colon2 != std::string_view::npos) {
        if (!ReadDecimalInteger(rest.substr(0, colon2), minute)) return std::nullopt;
        const std::string_view seconds = rest.substr(colon2 + 1);
        if (const size_t dot = seconds.find('.'); dot != std::string_view::npos) {
            if (!ReadDecimalInteger(seconds.substr(0, dot), second) ||
                !ReadDecimalInteger(seconds.substr(dot + 1), msec)) {
                return std::nullopt;
            }
        } else if (!ReadDecimalInteger(seconds, second)) {
            return std::nullopt;
        }
    } else if (!ReadDecimalInteger(rest, minute)) {
        return std::nullopt;
    }
    if (hour < 0 || hour > 23) return std::nullopt;  // before the adjustment, which could overflow
    if (am && hour == 12) hour = 0;
    if (pm && hour != 12) hour += 12;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999) {
        return std::nullopt;
    }
    return EncodeTime(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                      static_cast<int>(msec));
}

std::optional<double> ReadTimeStamp(std::string_view text) {
    if (const size_t blank = text.find(' '); blank != std::string_view::npos) {
        const auto date = ReadDate(text.substr(0, blank));
        if (!date) return std::nullopt;
        const auto time = ReadTime(text.substr(blank + 1));
        if (!time) return std::nullopt;
        return MakeTimestamp(*date, *time);
    }
    if (text.find(':') != std::string_view::npos) {
        const auto time = ReadTime(text);
        if (!time) return std::nullopt;
        return MakeTimestamp(kDayNumber18991230, *time);
    }
    const auto date = ReadDate(text);
    if (!date) return std::nullopt;
    return MakeTimestamp(*date, 0);
}

std::optional<uint16_t> ReadBoolean(std::string_view text) {
    if (platform::EqualsIgnoringAsciiCase(text, "TRUE")) return uint16_t{1};
    if (platform::EqualsIgnoringAsciiCase(text, "FALSE")) return uint16_t{0};
    // Letter case is ignored on the user's locale, which may call other texts of these lengths equal.
    if (text.size() == 4 && SameNameIgnoringCase(text, "TRUE")) return uint16_t{1};
    if (text.size() == 5 && SameNameIgnoringCase(text, "FALSE")) return uint16_t{0};
    return std::nullopt;
}

// A decimal number taken apart: value = digits x 10^exponent, the digits without leading or trailing
// zeros (none at all for zero).
struct TDecimalNumber {
    bool negative = false;
    char digits[kMaxValueTextLength + 1];
    size_t count = 0;
    int64_t exponent = 0;
};

// The number syntax of the readers; pointA and pointB are the characters that stand for the point.
bool ScanDecimalNumber(std::string_view text, char pointA, char pointB, TDecimalNumber& number) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
    bool seenPoint = false, seenDigit = false;
    int64_t fractionDigits = 0;
    number.count = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            seenDigit = true;
            if (seenPoint) ++fractionDigits;
            // Leading zeros carry no digit; after the point they still count in the exponent.
            if (number.count > 0 || c != '0') number.digits[number.count++] = c;
        } else if ((c == pointA || c == pointB) && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!seenDigit) return false;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        const size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Far beyond any double or currency; capping keeps the sum below from overflowing.
            if (exponent < 100'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == start) return false;
        if (negativeExponent) exponent = -exponent;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    if (i != text.size()) return false;
    number.exponent = exponent - fractionDigits;
    while (number.count > 0 && number.digits[number.count - 1] == '0') {
        --number.count;
        ++number.exponent;
    }
    return true;
}

std::optional<double> DecimalToFloat(const TDecimalNumber& number) {
    if (number.count == 0) return number.negative ? -0.0 : 0.0;
    char text[kMaxValueTextLength + 32];
    char* end = text;
    if (number.negative) *end++ = '-';
    end = std::copy(number.digits, number.digits + number.count, end);
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, number.exponent).ptr;
    double value = 0;
    const auto [ptr, error] = std::from_chars(text, end, value, std::chars_format::scientific);
    if (error == std::errc::result_out_of_range) {
        // The decimal exponent of the leading digit tells an overflow from a value too small to hold.
        const int64_t leading = number.exponent + static_cast<int64_t>(number.count) - 1;
        if (leading <= 0) return number.negative ? -0.0 : 0.0;
        // The largest double written with 15 significant digits, as texts of earlier versions hold it,
        // rounds up past the range: up to that text the value is the largest double.
        constexpr std::string_view kLargestIn15Digits = "179769313486232";
        std::string digits(number.digits, number.count);
        std::string largest(kLargestIn15Digits);
        digits.resize(std::max(digits.size(), largest.size()), '0');
        largest.resize(digits.size(), '0');
        if (leading != 308 || digits > largest) return std::nullopt;
        const double largestDouble = std::numeric_limits<double>::max();
        return number.negative ? -largestDouble : largestDouble;
    }
    if (error != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Exact: digits x 10^(exponent + 4) rounded to an integer, halves to even.
std::optional<TCurrency> DecimalToCurrency(const TDecimalNumber& number) {
    if (number.count == 0) return 0;  // zero with any exponent
    const int64_t shift = number.exponent + 4;
    const uint64_t limit = number.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    // Digits that stay in the integer, and the rounding taken from the ones dropped.
    const int64_t kept = static_cast<int64_t>(number.count) + std::min<int64_t>(shift, 0);
    if (kept > 19 || (shift > 0 && kept + shift > 19)) return std::nullopt;  // at least 10^19 > 2^63
    unsigned __int128 magnitude = 0;
    for (int64_t i = 0; i < kept; ++i)
        magnitude = magnitude * 10 + static_cast<unsigned>(number.digits[i] - '0');
    for (int64_t i = 0; i < shift; ++i) magnitude *= 10;
    if (kept >= 0 && kept < static_cast<int64_t>(number.count)) {
        const int first = number.digits[kept] - '0';
        const bool more = kept + 1 < static_cast<int64_t>(number.count);  // trailing zeros are gone
        if (first > 5 || (first == 5 && (more || (magnitude & 1) != 0))) ++magnitude;
    }
    if (magnitude > limit) return std::nullopt;
    const auto bits = static_cast<uint64_t>(magnitude);
    return number.negative ? static_cast<TCurrency>(0 - bits) : static_cast<TCurrency>(bits);
}

std::optional<double> ReadFloat(std::string_view text, char pointA, char pointB) {
    TDecimalNumber number;
    if (!ScanDecimalNumber(text, pointA, pointB, number)) return std::nullopt;
    return DecimalToFloat(number);
}

std::optional<TCurrency> ReadCurrency(std::string_view text, char pointA, char pointB) {
    TDecimalNumber number;
    if (!ScanDecimalNumber(text, pointA, pointB, number)) return std::nullopt;
    return DecimalToCurrency(number);
}

char UserDecimalSeparator() { return platform::FormatSettings().DecimalSeparator; }

// Writes the digits of value (0 to 99) with two characters.
char* PutTwoDigits(char* out, int value) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// The date form into out (10 characters); false for a day number without a date.
bool PutDate(int32_t date, char* out) {
    const auto civil = DecodeDate(date);
    if (!civil) return false;
    out = PutTwoDigits(out, civil->year / 100);
    out = PutTwoDigits(out, civil->year % 100);
    *out++ = '-';
    out = PutTwoDigits(out, civil->month);
    *out++ = '-';
    PutTwoDigits(out, civil->day);
    return true;
}

// The time form appended to out; false for a value outside a day.
bool AppendTime(uint8_t hour24, int32_t time, std::string& out) {
    const auto clock = DecodeTime(time);
    if (!clock) return false;
    char text[24];
    char* end = text;
    int hour = clock->hour;
    if (hour24 != 1) {
        if (hour == 0)
            hour = 12;
        else if (hour > 12)
            hour -= 12;
    }
    end = PutTwoDigits(end, hour);
    *end++ = ':';
    end = PutTwoDigits(end, clock->minute);
    if (clock->second != 0) {
        *end++ = ':';
        end = PutTwoDigits(end, clock->second);
        if (clock->msec != 0) {
            *end++ = '.';
            end = std::to_chars(end, text + sizeof text, clock->msec).ptr;
        }
    }
    if (hour24 != 1) {
        const char* marker = clock->hour >= 12 ? " PM" : " AM";
        end = std::copy(marker, marker + 3, end);
    }
    out.append(text, end);
    return true;
}

std::string Formatted(std::string_view format, std::initializer_list<std::string_view> arguments) {
    std::string message;
    auto argument = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            argument != arguments.end()) {
            message += *argument++;
            ++i;
        } else {
            message += format[i];
        }
    }
    return message;
}

[[noreturn]] void RaiseNoText(std::string_view what) { RaiseConvertError(kNoTextMessage, {what}); }

// The general number form into out (at most 24 characters) with `point` as the decimal point: the value
// rounded correctly to 15 significant digits, or with shortest the fewest digits (at most 17) that read
// back as the same double. The caller keeps NaNs and infinities away.
size_t PutFloat(double value, char point, char* out, bool shortest = false) {
    if (value == 0) {
        out[0] = '0';
        return 1;
    }
    // Most stored values are amounts with at most two decimals. When the value is the double nearest to
    // the decimal k/100 (division is correctly rounded, so k / 100.0 == value says exactly that), those
    // digits read back as the value, and no text with fewer digits does: a shorter one is another multiple
    // of 0.01, and below 1e12 doubles lie far closer together than 0.01, so it is another double. Both
    // ways then give the digits of k without trailing zeros, which stay below 15 digits, in the plain
    // layout; printing them from k skips the general conversion.
    if (std::fabs(value) < 1e12) {
        const double scaled = value * 100;
        const int64_t cents = static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        if (static_cast<double>(cents) / 100 == value) {
            char* o = out;
            uint64_t magnitude = static_cast<uint64_t>(cents);
            if (cents < 0) {
                *o++ = '-';
                magnitude = 0 - magnitude;
            }
            o = std::to_chars(o, o + 20, magnitude / 100).ptr;
            const auto fraction = static_cast<unsigned>(magnitude % 100);
            if (fraction != 0) {
                *o++ = point;
                *o++ = static_cast<char>('0' + fraction / 10);
                if (fraction % 10 != 0) *o++ = static_cast<char>('0' + fraction % 10);
            }
            return static_cast<size_t>(o - out);
        }
    }
    // d.ddde+x
    char scientific[40];
    char* const last = scientific + sizeof scientific;
    // For a normal double, the shortest digits that read back as the value, when there are at most 15 of
    // them, are also the value rounded to 15 digits (then padded with zeros, which are dropped below):
    // the value lies within half a unit of its last binary place of them, far less than half a step of
    // 15 digits. (A subnormal double has fewer binary places, so its shortest digits can be far off.)
    // Finding them costs a fraction of a correctly rounded 15-digit conversion, and most stored values
    // have few digits.
    const bool normal = std::fabs(value) >= std::numeric_limits<double>::min();
    const char* end = shortest || normal
                          ? std::to_chars(scientific, last, value, std::chars_format::scientific).ptr
                          : std::to_chars(scientific, last, value, std::chars_format::scientific, 14).ptr;
    if (!shortest && normal) {
        const char* mantissa = scientific + (scientific[0] == '-' ? 1 : 0);
        const ptrdiff_t length = std::find(mantissa, end, 'e') - mantissa;  // "d" or "d.ddd"
        const ptrdiff_t digits = length > 1 ? length - 1 : length;
        if (digits > 15) end = std::to_chars(scientific, last, value, std::chars_format::scientific, 14).ptr;
    }
    const char* p = scientific;
    char* o = out;
    if (*p == '-') *o++ = *p++;
    char digits[17];
    size_t count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    while (count > 1 && digits[count - 1] == '0') --count;

    if (exponent >= -4 && exponent <= 14) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = point;
            for (int i = -1; i > exponent; --i) *o++ = '0';
            o = std::copy(digits, digits + count, o);
        } else {
            const size_t integerDigits = static_cast<size_t>(exponent) + 1;
            for (size_t i = 0; i < integerDigits; ++i) *o++ = i < count ? digits[i] : '0';
            if (count > integerDigits) {
                *o++ = point;
                o = std::copy(digits + integerDigits, digits + count, o);
            }
        }
    } else {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = point;
            o = std::copy(digits + 1, digits + count, o);
        }
        *o++ = 'E';
        o = std::to_chars(o, o + 8, exponent).ptr;
    }
    return static_cast<size_t>(o - out);
}

size_t PutCurrency(TCurrency value, char point, char* out) {
    char* o = out;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *o++ = '-';
        magnitude = 0 - magnitude;
    }
    o = std::to_chars(o, o + 20, magnitude / 10000).ptr;
    uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        *o++ = point;
        int places = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        for (int i = places - 1; i >= 0; --i) {
            o[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        o += places;
    }
    return static_cast<size_t>(o - out);
}

std::string FloatText(double value, char point, bool shortest = false) {
    if (!std::isfinite(value)) RaiseNoText(std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity");
    char text[32];
    return std::string(text, PutFloat(value, point, text, shortest));
}

std::atomic<int32_t> pinnedCurrentDate{0};

}  // namespace

void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> arguments) {
    throw EConvertError(Formatted(format, arguments));
}

// ---- Writers ----

std::string DateToSQLText(int32_t date) {
    char text[10];
    if (!PutDate(date, text)) RaiseNoText("Day number " + std::to_string(date));
    return std::string(text, sizeof text);
}

std::string TimeToSQLText(uint8_t hour24, int32_t time) {
    std::string text;
    if (!AppendTime(hour24, time, text)) RaiseNoText("Time value " + std::to_string(time));
    return text;
}

std::string TimeStampToSQLText(uint8_t hour24, double timestamp) {
    const auto parts = SplitTimestamp(timestamp);
    char date[10];
    if (!parts || !PutDate(parts->date, date)) {
        char number[32];
        const auto end = std::to_chars(number, number + sizeof number, timestamp).ptr;
        RaiseNoText("Timestamp " + std::string(number, end));
    }
    std::string text(date, sizeof date);
    text += ' ';
    AppendTime(hour24, parts->time, text);
    return text;
}

std::string BooleanToSQLText(uint16_t flag) { return flag != 0 ? "True" : "False"; }

std::string FloatToSQLText(double value) { return FloatText(value, '.'); }

std::string CurrencyToSQLText(TCurrency value) { return FormatCurrencyWithSeparator('.', value); }

// ---- Readers ----

std::optional<int32_t> TryTextToDate(std::string_view text) { return ReadDate(ReaderInput(text)); }
std::optional<int32_t> TryTextToTime(std::string_view text) { return ReadTime(ReaderInput(text)); }
std::optional<double> TryTextToTimeStamp(std::string_view text) { return ReadTimeStamp(ReaderInput(text)); }
std::optional<uint16_t> TryTextToBoolean(std::string_view text) { return ReadBoolean(ReaderInput(text)); }

std::optional<int64_t> TryTextToLargeInt(std::string_view text) {
    int64_t value = 0;
    if (!ReadDecimalInteger(ReaderInput(text), value)) return std::nullopt;
    return value;
}

int32_t SQLTextToDate(std::string_view text) {
    const auto value = TryTextToDate(text);
    if (!value) RaiseConvertError(kInvalidDateMessage, {ReaderInput(text)});
    return *value;
}

int32_t SQLTextToTime(std::string_view text) {
    const auto value = TryTextToTime(text);
    if (!value) RaiseConvertError(kInvalidTimeMessage, {ReaderInput(text)});
    return *value;
}

double SQLTextToTimeStamp(std::string_view text) {
    const auto value = TryTextToTimeStamp(text);
    if (!value) RaiseConvertError(kInvalidTimeStampMessage, {ReaderInput(text)});
    return *value;
}

uint16_t SQLTextToBoolean(std::string_view text) {
    const auto value = TryTextToBoolean(text);
    if (!value) RaiseConvertError(kInvalidBooleanMessage, {ReaderInput(text)});
    return *value;
}

double SQLTextToFloat(std::string_view text) { return ParseFloatWithSeparator(text, '.'); }

TCurrency SQLTextToCurrency(std::string_view text) { return ParseCurrencyWithSeparator(text, '.'); }

int32_t SQLTextToInteger(std::string_view text) {
    const auto value = TryTextToLargeInt(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        RaiseConvertError(kInvalidIntegerMessage, {ReaderInput(text)});
    }
    return static_cast<int32_t>(*value);
}

int64_t SQLTextToLargeInt(std::string_view text) {
    const auto value = TryTextToLargeInt(text);
    if (!value) RaiseConvertError(kInvalidIntegerMessage, {ReaderInput(text)});
    return *value;
}

// ---- Tests ----

bool IsDateText(std::string_view text) { return TryTextToDate(text).has_value(); }
bool IsTimeText(std::string_view text) { return TryTextToTime(text).has_value(); }
bool IsTimeStampText(std::string_view text) { return TryTextToTimeStamp(text).has_value(); }
bool IsBooleanText(std::string_view text) { return TryTextToBoolean(text).has_value(); }
bool IsFloatText(std::string_view text) { return TryParseFloatWithSeparator(text, '.').has_value(); }
bool IsCurrencyText(std::string_view text) { return TryParseCurrencyWithSeparator(text, '.').has_value(); }

namespace {
bool IsIntegerTextInRange(std::string_view text, int64_t low, int64_t high) {
    const auto value = TryTextToLargeInt(text);
    return value && *value >= low && *value <= high;
}
}  // namespace

bool IsSmallIntText(std::string_view text) { return IsIntegerTextInRange(text, INT16_MIN, INT16_MAX); }
bool IsIntegerText(std::string_view text) { return IsIntegerTextInRange(text, INT32_MIN, INT32_MAX); }
bool IsWordText(std::string_view text) { return IsIntegerTextInRange(text, 0, UINT16_MAX); }
bool IsLargeIntText(std::string_view text) { return TryTextToLargeInt(text).has_value(); }

// ---- Numbers with a caller-given separator ----

std::optional<double> TryParseFloatWithSeparator(std::string_view text, char separator) {
    return ReadFloat(ReaderInput(text), separator, UserDecimalSeparator());
}

std::optional<TCurrency> TryParseCurrencyWithSeparator(std::string_view text, char separator) {
    return ReadCurrency(ReaderInput(text), separator, UserDecimalSeparator());
}

double ParseFloatWithSeparator(std::string_view text, char separator) {
    const auto value = TryParseFloatWithSeparator(text, separator);
    if (!value) RaiseConvertError(kInvalidNumberMessage, {ReaderInput(text)});
    return *value;
}

TCurrency ParseCurrencyWithSeparator(std::string_view text, char separator) {
    const auto value = TryParseCurrencyWithSeparator(text, separator);
    if (!value) RaiseConvertError(kInvalidNumberMessage, {ReaderInput(text)});
    return *value;
}

std::string FormatFloatWithSeparator(char separator, double value) {
    return FloatText(value, separator, true);
}

std::string FormatCurrencyWithSeparator(char separator, TCurrency value) {
    char text[32];
    return std::string(text, PutCurrency(value, separator, text));
}

// ---- Today ----

int32_t CurrentDate() {
    if (const int32_t pinned = pinnedCurrentDate.load(std::memory_order_relaxed); pinned != 0) return pinned;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return kDayNumber18991230;
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int32_t CurrentTimeOfDay() {
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto msecs = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(msecs));
}

TScopedCurrentDate::TScopedCurrentDate(int32_t date) : saved_(pinnedCurrentDate.exchange(date)) {}

TScopedCurrentDate::~TScopedCurrentDate() { pinnedCurrentDate.store(saved_); }

}  // namespace korvel
