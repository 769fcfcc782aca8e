// The list commands of the main window: sorting by a column's title,
// quantities, deleting entries, selecting them all, copying them into the
// catalogue, the filter and the search, fonts and the colour of selected
// rows, export, print, the calculator, help and the update check.
//
// Commands that change entries never edit the list, which is a copy: they
// change SHOP (or ITEMS) through a table component of their own inside one
// transaction, so that a failure part-way changes nothing, and then reopen
// the list and find their entry again, also after an error (before its box
// shows).
#include <QAction>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>

#include "app/catalogue/list_query.h"
#include "app/catalogue/list_rows.h"
#include "app/core/ini_plus.h"
#include "app/core/run_values.h"
#include "app/core/sort_titles.h"
#include "app/data/pantry_database.h"
#include "app/data/scoped_transaction.h"
#include "app/data/table_keys.h"
#include "app/dialogs/filter_dialog.h"
#include "app/frame/calculator.h"
#include "app/frame/main_window.h"
#include "app/frame/main_window_images.h"
#include "app/frame/update_check.h"
#include "app/help/help_viewer.h"
#include "app/printing/list_print_job.h"
#include "app/printing/print_footer.h"
#include "app/printing/print_preview.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/grid_export.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_data_link.h"
#include "app/widgets/search_dialogs.h"
#include "platform/base/scope_exit.h"
#include "platform/data/date_time.h"
#include "platform/settings/ini_file.h"

namespace marketly {

using korvel::components::TKORVELTable;

namespace {

// A table component of a command on one table of "Pantry", open for its life.
class TCommandTable {
public:
    explicit TCommandTable(const char* tableName) {
        table_.SetDatabaseName("Pantry");
        table_.SetTableName(tableName);
        table_.Open();
    }
    ~TCommandTable() { table_.Close(); }
    TKORVELTable& operator*() { return table_; }
    TKORVELTable* operator->() { return &table_; }

private:
    TKORVELTable table_;
};

QFont ToQFont(const TFontSpec& spec) {
    QFont font(QString::fromStdString(spec.name), spec.size);
    font.setBold(spec.bold);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeOut);
    return font;
}

// The chosen font; the colour, which the font dialog does not offer, stays.
TFontSpec FromQFont(const QFont& font, const TFontSpec& before) {
    TFontSpec spec = before;
    spec.name = FromQt(font.family());
    spec.size = font.pointSize() > 0 ? font.pointSize() : before.size;
    spec.bold = font.bold();
    spec.italic = font.italic();
    spec.underline = font.underline();
    spec.strikeOut = font.strikeOut();
    return spec;
}

QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }
TColor FromQColor(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

}  // namespace

void TMainWindow::WireListCommands() {
    const auto wire = [this](const char* name, auto handler) {
        connect(Command(name), &QAction::triggered, this, [handler] { RunGuarded(handler); });
    };
    wire("actExit", [this] { close(); });
    wire("actPrint", [this] { PrintList(); });
    wire("actExport", [this] { Export(); });
    wire("actFind", [this] { RunFind(); });
    wire("actFilter", [this] { RunFilter(); });
    wire("actClearFilter", [this] { ClearFilter(); });
    wire("actSelectAll", [this] { SelectAll(); });
    wire("actDelete", [this] { DeleteSelected(); });
    wire("actCalculator", [this] { StartCalculator(); });
    wire("actHelp", [] { HelpViewer().ShowContents(); });
    wire("actCheckUpdate", [this] { CheckForUpdate(); });
    wire("actTitleFont", [this] { ChooseTitleFont(); });
    wire("actFont", [this] { ChooseFont(); });
    wire("actSelectedColor", [this] { ChooseHighlightColor(); });
    wire("actAddToCatalogue", [this] { AddSelectedToCatalogue(); });
    wire("actIncreaseQuantity", [this] { ChangeQuantity(1); });
    wire("actDecreaseQuantity", [this] { ChangeQuantity(-1); });
    connect(grid_, &TDataGrid::titleClicked, this, [this](platform::TField* field) {
        if (field != nullptr) RunGuarded([this, field] { SortByTitle(field->FieldName()); });
    });
    // A double click edits the entry, as the pop-up's Edit does.
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this] {
        QAction* edit = Command("actEditEntry");
        if (edit->isEnabled()) edit->trigger();
    });
}

