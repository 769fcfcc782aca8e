/*
 * Runs both searches over a grid on one shared dialog body that holds the inputs, the status line
 * and the button row. The derived constructors add their buttons, whose clicks read those inputs
 * back and start a search. Locate hands the work to the dataset, while Find scans the grid model's
 * rows itself and moves only on a match. Both end in ShowResult, which reports the outcome and, on
 * success, selects the grid's current row.
 */
#include "app/widgets/search_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "app/widgets/data_grid.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"

namespace marketly {

TSearchDialog::TSearchDialog(TDataGrid& grid, const QString& title, QWidget* parent)
    : QDialog(parent), grid_(grid) {
    setWindowTitle(title);
    fields_ = new QComboBox(this);
    value_ = new QLineEdit(this);
    caseInsensitive_ = new QCheckBox(tr("Case-insensitive"), this);
    partial_ = new QCheckBox(tr("Partial match"), this);
    caseInsensitive_->setChecked(true);
    partial_->setChecked(true);
    status_ = new QLabel(this);

    std::vector<std::pair<QString, QString>> names;  // title, field name
    const TDataSetModel& model = grid.Model();
    // Titles and names are copied once, here, so columns shown or hidden later do not alter the
    // dialog's list.
    for (int column = 0; column < model.columnCount(); ++column) {
        const platform::TField* field = model.ColumnField(column);
        names.emplace_back(ToQt(field->DisplayLabel()), ToQt(field->FieldName()));
    }
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    // The field name rides along as the item's user data, which SetField and FieldName read, so
    // two columns with the same title still lead to their own fields.
    for (const auto& [label, name] : names) fields_->addItem(label, name);

    auto* form = new QFormLayout;
    form->addRow(tr("Field"), fields_);
    form->addRow(tr("Value"), value_);
    form->addRow(caseInsensitive_);
    form->addRow(partial_);
    buttons_ = new QHBoxLayout;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addLayout(buttons_);
}

QPushButton* TSearchDialog::AddButton(const QString& text) {
    auto* button = new QPushButton(text, this);
    // The row is empty only for the first button, so Enter in the value line triggers Locate or
    // Find Next.
    if (buttons_->count() == 0) button->setDefault(true);
    buttons_->addWidget(button);
    return button;
}

bool TSearchDialog::SetField(const std::string& fieldName) {
    const int at = fields_->findData(ToQt(fieldName), Qt::UserRole, Qt::MatchFixedString);
    if (at < 0) return false;
    fields_->setCurrentIndex(at);
    return true;
}

void TSearchDialog::SetOptions(bool caseInsensitive, bool partial) {
    caseInsensitive_->setChecked(caseInsensitive);
    partial_->setChecked(partial);
}

std::string TSearchDialog::FieldName() const { return FromQt(fields_->currentData().toString()); }

void TSearchDialog::ShowResult(bool found) {
    status_->setText(found ? QString() : tr("Not found"));
    if (!found) return;
    // The current row alone is drawn faintly, and not at all while the grid
    // lacks the focus, which stays here: the found row is selected, so that
    // it shows in the highlight colour, and scrolled into view.
    grid_.ClearSelection();
    grid_.SelectCurrentRow();
    const QModelIndex current = grid_.currentIndex();
    if (current.isValid()) grid_.scrollTo(current);
}

// ---- Locate

TLocateDialog::TLocateDialog(TDataGrid& grid, QWidget* parent) : TSearchDialog(grid, tr("Locate"), parent) {
    connect(AddButton(tr("&Locate")), &QPushButton::clicked, this, [this] { Locate(); });
    connect(AddButton(tr("&Close")), &QPushButton::clicked, this, &QDialog::reject);
}

bool TLocateDialog::Locate() {
    platform::TDataSet* dataSet = grid_.Model().DataSet();
    const std::string field = FieldName();
    // Stays false without a dataset or a chosen field, and when the search throws before assigning
    // it.
    bool found = false;
    if (dataSet != nullptr && !field.empty()) {
        platform::TLocateOptions options;
        if (CaseInsensitive()) options.Include(platform::loCaseInsensitive);
        if (Partial()) options.Include(platform::loPartialKey);
        RunGuarded([&] { found = dataSet->Locate(field, platform::Variant(FromQt(Value())), options); });
    }
    ShowResult(found);
    return found;
}

// ---- Find

TFindDialog::TFindDialog(TDataGrid& grid, QWidget* parent) : TSearchDialog(grid, tr("Find"), parent) {
    connect(AddButton(tr("Find &Next")), &QPushButton::clicked, this, [this] { FindNext(); });
    connect(AddButton(tr("Find &First")), &QPushButton::clicked, this, [this] { FindFirst(); });
    connect(AddButton(tr("&Close")), &QPushButton::clicked, this, &QDialog::reject);
}

bool TFindDialog::FindFirst() { return FindFrom(0); }

// Starting one past the current row keeps a repeated search from stopping on the same row. There
// is no wrap: with ten rows and the current one at 9, the scan starts at 10 and ends at once.
bool TFindDialog::FindNext() { return FindFrom(grid_.Model().CurrentRow() + 1); }

bool TFindDialog::FindFrom(int row) {
    TDataSetModel& model = grid_.Model();
    // The column is looked up by name at each search, since its position in the grid may have
    // changed; -1 keeps the row loop from running.
    int column = -1;
    for (int c = 0; c < model.columnCount(); ++c) {
        if (ToQt(model.ColumnField(c)->FieldName()).compare(ToQt(FieldName()), Qt::CaseInsensitive) == 0)
            column = c;
    }
    const Qt::CaseSensitivity sensitivity = CaseInsensitive() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString value = Value();
    bool found = false;
    for (int r = std::max(0, row); column >= 0 && r < model.rowCount() && !found; ++r) {
        const QString text = ToQt(model.CellText(r, column));
        // With case ignored, "app" matches "Apple" in partial mode but not "Pineapple"; otherwise
        // the whole text must be equal.
        if (Partial() ? text.startsWith(value, sensitivity) : text.compare(value, sensitivity) == 0) {
            found = RunGuarded([&] { model.GotoRow(r); });
        }
    }
    ShowResult(found);
    return found;
}

}  // namespace marketly
