/*
 * Checks the rules that field types follow: how many bytes a value takes in a record, in a value
 * buffer and in a key, how a type is written in SQL, and how dates, times and timestamps are
 * turned into numbers and back. Most tests run a table of cases through one function or an encode
 * and decode pair. Two go further and loop over complete ranges: the legal declared sizes of
 * strings and bytes, and the days from year 1 to 9999, which are compared with a calendar kept by
 * the test itself. The tests share constant tables but no changing state.
 */
#include "engine/storage/values/field_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

// One row of the size table: the first three members are the input, the last three the sizes
// expected for a record, a value buffer and a key.
struct TSizeCase {
    uint8_t type;
    uint8_t subtype;
    uint16_t declaredSize;
    uint16_t physicalSize;
    uint16_t valueSize;
    uint16_t keySize;
};

// A string takes one byte more than its declared size, a wide string two per character plus one:
// 20 characters give 2 * 20 + 1 = 41. Bytes and varbytes take just the declared size. The shared
// value buffer is 513, enough for 512 + 1 and for 2 * 256 + 1. A blob takes 8 bytes in the record
// but has the full value buffer, and a BCD value of 34 bytes has a key of only 8.
const std::vector<TSizeCase> kSizeCases = {
    // type, subtype, declared size: physical, value-buffer and key size
    {kFieldTypeString, kSubtypeNone, 20, 21, 513, 21},
    {kFieldTypeString, kSubtypeNone, 512, 513, 513, 513},
    {kFieldTypeString, kSubtypeFixedChar, 20, 21, 513, 21},
    {kFieldTypeString, kSubtypeWideChar, 20, 41, 513, 41},
    {kFieldTypeString, kSubtypeWideChar, 256, 513, 513, 513},
    {kFieldTypeString, kSubtypeGuid, 38, 39, 39, 39},
    {kFieldTypeDate, kSubtypeNone, 0, 4, 4, 4},
    {kFieldTypeBlob, kSubtypeNone, 0, 8, 513, 8},
    {kFieldTypeBlob, kSubtypeMemo, 0, 8, 513, 8},
    {kFieldTypeBlob, kSubtypeGraphic, 0, 8, 513, 8},
    {kFieldTypeBoolean, kSubtypeNone, 0, 2, 2, 2},
    {kFieldTypeSmallInt, kSubtypeNone, 0, 2, 2, 2},
    {kFieldTypeInteger, kSubtypeNone, 0, 4, 4, 4},
    {kFieldTypeInteger, kSubtypeAutoInc, 0, 4, 4, 4},
    {kFieldTypeFloat, kSubtypeNone, 0, 8, 8, 8},
    {kFieldTypeFloat, kSubtypeMoney, 0, 8, 8, 8},
    {kFieldTypeBcd, kSubtypeNone, 0, 34, 34, 8},
    {kFieldTypeBcd, kSubtypeNone, 20, 34, 34, 8},
    {kFieldTypeBytes, kSubtypeNone, 16, 16, 513, 16},
    {kFieldTypeBytes, kSubtypeRecordHash, 16, 16, 513, 16},
    {kFieldTypeTime, kSubtypeNone, 0, 4, 4, 4},
    {kFieldTypeTimestamp, kSubtypeNone, 0, 8, 8, 8},
    {kFieldTypeWord, kSubtypeNone, 0, 2, 2, 2},
    {kFieldTypeVarBytes, kSubtypeNone, 40, 40, 513, 40},
    {kFieldTypeLargeInt, kSubtypeNone, 0, 8, 8, 8},
    // Codes that name no type keep the declared size and have no value buffer.
    {0, kSubtypeNone, 7, 7, 0, 7},
    {13, kSubtypeNone, 7, 7, 0, 7},
    {14, kSubtypeNone, 7, 7, 0, 7},
    {16, kSubtypeNone, 7, 7, 0, 7},
    {17, kSubtypeNone, 7, 7, 0, 7},
    {19, kSubtypeNone, 7, 7, 0, 7},
    {255, kSubtypeWideChar, 7, 7, 0, 7},
};

