/*
 * Checks how SortOrderByLine turns a sort string, entries of field and direction split by
 * semicolons, into an ORDER BY line.
 */
#include "app/core/sort_order.h"

#include <gtest/gtest.h>

namespace marketly {
namespace {

TEST(SortOrderTest, OrderByLines) {
    // An empty sort gives no line at all. The quotes may be missing, and blanks or tabs round the
    // parts go.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\"ShopID= ASC\"", "ORDER BY ShopID ASC"},
        {"ShopID= ASC", "ORDER BY ShopID ASC"},
        {"\"Store= ASC\";\"Aisle= DESC\"", "ORDER BY Store ASC, Aisle DESC"},
        {" \"Store =\tDESC \" ", "ORDER BY Store DESC"},
        {DefaultSortString(),
         "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, "
         "Price ASC, Per ASC, Discount ASC, Quantity ASC"},
    };
    for (const auto& [sort, line] : cases) EXPECT_EQ(SortOrderByLine(sort), line) << sort;
    EXPECT_EQ(DefaultSortString().substr(0, 27), "\"Store= ASC\";\"Aisle= ASC\";\"");
}

}  // namespace
}  // namespace marketly
