// Record values from texts and record identity: the field values of
// default and limit texts, the Required, MinValue and MaxValue checks, the
// RecordID and autoinc counters and the RecordHash other cursors and
// processes detect changes by.

#include "engine/cursor/changes/new_records.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/cursor/changes/field_text.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"
#include "engine/storage/values/value_text.h"
#include "platform/system/system_info.h"
#include "platform/text/ascii_text.h"
#include "platform/text/cp1252.h"

namespace korvel {

// The text is read by the field's type into a zeroed buffer, which is returned whole. Fixed-size
// values sit at its start with zeros after them, while strings replace the buffer with one of
// their own length. With keywords set, the CURRENT_ names match without regard to ASCII case, and
// only for the types that test for them. A CURRENT_DATE in an integer field is parsed as a number
// like any other text.
std::vector<uint8_t> ValueFromText(const TFieldDescriptorBlock& field, const std::string& text,
                                   bool keywords) {
    // At least 8 bytes, whatever the field's size, because the widest number cases below write a
    // double or a 64-bit integer at the start.
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize(), 8) + 2, 0);
    uint8_t* out = value.data();
    switch (field.Type()) {
        case kFieldTypeString: {
            const std::string source = keywords && platform::EqualsIgnoringAsciiCase(text, "CURRENT_GUID")
                                           ? platform::NewGuidText()
                                           : text;
            if (field.Subtype() == kSubtypeWideChar) {
                // Two bytes for each source character and a zero unit at the end, so "ab" gives 6
                // bytes. The assign may move the buffer, so this case writes through value.data()
                // and not through out.
                value.assign(2 * source.size() + 2, 0);
                for (size_t i = 0; i < source.size(); ++i) {
                    const auto unit =
                        static_cast<uint16_t>(platform::Cp1252ToUnicode(static_cast<uint8_t>(source[i])));
                    PutU16(value.data() + 2 * i, unit);
                }
            } else {
                // The length follows the text and not the field: "abc" gives 4 bytes with its
                // terminator, and a text longer than the field is not cut here.
                value.assign(source.begin(), source.end());
                value.push_back(0);
            }
            break;
        }
        case kFieldTypeDate:
            PutI32(out, keywords && platform::EqualsIgnoringAsciiCase(text, "CURRENT_DATE")
                            ? CurrentDate()
                            : SQLTextToDate(text));
            break;
        case kFieldTypeBoolean:
            PutU16(out, SQLTextToBoolean(text));
            break;
        case kFieldTypeSmallInt: {
            const int32_t number = SQLTextToInteger(text);
            // Checked before the cast, which would otherwise turn 40000 into a negative number
            // without an error.
            if (number < INT16_MIN || number > INT16_MAX) RaiseConvertError(kInvalidIntegerMessage, {text});
            PutI16(out, static_cast<int16_t>(number));
            break;
        }
        case kFieldTypeInteger:
            PutI32(out, SQLTextToInteger(text));
            break;
        case kFieldTypeFloat:
            PutF64(out, SQLTextToFloat(text));
            break;
        case kFieldTypeBcd: {
            TBcd bcd;
            CurrencyToBcd(field.Scale(), bcd, SQLTextToCurrency(text));
            std::memcpy(out, bcd.bytes.data(), bcd.bytes.size());
            break;
        }
        case kFieldTypeTime:
            PutI32(out, keywords && platform::EqualsIgnoringAsciiCase(text, "CURRENT_TIME")
                            ? CurrentTimeOfDay()
                            : SQLTextToTime(text));
            break;
        case kFieldTypeTimestamp: {
            double stamp = 0;
            if (keywords && platform::EqualsIgnoringAsciiCase(text, "CURRENT_TIMESTAMP")) {
                stamp = MakeTimestamp(CurrentDate(), CurrentTimeOfDay());
            } else if (keywords && platform::EqualsIgnoringAsciiCase(text, "CURRENT_DATE")) {
                // A date alone stands for its midnight, so the time part is 0.
                stamp = MakeTimestamp(CurrentDate(), 0);
            } else if (keywords && platform::EqualsIgnoringAsciiCase(text, "CURRENT_TIME")) {
                // A time alone has no date of its own and is put on one fixed day, so that the
                // same time of day gives the same stamp whenever it is taken.
                stamp = MakeTimestamp(kDayNumber18991230, CurrentTimeOfDay());
            } else {
                stamp = SQLTextToTimeStamp(text);
            }
            PutF64(out, stamp);
            break;
        }
        case kFieldTypeWord: {
            // Read as 64 bits so that values outside the field's range still reach the check:
            // 65535 is taken, while 65536 and -1 raise the convert error.
            const int64_t number = SQLTextToLargeInt(text);
            if (number < 0 || number > UINT16_MAX) RaiseConvertError(kInvalidIntegerMessage, {text});
            PutU16(out, static_cast<uint16_t>(number));
            break;
        }
        case kFieldTypeLargeInt:
            PutI64(out, SQLTextToLargeInt(text));
            break;
        default:
            // Bytes and varbytes defaults have no text form: the field holds
            // zeros and counts as set.
            break;
    }
    return value;
}

