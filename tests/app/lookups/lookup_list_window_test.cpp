// The lookup list windows against real tables, offscreen: adding, editing
// and deleting rows, and what the entries that name them show afterwards.
#include "app/lookups/lookup_list_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/lookups/lookup_edit_window.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/db_edit.h"
#include "app/widgets/qt_text.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {
namespace {

// Drives TLookupListWindow, and the edit window it opens, with simulated mouse and key input, then
// compares the grid, the messages shown and the table contents. A test that runs a command first
// queues an answer for the question or registers a script with WhenModal, and only then triggers
// the action, since the action waits for that box or window to close. Messages pile up in the
// shared prompter until Reset, so a check on Shown covers what came up since the last one. Most
// tests use the prompter's scripted answers; the last one shows real message boxes through
// TAnsweredBoxes, because there the change of focus matters.
class LookupListWindowTest : public WindowsFixture {
protected:
    // The caller owns the window, and it closes when the returned pointer goes. A key makes its
    // row the current one, which is the row that mnuEdit opens; the null default names no row.
    std::unique_ptr<TLookupListWindow> Open(TLookupKind kind,
                                            const platform::Variant& key = platform::Variant::Null()) {
        auto list = std::make_unique<TLookupListWindow>(LookupMember(kind));
        list->OpenList(key);
        list->show();
        // Qt gives the keyboard focus only to widgets of the active window, so the window is made
        // active by hand here instead of leaving it to the platform.
        QApplication::setActiveWindow(list.get());
        return list;
    }
    // Clicks a row of the grid with the modifiers.
    static void ClickRow(TDataGrid& grid, int row, Qt::KeyboardModifiers modifiers = {}) {
        // visualRect answers in viewport coordinates, so the click goes to the viewport and not to
        // the grid itself. The row has to be in view, or the point would lie outside the viewport.
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    // Reads column 0 from the grid's model from top to bottom, so a comparison with the result
    // checks the order of the rows as well as their names.
    static std::vector<std::string> Names(TLookupListWindow& list) {
        std::vector<std::string> names;
        for (int row = 0; row < list.Grid().Model().rowCount(); ++row)
            names.push_back(list.Grid().Model().CellText(row, 0));
        return names;
    }
    // The entries' store names as the list joins them, by entry.
    std::string StoreOf(const std::string& shopId) {
        // Keeps two outcomes apart: an entry whose store is gone gives an empty text, while an
        // entry that is itself missing gives "<no row>".
        std::optional<std::string> store;
        ForEachRow(
            "SELECT Store FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID) "
            "WHERE ShopID = '" +
                shopId + "'",
            [&](platform::TDataSet& row) {
                if (!store) store = row.FieldByName("Store").AsString();
            });
        return store.value_or("<no row>");
    }
};

TEST_F(LookupListWindowTest, ListsTheRowsByNameWithTheMembersTexts) {
    auto list = Open(TLookupKind::Store, platform::Variant("S3"));
    EXPECT_EQ(list->windowTitle(), "Stores");
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"Alma", "Bravo", "Corner", "Deli"}));
    EXPECT_EQ(list->Grid().Model().headerData(1, Qt::Horizontal).toString(), "Tax Rate");
    EXPECT_EQ(list->Grid().Model().columnCount(), 2);  // the key is hidden
    // S3 is Corner, third by name, so this shows that the key passed to Open chose the current row
    // and not the order of the list.
    EXPECT_EQ(list->Query().FieldByName("Store").AsString(), "Corner");
    EXPECT_EQ(list->findChild<QAction*>("btnNew")->text(), "Add Store");
    EXPECT_EQ(list->findChild<QAction*>("mnuDelete")->text(), "Delete Store(s)");

    auto sizes = Open(TLookupKind::Size);
    EXPECT_EQ(sizes->windowTitle(), "Sizes");
    EXPECT_EQ(Names(*sizes), (std::vector<std::string>{"0.25", "0.6", "1", "16"}));
}

