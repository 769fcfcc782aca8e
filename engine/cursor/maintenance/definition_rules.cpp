// Table and index definition rules: the checks every table definition passes
// before files are made for it, the record layout and completed index
// descriptors they produce, the index page size of result tables, a result
// cursor's own field list, and the comparisons and renumbering that
// restructuring builds on.

#include "engine/cursor/maintenance/definition_rules.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/key_length_rule.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/string_routines.h"
#include "engine/storage/values/value_conversion.h"

namespace korvel {

namespace {

constexpr int32_t kMaxIndexPageSize = 16384;
constexpr size_t kMaxPasswordLength = 128;
constexpr uint16_t kMaxDeclaredSize = 512;
constexpr uint16_t kMaxWideDeclaredSize = 256;
// Key bytes of the reserved fields: null byte and value.
constexpr uint32_t kRecordIdKeySize = 5;
constexpr uint32_t kRecordHashKeySize = 17;
constexpr std::string_view kPrimaryIndexMessageName = "Primary";

bool IsSizedType(uint8_t type) {
    return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

bool IsReservedNumber(int16_t number) {
    return number == kRecordIdFieldNumber || number == kRecordHashFieldNumber;
}

// A name without leading and trailing blanks, cut to the longest name.
std::string TrimmedName(std::string_view name, size_t maxLength) {
    return std::string(TrimBlanks(name).substr(0, maxLength));
}

// Orders indexes into a list of names ignoring case, so that duplicates are
// found in n log n comparisons even in a list of 1024 fields.
struct TNameOrder {
    const std::vector<std::string>& names;
    bool operator()(size_t a, size_t b) const { return CompareShortText(names[a], names[b]) < 0; }
};

// Whether another entry of the list has the name of entry i.
bool HasNameTwin(const std::vector<std::string>& names, const std::vector<size_t>& byName, size_t i) {
    const auto range = std::equal_range(byName.begin(), byName.end(), i, TNameOrder{names});
    return std::any_of(range.first, range.second, [i](size_t other) { return other != i; });
}

// The fields of a list by their numbers (numbers are unique once the field
// rules passed).
using TFieldsByNumber = std::unordered_map<int16_t, TFieldDescriptorBlock*>;

TFieldsByNumber MapFieldsByNumber(std::vector<TFieldDescriptorBlock>& fields) {
    TFieldsByNumber map;
    map.reserve(fields.size());
    for (TFieldDescriptorBlock& field : fields) map.emplace(field.Number(), &field);
    return map;
}

TFieldDescriptorBlock* FindField(const TFieldsByNumber& fields, int16_t number) {
    const auto it = fields.find(number);
    return it == fields.end() ? nullptr : it->second;
}

// The bytes a key field takes in a key: its null byte and key value.
uint32_t KeyFieldSize(const TFieldDescriptorBlock& field) { return GetFieldKeySize(field.Sizes()) + 1u; }

// The primary index is unnamed and unique; without key fields it is the
// built-in RecordID index. True when it became the built-in one.
bool CompletePrimaryIndex(TIndexDescriptor& primary) {
    if (primary.FieldNumber(1) == 0) {
        primary = TIndexDescriptor::BuiltInPrimary();
        return true;
    }
    primary.SetName("");
    primary.SetUnique(true);
    return false;
}

}  // namespace

// ---- Definitions of new tables ---------------------------------------------------

void ValidateTableDefinition(const TDataCursor& cursor, uint32_t localeId, bool encrypted,
                             std::string_view password, bool calculatedAllowed,
                             std::array<TIndexDescriptor, kIndexDescriptorCount>& indexes,
                             uint32_t secondaryCount, std::vector<TFieldDescriptorBlock>& fields,
                             int32_t blobBlockSize, int32_t indexPageSize) {
    if (encrypted) {
        const size_t length = TrimBlanks(password).size();
        if (length < 1 || length > kMaxPasswordLength) cursor.RaiseEngineError(kErrInvalidPassword);
    }
    if (localeId != 0 && !cursor.Directory().Engine().IsLocaleAvailable(localeId))
        cursor.RaiseEngineError(kErrLocaleNotAvailable);
    if (fields.empty() || fields.size() > kMaxFieldCount) cursor.RaiseEngineError(kErrFieldLimits);
    if (indexPageSize < static_cast<int32_t>(kMinIndexPageSize) || indexPageSize > kMaxIndexPageSize) {
        cursor.RaiseEngineError(kErrIndexLimits);
    }
    if (secondaryCount > kMaxSecondaryIndexes) cursor.RaiseEngineError(kErrIndexLimits);
    // The BLOB file keeps its block size in a 16-bit header field, where
    // 65536 would read back as 0.
    if (blobBlockSize < static_cast<int32_t>(kMinBlobBlockSize) ||
        blobBlockSize > static_cast<int32_t>(kMaxBlobBlockSize)) {
        cursor.RaiseEngineError(kErrBlobLimits);
    }
    ValidateFieldDefinitions(cursor, true, fields, calculatedAllowed);
    ValidateIndexDefinitions(cursor, indexPageSize, indexes, secondaryCount, fields);
}

void ValidateFieldDefinitions(const TDataCursor& cursor, bool assignOffsets,
                              std::vector<TFieldDescriptorBlock>& fields, bool calculatedAllowed) {
    const size_t count = fields.size();
    // A name is compared with the trimmed names of every other field, later
    // ones included, so all are trimmed first.
    std::vector<std::string> names(count);
    for (size_t i = 0; i < count; ++i) names[i] = TrimmedName(fields[i].RawName(), kMaxFieldNameLength);
    std::vector<size_t> byName(count);
    std::iota(byName.begin(), byName.end(), size_t{0});
    std::sort(byName.begin(), byName.end(), TNameOrder{names});
    std::unordered_map<int16_t, uint32_t> numberUses;
    for (const TFieldDescriptorBlock& field : fields) {
        if (!IsReservedNumber(field.Number())) ++numberUses[field.Number()];
    }

    uint32_t running = kRecordHeaderSize;
    for (size_t i = 0; i < count; ++i) {
        TFieldDescriptorBlock& field = fields[i];
        const std::string& name = names[i];
        field.SetName(name);
        if (name.empty() || IsReservedFieldName(name) || !IsIdentStart(static_cast<uint8_t>(name[0])) ||
            HasNameTwin(names, byName, i)) {
            cursor.RaiseFieldError(kErrDuplicateFieldName, name);
        }
        if (!IsReservedNumber(field.Number()) && numberUses[field.Number()] > 1) {
            cursor.RaiseFieldError(kErrInvalidFieldDefinition, name);
        }
        const uint8_t type = field.Type();
        if (type == 0) cursor.RaiseFieldError(kErrInvalidFieldDefinition, name);
        if (IsSizedType(type)) {
            const uint16_t limit =
                field.Subtype() == kSubtypeWideChar ? kMaxWideDeclaredSize : kMaxDeclaredSize;
            if (field.Size() < 1 || field.Size() > limit)
                cursor.RaiseFieldError(kErrInvalidFieldDefinition, name);
        } else {
            field.SetSize(0);
        }
        if (!IsValidValueText(field.MinText(), type) || !IsValidValueText(field.MaxText(), type) ||
            !IsValidValueText(field.DefaultText(), type)) {
            cursor.RaiseFieldError(kErrInvalidDefaultOrConstraint, name);
        }
        const uint8_t level = field.CompressionLevel();
        if (level != 0 && (type != kFieldTypeBlob || level > kMaxBlobCompressionLevel)) {
            cursor.RaiseFieldError(kErrInvalidFieldDefinition, name);
        }
        if (field.Calculated() && !calculatedAllowed)
            cursor.RaiseFieldError(kErrInvalidFieldDefinition, name);
        if (type != kFieldTypeBcd) field.SetDecimals(0);
        field.RecomputeSizes();
        if (assignOffsets && !field.Calculated()) {
            // Offsets are 16 bits wide; a record that long is refused here
            // rather than laid out with offsets that wrapped.
            const uint32_t end = running + field.PhysicalSize() + 1u;
            if (end > kMaxRecordLength) cursor.RaiseEngineError(kErrMaxRecordSize);
            field.SetOffset(static_cast<uint16_t>(running));
            running = end;
        }
    }
}

void ValidateIndexDefinitions(const TDataCursor& cursor, int32_t indexPageSize,
                              std::array<TIndexDescriptor, kIndexDescriptorCount>& indexes,
                              uint32_t secondaryCount, std::vector<TFieldDescriptorBlock>& fields) {
    // Slot 31 is the text index: more secondary indexes would overrun it.
    if (secondaryCount > kMaxSecondaryIndexes) cursor.RaiseEngineError(kErrIndexLimits);
    const TFieldsByNumber byNumber = MapFieldsByNumber(fields);

    // Key fields up to the first 0; a 0 with a key field after it is refused.
    // Answers the number of key fields.
    const auto readKeyFields = [&cursor](const TIndexDescriptor& index, std::string_view indexName,
                                         auto&& takeField) {
        uint32_t keyFields = 0;
        for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
            const int16_t number = index.FieldNumber(p);
            if (number == 0) {
                if (p < kMaxIndexKeyFields && index.FieldNumber(p + 1) != 0) {
                    cursor.RaiseFieldError(kErrInvalidIndexFieldNumber, "0", indexName);
                }
                break;
            }
            takeField(number);
            ++keyFields;
        }
        return keyFields;
    };

