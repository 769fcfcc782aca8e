// The File menu's Back Up and Restore entries of the main window, offscreen
// against the data folder of the test with the file dialogs answered through
// the prompter: a backup, changes, and a restore through the menu bring the
// data back, with the window on the first trip; failures are shown and leave
// the window connected on its trip.
#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <map>

#include "app/frame/backup_window.h"
#include "app/transfer/backup_archive.h"
#include "app/transfer/transfer_commands.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "engine/components/table/korvel_table.h"
#include "platform/settings/ini_file.h"
#include "tests/app/frame/main_window_fixture.h"

namespace marketly {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class MainWindowTransferTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        MakeTrips();
    }
    void Trigger(const char* action) { window_->findChild<QAction*>(action)->trigger(); }
    // What the prompter was asked or shown, each as "kind: title | text".
    Texts Asked() const {
        Texts asked;
        for (const TPrompter::TShown& shown : Prompter().Shown()) {
            const char* kind = shown.kind == TPrompter::TKind::Question   ? "question"
                               : shown.kind == TPrompter::TKind::SaveFile ? "save"
                               : shown.kind == TPrompter::TKind::OpenFile ? "open"
                               : shown.kind == TPrompter::TKind::Error    ? "error"
                                                                          : "other";
            asked.push_back(std::string(kind) + ": " + shown.title.toStdString() + " | " +
                            shown.text.toStdString());
        }
        return asked;
    }
    std::string BackupSetting() {
        platform::TIniFile settings(paths_.SettingsFile);
        return settings.ReadString("General", "Backup", "<none>");
    }
    TBackupWindow* BackupWindow() { return window_->findChild<TBackupWindow*>("frmBackup"); }
};

TEST_F(MainWindowTransferTest, ABackupRestoredThroughTheMenuBringsTheDataBackIntoTheList) {
    TMainWindow& window = Start();
    window.show();
    window.ShowTrip("T0000002");
    const std::string archive = (fs::path(folder_.Path()) / "saved" / "party.zip").string();
    fs::create_directory(fs::path(archive).parent_path());

    Prompter().QueueFileName(QString::fromStdString(archive));
    Trigger("actBackup");
    EXPECT_EQ(Asked(), Texts{"save: Back Up Database To File | Zip Files (*.zip)|*.zip"});
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(BackupSetting(), fs::path(archive).parent_path().string());
    // The window is back on its trip and entry, and the backup window showed the whole run.
    EXPECT_EQ(window.CurrentTripId(), "T0000002");
    EXPECT_EQ(window.CurrentShopId(), "E6");
    EXPECT_EQ(Column("Product"), Texts{"Plums"});
    ASSERT_NE(BackupWindow(), nullptr);
    EXPECT_FALSE(BackupWindow()->isVisible());
    EXPECT_EQ(BackupWindow()->windowTitle(), "Back Up Database");
    EXPECT_EQ(BackupWindow()->StatusText().toStdString(), "Backing up the database to " + archive);
    EXPECT_EQ(BackupWindow()->Progress(), 100);

    // The trip renamed and its entry gone; another trip made.
    Exec({"UPDATE trip SET Trip = 'Renamed' WHERE TripID = 'T0000002'",
          "DELETE FROM shop WHERE ShopID = 'E6'",
          "INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000003', 'Later', '2026-12-01')"});
    window.ReloadList();
    EXPECT_EQ(window.windowTitle(), "Marketly - Renamed on 11/1/2026");
    EXPECT_TRUE(Column("Product").empty());

    // Restored while on the second trip: the data comes back and the window shows the first trip of
    // the restored table, under that trip's caption, with its list and totals.
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    Prompter().QueueFileName(QString::fromStdString(archive));
    Trigger("actRestore");
    EXPECT_EQ(Asked(), (Texts{std::string("question: Marketly | ") + kRestoreQuestion,
                              "open: Restore Database From File | Zip Files (*.zip)|*.zip"}));
    EXPECT_EQ(Rows("SELECT ShopID FROM shop", "ShopID"), (Texts{"E1", "E2", "E3", "E4", "E5", "E6"}));
    EXPECT_EQ(Rows("SELECT Trip FROM trip", "Trip"), (Texts{"Weekly", "Party"}));
    EXPECT_EQ(window.CurrentTripId(), "T0000001");
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 10/12/2026");
    EXPECT_EQ(Column("Product").size(), 5u);
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 1008");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(BackupWindow()->windowTitle(), "Restore Database");
    EXPECT_EQ(BackupWindow()->Progress(), 100);
    // The restored second trip has its name and entry back.
    window.ShowTrip("T0000002");
    EXPECT_EQ(window.windowTitle(), "Marketly - Party on 11/1/2026");
    EXPECT_EQ(Column("Product"), Texts{"Plums"});

    // Restored while on a trip the archive lacks: the window takes the first trip too.
    Exec({"INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000003', 'Later', '2026-12-01')"});
    window.ShowTrip("T0000003");
    ASSERT_EQ(window.CurrentTripId(), "T0000003");
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    Prompter().QueueFileName(QString::fromStdString(archive));
    Trigger("actRestore");
    EXPECT_EQ(Asked().size(), 2u);
    EXPECT_EQ(Rows("SELECT TripID FROM trip", "TripID"), (Texts{"T0000001", "T0000002"}));
    EXPECT_EQ(window.CurrentTripId(), "T0000001");
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 10/12/2026");
    EXPECT_EQ(Column("Product").size(), 5u);
}

