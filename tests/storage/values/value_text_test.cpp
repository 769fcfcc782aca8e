/*
 * Checks how values become text, how text is read back, and how a value in a buffer is converted
 * in place from one field type to another. The tests climb in that order: first single writers and
 * readers against tables, then random round trips through both, then the buffer functions, whose
 * expected bytes come from small helpers such as I32Bytes and BcdBytes. Conversion tables run
 * through RunConversionCases, which sets the user's decimal separator, fills a fresh TValueBuffer
 * and compares both the result and the bytes. Many tests pin the separator with a
 * TScopedFormatSettings object, since some readers and writers follow the user's setting.
 */
#include "engine/storage/values/value_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/locale/format_settings.h"
#include "tests/tools/test_seed.h"
#include "tests/tools/value_fixtures.h"

namespace korvel {
namespace {

using testing_support::Date;
using testing_support::kMaxCurrency;
using testing_support::kMinCurrency;
using testing_support::Time;

using testing_support::TestSeed;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The regional settings of the test with the user's decimal separator pinned.
platform::TFormatSettings WithDecimalSeparator(char separator) {
    platform::TFormatSettings settings = platform::FormatSettings();
    settings.DecimalSeparator = separator;
    // The thousands separator moves out of the way so that the two never coincide. The function
    // only builds a copy; it takes effect through the TScopedFormatSettings object a test makes
    // from it.
    settings.ThousandSeparator = separator == ',' ? '.' : ',';
    return settings;
}

double Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return MakeTimestamp(Date(y, mo, d), Time(h, mi, s, ms));
}

// ---- Writers ----

TEST(ValueTextTest, DateAndTimeWritersUseTheFixedForms) {
    // The year is padded to four digits and month and day to two, so year 44 is '0044'. kMinDate
    // and kMaxDate are the ends of what can be written; the next test checks values beyond them.
    EXPECT_EQ(DateToSQLText(Date(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(DateToSQLText(Date(44, 1, 2)), "0044-01-02");
    EXPECT_EQ(DateToSQLText(kMinDate), "0001-01-01");
    EXPECT_EQ(DateToSQLText(kMaxDate), "9999-12-31");

    struct Case {
        uint8_t hour24;
        int32_t time;
        const char* text;
    };
    // In the 12-hour form hours 0 and 12 both print as 12 and differ by the marker alone: Time(0,
    // 5) is '12:05 AM', Time(12, 0) is '12:00 PM'. The marker stands last, behind the
    // milliseconds. Because these are unpadded, '.5' means 5 milliseconds and not half a second.
    const Case cases[] = {
        // Seconds only when not 0; milliseconds only when the seconds are not 0 either, unpadded.
        {1, Time(10, 30, 0, 500), "10:30"},
        {1, Time(10, 30, 15, 250), "10:30:15.250"},
        {1, Time(10, 30, 15, 5), "10:30:15.5"},
        {1, Time(10, 30, 15), "10:30:15"},
        {1, Time(0, 0), "00:00"},
        {1, Time(23, 59, 59, 999), "23:59:59.999"},
        // Any flag but 1 selects the 12-hour form.
        {0, Time(0, 5), "12:05 AM"},
        {0, Time(12, 0), "12:00 PM"},
        {0, Time(13, 30, 1), "01:30:01 PM"},
        {0, Time(11, 59), "11:59 AM"},
        {2, Time(23, 0, 7, 40), "11:00:07.40 PM"},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeToSQLText(c.hour24, c.time), c.text) << c.text;

    // A timestamp is its date text, one blank and its time text under the same flag, and the
    // reader relies on that blank to split it.
    EXPECT_EQ(TimeStampToSQLText(1, Stamp(2024, 3, 5, 13, 45, 10)), "2024-03-05 13:45:10");
    EXPECT_EQ(TimeStampToSQLText(0, Stamp(1850, 6, 1, 6, 0)), "1850-06-01 06:00 AM");
    EXPECT_EQ(BooleanToSQLText(0), "False");
    EXPECT_EQ(BooleanToSQLText(1), "True");
    EXPECT_EQ(BooleanToSQLText(65535), "True");
}

// Both ends of the ranges are probed just outside: day 0 and kMaxDate + 1, time -1 and
// kMSecsPerDay, since kMSecsPerDay - 1 is the last millisecond of a day. For doubles, NaN and
// infinity have no digits to write.
TEST(ValueTextTest, ValuesWithoutATextRaiseInsteadOfWritingGarbage) {
    EXPECT_THROW(DateToSQLText(0), EConvertError);
    EXPECT_THROW(DateToSQLText(kMaxDate + 1), EConvertError);
    EXPECT_THROW(TimeToSQLText(1, -1), EConvertError);
    EXPECT_THROW(TimeToSQLText(1, kMSecsPerDay), EConvertError);
    EXPECT_THROW(TimeStampToSQLText(1, kNaN), EConvertError);
    EXPECT_THROW(TimeStampToSQLText(1, -1.0), EConvertError);  // day 0
    EXPECT_THROW(FloatToSQLText(kNaN), EConvertError);
    EXPECT_THROW(FloatToSQLText(-kInfinity), EConvertError);
}

TEST(ValueTextTest, FloatTextIsTheShortestWith15SignificantDigits) {
    struct Case {
        double value;
        const char* text;
    };
    // Two rules meet here. The value is first rounded to 15 significant digits, without trailing
    // zeros; the rounded value then picks the layout: plain from 0.0001 to below 1E15, otherwise
    // one digit, the fraction and an exponent without plus sign or padding. So 123456789012345678,
    // an 18-digit number, becomes 1.23456789012346E17, and minus zero loses its sign.
    const Case cases[] = {
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {1e20, "1E20"},
        {123456789012345678.0, "1.23456789012346E17"},
        {999999999999999.0, "999999999999999"},  // 15 digits before the point: still plain
        {1e15, "1E15"},
        {12345678901234.5, "12345678901234.5"},
        {0.00012345, "0.00012345"},
        {0.30000000000000004, "0.3"},
        {2.0 / 3.0, "0.666666666666667"},
        {-2.5, "-2.5"},
        {100, "100"},
        {0, "0"},
        {-0.0, "0"},
        {0.000099999999999999999, "0.0001"},  // rounded to 15 digits first
        {1.7976931348623157e308, "1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
        {-1.25e-100, "-1.25E-100"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToSQLText(c.value), c.text) << c.text;

    // The user's separator never reaches the canonical text.
    platform::TScopedFormatSettings comma(WithDecimalSeparator(','));
    // The comma set for the user must not show in FloatToSQLText. FormatFloatWithSeparator uses
    // the character it is given, whatever the user has; '2E-9' has no fraction and so no separator
    // at all.
    EXPECT_EQ(FloatToSQLText(1.5), "1.5");
    EXPECT_EQ(FormatFloatWithSeparator(';', 1.5), "1;5");
    EXPECT_EQ(FormatFloatWithSeparator(',', 2e-9), "2E-9");
}

// The import and export writer: the fewest digits that read back as the same double, in the layout of
// the canonical text; values the 15-digit form loses come back bit for bit.
TEST(ValueTextTest, FloatTextForFilesReadsBackAsTheSameDouble) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.1 + 0.2 and 0.3 are neighbouring doubles, and 15 digits would write both as 0.3; the 17
    // digits here keep them apart. 5E-324 goes the other way: one digit is enough to name the
    // smallest positive double, where the 15-digit form needs 4.94065645841247E-324.
    const Case cases[] = {
        {0.1, "0;1"},
        {0.1 + 0.2, "0;30000000000000004"},
        {1.0 / 3.0, "0;3333333333333333"},
        {2.0 / 3.0, "0;6666666666666666"},
        {123456789012345678.0, "1;2345678901234568E17"},
        {999999999999999.9, "999999999999999;9"},
        {0.000123456789012345678, "0;00012345678901234567"},
        {1.7976931348623157e308, "1;7976931348623157E308"},
        {5e-324, "5E-324"},
        {-2.5, "-2;5"},
        {1e15, "1E15"},
        {100, "100"},
        {-0.0, "0"},
    };
    platform::TScopedFormatSettings dot(WithDecimalSeparator('.'));
    for (const Case& c : cases) {
        const std::string text = FormatFloatWithSeparator(';', c.value);
        EXPECT_EQ(text, c.text);
        // Comparing the bits is stricter than ==, which takes -0.0 and 0.0 for equal. Minus zero
        // is written as '0' and so must read back as plus zero, which is why the expected side
        // swaps it.
        EXPECT_EQ(std::bit_cast<uint64_t>(ParseFloatWithSeparator(text, ';')),
                  std::bit_cast<uint64_t>(c.value == 0 ? 0.0 : c.value))
            << text;
    }
    // What older files hold, 15 digits, still reads as the nearest double.
    EXPECT_EQ(ParseFloatWithSeparator("0;333333333333333", ';'), 0.333333333333333);
    // The largest double in 15 digits lies just past the range: it reads as the largest double, and
    // anything beyond it fails as before.
    const double largest = std::numeric_limits<double>::max();
    // The largest double is 1.7976931348623157E308; rounded to 15 digits it goes up to
    // 1.79769313486232E308, which is above it. Without the exception the canonical text of the
    // largest double could not be read. The next line gives the same number, negative and with
    // another exponent, so the value decides and not the spelling. One more digit,
    // 1.797693134862321E308, is already refused.
    EXPECT_EQ(ParseFloatWithSeparator("1;79769313486232E308", ';'), largest);
    EXPECT_EQ(ParseFloatWithSeparator("-179769313486232000E291", ';'), -largest);
    EXPECT_EQ(SQLTextToFloat(FloatToSQLText(largest)), largest);
    EXPECT_EQ(TryParseFloatWithSeparator("1;797693134862321E308", ';'), std::nullopt);
    EXPECT_EQ(TryParseFloatWithSeparator("1;8E308", ';'), std::nullopt);
    EXPECT_THROW(FormatFloatWithSeparator(';', std::numeric_limits<double>::quiet_NaN()), EConvertError);
}

TEST(ValueTextTest, CurrencyTextDropsTrailingZeros) {
    struct Case {
        // Holds the amount times 10,000: 15000 is 1.5 and -1 is -0.0001. kMinCurrency has no
        // positive counterpart in the type, so a writer cannot simply negate it and print the
        // digits.
        TCurrency value;
        const char* text;
    };
    const Case cases[] = {
        {15000, "1.5"},
        {10000, "1"},
        {0, "0"},
        {-1, "-0.0001"},
        {1200, "0.12"},
        {12345, "1.2345"},
        {-250000, "-25"},
        {kMaxCurrency, "922337203685477.5807"},
        {kMinCurrency, "-922337203685477.5808"},
    };
    for (const Case& c : cases) EXPECT_EQ(CurrencyToSQLText(c.value), c.text) << c.text;
    EXPECT_EQ(FormatCurrencyWithSeparator(',', 15000), "1,5");
}

// ---- Readers ----

TEST(ValueTextTest, DateReaderTakesAnyDigitCountsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<int32_t> date;
    };
    // Parts are split at '-' and read as numbers: leading blanks, a plus sign and leading zeros
    // are accepted, so '0002024-003-05' is a date. The result must exist in the calendar, with a
    // year from 1 to 9999, which refuses 2023-02-29. Blanks at the end are not accepted:
    // '2024-03-05 ' fails.
    const Case cases[] = {
        {"2024-03-05", Date(2024, 3, 5)},
        {"2024-3-5", Date(2024, 3, 5)},
        {"44-1-2", Date(44, 1, 2)},
        {" 2024- 3- 5", Date(2024, 3, 5)},  // blanks before each part
        {"+2024-03-+05", Date(2024, 3, 5)},
        {"0002024-003-05", Date(2024, 3, 5)},
        {"9999-12-31", kMaxDate},
        {"-5-01-01", std::nullopt},  // the year is empty
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"0-01-01", std::nullopt},
        {"10000-01-01", std::nullopt},
        {"2024-03", std::nullopt},
        {"2024-03-05-01", std::nullopt},
        {"2024-03-05 ", std::nullopt},
        {"2024/03/05", std::nullopt},
        {"99999999999999999999-1-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryTextToDate(c.text), c.date) << c.text;
        EXPECT_EQ(IsDateText(c.text), c.date.has_value()) << c.text;
    }
    // Caught by hand because the message is checked too, and EXPECT_THROW sees only the type. FAIL
    // reports the case where nothing was thrown.
    try {
        SQLTextToDate("2024-13-01");
        FAIL() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'2024-13-01' is not a valid date");
    }
}

TEST(ValueTextTest, TimeReaderFindsTheMarkerAnywhere) {
    struct Case {
        const char* text;
        std::optional<int32_t> time;
    };
    // PM adds 12 to hours 1 to 11 and leaves 12 alone; AM turns 12 into 0 and leaves other hours
    // alone. '13:00 PM' would be hour 25 and is refused. In the row of 9223372036854775807 hours,
    // adding 12 would overflow a signed 64-bit number, so the size of the hour has to be checked
    // before the marker is applied. The part behind the point is a count from 0 to 999, so '.1000'
    // fails.
    const Case cases[] = {
        {"12:30 am", Time(0, 30)},
        {"1:30PM", Time(13, 30)},
        {"PM 7:05:03", Time(19, 5, 3)},
        {"12:30", Time(12, 30)},
        {"12:00 PM", Time(12, 0)},
        {"12:00 AM", Time(0, 0)},
        {"13:00 AM", Time(13, 0)},  // AM leaves hours above 12 alone
        {"  10:30  ", Time(10, 30)},
        {"10:30:15.5", Time(10, 30, 15, 5)},  // an integer count: 5 ms, as '10:30:15.5' was written
        {"10:30:15.250", Time(10, 30, 15, 250)},
        {"10:30:15", Time(10, 30, 15)},
        {"23:59:59.999", Time(23, 59, 59, 999)},
        {"25:00", std::nullopt},
        {"10", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"10:60", std::nullopt},
        {"10:30:60", std::nullopt},
        {"10:30:15.1000", std::nullopt},
        {"10:30:", std::nullopt},
        {"10:30:15.", std::nullopt},
        {"10.30", std::nullopt},
        {"-1:30", std::nullopt},
        {"9223372036854775807:00 PM", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryTextToTime(c.text), c.time) << c.text;
        EXPECT_EQ(IsTimeText(c.text), c.time.has_value()) << c.text;
    }
    EXPECT_THROW(SQLTextToTime("25:00"), EConvertError);
}

TEST(ValueTextTest, TimeStampReaderSplitsAtTheFirstBlank) {
    struct Case {
        const char* text;
        std::optional<double> stamp;
    };
    // A text without a blank is tried as a date or a time: a bare date gets midnight, and a bare
    // time gets the day 1899-12-30. With a blank both parts must be valid, so '2024-03-05 ' fails
    // on its empty time. As only the first blank splits, '1:45 pm' keeps the blank before its
    // marker.
    const Case cases[] = {
        {"2024-03-05 13:45:10", Stamp(2024, 3, 5, 13, 45, 10)},
        {"2024-03-05 1:45 pm", Stamp(2024, 3, 5, 13, 45)},
        {"13:45", Stamp(1899, 12, 30, 13, 45)},
        {"1850-06-01 06:00", Stamp(1850, 6, 1, 6, 0)},
        {"2024-03-05", Stamp(2024, 3, 5)},
        {"2024-03-05 ", std::nullopt},
        // The blank before the marker makes '12:30' the date part.
        {"12:30 am", std::nullopt},
        {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryTextToTimeStamp(c.text), c.stamp) << c.text;
        EXPECT_EQ(IsTimeStampText(c.text), c.stamp.has_value()) << c.text;
    }
    try {
        SQLTextToTimeStamp("2024-03-05 25:00");
        FAIL() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'2024-03-05 25:00' is not a valid date and time");
    }
}

TEST(ValueTextTest, BooleanReaderIgnoresCaseButNotBlanks) {
    EXPECT_EQ(SQLTextToBoolean("true"), 1);
    EXPECT_EQ(SQLTextToBoolean("TRUE"), 1);
    EXPECT_EQ(SQLTextToBoolean("True"), 1);
    EXPECT_EQ(SQLTextToBoolean("fAlSe"), 0);
    for (const char* text : {" TRUE", "TRUE ", "yes", "1", "T", ""})
        EXPECT_FALSE(IsBooleanText(text)) << text;
    try {
        SQLTextToBoolean(" TRUE");
        FAIL() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "' TRUE' is not a valid boolean");
    }
}

// '.' and the user's separator both read as the point; nothing else does.
TEST(ValueTextTest, FloatReaderUnderBothUserSeparators) {
    struct Case {
        const char* text;
        char user;
        std::optional<double> value;
    };
    // Under a comma user both characters count as the point, so '1,000.5' has two of them and is
    // refused. A digit is needed on one side of the point and behind the 'E'. Too small a number,
    // such as 1E-400, reads as 0, while too large a one is an error.
    const Case cases[] = {
        {"1.5", '.', 1.5},
        {"1,5", '.', std::nullopt},
        {"1.5", ',', 1.5},
        {"1,5", ',', 1.5},
        {"1,000.5", ',', std::nullopt},
        {" -1.5e3 ", '.', -1500},
        {"+1E+2", '.', 100},
        {".5", '.', 0.5},
        {"5.", '.', 5},
        {"0.1", ',', 0.1},
        {"1E-400", '.', 0},  // too small for a double
        {"1E400", '.', std::nullopt},
        {"1e", '.', std::nullopt},
        {"e5", '.', std::nullopt},
        {".", '.', std::nullopt},
        {"1.2.3", '.', std::nullopt},
        {"1 000", '.', std::nullopt},
        {"0x10", '.', std::nullopt},
        {"INF", '.', std::nullopt},
        {"nan", '.', std::nullopt},
        {"", '.', std::nullopt},
    };
    for (const Case& c : cases) {
        platform::TScopedFormatSettings scoped(WithDecimalSeparator(c.user));
        EXPECT_EQ(IsFloatText(c.text), c.value.has_value()) << c.text << " with " << c.user;
        if (c.value) {
            EXPECT_EQ(SQLTextToFloat(c.text), *c.value) << c.text << " with " << c.user;
        } else {
            EXPECT_THROW(SQLTextToFloat(c.text), EConvertError) << c.text << " with " << c.user;
        }
    }
    // A short string holds 255 characters: the rest of a longer text is not read.
    EXPECT_EQ(SQLTextToFloat("1" + std::string(300, '0')), 1e254);
}

TEST(ValueTextTest, CurrencyReaderIsExactAndRoundsHalvesToEven) {
    struct Case {
        std::string text;
        std::optional<TCurrency> value;
    };
    // The text is scaled by 10,000 and rounded once, on all its digits: '0.00005' is 0.5 units, a
    // tie that goes to the even 0; '0.00015' is 1.5 and goes to 2; '0.000050000000001' lies just
    // above the tie and gives 1. A double in between could blur such cases. The range is checked
    // after rounding: 922337203685477.58074 is 0.4 units above kMaxCurrency and still rounds to
    // it. A zero mantissa stays 0 even with an exponent too big for 32 bits.
    const Case cases[] = {
        {"1.5", 15000},
        {"1.23456", 12346},
        {"1.23455", 12346},  // 12345.5 -> even
        {"1.23465", 12346},  // 12346.5 -> even
        {"-1.23455", -12346},
        {"0.00005", 0},
        {"0.00015", 2},
        {"0.000050000000001", 1},
        {"1E3", 10'000'000},
        {"1.5E-2", 150},
        {"00000000000000000000001.5", 15000},
        {"0." + std::string(200, '0') + "1", 0},
        {"922337203685477.5807", kMaxCurrency},
        {"922337203685477.58074", kMaxCurrency},
        {"922337203685477.5808", std::nullopt},
        {"-922337203685477.5808", kMinCurrency},
        {"-922337203685477.5809", std::nullopt},
        {"12345678901234567890", std::nullopt},
        {"1E100000000000", std::nullopt},
        {"0E100000000000", 0},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCurrencyText(c.text), c.value.has_value()) << c.text;
        if (c.value)
            EXPECT_EQ(SQLTextToCurrency(c.text), *c.value) << c.text;
        else
            EXPECT_THROW(SQLTextToCurrency(c.text), EConvertError) << c.text;
    }
}

TEST(ValueTextTest, IntegerTestsCheckTheRangeOfEachType) {
    struct Case {
        const char* text;
        bool smallInt, integer, word, largeInt;
    };
    // Only the range differs between the columns; the syntax is shared: leading blanks and a sign
    // are taken, while a trailing blank, a point or an exponent is refused for all four. 32768
    // leaves smallint but fits word, and -1 the reverse.
    const Case cases[] = {
        {"0", true, true, true, true},
        {" +12", true, true, true, true},
        {"-32768", true, true, false, true},
        {"32768", false, true, true, true},
        {"65535", false, true, true, true},
        {"65536", false, true, false, true},
        {"70000", false, true, false, true},
        {"-1", true, true, false, true},
        {"-2147483648", false, true, false, true},
        {"2147483648", false, false, false, true},
        {"9223372036854775807", false, false, false, true},
        {"-9223372036854775808", false, false, false, true},
        {"9223372036854775808", false, false, false, false},
        {"12 ", false, false, false, false},
        {"1.0", false, false, false, false},
        {"1e3", false, false, false, false},
        {"-", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSmallIntText(c.text), c.smallInt) << c.text;
        EXPECT_EQ(IsIntegerText(c.text), c.integer) << c.text;
        EXPECT_EQ(IsWordText(c.text), c.word) << c.text;
        EXPECT_EQ(IsLargeIntText(c.text), c.largeInt) << c.text;
    }
    // The lowest value has a magnitude one above the highest, so a reader that builds the positive
    // number first in the same width and then negates it would overflow on it.
    EXPECT_EQ(SQLTextToInteger("-2147483648"), INT32_MIN);
    EXPECT_THROW(SQLTextToInteger("2147483648"), EConvertError);
    EXPECT_EQ(SQLTextToLargeInt("-9223372036854775808"), INT64_MIN);
}

TEST(ValueTextTest, RaiseConvertErrorFillsTheArguments) {
    try {
        // Each %s takes the next argument in order; one with no argument left stays in the message
        // as it is, rather than reading past the list.
        RaiseConvertError("'%s' and '%s' then %s", {"a", "b"});
        FAIL() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'a' and 'b' then %s");
    }
}

// ---- Round trips: every written text reads back ----

TEST(ValueTextTest, CanonicalTextsReadBack) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int32_t> anyDate(kMinDate, kMaxDate);
    std::uniform_int_distribution<int32_t> anyTime(0, kMSecsPerDay - 1);
    for (int i = 0; i < 20000; ++i) {
        const int32_t date = anyDate(random);
        ASSERT_EQ(SQLTextToDate(DateToSQLText(date)), date) << DateToSQLText(date);

        // The only loss: milliseconds of a time whose seconds are 0.
        const int32_t time = anyTime(random);
        // Writing drops the milliseconds when the seconds are 0, so the expected value drops them
        // too: 10:30:00.500 is 37,800,500 ms, 37,800 s modulo 60 is 0, and 37,800,000 ms are left.
        const int32_t kept = time / 1000 % 60 == 0 ? time - time % 1000 : time;
        for (uint8_t hour24 : {0, 1}) {
            const std::string text = TimeToSQLText(hour24, time);
            ASSERT_EQ(SQLTextToTime(text), kept) << text;
            const std::string stamp = TimeStampToSQLText(hour24, MakeTimestamp(date, time));
            ASSERT_EQ(SQLTextToTimeStamp(stamp), MakeTimestamp(date, kept)) << stamp;
        }

        const auto currency = static_cast<TCurrency>(random());
        ASSERT_EQ(SQLTextToCurrency(CurrencyToSQLText(currency)), currency) << CurrencyToSQLText(currency);

        // Any finite double comes back as itself rounded to 15 significant digits.
        double value = std::bit_cast<double>(random());
        // Random bits can also form NaN or infinity, which have no text. The continue skips the
        // rest of the round, so checks that need no finite value belong above it.
        if (!std::isfinite(value)) continue;
        char rounded[40];
        std::snprintf(rounded, sizeof rounded, "%.14e", value);
        const double expected = std::strtod(rounded, nullptr);
        const std::string text = FloatToSQLText(value);
        ASSERT_EQ(SQLTextToFloat(text), expected == 0 ? 0.0 : expected) << text;
    }
}

// The significant digits of a canonical float text and of the value rounded to 15 digits agree, for the
// values most often stored (decimals of few digits), for their neighbours one unit away, whose shortest
// forms need 16 or 17 digits, and for subnormal values, whose shortest forms can have fewer digits than
// their 15-digit roundings.
TEST(ValueTextTest, FloatTextHasTheDigitsOfThe15DigitRounding) {
    // Reduces a number text to its digits: exponent, sign and point go, then leading and trailing
    // zeros. '0.00012345' and '1.23450000000000e-04' both give '12345', so the layouts need not
    // match. A zero value leaves nothing and is returned as '0'.
    const auto significant = [](std::string_view text) {
        std::string digits;
        for (const char c : text.substr(0, text.find_first_of("Ee"))) {
            if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
        }
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        return digits.empty() ? std::string("0") : digits;
    };
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> digitCount(1, 17);
    // Every other value anywhere in the range, subnormal ones included.
    std::uniform_int_distribution<int> exponent(-30, 30);
    // Up to 17 digits times 10^290 stay below 1e307 and so finite, while 10^-340 with few digits
    // runs into the subnormal doubles or down to 0.
    std::uniform_int_distribution<int> anyExponent(-340, 290);
    for (int i = 0; i < 20000; ++i) {
        std::string decimal;
        const int count = digitCount(random);
        for (int d = 0; d < count; ++d) decimal += static_cast<char>('0' + random() % 10);
        decimal += "e" + std::to_string(i % 2 == 0 ? exponent(random) : anyExponent(random));
        const double shortValue = std::strtod(decimal.c_str(), nullptr);
        for (const double value : {shortValue, std::nextafter(shortValue, 1e300),
                                   std::nextafter(shortValue, -1e300), -shortValue}) {
            char rounded[40];
            std::snprintf(rounded, sizeof rounded, "%.14e", value);
            const std::string text = FloatToSQLText(value);
            // The digits alone would miss a wrong exponent or sign, which the check behind this
            // one catches by reading the text back.
            ASSERT_EQ(significant(text), significant(rounded)) << decimal << ": " << text << " " << rounded;
            ASSERT_EQ(SQLTextToFloat(text), std::strtod(rounded, nullptr)) << text;
        }
    }
}

// Amounts with at most two decimals, the values most often stored, and the doubles next to them, which
// are no such amounts. Between 1e-4 and 1e12 the canonical text is the value rounded to 15 significant
// digits in plain layout without trailing zeros, which is what "%.15g" prints there; the text for files
// has the fewest digits that read back, as std::to_chars prints them plainly.
TEST(ValueTextTest, FloatTextOfAmountsWithTwoDecimals) {
    const auto printed = [](double value) {
        char text[48];
        std::snprintf(text, sizeof text, "%.15g", value);
        return std::string(text);
    };
    const auto shortest = [](double value) {
        // to_chars writes no terminating zero, so the string is built from the start of the array
        // to the returned end pointer. The ';' then matches the separator asked for in the loop
        // below.
        char text[48];
        std::string result(text,
                           std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
        std::replace(result.begin(), result.end(), '.', ';');
        return result;
    };
    struct Case {
        double value;
        const char* text;
    };
    // 9007199254740993 is 2^53 + 1, which no double can hold; the literal becomes
    // 9007199254740992, and its 15 digits are 9.00719925474099, written with an exponent because
    // the value is not below 1E15. The rows around 1e12 show that the layout does not change
    // there.
    const Case cases[] = {
        {0.01, "0.01"},
        {-0.01, "-0.01"},
        {0.05, "0.05"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {1.1, "1.1"},
        {1.10, "1.1"},
        {-1.25, "-1.25"},
        {19.99, "19.99"},
        {-19.9, "-19.9"},
        {100.07, "100.07"},
        {1000000, "1000000"},
        {-2500, "-2500"},
        {1.005, "1.005"},  // three decimals
        {0.005, "0.005"},  // half a cent rounds to a cent that is not the value
        {0.015, "0.015"},
        {0.1 + 0.2, "0.3"},   // no amount: one unit above 0.3, its 15 digits
        {1.1 * 1.1, "1.21"},  // likewise, one unit above 1.21
        {0.3 - 0.1, "0.2"},   // one unit below 0.2
        {999999999999.99, "999999999999.99"},
        {-999999999999.99, "-999999999999.99"},
        {999999999999.995, "999999999999.995"},  // three decimals right below the bound
        {1e12, "1000000000000"},
        {-1e12, "-1000000000000"},
        {1e12 + 0.5, "1000000000000.5"},
        {123456789012.34, "123456789012.34"},
        {12345678901234.5, "12345678901234.5"},
        {9007199254740993.0, "9.00719925474099E15"},
        {-0.0, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToSQLText(c.value), c.text) << c.text;
        EXPECT_EQ(SQLTextToFloat(FloatToSQLText(c.value)), SQLTextToFloat(c.text)) << c.text;
    }
    platform::TScopedFormatSettings dot(WithDecimalSeparator('.'));
    EXPECT_EQ(FormatFloatWithSeparator(';', -19.99), "-19;99");
    EXPECT_EQ(FormatFloatWithSeparator(';', 0.1 + 0.2), "0;30000000000000004");

    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> digitCount(1, 14);
    for (int i = 0; i < 20000; ++i) {
        // k/100 with up to 14 digits in k, or any double in the range.
        int64_t cents = 0;
        const int count = digitCount(random);
        for (int d = 0; d < count; ++d) cents = cents * 10 + static_cast<int64_t>(random() % 10);
        // Seven rounds in eight use whole cents; with at most 14 digits they end at
        // 999999999999.99. The eighth builds a double with a random fraction and a power of two
        // from -13 to 39, about 0.00012 up to 1.1e12, so it can pass the upper bound, and the
        // range check in the loop drops the excess.
        const double amount =
            i % 8 == 7 ? std::ldexp(1.0 + static_cast<double>(random() % (uint64_t{1} << 52)) * 0x1p-52,
                                    static_cast<int>(random() % 53) - 13)
                       : static_cast<double>(cents) / 100;
        for (const double value : {amount, -amount, std::nextafter(amount, 1e300),
                                   std::nextafter(amount, -1e300), amount + 0.001, amount * 1.1}) {
            if (std::fabs(value) < 1e-4 || std::fabs(value) >= 1e12) continue;
            ASSERT_EQ(FloatToSQLText(value), printed(value)) << printed(value);
            ASSERT_EQ(FormatFloatWithSeparator(';', value), shortest(value)) << shortest(value);
        }
    }
}

// ---- Value buffers ----

// A 513-byte work buffer with a value written at its start.
struct TValueBuffer {
    std::array<uint8_t, kMaxValueBufferSize> bytes{};

    TValueBuffer() { bytes.fill(0xAA); }  // bytes no conversion should leave in its result
    std::span<uint8_t> Span() { return bytes; }
    uint8_t* Data() { return bytes.data(); }
};

std::vector<uint8_t> TextBytes(std::string_view text) {
    std::vector<uint8_t> result(text.begin(), text.end());
    result.push_back(0);
    return result;
}
// This and the next three write through the codec's Put functions, so the tables hold values and
// leave the byte order to the codec.
std::vector<uint8_t> U16Bytes(uint16_t v) {
    std::vector<uint8_t> result(2);
    PutU16(result.data(), v);
    return result;
}
std::vector<uint8_t> I32Bytes(int32_t v) {
    std::vector<uint8_t> result(4);
    PutI32(result.data(), v);
    return result;
}
std::vector<uint8_t> I64Bytes(int64_t v) {
    std::vector<uint8_t> result(8);
    PutI64(result.data(), v);
    return result;
}
std::vector<uint8_t> F64Bytes(double v) {
    std::vector<uint8_t> result(8);
    PutF64(result.data(), v);
    return result;
}
// The value is in currency units of 1/10,000 whatever the scale: BcdBytes(15000, 2) is 1.5 with
// scale 2, not 150.
std::vector<uint8_t> BcdBytes(TCurrency value, uint8_t scale) {
    TBcd bcd;
    CurrencyToBcd(scale, bcd, value);
    return std::vector<uint8_t>(bcd.bytes.begin(), bcd.bytes.end());
}
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

TEST(ValueConversionTest, CanonicalTextToValueReplacesTheText) {
    struct Case {
        const char* text;
        uint8_t type;
        bool valid;
        std::vector<uint8_t> value;
    };
    // The text is read from the buffer and the value written over it. A failed read still leaves a
    // defined value: 693594 for a date, 0 for a time, and for a timestamp 59,926,521,600,000,
    // which is 693594 days of 86,400,000 milliseconds, the same day at midnight.
    const Case cases[] = {
        {"2024-03-05", kFieldTypeDate, true, I32Bytes(Date(2024, 3, 5))},
        {"2024-02-30", kFieldTypeDate, false, I32Bytes(693594)},
        {"1:30 pm", kFieldTypeTime, true, I32Bytes(Time(13, 30))},
        {"noon", kFieldTypeTime, false, I32Bytes(0)},
        {"2024-03-05 13:45", kFieldTypeTimestamp, true, F64Bytes(Stamp(2024, 3, 5, 13, 45))},
        {"13:45", kFieldTypeTimestamp, true, F64Bytes(Stamp(1899, 12, 30, 13, 45))},
        {"soon", kFieldTypeTimestamp, false, F64Bytes(59'926'521'600'000.0)},
        // Other types keep the text.
        {"2024-03-05", kFieldTypeString, true, TextBytes("2024-03-05")},
        {"x", kFieldTypeInteger, true, TextBytes("x")},
    };
    for (const Case& c : cases) {
        TValueBuffer buffer;
        // The extra byte copies the terminating zero; without it the text would run on into the
        // 0xAA filling.
        std::memcpy(buffer.Data(), c.text, std::strlen(c.text) + 1);
        EXPECT_EQ(CanonicalTextToValue(buffer.Span(), c.type), c.valid) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + c.value.size()), c.value) << c.text;
    }
    // The text is a short one that fits, but a timestamp needs 8 bytes. That is an error of the
    // caller and raises, unlike a bad text, which returns false.
    std::array<uint8_t, 4> small = {'1', ':', '0', 0};
    EXPECT_THROW(CanonicalTextToValue(small, kFieldTypeTimestamp), std::length_error);
}

TEST(ValueConversionTest, IsValidValueTextByType) {
    struct Case {
        const char* text;
        uint8_t type;
        bool valid;
    };
    // The keywords are read without regard to case, and the type decides which ones count: a date
    // field takes current_date but neither of the other two, while a timestamp field takes all
    // three. An empty text is valid for an integer as well as for a BLOB, where 'x' is refused.
    // Number types check their range too, so 70000 is a valid integer but no word.
    const Case cases[] = {
        {"current_date", kFieldTypeDate, true},
        {"CURRENT_TIME", kFieldTypeDate, false},
        {"2024-03-05", kFieldTypeDate, true},
        {"Current_Time", kFieldTypeTime, true},
        {"CURRENT_DATE", kFieldTypeTime, false},
        {"10:30 PM", kFieldTypeTime, true},
        {"CURRENT_TIMESTAMP", kFieldTypeTimestamp, true},
        {"current_date", kFieldTypeTimestamp, true},
        {"current_time", kFieldTypeTimestamp, true},
        {"2024-03-05", kFieldTypeTimestamp, true},
        {"2024-03-05 10:30", kFieldTypeTimestamp, true},
        {"10:30 PM", kFieldTypeTimestamp, true},  // as a time text
        {"CURRENT_TIMESTAMP", kFieldTypeDate, false},
        {"", kFieldTypeBlob, true},
        {"x", kFieldTypeBlob, false},
        {"anything", kFieldTypeString, true},
        {"anything", kFieldTypeBytes, true},
        {"anything", kFieldTypeVarBytes, true},
        {"70000", kFieldTypeSmallInt, false},
        {"-32768", kFieldTypeSmallInt, true},
        {"70000", kFieldTypeInteger, true},
        {"70000", kFieldTypeWord, false},
        {"9223372036854775807", kFieldTypeLargeInt, true},
        {"true", kFieldTypeBoolean, true},
        {"yes", kFieldTypeBoolean, false},
        {"1.5E3", kFieldTypeFloat, true},
        {"1.5.", kFieldTypeFloat, false},
        {"12.3456", kFieldTypeBcd, true},
        {"1E20", kFieldTypeBcd, false},
        {"", kFieldTypeInteger, true},
        {"x", 13, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidValueText(c.text, c.type), c.valid) << "'" << c.text << "' type " << int{c.type};
    }
}

// One conversion: the source value at the start of the buffer, what ConvertFieldValue returns, and the
// destination's bytes afterwards (failed conversions included: their zero value is part of the rule).
struct TConversionCase {
    const char* name;
    // The tables below give type codes as numbers. By the row names 1 is string, 2 date, 3 BLOB, 4
    // boolean, 5 smallint, 6 integer, 7 float, 8 BCD, 9 bytes, 10 time, 11 timestamp, 12 word, 15
    // varbytes and 18 largeint; 13 is used as an unknown code.
    uint8_t sourceType;
    uint16_t sourceSize;
    std::vector<uint8_t> source;
    uint8_t destinationType;
    uint16_t destinationSize;
    uint8_t destinationScale;
    bool converts;
    std::vector<uint8_t> expected;
    // Last and with a default, so the rows that do not depend on the user's separator can leave it
    // out.
    char userSeparator = '.';
};

void RunConversionCases(const std::vector<TConversionCase>& cases) {
    for (const TConversionCase& c : cases) {
        platform::TScopedFormatSettings scoped(WithDecimalSeparator(c.userSeparator));
        TValueBuffer buffer;
        std::copy(c.source.begin(), c.source.end(), buffer.bytes.begin());
        EXPECT_EQ(ConvertFieldValue(c.sourceType, c.sourceSize, 0, c.destinationType, c.destinationSize,
                                    c.destinationScale, buffer.Span()),
                  c.converts)
            << c.name;
        // The comparison covers the length of the expected bytes, so a row checks as much of the
        // buffer as it lists. Rows with Zeros(30) thus demand that the whole 30-byte destination
        // is cleared.
        EXPECT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + c.expected.size()), c.expected)
            << c.name;
    }
}

