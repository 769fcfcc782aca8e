// A data folder with a small pantry for the window tests: four stores (one
// without a tax rate), sizes below and above one, a trip "Weekly" with three
// entries and a catalogue of six items (one without a price). Money, numbers
// and dates in the settings' US form. Modal windows are answered by scripts
// that run once the window shows.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/shared_list_settings.h"
#include "app/widgets/prompter.h"
#include "platform/data/currency.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {

class WindowsFixture : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        SharedListSettings() = TSharedListSettings();
        PinUsFormatSettings();
        Connect();
        Exec({
            "INSERT INTO STORE VALUES ('S1', 'Alma', 5.0)",
            "INSERT INTO STORE VALUES ('S2', 'Bravo', 7.5)",
            "INSERT INTO STORE (StoreID, Store) VALUES ('S3', 'Corner')",
            "INSERT INTO STORE VALUES ('S4', 'Deli', 0)",
            "INSERT INTO SIZE VALUES ('Z1', 1)",
            "INSERT INTO SIZE VALUES ('Z2', 0.25)",
            "INSERT INTO SIZE VALUES ('Z3', 0.6)",
            "INSERT INTO SIZE VALUES ('Z4', 16)",
            "INSERT INTO BRAND VALUES ('B1', 'Acme')",
            "INSERT INTO BRAND VALUES ('B2', 'Best')",
            "INSERT INTO PRODUCT VALUES ('P1', 'Milk')",
            "INSERT INTO PRODUCT VALUES ('P2', 'Bread')",
            "INSERT INTO PRODUCT VALUES ('P3', 'Eggs')",
            "INSERT INTO PRODUCT VALUES ('P4', 'Mild cheddar')",
            "INSERT INTO PRODUCT VALUES ('P5', 'Apples')",
            "INSERT INTO PRODUCT VALUES ('P6', 'Butter')",
            "INSERT INTO AISLE VALUES ('A1', 'Dairy')",
            "INSERT INTO CATEGORY VALUES ('C1', 'Food')",
            "INSERT INTO UNIT VALUES ('U1', 'oz')",
            "INSERT INTO TRIP (TripID, Trip) VALUES ('T1', 'Weekly')",
            "INSERT INTO SHOP (ShopID, TripID, StoreID, ProductID, BrandID, SizeID, Price, Per, Discount, "
            "Quantity) "
            "VALUES ('E1', 'T1', 'S1', 'P1', 'B1', 'Z1', 3.00, 3.00, 1.00, 2)",
            "INSERT INTO SHOP (ShopID, TripID, StoreID, ProductID, BrandID, SizeID, Price, Per, Discount, "
            "Quantity) "
            "VALUES ('E2', 'T1', 'S2', 'P2', 'B2', 'Z4', 4.00, 0.25, 0, 1)",
            "INSERT INTO SHOP (ShopID, TripID, StoreID, ProductID, BrandID, Price, Discount, Quantity) "
            "VALUES ('E3', 'T1', 'S3', 'P3', 'B1', 2.50, 0, 4)",
            "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, SizeID, Price, Per, Discount, Quantity) "
            "VALUES ('I1', 'S1', 'P1', 'B1', 'Z1', 1.25, 1.25, 0, 2)",
            "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, Price, Discount, Quantity) "
            "VALUES ('I2', 'S2', 'P2', 'B2', 2.50, 0, 1)",
            "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, Price, Discount, Quantity) "
            "VALUES ('I3', 'S1', 'P3', 'B1', 3.10, 0.10, 3)",
            "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, Discount) "
            "VALUES ('I4', 'S3', 'P4', 'B2', 0)",
            "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, Price, Discount, Quantity) "
            "VALUES ('I5', 'S4', 'P5', 'B1', 0.99, 0, 6)",
            "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, Price, Discount, Quantity) "
            "VALUES ('I6', 'S2', 'P6', 'B2', 4.40, 0, 1)",
        });
    }
    // One money value of a row (nothing for null), read through SQL.
    std::optional<platform::Currency> Money(const std::string& table, const std::string& keyColumn,
                                            const std::string& key, const std::string& column) {
        std::optional<platform::Currency> value;
        ForEachRow("SELECT " + column + " FROM " + table + " WHERE " + keyColumn + " = '" + key + "'",
                   [&](platform::TDataSet& row) {
                       const platform::TField& field = row.FieldByName(column);
                       if (!value && !field.IsNull()) value = field.AsCurrency();
                   });
        return value;
    }
    // One text of a row ("" for null, "<no row>" without the row).
    std::string Text(const std::string& table, const std::string& keyColumn, const std::string& key,
                     const std::string& column) {
        std::optional<std::string> value;
        ForEachRow("SELECT " + column + " FROM " + table + " WHERE " + keyColumn + " = '" + key + "'",
                   [&](platform::TDataSet& row) {
                       if (!value) value = row.FieldByName(column).AsString();
                   });
        return value.value_or("<no row>");
    }
    int Count(const std::string& sqlFromWhere) {
        int count = -1;
        ForEachRow("SELECT COUNT(*) AS N " + sqlFromWhere, [&](platform::TDataSet& row) {
            count = static_cast<int>(row.FieldByName("N").AsInteger());
        });
        return count;
    }

    // Runs the script on the next modal window once it shows (nothing when none shows).
    static void WhenModal(std::function<void(QWidget&)> script) {
        QTimer::singleShot(0, [script = std::move(script)] {
            if (QWidget* window = QApplication::activeModalWidget()) script(*window);
        });
    }

    std::vector<QString> Shown() const {
        std::vector<QString> texts;
        for (const TPrompter::TShown& shown : Prompter().Shown()) texts.push_back(shown.text);
        return texts;
    }
};

}  // namespace marketly
