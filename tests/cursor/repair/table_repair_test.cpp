// Verify and repair of whole tables: a table of injected faults, each
// reported by verify with its exact lines while the files stay byte for
// byte as they were, then mended by repair so that a second verify finds
// nothing; a chain linking on past its last byte cut there; live records
// of a linked copy kept; duplicates of a unique index after a rebuild;
// deleted records brought back with their BLOBs, and a failed recovery
// that leaves the free-block chain whole; a repair failing part-way; a
// field of no known type refused with the files as they were; a negative
// record count refused at open until repair sets it;
// random damage that repair survives; damaged status bytes and values no
// writer leaves; random damage of every file, the lock file's too, after
// which the records agree with every read.
#include "engine/cursor/repair/table_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/formats/blob_file.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_seed.h"

namespace {

using namespace korvel;
using namespace testing_support;

constexpr int32_t kCode = 1;
constexpr int32_t kName = 2;
constexpr int32_t kMemo = 4;
constexpr int32_t kRows = 5;
// 64-byte blocks hold 46 data bytes: a 120-byte memo takes three blocks
// (46, 46 and 28 bytes).
constexpr size_t kMemoSize = 120;

// Code (integer, unique primary index), Name (string, index ByName that is
// not unique, and the text index), Serial (autoinc), Memo (BLOB).
TCreateTableParams TripTable() {
    TCreateTableParams params;
    params.BlobBlockSize = 64;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 20),
                     FieldDef(3, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc),
                     FieldDef(4, "Memo", kFieldTypeBlob, 0, kSubtypeMemo)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByName", {2}, false);
    params.SecondaryIndexCount = 1;
    params.Indexes[kTextIndexNumber] = IndexDef("", {2}, false);
    return params;
}

std::vector<uint8_t> MemoOf(int32_t code) {
    std::vector<uint8_t> memo(kMemoSize);
    for (size_t i = 0; i < memo.size(); ++i) memo[i] = static_cast<uint8_t>(code * 31 + i);
    return memo;
}

void CollectLine(void* data, std::string_view line) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(line);
}

// Inserts a Trip record: the code, a name shared by every third code, and
// the memo.
void InsertTrip(TDataCursor& cursor, int32_t code, const std::vector<uint8_t>& memo) {
    std::vector<uint8_t> row = cursor.CreateRecordBuffer();
    cursor.InitNewRecord(row.data());
    const std::string name = "Item " + std::to_string(code % 3);
    char text[21] = {};
    name.copy(text, 20);
    cursor.Fields().PutTableField(kCode, row.data(), false, &code);
    cursor.Fields().PutTableField(kName, row.data(), false, text);
    cursor.Blobs().OpenBlob(kMemo, row.data(), true, true, 2);
    cursor.Blobs().WriteBlob(kMemo, row.data(), true, static_cast<uint32_t>(memo.size()), memo.data(), 0);
    cursor.InsertRecord(row.data());
}

class TableRepairTest : public TCursorFixture {
protected:
    void SetUp() override {
        CreateTable("Trip", TripTable());
        TDataCursor& cursor = OpenCursor("Trip");
        for (int32_t code = 1; code <= kRows; ++code) InsertTrip(cursor, code, MemoOf(code));
        cursor.CloseCursor(false);
    }

    // Runs the change on the table held by an exclusive cursor, which then
    // writes it back as it closes.
    void Damage(const std::function<void(TDataCursor&)>& change) {
        TDataCursor& cursor = OpenCursor("Trip", true);
        change(cursor);
        cursor.CloseCursor(false);
    }
    static void EditRecord(TDataCursor& cursor, int32_t number, const std::function<void(uint8_t*)>& edit) {
        TRecord* record = nullptr;
        ASSERT_TRUE(cursor.Table()->ReadRecordBuffer(nullptr, number, false, 0, record));
        edit(record->Data());
        record->SetModified(true);
        cursor.Table()->ReleaseRecordBuffer(record);
    }
    static void EditBlock(TDataCursor& cursor, int32_t number, const std::function<void(TBlock&)>& edit) {
        TBlock* block = nullptr;
        ASSERT_TRUE(cursor.Table()->ReadBlobBlock(nullptr, number, false, block));
        edit(*block);
        cursor.Table()->ReleaseBlobBlock(block);
    }
    static size_t MemoOffset(TDataCursor& cursor) { return cursor.Fields().GetTableFieldDef(kMemo).Offset(); }
    // The blocks of a record's memo chain, first to last.
    static std::vector<int32_t> ChainOf(TDataCursor& cursor, int32_t number) {
        std::vector<int32_t> chain;
        int32_t first = 0;
        EditRecord(cursor, number, [&](uint8_t* data) { first = GetI32(data + MemoOffset(cursor) + 1); });
        for (int32_t block = first; block != 0 && chain.size() < 100;) {
            chain.push_back(block);
            EditBlock(cursor, block, [&](TBlock& b) { block = b.GetNextBlock(); });
        }
        return chain;
    }
    // The length of the free-block chain.
    static size_t FreeChainLength(TDataCursor& cursor) {
        size_t length = 0;
        const auto blocks = static_cast<int32_t>(cursor.Table()->GetAllocatedBlocks());
        for (int32_t block = cursor.Slots().GetFreeBlobBlock();
             block >= 1 && block <= blocks && length < 1000;) {
            ++length;
            EditBlock(cursor, block, [&](TBlock& b) { block = b.GetNextBlock(); });
        }
        return length;
    }