TEST(ValueConversionTest, FromString) {
    // TextBytes gives 'ab' and its zero; the resize adds three more zeros up to the field size 6.
    // The buffer holds 0xAA there, so the conversion itself must write them.
    std::vector<uint8_t> padded = TextBytes("ab");
    padded.resize(6, 0);
    // Texts for smallint and word are read as 32 bits and then cut: 70000 is 65536 + 4464, so 16
    // bits keep 4464, and the conversion still reports success. Beyond 32 bits it fails with 0.
    // String sizes include the terminating zero, so size 6 cuts 'abcdefghij' to five characters.
    RunConversionCases({
        {"date", 1, 21, TextBytes("2024-3-5"), 2, 4, 0, true, I32Bytes(Date(2024, 3, 5))},
        {"bad date", 1, 21, TextBytes("5.3.2024"), 2, 4, 0, false, I32Bytes(693594)},
        {"time", 1, 21, TextBytes("1:30PM"), 10, 4, 0, true, I32Bytes(Time(13, 30))},
        {"bad time", 1, 21, TextBytes("25:00"), 10, 4, 0, false, I32Bytes(0)},
        {"timestamp", 1, 21, TextBytes("2024-03-05 13:45:10"), 11, 8, 0, true,
         F64Bytes(Stamp(2024, 3, 5, 13, 45, 10))},
        {"bad timestamp", 1, 21, TextBytes("x"), 11, 8, 0, false, F64Bytes(59'926'521'600'000.0)},
        {"boolean", 1, 21, TextBytes("tRUE"), 4, 2, 0, true, U16Bytes(1)},
        {"bad boolean", 1, 21, TextBytes("yes"), 4, 2, 0, false, U16Bytes(0)},
        {"float", 1, 21, TextBytes("-1.5E2"), 7, 8, 0, true, F64Bytes(-150)},
        {"float, point under a comma user", 1, 21, TextBytes("1.5"), 7, 8, 0, true, F64Bytes(1.5), ','},
        {"bad float", 1, 21, TextBytes("1.5x"), 7, 8, 0, false, F64Bytes(0)},
        // 70000 read as 32 bits, then the low 16.
        {"smallint low bits", 1, 21, TextBytes("70000"), 5, 2, 0, true, U16Bytes(4464)},
        {"word low bits", 1, 21, TextBytes("70000"), 12, 2, 0, true, U16Bytes(4464)},
        {"smallint -1", 1, 21, TextBytes("-1"), 5, 2, 0, true, U16Bytes(0xFFFF)},
        {"smallint beyond 32 bits", 1, 21, TextBytes("5000000000"), 5, 2, 0, false, U16Bytes(0)},
        {"integer", 1, 21, TextBytes(" -42"), 6, 4, 0, true, I32Bytes(-42)},
        {"integer beyond 32 bits", 1, 21, TextBytes("3000000000"), 6, 4, 0, false, I32Bytes(0)},
        {"largeint", 1, 21, TextBytes("-9223372036854775808"), 18, 8, 0, true, I64Bytes(INT64_MIN)},
        // BCD texts use the user's separator alone.
        {"BCD point, point user", 1, 21, TextBytes("1.5"), 8, 34, 2, true, BcdBytes(15000, 2)},
        {"BCD point, comma user", 1, 21, TextBytes("1.5"), 8, 34, 2, false, Zeros(34), ','},
        {"BCD comma, comma user", 1, 21, TextBytes("1,5"), 8, 34, 2, true, BcdBytes(15000, 2), ','},
        {"BCD at scale 0, halves to even", 1, 21, TextBytes("2.5"), 8, 34, 0, true, BcdBytes(25000, 0)},
        {"bytes zero-padded", 1, 6, TextBytes("ab"), 9, 6, 0, true, padded},
        {"varbytes zero-padded", 1, 6, TextBytes("ab"), 15, 6, 0, true, padded},
        {"BLOB", 1, 21, TextBytes("x"), 3, 8, 0, false, Zeros(8)},
        {"unknown type", 1, 21, TextBytes("1"), 13, 4, 0, false, Zeros(4)},
        {"cut to the destination", 1, 21, TextBytes("abcdefghij"), 1, 6, 0, true, TextBytes("abcde")},
        {"equal sizes untouched", 1, 6, TextBytes("abcde"), 1, 6, 0, true, TextBytes("abcde")},
    });
}

