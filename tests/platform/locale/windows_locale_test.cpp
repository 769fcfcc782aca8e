#include "platform/locale/windows_locale.h"

#include <gtest/gtest.h>
#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <barrier>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/cp1252.h"

namespace platform {
namespace windows_locale_test {

constexpr LCID kEnglishUs = 0x0409;
constexpr LCID kGerman = 0x0407;
constexpr LCID kGermanPhoneBook = 0x10407;
constexpr LCID kSwedish = 0x041D;
constexpr LCID kTurkish = 0x041F;

// Sets ICU's default locale for the life of the scope.
class TScopedDefaultLocale {
public:
    explicit TScopedDefaultLocale(const char* name) : saved_(uloc_getDefault()) { SetDefault(name); }
    ~TScopedDefaultLocale() { SetDefault(saved_.c_str()); }

private:
    static void SetDefault(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(name, &status);
        EXPECT_TRUE(U_SUCCESS(status)) << name;
    }
    std::string saved_;
};

TEST(WindowsLocaleTest, EnumerationListsInstalledLocalesOnceInOrder) {
    const std::vector<LCID> locales = EnumerateLocales();
    EXPECT_TRUE(std::adjacent_find(locales.begin(), locales.end(), std::greater_equal<>()) == locales.end())
        << "not strictly ascending";
    EXPECT_TRUE(std::binary_search(locales.begin(), locales.end(), kEnglishUs));
    EXPECT_TRUE(std::binary_search(locales.begin(), locales.end(), kGerman));
    // The engine builds its list from these: each entry must be usable and
    // its name must find it again.
    std::set<std::string> names;
    for (LCID lcid : locales) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << lcid);
        EXPECT_EQ(lcid >> 16, 0u) << "sort id";
        EXPECT_TRUE(IsValidLocale(lcid));
        EXPECT_EQ(LocaleAbbreviatedLanguageName(lcid).size(), 3u);
        EXPECT_TRUE(names.insert(LocaleLanguageName(lcid)).second) << "duplicate name";
    }
}

TEST(WindowsLocaleTest, LcidArithmetic) {
    static_assert(MakeLangId(0x07, 0x01) == 0x0407);
    static_assert(MakeLangId(0x0A, 0x03) == 0x0C0A);
    static_assert(MakeLcid(0x0407, 1) == kGermanPhoneBook);
    static_assert(PrimaryLangId(0x0C0A) == 0x0A && SubLangId(0x0C0A) == 0x03);
    static_assert(PrimaryLangId(0x7C04) == 0x04 && SubLangId(0x7C04) == 0x1F);
}

TEST(WindowsLocaleTest, ValidityRequiresAnExactMapping) {
    struct TCase {
        LCID lcid;
        bool valid;
    };
    const TCase cases[] = {
        {kEnglishUs, true},
        {kGermanPhoneBook, true},  // a sort variant the system has
        {0, false},                // "ANSI Standard" is not a system locale
        {0x10409, false},          // ICU would silently answer plain English
        {0x0C09 | (5u << 16), false},
        {0xFFFF, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsValidLocale(c.lcid), c.valid) << std::hex << c.lcid;
    }
}

