// A writer stopped between any two of its writes. A run of inserts, modifies
// and deletes through a shared cursor copies the table's files, as they stand
// on disk, before every single write it makes: each copy is what a process
// killed at that moment leaves behind. Each copy is then opened by a fresh
// engine, which must find the table exactly as after the changes that had
// completed (or the one under way, when the copy was taken after its last
// write), with every index whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/files/physical_file.h"
#include "tests/tools/churn_records.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_locales.h"

namespace {

using namespace korvel;
using namespace testing_support;

using testing_support::kEnglishUs;

// Code (unique primary index), Name (case-insensitive index on a locale;
// long keys, so that a few records split its pages), Qty (descending index),
// Memo (BLOB in 512-byte blocks).
TCreateTableParams PantryTable() {
    TCreateTableParams params;
    params.LocaleId = kEnglishUs;
    params.IndexPageSize = 1024;
    params.BlobBlockSize = 512;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Name", kFieldTypeString, 40),
                     FieldDef(3, "Qty", kFieldTypeInteger),
                     FieldDef(4, "Memo", kFieldTypeBlob, 0, kSubtypeMemo)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByName", {2}, false);
    params.Indexes[1].SetCaseInsensitive(true);
    params.Indexes[2] = IndexDef("ByQtyDown", {3}, false);
    params.Indexes[2].SetFieldDescending(1, true);
    params.SecondaryIndexCount = 2;
    return params;
}

// The memo of a record's version: its length changes with the version, so a
// modify grows or shrinks the BLOB chain.
std::string MemoOf(int32_t code, int32_t version) {
    const size_t length = static_cast<size_t>((code * 37 + version * 501) % 1400);
    std::string memo(length, ' ');
    for (size_t i = 0; i < length; ++i) memo[i] = static_cast<char>('a' + (code + version + i) % 26);
    return memo;
}

using TModel = std::map<int32_t, int32_t>;  // code -> version
using TFiles = std::map<std::string, TBytes>;

struct TSnapshot {
    size_t Completed;  // changes whose call had returned
    TFiles Files;
};

// What the snapshot files share: where the table lives and what was taken.
struct TSnapshots {
    bool Armed = false;
    size_t Completed = 0;
    std::string Folder;
    std::vector<TSnapshot> Taken;
    // When not negative, table writes fail once this many have gone through:
    // every write (an I/O error), or only those that grow a file (a full
    // disk, which still lets bytes be overwritten in place).
    int FailFrom = -1;
    bool OnlyGrowth = false;
    int Writes = 0;
};

// The password of the enciphered table, which every opener knows.
constexpr const char* kSecret = "pantry-key";

TSnapshots& Snapshots() {
    static TSnapshots snapshots;
    return snapshots;
}

TFiles ReadTableFiles(const std::string& folder) {
    TFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().stem() == "Pantry") files[entry.path().filename()] = ReadFileBytes(entry.path());
    }
    return files;
}

// Whether the folder holds a journal with entries: a table left part-way.
bool JournalPending(const std::string& path) {
    return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0;
}

// Whether the name is one of a table's files (its journal and the lock file
// are not).
bool IsTableFile(std::string_view name) {
    return name.ends_with(".dat") || name.ends_with(".idx") || name.ends_with(".blb");
}

// A table file that copies the table's files, its journal included, before
// each of its writes, and fails its writes on request.
class TSnapshotFile : public TPhysicalFile {
public:
    using TPhysicalFile::TPhysicalFile;
    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override {
        TSnapshots& snapshots = Snapshots();
        if (snapshots.Armed)
            snapshots.Taken.push_back({snapshots.Completed, ReadTableFiles(snapshots.Folder)});
        if (snapshots.FailFrom >= 0 && snapshots.Writes++ >= snapshots.FailFrom) {
            // The size is asked at the end of the file: the write goes back
            // to where it was meant to go.
            const int64_t at = SeekFile(handle, kSeekFromCurrent, 0);
            const bool grows = at + count > GetSize();
            SeekFile(handle, kSeekFromBeginning, at);
            if (grows || !snapshots.OnlyGrowth) return -1;
        }
        return TPhysicalFile::WriteData(handle, buffer, count);
    }
    // A gathered write is snapshotted and failed as the one write it is.
    int32_t WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) override {
        return TBaseFile::WriteDataGather(handle, pieces);
    }
};

