// The sort dialog offscreen: what it shows of a stored order, what its
// buttons, double clicks and drops do, and what OK and Cancel leave behind.
#include "app/dialogs/sort_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <memory>

#include "app/core/sort_order.h"
#include "app/help/help_viewer.h"
#include "tests/app/dialogs/dialog_fixture.h"
#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

// Builds a sort dialog over a stored order string, works its widgets by object name, and then
// compares three results: the string behind the target, the strings handed to the apply callback,
// and the whole settings file. Make sets up the state for one dialog, Click, Select and Drop act
// on it, and btnOK or btnCancel ends it. The lists hold display texts such as "Price= Descending",
// while the stored form is "Price= DESC" in quotes. The tests that send drops or F1 show the
// dialog first, because they depend on laid out rows or an active window.
QStringList Texts(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
    return texts;
}

class SortDialogTest : public testing::Test {
protected:
    // Resets the order and the recorded calls so one test can open several dialogs in turn; the
    // settings file is kept between them. The target holds the address of sort_ and a callback
    // capturing the fixture, so the dialog must not outlive it. Passing sort_ itself is a harmless
    // self-assignment.
    std::unique_ptr<TSortDialog> Make(const std::string& stored) {
        sort_ = stored;
        applied_.clear();
        return std::make_unique<TSortDialog>(
            ShopSortTarget(&sort_, settingsFile_, [this](const std::string& s) { applied_.push_back(s); }));
    }
    // Looks for QAbstractButton, the common base, so tool buttons and push buttons are both found.
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    static void Click(QWidget& dialog, const char* button) {
        QAbstractButton* found = dialog.findChild<QAbstractButton*>(QLatin1String(button));
        ASSERT_NE(found, nullptr) << button;
        found->click();
    }
    // Selects the item of that text in the list.
    static void Select(QListWidget& list, const QString& text) {
        // Exactly one match is required, so a missing or doubled text fails here instead of an
        // arbitrary row being selected.
        const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list.setCurrentItem(found.first());
    }
    // Drags data into the list's viewport and drops it at a point.
    static void Drop(TSortOrderList& list, const QMimeData& data, QPoint at) {
        // QApplication passes a drop to the widget that accepted the preceding drag enter, so
        // without this event the drop would reach nobody. sendEvent returns after delivery, which
        // lets both events live on the stack.
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &drop);
    }

    testing_support::TTempFolder folder_;
    // Initialised from folder_, so it must stay declared after it: members are initialised in
    // declaration order.
    std::string settingsFile_ = folder_ / "marketly.ini";
    std::string sort_;
    // Keeps each string the callback received, in order, so a vector of one element also proves a
    // single call.
    std::vector<std::string> applied_;
};

TEST_F(SortDialogTest, TheDefaultOrderShowsElevenChosenFieldsAndTheDialogsTexts) {
    auto dialog = Make(DefaultSortString());
    EXPECT_EQ(dialog->windowTitle(), "Sort");
    EXPECT_EQ(dialog->Available().count(), 0);
    // The stored field Per appears as "Per Unit", and ASC is spelled out as Ascending.
    EXPECT_EQ(
        Texts(dialog->Order()),
        QStringList({"Store= Ascending", "Aisle= Ascending", "Category= Ascending", "Product= Ascending",
                     "Brand= Ascending", "Size= Ascending", "Unit= Ascending", "Price= Ascending",
                     "Per Unit= Ascending", "Discount= Ascending", "Quantity= Ascending"}));
    EXPECT_TRUE(dialog->Ascending().isChecked());
    const std::pair<const char*, const char*> hints[] = {
        {"ForwardBtn", "Add Field to Sort Order"},
        {"BackBtn", "Remove Field from Sort Order"},
        {"UpBtn", "Move Field Up in Sort Order List"},
        {"DownBtn", "Move Field Down in Sort Order List"},
    };
    for (const auto& [name, hint] : hints) {
        EXPECT_EQ(dialog->findChild<QToolButton*>(QLatin1String(name))->toolTip(), hint);
    }
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->text(), "&OK");
    EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->isDefault());
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->text(), "&Cancel");
}

