// The SQL text of the list queries: conditions before the ORDER BY line,
// the title-click sort, and the conditions the filter writes.
#include "app/catalogue/list_query.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace marketly {
namespace {

// Checks the functions that build the list queries' SQL, which take and return plain text, so no
// window or table is needed. They rest on one rule: the ORDER BY is the query's last line.
// Conditions are put in front of that line, and a title click produces a new one from it.
TEST(ListQueryTest, ConditionsGoBeforeTheOrderByLineWhichStaysLast) {
    struct Case {
        std::string sql;
        std::vector<std::string> conditions;
        std::string expected;
    };
    // Each condition gets its own parentheses, so an OR inside one cannot spill over into the
    // others. With no conditions the text stays as it was.
    const Case cases[] = {
        {"SELECT *\nFROM ITEMS\nORDER BY Store ASC",
         {"a = 1", "b IS NULL"},
         "SELECT *\nFROM ITEMS\nWHERE (a = 1) AND (b IS NULL)\nORDER BY Store ASC"},
        // A query with its own WHERE line keeps it and adds to it.
        {"SELECT *\nFROM SHOP\nWHERE SHOP.TripID =:TripID\nORDER BY Price DESC",
         {"a = 1"},
         "SELECT *\nFROM SHOP\nWHERE SHOP.TripID =:TripID\nAND (a = 1)\nORDER BY Price DESC"},
        {"SELECT *\nFROM ITEMS\nORDER BY Store ASC", {}, "SELECT *\nFROM ITEMS\nORDER BY Store ASC"},
    };
    for (const Case& c : cases) {
        const std::string sql = WithConditions(c.sql, c.conditions);
        EXPECT_EQ(sql, c.expected);
        EXPECT_EQ(LastLine(sql), LastLine(c.sql));
    }
    // Only the last line is exchanged; the nine characters are "SELECT *" and its line break.
    EXPECT_EQ(WithLastLine(CatalogueSQL(), "ORDER BY Unit DESC").substr(0, 9), "SELECT *\n");
    EXPECT_EQ(LastLine(WithLastLine(CatalogueSQL(), "ORDER BY Unit DESC")), "ORDER BY Unit DESC");
}

TEST(ListQueryTest, ATitleClickSortsAscendingThenFlips) {
    TTitleSort sort = TitleSort(LastLine(CatalogueSQL()), "Price");
    EXPECT_EQ(sort.OrderByLine, "ORDER BY Price ASC");
    EXPECT_EQ(sort.SortString, "\"Price= ASC\"");
    // The direction is read from the line passed in, so feeding each result back makes it flip.
    sort = TitleSort(sort.OrderByLine, "Price");
    EXPECT_EQ(sort.OrderByLine, "ORDER BY Price DESC");
    EXPECT_EQ(sort.SortString, "\"Price= DESC\"");
    sort = TitleSort(sort.OrderByLine, "Price");
    EXPECT_EQ(sort.OrderByLine, "ORDER BY Price ASC");
    // Another column starts ascending, whatever the direction of the previous one.
    EXPECT_EQ(TitleSort(sort.OrderByLine, "Store").OrderByLine, "ORDER BY Store ASC");
    EXPECT_TRUE(TitleSortable("Quantity"));
    EXPECT_FALSE(TitleSortable("Total"));
}

TEST(ListQueryTest, TheFilterWritesOneConditionPerValue) {
    struct Case {
        std::string column;
        bool numeric;
        std::string value;
        TFilterMatch match;
        std::string expected;
    };
    // Numbers are compared with a margin of 0.0001: 2.5 becomes the range 2.4999 to 2.5001. Strict
    // bounds move inwards, so "> 2" leaves out 2 itself, and inclusive ones outwards. Text is put
    // in capitals on both sides, and a quote inside it is doubled.
    const Case cases[] = {
        {"Product", false, "mil", TFilterMatch::Start, "UPPER(Product) LIKE 'MIL%'"},
        {"Product", false, "mil", TFilterMatch::Anywhere, "UPPER(Product) LIKE '%MIL%'"},
        {"Product", false, "Milk", TFilterMatch::Exact, "UPPER(Product) LIKE 'MILK'"},
        {"Brand", false, "O'Neil", TFilterMatch::Start, "UPPER(Brand) LIKE 'O''NEIL%'"},
        {"Product", false, "milk OR bread", TFilterMatch::Start,
         "(UPPER(Product) LIKE 'MILK%') OR (UPPER(Product) LIKE 'BREAD%')"},
        {"Store", false, "null", TFilterMatch::Start, "Store IS NULL"},
        {"Price", true, "2.5", TFilterMatch::Start, "Price >= 2.4999 AND Price <= 2.5001"},
        {"Price", true, "> 2", TFilterMatch::Start, "Price > 2.0001"},
        {"Price", true, "<=3", TFilterMatch::Start, "Price <= 3.0001"},
        {"Price", true, "1 and <5", TFilterMatch::Start,
         "(Price >= 0.9999 AND Price <= 1.0001) AND (Price < 4.9999)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterCondition(c.column, c.numeric, c.value, c.match), c.expected) << c.value;
    // Text in a number column throws and yields no condition, so the caller can refuse it before
    // touching the query.
    EXPECT_THROW(FilterCondition("Price", true, "cheap", TFilterMatch::Start), platform::EConvertError);
}

}  // namespace
}  // namespace marketly