TEST(WindowsLocaleTest, Names) {
    struct TCase {
        LCID lcid;
        const char* name;
        const char* abbreviation;
    };
    const TCase cases[] = {
        {kEnglishUs, "English (United States)", "ENU"},
        {kGerman, "German (Germany)", "DED"},
        {0x0009, "English", "ENG"},                                  // no country: three-letter code
        {0x0464, "Filipino (Philippines)", "FIL"},                   // no two-letter language code
        {0x040A, "Spanish (Spain, Traditional Sort Order)", "ESE"},  // kept apart from 0x0C0A
        {0x0481, "Maori (New Zealand)", "MIN"},                      // accent outside the code page
        {0x10409, "", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(LocaleLanguageName(c.lcid), c.name) << std::hex << c.lcid;
        EXPECT_EQ(LocaleAbbreviatedLanguageName(c.lcid), c.abbreviation) << std::hex << c.lcid;
    }
}

struct TCompareCase {
    LCID lcid;
    std::string_view a;
    std::string_view b;
    bool ignoreCase;
    int expected;
};

constexpr TCompareCase kCompareCases[] = {
    {kEnglishUs, "a", "B", false, -1},      // letters before case
    {kEnglishUs, "abc", "ABC", false, -1},  // case counts, lower first
    {kEnglishUs, "abc", "ABC", true, 0},
    {kEnglishUs, "abc", "ABD", true, -1},
    {kEnglishUs, "e", "\xE9", false, 0},  // accents do not count
    {kEnglishUs, "resume", "R\xC9SUM\xC9", true, 0},
    {kEnglishUs, "a-b", "ab", false, -1},  // punctuation counts, before letters
    {kEnglishUs, "a b", "ab", false, -1},
    {kEnglishUs, "ab", "abc", false, -1},
    {kEnglishUs, "", "a", false, -1},
    {kEnglishUs, "\x8A", "t", false, -1},                  // Š is an s
    {kGerman, "\xE4", "z", false, -1},                     // ä is an a in German
    {kSwedish, "\xE4", "z", false, 1},                     // and a letter after z in Swedish
    {kGermanPhoneBook, "M\xFCller", "Mueller", false, 0},  // the phone book spells ü as ue
    {kGerman, "M\xFCller", "Mueller", false, 1},           // elsewhere ü is a u
    {0, "a", "B", false, 1},                               // LCID 0: byte order
    {0, "a", "B", true, -1},
    {0, "\xE9", "\xC9", true, 0},
    {0, "ab", "ab", false, 0},
    {0, "ab", "abc", false, -1},
};

TEST(WindowsLocaleTest, CompareStringOnLocale) {
    for (const TCompareCase& c : kCompareCases) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << c.lcid << " '" << c.a << "' '" << c.b
                                        << "' ignoreCase " << c.ignoreCase);
        EXPECT_EQ(CompareStringOnLocale(c.lcid, c.a, c.b, c.ignoreCase), c.expected);
        EXPECT_EQ(CompareStringOnLocale(c.lcid, c.b, c.a, c.ignoreCase), -c.expected);
    }
}

// Long texts (paths) are answered from the last comparisons when they meet again: the same pairs
// behind one long folder, each compared three times over in both orders, on every locale and option
// of the table, keep the answers the short texts have, through the comparison that remembers, the
// one that does not, and both taking turns on one thread.
TEST(WindowsLocaleTest, LongTextsMetAgainKeepTheirOrder) {
    const std::string folder = "/work/shared/folder/of/the/tables/";
    for (int round = 0; round < 3; ++round) {
        for (const TCompareCase& c : kCompareCases) {
            SCOPED_TRACE(testing::Message() << "round " << round << " LCID 0x" << std::hex << c.lcid << " '"
                                            << c.a << "' '" << c.b << "' ignoreCase " << c.ignoreCase);
            const std::string a = folder + std::string(c.a);
            const std::string b = folder + std::string(c.b);
            EXPECT_EQ(CompareRecurringStringOnLocale(c.lcid, a, b, c.ignoreCase), c.expected);
            EXPECT_EQ(CompareStringOnLocale(c.lcid, b, a, c.ignoreCase), -c.expected);
            EXPECT_EQ(CompareRecurringStringOnLocale(c.lcid, b, a, c.ignoreCase), -c.expected);
            EXPECT_EQ(TLocaleTextComparer(c.lcid, c.ignoreCase, true, true).Compare(a, b), c.expected);
            EXPECT_EQ(TLocaleTextComparer(c.lcid, c.ignoreCase).Compare(b, a), -c.expected);
        }
    }
}

