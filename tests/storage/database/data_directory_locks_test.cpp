// The lock file of a folder and the lock map, within one process and
// between two (the second one is the engine helper program).
#include "engine/storage/database/data_directory_locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/file/os_file.h"
#include "tests/tools/child_process.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TChildProcess;
using testing_support::TTempFolder;

// The names of a lock file, read from its bytes as the format describes.
std::vector<std::string> LockFileNames(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> names;
    const uint32_t length = GetU32(bytes.data() + 4);
    for (size_t at = 8; at < 4 + length;) {
        names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 1), bytes[at]);
        at += 1 + bytes[at];
    }
    return names;
}

class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.SetTableReadLockRetryCount(0);
        engine_.SetTableWriteLockRetryCount(0);
        engine_.SetTableTransLockRetryCount(0);
        engine_.Start("korvel.lck");
    }
    TDataDirectory& Open() { return session_.OpenDatabase("Pantry", folder_.Path(), false); }
    std::string LockFile() const { return folder_ / "korvel.lck"; }

    void TearDown() override {
        if (probe_ != platform::kInvalidFileHandle) platform::CloseFileOS(probe_);
    }

    // Whether the byte is free: a lock of it from a handle of our own succeeds.
    bool Free(int64_t byte) {
        if (probe_ == platform::kInvalidFileHandle) {
            probe_ = platform::OpenFileOS(LockFile(), false, false, false, false);
            EXPECT_NE(probe_, platform::kInvalidFileHandle);
        }
        const bool free = platform::LockFileRange(probe_, byte, 1);
        if (free) platform::UnlockFileRange(probe_, byte, 1);
        return free;
    }

    TTempFolder folder_;
    TDataEngine engine_;
    TDataSession session_{engine_};
    platform::FileHandle probe_ = platform::kInvalidFileHandle;
};

TEST_F(LockFileTest, ANewLockFileGetsASlotPerTableOfTheFolder) {
    for (const char* name : {"trip.dat", "items.dat", "shop.dat", "shop.idx", "notes.txt"}) {
        std::ofstream(folder_ / name) << "x";
    }
    TDataDirectory& database = Open();
    EXPECT_FALSE(database.LockingDisabled());
    const std::vector<uint8_t> bytes = ReadFileBytes(LockFile());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(GetU32(bytes.data()), 1u);
    EXPECT_EQ(GetU32(bytes.data() + 4), 4u + 6 + 5 + 5);
    EXPECT_EQ(bytes.size(), 8u + 6 + 5 + 5);
    EXPECT_EQ(LockFileNames(bytes), (std::vector<std::string>{"items", "shop", "trip"}));
    EXPECT_EQ(database.Locks().GetTableLocks("SHOP").Slot(), 2);
    // A new name is appended and written at once.
    EXPECT_EQ(database.Locks().GetTableLocks("Aisle").Slot(), 4);
    const std::vector<uint8_t> after = ReadFileBytes(LockFile());
    EXPECT_EQ(GetU32(after.data()), 2u);
    EXPECT_EQ(LockFileNames(after), (std::vector<std::string>{"items", "shop", "trip", "Aisle"}));
}

TEST_F(LockFileTest, AReadOnlyLockFileDisablesLockingAndIsNeverWritten) {
    Open().Locks().GetTableLocks("trip");
    session_.FreeDatabases();
    ASSERT_EQ(chmod(LockFile().c_str(), 0444), 0);
    const std::vector<uint8_t> before = ReadFileBytes(LockFile());
    TDataDirectory& database = Open();
    EXPECT_TRUE(database.LockingDisabled());
    TDataTableLocks& slot = database.Locks().GetTableLocks("newtable");
    EXPECT_TRUE(slot.WriteLock(true));
    slot.WriteUnlock(true);
    EXPECT_TRUE(slot.ReadLock());
    slot.ReadUnlock();
    database.Locks().TransLockAll();
    database.Locks().TransUnlockAll();
    EXPECT_EQ(ReadFileBytes(LockFile()), before);
}

