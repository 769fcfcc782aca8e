// The item catalogue against real tables, offscreen: its rows and totals,
// the stored filter, the sort by a title, the filter dialog, find, the row
// commands, and selecting items into the trip.
#include "app/catalogue/catalogue_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include "app/catalogue/catalogue_select.h"
#include "app/catalogue/filter_dialog.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/search_dialogs.h"
#include "platform/settings/ini_file.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {
namespace {

class CatalogueWindowTest : public WindowsFixture {
protected:
    std::unique_ptr<TCatalogueWindow> Open() {
        auto window = std::make_unique<TCatalogueWindow>(paths_.SettingsFile);
        window->show();
        QApplication::setActiveWindow(window.get());
        return window;
    }
    static std::vector<std::string> Column(TCatalogueWindow& window, const std::string& field) {
        TDataSetModel& model = window.Grid().Model();
        const int column = model.ColumnOf(window.Query().FindField(field));
        std::vector<std::string> texts;
        for (int row = 0; row < model.rowCount(); ++row) texts.push_back(model.CellText(row, column));
        return texts;
    }
    static void ClickTitle(TCatalogueWindow& window, const std::string& field) {
        TDataGrid& grid = window.Grid();
        const int column = grid.Model().ColumnOf(window.Query().FindField(field));
        QHeaderView* header = grid.horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    static void ClickRow(TDataGrid& grid, int row, Qt::KeyboardModifiers modifiers = {}) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    static std::string Current(TCatalogueWindow& window, const std::string& field = "Product") {
        return window.Query().FieldByName(field).AsString();
    }
};

TEST_F(CatalogueWindowTest, ShowsEveryItemWithItsNamesAndTotalInTheStoredSort) {
    auto window = Open();
    EXPECT_EQ(window->windowTitle(), "Database");
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Eggs", "Milk", "Bread", "Butter", "Mild cheddar", "Apples"}));
    EXPECT_EQ(Column(*window, "Store"),
              (std::vector<std::string>{"Aldi", "Aldi", "Bravo", "Bravo", "Corner", "Deli"}));
    // (3 × 3.10 − 0.10) + 5 % tax; no price, no total; no tax rate, no tax.
    EXPECT_EQ(Column(*window, "Total"),
              (std::vector<std::string>{"$9.66", "$2.62", "$2.69", "$4.73", "", "$5.94"}));
    EXPECT_EQ(window->Grid().Model().headerData(8, Qt::Horizontal).toString(), "Per Unit");
    EXPECT_EQ(window->Grid().Model().columnCount(), 12);
}

TEST_F(CatalogueWindowTest, TheStoredFilterLimitsTheRows) {
    RunValues().ItemsFilter = "Price > 2";
    auto window = Open();
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Eggs", "Bread", "Butter"}));
}

TEST_F(CatalogueWindowTest, ATitleClickSortsFlipsAndMakesTheFirstRowCurrent) {
    auto window = Open();
    window->Grid().Model().GotoRow(4);
    ASSERT_EQ(Current(*window), "Mild cheddar");
    ClickTitle(*window, "Product");
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Apples", "Bread", "Butter", "Eggs", "Mild cheddar", "Milk"}));
    EXPECT_EQ(window->Grid().Model().CurrentRow(), 0);
    EXPECT_EQ(window->Grid().SelectedBookmarks().size(), 1u);
    EXPECT_EQ(RunValues().ItemsSort, "\"Product= ASC\"");
    ClickTitle(*window, "Product");
    EXPECT_EQ(Current(*window), "Milk");
    EXPECT_EQ(RunValues().ItemsSort, "\"Product= DESC\"");

    // The sort of the run is written at the close and read by the next catalogue.
    window->accept();
    platform::TIniFile ini(paths_.SettingsFile);
    EXPECT_EQ(ini.ReadString("Items", "Sort", ""), "\"Product= DESC\"");
    EXPECT_EQ(ini.ReadInteger("Items", "Width", 0), window->width());
    window = Open();
    EXPECT_EQ(Current(*window), "Milk");
}

TEST_F(CatalogueWindowTest, TheFilterDialogWritesItsConditionsBeforeTheOrderByLine) {
    struct Case {
        std::string field;
        QString value;
        std::vector<std::string> products;
    };
    const Case cases[] = {
        {"Product", "mil", {"Milk", "Mild cheddar"}},  {"Product", "milk or BREAD", {"Milk", "Bread"}},
        {"Price", "> 2", {"Eggs", "Bread", "Butter"}}, {"Price", "null", {"Mild cheddar"}},
        {"Store", "bravo", {"Bread", "Butter"}},
    };
    auto window = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        WhenModal([&c](QWidget& dialog) {
            auto& filter = static_cast<TItemsFilterDialog&>(dialog);
            EXPECT_EQ(filter.windowTitle(), "Filter Register");
            filter.SetValue("Product", {});
            filter.SetValue("Price", {});
            filter.SetValue(c.field, c.value);
            filter.accept();
        });
        window->Command("btnFilter")->trigger();
        EXPECT_EQ(Column(*window, "Product"), c.products);
        EXPECT_TRUE(window->Command("btnFilter")->isChecked());
        EXPECT_EQ(LastLine(window->Query().SQL()).substr(0, 9), "ORDER BY ");
    }

