/*
 * Drives the engine's file calls against a temporary folder and the in-memory store, checking
 * which opens share one file object and which are refused. Opening or creating returns a positive
 * handle and sets the object pointer; a negative result is an error code with its sign turned. The
 * handle goes with the object into reads, writes and CloseFile, and the object leaves the registry
 * when its last handle is closed, though an in-memory file stays until it is deleted or the engine
 * stops. Most checks pair such a call with Files().Count() or with the bytes found on disk.
 */
#include "engine/storage/files/file_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/files/physical_file.h"
#include "platform/system/system_info.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::AppendRecord;
using testing_support::GroceryTable;
using testing_support::ReadFileBytes;
using testing_support::ReadItem;
using testing_support::TTempFolder;

// The cast comes before the minus, so the negation is done on a signed value. The same form serves
// calls that return a handle and calls that return 0 on success.
constexpr int32_t kInUse = -static_cast<int32_t>(kErrAccessDenied);
constexpr int32_t kMissing = -static_cast<int32_t>(kErrFileNotFound);

class FileRegistryTest : public ::testing::Test {
protected:
    // Passes on the handle or negative error code unchanged. The attribute result is dropped, and
    // the two flags fixed at false are not varied by these tests.
    int32_t Open(const std::string& name, bool inMemory, bool exclusive, bool& readOnly, TBaseFile*& file) {
        bool attribute = false;
        return engine_.OpenFile(name, inMemory, false, false, exclusive, readOnly, attribute, file);
    }
    int32_t Open(const std::string& name, bool inMemory, bool exclusive, TBaseFile*& file) {
        bool readOnly = false;
        return Open(name, inMemory, exclusive, readOnly, file);
    }

    TTempFolder folder_;
    // Declared after folder_, so the engine is destroyed first, while the folder object still
    // exists.
    TDataEngine engine_;
};

TEST_F(FileRegistryTest, OneObjectPerNameSharedByItsOpens) {
    const std::string name = folder_ / "trip.dat";
    TBaseFile* created = nullptr;
    const int32_t createHandle = engine_.CreateFile(name, false, false, false, created);
    ASSERT_GT(createHandle, 0);
    // A created file is exclusive until its creator closes it.
    TBaseFile* other = nullptr;
    EXPECT_EQ(Open(name, false, false, other), kInUse);
    ASSERT_EQ(engine_.CloseFile(created, false, createHandle), 0);
    // The registry holds objects in use, not files: the count falls to 0 although trip.dat stays
    // on disk and is opened again below.
    EXPECT_EQ(engine_.Files(false).Count(), 0u);

    TBaseFile* first = nullptr;
    TBaseFile* second = nullptr;
    const int32_t h1 = Open(name, false, false, first);
    // The other spelling must lead to the same object, so the two handles differ in name only and
    // OpenCount reaches 2.
    const int32_t h2 = Open(folder_ / "TRIP.DAT", false, false, second);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->OpenCount(), 2);
    EXPECT_EQ(engine_.Files(false).Count(), 1u);
    // Exclusive against shared, both ways round.
    EXPECT_EQ(Open(name, false, true, other), kInUse);
    EXPECT_EQ(engine_.DeleteFile(name, false), kInUse);
    EXPECT_EQ(engine_.RenameFile(name, false, folder_ / "x.dat"), kInUse);
    ASSERT_EQ(engine_.CloseFile(first, false, h1), 0);
    // One of two handles is closed, so the shared object must keep its physical file open for the
    // other.
    EXPECT_TRUE(static_cast<TPhysicalFile*>(second)->IsOpen());
    ASSERT_EQ(engine_.CloseFile(second, false, h2), 0);
    EXPECT_EQ(engine_.Files(false).Count(), 0u);
    // The last close took the object out of the registry, so a repeated close finds nothing and
    // reports kMissing.
    EXPECT_EQ(engine_.CloseFile(second, false, h2), kMissing);

    const int32_t exclusive = Open(name, false, true, first);
    ASSERT_GT(exclusive, 0);
    EXPECT_EQ(Open(name, false, false, other), kInUse);
    engine_.CloseFile(first, false, exclusive);
}