// A process killed between creating the lock file and writing its head
// leaves a file without one; changed bytes leave one whose head or names
// cannot be trusted. With nobody else holding the file, the next open
// rebuilds it as a new one is made, and the folder has cross-process locks
// from then on (not a folder that stays read-only).
TEST_F(LockFileTest, ALockFileWithoutASoundHeadIsRebuiltAndShared) {
    const struct {
        const char* name;
        testing_support::TBytes bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 0, 0}},
        // The names were written, the head that counts them was not.
        {"head never written", {0, 0, 0, 0, 0, 0, 0, 0, 4, 't', 'r', 'i', 'p'}},
        // A sound file is {1, 0, 0, 0, 9, 0, 0, 0, 4, 't', 'r', 'i', 'p'}.
        {"two bytes of the length changed", {1, 0, 0, 0, 9, 0, 0x40, 0x02, 4, 't', 'r', 'i', 'p'}},
        {"length past the end of the file", {1, 0, 0, 0, 14, 0, 0, 0, 4, 't', 'r', 'i', 'p'}},
        {"name cut by the length", {1, 0, 0, 0, 7, 0, 0, 0, 4, 't', 'r', 'i', 'p'}},
        {"empty name", {1, 0, 0, 0, 10, 0, 0, 0, 0, 4, 't', 'r', 'i', 'p'}},
        {"control character in a name", {1, 0, 0, 0, 9, 0, 0, 0, 4, 't', 1, 'i', 'p'}},
        {"folder delimiter in a name", {1, 0, 0, 0, 9, 0, 0, 0, 4, 't', '/', 'i', 'p'}},
        {"one name twice", {1, 0, 0, 0, 14, 0, 0, 0, 4, 't', 'r', 'i', 'p', 4, 'T', 'R', 'I', 'P'}},
        {"counter no write sets", {0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, 4, 't', 'r', 'i', 'p'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        testing_support::WriteFileBytes(folder / "korvel.lck", c.bytes);
        std::ofstream(folder / "trip.dat") << "x";
        TDataSession session(engine_);
        TDataDirectory& database = session.OpenDatabase("Pantry", folder.Path(), false);
        EXPECT_FALSE(database.LockingDisabled());
        const std::vector<uint8_t> bytes = ReadFileBytes(folder / "korvel.lck");
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(GetU32(bytes.data()), 1u);
        EXPECT_EQ(LockFileNames(bytes), std::vector<std::string>{"trip"});

        TDataTable& created = database.CreateTable("Items", testing_support::GroceryTable(false), false);
        testing_support::AppendRecord(created, "apples", 1);
        database.CloseTable(created, false, TDataDirectory::TTableOptions{});
        TDataTable& table = database.OpenTable("Items", "Items", TDataDirectory::TTableOptions{});
        ASSERT_NE(table.LockSlot(), nullptr);

        TChildProcess child(ENGINE_HELPER);
        ASSERT_EQ(child.Ask("waits 0 0"), "ok");
        ASSERT_EQ(child.Ask("open " + folder.Path()), "ok");
        EXPECT_EQ(child.Ask("slot Items"), "ok " + std::to_string(table.LockSlot()->Slot()));
        EXPECT_EQ(child.Ask("count Items"), "ok 1");
        // Each process's write lock keeps the other out.
        ASSERT_EQ(child.Ask("writelock Items"), "ok 1");
        EXPECT_THROW(table.LockSlot()->ReadLock(), EKORVELEngineError);
        ASSERT_EQ(child.Ask("writeunlock Items"), "ok");
        EXPECT_TRUE(table.LockSlot()->WriteLock(true));
        EXPECT_EQ(child.Ask("readlock Items"), "err " + std::to_string(kErrTableReadLock));
        table.LockSlot()->WriteUnlock(true);
        database.CloseTable(table, false, TDataDirectory::TTableOptions{});
    }
}

