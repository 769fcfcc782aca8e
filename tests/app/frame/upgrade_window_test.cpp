// The start's preparation of the data folder, as the program runs it before
// the main window: the leftovers of a killed restore go, the upgrade runs
// with its window, and a failure is shown while the start goes on.
#include "app/frame/upgrade_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/transfer/startup_upgrade.h"
#include "app/widgets/prompter.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "platform/settings/ini_file.h"
#include "tests/app/data/pantry_fixture.h"
#include "tests/tools/child_process.h"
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
    korvel::components::TKORVELEngine& Engine() { return *korvel::components::EngineComponent(); }
    std::vector<std::string> Query(const std::string& sql) { return RunStatement(Directory(), sql); }
};

TEST_F(UpgradeWindowTest, TheStartRemovesLeftoversAndBringsInTheNewTables) {
    Exec({"INSERT INTO unit (UnitID, Unit) VALUES ('u1', 'gal')"});
    pantry_->Database().Close();
    const fs::path leftover = fs::path(paths_.DataDir).parent_path().parent_path() / ".data.restore-Zq81Kp";
    fs::create_directories(leftover / "old");
    fs::create_directory(paths_.NewDataDir);
    {
        // The new unit table has a wider name column and a column more.
        korvel::components::TKORVELDatabase database;
        database.SetDatabaseName("New");
        database.SetDirectory(paths_.NewDataDir);
        database.RunSQL("CREATE TABLE unit (UnitID VARCHAR(8), Unit VARCHAR(40), Plural VARCHAR(40))");
        database.Close();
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

// Backups killed in a process of their own while they write their archives,
// one into AppDir (where the automatic backups go) and one into the folder of
// [General] Backup (the back-up command's): the start removes what they
// left there, and nothing else.
TEST_F(UpgradeWindowTest, TheStartRemovesWhatKilledBackupsLeft) {
    Exec({"INSERT INTO unit (UnitID, Unit) VALUES ('u1', 'gal')"});
    pantry_->Database().Close();
    const fs::path chosen = fs::path(paths_.AppDir) / "archives";
    fs::create_directory(chosen);
    platform::TIniFile(paths_.SettingsFile).WriteString("General", "Backup", chosen.string());
    std::ofstream(chosen / "20261210_1.zip") << "an earlier archive";
    std::ofstream(chosen / ".notes") << "the user's own";
    const auto names = [&] {
        std::set<std::string> present;
        for (const fs::path& folder : {fs::path(paths_.AppDir), chosen}) {
            for (const auto& entry : fs::directory_iterator(folder))
                present.insert(fs::relative(entry.path(), paths_.AppDir).string());
        }
        return present;
    };
    const std::set<std::string> before = names();
    for (const fs::path& folder : {fs::path(paths_.AppDir), chosen}) {
        testing_support::TChildProcess backup(BACKUP_HELPER,
                                              {paths_.DataDir, (folder / "20261214_1.zip").string()});
        // Killed once the archive is being written, before it is complete.
        std::string line = backup.Receive();
        while (line.rfind("step ", 0) == 0 && std::stoi(line.substr(5)) == 0) line = backup.Ask("go");
        ASSERT_EQ(line.rfind("step ", 0), 0u) << line;
        ASSERT_LT(std::stoi(line.substr(5)), 100);
        backup.Kill();
    }
    ASSERT_NE(names(), before);

    PrepareDataFolder(Engine(), paths_);
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(Prompter().Shown().empty());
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
