// The main window's editing commands against a data folder, offscreen: the
// catalogue's Select, the lookup lists of the Edit button, and Duplicate,
// Edit and Select All driven as the user drives them (rows clicked, the
// toolbar button pressed, a double click, the menu entry).
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/catalogue/catalogue_window.h"
#include "app/editors/entry_editor.h"
#include "app/frame/main_window.h"
#include "app/lookups/lookup_list_window.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/db_spin_edit.h"
#include "tests/app/frame/windows_main_window_fixture.h"

namespace marketly {
namespace {

class MainWindowEditingTest : public WindowsMainWindowFixture {
protected:
    // Selects the catalogue's rows and presses OK once the catalogue shows.
    static void PickInCatalogue(std::vector<int> rows) {
        WhenModal([rows](QWidget& window) {
            auto& catalogue = static_cast<TCatalogueWindow&>(window);
            TDataGrid& grid = catalogue.Grid();
            for (size_t i = 0; i < rows.size(); ++i) {
                const QRect cell = grid.visualRect(grid.model()->index(rows[i], 0));
                QTest::mouseClick(grid.viewport(), Qt::LeftButton,
                                  i == 0 ? Qt::KeyboardModifiers() : Qt::ControlModifier, cell.center());
            }
            QTest::mouseClick(catalogue.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        });
    }

    // The window shown and active, as the user sees it.
    TMainWindow& Show() {
        TMainWindow& window = Start();
        window.show();
        QApplication::setActiveWindow(&window);
        return window;
    }
    static QPoint RowCentre(TDataGrid& grid, int row) {
        return grid.visualRect(grid.model()->index(row, 0)).center();
    }
    static void ClickRow(TDataGrid& grid, int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, RowCentre(grid, row));
    }
    // The events of a double click as the window system gives them: a click, then a press that
    // is also a double click, and its release.
    static void DoubleClickRow(TDataGrid& grid, int row) {
        const QPoint at = RowCentre(grid, row);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, at);
    }
    void ClickButton(const char* name) {
        QToolButton* button = window_->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    std::string CurrentProduct() { return window_->ShopQuery().FieldByName("Product").AsString(); }
};

TEST_F(MainWindowEditingTest, SelectAddsTheChosenItemsToTheTripAndTheTotalsFollow) {
    TMainWindow& window = Start();
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 7");
    PickInCatalogue({0, 2, 4});  // Eggs (3), Bread (1), Mild cheddar (0, no price)
    window.findChild<QAction*>("actCatalogue")->trigger();
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1'"), 6);
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1' AND ProductID = 'P4' AND Price = 0"), 1);
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 11");
}

TEST_F(MainWindowEditingTest, SelectWithoutATripMakesAnUntitledTripFirst) {
    Exec({"DELETE FROM SHOP", "DELETE FROM TRIP"});
    TMainWindow& window = Start();
    ASSERT_FALSE(window.CurrentTripId());
    PickInCatalogue({1});  // Milk
    window.findChild<QAction*>("actCatalogue")->trigger();
    ASSERT_TRUE(window.CurrentTripId());
    const std::string tripId = *window.CurrentTripId();
    EXPECT_EQ(Text("TRIP", "TripID", tripId, "Trip"), "Untitled");
    EXPECT_EQ(Count("FROM TRIP WHERE TripDate IS NOT NULL"), 1);
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = '" + tripId + "' AND ProductID = 'P1'"), 1);
    EXPECT_TRUE(window.windowTitle().startsWith("Marketly - Untitled on "));

    // Closed without OK: no trip is made.
    Exec({"DELETE FROM SHOP", "DELETE FROM TRIP"});
    TMainWindow& again = Start();
    WhenModal([](QWidget& catalogue) { static_cast<QDialog&>(catalogue).reject(); });
    again.findChild<QAction*>("actCatalogue")->trigger();
    EXPECT_EQ(Count("FROM TRIP"), 0);
}

TEST_F(MainWindowEditingTest, TheEditButtonOpensTheCheckedLookupListAndAMenuEntryChecksItsOwn) {
    TMainWindow& window = Start();
    QStringList shown;
    const auto record = [&shown] {
        WhenModal([&shown](QWidget& list) {
            shown << list.windowTitle();
            static_cast<QDialog&>(list).accept();
        });
    };
    record();
    window.findChild<QToolButton*>("btnEdit")->click();
    QMenu* menu = window.findChild<QMenu*>("mnuEdit");
    record();
    menu->actions()[4]->trigger();  // Brands
    EXPECT_EQ(window.CheckedLookupList(), "Brands");
    EXPECT_EQ(window.EditButtonCaption(), "Brands");
    record();
    window.findChild<QToolButton*>("btnEdit")->click();
    EXPECT_EQ(shown, (QStringList{"Stores", "Brands", "Brands"}));
}

// The list in the default sort: Alma / Milk (E1, 2), Bravo / Bread (E2, 1), Corner / Eggs (E3, 4).
TEST_F(MainWindowEditingTest, DuplicateCopiesTheClickedRowsAndNeedsASelection) {
    TMainWindow& window = Show();
    TDataGrid& grid = window.Grid();
    ClickButton("btnDuplicateEntry");
    EXPECT_EQ(Shown(), std::vector<QString>{"No Items Selected to Copy"});
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1'"), 3);

    Prompter().Reset();
    ClickRow(grid, 0);
    ClickRow(grid, 2, Qt::ControlModifier);
    ClickButton("btnDuplicateEntry");
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1'"), 5);
    // Whole copies under new keys: every column but the key, the trip's too.
    EXPECT_EQ(
        Count("FROM SHOP WHERE TripID = 'T1' AND StoreID = 'S1' AND ProductID = 'P1' AND BrandID = 'B1' "
              "AND SizeID = 'Z1' AND Price = 3 AND Per = 3 AND Discount = 1 AND Quantity = 2"),
        2);
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1' AND StoreID = 'S3' AND ProductID = 'P3' AND Quantity = 4"),
              2);
    EXPECT_EQ(Count("FROM SHOP WHERE ProductID = 'P2'"), 1);
    EXPECT_EQ(Count("FROM SHOP WHERE ShopID IN ('E1', 'E2', 'E3')"), 3);
    EXPECT_EQ(grid.Model().rowCount(), 5);
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 13");

