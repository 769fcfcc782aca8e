// The entry and item editors against real tables, offscreen: the discount
// percent, the per-unit price, the total, the lookup names typed that no row
// has, the defaults at OK, and the caller's post.
#include "app/editors/entry_editor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/lookups/lookup_edit_window.h"
#include "app/lookups/lookup_list_window.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/db_edit.h"
#include "app/widgets/db_rich_label.h"
#include "app/widgets/db_spin_edit.h"
#include "app/widgets/lookup_combo.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {
namespace {

using platform::Currency;

Currency Amount(double value) { return Currency::FromDouble(value); }

class EntryEditorTest : public WindowsFixture {
protected:
    std::unique_ptr<TEntryEditor> Open(const std::string& key, TEditorKind kind = TEditorKind::Entry) {
        auto editor = std::make_unique<TEntryEditor>(kind);
        editor->OpenTables();
        EXPECT_TRUE(editor->EditRow(key));
        editor->ShowPerUnitPrice();
        editor->show();
        QApplication::setActiveWindow(editor.get());
        return editor;
    }
    // Types the text into the edit in place of what it shows.
    static void Type(QLineEdit& edit, const QString& text) {
        edit.setFocus();
        edit.selectAll();
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClicks(&edit, text);
    }
    // Moves the focus to the OK button, which leaves the edit that had it.
    static void Leave(TEntryEditor& editor) { editor.OkButton().setFocus(); }
    // Clicks OK and, as the caller does, posts on an accepted result.
    static void Ok(TEntryEditor& editor) {
        QTest::mouseClick(&editor.OkButton(), Qt::LeftButton);
        editor.Finish(editor.result() == QDialog::Accepted);
    }
};

TEST_F(EntryEditorTest, ThePercentShowsTheDiscountAndOnlyATypedPercentChangesIt) {
    struct Case {
        double price, discount;
        QString typed;  // empty: no percent typed
        QString shownAtOpen, shownAfterLeavingPrice;
        double stored;
    };
    const Case cases[] = {
        // The shown percent is rounded; leaving the price edit does not write it back.
        {3.00, 1.00, "", "33.33", "33.33", 1.00},
        {4.00, 0, "25", "0.00", "25.00", 1.00},
        {2.00, 0.50, "12.5", "25.00", "12.50", 0.25},
        {0, 0, "50", "0.00", "0.00", 0},
        // Ten times the price: the percent shows with its separator and nothing fails.
        {10.00, 100.00, "", "1,000.00", "1,000.00", 100.00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownAtOpen.toStdString() + " " + c.typed.toStdString());
        Prompter().Reset();
        Exec({"UPDATE SHOP SET Price = " + std::to_string(c.price) +
              ", Discount = " + std::to_string(c.discount) + " WHERE ShopID = 'E1'"});
        auto editor = Open("E1");
        EXPECT_EQ(editor->PercentEdit().text(), c.shownAtOpen);
        if (!c.typed.isEmpty()) Type(editor->PercentEdit(), c.typed);
        editor->PriceEdit().setFocus();
        Leave(*editor);
        EXPECT_EQ(editor->PercentEdit().text(), c.shownAfterLeavingPrice);
        Ok(*editor);
        EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Discount"), Amount(c.stored));
        EXPECT_TRUE(Shown().empty());
    }
}

TEST_F(EntryEditorTest, APercentThatIsNoNumberOrAboveAHundredIsRefusedWhenLeftAndTheDiscountKept) {
    struct Case {
        QString typed;
        double stored;  // the discount of the last text that was a percent
        QString shown;
    };
    const Case cases[] = {{"abc", 1.00, "33.33"}, {"150", 0.45, "15.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Prompter().Reset();
        auto editor = Open("E1");
        Type(editor->PercentEdit(), c.typed);
        EXPECT_TRUE(Shown().empty());  // nothing while typing
        Leave(*editor);
        EXPECT_EQ(Shown().size(), 1u);
        EXPECT_EQ(editor->PercentEdit().text(), c.shown);
        Ok(*editor);
        EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Discount"), Amount(c.stored));
    }
}

TEST_F(EntryEditorTest, ThePerUnitPriceDividesByTheSizeAlsoBelowOne) {
    struct Case {
        QString size;  // typed into the size combo; empty clears it
        double price;
        QString label;
        double per;
    };
    const Case cases[] = {
        {"0.25", 3.00, "Per Unit Price NA", 12.00},   {"0.5", 3.00, "Per Unit Price NA", 6.00},
        {"0.6", 3.00, "Per Unit Price $5.00", 5.00},  {"0.6", 1.00, "Per Unit Price $1.67", 1.6667},
        {"16", 3.00, "Per Unit Price $0.19", 0.1875}, {"1", 3.00, "Per Unit Price $3.00", 3.00},
        {"", 3.00, "Per Unit Price NA", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.toStdString());
        Exec({"UPDATE SHOP SET Price = " + std::to_string(c.price) + " WHERE ShopID = 'E1'"});
        auto editor = Open("E1");
        Type(*editor->Combo(TLookupKind::Size).lineEdit(), c.size);
        Leave(*editor);
        EXPECT_EQ(editor->PerUnitLabel().text(), c.label);
        Ok(*editor);
        EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Per"), Amount(c.per));
    }
}

TEST_F(EntryEditorTest, TheTotalTakesTheStoresTaxAfterTheDiscountAndShowsAnUnknownStoreEmpty) {
    struct Case {
        std::string storeId;
        QString store, total;
    };
    const Case cases[] = {
        {"S1", "Alma", "Total  $5.25"},    // (2 × 3.00 − 1.00) × 1.05
        {"S3", "Corner", "Total  $5.00"},  // no tax rate
        {"S9", "", "Total  $5.00"},        // a key no store row has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storeId);
        Exec({"UPDATE SHOP SET StoreID = '" + c.storeId + "' WHERE ShopID = 'E1'"});
        auto editor = Open("E1");
        EXPECT_EQ(editor->Combo(TLookupKind::Store).currentText(), c.store);
        EXPECT_EQ(editor->TotalLabel().text(), c.total);
        editor->Finish(false);
    }
}

TEST_F(EntryEditorTest, BlanksAtOkStoreQuantityOnePriceAndDiscountZero) {
    auto editor = Open("E1");
    Type(editor->QuantityEdit(), "");
    Type(editor->PriceEdit(), "");
    Type(editor->DiscountEdit(), "");
    Ok(*editor);
    EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Price"), Amount(0));
    EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Discount"), Amount(0));
    EXPECT_EQ(Count("FROM SHOP WHERE ShopID = 'E1' AND Quantity = 1"), 1);
    EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Per"), Amount(0));
}

TEST_F(EntryEditorTest, TheWindowNeverPostsItsCallerDoes) {
    auto editor = Open("E1");
    Type(editor->PriceEdit(), "5.00");
    QTest::mouseClick(&editor->OkButton(), Qt::LeftButton);
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(editor->EditTable().State(), platform::dsEdit);
    EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Price"), Amount(3.00));
    editor->Finish(true);
    EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Price"), Amount(5.00));
    EXPECT_EQ(Money("SHOP", "ShopID", "E1", "Per"), Amount(5.00));
}

TEST_F(EntryEditorTest, AStoreTypedThatNoRowHasIsAddedWithoutTaxAndStaysWhenTheEditIsCancelled) {
    auto editor = Open("E1");
    TLookupCombo& store = editor->Combo(TLookupKind::Store);
    Type(*store.lineEdit(), "Zed Mart");
    Leave(*editor);
    const std::string key = editor->EditTable().FieldByName("StoreID").AsString();
    EXPECT_EQ(key.size(), 8u);
    EXPECT_EQ(Text("STORE", "StoreID", key, "Store"), "Zed Mart");
    EXPECT_EQ(Money("STORE", "StoreID", key, "TaxRate"), std::nullopt);
    EXPECT_EQ(store.currentText(), "Zed Mart");
    // A name of the list in another case is that row, not a new one.
    Type(*store.lineEdit(), "bravo");
    Leave(*editor);
    EXPECT_EQ(editor->EditTable().FieldByName("StoreID").AsString(), "S2");
    EXPECT_EQ(Count("FROM STORE"), 5);

    QTest::mouseClick(editor->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    editor->Finish(editor->result() == QDialog::Accepted);
    EXPECT_EQ(Text("SHOP", "ShopID", "E1", "StoreID"), "S1");
    EXPECT_EQ(Text("STORE", "StoreID", key, "Store"), "Zed Mart");
}

TEST_F(EntryEditorTest, ASizeTypedMustBeANumberOtherThanZero) {
    struct Case {
        QString typed;
        bool added;
        double size;  // of the size added
        QString perUnit;
    };
    // The sizes 0.25 and 1 are listed: a number typed is never completed to one of them.
    const Case cases[] = {{"0", false, 0, {}},
                          {"abc", false, 0, {}},
                          {"1.5", true, 1.5, "Per Unit Price $2.00"},
                          {"0.2", true, 0.2, "Per Unit Price NA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Prompter().Reset();
        auto editor = Open("E1");
        const int sizes = Count("FROM SIZE");
        Type(*editor->Combo(TLookupKind::Size).lineEdit(), c.typed);
        Leave(*editor);
        const std::string sizeId = editor->EditTable().FieldByName("SizeID").AsString();
        if (c.added) {
            EXPECT_EQ(Count("FROM SIZE"), sizes + 1);
            EXPECT_EQ(Money("SIZE", "SizeID", sizeId, "Size"), Amount(c.size));
            EXPECT_EQ(editor->PerUnitLabel().text(), c.perUnit);
            EXPECT_TRUE(Shown().empty());
        } else {
            EXPECT_EQ(Count("FROM SIZE"), sizes);
            EXPECT_EQ(sizeId, "Z1");
            EXPECT_EQ(editor->Combo(TLookupKind::Size).currentText(), "1");
            EXPECT_EQ(Shown(),
                      std::vector<QString>{"'" + c.typed + "' is not a size.  Type a number other than 0."});
        }
        editor->Finish(false);
    }
}

TEST_F(EntryEditorTest, TheItemEditorMakesANewItemWithItsDefaults) {
    WhenModal([this](QWidget& window) {
        auto& editor = static_cast<TEntryEditor&>(window);
        EXPECT_EQ(editor.windowTitle(), "New Item");
        EXPECT_EQ(editor.QuantityEdit().text(), "1");
        EXPECT_EQ(editor.PercentEdit().text(), "0.00");
        EXPECT_EQ(editor.OkButton().text(), "OK");
        Type(*editor.Combo(TLookupKind::Product).lineEdit(), "Butter");
        Type(editor.PriceEdit(), "2.40");
        Type(*editor.Combo(TLookupKind::Size).lineEdit(), "16");
        QTest::mouseClick(&editor.OkButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(RunEntryEditor(TEditorKind::Item, "", nullptr));
    EXPECT_EQ(Count("FROM ITEMS"), 7);
    EXPECT_EQ(Count("FROM ITEMS WHERE ProductID = 'P6' AND SizeID = 'Z4' AND Price = 2.40 AND Per = 0.15 AND "
                    "Discount = 0 AND Quantity = 1"),
              1);

    // Cancel adds nothing.
    WhenModal([](QWidget& window) { static_cast<QDialog&>(window).reject(); });
    EXPECT_FALSE(RunEntryEditor(TEditorKind::Item, "", nullptr));
    EXPECT_EQ(Count("FROM ITEMS"), 7);
}

TEST_F(EntryEditorTest, AnEditButtonOpensTheListOnTheEntrysRowAndTheComboSeesItsChanges) {
    auto editor = Open("E1");
    std::string shownStore;
    WhenModal([&](QWidget&) {
        TLookupListWindow* list = editor->ListWindow();
        ASSERT_NE(list, nullptr);
        shownStore = list->Query().FieldByName("Store").AsString();
        // A change made there meanwhile (here by another statement) shows in the combo afterwards.
        Exec({"UPDATE STORE SET Store = 'Alma Nord' WHERE StoreID = 'S1'"});
        list->accept();
    });
    QTest::mouseClick(editor->findChild<QToolButton*>("btnEditStore"), Qt::LeftButton);
    EXPECT_EQ(shownStore, "Alma");
    EXPECT_EQ(editor->Combo(TLookupKind::Store).currentText(), "Alma Nord");
    EXPECT_EQ(editor->TotalLabel().text(), "Total  $5.25");
    editor->Finish(false);
}

// A lookup list opened and closed without a change leaves the edited row unmodified, whichever
// edit button opened it, and the total as it was.
TEST_F(EntryEditorTest, ALookupListClosedWithoutAChangeLeavesTheRowUnmodified) {
    auto editor = Open("E1");
    ASSERT_FALSE(editor->EditTable().Modified());
    const QString total = editor->TotalLabel().text();
    for (const char* button : {"btnEditStore", "btnEditAisle", "btnEditCategory", "btnEditProduct",
                               "btnEditBrand", "btnEditSize", "btnEditUnit"}) {
        SCOPED_TRACE(button);
        WhenModal([&](QWidget&) {
            ASSERT_NE(editor->ListWindow(), nullptr);
            editor->ListWindow()->accept();
        });
        QTest::mouseClick(editor->findChild<QToolButton*>(button), Qt::LeftButton);
        EXPECT_FALSE(editor->EditTable().Modified());
        EXPECT_EQ(editor->TotalLabel().text(), total);
    }
    editor->Finish(false);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(EntryEditorTest, TheTotalAndThePerUnitPriceFollowALookupChangedThroughItsEditButton) {
    struct TCase {
        const char* what;
        const char* button;  // the edit button beside the combo
        QString price;       // typed into the price first (left in the edit) when not empty
        QString typed;       // typed over the lookup row's value in its edit window
        QString total;       // shown after the list closes
        QString perUnit;
    };
    // E1: 2 × $3.00 − $1.00 at Alma (tax 5), size 1.
    const TCase cases[] = {
        {"Alma's tax 5 to 10", "btnEditStore", {}, "10", "Total  $5.50", "Per Unit Price $3.00"},
        {"price 4.00 typed, then Alma's tax to 10", "btnEditStore", "4.00", "10", "Total  $7.70",
         "Per Unit Price $4.00"},
        {"the size 1 to 2", "btnEditSize", {}, "2", "Total  $5.25", "Per Unit Price $1.50"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Exec({"UPDATE STORE SET TaxRate = 5 WHERE StoreID = 'S1'",
              "UPDATE SIZE SET Size = 1 WHERE SizeID = 'Z1'"});
        auto editor = Open("E1");
        if (!c.price.isEmpty()) Type(editor->PriceEdit(), c.price);
        bool edited = false;
        WhenModal([&](QWidget&) {
            TLookupListWindow* list = editor->ListWindow();
            ASSERT_NE(list, nullptr);
            // The list stands on the entry's row: its edit window changes that row.
            WhenModal([&](QWidget& window) {
                auto& edit = static_cast<TLookupEditWindow&>(window);
                TDBEdit& value = edit.TaxRateEdit() ? *edit.TaxRateEdit() : edit.NameEdit();
                value.setFocus();
                value.selectAll();
                QTest::keyClicks(&value, c.typed);
                QTest::keyClick(&value, Qt::Key_Return);
                edited = !edit.isVisible();
            });
            list->findChild<QAction*>("mnuEdit")->trigger();
            list->accept();
        });
        QTest::mouseClick(editor->findChild<QToolButton*>(c.button), Qt::LeftButton);
        EXPECT_TRUE(edited);
        EXPECT_EQ(editor->TotalLabel().text(), c.total);
        EXPECT_EQ(editor->PerUnitLabel().text(), c.perUnit);
        // The lookup row changed, not the entry: only a typed price modifies it.
        EXPECT_EQ(editor->EditTable().Modified(), !c.price.isEmpty());
        editor->Finish(false);
    }
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace marketly