TEST(FieldTypesTest, SizesOfEveryType) {
    for (const TSizeCase& c : kSizeCases) {
        // The rows differ only in numbers, so the trace names the one that failed.
        SCOPED_TRACE("type " + std::to_string(c.type) + " subtype " + std::to_string(c.subtype) + " size " +
                     std::to_string(c.declaredSize));
        TFieldDescriptor field;
        field.type = c.type;
        field.subtype = c.subtype;
        field.size = c.declaredSize;
        field.physicalSize = 999;  // a stale value must not survive
        ComputeFieldPhysicalSize(field);
        EXPECT_EQ(field.physicalSize, c.physicalSize);
        EXPECT_EQ(GetFieldTypeValueSize(c.type, c.subtype), c.valueSize);
        // The key size is asked for last because it takes the whole descriptor, whose physical
        // size has just been computed.
        EXPECT_EQ(GetFieldKeySize(field), c.keySize);
    }
}

// A value buffer must hold the value of every field the definition rules allow: strings, bytes and
// varbytes of 1 to 512, wide strings of 1 to 256 characters.
TEST(FieldTypesTest, ValueBufferHoldsEveryLegalFieldValue) {
    struct TFamily {
        uint8_t type;
        uint8_t subtype;
        uint16_t maxDeclaredSize;
    };
    const TFamily families[] = {
        {kFieldTypeString, kSubtypeNone, 512},     {kFieldTypeString, kSubtypeFixedChar, 512},
        {kFieldTypeString, kSubtypeWideChar, 256}, {kFieldTypeBytes, kSubtypeNone, 512},
        {kFieldTypeVarBytes, kSubtypeNone, 512},
    };
    for (const TFamily& family : families) {
        // The counter has 16 bits like the field it fills. A limit of 65535 would make this loop
        // endless, as the counter would wrap to 0; the limits here stop at 512.
        for (uint16_t size = 1; size <= family.maxDeclaredSize; ++size) {
            TFieldDescriptor field;
            field.type = family.type;
            field.subtype = family.subtype;
            field.size = size;
            ComputeFieldPhysicalSize(field);
            // The assertion ends the test at the first size that does not fit, as the larger sizes
            // of that family would only repeat the failure. The int{} casts print the codes as
            // numbers, because a uint8_t is streamed as a character.
            ASSERT_LE(field.physicalSize, GetFieldTypeValueSize(family.type, family.subtype))
                << "type " << int{family.type} << " subtype " << int{family.subtype} << " size " << size;
        }
    }
}

// A declared size of 65535 would need 65536 bytes as a plain string and 131,071 as a wide one,
// more than the 16-bit physical size can hold. The result has to stop at 65535; a wrapped 0 would
// make the field look empty.
TEST(FieldTypesTest, DamagedDeclaredSizeSaturatesInsteadOfWrapping) {
    for (uint8_t subtype : {kSubtypeNone, kSubtypeWideChar}) {
        TFieldDescriptor field;
        field.type = kFieldTypeString;
        field.subtype = subtype;
        field.size = 65535;
        ComputeFieldPhysicalSize(field);
        EXPECT_EQ(field.physicalSize, 65535) << "subtype " << int{subtype};
    }
}

TEST(FieldTypesTest, ScaleIsTheDecimals) {
    TFieldDescriptor field;
    field.type = kFieldTypeBcd;
    field.decimals = 3;
    // The scale starts with a value other than the decimals, so the test fails if the call leaves
    // it alone.
    field.scale = 1;
    InitFieldScale(field);
    EXPECT_EQ(field.scale, 3);
}

// The size here is not the declared one: for strings it already includes the extra byte.
struct TSqlTextCase {
    uint8_t type;
    uint8_t subtype;
    uint32_t size;
    uint8_t scale;
    const char* text;
};

