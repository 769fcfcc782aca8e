// The shopping list sorted by its titles while another process changes the
// trip's entries (the program runs once per user, so the other writer is the
// test's helper process): every sort reads the rows as they are then, also a
// sort back to an order the list showed before, and stays on its entry.
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/main_window.h"
#include "app/list/list_grid.h"
#include "app/widgets/data_grid.h"
#include "tests/app/frame/windows_main_window_fixture.h"
#include "tests/tools/child_process.h"

namespace marketly {
namespace {

using Texts = std::vector<std::string>;

class ListTwoProcessTest : public WindowsMainWindowFixture {
protected:
    // The texts the list shows in the field's column, row by row.
    Texts Column(const std::string& field) {
        TDataSetModel& model = window_->Grid().Model();
        const int column = model.ColumnOf(window_->ShopQuery().FindField(field));
        Texts texts;
        for (int row = 0; row < model.rowCount(); ++row) texts.push_back(model.CellText(row, column));
        return texts;
    }
    // The helper sets the price of the entry and posts it.
    void PriceByAnotherProcess(const std::string& shopId, const std::string& price) {
        testing_support::TChildProcess helper(DATASET_HELPER);
        ASSERT_EQ(helper.Ask("open " + paths_.DataDir + " pessimistic"), "ok");
        ASSERT_EQ(helper.Ask("table shop"), "ok");
        ASSERT_EQ(helper.Ask("find ShopID " + shopId), "ok");
        ASSERT_EQ(helper.Ask("edit"), "ok");
        ASSERT_EQ(helper.Ask("set Price " + price), "ok");
        ASSERT_EQ(helper.Ask("post"), "ok");
    }
};

TEST_F(ListTwoProcessTest, ASortBackToAnEarlierOrderShowsTheOtherProcesssChangeOnTheSameEntry) {
    TMainWindow& window = Start();
    ASSERT_TRUE(window.LocateEntry("E2"));
    struct Step {
        const char* price;  // the eggs' price the other process sets first, if any
        Texts products;     // after the click on the Price title
        Texts prices;
    };
    // Up, down, up again, down again: the last two go back to orders shown before.
    const Step steps[] = {
        {nullptr, {"Eggs", "Milk", "Bread"}, {"$2.50", "$3.00", "$4.00"}},
        {nullptr, {"Bread", "Milk", "Eggs"}, {"$4.00", "$3.00", "$2.50"}},
        {"9", {"Milk", "Bread", "Eggs"}, {"$3.00", "$4.00", "$9.00"}},
        {"1", {"Bread", "Milk", "Eggs"}, {"$4.00", "$3.00", "$1.00"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.products.front());
        const std::array<QString, 5> totalsBefore = window.HeaderTexts();
        if (step.price != nullptr) PriceByAnotherProcess("E3", step.price);
        window.List().SortByTitle("Price");
        EXPECT_EQ(Column("Product"), step.products);
        EXPECT_EQ(Column("Price"), step.prices);
        EXPECT_EQ(window.CurrentShopId(), "E2");
        EXPECT_EQ(window.Grid().SelectedBookmarks().size(), 1u);
        // The totals follow the rows read.
        if (step.price != nullptr) {
            EXPECT_NE(window.HeaderTexts()[1], totalsBefore[1]);
        }
    }
    const std::array<QString, 5> totals = window.HeaderTexts();
    window.ShowTrip("T1");
    EXPECT_EQ(window.HeaderTexts(), totals);
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace marketly
