// Result rows of a cursor as text lines, as the SQL tests and the sqlrun program print them: fields
// separated by tabs, NULL as \N, values in their canonical texts (dates yyyy-mm-dd, times and
// timestamps in the 24-hour form, '.' as decimal point, DECIMAL values as decimal numbers, booleans
// TRUE and FALSE); bytes as hex. Hidden columns (the helper columns of grouped and merged results) are
// left out. A value without a text (a date outside years 1 to 9999) raises EConvertError.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_text.h"

namespace testing_support {

// Appends the text of the field with descriptor `field` (one of the cursor's fields) of the record buffer.
inline void AppendFieldText(const korvel::TDataCursor& cursor, const korvel::TFieldDescriptorBlock& field,
                            const uint8_t* record, std::string& text) {
    using namespace korvel;
    const uint16_t type = field.Type();
    // Most values are read in the record; the room for one that is copied out fits the stack. Only a BLOB
    // reference fills less than its physical size, all of which is printed: the rest is zeros.
    const size_t size = field.PhysicalSize() + 8u;
    uint8_t local[256];
    std::vector<uint8_t> large(size > sizeof local ? size : 0, 0);
    uint8_t* const scratch = large.empty() ? local : large.data();
    if (large.empty() && type == kFieldTypeBlob) std::memset(local, 0, size);
    bool isNull = false;
    const uint8_t* const v = cursor.Fields().FieldValue(field, record, isNull, scratch);
    if (isNull) {
        text += "\\N";
        return;
    }
    char number[24];
    const auto appendNumber = [&](auto n) {
        text.append(number, std::to_chars(number, number + sizeof number, n).ptr);
    };
    switch (type) {
        case kFieldTypeString:
            // The area's last byte is never text: it ends the longest one.
            text.append(reinterpret_cast<const char*>(v),
                        strnlen(reinterpret_cast<const char*>(v), field.PhysicalSize()));
            return;
        case kFieldTypeDate:
            text += DateToSQLText(GetI32(v));
            return;
        case kFieldTypeTime:
            text += TimeToSQLText(1, GetI32(v));
            return;
        case kFieldTypeTimestamp:
            text += TimeStampToSQLText(1, GetF64(v));
            return;
        case kFieldTypeBoolean:
            text += BooleanToSQLText(GetU16(v));
            return;
        case kFieldTypeSmallInt:
            appendNumber(GetI16(v));
            return;
        case kFieldTypeWord:
            appendNumber(GetU16(v));
            return;
        case kFieldTypeInteger:
            appendNumber(GetI32(v));
            return;
        case kFieldTypeLargeInt:
            appendNumber(GetI64(v));
            return;
        case kFieldTypeFloat:
            text += FloatToSQLText(GetF64(v));
            return;
        case kFieldTypeBcd: {
            TBcd bcd;
            std::copy(v, v + kBcdSize, bcd.bytes.begin());
            text += CurrencyToSQLText(BcdToCurrency(bcd));
            return;
        }
        default: {
            static const char* const kDigits = "0123456789abcdef";
            for (size_t i = 0; i < field.PhysicalSize(); ++i) {
                text += kDigits[v[i] >> 4];
                text += kDigits[v[i] & 15];
            }
            return;
        }
    }
}

// The text of cursor field n of the record buffer.
inline std::string FieldText(const korvel::TDataCursor& cursor, int32_t number, const uint8_t* record) {
    std::string text;
    AppendFieldText(cursor, cursor.Fields().GetCursorFieldDef(number), record, text);
    return text;
}

// The whole content of BLOB cursor field n of the record buffer, read through an open of the BLOB that
// is freed again; empty for a NULL value.
inline std::string BlobContent(korvel::TDataCursor& cursor, int32_t number, uint8_t* record) {
    const int32_t size = cursor.Blobs().OpenBlob(number, record, false, false, 1);
    std::string content(static_cast<size_t>(size), '\0');
    cursor.Blobs().ReadBlob(number, record, false, static_cast<uint32_t>(size), content.data(), 0);
    cursor.Blobs().FreeBlob(number, record, false);
    return content;
}

// The numbers of the cursor fields that are shown: every one but the hidden columns.
inline std::vector<int32_t> ShownFields(const korvel::TDataCursor& cursor) {
    std::vector<int32_t> numbers;
    numbers.reserve(static_cast<size_t>(std::max(cursor.GetCursorFieldCount(), 0)));
    for (int32_t n = 1; n <= cursor.GetCursorFieldCount(); ++n) {
        if (!cursor.Fields().GetCursorFieldDef(n).Hidden()) numbers.push_back(n);
    }
    return numbers;
}

// The shown fields' names joined by tabs, appended to text.
inline void AppendHeaderLine(const korvel::TDataCursor& cursor, std::string& text) {
    const std::vector<int32_t> shown = ShownFields(cursor);
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) text += '\t';
        text += cursor.Fields().GetCursorFieldDef(shown[i]).NameView();
    }
}

// The shown fields' names joined by tabs.
inline std::string HeaderLine(const korvel::TDataCursor& cursor) {
    std::string line;
    AppendHeaderLine(cursor, line);
    return line;
}

// Every record the cursor shows, first to last, each line ended by a line feed, appended to text (a
// caller that keeps text from one result to the next reuses its memory).
inline void AppendResultLines(korvel::TDataCursor& cursor, std::string& text) {
    const std::vector<int32_t> numbers = ShownFields(cursor);
    std::vector<const korvel::TFieldDescriptorBlock*> shown;
    shown.reserve(numbers.size());
    for (const int32_t n : numbers) shown.push_back(&cursor.Fields().GetCursorFieldDef(n));
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i > 0) text += '\t';
            AppendFieldText(cursor, *shown[i], record.data(), text);
        }
        text += '\n';
    }
}

// Every record the cursor shows, first to last, one line each.
inline std::vector<std::string> ResultLines(korvel::TDataCursor& cursor) {
    std::vector<std::string> lines;
    const std::vector<int32_t> shown = ShownFields(cursor);
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
        std::string line;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i > 0) line += '\t';
            line += FieldText(cursor, shown[i], record.data());
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace testing_support
