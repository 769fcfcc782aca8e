// The rows an import writes: the columns of each row by its header, the
// per-unit price, the rows selected only, the trip of the list, and a row
// that fails, which is not written while the rows before it stay.
#include "app/import/import_tables.h"

#include <gtest/gtest.h>

#include "engine/components/types/engine_errors.h"
#include "tests/app/import/import_fixture.h"

namespace marketly {
namespace {

using TRow = std::vector<std::string>;

class ImportTablesTest : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        Exec({"INSERT INTO size (SizeID, Size) VALUES ('s15', 1.5)",
              "INSERT INTO size (SizeID, Size) VALUES ('s0', 0)",
              "INSERT INTO store (StoreID, Store) VALUES ('t1', 'Acme')"});
    }
    // A second grid of ten columns: the headers, then the rows.
    static TImportGrid Grid(const std::vector<TRow>& rows) {
        TImportGrid grid(static_cast<int>(rows.size()), 10);
        for (int c = 0; c < 10; ++c) grid.SetCell(c, 0, "N/A");
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < rows[r].size(); ++c)
                grid.SetCell(static_cast<int>(c), static_cast<int>(r), rows[r][c]);
        }
        return grid;
    }
};

TEST_F(ImportTablesTest, EachColumnReachesItsFieldAndPerFollowsPriceAndSize) {
    struct TCase {
        const char* what;
        TRow headers;
        TRow cells;
        std::string expected;  // Price, Per, Discount, Quantity, StoreID, SizeID
    };
    const std::vector<TCase> cases = {
        {"price and size", {"Price", "Size"}, {"3.00", "1.5"}, "3\t2\t0\t\\N\t\\N\ts15"},
        {"a size written otherwise is the same size",
         {"Price", "Size"},
         {"3", " 1.50 "},
         "3\t2\t0\t\\N\t\\N\ts15"},
        {"price without size", {"Price"}, {"3.00"}, "3\t3\t0\t\\N\t\\N\t\\N"},
        {"size without price", {"Size"}, {"1.5"}, "\\N\t0\t0\t\\N\t\\N\ts15"},
        {"a size of 0 divides by 1", {"Size", "Price"}, {"0", "4"}, "4\t4\t0\t\\N\t\\N\ts0"},
        {"Per Unit alone", {"Per Unit"}, {"0.75"}, "\\N\t0.75\t0\t\\N\t\\N\t\\N"},
        {"Per Unit is replaced by the computed one",
         {"Per Unit", "Price", "Size"},
         {"9", "3", "1.5"},
         "3\t2\t0\t\\N\t\\N\ts15"},
        {"discount and quantity, half to even",
         {"Discount", "Quantity", "Price"},
         {"0.5", "2.5", "x"},
         "0\t0\t0.5\t2\t\\N\t\\N"},
        {"a store by its name, trimmed", {"Store"}, {" Acme "}, "\\N\t\\N\t0\t\\N\tt1\t\\N"},
        {"an unknown store stays null",
         {"Store", "N/A"},
         {"Nobody", "ignored"},
         "\\N\t\\N\t0\t\\N\t\\N\t\\N"},
    };
    for (const TCase& c : cases) {
        Exec({"DELETE FROM items"});
        const TImportGrid grid = Grid({c.headers, c.cells});
        EXPECT_EQ(WriteImportedRows(Database(), TImportTarget::Catalogue, std::nullopt, grid, {1}), 1)
            << c.what;
        EXPECT_EQ(Query("SELECT Price, Per, Discount, Quantity, StoreID, SizeID FROM items"),
                  TRow{c.expected})
            << c.what;
    }
}

TEST_F(ImportTablesTest, OnlyTheSelectedRowsReachTheTripsList) {
    const TImportGrid grid = Grid({{"Price", "Quantity"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}});
    EXPECT_EQ(WriteImportedRows(Database(), TImportTarget::List, std::string("trip1"), grid, {2, 4}), 2);
    // Without a trip the entries belong to none.
    EXPECT_EQ(WriteImportedRows(Database(), TImportTarget::List, std::nullopt, grid, {1}), 1);
    EXPECT_EQ(Query("SELECT TripID, Price, Quantity FROM shop ORDER BY Price"),
              (TRow{"\\N\t1\t1", "trip1\t2\t2", "trip1\t4\t4"}));
    EXPECT_EQ(Query("SELECT DISTINCT ShopID FROM shop WHERE ShopID IS NOT NULL").size(), 3u);
}

TEST_F(ImportTablesTest, ARowThatFailsIsNotWrittenAndTheRowsBeforeItStay) {
    // "store" names no lookup column (the rule compares exactly) and no field
    // of the list: the first row fails whole.
    const TImportGrid unknown = Grid({{"Price", "store"}, {"1", "Acme"}, {"2", "Acme"}});
    try {
        WriteImportedRows(Database(), TImportTarget::List, std::string("trip1"), unknown, {1, 2});
        ADD_FAILURE() << "a row was written";
    } catch (const korvel::EKORVELEngineError& error) {
        EXPECT_NE(std::string(error.what()).find("store"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(Query("SELECT * FROM shop").empty());

    // A list whose quantities the engine limits refuses the third row: the
    // two before it stay, nothing of it or after it is written.
    Exec({"DROP TABLE shop",
          "CREATE TABLE shop (ShopID VARCHAR(8), TripID VARCHAR(8), SizeID VARCHAR(8), Price MONEY, Per "
          "MONEY, "
          "Discount MONEY, Quantity INTEGER MAX 100)"});
    const TImportGrid limited =
        Grid({{"Price", "Quantity"}, {"1", "1"}, {"2", "2"}, {"3", "300"}, {"4", "4"}});
    EXPECT_THROW(
        WriteImportedRows(Database(), TImportTarget::List, std::string("trip1"), limited, {1, 2, 3, 4}),
        korvel::EKORVELEngineError);
    EXPECT_EQ(Query("SELECT Price, Per, Discount, Quantity FROM shop ORDER BY Price"),
              (TRow{"1\t1\t0\t1", "2\t2\t0\t2"}));
}

}  // namespace
}  // namespace marketly
