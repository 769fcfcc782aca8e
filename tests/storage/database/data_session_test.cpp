#include "engine/storage/database/data_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// What a layer above keeps in the session holds a use of a database: it goes
// before the databases, whether the session is freed or frees its databases,
// and one kept while the databases are being freed (by a statement that goes
// with its database) goes at once.
struct TKeptUse : TSessionKeeping {
    TDataSession& session;
    TDataDirectory& database;
    std::vector<std::string>& log;
    TKeptUse(TDataSession& s, TDataDirectory& d, std::vector<std::string>& l)
        : session(s), database(d), log(l) {}
    ~TKeptUse() override {
        // The database is still there to be given back.
        log.push_back("kept freed, database users " + std::to_string(database.ReferenceCount()));
        session.CloseDatabase(database);
    }
};

struct TKeepingMember : TDatabaseMember {
    TDataSession& session;
    TDataDirectory& memory;
    std::vector<std::string>& log;
    TKeepingMember(TDataSession& s, TDataDirectory& m, std::vector<std::string>& l)
        : session(s), memory(m), log(l) {}
    ~TKeepingMember() override {
        log.push_back("member freed");
        session.Keep(std::make_unique<TKeptUse>(session, memory, log));
        log.push_back(session.HasKeeping() ? "still kept" : "nothing kept");
    }
};

TEST_F(DataSessionTest, WhatIsKeptGoesBeforeTheDatabases) {
    std::vector<std::string> log;
    {
        TDataSession session(engine_);
        TDataDirectory& memory = session.OpenDatabase("Memory", "", false);
        session.Keep(std::make_unique<TKeptUse>(session, memory, log));
        EXPECT_TRUE(session.HasKeeping());
        // Keeping another frees the one before.
        session.OpenDatabase("Memory", "", false);
        session.Keep(std::make_unique<TKeptUse>(session, memory, log));
        EXPECT_EQ(log, std::vector<std::string>{"kept freed, database users 2"});
        std::unique_ptr<TSessionKeeping> taken = session.TakeKeeping();
        EXPECT_FALSE(session.HasKeeping());
        session.Keep(std::move(taken));
        log.clear();
    }
    EXPECT_EQ(log, std::vector<std::string>{"kept freed, database users 1"});

    log.clear();
    {
        TDataSession session(engine_);
        testing_support::TTempFolder folder;
        TDataDirectory& memory = session.OpenDatabase("Memory", "", false);
        TDataDirectory& data = session.OpenDatabase("Pantry", folder.Path(), false);
        // Freed with the newest database, while the memory one is still open.
        memory.AddReference();
        data.AddQuery(new TKeepingMember(session, memory, log));
        session.FreeDatabases();
        EXPECT_TRUE(session.Databases().empty());
        EXPECT_FALSE(session.HasKeeping());
    }
    EXPECT_EQ(log,
              (std::vector<std::string>{"member freed", "kept freed, database users 2", "nothing kept"}));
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

// The same arguments find the same database again while it is open; one freed and opened anew is a new
// object, and an empty folder is the current directory of the moment it is asked.
TEST_F(DataSessionTest, TheSameArgumentsFindTheDatabaseOnlyWhileItIsThere) {
    testing_support::TTempFolder folder;
    std::filesystem::create_directory(folder / "a");
    std::filesystem::create_directory(folder / "b");
    TDataSession session(engine_);
    TDataDirectory& first = session.OpenDatabase("Pantry", folder / "a", false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(&session.OpenDatabase("Pantry", folder / "a", false), &first);
    EXPECT_EQ(first.ReferenceCount(), 4);
    for (int i = 0; i < 4; ++i) session.CloseDatabase(first);
    EXPECT_TRUE(session.Databases().empty());
    TDataDirectory& again = session.OpenDatabase("Pantry", folder / "a", false);
    EXPECT_EQ(again.ReferenceCount(), 1);
    EXPECT_EQ(session.Databases().size(), 1u);

    const std::filesystem::path current = std::filesystem::current_path();
    struct TBack {
        std::filesystem::path path;
        ~TBack() { std::filesystem::current_path(path); }
    } back{current};
    std::filesystem::current_path(folder / "a");
    EXPECT_EQ(&session.OpenDatabase("Pantry", "", false), &again);
    std::filesystem::current_path(folder / "b");
    TDataDirectory& there = session.OpenDatabase("Pantry", "", false);
    EXPECT_NE(&there, &again);
    EXPECT_EQ(there.Folder(), folder / "b/");
    EXPECT_EQ(session.Databases().size(), 2u);
}

// Two folders differing only in case that later reach one directory: the one listed first is found
// from then on, also for the spelling that found the other before, however often it was asked.
TEST_F(DataSessionTest, AFolderThatBecomesAnEarlierOneFindsTheEarlierDatabase) {
    testing_support::TTempFolder folder;
    std::filesystem::create_directory(folder / "Shop");
    std::filesystem::create_directory(folder / "shop");
    TDataSession session(engine_);
    TDataDirectory& upper = session.OpenDatabase("Pantry", folder / "Shop", false);
    TDataDirectory& lower = session.OpenDatabase("Pantry", folder / "shop", false);
    ASSERT_NE(&upper, &lower);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(&session.OpenDatabase("Pantry", folder / "shop", false), &lower);
    // "shop" now leads to the directory "Shop".
    std::filesystem::remove_all(folder / "shop");
    std::filesystem::create_directory_symlink(folder / "Shop", folder / "shop");
    EXPECT_EQ(&session.OpenDatabase("Pantry", folder / "shop", false), &upper);
    EXPECT_EQ(&session.OpenDatabase("Pantry", folder / "Shop", false), &upper);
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
