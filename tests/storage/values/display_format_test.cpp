/*
 * Checks how dates, times and timestamps become text under a format string, and how such text is
 * read back into numbers. The writer tests compare fixed values with expected text, first through
 * a function that is handed its regional settings, then through one that replaces a binary value
 * in a buffer with its text. The reader tests share a fixture that pins the regional settings and
 * the current date, because both affect what a text means. A seeded random test sends timestamps
 * through one buffer to text and back, and the last test checks which texts pass as dates or times
 * under two sets of settings.
 */
#include "engine/storage/values/display_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_text.h"
#include "platform/locale/format_settings.h"
#include "tests/tools/test_seed.h"
#include "tests/tools/value_fixtures.h"

namespace korvel {
namespace {

using testing_support::Date;
using testing_support::Time;

using testing_support::TestSeed;

// A day number or a time in the tables that also hold timestamps.
double Value(int32_t value) { return value; }

// A known regional record: English names, "AM"/"PM", and separators that show where '/' and ':' go.
platform::TFormatSettings TestSettings(char dateSeparator = '/', char timeSeparator = ':') {
    platform::TFormatSettings s;
    s.DecimalSeparator = '.';
    s.DateSeparator = dateSeparator;
    s.TimeSeparator = timeSeparator;
    s.ShortDateFormat = "M/d/yyyy";
    s.LongTimeFormat = "h:mm:ss AMPM";
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    // Both day name lists start with Sunday, unlike ISO day numbers, which start with Monday. The
    // tables depend on this order: 2024-03-05 must give the third entry, Tue, and 2024-03-10 the
    // first, Sunday.
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    s.TwoDigitYearCenturyWindow = 50;
    return s;
}

// ---- Writer ----

TEST(DisplayFormatTest, FormatLettersWriteTheirParts) {
    struct Case {
        const char* format;
        int32_t date;
        int32_t time;
        const char* text;
    };
    const int32_t march5 = Date(2024, 3, 5);  // a Tuesday
    // The 12-hour rows cover both ends of the clock: 13:05 becomes 01 PM, 00:05 becomes 12 am and
    // 12:30 stays 12 Pm. A marker spelled out in the format keeps the format's own letter case and
    // length, so a/p gives a single letter. The number of letters sets the padding: millisecond 5
    // is 005 under zzz and 5 under z, and yyy still writes four digits.
    const Case cases[] = {
        {"dd/mm/yyyy", march5, 0, "05/03/2024"},
        {"d/m/yy", march5, 0, "5/3/24"},
        {"yyyy-mm-dd", march5, 0, "2024-03-05"},
        {"yyy.m.d", Date(44, 11, 20), 0, "0044.11.20"},
        {"ddd, d mmm yyyy", march5, 0, "Tue, 5 Mar 2024"},
        {"dddd, MMMM dd, yyyy", march5, 0, "Tuesday, March 05, 2024"},
        {"DDDDD", Date(2024, 3, 10), 0, "Sunday"},
        {"hh:mm:ss", march5, Time(13, 5, 9), "13:05:09"},
        {"h:m:s", march5, Time(9, 5, 3), "9:5:3"},
        {"hh:nn", march5, Time(9, 7), "09:07"},
        {"hh:mm:ss AM/PM", march5, Time(13, 5, 9), "01:05:09 PM"},
        {"h:mm am/pm", march5, Time(0, 5), "12:05 am"},
        {"h:mm Am/Pm", march5, Time(12, 30), "12:30 Pm"},
        {"h:nn a/p", march5, Time(12, 30), "12:30 p"},
        {"h:nn A/P", march5, Time(11, 30), "11:30 A"},
        {"hh:mm ampm", march5, Time(21, 0), "09:00 PM"},
        {"hh:mm:ss.zzz", march5, Time(10, 20, 30, 5), "10:20:30.005"},
        {"hh:mm:ss.z", march5, Time(10, 20, 30, 5), "10:20:30.5"},
        {"hh:mm:ss.zzz ampm", march5, Time(13, 15, 30, 250), "01:15:30.250 PM"},
        // m is the month unless an h comes before it or an s after it.
        {"mm:ss", march5, Time(0, 7, 9), "07:09"},
        {"dd mm", march5, Time(10, 45), "05 03"},
        {"hh mm", march5, Time(10, 45), "10 45"},
        {"yyyy/mm/dd hh:mm", march5, Time(10, 45), "2024/03/05 10:45"},
        {"'Date:' yyyy \"at\" h", march5, Time(9, 0), "Date: 2024 at 9"},
        {"'dd/mm'", march5, 0, "dd/mm"},
        {"yyyy-mm-ddTxx", march5, 0, "2024-03-05Txx"},
        {"", march5, 0, ""},
    };
    // The settings go in as an argument here, so this test needs no scoped override of the user's
    // settings.
    const platform::TFormatSettings settings = TestSettings();
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDateTimeText(c.format, c.date, c.time, settings), c.text) << c.format;
    }
    // '/' and ':' stand for the record's separators, and ampm for its AM and PM texts.
    platform::TFormatSettings german = TestSettings('.', '.');
    // Only the PM text is replaced, as 14:30 never needs the AM one. The 14 becomes 02 because
    // ampm also switches the hours to the 12-hour clock.
    german.TimePMString = "nachm.";
    EXPECT_EQ(FormatDateTimeText("dd/mm/yyyy hh:mm ampm", march5, Time(14, 30), german),
              "05.03.2024 02.30 nachm.");
}

