/*
 * Drives a lookup combo through key presses, its own signals and focus changes, and checks what
 * that does to two data sets. The shop list holds the StoreID the combo edits, and the stores
 * table supplies the items and is kept on the record of the current key. The fixture binds the two
 * and adds a plain line edit, whose only task is to take the focus away. Typing opens an edit on
 * the shop list, but the key is written on leaving the combo, whereas a choice from the list
 * writes it at once. Text that matches no item goes to a handler that may add it.
 */
#include "app/widgets/lookup_combo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/widgets/qt_text.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

// The list's StoreID bound to a combo over a store table with its tax rates.
class LookupComboTest : public testing::Test {
protected:
    LookupComboTest()
        : shop_(MakeShopList(FiveEntries())),
          stores_(std::vector<test_columns>{
              {"StoreID", ftString, 8}, {"Store", ftString, 30}, {"TaxRate", ftFloat}}) {
        // The order of the rows gives the item indexes the tests use: 0 for Alma, 1 for Bravo, 2
        // for Corner.
        stores_.AddRow({"SA", "Alma", 5.0});
        stores_.AddRow({"SB", "Bravo", 7.5});
        stores_.AddRow({"SC", "Corner", 0.0});
        stores_.Open();
        stores_.FieldByName("TaxRate").SetDisplayLabel("Tax Rate");
        source_.SetDataSet(shop_.get());
        shop_->Open();

        auto* layout = new QVBoxLayout(&form_);
        combo_.SetDataSource(&source_);
        combo_.SetDataField("StoreID");
        // Of the two display columns, the first is the text shown in the edit line; the second
        // appears only in the drop-down list.
        combo_.SetLookup(&stores_, "StoreID", "Store;TaxRate");
        layout->addWidget(&combo_);
        layout->addWidget(&other_);
        form_.show();
        // Focus moves only within an active window, and the tests rely on the combo losing it when
        // other_ takes it.
        QApplication::setActiveWindow(&form_);
    }

