// The list's commands as the two list windows offer them, offscreen: the
// shopping list of the main window and the catalogue show each command they
// share with the same caption, hint and key, and in each window the entry
// acts on that window's own list.
#include "app/list/list_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "app/catalogue/catalogue_window.h"
#include "app/list/list_grid.h"
#include "app/widgets/data_grid.h"
#include "tests/app/frame/windows_main_window_fixture.h"

namespace marketly {
namespace {

class ListCommandsTest : public WindowsMainWindowFixture {
protected:
    // The entries of a pop-up, each with its key after a tab.
    static QStringList Entries(const QList<QAction*>& actions) {
        QStringList entries;
        for (const QAction* action : actions) {
            if (action->isSeparator()) continue;
            QString entry = action->text();
            if (!action->shortcut().isEmpty()) entry += QLatin1Char('\t') + action->shortcut().toString();
            entries << entry;
        }
        return entries;
    }
    // The buttons of a toolbar as "caption/tooltip/status hint".
    static QStringList Buttons(const QWidget& window) {
        QStringList buttons;
        const QToolBar* bar = window.findChild<QToolBar*>(QStringLiteral("AdvToolBar1"));
        for (QAction* action : bar->actions()) {
            const auto* button = qobject_cast<const QToolButton*>(bar->widgetForAction(action));
            if (button == nullptr) continue;
            buttons << button->text() + "/" + button->toolTip() + "/" + button->statusTip();
        }
        return buttons;
    }
    static QAction* EntryOf(const QList<QAction*>& actions, const QString& text) {
        for (QAction* action : actions) {
            if (action->text() == text) return action;
        }
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
};

TEST_F(ListCommandsTest, BothListWindowsOfferTheSharedCommandsWithTheSameCaptionsHintsAndKeys) {
    TMainWindow& main = Start();
    TCatalogueWindow catalogue(paths_.SettingsFile);

    // The list's part of each pop-up: the same entries and keys, in each window's own order.
    const QStringList mainPopup = Entries(main.findChild<QMenu*>(QStringLiteral("PopupMenu1"))->actions());
    EXPECT_EQ(mainPopup.mid(5).join(", ").toStdString(),
              "Delete Selected Item(s)\tDel, Select All Items\tCtrl+A, Increase Quantity, Decrease Quantity, "
              "Clear Filter, Hide Columns");
    EXPECT_EQ(Entries(catalogue.Grid().actions()).join(", ").toStdString(),
              "Edit, Select All Items\tCtrl+A, Delete Selected Item(s)\tDel, Increase Quantity, "
              "Decrease Quantity, Clear Filter, Hide Columns");

    // The toolbars: the shared buttons carry the same captions; the catalogue
    // words two hints its own way (Duplicate and Find).
    EXPECT_EQ(Buttons(catalogue).join(", ").toStdString(),
              "New Item/New Item/New Item, Filter/Filter Items/Filter Items, Sort/Sort Items/Sort Items, "
              "Duplicate/Duplicate Item(s)/Duplicate Item(s), Select All/Select All Items/Select All Items, "
              "Delete/Delete Item(s)/Delete Item(s), Import/Import/Import, Find/Search/Search, "
              "Export/Export/Export, Print/Print/Print");
    const QStringList mainButtons = Buttons(main);
    for (const char* shared :
         {"Filter/Filter Items/Filter Items", "Sort/Sort Items/Sort Items",
          "Delete/Delete Item(s)/Delete Item(s)", "Print/Print/Print",
          "Duplicate/Duplicate Selected Items/Duplicate Selected Items", "Find/Find/Find"}) {
        EXPECT_TRUE(mainButtons.contains(QString::fromLatin1(shared))) << shared;
    }
    // The keys are the command's in the main window, the pop-up entry's (on the grid) in the catalogue.
    EXPECT_EQ(main.findChild<QAction*>(QStringLiteral("actSelectAll"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(main.findChild<QAction*>(QStringLiteral("actDelete"))->shortcut(),
              QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(catalogue.Command(QStringLiteral("mnuSelectAll"))->shortcutContext(),
              Qt::WidgetWithChildrenShortcut);
}

TEST_F(ListCommandsTest, EachWindowsSharedEntriesActOnItsOwnList) {
    TMainWindow& main = Start();
    TCatalogueWindow catalogue(paths_.SettingsFile);
    struct TWindowList {
        const char* window;
        TListGrid& list;
        QList<QAction*> popup;
        std::string key;  // a row with a quantity of 2
        size_t rows;      // the rows of the window's list
    };
    const TWindowList windows[] = {
        {"main", main.List(), main.findChild<QMenu*>(QStringLiteral("PopupMenu1"))->actions(), "E1", 3},
        {"catalogue", catalogue.List(), catalogue.Grid().actions(), "I1", 6},
    };
    for (const TWindowList& w : windows) {
        SCOPED_TRACE(w.window);
        const TListTable& table = w.list.Design().table;
        // The quantity steps write the current row of the window's own table.
        ASSERT_TRUE(w.list.LocateKey(w.key));
        EntryOf(w.popup, QStringLiteral("Increase Quantity"))->trigger();
        EXPECT_EQ(Text(table.TableName, table.KeyColumn, w.key, "Quantity"), "3");
        EntryOf(w.popup, QStringLiteral("Decrease Quantity"))->trigger();
        EntryOf(w.popup, QStringLiteral("Decrease Quantity"))->trigger();
        EXPECT_EQ(Text(table.TableName, table.KeyColumn, w.key, "Quantity"), "1");
        EXPECT_EQ(w.list.CurrentKey(), w.key);

        TDataGrid& grid = w.list.Grid();
        EntryOf(w.popup, QStringLiteral("Select All Items"))->trigger();
        EXPECT_EQ(grid.SelectedBookmarks().size(), w.rows);
    }
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace marketly
