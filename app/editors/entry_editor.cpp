#include "app/editors/entry_editor.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cmath>
#include <optional>

#include "app/core/totals.h"
#include "app/data/table_keys.h"
#include "app/help/help_viewer.h"
#include "app/lookups/lookup_list_window.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/db_edit.h"
#include "app/widgets/db_rich_label.h"
#include "app/widgets/db_spin_edit.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/lookup_combo.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/number_text.h"

namespace marketly {

using korvel::components::TKORVELTable;
using platform::Currency;
using platform::TDataSet;
using platform::TField;
using platform::Variant;

namespace {

constexpr size_t Index(TLookupKind kind) { return static_cast<size_t>(kind); }

// The percent as the window shows it: two decimals with thousand separators.
QString PercentText(double percent) { return ToQt(platform::FormatFixed(percent, 2, true)); }

// The size a text typed into the size combo names: the number it reads as; none for a text that
// is no number.
std::optional<double> TypedSize(const QString& text) {
    try {
        return platform::StrToFloat(FromQt(text.trimmed()));
    } catch (const platform::EConvertError&) {
        return std::nullopt;
    }
}

// A key for a new row of the open table, drawn through a table of its own so
// that the row the table stands on stays.
std::string NewKeyFor(TKORVELTable& table, const char* keyColumn) {
    table.CheckActive();
    return NewTableKey(*table.Database(), table.TableName(), keyColumn);
}

}  // namespace

TEntryEditor::TEntryEditor(TEditorKind kind, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      kind_(kind),
      edit_(PantryTable(kind == TEditorKind::Entry ? "shop" : "items")) {
    setWindowTitle(QStringLiteral("Edit Item"));
    setObjectName(kind == TEditorKind::Entry ? QStringLiteral("frmShopEdit") : QStringLiteral("frmItemEdit"));

    // The edited row's fields, and its total.
    TKORVELTable& edit = *edit_;
    edit.SetName(kind == TEditorKind::Entry ? "tblShop" : "tblItem");
    AddStringField(edit, KeyColumn(), 8);
    if (kind == TEditorKind::Entry) AddStringField(edit, "TripID", 8);
    for (const TLookupMember& member : LookupMembers()) AddStringField(edit, member.KeyColumn, 8);
    AddCurrencyField(edit, "Price");
    AddCurrencyField(edit, "Per");
    AddCurrencyField(edit, "Discount");
    AddIntegerField(edit, "Quantity");
    AddCurrencyField(edit, "CalcTotal", 0, platform::TFieldKind::fkCalculated);
    edit.OnNewRecord = [this](TDataSet& data) {
        data.FieldByName(KeyColumn()).SetAsString(NewKeyFor(*edit_, KeyColumn()));
        data.FieldByName("Price").SetAsCurrency(Currency());
        data.FieldByName("Discount").SetAsCurrency(Currency());
        data.FieldByName("Quantity").SetAsInteger(1);
    };
    edit.OnCalcFields = [this](TDataSet& data) { CalcFields(data); };
    edit.AfterScroll = [this](TDataSet&) { ShowPercent(); };
    editSource_.SetDataSet(edit_.get());

    // The lookup tables, each in the order of its names.
    for (const TLookupMember& member : LookupMembers()) {
        auto table = PantryTable(member.TableName, member.NameColumn);
        table->SetName(std::string("tbl") + member.NameColumn);
        if (member.HasTaxRate()) {
            // Fields of its own, so that the drop-down list titles the tax rate from the start.
            AddStringField(*table, "Store", 30, 25);
            AddFloatField(*table, "TaxRate", 5).SetDisplayLabel("Tax Rate");
            AddStringField(*table, "StoreID", 8).SetVisible(false);
        }
        lookups_[Index(member.Kind)] = std::move(table);
    }
    BuildControls();
    InstallHelpKey(this, kind == TEditorKind::Entry ? kHelpEntryEditor : kHelpItemEditor);
}

TEntryEditor::~TEntryEditor() {
    // The controls let go of the datasets before these close.
    editSource_.SetDataSet(nullptr);
    for (TLookupCombo* combo : combos_) combo->SetLookup(nullptr, {}, {});
    edit_->Close();
    for (auto& table : lookups_) table->Close();
}

const char* TEntryEditor::KeyColumn() const { return kind_ == TEditorKind::Entry ? "ShopID" : "ItemID"; }

TKORVELTable& TEntryEditor::LookupTable(TLookupKind kind) { return *lookups_[Index(kind)]; }

void TEntryEditor::BuildControls() {
    auto* grid = new QGridLayout(this);
    int row = 0;
    const auto label = [&](const QString& text) { grid->addWidget(new QLabel(text, this), row, 0); };

    for (const TLookupMember& member : LookupMembers()) {
        const TLookupKind lookupKind = member.Kind;
        const QString name = QString::fromLatin1(member.NameColumn);
        label(name);
        auto* combo = new TLookupCombo(this);
        combo->setObjectName(QStringLiteral("cbo") + name);
        combo->SetDataSource(&editSource_);
        combo->SetDataField(member.KeyColumn);
        combo->SetLookup(lookups_[Index(lookupKind)].get(), member.KeyColumn,
                         member.HasTaxRate() ? std::string("Store;TaxRate") : std::string(member.NameColumn));
        combo->setMinimumWidth(220);
        if (lookupKind == TLookupKind::Size) {
            // A number typed is the size meant ("0" is refused, "1" is not "1.5"): never completed.
            combo->SetWholeValueRule([](const QString& text) { return TypedSize(text).has_value(); });
            connect(combo, &TLookupCombo::notInList, this,
                    [this](const QString& text, bool* accepted) { SizeNotInList(text, accepted); });
            connect(combo, &TLookupCombo::exited, this,
                    [this] { RunGuarded([this] { ShowPerUnitPrice(); }); });
        } else {
            connect(combo, &TLookupCombo::notInList, this,
                    [this, lookupKind](const QString& text, bool* accepted) {
                        NameNotInList(lookupKind, text, accepted);
                    });
        }
        // A double click on the combo's text opens the list, as its button does.
        combo->lineEdit()->installEventFilter(this);
        combo->lineEdit()->setProperty("lookupKind", static_cast<int>(lookupKind));
        combos_[Index(lookupKind)] = combo;
        grid->addWidget(combo, row, 1, 1, 3);
        ++row;
    }

    label(QStringLiteral("Quantity"));
    quantity_ = new TDBSpinEdit(this);
    quantity_->setObjectName(QStringLiteral("edtQuantity"));
    quantity_->SetRange(1, 999);
    quantity_->SetDataSource(&editSource_);
    quantity_->SetDataField("Quantity");
    grid->addWidget(quantity_, row++, 1);

    label(QStringLiteral("Price"));
    price_ = new TDBMoneyEdit(this);
    price_->setObjectName(QStringLiteral("edtPrice"));
    price_->setText(QStringLiteral("0.00"));
    price_->SetDataSource(&editSource_);
    price_->SetDataField("Price");
    connect(price_, &TDBEdit::exited, this, [this] { RunGuarded([this] { PriceExited(); }); });
    grid->addWidget(price_, row++, 1);

    label(QStringLiteral("Discount"));
    discount_ = new TDBMoneyEdit(this);
    discount_->setObjectName(QStringLiteral("edtDiscount"));
    discount_->setText(QStringLiteral("0.00"));
    discount_->SetDataSource(&editSource_);
    discount_->SetDataField("Discount");
    connect(discount_, &TDBEdit::exited, this, [this] { RunGuarded([this] { DiscountExited(); }); });
    grid->addWidget(discount_, row++, 1);

    label(QStringLiteral("Discount Percent"));
    percent_ = new QLineEdit(this);
    percent_->setObjectName(QStringLiteral("edtPercent"));
    percent_->setAlignment(Qt::AlignRight);
    connect(percent_, &QLineEdit::textEdited, this, [this] {
        percentTyped_ = true;
        RunGuarded([this] { PercentTyped(false); });
    });
    connect(percent_, &QLineEdit::editingFinished, this, [this] {
        if (percentTyped_) RunGuarded([this] { PercentTyped(true); });
    });
    grid->addWidget(percent_, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("%"), this), row++, 2);

    perUnit_ = new QLabel(QStringLiteral("Per Unit Price 0"), this);
    perUnit_->setObjectName(QStringLiteral("lblPerUnit"));
    grid->addWidget(perUnit_, row++, 1, 1, 3);
    total_ = new TDBRichLabel(this);
    total_->setObjectName(QStringLiteral("lblTotal"));
    total_->SetDataSource(&editSource_);
    total_->SetTemplate(QStringLiteral("Total  <#CalcTotal>"));
    grid->addWidget(total_, row++, 1, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const bool entry = kind_ == TEditorKind::Entry;
    ok_ = new QPushButton(entry ? QStringLiteral("&OK") : QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("btnOK"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] { RunGuarded([this] { OkClicked(); }); });
    auto* cancel = new QPushButton(entry ? QStringLiteral("&Cancel") : QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A press on OK or Cancel leaves the edits' input to the click: OK writes it (and shows a
    // refused text once), Cancel drops it.
    MarkClosingButton(*ok_);
    MarkClosingButton(*cancel);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, row, 0, 1, 4);

    // The edit buttons beside the combos come last in the tab order.
    int comboRow = 0;
    for (const TLookupMember& member : LookupMembers()) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("btnEdit") + QString::fromLatin1(member.NameColumn));
        button->setText(QStringLiteral("..."));
        button->setToolTip(QString::fromLatin1(member.ListCaption));
        const TLookupKind lookupKind = member.Kind;
        connect(button, &QToolButton::clicked, this,
                [this, lookupKind] { RunGuarded([this, lookupKind] { EditLookupList(lookupKind); }); });
        grid->addWidget(button, comboRow++, 4);
    }
    if (kind_ == TEditorKind::Item) combos_[Index(TLookupKind::Store)]->setFocus();
}