TEST(FieldTypesTest, SqlText) {
    // String types subtract one from the size, so 11 gives VARCHAR(10). A wide string does the
    // same and is not halved: 257 gives WIDECHAR(256). Bytes and varbytes print the size
    // unchanged, and a GUID prints none. A subtype that does not belong to the type falls back to
    // the plain name, as DATE with the money subtype shows, and an unknown type gives an empty
    // text.
    const TSqlTextCase cases[] = {
        {kFieldTypeString, kSubtypeNone, 11, 0, "VARCHAR(10)"},
        {kFieldTypeString, kSubtypeNone, 513, 0, "VARCHAR(512)"},
        {kFieldTypeString, kSubtypeFixedChar, 21, 0, "CHAR(20)"},
        {kFieldTypeString, kSubtypeWideChar, 257, 0, "WIDECHAR(256)"},
        {kFieldTypeString, kSubtypeGuid, 39, 0, "GUID"},
        {kFieldTypeString, kSubtypeMemo, 2, 0, "VARCHAR(1)"},
        {kFieldTypeDate, kSubtypeNone, 4, 0, "DATE"},
        {kFieldTypeBlob, kSubtypeMemo, 8, 0, "MEMO"},
        {kFieldTypeBlob, kSubtypeGraphic, 8, 0, "GRAPHIC"},
        {kFieldTypeBlob, kSubtypeNone, 8, 0, "BLOB"},
        {kFieldTypeBlob, 23, 8, 0, "BLOB"},
        {kFieldTypeBoolean, kSubtypeNone, 2, 0, "BOOLEAN"},
        {kFieldTypeSmallInt, kSubtypeNone, 2, 0, "SMALLINT"},
        {kFieldTypeInteger, kSubtypeAutoInc, 4, 0, "AUTOINC"},
        {kFieldTypeInteger, kSubtypeNone, 4, 0, "INTEGER"},
        {kFieldTypeFloat, kSubtypeMoney, 8, 0, "MONEY"},
        {kFieldTypeFloat, kSubtypeNone, 8, 0, "FLOAT"},
        {kFieldTypeBcd, kSubtypeNone, 34, 2, "DECIMAL(0,2)"},
        {kFieldTypeBcd, kSubtypeNone, 34, 0, "DECIMAL(0,0)"},
        {kFieldTypeBytes, kSubtypeNone, 16, 0, "BYTES(16)"},
        {kFieldTypeBytes, kSubtypeRecordHash, 16, 0, "BYTES(16)"},
        {kFieldTypeTime, kSubtypeNone, 4, 0, "TIME"},
        {kFieldTypeTimestamp, kSubtypeNone, 8, 0, "TIMESTAMP"},
        {kFieldTypeWord, kSubtypeNone, 2, 0, "WORD"},
        {kFieldTypeVarBytes, kSubtypeNone, 513, 0, "VARBYTES(513)"},
        {kFieldTypeLargeInt, kSubtypeNone, 8, 0, "LARGEINT"},
        {kFieldTypeDate, kSubtypeMoney, 4, 0, "DATE"},
        {0, kSubtypeNone, 4, 0, ""},
        {13, kSubtypeNone, 4, 0, ""},
        {19, kSubtypeNone, 4, 0, ""},
        {255, kSubtypeNone, 4, 0, ""},
    };
    for (const TSqlTextCase& c : cases) {
        EXPECT_EQ(FieldTypeToSQLText(c.type, c.subtype, c.size, c.scale), c.text)
            << "type " << int{c.type} << " subtype " << int{c.subtype} << " size " << c.size;
    }
}

