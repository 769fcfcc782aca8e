// The Import command of the main window and of the catalogue: the import
// wizard shown modally, and on OK its selected rows written as entries of
// the current trip's list or as catalogue items (see import_tables.h). The
// caller reloads its list afterwards, also after an error.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace korvel::components {
class TKORVELDatabase;
}

namespace marketly {

class TImportWizard;

// The main window's import into a trip's list. Once the wizard ends with
// rows to write, `tripId` is asked for the trip to write them to (it may
// make one, so that no entry is written without a trip). Returns the rows
// written; a failed row's error passes after the rows before it were
// written.
int ImportIntoList(QWidget* parent, korvel::components::TKORVELDatabase& database,
                   const std::function<std::string()>& tripId);

// The catalogue's import into the items.
int ImportIntoCatalogue(QWidget* parent, korvel::components::TKORVELDatabase& database);

}  // namespace marketly
