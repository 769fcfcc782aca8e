// The main window's editing commands: the entry editor on the current entry,
// the catalogue's Select and the lookup lists of the Edit button. Entries
// are changed in their table, never in the list's query; the list is read
// again afterwards.
#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QToolButton>

#include "app/catalogue/catalogue_select.h"
#include "app/catalogue/catalogue_window.h"
#include "app/data/pantry_database.h"
#include "app/dialogs/trip_commands.h"
#include "app/editors/entry_editor.h"
#include "app/frame/main_window.h"
#include "app/lookups/lookup_list_window.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "platform/base/scope_exit.h"

namespace marketly {

void TMainWindow::EditEntry() {
    const std::optional<std::string> current = CurrentShopId();
    if (!current) return;
    const std::string shopId = *current;
    platform::TOnExit reload([this, &shopId] {
        RunGuarded([this, &shopId] {
            Grid().ClearSelection();
            ReloadList();
            LocateEntry(shopId);
            Grid().SelectCurrentRow();
        });
    });
    RunEntryEditor(TEditorKind::Entry, shopId, this);
}

std::string TMainWindow::TripForNewEntries() {
    if (const std::optional<std::string> current = CurrentTripId()) return *current;
    const std::string key = AddUntitledTrip(pantry_.Database(), CurrentDayNumber());
    ShowTrip(key);
    return key;
}

void TMainWindow::SelectFromCatalogue() {
    const QFont titleFont = Grid().horizontalHeader()->font();
    const QFont font = Grid().font();
    std::vector<std::string> added;
    const auto tripId = [this] { return TripForNewEntries(); };
    platform::TOnExit reload([this, &added] {
        RunGuarded([this, &added] {
            ReloadList();
            // The new entries show selected.
            for (const std::string& shopId : added) {
                LocateEntry(shopId);
                Grid().SelectCurrentRow();
            }
        });
    });
    added = marketly::SelectFromCatalogue(
        paths_.SettingsFile, this, tripId,
        [&](TCatalogueWindow& catalogue) { CopyGridFonts(catalogue.Grid(), titleFont, font); });
}

void TMainWindow::OpenLookupList(int index) {
    const QList<QAction*> entries = lookupLists_->actions();
    if (index < 0 || index >= entries.size()) return;
    entries[index]->setChecked(true);
    editButton_->setText(entries[index]->text());
    const TLookupMember& member = LookupMembers()[static_cast<size_t>(index)];
    TLookupListWindow list(member, this);
    CopyGridFonts(list.Grid(), Grid().horizontalHeader()->font(), Grid().font());
    platform::Variant key = platform::Variant::Null();
    if (qryShop_.Active() && !qryShop_.IsEmpty()) {
        if (platform::TField* field = qryShop_.FindField(member.KeyColumn);
            field != nullptr && !field->IsNull())
            key = field->Value();
    }
    list.OpenList(key);
    // Changed names show in the list when it is next read.
    list.exec();
}

}  // namespace marketly