std::string StoredText(const TFieldDescriptorBlock& field, const uint8_t* value) {
    std::string text;
    if (field.Subtype() == kSubtypeWideChar) {
        // Stops at the first zero unit or at the end of the field, whichever comes first. The i +
        // 1 test keeps the two-byte read inside the field: with a size of 7 the last unit read
        // starts at byte 4.
        for (size_t i = 0; i + 1 < field.PhysicalSize(); i += 2) {
            const uint16_t unit = GetU16(value + i);
            if (unit == 0) break;
            text.push_back(static_cast<char>(platform::UnicodeToCp1252(unit)));
        }
    } else {
        // A value that fills the whole field may have no terminator, so the search for one is
        // bounded by the field's size.
        text.assign(reinterpret_cast<const char*>(value),
                    strnlen(reinterpret_cast<const char*>(value), field.PhysicalSize()));
    }
    return text;
}

namespace {

template <typename T>
int Compare(T a, T b) {
    // Gives a sign and not a difference, because subtracting integers far apart could overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Moves a counter on to a value a record was given: to a higher value, or
// to the counter's next value, which after 2147483647 is 1. Without the
// second rule a counter that wrapped would stay at 2147483647 and hand out
// 1 to every later record.
int32_t RaisedCounter(int32_t counter, int32_t value) {
    // With the counter at 10, a value of 15 gives 15 and a value of 7 leaves 10. With the counter
    // at 2147483647, a value of 1 is its next value and gives 1.
    return value > counter || value == NextSequenceValue(counter) ? value : counter;
}

}  // namespace

// Walks the fields in table order and raises at the first one that fails, testing Required, then
// the minimum, then the maximum. An empty limit text means that there is no limit.
void CheckFieldConstraints(const TCursorCore& cursor, const uint8_t* buffer) {
    const int32_t count = cursor.GetFieldCount();
    std::vector<uint8_t> value(kMaxValueBufferSize + 2, 0);
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(number);
        const std::string minText = field.MinText();
        const std::string maxText = field.MaxText();
        if (!field.Required() && minText.empty() && maxText.empty()) continue;
        bool isNull = false;
        // One buffer serves all fields, so it is cleared each time: a null or shorter value must
        // not be compared together with bytes of the field before it.
        std::fill(value.begin(), value.end(), 0);
        cursor.Fields().GetTableField(number, buffer, isNull, value.data());
        if (field.Required() && isNull) cursor.RaiseFieldError(kErrRequiredField, field.Name());
        // A null string compares as the empty text; other null values pass.
        if (isNull && field.Type() != kFieldTypeString) continue;
        if (!minText.empty() && !CompareWithConstraint(cursor, minText, 1, field, value.data())) {
            cursor.RaiseFieldError(kErrBelowMinimum, field.Name());
        }
        if (!maxText.empty() && !CompareWithConstraint(cursor, maxText, 2, field, value.data())) {
            cursor.RaiseFieldError(kErrAboveMaximum, field.Name());
        }
    }
}

