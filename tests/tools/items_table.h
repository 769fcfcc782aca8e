// The table the dataset tests walk and edit, in this process and in the
// dataset helper program: ID (integer, the primary index), Name (string of
// 20, index ByName, case-insensitive, duplicates), Qty (integer, default
// 7), Note (memo BLOB) and Serial (autoinc). Row k holds ID k, "Item k" and
// Qty k mod 50; rows are written through an exclusive cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/field_types.h"

namespace testing_support {

constexpr int32_t kItemId = 1, kItemName = 2, kItemQty = 3, kItemNote = 4, kItemSerial = 5;

inline std::string ItemName(int32_t k) { return "Item " + std::to_string(k); }

// A field descriptor as a definition gives it: number, name, type, size, subtype.
inline korvel::TFieldDescriptorBlock ItemField(int16_t number, std::string_view name, uint8_t type,
                                               uint16_t size = 0, uint8_t subtype = korvel::kSubtypeNone) {
    korvel::TFieldDescriptorBlock field;
    field.SetNumber(number);
    field.SetName(name);
    field.SetType(type);
    field.SetSubtype(subtype);
    field.SetSize(size);
    return field;
}

// An index over one key field.
inline korvel::TIndexDescriptor ItemIndex(std::string_view name, int16_t keyField, bool unique) {
    korvel::TIndexDescriptor index;
    index.SetName(name);
    index.SetUnique(unique);
    index.SetFieldNumber(1, keyField);
    return index;
}

// Makes the table of the name anew with rows 1 to count.
inline void CreateItems(korvel::TDataDirectory& database, std::string_view name, int32_t count) {
    using namespace korvel;
    TDataCursor cursor(database);
    cursor.SetTableName(name);
    cursor.Options().Exclusive = true;
    TCreateTableParams params;
    params.Fields = {ItemField(kItemId, "ID", kFieldTypeInteger),
                     ItemField(kItemName, "Name", kFieldTypeString, 20),
                     ItemField(kItemQty, "Qty", kFieldTypeInteger),
                     ItemField(kItemNote, "Note", kFieldTypeBlob, 0, kSubtypeMemo),
                     ItemField(kItemSerial, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc)};
    params.Fields[kItemQty - 1].SetDefaultText("7");
    params.Fields[kItemName - 1].SetDescription("Item name");
    params.Indexes[0] = ItemIndex("", kItemId, true);
    params.Indexes[1] = ItemIndex("ByName", kItemName, false);
    params.Indexes[1].SetCaseInsensitive(true);
    params.SecondaryIndexCount = 1;
    params.Overwrite = true;
    cursor.CreateTable(params);
    cursor.Options().Exclusive = false;
    cursor.OpenCursor();
    // One transaction for all rows: the table's files are written once, at the commit.
    database.StartTransaction({std::string(name)});
    std::vector<uint8_t> row = cursor.CreateRecordBuffer();
    for (int32_t k = 1; k <= count; ++k) {
        cursor.InitNewRecord(row.data());
        const std::string itemName = ItemName(k);
        const int32_t qty = k % 50;
        cursor.Fields().PutTableField(kItemId, row.data(), false, &k);
        cursor.Fields().PutTableField(kItemName, row.data(), false, itemName.c_str());
        cursor.Fields().PutTableField(kItemQty, row.data(), false, &qty);
        cursor.InsertRecord(row.data());
    }
    database.Commit(false, true);
    cursor.CloseCursor(false);
}

}  // namespace testing_support
