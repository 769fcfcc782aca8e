#include "engine/storage/files/file_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/files/physical_file.h"
#include "platform/system/system_info.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::TTempFolder;

constexpr int32_t kInUse = -static_cast<int32_t>(kErrAccessDenied);
constexpr int32_t kMissing = -static_cast<int32_t>(kErrFileNotFound);

class FileRegistryTest : public ::testing::Test {
protected:
    int32_t Open(const std::string& name, bool inMemory, bool exclusive, bool& readOnly, TBaseFile*& file) {
        bool attribute = false;
        return engine_.OpenFile(name, inMemory, false, false, exclusive, readOnly, attribute, file);
    }
    int32_t Open(const std::string& name, bool inMemory, bool exclusive, TBaseFile*& file) {
        bool readOnly = false;
        return Open(name, inMemory, exclusive, readOnly, file);
    }

    TTempFolder folder_;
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
    EXPECT_EQ(engine_.Files(false).Count(), 0u);

    TBaseFile* first = nullptr;
    TBaseFile* second = nullptr;
    const int32_t h1 = Open(name, false, false, first);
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
    EXPECT_TRUE(static_cast<TPhysicalFile*>(second)->IsOpen());
    ASSERT_EQ(engine_.CloseFile(second, false, h2), 0);
    EXPECT_EQ(engine_.Files(false).Count(), 0u);
    EXPECT_EQ(engine_.CloseFile(second, false, h2), kMissing);

    const int32_t exclusive = Open(name, false, true, first);
    ASSERT_GT(exclusive, 0);
    EXPECT_EQ(Open(name, false, false, other), kInUse);
    engine_.CloseFile(first, false, exclusive);
}

TEST_F(FileRegistryTest, ClosingTheLastHandleOfATemporaryFileDeletesIt) {
    const std::string name = folder_ / "scratch.dat";
    TBaseFile* file = nullptr;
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
    EXPECT_FALSE(engine_.FileExists("Memory/items.dat", false));

    handle = Open("Memory/items.dat", true, false, file);
    ASSERT_GT(handle, 0);
    char out[4];
    ASSERT_EQ(file->ReadData(handle, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "kept");
    engine_.CloseFile(file, true, handle);

    EXPECT_EQ(engine_.ListFiles(true, "Memory/*.DAT", true), std::vector<std::string>{"items.dat"});
    EXPECT_EQ(engine_.ListFiles(true, "Memory/*.dat", false), std::vector<std::string>{"items"});
    EXPECT_EQ(engine_.RenameFile("Memory/items.dat", true, "Memory/goods.dat"), 0);
    EXPECT_FALSE(engine_.FileExists("Memory/items.dat", true));
    EXPECT_EQ(engine_.DeleteFile("Memory/goods.dat", true), 0);
    EXPECT_EQ(engine_.DeleteFile("Memory/goods.dat", true), kMissing);
    EXPECT_EQ(engine_.Files(true).Count(), 0u);

    // Stopping the engine ends the in-memory database.
    engine_.CreateFile("Memory/lost.dat", true, false, false, file);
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
    EXPECT_EQ(engine_.RenameFile(name, false, folder_ / "b.dat"), kInUse);
    EXPECT_EQ(engine_.RenameFile(name, false, folder_ / "c.dat"), 0);
    EXPECT_TRUE(engine_.FileExists(folder_ / "C.DAT", false));
    EXPECT_EQ(engine_.DeleteFile(folder_ / "c.dat", false), 0);
    EXPECT_EQ(engine_.DeleteFile(folder_ / "c.dat", false), kMissing);
    EXPECT_EQ(engine_.ListFiles(false, folder_ / "*.dat", false), std::vector<std::string>{"b"});
}

TEST_F(FileRegistryTest, UniqueNamesTakeTheFirstFreeNumber) {
    const std::string prefix = std::to_string(platform::CurrentThreadId()).substr(0, 5);
    const std::string first = engine_.MakeUniqueFileName(folder_.Path(), ".tmp", false);
    EXPECT_EQ(first, folder_ / (prefix + "0.tmp"));
    std::ofstream(first) << "";
    EXPECT_EQ(engine_.MakeUniqueFileName(folder_.Path() + "/", ".tmp", false), folder_ / (prefix + "1.tmp"));
    TBaseFile* file = nullptr;
    engine_.CreateFile("Memory/" + prefix + "0.dat", true, false, false, file);
    EXPECT_EQ(engine_.MakeUniqueFileName("Memory", ".dat", true), "Memory/" + prefix + "1.dat");
}

}  // namespace
}  // namespace korvel