// True when the value passes. Kind 1 takes the text as a minimum, any other kind as a maximum.
// Most types reduce to the sign in order; booleans and types without an order return directly.
bool CompareWithConstraint(const TCursorCore& cursor, std::string_view limitText, int kind,
                           const TFieldDescriptorBlock& field, const uint8_t* value) {
    const std::string text(limitText);
    int order = 0;  // the value against the limit
    switch (field.Type()) {
        case kFieldTypeString:
            order = CompareTextOnLocale(cursor.LocaleId(), StoredText(field, value), text, false);
            break;
        case kFieldTypeDate:
            order = Compare(GetI32(value), SQLTextToDate(text));
            break;
        case kFieldTypeTime:
            order = Compare(GetI32(value), SQLTextToTime(text));
            break;
        case kFieldTypeTimestamp:
            order = Compare(GetF64(value), SQLTextToTimeStamp(text));
            break;
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeWord:
        case kFieldTypeLargeInt: {
            // Going through ValueFromText gives the limit the field's own range check, so a limit
            // of 40000 on a smallint raises instead of wrapping. Keywords are off, so a limit
            // cannot change with the clock.
            const std::vector<uint8_t> limit = ValueFromText(field, text, false);
            switch (field.Type()) {
                case kFieldTypeSmallInt:
                    order = Compare(GetI16(value), GetI16(limit.data()));
                    break;
                case kFieldTypeInteger:
                    order = Compare(GetI32(value), GetI32(limit.data()));
                    break;
                case kFieldTypeWord:
                    // Compared unsigned: as a signed number a word of 40000 would be negative and
                    // fall below a minimum of 100.
                    order = Compare(GetU16(value), GetU16(limit.data()));
                    break;
                default:
                    order = Compare(GetI64(value), GetI64(limit.data()));
                    break;
            }
            break;
        }
        case kFieldTypeFloat:
            order = Compare(GetF64(value), SQLTextToFloat(text));
            break;
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, bcd.bytes.size());
            // Both sides are compared as currency amounts, since the order of the packed bytes
            // need not be the order of the numbers.
            order = Compare(BcdToCurrency(bcd), SQLTextToCurrency(text));
            break;
        }
        case kFieldTypeBoolean: {
            // A minimum refuses True when the limit is False, a maximum
            // refuses False when the limit is True; nothing else is refused.
            const bool set = GetU16(value) != 0;
            const bool limit = SQLTextToBoolean(text) != 0;
            return kind == 1 ? !(set && !limit) : !(!set && limit);
        }
        default:
            return true;
    }
    // Both limits are inclusive: a value equal to its limit has order 0 and passes either way.
    return kind == 1 ? order >= 0 : order <= 0;
}

// Works in two passes. The first writes the next number into the record and leaves the counter
// alone; the second, with raiseOnly, moves the counter on to the number the record holds. With the
// counter at 41 the record gets 42, and the counter becomes 42 only in the second pass, so a
// record given up in between uses no number.
void AssignRecordID(TCursorCore& cursor, uint8_t* buffer, bool raiseOnly) {
    if (!raiseOnly) {
        if (!cursor.Options().KeepRecordID)
            TCursorCore::SetRecordBufferID(
                buffer, static_cast<uint32_t>(NextSequenceValue(cursor.Slots().GetRecordIdCounter())));
        return;
    }
    const int32_t counter = cursor.Slots().GetRecordIdCounter();
    // Also covers an ID kept by KeepRecordID: with the counter at 41, a kept 100 raises it to 100
    // and a kept 7 leaves it, so later records do not run into the higher ID.
    cursor.Slots().SetRecordIdCounter(
        RaisedCounter(counter, static_cast<int32_t>(TCursorCore::GetRecordBufferID(buffer))));
}

