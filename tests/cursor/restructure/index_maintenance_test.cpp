// Adding and deleting indexes of a table that holds records: duplicates in a
// new unique index and the data-lost handler's answers, the whole table
// indexed whatever the cursor shows, the user-defined primary index deleted,
// progress, and refusals that touch nothing.

#include "engine/cursor/restructure/index_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/restructure/table_copy.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/data_lost_recorder.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/goods_table.h"

namespace korvel {
namespace index_maintenance_test {

using testing_support::AddGoods;
using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::GoodsByRecordID;
using testing_support::GoodsCode;
using testing_support::GoodsTable;
using testing_support::IndexDef;
using testing_support::IndexWalks;
using testing_support::ReadFileBytes;
using testing_support::TBytes;
using testing_support::TCursorFixture;
using testing_support::TDataLostRecorder;

constexpr int32_t kRows = 40;

class IndexMaintenanceTest : public TCursorFixture {
protected:
    // The goods table with rows 0 to kRows - 1, closed.
    void SetUp() override { testing_support::CreateGoods(Database(), "Goods", kRows); }
    std::vector<TBytes> TableFiles() const {
        return {ReadFileBytes(Folder() / "Goods.dat"), ReadFileBytes(Folder() / "Goods.idx"),
                ReadFileBytes(Folder() / "Goods.blb")};
    }
    // Index 1 walks every one of count rows by Qty, index 2 by Code.
    static void ExpectWalksByQtyAndCode(TDataCursor& cursor, size_t count) {
        const auto rows = [&](int32_t index) {
            cursor.Navigation().SwitchIndex(index);
            return testing_support::GoodsRows(cursor);
        };
        const auto byQty = rows(1);
        const auto byCode = rows(2);
        ASSERT_EQ(byQty.size(), count);
        ASSERT_EQ(byCode.size(), count);
        EXPECT_TRUE(
            std::is_sorted(byQty.begin(), byQty.end(), [](auto& a, auto& b) { return a.Qty < b.Qty; }));
        EXPECT_TRUE(
            std::is_sorted(byCode.begin(), byCode.end(), [](auto& a, auto& b) { return a.Code < b.Code; }));
    }
};

TEST_F(IndexMaintenanceTest, AUniqueIndexOverDuplicatesFollowsTheHandlersAnswer) {
    // Qty is k mod 13: rows 13 to 39 repeat a quantity an earlier row has.
    struct TCase {
        const char* name;
        bool handler;
        bool answerContinue;
        bool stopAsking;
        bool kept;
        int32_t calls;
    } cases[] = {
        {"no handler", false, true, false, false, 0},
        {"handler stops", true, false, false, false, 1},
        {"handler continues", true, true, false, true, kRows - 13},
        {"handler stops asking", true, true, true, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDataCursor& cursor = OpenCursor("Goods", true);
        const auto before = GoodsByRecordID(cursor);
        const auto walks = IndexWalks(cursor);
        const auto files = TableFiles();
        TDataLostRecorder answers;
        answers.Continue = c.answerContinue;
        answers.StopAsking = c.stopAsking;
        if (c.handler) cursor.SetDataLostHandler(&answers, &TDataLostRecorder::Handle);

        const uint16_t code = CodeOf([&] { AddIndex(cursor, IndexDef("UniqueQty", {3}), false); });
        EXPECT_EQ(answers.Asked.size(), static_cast<size_t>(c.calls));
        if (c.calls > 0) {
            EXPECT_EQ(answers.Asked[0],
                      (std::pair<int32_t, std::string>{kDataLostKeyViolation, "UniqueQty"}));
        }
        if (!c.kept) {
            EXPECT_EQ(code, kErrDuplicateKey);
            EXPECT_TRUE(TableFiles() == files) << "the files changed";
            EXPECT_EQ(cursor.Navigation().GetIndexCount(), 2);
            EXPECT_EQ(IndexWalks(cursor), walks);
            EXPECT_EQ(GoodsByRecordID(cursor), before);
            cursor.CloseCursor(false);
            EXPECT_TRUE(TableFiles() == files) << "the files changed at close";
            continue;
        }
        EXPECT_EQ(code, 0);
        // The first row of each quantity stays (rows 0 to 12, RecordIDs 1 to
        // 13), in every index, BLOB values with them.
        const auto after = GoodsByRecordID(cursor);
        ASSERT_EQ(after.size(), 13u);
        for (const auto& [id, row] : after) EXPECT_EQ(row, before.at(id));
        EXPECT_EQ(cursor.Table()->GetRecordCount(), 13);
        ASSERT_EQ(cursor.Navigation().GetIndexCount(), 3);
        for (const auto& walk : IndexWalks(cursor)) {
            EXPECT_EQ(std::set<uint32_t>(walk.begin(), walk.end()),
                      std::set<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
        }
        cursor.CloseCursor(false);
        // Back to the full table for the next case.
        TDataCursor& refill = OpenCursor("Goods", true);
        DeleteIndex(refill, "UniqueQty");
        refill.EmptyTable();
        for (int32_t k = 0; k < kRows; ++k) AddGoods(refill, k);
        refill.CloseCursor(false);
    }
}

TEST_F(IndexMaintenanceTest, AnIndexAddedThroughACursorWithARangeHoldsEveryRecord) {
    TDataCursor& cursor = OpenCursor("Goods", true);
    std::vector<uint8_t> low = cursor.CreateRecordBuffer(), high = cursor.CreateRecordBuffer();
    const int32_t from = 100, to = 120;
    cursor.Fields().PutTableField(1, low.data(), false, &from);
    cursor.Fields().PutTableField(1, high.data(), false, &to);
    cursor.Navigation().SetRange(false, low.data(), 1, high.data(), 1);
    ASSERT_LT(cursor.Navigation().GetRecordCount(), 5);

    AddIndex(cursor, IndexDef("ByQtyName", {3, 2}, false), false);
    EXPECT_FALSE(cursor.RangeActive());
    EXPECT_EQ(cursor.ActiveIndex(), 0);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), kRows);
    cursor.Navigation().SetIndexByName("ByQtyName");
    std::vector<int32_t> quantities;
    for (const auto& row : testing_support::GoodsRows(cursor)) quantities.push_back(row.Qty);
    ASSERT_EQ(quantities.size(), static_cast<size_t>(kRows));
    EXPECT_TRUE(std::is_sorted(quantities.begin(), quantities.end()));
}

TEST_F(IndexMaintenanceTest, DeletingTheUserDefinedPrimaryFindsEveryRecordThroughTheBuiltInOne) {
    TDataCursor& cursor = OpenCursor("Goods", true);
    const auto before = GoodsByRecordID(cursor);
    DeleteIndex(cursor, "");
    EXPECT_TRUE(cursor.Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary());
    EXPECT_EQ(cursor.ActiveIndex(), 0);
    // The primary walk meets the RecordIDs in order, each record found by its key.
    const auto walks = IndexWalks(cursor);
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= static_cast<uint32_t>(kRows); ++id) ids.push_back(id);
    EXPECT_EQ(walks[0], ids);
    std::vector<uint8_t> probe = cursor.CreateRecordBuffer(), found = cursor.CreateRecordBuffer();
    for (uint32_t id : ids) {
        TDataCursor::SetRecordBufferID(probe.data(), id);
        ASSERT_TRUE(cursor.Navigation().FindRecordByKey(probe.data(), found.data())) << id;
        EXPECT_EQ(testing_support::ReadGoods(cursor, found), before.at(id));
    }
    EXPECT_EQ(cursor.Table()->GetRecordCount(), kRows);
    cursor.CloseCursor(false);
    auto reopened = db_.OpenCursor("Goods");
    EXPECT_EQ(IndexWalks(*reopened)[0], ids);
}

TEST_F(IndexMaintenanceTest, AnIndexNumberRedefinedTakesNewRowsOnItsNewKeyFields) {
    // The cursor has built keys of every index before: ByName is 1, ByQty 2.
    TDataCursor& cursor = OpenCursor("Goods", true);
    AddGoods(cursor, kRows);
    ASSERT_EQ(IndexWalks(cursor).size(), 3u);
    // Number 1 becomes ByQty (an integer where a case-insensitive string
    // was), number 2 an index over Code.
    DeleteIndex(cursor, "ByName");
    AddIndex(cursor, IndexDef("ByCode", {testing_support::kGoodsCode}, false), false);
    ASSERT_EQ(cursor.Table()->IndexFile().GetIndexDescriptor(1).Name(), "ByQty");
    ASSERT_EQ(cursor.Table()->IndexFile().GetIndexDescriptor(2).Name(), "ByCode");
    for (int32_t k = kRows + 1; k < kRows + 20; ++k) AddGoods(cursor, k);
    ExpectWalksByQtyAndCode(cursor, kRows + 20);
}

TEST_F(IndexMaintenanceTest, IndexesTrustedForARunOfInsertsAreComparedAgainAfterARedefinition) {
    // Index numbers 1 and 2 are redefined after a run of inserts that trusted their blocks: once
    // between two runs, once inside a run (the cursor reloads its index then).
    struct TCase {
        const char* table;
        bool inside;
    };
    for (const TCase& c : {TCase{"BetweenRuns", false}, TCase{"InsideARun", true}}) {
        SCOPED_TRACE(c.table);
        testing_support::CreateGoods(Database(), c.table, kRows);
        TDataCursor& cursor = OpenCursor(c.table, true);
        const auto add = [&cursor](int32_t first, int32_t last) {
            for (int32_t k = first; k < last; ++k) AddGoods(cursor, k);
        };
        cursor.BeginIndexTrust();
        add(kRows, kRows + 10);
        if (!c.inside) cursor.EndIndexTrust();
        DeleteIndex(cursor, "ByName");
        AddIndex(cursor, IndexDef("ByCode", {testing_support::kGoodsCode}, false), false);
        ASSERT_EQ(cursor.Table()->IndexFile().GetIndexDescriptor(1).Name(), "ByQty");
        ASSERT_EQ(cursor.Table()->IndexFile().GetIndexDescriptor(2).Name(), "ByCode");
        if (!c.inside) cursor.BeginIndexTrust();
        add(kRows + 10, kRows + 20);
        cursor.EndIndexTrust();
        ExpectWalksByQtyAndCode(cursor, kRows + 20);
        cursor.CloseCursor(false);
        for (const auto& walk : IndexWalks(OpenCursor(c.table)))
            EXPECT_EQ(walk.size(), static_cast<size_t>(kRows + 20));
    }
}

TEST_F(IndexMaintenanceTest, DeletingASecondaryIndexKeepsTheActiveOneAndRefusesUnknownNames) {
    TDataCursor& cursor = OpenCursor("Goods", true);
    cursor.Navigation().SetIndexByName("ByQty");
    const auto walks = IndexWalks(cursor);
    DeleteIndex(cursor, " byname ");
    ASSERT_EQ(cursor.Navigation().GetIndexCount(), 1);
    EXPECT_EQ(cursor.Table()->IndexFile().GetIndexDescriptor(1).Name(), "ByQty");
    // The primary index is active after a delete; ByQty, now number 1, keeps its keys.
    EXPECT_EQ(cursor.ActiveIndex(), 0);
    const auto after = IndexWalks(cursor);
    EXPECT_EQ(after[0], walks[0]);
    EXPECT_EQ(after[1], walks[2]);
    EXPECT_EQ(CodeOf([&] { DeleteIndex(cursor, "ByName"); }), kErrInvalidIndexName);
}

TEST_F(IndexMaintenanceTest, RefusalsTouchNothing) {
    const auto files = TableFiles();
    TDataCursor& shared = OpenCursor("Goods");
    EXPECT_EQ(CodeOf([&] { AddIndex(shared, IndexDef("ByQty2", {3}, false), false); }), kErrNeedExclusive);
    shared.CloseCursor(false);
    TDataCursor& cursor = OpenCursor("Goods", true);
    // 20 RecordHash key fields are 340 bytes, over (1024 - 13) div 3.
    TIndexDescriptor wide = IndexDef("Wide", {});
    for (uint32_t position = 1; position <= 20; ++position) wide.SetFieldNumber(position, -2);
    EXPECT_EQ(CodeOf([&] { AddIndex(cursor, wide, false); }), kErrInvalidKeySize);
    EXPECT_EQ(CodeOf([&] { AddIndex(cursor, IndexDef("Bad", {9}), false); }), kErrInvalidIndexFieldNumber);
    EXPECT_EQ(CodeOf([&] { AddIndex(cursor, IndexDef("ByName", {3}, false), false); }), kErrIndexExists);
    cursor.CloseCursor(false);
    EXPECT_TRUE(TableFiles() == files) << "the files changed";
}

// One key-length limit for an index given with the table's definition and one added to the table:
// key fields of 4106 bytes at most as stored, a non-unique index's 4-byte record number included, on
// pages that hold them three times over.
TEST_F(IndexMaintenanceTest, AddingAnIndexAndDefiningItApplyTheSameKeyLengthLimit) {
    // Eight strings of 510 characters take 8 x 512 key bytes (value, terminator and null byte); the
    // ninth field, of n characters, adds n + 2.
    const struct {
        uint32_t keyFields;
        bool unique;
        bool allowed;
    } cases[] = {
        {4102, false, true},  {4103, false, false}, {4104, false, false},
        {4106, false, false}, {4106, true, true},   {4107, true, false},
    };
    int tables = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyFields) + (c.unique ? " unique" : " non-unique"));
        TCreateTableParams params;
        params.IndexPageSize = 16384;
        params.Fields.push_back(FieldDef(1, "ID", kFieldTypeInteger));
        TIndexDescriptor wide = IndexDef("Wide", {}, c.unique);
        for (int16_t n = 2; n <= 10; ++n) {
            const uint16_t size = n <= 9 ? 510 : static_cast<uint16_t>(c.keyFields - 8 * 512 - 2);
            params.Fields.push_back(FieldDef(n, "F" + std::to_string(n), kFieldTypeString, size));
            wide.SetFieldNumber(static_cast<uint32_t>(n - 1), n);
        }
        params.Indexes[0] = IndexDef("", {1});
        const std::string plain = "Plain" + std::to_string(++tables);
        CreateTable(plain, params);
        TDataCursor& cursor = OpenCursor(plain, true);
        const uint16_t added = CodeOf([&] { AddIndex(cursor, wide, false); });
        cursor.CloseCursor(false);

        params.Indexes[1] = wide;
        params.SecondaryIndexCount = 1;
        const uint16_t defined = CodeOf([&] { CreateTable("Defined" + std::to_string(tables), params); });
        const uint16_t expected = c.allowed ? 0 : kErrInvalidKeySize;
        EXPECT_EQ(added, expected);
        EXPECT_EQ(defined, expected);
        // A table that took the index stays one the definition rules accept: it can be rewritten whole.
        if (added == 0) {
            TDataCursor& optimizer = MakeCursor(plain);
            optimizer.Options().Exclusive = true;
            EXPECT_EQ(CodeOf([&] { OptimizeTableFiles(optimizer, "", true); }), 0);
        }
    }
}

