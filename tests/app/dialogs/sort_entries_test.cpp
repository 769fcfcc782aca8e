#include "app/dialogs/sort_entries.h"

#include <gtest/gtest.h>

#include "app/core/sort_order.h"

namespace marketly {
namespace {

using Items = std::vector<std::string>;

TEST(SortEntriesTest, AStoredOrderBecomesTheDialogsTwoLists) {
    const Items all = {"Aisle",   "Brand",    "Category", "Discount", "Per Unit", "Price",
                       "Product", "Quantity", "Size",     "Store",    "Unit"};
    struct TCase {
        std::string stored;
        Items order;
        Items available;
    } cases[] = {
        {DefaultSortString(),
         {"Store= Ascending", "Aisle= Ascending", "Category= Ascending", "Product= Ascending",
          "Brand= Ascending", "Size= Ascending", "Unit= Ascending", "Price= Ascending", "Per Unit= Ascending",
          "Discount= Ascending", "Quantity= Ascending"},
         {}},
        // The marker of no fields shows an empty order; so does an empty text.
        {"ShopID= ASC", {}, all},
        {"", {}, all},
        {"\"Aisle= DESC\";\"Per= ASC\"",
         {"Aisle= Descending", "Per Unit= Ascending"},
         {"Brand", "Category", "Discount", "Price", "Product", "Quantity", "Size", "Store", "Unit"}},
        // Quotes may be missing.
        {"Price= DESC",
         {"Price= Descending"},
         {"Aisle", "Brand", "Category", "Discount", "Per Unit", "Product", "Quantity", "Size", "Store",
          "Unit"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        const TSortDialogLists lists = SortDialogLists(c.stored, "ShopID= ASC");
        EXPECT_EQ(lists.order, c.order);
        EXPECT_EQ(lists.available, c.available);
    }
    // The catalogue's marker is its own key; the list's marker is an entry there.
    EXPECT_TRUE(SortDialogLists("ItemID= ASC", "ItemID= ASC").order.empty());
    EXPECT_EQ(SortDialogLists("ShopID= ASC", "ItemID= ASC").order, Items{"ShopID= Ascending"});
}

TEST(SortEntriesTest, TheDialogsItemsAreStoredBackQuotedAndJoined) {
    struct TCase {
        Items items;
        std::string stored;
    } cases[] = {
        {{"Store= Ascending", "Per Unit= Descending"}, "\"Store= ASC\";\"Per= DESC\""},
        {{"Price= Descending"}, "\"Price= DESC\""},
        {{}, "ShopID= ASC"},
    };
    for (const TCase& c : cases) EXPECT_EQ(SortStringOfItems(c.items, "ShopID= ASC"), c.stored);
    // The default order goes through the dialog unchanged.
    EXPECT_EQ(SortStringOfItems(SortDialogLists(DefaultSortString(), "ShopID= ASC").order, "ShopID= ASC"),
              DefaultSortString());
}

TEST(SortEntriesTest, ItemsGiveTheirFieldsAndDropsTheirPlaces) {
    EXPECT_EQ(SortItem("Price", false), "Price= Descending");
    EXPECT_EQ(SortItem("Per Unit", true), "Per Unit= Ascending");
    EXPECT_EQ(SortItemField("Per Unit= Ascending"), "Per Unit");
    EXPECT_EQ(SortItemField("Price= Descending"), "Price");

    struct TCase {
        int source, target, position;
    } cases[] = {
        {0, 2, 1},  // dropped on a later item: just before it
        {0, 4, 3},  // below the last of four: last
        {3, 0, 0},  // dropped on an earlier item: in its place
        {2, 2, 2},  // on itself: stays
    };
    for (const TCase& c : cases) EXPECT_EQ(SortItemDropPosition(c.source, c.target), c.position);
}

}  // namespace
}  // namespace marketly
