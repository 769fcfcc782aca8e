// Field types: the one-byte type and subtype codes of every value the engine stores, compares,
// indexes or computes; the sizes derived from a field's declared size; the two reserved fields
// every record carries; and the value forms of dates, times and timestamps.
//
// A value has the same bytes wherever it lives (record, cursor record buffer, expression value,
// conversion buffer), all little-endian:
//   string     zero-terminated text          date       i32 day number, 0001-01-01 = 1
//   BLOB       8-byte block-chain reference  boolean    u16, 0 or 1
//   smallint   i16                           integer    i32
//   float      IEEE 754 double               BCD        34-byte packed decimal (bcd.h)
//   bytes      raw bytes                     time       i32 ms since midnight, 0 to 86,399,999
//   timestamp  double, whole ms: day number x 86,400,000 + ms since midnight
//   word       u16                           varbytes   raw bytes
//   largeint   i64
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Type codes. 0, 13, 14, 16, 17 and codes above 18 name no type.
constexpr uint8_t kFieldTypeString = 1;
constexpr uint8_t kFieldTypeDate = 2;
constexpr uint8_t kFieldTypeBlob = 3;
constexpr uint8_t kFieldTypeBoolean = 4;
constexpr uint8_t kFieldTypeSmallInt = 5;
constexpr uint8_t kFieldTypeInteger = 6;
constexpr uint8_t kFieldTypeFloat = 7;
constexpr uint8_t kFieldTypeBcd = 8;
constexpr uint8_t kFieldTypeBytes = 9;
constexpr uint8_t kFieldTypeTime = 10;
constexpr uint8_t kFieldTypeTimestamp = 11;
constexpr uint8_t kFieldTypeWord = 12;
constexpr uint8_t kFieldTypeVarBytes = 15;
constexpr uint8_t kFieldTypeLargeInt = 18;

// Subtype codes, each meaningful on one type only; 0 where none applies. BLOB subtypes 22 to 36
// are carried unchanged through definitions and files, but only memo and graphic change behaviour.
constexpr uint8_t kSubtypeNone = 0;
constexpr uint8_t kSubtypeMoney = 21;        // float: a currency amount
constexpr uint8_t kSubtypeMemo = 22;         // BLOB: the value is text
constexpr uint8_t kSubtypeGraphic = 26;      // BLOB
constexpr uint8_t kSubtypeAutoInc = 29;      // integer: a null value in a new record comes from the counter
constexpr uint8_t kSubtypeFixedChar = 31;    // string: trailing blanks are kept when stored
constexpr uint8_t kSubtypeWideChar = 32;     // string: two bytes per declared character
constexpr uint8_t kSubtypeGuid = 50;         // string: 38 characters in braces
constexpr uint8_t kSubtypeRecordHash = 100;  // bytes: the RecordHash reserved field

// Value-buffer sizes that are not plain value widths.
constexpr uint16_t kMaxValueBufferSize = 513;  // any string, BLOB, bytes or varbytes value
constexpr uint16_t kGuidValueBufferSize = 39;  // 38 characters and the zero byte
constexpr uint16_t kBcdFieldSize = 34;
constexpr uint16_t kBcdKeySize = 8;  // a BCD key segment holds its 64-bit currency form

// The part of a field's stored descriptor that sizes and values depend on. The record file's
// descriptor carries more (description, required flag, limits, ...) and embeds these attributes.
struct TFieldDescriptor {
    int16_t number = 0;  // 1-based in a table; -1 and -2 for the reserved fields
    std::string name;
    uint8_t type = 0;
    uint8_t subtype = kSubtypeNone;
    uint16_t size = 0;          // declared: characters for strings, bytes for bytes and varbytes, else 0
    uint8_t decimals = 0;       // BCD only: decimal places, 0 to 4
    uint16_t physicalSize = 0;  // bytes of the value in a record, after the field's null byte
    uint8_t scale = 0;          // working copy of decimals
    uint32_t offset = 0;        // of the field in a record
};