// The buffer writer takes the user's names but writes the separators as the format gives them, so that
// the reader, which takes its separator from the format, reads the text back.
TEST(DisplayFormatTest, FormatDateTextWritesSeparatorsAsTheyStand) {
    // The separators are set to '.' on purpose: the expected texts below contain '/' and ':', so a
    // writer that put in the user's separators would fail here.
    platform::TScopedFormatSettings scoped(TestSettings('.', '.'));
    struct Case {
        uint8_t type;
        double value;  // day number, milliseconds or timestamp
        bool formats;
        const char* text;
    };
    // The last three rows lie just outside the valid ranges: day numbers start at 1, a time of day
    // ends at kMSecsPerDay - 1, and a timestamp of -1 falls before day 0. Such values must give
    // false and an empty text rather than leave the binary bytes behind.
    const Case cases[] = {
        {kFieldTypeDate, Value(Date(2024, 3, 5)), true, "05/03/2024"},
        {kFieldTypeTime, Value(Time(13, 5, 9)), true, "01:05:09 PM"},
        {kFieldTypeTimestamp, MakeTimestamp(Date(2024, 3, 5), Time(0, 5)), true, "05/03/2024 12:05:00 AM"},
        {kFieldTypeDate, 0, false, ""},
        {kFieldTypeTime, kMSecsPerDay, false, ""},
        {kFieldTypeTimestamp, -1, false, ""},
    };
    for (const Case& c : cases) {
        // The buffer is both input and output: it holds the binary value on entry and a
        // null-terminated text afterwards, so it must be big enough for the longer of the two.
        std::array<uint8_t, 64> buffer{};
        // A timestamp is stored as an 8-byte double, a date or a time as a 4-byte integer. Storing
        // it in the wrong form would make the writer read a different value.
        if (c.type == kFieldTypeTimestamp)
            PutF64(buffer.data(), c.value);
        else
            PutI32(buffer.data(), static_cast<int32_t>(c.value));
        EXPECT_EQ(FormatDateText(buffer, c.type, "dd/mm/yyyy", "hh:mm:ss AM/PM"), c.formats) << c.text;
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), c.text);
    }
    // Other types are left alone; a text is cut to the buffer.
    std::array<uint8_t, 8> buffer = {7, 0, 0, 0, 1, 2, 3, 4};
    // An integer field is not a date, so the call reports success and must leave all eight bytes
    // as they were, including those after the 4-byte value.
    EXPECT_TRUE(FormatDateText(buffer, kFieldTypeInteger, "dd/mm/yyyy", "hh:mm"));
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{7, 0, 0, 0, 1, 2, 3, 4}));
    PutI32(buffer.data(), Date(2024, 3, 5));
    // The whole text would be \"Tuesday 05/03/2024\", 18 characters. Eight bytes hold seven of
    // them and the terminator, which leaves exactly the day name, and the cut still counts as
    // success.
    EXPECT_TRUE(FormatDateText(buffer, kFieldTypeDate, "dddd dd/mm/yyyy", "hh:mm"));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "Tuesday");
    // Four bytes cannot hold the 8-byte timestamp that the call has to read first, so this is an
    // error of the caller and throws instead of returning false.
    std::array<uint8_t, 4> small{};
    EXPECT_THROW(FormatDateText(small, kFieldTypeTimestamp, "dd/mm/yyyy", "hh:mm"), std::length_error);
}

