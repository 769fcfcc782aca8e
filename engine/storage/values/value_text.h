// Canonical text forms of values: the texts that constants in expressions and SQL, the default, minimum
// and maximum texts of field descriptors, CAST and the rendering of expressions use. Each type has one
// written form and a more lenient read form:
//
//   type        written                                   read
//   date        2024-03-05                                year-month-day, each any number of digits
//   time        13:45, 13:45:10, 13:45:10.250             hour:minute[:second[.milliseconds]], AM or PM
//               (12-hour form: 01:45 PM, 12:05 AM)        anywhere in the text
//   timestamp   date, blank, time                         date blank time; time alone; date alone
//   boolean     True, False                               TRUE or FALSE in any letter case
//   float       0.1, 1E20, 1.5E-7 (15 significant digits) decimal number with '.' (below)
//   currency    1.5, -0.0001 (up to 4 decimals)           decimal number with '.', to ten-thousandths
//   integers    -42                                       decimal integer
//
// The time form drops data on purpose, and stored texts depend on it: the seconds are written only when
// they are not 0 and the milliseconds only when the seconds and the milliseconds are both not 0, without
// padding. 10:30:00.500 is written '10:30'; 10:30:15.005 is written '10:30:15.5', and '.5' reads back
// as 5 milliseconds, not 500.
//
// Numbers go through the user's decimal separator (platform::FormatSettings().DecimalSeparator): the
// readers take '.' and the user's separator alike as the decimal point, and the texts of the display
// formats and of BCD values in CAST use the user's separator. Floats are written with '.' always.
//
// Dates are day numbers, times milliseconds since midnight and timestamps the double of field_types.h.
// Readers take at most 255 characters (a longer text is cut first) and raise platform::EConvertError
// when the text is not valid; the Is...Text tests and the Try... readers never raise. Texts are
// Windows-1252.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/exceptions.h"

