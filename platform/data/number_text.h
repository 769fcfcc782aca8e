// Numbers to and from engine text with the settings' decimal separator: the
// conversions fields and variants share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale/format_settings.h"

namespace platform {

// An optional sign and decimal digits, blanks around allowed. Raises EConvertError
// "'%s' is not a valid integer value", also for a value outside the type.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

// An optional sign, digits with one decimal separator, an optional exponent ("E-3"); blanks around
// allowed. Raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view text, const TFormatSettings& settings = FormatSettings());

// The shortest of 15 significant digits: "12.5", "3", "1E20", "-1.5E-7".
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings());

}  // namespace platform
