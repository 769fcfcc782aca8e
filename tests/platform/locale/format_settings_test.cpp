/*
 * Checks the format settings record in three ways: the process-wide record starts filled, nested
 * scopes replace it and put it back, and the record built for the user's locale has the expected
 * values. The locale tests set ICU's default first and only then ask for the record, because that
 * default is the input. One table pins exact values for chosen locales, while a sweep over the
 * enumerated ones checks only that nothing is blank and that the numbers stay in range. ICU's
 * default is shared by the whole process, so these tests must not overlap with other users of it.
 */
#include "platform/locale/format_settings.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

#include "platform/locale/windows_locale.h"

namespace platform {
namespace format_settings_test {

// Sets ICU's default locale, which stands for the user's, for the life of
// the scope.
class TScopedDefaultLocale {
public:
    // The name is copied into a string before the default changes, since ICU owns the text that
    // uloc_getDefault points to.
    explicit TScopedDefaultLocale(const char* name) : saved_(uloc_getDefault()) { SetDefault(name); }
    ~TScopedDefaultLocale() { SetDefault(saved_.c_str()); }

private:
    static void SetDefault(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(name, &status);
        // A non-fatal check: a rejected name is reported and the test runs on.
        EXPECT_TRUE(U_SUCCESS(status)) << name;
    }
    std::string saved_;
};

void ExpectFilled(const TFormatSettings& settings) {
    EXPECT_FALSE(settings.CurrencyString.empty());
    EXPECT_FALSE(settings.ShortDateFormat.empty());
    EXPECT_FALSE(settings.LongDateFormat.empty());
    EXPECT_FALSE(settings.ShortTimeFormat.empty());
    EXPECT_FALSE(settings.LongTimeFormat.empty());
    EXPECT_FALSE(settings.TimeAMString.empty());
    EXPECT_FALSE(settings.TimePMString.empty());
    // With equal separators a text such as 1.234 could be read as two different numbers.
    EXPECT_NE(settings.DecimalSeparator, settings.ThousandSeparator);
    EXPECT_LE(settings.CurrencyFormat, 3);
    EXPECT_LE(settings.NegCurrFormat, 15);
    for (const std::string& name : settings.ShortMonthNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : settings.LongMonthNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : settings.ShortDayNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : settings.LongDayNames) EXPECT_FALSE(name.empty());
}

TEST(FormatSettingsTest, ProcessRecordStartsFilled) { ExpectFilled(FormatSettings()); }

TEST(FormatSettingsTest, ScopedSettingsReplaceAndRestore) {
    // A copy, not a reference, so the last check compares with the values from before either
    // scope.
    const TFormatSettings original = FormatSettings();
    TFormatSettings outer = original;
    outer.DecimalSeparator = ',';
    outer.ThousandSeparator = '.';
    outer.ShortDateFormat = "dd.MM.yyyy";
    // Built on outer and changed in two more fields, so a restore that left inner's values behind
    // would show.
    TFormatSettings inner = outer;
    inner.LongMonthNames[0] = "Januar";
    inner.TwoDigitYearCenturyWindow = 20;
    {
        TScopedFormatSettings scopedOuter(outer);
        EXPECT_EQ(FormatSettings(), outer);
        {
            TScopedFormatSettings scopedInner(inner);
            EXPECT_EQ(FormatSettings(), inner);
        }
        // Ending the inner scope must bring back the record it found, which is outer and not the
        // original.
        EXPECT_EQ(FormatSettings(), outer);
    }
    EXPECT_EQ(FormatSettings(), original);
}

TEST(FormatSettingsTest, UserLocaleRecord) {
    struct TCase {
        const char* userLocale;
        char decimal;
        char thousand;
        const char* currency;
        const char* shortDate;
        const char* longDate;
        const char* shortTime;
        const char* longTime;
        const char* am;
        const char* january;
    };
    // Texts are code page bytes: \x80 is the euro sign, \xA0 the no-break space and \xA5 the yen
    // sign. Fallback works field by field: the Czech row keeps its own long date but takes
    // January. The default long date has dd where US English has d, so the Russian and Japanese
    // rows cannot pass with US English data.
    const TCase cases[] = {
        {"en_US", '.', ',', "$", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm AMPM", "h:mm:ss AMPM", "AM",
         "January"},
        // A C or POSIX environment gets US English.
        {"en_US_POSIX", '.', ',', "$", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm AMPM", "h:mm:ss AMPM", "AM",
         "January"},
        {"de_DE", ',', '.', "\x80", "dd.MM.yyyy", "dddd, d. MMMM yyyy", "hh:mm", "hh:mm:ss", "AM", "Januar"},
        {"fr_FR", ',', '\xA0', "\x80", "dd/MM/yyyy", "dddd d MMMM yyyy", "hh:mm", "hh:mm:ss", "AM",
         "janvier"},
        // What the code page cannot write falls back to the defaults: Czech
        // month names (ř), Cyrillic, and the Japanese long date (年).
        {"cs_CZ", ',', '\xA0', "CZK", "dd.MM.yyyy", "dddd d. MMMM yyyy", "h:mm", "h:mm:ss", "dop.",
         "January"},
        {"ru_RU", ',', '\xA0', "RUB", "dd.MM.yyyy", "dddd, MMMM dd, yyyy", "hh:mm", "hh:mm:ss", "AM",
         "January"},
        {"ja_JP", '.', ',', "\xA5", "yyyy/MM/dd", "dddd, MMMM dd, yyyy", "h:mm", "h:mm:ss", "AM", "January"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.userLocale);
        TScopedDefaultLocale scoped(c.userLocale);
        const TFormatSettings settings = UserLocaleFormatSettings();
        EXPECT_EQ(settings.DecimalSeparator, c.decimal);
        EXPECT_EQ(settings.ThousandSeparator, c.thousand);
        EXPECT_EQ(settings.CurrencyString, c.currency);
        EXPECT_EQ(settings.ShortDateFormat, c.shortDate);
        EXPECT_EQ(settings.LongDateFormat, c.longDate);
        EXPECT_EQ(settings.ShortTimeFormat, c.shortTime);
        EXPECT_EQ(settings.LongTimeFormat, c.longTime);
        EXPECT_EQ(settings.TimeAMString, c.am);
        EXPECT_EQ(settings.LongMonthNames[0], c.january);
        // The same in each row, whatever the locale.
        EXPECT_EQ(settings.TwoDigitYearCenturyWindow, 50);
    }
}

// Whatever locale the user has, the record is complete and numbers stay
// readable.
TEST(FormatSettingsTest, EveryLocaleGivesAFilledRecord) {
    for (LCID lcid : EnumerateLocales()) {
        char name[ULOC_FULLNAME_CAPACITY];
        UErrorCode status = U_ZERO_ERROR;
        uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
        // Fatal, because the name buffer cannot be used after a failed conversion.
        ASSERT_TRUE(U_SUCCESS(status));
        SCOPED_TRACE(name);
        TScopedDefaultLocale scoped(name);
        // Regional data may lack month names or a long date, as for Russian, and the record must
        // still have them.
        ExpectFilled(UserLocaleFormatSettings());
    }
}

}  // namespace format_settings_test
}  // namespace platform
