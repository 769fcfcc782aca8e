// The regional settings of the process: number, currency, date and time
// formatting variables as one record, and the two-digit-year window. The
// process-wide record starts from the user's locale; tests pin it with
// TScopedFormatSettings. Texts are Windows-1252.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct TFormatSettings {
    std::string CurrencyString;
    uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    // The sixteen negative currency layouts, 0..15: "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$",
    // "1-$", "1$-", "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)".
    uint8_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    uint8_t CurrencyDecimals = 2;
    char DateSeparator = '/';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;   // Sunday first
    // A two-digit year y is read as the year of the century that puts it
    // within this many years of the current year (Windows' default 50).
    uint16_t TwoDigitYearCenturyWindow = 50;

    bool operator==(const TFormatSettings&) const = default;
};

// The process-wide settings. Read them freely; change them only under the
// engine's general lock or in a test through TScopedFormatSettings.
TFormatSettings& FormatSettings();

// Settings of a locale as the user's machine would give them (ICU data of
// the process's default locale), used to fill the process-wide record.
TFormatSettings UserLocaleFormatSettings();

// Replaces the process-wide settings for the life of the scope.
class TScopedFormatSettings {
public:
    explicit TScopedFormatSettings(const TFormatSettings& settings) : saved_(FormatSettings()) {
        FormatSettings() = settings;
    }
    ~TScopedFormatSettings() { FormatSettings() = saved_; }
    TScopedFormatSettings(const TScopedFormatSettings&) = delete;
    TScopedFormatSettings& operator=(const TScopedFormatSettings&) = delete;

private:
    TFormatSettings saved_;
};

}  // namespace platform