// Texts of ASCII only go to the collator as they are, the others converted
// to UTF-16 first: every pair, in both orders and with every option, gives
// the order the same texts give as UTF-16. The words reach past eight bytes,
// with the one byte above ASCII before, at and after the eighth.
TEST(WindowsLocaleTest, AsciiTextsCompareAsTheirUtf16) {
    const std::vector<std::string> words = {"",
                                            "a",
                                            "A",
                                            "ab",
                                            "a-b",
                                            "a b",
                                            "co-op",
                                            "coop",
                                            "Zebra",
                                            "zebra",
                                            "item 10",
                                            "item 9",
                                            "Item 9",
                                            "abcdefgh",
                                            "abcdefghij",
                                            "ABCDEFGHIJ",
                                            "abcdefgh\xE9",
                                            "abcdefg\xE9",
                                            "\xE9tude",
                                            "etude",
                                            "Mueller",
                                            "M\xFC"
                                            "ller",
                                            "istanbul",
                                            "ISTANBUL",
                                            "aabenraa"};
    const auto wide = [](const std::string& text) {
        std::u16string units;
        for (const char c : text) units += static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(c)));
        return units;
    };
    for (const LCID lcid : {kEnglishUs, kGerman, kGermanPhoneBook, kSwedish, kTurkish}) {
        for (const bool ignoreCase : {false, true}) {
            for (const bool ignoreNonSpace : {false, true}) {
                for (const std::string& a : words) {
                    for (const std::string& b : words) {
                        EXPECT_EQ(
                            CompareStringOnLocale(lcid, a, b, ignoreCase, ignoreNonSpace),
                            CompareWideStringOnLocale(lcid, wide(a), wide(b), ignoreCase, ignoreNonSpace))
                            << "LCID 0x" << std::hex << lcid << " '" << a << "' '" << b << "' ignoreCase "
                            << ignoreCase << " ignoreNonSpace " << ignoreNonSpace;
                    }
                }
            }
        }
    }
}

// Printable ASCII texts compared case-insensitively skip the collator where the locale leaves ASCII
// as the root collation has it: the order must be the one the collator gives (here through the
// UTF-16 path, which always asks it). Every pair of single characters, and names around the
// tailorings that join or move ASCII letters (Czech "ch", Danish "aa", Croatian "lj", Hungarian
// "dzs", Turkish i, Lithuanian y, Spanish traditional "ll"), digits, blanks and a control byte.
TEST(WindowsLocaleTest, AsciiNamesCompareAsTheCollatorOrdersThem) {
    std::vector<std::string> singles;
    for (char c = 0x20; c < 0x7F; ++c) singles.emplace_back(1, c);
    // clang-format off
    const std::vector<std::string> names = {
        "",    "c",   "h",    "ch",   "CH",   "Ch",    "cH",  "ci",  "cz",  "d",   "ch1", "cha", "a",
        "aa",  "AA",  "Aa",   "ab",   "az",   "b",     "l",   "lj",  "LJ",  "Lj",  "lk",  "m",   "ll",
        "LL",  "lz",  "dz",   "dzs",  "DZS",  "dzt",   "cs",  "ct",  "i",   "I",   "id",  "ID",  "Id",
        "y",   "Y",   "j",    "v",    "w",    "vw",    "ij",  "IJ",  "th",  "ae",  "ss",  "1",   "01",
        "10",  "2",   "a1",   "a01",  "a10",  "a2",    " a",  "a ",  "a b", "a-b", "a_b", "ab_", "_ab",
        "a.b", "a:b", "Item", "ITEM", "item", "Items", "a\x01" "b", "\x7F" "a", "a\tb"};
    // clang-format on
    const auto wide = [](const std::string& text) {
        std::u16string units;
        for (const char c : text) units += static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(c)));
        return units;
    };
    constexpr LCID kCzech = 0x0405;
    constexpr LCID kDanish = 0x0406;
    constexpr LCID kHungarian = 0x040E;
    constexpr LCID kCroatian = 0x041A;
    constexpr LCID kLithuanian = 0x0427;
    constexpr LCID kSpanishTraditional = 0x040A;
    constexpr LCID kRussian = 0x0419;
    constexpr LCID kJapanese = 0x0411;
    const auto check = [&wide](LCID lcid, const std::vector<std::string>& words, bool ignoreNonSpace) {
        for (const std::string& a : words) {
            for (const std::string& b : words) {
                const int expected = CompareWideStringOnLocale(lcid, wide(a), wide(b), true, ignoreNonSpace);
                ASSERT_EQ(CompareStringOnLocale(lcid, a, b, true, ignoreNonSpace), expected)
                    << "LCID 0x" << std::hex << lcid << " '" << a << "' '" << b << "' ignoreNonSpace "
                    << ignoreNonSpace;
            }
        }
    };
    for (const LCID lcid : {kEnglishUs, kGerman, kSwedish, kTurkish, kCzech, kDanish, kHungarian, kCroatian,
                            kLithuanian, kSpanishTraditional, kRussian, kJapanese}) {
        for (const bool ignoreNonSpace : {false, true}) {
            check(lcid, names, ignoreNonSpace);
            if (lcid == kEnglishUs || lcid == kTurkish || lcid == kRussian)
                check(lcid, singles, ignoreNonSpace);
        }
    }
}