    const auto completeKey = [&](TIndexDescriptor& index, std::string_view indexName) {
        uint32_t length = 0;
        const uint32_t keyFields = readKeyFields(index, indexName, [&](int16_t number) {
            if (number == kRecordIdFieldNumber) {
                length += kRecordIdKeySize;
            } else if (number == kRecordHashFieldNumber) {
                length += kRecordHashKeySize;
            } else {
                const TFieldDescriptorBlock* field = FindField(byNumber, number);
                if (field == nullptr) {
                    cursor.RaiseFieldError(kErrInvalidIndexFieldNumber, std::to_string(number), indexName);
                }
                if (field->Type() == kFieldTypeBlob) {
                    cursor.RaiseFieldError(kErrInvalidIndexField, field->Name(), indexName);
                }
                length += KeyFieldSize(*field);
            }
        });
        const uint32_t suffix = index.Unique() ? 0 : kNonUniqueKeySuffix;
        if (!IsAllowedKeyLength(length, index.Unique(), indexPageSize)) {
            cursor.RaiseFieldError(kErrInvalidKeySize, {}, indexName);
        }
        index.SetKeyFieldCount(static_cast<uint8_t>(keyFields));
        index.SetKeyLength(static_cast<uint16_t>(length + suffix));
    };

    TIndexDescriptor& primary = indexes[kPrimaryIndexNumber];
    if (!CompletePrimaryIndex(primary)) completeKey(primary, kPrimaryIndexMessageName);

