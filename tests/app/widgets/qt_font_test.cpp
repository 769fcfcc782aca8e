/*
 * Turns font specs into QFonts with ToQFont and compares family, point size and the four style
 * flags.
 */
#include "app/widgets/qt_font.h"

#include <gtest/gtest.h>

namespace marketly {
namespace {

// Each style reaches the QFont on its own, so that a swapped pair shows.
TEST(QtFontTest, CarriesFamilySizeAndEachStyle) {
    // The first spec has no style set and the others have one each, so a flag that is always on
    // fails as well.
    const TFontSpec specs[] = {
        {"Tahoma", 8, false, false, false, false},      {"Arial", 12, true, false, false, false},
        {"Arial", 9, false, true, false, false},        {"Courier New", 10, false, false, true, false},
        {"Courier New", 11, false, false, false, true},
    };
    for (const TFontSpec& spec : specs) {
        SCOPED_TRACE(FontToString(spec));
        const QFont font = ToQFont(spec);
        // QFont::family() returns the family asked for, not the one the system substitutes, so
        // these fonts need not be installed.
        EXPECT_EQ(font.family(), QString::fromStdString(spec.name));
        EXPECT_EQ(font.pointSize(), spec.size);
        EXPECT_EQ(font.bold(), spec.bold);
        EXPECT_EQ(font.italic(), spec.italic);
        EXPECT_EQ(font.underline(), spec.underline);
        EXPECT_EQ(font.strikeOut(), spec.strikeOut);
    }
}

}  // namespace
}  // namespace marketly
