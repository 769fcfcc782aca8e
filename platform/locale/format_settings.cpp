#include "platform/locale/format_settings.h"

#include <algorithm>
#include <vector>

#include "platform/locale/windows_locale.h"

namespace platform {

namespace {

constexpr std::array<const char*, 12> kEnglishShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kEnglishLongMonths = {"January",   "February", "March",    "April",
                                                            "May",       "June",     "July",     "August",
                                                            "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kEnglishShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kEnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};

// The record a locale that gives nothing would leave: US conventions with
// English names, the same defaults the engine applies to a table's locale.
TFormatSettings DefaultSettings() {
    TFormatSettings settings;
    settings.CurrencyString = "$";
    settings.ShortDateFormat = "M/d/yyyy";
    settings.LongDateFormat = "dddd, MMMM dd, yyyy";
    settings.TimeAMString = "AM";
    settings.TimePMString = "PM";
    std::copy(kEnglishShortMonths.begin(), kEnglishShortMonths.end(), settings.ShortMonthNames.begin());
    std::copy(kEnglishLongMonths.begin(), kEnglishLongMonths.end(), settings.LongMonthNames.begin());
    std::copy(kEnglishShortDays.begin(), kEnglishShortDays.end(), settings.ShortDayNames.begin());
    std::copy(kEnglishLongDays.begin(), kEnglishLongDays.end(), settings.LongDayNames.begin());
    return settings;
}

// The record keeps one character per separator; a separator of several
// bytes cannot be held and leaves the default.
void TakeSeparator(const std::string& text, char& target) {
    if (text.size() == 1) target = text[0];
}

void TakeText(const std::string& text, std::string& target) {
    if (!text.empty()) target = text;
}

template <size_t N>
void TakeNames(const std::vector<std::string>& names, std::array<std::string, N>& target) {
    if (names.size() == N) std::copy(names.begin(), names.end(), target.begin());
}

TFormatSettings SettingsFromRegionalData(const TLocaleRegionalData& data) {
    TFormatSettings settings = DefaultSettings();
    TakeText(data.CurrencyString, settings.CurrencyString);
    if (data.CurrencyFormat >= 0 && data.CurrencyFormat <= 3) {
        settings.CurrencyFormat = static_cast<uint8_t>(data.CurrencyFormat);
    }
    if (data.NegCurrFormat >= 0 && data.NegCurrFormat <= 15) {
        settings.NegCurrFormat = static_cast<uint8_t>(data.NegCurrFormat);
    }
    if (data.CurrencyDecimals >= 0 && data.CurrencyDecimals <= 9) {
        settings.CurrencyDecimals = static_cast<uint8_t>(data.CurrencyDecimals);
    }
    TakeSeparator(data.DecimalSeparator, settings.DecimalSeparator);
    TakeSeparator(data.ThousandSeparator, settings.ThousandSeparator);
    // A number must stay readable: when only the decimal separator came from
    // the locale and it equals the default grouping, group with the other mark.
    if (settings.ThousandSeparator == settings.DecimalSeparator) {
        settings.ThousandSeparator = settings.DecimalSeparator == ',' ? '.' : ',';
    }
    TakeSeparator(data.DateSeparator, settings.DateSeparator);
    TakeText(data.ShortDateFormat, settings.ShortDateFormat);
    TakeText(data.LongDateFormat, settings.LongDateFormat);
    TakeSeparator(data.TimeSeparator, settings.TimeSeparator);
    TakeText(data.TimeAMString, settings.TimeAMString);
    TakeText(data.TimePMString, settings.TimePMString);

    // ':' in a time format stands for the time separator, and "AMPM" for the
    // AM and PM texts; without it the hours run from 0 to 23.
    const std::string hours = data.HourLeadingZero ? "hh" : "h";
    const std::string suffix = data.Hour24 ? "" : " AMPM";
    settings.ShortTimeFormat = hours + ":mm" + suffix;
    settings.LongTimeFormat = hours + ":mm:ss" + suffix;

    TakeNames(data.ShortMonthNames, settings.ShortMonthNames);
    TakeNames(data.LongMonthNames, settings.LongMonthNames);
    TakeNames(data.ShortDayNames, settings.ShortDayNames);
    TakeNames(data.LongDayNames, settings.LongDayNames);
    return settings;
}

}  // namespace

TFormatSettings& FormatSettings() {
    static TFormatSettings settings = UserLocaleFormatSettings();
    return settings;
}

TFormatSettings UserLocaleFormatSettings() {
    return SettingsFromRegionalData(GetLocaleRegionalData(UserDefaultLocale()));
}

}  // namespace platform
