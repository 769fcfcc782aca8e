#include "engine/storage/values/field_types.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Day numbers count 0001-01-01 as 1; std::chrono counts days from 1970-01-01 as 0.
constexpr int64_t kChronoDayOffset =
    1 - std::chrono::sys_days{std::chrono::year{1} / 1 / 1}.time_since_epoch().count();

constexpr int64_t DayNumberOf(std::chrono::year_month_day date) {
    return std::chrono::sys_days{date}.time_since_epoch().count() + kChronoDayOffset;
}

static_assert(DayNumberOf(std::chrono::year{1899} / 12 / 30) == kDayNumber18991230);
static_assert(DayNumberOf(std::chrono::year{2000} / 1 / 1) == kDayNumber20000101);
static_assert(DayNumberOf(std::chrono::year{9999} / 12 / 31) == kMaxDate);

}  // namespace

void ComputeFieldPhysicalSize(TFieldDescriptor& field) {
    uint32_t size = field.size;
    if (const uint32_t width = FixedNumberWidth(field.type); width > 0) {
        size = width;
    } else if (field.type == kFieldTypeString) {
        size = (field.subtype == kSubtypeWideChar ? 2 * size : size) + 1;
    } else if (field.type == kFieldTypeBlob) {
        size = 8;
    } else if (field.type == kFieldTypeBcd) {
        size = kBcdFieldSize;
    }
    // The definition rules allow at most 512 characters (256 wide), so a legal string needs at most
    // 1025 bytes. A damaged declared size must not wrap to a small size that lets the field overlap
    // its neighbours: it saturates, and the record-size checks of the record file refuse it.
    field.physicalSize =
        static_cast<uint16_t>(std::min<uint32_t>(size, std::numeric_limits<uint16_t>::max()));
}

void InitFieldScale(TFieldDescriptor& field) { field.scale = field.decimals; }

uint16_t GetFieldTypeValueSize(uint8_t type, uint8_t subtype) {
    switch (type) {
        case kFieldTypeString:
            // A wide string of the largest legal declared size, 256 characters, takes 2 x 256 + 1 =
            // 513 bytes. A 256-byte buffer would overflow for every wide field of more than 127
            // characters, so wide strings get the same buffer as the other strings, which holds
            // every legal string value.
            return subtype == kSubtypeGuid ? kGuidValueBufferSize : kMaxValueBufferSize;
        case kFieldTypeBlob:
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            return kMaxValueBufferSize;
        case kFieldTypeBcd:
            return kBcdFieldSize;
        default:
            return static_cast<uint16_t>(FixedNumberWidth(type));
    }
}

uint16_t GetFieldKeySize(const TFieldDescriptor& field) {
    return field.type == kFieldTypeBcd ? kBcdKeySize : field.physicalSize;
}

std::string FieldTypeToSQLText(uint8_t type, uint8_t subtype, uint32_t size, uint8_t scale) {
    // Signed, so that a size of 0 shows as a length of -1 rather than wrapping.
    const std::string length = std::to_string(int64_t{size} - 1);
    switch (type) {
        case kFieldTypeString:
            if (subtype == kSubtypeFixedChar) return "CHAR(" + length + ")";
            if (subtype == kSubtypeWideChar) return "WIDECHAR(" + length + ")";
            if (subtype == kSubtypeGuid) return "GUID";
            return "VARCHAR(" + length + ")";
        case kFieldTypeDate:
            return "DATE";
        case kFieldTypeBlob:
            if (subtype == kSubtypeMemo) return "MEMO";
            if (subtype == kSubtypeGraphic) return "GRAPHIC";
            return "BLOB";
        case kFieldTypeBoolean:
            return "BOOLEAN";
        case kFieldTypeSmallInt:
            return "SMALLINT";
        case kFieldTypeInteger:
            return subtype == kSubtypeAutoInc ? "AUTOINC" : "INTEGER";
        case kFieldTypeFloat:
            return subtype == kSubtypeMoney ? "MONEY" : "FLOAT";
        case kFieldTypeBcd:
            return "DECIMAL(0," + std::to_string(scale) + ")";
        case kFieldTypeBytes:
            return "BYTES(" + std::to_string(size) + ")";
        case kFieldTypeTime:
            return "TIME";
        case kFieldTypeTimestamp:
            return "TIMESTAMP";
        case kFieldTypeWord:
            return "WORD";
        case kFieldTypeVarBytes:
            return "VARBYTES(" + std::to_string(size) + ")";
        case kFieldTypeLargeInt:
            return "LARGEINT";
        default:
            return {};
    }
}

