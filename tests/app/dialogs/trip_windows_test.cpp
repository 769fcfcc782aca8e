// The trip editor and the trip list offscreen against a data folder made by
// the test: new and edited trips, the list's copy and delete commands with
// the confirmation and the backup, and the list's saved layout.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "app/dialogs/trip_commands.h"
#include "app/dialogs/trip_editor.h"
#include "app/dialogs/trip_list.h"
#include "platform/data/date_time.h"
#include "tests/app/dialogs/dialog_fixture.h"

namespace marketly {
namespace {

namespace fs = std::filesystem;

// Runs the trip editor and the trip list on two trips with one entry each and checks the tables by
// SQL as well as the windows. The calls that open the editor return only when it closes, so a test
// hands its steps to WhenModal first and checks the rows after the call. List tests open the
// query, move to a trip with LocateTrip and trigger an action. The answer to the delete question
// must be queued before the trigger, because the question is asked during it.
std::string TodayText() {
    const platform::TDateParts today = platform::DecodeDate(CurrentDayNumber());
    char text[16];
    // Zero padding matches the dates that Lines returns: 5 January 2027 becomes 2027-01-05.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", today.year, today.month, today.day);
    return text;
}

// Searches push buttons only. A failed ASSERT leaves this helper but not its caller, which
// continues with its next step.
void ClickButton(QWidget& window, const char* name) {
    QPushButton* button = window.findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

class TripWindowsTest : public DialogFixture {
protected:
    // The inserts need an open database, so Connect comes before Exec. Each trip has its own
    // entry, which lets a delete test show that the other trip's entry survives.
    void SetUp() override {
        DialogFixture::SetUp();
        Connect();
        Exec(
            {"INSERT INTO trip (TripID, Trip, TripDate, TripTotal) VALUES ('T0000001', 'Weekly', "
             "'2026-12-10', "
             "4.50)",
             "INSERT INTO trip (TripID, Trip, TripDate, TripTotal) VALUES ('T0000002', 'Party', "
             "'2026-11-01', 3)",
             "INSERT INTO shop (ShopID, TripID, Price, Quantity) VALUES ('E0000001', 'T0000001', 2.50, 2)",
             "INSERT INTO shop (ShopID, TripID, Price, Quantity) VALUES ('E0000002', 'T0000002', 3, 1)"});
    }
    korvel::components::TKORVELDatabase& Database() { return pantry_->Database(); }
    // Sorting by key gives a fixed order: element 1 is T0000002, and lists taken before and after
    // a command can be compared directly.
    std::vector<std::string> Trips() {
        return Lines("SELECT TripID, Trip, TripDate FROM trip ORDER BY TripID");
    }
};

TEST_F(TripWindowsTest, TheEditorAddsANewTripOnOkAndNothingOnCancel) {
    WhenModal([](QWidget& editor) {
        EXPECT_EQ(editor.windowTitle(), "Trip");
        QTest::keyClicks(editor.findChild<TDBEdit*>(QStringLiteral("edtTrip")), QStringLiteral("Monthly"));
        ClickButton(editor, "btnOK");
    });
    const std::optional<std::string> tripId = RunNewTrip(Database(), nullptr);
    ASSERT_TRUE(tripId.has_value());
    ASSERT_EQ(tripId->size(), 8u);
    // Only the name was typed: the date is filled in as today, while the total and the default
    // flag stay null, which Lines writes as \N.
    EXPECT_EQ(
        Lines("SELECT Trip, TripDate, TripTotal, TripDefault FROM trip WHERE TripID = '" + *tripId + "'"),
        std::vector<std::string>{"Monthly\t" + TodayText() + "\t\\N\t\\N"});

    const std::vector<std::string> before = Trips();
    WhenModal([](QWidget& editor) {
        QTest::keyClicks(editor.findChild<TDBEdit*>(QStringLiteral("edtTrip")), QStringLiteral("Dropped"));
        ClickButton(editor, "btnCancel");
    });
    EXPECT_FALSE(RunNewTrip(Database(), nullptr).has_value());
    EXPECT_EQ(Trips(), before);
}

TEST_F(TripWindowsTest, TheEditorChangesAnExistingTripsNameAndDate) {
    WhenModal([](QWidget& editor) {
        auto* name = editor.findChild<TDBEdit*>(QStringLiteral("edtTrip"));
        auto* date = editor.findChild<TDBDateEdit*>(QStringLiteral("wwDBDateTimePicker1"));
        EXPECT_EQ(name->text(), "Party");
        // The editor shows the stored 2026-11-01 month first and without leading zeros.
        EXPECT_EQ(date->text(), "11/1/2026");
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Big party"));
        date->selectAll();
        QTest::keyClicks(date, QStringLiteral("1/2/49"));  // two-digit years from 1950
        ClickButton(editor, "btnOK");
    });
    EXPECT_TRUE(RunEditTrip(Database(), "T0000002", nullptr));
    // 1/2/49 is read month first, as 2 January, and 49 becomes 2049, the last year of the hundred
    // that start at 1950.
    EXPECT_EQ(Trips()[1], "T0000002\tBig party\t2049-01-02");
    // A day picked from the calendar replaces a date being typed.
    WhenModal([](QWidget& modal) {
        // A cast to a reference throws when the modal window is not the trip editor, so the steps
        // cannot go on with a null pointer.
        auto& editor = dynamic_cast<TTripEditor&>(modal);
        editor.DateEdit().selectAll();
        QTest::keyClicks(&editor.DateEdit(), QStringLiteral("3/3/33"));
        editor.PickDate(QDate(2027, 1, 5));
        EXPECT_EQ(editor.DateEdit().text(), "1/5/2027");
        ClickButton(editor, "btnOK");
    });
    EXPECT_TRUE(RunEditTrip(Database(), "T0000002", nullptr));
    EXPECT_EQ(Trips()[1], "T0000002\tBig party\t2027-01-05");
    // No steps are registered for this call: with a key that has no trip it must return false
    // without an editor to close.
    EXPECT_FALSE(RunEditTrip(Database(), "T0000009", nullptr));
}

TEST_F(TripWindowsTest, ADateThatDoesNotReadKeepsTheEditorOpenOnItAndPostsNothing) {
    const std::vector<std::string> before = Trips();
    // OK with Enter in the date, then with a click: each time the window stays on the typed text.
    const auto refuse = [this](TTripEditor& editor, bool click, const std::vector<std::string>& trips) {
        editor.DateEdit().setFocus();
        // Selecting everything makes the typed text replace what is there, so a second attempt
        // starts the same way although the bad text is still in the field.
        editor.DateEdit().selectAll();
        QTest::keyClicks(&editor.DateEdit(), QStringLiteral("13/45/x"));
        if (click) {
            ClickButton(editor, "btnOK");
        } else {
            QTest::keyClick(&editor.DateEdit(), Qt::Key_Return);
        }
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(editor.DateEdit().text(), "13/45/x");
        // Must come before back(), which is undefined on an empty vector. back() then looks at the
        // latest message only.
        ASSERT_FALSE(Shown().empty());
        EXPECT_EQ(Shown().back(), "'13/45/x' is not a valid date");
        // Read while the editor is still open, so a row posted despite the bad date would show
        // here.
        EXPECT_EQ(Trips(), trips);
    };
    WhenModal([&](QWidget& modal) {
        auto& editor = dynamic_cast<TTripEditor&>(modal);
        // Keyboard focus takes effect only in an active window, so the editor is activated before
        // the date field is given the focus.
        QApplication::setActiveWindow(&editor);
        QTest::keyClicks(&editor.TripEdit(), QStringLiteral("Monthly"));
        refuse(editor, false, before);
        refuse(editor, true, before);
        editor.DateEdit().selectAll();
        QTest::keyClicks(&editor.DateEdit(), QStringLiteral("1/5/2027"));
        // The same editor accepts a good date after two refusals, and the name typed before them
        // is still there, so the new row is Monthly on 2027-01-05.
        QTest::keyClick(&editor.DateEdit(), Qt::Key_Return);
    });
    const std::optional<std::string> tripId = RunNewTrip(Database(), nullptr);
    ASSERT_TRUE(tripId.has_value());
    std::vector<std::string> expected = before;
    expected.push_back(*tripId + "\tMonthly\t2027-01-05");
    // The new key is not known in advance. Each line starts with its key, so sorting the lines
    // gives the order in which Trips returns them.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Trips(), expected);

    WhenModal([&](QWidget& modal) {
        auto& editor = dynamic_cast<TTripEditor&>(modal);
        QApplication::setActiveWindow(&editor);
        // Repeats the refusal on an existing trip, whose stored date must stay. Cancel must then
        // close the editor although the unreadable text is still in it.
        refuse(editor, false, expected);
        ClickButton(editor, "btnCancel");
    });
    EXPECT_FALSE(RunEditTrip(Database(), "T0000002", nullptr));
    EXPECT_EQ(Trips(), expected);
}

TEST_F(TripWindowsTest, TheListCopiesTheCurrentTripAndStaysOnIt) {
    TTripList list(Database(), paths_);
    list.Query().Open();
    EXPECT_EQ(list.windowTitle(), "Open");
    TDataSetModel& model = list.Grid().Model();
    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Trip");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Date");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Total");
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(list.DeleteAction().shortcut(), QKeySequence(Qt::Key_Delete));

    ASSERT_TRUE(list.LocateTrip("T0000001"));
    list.CopyAction().trigger();
    EXPECT_EQ(model.rowCount(), 3);
    // The list stays on the source trip and does not move to the copy it has just made.
    EXPECT_EQ(list.CurrentTripID(), "T0000001");
    // Leaving out the two known keys finds the copy, whose own key is generated.
    EXPECT_EQ(Lines("SELECT Trip, TripDate FROM trip WHERE TripID <> 'T0000001' AND TripID <> 'T0000002'"),
              std::vector<std::string>{"Copy of Weekly\t" + TodayText()});
    EXPECT_TRUE(Shown().empty());  // no confirmation, no message
}

TEST_F(TripWindowsTest, NoToTheDeleteQuestionLeavesTheFolderAsItWas) {
    TTripList list(Database(), paths_);
    list.Query().Open();
    ASSERT_TRUE(list.LocateTrip("T0000001"));
    int deletions = 0;
    list.TripsDeleted = [&] { ++deletions; };
    // Taken after the list has opened its tables, so files touched by the opening are already in
    // the picture and only the delete action could cause a difference.
    const auto before = FolderContents(folder_.Path());
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    list.DeleteAction().trigger();
    EXPECT_EQ(Shown(), std::vector<std::string>{"Are you sure you want to permanently delete this Trip?"});
    EXPECT_EQ(FolderContents(folder_.Path()), before);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(list.Grid().Model().rowCount(), 2);
}

TEST_F(TripWindowsTest, YesBacksUpDeletesAndMovesToTheFollowingTrip) {
    TTripList list(Database(), paths_);
    list.Query().Open();
    ASSERT_TRUE(list.LocateTrip("T0000001"));
    int deletions = 0;
    list.TripsDeleted = [&] { ++deletions; };
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    list.DeleteAction().trigger();
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(Trips(), std::vector<std::string>{"T0000002\tParty\t2026-11-01"});
    // E0000001 went with its trip, while the entry of T0000002 is left.
    EXPECT_EQ(Lines("SELECT ShopID FROM shop"), std::vector<std::string>{"E0000002"});
    EXPECT_EQ(list.Grid().Model().rowCount(), 1);
    // The current row was the one deleted, so the list has to settle on the trip that remains.
    EXPECT_EQ(list.CurrentTripID(), "T0000002");
    bool archived = false;
    for (const auto& entry : fs::directory_iterator(paths_.AppDir)) {
        // The archive's name starts with the day's date, so only its end is compared; _1 is the
        // first archive of a day.
        archived |= entry.path().filename().string().ends_with("_1.zip");
    }
    EXPECT_TRUE(archived);
    // Guards against the list staying disabled after the command has ended.
    EXPECT_TRUE(list.isEnabled());
}

TEST_F(TripWindowsTest, ABackupThatCannotBeWrittenShowsItsErrorAndDeletesNothing) {
    TAppPaths noFolder = paths_;
    // This folder is never created, so the archive has nowhere to go. Only the copy of the paths
    // is changed.
    noFolder.AppDir = folder_ / "missing/";
    TTripList list(Database(), noFolder);
    list.Query().Open();
    ASSERT_TRUE(list.LocateTrip("T0000002"));
    int deletions = 0;
    list.TripsDeleted = [&] { ++deletions; };
    const std::vector<std::string> before = Trips();
    const std::vector<std::string> entries = Lines("SELECT ShopID FROM shop ORDER BY ShopID");
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    list.DeleteAction().trigger();
    // The question comes first and the error second. The size is asserted before element 1 is
    // read.
    ASSERT_EQ(Prompter().Shown().size(), 2u);
    EXPECT_EQ(Prompter().Shown()[1].kind, TPrompter::TKind::Error);
    EXPECT_EQ(Trips(), before);
    EXPECT_EQ(Lines("SELECT ShopID FROM shop ORDER BY ShopID"), entries);
    EXPECT_EQ(deletions, 0);  // nothing was deleted: the main window is not told to move
    EXPECT_EQ(list.Grid().Model().rowCount(), 2);
    EXPECT_EQ(list.CurrentTripID(), "T0000002");
}

TEST_F(TripWindowsTest, ADoubleClickEditsTheTripAndTheLayoutIsKeptAtTheClose) {
    TTripList list(Database(), paths_);
    list.Query().Open();
    ASSERT_TRUE(list.LocateTrip("T0000002"));
    WhenModal([](QWidget& editor) {
        auto* name = editor.findChild<TDBEdit*>(QStringLiteral("edtTrip"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Picnic"));
        ClickButton(editor, "btnOK");
    });
    // Called directly instead of through a mouse event; it returns once the steps above have
    // closed the editor.
    list.EditCurrentTrip();
    EXPECT_EQ(list.CurrentTripID(), "T0000002");
    // The test does not reopen the query, so the edit itself must bring the new name into the
    // list.
    EXPECT_EQ(list.Query().FieldByName("Trip").AsString(), "Picnic");

    list.Grid().SetColumnWidth("Trip", 222);
    // Closing the list is what writes the layout, so the settings file is read only after this.
    list.reject();
    const std::string settings = ReadWholeFile(paths_.SettingsFile);
    EXPECT_NE(settings.find("[Grid Open]\n"), std::string::npos) << settings;
    // The last number is the width set above.
    EXPECT_NE(settings.find("Trip=0;;222\n"), std::string::npos) << settings;
    // A new list takes the layout back.
    TTripList again(Database(), paths_);
    again.Query().Open();
    // The second list is built from the same paths, so the width of 222 reaches it through the
    // settings file.
    EXPECT_EQ(again.Grid().ColumnWidth("Trip"), 222);
}

}  // namespace
}  // namespace marketly
