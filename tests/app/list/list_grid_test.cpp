// The list component on its own, in a bare window over the catalogue's query
// and the small pantry: where a title click leaves each design's list, a
// sort the engine refuses, the window's hooks (may the list open, may the
// quantities step, the filter's look), the row commands coming back to their
// row, and the layout a hidden column keeps.
#include "app/list/list_grid.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/sort_dialog.h"
#include "app/list/list_query.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/data_grid.h"
#include "platform/settings/ini_file.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {
namespace list_grid_test {

class ListGridTest : public WindowsFixture {
protected:
    void SetUp() override {
        WindowsFixture::SetUp();
        query_ = PantryQuery(CatalogueSQL());
    }
    void TearDown() override {
        list_.reset();
        window_.reset();
        query_.reset();
        WindowsFixture::TearDown();
    }

    TListGrid& Make(TTitleClickRow titleClick = TTitleClickRow::kFirst) {
        window_ = std::make_unique<QWidget>();
        list_ = std::make_unique<TListGrid>(
            *window_, *query_,
            TListDesign{kItemsTable, "ITEMS", CatalogueSQL(), &sort_, &ItemsSortTarget, "Hide Items",
                        "Grid Items", "gridItems", titleClick},
            paths_.SettingsFile);
        list_->ShowFilter = [this](bool inForce) { filterShown_.push_back(inForce); };
        return *list_;
    }
    std::vector<std::string> Keys() {
        std::vector<std::string> keys;
        if (!query_->Active()) return keys;
        const std::optional<std::string> current = list_->CurrentKey();
        for (query_->First(); !query_->Eof(); query_->Next())
            keys.push_back(query_->FieldByName("ItemID").AsString());
        if (current) list_->LocateKey(*current);
        return keys;
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const TPrompter::TShown& shown : Prompter().Shown()) texts.push_back(shown.text.toStdString());
        return texts;
    }

    std::unique_ptr<korvel::components::TKORVELQuery> query_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<TListGrid> list_;
    std::string sort_;
    std::vector<bool> filterShown_;
};

// Products: I1 Milk, I2 Bread, I3 Eggs, I4 Mild cheddar, I5 Apples, I6 Butter.
TEST_F(ListGridTest, ATitleClickSortsAscendingThenFlipsAndLeavesTheRowTheDesignSays) {
    struct TCase {
        TTitleClickRow titleClick;
        const char* afterFirst;   // the current row after a click on Product
        const char* afterSecond;  // and after the second click
    };
    const TCase cases[] = {
        {TTitleClickRow::kKeepsCurrent, "I4", "I4"},
        {TTitleClickRow::kFirst, "I5", "I1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.titleClick == TTitleClickRow::kFirst ? "first row" : "keeps current");
        TListGrid& list = Make(c.titleClick);
        list.Open();
        ASSERT_TRUE(list.LocateKey("I4"));

        list.SortByTitle("Product");
        EXPECT_EQ(list.OrderByLine(), "ORDER BY Product ASC");
        EXPECT_EQ(sort_, "\"Product= ASC\"");
        EXPECT_EQ(Keys(), (std::vector<std::string>{"I5", "I2", "I6", "I3", "I4", "I1"}));
        EXPECT_EQ(list.CurrentKey(), c.afterFirst);
        // The selection is the current row alone.
        EXPECT_EQ(list.SelectedKeys(), std::vector<std::string>{c.afterFirst});

        list.SortByTitle("Product");
        EXPECT_EQ(list.OrderByLine(), "ORDER BY Product DESC");
        EXPECT_EQ(sort_, "\"Product= DESC\"");
        EXPECT_EQ(list.CurrentKey(), c.afterSecond);
        EXPECT_EQ(list.SelectedKeys(), std::vector<std::string>{c.afterSecond});

        // A column no title sorts by only reads the list again.
        list.SortByTitle("ItemID");
        EXPECT_EQ(list.OrderByLine(), "ORDER BY Product DESC");
        EXPECT_EQ(sort_, "\"Product= DESC\"");
        EXPECT_TRUE(query_->Active());
        EXPECT_TRUE(list.Unfiltered());
        list_.reset();
        query_->Close();
        query_->SetSQL(CatalogueSQL());
    }
}

TEST_F(ListGridTest, AnEmptyListIgnoresATitleClick) {
    TListGrid& list = Make();
    list.Open();
    list.SetFilter(TListFilter{{{"Product", {"zzz", TFilterMatch::kStart}}}});
    ASSERT_TRUE(query_->IsEmpty());
    const std::string sql = query_->SQL();
    list.SortByTitle("Store");
    EXPECT_EQ(query_->SQL(), sql);
    EXPECT_TRUE(sort_.empty());
}

TEST_F(ListGridTest, ASortTheEngineRefusesLeavesTheListClosedAndAClickOpensItAgain) {
    TListGrid& list = Make();
    list.Open();
    EXPECT_ANY_THROW(list.ApplySort("\"Nowhere= ASC\""));
    EXPECT_FALSE(query_->Active());
    EXPECT_FALSE(list.CurrentKey().has_value());
    // An empty sort order leaves the list as it is, closed here.
    list.ApplySort("");
    EXPECT_FALSE(query_->Active());

    list.SortByTitle("Store");
    ASSERT_TRUE(query_->Active());
    EXPECT_EQ(list.OrderByLine(), "ORDER BY Store ASC");
    EXPECT_EQ(Keys().size(), 6u);
}

TEST_F(ListGridTest, AFilterSetWhileTheListMayNotOpenWaitsAndItsLookFollowsTheConditions) {
    TListGrid& list = Make();
    bool mayOpen = false;
    list.MayOpen = [&mayOpen] { return mayOpen; };
    list.SetFilter(TListFilter{{{"Store", {"bravo", TFilterMatch::kStart}}}});
    EXPECT_FALSE(query_->Active());
    EXPECT_FALSE(list.Unfiltered());
    EXPECT_EQ(LastLine(query_->SQL()), LastLine(CatalogueSQL()));
    EXPECT_EQ(filterShown_, std::vector<bool>{true});

    mayOpen = true;
    list.Open();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"I2", "I6"}));
    list.ClearFilter();
    EXPECT_TRUE(list.Unfiltered());
    EXPECT_EQ(Keys().size(), 6u);
    EXPECT_EQ(filterShown_, (std::vector<bool>{true, false}));
    // A condition that does not read changes nothing, the look included.
    EXPECT_ANY_THROW(list.SetFilter(TListFilter{{{"Price", {"abc", TFilterMatch::kStart}}}}));
    EXPECT_TRUE(list.Unfiltered());
    EXPECT_EQ(filterShown_.size(), 2u);
}

