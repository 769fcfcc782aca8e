/*
 * Builds the item catalogue around one query and the list that works on it. The constructor
 * declares the fields, hands the query to the list, builds the buttons and menu, reads the
 * settings and only then opens the query. Commands go two ways: those bound to the list run there,
 * while new, edit and import run here and read the rows again afterwards. The sort and the filter
 * expression lie in SharedListSettings, so they outlast the window. Closing writes size, sort and
 * grid layout back once.
 */
#include "app/catalogue/catalogue_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/core/shared_list_settings.h"
#include "app/core/sort_order.h"
#include "app/core/totals.h"
#include "app/dialogs/sort_dialog.h"
#include "app/editors/entry_editor.h"
#include "app/help/help_viewer.h"
#include "app/import/import_command.h"
#include "app/list/list_commands.h"
#include "app/list/list_grid.h"
#include "app/list/list_query.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/guarded_call.h"
#include "platform/base/scope_exit.h"
#include "platform/settings/ini_file.h"

namespace marketly {

using platform::TDataSet;
using platform::TField;
using platform::Variant;

namespace {

// Whether the program has a trip at all: the quantity commands act only then.
bool AnyTrip() {
    // COUNT(*) gives one row even when TRIP is empty, so the field can be read without testing for
    // an end of data.
    auto trips = PantryQuery("SELECT COUNT(*) AS Trips FROM TRIP");
    trips->Open();
    return trips->FieldByName("Trips").AsInteger() > 0;
}

}  // namespace

// The order of the steps counts. The list must exist before BuildControls and ReadSettings, which
// both use list_, and the settings must be read before ApplySort, which takes the sort they put
// into SharedListSettings.
TCatalogueWindow::TCatalogueWindow(const std::string& settingsFile, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      settingsFile_(settingsFile),
      query_(PantryQuery(CatalogueSQL())) {
    setWindowTitle(QStringLiteral("Database"));
    setObjectName(QStringLiteral("frmItems"));
    TDataSet& items = *query_;
    query_->SetName("qryItems");
    AddStringField(items, "Store", 30, 15);
    AddStringField(items, "Aisle", 30, 10);
    AddStringField(items, "Category", 30, 15);
    AddStringField(items, "Product", 100, 15);
    AddStringField(items, "Brand", 30, 15);
    AddFloatField(items, "Size", 7);
    AddStringField(items, "Unit", 20, 10);
    AddCurrencyField(items, "Price", 10);
    AddCurrencyField(items, "Per", 10).SetDisplayLabel("Per Unit");
    AddCurrencyField(items, "Discount", 10);
    AddIntegerField(items, "Quantity", 10).SetDisplayLabel("Qty");
    AddCurrencyField(items, "Total", 10, platform::TFieldKind::fkCalculated);
    for (const char* key :
         {"ItemID", "AisleID", "CategoryID", "StoreID", "SizeID", "UnitID", "BrandID", "ProductID"})
        AddStringField(items, key, 8).SetVisible(false);
    AddFloatField(items, "TaxRate").SetVisible(false);
    query_->OnCalcFields = [](TDataSet& data) {
        // A null quantity counts as 0, but a null tax rate goes on as nullopt, so RowTotal can
        // tell a missing rate from a rate of 0. When it gives no amount, Total is not assigned.
        const TField& quantity = data.FieldByName("Quantity");
        const TField& taxRate = data.FieldByName("TaxRate");
        const auto total =
            RowTotal(quantity.IsNull() ? 0 : quantity.AsInteger(), AmountOf(data.FieldByName("Price")),
                     AmountOf(data.FieldByName("Discount")),
                     taxRate.IsNull() ? std::nullopt : std::optional<double>(taxRate.AsFloat()));
        if (total) data.FieldByName("Total").SetAsCurrency(*total);
    };
    list_ = std::make_unique<TListGrid>(
        *this, *query_,
        TListDesign{kItemsTable, "ITEMS", CatalogueSQL(), &SharedListSettings().ItemsSort, &ItemsSortTarget,
                    "Hide Items", "Grid Items", "gridItems", TTitleClickRow::kFirst},
        settingsFile_);
    // The quantities step only while the program has a trip.
    list_->MayStepQuantity = [] { return AnyTrip(); };
    // The lambda reads filterAction_ when it is called, so the list must not call it before
    // BuildControls has set the pointer. setChecked does not emit triggered, so marking the button
    // does not start a command bound to that signal.
    list_->ShowFilter = [this](bool inForce) { filterAction_->setChecked(inForce); };

    BuildControls();
    InstallHelpKey(this, kHelpCatalogue);
    ReadSettings();
    query_->SetFilterText(SharedListSettings().ItemsFilter);
    query_->SetFiltered(true);
    query_->Open();
    list_->ApplySort(SharedListSettings().ItemsSort);
}

TCatalogueWindow::~TCatalogueWindow() {
    // Member order alone would destroy the list before the query object; the explicit reset also
    // puts it before Close, so the list is gone when its data set closes.
    list_.reset();
    query_->Close();
}

TDataGrid& TCatalogueWindow::Grid() const { return list_->Grid(); }

void TCatalogueWindow::BuildControls() {
    TListGrid& list = *list_;
    auto* layout = new QVBoxLayout(this);
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("AdvToolBar1"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const auto button = [&](const char* name, const char* caption, const char* hint) {
        QAction* action = toolBar->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(QString::fromLatin1(hint));
        action->setStatusTip(QString::fromLatin1(hint));
        return action;
    };
    const auto command = [&](const char* name, const char* caption, const char* hint,
                             std::function<void()> handler) {
        QAction* action = button(name, caption, hint);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { RunGuarded(handler); });
        return action;
    };
    // A button of the list's command, from the list's table; `hint` where the catalogue words it its own way.
    const auto listCommand = [&](const char* name, TListCommand id, const char* hint = nullptr) {
        const TListCommandDesign& design = ListCommandDesign(id);
        QAction* action = button(name, design.buttonCaption, hint != nullptr ? hint : design.hint);
        BindListCommand(*action, list, id);
        return action;
    };
    command("btnNew", "New Item", "New Item", [this] { NewItem(); });
    filterAction_ = listCommand("btnFilter", TListCommand::kFilter);
    // Qt flips a checkable action at each click, whatever comes of the command; ShowFilter sets
    // the mark to whether a filter is in force.
    filterAction_->setCheckable(true);
    listCommand("btnSort", TListCommand::kSort);
    listCommand("btnCopy", TListCommand::kDuplicate, "Duplicate Item(s)");
    listCommand("btnSelectAll", TListCommand::kSelectAll);
    listCommand("btnDelete", TListCommand::kDelete);
    command("btnImport", "Import", "Import", [this] { Import(); });
    listCommand("btnSearch", TListCommand::kFind, "Search");
    listCommand("btnExport", TListCommand::kExport);
    // The catalogue's pages carry no footer text: it has no trip and no totals.
    listCommand("btnPrint", TListCommand::kPrint);
    layout->addWidget(toolBar);

    TDataGrid& grid = list.Grid();
    grid.setTabKeyNavigation(true);
    UseHighlightColor(grid);
    connect(&grid, &QAbstractItemView::doubleClicked, this, [this] { RunGuarded([this] { EditItem(); }); });
    // With this policy the grid's own actions form its context menu, in the order they are added
    // below.
    grid.setContextMenuPolicy(Qt::ActionsContextMenu);
    // A pop-up entry; its key acts while the grid has the focus.
    const auto popup = [&](const char* name, const char* text, const QKeySequence& shortcut = {}) {
        auto* action = new QAction(QString::fromLatin1(text), &grid);
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        grid.addAction(action);
        return action;
    };
    // The list's command in the pop-up, with its pop-up caption and key from the list's table.
    const auto listPopup = [&](const char* name, TListCommand id) {
        const TListCommandDesign& design = ListCommandDesign(id);
        BindListCommand(*popup(name, design.popupCaption, design.Shortcut()), list, id);
    };
    connect(popup("mnuEdit", "Edit"), &QAction::triggered, this,
            [this] { RunGuarded([this] { EditItem(); }); });
    listPopup("mnuSelectAll", TListCommand::kSelectAll);
    listPopup("mnuDelete", TListCommand::kDelete);
    listPopup("mnuIncrease", TListCommand::kIncreaseQuantity);
    listPopup("mnuDecrease", TListCommand::kDecreaseQuantity);
    listPopup("mnuClearFilter", TListCommand::kClearFilter);
    listPopup("mnuHideColumns", TListCommand::kHideColumns);
    layout->addWidget(&grid, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(ok);
    layout->addLayout(bottom);
}

QAction* TCatalogueWindow::Command(const QString& name) const { return findChild<QAction*>(name); }

// Fills the shared sort, which the constructor applies after opening the query. A settings file
// without these keys gives 800 by 600 and the default sort.
void TCatalogueWindow::ReadSettings() {
    platform::TIniFile ini(settingsFile_);
    resize(ini.ReadInteger("Items", "Width", 800), ini.ReadInteger("Items", "Height", 600));
    SharedListSettings().ItemsSort = ini.ReadString("Items", "Sort", DefaultSortString());
    list_->ReadHiddenColumns(ini);
    list_->RestoreLayout(ini);
}

void TCatalogueWindow::WriteSettings() {
    // One closing can come here twice, since QDialog::closeEvent rejects a visible dialog and that
    // leads to done. The flag is set before the writes, so a write that throws is not tried again
    // on the second call.
    if (settingsWritten_) return;
    settingsWritten_ = true;
    platform::TIniFile ini(settingsFile_);
    ini.WriteInteger("Items", "Height", height());
    ini.WriteInteger("Items", "Width", width());
    ini.WriteString("Items", "Sort", SharedListSettings().ItemsSort);
    list_->SaveLayout(ini);
    list_->ForgetHiddenLayouts(ini);
}

void TCatalogueWindow::done(int result) {
    // The settings are written before the base class hides the dialog. The result of RunGuarded is
    // ignored, so a failed write does not keep the dialog open.
    RunGuarded([this] { WriteSettings(); });
    QDialog::done(result);
}

void TCatalogueWindow::closeEvent(QCloseEvent* event) {
    RunGuarded([this] { WriteSettings(); });
    QDialog::closeEvent(event);
}

void TCatalogueWindow::NewItem() {
    // The guard also runs when the editor throws, so the list is read again either way. Its body
    // is wrapped in RunGuarded because it runs in a destructor, where an escaping exception would
    // end the program.
    platform::TOnExit reopen([this] { RunGuarded([this] { list_->Reopen(); }); });
    RunEntryEditor(TEditorKind::Item, {}, this);
}

void TCatalogueWindow::EditItem() {
    const std::optional<std::string> key = list_->CurrentKey();
    if (!key) return;
    // The key is captured by reference, which holds because it is declared before the guard and so
    // outlives it. The old selection is cleared first, so that after the reopening the selection
    // is the current row and not rows chosen earlier.
    platform::TOnExit reopen([this, &key] {
        RunGuarded([this, &key] {
            Grid().ClearSelection();
            list_->Reopen(key);
            Grid().SelectCurrentRow();
        });
    });
    RunEntryEditor(TEditorKind::Item, *key, this);
}

const TListFilter& TCatalogueWindow::Filter() const { return list_->Filter(); }

void TCatalogueWindow::SetFilter(const TListFilter& filter) { list_->SetFilter(filter); }

void TCatalogueWindow::Import() {
    // As with NewItem, the rows are read again however the import ends.
    platform::TOnExit reopen([this] { RunGuarded([this] { list_->Reopen(); }); });
    ImportIntoCatalogue(this, PantryDatabase());
}

}  // namespace marketly