TEST(FieldTypesTest, ReservedFieldDescriptors) {
    struct TReserved {
        TFieldDescriptor field;
        int16_t number;
        const char* name;
        uint8_t type;
        uint8_t subtype;
        uint16_t size;
        uint32_t offset;
    };
    // RecordID takes 4 bytes from offset 5, so RecordHash starts at 5 + 4 = 9. The negative
    // numbers keep the two apart from each other and are part of what is checked.
    const TReserved reserved[] = {
        {RecordIdFieldDescriptor(), -1, "RecordID", kFieldTypeInteger, kSubtypeNone, 4, 5},
        {RecordHashFieldDescriptor(), -2, "RecordHash", kFieldTypeBytes, kSubtypeRecordHash, 16, 9},
    };
    for (const TReserved& r : reserved) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.field.number, r.number);
        EXPECT_EQ(r.field.name, r.name);
        EXPECT_EQ(r.field.type, r.type);
        EXPECT_EQ(r.field.subtype, r.subtype);
        EXPECT_EQ(r.field.physicalSize, r.size);
        EXPECT_EQ(r.field.offset, r.offset);
        EXPECT_EQ(GetFieldKeySize(r.field), r.size);
        // The fixed descriptor agrees with the size rules.
        TFieldDescriptor recomputed = r.field;
        ComputeFieldPhysicalSize(recomputed);
        EXPECT_EQ(recomputed.physicalSize, r.size);
        EXPECT_TRUE(IsReservedFieldName(r.field.name));
    }
    // RecordID ends where RecordHash begins: neither has a null byte.
    EXPECT_EQ(reserved[0].field.offset + reserved[0].field.physicalSize, reserved[1].field.offset);
}

TEST(FieldTypesTest, ReservedFieldNamesInAnyLetterCase) {
    // The refused names come close to the real ones: one letter short, one too many, a space
    // inside or at the end, and RecordIE, which has the right length and differs only in its last
    // letter.
    const std::pair<const char*, bool> cases[] = {
        {"RecordID", true},   {"recordid", true},   {"RECORDID", true},     {"RecordId", true},
        {"RecordHash", true}, {"rEcOrDhAsH", true}, {"RECORDHASH", true},   {"Record", false},
        {"RecordIDs", false}, {"_RecordID", false}, {"RecordHash ", false}, {"Record ID", false},
        {"RecordHas", false}, {"", false},          {"RecordIE", false},    {"ID", false},
    };
    for (const auto& [name, reserved] : cases)
        EXPECT_EQ(IsReservedFieldName(name), reserved) << '"' << name << '"';
}

TEST(FieldTypesTest, DateAnchors) {
    struct TAnchor {
        int year, month, day;
        int32_t number;
    };
    // Day 1 is 0001-01-01, and year 1 has 365 days, so year 2 starts at 366. The row for 1 March
    // 2000 adds 31 and 29 days to 730120 and gives 730180, which holds only if 2000 is a leap
    // year.
    const TAnchor anchors[] = {
        {1, 1, 1, 1},
        {1, 12, 31, 365},
        {2, 1, 1, 366},
        {1899, 12, 30, 693594},
        {2000, 1, 1, 730120},
        {2000, 3, 1, 730120 + 31 + 29},
        {9999, 12, 31, 3652059},
    };
    for (const TAnchor& a : anchors) {
        SCOPED_TRACE(std::to_string(a.year) + "-" + std::to_string(a.month) + "-" + std::to_string(a.day));
        EXPECT_EQ(EncodeDate(a.year, a.month, a.day), a.number);
        const std::optional<TCivilDate> decoded = DecodeDate(a.number);
        // The assertion must come before the decoded parts are used, because reading an empty
        // optional is undefined behaviour.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->year, a.year);
        EXPECT_EQ(decoded->month, a.month);
        EXPECT_EQ(decoded->day, a.day);
    }
}