TEST_F(SortDialogTest, RemovingEveryFieldStoresTheMarkerAndTheNextDialogStartsEmpty) {
    auto dialog = Make(DefaultSortString());
    while (dialog->Order().count() > 0) {
        // Selecting row 0 on each pass keeps the loop independent of which row is current after a
        // removal; each click must take one row out or the loop would not end.
        dialog->Order().setCurrentRow(0);
        Click(*dialog, "BackBtn");
    }
    // The fields came back in the available list's sorted order.
    EXPECT_EQ(Texts(dialog->Available()),
              QStringList({"Aisle", "Brand", "Category", "Discount", "Per Unit", "Price", "Product",
                           "Quantity", "Size", "Store", "Unit"}));
    Click(*dialog, "btnOK");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // An order without fields is stored as this unquoted marker, not as an empty string.
    EXPECT_EQ(sort_, "ShopID= ASC");
    EXPECT_EQ(applied_, std::vector<std::string>{"ShopID= ASC"});
    EXPECT_EQ(ReadWholeFile(settingsFile_), "[Shop]\nSort=ShopID= ASC\n");

    // Reopened on the marker, the dialog must recognise it rather than list it as a field, so all
    // eleven fields are available again.
    auto again = Make(sort_);
    EXPECT_EQ(again->Order().count(), 0);
    EXPECT_EQ(again->Available().count(), 11);
}

