// Shared table objects, the database's table registry and transactions,
// within one process and against a second one (the engine helper).
#include "engine/storage/database/data_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "platform/file/os_file.h"
#include "platform/system/system_info.h"
#include "tests/tools/child_process.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/temp_folder.h"
#include "tests/tools/test_buffered_file.h"

namespace korvel {
namespace {

using testing_support::AppendRecord;
using testing_support::Contains;
using testing_support::FileFaults;
using testing_support::GroceryTable;
using testing_support::ReadFileBytes;
using testing_support::ReadItem;
using testing_support::TChildProcess;
using testing_support::TFaultyPhysicalFile;
using testing_support::TTempFolder;
using TOptions = TDataDirectory::TTableOptions;

class DataTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Transaction bytes held by another process are not waited for long.
        engine_.SetTableTransLockRetryCount(2);
        engine_.SetTableTransLockWaitTime(1);
        engine_.Start("korvel.lck");
        session_.SetLockRetryCount(2);
        session_.SetLockWaitTime(1);
    }
    TDataDirectory& Open(bool keepTablesOpen = false) {
        return session_.OpenDatabase("Pantry", folder_.Path(), keepTablesOpen);
    }
    // Creates the table with a few records, then closes it.
    void MakeTable(TDataDirectory& database, const std::string& name, int records = 3,
                   bool withNotes = true) {
        TDataTable& table = database.CreateTable(name, GroceryTable(withNotes), false);
        for (int i = 0; i < records; ++i) AppendRecord(table, "item" + std::to_string(i), i);
        database.CloseTable(table, false, TOptions{});
    }
    TOptions Exclusive() const {
        TOptions options;
        options.Exclusive = true;
        return options;
    }

    TTempFolder folder_;
    TDataEngine engine_;
    TDataSession session_{engine_};
};

TEST_F(DataTableTest, CreateCloseAndReopenSharesOneObject) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    for (const char* file : {"Items.dat", "Items.idx", "Items.blb"}) {
        EXPECT_TRUE(std::filesystem::exists(folder_ / file)) << file;
    }
    EXPECT_TRUE(database.Tables().empty());
    EXPECT_TRUE(database.TableExists("items", false));

    TDataTable& first = database.OpenTable("Items", "Items", TOptions{});
    TDataTable& second = database.OpenTable("ITEMS", "ITEMS", TOptions{});
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.OpenCount(), 2);
    EXPECT_EQ(first.UserOpenCount(), 2);
    EXPECT_NE(first.LockSlot(), nullptr);
    EXPECT_EQ(first.GetRecordCount(), 3);
    EXPECT_EQ(ReadItem(first, 2), "item1");
    EXPECT_EQ(first.GetBlobFieldCount(), 1);
    // Exclusive against shared, both ways.
    try {
        database.OpenTable("Items", "Items", Exclusive());
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrAccessDenied);
    }
    database.CloseTable(first, false, TOptions{});
    EXPECT_EQ(first.OpenCount(), 1);
    database.CloseTable(second, false, TOptions{});
    EXPECT_TRUE(database.Tables().empty());

    TDataTable& exclusive = database.OpenTable("Items", "Items", Exclusive());
    EXPECT_EQ(exclusive.LockSlot(), nullptr);
    EXPECT_THROW(database.OpenTable("Items", "Items", TOptions{}), EKORVELEngineError);
    database.CloseTable(exclusive, false, TOptions{});
}

TEST_F(DataTableTest, ANameWithTheDataExtensionIsTheSameTable) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items.dat");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Items.dat"));
    TDataTable& plain = database.OpenTable("Items", "Items", TOptions{});
    TDataTable& withExtension = database.OpenTable(" Items.DAT ", "Items", TOptions{});
    EXPECT_EQ(&plain, &withExtension);
    EXPECT_EQ(plain.Name(), "Items");
    EXPECT_EQ(database.Locks().Slots().size(), 1u);
    database.CloseTable(plain, false, TOptions{});
    database.CloseTable(plain, false, TOptions{});
    database.StartTransaction({"Items.dat"});
    ASSERT_EQ(database.Tables().size(), 1u);
    EXPECT_TRUE(database.Tables().front()->InTransaction());
    database.Rollback();
}

TEST_F(DataTableTest, KeptOpenTablesSurviveFailedOpensRecreationAndReuse) {
    TDataDirectory& database = Open(true);
    MakeTable(database, "Trip");
    TDataTable& table = database.OpenTable("Trip", "Trip", TOptions{});
    database.CloseTable(table, false, TOptions{});
    ASSERT_TRUE(table.FilesOpen());
    // Creating a table anew over an idle kept-open one replaces its files.
    TDataTable& created = database.CreateTable("Trip", GroceryTable(), false);
    EXPECT_EQ(&created, &table);
    EXPECT_EQ(created.GetRecordCount(), 0);
    AppendRecord(created, "fresh", 1);
    database.CloseTable(created, false, TOptions{});
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Trip.idx"));

    // A table that fails to open leaves nothing half open behind, even kept.
    database.CloseTable(database.CreateTable("Vault", GroceryTable(true, true, "thyme"), false), false,
                        Exclusive());
    database.CloseTable(database.OpenTable("Vault", "Vault", TOptions{}), false, TOptions{});
    ASSERT_TRUE(database.FindTable("Vault")->FilesOpen());
    database.RenameTable("Vault", database, false, "Safe");
    session_.RemoveAllPasswords();
    EXPECT_THROW(database.OpenTable("Safe", "Safe", TOptions{}), EKORVELEngineError);
    ASSERT_NE(database.FindTable("Safe"), nullptr);
    EXPECT_FALSE(database.FindTable("Safe")->FilesOpen());
    session_.AddPassword("thyme");
    TDataTable& safe = database.OpenTable("Safe", "Safe", TOptions{});
    EXPECT_EQ(safe.GetRecordCount(), 0);
    EXPECT_TRUE(safe.IsEncrypted());
    database.CloseTable(safe, false, TOptions{});
    // The same object made into a plain table carries no key over.
    database.RenameTable("Safe", database, false, "Plain");
    TDataTable& plain = database.CreateTable("Plain", GroceryTable(false), false);
    EXPECT_EQ(plain.CipherKey(), nullptr);
    AppendRecord(plain, "clear text", 2);
    database.CloseTable(plain, false, TOptions{});
    TDataSession other(engine_);
    TDataDirectory& elsewhere = other.OpenDatabase("Pantry", folder_.Path(), false);
    TDataTable& read = elsewhere.OpenTable("Plain", "Plain", TOptions{});
    EXPECT_EQ(ReadItem(read, 1), "clear text");
    elsewhere.CloseTable(read, false, TOptions{});
}

