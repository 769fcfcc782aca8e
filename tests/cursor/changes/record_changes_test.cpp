// Insert, modify, cancel and delete through a cursor: a refused or failed
// change leaves the table's files byte for byte as they were, edits detect a
// record another process changed, and two processes inserting at once keep
// every index whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/btree/index_bulk_load.h"
#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_table.h"
#include "platform/base/exceptions.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace record_changes_test {

using namespace korvel;
using namespace testing_support;

using testing_support::kEnglishUs;

// Code (integer, unique primary index), Name (string, case-insensitive index
// on a locale), Qty (integer, descending index, at most 100), Memo (BLOB),
// Note (integer, in no index).
TCreateTableParams GroceryTable() {
    TCreateTableParams params;
    params.LocaleId = kEnglishUs;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 16),
                     FieldDef(3, "Qty", kFieldTypeInteger),
                     FieldDef(4, "Memo", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(5, "Note", kFieldTypeInteger)};
    params.Fields[2].SetMaxText("100");
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByName", {2}, false);
    params.Indexes[1].SetCaseInsensitive(true);
    params.Indexes[2] = IndexDef("ByQtyDown", {3}, false);
    params.Indexes[2].SetFieldDescending(1, true);
    params.SecondaryIndexCount = 2;
    return params;
}

class RecordChangesTest : public TCursorFixture {
protected:
    void SetUp() override { CreateTable("Grocery", GroceryTable()); }
    void TearDown() override { Database().Engine().SetTriggerHook(nullptr); }

    std::vector<uint8_t> Row(TDataCursor& cursor, int32_t code, const std::string& name, int32_t qty) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(record.data());
        cursor.Fields().PutTableField(1, record.data(), false, &code);
        cursor.Fields().PutTableField(2, record.data(), false, name.c_str());
        cursor.Fields().PutTableField(3, record.data(), false, &qty);
        return record;
    }
    // Every file of the table, by name, as the disk holds it.
    std::map<std::string, TBytes> TableFiles() { return ReadTableFiles(Folder().Path(), "Grocery"); }
    int32_t Int(TDataCursor& cursor, int32_t field) {
        bool isNull = false;
        int32_t value = 0;
        cursor.Fields().GetTableField(field, cursor.GetCurrentRecordData(), isNull, &value);
        return value;
    }
};

