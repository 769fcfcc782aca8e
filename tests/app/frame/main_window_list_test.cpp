// The main window's list against real tables, offscreen: the trip's rows
// and totals, other trips shown and the list reloaded, sorting by titles and
// a stored sort the engine refuses, quantities, deleting and copying entries
// into the catalogue, the filter, fonts and colours kept across a restart.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <functional>

#include "app/core/sort_order.h"
#include "app/data/trip_data.h"
#include "app/list/list_grid.h"
#include "engine/components/engine/korvel_engine.h"
#include "platform/base/exceptions.h"
#include "tests/app/frame/main_window_fixture.h"
#include "tests/app/widgets/shown_title_image.h"

namespace marketly {
namespace {

using Texts = std::vector<std::string>;

class MainWindowListTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        MakeTrips();
    }
};

TEST_F(MainWindowListTest, TheDefaultTripsRowsTotalsAndCaptionAndAnotherTripShown) {
    TMainWindow& window = Start();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 10/12/2026");
    // The default sort: Store (an entry whose store is missing first, empty), Aisle, ... Product.
    EXPECT_EQ(Column("Product"), (Texts{"Mild cheddar", "Apples", "Eggs", "Bread", "Milk"}));
    EXPECT_EQ(Column("Store"), (Texts{"", "Alma", "Alma", "Corner", "Corner"}));
    EXPECT_EQ(Column("Aisle"), (Texts{"Dairy", "Produce", "Produce", "Bakery", "Dairy"}));
    // Row totals: the tax after the discount; none without a store; empty without a price.
    EXPECT_EQ(Column("Total"), (Texts{"$20.00", "$500.00", "", "$3.30", "$4.40"}));
    EXPECT_EQ(Column("Quantity"), (Texts{"5", "1000", "", "1", "2"}));
    // The list stands on its first entry, with its row total: the trip's entries are summed
    // without moving the list and without their row totals.
    EXPECT_EQ(window.CurrentShopId(), "E3");
    EXPECT_EQ(window.ShopQuery().FieldByName("Total").DisplayText(), "$20.00");
    // The totals take the tax before the discount, over every entry of the trip.
    EXPECT_EQ(window.HeaderTexts(), (std::array<QString, 5>{"No. Items 1008", "Price $528.00", "Tax $0.80",
                                                            "Discount $1.00", "Total $527.80"}));
    EXPECT_EQ(Rows("SELECT TripID, TripTotal FROM trip", "TripTotal", TKind::kMoney),
              (Texts{"527.80", "null"}));

    window.ShowTrip("T0000002");
    EXPECT_EQ(window.windowTitle(), "Marketly - Party on 11/1/2026");
    EXPECT_EQ(Column("Product"), (Texts{"Plums"}));
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 3");
    EXPECT_EQ(window.HeaderTexts()[4], "Total $3.00");
    // A key no trip has leaves the trip shown.
    window.ShowTrip("T0000009");
    EXPECT_EQ(window.CurrentTripId(), "T0000002");
    EXPECT_TRUE(Shown().empty());

    // The trip shown is the one marked at the close, and the next start shows it.
    TMainWindow& again = Restart();
    EXPECT_EQ(again.windowTitle(), "Marketly - Party on 11/1/2026");
    EXPECT_EQ(Rows("SELECT TripID, TripDefault FROM trip", "TripDefault", TKind::kInteger),
              (Texts{"0", "1"}));
}

