// The table the restructuring tests rewrite, in this process and in the
// helper program: Code (integer, the user-defined primary index), Name
// (string, index ByName, case-insensitive, duplicates), Qty (integer,
// index ByQty, duplicates), Note (memo BLOB, null for every fifth row) and
// Serial (autoinc). Row k's values follow from k, so any reader can tell a
// record that is whole from one that is not.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "tests/tools/cursor_fixture.h"

namespace testing_support {

constexpr int32_t kGoodsCode = 1, kGoodsName = 2, kGoodsQty = 3, kGoodsNote = 4, kGoodsSerial = 5;

inline korvel::TCreateTableParams GoodsTable() {
    using namespace korvel;
    TCreateTableParams params;
    // Small pages and blocks: trees several levels deep, BLOBs over several blocks.
    params.IndexPageSize = 1024;
    params.BlobBlockSize = 64;
    params.Fields = {FieldDef(kGoodsCode, "Code", kFieldTypeInteger),
                     FieldDef(kGoodsName, "Name", kFieldTypeString, 24),
                     FieldDef(kGoodsQty, "Qty", kFieldTypeInteger),
                     FieldDef(kGoodsNote, "Note", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(kGoodsSerial, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc)};
    params.Indexes[0] = IndexDef("", {kGoodsCode});
    params.Indexes[1] = IndexDef("ByName", {kGoodsName}, false);
    params.Indexes[1].SetCaseInsensitive(true);
    params.Indexes[2] = IndexDef("ByQty", {kGoodsQty}, false);
    params.SecondaryIndexCount = 2;
    params.Overwrite = true;
    return params;
}

struct TGoodsRow {
    uint32_t RecordID = 0;
    korvel::TMd5Digest Hash{};
    int32_t Code = 0;
    std::string Name;
    int32_t Qty = 0;
    std::string Note;  // empty: null
    int32_t Serial = 0;
    bool operator==(const TGoodsRow&) const = default;
};

// Row k: codes are distinct for k below 1009 and out of insertion order.
inline int32_t GoodsCode(int32_t k) { return k * 7 % 1009; }
inline std::string GoodsName(int32_t k) {
    return (k % 2 == 0 ? "crate " : "Crate ") + std::to_string(k % 50);
}
inline int32_t GoodsQty(int32_t k) { return k % 13; }
inline std::string GoodsNote(int32_t k) {
    std::string note;
    for (int32_t i = 0; i < k % 5; ++i) note += "note " + std::to_string(k) + " of a row that spans blocks; ";
    return note;
}

// Inserts row k through the cursor.
inline void AddGoods(korvel::TDataCursor& cursor, int32_t k) {
    using namespace korvel;
    std::vector<uint8_t> row = cursor.CreateRecordBuffer();
    cursor.InitNewRecord(row.data());
    const int32_t code = GoodsCode(k), qty = GoodsQty(k);
    const std::string name = GoodsName(k), note = GoodsNote(k);
    cursor.Fields().PutTableField(kGoodsCode, row.data(), false, &code);
    cursor.Fields().PutTableField(kGoodsName, row.data(), false, name.c_str());
    cursor.Fields().PutTableField(kGoodsQty, row.data(), false, &qty);
    if (!note.empty()) {
        cursor.Blobs().OpenBlob(kGoodsNote, row.data(), true, true, 2);
        cursor.Blobs().WriteBlob(kGoodsNote, row.data(), true, static_cast<uint32_t>(note.size()),
                                 note.data(), 0);
    }
    cursor.InsertRecord(row.data());
    cursor.Blobs().FreeAllBlobs(true);
}

// Makes the goods table of the name anew in the database with rows 0 to
// count - 1 and closes it; answers its rows by RecordID.
inline std::map<uint32_t, TGoodsRow> CreateGoods(korvel::TDataDirectory& database, std::string_view name,
                                                 int32_t count);

// The row in a record buffer of the cursor (table numbering), BLOB read whole.
inline TGoodsRow ReadGoods(korvel::TDataCursor& cursor, std::vector<uint8_t>& buffer) {
    using namespace korvel;
    TGoodsRow row;
    row.RecordID = TDataCursor::GetRecordBufferID(buffer.data());
    row.Hash = TDataCursor::GetRecordBufferHash(buffer.data());
    bool isNull = false;
    char name[64] = {};
    cursor.Fields().GetTableField(kGoodsCode, buffer.data(), isNull, &row.Code);
    cursor.Fields().GetTableField(kGoodsName, buffer.data(), isNull, name);
    row.Name = name;
    cursor.Fields().GetTableField(kGoodsQty, buffer.data(), isNull, &row.Qty);
    cursor.Fields().GetTableField(kGoodsSerial, buffer.data(), isNull, &row.Serial);
    const int32_t size = cursor.Blobs().OpenBlob(kGoodsNote, buffer.data(), true, true, 1);
    row.Note.resize(static_cast<size_t>(size));
    if (size > 0)
        cursor.Blobs().ReadBlob(kGoodsNote, buffer.data(), true, static_cast<uint32_t>(size), row.Note.data(),
                                0);
    cursor.Blobs().FreeBlob(kGoodsNote, buffer.data(), true);
    return row;
}

// The rows the cursor shows, in its active order.
inline std::vector<TGoodsRow> GoodsRows(korvel::TDataCursor& cursor) {
    std::vector<TGoodsRow> rows;
    std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) rows.push_back(ReadGoods(cursor, buffer));
    return rows;
}

// Every live row by RecordID, read in record order; the cursor goes back
// to the index it had.
inline std::map<uint32_t, TGoodsRow> GoodsByRecordID(korvel::TDataCursor& cursor) {
    const int32_t active = cursor.ActiveIndex();
    cursor.Navigation().SwitchIndex(korvel::kRecordOrder);
    std::map<uint32_t, TGoodsRow> rows;
    for (TGoodsRow& row : GoodsRows(cursor)) rows[row.RecordID] = row;
    cursor.Navigation().SwitchIndex(active);
    return rows;
}

// The RecordIDs each index walk meets, per index 0 to the last secondary.
inline std::vector<std::vector<uint32_t>> IndexWalks(korvel::TDataCursor& cursor) {
    const int32_t active = cursor.ActiveIndex();
    std::vector<std::vector<uint32_t>> walks;
    for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index) {
        cursor.Navigation().SwitchIndex(index);
        walks.emplace_back();
        for (const TGoodsRow& row : GoodsRows(cursor)) walks.back().push_back(row.RecordID);
    }
    cursor.Navigation().SwitchIndex(active);
    return walks;
}