TEST_F(DataTableTest, AKeptOpenTableGivesItsLocksBackWithItsDatabase) {
    {
        TDataDirectory& memory = session_.OpenDatabase("Memory", "", true);
        MakeTable(memory, "Items");
        TDataTable& table = memory.OpenTable("Items", "Items", TOptions{});
        table.LockRecord(1);
        memory.CloseTable(table, false, TOptions{});
        session_.CloseDatabase(memory);
    }
    TDataDirectory& again = session_.OpenDatabase(" Memory", "", false);
    EXPECT_TRUE(again.IsMemoryDatabase());
    TDataTable& table = again.OpenTable("Items", "Items", TOptions{});
    EXPECT_FALSE(table.LockRecord(1));
    table.UnlockRecord(1);
    again.CloseTable(table, false, TOptions{});
    EXPECT_FALSE(std::filesystem::exists("korvel.lck"));
}

TEST_F(DataTableTest, ATableOutsideADatabaseWideTransactionStillWritesAndCloses) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    MakeTable(database, "Result");
    database.StartTransaction();
    TOptions result;
    result.QueryResult = true;
    TDataTable& table = database.OpenTable("Result", "Result", result);
    ASSERT_FALSE(table.InTransaction());
    EXPECT_FALSE(table.WriteLockTable());
    AppendRecord(table, "outside", 1);
    table.FlushBuffers();
    EXPECT_NO_THROW(table.WriteUnlockTable());
    EXPECT_NO_THROW(database.CloseTable(table, false, result));
    database.Commit(false, true);
    TDataTable& reopened = database.OpenTable("Result", "Result", TOptions{});
    EXPECT_EQ(reopened.GetRecordCount(), 4);
    database.CloseTable(reopened, false, TOptions{});
}

