// The main window's creation and close against a data folder, offscreen.
#include "app/frame/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <sstream>

#include "app/core/shared_list_settings.h"
#include "app/core/sort_order.h"
#include "app/widgets/prompter.h"
#include "tests/app/frame/main_window_fixture.h"

namespace marketly {
namespace {

// The settings text without the section (whose column widths depend on the
// fonts at hand), and the keys the section holds, in order.
std::string WithoutSection(const std::string& text, const std::string& section) {
    // The header is matched by its exact spelling, case included, and a text without it comes back
    // whole. The section ends at the next '[' wherever that stands, not just at a line start, so a
    // value holding '[' would end it early. As the last section, it is cut to the end of the text.
    const size_t start = text.find("[" + section + "]");
    if (start == std::string::npos) return text;
    const size_t end = text.find('[', start + 1);
    return text.substr(0, start) + (end == std::string::npos ? "" : text.substr(end));
}
// Reads from the line after the header up to an empty line, the next '[' or the end of the text.
// "Product=3;;120" gives "Product"; a line without '=' would give its whole text. A missing
// section gives no keys, which fails a comparison just as a wrong order does.
std::vector<std::string> SectionKeys(const std::string& text, const std::string& section) {
    std::vector<std::string> keys;
    const size_t start = text.find("[" + section + "]");
    if (start == std::string::npos) return keys;
    std::istringstream lines(text.substr(text.find('\n', start) + 1));
    for (std::string line; std::getline(lines, line) && !line.empty() && line[0] != '[';) {
        keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

// Unlike the list's tests, this fixture makes no trips: a test that needs rows writes them with
// Connect and Exec before Start, since the window picks its trip while starting.
class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, AFirstStartOnAnEmptyFolderGivesAnEmptyWorkingProgram) {
    TMainWindow& window = Start();
    EXPECT_TRUE(Shown().empty());
    // Two of the table files stand for the set the first start creates in the empty data folder.
    EXPECT_TRUE(std::filesystem::exists(paths_.DataDir + "trip.dat"));
    EXPECT_TRUE(std::filesystem::exists(paths_.DataDir + "unit.dat"));
    EXPECT_EQ(window.windowTitle(), "Marketly");
    EXPECT_EQ(window.HeaderTexts(), (std::array<QString, 5>{"No. Items 0", "Price $0.00", "Tax $0.00",
                                                            "Discount $0.00", "Total $0.00"}));
    EXPECT_EQ(window.EditButtonCaption(), "Stores");  // the setting's default
    // Reading the settings at the start makes the file.
    EXPECT_EQ(ReadFile(paths_.SettingsFile), "");

    window.close();
    EXPECT_TRUE(Shown().empty());
    // The grid's layout comes first: the grid writes it before the settings object reads the file.
    EXPECT_EQ(SectionKeys(ReadFile(paths_.SettingsFile), "Grid Shop"),
              (std::vector<std::string>{"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit",
                                        "Price", "Per", "Discount", "Quantity", "Total"}));
    // The rest of the file is compared whole, so the order of sections and keys counts as much as
    // the values. A setting added to the program has to be added here too.
    EXPECT_EQ(WithoutSection(ReadFile(paths_.SettingsFile), "Grid Shop"),
              "[Main]\nHeight=600\nWidth=800\nColor=15780518\nTitleFont=Tahoma,8,0000,clWindowText\n"
              "Font=Tahoma,8,0000,clWindowText\n[Shop]\nSort=" +
                  DefaultSortString() + "\n[Edit]\nMenu=Stores\n");
    // Nothing is marked in an empty trip table.
    int trips = 0;
    // The close marks the trip shown as the default. With no trip shown it must not add a row to
    // carry that mark.
    ForEachRow("SELECT * FROM trip", [&](platform::TDataSet&) { ++trips; });
    EXPECT_EQ(trips, 0);
}

// The first start's empty list says where to begin, naming the commands as the menus and the
// toolbar show them; the text lies inside the list.
TEST_F(MainWindowTest, AFirstStartsEmptyListSaysWhereToBeginInTheCommandsOwnCaptions) {
    TMainWindow& window = Start();
    // The label is laid out only once the window is shown and the pending events have run;
    // measured earlier, its geometry below would mean nothing.
    window.show();
    QCoreApplication::processEvents();
    const QLabel& text = window.Grid().EmptyTextLabel();
    ASSERT_TRUE(text.isVisible());
    // Each step as the menus and the toolbar name it.
    const auto menuText = [&](const char* menu, const char* command) {
        // The menu is found by its title with the '&', the command by its object name, so a
        // changed caption shows up as a wrong text. The '&' is removed from a copy, and the action
        // keeps its access key. If either is not found the empty string fails the comparison
        // instead of crashing.
        for (QAction* top : window.menuBar()->actions()) {
            if (top->text() != QLatin1String(menu)) continue;
            for (QAction* action : top->menu()->actions()) {
                if (action->objectName() == QLatin1String(command)) return action->text().remove('&');
            }
        }
        return QString();
    };
    EXPECT_EQ(menuText("&File", "actNewTrip"), "New Trip...");
    EXPECT_EQ(menuText("&Commands", "actCatalogue"), "Select...");
    EXPECT_EQ(menuText("&Commands", "actImport"), "Import...");
    // The label holds rich text, so the '>' between menu and command is looked for as "&gt;".
    // These captions repeat the ones checked above: renaming a command means changing the menu,
    // the label's text and both lists.
    for (const char* step :
         {"<b>File &gt; New Trip...</b> makes a trip",
          "<b>Commands &gt; Select...</b> chooses the items to buy from the items database",
          "<b>Commands &gt; Import...</b> brings items in",
          "toolbar's New Trip, Select and Import buttons"}) {
        EXPECT_TRUE(text.text().contains(QLatin1String(step))) << step;
    }
    const QRect inside = window.Grid().viewport()->rect();
    EXPECT_TRUE(inside.contains(text.geometry()))
        << text.geometry().width() << "x" << text.geometry().height();
    // Lying inside the list is not enough: a label lower than its wrapped text needs at this width
    // would cut off its last lines.
    EXPECT_GE(text.height(), text.heightForWidth(text.width()));
}

TEST_F(MainWindowTest, AStartReadsTheSettingsAndTheDefaultTripAndTheCloseWritesThemBack) {
    // Section and key names are in mixed case, lines end in CR LF, and one key is unknown to the
    // program. The names must be found whatever their case, and the close must leave their
    // spelling, place and line ends as they are.
    WriteFile(
        paths_.SettingsFile,
        "; kept as it stands\r\n"
        "[MAIN]\r\nheight=abc\r\nWIDTH=900\r\nTitleFont=Tahoma,10,1010,clRed\r\nFont=Tahoma,10,10,clRed\r\n"
        "Unknown=kept\r\n"
        "[edit]\r\nmenu=Units\r\n"
        "[Hide Shop]\r\nPer=1\r\nSize=0\r\n"
        "[Grid Shop]\r\nPer=7;;Per Unit\r\nSize=5;;Size\r\n"
        "[Shop]\r\nSort=\"Aisle= DESC\"\r\n");
    Connect();
    // Two trips are marked as default. The start has to settle on one of them, T0000002, and the
    // close has to leave that as the single mark.
    Exec({"INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000001', 'Party', '2026-11-01')",
          "INSERT INTO trip (TripID, Trip, TripDate, TripDefault) VALUES ('T0000002', 'Weekly', "
          "'2026-12-10', TRUE)",
          "INSERT INTO trip (TripID, Trip, TripDefault) VALUES ('T0000003', 'Monthly', TRUE)",
          "INSERT INTO store (StoreID, Store, TaxRate) VALUES ('S0000001', 'Corner', 10)",
          "INSERT INTO shop (ShopID, TripID, StoreID, Price, Discount, Quantity) "
          "VALUES ('E0000001', 'T0000002', 'S0000001', 2.50, 1.00, 2)"});
    TMainWindow& window = Start();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(window.windowTitle(), "Marketly - Weekly on 12/10/2026");
    // Price 2.50 * 2 = 5.00. The 10 % tax is taken before the discount, so 0.50 and not 0.40, and
    // the total is 5.00 + 0.50 - 1.00 = 4.50.
    EXPECT_EQ(window.HeaderTexts(), (std::array<QString, 5>{"No. Items 2", "Price $5.00", "Tax $0.50",
                                                            "Discount $1.00", "Total $4.50"}));
    EXPECT_EQ(window.height(), 600);  // not a number: the default
    EXPECT_EQ(window.width(), 900);
    EXPECT_EQ(window.EditButtonCaption(), "Units");
    EXPECT_EQ(window.CheckedLookupList(), "Units");
    // A column is hidden by the value 1, not by having a line in the section: Size=0 stays shown.
    EXPECT_TRUE(window.ColumnHidden("Per"));
    EXPECT_FALSE(window.ColumnHidden("Size"));
    // The four digits 1010 become the four flags in their order, and clRed has its red in the
    // lowest byte.
    EXPECT_EQ(window.GridTitleFont(), (TFontSpec{"Tahoma", 10, true, false, true, false, 0x0000FF}));
    // One bad part rejects the font as a whole: the readable size 10 and clRed are dropped along
    // with the two-digit style.
    EXPECT_EQ(window.GridFont(), TFontSpec());  // "10,clRed" is no font: the design font stays
    EXPECT_EQ(SharedListSettings().ShopSort, "\"Aisle= DESC\"");

    window.close();
    EXPECT_TRUE(Shown().empty());
    // The hidden Per keeps no layout; the shown columns keep theirs.
    EXPECT_EQ(SectionKeys(ReadFile(paths_.SettingsFile), "Grid Shop"),
              (std::vector<std::string>{"Size", "Store", "Aisle", "Category", "Product", "Brand", "Unit",
                                        "Price", "Discount", "Quantity", "Total"}));
    // The unreadable height and font are replaced in place by the values in use, while Color,
    // missing before, goes to the end of its section.
    EXPECT_EQ(WithoutSection(ReadFile(paths_.SettingsFile), "Grid Shop"),
              "; kept as it stands\r\n"
              "[MAIN]\r\nheight=600\r\nWIDTH=900\r\nTitleFont=Tahoma,10,1010,clRed\r\n"
              "Font=Tahoma,8,0000,clWindowText\r\nUnknown=kept\r\nColor=15780518\r\n"
              "[edit]\r\nmenu=Units\r\n"
              "[Hide Shop]\r\nPer=1\r\nSize=0\r\n"
              "[Shop]\r\nSort=\"Aisle= DESC\"\r\n");
    std::vector<std::string> marks;
    ForEachRow("SELECT TripID, TripDefault, TripTotal FROM trip", [&](platform::TDataSet& row) {
        marks.push_back(row.FieldByName("TripID").AsString() +
                        (row.FieldByName("TripDefault").AsBoolean() ? " yes" : " no"));
    });
    // T0000003 was marked before the start and has lost its mark, so the close clears the other
    // trips as well as marking the one shown.
    EXPECT_EQ(marks, (std::vector<std::string>{"T0000001 no", "T0000002 yes", "T0000003 no"}));
}

TEST_F(MainWindowTest, AnUnknownLookupListKeepsTheDesignAndAnUnmarkedTableOpensOnItsFirstTrip) {
    // The value is matched with its case, unlike section and key names: "stores" is no known list,
    // so the button keeps its design caption while Stores stays checked.
    WriteFile(paths_.SettingsFile, "[Edit]\r\nMenu=stores\r\n");
    Connect();
    // T0000002 is inserted first, so opening on Party shows that the order of insertion does not
    // decide which trip is the first.
    Exec({"INSERT INTO trip (TripID, Trip) VALUES ('T0000002', 'Weekly')",
          "INSERT INTO trip (TripID, Trip, TripDate) VALUES ('T0000001', 'Party', '2026-11-01')"});
    TMainWindow& window = Start();
    EXPECT_EQ(window.windowTitle(), "Marketly - Party on 11/1/2026");
    EXPECT_EQ(window.EditButtonCaption(), "Edit");
    EXPECT_EQ(window.CheckedLookupList(), "Stores");
    window.close();
    // The close writes the checked list and not the text it read, which turns "stores" into
    // "Stores".
    EXPECT_NE(ReadFile(paths_.SettingsFile).find("[Edit]\r\nMenu=Stores\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, AFolderThatCannotBeOpenedIsReportedAndTheSettingsStillRoundTrip) {
    // [Data] Folder names a file, so no database can live there.
    WriteFile(folder_ / "not-a-folder", "x");
    WriteFile(paths_.SettingsFile,
              "[Data]\r\nFolder=" + (folder_ / "not-a-folder") + "\r\n[Main]\r\nWidth=700\r\n");
    // The paths are worked out again because the data folder comes from the settings file, which
    // has only now been written; without this the window would start on the fixture's usual
    // folder.
    paths_ = InitPaths(folder_.Path());
    TMainWindow& window = Start();
    ASSERT_EQ(Shown().size(), 2u);  // the connection and the trip table
    EXPECT_EQ(window.windowTitle(), "Marketly");
    EXPECT_EQ(window.width(), 700);
    // Clears the two messages of the start, so that the check after the close sees only what the
    // close itself shows.
    Prompter().Reset();
    window.close();
    EXPECT_TRUE(Shown().empty());  // no trip was opened, so none is marked
    EXPECT_NE(ReadFile(paths_.SettingsFile).find("Width=700\r\n"), std::string::npos);
}

// Each menu's title and entries, "-" for a separator, "*" before a disabled
// entry and the shortcut after a tab.
QString MenuText(const QMenu* menu) {
    // The '&' of titles and entries is kept, so the expected texts fix the access keys too. A
    // separator gets no "*" even when disabled. Shortcuts are in Qt's portable form, such as
    // "Ctrl+Q", which does not change with the system's language.
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        QString entry = action->isSeparator() ? QStringLiteral("-") : action->text();
        if (!action->isSeparator() && !action->isEnabled()) entry.prepend(QLatin1Char('*'));
        if (!action->shortcut().isEmpty()) entry += QLatin1Char('\t') + action->shortcut().toString();
        entries << entry;
    }
    return menu->title() + QStringLiteral(": ") + entries.join(QStringLiteral(", "));
}

TEST_F(MainWindowTest, MenusToolbarAndHints) {
    TMainWindow& window = Start();
    QStringList menus;
    for (const QAction* action : window.menuBar()->actions()) menus << MenuText(action->menu());
    // Every command is connected and enabled.
    EXPECT_EQ(menus,
              (QStringList{"&File: &New Trip..., &Open Trip..., -, &Print, -, &Export..., -, "
                           "&Back Up Database..., &Restore Database..., -, E&xit\tCtrl+Q",
                           "&Commands: Find..., Select..., Sort..., Filter..., Duplicate, Import..., "
                           "Select All\tCtrl+A, Delete...\tDel, Calculator, Clear Filter, Hide Columns",
                           "&Help: &Contents, -, Check for &Update, -, &About"}));
    // The popup menu has no title, so its text begins with the bare ": ".
    EXPECT_EQ(
        MenuText(window.findChild<QMenu*>("PopupMenu1")),
        ": Title Font, Font, Selected Color, -, Edit, Add to Items Database, Delete Selected Item(s)\tDel, "
        "Select All Items\tCtrl+A, Increase Quantity, Decrease Quantity, Clear Filter, Hide Columns");
    // Within a menu no two entries share an access key, so that each key reaches its entry.
    for (const QAction* menu : window.menuBar()->actions()) {
        // The set is made anew for each menu, since the same letter may serve in two menus.
        QSet<QChar> keys;
        for (const QAction* action : menu->menu()->actions()) {
            const qsizetype at = action->text().indexOf(QLatin1Char('&'));
            // Entries without a '&', such as those of the Commands menu, have no key to compare,
            // and a '&' at the very end names none.
            if (at < 0 || at + 1 >= action->text().size()) continue;
            // Access keys ignore case, so "&Print" and "&print" would clash.
            const QChar key = action->text().at(at + 1).toLower();
            EXPECT_FALSE(keys.contains(key)) << action->text().toStdString();
            keys.insert(key);
        }
    }
    const QMenu* lookupMenu = window.findChild<QMenu*>("mnuEdit");
    ASSERT_NE(lookupMenu, nullptr);
    EXPECT_EQ(MenuText(lookupMenu), ": Stores, Aisles, Categories, Products, Brands, Sizes, Units");
    // The other windows find their commands by name.
    for (const char* name :
         {"actSort", "actNewTrip", "actOpenTrip", "actAbout", "actHideColumns", "actEditEntry",
          "actDuplicateEntry", "actCatalogue", "actImport", "actBackup", "actRestore"}) {
        EXPECT_NE(window.findChild<QAction*>(name), nullptr) << name;
    }

    QStringList buttons;
    QToolBar* bar = window.findChild<QToolBar*>("AdvToolBar1");
    for (QAction* action : bar->actions()) {
        // A separator's widget is no QToolButton and would end the test here, so the bar must hold
        // nothing but buttons.
        const QToolButton* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        buttons << button->text() + "/" + button->statusTip();
    }
    // "Stores" is the caption of the lookup button, which follows the [Edit] setting; this start
    // has no settings, so the default shows.
    EXPECT_EQ(buttons.join(", ").toStdString(),
              "New Trip/New Trip, Open Trip/Open Trip, Print/Print, Select/Select Items from Database, "
              "Sort/Sort Items, Filter/Filter Items, Delete/Delete Item(s), Stores/Edit Lookup, "
              "Duplicate/Duplicate Selected Items, Find/Find, Help/Help, Calculator/Open Calculator, "
              "Import/Import");

    // The hint panel shows two blanks and the long hint.
    QStatusTipEvent tip(QStringLiteral("Select Items from Database"));
    // sendEvent delivers at once and leaves the event with the caller, so it can live on the stack
    // and the panel can be read on the next line.
    QCoreApplication::sendEvent(&window, &tip);
    EXPECT_EQ(window.findChild<QLabel*>("hintPanel")->text(), "  Select Items from Database");

    // Exit closes the window through its close sequence.
    window.show();
    window.findChild<QAction*>("actExit")->trigger();
    EXPECT_FALSE(window.isVisible());
    // A hidden window alone would not prove a close: the settings on disk show that the close
    // sequence ran.
    EXPECT_NE(ReadFile(paths_.SettingsFile).find("Menu=Stores"), std::string::npos);
}

}  // namespace
}  // namespace marketly