TEST_F(LockFileTest, TheLockMapBetweenProcesses) {
    TDataDirectory& database = Open();
    TDataDirectoryLocks& locks = database.Locks();
    const int32_t slot = locks.GetTableLocks("items").Slot();
    const int64_t regionStart = locks.TableRegionStart(slot);
    const int64_t regionEnd = regionStart + TDataDirectoryLocks::kRegionLength;  // exclusive
    EXPECT_EQ(locks.TransByte(slot),
              static_cast<int64_t>(engine_.StartValues().LockRegionTop) - 65535 - slot);
    EXPECT_EQ(regionEnd, static_cast<int64_t>(engine_.StartValues().LockRegionTop) - 65535 - 4096 -
                             65535 * int64_t{slot - 1});

    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("waits 0 0"), "ok");
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(child.Ask("slot items"), "ok " + std::to_string(slot));

    // A writer holds the whole region and its transaction byte, nothing more.
    ASSERT_EQ(child.Ask("writelock items"), "ok 1");
    EXPECT_FALSE(Free(regionStart));
    EXPECT_FALSE(Free(regionEnd - 1));
    EXPECT_TRUE(Free(regionStart - 1));
    EXPECT_TRUE(Free(regionEnd));
    EXPECT_FALSE(Free(locks.TransByte(slot)));
    EXPECT_TRUE(Free(locks.TransByte(slot) - 1));
    EXPECT_TRUE(Free(locks.TransByte(slot) + 1));
    try {
        locks.GetTableLocks("items").ReadLock();
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrTableReadLock);
        EXPECT_EQ(e.Message(), "KORVEL Engine Error # 10225 Cannot read lock the table 'items'");
    }
    ASSERT_EQ(child.Ask("writeunlock items"), "ok");

    // A reader holds one byte of the region, never its last byte.
    ASSERT_EQ(child.Ask("readlock items"), "ok 1");
    int held = 0;
    for (int64_t byte = regionStart; byte < regionEnd; ++byte) held += Free(byte) ? 0 : 1;
    EXPECT_EQ(held, 1);
    EXPECT_TRUE(Free(regionEnd - 1));
    // Readers do not keep readers out; they keep writers out.
    EXPECT_TRUE(locks.GetTableLocks("items").ReadLock());
    locks.GetTableLocks("items").ReadUnlock();
    EXPECT_THROW(locks.GetTableLocks("items").WriteLock(true), EKORVELEngineError);
    EXPECT_FALSE(locks.GetTableLocks("items").Holds(kHeldTrans));
    ASSERT_EQ(child.Ask("readunlock items"), "ok");
    EXPECT_TRUE(locks.GetTableLocks("items").WriteLock(true));

    // Database-wide transaction locks meet the per-table ones.
    EXPECT_EQ(child.Ask("translock items"), "err 10229");
    locks.GetTableLocks("items").WriteUnlock(true);
    EXPECT_EQ(child.Ask("translock items"), "ok 1");
    EXPECT_THROW(locks.TransLockAll(), EKORVELEngineError);
    ASSERT_EQ(child.Ask("transunlock items"), "ok");
    locks.TransLockAll();
    EXPECT_TRUE(locks.GetTableLocks("items").Holds(kHeldTrans));
    EXPECT_EQ(child.Ask("translock items"), "err 10229");
    locks.TransUnlockAll();
    EXPECT_EQ(child.Ask("translock items"), "ok 1");

    // Locks die with their process.
    ASSERT_EQ(child.Ask("writelock items"), "ok 0");  // its transaction byte is held already
    child.Kill();
    EXPECT_TRUE(locks.GetTableLocks("items").WriteLock(true));
}

