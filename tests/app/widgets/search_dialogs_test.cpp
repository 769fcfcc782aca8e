/*
 * Runs the Find and Locate dialogs against a grid over shopping-list rows in memory. Find compares
 * the texts the grid shows, while Locate passes the search to the data set; on a hit both move the
 * data set's record, and the grid's current row has to follow. A miss must leave the record where
 * it was and set the status to "Not found". The last test uses a list longer than the view to
 * check selection and scrolling.
 */
#include "app/widgets/search_dialogs.h"

#include <gtest/gtest.h>

#include "app/widgets/data_grid.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

// Opens the five entries A1 to A5 and puts a grid on them, with the record on A1.
class SearchDialogsTest : public testing::Test {
protected:
    SearchDialogsTest() : data_(MakeShopList(FiveEntries())) {
        source_.SetDataSet(data_.get());
        data_->Open();
        grid_ = std::make_unique<TDataGrid>(&source_);
    }

    // Key of the current record, which tells where a search has left the data set.
    std::string Id() const { return data_->FieldByName("ShopID").AsString(); }

    std::unique_ptr<TVectorDataSet> data_;
    TDataSource source_;
    // Declared last so that it is destroyed first, while the source and data set it shows still
    // exist.
    std::unique_ptr<TDataGrid> grid_;
};

TEST_F(SearchDialogsTest, FindComparesTheGridsTextsFromTheFirstOrTheNextRow) {
    TFindDialog find(*grid_);
    // The lower-case name must still find the field Product.
    ASSERT_TRUE(find.SetField("product"));
    EXPECT_FALSE(find.SetField("TaxRate"));  // hidden: not offered
    struct TCase {
        const char* value;
        bool caseInsensitive, partial;
        bool first;      // Find First, else Find Next
        const char* id;  // where the record is afterwards; null: not found and it stays
    };
    // The cases run in order on one dialog, since Find Next goes on from the current record. "mil"
    // finds Milk (A1), then Mild cheddar (A3), then nothing. With case respected "mil" fits
    // neither, and as a whole text it does not equal "Milk".
    const TCase cases[] = {
        {"mil", true, true, true, "A1"},     {"mil", true, true, false, "A3"},
        {"mil", true, true, false, nullptr}, {"mil", false, true, true, nullptr},
        {"Mil", false, true, true, "A1"},    {"milk", true, false, true, "A1"},
        {"mil", true, false, true, nullptr},
    };
    // The expected key is carried over the misses: after the third and fourth case it is still A3.
    std::string at = Id();
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << (c.first ? " first" : " next"));
        find.SetValue(c.value);
        find.SetOptions(c.caseInsensitive, c.partial);
        EXPECT_EQ(c.first ? find.FindFirst() : find.FindNext(), c.id != nullptr);
        if (c.id != nullptr) at = c.id;
        EXPECT_EQ(Id(), at);
        EXPECT_EQ(grid_->currentIndex().row(), grid_->Model().CurrentRow());
        EXPECT_EQ(find.Status(), c.id != nullptr ? "" : "Not found");
    }
    // Texts as shown: the currency symbol is part of the price.
    ASSERT_TRUE(find.SetField("Price"));
    // Fits "$3.10" of A4 in part. This relies on the regional settings the test environment pins:
    // a leading $ and two decimals.
    find.SetValue("$3.1");
    find.SetOptions(true, true);
    EXPECT_TRUE(find.FindFirst());
    EXPECT_EQ(Id(), "A4");
}

TEST_F(SearchDialogsTest, LocateAsksTheDataSet) {
    TLocateDialog locate(*grid_);
    ASSERT_TRUE(locate.SetField("Product"));
    locate.SetValue("BREAD");
    locate.SetOptions(true, false);
    EXPECT_TRUE(locate.Locate());
    EXPECT_EQ(Id(), "A2");
    EXPECT_EQ(grid_->currentIndex().row(), 1);
    // The same "BREAD" with case respected no longer equals "Bread", so the record stays on A2.
    locate.SetOptions(false, false);
    EXPECT_FALSE(locate.Locate());
    EXPECT_EQ(Id(), "A2");
    EXPECT_EQ(locate.Status(), "Not found");
    locate.SetValue("Eggs");
    // "Eggs" is only the start of "Eggs <dozen> & more", so this hit needs the partial option.
    locate.SetOptions(false, true);
    EXPECT_TRUE(locate.Locate());
    EXPECT_EQ(Id(), "A4");
}

// A found record far down a long list becomes the one selected row and is scrolled into view, so
// that it shows while the dialog keeps the focus; a search that finds nothing leaves the selection.
TEST(SearchDialogsShowTest, TheFoundRowIsSelectedAndInView) {
    std::unique_ptr<TVectorDataSet> data = MakeLongShopList(300);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    // Low enough that row 249 starts out of view, which the ASSERT below confirms.
    grid.resize(500, 160);
    grid.show();
    // A row counts as shown when the centre of its first cell lies inside the viewport, so a row
    // cut at the edge can still pass.
    const auto shown = [&grid](int row) {
        return grid.viewport()->rect().contains(grid.visualRect(grid.model()->index(row, 0)).center());
    };
    const auto selectedRows = [&grid] {
        std::vector<int> rows;
        for (const QModelIndex& index : grid.selectionModel()->selectedRows()) rows.push_back(index.row());
        return rows;
    };
    // Starts with every row selected, so that the search has to replace the selection and not just
    // add to it.
    grid.selectAll();
    ASSERT_FALSE(shown(249));

    TFindDialog find(grid);
    find.show();
    find.activateWindow();
    ASSERT_TRUE(find.SetField("Product"));
    find.SetValue("Item 250");
    find.SetOptions(true, false);
    ASSERT_TRUE(find.FindFirst());
    // Rows count from 0 and items from 1, so "Item 250" is row 249.
    EXPECT_EQ(selectedRows(), std::vector<int>{249});
    EXPECT_EQ(grid.SelectedBookmarks().size(), 1u);
    EXPECT_TRUE(shown(249));
    find.SetValue("Item 9999");
    EXPECT_FALSE(find.FindFirst());
    EXPECT_EQ(selectedRows(), std::vector<int>{249});

    // Back to the top, so that the last check depends on the scrolling done by Locate and not on
    // where Find left the view.
    grid.scrollToTop();
    TLocateDialog locate(grid);
    locate.show();
    ASSERT_TRUE(locate.SetField("Product"));
    locate.SetValue("item 280");
    locate.SetOptions(true, false);
    ASSERT_TRUE(locate.Locate());
    EXPECT_EQ(data->FieldByName("ShopID").AsString(), "K00280");
    EXPECT_EQ(selectedRows(), std::vector<int>{279});
    EXPECT_TRUE(shown(279));
}

}  // namespace
}  // namespace marketly::test