TEST_F(ListGridTest, RowCommandsChangeTheTableAndComeBackToTheCurrentRow) {
    TListGrid& list = Make();
    list.Open();
    ASSERT_TRUE(list.LocateKey("I3"));

    // Quantities step only while the window allows it.
    bool mayStep = false;
    list.MayStepQuantity = [&mayStep] { return mayStep; };
    list.StepQuantity(1);
    EXPECT_EQ(Text("items", "ItemID", "I3", "Quantity"), "3");
    mayStep = true;
    list.StepQuantity(1);
    EXPECT_EQ(Text("items", "ItemID", "I3", "Quantity"), "4");
    EXPECT_EQ(list.CurrentKey(), "I3");
    EXPECT_EQ(query_->FieldByName("Quantity").AsString(), "4");

    // Nothing selected: nothing copied, and the list says so.
    list.Grid().ClearSelection();
    list.Duplicate();
    EXPECT_EQ(Shown(), std::vector<std::string>{"No Items Selected to Copy"});
    EXPECT_EQ(Count("FROM items"), 6);

    // A copy of the current row; the list reads its rows again and stays on the row it was on.
    list.Grid().SelectCurrentRow();
    list.Duplicate();
    EXPECT_EQ(Count("FROM items"), 7);
    EXPECT_EQ(Keys().size(), 7u);
    EXPECT_EQ(list.CurrentKey(), "I3");

    // Delete asks first: No keeps the rows, Yes deletes the selected ones and clears the selection.
    list.LocateKey("I5");
    list.Grid().ClearSelection();
    list.Grid().SelectCurrentRow();
    list.LocateKey("I1");
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    list.DeleteSelected();
    EXPECT_EQ(Count("FROM items"), 7);
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    list.DeleteSelected();
    EXPECT_EQ(Count("FROM items WHERE ItemID = 'I5'"), 0);
    EXPECT_EQ(Count("FROM items"), 6);
    EXPECT_EQ(list.CurrentKey(), "I1");
    EXPECT_TRUE(list.SelectedKeys().empty());
}

TEST_F(ListGridTest, AHiddenColumnKeepsNoSavedLayout) {
    TListGrid& list = Make();
    list.Open();
    platform::TMemIniFile ini(paths_.SettingsFile);
    ini.WriteBool("Hide Items", "Per", true);
    ini.WriteBool("Hide Items", "Brand", false);
    list.ReadHiddenColumns(ini);
    EXPECT_TRUE(list.ColumnHidden("Per"));
    EXPECT_FALSE(list.ColumnHidden("Brand"));
    EXPECT_FALSE(list.ColumnHidden("Store"));

    list.SaveLayout(ini);
    ini.WriteString("Grid Items", "Per", "3;;80");
    list.ForgetHiddenLayouts(ini);
    EXPECT_FALSE(ini.ValueExists("Grid Items", "Per"));
    EXPECT_TRUE(ini.ValueExists("Grid Items", "Brand"));
    EXPECT_TRUE(ini.ValueExists("Grid Items", "Store"));

    list.SetColumnHidden("Per", false);
    EXPECT_FALSE(list.ColumnHidden("Per"));
}

}  // namespace list_grid_test
}  // namespace marketly
