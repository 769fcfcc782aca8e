// Dates and times as the data-access model stores them: a date is the
// engine's day number (0001-01-01 is day 1, 2000-01-01 day 730120, on the
// proleptic Gregorian calendar), a time is milliseconds since midnight, a
// timestamp is day × 86,400,000 + milliseconds held in a double. TDateTime is
// the class library's value form: days since 1899-12-30 (day 693594) with the
// time of day as the fraction; for days before 1899-12-30 the fraction still
// counts forward from midnight (-1.25 is 1899-12-29 06:00).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale/format_settings.h"

namespace platform {

using TDateTime = double;

constexpr int32_t kDayNumber18991230 = 693594;
constexpr int32_t kMinDayNumber = 1;        // 0001-01-01
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31
constexpr int32_t kMSecsPerDay = 86'400'000;

struct TDateParts {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct TTimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
};

// A date and time split into the stored forms.
struct TTimeStamp {
    int32_t date = 0;  // day number
    int32_t time = 0;  // milliseconds since midnight
};

bool IsValidDate(int year, int month, int day);
// The day number; raises EConvertError "Invalid argument to date encode" for a date that does not
// exist in years 1 to 9999.
int32_t EncodeDate(int year, int month, int day);
// Raises EConvertError for a day number outside 1 to 3,652,059.
TDateParts DecodeDate(int32_t dayNumber);
// Milliseconds since midnight; raises EConvertError "Invalid argument to time encode" unless hour
// 0-23, minute 0-59, second 0-59, msec 0-999.
int32_t EncodeTime(int hour, int minute, int second, int msec);
// Raises EConvertError outside 0 to 86,399,999.
TTimeParts DecodeTime(int32_t msecs);
// Day of the week, 1 Sunday to 7 Saturday.
int DayOfWeek(int32_t dayNumber);

// The time of day rounds to the nearest millisecond. Raises EConvertError for a NaN, an infinity or
// a date outside years 1 to 9999.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(TTimeStamp stamp);
double TimeStampToMSecs(TTimeStamp stamp);
// Raises EConvertError for a value that is no timestamp of years 1 to 9999.
TTimeStamp MSecsToTimeStamp(double msecs);

// Text to date, time and timestamp by the settings: a date is up to three numbers separated by the
// DateSeparator in the order of ShortDateFormat (the year may be left out: the current year; a one-
// or two-digit year is placed by TwoDigitYearCenturyWindow); a time is hours[:minutes[:seconds
// [.milliseconds]]] with the TimeSeparator and an optional AM/PM marker; a timestamp is a date,
// blanks and a time. Each raises EConvertError "'%s' is not a valid date" (time, date and time).
int32_t StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings());
int32_t StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());
TTimeStamp StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

// The value in a date and time format: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right after
// an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, / and : (the settings'
// separators), "quoted" and 'quoted' text; anything else stands for itself.
std::string FormatDateTime(std::string_view format, TTimeStamp stamp,
                           const TFormatSettings& settings = FormatSettings());

// ShortDateFormat; LongTimeFormat; both, the time left out at midnight.
std::string DateToStr(int32_t dayNumber, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(int32_t msecs, const TFormatSettings& settings = FormatSettings());
std::string DateTimeToStr(TTimeStamp stamp, const TFormatSettings& settings = FormatSettings());

}  // namespace platform