TEST(ValueConversionTest, FromDateTimeAndTimestamp) {
    // A time has no day, so its conversion to a timestamp takes the current date. Pinning it here
    // makes the expected 2024-06-15 hold on each run.
    TScopedCurrentDate today(Date(2024, 6, 15));
    // Where two types have no conversion, or the source value is damaged, the result is false and
    // zero bytes over the destination size. Bytes as destination take the raw value instead, so a
    // date goes to bytes but not to integer. A failure here leaves 0, unlike a bad date text,
    // which leaves 693594.
    RunConversionCases({
        {"date to string", 2, 4, I32Bytes(Date(2024, 3, 5)), 1, 30, 0, true, TextBytes("2024-03-05")},
        {"damaged date to string", 2, 4, I32Bytes(0), 1, 30, 0, false, Zeros(30)},
        {"date to timestamp", 2, 4, I32Bytes(Date(2024, 3, 5)), 11, 8, 0, true, F64Bytes(Stamp(2024, 3, 5))},
        {"date to time", 2, 4, I32Bytes(Date(2024, 3, 5)), 10, 4, 0, false, Zeros(4)},
        {"date to integer", 2, 4, I32Bytes(5), 6, 4, 0, false, Zeros(4)},
        {"date to bytes", 2, 4, I32Bytes(0x01020304), 9, 4, 0, true, I32Bytes(0x01020304)},
        {"time to string, 24-hour", 10, 4, I32Bytes(Time(13, 45, 10, 250)), 1, 30, 0, true,
         TextBytes("13:45:10.250")},
        {"time to timestamp on today", 10, 4, I32Bytes(Time(13, 45)), 11, 8, 0, true,
         F64Bytes(Stamp(2024, 6, 15, 13, 45))},
        {"damaged time to timestamp", 10, 4, I32Bytes(kMSecsPerDay), 11, 8, 0, false, Zeros(8)},
        {"time to date", 10, 4, I32Bytes(5), 2, 4, 0, false, Zeros(4)},
        {"timestamp to string", 11, 8, F64Bytes(Stamp(1850, 6, 1, 18, 0, 1)), 1, 30, 0, true,
         TextBytes("1850-06-01 18:00:01")},
        {"timestamp to date", 11, 8, F64Bytes(Stamp(2024, 3, 5, 13, 45)), 2, 4, 0, true,
         I32Bytes(Date(2024, 3, 5))},
        {"timestamp to time", 11, 8, F64Bytes(Stamp(2024, 3, 5, 13, 45)), 10, 4, 0, true,
         I32Bytes(Time(13, 45))},
        {"NaN timestamp to date", 11, 8, F64Bytes(kNaN), 2, 4, 0, false, Zeros(4)},
        {"timestamp to float", 11, 8, F64Bytes(1), 7, 8, 0, false, Zeros(8)},
    });
}

