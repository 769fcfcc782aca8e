// The main window: the current trip, its shopping list and every command of
// the program in its menus and toolbar. Its creation opens the session of
// work and its close ends it:
//   creation  connect the database "Pantry" to DataDir (making the tables of
//             a new folder), read the window's settings, open the trip table
//             on the default trip (else the first), open the list of that
//             trip in the stored sort order and set the caption;
//   close     write the settings back, drop the saved layout of hidden
//             columns, and leave exactly the current trip marked as the
//             default one.
// An error on the way goes to the exception box and the window opens with
// what was reached.
//
// The list is the query qryShop over SHOP and its seven lookup tables, one
// clause a line; its last line is the ORDER BY line, which sorts replace. Its
// parameter TripID follows the trip table's current row, so a move of the
// trip table reopens the list. Every opening recomputes the totals under the
// list (a reopening on the same trip over unchanged tables takes those summed
// before) and stores the trip's total. The list is a copy: commands that change
// entries change SHOP through a table of their own and reopen the list.
//
// The window's commands are typed actions made once and connected once
// (WireCommands); their object names (actSort, actNewTrip, ..., the toolbar
// buttons "btn..." and the Edit button's menu "mnuEdit" of "mnuStores" ...
// "mnuUnits") are there for tests. The list's own commands (sort, filter,
// find, hide columns, duplicate, delete, select all, quantities, export and
// print) are those of its TListGrid, bound with their captions and keys from
// the table the catalogue binds too (list_commands.h); a double click on the
// list runs the Edit command.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_paths.h"
#include "app/core/filter_conditions.h"
#include "app/core/font_string.h"
#include "app/core/totals.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/data_source.h"

class QAction;
class QActionGroup;
class QLabel;
class QToolButton;

namespace marketly {

class TBackupWindow;
class TDataGrid;
class TLineLabel;
class TListGrid;
class TPantryDatabase;

class TMainWindow : public QMainWindow {
public:
    // The lookup lists of the Edit button, in the order of its menu.
    static const std::array<const char*, 7> kLookupLists;

    TMainWindow(TPantryDatabase& pantry, const TAppPaths& paths, QWidget* parent = nullptr);
    ~TMainWindow() override;

    // ---- The current trip and its list, for the commands of other windows.
    // Reopens the trip table and the list, keeping the current trip and the
    // current entry where they still exist, so that the totals, the trip's
    // stored total and the caption follow every change made to the tables.
    void ReloadList();
    // Makes the trip with this TripID current and shows its list; the trip
    // table stays where it was when no trip has the key.
    void ShowTrip(const std::string& tripId);
    // Reopens the trip table on its first trip and shows that trip's list
    // under its caption.
    void ShowFirstTrip();
    // Moves the list to the entry; false (and it stays) when none has the key.
    bool LocateEntry(const std::string& shopId);
    // The current trip's key and the current entry's; nothing without one.
    std::optional<std::string> CurrentTripId();
    std::optional<std::string> CurrentShopId();
    // The trip that new entries go to: the current one, or without any a
    // trip "Untitled" of today, made and shown here.
    std::string TripForNewEntries();

    TPantryDatabase& Pantry() { return pantry_; }
    const TAppPaths& Paths() const { return paths_; }
    korvel::components::TKORVELTable& TripTable() { return tblTrip_; }
    platform::TDataSource& TripSource() { return dsTrip_; }
    korvel::components::TKORVELQuery& ShopQuery() { return qryShop_; }
    TListGrid& List() const { return *list_; }
    TDataGrid& Grid() const;

    // The texts under the list: count, price, tax, discount and total.
    std::array<QString, 5> HeaderTexts() const;
    QString EditButtonCaption() const;
    // The lookup list that carries the check mark in the Edit menu.
    QString CheckedLookupList() const;
    // A hideable column (its field name, "Per" for the per-unit price).
    bool ColumnHidden(const std::string& column) const;
    void SetColumnHidden(const std::string& column, bool hidden);
    const TFontSpec& GridTitleFont() const { return titleFont_; }
    const TFontSpec& GridFont() const { return font_; }

    // Steps the current entry's quantity, as the pop-up and the keypad do.
    void ChangeQuantity(int step);
    // The filter's conditions on the list; the totals ignore them.
    const TListFilter& Filter() const;
    // Sets the conditions, reopens the list and shows on the Filter button
    // whether a filter is in force. A condition that does not read raises
    // before anything changes; a text the engine refuses raises with the
    // list, the filter and the button as they were.
    void SetFilter(const TListFilter& filter);