TEST_F(DataTableTest, KeepTablesOpenKeepsIdleSharedTables) {
    TDataDirectory& database = Open(true);
    MakeTable(database, "Trip");
    TDataTable& table = database.OpenTable("Trip", "Trip", TOptions{});
    database.CloseTable(table, false, TOptions{});
    ASSERT_EQ(database.Tables().size(), 1u);
    EXPECT_TRUE(table.FilesOpen());
    EXPECT_EQ(&database.OpenTable("Trip", "Trip", TOptions{}), &table);
    database.CloseTable(table, false, TOptions{});
    // Deleting closes it for good.
    database.DeleteTable("Trip");
    EXPECT_TRUE(database.Tables().empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Trip.dat"));
}

// A write of another process to a table, and what a read of the table must see after it.
struct TTableWrite {
    std::string name;  // of the table written
    std::function<void()> write;
    std::function<void(TDataTable&)> check;
};

// The writes of another process (the child, on the folder) that reach a table's record file: a record
// appended, growing the file, and a record rewritten in place, so that its size stays. Each table holds
// the three records of MakeTable.
std::vector<TTableWrite> RecordFileWrites(TChildProcess& child, const std::filesystem::path& folder) {
    const auto sizeOf = [folder](const std::string& file) {
        return static_cast<int64_t>(std::filesystem::file_size(folder / file));
    };
    return {
        {"Grown", [&child] { ASSERT_EQ(child.Ask("append Grown 1 child"), "ok 0"); },
         [](TDataTable& table) {
             EXPECT_EQ(table.GetRecordCount(), 4);
             EXPECT_EQ(ReadItem(table, 4), "child0");
         }},
        {"Rewritten",
         [&child, sizeOf] {
             const int64_t size = sizeOf("Rewritten.dat");
             ASSERT_EQ(child.Ask("setitem Rewritten 2 fresh"), "ok");
             ASSERT_EQ(sizeOf("Rewritten.dat"), size);
         },
         [](TDataTable& table) {
             EXPECT_EQ(table.GetRecordCount(), 3);
             EXPECT_EQ(ReadItem(table, 2), "fresh");
         }},
    };
}

// A kept-open table taken again by a statement trusts the headers it holds, and looks for no journal,
// while its files' stamps are those under which it last found them current. Once the files have
// settled, their table is written between two statements: by another process, growing the files or
// rewriting a record in place so that every size stays, or in place in the index or BLOB file alone
// (a write the record file's counter does not show), or by a copy of the index file moved in under its
// name. The next statement sees each write.
TEST_F(DataTableTest, KeptHandlesOverSettledFilesSeeEveryWriteAtTheNextStatement) {
    TDataDirectory& database = Open();
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    const auto stampOf = [this](const std::string& file) {
        struct stat st {};
        EXPECT_EQ(::stat((folder_ / file).c_str(), &st), 0) << file;
        return platform::TFileStamp{st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    };
    // Moves the change counter at the head of the file by one, in place; answers the new one.
    const auto moveCounter = [this](const std::string& file) {
        std::fstream stream(folder_ / file, std::ios::in | std::ios::out | std::ios::binary);
        uint8_t bytes[4] = {};
        stream.read(reinterpret_cast<char*>(bytes), 4);
        const uint32_t moved = GetU32(bytes) + 1;
        PutU32(bytes, moved);
        stream.seekp(0);
        stream.write(reinterpret_cast<const char*>(bytes), 4);
        return moved;
    };
    uint32_t expected = 0;
    std::vector<TTableWrite> cases = RecordFileWrites(child, folder_.Path());
    cases.insert(cases.end(),
                 {
                     {"IndexAlone", [&] { expected = moveCounter("IndexAlone.idx"); },
                      [&](TDataTable& table) { EXPECT_EQ(table.GetIndexChangeCount(), expected); }},
                     {"BlobAlone", [&] { expected = moveCounter("BlobAlone.blb"); },
                      [&](TDataTable& table) { EXPECT_EQ(table.GetBlobChangeCount(), expected); }},
                 });
    // First, while nothing else has changed the folder since the statement before: a copy of the index
    // file, its counter moved, moved in under the file's name (as a switch of the files moves them in).
    // The record file's stamp stays; the next statement reads the index file the name leads to now, not
    // the one its handle was kept for.
    cases.insert(cases.begin(), {"IndexMovedIn",
                                 [&] {
                                     std::filesystem::copy_file(folder_ / "IndexMovedIn.idx",
                                                                folder_ / "IndexMovedIn.new");
                                     expected = moveCounter("IndexMovedIn.new");
                                     std::filesystem::rename(folder_ / "IndexMovedIn.new",
                                                             folder_ / "IndexMovedIn.idx");
                                 },
                                 [&](TDataTable& table) { EXPECT_EQ(table.GetIndexChangeCount(), expected); }});
    TDataDirectoryLocks& locks = database.Locks();
    // One statement's open and reads: the lock taken by the open stays for its reads.
    const auto statement = [&](const std::string& name, const std::function<void(TDataTable&)>& reads) {
        locks.BeginReadHold();
        TDataTable& table = database.OpenTable(name, name, TOptions{});
        table.ReadLockTable();
        reads(table);
        table.EndRead();
        locks.EndReadHold();
        database.CloseTable(table, false, TOptions{});
        ASSERT_TRUE(table.HandlesKept());
    };
    for (const auto& c : cases) {
        MakeTable(database, c.name);
        statement(c.name, [](TDataTable&) {});
    }
    // Settled: the stamps of the files as they are now show any later write.
    const auto settled = [&] {
        for (const auto& c : cases) {
            for (const char* extension : {".dat", ".idx", ".blb"}) {
                if (!platform::StampSettled(stampOf(c.name + extension))) return false;
            }
        }
        return true;
    };
    for (int tries = 0; !settled(); ++tries) {
        ASSERT_LT(tries, 200) << "the files' change times never fell behind the clock";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A statement over the settled files notes their stamps.
    for (const auto& c : cases) {
        statement(c.name, [](TDataTable& table) { EXPECT_EQ(table.GetRecordCount(), 3); });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        statement(c.name, c.check);
    }
}

// Kept handles are taken again without asking their names only under a look at the folder that, when it
// was judged, showed each name leading to the file its handle holds. Two opens whose files the names did
// not lead to: a second session of the process shares the file objects of a first, opened before another
// table's files were moved in under the names; and the database folder, reached through a link, is
// pointed at another folder while the table opens and back after it. The statements after each read the
// table the names lead to.
TEST_F(DataTableTest, KeptHandlesOfFilesTheNamesDidNotLeadToAreNeverTakenAgainUnasked) {
    namespace fs = std::filesystem;
    const fs::path root = folder_.Path();
    // Makes a table of the records in the folder with an engine of its own.
    const auto makeElsewhere = [this](const fs::path& folder, int records) {
        fs::create_directories(folder);
        TDataEngine other;
        other.Start("korvel.lck");
        TDataSession otherSession{other};
        MakeTable(otherSession.OpenDatabase("Other", folder.string() + "/", false), "Shop", records);
    };
    const auto statement = [](TDataDirectory& database) {
        TDataDirectoryLocks& locks = database.Locks();
        locks.BeginReadHold();
        TDataTable& table = database.OpenTable("Shop", "Shop", TOptions{});
        table.ReadLockTable();
        const int32_t count = table.GetRecordCount();
        table.EndRead();
        locks.EndReadHold();
        database.CloseTable(table, false, TOptions{});
        EXPECT_TRUE(table.HandlesKept());
        return count;
    };
    // Longer than any settling of a change time on a file system of this machine.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    {
        SCOPED_TRACE("shared with a session that opened the files before they were replaced");
        makeElsewhere(root / "other", 5);
        fs::create_directory(root / "shared");
        TDataDirectory& first = session_.OpenDatabase("First", (root / "shared").string() + "/", false);
        MakeTable(first, "Shop", 3);
        TDataTable& held = first.OpenTable("Shop", "Shop", TOptions{});
        EXPECT_EQ(held.GetRecordCount(), 3);
        for (const std::string extension : {".dat", ".idx", ".blb"}) {
            fs::copy_file(root / "other" / ("Shop" + extension), root / "shared" / ("Shop.new" + extension));
            fs::rename(root / "shared" / ("Shop.new" + extension), root / "shared" / ("Shop" + extension));
        }
        settle();
        TDataSession second{engine_};
        TDataDirectory& database = second.OpenDatabase("Second", (root / "shared").string() + "/", false);
        TDataTable& shared = database.OpenTable("Shop", "Shop", TOptions{});
        EXPECT_EQ(shared.GetRecordCount(), 3) << "the first session's files";
        first.CloseTable(held, false, TOptions{});
        database.CloseTable(shared, false, TOptions{});
        ASSERT_TRUE(shared.HandlesKept());
        settle();
        EXPECT_EQ(statement(database), 5);
        EXPECT_EQ(statement(database), 5);
    }
    {
        SCOPED_TRACE("a folder link pointed elsewhere while the table opened");
        makeElsewhere(root / "real2", 5);
        fs::create_directory(root / "real1");
        const auto pointLinkAt = [&root](const char* target) {
            fs::create_directory_symlink(root / target, root / "link.tmp");
            fs::rename(root / "link.tmp", root / "link");
        };
        pointLinkAt("real1");
        TDataDirectory& database = session_.OpenDatabase("Linked", (root / "link").string() + "/", false);
        MakeTable(database, "Shop", 3);
        settle();
        // The link moves on when the record file is about to be opened, after the use lock's look.
        bool armed = true;
        engine_.Files(false).SetFileFactory([&](TDataEngine& engine, std::string_view name) {
            if (armed && name.ends_with("Shop.dat")) {
                armed = false;
                pointLinkAt("real2");
            }
            return std::unique_ptr<TBaseFile>(std::make_unique<TPhysicalFile>(engine, std::string(name)));
        });
        EXPECT_EQ(statement(database), 5) << "opened through the link pointed elsewhere";
        pointLinkAt("real1");
        EXPECT_EQ(statement(database), 3);
        EXPECT_EQ(statement(database), 3);
        engine_.Files(false).SetFileFactory(nullptr);
    }
}

// A table held open takes its read locks without reading its record file's header while the file's
// stamp, settled, is the one it knows. Between two of its read locks another process writes the table,
// growing the record file or rewriting a record in place so that its size stays: the next read lock
// finds the change and the reads under it see the write; one with no write between finds none.
TEST_F(DataTableTest, ASettledRecordFileShowsEveryWriteAtTheNextReadLock) {
    TDataDirectory& database = Open();
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    const std::vector<TTableWrite> cases = RecordFileWrites(child, folder_.Path());
    std::vector<TDataTable*> tables;
    for (const auto& c : cases) {
        MakeTable(database, c.name);
        tables.push_back(&database.OpenTable(c.name, c.name, TOptions{}));
    }
    const auto settled = [&] {
        for (const auto& c : cases) {
            struct stat st {};
            if (::stat((folder_ / (c.name + ".dat")).c_str(), &st) != 0) return false;
            if (!platform::StampSettled({st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec})) return false;
        }
        return true;
    };
    for (int tries = 0; !settled(); ++tries) {
        ASSERT_LT(tries, 200) << "the files' change times never fell behind the clock";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        TDataTable& table = *tables[i];
        // The first lock reads the header with the stamp settled; the second trusts the stamp.
        for (int round = 0; round < 2; ++round) {
            EXPECT_FALSE(table.ReadLockTable());
            EXPECT_EQ(ReadItem(table, 2), "item1");
            table.ReadUnlockTable();
        }
        cases[i].write();
        EXPECT_TRUE(table.ReadLockTable());
        cases[i].check(table);
        table.ReadUnlockTable();
        EXPECT_FALSE(table.ReadLockTable());
        table.ReadUnlockTable();
    }
    for (TDataTable* table : tables) database.CloseTable(*table, false, TOptions{});
}

TEST_F(DataTableTest, AMissingIndexFileIsRecreatedEmpty) {
    TDataDirectory& database = Open();
    MakeTable(database, "Shop");
    std::filesystem::remove(folder_ / "Shop.idx");
    TDataTable& table = database.OpenTable("Shop", "Shop", TOptions{});
    EXPECT_TRUE(table.IndexRecreated());
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Shop.idx"));
    EXPECT_EQ(table.GetRecordCount(), 3);
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, RenameMovesTheFilesAndTheRegistration) {
    TDataDirectory& database = Open();
    MakeTable(database, "Old");
    database.RenameTable("Old", database, false, "New");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "New.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "New.blb"));
    try {
        database.OpenTable("Old", "Old", TOptions{});
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrFileNotFound);
    }
    TDataTable& table = database.OpenTable("New", "New", TOptions{});
    EXPECT_EQ(ReadItem(table, 1), "item0");
    EXPECT_THROW(database.RenameTable("New", database, false, "Other"), EKORVELEngineError);
    database.CloseTable(table, false, TOptions{});
    // Renaming to the backup names replaces an older backup.
    database.RenameTable("New", database, true, "New");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "New.dbk"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "New.ibk"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "New.dat"));
}