    // The lines of a verify or repair pass, start and end lines checked and
    // left out, and its result.
    std::vector<std::string> Run(const TRepairOptions& options, bool& result) {
        std::vector<std::string> lines;
        TDataCursor& cursor = MakeCursor("Trip");
        cursor.Options().Exclusive = true;
        cursor.SetLogHandler(&lines, CollectLine);
        result = VerifyAndRepairTable(cursor, options);
        const std::string mode = options.VerifyOnly ? "Verification of table Trip " : "Repair of table Trip ";
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() < 2) return lines;
        EXPECT_EQ(lines.front().rfind(mode + "started at ", 0), 0u) << lines.front();
        EXPECT_EQ(lines.back().rfind(mode + "completed at ", 0), 0u) << lines.back();
        EXPECT_FALSE(cursor.Active());
        return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    }
    std::vector<std::string> Verify(bool& result) { return Run({.VerifyOnly = true}, result); }
    std::vector<std::string> Repair(bool& result) { return Run({}, result); }

    std::map<std::string, TBytes> TableFiles() { return ReadTableFiles(Folder().Path(), "Trip"); }

    void RestoreFiles(const std::map<std::string, TBytes>& files) {
        for (const auto& [name, content] : files) WriteFileBytes(Folder().Path() + "/" + name, content);
    }

    // Every record by Code: its memo value; checks the walk sees kRows - missing.
    std::map<int32_t, std::vector<uint8_t>> ReadAll() {
        std::map<int32_t, std::vector<uint8_t>> values;
        TDataCursor& cursor = OpenCursor("Trip");
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(row.data()) == 0) {
            int32_t code = 0;
            bool isNull = false;
            cursor.Fields().GetTableField(kCode, row.data(), isNull, &code);
            const int32_t size = cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 1);
            std::vector<uint8_t> value(static_cast<size_t>(size));
            cursor.Blobs().ReadBlob(kMemo, row.data(), true, static_cast<uint32_t>(size), value.data(), 0);
            cursor.Blobs().FreeBlob(kMemo, row.data(), true);
            values[code] = value;
        }
        cursor.CloseCursor(false);
        return values;
    }
};

std::string At(int32_t number) {
    return std::to_string(number) + " (logical record ID of " + std::to_string(number) + ")";
}

TEST_F(TableRepairTest, CleanTableGivesOnlyItsStartAndEndLines) {
    bool result = false;
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_TRUE(result);
    EXPECT_TRUE(Repair(result).empty());
    EXPECT_TRUE(result);
    // A record deleted through a cursor leaves a slot that is sound too:
    // its BLOB went to the free chain and the slot names no block.
    Damage([](TDataCursor& c) {
        c.Navigation().SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.Navigation().GotoFirst();
        ASSERT_EQ(c.Navigation().GetNextRecord(row.data()), 0);
        c.DeleteRecord(row.data(), false);
    });
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_TRUE(result);
}