// Equality keys decide exactly what the comparison decides: two texts with keys are equal exactly when
// their keys are, and a text matched against a key is equal exactly when the comparison says so, over
// names that differ in case, by tailored letter sequences, blanks, punctuation, ignorable bytes and
// letters outside ASCII, on locales that tailor ASCII and on ones that do not.
TEST(WindowsLocaleTest, EqualityKeysAgreeWithTheComparison) {
    // clang-format off
    const std::vector<std::string> names = {
        "",     "c",    "ch",  "CH",  "Ch",   "ci",   "aa",   "AA",   "Aa",  "ab",  "lj",  "LJ", "ll",  "LL",
        "dzs",  "DZS",  "i",   "I",   "id",   "ID",   "y",    "ij",   "IJ",  "ss",  "1",   "01", " a",  "a ",
        "a b",  "a-b",  "a_b", "Item", "ITEM", "item", "Items", "a\x01" "b", "ab", "\x7F" "a", "a\tb",
        "Caf\xe9", "CAF\xc9", "Cafe", "CAFE", "Cafe\xad", "Gro\xdf", "GROSS", "gross", "\xe9", "\xc9", "e", "E"};
    // clang-format on
    constexpr LCID kCzech = 0x0405;
    constexpr LCID kDanish = 0x0406;
    for (const LCID lcid : {LCID{0}, kEnglishUs, kGerman, kTurkish, kCzech, kDanish}) {
        for (const bool ignoreNonSpace : {false, true}) {
            const TLocaleTextComparer comparer(lcid, true, ignoreNonSpace);
            for (const std::string& a : names) {
                std::string keyA;
                const bool keyedA = comparer.EqualityKey(a, keyA);
                for (const std::string& b : names) {
                    SCOPED_TRACE("LCID 0x" + std::to_string(lcid) + " '" + a + "' '" + b + "'");
                    const bool equal = comparer.Compare(a, b) == 0;
                    std::string keyB;
                    if (keyedA && comparer.EqualityKey(b, keyB)) {
                        EXPECT_EQ(keyA == keyB, equal);
                    }
                    const int matches = keyedA ? comparer.MatchesKey(b, keyA) : -1;
                    if (matches >= 0) {
                        EXPECT_EQ(matches == 1, equal);
                    }
                }
            }
        }
    }
    // Plain ASCII names have keys where the locale leaves ASCII to the ranks; other bytes have none.
    const TLocaleTextComparer english(kEnglishUs, true, false);
    std::string key;
    EXPECT_TRUE(english.EqualityKey("Sum Of Price", key));
    EXPECT_EQ(english.MatchesKey("sum of price", key), 1);
    EXPECT_EQ(english.MatchesKey("Sum Of Prices", key), 0);
    EXPECT_EQ(english.MatchesKey("Sum Of Pric\xe9", key), -1);
    EXPECT_FALSE(english.EqualityKey("Caf\xe9", key));
    EXPECT_FALSE(english.EqualityKey("a\x01", key));
}

