// The editor of one shopping-list entry (a row of "shop") or one catalogue
// item (a row of "items"): the seven lookup columns as lookup combos, the
// quantity, price and discount, a discount percentage kept in step with the
// discount, the per-unit price and the entry's total with tax.
//
// The caller drives it (RunEntryEditor does all of it): open the tables, put
// a row into edit or insert a new item, show the window modally, then on OK
// compute the per-unit price again, write it into Per and post; otherwise
// cancel. The window never posts the edited row; the lookup rows it adds
// (a name typed that no row has) are posted at once and stay when the edit
// is cancelled.
//
// Rules of the window, while the row is edited:
// - The percent shows Discount / Price × 100 with two decimals (0 for a
//   price of 0), written after every move of the row and when the price or
//   discount edit is left. Only a percent the user types changes the
//   discount (to Price × percent / 100): the shown, rounded percent is never
//   written back, so a discount of 1.00 on 3.00 stays 1.00. A typed text
//   that is no percent from 0 to 100 changes nothing and is refused with
//   the conversion error when the percent edit is left.
// - The per-unit price is the price divided by the entry's size, to four
//   decimals, shown as "Per Unit Price <money>"; without a price or a size
//   (none, or not above 0) it reads "Per Unit Price NA" and counts as 0.
//   A size below one divides as any other (0.25 gives four times the price).
// - The total is quantity × price − discount plus the store's tax on that,
//   empty without a price.
// - A size typed that is no number or is 0 is refused with a message.
// - OK stores a blank price or discount as 0 and a blank quantity as 1.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/lookups/lookup_members.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/currency.h"
#include "platform/data/data_source.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace marketly {

class TDBMoneyEdit;
class TDBRichLabel;
class TDBSpinEdit;
class TLookupCombo;
class TLookupListWindow;

enum class TEditorKind {
    Entry,  // a row of "shop", keyed by ShopID
    Item,   // a row of "items", keyed by ItemID
};

class TEntryEditor : public QDialog {
    Q_OBJECT
public:
    explicit TEntryEditor(TEditorKind kind, QWidget* parent = nullptr);
    ~TEntryEditor() override;

    TEditorKind Kind() const { return kind_; }
    const char* KeyColumn() const;
    korvel::components::TKORVELTable& EditTable() { return *edit_; }
    korvel::components::TKORVELTable& LookupTable(TLookupKind kind);

    // Opens the edited table and the seven lookup tables.
    void OpenTables();
    // Puts the row of the key into edit; false (browsing) when no row has it.
    bool EditRow(const std::string& key);
    // Inserts a new row (a new key, price and discount 0, quantity 1) and
    // titles the window "New Item".
    void InsertRow();

    // Computes the per-unit price and shows it.
    void ShowPerUnitPrice();
    platform::Currency PerUnitPrice() const { return perUnitPrice_; }

    // The caller's end of a run: on OK the per-unit price again into Per and
    // the post; otherwise the edit or insert cancelled. Engine errors of the
    // post pass (the row stays in edit and the caller cancels).
    void Finish(bool accepted);

    // The controls, for the window's callers and tests.
    TLookupCombo& Combo(TLookupKind kind) { return *combos_[static_cast<size_t>(kind)]; }
    TDBSpinEdit& QuantityEdit() { return *quantity_; }
    TDBMoneyEdit& PriceEdit() { return *price_; }
    TDBMoneyEdit& DiscountEdit() { return *discount_; }
    QLineEdit& PercentEdit() { return *percent_; }
    QLabel& PerUnitLabel() { return *perUnit_; }
    TDBRichLabel& TotalLabel() { return *total_; }
    QPushButton& OkButton() { return *ok_; }
    // The lookup list opened from an edit button while it runs; else null.
    TLookupListWindow* ListWindow() const { return listWindow_; }

    // The list window of a lookup column (its edit button): opened on the
    // entry's row of that table, shown modally; the column's lookup table is
    // read again afterwards, so that the combo sees what changed there, and
    // the total and the per-unit price are computed again from it. Input
    // pending in an edit is written first; one its field refuses shows its
    // error and no list opens.
    void EditLookupList(TLookupKind kind);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void BuildControls();
    bool Editing() const;
    void ShowPercent();
    // The discount of the typed percent; a text that is no percent from 0 to 100 raises the
    // conversion error when the edit is left.
    void PercentTyped(bool leaving);
    void PriceExited();
    void DiscountExited();
    void CalcFields(platform::TDataSet& data);
    // The row's total as the fields read it now, with the store's tax; nothing without a price.
    std::optional<platform::Currency> TotalOf(platform::TDataSet& data);
    // Computes the edited row's total again and shows it, leaving the row unmodified: the total is
    // a calculated field, so writing it is no change to the row.
    void RecomputeTotal();
    // The lookup table's value of `field` on the row whose key the entry holds; null for none.
    platform::Variant LookupValue(TLookupKind kind, const char* field);
    void NameNotInList(TLookupKind kind, const QString& text, bool* accepted);
    void SizeNotInList(const QString& text, bool* accepted);
    void OkClicked();

    TEditorKind kind_;
    std::unique_ptr<korvel::components::TKORVELTable> edit_;
    platform::TDataSource editSource_;
    std::array<std::unique_ptr<korvel::components::TKORVELTable>, 7> lookups_;
    std::array<TLookupCombo*, 7> combos_{};
    TDBSpinEdit* quantity_ = nullptr;
    TDBMoneyEdit* price_ = nullptr;
    TDBMoneyEdit* discount_ = nullptr;
    QLineEdit* percent_ = nullptr;
    QLabel* perUnit_ = nullptr;
    TDBRichLabel* total_ = nullptr;
    QPushButton* ok_ = nullptr;
    platform::Currency perUnitPrice_;
    // The percent text was typed since it was last shown.
    bool percentTyped_ = false;
    TLookupListWindow* listWindow_ = nullptr;
};

// Runs the editor on the row of the key, or on a new item for an empty key
// (item editor only): opens, shows modally, and posts on OK or cancels.
// `prepare` runs on the window before it is shown. True when a row was
// posted.
bool RunEntryEditor(TEditorKind kind, const std::string& key, QWidget* parent,
                    const std::function<void(TEntryEditor&)>& prepare = {});

}  // namespace marketly
