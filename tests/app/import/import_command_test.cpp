// The Import command: the main window's action runs the wizard modally and
// writes its selected rows into the current trip's list (or, without a
// trip, as entries of none), reloading the list; the catalogue's entry
// writes items; a cancelled wizard writes nothing.
#include "app/import/import_command.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <functional>

#include "app/frame/main_window.h"
#include "tests/app/import/import_fixture.h"

namespace marketly {
namespace {

using TRow = std::vector<std::string>;

class ImportCommandTest : public ImportFixture {
protected:
    // Answers the wizard the command shows: the file, both pages, rows 1
    // and 3 selected, Finish (or Cancel).
    void DriveNextWizard(const std::string& fileName, bool finish) {
        QTimer::singleShot(0, [fileName, finish] {
            auto* wizard = dynamic_cast<TImportWizard*>(QApplication::activeModalWidget());
            ASSERT_NE(wizard, nullptr);
            wizard->findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(fileName));
            wizard->next();
            wizard->next();
            wizard->SelectRows({1, 3});
            if (finish) {
                wizard->accept();
            } else {
                wizard->reject();
            }
        });
    }
};

TEST_F(ImportCommandTest, TheMainWindowsImportFillsTheTripsListOrEntriesOfNoTrip) {
    const std::string file =
        File("list.csv", "Product,Price,Quantity\nMilk,2.00,1\nEggs,3.00,1\nBread,1.50,2\n");
    struct TCase {
        const char* what;
        bool trip;
        bool finish;
        TRow rows;
        QString count;
    };
    const std::vector<TCase> cases = {
        {"cancelled", true, false, {}, "No. Items 0"},
        {"into the trip", true, true, {"Bread\t1.5\t2\ttrip1", "Milk\t2\t1\ttrip1"}, "No. Items 3"},
        {"no trip: entries of none", false, true, {"Bread\t1.5\t2\t\\N", "Milk\t2\t1\t\\N"}, "No. Items 0"},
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
        EXPECT_EQ(Query("SELECT PRODUCT.Product, SHOP.Price, SHOP.Quantity, SHOP.TripID FROM SHOP "
                        "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID) ORDER BY Product"),
                  c.rows)
            << c.what;
        // The list was opened again: its totals count the new entries.
        EXPECT_EQ(window.HeaderTexts()[0], c.count) << c.what;
    }
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ImportCommandTest, TheCataloguesImportWritesItems) {
    const std::string file = File("items.csv", "Product,Price\nMilk,2\nEggs,3\nBread,4\n");
    DriveNextWizard(file, true);
    EXPECT_EQ(ImportIntoCatalogue(nullptr, Directory()), 2);
    EXPECT_EQ(Query("SELECT Price FROM items ORDER BY Price"), (TRow{"2", "4"}));
    EXPECT_TRUE(Query("SELECT * FROM shop").empty());
}

}  // namespace
}  // namespace marketly
