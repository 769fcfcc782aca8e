#include "platform/data/number_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

bool ParseInt64(std::string_view text, int64_t& result) {
    text = TrimBlanksAndTabs(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    result = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

int32_t StrToInt(std::string_view text) {
    int64_t value = 0;
    if (!ParseInt64(text, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return static_cast<int32_t>(value);
}

int64_t StrToInt64(std::string_view text) {
    int64_t value = 0;
    if (!ParseInt64(text, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
    const auto invalid = [&] {
        return EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    };
    const std::string_view trimmed = TrimBlanksAndTabs(text);
    // Rewritten into the C locale's form, checking the shape on the way.
    std::string c;
    bool digits = false;
    bool point = false;
    bool exponent = false;
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const char ch = trimmed[i];
        if (ch >= '0' && ch <= '9') {
            digits = true;
            c += ch;
        } else if ((ch == '-' || ch == '+') && (i == 0 || c.back() == 'E')) {
            c += ch;
        } else if (ch == settings.DecimalSeparator && !point && !exponent) {
            point = true;
            c += '.';
        } else if ((ch == 'e' || ch == 'E') && digits && !exponent) {
            exponent = true;
            digits = false;
            c += 'E';
        } else {
            throw invalid();
        }
    }
    if (!digits) throw invalid();
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(c.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0)) throw invalid();
    return value;
}

namespace {

// The general form of "%.15g" from a value's significant digits (no leading or trailing zeros) and the
// power of ten of the first: the exponent form below 1E-4 and from 1E15 on, else plain digits.
std::string GeneralText(bool negative, std::string_view digits, int exponent, char decimalSeparator) {
    std::string text;
    text.reserve(digits.size() + 8);
    if (negative) text += '-';
    if (exponent < -4 || exponent >= 15) {
        text += digits.front();
        if (digits.size() > 1) {
            text += decimalSeparator;
            text += digits.substr(1);
        }
        text += 'E';
        text += std::to_string(exponent);
    } else if (exponent >= 0) {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        text += digits.substr(0, whole);
        if (digits.size() < whole) text.append(whole - digits.size(), '0');
        if (digits.size() > whole) {
            text += decimalSeparator;
            text += digits.substr(whole);
        }
    } else {
        text += '0';
        text += decimalSeparator;
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text += digits;
    }
    return text;
}

// Splits to_chars' scientific text ("-1.25e-07") into sign, significant digits without the trailing
// zeros, and the exponent.
void SplitScientific(std::string_view text, bool& negative, std::string& digits, int& exponent) {
    negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const size_t e = text.find('e');
    digits.clear();
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string_view power = text.substr(e + 1);
    if (power.front() == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
}

}  // namespace

std::string FloatToStr(double value, const TFormatSettings& settings) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    // The text of "%.15G" in the C locale, without the formatted-output machinery (a grid asks for it
    // for every number it paints). The shortest digits that read back as the value, when there are at
    // most fifteen, are the fifteen-digit rounding itself: the value lies within half a unit of its
    // last place of them, far less than half a unit of the fifteenth digit. Longer ones, and those of a
    // subnormal value (whose last place is no longer that small), need the slower conversion with the
    // precision.
    char buffer[64];
    std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    bool negative = false;
    std::string digits;
    int exponent = 0;
    SplitScientific(std::string_view(buffer, static_cast<size_t>(written.ptr - buffer)), negative, digits,
                    exponent);
    if (digits.size() > 15 || std::fabs(value) < std::numeric_limits<double>::min()) {
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
        SplitScientific(std::string_view(buffer, static_cast<size_t>(written.ptr - buffer)), negative, digits,
                        exponent);
    }
    return GeneralText(negative, digits, exponent, settings.DecimalSeparator);
}

}  // namespace platform
