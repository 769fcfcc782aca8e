// The list of one lookup table, sorted by its name: add, edit and delete
// rows. Every change is posted or deleted at once and the list read again;
// closing the window undoes nothing.
//
// Deleting does not refuse a row that entries or catalogue items still
// name: the question says how many of them do, and after the delete they
// keep their key and show the column empty, as they show any key no row
// has.
#pragma once

#include <QDialog>
#include <memory>

#include "app/lookups/lookup_members.h"
#include "engine/components/query/korvel_query.h"
#include "platform/data/data_source.h"

class QPushButton;
class QMenu;

namespace marketly {

class TDataGrid;
class TLookupEditWindow;

class TLookupListWindow : public QDialog {
    Q_OBJECT
public:
    TLookupListWindow(const TLookupMember& member, QWidget* parent = nullptr);
    ~TLookupListWindow() override;

    const TLookupMember& Member() const { return member_; }
    korvel::components::TKORVELQuery& Query() { return *query_; }
    TDataGrid& Grid() { return *grid_; }

    // Opens the list and moves to the row of the key (the first row when no row has it).
    void OpenList(const platform::Variant& key = platform::Variant::Null());

    // The commands: add (the button), edit the current row (the menu or a
    // double click) and delete the marked rows (the menu or Del).
    void AddRow();
    void EditCurrent();
    void DeleteMarked();

    // The edit window of the running add or edit command (for its caller's
    // scripts); null between commands.
    TLookupEditWindow* EditWindow() const { return editWindow_; }

private:
    void Reopen();
    // How many entries and catalogue items name one of the keys.
    int CountUsers(const std::vector<std::string>& keys);

    const TLookupMember& member_;
    std::unique_ptr<korvel::components::TKORVELQuery> query_;
    platform::TDataSource source_;
    TDataGrid* grid_ = nullptr;
    TLookupEditWindow* editWindow_ = nullptr;
};

}  // namespace marketly