TEST_F(MainWindowTransferTest, FailuresAreShownAndLeaveTheWindowConnectedOnItsTrip) {
    // A file where the archive's folder should be, and a file that is no archive.
    const fs::path blocker = fs::path(folder_.Path()) / "blocker";
    WriteFile(blocker.string(), "a file");
    const fs::path damaged = fs::path(folder_.Path()) / "damaged.zip";
    WriteFile(damaged.string(), "no archive");
    struct TCase {
        const char* action;
        std::string file;
        const char* settingAfter;  // "" when [General] Backup stays unwritten
    };
    const TCase cases[] = {
        {"actBackup", (blocker / "x.zip").string(), ""},
        {"actRestore", damaged.string(), "folder"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.action);
        WriteFile(paths_.SettingsFile, "");
        TMainWindow& window = Start();
        window.ShowTrip("T0000002");
        const std::map<std::string, std::string> before = [&] {
            std::map<std::string, std::string> files;
            for (const auto& entry : fs::directory_iterator(paths_.DataDir)) {
                if (entry.path().extension() != ".lck") files[entry.path().string()] = ReadFile(entry.path());
            }
            return files;
        }();
        Prompter().Reset();
        Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
        Prompter().QueueFileName(QString::fromStdString(c.file));
        Trigger(c.action);
        // One error, naming the file.
        const std::vector<TPrompter::TShown>& shown = Prompter().Shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().kind, TPrompter::TKind::Error);
        EXPECT_NE(shown.back().text.toStdString().find(c.file), std::string::npos)
            << shown.back().text.toStdString();
        EXPECT_FALSE(fs::exists(blocker / "x.zip"));
        EXPECT_EQ(BackupSetting(),
                  *c.settingAfter == '\0' ? std::string("<none>") : fs::path(c.file).parent_path().string());
        // Connected again on the same trip, with the data as it was.
        EXPECT_EQ(window.CurrentTripId(), "T0000002");
        EXPECT_EQ(Column("Product"), Texts{"Plums"});
        EXPECT_FALSE(BackupWindow()->isVisible());
        for (const auto& [name, content] : before) EXPECT_EQ(ReadFile(name), content) << name;
        // And the window's commands work on.
        Prompter().Reset();
        window.ChangeQuantity(1);
        EXPECT_EQ(Rows("SELECT Quantity FROM shop WHERE ShopID = 'E6'", "Quantity", TKind::kInteger),
                  Texts{"4"});
        EXPECT_TRUE(Shown().empty());
        Exec({"UPDATE shop SET Quantity = 3 WHERE ShopID = 'E6'"});
    }
}

// A restore that meets a table another program has open replaces nothing and
// says so in words: which table, and what to do, not the engine's code.
TEST_F(MainWindowTransferTest, ARestoreOverATableAnotherProgramHasOpenSaysSo) {
    TMainWindow& window = Start();
    const std::string archive = (fs::path(folder_.Path()) / "backup.zip").string();
    BackUpDatabase(*korvel::components::EngineComponent(), paths_.DataDir, archive, true);
    Exec({"DELETE FROM shop WHERE ShopID = 'E6'"});
    {
        // The other program: a session of its own with the shop table open.
        korvel::components::TKORVELSession session;
        session.SetSessionName("Other");
        korvel::components::TKORVELDatabase database(&session);
        database.SetDatabaseName("Other");
        database.SetDirectory(paths_.DataDir);
        korvel::components::TKORVELTable shop;
        shop.SetSessionName("Other");
        shop.SetDatabaseName("Other");
        shop.SetTableName("shop");
        shop.Open();
        Prompter().Reset();
        Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
        Prompter().QueueFileName(QString::fromStdString(archive));
        Trigger("actRestore");
    }
    ASSERT_FALSE(Prompter().Shown().empty());
    EXPECT_EQ(Prompter().Shown().back().kind, TPrompter::TKind::Error);
    EXPECT_EQ(Prompter().Shown().back().text.toStdString(),
              "The database was not restored: another program has the table shop open. Close that "
              "program and restore again; the database is as it was.");
    EXPECT_EQ(Rows("SELECT ShopID FROM shop WHERE ShopID = 'E6'", "ShopID"), Texts{});
    EXPECT_TRUE(window.CurrentTripId().has_value());
}

}  // namespace
}  // namespace marketly
