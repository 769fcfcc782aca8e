// The keys of the rows the list commands add: none that the table already
// holds, also where the process's key generator draws one of them (rows
// written by another process in the same second, a clock set back, or the
// hour count wrapped round).
#include "app/list/list_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/record_keys.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

// Each test first stores rows under the very keys the process's generator is about to draw, then
// runs a list command. SetUp makes that possible by giving that generator a fixed clock and
// drawing the same keys ahead of it into held_.
class ListRowsTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Connect();
        // The generator is shared by the whole process, so it is kept here and TearDown puts it
        // back for the tests that follow.
        saved_ = ProcessKeyGenerator();
        ProcessKeyGenerator() = TRecordKeyGenerator(Noon);
        // The first three keys the process's generator now draws.
        TRecordKeyGenerator probe(Noon);
        // Drawing from a separate probe leaves the process's generator at its start, so its first
        // draws collide with held_.
        for (int i = 0; i < 3; ++i) held_.push_back(probe.NewRecordID());
    }
    void TearDown() override {
        ProcessKeyGenerator() = saved_;
        PantryFixture::TearDown();
    }
    std::vector<std::string> Column(const std::string& sql, const std::string& field) {
        std::vector<std::string> values;
        ForEachRow(sql,
                   [&](platform::TDataSet& row) { values.push_back(row.FieldByName(field).AsString()); });
        return values;
    }

    // The reading never changes, so two generators started on it draw the same keys.
    static TKeyClockReading Noon() { return {2026, 12, 13, 12, 0, 0, 0}; }
    TRecordKeyGenerator saved_;
    std::vector<std::string> held_;
};

TEST_F(ListRowsTest, ADuplicateTakesAKeyNoRowHolds) {
    for (const std::string& key : held_) {
        Exec({"INSERT INTO items (ItemID, Price, Quantity) VALUES ('" + key + "', 2.50, 3)"});
    }
    const std::vector<std::string> added = DuplicateRows(kItemsTable, {held_[1], held_[2]});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0], added[1]);
    for (const std::string& key : added) {
        EXPECT_EQ(std::count(held_.begin(), held_.end(), key), 0) << key;
        EXPECT_EQ(Column("SELECT ItemID FROM items WHERE ItemID = '" + key + "'", "ItemID"),
                  std::vector<std::string>{key});
    }
    // One value comes back per row: the 3 held rows plus 2 copies make 5.
    EXPECT_EQ(Column("SELECT Price FROM items", "Price").size(), 5u);
}

TEST_F(ListRowsTest, ItemsAddedToATripTakeKeysNoEntryHolds) {
    // The held keys sit under another trip, so the closing query on T0000002 finds just the added
    // entries.
    for (const std::string& key : held_) {
        Exec({"INSERT INTO shop (ShopID, TripID, Quantity) VALUES ('" + key + "', 'T0000001', 1)"});
    }
    Exec({"INSERT INTO items (ItemID, Price, Quantity) VALUES ('I0000001', 2.50, 3)",
          "INSERT INTO items (ItemID, Price, Quantity) VALUES ('I0000002', 4.00, 1)"});
    korvel::components::TKORVELQuery items;
    items.SetDatabaseName("Pantry");
    items.SetSQL("SELECT * FROM items");
    items.Open();
    std::vector<platform::TBookmark> bookmarks;
    for (items.First(); !items.Eof(); items.Next()) bookmarks.push_back(items.GetBookmark());

    std::vector<std::string> added = AddItemsToTrip(items, bookmarks, "T0000002");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0], added[1]);
    for (const std::string& key : added) EXPECT_EQ(std::count(held_.begin(), held_.end(), key), 0) << key;
    // Sorted to match the query's ORDER BY, since the keys need not come back in that order.
    std::sort(added.begin(), added.end());
    EXPECT_EQ(Column("SELECT ShopID FROM shop WHERE TripID = 'T0000002' ORDER BY ShopID", "ShopID"), added);
}

}  // namespace
}  // namespace marketly
