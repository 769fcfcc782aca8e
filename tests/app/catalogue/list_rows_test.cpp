// The keys of the rows the list commands add: none that the table already
// holds, also where the process's key generator draws one of them (rows
// written by another process in the same second, a clock set back, or the
// hour count wrapped round).
#include "app/catalogue/list_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/record_keys.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

class ListRowsTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Connect();
        saved_ = ProcessKeyGenerator();
        ProcessKeyGenerator() = TRecordKeyGenerator(Noon);
        // The first three keys the process's generator now draws.
        TRecordKeyGenerator probe(Noon);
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

    static TKeyClockReading Noon() { return {2026, 12, 13, 12, 0, 0, 0}; }
    TRecordKeyGenerator saved_;
    std::vector<std::string> held_;
};

TEST_F(ListRowsTest, ADuplicateTakesAKeyNoRowHolds) {
    for (const std::string& key : held_) {
        Exec({"INSERT INTO items (ItemID, Price, Quantity) VALUES ('" + key + "', 2.50, 3)"});
    }
    const std::vector<std::string> added = DuplicateRows(kItemsTable, {held_[1]});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(std::count(held_.begin(), held_.end(), added[0]), 0) << added[0];
    EXPECT_EQ(Column("SELECT ItemID FROM items WHERE ItemID = '" + added[0] + "'", "ItemID"), added);
    EXPECT_EQ(Column("SELECT Price FROM items", "Price").size(), 4u);
}

}  // namespace
}  // namespace marketly