// With the parameter the session forces every flush through to the disk, and
// the journal with it.
// A cursor on the folder's Pantry table through an engine of its own, as another process has one: it
// shares no cache with the fixture's cursor.
struct TOtherProcessWriter {
    explicit TOtherProcessWriter(const std::string& folder)
        : session(Started(engine)), writer(session.OpenDatabase("Other", folder, false)) {
        writer.SetTableName("Pantry");
        writer.OpenCursor();
    }
    static TDataEngine& Started(TDataEngine& engine) {
        engine.Start("korvel.lck");
        return engine;
    }
    TDataEngine engine;
    TDataSession session;
    TDataCursor writer;
};

class InterruptedWritesTest : public TCursorFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Snapshots() = {};
        Snapshots().Folder = Folder().Path();
        db_.Engine().Files(false).SetFileFactory(
            [](TDataEngine& engine, std::string_view name) -> std::unique_ptr<TBaseFile> {
                if (IsTableFile(name)) return std::make_unique<TSnapshotFile>(engine, std::string(name));
                return std::make_unique<TPhysicalFile>(engine, std::string(name));
            });
        CreateTable("Pantry", PantryTable());
        Session().SetForceBufferFlush(GetParam());
    }
    void TearDown() override { Snapshots() = {}; }

    // An insert on a device that fails every write, putting back included:
    // it fails and leaves its journal; the device works again afterwards.
    static void FailAnInsertOnEveryWrite(TDataCursor& cursor) {
        Snapshots().Writes = 0;
        Snapshots().OnlyGrowth = false;
        Snapshots().FailFrom = 2;
        auto row = Row(cursor, 100, 3);
        EXPECT_EQ(CodeOf([&] { cursor.InsertRecord(row.data()); }), kErrWriteFile);
        Snapshots().FailFrom = -1;
    }

    // Twenty records at version 0; their model.
    static TModel InsertBase(TDataCursor& cursor) {
        TModel model;
        for (int32_t code = 1; code <= 20; ++code) {
            auto row = Row(cursor, code, 0);
            cursor.InsertRecord(row.data());
            model[code] = 0;
        }
        return model;
    }
    static std::vector<uint8_t> Row(TDataCursor& cursor, int32_t code, int32_t version) {
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(row.data());
        Fill(cursor, row, code, version);
        return row;
    }
    static void Fill(TDataCursor& cursor, std::vector<uint8_t>& row, int32_t code, int32_t version) {
        const std::string name = ChurnName(code, version);
        const int32_t qty = ChurnQty(code, version);
        cursor.Fields().PutTableField(1, row.data(), false, &code);
        cursor.Fields().PutTableField(2, row.data(), false, name.c_str());
        cursor.Fields().PutTableField(3, row.data(), false, &qty);
        const std::string memo = MemoOf(code, version);
        cursor.Blobs().OpenBlob(4, row.data(), true, true, 2);
        cursor.Blobs().TruncateBlob(4, row.data(), true, 0);
        if (!memo.empty())
            cursor.Blobs().WriteBlob(4, row.data(), true, static_cast<uint32_t>(memo.size()), memo.data(), 0);
    }
    // Positions on the record of the code and starts an edit of it.
    static std::vector<uint8_t> Edit(TDataCursor& cursor, int32_t code) {
        std::vector<uint8_t> probe = cursor.CreateRecordBuffer();
        cursor.Fields().PutTableField(1, probe.data(), false, &code);
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        EXPECT_TRUE(cursor.Navigation().FindRecordByKey(probe.data(), row.data())) << code;
        EXPECT_EQ(cursor.Navigation().GetCurrentRecord(row.data(), true), 0u);
        return row;
    }

    // Each snapshot, opened by a fresh engine, holds the table as after the changes completed when it
    // was taken, or as after the one under way.
    static void CheckSnapshots(const std::vector<TSnapshot>& taken, const std::vector<TModel>& models) {
        for (size_t n = 0; n < taken.size(); ++n) {
            const TSnapshot& snapshot = taken[n];
            TTempFolder copy;
            for (const auto& [name, bytes] : snapshot.Files) {
                std::ofstream out(copy / name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
            }
            std::string before, after;
            const size_t k = snapshot.Completed;
            const bool matches = TableMatches(copy.Path(), models[k], before) ||
                                 (k + 1 < models.size() && TableMatches(copy.Path(), models[k + 1], after));
            EXPECT_TRUE(matches) << "stopped before write " << n << ", after change " << k << ": " << before
                                 << " / " << after;
            EXPECT_FALSE(JournalPending(copy / "Pantry.jnl")) << "write " << n;
            if (!matches) break;
        }
    }

    // Whether the table in the folder is the model's, with every index whole;
    // the failures, as text, in `why`.
    static bool TableMatches(const std::string& folder, const TModel& model, std::string& why,
                             const std::string& table = "Pantry") {
        TDataEngine engine;
        engine.Start("korvel.lck");
        TDataSession session(engine);
        session.AddPassword(kSecret);
        TDataDirectory& database = session.OpenDatabase("Copy", folder, false);
        TDataCursor cursor(database);
        cursor.SetTableName(table);
        cursor.OpenCursor();
        const int32_t count = static_cast<int32_t>(model.size());
        if (cursor.Table()->GetRecordCount() != count) {
            why = "count " + std::to_string(cursor.Table()->GetRecordCount());
            return false;
        }
        for (int32_t index = 0; index <= 2; ++index) {
            cursor.SelectIndexNumber(index);
            const int32_t root = cursor.Pages().GetRootPage();
            if (root == 0 ? count != 0 : !cursor.Tree().VerifySubtree(root, nullptr, count)) {
                why = "index " + std::to_string(index) + " fails its checks";
                return false;
            }
        }
        cursor.SelectIndexNumber(0);
        cursor.Navigation().GotoFirst();
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        auto expected = model.begin();
        while (cursor.Navigation().GetNextRecord(row.data()) == 0) {
            bool isNull = false;
            int32_t code = 0, qty = 0;
            char name[64] = {};
            cursor.Fields().GetTableField(1, row.data(), isNull, &code);
            cursor.Fields().GetTableField(2, row.data(), isNull, name);
            cursor.Fields().GetTableField(3, row.data(), isNull, &qty);
            const int32_t size = cursor.Blobs().OpenBlob(4, row.data(), true, false, 1);
            std::string memo(static_cast<size_t>(size), ' ');
            if (size > 0)
                cursor.Blobs().ReadBlob(4, row.data(), true, static_cast<uint32_t>(size), memo.data(), 0);
            cursor.Blobs().FreeBlob(4, row.data(), true);
            if (expected == model.end() || code != expected->first ||
                name != ChurnName(code, expected->second) || qty != ChurnQty(code, expected->second) ||
                memo != MemoOf(code, expected->second)) {
                why = "record of code " + std::to_string(code) + " differs";
                return false;
            }
            ++expected;
        }
        if (expected != model.end()) {
            why = "walk ended early";
            return false;
        }
        return true;
    }
};

