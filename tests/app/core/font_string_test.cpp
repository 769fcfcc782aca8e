/*
 * Checks the text form of fonts and colours, and how TSettingsFile keeps fonts in an ini file. The
 * form is name, size, four style digits and colour, joined by commas; FontToString writes it and
 * StringToFont reads it back. Text that does not convert throws there, while ReadFont keeps the
 * font it was given.
 */
#include "app/core/font_string.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/core/settings_file.h"
#include "platform/base/exceptions.h"
#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

TEST(FontStringTest, FormatAndColours) {
    EXPECT_EQ(FontToString(TFontSpec{}), "Tahoma,8,0000,clWindowText");
    // The four flags become the digits 0101 in the order they are declared. This colour has no
    // name, so it is written as $ and eight hex digits.
    TFontSpec font{"Arial", 12, false, true, false, true, 0x00FF8000};
    EXPECT_EQ(FontToString(font), "Arial,12,0101,$00FF8000");
    EXPECT_EQ(ColorToString(0x0000FF), "clRed");
    EXPECT_EQ(StringToColor("CLRED"), 0x0000FF);
    EXPECT_EQ(StringToColor("15780518"), 15780518);
    // This value does not fit a positive signed 32-bit integer, yet must come out equal to the
    // constant.
    EXPECT_EQ(StringToColor("$FF000005"), kClWindow);
    EXPECT_FALSE(StringToColor("reddish"));
}

TEST(FontStringTest, Parse) {
    TFontSpec font;
    StringToFont("Tahoma,10,1010,clRed", font);
    EXPECT_EQ(font, (TFontSpec{"Tahoma", 10, true, false, true, false, 0x0000FF}));
    StringToFont("Courier New,9,0001,$00123456", font);
    EXPECT_EQ(font, (TFontSpec{"Courier New", 9, false, false, false, true, 0x00123456}));

    struct Bad {
        const char* text;
        const char* message;
    };
    // Text with a part missing, or with two style digits for four, gets the general message; a
    // size or colour that does not read is named in its own.
    const Bad bad[] = {
        {"Tahoma", "Invalid string to font conversion"},
        {"Tahoma,10", "Invalid string to font conversion"},
        {"Tahoma,10,10,clRed", "Invalid string to font conversion"},
        {"Tahoma,10,1010", "Invalid string to font conversion"},
        {"Tahoma,ten,1010,clRed", "'ten' is not a valid integer value"},
        {"Tahoma,10,1010,reddish", "'reddish' is not a valid color value"},
    };
    for (const Bad& b : bad) {
        TFontSpec target;
        try {
            StringToFont(b.text, target);
            ADD_FAILURE() << b.text;
        } catch (const platform::EConvertError& e) {
            EXPECT_EQ(e.Message(), b.message) << b.text;
        }
    }
}

TEST(IniPlusTest, ReadFontFallsBackAndEveryUseRewritesTheFile) {
    testing_support::TTempFolder folder;
    const std::string name = folder / "marketly.ini";
    // Binary mode keeps the line ends as written, for the comparison byte by byte below. Font has
    // only two style digits, so it cannot convert; TitleFont can.
    std::ofstream(name, std::ios::binary)
        << "[Main]\nFont=Tahoma,10,10,clRed\nTitleFont=Arial,11,1000,clBlue\n";
    TFontSpec font{"Verdana", 9, false, false, false, false, 0x000000};
    TFontSpec title;
    {
        TSettingsFile ini(name);
        ini.ReadFont("Main", "Font", font);
        // Section and key are found whatever their case, and the file keeps its own spelling of
        // both.
        ini.ReadFont("main", "titlefont", title);
        ini.WriteFont("Main", "Other", TFontSpec{});
    }
    // A value that does not convert leaves the font as it was.
    EXPECT_EQ(font, (TFontSpec{"Verdana", 9, false, false, false, false, 0x000000}));
    EXPECT_EQ(title, (TFontSpec{"Arial", 11, true, false, false, false, 0xFF0000}));
    std::stringstream bytes;
    bytes << std::ifstream(name, std::ios::binary).rdbuf();
    // The Font text that did not convert is still there unchanged; reading does not replace it
    // with the fallback.
    EXPECT_EQ(bytes.str(),
              "[Main]\nFont=Tahoma,10,10,clRed\nTitleFont=Arial,11,1000,clBlue\nOther=Tahoma,8,0000,"
              "clWindowText\n");
    // Only reading still writes the file, creating it when it was missing.
    { TSettingsFile created(folder / "new.ini"); }
    EXPECT_TRUE(std::ifstream(folder / "new.ini").good());
}

}  // namespace
}  // namespace marketly