    // ---- The commands of the main window alone.
    // Editing (main_window_editing.cpp): the entry editor on the current
    // entry, the catalogue's Select (its chosen items become entries of the
    // trip) and the lookup list of the Edit menu's entry (0 stores .. 6
    // units), which takes the check mark and names the Edit button.
    void EditEntry();
    void SelectFromCatalogue();
    void OpenLookupList(int index);
    // The list's entries copied into the catalogue, fonts, colour,
    // calculator and update (main_window_list.cpp).
    void AddSelectedToCatalogue();
    void ChooseTitleFont();
    void ChooseFont();
    void ChooseHighlightColor();
    void StartCalculator();
    void CheckForUpdate();
    // New and open trip (copy and delete of trips are in the trip list it
    // opens) and about (main_window_dialogs.cpp).
    void NewTripCommand();
    void OpenTripCommand();
    void AboutCommand();
    // The import wizard, then the list reloaded (main_window_import.cpp).
    void ImportCommand();
    // Back Up and Restore (main_window_transfer.cpp). Each closes the trip,
    // the list and the database while its operation runs in the backup
    // window ("frmBackup"), then connects again. After a backup, and after a
    // restore that failed and so changed nothing, the window is back on the
    // trip and the entry that were current; after a restore it shows the
    // first trip of the restored trip table with that trip's caption. A
    // failure is shown once the window is back.
    void BackUpCommand();
    void RestoreCommand();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildComponents();
    void BuildMenus();
    void BuildToolBar();
    // The empty list's text: where a user begins, in the menus' and the toolbar's own captions.
    void ShowWhereToBegin();
    void BuildCentre();
    // Connects each command of the window's own to its handler, once (the
    // list's commands are bound as BuildMenus makes them).
    void WireCommands();
    void OpenOnCreation();
    void ReadSettings();
    void OpenTripAndList();
    void SaveOnClose();
    void WriteSettings();
    void ApplyGridFonts();
    void ApplyHighlightColor();
    void UpdateCaption();
    // The footer of the printed list: the trip's name and date and the totals under the list.
    std::optional<std::string> TripFooterText();
    // Recomputes the totals under the list and stores the trip's total.
    void ShowTripTotals();
    // The Total of the record qryShop_'s fields read, from the fields found once in BuildComponents;
    // left unset while the trip is summed.
    void RowTotal();
    // Closes the list, reopens the trip table and lets `position` move it,
    // sets the caption and opens the list of the trip it stands on.
    void ReopenTrips(const std::function<void()>& position);
    // The backup window, made at its first use and kept for the window's life.
    TBackupWindow& BackupWindow();

    // The window's commands, each made once in BuildMenus.
    struct TCommands {
        QAction* newTrip = nullptr;
        QAction* openTrip = nullptr;
        QAction* backup = nullptr;
        QAction* restore = nullptr;
        QAction* catalogue = nullptr;
        QAction* sort = nullptr;
        QAction* duplicate = nullptr;
        QAction* importRows = nullptr;
        QAction* hideColumns = nullptr;
        QAction* editEntry = nullptr;
        QAction* about = nullptr;
        QAction* print = nullptr;
        QAction* exportList = nullptr;
        QAction* exit = nullptr;
        QAction* find = nullptr;
        QAction* filter = nullptr;
        QAction* selectAll = nullptr;
        QAction* deleteEntries = nullptr;
        QAction* calculator = nullptr;
        QAction* clearFilter = nullptr;
        QAction* help = nullptr;
        QAction* checkUpdate = nullptr;
        QAction* titleFont = nullptr;
        QAction* font = nullptr;
        QAction* selectedColor = nullptr;
        QAction* addToCatalogue = nullptr;
        QAction* increaseQuantity = nullptr;
        QAction* decreaseQuantity = nullptr;
    };

    TPantryDatabase& pantry_;
    TAppPaths paths_;
    korvel::components::TKORVELTable tblTrip_;
    platform::TDataSource dsTrip_;
    korvel::components::TKORVELQuery qryShop_;
    // The fields of qryShop_ a row's total reads and writes, made with the query's other fields and
    // owned by it: the total is computed for every record read, so they are not looked up by name.
    struct TRowTotalFields {
        platform::TField* quantity = nullptr;
        platform::TField* price = nullptr;
        platform::TField* discount = nullptr;
        platform::TField* taxRate = nullptr;
        platform::TField* total = nullptr;
    };
    TRowTotalFields rowTotalFields_;
    // Set while the list opens on a trip table read anew (a trip shown, the list reloaded): the
    // table's record then holds the trip's stored total as it is now.
    bool tripReadAnew_ = false;
    // Set while the trip's entries are summed: the records read for the sum leave their row totals
    // unset (see RowTotal), as nothing shows or reads them.
    bool summingTotals_ = false;
    // The totals of the whole trip as the list last summed them, with the counts of the tables its
    // statement read then (TKORVELQuery::SourceChangeCounts). The list opened again on the same trip
    // record (a title click, a filter cleared) whose tables give the same counts holds the same
    // entries, and is not summed again; a trip shown or the list reloaded is always summed.
    struct TKeptTotals {
        std::string tripId;
        std::vector<uint32_t> counts;
        TTripTotals totals;
    };
    std::optional<TKeptTotals> keptTotals_;
    TFontSpec titleFont_;
    TFontSpec font_;

    // The list over qryShop_, declared after it so that it goes first.
    std::unique_ptr<TListGrid> list_;
    TCommands commands_;
    std::array<TLineLabel*, 5> header_{};
    QLabel* hintPanel_ = nullptr;
    QToolButton* editButton_ = nullptr;
    QActionGroup* lookupLists_ = nullptr;
    TBackupWindow* backupWindow_ = nullptr;
};

}  // namespace marketly
