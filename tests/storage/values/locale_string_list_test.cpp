/*
 * Checks a list of strings whose Add inserts in the order of a chosen locale and refuses texts
 * that locale calls equal. MakeList fills a list after fixing its locale, and Texts reads it back
 * in stored order, so a test can compare whole lists in one expectation. The lookups return a flag
 * and, through a reference, an index that is either the hit or the place where the text belongs.
 * Expected values come from hand-written tables, from a linear scan over random lists, and from
 * the platform's own string comparison.
 */
#include "engine/storage/values/locale_string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/core/locale_routines.h"
#include "platform/locale/windows_locale.h"
#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

using testing_support::kEnglishUs;

// The locale is set before the first Add because each insertion is placed by the locale in force,
// and a later change would not reorder what is already there. Id 0 orders by upper-cased bytes.
TLocaleStringList MakeList(std::initializer_list<const char*> texts, uint32_t localeId = 0) {
    TLocaleStringList list;
    list.SetLocaleId(localeId);
    for (const char* text : texts) list.Add(text);
    return list;
}

// Returns the spelling that was stored, not a folded one, so a test also sees which of several
// equal texts survived.
std::vector<std::string> Texts(const TLocaleStringList& list) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < list.Count(); ++i) texts.push_back(list.Strings(i));
    return texts;
}