TEST_F(RecordChangesTest, RefusedAndFailedChangesLeaveTheFilesByteIdentical) {
    TDataCursor& cursor = OpenCursor("Grocery");
    for (int32_t code = 1; code <= 120; ++code) {
        auto row = Row(cursor, code, "Item " + std::to_string(code), code % 50);
        cursor.InsertRecord(row.data());
    }
    cursor.Navigation().SetIndexByName("ByName");
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(nullptr, false), 0u);
    auto current = Row(cursor, 0, "", 0);
    cursor.Navigation().GotoFirst();
    ASSERT_EQ(cursor.Navigation().GetNextRecord(current.data()), 0u);
    bool throwInTrigger = false;
    Database().Engine().SetTriggerHook([&](TTriggerKind kind, const TRecordEvent&) {
        if (throwInTrigger && (kind == TTriggerKind::kBeforeInsert || kind == TTriggerKind::kBeforeDelete)) {
            throw std::runtime_error("trigger refuses");
        }
    });

    struct TCase {
        const char* Name;
        std::function<void()> Change;
        uint16_t Code;  // 0: a non-engine error
    };
    const std::vector<TCase> cases = {
        {"duplicate unique key",
         [&] {
             auto r = Row(cursor, 7, "New", 1);
             cursor.InsertRecord(r.data(), {.Reposition = true});
         },
         kErrDuplicateKey},
        {"duplicate the skipped check lets through, caught after the record was allocated",
         [&] {
             auto r = Row(cursor, 8, "New", 1);
             cursor.InsertRecord(r.data(), {.Reposition = true, .SkipUniqueCheck = true});
         },
         kErrDuplicateKey},
        {"constraint on insert",
         [&] {
             auto r = Row(cursor, 500, "New", 101);
             cursor.InsertRecord(r.data(), {.Reposition = true});
         },
         kErrAboveMaximum},
        {"BLOB value that cannot be written yet",
         [&] {
             auto r = Row(cursor, 501, "New", 1);
             const int32_t handle = -1;
             cursor.Fields().PutTableField(4, r.data(), false, &handle);
             cursor.InsertRecord(r.data(), {.Reposition = true});
         },
         kErrInvalidBlobField},
        {"modify to a duplicate unique key",
         [&] {
             auto edit = current;
             ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
             const int32_t taken = 9;
             cursor.Fields().PutTableField(1, edit.data(), false, &taken);
             cursor.ModifyRecord(edit.data(), true);
         },
         kErrDuplicateKey},
        {"modify breaking a constraint",
         [&] {
             auto edit = current;
             ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
             const int32_t many = 1000;
             cursor.Fields().PutTableField(3, edit.data(), false, &many);
             cursor.ModifyRecord(edit.data(), true);
         },
         kErrAboveMaximum},
        {"trigger throwing before an insert",
         [&] {
             throwInTrigger = true;
             auto r = Row(cursor, 502, "New", 1);
             cursor.InsertRecord(r.data(), {.Reposition = true});
         },
         0},
        {"trigger throwing before a delete",
         [&] {
             throwInTrigger = true;
             cursor.DeleteRecord(current.data(), true);
         },
         0},
    };
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        throwInTrigger = false;
        cursor.CancelRecord();
        const auto before = TableFiles();
        bool otherError = false;
        uint16_t code = 0;
        try {
            code = CodeOf(testCase.Change);
        } catch (const std::runtime_error&) {
            otherError = true;
        }
        EXPECT_EQ(code, testCase.Code);
        if (testCase.Code == 0) {
            EXPECT_TRUE(otherError);
        }
        cursor.CancelRecord();
        EXPECT_TRUE(TableFiles() == before) << "the table's files changed";
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), 120);
    }
    // The failed changes left nothing in the cache for a later change to write.
    throwInTrigger = false;
    auto last = Row(cursor, 121, "Last", 3);
    cursor.InsertRecord(last.data(), {.Reposition = true});
    cursor.CloseCursor(false);
    TDataCursor& check = OpenCursor("Grocery");
    EXPECT_EQ(check.Navigation().GetRecordCount(), 121);
    for (int32_t index = 0; index <= 2; ++index) {
        check.SelectIndexNumber(index);
        EXPECT_TRUE(check.Tree().VerifySubtree(check.Pages().GetRootPage(), nullptr, 121))
            << "index " << index;
    }
    EXPECT_EQ(check.Slots().GetRecordIdCounter(), 121);
}

TEST_F(RecordChangesTest, InsertModifyDeleteKeepEveryIndexAndReuseTheSlot) {
    TDataCursor& cursor = OpenCursor("Grocery");
    for (int32_t code = 1; code <= 30; ++code) {
        auto row = Row(cursor, code, "item " + std::to_string(code), code);
        cursor.InsertRecord(row.data(), {.Reposition = true});
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), code);
    }
    // Modify record 10: a new name, the RecordID in the image ignored.
    std::vector<uint8_t> key = Row(cursor, 10, "", 0);
    ASSERT_TRUE(cursor.Navigation().FindRecordByKey(key.data(), key.data()));
    auto edit = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), false), 0u);
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
    cursor.Fields().PutTableField(2, edit.data(), false, "ZUCCHINI");
    TDataCursor::SetRecordBufferID(edit.data(), 999);
    cursor.ModifyRecord(edit.data(), true);
    EXPECT_EQ(TDataCursor::GetRecordBufferID(cursor.GetCurrentRecordData()), 10u);
    EXPECT_EQ(cursor.EditLockedRecord(), 0);
    cursor.Navigation().SetIndexByName("ByName");
    auto probe = Row(cursor, 0, "zucchini", 0);
    ASSERT_TRUE(cursor.Navigation().FindRecordByKey(probe.data(), probe.data()));
    EXPECT_EQ(Int(cursor, 1), 10);
    // Delete record 5; the next insert takes its slot.
    cursor.SelectIndexNumber(0);
    key = Row(cursor, 5, "", 0);
    ASSERT_TRUE(cursor.Navigation().FindRecordByKey(key.data(), key.data()));
    auto seen = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(seen.data(), false), 0u);
    cursor.DeleteRecord(seen.data(), true);
    EXPECT_EQ(Int(cursor, 1), 6) << "the cursor lands on the next key";
    auto row = Row(cursor, 31, "item 31", 31);
    cursor.InsertRecord(row.data(), {.Reposition = true});
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 5);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 30);
    for (int32_t index = 0; index <= 2; ++index) {
        cursor.SelectIndexNumber(index);
        EXPECT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr, 30))
            << "index " << index;
    }
}

