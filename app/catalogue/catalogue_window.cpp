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
    auto trips = PantryQuery("SELECT COUNT(*) AS Trips FROM TRIP");
    trips->Open();
    return trips->FieldByName("Trips").AsInteger() > 0;
}

}  // namespace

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
    const auto command = [&](const char* name, const char* caption, const char* hint,
                             std::function<void()> handler) {
        QAction* action = toolBar->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(QString::fromLatin1(hint));
        action->setStatusTip(QString::fromLatin1(hint));
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { RunGuarded(handler); });
        return action;
    };
    command("btnNew", "New Item", "New Item", [this] { NewItem(); });
    filterAction_ = command("btnFilter", "Filter", "Filter Items", [&list] { list.RunFilter(); });
    filterAction_->setCheckable(true);
    command("btnSort", "Sort", "Sort Items", [&list] { list.SortCommand(); });
    command("btnCopy", "Duplicate", "Duplicate Item(s)", [&list] { list.Duplicate(); });
    command("btnSelectAll", "Select All", "Select All Items", [&list] { list.SelectAll(); });
    command("btnDelete", "Delete", "Delete Item(s)", [&list] { list.DeleteSelected(); });
    command("btnImport", "Import", "Import", [this] { Import(); });
    command("btnSearch", "Find", "Search", [&list] { list.Find(); });
    command("btnExport", "Export", "Export", [&list] { list.Export(); });
    command("btnPrint", "Print", "Print", [&list] {
        // The catalogue's pages carry no footer text: it has no trip and no totals.
        list.Print();
    });
    layout->addWidget(toolBar);

    TDataGrid& grid = list.Grid();
    grid.setTabKeyNavigation(true);
    UseHighlightColor(grid);
    connect(&grid, &QAbstractItemView::doubleClicked, this, [this] { RunGuarded([this] { EditItem(); }); });
    grid.setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto popup = [&](const char* name, const char* text, std::function<void()> handler,
                           QKeySequence shortcut = {}) {
        auto* action = new QAction(QString::fromLatin1(text), &grid);
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] { RunGuarded(handler); });
        grid.addAction(action);
    };
    popup("mnuEdit", "Edit", [this] { EditItem(); });
    popup(
        "mnuSelectAll", "Select All Items", [&list] { list.SelectAll(); },
        QKeySequence(Qt::CTRL | Qt::Key_A));
    popup(
        "mnuDelete", "Delete Selected Item(s)", [&list] { list.DeleteSelected(); },
        QKeySequence(Qt::Key_Delete));
    popup("mnuIncrease", "Increase Quantity", [&list] { list.StepQuantity(1); });
    popup("mnuDecrease", "Decrease Quantity", [&list] { list.StepQuantity(-1); });
    popup("mnuClearFilter", "Clear Filter", [&list] { list.ClearFilter(); });
    popup("mnuHideColumns", "Hide Columns", [&list] { list.HideColumns(); });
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

void TCatalogueWindow::ReadSettings() {
    platform::TIniFile ini(settingsFile_);
    resize(ini.ReadInteger("Items", "Width", 800), ini.ReadInteger("Items", "Height", 600));
    SharedListSettings().ItemsSort = ini.ReadString("Items", "Sort", DefaultSortString());
    list_->ReadHiddenColumns(ini);
    list_->RestoreLayout(ini);
}

void TCatalogueWindow::WriteSettings() {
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
    RunGuarded([this] { WriteSettings(); });
    QDialog::done(result);
}

void TCatalogueWindow::closeEvent(QCloseEvent* event) {
    RunGuarded([this] { WriteSettings(); });
    QDialog::closeEvent(event);
}

void TCatalogueWindow::NewItem() {
    platform::TOnExit reopen([this] { RunGuarded([this] { list_->Reopen(); }); });
    RunEntryEditor(TEditorKind::Item, {}, this);
}

void TCatalogueWindow::EditItem() {
    const std::optional<std::string> key = list_->CurrentKey();
    if (!key) return;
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
    platform::TOnExit reopen([this] { RunGuarded([this] { list_->Reopen(); }); });
    ImportIntoCatalogue(this, PantryDatabase());
}

}  // namespace marketly