TEST(FieldTypesTest, DatesThatDoNotExist) {
    struct TDate {
        int year, month, day;
        bool valid;
    };
    // Years divisible by 100 are leap years only if 400 divides them too: 1600 and 2000 have a 29
    // February, 1900 and 2100 do not. Years 0 and 10000 lie just outside the range, and the
    // negative values check that no part is taken as unsigned.
    const TDate dates[] = {
        {2000, 2, 29, true},  {2024, 2, 29, true},  {1600, 2, 29, true},  {4, 2, 29, true},
        {1900, 2, 29, false}, {2023, 2, 29, false}, {2100, 2, 29, false}, {2023, 4, 31, false},
        {2023, 1, 32, false}, {2023, 1, 0, false},  {2023, 0, 1, false},  {2023, 13, 1, false},
        {0, 12, 31, false},   {-1, 1, 1, false},    {10000, 1, 1, false}, {2023, -1, 1, false},
    };
    for (const TDate& d : dates) {
        SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day));
        EXPECT_EQ(IsValidDate(d.year, d.month, d.day), d.valid);
        if (!d.valid) {
            // Zero can stand for failure because valid day numbers start at 1.
            EXPECT_EQ(EncodeDate(d.year, d.month, d.day), 0);
        }
    }
    // These values lie directly beyond both ends of the range and at the limits of the 32-bit
    // type, where careless arithmetic would overflow.
    for (int32_t number :
         {0, -1, kMaxDate + 1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        EXPECT_FALSE(DecodeDate(number).has_value()) << number;
    }
}

// A calendar of the test's own, so that the functions under test are not checked against
// themselves. The month must be from 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The condition groups as (month == 2 && leap), so the leap year changes February alone.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Walks every day from 0001-01-01 to 9999-12-31: each day number decodes to the calendar day after
// that of the number before it, and encodes back to itself.
TEST(FieldTypesTest, EveryDayRoundTripsAndFollowsTheCalendar) {
    // The expected date is advanced by hand and starts in step with kMinDate, which is day 1.
    TCivilDate expected{1, 1, 1};
    for (int32_t number = kMinDate; number <= kMaxDate; ++number) {
        const std::optional<TCivilDate> decoded = DecodeDate(number);
        // Assertions are used instead of expectations because one wrong day would otherwise be
        // followed by millions of further messages.
        ASSERT_TRUE(decoded.has_value()) << number;
        ASSERT_TRUE(decoded->year == expected.year && decoded->month == expected.month &&
                    decoded->day == expected.day)
            << "day " << number << " decoded as " << decoded->year << "-" << decoded->month << "-"
            << decoded->day << ", expected " << expected.year << "-" << expected.month << "-" << expected.day;
        ASSERT_EQ(EncodeDate(expected.year, expected.month, expected.day), number);
        // The carry runs from day to month to year, and the month returns to 1 before the next
        // lookup of its length. From 2023-12-31 the day reaches 32, the month 13, and the result
        // is 2024-01-01.
        if (++expected.day > DaysInMonth(expected.year, expected.month)) {
            expected.day = 1;
            if (++expected.month > 12) {
                expected.month = 1;
                ++expected.year;
            }
        }
    }
}