// A trip shown again after another window changed its entries, the list as long as before: the
// grid keeps its columns (it is not rebuilt) but shows every changed value, and
// stands on the first row in the first column as on any trip shown.
TEST_F(MainWindowListTest, ATripShownAgainAsLongAsBeforeShowsTheChangedValues) {
    TMainWindow& window = Start();
    TDataGrid& grid = window.Grid();
    EXPECT_EQ(Column("Product"), (Texts{"Mild cheddar", "Apples", "Eggs", "Bread", "Milk"}));
    // The user stands on a later row and column.
    grid.setCurrentIndex(grid.model()->index(3, 3));
    ASSERT_EQ(grid.currentIndex().column(), 3);
    QSignalSpy rebuilt(&grid.Model(), &QAbstractItemModel::modelReset);
    Exec({"UPDATE product SET Product = 'Oat milk' WHERE ProductID = 'P0000001'",
          "UPDATE shop SET Price = 9.00, Quantity = 3 WHERE ShopID = 'E4'",
          "UPDATE shop SET AisleID = 'A0000002' WHERE ShopID = 'E3'"});
    window.ShowTrip("T0000001");
    EXPECT_EQ(rebuilt.count(), 0);
    EXPECT_EQ(Column("Product"), (Texts{"Mild cheddar", "Apples", "Eggs", "Bread", "Oat milk"}));
    EXPECT_EQ(Column("Aisle"), (Texts{"Bakery", "Produce", "Produce", "Bakery", "Dairy"}));
    EXPECT_EQ(Column("Price"), (Texts{"$4.00", "$9.00", "", "$3.00", "$2.50"}));
    EXPECT_EQ(Column("Total"), (Texts{"$20.00", "$27.00", "", "$3.30", "$4.40"}));
    EXPECT_EQ(window.CurrentShopId(), "E3");
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(grid.currentIndex().column(), 0);
    // A trip of another length is shown whole as well.
    window.ShowTrip("T0000002");
    EXPECT_EQ(Column("Product"), (Texts{"Plums"}));
    EXPECT_EQ(grid.currentIndex().column(), 0);
    EXPECT_TRUE(Shown().empty());
}

// The trip's stored total is the total under the list after every open of the list, whatever
// another window changed before it: the entries, or the stored total itself, when the trip is
// shown again (its table read anew), the list reloaded or re-sorted by a title (the trip's record
// read before the change).
TEST_F(MainWindowListTest, TheStoredTotalIsTheListsTotalAfterEachOpen) {
    TMainWindow& window = Start();
    struct Case {
        const char* name;
        const char* change;
        std::function<void()> open;
    };
    const auto showAgain = [&window] { window.ShowTrip("T0000001"); };
    const auto reload = [&window] { window.ReloadList(); };
    const auto titleClick = [&window] { window.List().SortByTitle("Product"); };
    const Case cases[] = {
        {"a price changed, shown again", "UPDATE shop SET Price = 9.00 WHERE ShopID = 'E4'", showAgain},
        {"a wrong total, shown again", "UPDATE trip SET TripTotal = 1 WHERE TripID = 'T0000001'", showAgain},
        // The trip's record then holds the total the list shows.
        {"nothing changed, shown again", nullptr, showAgain},
        {"a wrong total, a title clicked", "UPDATE trip SET TripTotal = 2 WHERE TripID = 'T0000001'",
         titleClick},
        {"no total, reloaded", "UPDATE trip SET TripTotal = NULL WHERE TripID = 'T0000001'", reload},
        {"a quantity changed, a title clicked", "UPDATE shop SET Quantity = 7 WHERE ShopID = 'E4'",
         titleClick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change != nullptr) Exec({c.change});
        c.open();
        // "Total $9,027.80" under the list; 9027.80 stored.
        const std::string shown = window.HeaderTexts()[4].remove(QLatin1Char(',')).toStdString();
        ASSERT_EQ(shown.rfind("Total $", 0), 0u) << shown;
        EXPECT_EQ(Rows("SELECT TripTotal FROM trip WHERE TripID = 'T0000001'", "TripTotal", TKind::kMoney),
                  (Texts{shown.substr(7)}));
    }
    EXPECT_TRUE(Shown().empty());
}

