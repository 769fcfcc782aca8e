// Verify and repair of whole tables: a table of injected faults, each
// reported by verify with its exact lines while the files stay byte for
// byte as they were, then mended by repair so that a second verify finds
// nothing; live records of a linked copy kept; duplicates of a unique
// index after a rebuild; deleted records brought back with their BLOBs,
// and a failed recovery that leaves the free-block chain whole; a repair
// failing part-way; random damage that repair survives.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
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

class TableRepairTest : public TCursorFixture {
protected:
    void SetUp() override {
        CreateTable("Trip", TripTable());
        TDataCursor& cursor = OpenCursor("Trip");
        for (int32_t code = 1; code <= kRows; ++code) {
            std::vector<uint8_t> row = cursor.CreateRecordBuffer();
            cursor.InitNewRecord(row.data());
            const std::string name = "Item " + std::to_string(code % 3);
            char text[21] = {};
            name.copy(text, 20);
            cursor.PutTableField(kCode, row.data(), false, &code);
            cursor.PutTableField(kName, row.data(), false, text);
            const std::vector<uint8_t> memo = MemoOf(code);
            cursor.OpenBlob(kMemo, row.data(), true, true, 2);
            cursor.WriteBlob(kMemo, row.data(), true, static_cast<uint32_t>(memo.size()), memo.data(), 0);
            cursor.InsertRecord(row.data(), false);
        }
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
    static size_t MemoOffset(TDataCursor& cursor) { return cursor.GetTableFieldDef(kMemo).Offset(); }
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
        for (int32_t block = cursor.GetFreeBlobBlock(); block >= 1 && block <= blocks && length < 1000;) {
            ++length;
            EditBlock(cursor, block, [&](TBlock& b) { block = b.GetNextBlock(); });
        }
        return length;
    }

    // The lines of a verify or repair pass, start and end lines checked and
    // left out, and its result.
    std::vector<std::string> Run(bool verifyOnly, bool& result, bool recoverDeleted = false,
                                 bool forceRebuild = false, bool restamp = false) {
        std::vector<std::string> lines;
        TDataCursor& cursor = MakeCursor("Trip");
        cursor.Options().Exclusive = true;
        cursor.SetLogHandler(&lines, CollectLine);
        result = cursor.RepairTable(verifyOnly, restamp, recoverDeleted, forceRebuild);
        const std::string mode = verifyOnly ? "Verification of table Trip " : "Repair of table Trip ";
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() < 2) return lines;
        EXPECT_EQ(lines.front().rfind(mode + "started at ", 0), 0u) << lines.front();
        EXPECT_EQ(lines.back().rfind(mode + "completed at ", 0), 0u) << lines.back();
        EXPECT_FALSE(cursor.Active());
        return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    }
    std::vector<std::string> Verify(bool& result) { return Run(true, result); }
    std::vector<std::string> Repair(bool& result) { return Run(false, result); }

    std::map<std::string, TBytes> TableFiles() { return ReadTableFiles(Folder().Path(), "Trip"); }

    void RestoreFiles(const std::map<std::string, TBytes>& files) {
        for (const auto& [name, content] : files) WriteFileBytes(Folder().Path() + "/" + name, content);
    }

    // Every record by Code: its memo value; checks the walk sees kRows - missing.
    std::map<int32_t, std::vector<uint8_t>> ReadAll() {
        std::map<int32_t, std::vector<uint8_t>> values;
        TDataCursor& cursor = OpenCursor("Trip");
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.GotoFirst();
        while (cursor.GetNextRecord(row.data()) == 0) {
            int32_t code = 0;
            bool isNull = false;
            cursor.GetTableField(kCode, row.data(), isNull, &code);
            const int32_t size = cursor.OpenBlob(kMemo, row.data(), true, false, 1);
            std::vector<uint8_t> value(static_cast<size_t>(size));
            cursor.ReadBlob(kMemo, row.data(), true, static_cast<uint32_t>(size), value.data(), 0);
            cursor.FreeBlob(kMemo, row.data(), true);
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
        c.SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.GotoFirst();
        ASSERT_EQ(c.GetNextRecord(row.data()), 0);
        c.DeleteRecord(row.data(), false);
    });
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_TRUE(result);
}

