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

std::string FloatToStr(double value, const TFormatSettings& settings) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Fifteen significant digits in the general form: to_chars with a precision is the "%.15g" conversion
    // of the C locale, digit for digit, without the formatted-output machinery (a grid reads this for
    // every number it paints). Its trailing zeros and a point with nothing after it are already gone.
    char buffer[64];
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string_view mantissa(buffer, static_cast<size_t>(written.ptr - buffer));
    std::string_view exponent;
    if (const size_t e = mantissa.find('e'); e != std::string_view::npos) {
        exponent = mantissa.substr(e + 1);
        mantissa = mantissa.substr(0, e);
    }
    if (mantissa == "-0") mantissa = "0";
    std::string text(mantissa);
    if (const size_t point = text.find('.'); point != std::string::npos)
        text[point] = settings.DecimalSeparator;
    if (!exponent.empty()) {
        // "e+20" is written "E20", "e-07" "E-7": the sign only when negative, no leading zeros.
        text += 'E';
        if (exponent.front() == '-') text += '-';
        if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
        while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
        text += exponent;
    }
    return text;
}

}  // namespace platform