TEST_F(DataTableTest, ARenameThatFailsHalfwayPutsTheFilesBack) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    // The index file's new name is taken: the record file must not stay moved.
    std::ofstream(folder_ / "Goods.idx") << "taken";
    try {
        database.RenameTable("Items", database, false, "Goods");
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrAccessDenied);
    }
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Items.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Items.idx"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Goods.dat"));
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    EXPECT_EQ(ReadItem(table, 3), "item2");
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, EncryptedTablesNeedTheirPassword) {
    TDataDirectory& database = Open();
    {
        TDataTable& table = database.CreateTable("Secret", GroceryTable(false, true, "basil"), false);
        AppendRecord(table, "Saffron threads", 1);
        database.CloseTable(table, false, TOptions{});
    }
    for (const char* file : {"Secret.dat", "Secret.idx"}) {
        EXPECT_FALSE(Contains(ReadFileBytes(folder_ / file), "Saffron")) << file;
    }
    // The session still holds the password: the table opens.
    TDataTable& table = database.OpenTable("Secret", "Secret", TOptions{});
    EXPECT_EQ(ReadItem(table, 1), "Saffron threads");
    EXPECT_EQ(table.GetPasswordText(), "basil");
    database.CloseTable(table, false, TOptions{});

    session_.RemoveAllPasswords();
    try {
        database.OpenTable("Secret", "Secret", TOptions{});
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrPasswordRequired);
        EXPECT_EQ(
            e.Message(),
            "KORVEL Engine Error # 10498 Insufficient rights to the table 'Secret', a password is required");
    }
    int asked = 0;
    session_.SetPasswordEvent([&] {
        ++asked;
        session_.AddPassword(asked == 1 ? "parsley" : "basil");
        return true;
    });
    TDataTable& again = database.OpenTable("Secret", "Secret", TOptions{});
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ReadItem(again, 1), "Saffron threads");
    database.CloseTable(again, false, TOptions{});
}

TEST_F(DataTableTest, ATemporaryExclusiveTableDiscardedWritesNothing) {
    TDataDirectory& database = Open();
    MakeTable(database, "Scratch");
    const auto before = ReadFileBytes(folder_ / "Scratch.dat");
    TOptions options = Exclusive();
    TDataTable& table = database.OpenTable("Scratch", "Scratch", options);
    AppendRecord(table, "never written", 9);
    database.CloseTable(table, true, options);
    // Not temporary: the close flushes.
    EXPECT_NE(ReadFileBytes(folder_ / "Scratch.dat"), before);

    // A temporary table's changes are dropped, and its files, opened as
    // temporary files, go when they close.
    TDataTable& temp = database.CreateTable("Temp", GroceryTable(false), true);
    database.CloseTable(temp, false, Exclusive());
    ASSERT_TRUE(std::filesystem::exists(folder_ / "Temp.dat"));
    options.Temporary = true;
    TDataTable& reopened = database.OpenTable("Temp", "Temp", options);
    AppendRecord(reopened, "never written", 9);
    database.CloseTable(reopened, true, options);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Temp.dat"));
}

TEST_F(DataTableTest, WithoutALockFileTablesAreReadOnly) {
    {
        TDataDirectory& database = Open();
        MakeTable(database, "Items");
        session_.CloseDatabase(database);
    }
    ASSERT_EQ(chmod((folder_ / "korvel.lck").c_str(), 0444), 0);
    TDataDirectory& database = Open();
    ASSERT_TRUE(database.LockingDisabled());
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_EQ(ReadItem(table, 1), "item0");
    database.CloseTable(table, false, TOptions{});
    for (const auto& attempt :
         std::vector<std::function<void()>>{[&] { database.CreateTable("New", GroceryTable(), false); },
                                            [&] { database.RenameTable("Items", database, false, "Moved"); },
                                            [&] { database.DeleteTable("Items"); }}) {
        try {
            attempt();
            ADD_FAILURE();
        } catch (const EKORVELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), kErrAccessDenied);
        }
    }
    // Transactions do nothing.
    database.StartTransaction();
    EXPECT_FALSE(database.InTransaction());
}

