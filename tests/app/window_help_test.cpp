// F1 in each window where the user types opens its own help topic.
#include <gtest/gtest.h>

#include "app/catalogue/catalogue_window.h"
#include "app/dialogs/filter_dialog.h"
#include "app/editors/entry_editor.h"
#include "app/help/help_contexts.h"
#include "app/lookups/lookup_edit_window.h"
#include "app/lookups/lookup_list_window.h"
#include "tests/app/editors/windows_fixture.h"

namespace marketly {
namespace {

// Takes the data folder and paths_ from WindowsFixture; the catalogue window below needs the
// settings file.
class WindowHelpTest : public WindowsFixture {};

TEST_F(WindowHelpTest, EveryWindowCarriesItsHelpContext) {
    // Both editors are one class, so the kind passed in has to decide the topic. The lookup list
    // and its edit window share one.
    TEntryEditor entry(TEditorKind::Entry);
    TEntryEditor item(TEditorKind::Item);
    TLookupListWindow list(LookupMember(TLookupKind::Brand));
    TLookupEditWindow edit(LookupMember(TLookupKind::Brand));
    TCatalogueWindow catalogue(paths_.SettingsFile);
    TFilterDialog filter(TListFilter(), FilterFields("ITEMS"), "Product");
    // Holds plain pointers to the windows above, which must outlive the loop.
    const std::pair<QWidget*, int> windows[] = {
        {&entry, kHelpEntryEditor}, {&item, kHelpItemEditor},     {&list, kHelpLookupLists},
        {&edit, kHelpLookupLists},  {&catalogue, kHelpCatalogue}, {&filter, kHelpFilterFind},
    };
    // Reading the topic by property name lets one loop serve unrelated window classes. A window
    // without the property gives 0, and its object name appears in the failure message.
    for (const auto& [window, context] : windows)
        EXPECT_EQ(window->property("helpContext").toInt(), context) << window->objectName().toStdString();
}

}  // namespace
}  // namespace marketly
