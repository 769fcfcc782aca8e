// A list exported as text and imported into a new trip through the main
// window's own commands, as a person would do it: Export, New Trip, Import.
// What the export writes, the import reads back whole: the tab between the
// columns, the export's titles, and the amounts in the regional settings'
// currency layout with their thousands separators.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/import/import_wizard.h"
#include "app/widgets/db_edit.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "tests/app/frame/main_window_fixture.h"

namespace marketly {
namespace {

using TLines = std::vector<std::string>;

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

class ImportRoundTripTest : public MainWindowFixture {
protected:
    void Trigger(const char* action) { window_->findChild<QAction*>(action)->trigger(); }

    // The entries of a trip with their names, ordered by product.
    TLines Entries(const std::string& tripId) {
        return RunStatement(Directory(),
                            "SELECT PRODUCT.Product, STORE.Store, AISLE.Aisle, Price, Quantity, Discount "
                            "FROM SHOP LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID) "
                            "LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID) "
                            "LEFT OUTER JOIN AISLE ON (SHOP.AisleID = AISLE.AisleID) "
                            "WHERE SHOP.TripID = '" +
                                tripId + "' ORDER BY Product");
    }

    // Answers the import wizard: the file typed on the first page, Next,
    // Next, Finish; what the second and third pages showed is kept.
    void DriveWizard(const std::string& file) {
        WhenModal([this, file](QWidget& modal) {
            auto* wizard = dynamic_cast<TImportWizard*>(&modal);
            if (wizard == nullptr) {
                ADD_FAILURE() << "the modal window is not the import wizard";
                modal.close();
                return;
            }
            QTest::keyClicks(wizard->findChild<QLineEdit*>("edtFileName"), QString::fromStdString(file));
            Click(wizard->button(QWizard::NextButton));
            dataPage_ = wizard->currentId();
            const auto* tab = wizard->findChild<QCheckBox*>("chkTabDelimiter");
            tabChosen_ = tab != nullptr && tab->isChecked();
            importHeaders_ = wizard->ImportGrid().Row(0);
            Click(wizard->button(QWizard::NextButton));
            fieldsPage_ = wizard->currentId();
            finalHeaders_ = wizard->FinalGrid().Row(0);
            Click(wizard->button(QWizard::FinishButton));
            if (wizard->isVisible()) {
                // A question Finish asked, answered No by the scripted prompter.
                ADD_FAILURE() << "Finish did not close the wizard";
                wizard->reject();
            }
        });
    }

    int dataPage_ = -1, fieldsPage_ = -1;
    bool tabChosen_ = false;
    TLines importHeaders_, finalHeaders_;
};

TEST_F(ImportRoundTripTest, AnExportedListImportedIntoANewTripCarriesItsEntriesWhole) {
    struct TLocale {
        const char* what;
        std::string currency;
        uint8_t format, negativeFormat;
        char decimal, thousands;
        const char* bread;  // the exported price of Bread
    };
    const TLocale locales[] = {
        {"en-US", "$", 0, 0, '.', ',', "$1,234.50"},
        {"a euro after the number", "\x80", 3, 8, ',', '.', "1.234,50 \xE2\x82\xAC"},
    };
    MakeTrips();
    Connect();
    Exec({"UPDATE shop SET Price = 1234.50 WHERE ShopID = 'E2'"});
    pantry_.reset();
    for (const TLocale& locale : locales) {
        SCOPED_TRACE(locale.what);
        platform::TFormatSettings settings = platform::FormatSettings();
        settings.CurrencyString = locale.currency;
        settings.CurrencyFormat = locale.format;
        settings.NegCurrFormat = locale.negativeFormat;
        settings.DecimalSeparator = locale.decimal;
        settings.ThousandSeparator = locale.thousands;
        const platform::TScopedFormatSettings pinned(settings);
        Start();
        Prompter().Reset();

        const std::string file = folder_ / (std::string("list-") + std::to_string(locale.format) + ".txt");
        Prompter().QueueFileName(QString::fromStdString(file));
        Trigger("actExport");
        Prompter().Reset();
        ASSERT_NE(ReadFile(file).find(std::string("\t") + locale.bread + "\t"), std::string::npos)
            << ReadFile(file);

        const std::string tripName = std::string("Imported ") + std::to_string(locale.format);
        WhenModal([&tripName](QWidget& editor) {
            QTest::keyClicks(editor.findChild<TDBEdit*>(QStringLiteral("edtTrip")),
                             QString::fromStdString(tripName));
            Click(editor.findChild<QPushButton*>(QStringLiteral("btnOK")));
        });
        Trigger("actNewTrip");
        const TLines trip =
            RunStatement(Directory(), "SELECT TripID FROM trip WHERE Trip = '" + tripName + "'");
        ASSERT_EQ(trip.size(), 1u);
        ASSERT_EQ(window_->windowTitle().toStdString(), "Marketly - " + tripName);

        DriveWizard(file);
        Trigger("actImport");
        EXPECT_EQ(dataPage_, TImportWizard::kDataPage);
        EXPECT_TRUE(tabChosen_);
        EXPECT_EQ(importHeaders_, (TLines{"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit",
                                          "Price", "Per Unit", "Discount", "Qty", "Total"}));
        EXPECT_EQ(fieldsPage_, TImportWizard::kFieldsPage);
        EXPECT_EQ(finalHeaders_, (TLines{"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit",
                                         "Price", "Per Unit", "Discount", "Quantity"}));
        EXPECT_EQ(Shown(), TLines{});

        // The entries of the exported trip, with the import's rules for
        // blank cells: Eggs had no price and no quantity (0.00 and 1), and a
        // discount left blank is 0.
        EXPECT_EQ(Entries(trip[0]),
                  (TLines{"Apples\tAlma\tProduce\t0.5\t1000\t0", "Bread\tCorner\tBakery\t1234.5\t1\t0",
                          "Eggs\tAlma\tProduce\t0\t1\t0", "Mild cheddar\t\\N\tDairy\t4\t5\t0",
                          "Milk\tCorner\tDairy\t2.5\t2\t1"}));
        EXPECT_EQ(window_->HeaderTexts()[0], "No. Items 1009");
    }
}

}  // namespace
}  // namespace marketly
