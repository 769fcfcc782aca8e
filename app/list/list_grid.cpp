/*
 * Carries out the commands of a list on a grid and the window's query together. Sorting and
 * filtering build a new text from the design text, an ORDER BY line and the conditions, then close
 * the query, set the text and open it again. Changes to rows collect keys while the query is open,
 * go to the table through the row functions and end with a reopening. Commands that return to
 * their row take its key first and locate it at the end, often from a scope-exit object so that it
 * happens after an error too. The ORDER BY line in force is read back from the query's own text.
 */
#include "app/list/list_grid.h"

#include <QWidget>

#include "app/core/sort_order.h"
#include "app/core/sort_titles.h"
#include "app/dialogs/filter_dialog.h"
#include "app/dialogs/hide_columns_dialog.h"
#include "app/help/help_viewer.h"
#include "app/list/list_query.h"
#include "app/printing/list_print_job.h"
#include "app/printing/print_preview.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/grid_export.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/keypad_steps.h"
#include "app/widgets/prompter.h"
#include "app/widgets/search_dialogs.h"
#include "app/widgets/title_images.h"
#include "platform/base/scope_exit.h"

namespace marketly {

// The window and the query are held by reference and must outlive the list. The grid has the
// window as its Qt parent, yet the destructor here deletes it, so the list has to go before the
// window deletes its children.
TListGrid::TListGrid(QWidget& window, korvel::components::TKORVELQuery& query, TListDesign design,
                     std::string settingsFile)
    : window_(window), query_(query), design_(std::move(design)), settingsFile_(std::move(settingsFile)) {
    // A title clicked twice sorts one way and back: the statement of the way before stays prepared.
    query_.SetKeepsPreviousText(true);
    source_.SetDataSet(&query_);
    grid_ = new TDataGrid(&source_, &window_);
    grid_->setObjectName(QString::fromLatin1(design_.gridName));
    // The names take the room the columns leave at the right instead of cutting their texts.
    grid_->SetFillsWidth(true);
    connect(grid_, &TDataGrid::titleClicked, this, [this](platform::TField* field) {
        // A click that brings no field is ignored. Errors are caught inside the slot because an
        // exception must not travel through Qt's signal delivery.
        if (field != nullptr) RunGuarded([this, field] { SortByTitle(field->FieldName()); });
    });
    // The keypad's plus and minus step the current row's quantity wherever the focus is.
    new TKeypadSteps(window_, [this](int step) { RunGuarded([this, step] { StepQuantity(step); }); });
}

TListGrid::~TListGrid() {
    // The grid follows the query through the data source: it goes first.
    delete grid_;
    source_.SetDataSet(nullptr);
}

// ---- The query

void TListGrid::Open() {
    if (!query_.Prepared()) query_.Prepare();
    query_.Open();
}

void TListGrid::Reopen(const std::optional<std::string>& key) {
    query_.Close();
    Open();
    // The result is not looked at: when the row is gone, the list stays where opening left it.
    if (key) LocateKey(*key);
}

// Gives nothing for a closed query, an empty one and a row whose key is null. Commands use this
// both as the place to return to and as a test for having a row at all.
std::optional<std::string> TListGrid::CurrentKey() {
    if (!query_.Active() || query_.IsEmpty()) return std::nullopt;
    const platform::TField& field = query_.FieldByName(design_.table.KeyColumn);
    if (field.IsNull()) return std::nullopt;
    return field.AsString();
}

bool TListGrid::LocateKey(const std::string& key) {
    if (!query_.Active()) return false;
    return query_.Locate(design_.table.KeyColumn, platform::Variant(key), {});
}

// Has to run before the query is closed, because the selection is held as bookmarks and each key
// is read by visiting its row.
std::vector<std::string> TListGrid::SelectedKeys() {
    if (!query_.Active()) return {};
    return KeysAt(query_, design_.table.KeyColumn, grid_->SelectedBookmarks());
}

std::string TListGrid::OrderByLine() const { return LastLine(query_.SQL()); }

// Works only on the texts and the filter passed in; neither the query nor filter_ changes, so
// SetFilter can build the text of a filter before adopting it.
std::string TListGrid::SqlWith(const std::string& orderByLine, const TListFilter& filter) const {
    return FilteredSQL(design_.designSql, orderByLine, FilterSql(filter, FilterFields(design_.filterTable)));
}

std::string TListGrid::SqlWith(const std::string& orderByLine) const { return SqlWith(orderByLine, filter_); }

// Puts the present ORDER BY line under the design text before comparing, so a list that is merely
// sorted another way still counts as unfiltered.
bool TListGrid::Unfiltered() const {
    return query_.SQL() == FilteredSQL(design_.designSql, OrderByLine(), {});
}

// ---- Settings

void TListGrid::ReadHiddenColumns(platform::TCustomIniFile& ini) {
    for (const char* column : THideColumnsDialog::kFields)
        SetColumnHidden(column, ini.ReadBool(design_.hideSection, column, false));
}

void TListGrid::RestoreLayout(platform::TCustomIniFile& ini) {
    grid_->RestoreLayout(ini, design_.gridSection);
}

void TListGrid::SaveLayout(platform::TCustomIniFile& ini) const {
    grid_->SaveLayout(ini, design_.gridSection);
}

void TListGrid::ForgetHiddenLayouts(platform::TCustomIniFile& ini) const {
    for (const char* column : THideColumnsDialog::kFields) {
        if (ColumnHidden(column)) ini.DeleteKey(design_.gridSection, column);
    }
}

bool TListGrid::ColumnHidden(const std::string& column) const {
    // A field the query does not have counts as not hidden.
    const platform::TField* field = query_.FindField(column);
    return field != nullptr && !field->Visible();
}

// The state lives in the visible flag of the query's field; the list keeps no copy, and
// ColumnHidden reads the same flag.
void TListGrid::SetColumnHidden(const std::string& column, bool hidden) {
    query_.FieldByName(column).SetVisible(!hidden);
}

// ---- Sorting

void TListGrid::UpdateTitleImages() { ShowTitleImages(*grid_, *design_.sortString, OrderByLine()); }

void TListGrid::ApplySort(const std::string& sortString) {
    // The titles follow the sort also when the engine refuses it.
    platform::TOnExit images([this] { UpdateTitleImages(); });
    const std::string line = SortOrderByLine(sortString);
    // Leaves before the query is closed, so an empty order costs neither the open rows nor the
    // position.
    if (line.empty()) return;
    query_.Close();
    // The conditions in force go into the new text again, so a sort does not lift the filter.
    query_.SetSQL(SqlWith(line));
    Open();
}

void TListGrid::SortByTitle(const std::string& fieldName) {
    // An empty list has nothing to sort; a list that a refused sort left
    // closed opens again in the order of the click.
    if (query_.Active() && query_.IsEmpty()) return;
    const std::optional<std::string> key =
        design_.titleClick == TTitleClickRow::kKeepsCurrent ? CurrentKey() : std::nullopt;
    // Declared before the object that enables the controls and therefore run after it, as scope
    // objects end in reverse order: the row is located and selected once the controls are on
    // again.
    platform::TOnExit after([this, &key] {
        if (key) LocateKey(*key);
        UpdateTitleImages();
        grid_->ClearSelection();
        // After a refused sort the query is closed and there is no key, so nothing is selected.
        if (CurrentKey()) grid_->SelectCurrentRow();
    });
    query_.DisableControls();
    platform::TOnExit enable([this] { query_.EnableControls(); });
    query_.Close();
    if (IsTitleSortField(fieldName)) {
        // The direction is worked out from the line the query has now, so this comes before the
        // new text is set.
        const TTitleSort sort = TitleClickSort(OrderByLine(), fieldName);
        // Text and sort string are both set before the query opens. If the engine refuses the
        // order, both still name it, and the next click starts from there.
        query_.SetSQL(SqlWith(sort.orderByLine));
        *design_.sortString = sort.sortString;
    }
    Open();
}

void TListGrid::SortCommand() {
    // Taken once, before the dialog shows, so that each sort it applies comes back to the row the
    // command started on. The callback holds it by reference, which works because the dialog ends
    // within this method.
    const std::optional<std::string> key = CurrentKey();
    TSortDialog dialog(design_.sortTarget(design_.sortString, settingsFile_,
                                          [this, &key](const std::string& sort) {
                                              ApplySort(sort);
                                              if (key) LocateKey(*key);
                                          }),
                       &window_);
    dialog.exec();
}

// ---- Filter, find, columns

void TListGrid::RunFilter() {
    // However the command ends, the filter's look shows whether conditions
    // are in force: a cancelled dialog, and a filter the engine refuses, keep
    // those there were.
    platform::TOnExit shown([this] {
        if (ShowFilter) ShowFilter(!filter_.Empty());
    });
    TFilterDialog dialog(filter_, FilterFields(design_.filterTable), "Product", &window_);
    if (dialog.exec() == QDialog::Accepted) SetFilter(dialog.Filter());
}

// An empty filter takes the same path as any other, so the current row is kept and the ShowFilter
// hook is told.
void TListGrid::ClearFilter() { SetFilter(TListFilter()); }

void TListGrid::SetFilter(const TListFilter& filter) {
    const std::optional<std::string> key = CurrentKey();
    // Built before anything changes: a condition that does not read leaves the list as it was.
    const std::string sql = SqlWith(OrderByLine(), filter);
    {
        // Back on the row also when the engine refuses the text and the old one is read again.
        platform::TOnExit locate([this, &key] {
            // Guarded because this may run while the engine's error is already passing, and a
            // second exception leaving a destructor then would end the program.
            if (key) RunGuarded([this, &key] { LocateKey(*key); });
        });
        // When MayOpen says no, the query gets the new text but stays closed; the conditions then
        // apply once the window opens it.
        ReplaceQuerySQL(query_, sql, !MayOpen || MayOpen());
    }
    // Reached only after the replacement worked. A refusal raises past this line, so filter_ keeps
    // matching the old text that the query is put back on.
    filter_ = filter;
    if (ShowFilter) ShowFilter(!filter_.Empty());
}

void TListGrid::Find() {
    TFindDialog dialog(*grid_, &window_);
    dialog.SetField("Product");
    dialog.SetOptions(true, true);
    InstallHelpKey(&dialog, kHelpFilterFind);
    dialog.exec();
}

void TListGrid::HideColumns() {
    RunHideColumns(
        &window_, settingsFile_, design_.hideSection,
        [this](const char* field) { return ColumnHidden(field); },
        [this](const char* field, bool hidden) { SetColumnHidden(field, hidden); });
}

// ---- Rows

void TListGrid::Duplicate() {
    if (!query_.Active() || query_.IsEmpty()) {
        Prompter().Error(&window_, QStringLiteral("No Items to Copy"));
        return;
    }
    if (grid_->SelectedBookmarks().empty()) {
        Prompter().Error(&window_, QStringLiteral("No Items Selected to Copy"));
        return;
    }
    const std::vector<std::string> keys = SelectedKeys();
    const std::optional<std::string> key = CurrentKey();
    // Runs after DuplicateRows has returned or raised, so copies made before an error show as
    // well. The list goes back to the row that was current, not to a copy.
    platform::TOnExit reopen([this, &key] { RunGuarded([this, &key] { Reopen(key); }); });
    DuplicateRows(design_.table, keys);
}

void TListGrid::DeleteSelected() {
    if (!query_.Active() || query_.IsEmpty()) return;
    if (Prompter().Question(&window_, QStringLiteral("Delete Selected Item(s)?")) != TPrompter::TAnswer::Yes)
        return;
    const std::vector<std::string> keys = SelectedKeys();
    const std::optional<std::string> key = CurrentKey();
    // The current row may be among those deleted, in which case its key is not found and the
    // position from reopening stays. Clearing the selection stands outside the guard so that it
    // also happens when reopening fails.
    platform::TOnExit reopen([this, &key] {
        RunGuarded([this, &key] { Reopen(key); });
        grid_->ClearSelection();
    });
    DeleteRows(design_.table, keys);
}

void TListGrid::SelectAll() {
    if (!query_.Active() || query_.IsEmpty()) return;
    const std::optional<std::string> key = CurrentKey();
    grid_->selectAll();
    if (key) LocateKey(*key);
}

void TListGrid::StepQuantity(int step) {
    if (MayStepQuantity && !MayStepQuantity()) return;
    const std::optional<std::string> key = CurrentKey();
    if (!key) return;
    platform::TOnExit reopen([this, &key] { RunGuarded([this, &key] { Reopen(key); }); });
    // The qualified name is needed: inside the class a plain StepQuantity finds the member, which
    // hides the function that changes the table.
    marketly::StepQuantity(design_.table, *key, step);
}

// ---- Export and print

void TListGrid::Export() { ExportGridCommand(*grid_, &window_); }

void TListGrid::Print() {
    if (!query_.Active()) return;
    TListPrintJob job(query_, GridPrintColumns(*grid_));
    if (PrintFooter) {
        if (const std::optional<std::string> footerText = PrintFooter()) job.SetFooterText(*footerText);
    }
    platform::TIniFile settings(settingsFile_);
    TPrintPreview preview(job, settings, &window_);
    preview.exec();
}

}  // namespace marketly
