// Small facts and arithmetic the storage layers share: path delimiter
// texts, rounding up and buffer sizing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvel {

// The delimiter the engine adds and splits paths on ('/' on this system),
// the other one it accepts in names, the drive delimiter and the extension
// separator.
inline constexpr std::string_view PathDelimiterText = "/";
inline constexpr std::string_view AltPathDelimiterText = "\\";
inline constexpr std::string_view DriveDelimiterText = ":";
inline constexpr std::string_view ExtensionSeparator = ".";

// a when a is a multiple of b, else the next multiple of b above a.
// b must be positive.
int64_t RoundUpToMultiple(int64_t a, int64_t b);

// Sets a buffer to a new size: larger sizes grow it with zero bytes; smaller
// ones shrink it only when asked; 0 or below frees it.
void ResizeBuffer(std::vector<uint8_t>& buffer, int64_t newSize, bool allowShrink);

}  // namespace korvel