// What the quick comparison of ASCII names relies on in the root collation (a locale that tailors
// ASCII is left to the collator): each printable ASCII character is one collation element with a
// primary weight and the common secondary weight, and no contraction is made of ASCII alone.
TEST(WindowsLocaleTest, RootCollationKeepsAsciiCharactersApart) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RuleBasedCollator> root(
        dynamic_cast<icu::RuleBasedCollator*>(icu::Collator::createInstance(icu::Locale::getRoot(), status)));
    ASSERT_TRUE(U_SUCCESS(status) && root);
    root->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    std::unique_ptr<icu::CollationElementIterator> elements(
        root->createCollationElementIterator(icu::UnicodeString()));
    int32_t commonSecondary = -1;
    for (UChar32 c = 0x20; c < 0x7F; ++c) {
        SCOPED_TRACE(testing::Message() << "character " << static_cast<char>(c));
        elements->setText(icu::UnicodeString(c), status);
        const int32_t first = elements->next(status);
        ASSERT_NE(first, icu::CollationElementIterator::NULLORDER);
        EXPECT_NE(icu::CollationElementIterator::primaryOrder(first), 0);
        if (commonSecondary == -1) commonSecondary = icu::CollationElementIterator::secondaryOrder(first);
        EXPECT_EQ(icu::CollationElementIterator::secondaryOrder(first), commonSecondary);
        // Further elements may only continue a long primary weight.
        for (int32_t next = elements->next(status); next != icu::CollationElementIterator::NULLORDER;
             next = elements->next(status)) {
            EXPECT_EQ(next & 0xC0, 0xC0);
        }
    }
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeSet contractions;
    icu::UnicodeSet expansions;
    ucol_getContractionsAndExpansions(root->toUCollator(), contractions.toUSet(), expansions.toUSet(), true,
                                      &status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeSetIterator each(contractions);
    while (each.next()) {
        if (!each.isString()) continue;
        const icu::UnicodeString& text = each.getString();
        bool allAscii = true;
        for (int32_t i = 0; i < text.length(); ++i) allAscii = allAscii && text.charAt(i) < 0x80;
        EXPECT_FALSE(allAscii) << "a contraction of ASCII characters alone";
    }
    for (UChar32 c = 0x20; c < 0x7F; ++c) EXPECT_FALSE(expansions.contains(c)) << static_cast<char>(c);
}

struct TCaseMapCase {
    LCID lcid;
    std::string_view lower;
    std::string_view upper;
};

// Pairs that map both ways. Among them: ÿ and Ÿ (0x9F) live in different
// Unicode blocks; š/Š and œ/Œ are in the 0x80-0x9F range.
constexpr TCaseMapCase kCaseMapCases[] = {
    {kEnglishUs, "abc xyz \xE9\xE0\xFE\xFF\x9A\x9C\x9E", "ABC XYZ \xC9\xC0\xDE\x9F\x8A\x8C\x8E"},
    {0, "abc xyz \xE9\xE0\xFE\xFF\x9A\x9C\x9E", "ABC XYZ \xC9\xC0\xDE\x9F\x8A\x8C\x8E"},
    {kGerman, std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
    {kTurkish, "abc", "ABC"},
};

TEST(WindowsLocaleTest, CaseMappingPairs) {
    for (const TCaseMapCase& c : kCaseMapCases) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << c.lcid << " " << c.lower);
        EXPECT_EQ(UpperCaseOnLocale(c.lcid, c.lower), c.upper);
        EXPECT_EQ(LowerCaseOnLocale(c.lcid, c.upper), c.lower);
    }
}

