// The engine's locale list, sort tables and per-locale format settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "platform/locale/windows_locale.h"

namespace korvel {
namespace {

// One engine serves the whole suite, so the locale list is built only once. The tests share its
// state and must leave it as they found it.
class DataLocaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine_ = new TDataEngine;
        engine_->BuildLocaleList();
    }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    static TDataEngine* engine_;
};
TDataEngine* DataLocaleTest::engine_ = nullptr;

TEST_F(DataLocaleTest, ListStartsWithAnsiStandardAndIsSortedByName) {
    const auto& locales = engine_->Locales();
    ASSERT_GT(locales.size(), 10u);
    EXPECT_EQ(locales[0]->LocaleID(), 0u);
    EXPECT_EQ(locales[0]->Name(), "ANSI Standard");
    EXPECT_EQ(locales[0]->Abbreviation(), "ANSI");
    const platform::LCID user = platform::UserDefaultLocale();
    // Entry 0 stays first whatever its name, so the order is checked from the pair 1 and 2
    // onwards. The comparison uses the user's default locale, because a plain byte comparison
    // could disagree with the list's order.
    for (size_t i = 2; i < locales.size(); ++i) {
        EXPECT_LE(
            platform::CompareStringOnLocale(user, locales[i - 1]->Name(), locales[i]->Name(), false, false),
            0)
            << locales[i - 1]->Name() << " / " << locales[i]->Name();
    }
    for (size_t i = 1; i < locales.size(); ++i) EXPECT_FALSE(locales[i]->Abbreviation().empty());
}

TEST_F(DataLocaleTest, ListHoldsEnglishAndGermanWithThePhoneBookSort) {
    EXPECT_EQ(engine_->FindLocaleID("English (United States)"), 0x0409u);
    EXPECT_EQ(engine_->FindLocaleID("english (united states)"), 0x0409u);
    // The sort variant sits above the low 16 bits of the identifier: 0x10407 is German, 0x0407,
    // with sort 1.
    EXPECT_EQ(engine_->FindLocaleID("German (German Phone Book)"), 0x10407u);
    EXPECT_TRUE(engine_->LocaleNameExists("GERMAN (GERMANY)"));
    EXPECT_FALSE(engine_->LocaleNameExists("Klingon (Qo'noS)"));
    // An unknown name gives 0, which is also the identifier of ANSI Standard. LocaleNameExists is
    // what tells the two apart.
    EXPECT_EQ(engine_->FindLocaleID("Klingon (Qo'noS)"), 0u);
    const auto& locales = engine_->Locales();
    const auto phoneBook =
        std::find_if(locales.begin(), locales.end(), [](const auto& l) { return l->LocaleID() == 0x10407u; });
    ASSERT_NE(phoneBook, locales.end());
    EXPECT_EQ((*phoneBook)->Abbreviation(), "DEP");
    EXPECT_TRUE(engine_->IsLocaleAvailable(0));
    EXPECT_TRUE(engine_->IsLocaleAvailable(0x0409));
    EXPECT_FALSE(engine_->IsLocaleAvailable(0x7FFF));
}

TEST_F(DataLocaleTest, AnsiStandardTableIsTheIdentityAndUnknownIdsFallBackToIt) {
    TSortTable identity;
    std::iota(identity.begin(), identity.end(), uint8_t{0});
    EXPECT_EQ(engine_->GetLocaleSortTable(0), identity);
    // Compares addresses, not contents: an unknown identifier gets the very same table object, not
    // an equal copy.
    EXPECT_EQ(&engine_->GetLocaleSortTable(0x7FFF), &engine_->GetLocaleSortTable(0));
}