    // A cancelled dialog changes nothing and forgets what was typed in it.
    WhenModal([](QWidget& dialog) {
        auto& filter = static_cast<TItemsFilterDialog&>(dialog);
        filter.SetValue("Product", "eggs");
        filter.reject();
    });
    window->Command("btnFilter")->trigger();
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Bread", "Butter"}));
    EXPECT_TRUE(window->Command("btnFilter")->isChecked());
    EXPECT_EQ(window->FilterDialog()->Value("Product"), "");
    EXPECT_EQ(window->FilterDialog()->Value("Store"), "bravo");

    // A title click keeps the filter; Clear Filter brings every item back.
    WhenModal([](QWidget& dialog) {
        auto& filter = static_cast<TItemsFilterDialog&>(dialog);
        filter.SetValue("Store", {});
        filter.SetValue("Product", "mil");
        filter.accept();
    });
    window->Command("btnFilter")->trigger();
    ClickTitle(*window, "Product");
    ClickTitle(*window, "Product");
    EXPECT_EQ(Column(*window, "Product"), (std::vector<std::string>{"Milk", "Mild cheddar"}));
    EXPECT_EQ(LastLine(window->Query().SQL()), "ORDER BY Product DESC");
    window->Command("mnuClearFilter")->trigger();
    EXPECT_FALSE(window->Command("btnFilter")->isChecked());
    EXPECT_EQ(Column(*window, "Product"),
              (std::vector<std::string>{"Milk", "Mild cheddar", "Eggs", "Butter", "Bread", "Apples"}));
    EXPECT_EQ(window->Query().SQL(), WithLastLine(CatalogueSQL(), "ORDER BY Product DESC"));
}

TEST_F(CatalogueWindowTest, FindGoesToTheFirstProductThatBeginsWithTheValue) {
    auto window = Open();
    WhenModal([](QWidget& dialog) {
        auto& find = static_cast<TLocateDialog&>(dialog);
        EXPECT_EQ(find.windowTitle(), "Find");
        find.SetValue("mil");
        EXPECT_TRUE(find.Locate());
        find.reject();
    });
    window->Command("btnSearch")->trigger();
    EXPECT_EQ(Current(*window), "Milk");
}

TEST_F(CatalogueWindowTest, QuantitiesStepWithinOneToAThousandAndOnlyWithATrip) {
    Exec({"UPDATE ITEMS SET Quantity = 1000 WHERE ItemID = 'I6'"});
    struct Case {
        std::string itemId;
        const char* command;
        std::string quantity;  // "" for null
    };
    const Case cases[] = {
        {"I5", "mnuDecrease", "5"},    {"I5", "mnuIncrease", "6"},   {"I2", "mnuDecrease", "1"},
        {"I6", "mnuIncrease", "1000"}, {"I6", "mnuDecrease", "999"}, {"I4", "mnuIncrease", ""},
    };
    auto window = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itemId + " " + c.command);
        window->Query().Locate("ItemID", platform::Variant(c.itemId), {});
        window->Command(c.command)->trigger();
        EXPECT_EQ(Current(*window, "ItemID"), c.itemId);
        EXPECT_EQ(Current(*window, "Quantity"), c.quantity);
    }
    // The keypad's minus does the same; without any trip nothing changes.
    window->Query().Locate("ItemID", platform::Variant("I5"), {});
    QTest::keyClick(&window->Grid(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(Current(*window, "Quantity"), "5");
    Exec({"DELETE FROM SHOP", "DELETE FROM TRIP"});
    window->Command("mnuIncrease")->trigger();
    QTest::keyClick(&window->Grid(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(Current(*window, "Quantity"), "5");
}

TEST_F(CatalogueWindowTest, DuplicateAndDeleteWorkOnTheSelectedItems) {
    auto window = Open();
    window->Command("btnCopy")->trigger();
    EXPECT_EQ(Shown(), std::vector<QString>{"No Items Selected to Copy"});
    ClickRow(window->Grid(), 0);
    ClickRow(window->Grid(), 1, Qt::ControlModifier);  // Eggs and Milk
    window->Command("btnCopy")->trigger();
    EXPECT_EQ(Count("FROM ITEMS"), 8);
    EXPECT_EQ(Count("FROM ITEMS WHERE ProductID = 'P1' AND Price = 1.25 AND Quantity = 2 AND SizeID = 'Z1'"),
              2);
    EXPECT_EQ(Column(*window, "Product").size(), 8u);

    ClickRow(window->Grid(), 0);
    ClickRow(window->Grid(), 2, Qt::ControlModifier);
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    window->Command("btnDelete")->trigger();
    EXPECT_EQ(Shown(), std::vector<QString>{"Delete Selected Item(s)?"});
    EXPECT_EQ(Count("FROM ITEMS"), 8);
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    window->Command("btnDelete")->trigger();
    EXPECT_EQ(Count("FROM ITEMS"), 6);
    EXPECT_EQ(Count("FROM ITEMS WHERE ProductID = 'P3'"), 1);  // one Eggs of two went
    EXPECT_TRUE(window->Grid().SelectedBookmarks().empty());

    Exec({"DELETE FROM ITEMS"});
    window->Command("mnuClearFilter")->trigger();
    Prompter().Reset();
    window->Command("btnCopy")->trigger();
    EXPECT_EQ(Shown(), std::vector<QString>{"No Items to Copy"});
}

TEST_F(CatalogueWindowTest, SelectingThreeItemsAndOkAddsThreeEntriesToTheTrip) {
    const auto pick = [](TCatalogueWindow& window) {
        WhenModal([&window](QWidget&) {
            // Eggs, Bread and Mild cheddar (no price), in this order.
            ClickRow(window.Grid(), 0);
            ClickRow(window.Grid(), 2, Qt::ControlModifier);
            ClickRow(window.Grid(), 4, Qt::ControlModifier);
            QTest::mouseClick(window.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        });
    };
    int asked = 0;
    const std::vector<std::string> added = SelectFromCatalogue(
        paths_.SettingsFile, nullptr,
        [&] {
            ++asked;
            return std::string("T1");
        },
        pick);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count("FROM SHOP WHERE TripID = 'T1'"), 6);
    const std::string products[] = {"P3", "P2", "P4"};
    const double prices[] = {3.10, 2.50, 0};
    const int quantities[] = {3, 1, 0};
    for (size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(products[i]);
        EXPECT_EQ(Text("SHOP", "ShopID", added[i], "ProductID"), products[i]);
        EXPECT_EQ(Money("SHOP", "ShopID", added[i], "Price"), platform::Currency::FromDouble(prices[i]));
        EXPECT_EQ(Count("FROM SHOP WHERE ShopID = '" + added[i] +
                        "' AND Quantity = " + std::to_string(quantities[i]) +
                        " AND Discount IS NOT NULL AND Per IS NOT NULL AND TripID = 'T1'"),
                  1);
    }

    // Closed without OK, or OK with nothing selected: nothing is added and no trip asked for.
    const auto closeWith = [](bool ok) {
        return [ok](TCatalogueWindow&) {
            WhenModal([ok](QWidget& window) {
                if (ok) {
                    static_cast<QDialog&>(window).accept();
                } else {
                    QTest::keyClick(&window, Qt::Key_Escape);
                }
            });
        };
    };
    for (bool ok : {true, false}) {
        EXPECT_TRUE(SelectFromCatalogue(
                        paths_.SettingsFile, nullptr,
                        [&] {
                            ++asked;
                            return std::string("T1");
                        },
                        closeWith(ok))
                        .empty());
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count("FROM SHOP"), 6);
}

}  // namespace
}  // namespace marketly
