// One list window's list: the grid over a query of a list table ("shop" or
// "items") and the commands both lists offer on it: sort by a column's title
// and with the sort dialog, filter and clear filter, find, hide columns,
// duplicate, delete, select all, the quantity steps (pop-up and keypad),
// export and print. The shopping list of the main window and the catalogue
// each hold one; what differs between them is its design (table, query text,
// settings sections, the sort of the run) and the few hooks below.
//
// The query stays the window's (its fields, events and parameters are the
// window's design); the grid and its data source are the list's, the grid a
// child of the window. Commands that change rows never edit the query: they
// change the table's rows through list_rows.h and then reopen the query and
// find their row again by key, also after an error (before its box shows).
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/filter_conditions.h"
#include "app/dialogs/sort_dialog.h"
#include "app/list/list_rows.h"
#include "engine/components/query/korvel_query.h"
#include "platform/data/data_source.h"
#include "platform/settings/ini_file.h"

class QWidget;

namespace marketly {

class TDataGrid;

// Where a click on a column title leaves the list: on the row that was
// current (the shopping list) or on its first row (the catalogue).
enum class TTitleClickRow { kKeepsCurrent, kFirst };

struct TListDesign {
    TListTable table;         // the rows shown and changed, and their key column
    const char* filterTable;  // the fields the filter offers: "SHOP" or "ITEMS"
    std::string designSql;    // one clause a line, the last the ORDER BY line
    // The sort of the run, which title clicks and the sort dialog set; owned elsewhere.
    std::string* sortString;
    TSortTarget (*sortTarget)(std::string*, std::string, std::function<void(const std::string&)>);
    const char* hideSection;  // "Hide Shop" or "Hide Items"
    const char* gridSection;  // "Grid Shop" or "Grid Items"
    const char* gridName;     // the grid's object name
    TTitleClickRow titleClick;
};

class TListGrid : public QObject {
public:
    // Makes the grid on `query` as a child of `window` (which places it) and
    // lets the keypad's plus and minus step quantities anywhere in the window.
    TListGrid(QWidget& window, korvel::components::TKORVELQuery& query, TListDesign design,
              std::string settingsFile);
    ~TListGrid() override;

    TDataGrid& Grid() const { return *grid_; }
    platform::TDataSource& Source() { return source_; }
    const TListDesign& Design() const { return design_; }

    // ---- Hooks of the window, each optional.
    // Whether the query may open when a filter is set (the shopping list waits
    // for its trip table); without the hook it may.
    std::function<bool()> MayOpen;
    // Whether the quantity steps act (there is a trip); without the hook they do.
    std::function<bool()> MayStepQuantity;
    // Shows whether a filter is in force (the Filter button's look).
    std::function<void(bool inForce)> ShowFilter;
    // The footer text of the printed pages (the trip and its totals); without
    // the hook, or when it gives nothing, the pages carry none.
    std::function<std::optional<std::string>()> PrintFooter;

    // ---- The query.
    // Opens the closed query; its statement is prepared once per SQL text and
    // kept while it is closed, so that opening it again only runs it. The
    // statement of the text before the present one is kept too, so that a
    // sort one way and back again prepares nothing.
    void Open();
    // Closes and opens the query again, then moves to the row of the key when it is still there.
    void Reopen(const std::optional<std::string>& key = std::nullopt);
    // The current row's key; nothing on a closed or empty list.
    std::optional<std::string> CurrentKey();
    // Moves to the row of the key; false (and it stays) when none has it.
    bool LocateKey(const std::string& key);
    // The keys of the selected rows, in the order they were selected.
    std::vector<std::string> SelectedKeys();
    // The query's ORDER BY line (its last).
    std::string OrderByLine() const;
    // The design text under the ORDER BY line with the filter's conditions;
    // raises as FilterSql for a condition that does not read.
    std::string SqlWith(const std::string& orderByLine, const TListFilter& filter) const;
    // The same with the filter in force.
    std::string SqlWith(const std::string& orderByLine) const;
    // Whether the query's text is the design text without conditions.
    bool Unfiltered() const;

    // ---- Settings.
    // Hidden columns from the hide section; the grid's layout from the grid section.
    void ReadHiddenColumns(platform::TCustomIniFile& ini);
    void RestoreLayout(platform::TCustomIniFile& ini);
    void SaveLayout(platform::TCustomIniFile& ini) const;
    // A hidden column keeps no saved layout, so that it comes back in the
    // grid's design place when it is shown again.
    void ForgetHiddenLayouts(platform::TCustomIniFile& ini) const;
    // A hideable column (its field name, "Per" for the per-unit price).
    bool ColumnHidden(const std::string& column) const;
    void SetColumnHidden(const std::string& column, bool hidden);

    // ---- The commands.
    // Closes the query, gives it the ORDER BY line of the sort order and opens
    // it again; an empty order leaves it as it is. A line the engine refuses
    // leaves it closed and raises. The titles show the sort in either case.
    void ApplySort(const std::string& sortString);
    // A click on the title of the field: the first click on a sortable column
    // sorts it ascending, each further one flips the direction; other columns
    // only reopen. An empty list does nothing; a list a refused sort left
    // closed opens again. The selection is then the current row alone.
    void SortByTitle(const std::string& fieldName);
    // The sort dialog; on OK the list, sorted, stays on its current row.
    void SortCommand();
    void UpdateTitleImages();
    // The filter dialog; the filter's look follows however it ends.
    void RunFilter();
    void ClearFilter();
    // The filter's conditions on the list.
    const TListFilter& Filter() const { return filter_; }
    // Sets the conditions and reopens the list on its current row. A
    // condition that does not read raises before anything changes; a text
    // the engine refuses raises with the list and the filter as they were.
    void SetFilter(const TListFilter& filter);
    void Find();
    void HideColumns();
    // Copies of the selected rows; "No Items to Copy" on an empty list and
    // "No Items Selected to Copy" without a selection.
    void Duplicate();
    // After the question "Delete Selected Item(s)?"; the selection is cleared.
    void DeleteSelected();
    // Every row selected; the current row stays.
    void SelectAll();
    // The current row's quantity one up (below 1000) or down (above 1).
    void StepQuantity(int step);
    void Export();
    // The print preview of the open list, with the footer text of PrintFooter.
    void Print();

private:
    QWidget& window_;
    korvel::components::TKORVELQuery& query_;
    TListDesign design_;
    std::string settingsFile_;
    platform::TDataSource source_;
    TDataGrid* grid_ = nullptr;
    TListFilter filter_;
};

}  // namespace marketly
