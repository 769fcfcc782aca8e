#include "app/catalogue/catalogue_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/catalogue/list_query.h"
#include "app/catalogue/list_rows.h"
#include "app/core/run_values.h"
#include "app/core/sort_order.h"
#include "app/core/sort_titles.h"
#include "app/core/totals.h"
#include "app/dialogs/filter_dialog.h"
#include "app/dialogs/hide_columns_dialog.h"
#include "app/dialogs/sort_dialog.h"
#include "app/editors/entry_editor.h"
#include "app/help/help_viewer.h"
#include "app/import/import_command.h"
#include "app/lookups/pantry_components.h"
#include "app/printing/list_print_job.h"
#include "app/printing/print_preview.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/grid_export.h"
#include "app/widgets/keypad_steps.h"
#include "app/widgets/prompter.h"
#include "app/widgets/search_dialogs.h"
#include "app/widgets/title_images.h"
#include "platform/base/scope_exit.h"
#include "platform/settings/ini_file.h"

namespace marketly {

using platform::TDataSet;
using platform::TField;
using platform::Variant;

namespace {

std::optional<platform::Currency> MoneyOf(const TField& field) {
    if (field.IsNull()) return std::nullopt;
    return field.AsCurrency();
}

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
            RowTotal(quantity.IsNull() ? 0 : quantity.AsInteger(), MoneyOf(data.FieldByName("Price")),
                     MoneyOf(data.FieldByName("Discount")),
                     taxRate.IsNull() ? std::nullopt : std::optional<double>(taxRate.AsFloat()));
        if (total) data.FieldByName("Total").SetAsCurrency(*total);
    };
    source_.SetDataSet(query_.get());

    BuildControls();
    InstallHelpKey(this, kHelpCatalogue);
    ReadSettings();
    query_->SetFilterText(RunValues().ItemsFilter);
    query_->SetFiltered(true);
    query_->Open();
    ApplyItemsSort();
}

TCatalogueWindow::~TCatalogueWindow() {
    source_.SetDataSet(nullptr);
    query_->Close();
}

void TCatalogueWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("AdvToolBar1"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const auto command = [&](const char* name, const char* caption, const char* hint, auto handler) {
        QAction* action = toolBar->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(QString::fromLatin1(hint));
        action->setStatusTip(QString::fromLatin1(hint));
        connect(action, &QAction::triggered, this,
                [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    command("btnNew", "New Item", "New Item", &TCatalogueWindow::NewItem);
    filterAction_ = command("btnFilter", "Filter", "Filter Items", &TCatalogueWindow::RunFilter);
    filterAction_->setCheckable(true);
    command("btnSort", "Sort", "Sort Items", &TCatalogueWindow::SortCommand);
    command("btnCopy", "Duplicate", "Duplicate Item(s)", &TCatalogueWindow::Duplicate);
    command("btnSelectAll", "Select All", "Select All Items", &TCatalogueWindow::SelectAll);
    command("btnDelete", "Delete", "Delete Item(s)", &TCatalogueWindow::DeleteSelected);
    command("btnImport", "Import", "Import", &TCatalogueWindow::Import);
    command("btnSearch", "Find", "Search", &TCatalogueWindow::Find);
    command("btnExport", "Export", "Export", &TCatalogueWindow::Export);
    command("btnPrint", "Print", "Print", &TCatalogueWindow::Print);
    layout->addWidget(toolBar);

    grid_ = new TDataGrid(&source_, this);
    grid_->setObjectName(QStringLiteral("gridItems"));
    grid_->setTabKeyNavigation(true);
    UseHighlightColor(*grid_);
    // The keypad's plus and minus step the current item's quantity wherever the focus is.
    new TKeypadSteps(*this, [this](int step) { RunGuarded([this, step] { StepQuantity(step); }); });
    connect(grid_, &TDataGrid::titleClicked, this, [this](TField* field) {
        if (field != nullptr) RunGuarded([this, field] { SortByTitle(field->FieldName()); });
    });
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this] { RunGuarded([this] { EditItem(); }); });
    grid_->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto popup = [&](const char* name, const char* text, auto handler, QKeySequence shortcut = {}) {
        auto* action = new QAction(QString::fromLatin1(text), grid_);
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        connect(action, &QAction::triggered, this,
                [this, handler] { RunGuarded([this, handler] { handler(this); }); });
        grid_->addAction(action);
    };
    popup("mnuEdit", "Edit", [](TCatalogueWindow* w) { w->EditItem(); });
    popup(
        "mnuSelectAll", "Select All Items", [](TCatalogueWindow* w) { w->SelectAll(); },
        QKeySequence(Qt::CTRL | Qt::Key_A));
    popup(
        "mnuDelete", "Delete Selected Item(s)", [](TCatalogueWindow* w) { w->DeleteSelected(); },
        QKeySequence(Qt::Key_Delete));
    popup("mnuIncrease", "Increase Quantity", [](TCatalogueWindow* w) { w->StepQuantity(1); });
    popup("mnuDecrease", "Decrease Quantity", [](TCatalogueWindow* w) { w->StepQuantity(-1); });
    popup("mnuClearFilter", "Clear Filter", [](TCatalogueWindow* w) { w->ClearFilter(); });
    popup("mnuHideColumns", "Hide Columns", [](TCatalogueWindow* w) { w->HideColumns(); });
    layout->addWidget(grid_, 1);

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
    RunValues().ItemsSort = ini.ReadString("Items", "Sort", DefaultSortString());
    for (const char* column : THideColumnsDialog::kFields)
        query_->FieldByName(column).SetVisible(!ini.ReadBool("Hide Items", column, false));
    grid_->RestoreLayout(ini, "Grid Items");
}

void TCatalogueWindow::WriteSettings() {
    if (settingsWritten_) return;
    settingsWritten_ = true;
    platform::TIniFile ini(settingsFile_);
    ini.WriteInteger("Items", "Height", height());
    ini.WriteInteger("Items", "Width", width());
    ini.WriteString("Items", "Sort", RunValues().ItemsSort);
    grid_->SaveLayout(ini, "Grid Items");
    // A hidden column keeps no layout, so that it comes back in its design place.
    for (const char* column : THideColumnsDialog::kFields) {
        if (!query_->FieldByName(column).Visible()) ini.DeleteKey("Grid Items", column);
    }
}

void TCatalogueWindow::done(int result) {
    RunGuarded([this] { WriteSettings(); });
    QDialog::done(result);
}

void TCatalogueWindow::closeEvent(QCloseEvent* event) {
    RunGuarded([this] { WriteSettings(); });
    QDialog::closeEvent(event);
}

void TCatalogueWindow::Reopen() {
    query_->Close();
    query_->Open();
}

std::string TCatalogueWindow::CurrentKey() {
    if (!query_->Active() || query_->IsEmpty()) return {};
    return query_->FieldByName("ItemID").AsString();
}

void TCatalogueWindow::LocateKey(const std::string& key) {
    if (!key.empty() && query_->Active()) query_->Locate("ItemID", Variant(key), {});
}

std::vector<std::string> TCatalogueWindow::SelectedKeys() {
    return KeysAt(*query_, "ItemID", grid_->SelectedBookmarks());
}

void TCatalogueWindow::UpdateTitleImages() {
    ShowTitleImages(*grid_, RunValues().ItemsSort, LastLine(query_->SQL()));
}

void TCatalogueWindow::ApplyItemsSort() {
    // The titles follow the sort also when the engine refuses it.
    platform::TOnExit images([this] { UpdateTitleImages(); });
    const std::string line = SortOrderByLine(RunValues().ItemsSort);
    if (line.empty()) return;
    query_->Close();
    query_->SetSQL(WithLastLine(query_->SQL(), line));
    query_->Open();
}

void TCatalogueWindow::NewItem() {
    platform::TOnExit reopen([this] { RunGuarded([this] { Reopen(); }); });
    RunEntryEditor(TEditorKind::Item, {}, this);
}

void TCatalogueWindow::EditItem() {
    const std::string key = CurrentKey();
    if (key.empty()) return;
    platform::TOnExit reopen([this, &key] {
        RunGuarded([this, &key] {
            grid_->ClearSelection();
            Reopen();
            LocateKey(key);
            grid_->SelectCurrentRow();
        });
    });
    RunEntryEditor(TEditorKind::Item, key, this);
}

void TCatalogueWindow::RunFilter() {
    // The click has flipped the checkable button already. However the command
    // ends, the button shows whether conditions are in force: a cancelled
    // dialog, and a filter the engine refuses, keep those there were.
    platform::TOnExit button([this] { filterAction_->setChecked(!filter_.Empty()); });
    TFilterDialog dialog(filter_, FilterFields("ITEMS"), "Product", this);
    if (dialog.exec() == QDialog::Accepted) SetFilter(dialog.Filter());
}

void TCatalogueWindow::ClearFilter() { SetFilter(TListFilter()); }

void TCatalogueWindow::SetFilter(const TListFilter& filter) {
    // The conditions go into the catalogue's own text under the sort of the
    // moment (its last line). A condition that does not read raises before
    // anything changes; a text the engine refuses leaves the catalogue as it was.
    const std::string conditions = FilterSql(filter, FilterFields("ITEMS"));
    ReplaceQuerySQL(*query_, FilteredSQL(CatalogueSQL(), LastLine(query_->SQL()), conditions), true);
    filter_ = filter;
    filterAction_->setChecked(!filter_.Empty());
}

void TCatalogueWindow::Find() {
    TLocateDialog dialog(*grid_, this);
    dialog.setWindowTitle(QStringLiteral("Find"));
    dialog.SetField("Product");
    dialog.SetOptions(true, true);
    InstallHelpKey(&dialog, kHelpFilterFind);
    locate_ = &dialog;
    platform::TOnExit done([this] { locate_ = nullptr; });
    dialog.exec();
}

void TCatalogueWindow::SortByTitle(const std::string& field) {
    if (!query_->Active() || query_->IsEmpty()) return;
    {
        platform::TOnExit images([this] { UpdateTitleImages(); });
        query_->Close();
        if (IsTitleSortField(field)) {
            const TTitleSort sort = TitleClickSort(LastLine(query_->SQL()), field);
            RunValues().ItemsSort = sort.sortString;
            query_->SetSQL(WithLastLine(query_->SQL(), sort.orderByLine));
        }
        query_->Open();
    }
    // The reopened catalogue stands on its first row, which alone is selected.
    grid_->ClearSelection();
    grid_->SelectCurrentRow();
}

void TCatalogueWindow::SortCommand() {
    const std::string key = CurrentKey();
    TSortDialog dialog(ItemsSortTarget(&RunValues().ItemsSort, settingsFile_,
                                       [this, &key](const std::string&) {
                                           ApplyItemsSort();
                                           LocateKey(key);
                                       }),
                       this);
    dialog.exec();
}

void TCatalogueWindow::HideColumns() {
    RunHideColumns(
        this, settingsFile_, "Hide Items",
        [this](const char* field) { return !query_->FieldByName(field).Visible(); },
        [this](const char* field, bool hidden) { query_->FieldByName(field).SetVisible(!hidden); });
}

void TCatalogueWindow::Duplicate() {
    if (!query_->Active() || query_->IsEmpty()) {
        Prompter().Error(this, QStringLiteral("No Items to Copy"));
        return;
    }
    if (grid_->SelectedBookmarks().empty()) {
        Prompter().Error(this, QStringLiteral("No Items Selected to Copy"));
        return;
    }
    const std::vector<std::string> keys = SelectedKeys();
    setEnabled(false);
    platform::TOnExit done([this] {
        setEnabled(true);
        RunGuarded([this] { Reopen(); });
    });
    DuplicateRows(kItemsTable, keys);
}

void TCatalogueWindow::DeleteSelected() {
    if (!query_->Active() || query_->IsEmpty()) return;
    if (Prompter().Question(this, QStringLiteral("Delete Selected Item(s)?")) != TPrompter::TAnswer::Yes)
        return;
    const std::vector<std::string> keys = SelectedKeys();
    setEnabled(false);
    platform::TOnExit done([this] {
        setEnabled(true);
        RunGuarded([this] {
            Reopen();
            grid_->ClearSelection();
        });
    });
    DeleteRows(kItemsTable, keys);
}

void TCatalogueWindow::SelectAll() { grid_->selectAll(); }

void TCatalogueWindow::StepQuantity(int step) {
    const std::string key = CurrentKey();
    if (key.empty() || !AnyTrip()) return;
    platform::TOnExit reopen([this, &key] {
        RunGuarded([this, &key] {
            Reopen();
            LocateKey(key);
        });
    });
    marketly::StepQuantity(kItemsTable, key, step);
}

void TCatalogueWindow::Import() {
    platform::TOnExit reopen([this] { RunGuarded([this] { Reopen(); }); });
    ImportIntoCatalogue(this, PantryDatabase());
}

void TCatalogueWindow::Print() {
    if (!query_->Active()) return;
    // The catalogue's pages carry no footer text: it has no trip and no totals.
    TListPrintJob job(*query_, GridPrintColumns(*grid_));
    platform::TIniFile settings(settingsFile_);
    TPrintPreview preview(job, settings, this);
    preview.exec();
}

void TCatalogueWindow::Export() { ExportGridCommand(*grid_, this); }

}  // namespace marketly
