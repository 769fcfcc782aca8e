#include "app/import/import_command.h"

#include "app/import/import_tables.h"
#include "app/import/import_wizard.h"

namespace marketly {

namespace {

int RunImport(QWidget* parent, korvel::TDataDirectory& database, TImportTarget target,
              const std::optional<std::string>& tripId) {
    TImportWizard wizard(database, parent);
    if (wizard.exec() != QDialog::Accepted) return 0;
    return WriteImportedRows(database, target, tripId, wizard.FinalGrid(), wizard.SelectedRows());
}

}  // namespace

int ImportIntoList(QWidget* parent, korvel::TDataDirectory& database,
                   const std::optional<std::string>& tripId) {
    return RunImport(parent, database, TImportTarget::List, tripId);
}

int ImportIntoCatalogue(QWidget* parent, korvel::TDataDirectory& database) {
    return RunImport(parent, database, TImportTarget::Catalogue, std::nullopt);
}

}  // namespace marketly