// Every key the cursor builds for the live records, index by index (0 to
// the last secondary), records in record order, each key its index's key
// length long: two cursors on one table build the same keys.
inline std::vector<std::vector<uint8_t>> IndexKeys(korvel::TDataCursor& cursor) {
    using namespace korvel;
    const int32_t active = cursor.ActiveIndex();
    cursor.Navigation().SwitchIndex(kRecordOrder);
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) images.push_back(buffer);
    std::vector<std::vector<uint8_t>> keys;
    for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index) {
        cursor.SelectIndexNumber(index);
        for (const std::vector<uint8_t>& image : images) {
            std::vector<uint8_t> key(kMaxKeyLength, 0);
            cursor.BuildKey(image.data(), key.data());
            key.resize(cursor.GetKeyLength());
            keys.push_back(std::move(key));
        }
    }
    cursor.Navigation().SwitchIndex(active);
    return keys;
}

inline std::map<uint32_t, TGoodsRow> CreateGoods(korvel::TDataDirectory& database, std::string_view name,
                                                 int32_t count) {
    korvel::TDataCursor cursor(database);
    cursor.SetTableName(name);
    cursor.Options().Exclusive = true;
    korvel::TCreateTableParams params = GoodsTable();
    cursor.CreateTable(params);
    cursor.OpenCursor();
    for (int32_t k = 0; k < count; ++k) AddGoods(cursor, k);
    std::map<uint32_t, TGoodsRow> rows = GoodsByRecordID(cursor);
    cursor.CloseCursor(false);
    return rows;
}

}  // namespace testing_support