TEST(FieldTypesTest, TimesOfDay) {
    struct TTime {
        int hour, minute, second, msec;
        int32_t value;
    };
    // A time counts milliseconds since midnight: 12:34:56.789 is 43,200,000 + 2,040,000 + 56,000 +
    // 789 = 45,296,789. The last row is one less than the length of a day.
    const TTime times[] = {
        {0, 0, 0, 0, 0},
        {0, 0, 0, 1, 1},
        {0, 0, 1, 0, 1000},
        {0, 1, 0, 0, 60'000},
        {1, 0, 0, 0, 3'600'000},
        {12, 34, 56, 789, 45'296'789},
        {23, 59, 59, 999, 86'399'999},
    };
    for (const TTime& t : times) {
        EXPECT_EQ(EncodeTime(t.hour, t.minute, t.second, t.msec), t.value);
        const std::optional<TClockTime> decoded = DecodeTime(t.value);
        ASSERT_TRUE(decoded.has_value()) << t.value;
        EXPECT_EQ(decoded->hour, t.hour);
        EXPECT_EQ(decoded->minute, t.minute);
        EXPECT_EQ(decoded->second, t.second);
        EXPECT_EQ(decoded->msec, t.msec);
    }
    // Each row puts one part just outside its range. Failure is -1 here and not 0 as for dates,
    // because 0 is midnight.
    const TTime invalid[] = {{24, 0, 0, 0, -1},   {0, 60, 0, 0, -1}, {0, 0, 60, 0, -1},
                             {0, 0, 0, 1000, -1}, {-1, 0, 0, 0, -1}, {0, 0, 0, -1, -1}};
    for (const TTime& t : invalid) {
        EXPECT_EQ(EncodeTime(t.hour, t.minute, t.second, t.msec), -1)
            << t.hour << ":" << t.minute << ":" << t.second << "." << t.msec;
    }
    // A full day of 86,400,000 ms is already refused: it belongs to the next date and is not read
    // as 24:00.
    for (int32_t value : {-1, kMSecsPerDay, std::numeric_limits<int32_t>::min()}) {
        EXPECT_FALSE(DecodeTime(value).has_value()) << value;
    }
}

TEST(FieldTypesTest, TimestampAnchors) {
    // A timestamp is the day number times 86,400,000 plus the time, so day 1 starts at 86,400,000
    // and not at 0. The largest value here is far below 2^53, so the double is exact and can be
    // compared for equality.
    EXPECT_EQ(MakeTimestamp(EncodeDate(1, 1, 1), 0), 86'400'000.0);
    EXPECT_EQ(MakeTimestamp(EncodeDate(2000, 1, 1), 0), 63'082'368'000'000.0);
    EXPECT_EQ(MakeTimestamp(EncodeDate(2000, 1, 1), EncodeTime(23, 59, 59, 999)), 63'082'454'399'999.0);
    EXPECT_EQ(MakeTimestamp(kMaxDate, kMSecsPerDay - 1), 315'537'983'999'999.0);
}

TEST(FieldTypesTest, TimestampSplitsIntoDayAndTime) {
    // Day -1 at its last millisecond is -86,400,000 + 86,399,999 = -1, so a split that rounds
    // toward zero would give day 0 with a negative time. The smallest day number is paired with
    // time 0 because doubles of that size are 32 ms apart and could not hold every time of day.
    const TTimestampParts parts[] = {
        {1, 0}, {730120, 0}, {730120, 86'399'999}, {kMaxDate, 86'399'999},
        {0, 0}, {0, 12'345}, {-1, 86'399'999},     {std::numeric_limits<int32_t>::min(), 0},
    };
    for (const TTimestampParts& p : parts) {
        const double timestamp = MakeTimestamp(p.date, p.time);
        const std::optional<TTimestampParts> split = SplitTimestamp(timestamp);
        ASSERT_TRUE(split.has_value()) << timestamp;
        EXPECT_EQ(split->date, p.date) << timestamp;
        EXPECT_EQ(split->time, p.time) << timestamp;
    }
    // A fraction of a millisecond is dropped toward the earlier millisecond.
    const std::optional<TTimestampParts> late = SplitTimestamp(86'400'000.7);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->date, 1);
    EXPECT_EQ(late->time, 0);
    // Here rounding down matters: -0.5 becomes -1 ms, the last millisecond of day -1, while
    // cutting off the fraction would give the start of day 0.
    const std::optional<TTimestampParts> early = SplitTimestamp(-0.5);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->date, -1);
    EXPECT_EQ(early->time, 86'399'999);

    // The largest 32-bit day number is 2^31 - 1, so this is the first day that no longer fits. At
    // the other end -2^31 still fits, as tested above, and therefore one more day is subtracted
    // for the value that must fail.
    const double beyond = 2147483648.0 * kMSecsPerDay;  // day 2^31
    for (double timestamp :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          1e300, -1e300, beyond, -beyond - kMSecsPerDay}) {
        // Not a number, the infinities and values that are too large must be refused before the
        // conversion to an integer, which is undefined for a double out of range.
        EXPECT_FALSE(SplitTimestamp(timestamp).has_value()) << timestamp;
    }
}

}  // namespace
}  // namespace korvel
