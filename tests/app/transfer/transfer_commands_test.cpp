// The back-up and restore commands: the questions they ask, the settings
// key they keep, and the window's connection closed for the work and opened
// again afterwards, after a failure too, with the failure shown.

#include "app/transfer/transfer_commands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <optional>

#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "platform/settings/ini_file.h"
#include "tests/app/transfer/transfer_fixture.h"
#include "tests/tools/child_process.h"

namespace marketly {
namespace {

// Answers as a person would, from queued answers; records what was asked.
class TScriptedQuestions : public TTransferQuestions {
public:
    // Takes the front answer without checking for one, so a test has to queue a confirmation for
    // each question the command will reach; front() on an empty deque is undefined.
    bool Confirm(const std::string& text) override {
        asked.push_back("confirm: " + text);
        const bool answer = confirmations.front();
        confirmations.pop_front();
        return answer;
    }
    std::string SaveFileName(const std::string& title, const std::string& filter, const std::string& folder,
                             const std::string& proposedName) override {
        asked.push_back("save: " + title + " | " + filter + " | " + folder);
        // The proposed name is kept apart from the question's text, so a test can compare it alone
        // or hand it to a later restore as the file to open.
        proposed.push_back(proposedName);
        return NextFile(proposedName);
    }
    std::string OpenFileName(const std::string& title, const std::string& filter,
                             const std::string& folder) override {
        asked.push_back("open: " + title + " | " + filter + " | " + folder);
        return NextFile("");
    }
    // Errors pile up over a test's commands and are not cleared between them, so a second failure
    // is found at index 1.
    void ShowError(const std::string& text) override { errors.push_back(text); }

    std::deque<bool> confirmations;
    // nullopt takes the proposed name; "" cancels.
    std::deque<std::optional<std::string>> files;
    std::vector<std::string> asked, proposed, errors;

private:
    // The optional keeps two answers apart that a plain string could not: nullopt returns the
    // proposal, while an empty string is passed on as a cancel. OpenFileName proposes "", so there
    // nullopt cancels as well.
    std::string NextFile(const std::string& proposedName) {
        const std::optional<std::string> file = files.front();
        files.pop_front();
        return file ? *file : proposedName;
    }
};

// The window's hold on the folder: the table Shop open while connected, so
// that a restore run without the disconnect would meet the table in use.
class TShopConnection : public TDataConnection {
public:
    explicit TShopConnection(const std::string& folder) {
        database_.SetDatabaseName("Pantry");
        database_.SetDirectory(folder);
        shop_.SetDatabaseName("Pantry");
        shop_.SetTableName("Shop");
        Connect(false);
        // The opening made here goes through Connect and would be recorded; clearing it leaves a
        // test with the events that follow construction.
        events.clear();
    }
    // Also runs after a test has disconnected by hand, so both Close calls must bear being
    // repeated on closed components.
    ~TShopConnection() override { Disconnect(); }
    void Disconnect() override {
        events.push_back("disconnect");
        // The table is closed before the database it belongs to; Connect opens them in the reverse
        // order.
        shop_.Close();
        database_.Close();
    }
    // The flag changes nothing but the recorded text, which shows whether the command reported
    // restored tables or a plain reconnection.
    void Connect(bool restored) override {
        events.push_back(restored ? "connect restored" : "connect");
        database_.Open();
        shop_.Open();
    }
    std::vector<std::string> events;

private:
    korvel::components::TKORVELDatabase database_;
    korvel::components::TKORVELTable shop_;
};

// The local date as eight digits, year first, so the fifth of March ends in 0305. With the
// terminator it needs nine of the sixteen characters.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

class TransferCommandsTest : public TTransferTest {
protected:
    // Shop is created through a session that ends inside Sql, before a test's connection opens the
    // table. The settings file is named but not created, which the cancel test relies on.
    TransferCommandsTest() {
        Sql(data_, {"CREATE TABLE Shop (ShopID CHAR(8), Product VARCHAR(40))",
                    "INSERT INTO Shop VALUES ('A1', 'Milk')"});
        appDir_ = temp_.Path() + "/app/";
        fs::create_directory(appDir_);
        folders_ = {appDir_, data_, appDir_ + "marketly.ini"};
    }
    std::string BackupSetting() {
        platform::TIniFile settings(folders_.SettingsFile);
        return settings.ReadString("General", "Backup", "<none>");
    }
    std::vector<std::string> Products() { return Sql(data_, {"SELECT Product FROM Shop"}); }

