// The table the tests of import, export and the table stream share: a grocery item with a field of each
// kind a transfer converts differently, records put in through the cursor, and files read and written
// whole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "tests/tools/cursor_fixture.h"

namespace testing_support {

// Table field numbers of TransferItemsTable.
enum TTransferField : int32_t {
    kItemID = 1,  // integer, the primary index
    kItem,        // string of 40, index ByItem
    kPrice,       // float
    kDiscount,    // BCD, 2 decimals
    kBought,      // date
    kOpens,       // time
    kStamped,     // timestamp
    kTaxed,       // boolean
    kQty,         // smallint
    kNotes,       // memo BLOB
    kAisle,       // string of 10, default 'A1'
};
constexpr int32_t kTransferFieldCount = 11;

inline korvel::TCreateTableParams TransferItemsTable() {
    using namespace korvel;
    TCreateTableParams params;
    params.Fields = {
        FieldDef(1, "ItemID", kFieldTypeInteger),    FieldDef(2, "Item", kFieldTypeString, 40),
        FieldDef(3, "Price", kFieldTypeFloat),       FieldDef(4, "Discount", kFieldTypeBcd),
        FieldDef(5, "Bought", kFieldTypeDate),       FieldDef(6, "Opens", kFieldTypeTime),
        FieldDef(7, "Stamped", kFieldTypeTimestamp), FieldDef(8, "Taxed", kFieldTypeBoolean),
        FieldDef(9, "Qty", kFieldTypeSmallInt),      FieldDef(10, "Notes", kFieldTypeBlob, 0, kSubtypeMemo),
        FieldDef(11, "Aisle", kFieldTypeString, 10)};
    params.Fields[3].SetDecimals(2);
    params.Fields[10].SetDefaultText("A1");
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByItem", {2}, false);
    params.SecondaryIndexCount = 1;
    return params;
}

class TTransferFixture : public TCursorFixture {
protected:
    // Every field of the cursor, in order: the column list of a whole-table transfer.
    static std::vector<korvel::TFieldDescriptorBlock> AllFields(korvel::TDataCursor& cursor) {
        std::vector<korvel::TFieldDescriptorBlock> fields;
        for (int32_t n = 1; n <= cursor.GetCursorFieldCount(); ++n)
            fields.push_back(cursor.Fields().GetCursorFieldDef(n));
        return fields;
    }
    std::string PathOf(const std::string& name) const {
        return (std::filesystem::path(Folder().Path()) / name).string();
    }
    void WriteText(const std::string& name, const std::string& text) const {
        std::ofstream(PathOf(name), std::ios::binary) << text;
    }
    std::string ReadText(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The records in the active order, each field as the cursor reads it: null fields empty, strings as
    // their text, other values as their bytes.
    static std::vector<std::vector<std::string>> Rows(korvel::TDataCursor& cursor) {
        std::vector<std::vector<std::string>> rows;
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            std::vector<std::string> row;
            for (int32_t n = 1; n <= cursor.GetCursorFieldCount(); ++n)
                row.push_back(FieldBytes(cursor, buffer, n));
            rows.push_back(std::move(row));
        }
        return rows;
    }
    static std::string FieldBytes(korvel::TDataCursor& cursor, const std::vector<uint8_t>& buffer,
                                  int32_t n) {
        const korvel::TFieldDescriptorBlock& field = cursor.Fields().GetCursorFieldDef(n);
        bool isNull = true;
        std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize(), 8), 0);
        cursor.Fields().GetField(n, buffer.data(), isNull, value.data());
        if (isNull) return {};
        if (field.Type() == korvel::kFieldTypeString)
            return std::string(reinterpret_cast<const char*>(value.data()));
        if (field.Type() == korvel::kFieldTypeBlob) return "<blob>";
        return std::string(value.begin(), value.begin() + field.PhysicalSize());
    }
};

}  // namespace testing_support