TEST_F(SortDialogTest, AddedFieldsTakeTheCheckedDirectionAndPerUnitIsStoredAsPer) {
    struct TCase {
        const char* field;
        bool descending;
        bool byDoubleClick;
        const char* stored;
    } cases[] = {
        {"Price", true, false, "\"Store= ASC\";\"Price= DESC\""},
        {"Per Unit", false, false, "\"Store= ASC\";\"Per= ASC\""},
        {"Aisle", true, true, "\"Store= ASC\";\"Aisle= DESC\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.field);
        auto dialog = Make("\"Store= ASC\"");
        // Store is one of the eleven fields and is already in the order, which leaves ten to
        // choose from.
        EXPECT_EQ(dialog->Available().count(), 10);
        (c.descending ? dialog->Descending() : dialog->Ascending()).setChecked(true);
        Select(dialog->Available(), QLatin1String(c.field));
        if (c.byDoubleClick) {
            // Emitting the signal stands in for the mouse, so the dialog need not be shown and no
            // item position is needed.
            emit dialog->Available().itemDoubleClicked(dialog->Available().currentItem());
        } else {
            Click(*dialog, "ForwardBtn");
        }
        // An added field leaves the available list, so it cannot be added a second time.
        EXPECT_TRUE(dialog->Available().findItems(QLatin1String(c.field), Qt::MatchExactly).isEmpty());
        Click(*dialog, "btnOK");
        EXPECT_EQ(sort_, c.stored);
        // The cases share one settings file, so comparing all of it shows that the Sort value is
        // replaced and not written as a second line.
        EXPECT_EQ(ReadWholeFile(settingsFile_), std::string("[Shop]\nSort=") + c.stored + "\n");
    }
    // Add and Remove without a selected item do nothing.
    auto dialog = Make("\"Store= ASC\"");
    dialog->Available().setCurrentItem(nullptr);
    Click(*dialog, "ForwardBtn");
    dialog->Order().setCurrentItem(nullptr);
    Click(*dialog, "BackBtn");
    EXPECT_EQ(dialog->Order().count(), 1);
    EXPECT_EQ(dialog->Available().count(), 10);
}

TEST_F(SortDialogTest, UpDownAndDropsMoveTheSelectedItem) {
    auto dialog = Make("\"Store= ASC\";\"Aisle= ASC\";\"Brand= DESC\";\"Unit= ASC\"");
    dialog->show();
    TSortOrderList& order = dialog->Order();
    const QStringList start = Texts(order);

    order.setCurrentRow(2);
    Click(*dialog, "UpBtn");
    EXPECT_EQ(Texts(order),
              QStringList({"Store= Ascending", "Brand= Descending", "Aisle= Ascending", "Unit= Ascending"}));
    // The selection travels with the moved item, which is why the Down click that follows moves
    // Brand back without selecting it again.
    EXPECT_EQ(order.currentRow(), 1);
    Click(*dialog, "DownBtn");
    EXPECT_EQ(Texts(order), start);
    EXPECT_EQ(order.currentRow(), 2);
    order.setCurrentRow(0);
    Click(*dialog, "UpBtn");  // the first stays first
    order.setCurrentRow(3);
    Click(*dialog, "DownBtn");  // the last stays last
    EXPECT_EQ(Texts(order), start);

    // The first of four dropped on the third lands second.
    std::unique_ptr<QMimeData> first(order.DragData(0));
    // Taking Store out of row 0 shifts Brand from row 2 to row 1, and Store is then inserted at
    // row 1, just before it.
    Drop(order, *first, order.visualItemRect(order.item(2)).center());
    EXPECT_EQ(Texts(order),
              QStringList({"Aisle= Ascending", "Store= Ascending", "Brand= Descending", "Unit= Ascending"}));
    // Dropped below the last item, the first goes last.
    const QRect last = order.visualItemRect(order.item(3));
    // Makes sure the point 10 pixels under the last row still lies inside the viewport, on its
    // empty part.
    ASSERT_LT(last.bottom() + 10, order.viewport()->height());
    std::unique_ptr<QMimeData> again(order.DragData(0));
    Drop(order, *again, QPoint(last.left() + 5, last.bottom() + 10));
    EXPECT_EQ(Texts(order),
              QStringList({"Store= Ascending", "Brand= Descending", "Unit= Ascending", "Aisle= Ascending"}));
    // What did not come from this list is refused: text, or another list's item.
    const QStringList before = Texts(order);
    QMimeData text;
    text.setText(QStringLiteral("Price= Ascending"));
    Drop(order, text, order.visualItemRect(order.item(0)).center());
    // This list has the same type and an item in the same text form, so the refusal has to depend
    // on which list the drag came from.
    TSortOrderList other;
    other.addItem(QStringLiteral("Price= Ascending"));
    std::unique_ptr<QMimeData> foreign(other.DragData(0));
    Drop(order, *foreign, order.visualItemRect(order.item(0)).center());
    EXPECT_EQ(Texts(order), before);
}

TEST_F(SortDialogTest, CancelLeavesTheOrderTheSettingsAndTheListAlone) {
    auto dialog = Make(DefaultSortString());
    dialog->Order().setCurrentRow(0);
    // Store is really taken out before Cancel, so the checks below show that the removal stays
    // inside the dialog until OK.
    Click(*dialog, "BackBtn");
    Click(*dialog, "btnCancel");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(sort_, DefaultSortString());
    EXPECT_TRUE(applied_.empty());
    EXPECT_FALSE(std::filesystem::exists(settingsFile_));
}

TEST_F(SortDialogTest, TheCataloguesDialogStoresItsOwnKeyAndSection) {
    std::string itemsSort = "\"Brand= DESC\"";
    // The callback is empty here, so OK must also work with nobody to notify.
    TSortDialog dialog(ItemsSortTarget(&itemsSort, settingsFile_, {}));
    dialog.Order().setCurrentRow(0);
    Click(dialog, "BackBtn");
    Click(dialog, "btnOK");
    EXPECT_EQ(itemsSort, "ItemID= ASC");
    EXPECT_EQ(ReadWholeFile(settingsFile_), "[Items]\nSort=ItemID= ASC\n");
}

TEST_F(SortDialogTest, F1OpensTheSortTopic) {
    auto dialog = Make(DefaultSortString());
    EXPECT_EQ(dialog->property("helpContext").toInt(), kHelpSort);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // The key goes to the list inside the dialog, so the topic must be found from a child widget
    // that has the focus.
    QTest::keyClick(&dialog->Order(), Qt::Key_F1);
    ASSERT_NE(HelpViewer().Window(), nullptr);
    EXPECT_EQ(HelpViewer().Window()->CurrentTopic().toStdString(), "sort.html");
    // The viewer is reached through a global function, so its window is closed here and not left
    // open for later tests.
    HelpViewer().CloseAll();
}

}  // namespace
}  // namespace marketly
