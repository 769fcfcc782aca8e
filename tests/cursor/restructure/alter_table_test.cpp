// Altering a table: the three ways (descriptors only, indexes rebuilt in
// place, every record copied), what each keeps and what it loses, the
// data-lost handler's say, and a private folder on another file system.

#include "engine/cursor/restructure/alter_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/value_text.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/data_lost_recorder.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/goods_table.h"

namespace korvel {
namespace {

using testing_support::AddGoods;
using testing_support::CodeOf;
using testing_support::GoodsByRecordID;
using testing_support::GoodsName;
using testing_support::GoodsTable;
using testing_support::IndexWalks;
using testing_support::ReadFileBytes;
using testing_support::TBytes;
using testing_support::TCursorFixture;
using testing_support::TDataLostRecorder;
using testing_support::TGoodsRow;

// Rows are numbered 0 to 39. Tests that add rows start at kRows, and the duplicate test needs more
// than 13 rows, because Qty repeats after thirteen: 40 - 13 leaves 27 duplicates.
constexpr int32_t kRows = 40;

// A test takes the closed table's structure from Structure(), edits it, passes it to Alter(), then
// reopens the table and compares it with rows_. Cursors are closed between these steps because
// describing and altering both open the table exclusively.
class AlterTableTest : public TCursorFixture {
protected:
    void SetUp() override { FillTable(); }
    // The goods table made anew with rows 0 to kRows - 1, closed.
    void FillTable() { rows_ = testing_support::CreateGoods(Database(), "Goods", kRows); }
    // The table's structure as it is, for a test to change.
    TAlterTableParams Structure() {
        TDataCursor& cursor = OpenCursor("Goods", true);
        TAlterTableParams params = DescribeTableForAlter(cursor);
        cursor.CloseCursor(false);
        return params;
    }
    // Alters through a closed exclusive cursor with the handler, if any.
    uint16_t Alter(TAlterTableParams& params, TDataLostRecorder* answers = nullptr) {
        TDataCursor& cursor = MakeCursor("Goods");
        cursor.Options().Exclusive = true;
        if (answers != nullptr) cursor.SetDataLostHandler(answers, &TDataLostRecorder::Handle);
        // CodeOf turns a thrown engine error into its code, so 0 means that the alter went
        // through.
        return CodeOf([&] { AlterTableStructure(cursor, params); });
    }
    // The full contents of the three table files. Tests take them before an alter and again after
    // a refused one, when they must be equal byte for byte.
    std::vector<TBytes> TableFiles() const {
        return {ReadFileBytes(Folder() / "Goods.dat"), ReadFileBytes(Folder() / "Goods.idx"),
                ReadFileBytes(Folder() / "Goods.blb")};
    }
    bool Exists(const std::string& file) const { return std::filesystem::exists(Folder() / file); }