// Runs in the same two passes as AssignRecordID. The first fills only null autoinc fields and
// keeps values the record brought; the second raises the counter field by field. The session's
// last value is set for each field in turn, so with two fields holding 9 and 5 it ends as 5.
void AssignAutoInc(TCursorCore& cursor, uint8_t* buffer, bool raiseOnly) {
    const int32_t count = cursor.GetFieldCount();
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(number);
        if (field.Type() != kFieldTypeInteger || field.Subtype() != kSubtypeAutoInc) continue;
        bool isNull = false;
        int32_t value = 0;
        cursor.Fields().GetTableField(number, buffer, isNull, &value);
        if (!raiseOnly) {
            if (isNull) {
                // Every autoinc field of one record gets the same value: the
                // counter moves only in the raise pass.
                const int32_t next = NextSequenceValue(cursor.Table()->GetAutoIncCounter());
                cursor.Fields().PutTableField(number, buffer, false, &next);
            }
            continue;
        }
        // A field still null in the raise pass counts as 0, which does not raise the counter but
        // is reported as the last value.
        if (isNull) value = 0;
        cursor.Slots().SetAutoIncCounter(RaisedCounter(cursor.Table()->GetAutoIncCounter(), value));
        // The record's own value: a record that brought a value below the
        // counter reports that value, not the counter.
        cursor.Directory().Session().SetLastAutoIncValue(value);
    }
}

// The record header stays out of the hash on both paths, so a change in the header alone does not
// make the record look changed.
TMd5Digest ComputeRecordHash(TCursorCore& cursor, const uint8_t* buffer) {
    const uint16_t length = cursor.Table()->GetRecordLength();
    TMd5Context context;
    Md5Init(context);
    if (cursor.Table()->GetBlobFieldCount() == 0 && !cursor.Options().Restructured) {
        Md5Update(context, buffer + kRecordHeaderSize, length - kRecordHeaderSize);
    } else {
        // Only the non-BLOB fields: a BLOB's reference changes while it is
        // open, and must not make the record look changed.
        uint8_t* work = cursor.HashWorkRecord();
        // The work record belongs to the cursor and still holds what the last call left. Clearing
        // it makes the skipped BLOB and calculated fields hash as zeros, so equal records give
        // equal hashes.
        std::memset(work, 0, length);
        const int32_t count = cursor.GetFieldCount();
        for (int32_t number = 1; number <= count; ++number) {
            const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(number);
            if (field.Type() == kFieldTypeBlob || field.Calculated()) continue;
            // The extra byte takes in the field's null byte, so that a null and a stored zero hash
            // differently. A 4-byte integer copies 5 bytes, at the same offset as in the record.
            std::memcpy(work + field.Offset(), buffer + field.Offset(), field.PhysicalSize() + 1u);
        }
        Md5Update(context, work + kRecordHeaderSize, length - kRecordHeaderSize);
    }
    TMd5Digest digest;
    Md5Final(digest, context);
    return digest;
}

// Gives each record the hash ComputeRecordHash would give it, but hands plain records to the MD5
// routine in groups. The hashes array needs room for count digests, in the order of the buffers; a
// count of 0 writes nothing.
void ComputeRecordHashes(TCursorCore& cursor, const uint8_t* const* buffers, TMd5Digest* hashes,
                         size_t count) {
    // These records must pass through the cursor's single work record, so they are hashed one at a
    // time.
    if (cursor.Table()->GetBlobFieldCount() != 0 || cursor.Options().Restructured) {
        for (size_t i = 0; i < count; ++i) hashes[i] = ComputeRecordHash(cursor, buffers[i]);
        return;
    }
    const size_t length = cursor.Table()->GetRecordLength() - kRecordHeaderSize;
    constexpr size_t kChunk = 64;
    const uint8_t* fields[kChunk];
    for (size_t first = 0; first < count; first += kChunk) {
        // The last group takes what is left: 150 records go as 64, 64 and 22.
        const size_t chunk = std::min(kChunk, count - first);
        // Only pointers past the headers are gathered; the record bytes are read in place.
        for (size_t i = 0; i < chunk; ++i) fields[i] = buffers[first + i] + kRecordHeaderSize;
        Md5DigestMany(fields, length, hashes + first, chunk);
    }
}

}  // namespace korvel
