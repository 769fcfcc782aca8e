// The main window's commands that open the modal windows, driven through
// the window's actions against a data folder made by the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <regex>

#include "app/core/sort_order.h"
#include "app/dialogs/trip_commands.h"
#include "app/dialogs/trip_list.h"
#include "app/frame/main_window.h"
#include "app/widgets/db_edit.h"
#include "platform/data/date_time.h"
#include "tests/app/dialogs/dialog_fixture.h"

namespace marketly {
namespace main_window_dialogs_test {

namespace fs = std::filesystem;

// A failed ASSERT leaves only this helper, not the calling test. Called from a WhenModal action,
// it would leave the modal window open with nothing to close it.
void ClickButton(QWidget& window, const char* name) {
    QAbstractButton* button = window.findChild<QAbstractButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

// Two trips with one entry each. The default mark is on the second key, so a window on Party shows
// that the mark was followed, and a move to the first trip can be seen in the caption.
class MainWindowDialogsTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // This connection only serves to make the tables and insert the rows; Start replaces it.
        Connect();
        Exec({"INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000001', 'Weekly', '2026-12-10')",
              "INSERT INTO trip (TripID, Trip, TripDate, TripDefault) VALUES ('T0000002', 'Party', "
              "'2026-11-01', "
              "TRUE)",
              "INSERT INTO shop (ShopID, TripID, Price, Quantity) VALUES ('E0000001', 'T0000001', 2.50, 2)",
              "INSERT INTO shop (ShopID, TripID, Price, Quantity) VALUES ('E0000002', 'T0000002', 3, 1)"});
    }
    void TearDown() override {
        // The window was built on *pantry_, so it has to go before the base class destroys that
        // database.
        window_.reset();
        DialogFixture::TearDown();
    }
    // The window's creation on a database component of its own, as the program makes it.
    TMainWindow& Start() { return Start(paths_); }
    // Nothing connects the new database here; the window is given the paths, and later Lines calls
    // read through the connection it makes. A second call destroys the earlier window, so
    // references from the first call must not be used after it.
    TMainWindow& Start(const TAppPaths& paths) {
        window_.reset();
        // Reset on its own line so that the old database is gone before the new one is
        // constructed; assignment alone would build the new one first.
        pantry_.reset();
        pantry_ = std::make_unique<TPantryDatabase>();
        window_ = std::make_unique<TMainWindow>(*pantry_, paths);
        return *window_;
    }
    // For a command that opens a modal window this call returns only after that window closes, so
    // WhenModal has to be set up before it.
    void Trigger(const char* action) {
        QAction* found = window_->findChild<QAction*>(QLatin1String(action));
        ASSERT_NE(found, nullptr) << action;
        // trigger() does nothing on a disabled action, which would otherwise look like a command
        // without effect.
        ASSERT_TRUE(found->isEnabled()) << action;
        found->trigger();
    }

