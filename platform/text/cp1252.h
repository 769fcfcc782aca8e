// Windows-1252, the engine's single-byte character set, and its conversion
// to and from Unicode. Engine text (values, names, expressions, SQL) is
// always Windows-1252 bytes; conversion happens only at the edges: file
// names handed to the system, the user interface, and ICU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Unicode code point of a byte. The five bytes Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// value, so every byte round-trips.
char32_t Cp1252ToUnicode(uint8_t byte);

// The byte of a code point, or '?' when Windows-1252 cannot hold it.
uint8_t UnicodeToCp1252(char32_t codePoint);

// Whole-text conversions. Invalid UTF-8 sequences become '?'.
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);

// The same in UTF-16, the form of the user interface's texts. A surrogate pair is one character
// ('?': Windows-1252 holds nothing beyond the Basic Multilingual Plane); an unpaired surrogate is '?'.
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Utf16ToCp1252(std::u16string_view text);

}  // namespace platform