std::vector<std::string> TMainWindow::SelectedShopIds() {
    std::vector<std::string> ids;
    if (!qryShop_.Active()) return ids;
    qryShop_.DisableControls();
    platform::TOnExit enable([this] { qryShop_.EnableControls(); });
    const platform::TBookmark current = qryShop_.GetBookmark();
    for (const platform::TBookmark& bookmark : grid_->SelectedBookmarks()) {
        qryShop_.GotoBookmark(bookmark);
        ids.push_back(qryShop_.FieldByName("ShopID").AsString());
    }
    if (!current.empty()) qryShop_.GotoBookmark(current);
    return ids;
}

// ---- Sorting

void TMainWindow::SortByTitle(const std::string& fieldName) {
    // An empty list has nothing to sort; a list that a refused sort left
    // closed opens again in the order of the click.
    if (qryShop_.Active() && qryShop_.IsEmpty()) return;
    const std::optional<std::string> shopId = CurrentShopId();
    {
        platform::TOnExit after([this, &shopId] {
            if (shopId) LocateEntry(*shopId);
            UpdateTitleImages();
            grid_->ClearSelection();
            if (CurrentShopId()) grid_->SelectCurrentRow();
        });
        qryShop_.DisableControls();
        platform::TOnExit enable([this] { qryShop_.EnableControls(); });
        qryShop_.Close();
        if (IsTitleSortField(fieldName)) {
            const TTitleSort sort = TitleClickSort(OrderByLine(), fieldName);
            qryShop_.SetSQL(ShopSql(sort.orderByLine));
            RunValues().ShopSort = sort.sortString;
        }
        OpenList();
    }
}

// ---- Entries

void TMainWindow::ChangeQuantity(int step) {
    if (!CurrentTripId()) return;
    const std::optional<std::string> shopId = CurrentShopId();
    if (!shopId) return;
    platform::TOnExit reopen([this, &shopId] { RunGuarded([this, &shopId] { ReopenList(shopId); }); });
    StepQuantity(kShopTable, *shopId, step);
}

void TMainWindow::DeleteSelected() {
    if (!qryShop_.Active() || qryShop_.IsEmpty()) return;
    if (Prompter().Question(this, QStringLiteral("Delete Selected Item(s)?")) != TPrompter::TAnswer::Yes)
        return;
    const std::vector<std::string> ids = SelectedShopIds();
    const std::optional<std::string> shopId = CurrentShopId();
    platform::TOnExit reopen([this, &shopId] {
        RunGuarded([this, &shopId] { ReopenList(shopId); });
        grid_->ClearSelection();
    });
    DeleteRows(kShopTable, ids);
}

void TMainWindow::SelectAll() {
    if (!qryShop_.Active() || qryShop_.IsEmpty()) return;
    const std::optional<std::string> shopId = CurrentShopId();
    grid_->selectAll();
    if (shopId) LocateEntry(*shopId);
}

void TMainWindow::AddSelectedToCatalogue() {
    if (!qryShop_.Active() || qryShop_.IsEmpty()) return;
    const std::vector<std::string> ids = SelectedShopIds();
    const std::optional<std::string> shopId = CurrentShopId();
    {
        platform::TOnExit reopen([this, &shopId] {
            RunGuarded([this, &shopId] { ReopenList(shopId); });
            grid_->ClearSelection();
        });
        TCommandTable shop("shop");
        TCommandTable items("items");
        TTableKeySource itemKeys(pantry_.Database(), "items", "ItemID");
        TScopedTransaction transaction(pantry_.Database());
        for (const std::string& id : ids) {
            if (!shop->Locate("ShopID", platform::Variant(id), {})) continue;
            const std::string itemId = itemKeys.Next();
            items->Append();
            items->FieldByName("ItemID").SetAsString(itemId);
            for (const char* key :
                 {"StoreID", "AisleID", "ProductID", "BrandID", "CategoryID", "SizeID", "UnitID"}) {
                const platform::TField& source = shop->FieldByName(key);
                if (!source.IsNull()) items->FieldByName(key).SetAsString(source.AsString());
            }
            // Amounts and the quantity: an empty one becomes 0.
            for (const char* money : {"Price", "Per", "Discount"}) {
                items->FieldByName(money).SetAsCurrency(shop->FieldByName(money).AsCurrency());
            }
            items->FieldByName("Quantity").SetAsInteger(shop->FieldByName("Quantity").AsInteger());
            items->Post();
        }
        transaction.Commit();
    }
    // Said only when the entries are in the catalogue; a failure shows its error instead.
    Prompter().Information(this, QStringLiteral("Selected Items added to Items Database"));
}

