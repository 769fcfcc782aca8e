// Table sets of conditions: the set keeps its tables in place while they fit and on the heap once they
// outgrow that, through every operation the set functions use; the merge rules over sets of both kinds.
#include "engine/sql/join/condition_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace korvel {
namespace condition_tables_test {

// Stand-ins for source tables: only their addresses are used, ordered as the array lies.
std::array<std::max_align_t, 16> tableSlots;
const TSourceTable* Table(size_t i) { return reinterpret_cast<const TSourceTable*>(&tableSlots[i]); }

TTableSet SetOf(std::initializer_list<size_t> tables) {
    TTableSet set;
    for (const size_t i : tables) set.push_back(Table(i));
    return set;
}

std::vector<const TSourceTable*> Items(const TTableSet& set) { return {set.begin(), set.end()}; }

std::vector<const TSourceTable*> ItemsOf(std::initializer_list<size_t> tables) {
    std::vector<const TSourceTable*> items;
    for (const size_t i : tables) items.push_back(Table(i));
    return items;
}

TEST(ConditionTablesTest, ATableSetKeepsItsTablesInPlaceAndOnTheHeapAlike) {
    // Sizes on both sides of the room held in place (four).
    for (size_t count : {0u, 1u, 4u, 5u, 9u}) {
        SCOPED_TRACE(count);
        TTableSet set;
        std::vector<const TSourceTable*> expected;
        for (size_t i = 0; i < count; ++i) {
            set.push_back(Table(i));
            expected.push_back(Table(i));
        }
        EXPECT_EQ(set.size(), count);
        EXPECT_EQ(set.empty(), count == 0);
        EXPECT_EQ(Items(set), expected);

        TTableSet copy = set;
        EXPECT_EQ(Items(copy), expected);
        copy.push_back(Table(15));
        EXPECT_EQ(Items(set), expected) << "a copy is its own";

        // Swaps between a set held in place and one on the heap, both ways.
        TTableSet small = SetOf({12, 13});
        TTableSet large = SetOf({6, 7, 8, 9, 10, 11});
        set.swap(small);
        EXPECT_EQ(Items(set), ItemsOf({12, 13}));
        EXPECT_EQ(Items(small), expected);
        set.swap(large);
        EXPECT_EQ(Items(set), ItemsOf({6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(Items(large), ItemsOf({12, 13}));

        copy = set;
        EXPECT_EQ(Items(copy), ItemsOf({6, 7, 8, 9, 10, 11}));
        copy.append(small.begin(), small.end());
        copy.erase_from(copy.begin() + (count > 0 ? 7 : 6));  // keeps the first of the appended
        std::vector<const TSourceTable*> joined = ItemsOf({6, 7, 8, 9, 10, 11});
        if (count > 0) joined.push_back(Table(0));
        EXPECT_EQ(Items(copy), joined);
        copy.clear();
        EXPECT_TRUE(copy.empty());
        copy.push_back(Table(3));
        EXPECT_EQ(copy.front(), Table(3));
    }
}

TEST(ConditionTablesTest, SetsMergeWhenOneHoldsTheOther) {
    struct TCase {
        std::vector<size_t> a;
        std::vector<size_t> b;
        bool apart;
        std::vector<size_t> merged;
    };
    const TCase cases[] = {
        {{}, {}, false, {}},
        {{}, {2}, false, {2}},
        {{3}, {}, false, {3}},
        {{3}, {3}, false, {3}},
        {{5}, {2}, true, {2, 5}},
        {{1, 2, 3, 4, 5, 6}, {2, 5}, false, {1, 2, 3, 4, 5, 6}},
        {{4}, {1, 2, 3, 4, 5}, false, {1, 2, 3, 4, 5}},
        {{1, 2}, {3, 4, 5, 6, 7}, true, {}},
    };
    for (const TCase& c : cases) {
        TTableSet a;
        TTableSet b;
        for (const size_t i : c.a) a.push_back(Table(i));
        for (const size_t i : c.b) b.push_back(Table(i));
        TTableSet merged = SetOf({9, 9, 9, 9, 9, 9});  // whatever it held goes
        EXPECT_EQ(MergeTableSets(a, b, merged), c.apart);
        std::vector<const TSourceTable*> expected;
        for (const size_t i : c.merged) expected.push_back(Table(i));
        EXPECT_EQ(Items(merged), expected);
    }
}

}  // namespace condition_tables_test
}  // namespace korvel