namespace korvel {

using platform::EConvertError;

// Messages of the readers; %s stands for the text that did not read.
constexpr std::string_view kInvalidDateMessage = "'%s' is not a valid date";
constexpr std::string_view kInvalidTimeMessage = "'%s' is not a valid time";
constexpr std::string_view kInvalidTimeStampMessage = "'%s' is not a valid date and time";
constexpr std::string_view kInvalidBooleanMessage = "'%s' is not a valid boolean";
constexpr std::string_view kInvalidNumberMessage = "'%s' is not a valid number";
constexpr std::string_view kInvalidIntegerMessage = "'%s' is not a valid integer";
// Raised by the writers for a value that has no text (a damaged date, time or timestamp; a NaN or an
// infinity); %s stands for a description of the value.
constexpr std::string_view kNoTextMessage = "%s has no text form";

// Longest text a reader takes; a longer one is cut to this length first.
constexpr size_t kMaxValueTextLength = 255;

// The value of 1899-12-30 00:00, which a date, time or timestamp that does not read from text leaves.
constexpr int32_t kEmptyDateValue = kDayNumber18991230;
constexpr int32_t kEmptyTimeValue = 0;
constexpr double kEmptyTimeStampValue = 59'926'521'600'000.0;

// Raises EConvertError with the format, each "%s" replaced by the next argument (a "%s" beyond the
// arguments stays as it is).
[[noreturn]] void RaiseConvertError(std::string_view format,
                                    std::initializer_list<std::string_view> arguments);

// ---- Writers ----

// yyyy-mm-dd. Raises EConvertError for a day number outside 0001-01-01 to 9999-12-31.
std::string DateToSQLText(int32_t date);
// A flag of 1 selects the 24-hour form, any other value the 12-hour form. Raises EConvertError for a
// value outside 0 to 86,399,999.
std::string TimeToSQLText(uint8_t hour24, int32_t time);
// DateToSQLText, a blank, TimeToSQLText. Raises EConvertError when the value is not finite or its date
// lies outside years 1 to 9999.
std::string TimeStampToSQLText(uint8_t hour24, double timestamp);
// "True" for a non-zero flag, else "False".
std::string BooleanToSQLText(uint16_t flag);
// Shortest decimal text with at most 15 significant digits and '.': plain notation when the magnitude
// (after rounding to 15 digits) is at least 0.0001 and it has at most 15 digits before the point, else
// scientific, as 1.5E-7 and 1E20. Trailing zeros and a bare point are dropped; -0 is written 0. Raises
// EConvertError for a NaN or an infinity: no reader takes them back.
std::string FloatToSQLText(double value);
// Up to 4 decimals, trailing zeros and a bare point dropped, '.' as the point.
std::string CurrencyToSQLText(TCurrency value);

// ---- Readers (raise EConvertError) ----

// year-month-day: the part before the first '-' is the year, the part before the next '-' the month, the
// rest the day; each a decimal integer (leading blanks skipped, one optional sign, then digits only).
// The date must exist in years 1 to 9999. '2024-3-5' and '44-1-2' read; '-5-01-01' does not.
int32_t SQLTextToDate(std::string_view text);
// Milliseconds since midnight: "AM" (or else "PM") found anywhere, ignoring case, is removed and marks
// the 12-hour form (12 AM is hour 0, PM adds 12 to hours other than 12); blanks around the rest are
// removed; then hour:minute[:second[.milliseconds]], each part read as for dates. The milliseconds are
// an integer count: '.5' is 5.
int32_t SQLTextToTime(std::string_view text);
// With a blank: a date before the first blank and a time after it; without one, a time on 1899-12-30
// when the text holds ':', else a date at 00:00. Every failure raises the date-and-time message.
double SQLTextToTimeStamp(std::string_view text);
// 1 or 0: the text must equal TRUE or FALSE, compared ignoring case on the user's locale; blanks count.
uint16_t SQLTextToBoolean(std::string_view text);
// Optional blanks, optional sign, digits with at most one decimal point ('.' or the user's separator),
// optional exponent (E or e, optional sign, digits), optional blanks; at least one digit before the
// exponent. No thousands separators. A result beyond the double range fails; one too small for it
// reads as 0.
double SQLTextToFloat(std::string_view text);
// The same syntax read exactly (not through a double) and rounded to ten-thousandths, halves to even;
// a value outside the currency range fails.
TCurrency SQLTextToCurrency(std::string_view text);
// Decimal integers: leading blanks, one optional sign, digits. Raise the integer message when the text
// is not one or the value does not fit.
int32_t SQLTextToInteger(std::string_view text);
int64_t SQLTextToLargeInt(std::string_view text);

// ---- The same readers without exceptions: nothing when the text does not read ----

std::optional<int32_t> TryTextToDate(std::string_view text);
std::optional<int32_t> TryTextToTime(std::string_view text);
std::optional<double> TryTextToTimeStamp(std::string_view text);
std::optional<uint16_t> TryTextToBoolean(std::string_view text);
std::optional<int64_t> TryTextToLargeInt(std::string_view text);

// ---- Tests: whether the reader accepts the text ----

bool IsDateText(std::string_view text);
bool IsTimeText(std::string_view text);
bool IsTimeStampText(std::string_view text);
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text);
bool IsCurrencyText(std::string_view text);
bool IsSmallIntText(std::string_view text);  // -32,768 to 32,767
bool IsIntegerText(std::string_view text);   // 32-bit
bool IsWordText(std::string_view text);      // 0 to 65,535
bool IsLargeIntText(std::string_view text);  // 64-bit

// ---- Numbers with a caller-given decimal separator (import and export) ----

// The text read as SQLTextToFloat reads it after every occurrence of the separator has been replaced by
// the user's decimal separator: the separator and the user's separator both stand for the point, '.'
// only when it is one of them. Raise the number message.
double ParseFloatWithSeparator(std::string_view text, char separator);
// The same read as a currency, to ten-thousandths with halves to even.
TCurrency ParseCurrencyWithSeparator(std::string_view text, char separator);
std::optional<double> TryParseFloatWithSeparator(std::string_view text, char separator);
std::optional<TCurrency> TryParseCurrencyWithSeparator(std::string_view text, char separator);
// The float in the layout of FloatToSQLText with the separator in place of the point, but with the
// fewest significant digits (at most 17) that read back as the same double, so that a value written to
// a file comes back unchanged; 0.1 stays "0.1". Raises EConvertError for a NaN or an infinity.
std::string FormatFloatWithSeparator(char separator, double value);
// CurrencyToSQLText with the separator in place of the point.
std::string FormatCurrencyWithSeparator(char separator, TCurrency value);

// ---- Today ----

// Today's day number in local time, or the date a TScopedCurrentDate pins.
int32_t CurrentDate();

// Milliseconds since local midnight.
int32_t CurrentTimeOfDay();

// Pins CurrentDate to a day number for the life of the scope (tests); scopes nest.
class TScopedCurrentDate {
public:
    explicit TScopedCurrentDate(int32_t date);
    ~TScopedCurrentDate();
    TScopedCurrentDate(const TScopedCurrentDate&) = delete;
    TScopedCurrentDate& operator=(const TScopedCurrentDate&) = delete;

private:
    int32_t saved_;
};

}  // namespace korvel