    std::vector<std::string> names(secondaryCount + 1);
    for (uint32_t i = 1; i <= secondaryCount; ++i) {
        names[i] = TrimmedName(indexes[i].FullName(), kMaxIndexNameLength);
    }
    for (uint32_t i = 1; i <= secondaryCount; ++i) {
        TIndexDescriptor& index = indexes[i];
        const std::string& name = names[i];
        index.SetName(name);
        if (name.empty() || !IsIdentStart(static_cast<uint8_t>(name[0]))) {
            cursor.RaiseFieldError(kErrInvalidIndexName, {}, name);
        }
        for (uint32_t j = 1; j <= secondaryCount; ++j) {
            if (j != i && SameNameIgnoringCase(names[j], name))
                cursor.RaiseFieldError(kErrIndexExists, {}, name);
        }
        completeKey(index, name);
    }

    TIndexDescriptor& text = indexes[kTextIndexNumber];
    text.SetName(kTextIndexName);
    text.SetKeyLength(kTextIndexKeyLength);
    text.SetCompression(kKeyCompressionFull);
    text.SetNoCounts(true);
    const uint32_t textFields = readKeyFields(text, kTextIndexName, [&](int16_t number) {
        const TFieldDescriptorBlock* field = FindField(byNumber, number);
        if (field == nullptr) {
            cursor.RaiseFieldError(kErrInvalidIndexFieldNumber, std::to_string(number), kTextIndexName);
        }
        const bool words = field->Type() == kFieldTypeString ||
                           (field->Type() == kFieldTypeBlob && field->Subtype() == kSubtypeMemo);
        if (!words) cursor.RaiseFieldError(kErrInvalidIndexField, field->Name(), kTextIndexName);
    });
    text.SetKeyFieldCount(static_cast<uint8_t>(textFields));
}

int32_t IndexPageSizeForKeys(std::vector<TFieldDescriptorBlock>& fields,
                             std::array<TIndexDescriptor, kIndexDescriptorCount>& indexes,
                             uint32_t secondaryCount) {
    CompletePrimaryIndex(indexes[kPrimaryIndexNumber]);
    const TFieldsByNumber byNumber = MapFieldsByNumber(fields);
    const uint32_t last = std::min(secondaryCount, kMaxSecondaryIndexes);
    uint32_t widest = 0;
    for (uint32_t i = 0; i <= last; ++i) {
        const TIndexDescriptor& index = indexes[i];
        uint32_t length = 0;
        for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
            const int16_t number = index.FieldNumber(p);
            if (number == 0) break;
            if (number == kRecordIdFieldNumber) {
                length += kRecordIdKeySize;
            } else if (number == kRecordHashFieldNumber) {
                length += kRecordHashKeySize;
            } else if (TFieldDescriptorBlock* field = FindField(byNumber, number)) {
                field->RecomputeSizes();
                length += KeyFieldSize(*field);
            }
        }
        if (!index.Unique()) length += kNonUniqueKeySuffix;
        widest = std::max(widest, length);
    }
    if (widest <= 256) return 4096;
    if (widest <= 512) return 8192;
    return 16384;
}