TEST(ValueConversionTest, FromBooleanAndIntegers) {
    // Widening follows the source type: 0xFFFF becomes -1 from smallint but 65535 from word.
    // Narrowing keeps the low bits: 3,000,000,000 - 4,294,967,296 = -1,294,967,296. A BCD is
    // checked against the currency range: 922,337,203,685,477 * 10,000 still fits 64 bits, and one
    // more does not. 2^53 + 1 lies halfway between two doubles and goes to the even one,
    // 9007199254740992.
    RunConversionCases({
        {"boolean to string", 4, 2, U16Bytes(1), 1, 30, 0, true, TextBytes("True")},
        {"boolean 0 to smallint", 4, 2, U16Bytes(0), 5, 2, 0, true, U16Bytes(0)},
        {"boolean 5 to integer", 4, 2, U16Bytes(5), 6, 4, 0, true, I32Bytes(1)},
        {"boolean to largeint", 4, 2, U16Bytes(1), 18, 8, 0, true, I64Bytes(1)},
        {"boolean to float", 4, 2, U16Bytes(1), 7, 8, 0, true, F64Bytes(1.0)},
        {"boolean to BCD", 4, 2, U16Bytes(1), 8, 34, 2, true, BcdBytes(10000, 2)},
        {"boolean to date", 4, 2, U16Bytes(1), 2, 4, 0, false, Zeros(4)},
        // -1 with all 16 bits set; CAST and record storage normalise it to 1 afterwards.
        {"smallint 5 to boolean", 5, 2, U16Bytes(5), 4, 2, 0, true, U16Bytes(0xFFFF)},
        {"integer 0 to boolean", 6, 4, I32Bytes(0), 4, 2, 0, true, U16Bytes(0)},
        {"smallint -1 to word", 5, 2, U16Bytes(0xFFFF), 12, 2, 0, true, U16Bytes(65535)},
        {"word 65535 to smallint", 12, 2, U16Bytes(65535), 5, 2, 0, true, U16Bytes(0xFFFF)},
        {"word 65535 to integer", 12, 2, U16Bytes(65535), 6, 4, 0, true, I32Bytes(65535)},
        {"smallint -1 to integer", 5, 2, U16Bytes(0xFFFF), 6, 4, 0, true, I32Bytes(-1)},
        {"integer -1 to largeint", 6, 4, I32Bytes(-1), 18, 8, 0, true, I64Bytes(-1)},
        {"largeint 3e9 to integer", 18, 8, I64Bytes(3'000'000'000), 6, 4, 0, true, I32Bytes(-1'294'967'296)},
        {"integer 70000 to smallint", 6, 4, I32Bytes(70000), 5, 2, 0, true, U16Bytes(4464)},
        {"integer to string", 6, 4, I32Bytes(-42), 1, 30, 0, true, TextBytes("-42")},
        {"word to string", 12, 2, U16Bytes(65535), 1, 30, 0, true, TextBytes("65535")},
        {"largeint to string", 18, 8, I64Bytes(INT64_MIN), 1, 30, 0, true, TextBytes("-9223372036854775808")},
        {"largeint 2^53 + 1 to float", 18, 8, I64Bytes((int64_t{1} << 53) + 1), 7, 8, 0, true,
         F64Bytes(9007199254740992.0)},
        {"smallint to float", 5, 2, U16Bytes(0xFFFE), 7, 8, 0, true, F64Bytes(-2)},
        {"integer to BCD", 6, 4, I32Bytes(7), 8, 34, 2, true, BcdBytes(70000, 2)},
        {"largeint at the currency limit to BCD", 18, 8, I64Bytes(922'337'203'685'477), 8, 34, 4, true,
         BcdBytes(9'223'372'036'854'770'000, 4)},
        {"largeint beyond currency to BCD", 18, 8, I64Bytes(922'337'203'685'478), 8, 34, 4, false, Zeros(34)},
        {"integer to date", 6, 4, I32Bytes(7), 2, 4, 0, false, Zeros(4)},
        {"integer to bytes", 6, 4, I32Bytes(0x01020304), 9, 4, 0, true, I32Bytes(0x01020304)},
        {"integer to unknown type", 6, 4, I32Bytes(7), 13, 4, 0, false, Zeros(4)},
    });
}