// A cursor that stays open across a rolled-back transaction shows the table
// as it was before the transaction: its walk and its index seeks at once, its
// count (a figure of the last refresh, as for other processes' changes) once
// refreshed.
TEST_F(RecordChangesTest, AnOpenCursorShowsTheTableAsItWasAfterARollback) {
    TDataCursor& cursor = OpenCursor("Grocery");
    for (int32_t code = 1; code <= 5; ++code) {
        auto row = Row(cursor, code, "item " + std::to_string(code), code);
        cursor.InsertRecord(row.data());
    }
    Database().StartTransaction();
    for (int32_t code = 6; code <= 8; ++code) {
        auto row = Row(cursor, code, "item " + std::to_string(code), code);
        cursor.InsertRecord(row.data(), {.Reposition = true});
    }
    std::vector<uint8_t> key = Row(cursor, 2, "", 0);
    ASSERT_TRUE(cursor.Navigation().FindRecordByKey(key.data(), key.data()));
    auto seen = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(seen.data(), false), 0u);
    cursor.DeleteRecord(seen.data(), true);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 7);
    Database().Rollback();

    std::vector<int32_t> codes;
    cursor.SelectIndexNumber(0);
    cursor.Navigation().GotoFirst();
    auto record = cursor.CreateRecordBuffer();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) codes.push_back(Int(cursor, 1));
    EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    key = Row(cursor, 7, "", 0);
    EXPECT_FALSE(cursor.Navigation().FindRecordByKey(key.data(), key.data()));
    cursor.ChangeDetection().RefreshCursor();
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 5);
    EXPECT_EQ(cursor.Table()->GetRecordCount(), 5);
}

// A failed insert goes to the trigger-error hook, whose answer decides: a retry runs it again (here
// after the hook moved the record to a free code), a fail passes the error on, an abort ends the
// insert silently. The hook is asked as well when it is set while an insert that began without any
// hook runs: here by the full-text filter, which the insert calls before the duplicate code, let
// through by the skipped check, fails it.
TEST_F(RecordChangesTest, AFailedInsertGoesToTheTriggerErrorHookSetBeforeOrWhileItRuns) {
    TCreateTableParams params;
    params.LocaleId = kEnglishUs;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 20)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[31] = IndexDef("", {2}, false);
    CreateTable("Notes", params);
    TDataCursor& cursor = OpenCursor("Notes");
    TDataEngine& engine = Database().Engine();
    struct THooksOff {
        TDataEngine& engine;
        ~THooksOff() {
            engine.SetTriggerErrorHook(nullptr);
            engine.SetTextIndexFilterHook(nullptr);
        }
    } hooksOff{engine};
    const auto row = [&cursor](int32_t code) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(record.data());
        cursor.Fields().PutTableField(1, record.data(), false, &code);
        cursor.Fields().PutTableField(2, record.data(), false, "apples and pears");
        return record;
    };
    auto first = row(1);
    cursor.InsertRecord(first.data(), {.Reposition = true});

    int32_t asked = 0;
    int32_t freeCode = 100;
    TTriggerErrorAction answer = TTriggerErrorAction::kFail;
    const TTriggerErrorHook hook = [&](TTriggerErrorKind kind, const TRecordEvent& event,
                                       TTriggerErrorAction& action, const std::exception&) {
        ++asked;
        EXPECT_EQ(kind, TTriggerErrorKind::kInsert);
        event.Cursor->Fields().PutTableField(1, event.Record, false, &freeCode);
        action = answer;
    };
    struct TCase {
        const char* name;
        bool setWhileRunning;
        TTriggerErrorAction answer;
        uint16_t error;  // the engine error that passes on, 0 for none
        bool aborted;
        int32_t records;  // after the insert
    };
    const TCase cases[] = {
        {"set before, retry", false, TTriggerErrorAction::kRetry, 0, false, 2},
        {"set before, fail", false, TTriggerErrorAction::kFail, kErrDuplicateKey, false, 2},
        {"set before, abort", false, TTriggerErrorAction::kAbort, 0, true, 2},
        {"set while it runs, retry", true, TTriggerErrorAction::kRetry, 0, false, 3},
        {"set while it runs, fail", true, TTriggerErrorAction::kFail, kErrDuplicateKey, false, 3},
        {"set while it runs, abort", true, TTriggerErrorAction::kAbort, 0, true, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        ++freeCode;
        answer = c.answer;
        if (c.setWhileRunning) {
            engine.SetTriggerErrorHook(nullptr);
            engine.SetTextIndexFilterHook(
                [&](std::string_view, std::string_view, std::string&) { engine.SetTriggerErrorHook(hook); });
        } else {
            engine.SetTriggerErrorHook(hook);
        }
        auto duplicate = row(1);
        bool aborted = false;
        uint16_t error = 0;
        try {
            error = CodeOf([&] {
                cursor.InsertRecord(duplicate.data(), {.Reposition = true, .SkipUniqueCheck = true});
            });
        } catch (const platform::EAbort&) {
            aborted = true;
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(aborted, c.aborted);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), c.records);
        engine.SetTextIndexFilterHook(nullptr);
    }
    // The retried inserts went in under the codes the hook gave them.
    std::vector<int32_t> codes;
    cursor.SelectIndexNumber(0);
    cursor.Navigation().GotoFirst();
    auto record = cursor.CreateRecordBuffer();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) codes.push_back(Int(cursor, 1));
    EXPECT_EQ(codes, (std::vector<int32_t>{1, 101, 104}));
}