TEST(LocaleStringListTest, AddKeepsOrderAndIgnoresEqualTexts) {
    TLocaleStringList list;
    int first = 1, second = 2;
    // Each result is the index at the moment of insertion: 'pear' enters at 0, then 'apple' pushes
    // it to 1 and 'Fig' to 2, which is what the later Add of 'PEAR' returns.
    EXPECT_EQ(list.Add("pear", &first), 0);
    EXPECT_EQ(list.Add("apple", &second), 0);
    EXPECT_EQ(list.Add("Fig"), 1);
    // Equal ignoring case: nothing changes, the listed item's place is returned.
    EXPECT_EQ(list.Add("Apple", &first), 0);
    EXPECT_EQ(list.Add("PEAR"), 2);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple", "Fig", "pear"}));
    // An object travels with its text when insertions shift it, and the refused 'Apple' did not
    // replace &second with &first. An item added without an object gives null.
    EXPECT_EQ(list.Objects(0), &second);
    EXPECT_EQ(list.Objects(2), &first);
    EXPECT_EQ(list.Objects(1), nullptr);

    list.Delete(1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple", "pear"}));
    EXPECT_THROW(list.Strings(2), std::out_of_range);
    EXPECT_THROW(list.Objects(-1), std::out_of_range);
    EXPECT_THROW(list.Delete(2), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(LocaleStringListTest, FindGivesTheItemOrTheInsertionPoint) {
    const TLocaleStringList list = MakeList({"apple", "Banana", "cherry", "date"});
    struct Case {
        const char* text;
        bool found;
        int32_t index;
    };
    // A miss gives the number of items below the text: 'apples' follows 'apple' and gives 1, 'c'
    // comes before the longer 'cherry' and gives 2, and 'zebra' gives 4, which equals Count() and
    // is one past the last item.
    const Case cases[] = {{"APPLE", true, 0},     {"banana", true, 1},  {"Date", true, 3},
                          {"aardvark", false, 0}, {"apples", false, 1}, {"c", false, 2},
                          {"zebra", false, 4},    {"", false, 0}};
    for (const Case& c : cases) {
        int32_t index = -1;
        EXPECT_EQ(list.Find(c.text, index), c.found) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
    int32_t index = -1;
    EXPECT_FALSE(TLocaleStringList().Find("x", index));
    EXPECT_EQ(index, 0);
}

// Find against a linear scan on random lists of short mixed-case words, on
// both kinds of locale: found exactly when some item is equal, and the index
// is that item or the number of items below the text.
TEST(LocaleStringListTest, FindAgreesWithALinearScan) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const auto word = [&random] {
        static const char kLetters[] = "aAbBcC\xE9\xC9";
        // Lengths 0 to 4 over few letters make the empty word, case variants and repeated words
        // frequent. The upper bound 7 picks among the eight letters and leaves out the literal's
        // terminating zero.
        std::string text(std::uniform_int_distribution<int>(0, 4)(random), ' ');
        for (char& ch : text) ch = kLetters[std::uniform_int_distribution<int>(0, 7)(random)];
        return text;
    };
    for (uint32_t localeId : {0u, kEnglishUs}) {
        for (int round = 0; round < 100; ++round) {
            TLocaleStringList list;
            list.SetLocaleId(localeId);
            for (int i = std::uniform_int_distribution<int>(0, 30)(random); i > 0; --i) list.Add(word());
            // Strictly rising neighbours mean sorted and free of equal items. The check comes
            // first because the count made below equals a position only in such a list.
            for (int32_t i = 1; i < list.Count(); ++i) ASSERT_LT(list.LocaleListCompare(i - 1, i), 0);
            for (int probe = 0; probe < 20; ++probe) {
                const std::string text = word();
                // No two items are equal, so a match at position k has exactly k items below it.
                // One count therefore serves as the expected index for a hit and for a miss.
                int32_t below = 0;
                bool equal = false;
                for (int32_t i = 0; i < list.Count(); ++i) {
                    const int order = CompareTextOnLocale(localeId, list.Strings(i), text, true);
                    below += order < 0;
                    equal = equal || order == 0;
                }
                int32_t index = -1;
                ASSERT_EQ(list.Find(text, index), equal) << localeId << " '" << text << "'";
                ASSERT_EQ(index, below) << localeId << " '" << text << "'";
            }
        }
    }
}

TEST(LocaleStringListTest, FindPatternMatchesItemsEndingInAStar) {
    struct Case {
        std::vector<const char*> items;
        const char* text;
        bool found;
        int32_t index;
    };
    // A trailing star stands for the rest of the text, even an empty rest, so 'apple' matches
    // 'apple*' but 'appl' does not. When an exact item and a pattern both fit, the exact item
    // wins: 'applea' gives 1, not 0. A miss gives the insertion point, as 'applf' does with 2.
    const Case cases[] = {
        {{"apple*", "pear"}, "Applesauce", true, 0},
        {{"apple*", "pear"}, "apple", true, 0},
        {{"apple*", "pear"}, "appl", false, 0},
        {{"apple*", "pear"}, "PEAR", true, 1},
        {{"apple*", "pear"}, "pearl", false, 2},
        {{"apple*", "pear"}, "banana", false, 1},
        // The bisection meets 'applea' and moves above it; the pattern is
        // still found.
        {{"apple*", "applea", "pear"}, "applesauce", true, 0},
        {{"apple*", "applea", "pear"}, "applea", true, 1},
        {{"apple*", "applea", "pear"}, "applf", false, 2},
        {{"*", "pear"}, "anything", true, 0},
    };
    for (const Case& c : cases) {
        TLocaleStringList list;
        for (const char* item : c.items) list.Add(item);
        int32_t index = -1;
        EXPECT_EQ(list.FindPattern(c.text, index), c.found) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }

    // Find takes the star literally.
    const TLocaleStringList list = MakeList({"apple*", "pear"});
    int32_t index = -1;
    EXPECT_FALSE(list.Find("Applesauce", index));
    EXPECT_TRUE(list.Find("APPLE*", index));
}

TEST(LocaleStringListTest, FindPrefixFromComparesTheFirstCharacters) {
    const TLocaleStringList list = MakeList({"apple", "apricot", "banana", "blueberry", "cherry"});
    struct Case {
        const char* text;
        int32_t from;
        size_t length;
        bool found;
        int32_t index;
    };
    // The search looks only from the start index on: 'b' gives 2 from 0 but 3 from 3, and 'apple'
    // from 1 misses the item at 0. A start past the end comes back unchanged (7), and a negative
    // one acts as 0. Length 0 makes the first item match, and 'apricots' cut to 7 characters finds
    // 'apricot'.
    const Case cases[] = {
        {"AP", 0, 2, true, 0},
        {"b", 0, 1, true, 2},
        {"b", 3, 1, true, 3},
        {"bl", 0, 2, true, 3},
        {"c", 0, 1, true, 4},
        {"c", 4, 1, true, 4},
        {"bz", 0, 2, false, 4},
        {"d", 0, 1, false, 5},
        {"apple", 1, 5, false, 1},
        {"a", 7, 1, false, 7},
        {"a", -2, 1, true, 0},
        {"apricots", 0, 7, true, 1},
        // A text shorter than the length compares below the items it begins.
        {"ap", 0, 5, false, 0},
        {"apple", 0, 0, true, 0},
        {"apple", 0, 9, true, 0},
    };
    for (const Case& c : cases) {
        // The index is both input and output: it carries the start in and the result out, so it is
        // set afresh for each case.
        int32_t index = c.from;
        EXPECT_EQ(list.FindPrefixFrom(c.text, index, c.length), c.found)
            << c.text << " from " << c.from << " length " << c.length;
        EXPECT_EQ(index, c.index) << c.text << " from " << c.from << " length " << c.length;
    }
}

// The string literals break after \xE9 because a hex escape takes as many hex digits as follow and
// would swallow the 'c' of 'clair'.
TEST(LocaleStringListTest, LocaleDecidesOrderAndEquality) {
    // Upper-cased bytes put accented letters after Z; the English locale
    // sorts them with their base letters and treats 'cafe' and 'café' alike.
    const TLocaleStringList bytes = MakeList({"fig",
                                              "\xE9"
                                              "clair",
                                              "Banana", "apple", "cafe", "caf\xE9"});
    EXPECT_EQ(Texts(bytes), (std::vector<std::string>{"apple", "Banana", "cafe", "caf\xE9", "fig",
                                                      "\xE9"
                                                      "clair"}));

    const TLocaleStringList english = MakeList({"fig",
                                                "\xE9"
                                                "clair",
                                                "Banana", "apple", "cafe", "caf\xE9"},
                                               kEnglishUs);
    // Six texts went in and five remain: 'café' equals the 'cafe' already listed, so Add kept the
    // earlier one.
    EXPECT_EQ(Texts(english), (std::vector<std::string>{"apple", "Banana", "cafe",
                                                        "\xE9"
                                                        "clair",
                                                        "fig"}));
    int32_t index = -1;
    EXPECT_TRUE(english.Find("CAF\xC9", index));
    EXPECT_EQ(index, 2);

    // Changing the locale leaves the order until the list is sorted again.
    TLocaleStringList list =
        MakeList({"\xE9"
                  "clair",
                  "fig", "apple"});
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple", "fig",
                                                     "\xE9"
                                                     "clair"}));
    list.SetLocaleId(kEnglishUs);
    EXPECT_EQ(list.GetLocaleId(), kEnglishUs);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple", "fig",
                                                     "\xE9"
                                                     "clair"}));
    // The comparison already uses the new locale, under which 'fig' at 1 belongs after 'éclair' at
    // 2. Sort is therefore needed after SetLocaleId before the order can be relied on.
    EXPECT_GT(list.LocaleListCompare(1, 2), 0);
    list.Sort();
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple",
                                                     "\xE9"
                                                     "clair",
                                                     "fig"}));
}