TEST_F(DataTableTest, FlushingIndexChangesAloneMovesTheRecordCounter) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    const uint32_t before = table.GetDataChangeCount();
    table.WriteLockTable();
    table.MarkFilesChanged(false, true, false);
    table.FlushBuffers();
    table.WriteUnlockTable();
    EXPECT_GT(table.GetDataChangeCount(), before);
    database.CloseTable(table, false, TOptions{});
}

// A flush writes a record marked changed only when its bytes differ from the file's: a record given
// its own values back costs no write and no journal entry, while the header still moves the counter
// and the records that did change reach the file.
TEST_F(DataTableTest, ARecordMarkedChangedWithTheBytesTheFileHoldsIsNotWrittenAgain) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items", 5);
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    const std::string dataFile = folder_ / "Items.dat";
    const uint32_t before = table.GetDataChangeCount();
    table.WriteLockTable();
    const auto mark = [&table](int32_t number, bool change) {
        TRecord* record = nullptr;
        ASSERT_TRUE(table.ReadRecordBuffer(nullptr, number, false, 0, record));
        if (change) record->Data()[record->DataSize() - 1] ^= 0x5a;
        record->SetModified(true);
        table.ReleaseRecordBuffer(record);
    };
    mark(1, false);
    mark(3, true);
    mark(5, false);
    const auto old = ReadFileBytes(dataFile);
    const uint32_t writes = table.DataFile().OSWrites();
    table.FlushBuffers({.ForceRecordHeader = true});
    table.WriteUnlockTable();
    EXPECT_EQ(table.DataFile().OSWrites() - writes, 1u) << "record 3 alone";
    EXPECT_GT(table.GetDataChangeCount(), before);
    const auto now = ReadFileBytes(dataFile);
    ASSERT_EQ(now.size(), old.size());
    size_t differing = 0;
    for (size_t at = kDataHeaderSize; at < now.size(); ++at) differing += now[at] != old[at] ? 1 : 0;
    EXPECT_EQ(differing, 1u);
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, RecordLocks) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    EXPECT_FALSE(table.LockRecord(2));
    EXPECT_TRUE(table.IsRecordLocked(2));
    for (int32_t bad : {2, 0}) {
        try {
            table.LockRecord(bad);
            ADD_FAILURE() << bad;
        } catch (const EKORVELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), kErrRecordLock);
        }
    }
    try {
        table.UnlockRecord(3);
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrTableUnlock);
    }

    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    EXPECT_EQ(child.Ask("lockrecord Items 2"), "err 10258");
    EXPECT_EQ(child.Ask("lockrecord Items 3"), "ok");
    const auto start = std::chrono::steady_clock::now();
    try {
        table.LockRecord(3);
        ADD_FAILURE();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrRecordLock);
    }
    // Two retries, a millisecond apart: it gave up instead of waiting long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    table.UnlockRecord(2);
    EXPECT_EQ(child.Ask("lockrecord Items 2"), "ok");
    // A killed process leaves nothing locked.
    child.Kill();
    EXPECT_FALSE(table.LockRecord(2));
    EXPECT_FALSE(table.LockRecord(3));
    table.UnlockAllRecords();
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, InATransactionAnUnlockWaitsForTheNextCommitThatWritesTheChange) {
    TDataDirectory& database = Open();
    // Records 4 and 5 are live rows: the slot past the end is another case (below).
    MakeTable(database, "Items", 5);
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    database.StartTransaction({"Items"});
    table.LockRecord(4);
    table.UnlockRecord(4);
    EXPECT_EQ(child.Ask("lockrecord Items 4"), "err 10258");
    // A commit that goes on with the transaction has written the record's change: its lock goes.
    database.Commit(false, false);
    EXPECT_TRUE(database.InTransaction());
    EXPECT_EQ(child.Ask("lockrecord Items 4"), "ok");
    EXPECT_EQ(child.Ask("unlockrecord Items 4"), "ok");
    table.LockRecord(5);
    table.UnlockRecord(5);
    database.Rollback();
    EXPECT_EQ(child.Ask("lockrecord Items 5"), "ok");
    database.CloseTable(table, false, TOptions{});
}