    std::string appDir_;
    TTransferFolders folders_;
    TScriptedQuestions questions_;
};

TEST_F(TransferCommandsTest, BackUpProposesTheNextNameAndRemembersTheFolder) {
    TShopConnection connection(data_);
    // Two nullopts accept both proposals, so the first archive exists when the second name is
    // chosen and the number moves from _1 to _2.
    questions_.files = {std::nullopt, std::nullopt};
    EXPECT_TRUE(BackUpDatabaseCommand(engine_, folders_, questions_, connection));
    // The folder is stored without the trailing slash that appDir_ carries. The second question
    // therefore shows it without one, though the proposed name is still joined with a slash.
    EXPECT_EQ(BackupSetting(), temp_.Path() + "/app");
    EXPECT_TRUE(BackUpDatabaseCommand(engine_, folders_, questions_, connection));
    EXPECT_EQ(questions_.proposed,
              (std::vector<std::string>{appDir_ + Today() + "_1.zip", appDir_ + Today() + "_2.zip"}));
    EXPECT_EQ(questions_.asked[0], "save: Back Up Database To File | Zip Files (*.zip)|*.zip | " + appDir_);
    EXPECT_EQ(questions_.asked[1],
              "save: Back Up Database To File | Zip Files (*.zip)|*.zip | " + temp_.Path() + "/app");
    EXPECT_TRUE(fs::exists(appDir_ + Today() + "_2.zip"));
    EXPECT_EQ(connection.events,
              (std::vector<std::string>{"disconnect", "connect", "disconnect", "connect"}));
    EXPECT_TRUE(questions_.errors.empty());
}

TEST_F(TransferCommandsTest, CancelledDialogsChangeNothing) {
    TShopConnection connection(data_);
    // Two file answers serve three commands: the backup takes the first, the declined restore
    // never gets as far as a file dialog, and the confirmed one takes the second.
    questions_.files = {std::string(), std::string()};
    questions_.confirmations = {false, true};
    EXPECT_FALSE(BackUpDatabaseCommand(engine_, folders_, questions_, connection));
    EXPECT_FALSE(RestoreDatabaseCommand(engine_, folders_, questions_, connection));  // No
    EXPECT_FALSE(RestoreDatabaseCommand(engine_, folders_, questions_, connection));  // Yes, then Cancel
    EXPECT_EQ(questions_.asked,
              (std::vector<std::string>{
                  "save: Back Up Database To File | Zip Files (*.zip)|*.zip | " + appDir_,
                  std::string("confirm: ") + kRestoreQuestion, std::string("confirm: ") + kRestoreQuestion,
                  "open: Restore Database From File | Zip Files (*.zip)|*.zip | " + appDir_}));
    // A cancel comes before the work starts, so the connection is not even closed for a moment.
    EXPECT_TRUE(connection.events.empty());
    EXPECT_EQ(BackupSetting(), "<none>");
    EXPECT_FALSE(fs::exists(folders_.SettingsFile));
}

TEST_F(TransferCommandsTest, FailuresAreShownAndTheConnectionIsBack) {
    TShopConnection connection(data_);
    const TTree before = TreeOf(data_);
    // The folder "none" does not exist, so the archive cannot be created there.
    questions_.files = {temp_ / "none/x.zip"};
    EXPECT_FALSE(BackUpDatabaseCommand(engine_, folders_, questions_, connection));
    ASSERT_EQ(questions_.errors.size(), 1u);
    EXPECT_NE(questions_.errors[0].find("none/x.zip"), std::string::npos) << questions_.errors[0];
    EXPECT_EQ(BackupSetting(), "<none>");  // a failed backup is not remembered

    const std::string damaged = temp_ / "damaged.zip";
    WriteFile(damaged, "no archive");
    questions_.confirmations = {true};
    questions_.files = {damaged};
    EXPECT_FALSE(RestoreDatabaseCommand(engine_, folders_, questions_, connection));
    ASSERT_EQ(questions_.errors.size(), 2u);
    EXPECT_NE(questions_.errors[1].find("damaged.zip"), std::string::npos) << questions_.errors[1];
    EXPECT_EQ(BackupSetting(), temp_.Path());  // the chosen file's folder, also after a failure
    EXPECT_EQ(connection.events,
              (std::vector<std::string>{"disconnect", "connect", "disconnect", "connect"}));
    // Compares names and contents of the whole data folder: neither the failed backup nor the
    // damaged archive may leave a changed, missing or additional file.
    EXPECT_EQ(TreeOf(data_), before);
}

TEST_F(TransferCommandsTest, RestoreBringsBackTheBackedUpData) {
    TShopConnection connection(data_);
    questions_.files = {std::nullopt};
    ASSERT_TRUE(BackUpDatabaseCommand(engine_, folders_, questions_, connection));
    // The update runs in a session of its own, so the window lets go of Shop first. It then
    // connects again, and the events are cleared so that the restore's own are left.
    connection.Disconnect();
    Sql(data_, {"UPDATE Shop SET Product = 'Cheese'"});
    connection.Connect(false);
    connection.events.clear();
    questions_.confirmations = {true};
    // The backup accepted its proposal, so the first proposed name is the archive's path.
    questions_.files = {questions_.proposed[0]};
    EXPECT_TRUE(RestoreDatabaseCommand(engine_, folders_, questions_, connection));
    // The window is told that its tables are the restored ones.
    EXPECT_EQ(connection.events, (std::vector<std::string>{"disconnect", "connect restored"}));
    connection.Disconnect();
    EXPECT_EQ(Products(), std::vector<std::string>{"Milk"});
    EXPECT_TRUE(questions_.errors.empty());
}

// A backup killed while it writes into a folder chosen for the first time
// leaves its work folder there; the folder is remembered before the archive
// is written, so the next start's clean-up finds the work folder and removes
// it.
TEST_F(TransferCommandsTest, TheNextStartRemovesWhatABackupKilledInANewFolderLeft) {
    const std::string folder = temp_ / "elsewhere";
    fs::create_directory(folder);
    WriteFile(folder + "/notes.txt", "the user's own");
    const TTree before = TreeOf(folder);
    {
        testing_support::TChildProcess killed(
            BACKUP_HELPER, {"--command", appDir_, data_, folders_.SettingsFile, folder + "/first.zip"});
        const std::string line = killed.Receive();
        // rfind with position 0 tests for a prefix. Having this line shows that the child is
        // inside the backup when it is killed, not before it or already done.
        ASSERT_EQ(line.rfind("step ", 0), 0u) << line;
        killed.Kill();
    }
    // Guards the checks below: had the killed backup left nothing behind, the final comparison
    // would pass without any clean-up.
    ASSERT_NE(TreeOf(folder), before);
    EXPECT_EQ(BackupSetting(), folder);
    EXPECT_EQ(RemoveTransferLeftovers(folders_), 1);
    EXPECT_EQ(TreeOf(folder), before);
}

}  // namespace
}  // namespace marketly
