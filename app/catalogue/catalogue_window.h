// The item catalogue ("Database"): every row of ITEMS with the names of its
// lookup rows and its total, and the commands on them: new and edit (the
// item editor), duplicate, delete, select all, quantities, filter, find,
// sort by a column's title and export. The main window opens it modally from
// its Select command and, on OK, adds the rows selected here to the trip.
//
// Settings, read at creation and written at close through the settings file
// of the program: [Items] Height, Width and Sort (the sort of the run,
// RunValues().ItemsSort), [Hide Items] (columns hidden), [Grid Items] (the
// grid's layout). [Items] Filter (RunValues().ItemsFilter) is a filter
// expression that limits the rows for the whole run.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/query/korvel_query.h"
#include "platform/data/data_source.h"

class QAction;

namespace marketly {

class TDataGrid;
class TItemsFilterDialog;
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
    // and menu entries: btnNew, btnFilter, btnCopy, btnSelectAll, btnDelete,
    // btnSearch, btnExport, mnuEdit, mnuIncrease, mnuDecrease,
    // mnuClearFilter, btnOK).
    QAction* Command(const QString& name) const;

    // The sort as the title click or the stored sort order sets it: the
    // query's last line made from the sort order; the query is read again.
    void ApplyItemsSort();
    // The commands.
    void NewItem();
    void EditItem();
    void Filter();
    void ClearFilter();
    void Find();
    void SortByTitle(const std::string& field);
    void Duplicate();
    void DeleteSelected();
    void SelectAll();
    void StepQuantity(int step);
    void Export();

    // The filter and find dialogs while they run (for scripts); else null.
    TItemsFilterDialog* FilterDialog() const { return filter_.get(); }
    TLocateDialog* LocateDialog() const { return locate_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ReadSettings();
    void WriteSettings();
    void Reopen();
    // The current item's key; empty without one.
    std::string CurrentKey();
    void LocateKey(const std::string& key);
    std::vector<std::string> SelectedKeys();

    std::string settingsFile_;
    std::unique_ptr<korvel::components::TKORVELQuery> query_;
    platform::TDataSource source_;
    TDataGrid* grid_ = nullptr;
    std::unique_ptr<TItemsFilterDialog> filter_;
    TLocateDialog* locate_ = nullptr;
    QAction* filterAction_ = nullptr;
    bool settingsWritten_ = false;
};

}  // namespace marketly