// A run of a result's rows into a temporary table its cursor holds exclusively goes in as one change:
// the files must hold every byte the inserts one by one leave, and the cursor what they leave in it
// (current and new record, position, count), the images their record numbers. Cases: one row; rows
// for many leaves with equal and NULL values, in runs of one, seven and all; the primary index built
// from the bottom up or, in a table that holds rows already, by inserts; an autoinc column whose
// values the rows keep; and a table that is not temporary, which takes the run one by one.
TEST_F(RecordChangesTest, ARunOfInsertsLeavesWhatTheInsertsOneByOneLeave) {
    struct TRunCase {
        const char* name;
        int rows;
        int runRows;
        bool loaded;   // the primary index built from the bottom up (the table empty before)
        int inserted;  // rows inserted one by one into both tables before the run
        int freeEvery;  // of those, every freeEvery-th in key order is deleted before the run (0: none)
        bool temporary;
    };
    // The records are 112 bytes long: a run of more than 1170 writes its new records in more than one
    // piece, and more than 290 fill the record cache.
    const TRunCase cases[] = {
        {"one row", 1, 1, true, 0, 0, true},
        {"runs of one", 300, 1, true, 0, 0, true},
        {"runs of seven", 300, 7, true, 0, 0, true},
        {"one run", 300, 300, true, 0, 0, true},
        {"keys inserted into a table with rows", 300, 64, false, 120, 0, true},
        {"not temporary", 60, 60, true, 0, 0, false},
        {"runs longer than a write and the cache", 3000, 3000, true, 0, 0, true},
        {"freed slots taken before new ones", 3000, 500, false, 900, 4, true},
    };
    // Name, Val and RecordID key a result-like table on small pages, keys packed.
    TCreateTableParams params;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Name", kFieldTypeString, 24), FieldDef(2, "Val", kFieldTypeInteger),
                     FieldDef(3, "Amount", kFieldTypeFloat),
                     FieldDef(4, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc),
                     FieldDef(5, "Note", kFieldTypeString, 40)};
    params.Indexes[0] = IndexDef("", {1, 2, kRecordIdFieldNumber});
    params.Indexes[0].SetKeyFieldCount(3);
    params.Indexes[0].SetCompression(kKeyCompressionFull);
    int table = 0;
    for (const TRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDataCursor* cursors[2] = {};
        for (TDataCursor*& cursor : cursors) {
            cursor = &MakeCursor("Run" + std::to_string(++table));
            cursor->Options().Exclusive = true;
            cursor->Options().TemporaryTable = c.temporary;
            cursor->Options().SkipTriggers = true;
            TCreateTableParams made = params;
            cursor->CreateTable(made);
            cursor->OpenCursor();
            cursor->Table()->DataFile().SetClock([] { return 46000.25; });
        }
        // The rows, each with the key its batch builds (RecordID 0), in key order.
        std::vector<std::vector<uint8_t>> images;
        std::vector<std::vector<uint8_t>> keys;
        for (int i = 0; i < c.rows; ++i) {
            TDataCursor& cursor = *cursors[0];
            std::vector<uint8_t> image = cursor.CreateRecordBuffer();
            cursor.InitNewRecord(image.data());
            const std::string name = "A name all rows begin with " + std::to_string(i * 7 % 13);
            if (i % 9 != 0) cursor.Fields().PutTableField(1, image.data(), false, name.c_str());
            const int32_t val = i * 3 % 7;
            if (i % 5 != 0) cursor.Fields().PutTableField(2, image.data(), false, &val);
            const double amount = i * 0.5;
            cursor.Fields().PutTableField(3, image.data(), false, &amount);
            const int32_t serial = 1000 - i;
            cursor.Fields().PutTableField(4, image.data(), false, &serial);
            cursor.Fields().PutTableField(5, image.data(), false, ("note " + std::to_string(i)).c_str());
            TDataCursor::SetRecordBufferHash(image.data(), ComputeRecordHash(cursor, image.data()));
            std::vector<uint8_t> key(kMaxKeyLength, 0);
            cursor.BuildKey(image.data(), key.data());
            key.resize(cursor.GetKeyLength());
            images.push_back(image);
            keys.push_back(key);
        }
        std::vector<size_t> order(images.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });

        std::vector<std::vector<uint8_t>> filled[2];
        int freed[2] = {};
        for (int mode = 0; mode < 2; ++mode) {
            TDataCursor& cursor = *cursors[mode];
            std::vector<std::vector<uint8_t>> rows;
            std::vector<std::vector<uint8_t>> rowKeys;
            for (const size_t i : order) {
                rows.push_back(images[i]);
                rowKeys.push_back(keys[i]);
            }
            const size_t first = static_cast<size_t>(c.inserted);
            // Each row as the run gives it to an insert of its own.
            TInsertOptions insert{.KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = true};
            for (size_t i = 0; i < first; ++i) {
                insert.PrimaryKey = rowKeys[i].data();
                cursor.InsertRecord(rows[i].data(), insert);
            }
            if (c.freeEvery != 0) {
                // The free chain then holds slots all over the records inserted.
                std::vector<uint8_t> seen = cursor.CreateRecordBuffer();
                cursor.Navigation().GotoFirst();
                for (int at = 1; cursor.Navigation().GetNextRecord(seen.data()) == 0; ++at) {
                    if (at % c.freeEvery != 0) continue;
                    cursor.DeleteRecord(seen.data(), false);
                    ++freed[mode];
                }
            }
            std::optional<TIndexBulkLoad> load;
            if (c.loaded) load.emplace(cursor.Tree());
            insert.PrimaryKeyLoad = load ? &*load : nullptr;
            for (size_t at = first; at < rows.size(); at += static_cast<size_t>(c.runRows)) {
                const size_t count = std::min(static_cast<size_t>(c.runRows), rows.size() - at);
                if (mode == 0) {
                    for (size_t i = at; i < at + count; ++i) {
                        insert.PrimaryKey = rowKeys[i].data();
                        cursor.InsertRecord(rows[i].data(), insert);
                    }
                } else {
                    std::vector<uint8_t*> runImages;
                    std::vector<uint8_t*> runKeys;
                    for (size_t i = at; i < at + count; ++i) {
                        runImages.push_back(rows[i].data());
                        runKeys.push_back(rowKeys[i].data());
                    }
                    cursor.InsertRecordRun(runImages.data(), runKeys.data(), count, insert.PrimaryKeyLoad);
                }
            }
            if (load) load->Finish();
            filled[mode] = rows;
        }
        TDataCursor& oneByOne = *cursors[0];
        TDataCursor& run = *cursors[1];
        EXPECT_EQ(filled[1], filled[0]) << "the images' record numbers";
        if (c.freeEvery != 0) {
            EXPECT_GT(freed[1], 0);
            EXPECT_LT(freed[1], c.runRows) << "the first run takes every freed slot, then new ones";
        }
        EXPECT_EQ(freed[1], freed[0]);
        EXPECT_EQ(run.Navigation().GetRecordCount(), c.rows - freed[1]);
        EXPECT_EQ(run.Position().PhysicalRecord, oneByOne.Position().PhysicalRecord);
        const size_t length = oneByOne.GetRecordBufferLength();
        EXPECT_EQ(std::vector<uint8_t>(run.CurrentRecord(), run.CurrentRecord() + length),
                  std::vector<uint8_t>(oneByOne.CurrentRecord(), oneByOne.CurrentRecord() + length));
        EXPECT_EQ(std::vector<uint8_t>(run.NewRecord(), run.NewRecord() + length),
                  std::vector<uint8_t>(oneByOne.NewRecord(), oneByOne.NewRecord() + length));
        EXPECT_TRUE(run.Tree().VerifySubtree(run.Pages().GetRootPage(), nullptr, c.rows - freed[1]));
        for (TDataCursor* cursor : cursors)
            cursor->RecordChange().FlushTable({.Force = true, .DataChanged = true, .IndexChanged = true});
        const auto expectSameFile = [](const std::string& path, const std::string& expectedPath) {
            const TBytes bytes = ReadFileBytes(path);
            const TBytes expected = ReadFileBytes(expectedPath);
            const auto differs = std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
            EXPECT_TRUE(bytes == expected)
                << path << ": " << bytes.size() << " bytes, " << expected.size()
                << " expected, first difference at " << (differs.first - bytes.begin());
        };
        expectSameFile(run.Table()->DataFile().FileName(), oneByOne.Table()->DataFile().FileName());
        expectSameFile(run.Table()->IndexFile().FileName(), oneByOne.Table()->IndexFile().FileName());
    }
}

