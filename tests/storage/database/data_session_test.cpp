#include "engine/storage/database/data_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/storage/database/data_directory.h"
#include "platform/file/os_file.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

class DataSessionTest : public ::testing::Test {
protected:
    void SetUp() override { engine_.Start("korvel.lck"); }
    TDataEngine engine_;
};

TEST_F(DataSessionTest, DefaultsAndSettings) {
    TDataSession session(engine_);
    EXPECT_EQ(session.ProgressSteps(), 20);
    EXPECT_EQ(session.LockRetryCount(), 15);
    EXPECT_EQ(session.LockWaitTime(), 100);
    EXPECT_EQ(session.LockProtocol(), kLockPessimistic);
    EXPECT_FALSE(session.ForceBufferFlush());
    EXPECT_FALSE(session.StrictChangeDetection());
    EXPECT_EQ(session.PrivateDir(), platform::TempDirectory() + "/");

    const std::pair<uint16_t, int> steps[] = {{0, 100}, {3, 33}, {20, 5}, {1, 100}, {200, 0}};
    for (const auto& [progressSteps, percent] : steps) {
        session.SetProgressSteps(progressSteps);
        EXPECT_EQ(session.GetProgressPercentStep(), percent) << progressSteps;
    }
    session.SetPrivateDir("  /var/tmp/marketly ");
    EXPECT_EQ(session.GetPrivateDir(), "/var/tmp/marketly/");
    session.SetPrivateDir("");
    EXPECT_EQ(session.GetPrivateDir(), platform::CurrentDirectory() + "/");
}

TEST_F(DataSessionTest, PasswordsComeBackFromTheReleasedList) {
    TDataSession session(engine_);
    session.AddPassword("");
    EXPECT_FALSE(session.HasPassword(""));
    session.AddPassword("Groceries");
    TDataPassword* first = session.FindPassword("Groceries");
    ASSERT_NE(first, nullptr);
    const auto key = first->CipherKey();
    session.AddPassword("Groceries");
    EXPECT_EQ(session.FindPassword("Groceries"), first);
    // Case-sensitive: another password.
    EXPECT_EQ(session.FindPassword("groceries"), nullptr);
    session.AddPassword("groceries");
    EXPECT_NE(session.FindPassword("groceries"), first);

    session.RemovePassword("Groceries");
    EXPECT_EQ(session.FindPassword("Groceries"), nullptr);
    session.AddPassword("Groceries");
    EXPECT_EQ(session.FindPassword("Groceries"), first);
    EXPECT_EQ(first->CipherKey(), key);

    // A table stores its password's digest enciphered with that password's key.
    const TMd5Digest stored = MakePasswordCheckValue(engine_, Md5DigestString("groceries"));
    EXPECT_EQ(session.FindPasswordByDigest(stored), session.FindPassword("groceries"));
    session.RemoveAllPasswords();
    EXPECT_EQ(session.FindPasswordByDigest(stored), nullptr);
}

TEST_F(DataSessionTest, PasswordHandlerAndLocalContext) {
    TDataSession session(engine_);
    EXPECT_FALSE(session.RequestPassword());
    int asked = 0;
    session.SetPasswordEvent([&] {
        ++asked;
        session.AddPassword("secret");
        return true;
    });
    EXPECT_TRUE(session.RequestPassword());
    EXPECT_TRUE(session.HasPassword("secret"));
    session.SetLocalContext(true);
    session.SetPasswordEvent([] { return false; });
    EXPECT_FALSE(session.RequestPassword());
    session.SetLocalContext(false);
    // A yes that changes nothing is no progress: callers that look for a
    // match after every yes would ask for ever.
    EXPECT_FALSE(session.RequestPassword());
    session.RemoveAllPasswords();
    EXPECT_TRUE(session.RequestPassword());
    EXPECT_EQ(asked, 3);
}

TEST_F(DataSessionTest, OpenDatabaseSharesOneObjectPerFolder) {
    testing_support::TTempFolder folder;
    TDataSession session(engine_);
    TDataDirectory& first = session.OpenDatabase("Pantry", "  " + folder.Path() + " ", false);
    EXPECT_EQ(first.Folder(), folder.Path() + "/");
    EXPECT_EQ(first.GetDisplayName(), folder.Path());
    TDataDirectory& second = session.OpenDatabase("Other", folder.Path() + "/", true);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.ReferenceCount(), 2);
    EXPECT_FALSE(first.KeepTablesOpen());
    TDataDirectory& named = session.OpenDatabase("Other", folder.Path(), false, true);
    EXPECT_NE(&named, &first);
    EXPECT_EQ(session.Databases().size(), 2u);

    TDataDirectory& memory = session.OpenDatabase("memory", "", false);
    EXPECT_TRUE(memory.IsMemoryDatabase());
    EXPECT_EQ(memory.Folder(), "");
    EXPECT_EQ(&session.OpenDatabase("Memory", "", false), &memory);
    EXPECT_EQ(memory.ReferenceCount(), 2);
    session.CloseDatabase(memory);
    session.CloseDatabase(memory);
    EXPECT_EQ(session.Databases().size(), 2u);
    session.CloseDatabase(first);
    session.CloseDatabase(first);
    session.CloseDatabase(named);
    EXPECT_TRUE(session.Databases().empty());
}

// Folder names match without regard to case only where they reach one
// folder: on a file system that tells case apart "shop" and "Shop" are two.
TEST_F(DataSessionTest, FoldersDifferingOnlyInCaseAreOneDatabaseOnlyWhenOneFolder) {
    testing_support::TTempFolder folder;
    std::filesystem::create_directory(folder / "shop");
    std::filesystem::create_directory(folder / "Shop");
    std::filesystem::create_directory(folder / "Pantry");
    TDataSession session(engine_);
    TDataDirectory& lower = session.OpenDatabase("Pantry", folder / "shop", false);
    TDataDirectory& upper = session.OpenDatabase("Pantry", folder / "Shop", false);
    EXPECT_NE(&lower, &upper);
    EXPECT_EQ(&session.OpenDatabase("Pantry", folder / "shop/", false), &lower);
    TDataDirectory& pantry = session.OpenDatabase("Pantry", folder / "Pantry", false);
    EXPECT_EQ(&session.OpenDatabase("Pantry", folder / "PANTRY", false), &pantry);
    EXPECT_EQ(session.Databases().size(), 3u);
    TDataDirectory& memory = session.OpenDatabase("Memory", "Stock", false);
    EXPECT_EQ(&session.OpenDatabase("memory", "STOCK", false), &memory);
}

TEST_F(DataSessionTest, LongDatabaseNamesAreCut) {
    testing_support::TTempFolder folder;
    TDataSession session(engine_);
    const std::string name(80, 'd');
    TDataDirectory& database = session.OpenDatabase(name, folder.Path(), false);
    EXPECT_EQ(database.DatabaseName(), name.substr(0, 60));
}

}  // namespace
}  // namespace korvel