TEST(ValueConversionTest, FromFloatAndBcd) {
    // Floats and BCDs lose their fraction towards zero before they become integers: -2.7 gives -2,
    // and 70000.9 gives 70000, then 4464 in 16 bits. The limit for that step is 64 bits: -2^63
    // passes and 2^63 fails, as do NaN and infinity. A boolean asks a different question, whether
    // the value is other than 0, so 0.5 is true although it truncates to 0; NaN counts as false.
    // BCD texts follow the user's separator, while float texts keep the point.
    RunConversionCases({
        {"float to string", 7, 8, F64Bytes(1.5), 1, 30, 0, true, TextBytes("1.5")},
        {"float to string, comma user", 7, 8, F64Bytes(1.5), 1, 30, 0, true, TextBytes("1.5"), ','},
        {"NaN to string", 7, 8, F64Bytes(kNaN), 1, 30, 0, false, Zeros(30)},
        {"float 0.5 to boolean", 7, 8, F64Bytes(0.5), 4, 2, 0, true, U16Bytes(0xFFFF)},
        {"NaN to boolean", 7, 8, F64Bytes(kNaN), 4, 2, 0, true, U16Bytes(0)},
        {"float -2.7 to integer", 7, 8, F64Bytes(-2.7), 6, 4, 0, true, I32Bytes(-2)},
        {"float 70000.9 to smallint", 7, 8, F64Bytes(70000.9), 5, 2, 0, true, U16Bytes(4464)},
        {"float 5e9 to integer keeps the low bits", 7, 8, F64Bytes(5e9), 6, 4, 0, true,
         I32Bytes(static_cast<int32_t>(5'000'000'000 - 4'294'967'296))},
        {"float -2^63 to largeint", 7, 8, F64Bytes(-9223372036854775808.0), 18, 8, 0, true,
         I64Bytes(INT64_MIN)},
        {"float 2^63 to largeint", 7, 8, F64Bytes(9223372036854775808.0), 18, 8, 0, false, Zeros(8)},
        {"float 1E30 to largeint", 7, 8, F64Bytes(1e30), 18, 8, 0, false, Zeros(8)},
        {"NaN to integer", 7, 8, F64Bytes(kNaN), 6, 4, 0, false, Zeros(4)},
        {"infinity to word", 7, 8, F64Bytes(kInfinity), 12, 2, 0, false, Zeros(2)},
        // x 10,000 with halves to even: 10312.5 -> 10312, 10937.5 -> 10938.
        {"float to BCD, half down to even", 7, 8, F64Bytes(1.03125), 8, 34, 4, true, BcdBytes(10312, 4)},
        {"float to BCD, half up to even", 7, 8, F64Bytes(1.09375), 8, 34, 4, true, BcdBytes(10938, 4)},
        {"float to BCD at scale 2", 7, 8, F64Bytes(-1.09375), 8, 34, 2, true, BcdBytes(-10938, 2)},
        {"float 1E16 to BCD", 7, 8, F64Bytes(1e16), 8, 34, 4, false, Zeros(34)},
        {"NaN to BCD", 7, 8, F64Bytes(kNaN), 8, 34, 4, false, Zeros(34)},
        {"float to date", 7, 8, F64Bytes(1), 2, 4, 0, false, Zeros(4)},
        {"BCD to string, point user", 8, 34, BcdBytes(15000, 2), 1, 30, 0, true, TextBytes("1.5")},
        {"BCD to string, comma user", 8, 34, BcdBytes(15000, 2), 1, 30, 0, true, TextBytes("1,5"), ','},
        {"BCD to boolean", 8, 34, BcdBytes(1, 4), 4, 2, 0, true, U16Bytes(0xFFFF)},
        {"BCD -2.75 to integer", 8, 34, BcdBytes(-27500, 2), 6, 4, 0, true, I32Bytes(-2)},
        {"BCD 70000 to word", 8, 34, BcdBytes(700'000'000, 0), 12, 2, 0, true, U16Bytes(4464)},
        {"BCD to largeint", 8, 34, BcdBytes(kMaxCurrency, 4), 18, 8, 0, true, I64Bytes(922'337'203'685'477)},
        {"BCD to float", 8, 34, BcdBytes(12345, 4), 7, 8, 0, true, F64Bytes(1.2345)},
        {"BCD to time", 8, 34, BcdBytes(1, 4), 10, 4, 0, false, Zeros(4)},
        // Equal types: a BCD keeps its own scale.
        {"BCD to BCD", 8, 34, BcdBytes(12345, 4), 8, 34, 1, true, BcdBytes(12345, 4)},
    });
}