TEST_P(InterruptedWritesTest, EveryWriteOfAChangeIsAPointTheNextOpenerPutsBack) {
    // The models after each change: models[k] holds the table after k changes.
    std::vector<TModel> models(1);
    TDataCursor& cursor = OpenCursor("Pantry");
    Snapshots().Armed = true;
    // Each change is made, then the model moves on with it.
    auto change = [&](int32_t code, int32_t version, const std::function<void()>& make) {
        make();
        TModel next = models.back();
        if (version < 0) {
            next.erase(code);
        } else {
            next[code] = version;
        }
        models.push_back(std::move(next));
        Snapshots().Completed = models.size() - 1;
    };
    // Enough inserts to split pages of every index and of the BLOB chains,
    // then modifies that move keys and resize memos, modifies that keep the
    // keys, then deletes.
    constexpr int32_t kInserts = 26;
    for (int32_t code = 1; code <= kInserts; ++code) {
        change(code, 0, [&] {
            auto row = Row(cursor, code, 0);
            cursor.InsertRecord(row.data());
        });
    }
    for (int32_t code = 3; code <= kInserts; code += 5) {
        change(code, 1, [&] {
            auto row = Edit(cursor, code);
            Fill(cursor, row, code, 1);
            cursor.ModifyRecord(row.data(), true);
        });
    }
    // Version 1414 has the Name and Qty of version 0 and another memo: the
    // modify writes the record and BLOB files and leaves every index as it is.
    constexpr int32_t kSameKeys = 1414;
    for (const int32_t code : {5, 11, 17}) {
        change(code, kSameKeys, [&] {
            auto row = Edit(cursor, code);
            Fill(cursor, row, code, kSameKeys);
            cursor.ModifyRecord(row.data(), true);
        });
    }
    for (int32_t code = 2; code <= kInserts; code += 6) {
        change(code, -1, [&] {
            auto row = Edit(cursor, code);
            cursor.DeleteRecord(row.data(), false);
        });
    }
    Snapshots().Armed = false;
    const std::vector<TSnapshot> taken = std::move(Snapshots().Taken);
    ASSERT_GT(taken.size(), models.size()) << "every change wrote more than once";
    // Each index began with a page of its own: the run split some of them.
    EXPECT_GT(cursor.Table()->GetAllocatedPages(), 4u);
    CheckSnapshots(taken, models);
}

