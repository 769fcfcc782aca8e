// The main window on a data folder of its own, offscreen, with the regional
// settings of en_US pinned ("$", "." and "M/d/yyyy") and the prompter
// scripted, and a small shopping trip to start from:
//   Weekly (10/12/2026, the default trip), five entries:
//     E1 Corner (tax 10) / Dairy   / Milk       2.50 x 2, discount 1.00
//     E2 Corner          / Bakery  / Bread      3.00 x 1
//     E3 (store S9, which no row has) / Dairy / Mild cheddar 4.00 x 5
//     E4 Alma (no tax)   / Produce / Apples     0.50 x 1000
//     E5 Alma            / Produce / Eggs       no price, no quantity
//   Party (11/1/2026), one entry E6 Alma / Produce / Plums 1.00 x 3.
#pragma once

#include <QApplication>
#include <QItemSelectionModel>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/core/shared_list_settings.h"
#include "app/frame/main_window.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/prompter.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {

class MainWindowFixture : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        SharedListSettings() = TSharedListSettings();
        PinUsFormatSettings();
    }
    void TearDown() override {
        window_.reset();
        PantryFixture::TearDown();
    }

    // The window's creation on a database component of its own, as the program makes it.
    TMainWindow& Start() {
        window_.reset();
        pantry_.reset();
        pantry_ = std::make_unique<TPantryDatabase>();
        window_ = std::make_unique<TMainWindow>(*pantry_, paths_);
        return *window_;
    }
    // Closes the window through its close sequence and starts it again.
    TMainWindow& Restart() {
        window_->close();
        return Start();
    }

    void MakeTrips() {
        Connect();
        Exec(
            {"INSERT INTO trip (TripID, Trip, TripDate, TripDefault) VALUES ('T0000001', 'Weekly', "
             "'2026-10-12', TRUE)",
             "INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000002', 'Party', '2026-11-01')",
             "INSERT INTO store (StoreID, Store, TaxRate) VALUES ('S0000001', 'Corner', 10)",
             "INSERT INTO store (StoreID, Store) VALUES ('S0000002', 'Alma')",
             "INSERT INTO aisle (AisleID, Aisle) VALUES ('A0000001', 'Dairy')",
             "INSERT INTO aisle (AisleID, Aisle) VALUES ('A0000002', 'Bakery')",
             "INSERT INTO aisle (AisleID, Aisle) VALUES ('A0000003', 'Produce')",
             "INSERT INTO product (ProductID, Product) VALUES ('P0000001', 'Milk')",
             "INSERT INTO product (ProductID, Product) VALUES ('P0000002', 'Bread')",
             "INSERT INTO product (ProductID, Product) VALUES ('P0000003', 'Mild cheddar')",
             "INSERT INTO product (ProductID, Product) VALUES ('P0000004', 'Apples')",
             "INSERT INTO product (ProductID, Product) VALUES ('P0000005', 'Eggs')",
             "INSERT INTO product (ProductID, Product) VALUES ('P0000006', 'Plums')"});
        Exec(EntryStatements());
        pantry_.reset();
    }
    // The six entries.
    static std::vector<std::string> EntryStatements() {
        return {Entry("E1", "T0000001", "S0000001", "A0000001", "P0000001", "2.50", "2", "1.00"),
                Entry("E2", "T0000001", "S0000001", "A0000002", "P0000002", "3.00", "1", "NULL"),
                Entry("E3", "T0000001", "S9", "A0000001", "P0000003", "4.00", "5", "NULL"),
                Entry("E4", "T0000001", "S0000002", "A0000003", "P0000004", "0.50", "1000", "NULL"),
                Entry("E5", "T0000001", "S0000002", "A0000003", "P0000005", "NULL", "NULL", "NULL"),
                Entry("E6", "T0000002", "S0000002", "A0000003", "P0000006", "1.00", "3", "NULL")};
    }
    static std::string Entry(const std::string& id, const char* trip, const char* store, const char* aisle,
                             const char* product, const char* price, const char* quantity,
                             const char* discount) {
        return std::string(
                   "INSERT INTO shop (ShopID, TripID, StoreID, AisleID, ProductID, Price, Quantity, "
                   "Discount) VALUES ('") +
               id + "', '" + trip + "', '" + store + "', '" + aisle + "', '" + product + "', " + price +
               ", " + quantity + ", " + discount + ")";
    }

    // The values of one field over the list's rows, in the order shown.
    std::vector<std::string> Column(const std::string& field) {
        std::vector<std::string> values;
        TDataSetModel& model = window_->Grid().Model();
        const int column = model.ColumnOf(window_->ShopQuery().FindField(field));
        for (int row = 0; row < model.rowCount(); ++row) {
            if (column >= 0) {
                values.push_back(model.CellText(row, column));
            } else {
                model.GotoRow(row);
                values.push_back(window_->ShopQuery().FieldByName(field).DisplayText());
            }
        }
        return values;
    }
    // Adds the rows of these entries to the grid's selection, in this order.
    void SelectEntries(const std::vector<std::string>& shopIds) {
        TDataGrid& grid = window_->Grid();
        for (const std::string& id : shopIds) {
            ASSERT_TRUE(window_->LocateEntry(id)) << id;
            grid.selectionModel()->select(grid.model()->index(grid.Model().CurrentRow(), 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The texts the prompter showed, oldest first.
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const TPrompter::TShown& shown : Prompter().Shown()) texts.push_back(shown.text.toStdString());
        return texts;
    }
    enum class TKind { kText, kInteger, kMoney };
    // One column of a statement's rows as text ("null" for a null value), money with two decimals.
    std::vector<std::string> Rows(const std::string& sql, const std::string& field,
                                  TKind kind = TKind::kText) {
        std::vector<std::string> values;
        ForEachRow(sql, [&](platform::TDataSet& row) {
            const platform::TField& value = row.FieldByName(field);
            char money[32];
            if (value.IsNull()) {
                values.push_back("null");
            } else if (kind == TKind::kInteger) {
                values.push_back(std::to_string(value.AsInteger()));
            } else if (kind == TKind::kMoney) {
                std::snprintf(money, sizeof money, "%.2f", value.AsFloat());
                values.push_back(money);
            } else {
                values.push_back(value.AsString());
            }
        });
        return values;
    }

    static std::string ReadFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }

    std::unique_ptr<TMainWindow> window_;
};

}  // namespace marketly
