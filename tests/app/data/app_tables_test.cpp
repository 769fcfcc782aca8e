/*
 * Checks the tables made when the application connects to its data folder. Describe reads a
 * table's real structure back through an engine cursor and writes it as one line of text, which
 * the first test compares with the expected layout. The others connect again over existing data,
 * rebuild a table that was deleted, and insert keys that differ only in case or repeat.
 * PantryFixture supplies the connection, the folder and the SQL helpers.
 */
#include "app/data/app_tables.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/field_types.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

using namespace korvel;

// "Name type" per column, then each index: "primary(...)" or its name and
// key columns, with "unique" and "nocase" where they apply.
std::string Describe(TDataDirectory& database, const std::string& table) {
    TDataCursor cursor(database);
    cursor.SetTableName(table);
    cursor.Options().ReadOnly = true;
    cursor.OpenCursor();
    std::string text;
    // Cursor fields are numbered from 1, so the count itself is the last valid number.
    for (int32_t n = 1; n <= cursor.GetCursorFieldCount(); ++n) {
        const TFieldDescriptorBlock& field = cursor.Fields().GetCursorFieldDef(n);
        text += (n > 1 ? ", " : "") + field.Name() + " ";
        switch (field.Type()) {
            case kFieldTypeString:
                text += "s" + std::to_string(field.Size());
                break;
            case kFieldTypeFloat:
                // Money is no type of its own here but a subtype of float.
                text += field.Subtype() == kSubtypeMoney ? "money" : "float";
                break;
            case kFieldTypeDate:
                text += "date";
                break;
            case kFieldTypeBoolean:
                text += "bool";
                break;
            case kFieldTypeInteger:
                // An integer with a subtype shows as "int?", so it cannot pass for the plain
                // integer the tests expect.
                text += field.Subtype() == 0 ? "int" : "int?";
                break;
            default:
                text += "type " + std::to_string(field.Type());
        }
    }
    // The index count leaves out the primary, which stands at 0; hence the loop runs up to and
    // including the count.
    for (int32_t i = 0; i <= cursor.Navigation().GetIndexCount();
         ++i) {  // the primary, then the secondary ones
        const TIndexDescriptor& index = cursor.Table()->IndexFile().GetIndexDescriptor(i);
        text += "; " + (i == 0 ? std::string("primary") : index.Name()) + "(";
        for (uint32_t k = 1; k <= index.KeyFieldCount(); ++k) {
            // The index stores field numbers of the table, not of the cursor, so the name is
            // looked up among the table's fields.
            text += (k > 1 ? "," : "") + cursor.Fields().GetTableFieldDef(index.FieldNumber(k)).Name();
        }
        text += ")";
        if (index.Unique()) text += " unique";
        if (index.CaseInsensitive()) text += " nocase";
    }
    cursor.CloseCursor(false);
    return text;
}

using AppTablesTest = PantryFixture;

TEST_F(AppTablesTest, AFirstConnectionMakesTheTenTablesWithTheirColumnsAndIndexes) {
    Connect();
    // The columns that shop and items share; they differ only in the keys put in front.
    const std::string entry =
        "StoreID s8, AisleID s8, CategoryID s8, ProductID s8, BrandID s8, SizeID s8, UnitID s8, Price money, "
        "Per money, Discount money, Quantity int";
    // No index here is nocase, the primary ones included: keys that differ only in case must stay
    // apart.
    const std::pair<const char*, std::string> expected[] = {
        {"trip",
         "TripID s8, Trip s50, TripDate date, TripTotal money, TripDefault bool; primary(TripID) unique"},
        {"shop", "ShopID s8, TripID s8, " + entry + "; primary(ShopID) unique; TripID(TripID)"},
        {"items", "ItemID s8, " + entry + "; primary(ItemID) unique"},
        {"store", "StoreID s8, Store s30, TaxRate float; primary(StoreID) unique; Store(Store)"},
        {"aisle", "AisleID s8, Aisle s30; primary(AisleID) unique; Aisle(Aisle)"},
        {"category", "CategoryID s8, Category s30; primary(CategoryID) unique; Category(Category)"},
        {"product", "ProductID s8, Product s100; primary(ProductID) unique; Product(Product)"},
        {"brand", "BrandID s8, Brand s30; primary(BrandID) unique; Brand(Brand)"},
        {"size", "SizeID s8, Size float; primary(SizeID) unique; Size(Size)"},
        {"unit", "UnitID s8, Unit s20; primary(UnitID) unique; Unit(Unit)"},
    };
    // The loop below looks only at the names listed here, so a table too many would show only in
    // this count.
    ASSERT_EQ(ApplicationTableNames().size(), std::size(expected));
    for (const auto& [table, description] : expected) {
        EXPECT_EQ(Describe(Directory(), table), description) << table;
        EXPECT_TRUE(std::filesystem::exists(paths_.DataDir + table + ".dat")) << table;
        EXPECT_TRUE(std::filesystem::exists(paths_.DataDir + table + ".idx")) << table;
    }
}

TEST_F(AppTablesTest, ALaterConnectionLeavesTheTablesItFindsAndMakesOnlyMissingOnes) {
    Connect();
    // One row in a table that stays and one in a table about to be deleted, to tell keeping from
    // making anew.
    Exec({"INSERT INTO trip (TripID, Trip) VALUES ('T0000001', 'Weekly')",
          "INSERT INTO unit (UnitID, Unit) VALUES ('U0000001', 'oz')"});
    {
        // The block ends the cursor's life before the table is made again.
        TDataCursor unit(Directory());
        unit.SetTableName("unit");
        unit.DeleteTable();
    }
    // The result names just the tables made by this call, so a second call straight after returns
    // none.
    EXPECT_EQ(CreateMissingTables(Database()), std::vector<std::string>{"unit"});
    EXPECT_TRUE(CreateMissingTables(Database()).empty());

    Connect();  // a new start on the same folder
    std::vector<std::string> trips;
    ForEachRow("SELECT Trip FROM trip",
               [&](platform::TDataSet& row) { trips.push_back(row.FieldByName("Trip").AsString()); });
    EXPECT_EQ(trips, std::vector<std::string>{"Weekly"});
    int units = 0;
    ForEachRow("SELECT * FROM unit", [&](platform::TDataSet&) { ++units; });
    // The unit table is back but empty: its old row went with the deleted table.
    EXPECT_EQ(units, 0);
}

TEST_F(AppTablesTest, KeysDifferingOnlyInCaseAreDifferentKeysAndAKeyIsStoredOnce) {
    Connect();
    Exec({"INSERT INTO store (StoreID, Store) VALUES ('abcdefgh', 'One')",
          "INSERT INTO store (StoreID, Store) VALUES ('ABCDEFGH', 'Two')"});
    // The third insert repeats the first key exactly, and the engine refuses it with an exception.
    EXPECT_THROW(Exec({"INSERT INTO store (StoreID, Store) VALUES ('abcdefgh', 'Three')"}),
                 EKORVELEngineError);
    std::vector<std::string> stores;
    ForEachRow("SELECT Store FROM store WHERE StoreID = 'abcdefgh'",
               [&](platform::TDataSet& row) { stores.push_back(row.FieldByName("Store").AsString()); });
    // The lookup tells case apart as well: it finds One but not Two, and the refused row left
    // nothing behind.
    EXPECT_EQ(stores, std::vector<std::string>{"One"});
}

}  // namespace
}  // namespace marketly
