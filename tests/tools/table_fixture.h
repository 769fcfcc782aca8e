// Tables defined field by field for the database itself, and a small
// grocery table for the tests of tables, databases and transactions:
// ItemID (8 characters), Item (40 characters), Qty (integer) and, when
// asked, Notes (a memo BLOB). Records are written here byte by byte as the
// record layout has them: status, free link, RecordID, RecordHash, then
// each field's null byte and value at its offset.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/database/data_table.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace testing_support {

struct TTestField {
    std::string name;
    uint8_t type = 0;
    uint8_t subtype = korvel::kSubtypeNone;
    uint16_t size = 0;     // declared size: characters of a string, bytes of bytes and varbytes
    uint8_t charCase = 0;  // 1 lower, 2 upper
};

// Descriptors numbered 1 to n and laid out one after the other behind the
// record header, each a null byte and its physical size.
inline korvel::TTableDefinition DefineTable(const std::vector<TTestField>& fields, uint32_t localeId = 0) {
    korvel::TTableDefinition definition;
    definition.LocaleId = localeId;
    uint16_t offset = korvel::kRecordFixedPartSize;
    for (const TTestField& field : fields) {
        korvel::TFieldDescriptor sizes;
        sizes.type = field.type;
        sizes.subtype = field.subtype;
        sizes.size = field.size;
        korvel::ComputeFieldPhysicalSize(sizes);
        korvel::TFieldDescriptorBlock block;
        block.SetNumber(static_cast<int16_t>(definition.Fields.size() + 1));
        block.SetName(field.name);
        block.SetType(field.type);
        block.SetSubtype(field.subtype);
        block.SetSize(field.size);
        block.SetPhysicalSize(sizes.physicalSize);
        block.SetCharCase(field.charCase);
        block.SetOffset(offset);
        offset = static_cast<uint16_t>(offset + 1 + sizes.physicalSize);
        definition.Fields.push_back(block);
    }
    return definition;
}

inline korvel::TTableDefinition GroceryTable(bool withNotes = true, bool encrypted = false,
                                             std::string password = {}) {
    std::vector<TTestField> fields = {{"ItemID", korvel::kFieldTypeString, 0, 8},
                                      {"Item", korvel::kFieldTypeString, 0, 40},
                                      {"Qty", korvel::kFieldTypeInteger, 0, 0}};
    if (withNotes) fields.push_back({"Notes", korvel::kFieldTypeBlob, korvel::kSubtypeMemo, 0});
    korvel::TTableDefinition definition = DefineTable(fields);
    definition.Description = "Groceries";
    definition.Encrypted = encrypted;
    definition.Password = std::move(password);
    return definition;
}

// Offsets of the Item and Qty fields' null bytes in a record.
constexpr size_t kItemOffset = 25 + 1 + 9;
constexpr size_t kQtyOffset = kItemOffset + 1 + 41;

// Appends a live record holding the item text and quantity; the caller
// flushes. False when the table's change check found a change first.
inline bool AppendRecord(korvel::TDataTable& table, std::string_view item, int32_t qty) {
    korvel::TRecord* record = nullptr;
    if (!table.DataFile().TakeRecordSlot(nullptr, record)) return false;
    uint8_t* data = record->Data();
    std::memset(data, 0, record->DataSize());
    record->SetRecordID(static_cast<uint32_t>(table.IncRecordIdCounter()));
    data[kItemOffset] = 1;
    std::memcpy(data + kItemOffset + 1, item.data(), std::min<size_t>(item.size(), 40));
    data[kQtyOffset] = 1;
    korvel::PutI32(data + kQtyOffset + 1, qty);
    record->SetModified(true);
    table.IncRecordCount();
    table.ReleaseRecordBuffer(record);
    return true;
}

// Gives record n the item text in place (the files keep their sizes); the caller holds the write
// lock and flushes. False when the record cannot be read.
inline bool SetItem(korvel::TDataTable& table, int32_t number, std::string_view item) {
    korvel::TRecord* record = nullptr;
    if (!table.ReadRecordBuffer(nullptr, number, false, 0, record)) return false;
    uint8_t* data = record->Data();
    std::memset(data + kItemOffset + 1, 0, 41);
    std::memcpy(data + kItemOffset + 1, item.data(), std::min<size_t>(item.size(), 40));
    record->SetModified(true);
    table.ReleaseRecordBuffer(record);
    return true;
}

// The item text of record n ("" when the slot holds no live record).
inline std::string ReadItem(korvel::TDataTable& table, int32_t number) {
    korvel::TRecord* record = nullptr;
    if (!table.ReadRecordBuffer(nullptr, number, false, 0, record)) return "<changed>";
    std::string item;
    if (record->GetStatus() == 0) item = reinterpret_cast<const char*>(record->Data() + kItemOffset + 1);
    table.ReleaseRecordBuffer(record);
    return item;
}

}  // namespace testing_support