// On a file system that tells letter case apart, "shop/t.dat" and
// "Shop/t.dat" are two files; a name that exists only under another case
// still reaches the file that does.
TEST_F(FileRegistryTest, NamesDifferingInCaseShareAnObjectOnlyWhenTheyReachOneFile) {
    // Needs a file system that is case-sensitive: elsewhere both paths would name one file, and
    // the second stream would overwrite the first.
    std::filesystem::create_directory(folder_ / "shop");
    std::filesystem::create_directory(folder_ / "Shop");
    const std::string lower = folder_ / "shop/t.dat";
    const std::string upper = folder_ / "Shop/t.dat";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // engine opens the file.
    std::ofstream(lower) << "lower";
    std::ofstream(upper) << "upper";

    TBaseFile* lowerFile = nullptr;
    TBaseFile* upperFile = nullptr;
    TBaseFile* variant = nullptr;
    const int32_t hLower = Open(lower, false, false, lowerFile);
    const int32_t hUpper = Open(upper, false, false, upperFile);
    // The folder matches exactly and only the file name differs in case, so this must reach the
    // file in shop, not the one in Shop. Three opens thus give two objects.
    const int32_t hVariant = Open(folder_ / "shop/T.DAT", false, false, variant);
    ASSERT_GT(hLower, 0);
    ASSERT_GT(hUpper, 0);
    ASSERT_GT(hVariant, 0);
    EXPECT_NE(lowerFile, upperFile);
    EXPECT_EQ(variant, lowerFile);
    EXPECT_EQ(lowerFile->OpenCount(), 2);
    EXPECT_EQ(engine_.Files(false).Count(), 2u);
    char text[5];
    ASSERT_EQ(upperFile->ReadData(hUpper, text, 5), 5);
    // The buffer has no terminating zero, so the length is passed along.
    EXPECT_EQ(std::string(text, 5), "upper");
    // The file in use does not keep the other one from being created afresh.
    ASSERT_EQ(engine_.CloseFile(upperFile, false, hUpper), 0);
    const int32_t created = engine_.CreateFile(upper, false, false, false, upperFile);
    ASSERT_GT(created, 0);
    EXPECT_NE(upperFile, lowerFile);
    ASSERT_EQ(upperFile->WriteData(created, "UPPER", 5), 5);
    ASSERT_EQ(engine_.CloseFile(upperFile, false, created), 0);
    EXPECT_EQ(ReadFileBytes(lower), (testing_support::TBytes{'l', 'o', 'w', 'e', 'r'}));
    EXPECT_EQ(ReadFileBytes(upper), (testing_support::TBytes{'U', 'P', 'P', 'E', 'R'}));
    EXPECT_EQ(engine_.DeleteFile(upper, false), 0);
    // The file in shop still has two handles open, and a name in another case must not get round
    // that.
    EXPECT_EQ(engine_.DeleteFile(folder_ / "shop/T.dat", false), kInUse);
    // Both handles belong to one object, and each must be closed before the registry lets it go.
    engine_.CloseFile(lowerFile, false, hLower);
    engine_.CloseFile(variant, false, hVariant);
    EXPECT_EQ(engine_.Files(false).Count(), 0u);
}

