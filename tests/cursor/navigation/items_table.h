// The table the navigation tests walk: ID (integer, primary index), Name
// (string, index ByName, duplicates), Qty (integer, index ByQtyDown,
// descending) and Note (integer, no index). Rows are appended with their
// keys in every index, so physical record n holds the n-th row added and
// carries RecordID n.
#pragma once

#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "tests/tools/cursor_fixture.h"

namespace testing_support {

struct TItemRow {
    int32_t Id = 0;
    std::string Name;
    int32_t Qty = 0;
};

inline korvel::TCreateTableParams ItemsTable() {
    using namespace korvel;
    TCreateTableParams params;
    // Small pages, so that walks cross leaves and inner levels.
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 12),
                     FieldDef(3, "Qty", kFieldTypeInteger), FieldDef(4, "Note", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByName", {2}, false);
    params.Indexes[2] = IndexDef("ByQtyDown", {3}, false);
    params.Indexes[2].SetFieldDescending(1, true);
    params.SecondaryIndexCount = 2;
    return params;
}

// The keys of the stored record n in the primary and every secondary index,
// inserted or deleted.
inline void ChangeKeys(korvel::TDataCursor& cursor, int32_t number, bool insert) {
    using namespace korvel;
    const int32_t active = cursor.ActiveIndex();
    TRecord* stored = nullptr;
    if (!cursor.Slots().ReadRecord(number, false, false, stored, 0))
        throw std::runtime_error("table changed");
    std::vector<uint8_t> image(stored->Data(), stored->Data() + stored->DataSize());
    cursor.Slots().ReleaseRecord(stored);
    image.resize(cursor.GetRecordBufferLength(), 0);
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index) {
        cursor.SelectIndexNumber(index);
        cursor.BuildKey(image.data(), key.data());
        if (insert) {
            cursor.Tree().InsertKey(key.data(), number);
        } else {
            cursor.Tree().DeleteKey(key.data());
        }
    }
    cursor.SelectIndexNumber(active);
}

inline void AddItem(korvel::TDataCursor& cursor, const TItemRow& row) {
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    cursor.Fields().PutTableField(1, record.data(), false, &row.Id);
    cursor.Fields().PutTableField(2, record.data(), false, row.Name.c_str());
    cursor.Fields().PutTableField(3, record.data(), false, &row.Qty);
    AppendRecord(cursor, record.data());
    ChangeKeys(cursor, static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()), true);
}

inline void RemoveItem(korvel::TDataCursor& cursor, int32_t number) {
    ChangeKeys(cursor, number, false);
    DeleteRecord(cursor, number);
}

inline int32_t IntField(korvel::TDataCursor& cursor, int32_t field, const uint8_t* buffer) {
    bool isNull = false;
    int32_t value = 0;
    cursor.Fields().GetTableField(field, buffer, isNull, &value);
    return value;
}

}  // namespace testing_support
