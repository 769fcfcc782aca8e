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
// list and stores the trip's total. The list is a copy: commands that change
// entries change SHOP through a table of their own and reopen the list.
//
// The commands of other windows find their actions by object name (actSort,
// actNewTrip, actOpenTrip, actAbout, actHideColumns, actEditEntry,
// actDuplicateEntry, actCatalogue, actImport, actBackup, actRestore; the Edit button "btnEdit"
// with its menu "mnuEdit" of "mnuStores" ... "mnuUnits"); the actions start
// disabled, and whoever connects one enables it. A double click on the list
// triggers actEditEntry when it is enabled. Those commands use the members
// below; the list commands live in main_window_list.cpp.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/core/app_paths.h"
#include "app/core/filter_conditions.h"
#include "app/core/font_string.h"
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
    // Closes the list, replaces its ORDER BY line with the one of the sort
    // order and opens it again; an empty sort order leaves the list as it is.
    // An ORDER BY line the engine refuses leaves the list closed and raises.
    void ApplyShopSort(const std::string& sortString);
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
    TDataGrid& Grid() const { return *grid_; }

    // The texts under the list: count, price, tax, discount and total.
    std::array<QString, 5> HeaderTexts() const;
    QString EditButtonCaption() const;
    // The lookup list that carries the check mark in the Edit menu.
    QString CheckedLookupList() const;
    // A hideable column (its field name, "Per" for the per-unit price).
    bool ColumnHidden(const std::string& column) const;
    void SetColumnHidden(const std::string& column, bool hidden);

    // ---- The editing commands (main_window_editing.cpp), each behind its
    // action: actEditEntry (the entry editor on the current entry),
    // actDuplicateEntry (copies of the selected entries), actCatalogue (the
    // catalogue's Select: its chosen items become entries of the trip) and the
    // Edit button with its menu (the lookup lists).
    void EditEntry();
    void DuplicateEntries();
    void SelectFromCatalogue();
    // The lookup list of the Edit menu's entry (0 stores .. 6 units), which
    // takes the check mark and names the Edit button.
    void OpenLookupList(int index);
    const TFontSpec& GridTitleFont() const { return titleFont_; }
    const TFontSpec& GridFont() const { return font_; }

    // ---- The list commands, as their menu entries and keys run them.
    void SortByTitle(const std::string& fieldName);
    void ChangeQuantity(int step);
    void DuplicateSelected();
    void DeleteSelected();
    void SelectAll();
    void AddSelectedToCatalogue();
    void RunFilter();
    void ClearFilter();
    void RunFind();
    void ChooseTitleFont();
    void ChooseFont();
    void ChooseHighlightColor();
    void Export();
    void PrintList();
    void StartCalculator();
    void CheckForUpdate();
    // The filter's conditions on the list; the totals ignore them.
    const TListFilter& Filter() const { return filter_; }
    // Sets the conditions, reopens the list and shows on the Filter button
    // whether a filter is in force. A condition that does not read raises
    // before anything changes; a text the engine refuses raises with the
    // list, the filter and the button as they were.
    void SetFilter(const TListFilter& filter);

    // ---- The commands that open the modal windows (main_window_dialogs.cpp):
    // sort, new and open trip (copy and delete of trips are in the trip
    // list it opens), about and column hiding, connected to the actions of
    // these names.
    void ConnectDialogCommands();
    void SortCommand();
    void NewTripCommand();
    void OpenTripCommand();
    void AboutCommand();
    void HideColumnsCommand();

    // The Import command (main_window_import.cpp): connects the actions
    // named "actImport" to the import wizard and the list's reload.
    void ConnectImport();

    // The File menu's Back Up and Restore commands (main_window_transfer.cpp),
    // connected to actBackup and actRestore. Each closes the trip, the list
    // and the database while its operation runs in the backup window
    // ("frmBackup"), then connects again. After a backup, and after a
    // restore that failed and so changed nothing, the window is back on the
    // trip and the entry that were current; after a restore it shows the
    // first trip of the restored trip table with that trip's caption. A
    // failure is shown once the window is back.
    void ConnectTransfer();
    void BackUpCommand();
    void RestoreCommand();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildComponents();
    void BuildMenus();
    void BuildToolBar();
    void BuildCentre();
    void WireListCommands();
    QAction* Command(const char* objectName) const;
    void FormCreate();
    void ReadSettings();
    void OpenTripAndList();
    void FormClose();
    void WriteSettings();
    void ApplyGridFonts();
    void ApplyHighlightColor();
    void UpdateCaption();
    void UpdateTitleImages();
    // Recomputes the totals under the list and stores the trip's total.
    void ShowTripTotals();
    void RowTotal(platform::TDataSet& data);
    // Closes the list, reopens the trip table and lets `position` move it,
    // sets the caption and opens the list of the trip it stands on.
    void ReopenTrips(const std::function<void()>& position);
    // Closes and opens the list again, then moves to the entry when it is still there.
    void ReopenList(const std::optional<std::string>& shopId);
    // Opens the closed list. Its statement is prepared once per SQL text and
    // kept while the list is closed, so that showing another trip or the
    // same one again only runs it.
    void OpenList();
    // The list's SQL with the filter's conditions and the given ORDER BY
    // line; raises as FilterSql for a condition that does not read.
    std::string ShopSql(const std::string& orderByLine, const TListFilter& filter) const;
    // The same with the filter in force.
    std::string ShopSql(const std::string& orderByLine) const;
    std::string OrderByLine() const;
    // The keys of the selected entries, in the order they were selected.
    std::vector<std::string> SelectedShopIds();
    void ConnectEditingCommands();
    // The backup window, made at its first use and kept for the window's life.
    TBackupWindow& BackupWindow();

    TPantryDatabase& pantry_;
    TAppPaths paths_;
    korvel::components::TKORVELTable tblTrip_;
    platform::TDataSource dsTrip_;
    korvel::components::TKORVELQuery qryShop_;
    platform::TDataSource dsShop_;
    TListFilter filter_;
    TFontSpec titleFont_;
    TFontSpec font_;

    TDataGrid* grid_ = nullptr;
    std::array<QLabel*, 5> header_{};
    QLabel* hintPanel_ = nullptr;
    QToolButton* editButton_ = nullptr;
    QToolButton* filterButton_ = nullptr;
    QActionGroup* lookupLists_ = nullptr;
    TBackupWindow* backupWindow_ = nullptr;
};

}  // namespace marketly
