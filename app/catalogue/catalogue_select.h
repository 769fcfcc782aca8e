// The main window's Select command: the catalogue shown modally, and on OK
// the rows selected there added to the trip as new list entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace marketly {

class TCatalogueWindow;

// Runs the catalogue; `prepare` runs on it before it shows (fonts, tests).
// On OK `tripId` is asked for the trip to add to (it may make one) and
// every selected catalogue row becomes an entry of it, in the order of the
// selection. Returns the new ShopIDs: none when the catalogue was closed
// without OK or nothing was selected.
std::vector<std::string> SelectFromCatalogue(const std::string& settingsFile, QWidget* parent,
                                             const std::function<std::string()>& tripId,
                                             const std::function<void(TCatalogueWindow&)>& prepare = {});

}  // namespace marketly