    // A trip without entries has nothing to copy.
    Exec({"INSERT INTO TRIP (TripID, Trip) VALUES ('T2', 'Empty')"});
    window.ShowTrip("T2");
    Prompter().Reset();
    ClickButton("btnDuplicateEntry");
    EXPECT_EQ(Shown(), std::vector<QString>{"No Items to Copy"});
    EXPECT_EQ(Count("FROM SHOP"), 5);
}

TEST_F(MainWindowEditingTest, ADoubleClickEditsThatEntryAndTheListShowsItSelected) {
    TMainWindow& window = Show();
    TDataGrid& grid = window.Grid();
    ClickRow(grid, 0);
    std::string edited;
    WhenModal([&edited](QWidget& window) {
        auto& editor = static_cast<TEntryEditor&>(window);
        edited = editor.EditTable().FieldByName("ShopID").AsString();
        QLineEdit& quantity = editor.QuantityEdit();
        quantity.setFocus();
        quantity.selectAll();
        QTest::keyClicks(&quantity, "3");
        QTest::mouseClick(&editor.OkButton(), Qt::LeftButton);
    });
    DoubleClickRow(grid, 1);
    EXPECT_EQ(edited, "E2");
    EXPECT_EQ(Count("FROM SHOP WHERE ShopID = 'E2' AND Quantity = 3"), 1);
    EXPECT_EQ(window.CurrentShopId(), "E2");
    EXPECT_EQ(grid.SelectedBookmarks().size(), 1u);
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(grid.Model().CurrentRow(), QModelIndex()));
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 9");

    // Cancelled: nothing changes, and the list is back on the entry.
    WhenModal([](QWidget& window) {
        auto& editor = static_cast<TEntryEditor&>(window);
        editor.QuantityEdit().setText("9");
        editor.reject();
    });
    DoubleClickRow(grid, 2);
    EXPECT_EQ(Count("FROM SHOP WHERE ShopID = 'E3' AND Quantity = 4"), 1);
    EXPECT_EQ(window.CurrentShopId(), "E3");
    EXPECT_TRUE(Shown().empty());
}

TEST_F(MainWindowEditingTest, SelectAllSelectsEveryRowKeepsTheCurrentOneAndTheCommandsTakeThemAll) {
    TMainWindow& window = Show();
    TDataGrid& grid = window.Grid();
    ClickRow(grid, 1);
    window.findChild<QAction*>("actSelectAll")->trigger();
    EXPECT_EQ(grid.SelectedBookmarks().size(), 3u);
    EXPECT_EQ(grid.selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(window.CurrentShopId(), "E2");
    ClickButton("btnDuplicateEntry");
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1'"), 6);
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 14");
    // The pop-up's entry and its key do the same on the list read again.
    window.findChild<QAction*>("actSelectAllPopup")->trigger();
    EXPECT_EQ(grid.SelectedBookmarks().size(), 6u);
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace marketly
