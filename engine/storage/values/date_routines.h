// Calendar values of dates and the splitting of durations, as EXTRACT and the date-time functions of
// expressions use them, and the two-digit-year window of the date readers.
//
// A date is a day number of field_types.h (0001-01-01 = day 1, proleptic Gregorian). The calendar
// routines accept every 32-bit day number, also the ones outside years 1 to 9999 that the date part of
// a damaged timestamp can hold: the calendar is continued backwards with a year 0 (astronomical
// numbering), and no value leads to an overflow.
#pragma once

#include <cstdint>

namespace korvel {

// ---- ISO 8601 calendar ----

// Monday 1 to Sunday 7.
int IsoDayOfWeek(int32_t date);

// The date minus 1 January of its year, plus 1: 1 to 366.
int DayInYear(int32_t date);

// The Monday of the week (Monday to Sunday) that holds 4 January of the year: a day from 29 December of
// the year before to 4 January. For a year whose Monday lies outside the 32-bit day numbers, the nearest
// 32-bit day number.
int32_t FirstWeekStart(int32_t year);

// The ISO 8601 week number, 1 to 53: weeks start on Monday, and week 1 is the one that holds 4 January.
// 29 December 2014 is in week 1 (of 2015), 1 January 2016 in week 53 (of 2015), 31 December 2024 in week 1.
int WeekOfYear(int32_t date);

// ---- Durations ----
// A millisecond count is split into whole years of 365 days, then whole days of the rest, whole hours,
// whole minutes, whole seconds, and the milliseconds left. Each division truncates toward zero, so a
// negative count gives parts that are all 0 or negative: -90,000,000 ms is -1 day and -1 hour.

constexpr int64_t kMSecsPerYearOf365Days = 31'536'000'000;

int32_t YearsFromMSecs(int64_t msecs);
int32_t DaysFromMSecs(int64_t msecs);
int32_t HoursFromMSecs(int64_t msecs);
int32_t MinutesFromMSecs(int64_t msecs);
int32_t SecondsFromMSecs(int64_t msecs);
int32_t MSecsRemainder(int64_t msecs);

// ---- Two-digit years ----

// The year of a date text whose year was written with at most two characters, placed by the user's
// two-digit-year window w (platform::FormatSettings().TwoDigitYearCenturyWindow): with p = currentYear
// - w, the result is year + (p div 100) x 100, plus 100 more when w is not 0 and that is below p (div
// truncating toward zero). In 2024 with w = 50, 5 gives 2005 and 80 gives 1980; with w = 0 the year
// always lands in the current century. The caller decides from the text which years are two-digit.
int ExpandTwoDigitYear(int year, int currentYear);

}  // namespace korvel
