// A cursor beside a second process: a strict reader sees the other's change
// and deletion of its record at its next read, edits meet the other's
// changes and record locks, and an exclusive cursor takes no lock at all.
// The helper process looks at the byte-range locks of the files itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_directory_locks.h"
#include "tests/cursor/navigation/items_table.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel {
namespace {

using testing_support::AddItem;
using testing_support::CodeOf;
using testing_support::IntField;
using testing_support::TChildProcess;
using testing_support::TCursorFixture;

class ChangeDetectionTest : public TCursorFixture {
protected:
    // Items with the rows ID 10, 20, ... 60 in records 1 to 6, closed and
    // written; a helper with the database open.
    void SetUp() override {
        CreateTable("Items", testing_support::ItemsTable());
        TDataCursor& writer = OpenCursor("Items", true);
        for (int32_t i = 1; i <= 6; ++i) AddItem(writer, {i * 10, "n" + std::to_string(i), i});
        writer.CloseCursor(false);
        ASSERT_EQ(helper_.Ask("open " + Folder().Path()), "ok");
        for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
            const std::string name = entry.path().filename().string();
            if (name == "korvel.lck") lockFile_ = entry.path().string();
            if (name.rfind("Items.", 0) == 0 &&
                entry.path().extension() == std::string(".") + DataExtension()) {
                dataFile_ = entry.path().string();
            }
        }
        ASSERT_FALSE(lockFile_.empty());
        ASSERT_FALSE(dataFile_.empty());
    }

    std::string DataExtension() {
        std::string extension = Database().Engine().Settings().TableDataExtension;
        if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
        return extension;
    }

    // "locked" or "free": what the other process sees of the file's locks.
    std::string Probe(const std::string& path, const std::string& range = "") {
        const std::string answer = helper_.Ask("probe " + path + range);
        return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : answer;
    }

    // What the other process sees of the lock file's operation locks: the
    // lock file's own region, the transaction bytes and the table regions.
    // The use regions below them are left out, as a process holds a byte of
    // a table's use region (all of it when exclusive) while it has the table
    // open, whatever it does.
    std::string ProbeOperationLocks() {
        return Probe(lockFile_, " " + std::to_string(UseRegionsTop()));
    }

    // What the other process sees of the use regions of all slots.
    std::string ProbeUseRegions() {
        const int64_t length = TDataDirectoryLocks::kRegionLength * TDataDirectoryLocks::kMaxSlots;
        return Probe(lockFile_, " " + std::to_string(UseRegionsTop() - length) + " " + std::to_string(length));
    }

    int64_t UseRegionsTop() {
        return Database().Locks().TableRegionStart(TDataDirectoryLocks::kMaxSlots);
    }

    TChildProcess helper_{CURSOR_HELPER};
    std::string lockFile_;
    std::string dataFile_;
};

