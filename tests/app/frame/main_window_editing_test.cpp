// The main window's editing commands against a data folder, offscreen: the
// catalogue's Select and the lookup lists of the Edit button.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/catalogue/catalogue_window.h"
#include "app/frame/main_window.h"
#include "app/lookups/lookup_list_window.h"
#include "app/widgets/data_grid.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {
namespace {

class MainWindowEditingTest : public WindowsFixture {
protected:
    void TearDown() override {
        window_.reset();
        WindowsFixture::TearDown();
    }
    TMainWindow& Start() {
        window_.reset();
        pantry_.reset();
        pantry_ = std::make_unique<TPantryDatabase>();
        window_ = std::make_unique<TMainWindow>(*pantry_, paths_);
        return *window_;
    }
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

    std::unique_ptr<TMainWindow> window_;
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

}  // namespace
}  // namespace marketly