class TwoProcessChangesTest : public RecordChangesTest {
protected:
    void SetUp() override {
        RecordChangesTest::SetUp();
        for (TChildProcess* helper : {&first_, &second_}) {
            ASSERT_EQ(helper->Ask("open " + Folder().Path()), "ok");
        }
    }
    TChildProcess first_{CURSOR_HELPER};
    TChildProcess second_{CURSOR_HELPER};
};

TEST_F(TwoProcessChangesTest, TwoProcessesInsertingAtOnceKeepEveryIndexWhole) {
    // 10,000 each with KORVEL_STRESS_SCALE=5.
    const int32_t perProcess = Scaled(2000);
    first_.Send("post Grocery 1 " + std::to_string(perProcess));
    second_.Send("post Grocery " + std::to_string(perProcess + 1) + " " + std::to_string(perProcess));
    ASSERT_EQ(first_.Receive(), "ok");
    ASSERT_EQ(second_.Receive(), "ok");

    TDataCursor& cursor = OpenCursor("Grocery");
    const int32_t total = 2 * perProcess;
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), total);
    std::set<uint32_t> ids;
    cursor.Navigation().SwitchIndex(kRecordOrder);
    cursor.Navigation().GotoFirst();
    auto record = cursor.CreateRecordBuffer();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0)
        ids.insert(TDataCursor::GetRecordBufferID(record.data()));
    EXPECT_EQ(ids.size(), static_cast<size_t>(total)) << "RecordIDs are unique";
    for (int32_t index = 0; index <= 2; ++index) {
        SCOPED_TRACE(index);
        cursor.SelectIndexNumber(index);
        EXPECT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr, total));
        for (int32_t v = 1; v <= total; ++v) {
            const std::string name = (v % 2 == 0 ? "ITEM " : "item ") + std::to_string(v);
            auto probe = Row(cursor, v, name, v % 97);
            if (index == 2) TDataCursor::SetRecordBufferID(probe.data(), 0);
            if (index == 2) continue;  // descending Qty: many records share a key, checked by count below
            ASSERT_TRUE(cursor.Navigation().FindRecordByKey(probe.data(), probe.data())) << v;
            ASSERT_EQ(Int(cursor, 1), v);
        }
    }
    // Every record through the descending index: a full walk meets each code once.
    cursor.Navigation().SwitchIndex(2);
    cursor.Navigation().GotoFirst();
    std::set<int32_t> codes;
    int32_t lastQty = 1000;
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
        EXPECT_LE(Int(cursor, 3), lastQty);
        lastQty = Int(cursor, 3);
        codes.insert(Int(cursor, 1));
    }
    EXPECT_EQ(codes.size(), static_cast<size_t>(total));
}