// The slot the next insert takes, in a transaction or under the write lock,
// no other process can change before the change that fills it is written: its
// lock is this object's alone, with no lock in the file, and its unlock waits
// for nothing; so for an appended slot and for a freed one the insert reuses.
// Any other record, and a freed slot past the chain's head, is locked in the
// file as ever. (Another process's record locks read-lock the table, so they
// probe the file only while the transaction holds no write lock.)
TEST_F(DataTableTest, TheSlotAnInsertTakesIsLockedWithoutALockInTheFile) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    TDataTable& table = database.OpenTable("Items", "Items", TOptions{});
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    const auto otherLocks = [&child](int32_t number) {
        const std::string answer = child.Ask("lockrecord Items " + std::to_string(number));
        if (answer == "ok") {
            EXPECT_EQ(child.Ask("unlockrecord Items " + std::to_string(number)), "ok");
        }
        return answer == "ok";
    };
    // Without the write lock or a transaction the slot is locked in the file like any other.
    EXPECT_FALSE(table.InsertsUnseen());
    table.LockRecord(4);
    EXPECT_FALSE(otherLocks(4));
    table.UnlockRecord(4);

    table.WriteLockTable();
    ASSERT_TRUE(table.InsertsUnseen());
    ASSERT_EQ(table.GetFreeRecordSlot(), 4);
    table.LockRecord(4);
    EXPECT_TRUE(table.IsRecordLocked(4));
    EXPECT_THROW(table.LockRecord(4), EKORVELEngineError);
    table.UnlockRecord(4);
    EXPECT_FALSE(table.IsRecordLocked(4));
    table.WriteUnlockTable();

    database.StartTransaction({"Items"});
    ASSERT_TRUE(table.InsertsUnseen());
    table.LockRecord(4);
    EXPECT_THROW(table.LockRecord(4), EKORVELEngineError);
    EXPECT_TRUE(otherLocks(4));
    table.UnlockRecord(4);
    EXPECT_FALSE(table.IsRecordLocked(4));
    // A live record and a slot past the next one take their locks in the file, and their unlocks
    // wait for the transaction's end.
    for (int32_t number : {3, 5}) {
        table.LockRecord(number);
        table.UnlockRecord(number);
        EXPECT_FALSE(otherLocks(number)) << number;
    }
    database.Rollback();
    for (int32_t number : {3, 5}) EXPECT_TRUE(otherLocks(number)) << number;

    // Records 1 and 2 freed, 2 last: the chain's head is 2, then 1.
    table.WriteLockTable();
    for (int32_t number : {1, 2}) {
        TRecord* record = nullptr;
        ASSERT_TRUE(table.ReadRecordBuffer(nullptr, number, false, 0, record));
        table.DataFile().FreeRecordSlot(*record);
        table.DecRecordCount();
        table.ReleaseRecordBuffer(record);
    }
    table.FlushBuffers();
    table.WriteUnlockTable();
    ASSERT_EQ(table.GetFreeRecordSlot(), 2);
    database.StartTransaction({"Items"});
    table.LockRecord(2);
    EXPECT_TRUE(otherLocks(2));
    table.UnlockRecord(2);
    EXPECT_FALSE(table.IsRecordLocked(2));
    table.LockRecord(1);
    table.UnlockRecord(1);
    EXPECT_FALSE(otherLocks(1));
    database.Rollback();
    EXPECT_TRUE(otherLocks(1));
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, TwoProcessesAppendingToOneTableKeepEveryRecord) {
    TDataDirectory& database = Open();
    MakeTable(database, "Shop", 0, false);
    TDataTable& table = database.OpenTable("Shop", "Shop", TOptions{});
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    constexpr int kEach = 1500;
    std::string childAnswer;
    std::thread childWork(
        [&] { childAnswer = child.Ask("append Shop " + std::to_string(kEach) + " child"); });
    int changesSeen = 0;
    for (int i = 0; i < kEach; ++i) {
        if (table.WriteLockTable()) ++changesSeen;
        AppendRecord(table, "parent" + std::to_string(i), i);
        table.FlushBuffers();
        table.WriteUnlockTable();
    }
    childWork.join();
    ASSERT_EQ(childAnswer.substr(0, 3), "ok ");
    // Each side sees the other's last writes through the change counter.
    EXPECT_TRUE(table.ReadLockTable() || changesSeen > 0);
    table.ReadUnlockTable();
    table.WriteLockTable();
    AppendRecord(table, "parent-last", 0);
    table.FlushBuffers();
    table.WriteUnlockTable();
    EXPECT_EQ(child.Ask("append Shop 1 child-last"), "ok 1");
    EXPECT_TRUE(table.ReadLockTable());
    EXPECT_EQ(table.GetRecordCount(), 2 * kEach + 2);
    table.ReadUnlockTable();

    table.ReadLockTable();
    std::set<std::string> items;
    for (int32_t n = 1; n <= 2 * kEach + 2; ++n) items.insert(ReadItem(table, n));
    table.ReadUnlockTable();
    EXPECT_EQ(items.size(), 2u * kEach + 2);
    EXPECT_TRUE(items.count("parent0") && items.count("child1499") && items.count("child-last0"));
    EXPECT_EQ(child.Ask("count Shop"), "ok " + std::to_string(2 * kEach + 2));
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, TransactionsHideChangesUntilCommitAndRollBack) {
    TDataDirectory& database = Open();
    MakeTable(database, "Trip", 2);
    TDataTable& table = database.OpenTable("Trip", "Trip", TOptions{});
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(child.Ask("count Trip"), "ok 2");

    database.StartTransaction({"Trip"});
    ASSERT_TRUE(database.InTransaction());
    ASSERT_TRUE(table.InTransaction());
    table.WriteLockTable();
    AppendRecord(table, "in transaction", 7);
    table.FlushBuffers();
    table.WriteUnlockTable();
    // A record unlocked inside the transaction stays locked for others.
    table.LockRecord(1);
    table.UnlockRecord(1);
    EXPECT_FALSE(table.IsRecordLocked(1));
    EXPECT_EQ(child.Ask("lockrecord Trip 1"), "err 10258");
    EXPECT_EQ(child.Ask("count Trip"), "ok 2");
    database.Rollback();
    EXPECT_EQ(table.GetRecordCount(), 2);
    EXPECT_EQ(child.Ask("lockrecord Trip 1"), "ok");
    EXPECT_EQ(child.Ask("unlockrecord Trip 1"), "ok");

    database.StartTransaction({"Trip"});
    table.WriteLockTable();
    AppendRecord(table, "committed", 8);
    table.FlushBuffers();
    table.WriteUnlockTable();
    EXPECT_EQ(child.Ask("count Trip"), "ok 2");
    database.Commit(false, true);
    EXPECT_FALSE(table.InTransaction());
    EXPECT_EQ(child.Ask("count Trip"), "ok 3");
    EXPECT_EQ(child.Ask("item Trip 3"), "ok committed");
    database.CloseTable(table, false, TOptions{});
}