// ---- Filter and search

void TMainWindow::RunFilter() {
    TFilterDialog dialog(filter_, FilterFields("SHOP"), "Product", this);
    if (dialog.exec() != QDialog::Accepted) return;
    SetFilter(dialog.Filter());
}

void TMainWindow::ClearFilter() { SetFilter(TListFilter()); }

void TMainWindow::SetFilter(const TListFilter& filter) {
    const std::optional<std::string> shopId = CurrentShopId();
    // Built before anything changes: a condition that does not read leaves the list as it was.
    const std::string sql = ShopSql(OrderByLine(), filter);
    {
        // Back on the entry also when the engine refuses the text and the old one is read again.
        platform::TOnExit locate([this, &shopId] {
            if (shopId) RunGuarded([this, &shopId] { LocateEntry(*shopId); });
        });
        // Without a trip table the list waits for it, closed.
        ReplaceQuerySQL(qryShop_, sql, tblTrip_.Active());
    }
    filter_ = filter;
    Command("actFilter")->setIcon(FilterIcon(!filter_.Empty()));
}

void TMainWindow::RunFind() {
    TFindDialog dialog(*grid_, this);
    dialog.SetField("Product");
    dialog.SetOptions(true, true);
    dialog.exec();
}

// ---- Fonts and colour

void TMainWindow::ChooseTitleFont() {
    const std::optional<QFont> font = Prompter().Font(this, ToQFont(titleFont_));
    if (!font) return;
    titleFont_ = FromQFont(*font, titleFont_);
    ApplyGridFonts();
}

void TMainWindow::ChooseFont() {
    const std::optional<QFont> font = Prompter().Font(this, ToQFont(font_));
    if (!font) return;
    font_ = FromQFont(*font, font_);
    ApplyGridFonts();
}

void TMainWindow::ChooseHighlightColor() {
    const std::optional<QColor> color = Prompter().Color(this, ToQColor(RunValues().HighlightColor));
    if (!color) return;
    RunValues().HighlightColor = FromQColor(*color);
    ApplyHighlightColor();
}

// ---- Export, print, calculator, update

void TMainWindow::Export() { ExportGridCommand(*grid_, this); }

void TMainWindow::PrintList() {
    if (!qryShop_.Active()) return;
    std::optional<std::string> trip;
    std::optional<int32_t> tripDate;
    if (CurrentTripId()) {
        const platform::TField& name = tblTrip_.FieldByName("Trip");
        if (!name.IsNull()) trip = name.AsString();
        const platform::TField& date = tblTrip_.FieldByName("TripDate");
        if (!date.IsNull()) tripDate = platform::DateTimeToTimeStamp(date.AsDateTime()).date;
    }
    std::array<std::string, 5> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = FromQt(header_[i]->text());
    TListPrintJob job(qryShop_, GridPrintColumns(*grid_));
    job.SetFooterText(PrintFooterText(trip, tripDate, texts, TodayDayNumber()));
    platform::TIniFile settings(paths_.SettingsFile);
    TPrintPreview preview(job, settings, this);
    preview.exec();
}

void TMainWindow::StartCalculator() {
    if (!marketly::StartCalculator()) Prompter().Error(this, CalculatorProblemText());
}

void TMainWindow::CheckForUpdate() { RunUpdateCheck(this, paths_.SettingsFile); }

}  // namespace marketly
