#include "platform/text/ascii_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace platform {
namespace {

using namespace std::string_view_literals;

struct TCompareCase {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool startsWith;  // a starts with b
};

// Only a to z fold: the neighbours of the letter ranges ('@', '[', '`', '{'),
// which differ from letters by the case bit, and the Windows-1252 accented
// letters (0xC9 'É', 0xE9 'é') stay themselves.
constexpr TCompareCase kCompareCases[] = {
    {"", "", true, true},
    {"Memory", "MEMORY", true, true},
    {"memory", "Memory", true, true},
    {"Memory", "Memor", false, true},
    {"Memor", "Memory", false, false},
    {"abc", "", false, true},
    {"", "a", false, false},
    {"@", "`", false, false},
    {"[", "{", false, false},
    {"\xC9t\xE9", "\xE9T\xE9", false, false},
    {"\xC9t\xE9", "\xC9T\xE9", true, true},
    {"a\0b"sv, "A\0B"sv, true, true},
    {"a\0b"sv, "A\0C"sv, false, false},
};

TEST(AsciiTextTest, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
    for (const TCompareCase& c : kCompareCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal);
        EXPECT_EQ(StartsWithIgnoringAsciiCase(c.a, c.b), c.startsWith);
    }
}

TEST(AsciiTextTest, UpperCasesAsciiLettersOnly) {
    EXPECT_EQ(AsciiUpperCase("azAZ09@[`{\xE9\xFF"sv), "AZAZ09@[`{\xE9\xFF");
    EXPECT_EQ(AsciiUpperCase(""sv), "");
    EXPECT_EQ(AsciiUpperCase('q'), 'Q');
    EXPECT_EQ(AsciiUpperCase('\xE9'), '\xE9');
}

// The bytes next to the letter ranges ('@' before 'A', '[' after 'Z') and the
// accented capitals of Windows-1252 stay as they are.
TEST(AsciiTextTest, LowerCasesAsciiLettersOnly) {
    EXPECT_EQ(AsciiLowerCase("AZaz09@[`{\xC9\xDE"sv), "azaz09@[`{\xC9\xDE");
    EXPECT_EQ(AsciiLowerCase(""sv), "");
    EXPECT_EQ(AsciiLowerCase('Q'), 'q');
    EXPECT_EQ(AsciiLowerCase('\xC9'), '\xC9');
}

struct TTrimCase {
    std::string_view text;
    std::string_view blanks;
    std::string_view blanksAndTabs;
    std::string_view whiteSpace;
    std::string_view blanksAndControls;
};

// Each set cuts its own characters at both ends and nothing inside; 0xA0
// (no-break space) is never cut.
constexpr TTrimCase kTrimCases[] = {
    {"", "", "", "", ""},
    {"   ", "", "", "", ""},
    {"  a b  ", "a b", "a b", "a b", "a b"},
    {" \ta\t ", "\ta\t", "a", "a", "a"},
    {"\r\n a \n", "\r\n a \n", "\r\n a \n", "a", "a"},
    {"\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v", "a", "a"},
    {"\x01 a\x1F", "\x01 a\x1F", "\x01 a\x1F", "\x01 a\x1F", "a"},
    {"\0a\0"sv, "\0a\0"sv, "\0a\0"sv, "\0a\0"sv, "a"},
    {"\xA0"
     "a ",
     "\xA0"
     "a",
     "\xA0"
     "a",
     "\xA0"
     "a",
     "\xA0"
     "a"},
    {"\x7F"
     "a",
     "\x7F"
     "a",
     "\x7F"
     "a",
     "\x7F"
     "a",
     "\x7F"
     "a"},
};

TEST(AsciiTextTest, TrimsEachSetAtBothEndsOnly) {
    for (const TTrimCase& c : kTrimCases) {
        SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " bytes: \"" << c.text << '"');
        EXPECT_EQ(TrimBlanks(c.text), c.blanks);
        EXPECT_EQ(TrimBlanksAndTabs(c.text), c.blanksAndTabs);
        EXPECT_EQ(TrimWhiteSpace(c.text), c.whiteSpace);
        EXPECT_EQ(TrimBlanksAndControls(c.text), c.blanksAndControls);
    }
}

}  // namespace
}  // namespace platform
