/*
 * Converts colours and fonts to settings text and back. One table of identifiers serves both
 * directions: ColorToString searches it by value and StringToColor by name, and each turns to
 * numbers when the table has no match. The font functions use these two for the last part of a
 * font string, and StringToFont writes into the caller's font and reports bad text by exception.
 */
#include "app/core/font_string.h"

#include <cstdio>

#include "platform/base/exceptions.h"
#include "platform/settings/ini_file.h"
#include "platform/text/ascii_text.h"

namespace marketly {

namespace {

struct TColorName {
    TColor value;
    const char* name;
};

// Index 8 gives 0xFF000008, the value of kClWindowText. The bits are joined as unsigned because
// the top byte reaches the sign bit of TColor.
constexpr TColor System(int index) { return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index)); }

// The colour identifiers a stored setting may hold.
constexpr TColorName kColorNames[] = {
    {0x000000, "clBlack"},
    {0x000080, "clMaroon"},
    {0x008000, "clGreen"},
    {0x008080, "clOlive"},
    {0x800000, "clNavy"},
    {0x800080, "clPurple"},
    {0x808000, "clTeal"},
    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},
    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},
    {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},
    {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"},
    {0xF0CAA6, "clSkyBlue"},
    {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},
    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
    {System(0), "clScrollBar"},
    {System(1), "clBackground"},
    {System(2), "clActiveCaption"},
    {System(3), "clInactiveCaption"},
    {System(4), "clMenu"},
    {System(5), "clWindow"},
    {System(6), "clWindowFrame"},
    {System(7), "clMenuText"},
    {System(8), "clWindowText"},
    {System(9), "clCaptionText"},
    {System(10), "clActiveBorder"},
    {System(11), "clInactiveBorder"},
    {System(12), "clAppWorkSpace"},
    {System(13), "clHighlight"},
    {System(14), "clHighlightText"},
    {System(15), "clBtnFace"},
    {System(16), "clBtnShadow"},
    {System(17), "clGrayText"},
    {System(18), "clBtnText"},
    {System(19), "clInactiveCaptionText"},
    {System(20), "clBtnHighlight"},
    {System(21), "cl3DDkShadow"},
    {System(22), "cl3DLight"},
    {System(23), "clInfoText"},
    {System(24), "clInfoBk"},
    {System(26), "clHotLight"},
    {System(27), "clGradientActiveCaption"},
    {System(28), "clGradientInactiveCaption"},
    {System(29), "clMenuHighlight"},
    {System(30), "clMenuBar"},
};

[[noreturn]] void InvalidFontString() { throw platform::EConvertError("Invalid string to font conversion"); }

}  // namespace

std::string ColorToString(TColor color) {
    for (const TColorName& entry : kColorNames)
        if (entry.value == color) return entry.name;
    char text[16];
    // Padding to eight digits keeps the top byte visible: 0x123456 is written as "$00123456".
    std::snprintf(text, sizeof text, "$%08X", static_cast<uint32_t>(color));
    return text;
}

std::optional<TColor> StringToColor(std::string_view text) {
    for (const TColorName& entry : kColorNames)
        if (platform::EqualsIgnoringAsciiCase(entry.name, text)) return entry.value;
    const std::optional<int64_t> value = platform::ParseSettingsInteger(text);
    // The range covers signed and unsigned readings of 32 bits, so -16777208 and 4278190088 both
    // end as 0xFF000008.
    if (!value || *value < INT32_MIN || *value > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<TColor>(static_cast<uint32_t>(*value));
}

// A default TFontSpec gives "Tahoma,8,0000,clWindowText". The name must hold no comma, because
// StringToFont ends it at the first one.
std::string FontToString(const TFontSpec& font) {
    return font.name + "," + std::to_string(font.size) + "," + (font.bold ? "1" : "0") +
           (font.italic ? "1" : "0") + (font.underline ? "1" : "0") + (font.strikeOut ? "1" : "0") + "," +
           ColorToString(font.color);
}

void StringToFont(std::string_view text, TFontSpec& font) {
    const size_t first = text.find(',');
    if (first == std::string_view::npos) InvalidFontString();
    const size_t second = text.find(',', first + 1);
    if (second == std::string_view::npos) InvalidFontString();
    const std::string_view sizeText = text.substr(first + 1, second - first - 1);
    const std::optional<int64_t> size = platform::ParseSettingsInteger(sizeText);
    // The font is still untouched here, so a bad size leaves it as it was.
    if (!size || *size < INT32_MIN || *size > INT32_MAX)
        throw platform::EConvertError("'" + std::string(sizeText) + "' is not a valid integer value");
    font.name = std::string(text.substr(0, first));
    font.size = static_cast<int>(*size);
    // The style is exactly four digits: the third comma follows them.
    if (second + 5 >= text.size() || text[second + 5] != ',') InvalidFontString();
    // In "Tahoma,8,1000,clRed" the second comma is at 8, the style at 9 to 12, the third comma at
    // 13, and the colour takes everything from 14 on.
    const std::string_view style = text.substr(second + 1, 4);
    const std::string_view colorText = text.substr(second + 6);
    // The colour is converted before the style is stored, so a bad one leaves the old style and
    // colour in place.
    const std::optional<TColor> color = StringToColor(colorText);
    if (!color) throw platform::EConvertError("'" + std::string(colorText) + "' is not a valid color value");
    // Any character other than "1" switches its style off.
    font.bold = style[0] == '1';
    font.italic = style[1] == '1';
    font.underline = style[2] == '1';
    font.strikeOut = style[3] == '1';
    font.color = *color;
}

}  // namespace marketly
