// A started engine, a session and a database in a fresh temporary folder for
// the tests of table cursors; builders of field and index descriptors; tables
// defined field by field for the database itself (not through a cursor); and
// records appended and deleted through the table object. Cursors made by the
// fixture are freed before their database goes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/field_types.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/temp_folder.h"

namespace testing_support {

// A field descriptor as a definition gives it: number, name, type, declared
// size and subtype; everything else is left for the definition rules.
inline korvel::TFieldDescriptorBlock FieldDef(int16_t number, std::string_view name, uint8_t type,
                                              uint16_t size = 0, uint8_t subtype = korvel::kSubtypeNone) {
    korvel::TFieldDescriptorBlock field;
    field.SetNumber(number);
    field.SetName(name);
    field.SetType(type);
    field.SetSubtype(subtype);
    field.SetSize(size);
    return field;
}

// An index definition over the key fields (field numbers) in order.
inline korvel::TIndexDescriptor IndexDef(std::string_view name, std::initializer_list<int16_t> keyFields,
                                         bool unique = true) {
    korvel::TIndexDescriptor index;
    index.SetName(name);
    index.SetUnique(unique);
    uint32_t position = 1;
    for (int16_t number : keyFields) index.SetFieldNumber(position++, number);
    return index;
}

// The engine error code a call raises; 0 when it returns.
inline uint16_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const korvel::EKORVELEngineError& error) {
        return error.ErrorCode();
    }
    return 0;
}

// The message of the engine error a call raises; empty when it returns.
inline std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const korvel::EKORVELEngineError& error) {
        return error.what();
    }
    return {};
}