    std::unique_ptr<TMainWindow> window_;
};

TEST_F(MainWindowDialogsTest, HiddenColumnsAreStoredAtOnceKeptAcrossARestartAndLoseTheirLayoutAtClose) {
    // The temporary stream closes at the end of the statement, so the layout is on disk before the
    // window starts. In each value the first number is the column's place and the last its width.
    std::ofstream(paths_.SettingsFile) << "[Grid Shop]\nPer=8;;70\nStore=0;;90\nAisle=1;;60\n";
    TMainWindow& window = Start();
    EXPECT_FALSE(window.ColumnHidden("Per"));
    WhenModal([](QWidget& hide) {
        auto* list = hide.findChild<QListWidget*>(QStringLiteral("CheckListBox1"));
        EXPECT_EQ(list->item(4)->checkState(), Qt::Unchecked);
        list->item(4)->setCheckState(Qt::Checked);  // Per Unit
        list->item(6)->setCheckState(Qt::Checked);  // Store
        ClickButton(hide, "OkBtn");
    });
    Trigger("actHideColumns");
    EXPECT_TRUE(window.ColumnHidden("Per"));
    EXPECT_TRUE(window.ColumnHidden("Store"));
    EXPECT_FALSE(window.ColumnHidden("Aisle"));
    const std::string written = ReadWholeFile(paths_.SettingsFile);
    // The section is already complete while the window is still open, with a 0 for each shown
    // column.
    EXPECT_NE(written.find("[Hide Shop]\nAisle=0\nBrand=0\nCategory=0\nDiscount=0\nPer=1\nSize=0\nStore=1\n"),
              std::string::npos)
        << written;

    // Closing rewrites the grid layout. The checks look for the old place and width together,
    // because a plain "Per=" also occurs in the section of hidden columns.
    window.close();
    const std::string closed = ReadWholeFile(paths_.SettingsFile);
    EXPECT_EQ(closed.find("Per=8;;70"), std::string::npos) << closed;
    EXPECT_EQ(closed.find("Store=0;;90"), std::string::npos) << closed;
    // A shown column keeps its width; its place is the grid's, with the
    // hidden ones left out.
    EXPECT_TRUE(std::regex_search(closed, std::regex("\nAisle=[0-9]+;;60\n"))) << closed;

    // The next start hides them again, and the window ticks them.
    TMainWindow& again = Start();
    EXPECT_TRUE(again.ColumnHidden("Per"));
    WhenModal([](QWidget& hide) {
        auto* list = hide.findChild<QListWidget*>(QStringLiteral("CheckListBox1"));
        EXPECT_EQ(list->item(4)->checkState(), Qt::Checked);
        EXPECT_EQ(list->item(6)->checkState(), Qt::Checked);
        // Only Per Unit is unticked, so Store must stay hidden after OK.
        list->item(4)->setCheckState(Qt::Unchecked);
        ClickButton(hide, "OkBtn");
    });
    Trigger("actHideColumns");
    EXPECT_FALSE(again.ColumnHidden("Per"));
    EXPECT_TRUE(again.ColumnHidden("Store"));
}

TEST_F(MainWindowDialogsTest, DeletingTheShownTripInTheListPutsTheWindowOnTheFirstTrip) {
    TMainWindow& window = Start();
    // T0000002 carries the default mark and so wins over the lower key T0000001.
    EXPECT_EQ(window.windowTitle(), "Marketly - Party on 11/1/2026");
    WhenModal([](QWidget& modal) {
        // The cast to a reference throws if some other window is the modal one.
        auto& list = dynamic_cast<TTripList&>(modal);
        EXPECT_EQ(list.CurrentTripID(), "T0000002");  // the window's trip
        // Queued before the trigger, because the delete command asks its question while trigger()
        // runs.
        Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
        list.DeleteAction().trigger();
        // Cancel does not bring the deleted trip back; the window has to leave it all the same.
        ClickButton(list, "btnCancel");
    });
    Trigger("actOpenTrip");
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 12/10/2026");
    // The count is a sum of quantities: Weekly has one entry with quantity 2.
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 2");
    EXPECT_EQ(Lines("SELECT TripID FROM trip"), std::vector<std::string>{"T0000001"});
    // E0000002 belonged to the deleted trip and went with it.
    EXPECT_EQ(Lines("SELECT ShopID FROM shop"), std::vector<std::string>{"E0000001"});
}

TEST_F(MainWindowDialogsTest, OpeningATripShowsItAndAnEmptyTripTableGetsAnUntitledTrip) {
    TMainWindow& window = Start();
    WhenModal([](QWidget& modal) {
        auto& list = dynamic_cast<TTripList&>(modal);
        ASSERT_TRUE(list.LocateTrip("T0000001"));
        ClickButton(list, "btnOK");
    });
    Trigger("actOpenTrip");
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 12/10/2026");

    // Every trip deleted, then Cancel: a trip "Untitled" of today is made and shown.
    WhenModal([](QWidget& modal) {
        auto& list = dynamic_cast<TTripList&>(modal);
        for (int i = 0; i < 2; ++i) {
            // Each deletion asks again, so each needs an answer of its own.
            Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
            list.DeleteAction().trigger();
        }
        EXPECT_EQ(list.Grid().Model().rowCount(), 0);
        ClickButton(list, "btnCancel");
    });
    Trigger("actOpenTrip");
    // The expected date goes through DateToStr under the same pinned settings as the caption.
    EXPECT_EQ(window.windowTitle().toStdString(),
              "Marketly - Untitled on " + platform::DateToStr(CurrentDayNumber()));
    EXPECT_EQ(Lines("SELECT Trip FROM trip"), std::vector<std::string>{"Untitled"});
    // Both trips took their entries along, and the new trip starts with none.
    EXPECT_TRUE(Lines("SELECT ShopID FROM shop").empty());
}

TEST_F(MainWindowDialogsTest, ANewTripIsShownWithoutItsDateUntilOpenedAgain) {
    TMainWindow& window = Start();
    WhenModal([](QWidget& editor) {
        // Typed as key events, so the name takes the same way through the edit as a user's input.
        // The date is left alone.
        QTest::keyClicks(editor.findChild<TDBEdit*>(QStringLiteral("edtTrip")), QStringLiteral("Monthly"));
        ClickButton(editor, "btnOK");
    });
    Trigger("actNewTrip");
    EXPECT_EQ(window.windowTitle(), "Marketly - Monthly");
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 0");
    WhenModal([](QWidget& modal) {
        auto& list = dynamic_cast<TTripList&>(modal);
        // The list opens on the window's trip, here the one just made, so OK needs no move first.
        EXPECT_EQ(list.Query().FieldByName("Trip").AsString(), "Monthly");
        ClickButton(list, "btnOK");
    });
    Trigger("actOpenTrip");
    // The row did hold today's date from the start; opening the trip brings it into the caption.
    EXPECT_EQ(window.windowTitle().toStdString(),
              "Marketly - Monthly on " + platform::DateToStr(CurrentDayNumber()));
}

TEST_F(MainWindowDialogsTest, TheShownTripIsCopiedAndDeletedThroughTheTripList) {
    TMainWindow& window = Start();
    // A copy, then No to the delete question, then Cancel: the window stays on its trip.
    WhenModal([this, &window](QWidget& modal) {
        auto& list = dynamic_cast<TTripList&>(modal);
        EXPECT_EQ(list.CurrentTripID(), "T0000002");
        list.CopyAction().trigger();
        // The copy gets a key the test cannot know, so it is found by leaving out the two known
        // ones.
        EXPECT_EQ(Lines("SELECT Trip FROM trip WHERE TripID NOT IN ('T0000001', 'T0000002')"),
                  std::vector<std::string>{"Copy of Party"});
        // Copying leaves the list on the original, so the delete command below is aimed at Party
        // and not at its copy.
        EXPECT_EQ(list.CurrentTripID(), "T0000002");

        // Taken after the copy and before the question. Equal contents afterwards show that No
        // changes no file in the folder at all.
        const auto before = FolderContents(folder_.Path());
        Prompter().QueueAnswer(TPrompter::TAnswer::No);
        list.DeleteAction().trigger();
        EXPECT_EQ(FolderContents(folder_.Path()), before);
        EXPECT_EQ(window.windowTitle(), "Marketly - Party on 11/1/2026");
        ClickButton(list, "btnCancel");
    });
    Trigger("actOpenTrip");
    EXPECT_EQ(window.windowTitle(), "Marketly - Party on 11/1/2026");
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 1");

    // Yes: the shown trip goes with its entries and the window shows the first trip.
    WhenModal([](QWidget& modal) {
        auto& list = dynamic_cast<TTripList&>(modal);
        EXPECT_EQ(list.CurrentTripID(), "T0000002");
        Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
        list.DeleteAction().trigger();
        ClickButton(list, "btnCancel");
    });
    Trigger("actOpenTrip");
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 12/10/2026");
    EXPECT_EQ(Lines("SELECT ShopID FROM shop WHERE TripID = 'T0000002'"), std::vector<std::string>{});
    // Sorted by name, because the place of the copy's generated key is not known.
    EXPECT_EQ(Lines("SELECT Trip FROM trip ORDER BY Trip"),
              (std::vector<std::string>{"Copy of Party", "Weekly"}));
    // One question per delete attempt, the refused one included; copying showed no text.
    EXPECT_EQ(Shown(), (std::vector<std::string>{kDeleteTripQuestion, kDeleteTripQuestion}));
}

TEST_F(MainWindowDialogsTest, AFailedBackupInTheTripListLeavesTheWindowOnItsTrip) {
    // The shown trip is the default one, not the first: a move to the first trip would show.
    TAppPaths noArchiveFolder = paths_;
    // Only AppDir points to a folder that does not exist. The data paths stay valid, so the window
    // starts as usual and just the backup fails.
    noArchiveFolder.AppDir = folder_ / "missing/";
    TMainWindow& window = Start(noArchiveFolder);
    const QString caption = window.windowTitle();
    ASSERT_EQ(caption, "Marketly - Party on 11/1/2026");
    const std::vector<std::string> trips = Lines("SELECT TripID, Trip FROM trip ORDER BY TripID");
    WhenModal([](QWidget& modal) {
        auto& list = dynamic_cast<TTripList&>(modal);
        Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
        list.DeleteAction().trigger();
        // The answer was Yes, yet the list stays on the trip: a failed backup stops the deletion.
        EXPECT_EQ(list.CurrentTripID(), "T0000002");
        ClickButton(list, "btnCancel");
    });
    Trigger("actOpenTrip");
    // The question comes first and the error second. ASSERT is used because the next line indexes
    // the second entry.
    ASSERT_EQ(Prompter().Shown().size(), 2u);
    EXPECT_EQ(Prompter().Shown()[1].kind, TPrompter::TKind::Error);
    EXPECT_EQ(window.windowTitle(), caption);
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 1");
    EXPECT_EQ(Lines("SELECT TripID, Trip FROM trip ORDER BY TripID"), trips);
    EXPECT_EQ(Lines("SELECT ShopID FROM shop WHERE TripID = 'T0000002'"),
              std::vector<std::string>{"E0000002"});
}

TEST_F(MainWindowDialogsTest, TheSortAndAboutCommandsRunTheirWindows) {
    Start();
    WhenModal([](QWidget& sort) {
        EXPECT_EQ(sort.windowTitle(), "Sort");
        auto* order = sort.findChild<QListWidget*>(QStringLiteral("ListBox2"));
        // Each click takes the selected level out of the order. Row 0 is selected anew each time
        // until none is left.
        while (order->count() > 0) {
            order->setCurrentRow(0);
            ClickButton(sort, "BackBtn");
        }
        ClickButton(sort, "btnOK");
    });
    Trigger("actSort");
    // With every level taken out, the order falls back to the key ShopID ascending, both in the
    // shared settings and in the file.
    EXPECT_EQ(SharedListSettings().ShopSort, "ShopID= ASC");
    EXPECT_NE(ReadWholeFile(paths_.SettingsFile).find("[Shop]\nSort=ShopID= ASC\n"), std::string::npos);

    // Set from inside the action, so the test also fails when the command opens no window and the
    // action never runs.
    bool shown = false;
    WhenModal([&shown](QWidget& about) {
        shown = about.windowTitle() == "About";
        ClickButton(about, "OkBtn");
    });
    Trigger("actAbout");
    EXPECT_TRUE(shown);
}

}  // namespace main_window_dialogs_test
}  // namespace marketly