TEST(LocaleStringListTest, SameLocaleStrings) {
    const TLocaleStringList upperA = MakeList({"A", "b"});
    const TLocaleStringList upperB = MakeList({"a", "B"});
    const TLocaleStringList one = MakeList({"a"});
    const TLocaleStringList other = MakeList({"a", "c"});
    const TLocaleStringList plain = MakeList({"cafe"});
    const TLocaleStringList accented = MakeList({"caf\xE9"});
    struct Case {
        uint32_t localeId;
        const TLocaleStringList* a;
        const TLocaleStringList* b;
        bool same;
    };
    // Lists are the same when they have equal counts and equal texts under the given locale, case
    // ignored. Two null pointers count as the same, a null pointer and a list do not. The last two
    // rows use the same pair of lists: the accent separates them on id 0 but not on the English
    // locale.
    const Case cases[] = {
        {0, &upperA, &upperB, true},   {0, &one, &upperB, false},
        {0, nullptr, &one, false},     {0, &one, nullptr, false},
        {0, nullptr, nullptr, true},   {0, &upperA, &other, false},
        {0, &plain, &accented, false}, {kEnglishUs, &plain, &accented, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(SameLocaleStrings(c.localeId, c.a, c.b), c.same) << "case " << i;
    }
}

// German and Swedish collation on Windows-1252 names: German sorts umlauts with their base letters,
// Swedish puts Å, Ä and Ö after Z in that order. The same names come out in each locale's order, which
// is also the order of the platform's comparison on that locale.
TEST(LocaleStringListTest, GermanAndSwedishNamesFollowTheirLocalesCollation) {
    constexpr uint32_t kGerman = 0x0407;
    constexpr uint32_t kSwedish = 0x041D;
    struct Case {
        uint32_t localeId;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    };
    // "\334" is byte 0xDC (U with diaeresis): a hex escape would take the 'b' after it as a digit.
    const Case cases[] = {
        {kGerman,
         {"Zucker", "\xC4pfel", "Birnen", "\334berraschung", "ananas", "\xD6l", "Orangen", "Tomate"},
         {"ananas", "\xC4pfel", "Birnen", "\xD6l", "Orangen", "Tomate", "\334berraschung", "Zucker"}},
        {kSwedish,
         {"\xD6rjan", "Zacke", "\xC4rla", "olle", "\xC5sa", "Anna", "Bj\xF6rn"},
         {"Anna", "Bj\xF6rn", "olle", "Zacke", "\xC5sa", "\xC4rla", "\xD6rjan"}},
        // German names on the Swedish locale: the umlauts move behind Z.
        {kSwedish,
         {"Zucker", "\xC4pfel", "Birnen", "ananas", "\xD6l", "Orangen"},
         {"ananas", "Birnen", "Orangen", "Zucker", "\xC4pfel", "\xD6l"}},
    };
    for (const Case& c : cases) {
        TLocaleStringList list;
        list.SetLocaleId(c.localeId);
        for (const std::string& name : c.added) list.Add(name);
        EXPECT_EQ(Texts(list), c.expected) << std::hex << c.localeId;
        // Checks the expected order itself against the platform, neighbour by neighbour. Strictly
        // below also shows that no two names are equal, which would have made Add drop one.
        for (size_t i = 1; i < c.expected.size(); ++i) {
            EXPECT_LT(platform::CompareStringOnLocale(c.localeId, c.expected[i - 1], c.expected[i], true), 0)
                << c.expected[i - 1] << " / " << c.expected[i];
        }
        // Sorting again changes nothing, and every name is found where it stands.
        list.Sort();
        EXPECT_EQ(Texts(list), c.expected) << std::hex << c.localeId;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            int32_t index = -1;
            EXPECT_TRUE(list.Find(c.expected[i], index)) << c.expected[i];
            EXPECT_EQ(index, static_cast<int32_t>(i)) << c.expected[i];
        }
    }
}

}  // namespace
}  // namespace korvel