// Characters whose partner is outside the code page or more than one
// character keep their byte; digits, symbols and the undefined bytes have no case.
TEST(WindowsLocaleTest, CaseMappingKeepsBytesWithoutASingleBytePartner) {
    struct TCase {
        LCID lcid;
        bool upper;
        std::string_view text;
        std::string_view expected;
    };
    const TCase cases[] = {
        {kEnglishUs, true,
         "stra\xDF"
         "e",
         "STRA\xDF"
         "E"},  // ß would become SS
        {0, true, "\xDF", "\xDF"},
        {kEnglishUs, true, "\xB5", "\xB5"},  // µ would become Greek Μ
        {kEnglishUs, true, "0-9 \x80\x81\x8D\x8F\x90\x9D\xA0?", "0-9 \x80\x81\x8D\x8F\x90\x9D\xA0?"},
        {kEnglishUs, true, "i", "I"},
        {kTurkish, true, "i", "i"},   // Turkish dotted İ is not in the code page
        {kTurkish, false, "I", "I"},  // nor is dotless ı
        {0, false, "I", "i"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << c.lcid << " " << c.text);
        EXPECT_EQ(c.upper ? UpperCaseOnLocale(c.lcid, c.text) : LowerCaseOnLocale(c.lcid, c.text),
                  c.expected);
    }
}

