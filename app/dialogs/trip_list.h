// The trip list (caption "Open"): every trip with its name, date and total,
// from which the open-trip command takes the trip to show. Its pop-up menu
// copies the current trip with all its entries ("Copy Trip") or deletes it
// with all its entries ("Delete Trip", Del) after a confirmation and an
// automatic backup of the data folder; a double click edits the trip's name
// and date. The list is a snapshot of the trip table, read again after each
// of these; what they change is written at once, and Cancel undoes none of
// it. The grid's column layout is kept in [Grid Open] of the settings file,
// read when the window is made and written when it closes.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "app/core/app_paths.h"
#include "app/widgets/data_grid.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/session/korvel_database.h"
#include "platform/data/data_source.h"

class QAction;

namespace marketly {

class TTripList : public QDialog {
    Q_OBJECT
public:
    // The query is bound to the database's name and holds the list's
    // fields; it is not yet open.
    TTripList(korvel::components::TKORVELDatabase& database, TAppPaths paths, QWidget* parent = nullptr);
    ~TTripList() override;

    korvel::components::TKORVELQuery& Query() { return query_; }
    TDataGrid& Grid() const { return *grid_; }
    QAction& CopyAction() const { return *copy_; }
    QAction& DeleteAction() const { return *delete_; }

    void SetGridFonts(const QFont& titleFont, const QFont& font);
    // The key of the current row; empty when the list is empty.
    std::string CurrentTripID();
    // Moves to the trip; false (the row unchanged) when the list lacks it.
    bool LocateTrip(const std::string& tripId);

    // "Copy Trip": copies the current trip (nothing when the list is empty);
    // the list stays on the source trip, the copy shows as a further row.
    void CopyCurrentTrip();
    // "Delete Trip": after Yes to the confirmation, backs the data folder up
    // and deletes the current trip with its entries. When the backup fails
    // nothing is deleted and nothing else happens: the list stays on its row
    // and TripsDeleted does not run. Once the delete has been tried the list
    // is read again and stands on the row that followed (the new last row
    // when the last was deleted), and TripsDeleted runs, also when the
    // delete failed.
    void DeleteCurrentTrip();
    // A double click: the trip editor on the current trip.
    void EditCurrentTrip();

    // Run after a delete: the main window shows its first trip again.
    std::function<void()> TripsDeleted;

protected:
    void done(int result) override;

private:
    // Reads the trips again and moves to the trip (or the row) given.
    void Reopen(const std::string& tripId);
    void ReopenAtRow(int row);

    korvel::components::TKORVELDatabase& database_;
    TAppPaths paths_;
    korvel::components::TKORVELQuery query_;
    platform::TDataSource source_;
    TDataGrid* grid_;
    QAction* copy_;
    QAction* delete_;
};

}  // namespace marketly
