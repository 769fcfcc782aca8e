#include "app/data/table_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

class TableKeysTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Connect();
    }
};

TEST_F(TableKeysTest, ANewKeyIsNoneTheTableHoldsNorOneHandedOutBefore) {
    // The clock gives the same time stamp for every key, so the generator's
    // first keys for this reading are known; the table already holds the
    // first three.
    const auto noon = [] { return TKeyClockReading{2026, 12, 13, 12, 0, 0, 0}; };
    TRecordKeyGenerator probe(noon);
    std::vector<std::string> held;
    for (int i = 0; i < 3; ++i) held.push_back(probe.NewRecordID());
    for (const std::string& key : held) {
        Exec({"INSERT INTO aisle (AisleID, Aisle) VALUES ('" + key + "', 'Dairy')"});
    }

    TRecordKeyGenerator generator(noon);
    std::vector<std::string> drawn;
    {
        TTableKeySource aisleKeys(Database(), "aisle", "AisleID", generator);
        drawn.push_back(aisleKeys.Next());
        drawn.push_back(aisleKeys.Next());
    }
    for (const std::string& key : drawn) {
        EXPECT_EQ(key.size(), 8u) << key;
        EXPECT_EQ(std::count(held.begin(), held.end(), key), 0) << key;
        EXPECT_EQ(key.substr(0, 5), held[0].substr(0, 5)) << key;  // the same time stamp
    }
    EXPECT_NE(drawn[0], drawn[1]);
    // "brand" holds nothing, yet a key handed out for "aisle" is not drawn again.
    const std::string brand = NewTableKey(Database(), "brand", "BrandID", generator);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), brand), 0) << brand;
    EXPECT_EQ(brand.substr(0, 5), held[0].substr(0, 5)) << brand;
}

}  // namespace
}  // namespace marketly