// A commit whose write-back fails at one of its writes to the record file
// (the appended records, then the header), in a restricted and in a
// database-wide transaction, followed by a second commit or by a rollback.
// The files as the failure left them are also opened by a fresh engine, as
// after a process killed at that moment.
TEST_F(DataTableTest, ACommitWhoseWriteFailsCanBeRetriedOrRolledBack) {
    engine_.Files(false).SetFileFactory([](TDataEngine& engine, std::string_view name) {
        std::unique_ptr<TBaseFile> file;
        if (name.ends_with(".dat")) {
            file = std::make_unique<TFaultyPhysicalFile>(engine, std::string(name));
        } else {
            file = std::make_unique<TPhysicalFile>(engine, std::string(name));
        }
        return file;
    });
    TDataDirectory& database = Open();
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    const std::vector<std::string> before = {"item0", "item1"};
    int number = 0;
    for (const int failingWrite : {0, 1}) {
        for (const bool restricted : {true, false}) {
            for (const bool retry : {true, false}) {
                const std::string name = "Trip" + std::to_string(number++);
                SCOPED_TRACE(name + ": write " + std::to_string(failingWrite) + " fails" +
                             (restricted ? ", restricted" : ", database-wide") +
                             (retry ? ", retried" : ", rolled back"));
                MakeTable(database, name, 2, false);
                TDataTable& table = database.OpenTable(name, name, TOptions{});
                database.StartTransaction(restricted ? std::vector<std::string>{name}
                                                     : std::vector<std::string>{});
                table.WriteLockTable();
                for (int i = 0; i < 3; ++i) AppendRecord(table, "new" + std::to_string(i), i);
                table.FlushBuffers();
                table.WriteUnlockTable();

                FileFaults() = {};
                FileFaults().failFromWrite = failingWrite;
                try {
                    database.Commit(false, true);
                    ADD_FAILURE() << "the commit succeeded";
                } catch (const EKORVELEngineError& e) {
                    EXPECT_EQ(e.ErrorCode(), kErrWriteFile);
                }
                ASSERT_EQ(FileFaults().writes, failingWrite)
                    << "the writes before the failing one went through";
                FileFaults().failFromWrite = -1;
                EXPECT_TRUE(database.InTransaction());
                EXPECT_TRUE(table.InTransaction());

                // A fresh engine on the files as the failure left them.
                {
                    TTempFolder crashed;
                    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
                        if (entry.path().stem() == name) {
                            std::filesystem::copy_file(entry.path(),
                                                       crashed / entry.path().filename().string());
                        }
                    }
                    TDataEngine engine;
                    engine.Start("korvel.lck");
                    TDataSession session(engine);
                    TDataDirectory& copy = session.OpenDatabase("Crashed", crashed.Path(), false);
                    TDataTable& opened = copy.OpenTable(name, name, TOptions{});
                    ASSERT_EQ(opened.GetRecordCount(), 2);
                    EXPECT_EQ(ReadItem(opened, 1), "item0");
                    EXPECT_EQ(ReadItem(opened, 2), "item1");
                    copy.CloseTable(opened, false, TOptions{});
                }

                std::vector<std::string> expected = before;
                if (retry) {
                    database.Commit(false, true);
                    expected.insert(expected.end(), {"new0", "new1", "new2"});
                } else {
                    database.Rollback();
                }
                EXPECT_FALSE(database.InTransaction());
                EXPECT_FALSE(table.InTransaction());
                EXPECT_EQ(table.GetRecordCount(), static_cast<int32_t>(expected.size()));
                // A later append takes the slot after the table's records and
                // writes nothing of the failed attempt.
                table.WriteLockTable();
                AppendRecord(table, "later", 9);
                table.FlushBuffers();
                table.WriteUnlockTable();
                expected.push_back("later");
                database.CloseTable(table, false, TOptions{});

                TDataTable& reopened = database.OpenTable(name, name, TOptions{});
                std::vector<std::string> items;
                for (int32_t n = 1; n <= reopened.GetRecordCount(); ++n)
                    items.push_back(ReadItem(reopened, n));
                EXPECT_EQ(items, expected);
                database.CloseTable(reopened, false, TOptions{});
                EXPECT_EQ(child.Ask("count " + name), "ok " + std::to_string(expected.size()));
                EXPECT_EQ(child.Ask("item " + name + " " + std::to_string(expected.size())), "ok later");
            }
        }
    }
}

TEST_F(DataTableTest, ARestrictedTransactionTakesItsTablesInSlotOrder) {
    TDataDirectory& database = Open();
    // Slots go by first use, here the create (which takes the table's use
    // lock): Store before Aisle, against the order of the names.
    for (const char* name : {"Store", "Aisle", "Brand"}) MakeTable(database, name, 0, false);
    TDataTable& store = database.OpenTable("Store", "Store", TOptions{});
    TDataTable& aisle = database.OpenTable("Aisle", "Aisle", TOptions{});
    TOptions exclusive = Exclusive();
    TDataTable& brand = database.OpenTable("Brand", "Brand", exclusive);
    ASSERT_LT(store.LockSlot()->Slot(), aisle.LockSlot()->Slot());
    EXPECT_LT(CompareTablesBySlot(brand, store), 0);  // no slot comes first
    EXPECT_GT(CompareTablesBySlot(aisle, store), 0);
    EXPECT_EQ(CompareTablesBySlot(brand, brand), 0);
    // Another process holds the later slot's byte: whatever the order of the
    // names, the earlier slot is taken first, and the failed start gives it back.
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(child.Ask("translock Aisle"), "ok 1");
    EXPECT_THROW(database.StartTransaction({"Aisle", "Store"}), EKORVELEngineError);
    EXPECT_FALSE(database.InTransaction());
    EXPECT_FALSE(store.LockSlot()->Holds(kHeldTrans));
    EXPECT_EQ(child.Ask("translock Store"), "ok 1");
    database.CloseTable(brand, false, exclusive);
    database.CloseTable(aisle, false, TOptions{});
    database.CloseTable(store, false, TOptions{});
}

TEST_F(DataTableTest, ATableOpenedDuringADatabaseWideTransactionJoinsIt) {
    TDataDirectory& database = Open();
    MakeTable(database, "Items");
    MakeTable(database, "Trip");
    TDataTable& items = database.OpenTable("Items", "Items", TOptions{});
    database.StartTransaction();
    EXPECT_TRUE(items.InTransaction());
    TDataTable& trip = database.OpenTable("Trip", "Trip", TOptions{});
    EXPECT_TRUE(trip.InTransaction());
    TOptions result;
    result.QueryResult = true;
    MakeTable(database, "Result");
    TDataTable& queryResult = database.OpenTable("Result", "Result", result);
    EXPECT_FALSE(queryResult.InTransaction());
    database.CloseTable(queryResult, false, result);
    AppendRecord(trip, "kept", 1);
    database.Commit(true, true);
    EXPECT_FALSE(trip.InTransaction());
    EXPECT_EQ(trip.GetRecordCount(), 4);
    database.CloseTable(trip, false, TOptions{});
    database.CloseTable(items, false, TOptions{});
}

