/*
 * Builds a form over a table component of its own, which holds the row in insert or edit state
 * while the user types. The constructor ties the edits to the table through the data source before
 * the table is open. InsertRow or EditRow then opens it, and Key reads the row's key back. The
 * caller ends the row through Table() once exec has returned.
 */
#include "app/lookups/lookup_edit_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/data/table_keys.h"
#include "app/help/help_viewer.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/db_edit.h"

namespace marketly {

TLookupEditWindow::TLookupEditWindow(const TLookupMember& member, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      member_(member),
      table_(PantryTable(member.TableName)) {
    setWindowTitle(QString::fromLatin1(member.EditCaption));
    setObjectName(QStringLiteral("frm") + QString::fromLatin1(member.NameColumn));
    // The form has no control for the key, so an inserted row gets it here. The handler works
    // through member_, a reference, so the member must outlive the window.
    table_->OnNewRecord = [this](platform::TDataSet& data) {
        data.FieldByName(member_.KeyColumn)
            .SetAsString(NewTableKey(*table_->Database(), member_.TableName, member_.KeyColumn));
        if (member_.HasTaxRate()) data.FieldByName("TaxRate").SetAsFloat(0);
    };
    source_.SetDataSet(table_.get());

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    nameEdit_ = new TDBEdit(this);
    nameEdit_->setObjectName(QStringLiteral("edt") + QString::fromLatin1(member.NameColumn));
    nameEdit_->SetDataSource(&source_);
    nameEdit_->SetDataField(member.NameColumn);
    form->addRow(QString::fromLatin1(member.NameColumn), nameEdit_);
    if (member.HasTaxRate()) {
        taxRateEdit_ = new TDBEdit(this);
        taxRateEdit_->setObjectName(QStringLiteral("edtTaxRate"));
        taxRateEdit_->SetDataSource(&source_);
        taxRateEdit_->SetDataField("TaxRate");
        form->addRow(QStringLiteral("Tax Rate"), taxRateEdit_);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    // A value its field refuses keeps the window open on the typed text: OK
    // would otherwise post the row without it.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (CommitDataEdits(*this)) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    InstallHelpKey(this, kHelpLookupLists);
}

TLookupEditWindow::~TLookupEditWindow() {
    // The edits are cut from the table first, so they do not follow it through its close.
    source_.SetDataSet(nullptr);
    table_->Close();
}

void TLookupEditWindow::InsertRow() {
    table_->Open();
    table_->Insert();
}

bool TLookupEditWindow::EditRow(const platform::Variant& key) {
    table_->Open();
    // The null key is tested first, so Locate is not run with it. After false the table is open
    // but not in edit, with nothing to post or cancel.
    if (key.IsClear() || !table_->Locate(member_.KeyColumn, key, {})) return false;
    table_->Edit();
    return true;
}

platform::Variant TLookupEditWindow::Key() const {
    // Before the table has opened there is no row to read a key from.
    if (!table_->Active()) return platform::Variant::Null();
    return table_->FieldByName(member_.KeyColumn).Value();
}

}  // namespace marketly