// A catalogue table with a field of every type and subtype, a primary
// index on ItemID, three secondary indexes and a text index over Item and
// Notes; sizes given as a caller would (page 4090 and block 100 are rounded
// up by the create).
inline korvel::TCreateTableParams EveryTypeTable() {
    using namespace korvel;
    TCreateTableParams params;
    params.Description = "Catalogue";
    params.UserMajorVersion = 3;
    params.UserMinorVersion = 7;
    params.IndexPageSize = 4090;
    params.BlobBlockSize = 100;
    params.LastAutoIncValue = 41;
    params.Fields = {FieldDef(1, "ItemID", kFieldTypeString, 8),
                     FieldDef(2, "Item", kFieldTypeString, 40),
                     FieldDef(3, "Code", kFieldTypeString, 6, kSubtypeFixedChar),
                     FieldDef(4, "Label", kFieldTypeString, 10, kSubtypeWideChar),
                     FieldDef(5, "Guid", kFieldTypeString, 38, kSubtypeGuid),
                     FieldDef(6, "Bought", kFieldTypeDate),
                     FieldDef(7, "Notes", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(8, "Picture", kFieldTypeBlob, 0, kSubtypeGraphic),
                     FieldDef(9, "Taxed", kFieldTypeBoolean),
                     FieldDef(10, "Aisle", kFieldTypeSmallInt),
                     FieldDef(11, "Qty", kFieldTypeInteger),
                     FieldDef(12, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc),
                     FieldDef(13, "Weight", kFieldTypeFloat),
                     FieldDef(14, "Price", kFieldTypeFloat, 0, kSubtypeMoney),
                     FieldDef(15, "Discount", kFieldTypeBcd),
                     FieldDef(16, "Barcode", kFieldTypeBytes, 16),
                     FieldDef(17, "Opens", kFieldTypeTime),
                     FieldDef(18, "Stamped", kFieldTypeTimestamp),
                     FieldDef(19, "Shelf", kFieldTypeWord),
                     FieldDef(20, "Extra", kFieldTypeVarBytes, 30),
                     FieldDef(21, "Stock", kFieldTypeLargeInt)};
    params.Fields[14].SetDecimals(2);
    params.Fields[7].SetCompressionLevel(6);
    params.Fields[10].SetRequired(true);
    params.Fields[10].SetMinText("0");
    params.Fields[1].SetCharCase(2);
    params.Fields[5].SetDefaultText("CURRENT_DATE");
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByItem", {2});
    params.Indexes[1].SetCaseInsensitive(true);
    params.Indexes[2] = IndexDef("ByPrice", {14}, false);
    params.Indexes[2].SetDescending(true);
    params.Indexes[3] = IndexDef("ByBoughtQty", {6, 11}, false);
    params.Indexes[3].SetCompression(3);
    params.SecondaryIndexCount = 3;
    params.Indexes[31] = IndexDef("", {2, 7}, false);
    return params;
}

// An engine, a session and the database "Shop" in a fresh folder.
class TCursorDatabase {
public:
    TCursorDatabase() {
        engine_.Start("korvel.lck");
        database_ = &session_.OpenDatabase("Shop", folder_.Path(), false);
    }

    korvel::TDataDirectory& Database() { return *database_; }
    korvel::TDataSession& Session() { return session_; }
    korvel::TDataEngine& Engine() { return engine_; }
    const TTempFolder& Folder() const { return folder_; }

    // Creates the table's files through the database and closes the table again.
    void CreateTable(std::string_view name, const korvel::TTableDefinition& definition) {
        korvel::TDataTable& table = database_->CreateTable(name, definition, false);
        database_->CloseTable(table, false, korvel::TDataDirectory::TTableOptions{});
    }

    // A cursor open on the table, registered with the database.
    std::unique_ptr<korvel::TDataCursor> OpenCursor(std::string_view name, bool exclusive = false) {
        auto cursor = std::make_unique<korvel::TDataCursor>(*database_);
        cursor->SetTableName(name);
        cursor->Options().Exclusive = exclusive;
        cursor->OpenCursor();
        return cursor;
    }

private:
    TTempFolder folder_;
    korvel::TDataEngine engine_;
    korvel::TDataSession session_{engine_};
    korvel::TDataDirectory* database_ = nullptr;
};

class TCursorFixture : public ::testing::Test {
protected:
    // A closed cursor named for the table.
    korvel::TDataCursor& MakeCursor(std::string_view tableName) {
        cursors_.push_back(std::make_unique<korvel::TDataCursor>(Database()));
        cursors_.back()->SetTableName(tableName);
        return *cursors_.back();
    }

    // Creates the table through an exclusive cursor, which it leaves closed.
    korvel::TDataCursor& CreateTable(std::string_view tableName, korvel::TCreateTableParams& params) {
        korvel::TDataCursor& cursor = MakeCursor(tableName);
        cursor.Options().Exclusive = true;
        cursor.CreateTable(params);
        return cursor;
    }
    korvel::TDataCursor& CreateTable(std::string_view tableName, korvel::TCreateTableParams&& params) {
        return CreateTable(tableName, params);
    }

    // A cursor open on the table.
    korvel::TDataCursor& OpenCursor(std::string_view tableName, bool exclusive = false) {
        korvel::TDataCursor& cursor = MakeCursor(tableName);
        cursor.Options().Exclusive = exclusive;
        cursor.OpenCursor();
        return cursor;
    }

    korvel::TDataDirectory& Database() { return db_.Database(); }
    korvel::TDataSession& Session() { return db_.Session(); }
    const TTempFolder& Folder() const { return db_.Folder(); }

    TCursorDatabase db_;
    // Declared last: freed first, while their database is still there.
    std::vector<std::unique_ptr<korvel::TDataCursor>> cursors_;
};

// Appends a live record to the cursor's table: the image's fields (a
// record buffer of the cursor) under the next RecordID. The table is
// flushed when the cursor closes.
inline void AppendRecord(korvel::TDataCursor& cursor, const uint8_t* image) {
    korvel::TDataTable& table = *cursor.Table();
    korvel::TRecord* record = nullptr;
    if (!table.DataFile().TakeRecordSlot(nullptr, record)) throw std::runtime_error("table changed");
    std::memcpy(record->Data() + korvel::kRecordHeaderSize, image + korvel::kRecordHeaderSize,
                record->DataSize() - korvel::kRecordHeaderSize);
    record->SetStatus(0);
    record->SetNextFree(0);
    record->SetRecordID(static_cast<uint32_t>(table.IncRecordIdCounter()));
    record->SetModified(true);
    table.IncRecordCount();
    table.ReleaseRecordBuffer(record);
}

// Puts record n of the cursor's table on the free chain.
inline void DeleteRecord(korvel::TDataCursor& cursor, int32_t number) {
    korvel::TDataTable& table = *cursor.Table();
    korvel::TRecord* record = nullptr;
    if (!table.ReadRecordBuffer(nullptr, number, false, 0, record)) throw std::runtime_error("table changed");
    table.DataFile().FreeRecordSlot(*record);
    table.DecRecordCount();
    table.ReleaseRecordBuffer(record);
}

// The physical records met by first-then-next; the buffer each fetch fills
// is the cursor's current record.
inline std::vector<int32_t> WalkForward(korvel::TDataCursor& cursor) {
    std::vector<int32_t> seen;
    std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
        seen.push_back(cursor.GetCurrentPhysicalRecord());
        EXPECT_EQ(buffer, std::vector<uint8_t>(cursor.GetCurrentRecordData(),
                                               cursor.GetCurrentRecordData() + buffer.size()));
    }
    EXPECT_TRUE(cursor.AtEnd());
    return seen;
}

// The physical records met by last-then-prior, in the order met.
inline std::vector<int32_t> WalkBackward(korvel::TDataCursor& cursor) {
    std::vector<int32_t> seen;
    cursor.Navigation().GotoLast();
    while (cursor.Navigation().GetPriorRecord(nullptr) == 0)
        seen.push_back(cursor.GetCurrentPhysicalRecord());
    EXPECT_TRUE(cursor.AtBeginning());
    return seen;
}

}  // namespace testing_support
