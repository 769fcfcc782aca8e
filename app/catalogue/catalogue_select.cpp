/*
 * Shows the catalogue modally and, on OK, passes its selected rows and its query to AddItemsToTrip
 * while the window still exists.
 */
#include "app/catalogue/catalogue_select.h"

#include "app/catalogue/catalogue_window.h"
#include "app/list/list_rows.h"
#include "app/widgets/data_grid.h"

namespace marketly {

std::vector<std::string> SelectFromCatalogue(const std::string& settingsFile, QWidget* parent,
                                             const std::function<std::string()>& tripId,
                                             const std::function<void(TCatalogueWindow&)>& prepare) {
    TCatalogueWindow catalogue(settingsFile, parent);
    if (prepare) prepare(catalogue);
    if (catalogue.exec() != QDialog::Accepted) return {};
    const std::vector<platform::TBookmark> selected = catalogue.Grid().SelectedBookmarks();
    // Leaving before tripId is called matters: the callback may make a trip, and an empty
    // selection must not cause that.
    if (selected.empty()) return {};
    return AddItemsToTrip(catalogue.Query(), selected, tripId());
}

}  // namespace marketly
