// The main window's editing commands: the entry editor on the current entry,
// copies of the selected entries, the catalogue's Select and the lookup
// lists of the Edit button. Entries are changed in their table, never in the
// list's query; the list is read again afterwards.
#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>

#include "app/catalogue/catalogue_select.h"
#include "app/catalogue/catalogue_window.h"
#include "app/catalogue/list_rows.h"
#include "app/data/pantry_database.h"
#include "app/dialogs/trip_commands.h"
#include "app/editors/entry_editor.h"
#include "app/frame/main_window.h"
#include "app/lookups/lookup_list_window.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_data_link.h"
#include "platform/base/scope_exit.h"

namespace marketly {

namespace {

// The list's grid when it shows the entries through their dataset; null otherwise.
TDataGrid* ListGrid(QWidget& window) {
    return qobject_cast<TDataGrid*>(window.findChild<QTableView*>(QStringLiteral("gridShop")));
}

// The list's dataset when it has entries.
platform::TDataSet* ListEntries(QWidget& window) {
    TDataGrid* grid = ListGrid(window);
    platform::TDataSet* entries = grid != nullptr ? grid->Model().DataSet() : nullptr;
    if (entries == nullptr || !entries->Active() || entries->IsEmpty()) return nullptr;
    return entries;
}

}  // namespace

void TMainWindow::ConnectEditingCommands() {
    const auto connectAll = [this](const QString& name, void (TMainWindow::*command)()) {
        for (QAction* action : findChildren<QAction*>(name)) {
            action->setEnabled(true);
            connect(action, &QAction::triggered, this,
                    [this, command] { RunGuarded([this, command] { (this->*command)(); }); });
        }
    };
    // The list's pop-up entry "Edit" and a double click on the list edit the current entry.
    if (findChildren<QAction*>(QStringLiteral("actEditEntry")).isEmpty()) {
        auto* edit = new QAction(QStringLiteral("Edit"), grid_);
        edit->setObjectName(QStringLiteral("actEditEntry"));
        grid_->addAction(edit);
        connect(grid_, &QAbstractItemView::doubleClicked, edit, &QAction::trigger);
    }
    connectAll(QStringLiteral("actEditEntry"), &TMainWindow::EditEntry);
    connectAll(QStringLiteral("actDuplicateEntry"), &TMainWindow::DuplicateEntries);
    connectAll(QStringLiteral("actCatalogue"), &TMainWindow::SelectFromCatalogue);

    // The Edit button runs the list its menu checks; each entry of the menu runs its own.
    const QList<QAction*> lists = lookupLists_->actions();
    for (int index = 0; index < lists.size(); ++index) {
        connect(lists[index], &QAction::triggered, this,
                [this, index] { RunGuarded([this, index] { OpenLookupList(index); }); });
    }
    connect(editButton_, &QToolButton::clicked, this, [this] {
        RunGuarded([this] {
            const QList<QAction*> entries = lookupLists_->actions();
            for (int index = 0; index < entries.size(); ++index) {
                if (entries[index]->isChecked()) OpenLookupList(index);
            }
        });
    });
}

void TMainWindow::EditEntry() {
    platform::TDataSet* entries = ListEntries(*this);
    if (entries == nullptr) return;
    const std::string shopId = entries->FieldByName("ShopID").AsString();
    platform::TOnExit reload([this, &shopId] {
        RunGuarded([this, &shopId] {
            TDataGrid* grid = ListGrid(*this);
            if (grid != nullptr) grid->ClearSelection();
            ReloadList();
            LocateEntry(shopId);
            if (grid != nullptr) grid->SelectCurrentRow();
        });
    });
    RunEntryEditor(TEditorKind::Entry, shopId, this);
}

void TMainWindow::DuplicateEntries() {
    TDataGrid* grid = ListGrid(*this);
    platform::TDataSet* entries = ListEntries(*this);
    if (entries == nullptr) {
        Prompter().Error(this, QStringLiteral("No Items to Copy"));
        return;
    }
    if (grid->SelectedBookmarks().empty()) {
        Prompter().Error(this, QStringLiteral("No Items Selected to Copy"));
        return;
    }
    // The list's dataset is the query the keys are read from.
    auto* query = dynamic_cast<korvel::components::TKORVELQuery*>(entries);
    if (query == nullptr) return;
    const std::vector<std::string> keys = KeysAt(*query, "ShopID", grid->SelectedBookmarks());
    platform::TOnExit reload([this] { RunGuarded([this] { ReloadList(); }); });
    DuplicateRows(kShopTable, keys);
}

std::string TMainWindow::TripForNewEntries() {
    if (const std::optional<std::string> current = CurrentTripId()) return *current;
    const std::string key = AddUntitledTrip(pantry_.Database(), CurrentDayNumber());
    ShowTrip(key);
    return key;
}

void TMainWindow::SelectFromCatalogue() {
    const QFont titleFont = grid_->horizontalHeader()->font();
    const QFont font = grid_->font();
    std::vector<std::string> added;
    const auto tripId = [this] { return TripForNewEntries(); };
    platform::TOnExit reload([this, &added] {
        RunGuarded([this, &added] {
            ReloadList();
            // The new entries show selected.
            if (TDataGrid* grid = ListGrid(*this)) {
                for (const std::string& shopId : added) {
                    LocateEntry(shopId);
                    grid->SelectCurrentRow();
                }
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
    CopyGridFonts(list.Grid(), grid_->horizontalHeader()->font(), grid_->font());
    platform::Variant key = platform::Variant::Null();
    if (platform::TDataSet* current = ListEntries(*this)) {
        if (platform::TField* field = current->FindField(member.KeyColumn);
            field != nullptr && !field->IsNull())
            key = field->Value();
    }
    list.OpenList(key);
    // Changed names show in the list when it is next read.
    list.exec();
}

}  // namespace marketly
