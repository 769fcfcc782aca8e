/*
 * Checks what a click on a column title does to the sort, and which image each title then shows.
 * TitleClickSort returns the new ORDER BY line together with the matching sort string, and
 * TitleImageIndex reads both to pick the image.
 */
#include "app/core/sort_titles.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/core/sort_order.h"

namespace marketly {
namespace {

TEST(SortTitlesTest, AClickSortsAscendingThenFlips) {
    // A click replaces the whole order with the one field. It turns descending only where that
    // field alone was sorted ascending: in the first case Store leads two fields, so it starts
    // again at ascending.
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"ORDER BY Store ASC, Aisle ASC", "Store", "ORDER BY Store ASC", "\"Store= ASC\""},
        {"ORDER BY Store ASC", "Store", "ORDER BY Store DESC", "\"Store= DESC\""},
        {"ORDER BY Store DESC", "Store", "ORDER BY Store ASC", "\"Store= ASC\""},
        {"ORDER BY Store ASC", "Price", "ORDER BY Price ASC", "\"Price= ASC\""},
    };
    for (const auto& [line, field, newLine, sort] : cases) {
        const TTitleSort result = TitleClickSort(line, field);
        EXPECT_EQ(result.orderByLine, newLine) << line << " " << field;
        EXPECT_EQ(result.sortString, sort) << line << " " << field;
    }
    // Only the eleven fields of the sort order sort by a click; Total does not.
    EXPECT_TRUE(IsTitleSortField("Quantity"));
    EXPECT_TRUE(IsTitleSortField("Per"));
    EXPECT_FALSE(IsTitleSortField("Total"));
    EXPECT_FALSE(IsTitleSortField("price"));
}

TEST(SortTitlesTest, TitleImagesOfSortsOfOneAndOfSeveralEntries) {
    const std::string defaultSort = DefaultSortString();
    const std::string defaultLine = SortOrderByLine(defaultSort);
    std::string twelve = defaultSort + ";\"Total= DESC\"";
    // With several entries the image is twice the position counted from 0, plus 1 for descending:
    // Price is eighth, so 7 x 2 = 14, and Aisle second and descending gives 2 + 1 = 3. An empty
    // sort string does not count as several, even where the line names many fields.
    const std::tuple<std::string, std::string, const char*, int> cases[] = {
        // Several entries: the position in the sort order decides.
        {defaultSort, defaultLine, "Store", 0},
        {defaultSort, defaultLine, "Aisle", 2},
        {defaultSort, defaultLine, "Price", 14},
        {defaultSort, defaultLine, "Per", 16},
        {defaultSort, defaultLine, "Quantity", 20},
        {defaultSort, defaultLine, "Total", -1},
        {"\"Store= ASC\";\"Aisle= DESC\"", "", "Aisle", 3},
        {twelve, "", "Total", -1},  // past the eleventh entry
        // One entry: the ORDER BY line decides, for the sortable fields.
        {"\"Price= ASC\"", "ORDER BY Price ASC", "Price", 0},
        {"\"Price= DESC\"", "ORDER BY Price DESC", "Price", 1},
        {"\"Price= ASC\"", "ORDER BY Price ASC", "Store", kUnsortedTitleImage},
        {"\"Price= ASC\"", "ORDER BY Price ASC", "Total", -1},
        {"", defaultLine, "Store", kUnsortedTitleImage},
    };
    for (const auto& [sort, line, field, image] : cases) {
        EXPECT_EQ(TitleImageIndex(sort, line, field), image) << sort << " | " << line << " | " << field;
    }
}

}  // namespace
}  // namespace marketly