TEST_F(TableRepairTest, VerifyReportsEachInjectedFaultUnchangedAndRepairMendsIt) {
    const std::string indexesInvalid = "Indexes do not match record data and are invalid";
    const std::string countWrong = "Invalid total record count of 5";
    const std::string dropped = ", error fixed but physical record deleted";
    struct TCase {
        const char* Name;
        std::function<void(TDataCursor&)> Inject;
        std::vector<std::string> Lines;         // the verify lines; a repair adds its suffixes
        std::vector<std::string> Dropped = {};  // lines whose repair form drops the record
        size_t Rows = kRows;                    // records read after the repair
    };
    const auto fieldBytes = [](TDataCursor& c, int32_t field, uint8_t* d) {
        return d + c.Fields().GetTableFieldDef(field).Offset();
    };
    const std::vector<TCase> cases = {
        {"duplicate RecordID",
         [](TDataCursor& c) { EditRecord(c, 3, [](uint8_t* d) { PutU32(d + kRecordIdOffset, 2); }); },
         // ByName keys end in the RecordID: the key of the new one is missing.
         {"Record ID 2 for physical record # 3 is invalid", indexesInvalid}},
        {"wrong hash",
         [](TDataCursor& c) { EditRecord(c, 2, [](uint8_t* d) { d[kRecordHashOffset] ^= 0x5A; }); },
         {"Checksum for physical record # " + At(2) + " is invalid and the data is most likely corrupted"}},
        {"BLOB loop",
         [](TDataCursor& c) {
             const auto chain = ChainOf(c, 1);
             EditBlock(c, chain[2], [&](TBlock& b) { b.SetNextBlock(chain[0]); });
         },
         {"Recursive intra-block pointer in BLOB file for physical record # " + At(1)}},
        {"BLOB size mismatch",
         [](TDataCursor& c) { EditBlock(c, ChainOf(c, 2)[0], [](TBlock& b) { b.SetBlobSize(130); }); },
         {"BLOB size mismatch in BLOB file for physical record # " + At(2)}},
        {"bad next link",
         [](TDataCursor& c) { EditBlock(c, ChainOf(c, 3)[1], [](TBlock& b) { b.SetNextBlock(9999); }); },
         // The chain cut after two blocks holds 92 of the 120 bytes.
         {"Invalid intra-block pointer in BLOB file for physical record # " + At(3),
          "BLOB size mismatch in BLOB file for physical record # " + At(3)}},
        {"wrong stamp",
         [](TDataCursor& c) {
             EditRecord(c, 4, [&](uint8_t* d) {
                 PutI32(d + MemoOffset(c) + 5, GetI32(d + MemoOffset(c) + 5) + 77);
             });
         },
         {"Invalid BLOB offset in BLOB file for physical record # " + At(4)}},
        {"lost index key",
         [](TDataCursor& c) {
             c.Navigation().SwitchIndex(1);
             std::vector<uint8_t> row = c.CreateRecordBuffer();
             c.Navigation().GotoFirst();
             ASSERT_EQ(c.Navigation().GetNextRecord(row.data()), 0);
             std::vector<uint8_t> key(kMaxKeyLength, 0);
             c.BuildKey(row.data(), key.data());
             c.Tree().RemoveKey(key.data());
         },
         {indexesInvalid}},
        {"lost text-index key",
         [](TDataCursor& c) {
             c.SelectIndexNumber(kTextIndexNumber);
             std::array<uint8_t, kTextIndexKeyLength> key{};
             TTextIndex::BuildTextIndexKey(c.LocaleId(), kName, "Item", 1, key.data());
             c.Tree().RemoveKey(key.data());
         },
         {indexesInvalid}},
        {"RecordID counter below the largest RecordID",
         [](TDataCursor& c) { c.Slots().SetRecordIdCounter(3); },
         {"Invalid next available record ID of 3"}},
        {"wrong record count",
         [](TDataCursor& c) { c.Slots().SetRecordCount(7); },
         {"Invalid total record count of 7"}},
        {"deleted record that still holds a BLOB",
         [](TDataCursor& c) {
             c.Navigation().SwitchIndex(0);
             std::vector<uint8_t> row = c.CreateRecordBuffer();
             c.Navigation().GotoLast();
             ASSERT_EQ(c.Navigation().GetPriorRecord(row.data()), 0);
             int32_t first = 0;
             EditRecord(c, 5, [&](uint8_t* d) { first = GetI32(d + MemoOffset(c) + 1); });
             c.DeleteRecord(row.data(), false);
             // The deleted slot names its first block again, as if the
             // delete had not emptied the field.
             EditRecord(c, 5, [&](uint8_t* d) { PutI32(d + MemoOffset(c) + 1, first); });
         },
         {"Invalid BLOB offset into BLOB file for physical record # " + At(5)},
         {},
         kRows - 1},
        // Reads take every status but 1 for a live record; only 0 and the 3
        // of a linked copy are written. Any other is damage, and the record
        // counts as deleted.
        {"damaged status",
         [](TDataCursor& c) { EditRecord(c, 2, [](uint8_t* d) { d[kRecordStatusOffset] = 0x41; }); },
         // As a deleted record it names no BLOB: its reference is cleared.
         {"Invalid status 65 for physical record # " + At(2),
          "Invalid BLOB offset into BLOB file for physical record # " + At(2), indexesInvalid, countWrong},
         {"Invalid status 65 for physical record # " + At(2)},
         kRows - 1},
        // Values no writer leaves are not kept under a fresh checksum.
        {"null byte neither 0 nor 1",
         [&](TDataCursor& c) { EditRecord(c, 3, [&](uint8_t* d) { fieldBytes(c, kCode, d)[0] = 2; }); },
         {"Invalid value for field Code in physical record # " + At(3), indexesInvalid, countWrong},
         {"Invalid value for field Code in physical record # " + At(3)},
         kRows - 1},
        {"string without its end, under a matching checksum",
         [&](TDataCursor& c) {
             EditRecord(c, 4, [&](uint8_t* d) {
                 std::memset(fieldBytes(c, kName, d) + 1, 'x',
                             c.Fields().GetTableFieldDef(kName).PhysicalSize());
                 c.SetRecordBufferHash(d, ComputeRecordHash(c, d));
             });
         },
         {"Invalid value for field Name in physical record # " + At(4), indexesInvalid, countWrong},
         {"Invalid value for field Name in physical record # " + At(4)},
         kRows - 1},
        // A BLOB's null byte is mended: the value is judged by its chain.
        {"BLOB null byte neither 0 nor 1",
         [&](TDataCursor& c) { EditRecord(c, 5, [&](uint8_t* d) { fieldBytes(c, kMemo, d)[0] = 9; }); },
         {"Invalid BLOB offset into BLOB file for physical record # " + At(5)}},
    };
    const auto pristine = TableFiles();
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        RestoreFiles(pristine);
        Damage(testCase.Inject);

        const auto before = TableFiles();
        bool result = true;
        EXPECT_EQ(Verify(result), testCase.Lines);
        EXPECT_FALSE(result);
        EXPECT_TRUE(TableFiles() == before) << "verify changed the files";
        // Run twice, verify says the same.
        EXPECT_EQ(Verify(result), testCase.Lines);

        // Each line in its repair form; the indexes are fixed after the
        // record pass, before the counters are.
        const bool rebuilt =
            std::find(testCase.Lines.begin(), testCase.Lines.end(), indexesInvalid) != testCase.Lines.end();
        std::vector<std::string> repaired;
        for (const std::string& line : testCase.Lines) {
            if (line == countWrong && rebuilt) repaired.push_back("Invalid indexes fixed");
            const bool drops =
                std::find(testCase.Dropped.begin(), testCase.Dropped.end(), line) != testCase.Dropped.end();
            repaired.push_back(line == indexesInvalid ? line + ", starting to fix indexes"
                               : drops                ? line + dropped
                                                      : line + ", error fixed");
        }
        if (rebuilt &&
            std::find(testCase.Lines.begin(), testCase.Lines.end(), countWrong) == testCase.Lines.end())
            repaired.push_back("Invalid indexes fixed");
        EXPECT_EQ(Repair(result), repaired);
        EXPECT_FALSE(result);
        EXPECT_TRUE(Verify(result).empty());
        EXPECT_TRUE(result);
        // Every live record is reached through the primary index.
        EXPECT_EQ(ReadAll().size(), testCase.Rows);
    }
}

