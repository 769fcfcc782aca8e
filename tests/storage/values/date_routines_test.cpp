#include "engine/storage/values/date_routines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "engine/storage/values/field_types.h"
#include "platform/locale/format_settings.h"

namespace korvel {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::weekday;
using std::chrono::year;
using std::chrono::year_month_day;

// The standard library's calendar as the yardstick: day numbers count from 0001-01-01 = 1, which is
// 719,163 days before the library's 1970-01-01.
constexpr int kLibraryEpochDayNumber = 719163;

int32_t DayNumberOf(sys_days day) {
    return static_cast<int32_t>(day.time_since_epoch().count()) + kLibraryEpochDayNumber;
}
sys_days LibraryDayOf(int32_t date) { return sys_days{days{date - kLibraryEpochDayNumber}}; }
int32_t DayNumber(int y, unsigned m, unsigned d) { return DayNumberOf(sys_days{year{y} / m / d}); }

TEST(DateRoutinesTest, CalendarValuesOfKnownDates) {
    ASSERT_EQ(DayNumber(1899, 12, 30), kDayNumber18991230);
    struct Case {
        int y;
        unsigned m, d;
        int isoDay, dayInYear, week;
    };
    const Case cases[] = {
        {2024, 1, 7, 7, 7, 1},      // a Sunday closes week 1 of 2024, which began on 1 January
        {2024, 12, 31, 2, 366, 1},  // a leap year's last day, already in week 1 of 2025
        {2014, 12, 29, 1, 363, 1},  // week 1 of 2015 starts in December
        {2016, 1, 1, 5, 1, 53},     // still week 53 of 2015
        {2021, 1, 3, 7, 3, 53},     // still week 53 of 2020
        {2026, 1, 1, 4, 1, 1},      // a Thursday: week 1
        {2000, 2, 29, 2, 60, 9},    {1900, 3, 1, 4, 60, 9},  // 1900 is not a leap year, 2000 is
        {1, 1, 1, 1, 1, 1},                                  // day 1 was a Monday
        {9999, 12, 31, 5, 365, 52},
    };
    for (const Case& c : cases) {
        const int32_t date = DayNumber(c.y, c.m, c.d);
        EXPECT_EQ(IsoDayOfWeek(date), c.isoDay) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(DayInYear(date), c.dayInYear) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(WeekOfYear(date), c.week) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(DateRoutinesTest, FirstWeekStartIsTheMondayOfTheWeekOfFourthJanuary) {
    struct Case {
        int32_t year;
        int32_t expected;
    };
    const Case cases[] = {
        {2015, DayNumber(2014, 12, 29)}, {2016, DayNumber(2016, 1, 4)}, {2009, DayNumber(2008, 12, 29)},
        {2010, DayNumber(2010, 1, 4)},   {2021, DayNumber(2021, 1, 4)}, {2026, DayNumber(2025, 12, 29)},
        {1, DayNumber(1, 1, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstWeekStart(c.year), c.expected) << c.year;
}

// Every day of eight centuries against the ISO rule as the standard library's calendar states it: a
// week belongs to the year that holds its Thursday.
TEST(DateRoutinesTest, AgreesWithTheLibraryCalendarFrom1600To2400) {
    const int32_t first = DayNumber(1600, 1, 1);
    const int32_t last = DayNumber(2400, 12, 31);
    for (int32_t date = first; date <= last; ++date) {
        const sys_days day = LibraryDayOf(date);
        const year_month_day civil{day};
        const int isoDay = static_cast<int>(weekday{day}.iso_encoding());
        const sys_days thursday = day + days{4 - isoDay};
        const year isoYear = year_month_day{thursday}.year();
        const int week = static_cast<int>((thursday - sys_days{isoYear / 1 / 1}).count() / 7 + 1);
        const int dayInYear = static_cast<int>((day - sys_days{civil.year() / 1 / 1}).count() + 1);
        ASSERT_EQ(IsoDayOfWeek(date), isoDay) << date;
        ASSERT_EQ(DayInYear(date), dayInYear) << date;
        ASSERT_EQ(WeekOfYear(date), week) << date;
        if (civil.month() == std::chrono::January && civil.day() == std::chrono::day{4}) {
            ASSERT_EQ(FirstWeekStart(static_cast<int>(civil.year())), date - (isoDay - 1)) << date;
        }
    }
}

// A timestamp's date part can be any 32-bit day number. The calendar goes on there without overflow and
// stays consistent from one day to the next.
TEST(DateRoutinesTest, ExtremeDayNumbersStayConsistent) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    const int32_t starts[] = {kMin, -400, kMax - 400};
    for (const int32_t start : starts) {
        for (int32_t date = start; date < start + 400; ++date) {
            const int isoDay = IsoDayOfWeek(date);
            ASSERT_GE(isoDay, 1) << date;
            ASSERT_LE(isoDay, 7) << date;
            EXPECT_EQ(IsoDayOfWeek(date + 1), isoDay % 7 + 1) << date;
            const int dayInYear = DayInYear(date + 1);
            EXPECT_TRUE(dayInYear == DayInYear(date) + 1 || dayInYear == 1) << date;
            const int week = WeekOfYear(date);
            EXPECT_GE(week, 1) << date;
            EXPECT_LE(week, 53) << date;
        }
    }
    EXPECT_EQ(DayInYear(0), 366);  // 0000-12-31: year 0 is a leap year of the continued calendar
    EXPECT_EQ(IsoDayOfWeek(0), 7);
    EXPECT_EQ(FirstWeekStart(kMax), kMax);  // beyond the day numbers: the nearest one
    EXPECT_EQ(FirstWeekStart(kMin), kMin);
}

TEST(DateRoutinesTest, DurationsSplitIntoTruncatedParts) {
    struct Case {
        int64_t msecs;
        int32_t years, days, hours, minutes, seconds, rest;
    };
    const Case cases[] = {
        {31'536'000'000LL * 2 + 5, 2, 0, 0, 0, 0, 5},
        {-90'000'000, 0, -1, -1, 0, 0, 0},
        {31'535'999'999, 0, 364, 23, 59, 59, 999},  // a year is 365 days, leap or not
        {31'536'000'000LL + 86'400'000 + 7'200'000 + 180'000 + 4'000 + 5, 1, 1, 2, 3, 4, 5},
        {-1, 0, 0, 0, 0, 0, -1},
        {0, 0, 0, 0, 0, 0, 0},
        {std::numeric_limits<int64_t>::max(), 292471208, 247, 7, 12, 55, 807},
        {std::numeric_limits<int64_t>::min(), -292471208, -247, -7, -12, -55, -808},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(YearsFromMSecs(c.msecs), c.years) << c.msecs;
        EXPECT_EQ(DaysFromMSecs(c.msecs), c.days) << c.msecs;
        EXPECT_EQ(HoursFromMSecs(c.msecs), c.hours) << c.msecs;
        EXPECT_EQ(MinutesFromMSecs(c.msecs), c.minutes) << c.msecs;
        EXPECT_EQ(SecondsFromMSecs(c.msecs), c.seconds) << c.msecs;
        EXPECT_EQ(MSecsRemainder(c.msecs), c.rest) << c.msecs;
    }
}

TEST(DateRoutinesTest, TwoDigitYearsFollowTheUsersWindow) {
    struct Case {
        uint16_t window;
        int currentYear;
        int year;
        int expected;
    };
    const Case cases[] = {
        {50, 2024, 5, 2005},
        {50, 2024, 80, 1980},
        {50, 2024, 74, 1974},  // 1974 is the first year of the window
        {50, 2024, 73, 2073},
        {50, 2024, 0, 2000},
        {50, 2024, 99, 1999},
        {50, 2049, 99, 1999},
        {50, 2049, 98, 2098},
        {50, 2050, 99, 2099},
        {0, 2024, 5, 2005},
        {0, 2024, 80, 2080},
        {0, 2024, 99, 2099},  // no window: the current century
        {99, 2024, 24, 2024},
        {99, 2024, 25, 1925},
        {50, 2024, 2024, 2024 + 1900},  // the caller decides what is a two-digit year
    };
    for (const Case& c : cases) {
        platform::TFormatSettings settings = platform::FormatSettings();
        settings.TwoDigitYearCenturyWindow = c.window;
        platform::TScopedFormatSettings scoped(settings);
        EXPECT_EQ(ExpandTwoDigitYear(c.year, c.currentYear), c.expected)
            << "window " << c.window << ", " << c.currentYear << ", year " << c.year;
    }
}

}  // namespace
}  // namespace korvel