// The totals under the list are those of the trip's entries as they are at each open, also when
// a title click or a cleared filter opens the same list again and the totals summed at the last
// open could be taken over: an entry changed, added or deleted, or a store's tax rate changed
// behind the list shows in them, and a list whose tables did not change shows what it showed.
TEST_F(MainWindowListTest, TheTotalsOfAListOpenedAgainFollowEveryChangeBehindIt) {
    TMainWindow& window = Start();
    struct Case {
        const char* name;
        const char* change;  // null for none: the totals stay
        std::function<void()> open;
        bool filteredFirst = false;  // a filter set before the change
    };
    const auto titleClick = [&window] { window.List().SortByTitle("Product"); };
    const auto filterCleared = [&window] { window.SetFilter(TListFilter()); };
    const auto reload = [&window] { window.ReloadList(); };
    const Case cases[] = {
        {"nothing changed, a title clicked", nullptr, titleClick},
        {"a quantity changed, a title clicked", "UPDATE shop SET Quantity = 7 WHERE ShopID = 'E4'",
         titleClick},
        {"a price changed, a title clicked back", "UPDATE shop SET Price = 9.00 WHERE ShopID = 'E2'",
         titleClick},
        {"an entry added, a title clicked",
         "INSERT INTO shop (ShopID, TripID, StoreID, ProductID, Price, Quantity) VALUES ('E7', 'T0000001', "
         "'S0000001', 'P0000006', 1.00, 10)",
         titleClick},
        {"an entry deleted, a title clicked", "DELETE FROM shop WHERE ShopID = 'E1'", titleClick},
        {"a store's tax rate changed, a title clicked",
         "UPDATE store SET TaxRate = 20 WHERE StoreID = 'S0000001'", titleClick},
        {"a discount changed under a filter, the filter cleared",
         "UPDATE shop SET Discount = 2.00 WHERE ShopID = 'E2'", filterCleared, true},
        {"a quantity changed, reloaded", "UPDATE shop SET Quantity = 3 WHERE ShopID = 'E2'", reload},
        {"nothing changed, reloaded", nullptr, reload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<QString, 5> before = window.HeaderTexts();
        if (c.filteredFirst) window.SetFilter(TListFilter{{{"Product", {"b", TFilterMatch::kStart}}}});
        if (c.change != nullptr) Exec({c.change});
        c.open();
        // The trip's entries summed by a query of their own.
        const std::array<std::string, 5> expected =
            UpdateTripTotals(window.Pantry().Database(), std::string("T0000001")).Texts();
        std::array<QString, 5> shown;
        for (size_t i = 0; i < expected.size(); ++i) shown[i] = QString::fromStdString(expected[i]);
        EXPECT_EQ(window.HeaderTexts(), shown);
        if (c.change == nullptr) {
            EXPECT_EQ(window.HeaderTexts(), before);
        } else {
            EXPECT_NE(window.HeaderTexts(), before);
        }
    }
    EXPECT_TRUE(Shown().empty());
}

TEST_F(MainWindowListTest, ReloadListFollowsChangesOfOtherWindowsAndKeepsTheCurrentEntry) {
    TMainWindow& window = Start();
    ASSERT_TRUE(window.LocateEntry("E2"));
    // Another window renames the trip, adds an entry and deletes one.
    Exec({"UPDATE trip SET Trip = 'Weekend', TripDate = NULL WHERE TripID = 'T0000001'",
          Entry("E7", "T0000001", "S0000001", "A0000001", "P0000006", "1.00", "10", "NULL"),
          "DELETE FROM shop WHERE ShopID = 'E1'"});
    window.ReloadList();
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekend");
    EXPECT_EQ(window.CurrentShopId(), "E2");
    EXPECT_EQ(Column("Product"), (Texts{"Mild cheddar", "Apples", "Eggs", "Bread", "Plums"}));
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 1016");
    // The current entry gone: the list stays on a row of the trip.
    Exec({"DELETE FROM shop WHERE ShopID = 'E2'"});
    window.ReloadList();
    EXPECT_EQ(Column("Product").size(), 4u);
    EXPECT_TRUE(window.CurrentShopId().has_value());
    EXPECT_TRUE(Shown().empty());
}

// Title clicks: each sequence from the stored default sort, with the ORDER
// BY line, the stored sort, the title images and the products in the order shown.
TEST_F(MainWindowListTest, TitleClicksSortAndFlipAndShowTheirImages) {
    struct Case {
        std::vector<std::string> clicks;
        std::string orderBy;
        std::string sort;
        std::vector<int> images;  // Store, Aisle, Price, Quantity, Total
        Texts products;
    };
    const std::string defaultLine = SortOrderByLine(DefaultSortString());
    const Case cases[] = {
        {{},
         defaultLine,
         DefaultSortString(),
         {0, 2, 14, 20, -1},
         {"Mild cheddar", "Apples", "Eggs", "Bread", "Milk"}},
        {{"Price"},
         "ORDER BY Price ASC",
         "\"Price= ASC\"",
         {22, 22, 0, 22, -1},
         {"Eggs", "Apples", "Milk", "Bread", "Mild cheddar"}},
        {{"Price", "Price"},
         "ORDER BY Price DESC",
         "\"Price= DESC\"",
         {22, 22, 1, 22, -1},
         {"Mild cheddar", "Bread", "Milk", "Apples", "Eggs"}},
        {{"Price", "Price", "Price"},
         "ORDER BY Price ASC",
         "\"Price= ASC\"",
         {22, 22, 0, 22, -1},
         {"Eggs", "Apples", "Milk", "Bread", "Mild cheddar"}},
        {{"Price", "Quantity"},
         "ORDER BY Quantity ASC",
         "\"Quantity= ASC\"",
         {22, 22, 22, 0, -1},
         {"Eggs", "Bread", "Milk", "Mild cheddar", "Apples"}},
        // Total is no sort field: the click only reopens the list.
        {{"Total"},
         defaultLine,
         DefaultSortString(),
         {0, 2, 14, 20, -1},
         {"Mild cheddar", "Apples", "Eggs", "Bread", "Milk"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& click : c.clicks) name += click + " ";
        SCOPED_TRACE(name);
        SharedListSettings() = TSharedListSettings();
        WriteFile(paths_.SettingsFile, "");
        TMainWindow& window = Start();
        ASSERT_TRUE(window.LocateEntry("E2"));
        for (const std::string& click : c.clicks) {
            TDataGrid& grid = window.Grid();
            emit grid.titleClicked(window.ShopQuery().FindField(click));
        }
        const std::string& sql = window.ShopQuery().SQL();
        EXPECT_EQ(sql.substr(sql.rfind('\n') + 1), c.orderBy);
        EXPECT_EQ(SharedListSettings().ShopSort, c.sort);
        std::vector<int> images;
        for (const char* field : {"Store", "Aisle", "Price", "Quantity", "Total"})
            images.push_back(ShownTitleImage(window.Grid(), window.ShopQuery().FindField(field)));
        EXPECT_EQ(images, c.images);
        EXPECT_EQ(Column("Product"), c.products);
        // The entry stays current and is the one row selected.
        EXPECT_EQ(window.CurrentShopId(), "E2");
        EXPECT_EQ(window.Grid().SelectedBookmarks().size(), c.clicks.empty() ? 0u : 1u);
        window.close();
        EXPECT_NE(ReadFile(paths_.SettingsFile).find("[Shop]\nSort=" + c.sort + "\n"), std::string::npos);
    }
    EXPECT_TRUE(Shown().empty());
}

TEST_F(MainWindowListTest, AStoredSortTheEngineRefusesShowsOneErrorAndLeavesTheListClosed) {
    for (const char* sort :
         {"\"Bogus= ASC\"", "\"Store= SIDEWAYS\"", ";", "\"Store= ASC\";\"DROP TABLE shop\""}) {
        SCOPED_TRACE(sort);
        Prompter().Reset();
        WriteFile(paths_.SettingsFile, std::string("[Shop]\nSort=") + sort + "\n");
        TMainWindow& window = Start();
        EXPECT_EQ(Shown().size(), 1u);
        EXPECT_FALSE(window.ShopQuery().Active());
        EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 10/12/2026");
        // The commands of an empty list do nothing; a title click opens the list in its order.
        window.ChangeQuantity(1);
        window.findChild<QAction*>("actDelete")->trigger();
        EXPECT_EQ(Shown().size(), 1u);
        emit window.Grid().titleClicked(window.ShopQuery().FindField("Product"));
        EXPECT_EQ(Shown().size(), 1u);
        EXPECT_TRUE(window.ShopQuery().Active());
        EXPECT_EQ(Column("Product"), (Texts{"Apples", "Bread", "Eggs", "Mild cheddar", "Milk"}));
        EXPECT_EQ(Rows("SELECT ShopID FROM shop", "ShopID").size(), 6u);
        window.close();
        EXPECT_NE(ReadFile(paths_.SettingsFile).find("Sort=\"Product= ASC\""), std::string::npos);
    }
}

TEST_F(MainWindowListTest, QuantitiesMoveWithinOneToAThousandByMenuAndKeypad) {
    struct Case {
        const char* shopId;
        int step;
        bool keypad;
        const char* quantity;
    };
    const Case cases[] = {
        {"E4", 1, false, "1000"},  // 1000 stays
        {"E2", -1, false, "1"},    // 1 stays
        {"E5", 1, true, "null"},   // an empty quantity stays empty
        {"E3", -1, true, "4"},     // 5 then minus
        {"E1", 1, true, "3"},      // 2 then plus
    };
    TMainWindow& window = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shopId);
        ASSERT_TRUE(window.LocateEntry(c.shopId));
        if (c.keypad) {
            QTest::keyClick(&window.Grid(), c.step > 0 ? Qt::Key_Plus : Qt::Key_Minus, Qt::KeypadModifier);
        } else {
            window.findChild<QAction*>(c.step > 0 ? "actIncreaseQuantity" : "actDecreaseQuantity")->trigger();
        }
        EXPECT_EQ(Rows(std::string("SELECT Quantity FROM shop WHERE ShopID = '") + c.shopId + "'", "Quantity",
                       TKind::kInteger),
                  Texts{c.quantity});
        // The list is reopened on the same entry, with new totals.
        EXPECT_EQ(window.CurrentShopId(), c.shopId);
    }
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 1008");  // 1000 + 1 + 4 + 3
    // The plus of the main keyboard is no quantity command.
    ASSERT_TRUE(window.LocateEntry("E1"));
    QTest::keyClick(&window.Grid(), Qt::Key_Plus);
    EXPECT_EQ(Rows("SELECT Quantity FROM shop WHERE ShopID = 'E1'", "Quantity", TKind::kInteger), Texts{"3"});
    EXPECT_TRUE(Shown().empty());
}

