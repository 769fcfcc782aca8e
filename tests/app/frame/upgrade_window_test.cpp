// The start's preparation of the data folder, as the program runs it before
// the main window: the leftovers of a killed restore go, the upgrade runs
// with its window, and a failure is shown while the start goes on.
#include "app/frame/upgrade_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/data/sql_statement.h"
#include "app/transfer/startup_upgrade.h"
#include "app/widgets/prompter.h"
#include "engine/components/session/korvel_session.h"
#include "tests/app/data/pantry_fixture.h"
#include "tests/tools/result_text.h"

namespace marketly {
namespace {

namespace fs = std::filesystem;

class UpgradeWindowTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        Connect();
    }
    korvel::TDataEngine& Engine() { return pantry_->Database().Session()->CoreSession()->Engine(); }
    std::vector<std::string> Query(const std::string& sql) {
        TSqlStatement statement(Directory(), sql);
        return testing_support::ResultLines(*statement.Execute());
    }
};

TEST_F(UpgradeWindowTest, TheStartRemovesLeftoversAndBringsInTheNewTables) {
    Exec({"INSERT INTO unit (UnitID, Unit) VALUES ('u1', 'gal')"});
    pantry_->Database().Close();
    const fs::path leftover = fs::path(paths_.DataDir).parent_path().parent_path() / ".data.restore-Zq81Kp";
    fs::create_directories(leftover / "old");
    fs::create_directory(paths_.NewDataDir);
    {
        // The new unit table has a wider name column and a column more.
        korvel::TDataSession session(Engine());
        korvel::TDataDirectory& database = session.OpenDatabase("New", paths_.NewDataDir, false);
        TSqlStatement(database, "CREATE TABLE unit (UnitID VARCHAR(8), Unit VARCHAR(40), Plural VARCHAR(40))")
            .Execute();
        session.CloseDatabase(database);
    }

    TUpgradeWindow window;
    EXPECT_TRUE(window.Run(Engine(), paths_));
    EXPECT_EQ(window.StatusText(), "Moving Tables");
    EXPECT_FALSE(window.isVisible());
    PrepareDataFolder(Engine(), paths_);  // the start's whole part: nothing left to upgrade
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(paths_.NewDataDir));
    EXPECT_TRUE(Prompter().Shown().empty());

    Connect();
    EXPECT_EQ(Query("SELECT UnitID, Unit, Plural FROM unit"), std::vector<std::string>{"u1\tgal\t\\N"});
}

TEST_F(UpgradeWindowTest, AFailedUpgradeIsShownAndTheOldTablesStay) {
    Exec({"INSERT INTO unit (UnitID, Unit) VALUES ('u1', 'gal')"});
    pantry_->Database().Close();
    fs::create_directory(paths_.NewDataDir);
    // A "table" in the new folder that is no table: the copy fails.
    std::ofstream(paths_.NewDataDir + "unit.dat") << "not a table";
    PrepareDataFolder(Engine(), paths_);
    ASSERT_EQ(Prompter().Shown().size(), 1u);
    EXPECT_EQ(Prompter().Shown()[0].kind, TPrompter::TKind::Error);
    EXPECT_FALSE(fs::exists(paths_.NewDataDir + kUpgradeCopiedMark));
    Connect();
    EXPECT_EQ(Query("SELECT UnitID, Unit FROM unit"), std::vector<std::string>{"u1\tgal"});
}

// A file of the new folder whose header is no table's (engine error 12036):
// the message names the folder and the file in words, and the old tables stay.
TEST_F(UpgradeWindowTest, ANewFileThatIsNoTableIsNamedWithItsFolder) {
    Exec({"INSERT INTO unit (UnitID, Unit) VALUES ('u1', 'gal')"});
    pantry_->Database().Close();
    fs::create_directory(paths_.NewDataDir);
    std::ofstream(paths_.NewDataDir + "unit.dat") << std::string(4096, 'x');
    PrepareDataFolder(Engine(), paths_);
    ASSERT_EQ(Prompter().Shown().size(), 1u);
    EXPECT_EQ(Prompter().Shown()[0].kind, TPrompter::TKind::Error);
    EXPECT_EQ(Prompter().Shown()[0].text.toStdString(),
              "The new tables in the folder " + paths_.NewDataDir +
                  " could not be brought in: 'unit' there is not a valid table. Marketly goes on with the "
                  "tables it has.");
    Connect();
    EXPECT_EQ(Query("SELECT UnitID, Unit FROM unit"), std::vector<std::string>{"u1\tgal"});
}

}  // namespace
}  // namespace marketly