TEST(WindowsLocaleTest, RegionalDataOfUsEnglish) {
    const TLocaleRegionalData data = GetLocaleRegionalData(kEnglishUs);
    EXPECT_EQ(data.DecimalSeparator, ".");
    EXPECT_EQ(data.ThousandSeparator, ",");
    EXPECT_EQ(data.CurrencyString, "$");
    EXPECT_EQ(data.CurrencyFormat, 0);  // $1
    EXPECT_EQ(data.NegCurrFormat, 1);   // -$1
    EXPECT_EQ(data.CurrencyDecimals, 2);
    EXPECT_EQ(data.DateSeparator, "/");
    EXPECT_EQ(data.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(data.LongDateFormat, "dddd, MMMM d, yyyy");
    EXPECT_EQ(data.TimeSeparator, ":");
    EXPECT_FALSE(data.Hour24);
    EXPECT_FALSE(data.HourLeadingZero);
    EXPECT_EQ(data.TimeAMString, "AM");
    EXPECT_EQ(data.TimePMString, "PM");
    EXPECT_EQ(data.LongMonthNames,
              (std::vector<std::string>{"January", "February", "March", "April", "May", "June", "July",
                                        "August", "September", "October", "November", "December"}));
    ASSERT_EQ(data.ShortMonthNames.size(), 12u);
    EXPECT_EQ(data.ShortMonthNames[8], "Sep");
    EXPECT_EQ(data.LongDayNames, (std::vector<std::string>{"Sunday", "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"}));
    ASSERT_EQ(data.ShortDayNames.size(), 7u);
    EXPECT_EQ(data.ShortDayNames[6], "Sat");
}

TEST(WindowsLocaleTest, RegionalDataOfGerman) {
    const TLocaleRegionalData data = GetLocaleRegionalData(kGerman);
    EXPECT_EQ(data.DecimalSeparator, ",");
    EXPECT_EQ(data.ThousandSeparator, ".");
    EXPECT_EQ(data.CurrencyString, "\x80");  // €
    EXPECT_EQ(data.CurrencyFormat, 3);       // 1 €
    EXPECT_EQ(data.NegCurrFormat, 8);        // -1 €
    EXPECT_EQ(data.DateSeparator, ".");
    EXPECT_EQ(data.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(data.LongDateFormat, "dddd, d. MMMM yyyy");
    EXPECT_EQ(data.TimeSeparator, ":");
    EXPECT_TRUE(data.Hour24);
    EXPECT_TRUE(data.HourLeadingZero);
    ASSERT_EQ(data.LongMonthNames.size(), 12u);
    EXPECT_EQ(data.LongMonthNames[2], "M\xE4rz");
    ASSERT_EQ(data.LongDayNames.size(), 7u);
    EXPECT_EQ(data.LongDayNames[0], "Sonntag");
}

// Regional data from other locales: layouts and separators that differ from
// the two above, quoted literals, and data the code page cannot write.
TEST(WindowsLocaleTest, RegionalDataOfOtherLocales) {
    struct TCase {
        LCID lcid;
        const char* thousand;
        const char* currency;
        int currencyFormat;
        int negCurrFormat;
        const char* shortDate;
        const char* longDate;
        const char* timeSeparator;
        bool hour24;
        size_t monthNames;
    };
    const TCase cases[] = {
        // Narrow no-break space grouping becomes the code page's no-break space.
        {0x040C, "\xA0", "\x80", 3, 8, "dd/MM/yyyy", "dddd d MMMM yyyy", ":", true, 12},
        {0x0413, ".", "\x80", 2, 12, "dd-MM-yyyy", "dddd d MMMM yyyy", ":", true, 12},
        {0x0807, "\x92", "CHF", 2, 2, "dd.MM.yyyy", "dddd, d. MMMM yyyy", ":", true, 12},
        {0x0816, "\xA0", "\x80", 3, 8, "dd/MM/yyyy", "dddd, d 'de' MMMM 'de' yyyy", ":", true, 12},
        {0x040B, "\xA0", "\x80", 3, 8, "d.M.yyyy", "dddd d. MMMM yyyy", ".", true, 12},
        // Cyrillic: the symbol becomes the ISO code, names and the long
        // date (with its Cyrillic literal) are not given.
        {0x0419, "\xA0", "RUB", 3, 8, "dd.MM.yyyy", "", ":", true, 0},
        // Full-width yen in its compatibility form; 年 in the long date.
        {0x0411, ",", "\xA5", 0, 1, "yyyy/MM/dd", "", ":", true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << c.lcid);
        const TLocaleRegionalData data = GetLocaleRegionalData(c.lcid);
        EXPECT_EQ(data.ThousandSeparator, c.thousand);
        EXPECT_EQ(data.CurrencyString, c.currency);
        EXPECT_EQ(data.CurrencyFormat, c.currencyFormat);
        EXPECT_EQ(data.NegCurrFormat, c.negCurrFormat);
        EXPECT_EQ(data.ShortDateFormat, c.shortDate);
        EXPECT_EQ(data.LongDateFormat, c.longDate);
        EXPECT_EQ(data.TimeSeparator, c.timeSeparator);
        EXPECT_EQ(data.Hour24, c.hour24);
        EXPECT_EQ(data.LongMonthNames.size(), c.monthNames);
        EXPECT_EQ(data.ShortMonthNames.size(), c.monthNames);
    }
}

TEST(WindowsLocaleTest, RegionalDataOfUnknownLocaleIsEmpty) {
    const TLocaleRegionalData data = GetLocaleRegionalData(0x10409);
    EXPECT_TRUE(data.DecimalSeparator.empty());
    EXPECT_TRUE(data.ShortDateFormat.empty());
    EXPECT_EQ(data.CurrencyFormat, -1);
    EXPECT_TRUE(data.LongMonthNames.empty());
}

// Every locale the engine may list gives data within the documented ranges.
TEST(WindowsLocaleTest, RegionalDataOfEveryLocaleIsWellFormed) {
    for (LCID lcid : EnumerateLocales()) {
        SCOPED_TRACE(testing::Message() << "LCID 0x" << std::hex << lcid);
        const TLocaleRegionalData data = GetLocaleRegionalData(lcid);
        EXPECT_GE(data.CurrencyFormat, -1);
        EXPECT_LE(data.CurrencyFormat, 3);
        EXPECT_GE(data.NegCurrFormat, -1);
        EXPECT_LE(data.NegCurrFormat, 15);
        EXPECT_FALSE(data.DecimalSeparator.empty());
        EXPECT_NE(data.DecimalSeparator, data.ThousandSeparator);
        EXPECT_EQ(data.ShortDateFormat.find('?'), std::string::npos);
        for (const auto* names : {&data.ShortMonthNames, &data.LongMonthNames}) {
            EXPECT_TRUE(names->empty() || names->size() == 12);
        }
        for (const auto* names : {&data.ShortDayNames, &data.LongDayNames}) {
            EXPECT_TRUE(names->empty() || names->size() == 7);
        }
    }
}

TEST(WindowsLocaleTest, UserDefaultLocaleFollowsIcuDefault) {
    struct TCase {
        const char* icuDefault;
        LCID expected;
    };
    const TCase cases[] = {
        {"de_DE", kGerman},
        {"sv_SE", kSwedish},
        {"en_US_POSIX", kEnglishUs},  // what ICU makes of a C or POSIX environment
        {"xx_YY", kEnglishUs},        // no LCID at all
    };
    for (const TCase& c : cases) {
        TScopedDefaultLocale scoped(c.icuDefault);
        EXPECT_EQ(UserDefaultLocale(), c.expected) << c.icuDefault;
    }
}

// A hold keeps the locale its outermost hold found on its thread: a default set meanwhile shows once the
// outermost hold ends, and on another thread at once. A hold made before any question finds the locale
// of the moment it is first asked.
TEST(WindowsLocaleTest, UserLocaleHoldKeepsTheLocaleUntilTheOutermostHoldEnds) {
    TScopedDefaultLocale german("de_DE");
    {
        const TUserLocaleHold outer;
        {
            TScopedDefaultLocale swedish("sv_SE");
            EXPECT_EQ(UserDefaultLocale(), kSwedish) << "first asked under the hold";
        }
        EXPECT_EQ(UserDefaultLocale(), kSwedish) << "kept after the default went back";
        TScopedDefaultLocale turkish("tr_TR");
        {
            const TUserLocaleHold inner;
            EXPECT_EQ(UserDefaultLocale(), kSwedish) << "an inner hold keeps the outer one's";
        }
        EXPECT_EQ(UserDefaultLocale(), kSwedish) << "the inner hold's end ends nothing";
        LCID other = 0;
        std::thread([&other] { other = UserDefaultLocale(); }).join();
        EXPECT_EQ(other, kTurkish) << "another thread";
    }
    EXPECT_EQ(UserDefaultLocale(), kGerman) << "after the outermost hold";
    const TUserLocaleHold again;
    EXPECT_EQ(UserDefaultLocale(), kGerman) << "a new hold asks again";
}

// Threads that compare and case-map on one locale at the same time agree
// with each other and with a single thread. The locale is used by no other
// test, so its collator and case tables are created under the race.
TEST(WindowsLocaleTest, ConcurrentUseOfOneLocaleAgrees) {
    constexpr LCID kDanish = 0x0406;
    const std::vector<std::string> words = {
        "\xE6"
        "ble",
        "aabenraa",
        "Zebra",
        "zebra",
        "\xF8l",
        "\xE5",
        "aa",
        "Aarhus",
        "\xC5rhus",
        "z",
        "\xE9t",
        "et",
        "co-op",
        "coop"};
    constexpr int kThreads = 8;
    std::vector<std::vector<int>> comparisons(kThreads);
    std::vector<std::vector<std::string>> upper(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                for (const std::string& a : words) {
                    upper[t].push_back(UpperCaseOnLocale(kDanish, a));
                    for (const std::string& b : words) {
                        comparisons[t].push_back(CompareStringOnLocale(kDanish, a, b, (round & 1) != 0));
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(comparisons[t], comparisons[0]) << "thread " << t;
        EXPECT_EQ(upper[t], upper[0]) << "thread " << t;
    }
    // Danish sorts æ, ø and å (and aa) after z.
    EXPECT_EQ(CompareStringOnLocale(kDanish, "\xE5", "z", false), 1);
    EXPECT_EQ(CompareStringOnLocale(kDanish,
                                    "\xE6"
                                    "ble",
                                    "zebra", false),
              1);
    EXPECT_EQ(UpperCaseOnLocale(kDanish, "\xE6\xF8\xE5"), "\xC6\xD8\xC5");
}

}  // namespace windows_locale_test
}  // namespace platform
