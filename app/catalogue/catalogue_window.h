// The item catalogue ("Database"): every row of ITEMS with the names of its
// lookup rows and its total, and the commands on them: new and edit (the
// item editor) and import here; duplicate, delete, select all, quantities,
// filter, find, sort (by a column's title or with the sort dialog, the
// titles marking the sort in force), hide columns, export and print are the
// commands of its list (TListGrid), bound from the table the main window's
// list binds too (list_commands.h).
// The main window opens it modally from its Select command and, on OK, adds
// the rows selected here to the trip.
//
// Settings, read at creation and written at close through the settings file
// of the program: [Items] Height, Width and Sort (the sort of the run,
// SharedListSettings().ItemsSort), [Hide Items] (columns hidden), [Grid Items] (the
// grid's layout). [Items] Filter (SharedListSettings().ItemsFilter) is a filter
// expression that limits the rows for the whole run. The sort dialog writes
// [Items] Sort and the column-hiding window [Hide Items] at once.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "app/core/filter_conditions.h"
#include "engine/components/query/korvel_query.h"

class QAction;

namespace marketly {

class TDataGrid;
class TListGrid;

class TCatalogueWindow : public QDialog {
    Q_OBJECT
public:
    // Reads the settings and opens the catalogue; engine errors (a filter it
    // cannot compile) pass and leave the catalogue closed.
    TCatalogueWindow(const std::string& settingsFile, QWidget* parent = nullptr);
    ~TCatalogueWindow() override;

    korvel::components::TKORVELQuery& Query() { return *query_; }
    TListGrid& List() const { return *list_; }
    TDataGrid& Grid() const;
    // For tests: the catalogue's command of the object name (its buttons and
    // menu entries: btnNew, btnFilter, btnSort, btnCopy, btnSelectAll,
    // btnDelete, btnImport, btnSearch, btnExport, btnPrint, mnuEdit,
    // mnuSelectAll, mnuDelete, mnuIncrease, mnuDecrease, mnuClearFilter,
    // mnuHideColumns).
    QAction* Command(const QString& name) const;

    // The commands of the catalogue alone.
    void NewItem();
    void EditItem();
    void Import();

    // The filter's conditions in force, and setting them: the query's text
    // gets them before its ORDER BY line and is read again. A condition that
    // does not read raises before anything changes; a text the engine
    // refuses raises with the query back on the text it had.
    const TListFilter& Filter() const;
    void SetFilter(const TListFilter& filter);

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void BuildControls();
    void ReadSettings();
    void WriteSettings();

    std::string settingsFile_;
    std::unique_ptr<korvel::components::TKORVELQuery> query_;
    // The list over query_, declared after it so that it goes first.
    std::unique_ptr<TListGrid> list_;
    QAction* filterAction_ = nullptr;
    bool settingsWritten_ = false;
};

}  // namespace marketly
