// The main window's Import command: the import wizard, then the selected
// rows written into the current trip's list, which is reloaded afterwards,
// also after an error. Without a trip, a trip "Untitled" of today is made
// for the rows first, as the Select command does: an entry without a trip
// would belong to no list.
#include "app/data/pantry_database.h"
#include "app/frame/main_window.h"
#include "app/import/import_command.h"
#include "app/widgets/guarded_call.h"
#include "platform/base/scope_exit.h"

namespace marketly {

void TMainWindow::ImportCommand() {
    platform::TOnExit reload([this] { RunGuarded([this] { ReloadList(); }); });
    ImportIntoList(this, pantry_.Database(), [this] { return TripForNewEntries(); });
}

}  // namespace marketly
