// Optimizing a table into the order of an index and copying what a cursor
// shows into another table: what the new files hold, what is kept, the
// backups, and the targets a copy can go to.

#include "engine/cursor/restructure/table_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/goods_table.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace table_copy_test {

using testing_support::AddGoods;
using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::GoodsByRecordID;
using testing_support::GoodsRows;
using testing_support::GoodsTable;
using testing_support::IndexDef;
using testing_support::IndexWalks;
using testing_support::ReadFileBytes;
using testing_support::TCursorFixture;
using testing_support::TGoodsRow;
using testing_support::TTempFolder;

// Builds a sample table with gaps in its record slots, then rewrites it through OptimizeTableFiles
// or copies it through CopyTableTo and reads the result back through freshly opened cursors. The
// usual pattern is to capture rows, order and counters from the source first, run the operation,
// and compare. Rows are matched by RecordID where order does not matter and as a sequence in
// record order where it does. Optimizing needs a closed cursor with the Exclusive option set,
// while copying works from an open one and follows its current index and range.
constexpr int32_t kRows = 60;

class TableCopyTest : public TCursorFixture {
protected:
    // The goods table with rows 0 to kRows - 1, every seventh deleted again
    // so that the file has free slots; closed.
    void SetUp() override {
        testing_support::CreateGoods(Database(), "Goods", kRows);
        TDataCursor& cursor = OpenCursor("Goods", true);
        cursor.Navigation().SwitchIndex(kRecordOrder);
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        // Deletes record numbers 7, 14 and so on up to 56, since 63 would pass kRows. That is 8 of
        // 60 records, so the tests start with 52.
        for (int32_t number = 7; number <= kRows; number += 7) {
            cursor.Navigation().LoadRecordByNumber(number);
            // The record is read into the buffer first because DeleteRecord is given that buffer.
            // A failed read ends the setup here.
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(row.data(), false), 0);
            cursor.DeleteRecord(row.data(), false);
        }
        // The table must be left closed, because the optimizing tests need it exclusively and each
        // test opens its own cursors.
        cursor.CloseCursor(false);
    }
    bool Exists(const std::string& file) const { return std::filesystem::exists(Folder() / file); }
};

TEST_F(TableCopyTest, OptimizingBySecondaryIndexKeepsEveryRecordInThatOrder) {
    TDataCursor& before = OpenCursor("Goods", true);
    // Keyed by RecordID, so the later comparison holds although optimizing moves records to other
    // slots.
    const auto rows = GoodsByRecordID(before);
    before.Navigation().SetIndexByName("ByQty");
    // RecordIDs in the order the ByQty walk gives them. This is the expected physical order of the
    // new file.
    std::vector<uint32_t> byQty;
    for (const TGoodsRow& row : GoodsRows(before)) byQty.push_back(row.RecordID);
    // Both counters are taken before the rewrite, which must carry them over. A counter that
    // restarted could hand out numbers that existing records already hold.
    const int32_t idCounter = before.Slots().GetRecordIdCounter();
    const int32_t autoInc = before.GetAutoIncCounter();
    const auto oldData = ReadFileBytes(Folder() / "Goods.dat");
    before.CloseCursor(false);

    TDataCursor& optimizer = MakeCursor("Goods");
    optimizer.Options().Exclusive = true;
    // The index is named "ByQty" elsewhere, so this call also shows that the lookup ignores case.
    // The return value is the number of records written, here 52.
    EXPECT_EQ(OptimizeTableFiles(optimizer, "byqty", false), static_cast<int32_t>(rows.size()));

    TDataCursor& after = OpenCursor("Goods");
    EXPECT_EQ(GoodsByRecordID(after), rows);
    EXPECT_EQ(after.Slots().GetRecordIdCounter(), idCounter);
    EXPECT_EQ(after.GetAutoIncCounter(), autoInc);
    EXPECT_EQ(after.Table()->GetAllocatedRecords(), rows.size()) << "no free slot is left";
    // Record k of the new file holds the k-th key of the index.
    after.Navigation().SwitchIndex(kRecordOrder);
    std::vector<uint32_t> physical;
    for (const TGoodsRow& row : GoodsRows(after)) physical.push_back(row.RecordID);
    EXPECT_EQ(physical, byQty);
    // An index that missed a record in the rebuild would give a shorter walk than the row count.
    for (const auto& walk : IndexWalks(after)) EXPECT_EQ(walk.size(), rows.size());
    // The old files are the backups.
    EXPECT_EQ(ReadFileBytes(Folder() / "Goods.dbk"), oldData);
    EXPECT_TRUE(Exists("Goods.ibk") && Exists("Goods.bbk"));
    EXPECT_FALSE(Exists("Goods.swj"));
}

