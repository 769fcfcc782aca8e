/*
 * Runs the import wizard modally and writes the rows chosen in it. Both entry points share
 * RunImport and differ in the target and in whether there is a trip; a cancelled wizard or an
 * empty selection returns 0 before anything is written.
 */
#include "app/import/import_command.h"

#include <optional>
#include <vector>

#include "app/import/import_tables.h"
#include "app/import/import_wizard.h"

namespace marketly {

namespace {

int RunImport(QWidget* parent, korvel::components::TKORVELDatabase& database, TImportTarget target,
              const std::function<std::string()>& tripId) {
    TImportWizard wizard(database, parent);
    if (wizard.exec() != QDialog::Accepted) return 0;
    const std::vector<int> rows = wizard.SelectedRows();
    if (rows.empty()) return 0;
    // Asked this late so that cancelling does not call it; an empty function, as the catalogue
    // passes, means no trip.
    const std::optional<std::string> trip = tripId ? std::optional<std::string>(tripId()) : std::nullopt;
    return WriteImportedRows(database, target, trip, wizard.FinalGrid(), rows);
}

}  // namespace

int ImportIntoList(QWidget* parent, korvel::components::TKORVELDatabase& database,
                   const std::function<std::string()>& tripId) {
    return RunImport(parent, database, TImportTarget::List, tripId);
}

int ImportIntoCatalogue(QWidget* parent, korvel::components::TKORVELDatabase& database) {
    return RunImport(parent, database, TImportTarget::Catalogue, {});
}

}  // namespace marketly