// A record count below 0 would hide every record from COUNT(*) and from the ranges of the cursors
// while a scan still finds each: the open refuses the header as damaged, verify reports the count
// and repair sets it to the records there are, after which the table opens with all of them.
TEST_F(TableRepairTest, ANegativeRecordCountIsRefusedAtOpenUntilRepaired) {
    Damage([](TDataCursor& c) { c.Slots().SetRecordCount(-3); });
    EXPECT_EQ(CodeOf([&] { OpenCursor("Trip"); }), kErrHeaderCorrupt);
    bool result = true;
    EXPECT_EQ(Verify(result), std::vector<std::string>{"Invalid total record count of -3"});
    EXPECT_FALSE(result);
    EXPECT_EQ(CodeOf([&] { OpenCursor("Trip"); }), kErrHeaderCorrupt) << "verify mends nothing";
    EXPECT_EQ(Repair(result), std::vector<std::string>{"Invalid total record count of -3, error fixed"});
    TDataCursor& cursor = OpenCursor("Trip");
    EXPECT_EQ(cursor.Table()->GetRecordCount(), kRows);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), kRows);
    cursor.CloseCursor(false);
    EXPECT_EQ(ReadAll().size(), static_cast<size_t>(kRows));
}

// A record count above the slots the file holds would answer COUNT(*) with records no scan finds:
// the open refuses it as it refuses a negative one, from one past the slots in use to far beyond.
TEST_F(TableRepairTest, ARecordCountAboveTheSlotsIsRefusedAtOpenUntilRepaired) {
    const auto pristine = TableFiles();
    for (const int32_t count : {kRows + 1, 259}) {
        SCOPED_TRACE(count);
        RestoreFiles(pristine);
        Damage([count](TDataCursor& c) { c.Slots().SetRecordCount(count); });
        EXPECT_EQ(CodeOf([&] { OpenCursor("Trip"); }), kErrHeaderCorrupt);
        const std::string line = "Invalid total record count of " + std::to_string(count);
        bool result = true;
        EXPECT_EQ(Verify(result), std::vector<std::string>{line});
        EXPECT_EQ(CodeOf([&] { OpenCursor("Trip"); }), kErrHeaderCorrupt) << "verify mends nothing";
        EXPECT_EQ(Repair(result), std::vector<std::string>{line + ", error fixed"});
        TDataCursor& cursor = OpenCursor("Trip");
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), kRows);
        cursor.CloseCursor(false);
        EXPECT_EQ(ReadAll().size(), static_cast<size_t>(kRows));
    }
    // A count at the slots in use, with a slot freed, is no damage the open can see: it opens, and
    // verify reports it.
    RestoreFiles(pristine);
    Damage([](TDataCursor& c) {
        c.Navigation().SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.Navigation().GotoFirst();
        ASSERT_EQ(c.Navigation().GetNextRecord(row.data()), 0);
        c.DeleteRecord(row.data(), false);
        c.Slots().SetRecordCount(kRows);
    });
    EXPECT_EQ(CodeOf([&] { OpenCursor("Trip").CloseCursor(false); }), 0);
    bool result = true;
    EXPECT_EQ(Verify(result), std::vector<std::string>{"Invalid total record count of 5"});
}