    // Expected rows by RecordID, as the last FillTable() made them. Alters do not update it, so
    // tests derive the changed values from it.
    std::map<uint32_t, TGoodsRow> rows_;
};

TEST_F(AlterTableTest, RenamingAFieldRewritesOnlyDescriptors) {
    TDataCursor& before = OpenCursor("Goods", true);
    // The record area spans the allocated records, and it is measured here while the table is
    // still open.
    const uint32_t recordBytes = before.Table()->GetAllocatedRecords() * before.Table()->GetRecordLength();
    const auto walks = IndexWalks(before);
    before.CloseCursor(false);
    const TBytes data = ReadFileBytes(Folder() / "Goods.dat");
    const TBytes blobs = ReadFileBytes(Folder() / "Goods.blb");

    TAlterTableParams params = Structure();
    // Fields is indexed from 0 while field numbers start at 1, so Fields[1] is the field read back
    // below as GetTableFieldDef(2).
    params.Fields[1].SetName("Label");
    params.Fields[1].SetDescription("what the crate says");
    params.Description = "Renamed";
    ASSERT_EQ(Alter(params), 0);

    // The records and BLOBs are the same bytes; no index was rebuilt.
    const TBytes after = ReadFileBytes(Folder() / "Goods.dat");
    // Equal sizes are asserted first so that counting back recordBytes from each end lands on the
    // same offset in both files.
    ASSERT_EQ(after.size(), data.size());
    // Only the tail holding the records is compared, since the descriptors elsewhere in the file
    // are meant to differ.
    EXPECT_TRUE(std::equal(after.end() - recordBytes, after.end(), data.end() - recordBytes));
    EXPECT_EQ(ReadFileBytes(Folder() / "Goods.blb"), blobs);
    // An index rebuild leaves Goods.ibk and a full copy leaves Goods.dbk as well, so having
    // neither shows that the cheapest way was taken.
    EXPECT_FALSE(Exists("Goods.ibk") || Exists("Goods.dbk"));
    TDataCursor& cursor = OpenCursor("Goods");
    EXPECT_EQ(cursor.Fields().GetTableFieldDef(2).Name(), "Label");
    EXPECT_EQ(cursor.Fields().GetTableFieldDef(2).Description(), "what the crate says");
    EXPECT_EQ(cursor.GetTableDescription(), "Renamed");
    EXPECT_EQ(IndexWalks(cursor), walks);
    EXPECT_EQ(GoodsByRecordID(cursor), rows_);
}

TEST_F(AlterTableTest, ChangingAStringSizeCutsTheValuesAndKeepsTheRest) {
    TAlterTableParams params = Structure();
    params.Fields[1].SetSize(5);
    ASSERT_EQ(Alter(params), 0);
    TDataCursor& cursor = OpenCursor("Goods");
    const auto rows = GoodsByRecordID(cursor);
    ASSERT_EQ(rows.size(), rows_.size());
    for (const auto& [id, row] : rows) {
        TGoodsRow expected = rows_.at(id);
        // A name shorter than five characters stays whole, as substr stops at the end of the
        // string.
        expected.Name = expected.Name.substr(0, 5);
        // The hash follows the new record.
        expected.Hash = row.Hash;
        EXPECT_EQ(row, expected);
    }
    EXPECT_EQ(cursor.Fields().GetTableFieldDef(2).Size(), 5);
    // Cut names may become equal, so a full count in each index shows that no record was dropped
    // for it.
    for (const auto& walk : IndexWalks(cursor)) EXPECT_EQ(walk.size(), rows_.size());
    // The old files are the backups.
    EXPECT_TRUE(Exists("Goods.dbk") && Exists("Goods.ibk") && Exists("Goods.bbk"));
    EXPECT_FALSE(Exists("Goods.swj"));
}

TEST_F(AlterTableTest, ACursorThatBuiltKeysBeforeAKeyFieldShrankBuildsThemOnTheNewSize) {
    // This cursor object is kept and reopened after another cursor has altered the table, so any
    // key layout it still held from the old field size would show in the keys it builds later.
    TDataCursor& cursor = OpenCursor("Goods", true);
    // Inserting row 40 makes the cursor build a key for each index at the old size and brings the
    // table to 41 rows.
    AddGoods(cursor, kRows);
    const auto before = testing_support::IndexKeys(cursor);
    cursor.CloseCursor(false);
    TAlterTableParams params = Structure();
    params.Fields[1].SetSize(5);
    ASSERT_EQ(Alter(params), 0);

    cursor.OpenCursor();
    // Adds rows 41 to 59, which makes 60 in all, the kRows + 20 expected below.
    for (int32_t k = kRows + 1; k < kRows + 20; ++k) AddGoods(cursor, k);
    const auto keys = testing_support::IndexKeys(cursor);
    for (const auto& walk : IndexWalks(cursor)) EXPECT_EQ(walk.size(), static_cast<size_t>(kRows + 20));
    cursor.CloseCursor(false);
    // A fresh cursor must read the same keys as the one that lived through the alter.
    EXPECT_EQ(keys, testing_support::IndexKeys(OpenCursor("Goods")));
    // ByName's keys are shorter: the cut names.
    ASSERT_EQ(keys.size(), 3u * (kRows + 20));
    // The keys of the three indexes follow one another, so ByName's first key comes right after
    // the primary index's keys: at 60 now, and at 41 before, when the table had 41 rows.
    EXPECT_LT(keys[kRows + 20].size(), before[kRows + 1].size());
}

TEST_F(AlterTableTest, DroppingAFieldKeepsRecordIDsAndAsksOnce) {
    // Without a handler a deleted field is accepted, so answerContinue has no effect in that case.
    // Only a handler that says stop makes the alter fail.
    struct TCase {
        const char* name;
        bool handler;
        bool answerContinue;
        uint16_t code;
    } cases[] = {{"handler stops", true, false, kErrInvalidFieldDefinition},
                 {"no handler", false, true, 0},
                 {"handler continues", true, true, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that succeeds leaves the table without Qty, so each case starts from a new table
        // and a new rows_.
        FillTable();
        const auto files = TableFiles();
        TAlterTableParams params = Structure();
        params.Fields.erase(params.Fields.begin() + 2);  // Qty, and its index
        // ByQty is the last index and its key field is gone, so lowering the count to 1 leaves it
        // out and keeps ByName.
        params.SecondaryIndexCount = 1;
        TDataLostRecorder answers;
        answers.Continue = c.answerContinue;
        EXPECT_EQ(Alter(params, c.handler ? &answers : nullptr), c.code);
        if (c.handler) {
            // One question for the field, although forty records lose a value.
            EXPECT_EQ(answers.Asked,
                      (std::vector<std::pair<int32_t, std::string>>{{kDataLostFieldDeleted, "Qty"}}));
        }
        if (c.code != 0) {
            EXPECT_TRUE(TableFiles() == files) << "the files changed";
            continue;
        }
        TDataCursor& cursor = OpenCursor("Goods");
        ASSERT_EQ(cursor.GetFieldCount(), 4);
        // Fields after the dropped one move down a number: Note was 4 and is now 3, which is also
        // the number the BLOB calls below use.
        EXPECT_EQ(cursor.Fields().GetTableFieldDef(3).Name(), "Note");
        EXPECT_EQ(cursor.Navigation().GetIndexCount(), 1);
        cursor.Navigation().SwitchIndex(kRecordOrder);
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        size_t seen = 0;
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            // at() throws for a RecordID the old table did not have, so this lookup also checks
            // that the IDs were kept.
            const TGoodsRow& old = rows_.at(TDataCursor::GetRecordBufferID(buffer.data()));
            int32_t code = 0;
            bool isNull = false;
            cursor.Fields().GetTableField(1, buffer.data(), isNull, &code);
            EXPECT_EQ(code, old.Code);
            const int32_t size = cursor.Blobs().OpenBlob(3, buffer.data(), true, true, 1);
            std::string note(static_cast<size_t>(size), '\0');
            // An empty note has size 0 and nothing to read, but its BLOB is still freed below
            // before the next record is fetched into the buffer.
            if (size > 0)
                cursor.Blobs().ReadBlob(3, buffer.data(), true, static_cast<uint32_t>(size), note.data(), 0);
            cursor.Blobs().FreeBlob(3, buffer.data(), true);
            EXPECT_EQ(note, old.Note);
            ++seen;
        }
        EXPECT_EQ(seen, rows_.size());
        // The next case makes the table anew, so this cursor must not keep it open.
        cursor.CloseCursor(false);
    }
}

// Unlike a deleted field, a failed conversion is refused when there is no handler to accept it.
TEST_F(AlterTableTest, TextThatIsNoIntegerIsOneLossPerField) {
    struct TCase {
        const char* name;
        bool handler;
        bool answerContinue;
        uint16_t code;
    } cases[] = {{"no handler", false, true, kErrInvalidFieldDefinition},
                 {"handler stops", true, false, kErrInvalidFieldDefinition},
                 {"handler continues", true, true, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is not refilled between cases: the two refused ones must leave it untouched,
        // and the one that changes it comes last. Keep that order when adding cases.
        const auto files = TableFiles();
        TAlterTableParams params = Structure();
        params.Fields[1] = testing_support::FieldDef(2, "Name", kFieldTypeInteger);
        params.SecondaryIndexCount = 2;
        TDataLostRecorder answers;
        answers.Continue = c.answerContinue;
        // The alter is called directly instead of through Alter(), which would reduce the
        // exception to its code and lose the table and field names checked below.
        TDataCursor& cursor = MakeCursor("Goods");
        cursor.Options().Exclusive = true;
        if (c.handler) cursor.SetDataLostHandler(&answers, &TDataLostRecorder::Handle);
        // A value that does not convert stops the alter with the cursor's engine error, which names the
        // table and the field.
        bool converted = true;
        try {
            AlterTableStructure(cursor, params);
        } catch (const EKORVELEngineError& error) {
            converted = false;
            EXPECT_EQ(error.ErrorCode(), c.code);
            EXPECT_EQ(error.TableName(), "Goods");
            EXPECT_EQ(error.FieldName(), "Name");
        }
        if (c.handler) {
            // Forty values fail to convert, yet the handler is asked once for the field.
            EXPECT_EQ(answers.Asked,
                      (std::vector<std::pair<int32_t, std::string>>{{kDataLostFieldConversion, "Name"}}));
        }
        if (c.code != 0) {
            EXPECT_FALSE(converted);
            EXPECT_TRUE(TableFiles() == files) << "the files changed";
            continue;
        }
        ASSERT_TRUE(converted);
        TDataCursor& after = OpenCursor("Goods");
        std::vector<uint8_t> buffer = after.CreateRecordBuffer();
        after.Navigation().GotoFirst();
        int32_t seen = 0;
        while (after.Navigation().GetNextRecord(buffer.data()) == 0) {
            bool isNull = false;
            int32_t value = 0;
            after.Fields().GetTableField(2, buffer.data(), isNull, &value);
            // A value that could not be converted is stored as null, not as 0, and its record
            // stays.
            EXPECT_TRUE(isNull);
            ++seen;
        }
        EXPECT_EQ(seen, kRows);
    }
}

TEST_F(AlterTableTest, MakingAnIndexUniqueOverDuplicatesRebuildsOnlyThatIndex) {
    struct TCase {
        const char* name;
        bool handler;
        bool answerContinue;
    } cases[] = {
        {"no handler", false, true}, {"handler stops", true, false}, {"handler continues", true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // As above, the refused cases come first and leave the table as it was, so the last case
        // still finds all forty rows.
        const auto files = TableFiles();
        TAlterTableParams params = Structure();
        params.Indexes[2].SetUnique(true);  // ByQty: k mod 13
        TDataLostRecorder answers;
        answers.Continue = c.answerContinue;
        const uint16_t code = Alter(params, c.handler ? &answers : nullptr);
        // Duplicates are dropped only when a handler agrees. With no handler the alter fails just
        // as if one had said stop.
        if (!c.answerContinue || !c.handler) {
            EXPECT_EQ(code, kErrDuplicateKey);
            EXPECT_TRUE(TableFiles() == files) << "the files changed";
            continue;
        }
        EXPECT_EQ(code, 0);
        // Here the handler is asked once for each dropped record, not once for the index: 40 rows
        // with 13 distinct quantities give 27 calls.
        EXPECT_EQ(answers.Asked.size(), static_cast<size_t>(kRows - 13));
        EXPECT_EQ(answers.Asked[0], (std::pair<int32_t, std::string>{kDataLostKeyViolation, "ByQty"}));
        TDataCursor& cursor = OpenCursor("Goods");
        const auto rows = GoodsByRecordID(cursor);
        ASSERT_EQ(rows.size(), 13u);
        for (const auto& [id, row] : rows) {
            // The first record of each quantity survives: rows 0 to 12, which have RecordIDs 1 to
            // 13.
            EXPECT_LE(id, 13u);
            EXPECT_EQ(row, rows_.at(id));
        }
        // ByQty is the index that changed, but the dropped records must be gone from the other
        // indexes too.
        for (const auto& walk : IndexWalks(cursor)) EXPECT_EQ(walk.size(), 13u);
        EXPECT_TRUE(cursor.Table()->IndexFile().GetIndexDescriptor(2).Unique());
        EXPECT_TRUE(Exists("Goods.ibk")) << "the index file before the rebuild";
    }
}

// A file cannot be renamed from one file system to another, so a work table built in the private
// folder cannot reach the database folder by a plain rename.
TEST_F(AlterTableTest, APrivateFolderOnAnotherFileSystemStillWorks) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // The process ID keeps test runs going on at the same time out of each other's folder.
    const std::string privateFolder = "/dev/shm/korvel-alter-" + std::to_string(getpid());
    std::filesystem::create_directories(privateFolder);
    // The destructor removes the folder on every return, including the early one a failed ASSERT
    // makes.
    struct TRemove {
        std::string path;
        ~TRemove() { std::filesystem::remove_all(path); }
    } remove{privateFolder};
    Session().SetPrivateDir(privateFolder);
    TAlterTableParams params = Structure();
    params.Fields[1].SetSize(8);
    params.NoBackup = true;
    ASSERT_EQ(Alter(params), 0);
    TDataCursor& cursor = OpenCursor("Goods");
    const auto rows = GoodsByRecordID(cursor);
    ASSERT_EQ(rows.size(), rows_.size());
    for (const auto& [id, row] : rows) EXPECT_EQ(row.Name, rows_.at(id).Name.substr(0, 8));
    // With NoBackup set, the full copy that a size change causes leaves no old data file behind.
    EXPECT_FALSE(Exists("Goods.dbk"));
    // The private folder has its lock file and nothing else.
    for (const auto& entry : std::filesystem::directory_iterator(privateFolder)) {
        EXPECT_EQ(entry.path().filename(), "korvel.lck") << "the work table stayed behind";
    }
}

}  // namespace
}  // namespace korvel