    // Backspace over the selected text empties the line by a real key press, so that an empty text
    // also counts as typed. The focus ends on other_, so each further call enters and leaves the
    // combo anew.
    void TypeAndLeave(const QString& text) {
        combo_.setFocus();
        combo_.lineEdit()->selectAll();
        QTest::keyClick(combo_.lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(combo_.lineEdit(), text);
        other_.setFocus();
    }
    // Reads the record as it stands, with a value not yet posted included.
    std::string Key() const { return shop_->FieldByName("StoreID").AsString(); }
    // Tells which record the combo has left the lookup table on, since this reads its current one.
    std::string LookupStore() const { return stores_.FieldByName("Store").AsString(); }

    using test_columns = platform::test::TColumn;
    // Members are destroyed in reverse order: the combo and the line edit go before form_, their
    // parent, which would otherwise delete them itself, and the data sets go last.
    std::unique_ptr<TVectorDataSet> shop_;
    TVectorDataSet stores_;
    TDataSource source_;
    QWidget form_;
    TLookupCombo combo_{&form_};
    QLineEdit other_{&form_};
};

TEST_F(LookupComboTest, ShowsTheKeysItemAndKeepsTheLookupOnItsRecord) {
    EXPECT_EQ(combo_.currentText(), "Alma");
    EXPECT_EQ(LookupStore(), "Alma");
    EXPECT_DOUBLE_EQ(stores_.FieldByName("TaxRate").AsFloat(), 5.0);
    shop_->Locate("ShopID", Variant("A4"), {});
    EXPECT_EQ(combo_.currentText(), "Corner");
    EXPECT_EQ(LookupStore(), "Corner");
    shop_->Prior();
    EXPECT_EQ(combo_.currentText(), "Alma");
    EXPECT_DOUBLE_EQ(stores_.FieldByName("TaxRate").AsFloat(), 5.0);

    // Two display columns: the drop-down list has both, titled.
    ASSERT_EQ(combo_.model()->columnCount(), 2);
    EXPECT_EQ(combo_.model()->headerData(1, Qt::Horizontal).toString(), "Tax Rate");
    EXPECT_EQ(combo_.model()->data(combo_.model()->index(1, 1)).toString(), "7.5");
}

TEST_F(LookupComboTest, TypingCompletesAndLeavingWritesTheKey) {
    combo_.setFocus();
    combo_.lineEdit()->selectAll();
    QTest::keyClick(combo_.lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(shop_->State(), dsEdit);
    QTest::keyClicks(combo_.lineEdit(), "br");
    EXPECT_EQ(combo_.lineEdit()->text(), "bravo");  // the typed part as typed, the rest completed
    EXPECT_EQ(combo_.currentIndex(), 1);
    EXPECT_EQ(Key(), "SA");  // nothing written while typing
    QSignalSpy exited(&combo_, &TLookupCombo::exited);
    other_.setFocus();
    EXPECT_EQ(exited.count(), 1);
    EXPECT_EQ(Key(), "SB");
    EXPECT_EQ(combo_.currentText(), "Bravo");
    EXPECT_DOUBLE_EQ(stores_.FieldByName("TaxRate").AsFloat(), 7.5);

    // Cleared text clears the key.
    TypeAndLeave("");
    EXPECT_TRUE(shop_->FieldByName("StoreID").IsNull());
    shop_->Post();
}

TEST_F(LookupComboTest, ChoosingFromTheListWritesTheKey) {
    // Emitting the signal stands for picking the third item, SC, without opening the list; the
    // focus need not leave for the key to be written.
    emit combo_.activated(2);
    EXPECT_EQ(shop_->State(), dsEdit);
    EXPECT_EQ(Key(), "SC");
    EXPECT_EQ(combo_.currentText(), "Corner");
    EXPECT_EQ(LookupStore(), "Corner");
    shop_->Post();
    EXPECT_EQ(Key(), "SC");
    // The list follows the lookup table's records the next time it is used.
    stores_.Last();
    stores_.Edit();
    stores_.FieldByName("Store").SetAsString("Corner shop");
    stores_.Post();
    shop_->Next();
    shop_->Prior();
    EXPECT_EQ(combo_.currentText(), "Corner shop");
}

TEST_F(LookupComboTest, UnknownTextIsOfferedToTheNotInListHandler) {
    std::vector<QString> offered;
    bool add = false;
    QObject::connect(&combo_, &TLookupCombo::notInList, [&](const QString& text, bool* accepted) {
        offered.push_back(text);
        if (!add) return;
        // The row has to be in the table before the text is accepted, as its key SD is then what
        // the entry gets.
        stores_.AppendRecord({"SD", FromQt(text), Variant::Null()});
        *accepted = true;
    });

    TypeAndLeave("Lidl");
    EXPECT_EQ(offered, std::vector<QString>{"Lidl"});
    EXPECT_EQ(Key(), "SA");  // refused: the old value stays
    EXPECT_EQ(combo_.currentText(), "Alma");

    add = true;
    TypeAndLeave("Lidl");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(Key(), "SD");
    EXPECT_EQ(combo_.currentText(), "Lidl");
    EXPECT_EQ(LookupStore(), "Lidl");
    EXPECT_TRUE(stores_.FieldByName("TaxRate").IsNull());
    EXPECT_EQ(combo_.count(), 4);

    // An item's text in another case is that item, not a new one.
    TypeAndLeave("corner");
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(Key(), "SC");
}

TEST_F(LookupComboTest, ATypedWholeValueIsNeverCompletedToALongerItem) {
    // Numbers as the size combo lists them; a typed number is a value of its own.
    TVectorDataSet sizes(std::vector<test_columns>{{"SizeID", ftString, 8}, {"Size", ftFloat}});
    sizes.AddRow({"SX", 0.25});
    sizes.AddRow({"SY", 1.0});
    sizes.AddRow({"SZ", 1.5});
    sizes.Open();
    combo_.SetLookup(&sizes, "SizeID", "Size");
    // Without this rule "0" would be completed to 0.25, as "br" is to "bravo" with the store
    // names.
    combo_.SetWholeValueRule([](const QString& text) {
        bool number = false;
        text.toDouble(&number);
        return number;
    });
    std::vector<QString> offered;
    QObject::connect(&combo_, &TLookupCombo::notInList,
                     [&](const QString& text, bool*) { offered.push_back(text); });
    struct Case {
        QString typed;
        std::string key;  // after leaving: "SA" is the key the entry had
        std::vector<QString> offered;
    };
    // The cases share one entry, so their order matters: the refused ones leave SA in place, and
    // "1", which changes the key to SY, has to come last.
    const Case cases[] = {
        {"0", "SA", {"0"}},  // not 0.25
        {"0.2", "SA", {"0.2"}},
        {"1", "SY", {}},  // an item's own text is that item, not 1.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        offered.clear();
        combo_.setFocus();
        combo_.lineEdit()->selectAll();
        QTest::keyClick(combo_.lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(combo_.lineEdit(), c.typed);
        // Checked before the focus leaves, while the line still holds what was typed, which is why
        // TypeAndLeave is not used here.
        EXPECT_EQ(combo_.lineEdit()->text(), c.typed);
        other_.setFocus();
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(Key(), c.key);
    }
    // The table is local to this test and the combo outlives it, so the combo has to let go of it
    // first.
    combo_.SetLookup(nullptr, {}, {});
}

TEST_F(LookupComboTest, ReadOnlyFieldRefusesTyping) {
    // Set after the combo was bound, so the combo has to take up a later change of the field too.
    shop_->FieldByName("StoreID").SetReadOnly(true);
    combo_.setFocus();
    QTest::keyClicks(combo_.lineEdit(), "Bra");
    other_.setFocus();
    EXPECT_EQ(shop_->State(), dsBrowse);
    EXPECT_EQ(Key(), "SA");
    EXPECT_TRUE(combo_.lineEdit()->isReadOnly());
}

}  // namespace
}  // namespace marketly::test