TEST_F(TableRepairTest, RestampingTakesNoBlockFromAnotherRecordsChain) {
    // Record 3's chain runs on into record 2's last block.
    Damage([](TDataCursor& c) {
        const auto chain2 = ChainOf(c, 2);
        EditBlock(c, ChainOf(c, 3)[1], [&](TBlock& b) { b.SetNextBlock(chain2[2]); });
    });
    bool result = true;
    EXPECT_EQ(Run({.RestampBlobs = true}, result),
              (std::vector<std::string>{
                  "Invalid intra-block pointer in BLOB file for physical record # " + At(3) + ", error fixed",
                  "BLOB size mismatch in BLOB file for physical record # " + At(3) + ", error fixed"}));
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_EQ(ReadAll().at(2), MemoOf(2));
}

// A chain whose block holding the value's last bytes links on into the
// chain of a record walked after it ends at that block, with or without
// re-stamping: its size stays, and the other record keeps its block.
TEST_F(TableRepairTest, AChainLinkingOnPastItsLastByteEndsThere) {
    Damage([](TDataCursor& c) {
        const auto chain4 = ChainOf(c, 4);
        EditBlock(c, ChainOf(c, 3)[2], [&](TBlock& b) { b.SetNextBlock(chain4[2]); });
    });
    const auto damaged = TableFiles();
    const std::string line = "Invalid intra-block pointer in BLOB file for physical record # " + At(3);
    for (const bool restamp : {false, true}) {
        SCOPED_TRACE(restamp ? "re-stamping" : "keeping stamps");
        RestoreFiles(damaged);
        bool result = true;
        EXPECT_EQ(Run({.VerifyOnly = true, .RestampBlobs = restamp}, result), std::vector<std::string>{line});
        EXPECT_FALSE(result);
        EXPECT_EQ(Run({.RestampBlobs = restamp}, result), std::vector<std::string>{line + ", error fixed"});
        EXPECT_TRUE(Verify(result).empty());
        EXPECT_TRUE(result);
        const auto values = ReadAll();
        EXPECT_EQ(values.at(3), MemoOf(3));
        EXPECT_EQ(values.at(4), MemoOf(4));
    }
}

TEST_F(TableRepairTest, OnlyStatusOneIsADeletedRecord) {
    // A linked copy writes its live records with status 3: repair must not
    // free them.
    Damage([](TDataCursor& c) { EditRecord(c, 2, [](uint8_t* d) { d[kRecordStatusOffset] = 3; }); });
    bool result = false;
    EXPECT_TRUE(Repair(result).empty());
    EXPECT_TRUE(result);
    const auto values = ReadAll();
    ASSERT_EQ(values.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(values.at(2), MemoOf(2));
}

TEST_F(TableRepairTest, RebuildDeletesTheLaterDuplicateOfAUniqueKey) {
    Damage([](TDataCursor& c) {
        EditRecord(c, 4, [&](uint8_t* d) {
            PutI32(d + c.Fields().GetTableFieldDef(kCode).Offset() + 1, 2);
            c.SetRecordBufferHash(d, ComputeRecordHash(c, d));
        });
    });
    bool result = true;
    EXPECT_EQ(Repair(result), (std::vector<std::string>{
                                  "Indexes do not match record data and are invalid, starting to fix indexes",
                                  "Error rebuilding index keys for physical record # " + At(4) +
                                      ", error fixed but physical record deleted",
                                  "Invalid indexes fixed", "Invalid total record count of 5, error fixed"}));
    EXPECT_FALSE(result);
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_TRUE(result);
    const auto values = ReadAll();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values.at(2), MemoOf(2));
}