// The keypad's keys step the quantity once per press wherever the focus is in
// the window: on a toolbar button, on the window itself, on the grid; a key
// pressed in another window (a dialog over it) is that window's.
TEST_F(MainWindowListTest, TheKeypadStepsTheQuantityWhereverTheFocusIsInTheWindow) {
    TMainWindow& window = Start();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.LocateEntry("E3"));  // quantity 5
    QWidget* button = window.findChild<QWidget*>("btnSort");
    ASSERT_NE(button, nullptr);
    struct Case {
        QWidget* target;
        Qt::Key key;
        const char* quantity;
    };
    QDialog other(&window);
    other.show();
    const Case cases[] = {
        {button, Qt::Key_Plus, "6"},          {&window, Qt::Key_Plus, "7"},
        {&window.Grid(), Qt::Key_Minus, "6"}, {window.statusBar(), Qt::Key_Minus, "5"},
        {&other, Qt::Key_Plus, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target->metaObject()->className());
        c.target->setFocus();
        QTest::keyClick(c.target, c.key, Qt::KeypadModifier);
        EXPECT_EQ(Rows("SELECT Quantity FROM shop WHERE ShopID = 'E3'", "Quantity", TKind::kInteger),
                  Texts{c.quantity});
        EXPECT_EQ(window.CurrentShopId(), "E3");
    }
    EXPECT_TRUE(Shown().empty());
}

