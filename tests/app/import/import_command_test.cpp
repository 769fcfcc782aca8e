// The Import command: the main window's action runs the wizard modally and
// writes its selected rows into the current trip's list (without a trip,
// into a trip "Untitled" made for them), reloading the list; the
// catalogue's entry writes items; a cancelled wizard writes nothing.
#include "app/import/import_command.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWizard>
#include <cstdio>
#include <functional>

#include "app/dialogs/trip_commands.h"
#include "app/frame/main_window.h"
#include "platform/data/date_time.h"
#include "tests/app/import/import_fixture.h"
#include "tests/app/import/workbook_writer.h"

namespace marketly {
namespace {

using TRow = std::vector<std::string>;

class ImportCommandTest : public ImportFixture {
protected:
    // Answers the wizard the command shows: the file, both pages, the rows
    // selected (all of them, as the third page starts, when none are given),
    // Finish (or Cancel).
    void DriveNextWizard(const std::string& fileName, bool finish, std::vector<int> rows = {1, 3}) {
        QTimer::singleShot(0, [fileName, finish, rows] {
            auto* wizard = dynamic_cast<TImportWizard*>(QApplication::activeModalWidget());
            ASSERT_NE(wizard, nullptr);
            wizard->findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(fileName));
            wizard->next();
            wizard->next();
            if (!rows.empty()) wizard->SelectRows(rows);
            wizard->button(finish ? QWizard::FinishButton : QWizard::CancelButton)->click();
        });
    }
};

TEST_F(ImportCommandTest, TheMainWindowsImportFillsTheTripsListMakingATripWhenThereIsNone) {
    const std::string file =
        File("list.csv", "Product,Price,Quantity\nMilk,2.00,1\nEggs,3.00,1\nBread,1.50,2\n");
    const platform::TDateParts day = platform::DecodeDate(CurrentDayNumber());
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", day.year, day.month, day.day);
    struct TCase {
        const char* what;
        bool trip;
        bool finish;
        TRow trips;  // TripID, Trip, TripDate
        TRow rows;   // Product, Price, Quantity, TripID
        QString count;
    };
    const std::vector<TCase> cases = {
        {"cancelled", true, false, {"trip1\tWeekly\t\\N"}, {}, "No. Items 0"},
        {"into the trip",
         true,
         true,
         {"trip1\tWeekly\t\\N"},
         {"Bread\t1.5\t2\ttrip1", "Milk\t2\t1\ttrip1"},
         "No. Items 3"},
        {"no trip, cancelled: no trip made", false, false, {}, {}, "No. Items 0"},
        // An entry without a trip would be in no list: a trip is made for
        // the rows and shown, as the Select command does.
        {"no trip: an Untitled trip of today",
         false,
         true,
         {"new\tUntitled\t" + std::string(today)},
         {"Bread\t1.5\t2\tnew", "Milk\t2\t1\tnew"},
         "No. Items 3"},
    };
    for (const TCase& c : cases) {
        Exec({"DELETE FROM shop", "DELETE FROM trip", "DELETE FROM product"});
        if (c.trip) Exec({"INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('trip1', 'Weekly', TRUE)"});
        TMainWindow window(*pantry_, paths_);
        QList<QAction*> actions = window.findChildren<QAction*>("actImport");
        // The menu entry and the toolbar button share one action.
        ASSERT_EQ(actions.size(), 1);
        DriveNextWizard(file, c.finish);
        actions[0]->trigger();
        // A key made here reads "new", so that the rows can be compared.
        const TRow tripIds = Query("SELECT TripID FROM trip");
        const auto named = [&](std::string line) {
            if (!c.trip && tripIds.size() == 1) {
                for (size_t at = line.find(tripIds[0]); at != std::string::npos; at = line.find(tripIds[0]))
                    line.replace(at, tripIds[0].size(), "new");
            }
            return line;
        };
        TRow trips, rows;
        for (const std::string& line : Query("SELECT TripID, Trip, TripDate FROM trip ORDER BY TripID"))
            trips.push_back(named(line));
        for (const std::string& line :
             Query("SELECT PRODUCT.Product, SHOP.Price, SHOP.Quantity, SHOP.TripID FROM SHOP "
                   "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID) ORDER BY Product"))
            rows.push_back(named(line));
        EXPECT_EQ(trips, c.trips) << c.what;
        EXPECT_EQ(rows, c.rows) << c.what;
        // The list was opened again on the trip: its totals count the new entries.
        EXPECT_EQ(window.HeaderTexts()[0], c.count) << c.what;
        if (!tripIds.empty()) {
            EXPECT_EQ(window.CurrentTripId(), tripIds.front()) << c.what;
        }
    }
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ImportCommandTest, ANameLongerThanItsColumnFindsTheRowItWasStoredAsAgain) {
    Exec({"INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('trip1', 'Weekly', TRUE)"});
    // Each name is longer than its column by a few characters; the cut ends
    // in a blank for the aisle, which the stored name does not keep.
    struct TColumn {
        const char* header;
        std::string name;
        std::string stored;
    };
    const std::string product = std::string(100, 'p');
    const std::vector<TColumn> columns = {
        {"Store", std::string(30, 's') + "tore", std::string(30, 's')},
        {"Brand", std::string(29, 'b') + "Brand", std::string(29, 'b') + "B"},
        {"Aisle", std::string(29, 'a') + " 7", std::string(29, 'a')},
        {"Category", std::string(30, 'c') + "x", std::string(30, 'c')},
        {"Unit", std::string(20, 'u') + "nits", std::string(20, 'u')},
        {"Product", product + "roduce", product},
    };
    std::string header, line;
    for (const TColumn& column : columns) {
        header += std::string(header.empty() ? "" : ",") + column.header;
        line += std::string(line.empty() ? "" : ",") + column.name;
    }
    const std::string file = File("long.csv", header + ",Price\n" + line + ",2\n" + line + ",3\n");

    TMainWindow window(*pantry_, paths_);
    QAction* import = window.findChild<QAction*>("actImport");
    // Imported twice: the second import finds the rows the first one added.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        DriveNextWizard(file, true, {});
        import->trigger();
        for (const TColumn& column : columns) {
            const std::string table = column.header;
            // One row per cut name.
            EXPECT_EQ(Query("SELECT " + table + " FROM " + table), TRow{column.stored}) << table;
            // Every entry names that row.
            EXPECT_EQ(Query("SELECT COUNT(*) FROM SHOP LEFT OUTER JOIN " + table + " ON (SHOP." + table +
                            "ID = " + table + "." + table + "ID) WHERE " + table + "." + table + " = '" +
                            column.stored + "'"),
                      TRow{std::to_string(2 * run)})
                << table;
        }
        EXPECT_EQ(Query("SELECT COUNT(*) FROM SHOP"), TRow{std::to_string(2 * run)});
    }
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ImportCommandTest, EverySheetRowOfAWorkbookIsOneEntry) {
    Exec({"INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('trip1', 'Weekly', TRUE)"});
    // Five sheet rows whose only text cell is the product, one row with a
    // product and a price (a number cell) and a row whose only text
    // is its brand, then an empty row and a second sheet.
    const std::string path = folder_.Path() + "/old.lrx";
    WriteWorkbook(path, {TWorkbookSheet{"List",
                                        {{0, 0, std::string("Milk")},
                                         {1, 0, std::string("Eggs")},
                                         {2, 0, std::string("Bread")},
                                         {3, 0, std::string("Butter")},
                                         {4, 0, std::string("Cheese")},
                                         {5, 0, std::string("Tea")},
                                         {5, 4, 2.5},
                                         {6, 1, std::string("Acme")},
                                         {8, 0, std::string("Jam")}}},
                         TWorkbookSheet{"More", {{0, 0, std::string("Rice")}}}});
    TMainWindow window(*pantry_, paths_);
    DriveNextWizard(path, true, {});
    window.findChild<QAction*>("actImport")->trigger();
    EXPECT_EQ(Query("SELECT PRODUCT.Product, BRAND.Brand FROM SHOP "
                    "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID) "
                    "LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID) ORDER BY Product"),
              (TRow{"\\N\tAcme", "Bread\t\\N", "Butter\t\\N", "Cheese\t\\N", "Eggs\t\\N", "Jam\t\\N",
                    "Milk\t\\N", "Rice\t\\N", "Tea\t\\N"}));
    EXPECT_EQ(window.HeaderTexts()[0], "No. Items 9");
    EXPECT_TRUE(Shown().empty());
}

