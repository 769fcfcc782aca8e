// The small window that edits one row of a lookup table: its name and, for a
// store, its tax rate. The caller opens the table, inserts a row (which gets
// a new key, and a store the tax rate 0) or puts the located row into edit,
// shows the window modally and posts on OK or cancels otherwise; the window
// itself never posts. OK first writes the typed texts into the row's fields:
// a text a field refuses (a size or tax rate that is no number) shows its
// error once and keeps the window open on it; Cancel then closes the window
// at once, the typed text dropped. An empty name is posted as it stands
// (null).
#pragma once

#include <QDialog>
#include <memory>

#include "app/lookups/lookup_members.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/data_source.h"

namespace marketly {

class TDBEdit;

class TLookupEditWindow : public QDialog {
    Q_OBJECT
public:
    TLookupEditWindow(const TLookupMember& member, QWidget* parent = nullptr);
    ~TLookupEditWindow() override;

    korvel::components::TKORVELTable& Table() { return *table_; }
    // Opens the table and inserts a new row.
    void InsertRow();
    // Opens the table and puts the row of the key into edit; false (browsing) when no row has it.
    bool EditRow(const platform::Variant& key);
    // The row's key (the one being edited or inserted).
    platform::Variant Key() const;

    TDBEdit& NameEdit() { return *nameEdit_; }
    // The tax rate's edit; null but for stores.
    TDBEdit* TaxRateEdit() { return taxRateEdit_; }

private:
    const TLookupMember& member_;
    std::unique_ptr<korvel::components::TKORVELTable> table_;
    platform::TDataSource source_;
    TDBEdit* nameEdit_ = nullptr;
    TDBEdit* taxRateEdit_ = nullptr;
};

}  // namespace marketly
