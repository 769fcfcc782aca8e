// The table use lock and the recovery of switch records: a holder keeps every other open of the
// table out and is refused while the table is open elsewhere; a record a killed process left is
// completed or removed only under the lock, by the next user of the table or the next open of the
// folder, and never while another holder has the table; the copies older builds' repairs left go
// with the next open of the folder that nobody else has open. Two database objects of one engine meet
// in the lock file as two processes do.

#include "engine/storage/database/table_use_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_switch.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::GroceryTable;
using testing_support::TTempFolder;
using TOptions = TDataDirectory::TTableOptions;

class TableUseLockTest : public ::testing::Test {
protected:
    void SetUp() override { engine_.Start("korvel.lck"); }

    // A database object of its own on the folder, as another process would have.
    TDataDirectory& OpenOther() {
        sessions_.push_back(std::make_unique<TDataSession>(engine_));
        return sessions_.back()->OpenDatabase("Pantry", folder_.Path(), false);
    }
    void MakeTable(TDataDirectory& database, const std::string& name) {
        database.CloseTable(database.CreateTable(name, GroceryTable(false), false), false, TOptions{});
    }
    static TOptions Exclusive() {
        TOptions options;
        options.Exclusive = true;
        return options;
    }
    static uint16_t ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const EKORVELEngineError& error) {
            return error.ErrorCode();
        }
        return 0;
    }
    bool Exists(const std::string& file) const { return std::filesystem::exists(folder_ / file); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TTempFolder folder_;
    TDataEngine engine_;
    TDataSession session_{engine_};
    std::vector<std::unique_ptr<TDataSession>> sessions_;
};

TEST_F(TableUseLockTest, AHolderAndTheOpensOfOthersKeepEachOtherOut) {
    TDataDirectory& mine = session_.OpenDatabase("Pantry", folder_.Path(), false);
    TDataDirectory& other = OpenOther();
    MakeTable(mine, "Items");

    // The table open elsewhere, shared: no hold, no exclusive open, but shared opens go on.
    TDataTable& shared = other.OpenTable("Items", "Items", TOptions{});
    EXPECT_EQ(ErrorOf([&] { TTableUseLock hold(mine, "Items"); }), kErrAccessDenied);
    EXPECT_EQ(ErrorOf([&] { mine.OpenTable("Items", "Items", Exclusive()); }), kErrAccessDenied);
    EXPECT_EQ(ErrorOf([&] { mine.DeleteTable("Items"); }), kErrAccessDenied);
    TDataTable& alsoShared = mine.OpenTable("Items", "Items", TOptions{});
    mine.CloseTable(alsoShared, false, TOptions{});
    other.CloseTable(shared, false, TOptions{});

    // Held: every open elsewhere is refused, also in the moments the holder has no file open;
    // the holder's own exclusive open goes inside its hold.
    {
        TTableUseLock hold(mine, "Items");
        EXPECT_EQ(ErrorOf([&] { other.OpenTable("Items", "Items", TOptions{}); }), kErrAccessDenied);
        EXPECT_EQ(ErrorOf([&] { other.OpenTable("Items", "Items", Exclusive()); }), kErrAccessDenied);
        EXPECT_EQ(ErrorOf([&] { TTableUseLock second(other, "Items"); }), kErrAccessDenied);
        TDataTable& exclusive = mine.OpenTable("Items", "Items", Exclusive());
        mine.CloseTable(exclusive, false, TOptions{});
        EXPECT_EQ(ErrorOf([&] { other.OpenTable("Items", "Items", TOptions{}); }), kErrAccessDenied);
    }
    TDataTable& free = other.OpenTable("Items", "Items", TOptions{});
    other.CloseTable(free, false, TOptions{});
    // Another table of the folder was never concerned.
    MakeTable(mine, "Stores");
    TTableUseLock hold(mine, "Items");
    TDataTable& stores = other.OpenTable("Stores", "Stores", Exclusive());
    other.CloseTable(stores, false, TOptions{});
}

TEST_F(TableUseLockTest, ALiveOwnersRecordAndStagedTableAreNeverTouched) {
    TDataDirectory& owner = session_.OpenDatabase("Pantry", folder_.Path(), false);
    MakeTable(owner, "Items");
    TTableUseLock hold(owner, "Items");
    TTableSwitch tableSwitch(owner, "Items");
    tableSwitch.Stage("Staged");
    MakeTable(owner, "Staged");
    // Another database opening the folder, or the table, finds the owner's lock.
    TDataDirectory& other = OpenOther();
    EXPECT_TRUE(Exists("Items.swj"));
    EXPECT_TRUE(Exists("Staged.dat"));
    EXPECT_EQ(ErrorOf([&] { other.OpenTable("Items", "Items", TOptions{}); }), kErrAccessDenied);
    EXPECT_TRUE(Exists("Items.swj"));
    tableSwitch.Commit(TTableSwitch::kDataFile | TTableSwitch::kIndexFile, false);
    tableSwitch.Finish();
    EXPECT_EQ(Files(), (std::vector<std::string>{"Items.dat", "Items.idx", "korvel.lck"}));
}