// The earlier version kept its sizes, prices and quantities in number cells:
// they arrive as the numbers they are, not as the blanks' defaults.
TEST_F(ImportCommandTest, AWorkbooksNumberCellsKeepTheirValues) {
    Exec({"INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('trip1', 'Weekly', TRUE)"});
    const std::string path = folder_.Path() + "/old.lrx";
    // Product, Brand, Size, Unit, Price, Quantity.
    WriteWorkbook(path, {TWorkbookSheet{"List",
                                        {{0, 0, std::string("Milk")},
                                         {0, 2, 12.0},
                                         {0, 3, std::string("oz")},
                                         {0, 4, 2.5},
                                         {0, 5, 3.0},
                                         {1, 0, std::string("Jam")},
                                         {1, 4, 4.99},
                                         {2, 0, std::string("Tea")},
                                         {2, 2, 1.5},
                                         {2, 4, std::string("3.00")},
                                         {2, 5, 2.0}}}});
    TMainWindow window(*pantry_, paths_);
    DriveNextWizard(path, true, {});
    window.findChild<QAction*>("actImport")->trigger();
    EXPECT_EQ(Query("SELECT PRODUCT.Product, SIZE.Size, Price, Quantity, Per FROM SHOP "
                    "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID) "
                    "LEFT OUTER JOIN SIZE ON (SHOP.SizeID = SIZE.SizeID) ORDER BY Product"),
              (TRow{"Jam\t1\t4.99\t1\t4.99", "Milk\t12\t2.5\t3\t0.2083", "Tea\t1.5\t3\t2\t2"}));
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ImportCommandTest, TheCataloguesImportWritesItems) {
    const std::string file = File("items.csv", "Product,Price\nMilk,2\nEggs,3\nBread,4\n");
    DriveNextWizard(file, true);
    EXPECT_EQ(ImportIntoCatalogue(nullptr, Database()), 2);
    EXPECT_EQ(Query("SELECT Price FROM items ORDER BY Price"), (TRow{"2", "4"}));
    EXPECT_TRUE(Query("SELECT * FROM shop").empty());
}

}  // namespace
}  // namespace marketly
