/*
 * Checks the conversions between calendar dates, clock times, their numeric forms and their texts.
 * A date is a day number in which 1 is 0001-01-01, and a time is a count of milliseconds since
 * midnight. A TDateTime is a double counting days from 1899-12-30, day number 693594. The parsing
 * and formatting tests take their settings from one helper, so a change there shifts their
 * expected texts. Input that names no real date or time must raise EConvertError.
 */
#include "platform/data/date_time.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace platform {
namespace {

// The expected strings below are built from these names and patterns; only the order of the short
// date and its separator differ between callers.
TFormatSettings Settings(const char* shortDate, char separator) {
    TFormatSettings s;
    s.DateSeparator = separator;
    s.ShortDateFormat = shortDate;
    s.LongDateFormat = "dddd d mmmm yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "am";
    s.TimePMString = "pm";
    s.ShortTimeFormat = "h:nn am/pm";
    s.LongTimeFormat = "hh:nn:ss";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // Two-digit years in the current century.
    s.TwoDigitYearCenturyWindow = 0;
    return s;
}

TEST(DateTimeTest, DayNumbersOfTheProlepticCalendar) {
    struct TCase {
        int year, month, day;
        int32_t number;
    };
    const TCase cases[] = {
        {1, 1, 1, 1},          {1899, 12, 30, 693594},  {2000, 1, 1, 730120},
        {2000, 2, 29, 730179}, {9999, 12, 31, 3652059},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.number);
        const TDateParts parts = DecodeDate(c.number);
        EXPECT_EQ(parts.year, c.year);
        EXPECT_EQ(parts.month, c.month);
        EXPECT_EQ(parts.day, c.day);
    }
    // The step of 997 days samples the range up to kMaxDayNumber instead of visiting each day.
    // ASSERT ends the test at the first number that does not survive the round trip.
    for (int32_t n = 1; n <= kMaxDayNumber; n += 997) {
        const TDateParts p = DecodeDate(n);
        ASSERT_EQ(EncodeDate(p.year, p.month, p.day), n);
    }
    EXPECT_EQ(DayOfWeek(730120), 7);  // a Saturday
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 in the table
    // above.
    EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
    EXPECT_THROW(DecodeDate(0), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTimeTest, DateTimeValuesAndTimestamps) {
    struct TCase {
        TDateTime value;
        int32_t date;
        int32_t time;
    };
    // The day number is 693594 plus the whole days: 36526 gives 730120. For -1.25 the whole part
    // gives 693593 and the fraction 0.25 gives 6 hours, or 21'600'000 ms. A time that rounds up to
    // a full day must carry into the date, not yield 86'400'000.
    const TCase cases[] = {
        {0.0, 693594, 0},
        {36526.0, 730120, 0},
        {36526.5, 730120, 43'200'000},
        {-1.25, 693593, 21'600'000},     // the fraction counts forward from midnight
        {36526.99999999999, 730121, 0},  // within half a millisecond of midnight
        {86399999.0 / 86400000.0, 693594, 86'399'999},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        const TTimeStamp stamp = DateTimeToTimeStamp(c.value);
        EXPECT_EQ(stamp.date, c.date);
        EXPECT_EQ(stamp.time, c.time);
    }
    EXPECT_DOUBLE_EQ(TimeStampToDateTime({693593, 21'600'000}), -1.25);
    // The total is the day number times 86'400'000 plus the time: 730120 * 86'400'000 =
    // 63'082'368'000'000.
    EXPECT_DOUBLE_EQ(TimeStampToMSecs({730120, 0}), 63'082'368'000'000.0);
    const TTimeStamp back = MSecsToTimeStamp(63'082'368'000'000.0 + 86'399'999);
    EXPECT_EQ(back.date, 730120);
    EXPECT_EQ(back.time, 86'399'999);
    // 693594 - 700000 is below 1, the first day number. A total of 0 ms in the next check likewise
    // means day 0.
    EXPECT_THROW(DateTimeToTimeStamp(-700000.0), EConvertError);
    EXPECT_THROW(MSecsToTimeStamp(0), EConvertError);
}

TEST(DateTimeTest, ReadsTextsInTheOrderOfTheShortDateFormat) {
    struct TCase {
        const char* format;
        char separator;
        const char* text;
        int year, month, day;
    };
    const TCase cases[] = {
        {"yyyy-mm-dd", '-', "2000-01-01", 2000, 1, 1},
        {"dd.mm.yyyy", '.', "29.2.2000", 2000, 2, 29},
        {"m/d/yy", '/', "12/31/99", 2099, 12, 31},  // window 0: the current century
        {"m/d/yy", '/', " 7/4/1776 ", 1776, 7, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToDate(c.text, Settings(c.format, c.separator)), EncodeDate(c.year, c.month, c.day));
    }
    const TFormatSettings iso = Settings("yyyy-mm-dd", '-');
    EXPECT_EQ(StrToTime("23:59:59.999", iso), 86'399'999);
    EXPECT_EQ(StrToTime("12:00 am", iso), 0);
    // Half past twelve in the afternoon is 12.5 * 3'600'000 ms, while 12 am above is hour 0. The
    // marker matches although the settings spell it in lower case.
    EXPECT_EQ(StrToTime("12:30 PM", iso), 45'000'000);
    const TTimeStamp stamp = StrToDateTime("2000-01-01 6:07", iso);
    EXPECT_EQ(stamp.date, 730120);
    EXPECT_EQ(stamp.time, 22'020'000);
    // In turn: a month past 12, the wrong separator, a missing day, a lone number, a part too
    // many, and no digits.
    for (const char* bad : {"2000-13-01", "2000/01/01", "2000-01-", "01", "2000-01-01-01", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StrToDate(bad, iso), EConvertError);
    }
    for (const char* bad : {"24:00", "12:60", "13:00 pm", "1:2:3:4", ":30"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StrToTime(bad, iso), EConvertError);
    }
}

TEST(DateTimeTest, FormatsWithTheSettings) {
    // The "/" in a pattern stands for DateSeparator, so this short date prints as 5.3.2000.
    const TFormatSettings s = Settings("d/m/yyyy", '.');
    const TTimeStamp stamp{EncodeDate(2000, 3, 5), EncodeTime(14, 7, 9, 45)};
    struct TCase {
        const char* format;
        const char* text;
    };
    const TCase cases[] = {
        {"yyyy-mm-dd", "2000-03-05"},
        {"d/m/yy", "5.3.00"},
        {"ddd dd mmm", "Sun 05 Mar"},
        {"dddd mmmm", "Sunday March"},
        {"hh:mm:ss.zzz", "14:07:09.045"},  // mm after an hour is minutes
        {"h:nn am/pm", "2:07 pm"},
        {"h a/p", "2 p"},
        {"'at' hh\"h\"", "at 14h"},
        {"ddddd", "5.3.2000"},
        {"dddddd", "Sunday 5 March 2000"},
        {"c", "5.3.2000 14:07:09"},
        {"t", "2:07 pm"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatDateTime(c.format, stamp, s), c.text);
    }
    EXPECT_EQ(DateTimeToStr({730120, 0}, s), "1.1.2000");  // midnight: no time
}

}  // namespace
}  // namespace platform