// The width of a fixed-width number type (date, integer, time, smallint, word, boolean, largeint,
// float, timestamp): its physical, value and key size alike; 0 for any other type.
constexpr uint32_t FixedNumberWidth(uint8_t type) {
    switch (type) {
        case kFieldTypeBoolean:
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            return 2;
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            return 4;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
        case kFieldTypeLargeInt:
            return 8;
        default:
            return 0;
    }
}

// Sets the physical size from type, subtype and declared size: string size + 1 (wide: 2 x size + 1);
// date, integer, time 4; BLOB, float, timestamp, largeint 8; boolean, smallint, word 2; BCD 34;
// any other code the declared size.
void ComputeFieldPhysicalSize(TFieldDescriptor& field);

// Sets the scale to the decimals.
void InitFieldScale(TFieldDescriptor& field);

// Size of a buffer that holds any value of the type; 0 for a code that names no type.
uint16_t GetFieldTypeValueSize(uint8_t type, uint8_t subtype);

// Size of the field's segment value in an index key: 8 for BCD, else the physical size.
uint16_t GetFieldKeySize(const TFieldDescriptor& field);

// SQL text of a type ("VARCHAR(10)", "DECIMAL(0,2)", ...); the empty text for a code that names
// no type. size is a value-buffer size, so a string's length is size - 1.
std::string FieldTypeToSQLText(uint8_t type, uint8_t subtype, uint32_t size, uint8_t scale);

// The reserved fields. Every record holds both, without null bytes, before the table's own fields.
constexpr std::string_view kRecordIdFieldName = "RecordID";
constexpr std::string_view kRecordHashFieldName = "RecordHash";
constexpr int16_t kRecordIdFieldNumber = -1;
constexpr int16_t kRecordHashFieldNumber = -2;
constexpr uint32_t kRecordIdFieldOffset = 5;
constexpr uint32_t kRecordHashFieldOffset = 9;

// RecordID: integer, size 4, at offset 5; numbered from the table header's counter.
TFieldDescriptor RecordIdFieldDescriptor();
// RecordHash: bytes of subtype 100, size 16, at offset 9; the record's digest.
TFieldDescriptor RecordHashFieldDescriptor();

// Whether a table definition may not use the name: RecordID or RecordHash in any letter case.
bool IsReservedFieldName(std::string_view name);

// Dates, times and timestamps. Dates are counted on the proleptic Gregorian calendar.
constexpr int32_t kDayNumber18991230 = 693594;
constexpr int32_t kDayNumber20000101 = 730120;
constexpr int32_t kMinDate = 1;        // 0001-01-01
constexpr int32_t kMaxDate = 3652059;  // 9999-12-31
constexpr int32_t kMSecsPerDay = 86'400'000;

struct TCivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct TClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
};

struct TTimestampParts {
    int32_t date = 0;  // day number
    int32_t time = 0;  // ms since midnight
};

// Whether the date exists: year 1 to 9999, month 1 to 12, day within the month.
bool IsValidDate(int year, int month, int day);
// Day number of the date; 0 (no date of years 1 to 9999) when it does not exist.
int32_t EncodeDate(int year, int month, int day);
// The date of a day number; nothing outside kMinDate to kMaxDate.
std::optional<TCivilDate> DecodeDate(int32_t date);

// Milliseconds since midnight; -1 unless hour 0-23, minute 0-59, second 0-59, msec 0-999.
int32_t EncodeTime(int hour, int minute, int second, int msec);
// The clock time of a time value; nothing outside 0 to 86,399,999.
std::optional<TClockTime> DecodeTime(int32_t time);

// date x 86,400,000 + time, exact for every date of years 1 to 9999.
double MakeTimestamp(int32_t date, int32_t time);
// Day number and time of a timestamp, the time always 0 to 86,399,999 (a fraction of a
// millisecond is dropped); nothing for a value that is not finite or whose day number does
// not fit 32 bits.
std::optional<TTimestampParts> SplitTimestamp(double timestamp);

}  // namespace korvel