// ---- Readers ----

class DisplayFormatReaderTest : public ::testing::Test {
protected:
    // The readers take no settings argument, so the fixture has to install these before each test
    // body runs.
    platform::TScopedFormatSettings settings_{TestSettings()};
    // The two-digit year window moves with the current year, so the date is pinned. In 2025 the
    // window would start at 1975, and the row that reads 74 as 1974 would fail.
    TScopedCurrentDate today_{Date(2024, 6, 15)};
};

TEST_F(DisplayFormatReaderTest, DatesReadTheNumbersInTheFormatsOrder) {
    struct Case {
        const char* format;
        const char* text;
        std::optional<int32_t> date;
    };
    // The format supplies the order of the parts and the separator, while the digit counts need
    // not match: 5.3.24 is read under dd.mm.yyyy. What follows the third number after another
    // separator is ignored, as in 2024/3/5/junk, but a trailing space belongs to the year and
    // makes it unreadable.
    const Case cases[] = {
        {"dd.mm.yyyy", "05.03.2024", Date(2024, 3, 5)},
        {"dd.mm.yyyy", "5.3.24", Date(2024, 3, 5)},
        {"dd.mm.yyyy", "5.3", std::nullopt},  // no year
        {"yyyy/m/d", "2024/3/5/junk", Date(2024, 3, 5)},
        {"yyyy-mm-dd", "2024-03-05", Date(2024, 3, 5)},
        {"M/d/yyyy", "3/5/2024", Date(2024, 3, 5)},
        {"dd/mm/yyyy", "5.3.2024", std::nullopt},  // the separator is '/'
        {" dd - mm - yyyy", "05-03-2024", Date(2024, 3, 5)},
        // Two-digit years around 2024 - 50 = 1974.
        {"mm/dd/yy", "12/31/80", Date(1980, 12, 31)},
        {"mm/dd/yy", "01/02/74", Date(1974, 1, 2)},
        {"mm/dd/yy", "01/02/73", Date(2073, 1, 2)},
        {"mm/dd/yy", "01/02/05", Date(2005, 1, 2)},
        {"mm/dd/yy", "01/02/ 5", Date(2005, 1, 2)},
        // Three characters are not a two-digit year, and a sign is no year of the window.
        {"dd.mm.yyyy", "05.03.024", Date(24, 3, 5)},
        {"dd.mm.yy", "05.03.-5", std::nullopt},
        {"dd-mm-yyyy", "31-02-2024", std::nullopt},
        {"dd-mm-yyyy", "05-03-2024 ", std::nullopt},
        {"mm/dd/yyyy", "x/05/2024", std::nullopt},
        // Day names take a slot of their own: D, M, D and no year.
        {"dddd, mmmm dd, yyyy", "5, 3, 7", std::nullopt},
        {"ddmmyyyy", "05032024", std::nullopt},  // no separator: one piece
        {"dd.mm.yyyy", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty optional marks a text that must be refused with EConvertError; the reader has
        // no special return value for failure.
        if (c.date) {
            EXPECT_EQ(ParseDateWithFormat(c.text, c.format), *c.date) << c.format << " '" << c.text << "'";
        } else {
            EXPECT_THROW(ParseDateWithFormat(c.text, c.format), EConvertError)
                << c.format << " '" << c.text << "'";
        }
    }
    // This replaces the fixture's settings for the rest of the test. Without a window the two
    // digits join the current century, so 80 becomes 2080 and not 1980.
    platform::TFormatSettings noWindow = TestSettings();
    noWindow.TwoDigitYearCenturyWindow = 0;
    platform::TScopedFormatSettings scoped(noWindow);
    EXPECT_EQ(ParseDateWithFormat("31.12.80", "dd.mm.yy"), Date(2080, 12, 31));
    // The message needs a try block, since EXPECT_THROW checks only the type of the exception.
    // FAIL reports the case where nothing is thrown.
    try {
        ParseDateWithFormat("5.3", "dd.mm.yyyy");
        FAIL() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'5.3' is not a valid date");
    }
}

TEST_F(DisplayFormatReaderTest, TimesReadUpToFourNumbersAndTheMarker) {
    struct Case {
        const char* format;
        const char* text;
        std::optional<int32_t> time;
    };
    // With a marker the hour is on the 12-hour clock: 12:05 AM is 00:05, or 300,000 ms, and
    // 01:15:30 PM is 13:15:30, or 47,730,000 ms. Hour 13 together with PM is therefore refused.
    // The format decides how many numbers are read, and the text may use a different separator
    // before a number that has no slot.
    const Case cases[] = {
        {"hh:mm:ss AM/PM", "12:05:00 AM", Time(0, 5)},
        {"hh:mm:ss AM/PM", "01:15:30 PM", Time(13, 15, 30)},
        {"hh:mm:ss AM/PM", "1:15:30 pm", Time(13, 15, 30)},
        {"hh:mm:ss AM/PM", "12:00:00 PM", Time(12, 0)},
        {"hh:mm:ss AM/PM", "12:00:00", Time(0, 0)},  // no marker counts as AM
        {"hh:mm:ss AM/PM", "PM 01:15:30", Time(13, 15, 30)},
        {"hh:mm AM/PM", "13:00 PM", std::nullopt},
        {"hh:mm:ss", "10:20:30.250", Time(10, 20, 30)},  // three slots: the milliseconds are not read
        {"hh:mm:ss:zzz", "10:20:30:250", Time(10, 20, 30, 250)},
        {"hh:mm:ss.zzz ampm", "01:15:30.250 PM", Time(13, 15, 30, 250)},
        {"hh:mm:ss.zzz ampm", "10:20", Time(10, 20)},  // missing parts are 0
        {"hh:mm:ss.zzz ampm", "10:20:30", Time(10, 20, 30)},
        {"hh:nn", "10:45", Time(10, 0)},  // n is no minutes letter for the reader
        {"hh.mm", "10.45", Time(10, 45)},
        {"hh:mm", "25:00", std::nullopt},
        {"hh:mm", "ab:cd", std::nullopt},
        {"hh:mm", "", std::nullopt},
        {"hh:mm", "   ", std::nullopt},
        // A 24-hour format neither reads a marker nor trims.
        {"hh:mm:ss", "10:20:30 PM", std::nullopt},
        {"hh:mm:ss", "10:20:30 ", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.time) {
            EXPECT_EQ(ParseTimeWithFormat(c.text, c.format), *c.time) << c.format << " '" << c.text << "'";
        } else {
            EXPECT_THROW(ParseTimeWithFormat(c.text, c.format), EConvertError)
                << c.format << " '" << c.text << "'";
        }
    }
}

TEST_F(DisplayFormatReaderTest, TimestampsNeedADateAndATime) {
    // The date ends at the first space and the rest is the time, so the time may contain a space
    // of its own before its marker, as in the 1850 text below.
    EXPECT_EQ(ParseTimeStampWithFormat("05.03.2024 10:20", "dd.mm.yyyy", "hh:mm"),
              MakeTimestamp(Date(2024, 3, 5), Time(10, 20)));
    // A date before 1899-12-30 keeps its own date at that time of day.
    EXPECT_EQ(ParseTimeStampWithFormat("1850-06-01 06:00 PM", "yyyy-mm-dd", "hh:mm AM/PM"),
              MakeTimestamp(Date(1850, 6, 1), Time(18, 0)));
    struct Case {
        const char* text;
        const char* dateFormat;
        const char* timeFormat;
        const char* message;
    };
    // The message shows which step failed. If a part or its format is missing, the whole text is
    // quoted, even with its trailing space; if both parts are there but one is unreadable, only
    // that part is quoted.
    const Case cases[] = {
        {"05.03.2024", "dd.mm.yyyy", "hh:mm", "'05.03.2024' is not a valid date and time"},
        {"05.03.2024 ", "dd.mm.yyyy", "hh:mm", "'05.03.2024 ' is not a valid date and time"},
        {"05.03.2024 10:20", "", "hh:mm", "'05.03.2024 10:20' is not a valid date and time"},
        {"05.03.2024 10:20", "dd.mm.yyyy", "", "'05.03.2024 10:20' is not a valid date and time"},
        {"xx 10:20", "dd.mm.yyyy", "hh:mm", "'xx' is not a valid date"},
        {"05.03.2024 10:99", "dd.mm.yyyy", "hh:mm", "'10:99' is not a valid time"},
    };
    for (const Case& c : cases) {
        try {
            ParseTimeStampWithFormat(c.text, c.dateFormat, c.timeFormat);
            ADD_FAILURE() << "no error for '" << c.text << "'";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(DisplayFormatReaderTest, ParseDateTextLeavesTheEmptyDateOnFailure) {
    struct Case {
        const char* text;
        uint8_t type;
        bool reads;
        double value;
    };
    // A failed read does not leave the text in the buffer: the empty value of the field type takes
    // its place, so the caller finds a binary value in either case. A timestamp without its time
    // fails as a whole and does not keep the date.
    const Case cases[] = {
        {"05.03.2024", kFieldTypeDate, true, Value(Date(2024, 3, 5))},
        {"5/3/2024", kFieldTypeDate, false, kEmptyDateValue},
        {"01:15 PM", kFieldTypeTime, true, Value(Time(13, 15))},
        {"x", kFieldTypeTime, false, kEmptyTimeValue},
        {"05.03.2024 01:15 PM", kFieldTypeTimestamp, true, MakeTimestamp(Date(2024, 3, 5), Time(13, 15))},
        {"05.03.2024", kFieldTypeTimestamp, false, kEmptyTimeStampValue},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 32> buffer{};
        // The extra byte copies the terminator, which marks the end of the text for the reader.
        std::memcpy(buffer.data(), c.text, std::strlen(c.text) + 1);
        EXPECT_EQ(ParseDateText(buffer, c.type, "dd.mm.yyyy", "hh:mm AM/PM"), c.reads) << c.text;
        // Both forms are compared as double, which represents every 32-bit integer exactly.
        const double value = c.type == kFieldTypeTimestamp ? GetF64(buffer.data()) : GetI32(buffer.data());
        EXPECT_EQ(value, c.value) << c.text;
    }
    std::array<uint8_t, 8> text = {'1', '0', ':', '0', '0', 0, 0, 0};
    // A string field is no date type, so its text must stay as it is, although it would be a
    // readable time.
    EXPECT_TRUE(ParseDateText(text, kFieldTypeString, "dd.mm.yyyy", "hh:mm"));
    EXPECT_STREQ(reinterpret_cast<const char*>(text.data()), "10:00");
}

// What the buffer writer writes, the buffer reader reads with the same formats, less what the formats
// leave out.
TEST_F(DisplayFormatReaderTest, WrittenTextsReadBack) {
    const uint32_t seed = TestSeed();
    // The trace adds the seed to the message of a failing assertion; without it a failure on
    // random values could not be repeated.
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    struct Formats {
        const char* date;
        const char* time;
        bool keepsSeconds;
        bool keepsMilliseconds;
    };
    // Each date format has a four-digit year, because two digits could not bring back years from 1
    // to 9999. Minutes are written with m and not n, since the reader does not accept n as
    // minutes.
    const Formats formats[] = {
        {"dd/mm/yyyy", "hh:mm:ss", true, false},     {"yyyy-mm-dd", "hh:mm:ss:zzz", true, true},
        {"d.m.yyyy", "hh:mm:ss AM/PM", true, false}, {"mm/dd/yyyy", "hh:mm:ss.zzz ampm", true, true},
        {"yyyy-m-d", "h:mm", false, false},
    };
    // Both bounds are inclusive, so the first and the last valid day and the last millisecond of a
    // day can be drawn.
    std::uniform_int_distribution<int32_t> anyDate(kMinDate, kMaxDate);
    std::uniform_int_distribution<int32_t> anyTime(0, kMSecsPerDay - 1);
    for (const Formats& f : formats) {
        for (int i = 0; i < 2000; ++i) {
            const int32_t date = anyDate(random);
            int32_t time = anyTime(random);
            std::array<uint8_t, 128> buffer{};
            PutF64(buffer.data(), MakeTimestamp(date, time));
            ASSERT_TRUE(FormatDateText(buffer, kFieldTypeTimestamp, f.date, f.time));
            // The text is copied out now because the reader overwrites the buffer with the binary
            // value, and the failure messages still need it.
            const std::string text(reinterpret_cast<const char*>(buffer.data()));
            ASSERT_TRUE(ParseDateText(buffer, kFieldTypeTimestamp, f.date, f.time)) << text;
            // The expected time is cut down to what the format writes. For h:mm, 45,296,789
            // (12:34:56.789) first becomes 45,296,000 and then 45,240,000, which is 12:34:00. The
            // parts are cut off and not rounded, just as the writer leaves them out.
            if (!f.keepsMilliseconds) time -= time % 1000;
            if (!f.keepsSeconds) time -= time % 60000;
            ASSERT_EQ(GetF64(buffer.data()), MakeTimestamp(date, time))
                << f.date << " " << f.time << ": " << text;
        }
    }
}

TEST_F(DisplayFormatReaderTest, CurrentYearFollowsToday) {
    EXPECT_EQ(CurrentYear(), 2024);
    // A second override inside the fixture's one must win, and the year has to follow it at once,
    // so a year cached from the first call would fail.
    TScopedCurrentDate later(Date(2031, 1, 1));
    EXPECT_EQ(CurrentYear(), 2031);
}

TEST(DisplayFormatTest, LocaleTextsUseTheUsersFormats) {
    platform::TFormatSettings german = TestSettings('.', ':');
    german.ShortDateFormat = "dd/MM/yyyy";  // '/' stands for the user's separator
    german.LongTimeFormat = "HH:mm:ss";
    platform::TFormatSettings twelveHour = TestSettings();
    twelveHour.TimeAMString = "vorm.";
    twelveHour.TimePMString = "nachm.";
    struct Case {
        const platform::TFormatSettings* settings;
        const char* text;
        bool date, time, dateTime;
    };
    // A date alone also passes as a date with time, but a time alone does not. The German rows
    // refuse 05/03/2024 because '/' in the format means '.' there, and 13:45:61 because of its
    // seconds. The 12-hour rows accept the user's marker in either letter case, and plain PM as
    // well.
    const Case cases[] = {
        {&german, "05.03.2024", true, false, true},
        {&german, "05/03/2024", false, false, false},
        {&german, "13:45:10", false, true, false},
        {&german, "05.03.2024 13:45:10", false, false, true},
        {&german, "05.03.2024 13:45:61", false, false, false},
        {&twelveHour, "3/5/2024", true, false, true},
        {&twelveHour, "1:45:10 nachm.", false, true, false},
        {&twelveHour, "1:45:10 PM", false, true, false},
        {&twelveHour, "3/5/2024 1:45:10 Nachm.", false, false, true},
        {&twelveHour, "2024-03-05", false, false, false},
        {&twelveHour, "", false, false, false},
    };
    for (const Case& c : cases) {
        // The three checks take only the text, so each row has to install its own settings before
        // they run.
        platform::TScopedFormatSettings scoped(*c.settings);
        EXPECT_EQ(IsLocaleDateText(c.text), c.date) << c.text;
        EXPECT_EQ(IsLocaleTimeText(c.text), c.time) << c.text;
        EXPECT_EQ(IsLocaleDateTimeText(c.text), c.dateTime) << c.text;
    }
}

}  // namespace
}  // namespace korvel
