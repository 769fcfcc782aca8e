// The SQL text of the list queries: conditions before the ORDER BY line,
// and the last line that the sort replaces.
#include "app/list/list_query.h"

#include <gtest/gtest.h>

#include <tuple>

namespace marketly {
namespace {

TEST(ListQueryTest, ConditionsGoBeforeTheOrderByLineWhichStaysLast) {
    struct Case {
        std::string sql;
        std::vector<std::string> conditions;
        std::string expected;
    };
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
    EXPECT_EQ(WithLastLine(CatalogueSQL(), "ORDER BY Unit DESC").substr(0, 9), "SELECT *\n");
    EXPECT_EQ(LastLine(WithLastLine(CatalogueSQL(), "ORDER BY Unit DESC")), "ORDER BY Unit DESC");
}

TEST(ListQueryTest, AFilteredTextIsTheDesignTextUnderTheSortWithTheFiltersConditions) {
    const std::string design = "SELECT *\nFROM SHOP\nWHERE SHOP.TripID =:TripID\nORDER BY Store ASC";
    const std::tuple<std::string, std::string> cases[] = {
        // conditions, the text under "ORDER BY Price DESC"
        {"", "SELECT *\nFROM SHOP\nWHERE SHOP.TripID =:TripID\nORDER BY Price DESC"},
        {"(a = 1) AND (b IS NULL)",
         "SELECT *\nFROM SHOP\nWHERE SHOP.TripID =:TripID\nAND ((a = 1) AND (b IS NULL))\nORDER BY Price "
         "DESC"},
    };
    for (const auto& [conditions, expected] : cases) {
        EXPECT_EQ(FilteredSQL(design, "ORDER BY Price DESC", conditions), expected) << conditions;
    }
}

TEST(ListQueryTest, TheLastLineIsWhatFollowsTheLastLineBreak) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        // text, its last line, the text with the last line "ORDER BY Unit DESC"
        {"SELECT *\nFROM ITEMS\nORDER BY Store ASC", "ORDER BY Store ASC",
         "SELECT *\nFROM ITEMS\nORDER BY Unit DESC"},
        {"ORDER BY Store ASC", "ORDER BY Store ASC", "ORDER BY Unit DESC"},
        {"SELECT *\r\nORDER BY Store ASC\r", "ORDER BY Store ASC", "SELECT *\r\nORDER BY Unit DESC"},
        {"SELECT *\n", "", "SELECT *\nORDER BY Unit DESC"},
    };
    for (const auto& [sql, last, replaced] : cases) {
        EXPECT_EQ(LastLine(sql), last) << sql;
        EXPECT_EQ(WithLastLine(sql, "ORDER BY Unit DESC"), replaced) << sql;
    }
}

}  // namespace
}  // namespace marketly