// Whether a value lies in the destination integer type's range: the values that ConvertFieldValue would
// store with their low bits only are the ones a caller storing into a field must refuse.
TEST(ValueConversionTest, FitsIntegerTypeOnTheEdgesOfEachRange) {
    struct Case {
        const char* name;
        uint8_t sourceType;
        uint16_t sourceSize;
        std::vector<uint8_t> source;
        uint8_t destinationType;
        bool fits;
    };
    // Fractions are cut before the test, so 32767.9 fits smallint and -0.9 fits word as 0, whereas
    // -2.75 becomes -2 and does not. A true result is no promise that the conversion works: an
    // unreadable text and NaN also give true, and ConvertFieldValue reports those itself. A caller
    // that stores into a field therefore needs both results.
    const std::vector<Case> cases = {
        {"integer 32767 to smallint", 6, 4, I32Bytes(32767), 5, true},
        {"integer 32768 to smallint", 6, 4, I32Bytes(32768), 5, false},
        {"integer -32768 to smallint", 6, 4, I32Bytes(-32768), 5, true},
        {"integer 70000 to smallint", 6, 4, I32Bytes(70000), 5, false},
        {"integer -1 to word", 6, 4, I32Bytes(-1), 12, false},
        {"integer 65535 to word", 6, 4, I32Bytes(65535), 12, true},
        {"smallint -1 to word", 5, 2, U16Bytes(0xFFFF), 12, false},
        {"word 65535 to smallint", 12, 2, U16Bytes(65535), 5, false},
        {"largeint 9e9 to integer", 18, 8, I64Bytes(9'000'000'000), 6, false},
        {"largeint -2^31 to integer", 18, 8, I64Bytes(INT32_MIN), 6, true},
        {"float 32767.9 to smallint, truncated", 7, 8, F64Bytes(32767.9), 5, true},
        {"float -0.9 to word, truncated", 7, 8, F64Bytes(-0.9), 12, true},
        {"float 5e9 to integer", 7, 8, F64Bytes(5e9), 6, false},
        {"BCD 70000 to word", 8, 34, BcdBytes(700'000'000, 0), 12, false},
        {"BCD -0.75 to word, truncated", 8, 34, BcdBytes(-7500, 2), 12, true},
        {"BCD -2.75 to word", 8, 34, BcdBytes(-27500, 2), 12, false},
        {"string 70000 to smallint", 1, 21, TextBytes("70000"), 5, false},
        {"string -1 to word", 1, 21, TextBytes("-1"), 12, false},
        {"string 12 to word", 1, 21, TextBytes("12"), 12, true},
        // What ConvertFieldValue refuses itself is left to it.
        {"string x to smallint", 1, 21, TextBytes("x"), 5, true},
        {"NaN to integer", 7, 8, F64Bytes(kNaN), 6, true},
        {"boolean to smallint", 4, 2, U16Bytes(0xFFFF), 5, true},
        // Other destinations have no range to keep.
        {"largeint to largeint", 18, 8, I64Bytes(INT64_MAX), 18, true},
        {"float 1e30 to largeint", 7, 8, F64Bytes(1e30), 18, true},
        {"integer to float", 6, 4, I32Bytes(70000), 7, true},
    };
    for (const Case& c : cases) {
        TValueBuffer buffer;
        std::copy(c.source.begin(), c.source.end(), buffer.bytes.begin());
        EXPECT_EQ(FitsIntegerType(c.sourceType, c.sourceSize, c.destinationType, buffer.Span()), c.fits)
            << c.name;
    }
}

TEST(ValueConversionTest, FromBytesBlobAndUnknownTypes) {
    const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    // A copy of raw bytes into a smaller size puts a zero in the last byte of the destination,
    // index 3 for size 4, and leaves what follows as it was: 5, 6, 7, 8 are still there. With
    // equal sizes nothing is cleared. A BLOB as source passes unchanged even to integer, while as
    // destination it refuses; the unknown code 13 converts to itself but not to integer.
    RunConversionCases({
        {"bytes to integer, last byte cleared", 9, 8, eight, 6, 4, 0, true, {1, 2, 3, 0, 5, 6, 7, 8}},
        {"varbytes to string", 15, 8, eight, 1, 4, 0, true, {1, 2, 3, 0, 5}},
        {"bytes to varbytes of equal size", 9, 8, eight, 15, 8, 0, true, eight},
        {"bytes to longer string", 9, 4, {1, 2, 3, 4}, 1, 10, 0, true, {1, 2, 3, 4}},
        {"bytes to BLOB", 9, 8, eight, 3, 8, 0, false, Zeros(8)},
        {"BLOB to anything", 3, 8, eight, 6, 4, 0, true, eight},
        {"unknown to integer", 13, 4, {1, 2, 3, 4}, 6, 4, 0, false, Zeros(4)},
        {"unknown to itself", 13, 4, {1, 2, 3, 4}, 13, 4, 0, true, {1, 2, 3, 4}},
    });
}

TEST(ValueConversionTest, TextsNeverPassTheBuffer) {
    // A field's own value buffer: the text is cut to it, never written beyond it.
    std::array<uint8_t, 11> buffer{};
    // The full text is 23 characters long. The declared size 11 and the 11-byte buffer leave room
    // for 10 and the terminating zero, which cuts it right at the end of the date.
    PutF64(buffer.data(), Stamp(2024, 3, 5, 13, 45, 10, 250));
    EXPECT_TRUE(ConvertFieldValue(kFieldTypeTimestamp, 8, 0, kFieldTypeString, 11, 0, buffer));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), "2024-03-05");

    std::array<uint8_t, 4> small{};
    // Too small a buffer for the source or destination size raises std::length_error instead of
    // returning false, so a failed conversion and a wrong call stay distinct. The first call has
    // room for the 4 bytes it reads but not for the 8 to be written; in the second the sizes are
    // 21 and 6.
    EXPECT_THROW(ConvertFieldValue(kFieldTypeInteger, 4, 0, kFieldTypeFloat, 8, 0, small), std::length_error);
    EXPECT_THROW(ConvertFieldValue(kFieldTypeString, 21, 0, kFieldTypeString, 6, 0, small),
                 std::length_error);
}