TEST_F(TableUseLockTest, ASwitchLeftByAKilledProcessIsRecoveredOnlyUnderTheLock) {
    const std::filesystem::path atKill = folder_.Path() + ".kill";
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "staged");
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::create_directories(folder_.Path());
        {
            TDataEngine engine;
            engine.Start("korvel.lck");
            TDataSession session(engine);
            TDataDirectory& killed = session.OpenDatabase("Pantry", folder_.Path(), false);
            TDataTable& items = killed.CreateTable("Items", GroceryTable(false), false);
            for (int i = 0; i < 3; ++i) testing_support::AppendRecord(items, "item" + std::to_string(i), i);
            killed.CloseTable(items, false, TOptions{});
            TTableUseLock hold(killed, "Items");
            TTableSwitch tableSwitch(killed, "Items");
            tableSwitch.Stage("Staged");
            TDataTable& made = killed.CreateTable("Staged", GroceryTable(false), false);
            for (int i = 0; i < 5; ++i) testing_support::AppendRecord(made, "new" + std::to_string(i), i);
            killed.CloseTable(made, false, TOptions{});
            if (committed) tableSwitch.Commit(TTableSwitch::kDataFile | TTableSwitch::kIndexFile, false);
            // The folder as a kill here leaves it.
            std::filesystem::remove_all(atKill);
            std::filesystem::copy(folder_.Path(), atKill);
        }
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::rename(atKill, folder_.Path());
        EXPECT_TRUE(Exists("Items.swj"));

        // The next open of the folder finds the record with nobody holding the table.
        TDataDirectory& next = OpenOther();
        EXPECT_FALSE(Exists("Items.swj"));
        EXPECT_FALSE(Exists("Staged.dat") || Exists("Staged.idx"));
        TDataTable& items = next.OpenTable("Items", "Items", TOptions{});
        EXPECT_EQ(items.GetRecordCount(), committed ? 5 : 3);
        next.CloseTable(items, false, TOptions{});
        EXPECT_EQ(Files(), (std::vector<std::string>{"Items.dat", "Items.idx", "Items.jnl", "korvel.lck"}));
    }
}

// A database that keeps the table's handles between opens and has seen its folder settled with no
// record in it still finds the record another process left since: the folder's times moved with it.
// Its modification time is put back as it was (as a copy keeping times would), so that only the
// change time tells; the table then opens with the switched files' records.
TEST_F(TableUseLockTest, ARecordLeftWhileTheTableWasKeptIsFoundAtItsNextOpen) {
    TDataDirectory& mine = session_.OpenDatabase("Pantry", folder_.Path(), false);
    TDataTable& made = mine.CreateTable("Items", GroceryTable(false), false);
    for (int i = 0; i < 3; ++i) testing_support::AppendRecord(made, "item" + std::to_string(i), i);
    mine.CloseTable(made, false, TOptions{});
    // The folder as one nobody changed lately; the same time is put back below.
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    const auto settle = [&] { ASSERT_EQ(utimensat(AT_FDCWD, folder_.Path().c_str(), anHourAgo, 0), 0); };
    settle();
    for (int open = 0; open < 2; ++open) {
        TDataTable& items = mine.OpenTable("Items", "Items", TOptions{});
        EXPECT_EQ(items.GetRecordCount(), 3);
        mine.CloseTable(items, false, TOptions{});
    }

    // Another process switches the table's files and is killed with its record left: the folder as
    // the kill leaves it is taken and laid back once that process's objects are gone.
    std::vector<std::pair<std::string, std::string>> atKill;
    {
        TDataEngine engine;
        engine.Start("korvel.lck");
        TDataSession session(engine);
        TDataDirectory& killed = session.OpenDatabase("Pantry", folder_.Path(), false);
        TTableUseLock hold(killed, "Items");
        TTableSwitch tableSwitch(killed, "Items");
        tableSwitch.Stage("Staged");
        TDataTable& staged = killed.CreateTable("Staged", GroceryTable(false), false);
        for (int i = 0; i < 5; ++i) testing_support::AppendRecord(staged, "new" + std::to_string(i), i);
        killed.CloseTable(staged, false, TOptions{});
        tableSwitch.Commit(TTableSwitch::kDataFile | TTableSwitch::kIndexFile, false);
        for (const std::string& name : Files()) {
            if (name == "korvel.lck") continue;
            std::ifstream in(folder_ / name, std::ios::binary);
            atKill.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    for (const std::string& name : Files()) {
        if (name != "korvel.lck") std::filesystem::remove(folder_ / name);
    }
    for (const auto& [name, bytes] : atKill) std::ofstream(folder_ / name, std::ios::binary) << bytes;
    ASSERT_TRUE(Exists("Items.swj"));
    settle();

    TDataTable& items = mine.OpenTable("Items", "Items", TOptions{});
    EXPECT_EQ(items.GetRecordCount(), 5);
    mine.CloseTable(items, false, TOptions{});
    EXPECT_FALSE(Exists("Items.swj"));
}

TEST_F(TableUseLockTest, RepairCopiesOlderBuildsLeftGoWithTheNextOpenOfTheFolderByItsOnlyUser) {
    MakeTable(OpenOther(), "Items");
    const std::vector<std::string> copies = {"12345.snapshot", "6789012.snapshot"};
    for (const std::string& name : copies) std::ofstream(folder_ / name) << "a copy";
    // Not a copy of a repair: another program's file that only shares the extension.
    std::ofstream(folder_ / "Holiday.snapshot") << "photos";

    // While another database has the folder open, a copy may be a live repair's.
    OpenOther();
    for (const std::string& name : copies) EXPECT_TRUE(Exists(name)) << name;

    sessions_.clear();
    TDataDirectory& alone = OpenOther();
    for (const std::string& name : copies) EXPECT_FALSE(Exists(name)) << name;
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"Holiday.snapshot", "Items.dat", "Items.idx", "korvel.lck"}));
    TDataTable& items = alone.OpenTable("Items", "Items", TOptions{});
    alone.CloseTable(items, false, TOptions{});
}

}  // namespace
}  // namespace korvel