// A transaction starts from the table's header as it is in the file, under
// whatever read lock this process holds when it starts: here one taken after
// another process appended a record, by a way that reads no header (another
// holder of the slot, the bare lock of a kept-handle reopen). The headers in
// memory were read under an earlier take of the lock, either in the same
// statement's hold (its kept lock went back while it waited for another
// holder) or in a statement that has ended: the transaction must not take
// them for current. Each case runs in a restricted and in a database-wide
// transaction.
TEST_F(DataTableTest, ATransactionStartedUnderAHeldReadLockSeesAnotherProcesssWrite) {
    TDataDirectory& database = Open();
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    const struct {
        const char* how;
        void (*takeReadLock)(TDataTable&);
    } ways[] = {
        {"slot lock taken by another holder",
         [](TDataTable& table) { ASSERT_TRUE(table.LockSlot()->ReadLock()); }},
        {"bare read lock without header read",
         [](TDataTable& table) {
             bool recovered = false;
             ASSERT_TRUE(table.TakeReadLock(recovered));
             ASSERT_FALSE(recovered);
         }},
    };
    TDataDirectoryLocks& locks = database.Locks();
    int caseNumber = 0;
    for (const bool sameHold : {true, false}) {
        for (const auto& way : ways) {
            for (const bool restricted : {true, false}) {
                SCOPED_TRACE(std::string(way.how) + (sameHold ? ", same hold" : ", later statement") +
                             (restricted ? ", restricted" : ", database-wide"));
                const std::string name = "Shop" + std::to_string(++caseNumber);
                MakeTable(database, name, 3, false);
                TDataTable& table = database.OpenTable(name, name, TOptions{});
                // The headers as a statement's first read takes them, its
                // lock kept past the read.
                locks.BeginReadHold();
                table.ReadLockTable();
                ASSERT_EQ(table.GetRecordCount(), 3);
                table.EndRead();
                if (sameHold) {
                    locks.ReleaseKeptReads();
                } else {
                    locks.EndReadHold();
                }
                ASSERT_FALSE(table.LockSlot()->Holds(kHeldRead));

                ASSERT_EQ(child.Ask("append " + name + " 1 child").substr(0, 3), "ok ");
                if (!sameHold) locks.BeginReadHold();
                way.takeReadLock(table);
                ASSERT_TRUE(table.LockSlot()->Holds(kHeldRead));
                if (restricted) {
                    database.StartTransaction({name});
                } else {
                    database.StartTransaction();
                }
                ASSERT_TRUE(table.InTransaction());
                // Inside the transaction no read checks the header again:
                // what it started from is what its reads and changes see.
                EXPECT_EQ(table.GetRecordCount(), 4);
                EXPECT_EQ(ReadItem(table, 4), "child0");
                database.Rollback();
                locks.EndReadHold();
                table.ReadUnlockTable();
                database.CloseTable(table, false, TOptions{});
            }
        }
    }
}

// Another process appended a record; this one's change check reads the
// moved record header, then fails to read the index header. The next check
// still counts the change and reads the index header, although the record
// header it reads again no longer differs from the one in memory.
TEST_F(DataTableTest, AChangeCheckWhoseRereadFailsPartWayCountsTheChangeAtTheNextCheck) {
    engine_.Files(false).SetFileFactory([](TDataEngine& engine, std::string_view name) {
        std::unique_ptr<TBaseFile> file;
        if (name.ends_with(".idx")) {
            file = std::make_unique<TFaultyPhysicalFile>(engine, std::string(name));
        } else {
            file = std::make_unique<TPhysicalFile>(engine, std::string(name));
        }
        return file;
    });
    FileFaults() = {};
    TDataDirectory& database = Open();
    MakeTable(database, "Shop", 3, false);
    TDataTable& table = database.OpenTable("Shop", "Shop", TOptions{});
    TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(child.Ask("append Shop 1 child").substr(0, 3), "ok ");

    FileFaults().failReads = true;
    EXPECT_THROW(table.ReadLockTable(), EKORVELEngineError);
    FileFaults().failReads = false;
    table.ReadUnlockTable();

    EXPECT_TRUE(table.ReadLockTable());
    EXPECT_FALSE(table.IndexFile().StoredHeaderChanged());
    EXPECT_EQ(table.GetRecordCount(), 4);
    table.ReadUnlockTable();
    // Nothing stays pending once the headers are read.
    EXPECT_FALSE(table.ReadLockTable());
    table.ReadUnlockTable();
    database.CloseTable(table, false, TOptions{});
}

TEST_F(DataTableTest, TheMemoryDatabaseWorksTheSameAndLeavesNoFile) {
    TDataDirectory& memory = session_.OpenDatabase("Memory", "", false);
    MakeTable(memory, "Items");
    TDataTable& table = memory.OpenTable("Items", "Items", TOptions{});
    EXPECT_EQ(table.GetRecordCount(), 3);
    EXPECT_EQ(ReadItem(table, 3), "item2");
    memory.StartTransaction();
    AppendRecord(table, "gone", 1);
    memory.Rollback();
    EXPECT_EQ(table.GetRecordCount(), 3);
    memory.CloseTable(table, false, TOptions{});
    EXPECT_TRUE(memory.TableExists("Items", false));
    EXPECT_FALSE(std::filesystem::exists("Items.dat"));
    EXPECT_FALSE(std::filesystem::exists("korvel.lck"));
    EXPECT_EQ(memory.MakeTempTableName(), std::to_string(platform::CurrentThreadId()).substr(0, 5) + "0.dat");
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST(DataEngineSessionsTest, FreeingTheEngineClosesItsSessionsTablesFirst) {
    TTempFolder folder;
    {
        TDataEngine engine;
        engine.Start("korvel.lck");
        TDataSession& session = engine.CreateSession();
        EXPECT_EQ(engine.SessionCount(), 1u);
        TDataDirectory& database = session.OpenDatabase("Pantry", folder.Path(), false);
        TDataTable& table = database.CreateTable("Items", GroceryTable(false), false);
        AppendRecord(table, "flushed at the end", 1);
        // The engine goes with the table still open and its record unwritten.
    }
    TDataEngine engine;
    engine.Start("korvel.lck");
    TDataSession& session = engine.CreateSession();
    TDataDirectory& database = session.OpenDatabase("Pantry", folder.Path(), false);
    TDataTable& table = database.OpenTable("Items", "Items", TDataDirectory::TTableOptions{});
    EXPECT_EQ(ReadItem(table, 1), "flushed at the end");
    engine.FreeSession(&session);
    EXPECT_EQ(engine.SessionCount(), 0u);
    engine.FreeSession(&session);  // no longer the engine's: ignored
}

}  // namespace
}  // namespace korvel