// The empty list's text shows only while the trip shown has no entry.
TEST_F(MainWindowListTest, TheWhereToBeginTextShowsOnlyOnAnEmptyList) {
    Connect();
    Exec({"DELETE FROM shop WHERE TripID = 'T0000002'"});
    TMainWindow& window = Start();
    window.show();
    const QLabel& text = window.Grid().EmptyTextLabel();
    EXPECT_FALSE(text.isVisible());
    window.ShowTrip("T0000002");
    EXPECT_TRUE(text.isVisible());
    window.ShowTrip("T0000001");
    EXPECT_FALSE(text.isVisible());
}

// The list's columns fill the window's width: the room they leave at the right goes to the names,
// first to a name that would be cut, while numbers and amounts keep their design widths. Where a
// name still does not fit, the columns run past the window as before.
TEST_F(MainWindowListTest, TheNamesTakeTheRoomTheColumnsLeaveAtTheRight) {
    const std::string name = "Mild cheddar, aged eighteen months in the cave";
    Connect();
    Exec({"UPDATE product SET Product = '" + name + "' WHERE ProductID = 'P0000003'"});
    TMainWindow& window = Start();
    TDataGrid& grid = window.Grid();
    const int qtyDesign = grid.ColumnWidth("Quantity");
    const int productDesign = grid.ColumnWidth("Product");
    window.resize(1240, 720);
    window.show();
    QCoreApplication::processEvents();
    int sum = 0;
    for (int column = 0; column < grid.Model().columnCount(); ++column) sum += grid.columnWidth(column);
    EXPECT_EQ(sum, grid.viewport()->width());
    EXPECT_GE(grid.ColumnWidth("Product"),
              grid.fontMetrics().horizontalAdvance(QString::fromStdString(name)));
    EXPECT_EQ(grid.ColumnWidth("Quantity"), qtyDesign);
    // What is saved is the design's width, not the share of this window's width.
    window.close();
    EXPECT_NE(ReadFile(paths_.SettingsFile).find("Product=3;;" + std::to_string(productDesign) + "\n"),
              std::string::npos);
}