TEST_F(TableCopyTest, ASecondOptimizeKeepsOnlyItsOwnBackupsAndNoBackupKeepsNone) {
    TDataCursor& optimizer = MakeCursor("Goods");
    optimizer.Options().Exclusive = true;
    OptimizeTableFiles(optimizer, "ByName", false);
    const auto firstResult = ReadFileBytes(Folder() / "Goods.dat");
    OptimizeTableFiles(optimizer, "", false);
    // The backup now equals the result of the first optimize, so the second run has replaced the
    // earlier backup instead of keeping both.
    EXPECT_EQ(ReadFileBytes(Folder() / "Goods.dbk"), firstResult);

    // The earlier backups are removed by hand, so any backup file found after the next call could
    // only come from that call.
    std::filesystem::remove(Folder() / "Goods.dbk");
    std::filesystem::remove(Folder() / "Goods.ibk");
    std::filesystem::remove(Folder() / "Goods.bbk");
    OptimizeTableFiles(optimizer, "ByQty", true);
    EXPECT_FALSE(Exists("Goods.dbk") || Exists("Goods.ibk") || Exists("Goods.bbk"));
    // Nothing but the table (with its rollback journal, empty) is left in
    // the folder: no staged files and no staged table's journal.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
        files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no guaranteed order, so the names are sorted before they are
    // compared with the fixed list.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"Goods.blb", "Goods.dat", "Goods.idx", "Goods.jnl", "korvel.lck"}));
    EXPECT_EQ(std::filesystem::file_size(Folder() / "Goods.jnl"), 0u);
}

TEST_F(TableCopyTest, RefusalsBeforeAnythingIsTouched) {
    TDataCursor& shared = MakeCursor("Goods");
    // This cursor never sets the Exclusive option, and that alone is enough for the refusal.
    EXPECT_EQ(CodeOf([&] { OptimizeTableFiles(shared, "", false); }), kErrNeedExclusive);
    TDataCursor& open = OpenCursor("Goods", true);
    // Exclusive access does not help while the cursor is open: the optimizer takes only a closed
    // one.
    EXPECT_EQ(CodeOf([&] { OptimizeTableFiles(open, "", false); }), kErrTableInUse);
    open.CloseCursor(false);
    TDataCursor& unknown = MakeCursor("Goods");
    unknown.Options().Exclusive = true;
    EXPECT_EQ(CodeOf([&] { OptimizeTableFiles(unknown, "NoSuchIndex", false); }), kErrInvalidIndexName);
    EXPECT_FALSE(Exists("Goods.dbk"));
    // 60 - 60 / 7 is 52 in integer arithmetic, the same count the setup left, so the refused calls
    // lost no record.
    EXPECT_EQ(GoodsByRecordID(OpenCursor("Goods")).size(), static_cast<size_t>(kRows - kRows / 7));
}