bool TEntryEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        const QVariant lookupKind = watched->property("lookupKind");
        if (lookupKind.isValid()) {
            RunGuarded([&] { EditLookupList(static_cast<TLookupKind>(lookupKind.toInt())); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TEntryEditor::OpenTables() {
    for (auto& table : lookups_) table->Open();
    edit_->Open();
}

bool TEntryEditor::EditRow(const std::string& key) {
    if (!edit_->Locate(KeyColumn(), Variant(key), {})) return false;
    edit_->Edit();
    ShowPercent();
    return true;
}

void TEntryEditor::InsertRow() {
    edit_->Insert();
    setWindowTitle(QStringLiteral("New Item"));
    ShowPercent();
}

bool TEntryEditor::Editing() const {
    return edit_->State() == platform::dsEdit || edit_->State() == platform::dsInsert;
}

void TEntryEditor::ShowPercent() {
    if (!edit_->Active()) return;
    const TField& price = edit_->FieldByName("Price");
    const TField& discount = edit_->FieldByName("Discount");
    double percent = 0;
    if (!price.IsNull() && price.AsFloat() != 0) percent = discount.AsFloat() / price.AsFloat() * 100;
    // Shown only: the discount is changed by a typed percent, never by this rounded one.
    percent_->setText(PercentText(percent));
    percentTyped_ = false;
}

void TEntryEditor::PercentTyped(bool leaving) {
    if (!Editing()) return;
    const std::string text = FromQt(percent_->text().trimmed());
    double percent = 0;
    try {
        // A percent being typed anew (the edit emptied) changes nothing yet.
        if (text.empty()) return;
        percent = platform::StrToFloat(text);
        if (percent < 0 || percent > 100) throw platform::EConvertError("Value must be between 0 and 100");
    } catch (const platform::EConvertError&) {
        // While typing, a text on its way to a number waits; one left behind is refused and the
        // percent of the discount, which kept its value, is shown again.
        if (!leaving) return;
        ShowPercent();
        throw;
    }
    TField& price = edit_->FieldByName("Price");
    const double amount = price.IsNull() ? 0 : price.AsFloat();
    edit_->FieldByName("Discount").SetAsFloat(amount * percent / 100);
}

void TEntryEditor::PriceExited() {
    if (!Editing()) return;
    ShowPercent();
    ShowPerUnitPrice();
}

void TEntryEditor::DiscountExited() {
    if (!Editing()) return;
    ShowPercent();
    TField& discount = edit_->FieldByName("Discount");
    if (discount.IsNull()) discount.SetAsCurrency(Currency());
}

Variant TEntryEditor::LookupValue(TLookupKind kind, const char* field) {
    const TLookupMember& member = LookupMember(kind);
    const TField& key = edit_->FieldByName(member.KeyColumn);
    TKORVELTable& table = *lookups_[Index(kind)];
    if (key.IsNull() || !table.Active()) return Variant::Null();
    return table.Lookup(member.KeyColumn, key.Value(), field);
}

void TEntryEditor::ShowPerUnitPrice() {
    perUnitPrice_ = Currency();
    perUnit_->setText(QStringLiteral("Per Unit Price NA"));
    if (!edit_->Active()) return;
    const TField& price = edit_->FieldByName("Price");
    // The entry's own size row, whatever the size combo's table stands on.
    const Variant size = LookupValue(TLookupKind::Size, "Size");
    if (price.IsNull() || size.IsNull() || size.IsClear()) return;
    const double divisor = size.AsDouble();
    if (!(divisor > 0)) return;
    perUnitPrice_ = Currency::FromDouble(price.AsFloat() / divisor);
    // A size that rounds to no whole unit (0.5 and below) shows no per-unit
    // price, as the list always has; the stored Per still divides by it.
    if (std::nearbyint(divisor) == 0) return;
    perUnit_->setText(
        QStringLiteral("Per Unit Price ") +
        ToQt(platform::FormatCurrency(perUnitPrice_, platform::FormatSettings().CurrencyDecimals, true)));
}

std::optional<Currency> TEntryEditor::TotalOf(TDataSet& data) {
    const TField& price = data.FieldByName("Price");
    if (price.IsNull()) return std::nullopt;
    const TField& quantity = data.FieldByName("Quantity");
    const Variant taxRate = LookupValue(TLookupKind::Store, "TaxRate");
    std::optional<double> rate;
    if (!taxRate.IsNull() && !taxRate.IsClear()) rate = taxRate.AsDouble();
    return RowTotal(quantity.IsNull() ? 0 : quantity.AsInteger(), price.AsCurrency(),
                    AmountOf(data.FieldByName("Discount")), rate);
}

void TEntryEditor::CalcFields(TDataSet& data) {
    if (const std::optional<Currency> total = TotalOf(data))
        data.FieldByName("CalcTotal").SetAsCurrency(*total);
}

void TEntryEditor::RecomputeTotal() {
    TField& field = edit_->FieldByName("CalcTotal");
    if (const std::optional<Currency> total = TotalOf(*edit_)) {
        field.SetAsCurrency(*total);
    } else {
        field.Clear();
    }
}

void TEntryEditor::NameNotInList(TLookupKind kind, const QString& text, bool* accepted) {
    const TLookupMember& member = LookupMember(kind);
    TKORVELTable& table = *lookups_[Index(kind)];
    // Only the key and the name: a store added here has no tax rate.
    const std::string key = NewKeyFor(table, member.KeyColumn);
    table.Insert();
    platform::TOnExit undo([&] { RunGuarded([&] { table.Cancel(); }); });
    table.FieldByName(member.KeyColumn).SetAsString(key);
    table.FieldByName(member.NameColumn).SetAsString(FromQt(text));
    table.Post();
    undo.Dismiss();
    *accepted = true;
}

void TEntryEditor::SizeNotInList(const QString& text, bool* accepted) {
    const double size = TypedSize(text).value_or(0);
    if (size == 0) {
        Prompter().Error(this, QStringLiteral("'%1' is not a size.  Type a number other than 0.").arg(text));
        return;
    }
    TKORVELTable& table = *lookups_[Index(TLookupKind::Size)];
    const std::string key = NewKeyFor(table, "SizeID");
    table.Insert();
    platform::TOnExit undo([&] { RunGuarded([&] { table.Cancel(); }); });
    table.FieldByName("SizeID").SetAsString(key);
    table.FieldByName("Size").SetAsFloat(size);
    table.Post();
    undo.Dismiss();
    *accepted = true;
}

void TEntryEditor::EditLookupList(TLookupKind kind) {
    // Input still in an edit reaches its field first, so that the total computed afterwards holds
    // it; a text its field refuses keeps the editor on it instead.
    if (!CommitDataEdits(*this)) return;
    const TLookupMember& member = LookupMember(kind);
    TLookupListWindow list(member, this);
    list.setFont(font());
    listWindow_ = &list;
    TKORVELTable& table = *lookups_[Index(kind)];
    // The combo's table is read again also when the list fails; the total (the store's tax) and the
    // per-unit price (the size) follow what changed there.
    platform::TOnExit done([&] {
        listWindow_ = nullptr;
        RunGuarded([&] {
            table.Close();
            table.Open();
            // The row's lookup row may have changed under its key: the total follows, and the row
            // stays as modified as it was, since its own fields did not change.
            if (Editing()) RecomputeTotal();
            ShowPerUnitPrice();
        });
    });
    const TField& key = edit_->FieldByName(member.KeyColumn);
    list.OpenList(key.IsNull() ? Variant::Null() : key.Value());
    list.exec();
}

void TEntryEditor::OkClicked() {
    if (!Editing()) {
        accept();
        return;
    }
    // Input still in a control (OK pressed with Enter) reaches its field first.
    for (TLookupCombo* combo : combos_) combo->Settle();
    quantity_->CommitToField();
    price_->CommitToField();
    discount_->CommitToField();
    ShowPerUnitPrice();
    edit_->FieldByName("Per").SetAsCurrency(perUnitPrice_);
    if (TField& price = edit_->FieldByName("Price"); price.IsNull()) price.SetAsCurrency(Currency());
    if (TField& discount = edit_->FieldByName("Discount"); discount.IsNull())
        discount.SetAsCurrency(Currency());
    if (TField& quantity = edit_->FieldByName("Quantity"); quantity.IsNull()) quantity.SetAsInteger(1);
    accept();
}

void TEntryEditor::Finish(bool accepted) {
    if (!Editing()) return;
    if (!accepted) {
        edit_->Cancel();
        return;
    }
    ShowPerUnitPrice();
    edit_->FieldByName("Per").SetAsCurrency(perUnitPrice_);
    edit_->Post();
}

bool RunEntryEditor(TEditorKind kind, const std::string& key, QWidget* parent,
                    const std::function<void(TEntryEditor&)>& prepare) {
    TEntryEditor editor(kind, parent);
    editor.OpenTables();
    if (key.empty() && kind == TEditorKind::Item) {
        editor.InsertRow();
    } else {
        if (!editor.EditRow(key)) return false;
        editor.ShowPerUnitPrice();
    }
    if (prepare) prepare(editor);
    const bool accepted = editor.exec() == QDialog::Accepted;
    // A post the engine refuses leaves nothing half-done: the edit is cancelled and the error passes.
    platform::TOnExit cancel([&] { RunGuarded([&] { editor.Finish(false); }); });
    editor.Finish(accepted);
    return accepted;
}

}  // namespace marketly
