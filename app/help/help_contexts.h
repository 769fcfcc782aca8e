// The help context numbers of the program's windows: F1 in a window opens
// the help topic that carries its number (see help_viewer.h). The sort
// dialogs carry 6 and the about window 10; the others are ours.
#pragma once

namespace marketly {

enum THelpContext : int {
    kHelpMainWindow = 1,
    kHelpCatalogue = 2,
    kHelpEntryEditor = 3,
    kHelpItemEditor = 4,
    kHelpLookupLists = 5,
    kHelpSort = 6,
    kHelpImport = 7,
    kHelpTrips = 8,
    kHelpPrintPreview = 9,
    kHelpAbout = 10,
    kHelpHideColumns = 11,
    kHelpFilterFind = 12,
    kHelpBackup = 13,
    kHelpUpdate = 14,
};

// Every context number a window uses, for walking the map.
inline constexpr THelpContext kHelpContexts[] = {
    kHelpMainWindow,  kHelpCatalogue,  kHelpEntryEditor, kHelpItemEditor,   kHelpLookupLists,
    kHelpSort,        kHelpImport,     kHelpTrips,       kHelpPrintPreview, kHelpAbout,
    kHelpHideColumns, kHelpFilterFind, kHelpBackup,      kHelpUpdate,
};

}  // namespace marketly