// Within a statement's read hold a read lock outlives its operation, so that the statement's next
// read of the table needs no lock; another process's writer is kept out only while the table is in
// use: a lock that sits unused while the statement's other operations go on goes back, and the end
// of the hold gives back every one.
TEST_F(LockFileTest, AReadLockKeptThroughAStatementGoesBackOnceIdleOrWhenTheHoldEnds) {
    TDataDirectoryLocks& locks = Open().Locks();
    TDataTableLocks& items = locks.GetTableLocks("items");
    TDataTableLocks& notes = locks.GetTableLocks("notes");
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("waits 0 0"), "ok");
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    const auto writerGetsIn = [&child](const std::string& table) {
        if (child.Ask("writelock " + table) != "ok 1") return false;
        EXPECT_EQ(child.Ask("writeunlock " + table), "ok");
        return true;
    };
    const auto readOnce = [](TDataTableLocks& slot) {
        slot.ReadLock();
        slot.EndRead();
    };

    TReadHold hold(locks);
    readOnce(items);
    EXPECT_FALSE(writerGetsIn("items")) << "kept past its operation";
    EXPECT_FALSE(items.ReadLock()) << "the kept lock serves the next read";
    items.EndRead();
    for (int32_t read = 1; read < 32; ++read) readOnce(notes);
    EXPECT_FALSE(writerGetsIn("items")) << "used a short while ago";
    readOnce(notes);
    EXPECT_TRUE(writerGetsIn("items")) << "unused while 32 other operations ended";
    EXPECT_FALSE(writerGetsIn("notes"));
    hold.Finish();
    EXPECT_TRUE(writerGetsIn("notes"));
    EXPECT_FALSE(notes.Holds(kHeldRead));
}

// A transaction's write: the read lock it holds becomes the write lock with no moment between in
// which another process's writer could get in, and at the end the write lock and the transaction byte
// go back together while every other lock of the database stays held. A write lock that cannot be
// had at once gives the read lock back before it waits, so two processes never wait for each other.
TEST_F(LockFileTest, AReadLockBecomesTheWriteLockAndGoesBackWithTheTransactionByteAlone) {
    TDataDirectoryLocks& locks = Open().Locks();
    // Slot 1's region lies between slot 2's region and its transaction byte.
    TDataTableLocks& notes = locks.GetTableLocks("notes");
    TDataTableLocks& items = locks.GetTableLocks("items");
    ASSERT_EQ(notes.Slot(), 1);
    ASSERT_EQ(items.Slot(), 2);
    const int64_t regionStart = locks.TableRegionStart(items.Slot());
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("waits 0 0"), "ok");
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");

    ASSERT_TRUE(notes.ReadLock());
    ASSERT_TRUE(items.ReadLock());
    ASSERT_TRUE(items.TransLock());
    EXPECT_FALSE(items.WriteLock(false));
    EXPECT_TRUE(items.Holds(kHeldWrite));
    EXPECT_FALSE(items.Holds(kHeldRead));
    for (const int64_t byte : {regionStart, regionStart + 32767, regionStart + 65534})
        EXPECT_FALSE(Free(byte));
    EXPECT_EQ(child.Ask("readlock items"), "err 10225");

    items.WriteAndTransUnlock();
    EXPECT_EQ(items.Held(), 0);
    for (const int64_t byte : {regionStart, regionStart + 65534, locks.TransByte(items.Slot())})
        EXPECT_TRUE(Free(byte));
    EXPECT_EQ(child.Ask("writelock items"), "ok 1");
    EXPECT_EQ(child.Ask("writeunlock items"), "ok");
    EXPECT_EQ(child.Ask("writelock notes"), "err 10227") << "the read lock between stays";
    notes.ReadUnlock();

    // Another reader in: the write lock is refused (no tries are left) and the read lock is gone.
    ASSERT_EQ(child.Ask("readlock items"), "ok 1");
    ASSERT_TRUE(items.ReadLock());
    ASSERT_TRUE(items.TransLock());
    EXPECT_THROW(items.WriteLock(false), EKORVELEngineError);
    EXPECT_FALSE(items.Holds(kHeldRead));
    EXPECT_TRUE(items.Holds(kHeldTrans));
    ASSERT_EQ(child.Ask("readunlock items"), "ok");
    EXPECT_EQ(child.Ask("writelock items"), "err 10227") << "the transaction byte is still held";
    EXPECT_FALSE(items.WriteLock(false));
    items.WriteAndTransUnlock();
    EXPECT_EQ(child.Ask("writelock items"), "ok 1");
}