// Modifies of an enciphered table, each record read before it is changed: the journal must save the
// enciphered bytes the file holds, not the deciphered ones the cache works with, or a put-back writes
// records no password reads.
TEST_P(InterruptedWritesTest, EveryWriteOfAModifyOfAnEncipheredTableIsAPointTheNextOpenerPutsBack) {
    Session().AddPassword(kSecret);
    MakeCursor("Pantry").DeleteTable();
    TCreateTableParams params = PantryTable();
    params.Encrypted = true;
    params.Password = kSecret;
    CreateTable("Pantry", params);
    TDataCursor& cursor = OpenCursor("Pantry");
    std::vector<TModel> models{InsertBase(cursor)};
    Snapshots().Armed = true;
    // Version 1414 keeps the keys of version 0 (see above); version 2 moves them.
    for (const int32_t version : {1414, 2}) {
        for (int32_t code = 2; code <= 20; code += 4) {
            auto row = Edit(cursor, code);
            Fill(cursor, row, code, version);
            cursor.ModifyRecord(row.data(), true);
            TModel next = models.back();
            next[code] = version;
            models.push_back(std::move(next));
            Snapshots().Completed = models.size() - 1;
        }
    }
    Snapshots().Armed = false;
    const std::vector<TSnapshot> taken = std::move(Snapshots().Taken);
    ASSERT_GT(taken.size(), models.size()) << "every change wrote more than once";
    CheckSnapshots(taken, models);
}

