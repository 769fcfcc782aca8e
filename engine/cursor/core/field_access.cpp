// Field access of a cursor (TFieldAccess, core/field_access.h), the
// cursor's one-line forwards to it, and the table's index descriptors.

#include "engine/cursor/core/field_access.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/text/cp1252.h"

namespace korvel {

namespace {

// Field access reads and writes only the reference of a BLOB field; the
// stamp after it belongs to the BLOB operations.
constexpr size_t kBlobReferenceSize = 4;

bool IsSystemField(const TFieldDescriptorBlock& field) {
    return field.Number() == kRecordIdFieldNumber || field.Number() == kRecordHashFieldNumber;
}

// A field number as the 9985 message shows it: unsigned decimal text.
std::string FieldNumberText(int32_t fieldNumber) {
    return std::to_string(static_cast<uint32_t>(fieldNumber));
}

void ApplyCharCase(uint8_t charCase, uint32_t localeId, std::string& text) {
    if (charCase == 1) LowerCaseOnLocale(localeId, text);
    if (charCase == 2) UpperCaseOnLocale(localeId, text);
}

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The bytes of text a string field holds: all but the one its terminator
// needs (none for a damaged descriptor of physical size 0).
size_t TextRoom(const TFieldDescriptorBlock& field) {
    return field.PhysicalSize() > 0 ? field.PhysicalSize() - 1u : 0;
}

// Stores a wide-character text (UTF-16 code units, little-endian, ended by a
// 16-bit zero) into a value area already cleared. The area holds physical
// size - 1 = 2 x declared size bytes of text, so at most the declared size
// in code units; a surrogate pair that would be cut is dropped whole, so
// the stored text is never half a character. Trailing blanks go; the case
// mapping works on the characters Windows-1252 can write, as the locale
// routines do, and leaves every other code unit as it is. Returns whether
// any text remains.
bool StoreWideText(const TFieldDescriptorBlock& field, uint32_t localeId, const uint8_t* value,
                   uint8_t* area) {
    const size_t maxUnits = TextRoom(field) / 2u;
    std::u16string units;
    while (units.size() < maxUnits) {
        const uint16_t unit = GetU16(value + 2 * units.size());
        if (unit == 0) break;
        units.push_back(static_cast<char16_t>(unit));
    }
    const bool cut = units.size() == maxUnits && GetU16(value + 2 * units.size()) != 0;
    if (cut && !units.empty() && IsHighSurrogate(units.back())) units.pop_back();
    if (field.Subtype() != kSubtypeFixedChar) {
        while (!units.empty() && units.back() == u' ') units.pop_back();
    }
    if (field.CharCase() == 1 || field.CharCase() == 2) {
        // One byte per code unit; '?' stands in for a unit the code page
        // cannot write and is never mapped back.
        std::string bytes(units.size(), '?');
        std::vector<bool> mappable(units.size(), false);
        for (size_t i = 0; i < units.size(); ++i) {
            const uint8_t byte = platform::UnicodeToCp1252(units[i]);
            if (platform::Cp1252ToUnicode(byte) != units[i]) continue;
            bytes[i] = static_cast<char>(byte);
            mappable[i] = true;
        }
        ApplyCharCase(field.CharCase(), localeId, bytes);
        for (size_t i = 0; i < units.size(); ++i) {
            if (mappable[i]) {
                units[i] = static_cast<char16_t>(platform::Cp1252ToUnicode(static_cast<uint8_t>(bytes[i])));
            }
        }
    }
    for (size_t i = 0; i < units.size(); ++i) PutU16(area + 2 * i, static_cast<uint16_t>(units[i]));
    return !units.empty();
}

// Stores a single-byte text into a value area already cleared: at most
// physical size - 1 characters, trailing blanks cut unless the field keeps
// them, the field's character case applied. Returns whether any text remains.
bool StoreText(const TFieldDescriptorBlock& field, uint32_t localeId, const uint8_t* value, uint8_t* area) {
    size_t length = strnlen(reinterpret_cast<const char*>(value), TextRoom(field));
    if (field.Subtype() != kSubtypeFixedChar) {
        while (length > 0 && value[length - 1] == ' ') --length;
    }
    std::memcpy(area, value, length);
    if (length > 0 && (field.CharCase() == 1 || field.CharCase() == 2)) {
        std::string text(reinterpret_cast<const char*>(area), length);
        ApplyCharCase(field.CharCase(), localeId, text);
        std::memcpy(area, text.data(), length);
    }
    return length > 0;
}

}  // namespace

// ---- Values -----------------------------------------------------------------------

void TFieldAccess::GetField(int32_t fieldNumber, const uint8_t* buffer, bool& isNull, void* value) const {
    ReadFieldValue(GetCursorFieldDef(fieldNumber), buffer, isNull, value);
}

void TFieldAccess::PutField(int32_t fieldNumber, uint8_t* buffer, bool blobEmpty, bool calcOverride,
                            const void* value) {
    WriteFieldValue(GetCursorFieldDef(fieldNumber), buffer, blobEmpty, calcOverride, value);
}

void TFieldAccess::GetTableField(int32_t fieldNumber, const uint8_t* buffer, bool& isNull,
                                 void* value) const {
    ReadFieldValue(GetTableFieldDef(fieldNumber), buffer, isNull, value);
}

void TFieldAccess::PutTableField(int32_t fieldNumber, uint8_t* buffer, bool blobEmpty, const void* value) {
    WriteFieldValue(GetTableFieldDef(fieldNumber), buffer, blobEmpty, false, value);
}

void TFieldAccess::ReadFieldValue(const TFieldDescriptorBlock& field, const uint8_t* buffer, bool& isNull,
                                  void* value) const {
    if (IsSystemField(field)) {
        // RecordID and RecordHash have no null byte: they always hold a value.
        isNull = false;
        if (value != nullptr) std::memcpy(value, buffer + field.Offset(), field.PhysicalSize());
        return;
    }
    isNull = buffer[field.Offset()] == 0;
    // A null field's value is copied too: every writer leaves it zeroed.
    if (value == nullptr) return;
    const size_t size = field.Type() == kFieldTypeBlob ? kBlobReferenceSize : field.PhysicalSize();
    std::memcpy(value, buffer + field.Offset() + 1, size);
}

const uint8_t* TFieldAccess::FieldValue(const TFieldDescriptorBlock& field, const uint8_t* buffer,
                                        bool& isNull, uint8_t* scratch) const {
    if (IsSystemField(field) || field.Type() == kFieldTypeBlob) {
        ReadFieldValue(field, buffer, isNull, scratch);
        return scratch;
    }
    isNull = buffer[field.Offset()] == 0;
    return buffer + field.Offset() + 1;
}

void TFieldAccess::WriteFieldValue(const TFieldDescriptorBlock& field, uint8_t* buffer, bool blobEmpty,
                                   bool calcOverride, const void* value) {
    if (IsSystemField(field)) return;
    if (field.Calculated() && !calcOverride) return;
    uint8_t* const nullByte = buffer + field.Offset();
    uint8_t* const area = nullByte + 1;
    const auto* source = static_cast<const uint8_t*>(value);

    if (source == nullptr) {
        std::memset(area, 0, field.Type() == kFieldTypeBlob ? kBlobReferenceSize : field.PhysicalSize());
        *nullByte = 0;
    } else if (field.Type() == kFieldTypeString) {
        std::memset(area, 0, field.PhysicalSize());
        const bool hasText = field.Subtype() == kSubtypeWideChar
                                 ? StoreWideText(field, fieldList_.LocaleId, source, area)
                                 : StoreText(field, fieldList_.LocaleId, source, area);
        // An empty text is null.
        *nullByte = hasText ? 1 : 0;
    } else if (field.Type() == kFieldTypeBlob) {
        const int32_t reference = GetI32(source);
        PutI32(area, reference);
        // A negative reference is a BLOB open in this cursor: it has a value
        // unless the caller says the open BLOB is empty.
        *nullByte = (reference < 0 ? !blobEmpty : reference != 0) ? 1 : 0;
    } else if (field.Type() == kFieldTypeBoolean) {
        PutU16(area, GetU16(source) != 0 ? 1 : 0);
        *nullByte = 1;
    } else {
        std::memcpy(area, source, field.PhysicalSize());
        *nullByte = 1;
    }

    if (!field.Calculated()) cursor_.ComputeCalculatedFields(buffer);
}

// ---- Descriptors --------------------------------------------------------------------

namespace {

// A restructured cursor's fields by stored number: out of line, so that the lookup by position, which
// every read and write of a field value makes, stays a few instructions wherever it is inlined.
[[gnu::noinline]] const TCursorField* FindFieldByStoredNumber(const std::vector<TCursorField>& fields,
                                                              int32_t fieldNumber) {
    const auto found = std::find_if(fields.begin(), fields.end(), [fieldNumber](const TCursorField& f) {
        return f.Descriptor.Number() == fieldNumber;
    });
    return found != fields.end() ? &*found : nullptr;
}

}  // namespace

const TCursorField* TFieldAccess::FindCursorField(int32_t fieldNumber) const {
    if (cursor_.Options().Restructured) return FindFieldByStoredNumber(fieldList_.Fields, fieldNumber);
    if (fieldNumber < 1 || static_cast<size_t>(fieldNumber) > fieldList_.Fields.size()) return nullptr;
    return &fieldList_.Fields[static_cast<size_t>(fieldNumber) - 1];
}

void TFieldAccess::RaiseNoCursorField(int32_t fieldNumber) const {
    cursor_.RaiseFieldError(kErrInvalidFieldName, FieldNumberText(fieldNumber));
}

const TCursorField& TFieldAccess::GetCursorField(int32_t fieldNumber) const {
    const TCursorField* field = FindCursorField(fieldNumber);
    if (field == nullptr) RaiseNoCursorField(fieldNumber);
    return *field;
}

const TFieldDescriptorBlock& TFieldAccess::GetCursorFieldDef(int32_t fieldNumber) const {
    return GetCursorField(fieldNumber).Descriptor;
}

const TFieldDescriptorBlock* TFieldAccess::FindTableFieldDef(int32_t fieldNumber) const {
    if (cursor_.Table() == nullptr) return nullptr;
    TDataFile& file = cursor_.Table()->DataFile();
    return cursor_.Options().Restructured ? file.FindFieldDescriptor(fieldNumber)
                                          : file.GetFieldDescriptor(fieldNumber);
}

const TFieldDescriptorBlock& TFieldAccess::GetTableFieldDef(int32_t fieldNumber) const {
    const TFieldDescriptorBlock* field = FindTableFieldDef(fieldNumber);
    if (field == nullptr) RaiseNoCursorField(fieldNumber);
    return *field;
}

const TFieldDescriptorBlock* TFieldAccess::GetTableFieldDefByName(std::string_view name) const {
    const auto found = std::find_if(
        fieldList_.Fields.begin(), fieldList_.Fields.end(),
        [name](const TCursorField& f) { return SameNameIgnoringCase(f.Descriptor.Name(), name); });
    if (found == fieldList_.Fields.end()) cursor_.RaiseFieldError(kErrInvalidFieldName, name);
    // Calculated and other result-only fields have no table field behind them.
    if (found->SourceFieldNumber == 0) return nullptr;
    // The number is kept in 16 bits: RecordID (-1) reads back as 0xFFFF.
    return &GetTableFieldDef(static_cast<int16_t>(found->SourceFieldNumber));
}

bool TFieldAccess::FieldExists(std::string_view name) const { return FindCursorFieldByName(name) != nullptr; }

const TFieldDescriptorBlock* TFieldAccess::FindCursorFieldByName(std::string_view name) const {
    const auto found = std::find_if(
        fieldList_.Fields.begin(), fieldList_.Fields.end(),
        [name](const TCursorField& f) { return SameNameIgnoringCase(f.Descriptor.Name(), name); });
    return found != fieldList_.Fields.end() ? &found->Descriptor : nullptr;
}

const TFieldDescriptorBlock& TFieldAccess::FindFieldByName(std::string_view name) const {
    const TFieldDescriptorBlock* found = FindCursorFieldByName(name);
    if (found == nullptr) cursor_.RaiseFieldError(kErrInvalidFieldName, name);
    return *found;
}

const TFieldDescriptorBlock* TFieldAccess::FindTableFieldByName(std::string_view name) const {
    if (cursor_.Table() == nullptr) return nullptr;
    return cursor_.Table()->DataFile().FindFieldDescriptorByName(name);
}

int32_t TFieldAccess::GetTableFieldNumber(std::string_view name) const {
    if (cursor_.Table() == nullptr) return 0;
    return cursor_.Table()->DataFile().GetFieldNumberByName(name);
}

void TFieldAccess::SetCalculatedFieldExpression(int32_t fieldNumber, TExpToken* expression) {
    // The lookup hands out a const view; the element is the cursor's own.
    fieldList_.Fields[static_cast<size_t>(&GetCursorField(fieldNumber) - fieldList_.Fields.data())]
        .Expression = expression;
}

void TFieldAccess::SetCursorFieldOrigin(int32_t fieldNumber, std::string_view sourceName,
                                        int16_t sourceFieldNumber, std::string_view sourceFolder) {
    TCursorField& field =
        fieldList_.Fields[static_cast<size_t>(&GetCursorField(fieldNumber) - fieldList_.Fields.data())];
    // assign keeps the strings' memory: a result cursor's origins are set again by every statement.
    field.SourceName.assign(sourceName.substr(0, kMaxSourceNameLength));
    field.SourceFieldNumber = static_cast<uint16_t>(sourceFieldNumber);
    field.SourceFolder.assign(sourceFolder.substr(0, kMaxSourceNameLength));
}

}  // namespace korvel