// Follows one set of marks through a refused delete, a confirmed one and a delete with nothing
// marked. The counts come from the fixture's rows: four stores, of which three are marked.
TEST_F(LookupListWindowTest, DeletingMarkedStoresAsksFirstAndLeavesTheirEntriesWithAnEmptyStore) {
    auto list = Open(TLookupKind::Store);
    // Alma, Bravo and Corner marked with a click and Shift.
    ClickRow(list->Grid(), 0);
    ClickRow(list->Grid(), 2, Qt::ShiftModifier);
    ASSERT_EQ(list->Grid().SelectedBookmarks().size(), 3u);

    // No: nothing goes.
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    list->findChild<QAction*>("mnuDelete")->trigger();
    EXPECT_EQ(Count("FROM STORE"), 4);
    // The question says that entries and items use them: three entries, five items.
    EXPECT_EQ(Shown(),
              std::vector<QString>{"Delete Selected Store(s)?\n"
                                   "8 list entries or catalogue items use them and will show no Store."});

    // The marks outlive the No, so the same three rows go without being clicked again: 4 stores
    // less 3 leaves Deli.
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    list->findChild<QAction*>("mnuDelete")->trigger();
    EXPECT_EQ(Count("FROM STORE"), 1);
    EXPECT_EQ(Names(*list), std::vector<std::string>{"Deli"});
    EXPECT_TRUE(list->Grid().SelectedBookmarks().empty());
    // The entries keep their keys and show no store.
    EXPECT_EQ(Text("SHOP", "ShopID", "E1", "StoreID"), "S1");
    EXPECT_EQ(Text("SHOP", "ShopID", "E2", "StoreID"), "S2");
    // StoreID still holds the old key, but the outer join finds no STORE row for it and yields a
    // null Store, which reads as an empty text. An inner join would drop the entry and give "<no
    // row>".
    for (const char* entry : {"E1", "E2", "E3"}) EXPECT_EQ(StoreOf(entry), "") << entry;

    // With nothing marked a confirmed delete removes nothing; a row nobody uses is asked plainly.
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::Yes);
    // Deli is the only row left, yet it stays despite the Yes: the command deletes marked rows and
    // does not fall back on the current one.
    list->findChild<QAction*>("mnuDelete")->trigger();
    EXPECT_EQ(Count("FROM STORE"), 1);
    EXPECT_EQ(Shown(), std::vector<QString>{"Delete Selected Store(s)?"});
}

// The key is B'3, written with a doubled quote in the SQL literals. The query that counts its
// users has to carry the quote through as well; it should find one entry and one item, 2 in all.
TEST_F(LookupListWindowTest, TheUsersOfAKeyHoldingAQuoteAreCounted) {
    Exec({"INSERT INTO BRAND VALUES ('B''3', 'Zesty')",
          "INSERT INTO SHOP (ShopID, TripID, BrandID, Quantity) VALUES ('E4', 'T1', 'B''3', 1)",
          "INSERT INTO ITEMS (ItemID, BrandID, Quantity) VALUES ('I7', 'B''3', 1)"});
    auto list = Open(TLookupKind::Brand);
    ASSERT_EQ(Names(*list), (std::vector<std::string>{"Acme", "Best", "Zesty"}));
    ClickRow(list->Grid(), 2);
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    list->findChild<QAction*>("mnuDelete")->trigger();
    EXPECT_EQ(Shown(),
              std::vector<QString>{"Delete Selected Brands?\n"
                                   "2 list entries or catalogue items use them and will show no Brand."});
    EXPECT_EQ(Count("FROM BRAND"), 3);

    // One user is counted in the singular.
    Exec({"DELETE FROM ITEMS WHERE ItemID = 'I7'"});
    Prompter().Reset();
    Prompter().QueueAnswer(TPrompter::TAnswer::No);
    // Zesty is still marked after the first No, so the question comes up again without another
    // click, now for the one entry that is left.
    list->findChild<QAction*>("mnuDelete")->trigger();
    EXPECT_EQ(Shown(),
              std::vector<QString>{"Delete Selected Brands?\n"
                                   "1 list entry or catalogue item uses them and will show no Brand."});
}