// Every pair of type codes on random bytes: no exception, no fault under the sanitizers, and a failure
// always leaves the zero value.
TEST(ValueConversionTest, RandomBuffersNeverRaise) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 20; ++round) {
        for (uint8_t source = 0; source <= 19; ++source) {
            for (uint8_t destination = 0; destination <= 19; ++destination) {
                TValueBuffer buffer;
                for (size_t i = 0; i < 64; ++i) buffer.bytes[i] = static_cast<uint8_t>(random());
                // Every other round plants a zero in the first 41 bytes, so that a text ends early
                // there; in the remaining rounds a text may find no zero within its field, and the
                // reader has to stop without one.
                if (round % 2 == 0) buffer.bytes[std::uniform_int_distribution<size_t>(0, 40)(random)] = 0;
                const bool converted = ConvertFieldValue(source, 40, 0, destination, 40,
                                                         static_cast<uint8_t>(round % 6), buffer.Span());
                // Strings are left out because their failures do not all leave zero: a bad date
                // text stores 693594.
                if (converted || source == kFieldTypeString) continue;
                for (size_t i = 0; i < 40; ++i)
                    ASSERT_EQ(buffer.bytes[i], 0) << int{source} << "->" << int{destination};
            }
        }
    }
}

TEST(ValueConversionTest, NumberTextsWithACallerSeparator) {
    struct Case {
        const char* text;
        char separator;
        char user;
        uint8_t type;
        uint8_t scale;
        bool reads;
        std::vector<uint8_t> value;
    };
    // Stricter than ConvertFieldValue, which reads '1.5' as a float under a comma user: here only
    // the user's separator counts once the caller's has been replaced by it. An integer type keeps
    // its text and reports success.
    const Case cases[] = {
        {"1,5", ',', '.', kFieldTypeFloat, 0, true, F64Bytes(1.5)},
        {"1,5", ',', ',', kFieldTypeFloat, 0, true, F64Bytes(1.5)},
        // The caller's ',' becomes the user's separator; a '.' passes unchanged.
        {"1.5", ',', ',', kFieldTypeFloat, 0, false, F64Bytes(0)},
        {"1.5", ',', '.', kFieldTypeFloat, 0, true, F64Bytes(1.5)},
        {"-1;25E1", ';', '.', kFieldTypeFloat, 0, true, F64Bytes(-12.5)},
        {"12,345", ',', '.', kFieldTypeBcd, 2, true, BcdBytes(123450, 2)},
        {"12,3456", ',', ',', kFieldTypeBcd, 4, true, BcdBytes(123456, 4)},
        {"x", ',', '.', kFieldTypeBcd, 2, false, BcdBytes(0, 2)},
        {"1,5", ',', '.', kFieldTypeInteger, 0, true, TextBytes("1,5")},
    };
    for (const Case& c : cases) {
        platform::TScopedFormatSettings scoped(WithDecimalSeparator(c.user));
        TValueBuffer buffer;
        std::memcpy(buffer.Data(), c.text, std::strlen(c.text) + 1);
        EXPECT_EQ(ParseNumberText(buffer.Span(), c.type, c.scale, c.separator), c.reads) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + c.value.size()), c.value) << c.text;
    }

    struct FormatCase {
        std::vector<uint8_t> value;
        uint8_t type;
        char separator;
        bool formats;
        std::vector<uint8_t> text;
    };
    // The user's separator is ',' throughout, so it is the ';' row that shows the caller's
    // character winning. NaN has no text and leaves an empty one with the result false; an integer
    // keeps its binary value and reports success.
    const FormatCase formats[] = {
        {F64Bytes(1.5), kFieldTypeFloat, ';', true, TextBytes("1;5")},
        {F64Bytes(-1e-7), kFieldTypeFloat, ',', true, TextBytes("-1E-7")},
        {F64Bytes(kNaN), kFieldTypeFloat, ',', false, TextBytes("")},
        {BcdBytes(-15000, 2), kFieldTypeBcd, ',', true, TextBytes("-1,5")},
        {I32Bytes(7), kFieldTypeInteger, ',', true, I32Bytes(7)},
    };
    for (const FormatCase& c : formats) {
        platform::TScopedFormatSettings scoped(WithDecimalSeparator(','));
        TValueBuffer buffer;
        std::copy(c.value.begin(), c.value.end(), buffer.bytes.begin());
        EXPECT_EQ(FormatNumberText(buffer.Span(), c.type, c.separator), c.formats);
        EXPECT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + c.text.size()), c.text);
    }
    // Eight bytes hold the double but are refused for its text, though '0' with its terminator
    // would need only two, so the room asked for does not go by the text at hand.
    std::array<uint8_t, 8> small{};
    EXPECT_THROW(FormatNumberText(small, kFieldTypeFloat, '.'), std::length_error);
}

}  // namespace
}  // namespace korvel