TEST_F(TableRepairTest, VerifyReportsEachInjectedFaultUnchangedAndRepairMendsIt) {
    const std::string indexesInvalid = "Indexes do not match record data and are invalid";
    struct TCase {
        const char* Name;
        std::function<void(TDataCursor&)> Inject;
        std::vector<std::string> Lines;  // the verify lines; a repair adds its suffixes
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
             c.SwitchIndex(1);
             std::vector<uint8_t> row = c.CreateRecordBuffer();
             c.GotoFirst();
             ASSERT_EQ(c.GetNextRecord(row.data()), 0);
             std::vector<uint8_t> key(kMaxKeyLength, 0);
             c.BuildKey(row.data(), key.data());
             c.RemoveKey(key.data());
         },
         {indexesInvalid}},
        {"lost text-index key",
         [](TDataCursor& c) {
             c.SelectIndexNumber(kTextIndexNumber);
             std::array<uint8_t, kTextIndexKeyLength> key{};
             c.BuildTextIndexKey(kName, "Item", 1, key.data());
             c.RemoveKey(key.data());
         },
         {indexesInvalid}},
        {"RecordID counter below the largest RecordID",
         [](TDataCursor& c) { c.SetRecordIdCounter(3); },
         {"Invalid next available record ID of 3"}},
        {"wrong record count",
         [](TDataCursor& c) { c.SetRecordCount(7); },
         {"Invalid total record count of 7"}},
        {"deleted record that still holds a BLOB",
         [](TDataCursor& c) {
             c.SwitchIndex(0);
             std::vector<uint8_t> row = c.CreateRecordBuffer();
             c.GotoLast();
             ASSERT_EQ(c.GetPriorRecord(row.data()), 0);
             int32_t first = 0;
             EditRecord(c, 5, [&](uint8_t* d) { first = GetI32(d + MemoOffset(c) + 1); });
             c.DeleteRecord(row.data(), false);
             // The deleted slot names its first block again, as if the
             // delete had not emptied the field.
             EditRecord(c, 5, [&](uint8_t* d) { PutI32(d + MemoOffset(c) + 1, first); });
         },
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

        std::vector<std::string> repaired;
        for (const std::string& line : testCase.Lines) {
            repaired.push_back(line == indexesInvalid ? line + ", starting to fix indexes"
                                                      : line + ", error fixed");
        }
        if (std::find(testCase.Lines.begin(), testCase.Lines.end(), indexesInvalid) != testCase.Lines.end()) {
            repaired.push_back("Invalid indexes fixed");
        }
        EXPECT_EQ(Repair(result), repaired);
        EXPECT_FALSE(result);
        EXPECT_TRUE(Verify(result).empty());
        EXPECT_TRUE(result);
        // Every live record is reached through the primary index.
        const auto values = ReadAll();
        EXPECT_EQ(values.size(),
                  static_cast<size_t>(testCase.Name == std::string("deleted record that still holds a BLOB")
                                          ? kRows - 1
                                          : kRows));
    }
}

TEST_F(TableRepairTest, RestampingTakesNoBlockFromAnotherRecordsChain) {
    // Record 3's chain runs on into record 2's last block.
    Damage([](TDataCursor& c) {
        const auto chain2 = ChainOf(c, 2);
        EditBlock(c, ChainOf(c, 3)[1], [&](TBlock& b) { b.SetNextBlock(chain2[2]); });
    });
    bool result = true;
    EXPECT_EQ(Run(false, result, false, false, true),
              (std::vector<std::string>{
                  "Invalid intra-block pointer in BLOB file for physical record # " + At(3) + ", error fixed",
                  "BLOB size mismatch in BLOB file for physical record # " + At(3) + ", error fixed"}));
    EXPECT_TRUE(Verify(result).empty());
    EXPECT_EQ(ReadAll().at(2), MemoOf(2));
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
            PutI32(d + c.GetTableFieldDef(kCode).Offset() + 1, 2);
            c.SetRecordBufferHash(d, c.ComputeRecordHash(d));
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
        c.SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.GotoFirst();
        for (int32_t code = 1; code <= 3; ++code) ASSERT_EQ(c.GetNextRecord(row.data()), 0);
        c.DeleteRecord(row.data(), false);
        freeBefore = FreeChainLength(c);
    });
    ASSERT_EQ(freeBefore, 3u);
    ASSERT_EQ(ReadAll().count(3), 0u);
    bool result = false;
    EXPECT_EQ(Run(false, result, true),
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
        c.SwitchIndex(0);
        std::vector<uint8_t> row = c.CreateRecordBuffer();
        c.GotoFirst();
        ASSERT_EQ(c.GetNextRecord(row.data()), 0);
        const auto chain = ChainOf(c, 1);
        c.DeleteRecord(row.data(), false);
        // The middle block of the freed BLOB was taken by something else.
        EditBlock(c, chain[1], [](TBlock& b) { b.SetBlobStamp(b.GetBlobStamp() + 1000); });
        freeBefore = FreeChainLength(c);
    });
    ASSERT_EQ(freeBefore, 3u);
    bool result = false;
    EXPECT_EQ(
        Run(false, result, true),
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
        c.SetRecordCount(9);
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
    EXPECT_THROW(cursor.RepairTable(false, false, false, false), std::runtime_error);
    EXPECT_FALSE(cursor.Active());
    EXPECT_TRUE(TableFiles() == before) << "the files were put back";
    std::map<std::string, TBytes> all;
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path()))
        all[entry.path().filename()];
    EXPECT_EQ(all.size(), before.size() + 1)
        << "no copy left beside the table (the lock file is the other one)";
    EXPECT_EQ(Verify(result), found);
}

TEST_F(TableRepairTest, GuardsRefuseBeforeTheTableIsTouched) {
    bool result = false;
    TDataCursor& shared = MakeCursor("Trip");
    EXPECT_EQ(CodeOf([&] { result = shared.RepairTable(true, false, false, false); }), kErrNeedExclusive);
    TDataCursor& open = OpenCursor("Trip", true);
    EXPECT_EQ(CodeOf([&] { result = open.RepairTable(true, false, false, false); }), kErrTableInUse);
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
        CodeOf([&] { cursorOn(&found)->RepairTable(true, false, false, false); });
        EXPECT_TRUE(TableFiles() == damaged) << "verify changed the files";
        std::vector<std::string> lines;
        if (CodeOf([&] { cursorOn(&lines)->RepairTable(false, false, false, false); }) != 0) {
            EXPECT_TRUE(TableFiles() == damaged) << "a refused repair put the files back";
            continue;
        }
        ++repaired;
        const std::string repairLines = ::testing::PrintToString(lines);
        std::vector<std::string> verifyLines;
        EXPECT_TRUE(cursorOn(&verifyLines)->RepairTable(true, false, false, false)) << repairLines;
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

}  // namespace