// Entries and items hold the BrandID and not the name, so a rename changes one BRAND row and
// reaches them through the join: 2 entries and 3 items.
TEST_F(LookupListWindowTest, RenamingABrandShowsInEveryEntry) {
    auto list = Open(TLookupKind::Brand, platform::Variant("B1"));
    // Registered before the trigger below, which returns only once the modal window has closed.
    // The cast is unchecked, so the script relies on the edit window being the modal window that
    // it is handed.
    WhenModal([](QWidget& window) {
        auto& edit = static_cast<TLookupEditWindow&>(window);
        EXPECT_EQ(edit.windowTitle(), "Brand");
        edit.NameEdit().setFocus();
        // Selecting the old name first makes the typed text replace it instead of joining it.
        edit.NameEdit().selectAll();
        QTest::keyClicks(&edit.NameEdit(), "Zenith");
        QTest::mouseClick(edit.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    list->findChild<QAction*>("mnuEdit")->trigger();
    // Acme stood before Best. As Zenith the row moves behind it, so the list has been sorted again
    // after the save.
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"Best", "Zenith"}));
    EXPECT_EQ(list->Query().FieldByName("BrandID").AsString(), "B1");  // the edited row stays current
    EXPECT_EQ(
        Count("FROM SHOP LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID) WHERE Brand = 'Zenith'"), 2);
    EXPECT_EQ(
        Count("FROM ITEMS LEFT OUTER JOIN BRAND ON (ITEMS.BrandID = BRAND.BrandID) WHERE Brand = 'Zenith'"),
        3);

    // Cancel leaves the row as it was.
    WhenModal([](QWidget& window) {
        auto& edit = static_cast<TLookupEditWindow&>(window);
        edit.NameEdit().setFocus();
        QTest::keyClicks(&edit.NameEdit(), "xyz");
        QTest::mouseClick(edit.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    // Edit opens the current row, which is still B1 after its move down the list, so the cancelled
    // text would have landed in the row checked next.
    list->findChild<QAction*>("mnuEdit")->trigger();
    EXPECT_EQ(Text("BRAND", "BrandID", "B1", "Brand"), "Zenith");
}

// Adds one store that sorts first and one that sorts last, so the final list checks their places
// as well as the stored rates.
TEST_F(LookupListWindowTest, AnAddedStoreHasTaxRateZeroUnlessOneIsTyped) {
    struct Case {
        QString name, taxRate;  // taxRate empty: not typed
        double stored;
    };
    const Case cases[] = {{"Aaron", "", 0}, {"Zoo", "8.25", 8.25}};
    auto list = Open(TLookupKind::Store);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Capturing c by reference is fine because the script runs inside the trigger below,
        // before the loop moves on to the next case.
        WhenModal([&c](QWidget& window) {
            auto& edit = static_cast<TLookupEditWindow&>(window);
            edit.NameEdit().setFocus();
            QTest::keyClicks(&edit.NameEdit(), c.name);
            if (!c.taxRate.isEmpty()) {
                edit.TaxRateEdit()->setFocus();
                edit.TaxRateEdit()->selectAll();
                QTest::keyClicks(edit.TaxRateEdit(), c.taxRate);
            }
            QTest::mouseClick(edit.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        });
        list->findChild<QAction*>("btnNew")->trigger();
        // The row is looked up by its name, since the key given to a new store is not known to the
        // test.
        EXPECT_EQ(Money("STORE", "Store", FromQt(c.name), "TaxRate"),
                  platform::Currency::FromDouble(c.stored));
    }
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"Aaron", "Alma", "Bravo", "Corner", "Deli", "Zoo"}));

    // A cancelled add leaves nothing; a tax rate that is no number is refused by its edit.
    WhenModal([](QWidget& window) {
        auto& edit = static_cast<TLookupEditWindow&>(window);
        QApplication::setActiveWindow(&edit);
        edit.NameEdit().setFocus();
        QTest::keyClicks(&edit.NameEdit(), "Nope");
        edit.TaxRateEdit()->setFocus();
        edit.TaxRateEdit()->selectAll();
        QTest::keyClicks(edit.TaxRateEdit(), "abc");
        // Leaving the tax rate edit is what puts "abc" to the check. The message is expected once
        // for the whole script, so the Cancel that follows must not bring it up again.
        edit.NameEdit().setFocus();
        QTest::mouseClick(edit.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    Prompter().Reset();
    list->findChild<QAction*>("btnNew")->trigger();
    // The fixture's 4 stores and the 2 added above; "Nope" would have made 7.
    EXPECT_EQ(Count("FROM STORE"), 6);
    EXPECT_EQ(Shown(), std::vector<QString>{"'abc' is not a valid floating point value"});
}

// Each case reads the table three times: before the command, while the edit window is still open
// on the refused text, and after it closes. The second reading must equal the first, and the third
// may differ only by the case's added and changed rows.
TEST_F(LookupListWindowTest, AValueItsFieldRefusesKeepsTheEditWindowOpenOnItAndPostsNothing) {
    // The table's rows as text, key first.
    const auto rows = [this](TLookupKind kind) {
        const TLookupMember& member = LookupMember(kind);
        std::vector<std::string> lines;
        // Only some lookup tables have a TaxRate column, so the field is read only where the
        // member says it exists. A store gives "S1|Alma|1.5", a size just its key and name.
        const bool tax = member.HasTaxRate();
        ForEachRow(std::string("SELECT * FROM ") + member.TableName + " ORDER BY " + member.KeyColumn,
                   [&](platform::TDataSet& row) {
                       std::string line = row.FieldByName(member.KeyColumn).AsString() + "|" +
                                          row.FieldByName(member.NameColumn).AsString();
                       if (tax) line += "|" + row.FieldByName("TaxRate").AsString();
                       lines.push_back(line);
                   });
        return lines;
    };
    const auto type = [](TDBEdit& edit, const QString& text) {
        edit.setFocus();
        edit.selectAll();
        QTest::keyClicks(&edit, text);
    };
    // The refused text always sits in the last edit typed into: the tax rate when the case has
    // one, else the name. A new case has to keep to that, because the script finds the edit the
    // same way.
    struct TCase {
        const char* what;
        TLookupKind kind;
        bool add;         // Add, else Edit on the row of `key`
        const char* key;  // the list's current row
        const char* name;
        const char* taxRate;             // typed into the tax rate when not null
        bool clickOk;                    // OK clicked (the focus leaves the edit first), else Enter
        const char* refused;             // the text refused
        const char* correction;          // typed over the refused text, then Enter; Cancel when null
        // Written without the key but with the bar after it, as in "|Zed|6", because the new key
        // cannot be foretold. Changed rows carry their key, which finds the row they replace.
        std::vector<std::string> added;  // rows the command leaves besides the fixture's
        std::vector<std::string> changed;
    };
    const TCase cases[] = {
        {"Sizes, Add, abc, Enter",
         TLookupKind::Size,
         true,
         nullptr,
         "abc",
         nullptr,
         false,
         "abc",
         nullptr,
         {},
         {}},
        {"Sizes, Add, abc, Enter, then 2.5",
         TLookupKind::Size,
         true,
         nullptr,
         "abc",
         nullptr,
         false,
         "abc",
         "2.5",
         {"|2.5"},
         {}},
        {"a store with tax abc",
         TLookupKind::Store,
         true,
         nullptr,
         "Zed",
         "abc",
         false,
         "abc",
         "6",
         {"|Zed|6"},
         {}},
        {"a store with tax abc, OK clicked",
         TLookupKind::Store,
         true,
         nullptr,
         "Zed",
         "abc",
         true,
         "abc",
         nullptr,
         {},
         {}},
        {"Sizes, Edit, 16 to x", TLookupKind::Size, false, "Z4", "x", nullptr, false, "x", nullptr, {}, {}},
        {"Stores, Edit, tax x1, OK clicked",
         TLookupKind::Store,
         false,
         "S1",
         nullptr,
         "x1",
         true,
         "x1",
         "1.5",
         {},
         {"S1|Alma|1.5"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Prompter().Reset();
        const std::vector<std::string> before = rows(c.kind);
        auto list = Open(c.kind, c.key ? platform::Variant(c.key) : platform::Variant::Null());
        // Without this flag a command that opened no window would skip every check in the script
        // and still pass.
        bool scripted = false;
        WhenModal([&](QWidget& window) {
            scripted = true;
            auto& edit = static_cast<TLookupEditWindow&>(window);
            QApplication::setActiveWindow(&edit);
            if (c.name) type(edit.NameEdit(), c.name);
            if (c.taxRate) type(*edit.TaxRateEdit(), c.taxRate);
            TDBEdit& refused = c.taxRate ? *edit.TaxRateEdit() : edit.NameEdit();
            if (c.clickOk) {
                QTest::mouseClick(edit.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            } else {
                // Enter goes straight to the edit, so the value is refused while the focus is
                // still there. The OK click takes the other path, where the focus leaves first.
                QTest::keyClick(&refused, Qt::Key_Return);
            }
            // The window stays open on the typed text, the error shown, nothing posted.
            ASSERT_TRUE(edit.isVisible());
            EXPECT_EQ(refused.text(), QString::fromLatin1(c.refused));
            // An assertion and not an expectation, because back() on an empty list would be
            // undefined.
            ASSERT_FALSE(Shown().empty());
            EXPECT_EQ(Shown().back(), QStringLiteral("'%1' is not a valid floating point value")
                                          .arg(QString::fromLatin1(c.refused)));
            // Read while the window is still open, so a row posted along with the error would show
            // here even if Cancel later took it back.
            EXPECT_EQ(rows(c.kind), before);
            if (c.correction) {
                // type selects everything first, so the correction replaces the refused text:
                // "abc" becomes "2.5", not "abc2.5". Enter then saves and closes the window.
                type(refused, c.correction);
                QTest::keyClick(&refused, Qt::Key_Return);
            } else {
                QTest::mouseClick(edit.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            }
            EXPECT_FALSE(edit.isVisible());
        });
        if (c.add) {
            list->findChild<QAction*>("btnNew")->trigger();
        } else {
            list->findChild<QAction*>("mnuEdit")->trigger();
        }
        EXPECT_TRUE(scripted);
        // Row by row: the rows before, changed where a correction was typed over a row, and the
        // added ones, shown without their new keys.
        std::vector<std::string> expected = before;
        for (const std::string& line : c.changed) {
            for (std::string& row : expected) {
                // Rows are matched by the text before the first bar. "S1|Alma|1.5" replaces the
                // line starting with S1 and leaves the other stores alone.
                if (row.substr(0, row.find('|')) == line.substr(0, line.find('|'))) row = line;
            }
        }
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        std::vector<std::string> after;
        for (std::string line : rows(c.kind)) {
            const std::string key = line.substr(0, line.find('|'));
            // A row counts as new when its key was not in the table before the command; a changed
            // row keeps its key and is compared whole.
            const bool known = std::any_of(before.begin(), before.end(), [&](const std::string& row) {
                return row.substr(0, row.find('|')) == key;
            });
            if (!known) {
                // New keys are expected to be 8 characters long. Only the key is cut and its bar
                // stays, which gives the form used in added: "|Zed|6".
                EXPECT_EQ(key.size(), 8u) << line;
                line.erase(0, key.size());
            }
            after.push_back(line);
        }
        // The rows come in key order, and a new key may fall anywhere in it, so both lists are
        // sorted before they are compared.
        std::sort(expected.begin(), expected.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, expected);
    }
}

// Real message boxes, each answered once it is the active window, where a person would see it: the
// window under it loses the focus as it does on screen. The prompter still records every box.
class TAnsweredBoxes {
public:
    // From here on the prompter shows real boxes instead of taking queued answers. The object must
    // therefore live as long as boxes may appear, since a box runs its own event loop and only
    // this timer closes it.
    TAnsweredBoxes() {
        Prompter().SetScripted(false);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The topmost modal widget may be the edit window itself. The cast then gives null and
            // the tick does nothing, so only message boxes are answered.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            // A box the platform never activates is answered all the same, a little later.
            if (QApplication::activeWindow() != box && ++waits_ < 50) return;
            // Starts the count afresh, so the next box gets its full wait too.
            waits_ = 0;
            box->done(QMessageBox::Ok);
        });
        timer_.start(10);
    }
    // Runs also when a failed assertion leaves the script early, so the tests that follow find the
    // scripted prompter again.
    ~TAnsweredBoxes() { Prompter().SetScripted(true); }

private:
    QTimer timer_;
    // Ticks spent on a box that is not active yet. At 10 ms a tick the first 49 are let pass and
    // the 50th answers, about half a second in all.
    int waits_ = 0;
};

// A real box takes the focus from the edit, and so do the OK and Cancel clicks; each is a chance
// for the same text to be refused a second time. One box in all is expected, whichever way the
// value was entered.
TEST_F(LookupListWindowTest, ARefusedValueShowsOneBoxAndCancelThenClosesAtOnceWithoutAPost) {
    struct TCase {
        const char* what;
        TLookupKind kind;
        // The key also chooses the command, Edit or Add. Cases with a key must be stores, since
        // their tax rate is read back from STORE.
        const char* key;      // the row edited; null adds one
        bool taxRate;         // the text goes into the tax rate, else into the name
        const char* refused;  // typed, then OK
        bool clickOk;         // OK clicked with the mouse, else Enter in the edit
    };
    const TCase cases[] = {
        {"a new size, Enter", TLookupKind::Size, nullptr, false, "abc", false},
        {"a new size, OK clicked", TLookupKind::Size, nullptr, false, "abc", true},
        {"a store's tax rate, Enter", TLookupKind::Store, "S1", true, "abc", false},
        {"a store's tax rate, OK clicked", TLookupKind::Store, "S1", true, "x1", true},
    };
    const QString kind = QStringLiteral("'%1' is not a valid floating point value");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TLookupMember& member = LookupMember(c.kind);
        const std::string table = member.TableName;
        const int rowsBefore = Count("FROM " + table);
        const std::string taxBefore = c.key ? Text("STORE", "StoreID", c.key, "TaxRate") : "";
        auto list = Open(c.kind, c.key ? platform::Variant(c.key) : platform::Variant::Null());
        Prompter().Reset();
        bool ran = false;
        WhenModal([&](QWidget& window) {
            ran = true;
            // Local to the script, so real boxes are in use only while the edit window is being
            // driven.
            TAnsweredBoxes boxes;
            auto& edit = static_cast<TLookupEditWindow&>(window);
            QApplication::setActiveWindow(&edit);
            TDBEdit& typed = c.taxRate ? *edit.TaxRateEdit() : edit.NameEdit();
            typed.setFocus();
            typed.selectAll();
            QTest::keyClicks(&typed, QString::fromLatin1(c.refused));
            if (c.clickOk) {
                QTest::mouseClick(edit.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            } else {
                QTest::keyClick(&typed, Qt::Key_Return);
            }
            // Compares the whole list, so a second box fails the check even if it carries the same
            // text.
            EXPECT_EQ(Shown(), std::vector<QString>{kind.arg(QString::fromLatin1(c.refused))});
            ASSERT_TRUE(edit.isVisible());
            EXPECT_EQ(typed.text(), QString::fromLatin1(c.refused));
            // The window is the user's again, the refused text still in its edit: Cancel closes it.
            QApplication::setActiveWindow(&edit);
            QTest::mouseClick(edit.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            EXPECT_FALSE(edit.isVisible());
            // Still the one box from before: leaving the refused text for Cancel must not have it
            // checked again.
            EXPECT_EQ(Shown().size(), 1u);
        });
        list->findChild<QAction*>(c.key ? "mnuEdit" : "btnNew")->trigger();
        EXPECT_TRUE(ran);
        // The count shows that no row was added; it cannot reveal an edit to a row, so the cases
        // with a key compare the tax rate as well.
        EXPECT_EQ(Count("FROM " + table), rowsBefore);
        if (c.key) {
            EXPECT_EQ(Text("STORE", "StoreID", c.key, "TaxRate"), taxBefore);
        }
    }
}

}  // namespace
}  // namespace marketly