TEST_F(ChangeDetectionTest, StrictReaderSeesTheOtherProcessChangeAndDeletionOfItsRecord) {
    Session().SetStrictChangeDetection(true);
    TDataCursor& reader = OpenCursor("Items");
    ASSERT_TRUE(reader.Navigation().SetRecordNumber(3));
    std::vector<uint8_t> buffer = reader.CreateRecordBuffer();
    ASSERT_EQ(reader.Navigation().GetCurrentRecord(buffer.data(), false), 0);
    ASSERT_EQ(IntField(reader, 4, buffer.data()), 0);

    ASSERT_EQ(helper_.Ask("setfield Items 3 4 777"), "ok");
    EXPECT_EQ(reader.Navigation().GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(IntField(reader, 4, buffer.data()), 777);
    EXPECT_EQ(reader.GetCurrentPhysicalRecord(), 3);
    EXPECT_EQ(reader.Navigation().GetRecordNumber(), 3);
    // The read lock of the operation is given back.
    EXPECT_EQ(ProbeOperationLocks(), "free");

    ASSERT_EQ(helper_.Ask("erase Items 3"), "ok");
    EXPECT_EQ(reader.Navigation().GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(IntField(reader, 1, buffer.data()), 40);
    EXPECT_EQ(reader.Navigation().GetRecordNumber(), 3);
    EXPECT_EQ(reader.Navigation().GetRecordCount(), 5);
    EXPECT_EQ(ProbeOperationLocks(), "free");
}

TEST_F(ChangeDetectionTest, AnExclusiveCursorTakesNoLocks) {
    Session().SetStrictChangeDetection(true);
    {
        // A shared cursor, for comparison: the same calls take locks the
        // other process sees.
        TDataCursor& shared = OpenCursor("Items");
        shared.ChangeDetection().BeginOperation();
        EXPECT_EQ(ProbeOperationLocks(), "locked");
        shared.ChangeDetection().EndOperation();
        EXPECT_EQ(ProbeOperationLocks(), "free");
        shared.ChangeDetection().LockRecord(2);
        EXPECT_EQ(Probe(dataFile_), "locked");
        shared.ChangeDetection().UnlockRecord(2);
        EXPECT_EQ(Probe(dataFile_), "free");
        shared.CloseCursor(false);
    }
    TDataCursor& exclusive = OpenCursor("Items", true);
    // Only the table's use lock is held, which keeps other processes out.
    EXPECT_EQ(ProbeUseRegions(), "locked");
    exclusive.ChangeDetection().BeginOperation();
    EXPECT_EQ(ProbeOperationLocks(), "free");
    exclusive.ChangeDetection().LockRecord(2);
    EXPECT_EQ(Probe(dataFile_), "free");
    exclusive.ChangeDetection().UnlockRecord(2);
    exclusive.ChangeDetection().EndOperation();
    // A pessimistic edit locks nothing either, and checks nothing.
    ASSERT_TRUE(exclusive.Navigation().SetRecordNumber(2));
    std::vector<uint8_t> stale = exclusive.CreateRecordBuffer();
    EXPECT_EQ(exclusive.Navigation().GetCurrentRecord(stale.data(), true), 0);
    EXPECT_EQ(exclusive.EditLockedRecord(), 0);
    EXPECT_EQ(Probe(dataFile_), "free");
    EXPECT_EQ(ProbeOperationLocks(), "free");
}

TEST_F(ChangeDetectionTest, EditsMeetTheOtherProcessChangesAndLocks) {
    Session().SetStrictChangeDetection(true);
    Session().SetLockRetryCount(2);
    Session().SetLockWaitTime(1);
    TDataCursor& editor = OpenCursor("Items");
    std::vector<uint8_t> buffer = editor.CreateRecordBuffer();

    // Changed by the other process since the editor read it: 8708 under
    // either protocol, and a pessimistic edit gives its record lock back.
    ASSERT_TRUE(editor.Navigation().SetRecordNumber(2));
    for (const TLockProtocol protocol : {kLockPessimistic, kLockOptimistic}) {
        Session().SetLockProtocol(protocol);
        ASSERT_EQ(editor.Navigation().GetCurrentRecord(buffer.data(), false), 0);
        ASSERT_EQ(helper_.Ask("setfield Items 2 4 " + std::to_string(protocol + 5)), "ok");
        EXPECT_EQ(CodeOf([&] { editor.Navigation().GetCurrentRecord(buffer.data(), true); }),
                  kErrRecordChanged);
        EXPECT_EQ(editor.EditLockedRecord(), 0);
        EXPECT_EQ(Probe(dataFile_), "free");
        EXPECT_EQ(ProbeOperationLocks(), "free");
    }

    // Unchanged: the pessimistic edit holds the record locked.
    Session().SetLockProtocol(kLockPessimistic);
    ASSERT_EQ(editor.Navigation().GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(editor.Navigation().GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(editor.EditLockedRecord(), 2);
    EXPECT_EQ(Probe(dataFile_), "locked");
    editor.ChangeDetection().UnlockRecord(2);

    // Locked by the other process: pessimistic fails after the retries,
    // giving the table read lock back; optimistic goes ahead.
    ASSERT_EQ(helper_.Ask("lockrecord Items 4"), "ok");
    ASSERT_TRUE(editor.Navigation().SetRecordNumber(4));
    ASSERT_EQ(editor.Navigation().GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(CodeOf([&] { editor.Navigation().GetCurrentRecord(buffer.data(), true); }), kErrRecordLock);
    EXPECT_EQ(ProbeOperationLocks(), "free");
    Session().SetLockProtocol(kLockOptimistic);
    EXPECT_EQ(editor.Navigation().GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(IntField(editor, 1, buffer.data()), 40);
}

}  // namespace
}  // namespace korvel
