// The Import command of the main window and of the catalogue: the import
// wizard shown modally, and on OK its selected rows written as entries of
// the current trip's list or as catalogue items (see import_tables.h). The
// caller reloads its list afterwards, also after an error.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace korvel {
class TDataDirectory;
}

namespace marketly {

class TImportWizard;

// The main window's import into the list of the trip `tripId` (entries
// without a trip when there is none). Returns the rows written; a failed
// row's error passes after the rows before it were written.
int ImportIntoList(QWidget* parent, korvel::TDataDirectory& database,
                   const std::optional<std::string>& tripId);

// The catalogue's import into the items.
int ImportIntoCatalogue(QWidget* parent, korvel::TDataDirectory& database);

}  // namespace marketly