TEST_F(IndexMaintenanceTest, ProgressWithTwentyStepsReportsEachFifthOnce) {
    Session().SetProgressSteps(20);
    TDataCursor& cursor = OpenCursor("Goods", true);
    std::vector<int32_t> reported;
    cursor.SetProgressHandler(&reported, [](void* data, int32_t percent) {
        static_cast<std::vector<int32_t>*>(data)->push_back(percent);
    });
    AddIndex(cursor, IndexDef("ByQty2", {3}, false), false);
    std::vector<int32_t> expected;
    for (int32_t p = 5; p <= 100; p += 5) expected.push_back(p);
    EXPECT_EQ(reported, expected);
}

TEST_F(IndexMaintenanceTest, TheInMemoryDatabaseIsChangedTheSameWay) {
    TDataDirectory& memory = Session().OpenDatabase("Memory", "", false);
    testing_support::CreateGoods(memory, "Goods", kRows);
    TDataCursor cursor(memory);
    cursor.SetTableName("Goods");
    cursor.Options().Exclusive = true;
    cursor.OpenCursor();
    // Stopped: every index as before.
    const auto walks = IndexWalks(cursor);
    EXPECT_EQ(CodeOf([&] { AddIndex(cursor, IndexDef("UniqueQty", {3}), false); }), kErrDuplicateKey);
    EXPECT_EQ(IndexWalks(cursor), walks);
    AddIndex(cursor, IndexDef("UniqueQty", {3}), true);
    EXPECT_EQ(GoodsByRecordID(cursor).size(), 13u);
    cursor.CloseCursor(false);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.Navigation().GetIndexCount(), 3);
    for (const auto& walk : IndexWalks(cursor)) EXPECT_EQ(walk.size(), 13u);
    cursor.CloseCursor(false);
    TDataCursor optimizer(memory);
    optimizer.SetTableName("Goods");
    optimizer.Options().Exclusive = true;
    EXPECT_EQ(OptimizeTableFiles(optimizer, "ByName", false), 13);
}

}  // namespace index_maintenance_test
}  // namespace korvel
