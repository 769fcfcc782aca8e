// The main window's commands that open the modal windows of app/dialogs
// (new and open trip, about), each window living for the one modal run.
#include <QFont>
#include <QHeaderView>

#include "app/data/pantry_database.h"
#include "app/dialogs/about_dialog.h"
#include "app/dialogs/trip_commands.h"
#include "app/dialogs/trip_editor.h"
#include "app/dialogs/trip_list.h"
#include "app/frame/main_window.h"
#include "app/widgets/qt_font.h"
#include "app/widgets/qt_text.h"
#include "platform/text/cp1252.h"

namespace marketly {

namespace {}  // namespace

void TMainWindow::NewTripCommand() {
    const std::optional<std::string> tripId = RunNewTrip(pantry_.Database(), this);
    if (!tripId) return;
    ShowTrip(*tripId);
    // After a new trip the caption names it without its date.
    if (CurrentTripId()) {
        setWindowTitle(QStringLiteral("Marketly - ") + ToQt(tblTrip_.FieldByName("Trip").AsString()));
    }
}

void TMainWindow::OpenTripCommand() {
    korvel::components::TKORVELDatabase& database = pantry_.Database();
    {
        TTripList list(database, paths_, this);
        list.SetGridFonts(ToQFont(titleFont_), ToQFont(font_));
        list.TripsDeleted = [this, &database] { ShowTrip(FirstTripID(database)); };
        list.Query().Open();
        if (const std::optional<std::string> tripId = CurrentTripId()) list.LocateTrip(*tripId);
        if (list.exec() == QDialog::Accepted) {
            const std::string chosen = list.CurrentTripID();
            if (!chosen.empty()) ShowTrip(chosen);
        }
    }
    // A trip always exists after this command.
    if (FirstTripID(database).empty()) ShowTrip(AddUntitledTrip(database, CurrentDayNumber()));
}

void TMainWindow::AboutCommand() {
    TAboutDialog dialog(this);
    dialog.exec();
}

}  // namespace marketly
