/*
 * Edits a copy of a list's filter, one field at a time, through a single set of entry widgets.
 * Choosing another row first writes the entry into the condition of the field shown so far, then
 * loads the new field's condition. shown_ ties the widgets to their field and is -1 while none is
 * shown. Filter and accept also store the entry first, so what was typed last counts without a
 * change of row.
 */
#include "app/dialogs/filter_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/help/help_viewer.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "platform/base/exceptions.h"

namespace marketly {

TFilterDialog::TFilterDialog(const TListFilter& filter, std::vector<TFilterField> fields,
                             const std::string& defaultField, QWidget* parent)
    : QDialog(parent), filter_(filter), fields_(std::move(fields)) {
    setWindowTitle(tr("Filter Register"));
    setObjectName(QStringLiteral("wwFilterDialog1"));
    InstallHelpKey(this, kHelpFilterFind);
    QHBoxLayout* columns = new QHBoxLayout;
    fieldList_ = new QListWidget(this);
    fieldList_->setObjectName(QStringLiteral("fields"));
    // The fields by the titles the lists show them under.
    for (const TFilterField& field : fields_)
        fieldList_->addItem(ToQt(field.title.empty() ? field.name : field.title));
    columns->addWidget(fieldList_);

    QVBoxLayout* right = new QVBoxLayout;
    right->addWidget(new QLabel(tr("Search for"), this));
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("value"));
    right->addWidget(value_);
    QGroupBox* match = new QGroupBox(tr("Match"), this);
    QVBoxLayout* matches = new QVBoxLayout(match);
    start_ = new QRadioButton(tr("At the start of the value"), match);
    anywhere_ = new QRadioButton(tr("Anywhere in the value"), match);
    exact_ = new QRadioButton(tr("The whole value"), match);
    for (QRadioButton* button : {start_, anywhere_, exact_}) matches->addWidget(button);
    start_->setChecked(true);
    right->addWidget(match);
    QLabel* help = new QLabel(tr("Join values with \"or\" or \"and\"; \"null\" finds empty fields. Numbers "
                                 "may follow <, <=, >, >= or <>."),
                              this);
    help->setWordWrap(true);
    right->addWidget(help);
    right->addStretch(1);
    columns->addLayout(right, 1);

    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* clear = buttons->addButton(tr("C&lear All"), QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The entry is emptied along with the conditions; otherwise the next StoreShown would put the
    // shown field's condition back.
    connect(clear, &QPushButton::clicked, this, [this] {
        filter_.conditions.clear();
        value_->clear();
        start_->setChecked(true);
    });
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);

    connect(fieldList_, &QListWidget::currentRowChanged, this, [this](int row) {
        // StoreShown must run first: shown_ still names the old row until ShowField replaces it
        // and overwrites the widgets. Going from row 0 to row 2 stores under field 0, then loads
        // field 2.
        StoreShown();
        ShowField(row);
    });
    // Done after the connection, because the row change is what loads the first field. At that
    // point shown_ is -1, so StoreShown leaves the given filter untouched.
    if (!ChooseField(defaultField)) fieldList_->setCurrentRow(0);
}

void TFilterDialog::StoreShown() {
    if (shown_ < 0) return;
    const std::string& name = fields_[static_cast<size_t>(shown_)].name;
    const std::string value = FromQt(value_->text());
    // A value of spaces alone counts as empty and removes the condition. Other values are kept as
    // typed, with their leading and trailing spaces.
    if (value.find_first_not_of(' ') == std::string::npos) {
        filter_.conditions.erase(name);
        return;
    }
    const TFilterMatch match = anywhere_->isChecked() ? TFilterMatch::kAnywhere
                               : exact_->isChecked()  ? TFilterMatch::kExact
                                                      : TFilterMatch::kStart;
    filter_.conditions[name] = TFieldCondition{value, match};
}

void TFilterDialog::ShowField(int row) {
    shown_ = row;
    if (row < 0) return;
    const auto found = filter_.conditions.find(fields_[static_cast<size_t>(row)].name);
    // A field without a condition gets a default one, so nothing of the previous field's entry
    // stays in the widgets.
    const TFieldCondition condition = found != filter_.conditions.end() ? found->second : TFieldCondition{};
    value_->setText(ToQt(condition.value));
    switch (condition.match) {
        case TFilterMatch::kStart:
            start_->setChecked(true);
            break;
        case TFilterMatch::kAnywhere:
            anywhere_->setChecked(true);
            break;
        case TFilterMatch::kExact:
            exact_->setChecked(true);
            break;
    }
    // A text match has no meaning for numbers.
    const bool number = fields_[static_cast<size_t>(row)].number;
    // Disabled buttons keep their check, so StoreShown still records a match for a number field.
    for (QRadioButton* button : {start_, anywhere_, exact_}) button->setEnabled(!number);
}

TListFilter TFilterDialog::Filter() {
    StoreShown();
    return filter_;
}

// The name must match exactly, including case. When the field is already the current one, no row
// change is signalled and its entry stays as it is.
bool TFilterDialog::ChooseField(const std::string& name) {
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != name) continue;
        fieldList_->setCurrentRow(static_cast<int>(i));
        return true;
    }
    return false;
}

// Changes only the widgets, for the field now shown, so ChooseField comes before it. The condition
// follows at the next StoreShown.
void TFilterDialog::SetValue(const QString& value) { value_->setText(value); }

void TFilterDialog::SetMatch(TFilterMatch match) {
    (match == TFilterMatch::kStart      ? start_
     : match == TFilterMatch::kAnywhere ? anywhere_
                                        : exact_)
        ->setChecked(true);
}

void TFilterDialog::accept() {
    try {
        // Called only for its check, as the result is dropped: a condition that does not convert
        // raises the error. The return below then keeps the dialog open with the entries as they
        // were.
        FilterSql(Filter(), fields_);
    } catch (const platform::EConvertError& error) {
        Prompter().Error(this, ToQt(error.Message()));
        return;
    }
    QDialog::accept();
}

}  // namespace marketly
