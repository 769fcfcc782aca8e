// Fonts and colours as the settings file stores them. A font string is
//   name,points,BIUS,colour
// with BIUS four digits "1" or "0" (bold, italic, underline, strike-out) and
// the colour as its identifier ("clWindowText") or "$" and eight hexadecimal
// digits. A colour value holds red in its lowest byte, green in the second
// and blue in the third; system colours have the top byte 0xFF and the
// system colour's index in the lowest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marketly {

using TColor = int32_t;

constexpr TColor kClWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor kClWindow = static_cast<TColor>(0xFF000005);
constexpr TColor kClHighlight = static_cast<TColor>(0xFF00000D);
constexpr TColor kClHighlightText = static_cast<TColor>(0xFF00000E);

// The identifier of a colour that has one ("clRed"), else "$" and 8 hex digits.
std::string ColorToString(TColor color);
// A colour identifier (any case) or a number ("$00FF8000", "255"); nothing
// for any other text.
std::optional<TColor> StringToColor(std::string_view text);

// The font of a grid or a printout, as a window applies it.
struct TFontSpec {
    std::string name = "Tahoma";
    int size = 8;  // points
    bool bold = false, italic = false, underline = false, strikeOut = false;
    TColor color = kClWindowText;

    bool operator==(const TFontSpec&) const = default;
};

std::string FontToString(const TFontSpec& font);

// Sets the font from a font string. Raises EConvertError "Invalid string to
// font conversion" when the text has no first or second comma, or its third
// comma is not the fifth character after the second; a size that is not an
// integer or a colour that is neither an identifier nor a number raises
// EConvertError too. Name and size are set before the later checks, so a
// failing text can leave the font partly changed.
void StringToFont(std::string_view text, TFontSpec& font);

}  // namespace marketly