// ---- A result cursor's field list ---------------------------------------------------

void TDataCursor::SetCursorFields(std::vector<TFieldDescriptorBlock>& fields) {
    ValidateFieldDefinitions(*this, false, fields, true);
    // Calculated fields follow the table record; the ones of a previous list
    // are dropped with it, so their room is laid out again.
    uint32_t length = table_ != nullptr ? table_->GetRecordLength() : fieldList_.RecordLength;
    bool calculated = false;
    std::vector<TCursorField> list(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptorBlock& copy = list[i].Descriptor;
        copy = fields[i];
        // The reserved area stays zero in cursor copies (see TCursorField).
        std::fill(copy.bytes.begin() + TFieldDescriptorBlock::kReservedOffset, copy.bytes.end(), 0);
        if (!copy.Calculated()) continue;
        const uint32_t end = length + copy.PhysicalSize() + 1u;
        if (end > kMaxRecordLength) RaiseEngineError(kErrMaxRecordSize);
        copy.SetOffset(static_cast<uint16_t>(length));
        length = end;
        calculated = true;
    }
    fieldList_.Fields = std::move(list);
    fieldList_.HasCalculatedFields = calculated;
    fieldList_.RecordLength = static_cast<uint16_t>(length);
    // The record buffers of an open cursor follow the new length, so that
    // every reader of fieldList_.RecordLength bytes stays inside them.
    buffers_.Follow(fieldList_.RecordLength);
}

// ---- Comparisons for restructuring ----------------------------------------------------

bool FieldDefChanged(const TFieldDescriptorBlock& oldField, const TFieldDescriptorBlock& newField) {
    if (oldField.Number() != newField.Number() || oldField.Type() != newField.Type() ||
        oldField.PhysicalSize() != newField.PhysicalSize() || oldField.Scale() != newField.Scale() ||
        oldField.Required() != newField.Required() || oldField.CharCase() != newField.CharCase() ||
        oldField.CompressionLevel() != newField.CompressionLevel()) {
        return true;
    }
    if (!SameNameIgnoringCase(oldField.DefaultText(), newField.DefaultText()) ||
        !SameNameIgnoringCase(oldField.MinText(), newField.MinText()) ||
        !SameNameIgnoringCase(oldField.MaxText(), newField.MaxText())) {
        return true;
    }
    // A field that becomes autoinc gets its values from the counter.
    return newField.Subtype() == kSubtypeAutoInc && oldField.Subtype() == kSubtypeNone;
}

bool IndexDefChanged(const TDataCursor& cursor, const TIndexDescriptor& oldIndex,
                     const TIndexDescriptor& newIndex, const std::vector<TFieldDescriptorBlock>& newFields) {
    if (oldIndex.KeyLength() != newIndex.KeyLength() ||
        oldIndex.KeyFieldCount() != newIndex.KeyFieldCount() ||
        oldIndex.CaseInsensitive() != newIndex.CaseInsensitive() || oldIndex.Unique() != newIndex.Unique() ||
        oldIndex.Compression() != newIndex.Compression()) {
        return true;
    }
    for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
        const int16_t oldNumber = oldIndex.FieldNumber(p);
        const int16_t newNumber = newIndex.FieldNumber(p);
        if (oldNumber == 0 && newNumber == 0) break;
        if (oldNumber != newNumber || oldIndex.FieldDescending(p) != newIndex.FieldDescending(p)) return true;
        // RecordID and RecordHash are the same in every table.
        if (IsReservedNumber(newNumber)) continue;
        const auto newField =
            std::find_if(newFields.begin(), newFields.end(),
                         [newNumber](const auto& field) { return field.Number() == newNumber; });
        if (newField == newFields.end())
            cursor.RaiseFieldError(kErrInvalidFieldName, std::to_string(newNumber));
        const TFieldDescriptorBlock* oldField = cursor.Table()->DataFile().FindFieldDescriptor(oldNumber);
        if (oldField == nullptr) cursor.RaiseFieldError(kErrInvalidFieldName, std::to_string(oldNumber));
        if (FieldDefChanged(*oldField, *newField)) return true;
    }
    return false;
}