// The same kind of run in one transaction over the table that commits after every change and goes on:
// each commit's journal saves the headers as the commit before wrote them, so that every write of a
// commit is again a point the next opener puts back to the commit before.
TEST_P(InterruptedWritesTest, EveryWriteOfACommitThatGoesOnIsAPointTheNextOpenerPutsBack) {
    std::vector<TModel> models(1);
    TDataCursor& cursor = OpenCursor("Pantry");
    Database().StartTransaction({"Pantry"});
    Snapshots().Armed = true;
    auto change = [&](int32_t code, int32_t version, const std::function<void()>& make) {
        make();
        Database().Commit(false, false);
        TModel next = models.back();
        next[code] = version;
        models.push_back(std::move(next));
        Snapshots().Completed = models.size() - 1;
    };
    for (int32_t code = 1; code <= 12; ++code) {
        change(code, 0, [&] {
            auto row = Row(cursor, code, 0);
            cursor.InsertRecord(row.data());
        });
    }
    for (int32_t code = 2; code <= 12; code += 3) {
        change(code, 1, [&] {
            auto row = Edit(cursor, code);
            Fill(cursor, row, code, 1);
            cursor.ModifyRecord(row.data(), true);
        });
    }
    Snapshots().Armed = false;
    Database().Commit(false, true);
    const std::vector<TSnapshot> taken = std::move(Snapshots().Taken);
    ASSERT_GT(taken.size(), models.size()) << "every commit wrote more than once";
    CheckSnapshots(taken, models);
}

// The same over a table whose pages the transaction reads from the file: a page changed again after a
// commit wrote it is saved from the bytes that commit wrote (the copy the cache keeps), not from the
// bytes it was first read with, so that every write is again a point the next opener puts back to the
// commit before.
TEST_P(InterruptedWritesTest, EveryWriteOfACommitThatGoesOnOverPagesReadBackIsAPointTheNextOpenerPutsBack) {
    std::vector<TModel> models(1);
    {
        // Written by an engine of its own, as by another process: this one caches none of its pages.
        TOtherProcessWriter other(Folder().Path());
        models[0] = InsertBase(other.writer);
    }
    TDataCursor& cursor = OpenCursor("Pantry");
    Database().StartTransaction({"Pantry"});
    Snapshots().Armed = true;
    auto change = [&](int32_t code, int32_t version, const std::function<void()>& make) {
        make();
        Database().Commit(false, false);
        TModel next = models.back();
        next[code] = version;
        models.push_back(std::move(next));
        Snapshots().Completed = models.size() - 1;
    };
    // Keys among the base rows' (names, quantities) and after them (codes): the pages read are changed
    // again and again, each time after a commit wrote them.
    for (int32_t code = 21; code <= 29; ++code) {
        change(code, 0, [&] {
            auto row = Row(cursor, code, 0);
            cursor.InsertRecord(row.data());
        });
    }
    Snapshots().Armed = false;
    Database().Commit(false, true);
    const std::vector<TSnapshot> taken = std::move(Snapshots().Taken);
    ASSERT_GT(taken.size(), models.size()) << "every commit wrote more than once";
    CheckSnapshots(taken, models);
}

// Interval commits leave the files' sizes known to the commit after them, which then asks the files for
// none: true only while the transaction keeps every other writer out. Once it has ended, another process
// grows every file, and each write of this cursor's next change must again be a point the next opener
// puts back to the rows that process added: a journal that took a size kept from the transaction as the
// files' first size would cut those rows away.
TEST_P(InterruptedWritesTest, SizesKeptByIntervalCommitsEndWithTheirTransaction) {
    std::vector<TModel> models(1);
    TDataCursor& cursor = OpenCursor("Pantry");
    Database().StartTransaction({"Pantry"});
    constexpr int32_t kOwnRows = 6;
    for (int32_t code = 1; code <= kOwnRows; ++code) {
        auto row = Row(cursor, code, 0);
        cursor.InsertRecord(row.data());
        Database().Commit(false, code == kOwnRows);
        models[0][code] = 0;
    }
    {
        // Another process appends to the record, index and BLOB files.
        TOtherProcessWriter other(Folder().Path());
        TDataCursor& writer = other.writer;
        for (int32_t code = 20; code <= 34; ++code) {
            auto row = Row(writer, code, 0);
            writer.InsertRecord(row.data());
            models[0][code] = 0;
        }
    }
    Snapshots().Armed = true;
    auto row = Row(cursor, 40, 2);
    cursor.InsertRecord(row.data());
    models.push_back(models[0]);
    models[1][40] = 2;
    Snapshots().Completed = 1;
    Snapshots().Armed = false;
    const std::vector<TSnapshot> taken = std::move(Snapshots().Taken);
    ASSERT_GT(taken.size(), 2u) << "the insert wrote more than once";
    CheckSnapshots(taken, models);
}