TEST_F(TableRepairTest, RecoverDeletedBringsRecordsBackWithTheirBlobs) {
    size_t freeBefore = 0;
    Damage([&](TDataCursor& c) {
        c.Navigation().SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.Navigation().GotoFirst();
        for (int32_t code = 1; code <= 3; ++code) ASSERT_EQ(c.Navigation().GetNextRecord(row.data()), 0);
        c.DeleteRecord(row.data(), false);
        freeBefore = FreeChainLength(c);
    });
    ASSERT_EQ(freeBefore, 3u);
    ASSERT_EQ(ReadAll().count(3), 0u);
    bool result = false;
    EXPECT_EQ(Run({.RecoverDeleted = true}, result),
              std::vector<std::string>{"Record count adjusted to reflect undeleted records"});
    EXPECT_TRUE(result);
    EXPECT_TRUE(Verify(result).empty());
    const auto values = ReadAll();
    ASSERT_EQ(values.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(values.at(3), MemoOf(3));
    Damage([&](TDataCursor& c) { EXPECT_EQ(FreeChainLength(c), 0u); });
}

TEST_F(TableRepairTest, FailedRecoveryLeavesTheFreeChainWhole) {
    size_t freeBefore = 0;
    Damage([&](TDataCursor& c) {
        c.Navigation().SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.Navigation().GotoFirst();
        ASSERT_EQ(c.Navigation().GetNextRecord(row.data()), 0);
        const auto chain = ChainOf(c, 1);
        c.DeleteRecord(row.data(), false);
        // The middle block of the freed BLOB was taken by something else.
        EditBlock(c, chain[1], [](TBlock& b) { b.SetBlobStamp(b.GetBlobStamp() + 1000); });
        freeBefore = FreeChainLength(c);
    });
    ASSERT_EQ(freeBefore, 3u);
    bool result = false;
    EXPECT_EQ(
        Run({.RecoverDeleted = true}, result),
        (std::vector<std::string>{"Could not recover BLOB data for field Memo in physical record # " + At(1),
                                  "Record count adjusted to reflect undeleted records"}));
    Damage([&](TDataCursor& c) { EXPECT_EQ(FreeChainLength(c), freeBefore); });
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_TRUE(result);
    const auto values = ReadAll();
    ASSERT_EQ(values.size(), static_cast<size_t>(kRows));
    EXPECT_TRUE(values.at(1).empty());
}

TEST_F(TableRepairTest, RepairFailingPartWayLeavesTheFilesAsTheyWere) {
    Damage([](TDataCursor& c) {
        EditRecord(c, 2, [](uint8_t* d) { d[kRecordHashOffset] ^= 0x5A; });
        c.Slots().SetRecordCount(9);
        EditRecord(c, 3, [](uint8_t* d) { PutU32(d + kRecordIdOffset, 2); });
    });
    bool result = true;
    const std::vector<std::string> found = Verify(result);
    const auto before = TableFiles();
    // The handler fails once the record pass has mended records and the
    // index rebuild is about to start.
    TDataCursor& cursor = MakeCursor("Trip");
    cursor.Options().Exclusive = true;
    cursor.SetLogHandler(nullptr, [](void*, std::string_view line) {
        if (line.starts_with("Indexes do not match")) throw std::runtime_error("stopped");
    });
    EXPECT_THROW(VerifyAndRepairTable(cursor, {}), std::runtime_error);
    EXPECT_FALSE(cursor.Active());
    EXPECT_TRUE(TableFiles() == before) << "the files were put back";
    std::map<std::string, TBytes> all;
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path()))
        all[entry.path().filename()];
    EXPECT_EQ(all.size(), before.size() + 1)
        << "no copy left beside the table (the lock file is the other one)";
    EXPECT_EQ(Verify(result), found);
}

// A type byte of the memo field that names no type: verify reports it;
// repair refuses, before any record is judged by the layout such a field
// would give, and leaves the files as they were, every record in them.
TEST_F(TableRepairTest, AFieldOfNoKnownTypeIsRefusedWithTheFilesAsTheyWere) {
    const auto pristine = TableFiles();
    const size_t memoType = 512 + 768 * (kMemo - 1) + 164;
    for (const uint8_t code : {uint8_t{0}, uint8_t{13}, uint8_t{206}}) {
        SCOPED_TRACE("type code " + std::to_string(code));
        auto files = pristine;
        files.at("Trip.dat")[memoType] = code;
        RestoreFiles(files);
        bool result = true;
        const std::vector<std::string> found = Verify(result);
        EXPECT_FALSE(result);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), "Invalid field data type (Unknown) for field Memo in table header");
        TDataCursor& cursor = MakeCursor("Trip");
        cursor.Options().Exclusive = true;
        EXPECT_EQ(CodeOf([&] { VerifyAndRepairTable(cursor, {}); }), kErrHeaderCorrupt);
        EXPECT_FALSE(cursor.Active());
        EXPECT_TRUE(TableFiles() == files) << "the files were put back";
        RestoreFiles(pristine);
        EXPECT_EQ(ReadAll().size(), static_cast<size_t>(kRows));
    }
}

TEST_F(TableRepairTest, GuardsRefuseBeforeTheTableIsTouched) {
    bool result = false;
    TDataCursor& shared = MakeCursor("Trip");
    EXPECT_EQ(CodeOf([&] { result = VerifyAndRepairTable(shared, {.VerifyOnly = true}); }),
              kErrNeedExclusive);
    TDataCursor& open = OpenCursor("Trip", true);
    EXPECT_EQ(CodeOf([&] { result = VerifyAndRepairTable(open, {.VerifyOnly = true}); }), kErrTableInUse);
}