// Two databases whose folders differ only in case, with a table of one name
// each: each keeps its own records and its own lock file.
TEST_F(FileRegistryTest, TablesInFoldersDifferingOnlyInCaseStayApart) {
    engine_.Start("korvel.lck");
    const std::pair<std::string, std::string> shops[] = {{"shop", "apples"}, {"Shop", "pears"}};
    for (const auto& [folder, item] : shops) std::filesystem::create_directory(folder_ / folder);
    {
        TDataSession session(engine_);
        std::vector<TDataTable*> tables;
        for (const auto& [folder, item] : shops) {
            // Both databases are opened with the same name and hold a table of the same name, so
            // the folder is all that tells them apart.
            TDataDirectory& database = session.OpenDatabase("Pantry", folder_ / folder, false);
            EXPECT_FALSE(database.LockingDisabled()) << folder;
            TDataTable& table = database.CreateTable("t", GroceryTable(false), false);
            tables.push_back(&table);
        }
        // Both tables open at once, written in turn.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < tables.size(); ++i) {
                // Appends apples0, pears0, apples1, pears1 in that order, so a mix-up between the
                // two open tables would show in the records read later.
                ASSERT_TRUE(AppendRecord(*tables[i], shops[i].second + std::to_string(round), round));
            }
        }
        for (TDataTable* table : tables)
            table->Database().CloseTable(*table, false, TDataDirectory::TTableOptions{});
    }
    for (const auto& [folder, item] : shops) {
        EXPECT_TRUE(std::filesystem::exists(folder_ / (folder + "/korvel.lck"))) << folder;
    }
    // The first session ended with its block, so the records are read back through a new one.
    TDataSession session(engine_);
    for (const auto& [folder, item] : shops) {
        TDataDirectory& database = session.OpenDatabase("Pantry", folder_ / folder, false);
        TDataTable& table = database.OpenTable("t", "t", TDataDirectory::TTableOptions{});
        // Two rounds wrote one record each per table. Record numbers start at 1, so record 1
        // carries the suffix 0 and record 2 the suffix 1.
        EXPECT_EQ(table.GetRecordCount(), 2) << folder;
        EXPECT_EQ(ReadItem(table, 1), item + "0") << folder;
        EXPECT_EQ(ReadItem(table, 2), item + "1") << folder;
        database.CloseTable(table, false, TDataDirectory::TTableOptions{});
    }
}

TEST_F(FileRegistryTest, ClosingTheLastHandleOfATemporaryFileDeletesIt) {
    const std::string name = folder_ / "scratch.dat";
    TBaseFile* file = nullptr;
    // The last flag makes the file temporary. With false, as for trip.dat above, the file outlives
    // its last close.
    const int32_t handle = engine_.CreateFile(name, false, false, true, file);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(std::filesystem::exists(name));
    engine_.CloseFile(file, false, handle);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_FALSE(engine_.FileExists(name, false));
}

