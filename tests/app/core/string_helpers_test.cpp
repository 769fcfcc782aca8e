/*
 * Checks the small text functions: cutting, searching, splitting, trimming, quoting and cleaning
 * up numbers. Positions and piece numbers count from 1, and a search that finds nothing returns 0.
 * Requests outside the text mostly give an empty result instead of an error.
 */
#include "app/core/string_helpers.h"

#include <gtest/gtest.h>

#include "app/core/number_text.h"
#include "app/core/separator_parser.h"

namespace marketly {
namespace {

TEST(StringHelpersTest, TakeLeftRightMid) {
    // A count longer than the text gives nothing, not the whole text; TakeRight does the same.
    EXPECT_EQ(TakeLeft("abc", 5), "");
    EXPECT_EQ(TakeLeft("abc", 2), "ab");
    EXPECT_EQ(TakeLeft("abc", 0), "");
    EXPECT_EQ(TakeRight("abc", 2), "bc");
    EXPECT_EQ(TakeRight("abc", 4), "");
    EXPECT_EQ(TakeMid("abcdef", 0, 2), "ab");  // the start is clamped to 1
    EXPECT_EQ(TakeMid("abcdef", 5, 3), "");    // runs past the end
    EXPECT_EQ(TakeMid("abcdef", 5, 2), "ef");
    EXPECT_EQ(TakeMid("abcdef", 9, 1), "f");  // the start is clamped to the last character
    EXPECT_EQ(TakeMid("abcdef", 2, -1), "");
    // Adding the start to this count would overflow an int; the result must still be empty, as for
    // other counts past the end.
    EXPECT_EQ(TakeMid("abcdef", 2, 2147483647), "");
    EXPECT_EQ(TakeMid("", 1, 0), "");
    EXPECT_EQ(ClampInt(-5, 1, 6), 1);
    EXPECT_EQ(ClampInt(9, 1, 6), 6);
    EXPECT_EQ(ClampInt(3, 1, 6), 3);
}

TEST(StringHelpersTest, OccurrencesNeverOverlap) {
    // The search goes on behind each match, so "aaaa" holds "aa" at 1 and 3 but not at 2.
    EXPECT_EQ(CountOf("aaaa", "aa"), 2);
    EXPECT_EQ(CountOf("abc", "x"), 0);
    EXPECT_EQ(PosNth("aaaa", "aa", 2), 3);
    EXPECT_EQ(PosNth("aaaa", "aa", 3), 0);
    EXPECT_EQ(PosNth("a;b", ";", 0), 0);
    // Only the separator asked for goes; an occurrence that does not exist leaves the text as it
    // was.
    EXPECT_EQ(DeleteNth("a;b;c", ";", 2), "a;bc");
    EXPECT_EQ(DeleteNth("Store= Ascending", "= Ascending", 1), "Store");
    EXPECT_EQ(DeleteNth("a;b", ";", 4), "a;b");
    EXPECT_EQ(ReplaceAll("\"Store= ASC\"", "\"", ""), "Store= ASC");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // replacements are not scanned again
    // The position handed back lies just behind the match: start 2 plus length 1 is 3.
    int after = 0;
    EXPECT_TRUE(MatchAt("x=1", "=", 2, &after));
    EXPECT_EQ(after, 3);
    EXPECT_FALSE(MatchAt("x=1", "=", 3));
    EXPECT_FALSE(MatchAt("x=1", "=1x", 2));
}

TEST(StringHelpersTest, Pieces) {
    struct Case {
        const char* text;
        const char* separator;
        int n;
        const char* expected;
    };
    // Empty pieces count, so in "a;;b" the b is the third. A number of 0 or past the last piece
    // gives an empty text, which cannot be told from an empty piece.
    const Case cases[] = {
        {"x=1", "=", 2, "1"},          {"abc", ";", 1, "abc"}, {"a;;b", ";", 2, ""}, {"a;;b", ";", 3, "b"},
        {"a;;b", ";", 1, "a"},         {"", ";", 1, ""},       {"a;b", ";", 0, ""},  {"a;b;", ";", 3, ""},
        {"ab::cd::ef", "::", 3, "ef"}, {"a;b", ";", 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Piece(c.text, c.separator, c.n), c.expected) << c.text << " " << c.n;
}

TEST(StringHelpersTest, TrimTextAndQuotedSql) {
    // Blanks and control characters go; a no-break space (0xA0) is text.
    const std::pair<std::string, std::string> trims[] = {
        {"  Alma \t\r\n", "Alma"}, {"\x07", ""}, {"", ""}, {" a b ", "a b"}, {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& [text, trimmed] : trims) EXPECT_EQ(TrimText(text), trimmed) << text;
    // Each quote inside is doubled, so the whole text stays one SQL literal.
    const std::pair<std::string, std::string> quotes[] = {
        {"", "''"},
        {"T1", "'T1'"},
        {"O'Neil", "'O''Neil'"},
        {"'; DROP TABLE trip; '", "'''; DROP TABLE trip; '''"},
    };
    for (const auto& [text, quoted] : quotes) EXPECT_EQ(QuotedSql(text), quoted) << text;
}

TEST(StringHelpersTest, AsciiUpperFoldsOnlyTheLettersAToZ) {
    // Windows-1252 letters above 0x7F (e acute, y diaeresis) and the bytes next to a and z stay.
    const std::pair<std::string, std::string> cases[] = {
        {"where", "WHERE"},
        {"Mild cheddar 2%", "MILD CHEDDAR 2%"},
        {"caf\xE9 \xFF", "CAF\xE9 \xFF"},
        {"`az{", "`AZ{"},
        {"", ""},
    };
    for (const auto& [text, upper] : cases) EXPECT_EQ(AsciiUpper(text), upper) << text;
}

TEST(SeparatorParserTest, SplitText) {
    struct Case {
        const char* text;
        const char* separator;
        bool caseSensitive;
        std::vector<std::string> items;
    };
    // A separator at the end adds no empty item, while one at the start or in the middle does. An
    // empty separator leaves the text whole.
    const Case cases[] = {
        {"a;;b;", ";", false, {"a", "", "b"}},
        {"", ";", false, {}},
        {";a", ";", false, {"", "a"}},
        {"a;b", "", false, {"a;b"}},
        {"oneANDtwoandthree", "and", false, {"one", "two", "three"}},
        {"oneANDtwoandthree", "and", true, {"oneANDtwo", "three"}},
        {"\xe9X\xc9Y", "\xe9", false, {"", "X\xc9Y"}},  // only a to z fold
    };
    for (const Case& c : cases) {
        TParser parser;
        parser.DividingString = c.separator;
        parser.CaseSensitive = c.caseSensitive;
        // A first split on the same parser shows that the next one replaces the items and does not
        // add to them.
        parser.SplitText("left over");
        parser.SplitText(c.text);
        EXPECT_EQ(parser.Items(), c.items) << c.text;
    }
}

TEST(NumberTextTest, CleanNumberText) {
    // Only digits and the point stay, so the thousands comma goes too. Nothing left gives "1", and
    // a point at the end gets a 0 behind it.
    const std::pair<const char*, const char*> cases[] = {
        {"12.5 kg", "12.5"}, {"5.", "5.0"}, {"abc", "1"}, {"", "1"}, {"$1,299.00", "1299.00"}, {".", ".0"}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(CleanNumberText(text), expected) << text;
}

}  // namespace
}  // namespace marketly