TEST_F(TableCopyTest, ACopyHoldsWhatTheCursorShowsInItsOrder) {
    TTempFolder other;
    struct TCase {
        const char* name;
        std::string target;
    } cases[] = {{"own folder", ""}, {"other folder", other.Path() + "/"}, {"memory", "MEMORY"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDataCursor& cursor = OpenCursor("Goods");
        cursor.Navigation().SetIndexByName("ByQty");
        std::vector<uint8_t> low = cursor.CreateRecordBuffer(), high = cursor.CreateRecordBuffer();
        const int32_t from = 3, to = 5;
        // Only field 3 is filled in the two bounds, because the range below compares just one
        // field of each. It keeps rows whose field 3 lies from 3 to 5.
        cursor.Fields().PutTableField(3, low.data(), false, &from);
        cursor.Fields().PutTableField(3, high.data(), false, &to);
        cursor.Navigation().SetRange(false, low.data(), 1, high.data(), 1);
        const std::vector<TGoodsRow> shown = GoodsRows(cursor);
        // Guards the comparison below: with an empty or tiny range, a copy that ignored rows or
        // order could still pass.
        ASSERT_GT(shown.size(), 5u);

        CopyTableTo(cursor, c.target, "Picked", true);
        // The copy is looked up through the directory it was sent to. The memory database is
        // opened as "Memory" though the target was written "MEMORY", so its name is matched
        // without regard to case.
        TDataDirectory& target = c.target.empty()       ? Database()
                                 : c.target == "MEMORY" ? Session().OpenDatabase("Memory", "", false)
                                                        : Session().OpenDatabase("", other.Path(), false);
        TDataCursor copy(target);
        copy.SetTableName("Picked");
        copy.OpenCursor();
        // Record order shows how the copy was physically written, so equality with the shown rows
        // proves that the cursor's index order and range were both followed.
        copy.Navigation().SwitchIndex(kRecordOrder);
        EXPECT_EQ(GoodsRows(copy), shown);
        EXPECT_EQ(copy.Navigation().GetIndexCount(), 2);
        // The counter comes from the whole source table, even though the range copies only part of
        // its records.
        EXPECT_EQ(copy.Slots().GetRecordIdCounter(), cursor.Slots().GetRecordIdCounter());
        copy.CloseCursor(false);
        cursor.CloseCursor(false);
    }
}

TEST_F(TableCopyTest, ACopyReplacesATableOfTheNewNameOnlyWhenComplete) {
    CreateTable("Picked", GoodsTable());
    TDataCursor& cursor = OpenCursor("Goods");
    // Never over the table itself, nor over one this process has open.
    EXPECT_EQ(CodeOf([&] { CopyTableTo(cursor, "", "goods.dat", false); }), kErrTableInUse);
    {
        TDataCursor& held = OpenCursor("Picked");
        EXPECT_EQ(CodeOf([&] { CopyTableTo(cursor, "", "Picked", false); }), kErrAccessDenied);
        // The target still has no rows when read through the cursor holding it, so the refused
        // copy wrote nothing into it.
        EXPECT_EQ(GoodsByRecordID(held).size(), 0u);
        // Must be closed before the next copy to "Picked", which would otherwise be refused in the
        // same way.
        held.CloseCursor(false);
    }
    EXPECT_FALSE(Exists("Picked.swj"));
    CopyTableTo(cursor, "", "Picked", false);
    TDataCursor& copy = OpenCursor("Picked");
    EXPECT_EQ(GoodsByRecordID(copy), GoodsByRecordID(cursor));
    // Without its indexes: only the built-in primary index.
    EXPECT_EQ(copy.Navigation().GetIndexCount(), 0);
    EXPECT_TRUE(copy.Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary());
}

// A result table's hidden columns (here Aux, the third of four fields) stay
// behind in a copy: the fields after them move up, an index over a hidden
// column is dropped and the others follow their fields to the new numbers.
TEST_F(TableCopyTest, ACopyLeavesOutHiddenColumnsAndTheIndexesOverThem) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 12),
                     FieldDef(3, "Aux", kFieldTypeInteger), FieldDef(4, "Total", kFieldTypeInteger)};
    // The vector counts from zero while field numbers count from one, so element 2 is field 3,
    // Aux.
    params.Fields[2].SetHidden(true);
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByAux", {3}, false);
    params.Indexes[2] = IndexDef("ByTotal", {4}, false);
    // Mixes a visible field with the hidden one. The whole index has to go; keeping it cut down to
    // Name would leave an index nobody defined.
    params.Indexes[3] = IndexDef("ByAuxName", {2, 3}, false);
    // The primary index in slot 0 is not counted, so four index definitions give a count of 3.
    params.SecondaryIndexCount = 3;
    CreateTable("Result", params).CloseCursor(false);

    struct TRow {
        int32_t Code = 0;
        std::string Name;
        int32_t Total = 0;
        bool operator==(const TRow&) const = default;
    };
    // The totals run 30, 10, 20 against ascending codes, so a walk by total cannot be mistaken for
    // one by code.
    const std::vector<TRow> rows = {{1, "one", 30}, {2, "two", 10}, {3, "three", 20}};
    {
        TDataCursor& cursor = OpenCursor("Result");
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        for (const TRow& r : rows) {
            cursor.InitNewRecord(row.data());
            // Aux gets 101 to 103, values no Total has. If the hidden column slipped into the copy
            // as field 3, the row comparison would show it.
            const int32_t aux = 100 + r.Code;
            cursor.Fields().PutTableField(1, row.data(), false, &r.Code);
            cursor.Fields().PutTableField(2, row.data(), false, r.Name.c_str());
            cursor.Fields().PutTableField(3, row.data(), false, &aux);
            cursor.Fields().PutTableField(4, row.data(), false, &r.Total);
            cursor.InsertRecord(row.data());
        }
        cursor.CloseCursor(false);
    }

    // The flag is stored with the table: the source as opened again carries it.
    TDataCursor& source = OpenCursor("Result");
    ASSERT_TRUE(source.Fields().GetCursorFieldDef(3).Hidden());
    ASSERT_FALSE(source.Fields().GetCursorFieldDef(4).Hidden());
    CopyTableTo(source, "", "Shown", true);

    TDataCursor& copy = OpenCursor("Shown");
    ASSERT_EQ(copy.GetFieldCount(), 3);
    const char* names[] = {"Code", "Name", "Total"};
    for (int32_t field = 1; field <= 3; ++field) {
        EXPECT_EQ(copy.Fields().GetTableFieldDef(field).Name(), names[field - 1]);
        EXPECT_FALSE(copy.Fields().GetTableFieldDef(field).Hidden()) << names[field - 1];
    }
    // ByAux and ByAuxName are gone, and ByTotal moves from index 2 in the source to index 1 in the
    // copy.
    ASSERT_EQ(copy.Navigation().GetIndexCount(), 1);
    EXPECT_EQ(copy.Table()->IndexFile().GetIndexDescriptor(1).Name(), "ByTotal");
    EXPECT_EQ(copy.Table()->IndexFile().GetIndexDescriptor(1).FieldNumber(1), 3);
    // Zero in the second position marks the end of the index's field list, so Total is its only
    // field.
    EXPECT_EQ(copy.Table()->IndexFile().GetIndexDescriptor(1).FieldNumber(2), 0);

    // Walked in ByTotal, the copy gives every row with Total in its place.
    const auto readRows = [](TDataCursor& cursor) {
        std::vector<TRow> read;
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            TRow row;
            // Sixteen bytes hold the 12 characters of Name and a terminator. The buffer is cleared
            // afresh for each row.
            char name[16] = {};
            bool isNull = false;
            cursor.Fields().GetTableField(1, buffer.data(), isNull, &row.Code);
            cursor.Fields().GetTableField(2, buffer.data(), isNull, name);
            cursor.Fields().GetTableField(3, buffer.data(), isNull, &row.Total);
            row.Name = name;
            read.push_back(row);
        }
        return read;
    };
    copy.Navigation().SetIndexByName("ByTotal");
    // Totals 10, 20, 30 belong to the second, third and first row, which gives this order.
    EXPECT_EQ(readRows(copy), (std::vector<TRow>{rows[1], rows[2], rows[0]}));
    // Index 0 is the primary index over Code, so the rows come back as they were inserted.
    copy.Navigation().SwitchIndex(0);
    EXPECT_EQ(readRows(copy), rows);
}

}  // namespace table_copy_test
}  // namespace korvel