TFieldDescriptor RecordIdFieldDescriptor() {
    TFieldDescriptor field;
    field.number = kRecordIdFieldNumber;
    field.name = kRecordIdFieldName;
    field.type = kFieldTypeInteger;
    field.size = 4;
    field.physicalSize = 4;
    field.offset = kRecordIdFieldOffset;
    return field;
}

TFieldDescriptor RecordHashFieldDescriptor() {
    TFieldDescriptor field;
    field.number = kRecordHashFieldNumber;
    field.name = kRecordHashFieldName;
    field.type = kFieldTypeBytes;
    field.subtype = kSubtypeRecordHash;
    field.size = 16;
    field.physicalSize = 16;
    field.offset = kRecordHashFieldOffset;
    return field;
}

bool IsReservedFieldName(std::string_view name) {
    return platform::EqualsIgnoringAsciiCase(name, kRecordIdFieldName) ||
           platform::EqualsIgnoringAsciiCase(name, kRecordHashFieldName);
}

bool IsValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    return std::chrono::year_month_day{std::chrono::year{year},
                                       std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}
        .ok();
}

int32_t EncodeDate(int year, int month, int day) {
    if (!IsValidDate(year, month, day)) return 0;
    return static_cast<int32_t>(DayNumberOf(
        std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}}));
}

std::optional<TCivilDate> DecodeDate(int32_t date) {
    if (date < kMinDate || date > kMaxDate) return std::nullopt;
    const std::chrono::year_month_day civil{
        std::chrono::sys_days{std::chrono::days{date - kChronoDayOffset}}};
    return TCivilDate{static_cast<int>(civil.year()), static_cast<int>(static_cast<unsigned>(civil.month())),
                      static_cast<int>(static_cast<unsigned>(civil.day()))};
}

int32_t EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999) {
        return -1;
    }
    return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

std::optional<TClockTime> DecodeTime(int32_t time) {
    if (time < 0 || time >= kMSecsPerDay) return std::nullopt;
    return TClockTime{time / 3'600'000, time / 60'000 % 60, time / 1000 % 60, time % 1000};
}

double MakeTimestamp(int32_t date, int32_t time) {
    // The product is exact in 64 bits for every 32-bit day number; the double is exact up to 2^53 ms,
    // far beyond 9999-12-31.
    return static_cast<double>(int64_t{date} * kMSecsPerDay + time);
}

std::optional<TTimestampParts> SplitTimestamp(double timestamp) {
    // Every timestamp whose day number fits 32 bits lies well inside +-2^62 ms, so the count converts
    // to a 64-bit integer exactly and the split is done in integers, free of rounding.
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (!std::isfinite(timestamp) || std::fabs(timestamp) >= kLimit) return std::nullopt;
    const int64_t msecs = static_cast<int64_t>(std::floor(timestamp));
    int64_t date = msecs / kMSecsPerDay;
    int64_t time = msecs % kMSecsPerDay;
    if (time < 0) {
        --date;
        time += kMSecsPerDay;
    }
    if (date < std::numeric_limits<int32_t>::min() || date > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return TTimestampParts{static_cast<int32_t>(date), static_cast<int32_t>(time)};
}

}  // namespace korvel