// The other process changes the unindexed Note field, as a writer that keeps
// the indexes in step would.
TEST_F(TwoProcessChangesTest, AnEditFailsWith8708WhenAnotherProcessChangedTheRecord) {
    TDataCursor& cursor = OpenCursor("Grocery");
    for (int32_t code = 1; code <= 3; ++code) {
        auto row = Row(cursor, code, "item", code);
        cursor.InsertRecord(row.data());
    }
    for (TLockProtocol protocol : {kLockOptimistic, kLockPessimistic}) {
        SCOPED_TRACE(protocol == kLockOptimistic ? "optimistic" : "pessimistic");
        Session().SetLockProtocol(protocol);
        cursor.Navigation().GotoFirst();
        auto edit = cursor.CreateRecordBuffer();
        ASSERT_EQ(cursor.Navigation().GetNextRecord(edit.data()), 0u);
        const int32_t number = cursor.GetCurrentPhysicalRecord();
        if (protocol == kLockOptimistic) {
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
            ASSERT_EQ(first_.Ask("setfield Grocery " + std::to_string(number) + " 5 77"), "ok");
            const int32_t qty = 5;
            cursor.Fields().PutTableField(3, edit.data(), false, &qty);
            EXPECT_EQ(CodeOf([&] { cursor.ModifyRecord(edit.data(), true); }), kErrRecordChanged);
        } else {
            // The other process changes the record between the read and the
            // start of the edit: the edit refuses; once it holds the lock the
            // post goes through.
            ASSERT_EQ(first_.Ask("setfield Grocery " + std::to_string(number) + " 5 78"), "ok");
            EXPECT_EQ(CodeOf([&] { cursor.Navigation().GetCurrentRecord(edit.data(), true); }),
                      kErrRecordChanged);
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), false), 0u);
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
            const int32_t qty = 6;
            cursor.Fields().PutTableField(3, edit.data(), false, &qty);
            cursor.ModifyRecord(edit.data(), true);
            EXPECT_EQ(Int(cursor, 3), 6);
        }
        cursor.CancelRecord();
    }
    // A delete of a record changed since it was read.
    Session().SetLockProtocol(kLockOptimistic);
    cursor.Navigation().GotoFirst();
    auto seen = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetNextRecord(seen.data()), 0u);
    ASSERT_EQ(first_.Ask("setfield Grocery " + std::to_string(cursor.GetCurrentPhysicalRecord()) + " 5 79"),
              "ok");
    EXPECT_EQ(CodeOf([&] { cursor.DeleteRecord(seen.data(), true); }), kErrRecordChanged);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 3);
}

