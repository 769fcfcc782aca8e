/*
 * Checks the trip functions against a real database in a temporary folder: choosing the start trip
 * and its caption, moving the default mark, adding up a trip's entries and looking up a size. Each
 * test inserts its rows with Exec, calls a function on Database() and compares the returned value
 * or what a fresh SELECT reads back. Some keys differ from a stored one only in letter case, which
 * holds the functions to exact key comparison. Captions and money texts depend on the regional
 * settings, so these are pinned for each test.
 */
#include "app/data/trip_data.h"

#include <gtest/gtest.h>

#include "platform/data/date_time.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

class TripDataTest : public PantryFixture {
protected:
    void SetUp() override {
        // Must run first: it starts the components and fills paths_, which Connect uses.
        PantryFixture::SetUp();
        PinUsFormatSettings();
        Connect();
    }
    // TripID and TripDefault of every trip, in the table's order.
    std::vector<std::string> Defaults() {
        std::vector<std::string> lines;
        ForEachRow("SELECT TripID, TripDefault FROM trip", [&](platform::TDataSet& row) {
            // Null is kept apart from FALSE, so the comparisons below demand a mark that was
            // really written for each trip.
            const platform::TField& mark = row.FieldByName("TripDefault");
            lines.push_back(row.FieldByName("TripID").AsString() + (mark.IsNull()      ? " null"
                                                                    : mark.AsBoolean() ? " yes"
                                                                                       : " no"));
        });
        return lines;
    }
    // An empty result means a null TripTotal. A key without a row gives it too, but then the row
    // count check fails the test.
    std::optional<platform::Currency> StoredTotal(const std::string& tripId) {
        std::optional<platform::Currency> total;
        int rows = 0;
        ForEachRow("SELECT TripTotal FROM trip WHERE TripID = '" + tripId + "'",
                   [&](platform::TDataSet& row) {
                       ++rows;
                       if (!row.FieldByName("TripTotal").IsNull())
                           total = row.FieldByName("TripTotal").AsCurrency();
                   });
        EXPECT_EQ(rows, 1);
        return total;
    }
};

TEST_F(TripDataTest, TheStartTripAndItsCaption) {
    EXPECT_EQ(FindStartTrip(Database()), std::nullopt);
    EXPECT_EQ(TripCaption(std::nullopt), "Marketly");

    // No trip marked: the first in the table's order, which is the key's.
    Exec({"INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000002', 'Weekly', '2026-12-10')",
          "INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('T0000001', 'Party', FALSE)"});
    // T0000001 was inserted second, so going by insertion order would give T0000002 here.
    std::optional<TTripRow> trip = FindStartTrip(Database());
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->TripID, "T0000001");
    // This trip has no date, so the caption ends after the name.
    EXPECT_EQ(TripCaption(trip), "Marketly - Party");

    // The first marked trip, also when more than one is marked.
    Exec({"INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('T0000003', 'Monthly', TRUE)",
          "UPDATE trip SET TripDefault = TRUE WHERE TripID = 'T0000002'"});
    // T0000001 has the lowest key but is marked FALSE, so it is passed over for the lower of the
    // two marked keys.
    trip = FindStartTrip(Database());
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->TripID, "T0000002");
    EXPECT_EQ(trip->TripDate, platform::EncodeDate(2026, 12, 10));
    EXPECT_EQ(TripCaption(trip), "Marketly - Weekly on 12/10/2026");
}

TEST_F(TripDataTest, MarkDefaultTripLeavesExactlyTheOneTripMarked) {
    Exec({"INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('T0000001', 'Party', TRUE)",
          "INSERT INTO trip (TripID, Trip) VALUES ('T0000002', 'Weekly')",
          "INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('T0000003', 'Monthly', TRUE)"});
    // Two trips are marked beforehand and neither is the wanted one, so both old marks have to go.
    MarkDefaultTrip(Database(), "T0000002");
    EXPECT_EQ(Defaults(), (std::vector<std::string>{"T0000001 no", "T0000002 yes", "T0000003 no"}));
    // A key that no trip has leaves every trip unmarked.
    MarkDefaultTrip(Database(), "t0000002");
    // The key differs from T0000002 only in the case of its first letter. The old mark is cleared
    // even though no new one is set.
    EXPECT_EQ(Defaults(), (std::vector<std::string>{"T0000001 no", "T0000002 no", "T0000003 no"}));
}

TEST_F(TripDataTest, TripTotalsCoverEveryEntryOfTheTripAndAreStored) {
    Exec({"INSERT INTO trip (TripID, Trip, TripTotal) VALUES ('T0000001', 'Weekly', 99)",
          "INSERT INTO trip (TripID, Trip, TripTotal) VALUES ('T0000002', 'Empty', 12.5)",
          "INSERT INTO store (StoreID, Store, TaxRate) VALUES ('S0000001', 'Corner', 10)",
          "INSERT INTO shop (ShopID, TripID, StoreID, Price, Discount, Quantity) "
          "VALUES ('E0000001', 'T0000001', 'S0000001', 2.50, 1.00, 2)",
          // No price: its quantity still counts. A store no row has: no tax.
          "INSERT INTO shop (ShopID, TripID, StoreID, Quantity) VALUES ('E0000002', 'T0000001', 'S9999999', "
          "3)",
          // No quantity: counts as none.
          "INSERT INTO shop (ShopID, TripID, Price) VALUES ('E0000003', 'T0000001', 4.00)",
          // Another trip's entry.
          "INSERT INTO shop (ShopID, TripID, Price, Quantity) VALUES ('E0000004', 't0000001', 7.00, 1)"});
    // Items: 2 + 3 + 0 = 5. Price: 2.50 * 2 = 5.00, as the other two entries lack a price or a
    // quantity. Tax: 10 % of 5.00 = 0.50, taken before the discount. The discount counts once for
    // the entry, not per piece, so the total is 5.00 + 0.50 - 1.00 = 4.50.
    TTripTotals totals = UpdateTripTotals(Database(), std::string("T0000001"));
    EXPECT_EQ(totals.Texts(), (std::array<std::string, 5>{"No. Items 5", "Price $5.00", "Tax $0.50",
                                                          "Discount $1.00", "Total $4.50"}));
    EXPECT_EQ(StoredTotal("T0000001"), platform::Currency::FromString("4.5"));

    totals = UpdateTripTotals(Database(), std::string("T0000002"));
    EXPECT_EQ(totals.Texts()[0], "No. Items 0");
    EXPECT_EQ(totals.Texts()[4], "Total $0.00");
    // The old 12.5 is overwritten with a stored zero, not with null.
    EXPECT_EQ(StoredTotal("T0000002"), platform::Currency());
    // Without a trip nothing is read or written.
    EXPECT_EQ(UpdateTripTotals(Database(), std::nullopt).Count, 0);
}

TEST_F(TripDataTest, SizeValue) {
    Exec({"INSERT INTO size (SizeID, Size) VALUES ('Z0000001', 2.5)",
          "INSERT INTO size (SizeID, Size) VALUES ('Z0000002', 0)",
          "INSERT INTO size (SizeID) VALUES ('Z0000003')"});
    // A stored 0, a null size, an unknown key and a key in the wrong letter case fall back to 1.
    const std::pair<const char*, double> cases[] = {
        {"Z0000001", 2.5}, {"Z0000002", 1}, {"Z0000003", 1}, {"Z0000009", 1}, {"z0000001", 1}, {"", 1},
    };
    for (const auto& [sizeId, value] : cases) EXPECT_EQ(SizeValue(Database(), sizeId), value) << sizeId;
}

}  // namespace
}  // namespace marketly