// Random byte flips and cuts of a valid table: verify reads them without
// changing a byte; repair never crashes; it either says it cannot (an
// engine error, the files as they were) or leaves a table that opens and
// verifies clean. KORVEL_REPAIR_ROUNDS sets the number of rounds;
// KORVEL_TEST_SEED replays a run.
TEST_F(TableRepairTest, RandomDamageIsRepairedOrRefused) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* roundsText = std::getenv("KORVEL_REPAIR_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 150;
    // KORVEL_REPAIR_FROM skips the rounds before it (their damage is drawn
    // all the same), to replay one round.
    const char* fromText = std::getenv("KORVEL_REPAIR_FROM");
    const int firstRound = fromText != nullptr ? std::atoi(fromText) : 0;
    std::mt19937 random(seed);
    const auto original = TableFiles();
    int repaired = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // One file damaged per round.
        auto files = original;
        auto it = std::next(files.begin(), static_cast<ptrdiff_t>(random() % files.size()));
        // The rollback journal lies empty beside the table: the next file.
        if (it->second.empty() && ++it == files.end()) it = files.begin();
        TBytes& bytes = it->second;
        if (random() % 4 == 0) {
            bytes.resize(random() % bytes.size());
        } else {
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        if (round < firstRound) continue;
        RestoreFiles(files);
        const auto damaged = TableFiles();

        // Cursors of their own per round, freed before the next.
        const auto cursorOn = [this](std::vector<std::string>* lines) {
            auto cursor = std::make_unique<TDataCursor>(Database());
            cursor->SetTableName("Trip");
            cursor->Options().Exclusive = lines != nullptr;
            if (lines != nullptr) cursor->SetLogHandler(lines, CollectLine);
            return cursor;
        };
        // Verify reads the damage as it is and writes nothing, whatever it finds.
        std::vector<std::string> found;
        CodeOf([&] { VerifyAndRepairTable(*cursorOn(&found), {.VerifyOnly = true}); });
        EXPECT_TRUE(TableFiles() == damaged) << "verify changed the files";
        std::vector<std::string> lines;
        if (CodeOf([&] { VerifyAndRepairTable(*cursorOn(&lines), {}); }) != 0) {
            EXPECT_TRUE(TableFiles() == damaged) << "a refused repair put the files back";
            continue;
        }
        ++repaired;
        const std::string repairLines = ::testing::PrintToString(lines);
        std::vector<std::string> verifyLines;
        EXPECT_TRUE(VerifyAndRepairTable(*cursorOn(&verifyLines), {.VerifyOnly = true})) << repairLines;
        EXPECT_EQ(verifyLines.size(), 2u)
            << (verifyLines.size() > 2 ? verifyLines[1] : "") << " after " << repairLines;
        const auto reader = cursorOn(nullptr);
        EXPECT_EQ(MessageOf([&] {
                      reader->OpenCursor();
                      WalkForward(*reader);
                      reader->CloseCursor(false);
                  }),
                  "")
            << it->first << " after " << repairLines;
    }
    if (firstRound == 0) {
        EXPECT_GT(repaired, 0);
    }
}

// Random damage of each of a table's files and of the folder's lock file,
// each round opened afresh as a new process opens the folder. A damaged lock
// file that nobody holds is rebuilt, never leaving the folder read-only.
// Whatever repair leaves, the records agree with each other: verify finds
// nothing, and the record count (what COUNT(*) answers) is the number of
// records a full read meets in record order and in every index order, the
// same records each time, each read whole with its memo.
// KORVEL_REPAIR_ROUNDS sets the number of rounds; KORVEL_TEST_SEED replays a
// run.
class RepairAfterDamageTest : public ::testing::Test {
protected:
    static constexpr int32_t kDamageRows = 40;

    void SetUp() override {
        engine_.Start("korvel.lck");
        TDataSession session(engine_);
        TDataDirectory& database = session.OpenDatabase("Shop", folder_.Path(), false);
        TDataCursor cursor(database);
        cursor.SetTableName("Trip");
        cursor.Options().Exclusive = true;
        TCreateTableParams params = TripTable();
        cursor.CreateTable(params);
        cursor.OpenCursor();
        // Memos of one to four blocks; every fifth record deleted again, so
        // that free record slots and free blocks lie among the live ones.
        for (int32_t code = 1; code <= kDamageRows; ++code) {
            std::vector<uint8_t> memo = MemoOf(code);
            memo.resize(static_cast<size_t>(20 + code * 37 % 160));
            InsertTrip(cursor, code, memo);
        }
        cursor.Navigation().SwitchIndex(0);
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(row.data()) == 0) {
            int32_t code = 0;
            bool isNull = false;
            cursor.Fields().GetTableField(kCode, row.data(), isNull, &code);
            if (code % 5 == 0) cursor.DeleteRecord(row.data(), false);
        }
        cursor.CloseCursor(false);
    }

    std::map<std::string, TBytes> Files() {
        auto files = ReadTableFiles(folder_.Path(), "Trip");
        files["korvel.lck"] = ReadFileBytes(folder_ / "korvel.lck");
        return files;
    }

    // Runs a verify or repair pass on a cursor of its own; its engine error
    // code, 0 when it ran. The lines and the result go to the caller.
    static uint16_t Pass(TDataDirectory& database, bool verifyOnly, std::vector<std::string>& lines,
                         bool& result) {
        TDataCursor cursor(database);
        cursor.SetTableName("Trip");
        cursor.Options().Exclusive = true;
        cursor.SetLogHandler(&lines, CollectLine);
        return CodeOf([&] { result = VerifyAndRepairTable(cursor, {.VerifyOnly = verifyOnly}); });
    }

    // The RecordIDs a full read meets in the cursor's order, reading every
    // field and the whole memo of each record.
    static std::vector<uint32_t> ReadWhole(TDataCursor& cursor) {
        std::vector<uint32_t> ids;
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(row.data()) == 0) {
            ids.push_back(TDataCursor::GetRecordBufferID(row.data()));
            std::vector<uint8_t> value(cursor.Table()->GetRecordLength());
            bool isNull = false;
            for (int32_t field : {kCode, kName, 3})
                cursor.Fields().GetTableField(field, row.data(), isNull, value.data());
            const int32_t size = cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 1);
            std::vector<uint8_t> memo(static_cast<size_t>(size));
            cursor.Blobs().ReadBlob(kMemo, row.data(), true, static_cast<uint32_t>(size), memo.data(), 0);
            cursor.Blobs().FreeBlob(kMemo, row.data(), true);
        }
        return ids;
    }

    TTempFolder folder_;
    TDataEngine engine_;
};

