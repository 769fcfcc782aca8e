// The lookup combo: an editable combo box bound to a key field of the edited
// dataset, listing the records of a lookup dataset by one or two display
// fields (two show as titled columns in the drop-down list).
// - It shows the item whose key the field holds, and keeps the lookup dataset
//   positioned on that record, so that other fields of the lookup record can
//   be read from it.
// - Typing puts the edited dataset into edit, completes the text from the
//   first item it begins (without regard to case) and positions the list.
//   A text that the combo's value rule calls a whole value (the size combo:
//   a number) is never completed: "0" stays "0" beside an item "0.25".
// - When the focus leaves, or Enter is pressed, the text is settled: an
//   item's text (without regard to case) writes its key into the field; an
//   empty text clears the field; any other text emits notInList. A handler
//   that adds a lookup record for the text sets accepted; the combo then
//   reads the list again and selects the new item. Otherwise the combo shows
//   the field's value again.
// - The list is read again when the lookup dataset opens or its records
//   change (read on the next use).
#pragma once

#include <QComboBox>
#include <QStandardItemModel>
#include <functional>
#include <string>
#include <vector>

#include "app/widgets/field_data_link.h"
#include "platform/data/variant.h"

namespace marketly {

class TLookupCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TLookupCombo(QWidget* parent = nullptr);
    ~TLookupCombo() override;

    // The edited dataset's source and key field.
    void SetDataSource(platform::TDataSource* dataSource) { link_.SetDataSource(dataSource); }
    void SetDataField(std::string name) { link_.SetFieldName(std::move(name)); }
    // The lookup dataset, its key field and its display fields ("Name" or "Name;Other").
    void SetLookup(platform::TDataSet* dataSet, std::string keyField, std::string displayFields);

    // Tells whether a typed text is a value of its own, to be settled as
    // typed rather than completed to a longer item. Without a rule every
    // text is a partial name.
    void SetWholeValueRule(std::function<bool(const QString& text)> rule) { wholeValue_ = std::move(rule); }

    // Keys of the listed items, in list order.
    const std::vector<platform::Variant>& Keys() const { return keys_; }
    // Reads the lookup records again.
    void Reload();
    // Settles the typed text as the focus leaving does.
    void Settle();

signals:
    // The text names no item; set accepted after adding a lookup record for it.
    void notInList(const QString& text, bool* accepted);
    // The focus left after the text was settled.
    void exited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showPopup() override;

private:
    void ReloadIfStale();
    // Shows the field's key and positions the lookup dataset on it.
    void ShowFieldValue();
    // The item with the text (without regard to case), or -1.
    int FindText(const QString& text) const;
    int FindKey(const platform::Variant& key) const;
    // Writes the item's key into the field and positions the lookup dataset.
    void Choose(int item);
    void PositionLookup(const platform::Variant& key);
    void ShowItem(int item);
    bool EnsureEditing();
    void UpdateReadOnly();
    void Complete(const QString& typed);

    TFieldDataLink link_;
    platform::TDataSource lookupSource_;
    TQtDataLink lookupLink_;
    platform::TDataSet* lookupDataSet_ = nullptr;
    std::string keyField_;
    std::vector<std::string> displayFields_;
    QStandardItemModel items_;
    std::vector<platform::Variant> keys_;
    std::function<bool(const QString&)> wholeValue_;
    bool stale_ = true;
    bool busy_ = false;  // the combo moves the lookup dataset itself
    bool modified_ = false;
};

}  // namespace marketly