// A change outside a transaction: the read lock its statement kept becomes the write lock beside the
// transaction byte, taken by one try, with no moment between in which another process's writer could
// get in, and both go back together while the other locks of the database stay. When either cannot be
// had at once, nothing is waited for with the read byte held: it goes back first, and a transaction
// byte the try took goes back with a refused write lock.
TEST_F(LockFileTest, AStatementsReadLockBecomesItsWriteLockBesideTheTransactionByte) {
    TDataDirectoryLocks& locks = Open().Locks();
    // Slot 1's region lies between slot 2's region and its transaction byte.
    TDataTableLocks& notes = locks.GetTableLocks("notes");
    TDataTableLocks& items = locks.GetTableLocks("items");
    ASSERT_EQ(items.Slot(), 2);
    const int64_t regionStart = locks.TableRegionStart(items.Slot());
    const int64_t transByte = locks.TransByte(items.Slot());
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("waits 0 0"), "ok");
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");

    ASSERT_TRUE(notes.ReadLock());
    ASSERT_TRUE(items.ReadLock());
    bool carried = false;
    EXPECT_TRUE(items.WriteLock(true, &carried)) << "the transaction byte taken now";
    EXPECT_TRUE(carried);
    EXPECT_EQ(items.Held(), kHeldWrite | kHeldTrans);
    for (const int64_t byte : {regionStart, regionStart + 65534, transByte}) EXPECT_FALSE(Free(byte));
    EXPECT_EQ(child.Ask("readlock items"), "err 10225");
    items.WriteUnlock(true);
    EXPECT_EQ(items.Held(), 0);
    for (const int64_t byte : {regionStart, regionStart + 65534, transByte}) EXPECT_TRUE(Free(byte));
    EXPECT_EQ(child.Ask("writelock notes"), "err 10227") << "the read lock between stays";
    notes.ReadUnlock();

    // The transaction byte held by another process: the read lock goes back before the take waits, so
    // that the holder gets its write lock.
    ASSERT_EQ(child.Ask("translock items"), "ok 1");
    ASSERT_TRUE(items.ReadLock());
    EXPECT_THROW(items.WriteLock(true, &carried), EKORVELEngineError);
    EXPECT_FALSE(carried);
    EXPECT_EQ(items.Held(), 0);
    EXPECT_EQ(child.Ask("writelock items"), "ok 0");
    EXPECT_EQ(child.Ask("writeunlock items"), "ok");

    // Another reader in: the byte the try took goes back with the refusal.
    ASSERT_EQ(child.Ask("readlock items"), "ok 1");
    ASSERT_TRUE(items.ReadLock());
    EXPECT_THROW(items.WriteLock(true, &carried), EKORVELEngineError);
    EXPECT_FALSE(carried);
    EXPECT_EQ(items.Held(), 0);
    EXPECT_TRUE(Free(transByte));
    ASSERT_EQ(child.Ask("readunlock items"), "ok");
    EXPECT_TRUE(items.WriteLock(true, &carried));
    EXPECT_FALSE(carried) << "no read lock was held";
    items.WriteUnlock(true);
    EXPECT_EQ(child.Ask("writelock items"), "ok 1");
}

