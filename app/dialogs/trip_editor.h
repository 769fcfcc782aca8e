// The trip editor (caption "Trip"): a trip's name and date, edited on the
// row of the trip table the caller put into insert or edit state. The
// editor itself never posts: the caller posts when the dialog returns OK
// and cancels otherwise. A new row gets a new key and today's date; its name
// stays empty until typed, its total and default mark null. The date is
// typed (two-digit years from 1950) or picked from the calendar that drops
// down from the button beside it. The editor checks nothing: an empty name
// and an empty date are stored as they are; a date that does not read shows
// its error on OK and keeps the window open on the typed text.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "app/widgets/db_edit.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/data_source.h"

namespace marketly {

class TTripEditor : public QDialog {
    Q_OBJECT
public:
    // The table is bound to the database's name, not yet open.
    explicit TTripEditor(korvel::components::TKORVELDatabase& database, QWidget* parent = nullptr);
    ~TTripEditor() override;

    korvel::components::TKORVELTable& Table() { return table_; }
    TDBEdit& TripEdit() const { return *tripEdit_; }
    TDBDateEdit& DateEdit() const { return *dateEdit_; }
    // Puts the picked day into the trip's date, dropping a date being typed.
    void PickDate(const QDate& date);

private:
    korvel::components::TKORVELDatabase& database_;
    korvel::components::TKORVELTable table_;
    platform::TDataSource source_;
    TDBEdit* tripEdit_;
    TDBDateEdit* dateEdit_;
};

// The new-trip command's editor run: a new row, posted on OK. The new trip's
// key; nothing when cancelled.
std::optional<std::string> RunNewTrip(korvel::components::TKORVELDatabase& database, QWidget* parent);
// The editor on the trip `tripId`, posted on OK: true when it was. False,
// without a window, when no trip has the key.
bool RunEditTrip(korvel::components::TKORVELDatabase& database, const std::string& tripId, QWidget* parent);

}  // namespace marketly
