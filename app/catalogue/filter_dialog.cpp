/*
 * Edits one filter value per field and turns the values into conditions in the query's text. Typed
 * values collect in values_; Apply builds the new text from baseSql_, reopens the query and, only
 * when that succeeds, copies them to applied_. Cancelling copies applied_ back, so the dialog then
 * holds what is in force.
 */
#include "app/catalogue/filter_dialog.h"

#include <QButtonGroup>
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
#include "app/widgets/qt_data_link.h"
#include "platform/base/scope_exit.h"

namespace marketly {

const std::vector<TItemsFilterDialog::TFilterField>& TItemsFilterDialog::Fields() {
    // The order here also fixes the order of the conditions in the SQL, and each name goes there
    // as the column name.
    static const std::vector<TFilterField> fields = {
        {"Aisle", false}, {"Brand", false}, {"Category", false}, {"Discount", true},
        {"Per", true},    {"Price", true},  {"Product", false},  {"Quantity", true},
        {"Size", true},   {"Store", false}, {"TaxRate", true},   {"Unit", false},
    };
    return fields;
}

// query_ is a reference, so the query must outlive the dialog. Its text at this moment becomes the
// base for each Apply: conditions already in it stay in force and cannot be cleared here.
TItemsFilterDialog::TItemsFilterDialog(korvel::components::TKORVELQuery& query, QWidget* parent)
    : QDialog(parent), query_(query), baseSql_(query.SQL()) {
    setWindowTitle(QStringLiteral("Filter Register"));
    setObjectName(QStringLiteral("wwFilterDialog1"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    fields_ = new QListWidget(this);
    fields_->setObjectName(QStringLiteral("lstFields"));
    for (const TFilterField& field : Fields()) fields_->addItem(QString::fromLatin1(field.Name));
    top->addWidget(fields_);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Search Value"), this));
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("edtValue"));
    right->addWidget(value_);
    auto* matchBox = new QGroupBox(QStringLiteral("Match"), this);
    auto* matchLayout = new QVBoxLayout(matchBox);
    match_ = new QButtonGroup(this);
    const std::pair<TFilterMatch, const char*> matches[] = {{TFilterMatch::Start, "At Start of Value"},
                                                            {TFilterMatch::Anywhere, "Anywhere in Value"},
                                                            {TFilterMatch::Exact, "Exact Match"}};
    for (const auto& [kind, text] : matches) {
        auto* button = new QRadioButton(QString::fromLatin1(text), matchBox);
        // The button's id is the enum value, which lets Match cast checkedId back.
        match_->addButton(button, static_cast<int>(kind));
        matchLayout->addWidget(button);
    }
    // One button must be checked from the start, since checkedId gives -1 for none, which is no
    // TFilterMatch.
    match_->button(static_cast<int>(TFilterMatch::Start))->setChecked(true);
    right->addWidget(matchBox);
    right->addWidget(
        new QLabel(QStringLiteral("Join values with \"or\" or \"and\"; \"null\" for none."), this));
    right->addStretch(1);
    top->addLayout(right);
    layout->addLayout(top);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* clear = buttons->addButton(QStringLiteral("Clear"), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("btnClear"));
    // Only the values are emptied here; the query keeps its conditions until OK, unlike Clear(),
    // which applies at once.
    connect(clear, &QPushButton::clicked, this, [this] {
        values_.clear();
        value_->clear();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &TItemsFilterDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(fields_, &QListWidget::currentTextChanged, this,
            [this](const QString& field) { value_->setText(Value(FromQt(field))); });
    // textEdited reports typing only, so the setText calls that load another field's value do not
    // come back here as edits.
    connect(value_, &QLineEdit::textEdited, this,
            [this](const QString& text) { SetValue(CurrentField(), text); });
    SetCurrentField("Product");
    InstallHelpKey(this, kHelpFilterFind);
}

QString TItemsFilterDialog::Value(const std::string& field) const {
    const auto found = values_.find(field);
    return found == values_.end() ? QString() : found->second;
}

void TItemsFilterDialog::SetValue(const std::string& field, const QString& value) {
    if (value.trimmed().isEmpty()) {
        values_.erase(field);
    } else {
        values_[field] = value;
    }
    // While the user types, the edit already holds the text; setting it again would move the
    // cursor to the end.
    if (field == CurrentField() && value_->text() != value) value_->setText(value);
}

std::string TItemsFilterDialog::CurrentField() const {
    const QListWidgetItem* item = fields_->currentItem();
    return item != nullptr ? FromQt(item->text()) : std::string();
}

void TItemsFilterDialog::SetCurrentField(const std::string& field) {
    const QList<QListWidgetItem*> items = fields_->findItems(ToQt(field), Qt::MatchExactly);
    if (!items.isEmpty()) fields_->setCurrentItem(items.first());
}

TFilterMatch TItemsFilterDialog::Match() const { return static_cast<TFilterMatch>(match_->checkedId()); }

void TItemsFilterDialog::SetMatch(TFilterMatch match) {
    match_->button(static_cast<int>(match))->setChecked(true);
}

bool TItemsFilterDialog::HasConditions() const { return !applied_.empty(); }

void TItemsFilterDialog::Apply() {
    // The conditions are built before the query is touched, so a value that is no number raises
    // with the rows still open.
    std::vector<std::string> conditions;
    for (const TFilterField& field : Fields()) {
        const QString value = Value(field.Name);
        if (!value.isEmpty())
            conditions.push_back(FilterCondition(field.Name, field.Numeric, FromQt(value), Match()));
    }
    // The sort of the moment is the query's last line.
    const std::string previous = query_.SQL();
    const std::string sql = WithConditions(WithLastLine(baseSql_, LastLine(previous)), conditions);
    // Holds until Dismiss, so a throw from Close, SetSQL or Open puts the previous text back
    // before the exception reaches the caller.
    platform::TOnExit restore([&] {
        // A text the engine refuses: the query reads as before.
        RunGuarded([&] {
            query_.Close();
            query_.SetSQL(previous);
            query_.Open();
        });
    });
    // The rows are read again also when the text stays the same.
    query_.Close();
    query_.SetSQL(sql);
    query_.Open();
    restore.Dismiss();
    // HasConditions and reject rely on this line coming after Open: applied_ changes only once the
    // query has taken the text.
    applied_ = values_;
}

void TItemsFilterDialog::Clear() {
    values_.clear();
    value_->clear();
    Apply();
}

void TItemsFilterDialog::reject() {
    values_ = applied_;
    value_->setText(Value(CurrentField()));
    QDialog::reject();
}

void TItemsFilterDialog::accept() {
    // When Apply fails the dialog stays open with the typed values, ready to be corrected.
    if (RunGuarded([this] { Apply(); })) QDialog::accept();
}

}  // namespace marketly