TEST_F(RepairAfterDamageTest, RepairLeavesRecordsThatEveryReadAgreesOn) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* roundsText = std::getenv("KORVEL_REPAIR_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 60;
    std::mt19937 random(seed);
    const auto original = Files();
    const TBytes& data = original.at("Trip.dat");
    const size_t recordLength = GetU16(data.data() + 45);
    const size_t recordsStart = 512 + 768 * size_t{GetU16(data.data() + 47)};
    const std::array<std::string, 4> targets = {"Trip.dat", "Trip.idx", "Trip.blb", "korvel.lck"};
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string& target = targets[static_cast<size_t>(round) % targets.size()];
        SCOPED_TRACE(target);
        auto files = original;
        TBytes& bytes = files.at(target);
        const uint32_t kind = random() % 4;
        // Flips land anywhere, or in the record file only among its records.
        size_t from = 0;
        if (kind == 0 && target != "korvel.lck") {
            bytes.resize(random() % bytes.size());
        } else if (kind == 1 && target == "Trip.dat") {
            // The status byte of a record slot: reads take any but 1 for live.
            const size_t slots = (bytes.size() - recordsStart) / recordLength;
            bytes[recordsStart + random() % slots * recordLength] = static_cast<uint8_t>(random() % 256);
        } else {
            if (kind == 2 && target == "Trip.dat") from = recordsStart;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[from + random() % (bytes.size() - from)] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        for (const auto& [name, content] : files) WriteFileBytes(folder_ / name, content);

        // A session per round: the lock file is opened as a new process opens it.
        TDataSession session(engine_);
        TDataDirectory* opened = nullptr;
        ASSERT_EQ(MessageOf([&] { opened = &session.OpenDatabase("Shop", folder_.Path(), false); }), "");
        TDataDirectory& database = *opened;
        ASSERT_FALSE(database.LockingDisabled()) << "the folder stays writable";

        const auto damaged = ReadTableFiles(folder_.Path(), "Trip");
        std::vector<std::string> found;
        bool result = false;
        Pass(database, true, found, result);
        EXPECT_TRUE(ReadTableFiles(folder_.Path(), "Trip") == damaged) << "verify changed the files";
        std::vector<std::string> lines;
        if (Pass(database, false, lines, result) != 0) {
            EXPECT_NE(target, "korvel.lck") << "an undamaged table is repaired";
            EXPECT_TRUE(ReadTableFiles(folder_.Path(), "Trip") == damaged)
                << "a refused repair put the files back";
            ++refused;
            continue;
        }
        const std::string repairLines = ::testing::PrintToString(lines);
        std::vector<std::string> verifyLines;
        EXPECT_EQ(Pass(database, true, verifyLines, result), 0);
        EXPECT_TRUE(result) << ::testing::PrintToString(verifyLines) << " after " << repairLines;

        TDataCursor reader(database);
        reader.SetTableName("Trip");
        const std::string readError = MessageOf([&] {
            reader.OpenCursor();
            const int32_t count = reader.Navigation().GetRecordCount();
            std::vector<uint32_t> inRecordOrder = ReadWhole(reader);
            EXPECT_EQ(inRecordOrder.size(), static_cast<size_t>(count))
                << "record order after " << repairLines;
            std::sort(inRecordOrder.begin(), inRecordOrder.end());
            EXPECT_TRUE(std::adjacent_find(inRecordOrder.begin(), inRecordOrder.end()) ==
                        inRecordOrder.end());
            for (int32_t index = 0; index <= reader.Navigation().GetIndexCount(); ++index) {
                reader.Navigation().SwitchIndex(index);
                EXPECT_EQ(reader.Navigation().GetRecordCount(), count) << "index " << index;
                std::vector<uint32_t> inIndexOrder = ReadWhole(reader);
                std::sort(inIndexOrder.begin(), inIndexOrder.end());
                EXPECT_EQ(inIndexOrder, inRecordOrder) << "index " << index << " after " << repairLines;
            }
            reader.CloseCursor(false);
        });
        EXPECT_EQ(readError, "") << "after " << repairLines;
        if (HasFailure()) break;
    }
    // Damage of the table's own files is mostly mended, now and then refused.
    EXPECT_LT(refused, rounds / 2);
}

}  // namespace