// An edit that gives a record the values it has is no change another process could see: the files keep
// every byte (the header's change counter and time stamp among them) and a reader keeps its cache. The
// next real change reaches that reader at once. Alone, and in a transaction as an SQL statement runs it.
TEST_F(TwoProcessChangesTest, AnEditThatKeepsEveryValueWritesNothingAndTheNextChangeIsSeenAtOnce) {
    TDataCursor& cursor = OpenCursor("Grocery");
    for (int32_t code = 1; code <= 3; ++code) {
        auto row = Row(cursor, code, "item " + std::to_string(code), code * 10);
        cursor.InsertRecord(row.data());
    }
    const auto modify = [&](bool transaction, const int32_t* qty) {
        auto edit = cursor.CreateRecordBuffer();
        ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), false), 0u);
        ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
        if (qty != nullptr) cursor.Fields().PutTableField(3, edit.data(), false, qty);
        if (transaction) Database().StartTransaction();
        cursor.ModifyRecord(edit.data(), true);
        if (transaction) Database().Commit(false, true);
    };
    int32_t qty = 20;
    for (const bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "alone");
        cursor.Navigation().SwitchIndex(0);
        std::vector<uint8_t> key = Row(cursor, 2, "", 0);
        ASSERT_TRUE(cursor.Navigation().FindRecordByKey(key.data(), key.data()));
        const std::string look = "look Grocery " + std::to_string(cursor.GetCurrentPhysicalRecord()) + " 3";
        // The reader's table is open and its cache current before the edits.
        first_.Ask(look);
        ASSERT_EQ(first_.Ask(look), "ok 0 " + std::to_string(qty));
        const auto before = TableFiles();

        modify(transaction, nullptr);
        EXPECT_EQ(TableFiles(), before);
        EXPECT_EQ(first_.Ask(look), "ok 0 " + std::to_string(qty));
        EXPECT_EQ(Int(cursor, 3), qty);

        ++qty;
        modify(transaction, &qty);
        EXPECT_NE(TableFiles(), before);
        EXPECT_EQ(first_.Ask(look), "ok 1 " + std::to_string(qty));
        EXPECT_EQ(Int(cursor, 3), qty);
    }
}

}  // namespace record_changes_test