// The disk fills up at each write of an insert in turn: the insert fails with
// the write error and the files stay byte for byte as they were (the journal
// empty), since what the insert wrote is put back in place. Once there is room
// again the same insert goes through.
TEST_P(InterruptedWritesTest, ADiskFullAtAnyWriteOfAChangeLeavesTheFilesAsTheyWere) {
    TDataCursor& cursor = OpenCursor("Pantry");
    TModel model = InsertBase(cursor);
    auto insert = [&] {
        auto row = Row(cursor, 100, 3);
        return CodeOf([&] { cursor.InsertRecord(row.data()); });
    };
    int failing = 0;
    for (;; ++failing) {
        SCOPED_TRACE("the disk is full after write " + std::to_string(failing));
        const TFiles before = ReadTableFiles(Folder().Path());
        Snapshots().Writes = 0;
        Snapshots().OnlyGrowth = true;
        Snapshots().FailFrom = failing;
        const uint16_t code = insert();
        Snapshots().FailFrom = -1;
        if (code == 0) break;
        ASSERT_EQ(code, kErrWriteFile);
        ASSERT_TRUE(ReadTableFiles(Folder().Path()) == before);
        ASSERT_EQ(cursor.Navigation().GetRecordCount(), 20);
    }
    EXPECT_GT(failing, 2) << "the insert appended its record, keys and memo";
    model[100] = 3;
    cursor.CloseCursor(false);
    std::string why;
    EXPECT_TRUE(TableMatches(Folder().Path(), model, why)) << why;
}

// A device that fails every write, putting back included: the journal stays
// on disk, and the cursor's next change, once the device works again, puts
// the table back before it goes on.
TEST_P(InterruptedWritesTest, AFailingDeviceLeavesTheJournalForTheNextChange) {
    TDataCursor& cursor = OpenCursor("Pantry");
    TModel model = InsertBase(cursor);
    FailAnInsertOnEveryWrite(cursor);
    EXPECT_TRUE(JournalPending(Folder() / "Pantry.jnl"));
    auto row = Row(cursor, 101, 1);
    cursor.InsertRecord(row.data());
    model[101] = 1;
    EXPECT_FALSE(JournalPending(Folder() / "Pantry.jnl"));
    cursor.CloseCursor(false);
    std::string why;
    EXPECT_TRUE(TableMatches(Folder().Path(), model, why)) << why;
}

// A table renamed while a failed change's journal is still to be put back
// takes the journal along: the next opener under the new name puts the
// change back, and no journal is left under the old name.
TEST_P(InterruptedWritesTest, ARenamedTableTakesItsPendingJournalAlong) {
    TDataCursor& cursor = OpenCursor("Pantry");
    TModel model = InsertBase(cursor);
    FailAnInsertOnEveryWrite(cursor);
    cursor.CloseCursor(false);
    ASSERT_TRUE(JournalPending(Folder() / "Pantry.jnl"));

    TDataCursor renamer(Database());
    renamer.SetTableName("Pantry");
    renamer.RenameTable("Larder");
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Pantry.jnl"));
    EXPECT_TRUE(JournalPending(Folder() / "Larder.jnl"));
    std::string why;
    EXPECT_TRUE(TableMatches(Folder().Path(), model, why, "Larder")) << why;
    EXPECT_FALSE(JournalPending(Folder() / "Larder.jnl"));
}

INSTANTIATE_TEST_SUITE_P(Flushes, InterruptedWritesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ForcedToDisk" : "HandedToTheSystem";
                         });

}  // namespace