TEST_F(MainWindowListTest, DeleteAsksAndRemovesExactlyTheSelectedEntries) {
    struct Case {
        std::vector<std::string> selected;
        TPrompter::TAnswer answer;
        Texts left;
    };
    const Texts all = {"E1", "E2", "E3", "E4", "E5", "E6"};
    const Case cases[] = {
        {{}, TPrompter::TAnswer::Yes, all},  // the current row is not selected: it stays
        {{"E4", "E1"}, TPrompter::TAnswer::No, all},
        {{"E4", "E1"}, TPrompter::TAnswer::Yes, {"E2", "E3", "E5", "E6"}},
        {{"E1", "E2", "E3", "E4", "E5"}, TPrompter::TAnswer::Yes, {"E6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.size());
        // The entries afresh, without what the case before deleted.
        window_.reset();
        Connect();
        Exec({"DELETE FROM shop"});
        Exec(EntryStatements());
        TMainWindow& window = Start();
        SelectEntries(c.selected);
        Prompter().Reset();
        Prompter().QueueAnswer(c.answer);
        window.findChild<QAction*>("actDelete")->trigger();
        EXPECT_EQ(Shown(), Texts{"Delete Selected Item(s)?"});
        EXPECT_EQ(Rows("SELECT ShopID FROM shop", "ShopID"), c.left);
        EXPECT_EQ(Column("Product").size(), c.left.size() - 1);  // E6 is on the other trip
        if (c.answer == TPrompter::TAnswer::Yes) {
            EXPECT_TRUE(window.Grid().SelectedBookmarks().empty());
        }
    }
}

TEST_F(MainWindowListTest, ADeleteThatFailsPartWayDeletesNoEntry) {
    TMainWindow& window = Start();
    SelectEntries({"E1", "E2", "E3"});
    // The engine refuses the second row's delete.
    int deletes = 0;
    korvel::components::EngineComponent()->BeforeDeleteTrigger = [&deletes](auto&, auto&, auto&, auto&,
                                                                            auto&) {
        if (++deletes == 2) throw platform::Exception("refused");
    };
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    window.findChild<QAction*>("actDelete")->trigger();
    korvel::components::EngineComponent()->BeforeDeleteTrigger = nullptr;
    EXPECT_EQ(deletes, 2);
    const Texts shown = Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Delete Selected Item(s)?");
    EXPECT_NE(shown[1].find("refused"), std::string::npos) << shown[1];
    EXPECT_EQ(Rows("SELECT ShopID FROM shop", "ShopID"), (Texts{"E1", "E2", "E3", "E4", "E5", "E6"}));
    // The list was read again and shows every entry.
    EXPECT_EQ(Column("Product").size(), 5u);
    EXPECT_TRUE(window.Grid().SelectedBookmarks().empty());
}

}  // namespace
}  // namespace marketly