// A sort table lists character codes by position: table[k] is the character that sorts at place k,
// not the weight of character k.
TEST_F(DataLocaleTest, LocaleTableIsAPermutationInTheLocalesOrder) {
    for (const uint32_t id : {0x0409u, 0x0407u, 0x041Du}) {
        const TSortTable& table = engine_->GetLocaleSortTable(id);
        // Sorting a copy must give 0 to 255 once each. A duplicate or lost character would break
        // this, and the searches below rely on finding each character.
        TSortTable sorted = table;
        std::sort(sorted.begin(), sorted.end());
        TSortTable identity;
        std::iota(identity.begin(), identity.end(), uint8_t{0});
        EXPECT_EQ(sorted, identity) << "not a permutation for " << id;
        // The control characters 0 to 30 keep their own places and take no part in the locale's
        // ordering.
        for (int k = 0; k <= 30; ++k) EXPECT_EQ(table[k], k);
        // Starts at 32, so the first pair compared is places 31 and 32. Equal neighbours are
        // allowed, since a locale may rank two characters alike.
        for (int k = 32; k < 256; ++k) {
            EXPECT_LE(CompareCharsOnLocale(id, table[k - 1], table[k]), 0) << id << " at " << k;
        }
        // By code 'B' (66) comes before 'a' (97), so an identity table would fail the letter
        // checks below as well.
        EXPECT_NE(table, identity) << id;
        // Letters sort together regardless of code: 'a' comes before 'B'.
        const auto pos = [&](uint8_t c) { return std::find(table.begin(), table.end(), c) - table.begin(); };
        EXPECT_LT(pos('a'), pos('B'));
        EXPECT_LT(pos('B'), pos('c'));
    }
    // Swedish puts ä after z, German does not.
    const auto posIn = [&](uint32_t id, uint8_t c) {
        const TSortTable& t = engine_->GetLocaleSortTable(id);
        return std::find(t.begin(), t.end(), c) - t.begin();
    };
    // 0xE4 is ä in Windows-1252, the code page in which these single-byte characters are read.
    EXPECT_LT(posIn(0x0407, 0xE4), posIn(0x0407, 'z'));
    EXPECT_GT(posIn(0x041D, 0xE4), posIn(0x041D, 'z'));
}

// Locale 0 has no system locale behind it, so its settings are constants. In its patterns mm means
// months in dates and minutes in times.
TEST_F(DataLocaleTest, FormatSettingsOfAnsiStandardAreFixed) {
    platform::TFormatSettings s;
    engine_->GetLocaleFormatSettings(0, s);
    EXPECT_EQ(s.CurrencyString, "");
    EXPECT_EQ(s.CurrencyFormat, 0);
    EXPECT_EQ(s.NegCurrFormat, 0);
    EXPECT_EQ(s.ThousandSeparator, ',');
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.CurrencyDecimals, 2);
    EXPECT_EQ(s.DateSeparator, '-');
    EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(s.TimeAMString, "AM");
    EXPECT_EQ(s.TimePMString, "PM");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(s.ShortMonthNames[0], "Jan");
    EXPECT_EQ(s.LongMonthNames[11], "December");
    // Name arrays count from 0, and the week begins with Sunday, so index 6 is Saturday.
    EXPECT_EQ(s.ShortDayNames[0], "Sun");
    EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST_F(DataLocaleTest, FormatSettingsOfALocaleComeFromItsOwnData) {
    platform::TFormatSettings us;
    engine_->GetLocaleFormatSettings(0x0409, us);
    EXPECT_EQ(us.DecimalSeparator, '.');
    EXPECT_EQ(us.ThousandSeparator, ',');
    EXPECT_EQ(us.CurrencyString, "$");
    EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
    // A 12-hour locale has AMPM at the end of its time patterns; the German patterns below have no
    // such marker and use hh.
    EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
    EXPECT_EQ(us.LongMonthNames[0], "January");

    platform::TFormatSettings de;
    engine_->GetLocaleFormatSettings(0x0407, de);
    EXPECT_EQ(de.DecimalSeparator, ',');
    EXPECT_EQ(de.ThousandSeparator, '.');
    EXPECT_EQ(de.DateSeparator, '.');
    EXPECT_EQ(de.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
    // The escape ends at r, which is not a hexadecimal digit, so the name is four bytes, one for
    // each letter.
    EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");  // Windows-1252
    EXPECT_EQ(de.LongDayNames[0], "Sonntag");
}

// The format settings belong to the process, so the engine lock is held from before the save until
// after the restore. Otherwise code that takes the same lock could see the German separators.
TEST_F(DataLocaleTest, SaveAndRestoreSwitchTheProcessSettings) {
    platform::TFormatSettings saved;
    engine_->Lock();
    TDataEngine::SaveFormatSettings(saved);
    platform::TFormatSettings german;
    engine_->GetLocaleFormatSettings(0x0407, german);
    TDataEngine::RestoreFormatSettings(german);
    // A non-fatal check on purpose of flow: a failure here still goes on to restore the settings
    // and release the lock.
    EXPECT_EQ(platform::FormatSettings().DecimalSeparator, ',');
    TDataEngine::RestoreFormatSettings(saved);
    engine_->Unlock();
    EXPECT_EQ(platform::FormatSettings(), saved);
}

}  // namespace
}  // namespace korvel
