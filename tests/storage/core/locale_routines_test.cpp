/*
 * Pins the results of the locale helpers: how ids are packed, how texts and characters compare,
 * and how case is mapped. Locale 0 selects a plain byte comparison while 0x0409 follows linguistic
 * order, so the same pair can come out differently in the two comparison tests. Those tests and
 * the mapping test run over tables of cases, with accented letters written as single bytes. A
 * length of 0 in the tables means that the whole texts are compared.
 */
#include "engine/storage/core/locale_routines.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(LocaleRoutinesTest, IdArithmetic) {
    // The sublanguage sits above the ten bits of the primary language: (1 << 10) | 7 = 0x0407.
    EXPECT_EQ(MakeLanguageId(7, 1), 0x0407u);
    EXPECT_EQ(MakeLanguageId(9, 2), 0x0809u);
    EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
    EXPECT_EQ(PrimaryLanguage(0x0809), 9u);
    EXPECT_EQ(SubLanguage(0x0809), 2u);
    // Bits from 16 up, as MakeLocaleId sets them, must not leak into the language: 0x10407 & 0x3FF
    // = 7.
    EXPECT_EQ(PrimaryLanguage(0x10407), 7u);
}

TEST(LocaleRoutinesTest, AnsiStandardComparesBytes) {
    struct Case {
        const char* a;
        const char* b;
        bool caseInsensitive;
        size_t length;
        int expected;
    };
    const Case cases[] = {
        {"abc", "abc", false, 0, 0}, {"abc", "abd", false, 0, -1}, {"abc", "ABC", false, 0, 1},
        {"abc", "ABC", true, 0, 0},  {"abc", "ABD", true, 0, -1},  {"ab", "abc", false, 0, -1},
        {"abc", "ab", false, 0, 1},  {"abX", "abY", false, 2, 0},  {"ab", "abc", false, 2, 0},
        {"ab", "abc", false, 3, -1}, {"\xE9", "e", false, 0, 1},   {"\xE9", "\xC9", true, 0, 0},
        {"Z", "a", false, 0, -1},
    };
    // Bytes count as unsigned, so 0xE9 sorts after 'e' (0x65). With length 3, "ab" ends before
    // "abc" does and is the smaller; with length 2 they are equal.
    for (const Case& c : cases) {
        EXPECT_EQ(CompareTextOnLocale(0, c.a, c.b, c.caseInsensitive, c.length), c.expected)
            << c.a << " / " << c.b << " ci=" << c.caseInsensitive << " len=" << c.length;
    }
    // Texts end at their first zero byte.
    EXPECT_EQ(CompareTextOnLocale(0, std::string_view("ab\0x", 4), "ab", false), 0);
    EXPECT_EQ(CompareCharsOnLocale(0, 'a', 'B'), 1);
    EXPECT_EQ(CompareCharsOnLocale(0, 0xE9, 0xE9), 0);
}

TEST(LocaleRoutinesTest, LocaleComparisonIgnoresAccentsButNotCase) {
    struct Case {
        const char* a;
        const char* b;
        bool caseInsensitive;
        size_t length;
        int expected;
    };
    const Case cases[] = {
        {"a", "B", false, 0, -1},         {"Z", "a", false, 0, 1},         {"abc", "ABC", true, 0, 0},
        {"cafe", "caf\xE9", false, 0, 0}, {"Apple", "apple", false, 0, 1}, {"apple", "banana", false, 0, -1},
        {"abX", "abY", false, 2, 0},      {"abX", "abY", false, 3, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareTextOnLocale(0x0409, c.a, c.b, c.caseInsensitive, c.length), c.expected)
            << c.a << " / " << c.b << " ci=" << c.caseInsensitive << " len=" << c.length;
    }
    // Linguistic order reverses the byte result: under locale 0 this pair gives 1, since 0x61 >
    // 0x42.
    EXPECT_EQ(CompareCharsOnLocale(0x0409, 'a', 'B'), -1);
    EXPECT_EQ(CompareCharsOnLocale(0x0409, 'e', 0xE9), 0);
    EXPECT_EQ(CompareShortText("Trip", "TRIP"), 0);
    EXPECT_EQ(CompareShortText("Trip", "Trips"), -1);
    // Case does not count there, accents do.
    EXPECT_NE(CompareShortText("cafe", "CAF\xC9"), 0);
    EXPECT_EQ(CompareShortText("caf\xE9", "CAF\xC9"), 0);
}

TEST(LocaleRoutinesTest, CaseMappingStaysOneByteForOneByte) {
    struct Case {
        uint32_t locale;
        std::string text;
        std::string upper;
        std::string lower;
    };
    const Case cases[] = {
        {0, "abc XYZ 123", "ABC XYZ 123", "abc xyz 123"},
        {0, "\xE9\xFF\xDF\x9A\x9C", "\xC9\x9F\xDF\x8A\x8C", "\xE9\xFF\xDF\x9A\x9C"},
        {0x0409, "caf\xE9", "CAF\xC9", "caf\xE9"},
        {0x0407,
         "Stra\xDF"
         "e",
         "STRA\xDF"
         "E",
         "stra\xDF"
         "e"},
        // Turkish dotted capital I is not in the code page: 'i' keeps its byte.
        {0x041F, "i", "i", "i"},
    };
    for (const Case& c : cases) {
        std::string upper = c.text;
        UpperCaseOnLocale(c.locale, upper);
        EXPECT_EQ(upper, c.upper) << c.locale << " " << c.text;
        // Lowering starts from the expected upper text, not from the mapped one, so the two
        // directions are checked independently.
        std::string lower = c.upper;
        LowerCaseOnLocale(c.locale, lower);
        EXPECT_EQ(lower, c.lower) << c.locale << " " << c.upper;
    }
    // Only the text before the zero byte is mapped.
    std::string buffer("ab\0cd", 5);
    UpperCaseOnLocale(0, buffer);
    EXPECT_EQ(buffer, std::string("AB\0cd", 5));
}

}  // namespace
}  // namespace korvel