// ---- Renumbering after the field list changed ---------------------------------------

void TDataCursor::RenumberIndexFields() {
    CheckExclusive();
    // Old number -> position, taken before anything is rewritten: each key
    // field is mapped once, so a number written for an earlier position is
    // never mapped again (3 -> 2, then 2 -> 3).
    std::unordered_map<int16_t, int16_t> positions;
    for (size_t i = 0; i < fieldList_.Fields.size(); ++i) {
        const int16_t number = fieldList_.Fields[i].Descriptor.Number();
        if (!IsReservedNumber(number)) positions.emplace(number, static_cast<int16_t>(i + 1));
    }

    TIndexFile& indexFile = table_->IndexFile();
    const auto renumberIndex = [&](int32_t indexNumber) {
        TIndexDescriptor index = indexFile.GetIndexDescriptor(indexNumber);
        for (uint32_t p = 1; p <= kMaxIndexKeyFields; ++p) {
            const int16_t number = index.FieldNumber(p);
            if (number == 0) break;
            const auto it = positions.find(number);
            if (it != positions.end()) index.SetFieldNumber(p, it->second);
        }
        // Only the key fields change: the index keeps its pages.
        indexFile.UpdateIndexDescriptor(indexNumber, index);
        if (indexNumber == index_.Number) index_.Load(*this);
    };
    const int32_t secondaryCount =
        static_cast<int32_t>(std::min(indexFile.GetIndexCount(), kMaxSecondaryIndexes));
    for (int32_t i = kPrimaryIndexNumber; i <= secondaryCount; ++i) renumberIndex(i);
    renumberIndex(kTextIndexNumber);

    TDataFile& dataFile = table_->DataFile();
    const size_t tableFields = dataFile.GetFieldCount();
    for (size_t i = 0; i < fieldList_.Fields.size(); ++i) {
        TFieldDescriptorBlock& field = fieldList_.Fields[i].Descriptor;
        if (IsReservedNumber(field.Number())) continue;
        const auto position = static_cast<int16_t>(i + 1);
        field.SetNumber(position);
        if (fieldList_.Fields[i].SourceFieldNumber != 0)
            fieldList_.Fields[i].SourceFieldNumber = static_cast<uint16_t>(position);
        if (i < tableFields) {
            TFieldDescriptorBlock stored = *dataFile.GetFieldDescriptor(position);
            stored.SetNumber(position);
            dataFile.UpdateFieldDescriptor(position, stored);
        }
    }
    // The index file finds key fields by number through the table's cached
    // field sizes, which still hold the old numbers.
    table_->CacheFieldSizes();
}

// ---- Texts of a stored field -----------------------------------------------------------

void UpdateTableFieldDef(TDataCursor& cursor, int32_t fieldNumber, const TFieldDescriptorBlock& descriptor) {
    const TFieldDescriptorBlock& stored = cursor.Fields().GetTableFieldDef(fieldNumber);
    // The system fields are not stored among the table's descriptors.
    if (IsReservedNumber(stored.Number())) {
        // Shown as the 9985 message shows a number: unsigned decimal text.
        cursor.RaiseFieldError(kErrInvalidFieldName, std::to_string(static_cast<uint32_t>(fieldNumber)));
    }
    // The table's own number, subtype and required flag stay: only the texts
    // are taken from the new descriptor.
    TFieldDescriptorBlock updated = stored;
    updated.SetName(descriptor.Name());
    updated.SetDescription(descriptor.Description());
    updated.SetDefaultText(descriptor.DefaultText());
    updated.SetMinText(descriptor.MinText());
    updated.SetMaxText(descriptor.MaxText());
    // A lookup by stored number notes the descriptor's position.
    const int32_t position = cursor.Options().Restructured ? stored.Position() : fieldNumber;
    cursor.Table()->DataFile().UpdateFieldDescriptor(position, updated);
}

}  // namespace korvel
