// The linked copy: a private in-memory copy of the records a cursor shows, made by the first refresh,
// refreshed whole by the next ones with every record's number, RecordID, hash and BLOB value, changed
// through its own linked-copy cursor, and gone with the cursor's close.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/result_text.h"

namespace korvel {
namespace {

using testing_support::BlobContent;
using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::FieldText;
using testing_support::IndexDef;
using testing_support::TCursorFixture;

// One record as both sides must show it.
struct TLinkedRow {
    std::string code;
    std::string name;
    std::string memo;
    uint32_t id = 0;
    TMd5Digest hash{};
    int32_t number = 0;  // the original's record number: its own, or the one a copy's record carries
    uint8_t status = 0;
    bool operator==(const TLinkedRow&) const = default;
};

class LinkedCopyTest : public TCursorFixture {
protected:
    // Shelf: Code (integer, primary index), Name (string of 12), Memo (BLOB), with five records of which
    // the second and fourth are deleted again, so that record numbers and RecordIDs have gaps.
    void SetUp() override {
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 12),
                         FieldDef(3, "Memo", kFieldTypeBlob, 0, kSubtypeMemo)};
        params.Indexes[0] = IndexDef("", {1});
        CreateTable("Shelf", params);
        shelf_ = &OpenCursor("Shelf");
        for (int32_t code = 1; code <= 5; ++code)
            Add(code, "Item" + std::to_string(code), std::string(code * 300, 'm'));
        std::vector<uint8_t> row = shelf_->CreateRecordBuffer();
        for (int32_t code : {2, 4}) {
            ASSERT_TRUE(Seek(code, row));
            shelf_->DeleteRecord(row.data(), false);
        }
    }

    void Add(int32_t code, const std::string& name, const std::string& memo) {
        std::vector<uint8_t> row = shelf_->CreateRecordBuffer();
        shelf_->InitNewRecord(row.data());
        shelf_->Fields().PutTableField(1, row.data(), false, &code);
        shelf_->Fields().PutTableField(2, row.data(), false, name.c_str());
        shelf_->Blobs().OpenBlob(3, row.data(), true, true, 2);
        shelf_->Blobs().WriteBlob(3, row.data(), true, static_cast<uint32_t>(memo.size()), memo.data(), 0);
        shelf_->InsertRecord(row.data(), {.Reposition = true});
    }

    // The shelf's record of the code, read for a change.
    bool Seek(int32_t code, std::vector<uint8_t>& row) {
        shelf_->Navigation().GotoFirst();
        while (shelf_->Navigation().GetNextRecord(row.data()) == 0) {
            if (FieldText(*shelf_, 1, row.data()) == std::to_string(code))
                return shelf_->Navigation().GetCurrentRecord(row.data(), true) == 0;
        }
        return false;
    }

    // The records in primary-index order. For the original the number is its physical record number;
    // for the copy the number its record carries in its link.
    static std::vector<TLinkedRow> Rows(TDataCursor& cursor, bool copy) {
        std::vector<TLinkedRow> rows;
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            TLinkedRow row;
            row.code = FieldText(cursor, 1, buffer.data());
            row.name = FieldText(cursor, 2, buffer.data());
            row.memo = BlobContent(cursor, 3, buffer.data());
            row.id = TDataCursor::GetRecordBufferID(buffer.data());
            row.hash = TDataCursor::GetRecordBufferHash(buffer.data());
            row.number =
                copy ? TDataCursor::GetRecordBufferLink(buffer.data()) : cursor.GetCurrentPhysicalRecord();
            row.status = TDataCursor::GetRecordBufferStatus(buffer.data());
            rows.push_back(row);
        }
        return rows;
    }

    TDataCursor* shelf_ = nullptr;
};

