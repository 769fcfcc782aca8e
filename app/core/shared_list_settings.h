// Values the windows share for the whole run: the sort orders of the list
// and the catalogue, the catalogue's filter and the colour of selected rows.
// The main window's creation fills them from the settings file and its close
// writes them back; the catalogue and the sort dialogs change the sorts.
#pragma once

#include <string>

#include "app/core/font_string.h"

namespace marketly {

// Light sky blue: red 166, green 202, blue 240.
constexpr TColor kDefaultHighlightColor = 15780518;

struct TSharedListSettings {
    std::string ShopSort;
    std::string ItemsSort;
    std::string ItemsFilter;
    TColor HighlightColor = kDefaultHighlightColor;
};

TSharedListSettings& SharedListSettings();

}  // namespace marketly
