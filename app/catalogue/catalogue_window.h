// The item catalogue ("Database"): every row of ITEMS with the names of its
// lookup rows and its total, and the commands on them: new and edit (the
// item editor), duplicate, delete, select all, quantities, filter, find,
// sort (by a column's title or with the sort dialog, the titles marking the
// sort in force), hide columns, import, export and print. The main window opens it modally from
// its Select command and, on OK, adds the rows selected here to the trip.
//
// Settings, read at creation and written at close through the settings file
// of the program: [Items] Height, Width and Sort (the sort of the run,
// RunValues().ItemsSort), [Hide Items] (columns hidden), [Grid Items] (the
// grid's layout). [Items] Filter (RunValues().ItemsFilter) is a filter
// expression that limits the rows for the whole run. The sort dialog writes
// [Items] Sort and the column-hiding window [Hide Items] at once.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "app/core/filter_conditions.h"
#include "engine/components/query/korvel_query.h"
#include "platform/data/data_source.h"

class QAction;

namespace marketly {

class TDataGrid;
class TLocateDialog;

class TCatalogueWindow : public QDialog {
    Q_OBJECT
public:
    // Reads the settings and opens the catalogue; engine errors (a filter it
    // cannot compile) pass and leave the catalogue closed.
    TCatalogueWindow(const std::string& settingsFile, QWidget* parent = nullptr);
    ~TCatalogueWindow() override;

    korvel::components::TKORVELQuery& Query() { return *query_; }
    TDataGrid& Grid() { return *grid_; }
    // The catalogue's command of the name (the object names of its buttons
    // and menu entries: btnNew, btnFilter, btnSort, btnCopy, btnSelectAll,
    // btnDelete, btnImport, btnSearch, btnExport, btnPrint, mnuEdit,
    // mnuSelectAll, mnuDelete, mnuIncrease, mnuDecrease, mnuClearFilter,
    // mnuHideColumns).
    QAction* Command(const QString& name) const;

    // The stored sort order (RunValues().ItemsSort) applied: the query's
    // last line made from it; the query is read again and the titles show
    // the sort.
    void ApplyItemsSort();
    // The commands.
    void NewItem();
    void EditItem();
    void RunFilter();
    void ClearFilter();
    void Find();
    void SortByTitle(const std::string& field);
    void SortCommand();
    void HideColumns();
    void Duplicate();
    void DeleteSelected();
    void SelectAll();
    void StepQuantity(int step);
    void Import();
    void Export();
    void Print();

    // The filter's conditions in force, and setting them: the query's text
    // gets them before its ORDER BY line and is read again. A condition that
    // does not read raises before anything changes; a text the engine
    // refuses raises with the query back on the text it had.
    const TListFilter& Filter() const { return filter_; }
    void SetFilter(const TListFilter& filter);

    // The find dialog while it runs (for scripts); else null.
    TLocateDialog* LocateDialog() const { return locate_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void BuildControls();
    void ReadSettings();
    void WriteSettings();
    void Reopen();
    void UpdateTitleImages();
    // The current item's key; empty without one.
    std::string CurrentKey();
    void LocateKey(const std::string& key);
    std::vector<std::string> SelectedKeys();

    std::string settingsFile_;
    std::unique_ptr<korvel::components::TKORVELQuery> query_;
    platform::TDataSource source_;
    TDataGrid* grid_ = nullptr;
    TListFilter filter_;
    TLocateDialog* locate_ = nullptr;
    QAction* filterAction_ = nullptr;
    bool settingsWritten_ = false;
};

}  // namespace marketly