TEST_F(LinkedCopyTest, RefreshesMakeAndRenewAPrivateCopyWithEveryRecordsIdentity) {
    EXPECT_EQ(shelf_->LinkedCursor(), nullptr);
    shelf_->CopyToLinkedCursor();
    TDataCursor* linked = shelf_->LinkedCursor();
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->Options().LinkedCopy);
    EXPECT_TRUE(linked->Directory().IsMemoryDatabase());
    EXPECT_NE(&linked->Directory().Session(), &shelf_->Directory().Session());
    // Nothing of the copy reaches the table's folder.
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
        const std::string stem = entry.path().stem().string();
        EXPECT_TRUE(stem == "Shelf" || stem == "korvel") << entry.path();
    }

    std::vector<TLinkedRow> original = Rows(*shelf_, false);
    ASSERT_EQ(original.size(), 3u);
    EXPECT_EQ(original[1].number, 3);
    EXPECT_EQ(Rows(*linked, true), original);

    // A second refresh replaces the copy's records with the table as it now is, in the same copy.
    std::vector<uint8_t> row = shelf_->CreateRecordBuffer();
    ASSERT_TRUE(Seek(3, row));
    shelf_->Fields().PutTableField(2, row.data(), false, "Changed");
    shelf_->ModifyRecord(row.data(), true, false, false);
    Add(9, "Item9", "late");
    shelf_->CopyToLinkedCursor();
    EXPECT_EQ(shelf_->LinkedCursor(), linked);
    original = Rows(*shelf_, false);
    ASSERT_EQ(original.size(), 4u);
    EXPECT_EQ(original[1].name, "Changed");
    EXPECT_EQ(Rows(*linked, true), original);
    EXPECT_EQ(linked->Table()->GetRecordCount(), 4);

    // The option is on again after the refresh: a change through the copy marks its record, and a
    // record-slot stream carries that change alone back to the table.
    std::vector<uint8_t> copyRow = linked->CreateRecordBuffer();
    linked->Navigation().GotoFirst();
    ASSERT_EQ(linked->Navigation().GetNextRecord(copyRow.data()), 0);
    ASSERT_EQ(linked->Navigation().GetCurrentRecord(copyRow.data(), true), 0);
    linked->Fields().PutTableField(2, copyRow.data(), false, "FromCopy");
    linked->ModifyRecord(copyRow.data(), true, false, false);
    const std::vector<uint8_t> changes = SaveTableStream(*linked, kStreamRecordSlots);
    EXPECT_EQ(LoadTableStream(*shelf_, changes.data(), changes.size(), kStreamRecordSlots), 1);
    shelf_->ChangeDetection().ResyncCursor();
    EXPECT_EQ(Rows(*shelf_, false)[0].name, "FromCopy");
    EXPECT_EQ(Rows(*shelf_, false).size(), 4u);
}

TEST_F(LinkedCopyTest, CloseAndReleaseFreeTheCopyWithItsTable) {
    shelf_->CopyToLinkedCursor();
    const std::string copyName = shelf_->LinkedCursor()->TableName();
    const auto copyTableExists = [this, &copyName] {
        TDataSession other(Session().Engine());
        TDataDirectory& memory = other.OpenDatabase(kMemoryDatabaseName, {}, false);
        const bool exists = memory.TableExists(copyName, false);
        other.CloseDatabase(memory);
        return exists;
    };
    EXPECT_TRUE(copyTableExists());
    shelf_->CloseCursor(false);
    EXPECT_EQ(shelf_->LinkedCursor(), nullptr);
    EXPECT_FALSE(copyTableExists());

    // Open again, a new copy; released directly it goes the same way, and a second release, or one
    // without a copy, does nothing.
    shelf_->OpenCursor();
    shelf_->CopyToLinkedCursor();
    const std::string secondName = shelf_->LinkedCursor()->TableName();
    EXPECT_EQ(Rows(*shelf_->LinkedCursor(), true), Rows(*shelf_, false));
    shelf_->ReleaseLinkedCopy();
    EXPECT_EQ(shelf_->LinkedCursor(), nullptr);
    shelf_->ReleaseLinkedCopy();
    TDataSession other(Session().Engine());
    TDataDirectory& memory = other.OpenDatabase(kMemoryDatabaseName, {}, false);
    EXPECT_FALSE(memory.TableExists(secondName, false));
    other.CloseDatabase(memory);

    // A closed cursor has no records to copy.
    shelf_->CloseCursor(false);
    EXPECT_EQ(CodeOf([this] { shelf_->CopyToLinkedCursor(); }), kErrNoCurrentRecord);
    EXPECT_EQ(shelf_->LinkedCursor(), nullptr);
}

}  // namespace
}  // namespace korvel
