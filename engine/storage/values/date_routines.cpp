#include "engine/storage/values/date_routines.h"

#include <algorithm>
#include <limits>

#include "platform/locale/format_settings.h"

namespace korvel {

namespace {

// All calendar arithmetic is done in 64 bits: a 32-bit day number lies about 5.9 million years from
// year 1, and the year after the last one still has to be reached.

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Day number of 1 January of the year; day 1 is 1 January of year 1. Leap years every 4 years except
// centuries not divisible by 400, continued before year 1.
int64_t FirstOfYear(int64_t year) {
    const int64_t before = year - 1;
    return 365 * before + FloorDiv(before, 4) - FloorDiv(before, 100) + FloorDiv(before, 400) + 1;
}

// The year that holds the day number.
int64_t YearOf(int64_t date) {
    // 400 Gregorian years have 146,097 days; the estimate is off by at most one year either way.
    int64_t year = FloorDiv((date - 1) * 400, 146097) + 1;
    while (FirstOfYear(year) > date) --year;
    while (FirstOfYear(year + 1) <= date) ++year;
    return year;
}

int64_t IsoDay(int64_t date) { return FloorMod(date - 1, 7) + 1; }  // day 1 was a Monday

int64_t FirstWeekStartOf(int64_t year) {
    const int64_t fourth = FirstOfYear(year) + 3;
    return fourth - (IsoDay(fourth) - 1);
}

int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

constexpr int64_t kMSecsPerDay64 = 86'400'000;
constexpr int64_t kMSecsPerHour = 3'600'000;
constexpr int64_t kMSecsPerMinute = 60'000;
constexpr int64_t kMSecsPerSecond = 1'000;

}  // namespace

int IsoDayOfWeek(int32_t date) { return static_cast<int>(IsoDay(date)); }

int DayInYear(int32_t date) { return static_cast<int>(date - FirstOfYear(YearOf(date)) + 1); }

int32_t FirstWeekStart(int32_t year) { return ClampToInt32(FirstWeekStartOf(year)); }

int WeekOfYear(int32_t date) {
    const int64_t year = YearOf(date);
    int64_t start = FirstWeekStartOf(year + 1);
    if (date < start) start = FirstWeekStartOf(year);
    if (date < start) start = FirstWeekStartOf(year - 1);
    const int64_t days = date - start + 1;
    return static_cast<int>((days + 6) / 7);
}

// Every part fits 32 bits: even the whole 64-bit range holds fewer than 300 million years of 365 days.
int32_t YearsFromMSecs(int64_t msecs) { return static_cast<int32_t>(msecs / kMSecsPerYearOf365Days); }

int32_t DaysFromMSecs(int64_t msecs) {
    return static_cast<int32_t>(msecs % kMSecsPerYearOf365Days / kMSecsPerDay64);
}

int32_t HoursFromMSecs(int64_t msecs) { return static_cast<int32_t>(msecs % kMSecsPerDay64 / kMSecsPerHour); }

int32_t MinutesFromMSecs(int64_t msecs) {
    return static_cast<int32_t>(msecs % kMSecsPerHour / kMSecsPerMinute);
}

int32_t SecondsFromMSecs(int64_t msecs) {
    return static_cast<int32_t>(msecs % kMSecsPerMinute / kMSecsPerSecond);
}

int32_t MSecsRemainder(int64_t msecs) { return static_cast<int32_t>(msecs % kMSecsPerSecond); }

int ExpandTwoDigitYear(int year, int currentYear) {
    const int64_t window = platform::FormatSettings().TwoDigitYearCenturyWindow;
    const int64_t pivot = int64_t{currentYear} - window;
    int64_t result = int64_t{year} + pivot / 100 * 100;  // C++ division truncates toward zero, as div does
    if (window != 0 && result < pivot) result += 100;
    return static_cast<int>(
        std::clamp<int64_t>(result, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace korvel