TEST_F(LockFileTest, TwoProcessesAddingSlotsAtOnceAgreeOnEveryOne) {
    TDataDirectory& database = Open();
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    constexpr int kNames = 200;
    // The child adds its names while this process adds its own.
    std::thread childWork(
        [&] { EXPECT_EQ(child.Ask("slots child" + std::string(" ") + std::to_string(kNames)), "ok"); });
    for (int i = 0; i < kNames; ++i) database.Locks().GetTableLocks("parent" + std::to_string(i));
    childWork.join();

    const std::vector<std::string> names = LockFileNames(ReadFileBytes(LockFile()));
    EXPECT_EQ(names.size(), 2u * kNames);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (int i = 0; i < kNames; i += 17) {
        for (const std::string& name : {"parent" + std::to_string(i), "child" + std::to_string(i)}) {
            const int32_t mine = database.Locks().GetTableLocks(name).Slot();
            EXPECT_EQ(child.Ask("slot " + name), "ok " + std::to_string(mine)) << name;
            EXPECT_EQ(names[static_cast<size_t>(mine) - 1], name);
        }
    }
}

TEST_F(LockFileTest, TheSlotPast4096IsRefused) {
    TDataDirectory& memory = session_.OpenDatabase("Memory", "", false);
    for (int i = 1; i <= TDataDirectoryLocks::kMaxSlots; ++i) {
        // Appended rather than joined: g++ 12 reports a false bound when it inlines "t" + text.
        std::string name = "t";
        name += std::to_string(i);
        ASSERT_EQ(memory.Locks().GetTableLocks(name).Slot(), i);
    }
    try {
        memory.Locks().GetTableLocks("one-too-many");
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrDatabaseFull);
    }
    EXPECT_FALSE(platform::FileExistsOS("korvel.lck"));
}

// A damaged lock file that another process keeps open is not rebuilt under
// it, nor is the folder opened without locks beside it: the open says what
// is wrong. Once that process is gone, the next open rebuilds the file.
TEST_F(LockFileTest, ADamagedLockFileAnotherProcessHoldsFailsTheOpen) {
    std::ofstream(folder_ / "trip.dat") << "x";
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(child.Ask("slot trip"), "ok 1");
    testing_support::TBytes bytes = ReadFileBytes(LockFile());
    ASSERT_GE(bytes.size(), 8u);
    bytes[6] = 0x40;
    bytes[7] = 0x02;
    testing_support::WriteFileBytes(LockFile(), bytes);
    try {
        Open();
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrInvalidFile);
        EXPECT_NE(e.Message().find("korvel.lck' is not valid"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(LockFile()), bytes);
    child.Kill();
    TDataDirectory& database = Open();
    EXPECT_FALSE(database.LockingDisabled());
    EXPECT_EQ(LockFileNames(ReadFileBytes(LockFile())), std::vector<std::string>{"trip"});
}

// A process working with the folder meets a file whose names no longer
// carry its slots at their places.
TEST_F(LockFileTest, ALockFileWhoseSlotsChangedUnderAProcessGivesAnEngineError) {
    TDataDirectory& database = Open();
    ASSERT_EQ(database.Locks().GetTableLocks("trip").Slot(), 1);
    // Another write (the counter moved) in which slot 1 names another table.
    testing_support::WriteFileBytes(LockFile(), {7, 0, 0, 0, 9, 0, 0, 0, 4, 's', 'h', 'o', 'p'});
    try {
        database.Locks().GetTableLocks("items");
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrInvalidFile);
    }
}

TEST_F(LockFileTest, ADamagedLockFileGivesAnEngineError) {
    TDataDirectory& database = Open();
    database.Locks().GetTableLocks("trip");
    // Another process's write with an impossible length.
    {
        const platform::FileHandle handle = platform::OpenFileOS(LockFile(), false, false, false, false);
        uint8_t head[8];
        PutU32(head, 99);
        PutU32(head + 4, 0xFFFFFFFFu);
        ASSERT_EQ(platform::WriteFileOS(handle, 0, head, 8), 8);
        platform::CloseFileOS(handle);
    }
    try {
        database.Locks().GetTableLocks("items");
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrInvalidFile);
    }
    // The lock-file write lock was given back.
    EXPECT_TRUE(Free(database.Locks().LockFileRegionStart() + 10));
}

}  // namespace
}  // namespace korvel