TEST_F(FileRegistryTest, InMemoryFilesKeepTheirContentsUntilDeleted) {
    TBaseFile* file = nullptr;
    EXPECT_EQ(Open("Memory/items.dat", true, false, file), kMissing);
    int32_t handle = engine_.CreateFile("Memory/items.dat", true, false, false, file);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(file->WriteData(handle, "kept", 4), 4);
    engine_.CloseFile(file, true, handle);
    EXPECT_TRUE(engine_.FileExists("memory/ITEMS.dat", true));
    // Disk and memory are separate name spaces: the same name is found in one and not in the
    // other.
    EXPECT_FALSE(engine_.FileExists("Memory/items.dat", false));

    handle = Open("Memory/items.dat", true, false, file);
    ASSERT_GT(handle, 0);
    char out[4];
    // The new handle reads from the start of the file, not from where the earlier write ended.
    ASSERT_EQ(file->ReadData(handle, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "kept");
    engine_.CloseFile(file, true, handle);

    // The pattern ignores case, and the result leaves out the folder. The last argument decides
    // whether the extension is kept.
    EXPECT_EQ(engine_.ListFiles(true, "Memory/*.DAT", true), std::vector<std::string>{"items.dat"});
    EXPECT_EQ(engine_.ListFiles(true, "Memory/*.dat", false), std::vector<std::string>{"items"});
    // Unlisted, the file is there for every use but the listing.
    EXPECT_TRUE(engine_.Files(true).SetListed("memory/ITEMS.dat", false));
    EXPECT_TRUE(engine_.ListFiles(true, "Memory/*.dat", true).empty());
    EXPECT_TRUE(engine_.FileExists("Memory/items.dat", true));
    EXPECT_TRUE(engine_.Files(true).SetListed("Memory/items.dat", true));
    EXPECT_EQ(engine_.ListFiles(true, "Memory/*.dat", true), std::vector<std::string>{"items.dat"});
    // SetListed tells whether the name exists, so an unknown file gives false.
    EXPECT_FALSE(engine_.Files(true).SetListed("Memory/other.dat", false));
    EXPECT_EQ(engine_.RenameFile("Memory/items.dat", true, "Memory/goods.dat"), 0);
    EXPECT_FALSE(engine_.FileExists("Memory/items.dat", true));
    EXPECT_EQ(engine_.DeleteFile("Memory/goods.dat", true), 0);
    EXPECT_EQ(engine_.DeleteFile("Memory/goods.dat", true), kMissing);
    // The rename moved the entry instead of adding one, so deleting the new name leaves nothing
    // behind.
    EXPECT_EQ(engine_.Files(true).Count(), 0u);

    // Stopping the engine ends the in-memory database.
    engine_.CreateFile("Memory/lost.dat", true, false, false, file);
    // The file was created before Start and its handle is still open; after Stop it must be gone
    // all the same.
    engine_.Start("korvel.lck");
    engine_.Stop();
    EXPECT_FALSE(engine_.FileExists("Memory/lost.dat", true));
}

TEST_F(FileRegistryTest, ASecondOpenOfAReadOnlyFileIsToldItIsReadOnly) {
    const std::string name = folder_ / "frozen.dat";
    std::ofstream(name) << "x";
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    TBaseFile* first = nullptr;
    bool readOnly = false;
    const int32_t h1 = Open(name, false, false, readOnly, first);
    ASSERT_GT(h1, 0);
    EXPECT_TRUE(readOnly);
    TBaseFile* second = nullptr;
    // Reset so that the second open has to report the state itself instead of inheriting the value
    // left by the first.
    readOnly = false;
    const int32_t h2 = Open(name, false, false, readOnly, second);
    ASSERT_GT(h2, 0);
    EXPECT_TRUE(readOnly);
    engine_.CloseFile(first, false, h1);
    engine_.CloseFile(second, false, h2);
}

TEST_F(FileRegistryTest, RenameAndDeleteOnDisk) {
    const std::string name = folder_ / "a.dat";
    std::ofstream(name) << "a";
    std::ofstream(folder_ / "b.dat") << "b";
    // A rename never replaces an existing target: it fails with kInUse, and a.dat is still there
    // for the next rename.
    EXPECT_EQ(engine_.RenameFile(name, false, folder_ / "b.dat"), kInUse);
    EXPECT_EQ(engine_.RenameFile(name, false, folder_ / "c.dat"), 0);
    EXPECT_TRUE(engine_.FileExists(folder_ / "C.DAT", false));
    EXPECT_EQ(engine_.DeleteFile(folder_ / "c.dat", false), 0);
    EXPECT_EQ(engine_.DeleteFile(folder_ / "c.dat", false), kMissing);
    // Only b.dat is left, untouched by the refused rename; without its extension it is listed as
    // b.
    EXPECT_EQ(engine_.ListFiles(false, folder_ / "*.dat", false), std::vector<std::string>{"b"});
}

TEST_F(FileRegistryTest, UniqueNamesTakeTheFirstFreeNumber) {
    // Names begin with up to five leading digits of the thread id, followed by the number: an id
    // of 1234567 gives 123450.tmp first.
    const std::string prefix = std::to_string(platform::CurrentThreadId()).substr(0, 5);
    const std::string first = engine_.MakeUniqueFileName(folder_.Path(), ".tmp", false);
    EXPECT_EQ(first, folder_ / (prefix + "0.tmp"));
    // Even an empty file takes its number, so the next call must move on to 1.
    std::ofstream(first) << "";
    // A trailing slash on the folder must not be doubled in the result.
    EXPECT_EQ(engine_.MakeUniqueFileName(folder_.Path() + "/", ".tmp", false), folder_ / (prefix + "1.tmp"));
    TBaseFile* file = nullptr;
    // For in-memory names the number is taken by a file in the memory store, so this one occupies
    // 0 there.
    engine_.CreateFile("Memory/" + prefix + "0.dat", true, false, false, file);
    EXPECT_EQ(engine_.MakeUniqueFileName("Memory", ".dat", true), "Memory/" + prefix + "1.dat");
}

}  // namespace
}  // namespace korvel
