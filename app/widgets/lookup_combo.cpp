/*
 * Couples an editable combo box to a data field and offers the records of a lookup dataset as its
 * items. Reload reads the records into items_ and their keys into keys_, row for row;
 * ShowFieldValue finds the field's key there and shows its item. Typing passes eventFilter, which
 * first asks the link to start editing, then Complete, which sets modified_; Settle later turns
 * the text into a key and writes it through Choose. stale_ puts off reading the list until it is
 * needed, and busy_ marks the combo's own writes and moves, so that their notifications are
 * ignored.
 */
#include "app/widgets/lookup_combo.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"
#include "app/widgets/quiet_move.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"

namespace marketly {

using platform::TDataSet;
using platform::TField;
using platform::Variant;

namespace {

std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> out;
    for (const QString& name : ToQt(names).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out.push_back(FromQt(name.trimmed()));
    return out;
}

}  // namespace

TLookupCombo::TLookupCombo(QWidget* parent) : QComboBox(parent) {
    // Comes first: a combo has no line edit until it is editable, and the calls on lineEdit()
    // below need one.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setModel(&items_);
    // Completion is the combo's own (see Complete), which also positions the list.
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TLookupCombo::Complete);
    // activated comes from the user's choice, not from setCurrentIndex. If editing is refused, the
    // display goes back to the field's value.
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int item) {
        RunGuarded([&] {
            if (EnsureEditing()) {
                Choose(item);
            } else {
                ShowFieldValue();
            }
        });
    });
    connect(&link_, &TFieldDataLink::valueChanged, this, [this] {
        if (!busy_) ShowFieldValue();
    });
    connect(&link_, &TFieldDataLink::modifiableChanged, this, &TLookupCombo::UpdateReadOnly);
    connect(&link_, &TQtDataLink::updateData, this, &TLookupCombo::Settle);
    lookupLink_.SetDataSource(&lookupSource_);
    connect(&lookupLink_, &TQtDataLink::activeChanged, this, [this] {
        stale_ = true;
        ShowFieldValue();
    });
    // Marks the list for reading only; the next ReloadIfStale does the work.
    connect(&lookupLink_, &TQtDataLink::dataSetChanged, this, [this] {
        if (!busy_) stale_ = true;
    });
    UpdateReadOnly();
}

TLookupCombo::~TLookupCombo() {
    lookupLink_.SetDataSource(nullptr);
    lookupSource_.SetDataSet(nullptr);
}

void TLookupCombo::SetLookup(TDataSet* dataSet, std::string keyField, std::string displayFields) {
    keyField_ = std::move(keyField);
    displayFields_ = SplitNames(displayFields);
    lookupDataSet_ = dataSet;
    lookupSource_.SetDataSet(dataSet);
    auto* table = new QTableView(this);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setVisible(displayFields_.size() > 1);
    table->horizontalHeader()->setStretchLastSection(true);
    setView(table);
    stale_ = true;
    ShowFieldValue();
}

void TLookupCombo::Reload() {
    items_.clear();
    keys_.clear();
    // Cleared even if the dataset is closed: a change of its active state sets the flag again
    // through activeChanged.
    stale_ = false;
    if (lookupDataSet_ == nullptr || !lookupDataSet_->Active()) return;
    TDataSet& dataSet = *lookupDataSet_;
    std::vector<TField*> shown;
    for (const std::string& name : displayFields_) shown.push_back(&dataSet.FieldByName(name));
    TField& key = dataSet.FieldByName(keyField_);
    items_.setColumnCount(static_cast<int>(shown.size()));
    for (size_t i = 0; i < shown.size(); ++i)
        items_.setHeaderData(static_cast<int>(i), Qt::Horizontal, ToQt(shown[i]->DisplayLabel()));
    if (dataSet.State() != platform::dsBrowse) return;
    TQuietMove move(dataSet, busy_);
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        QList<QStandardItem*> row;
        for (TField* field : shown) row.append(new QStandardItem(ToQt(field->DisplayText())));
        if (shown.size() > 1) row[1]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items_.appendRow(row);
        // Appended in step with the rows, since keys_[i] must be the key of row i for FindKey and
        // Choose.
        keys_.push_back(key.Value());
    }
    move.Restore();
}

void TLookupCombo::ReloadIfStale() {
    if (stale_) Reload();
}

// Compares the whole text of the first column, ignoring case; of equal texts the first row wins.
int TLookupCombo::FindText(const QString& text) const {
    for (int item = 0; item < items_.rowCount(); ++item) {
        if (items_.item(item, 0)->text().compare(text, Qt::CaseInsensitive) == 0) return item;
    }
    return -1;
}

int TLookupCombo::FindKey(const Variant& key) const {
    // A clear key matches no row, even one whose own key is clear.
    if (key.IsClear()) return -1;
    for (size_t item = 0; item < keys_.size(); ++item) {
        if (keys_[item] == key) return static_cast<int>(item);
    }
    return -1;
}

void TLookupCombo::ShowItem(int item) {
    const QSignalBlocker block(this);
    if (currentIndex() != item) setCurrentIndex(item);
    // The same text stays untouched, so that a selection in it still takes the typing.
    const QString text = item >= 0 ? items_.item(item, 0)->text() : QString();
    if (lineEdit()->text() != text) setEditText(text);
    // What is shown now is a settled value, not input waiting for Settle.
    modified_ = false;
}

void TLookupCombo::PositionLookup(const Variant& key) {
    if (lookupDataSet_ == nullptr || !lookupDataSet_->Active() || key.IsClear()) return;
    // Locate moves the lookup dataset; a dataSetChanged raised by that must not mark the list
    // stale and have it read again.
    busy_ = true;
    platform::TOnExit done([this] { busy_ = false; });
    lookupDataSet_->Locate(keyField_, key, {});
}

void TLookupCombo::ShowFieldValue() {
    RunGuarded([this] {
        // Comes first, since FindKey searches the keys read here.
        ReloadIfStale();
        const TField* field = link_.Field();
        const Variant key = field != nullptr && !field->IsNull() ? field->Value() : Variant::Null();
        // Pending input stays until it is settled.
        if (!modified_) ShowItem(FindKey(key));
        PositionLookup(key);
    });
}

bool TLookupCombo::EnsureEditing() { return link_.CanModify() && link_.Edit(); }

void TLookupCombo::Choose(int item) {
    TField* field = link_.Field();
    if (field == nullptr || item < 0 || item >= static_cast<int>(keys_.size())) return;
    // Keeps valueChanged, should SetValue raise it, from running ShowFieldValue in the middle of
    // the write.
    busy_ = true;
    {
        platform::TOnExit done([this] { busy_ = false; });
        field->SetValue(keys_[static_cast<size_t>(item)]);
    }
    ShowItem(item);
    PositionLookup(keys_[static_cast<size_t>(item)]);
}

void TLookupCombo::Settle() {
    TField* field = link_.Field();
    if (!modified_ || field == nullptr || !link_.Editing()) return;
    ReloadIfStale();
    const QString text = currentText().trimmed();
    // The input is settled one way or the other.
    modified_ = false;
    if (text.isEmpty()) {
        field->Clear();
        ShowItem(-1);
        return;
    }
    int item = FindText(text);
    if (item < 0) {
        bool accepted = false;
        // The receiver answers through the pointer, so it must be connected directly. Accepting is
        // taken to mean that the list now has a record with this text; the Reload below reads it,
        // and if the text is still not found the field's value returns.
        emit notInList(text, &accepted);
        if (!accepted) {
            // With modified_ already false this puts the field's value back in place of the
            // rejected text.
            ShowFieldValue();
            return;
        }
        Reload();
        item = FindText(text);
        if (item < 0) {
            ShowFieldValue();
            return;
        }
    }
    Choose(item);
}

void TLookupCombo::Complete(const QString& typed) {
    modified_ = true;
    RunGuarded([this] { ReloadIfStale(); });
    if (typed.isEmpty()) return;
    // A whole value is settled as typed: completing it would put another value in its place.
    if (wholeValue_ && FindText(typed) < 0 && wholeValue_(typed)) return;
    for (int item = 0; item < items_.rowCount(); ++item) {
        const QString text = items_.item(item, 0)->text();
        if (!text.startsWith(typed, Qt::CaseInsensitive)) continue;
        {
            // Selects the row without emitting the combo's change signals.
            const QSignalBlocker block(this);
            setCurrentIndex(item);
        }
        // The typed part stays as typed; the rest of the item's text is selected.
        lineEdit()->setText(typed + text.mid(typed.size()));
        // Typing "ab" with an item "Abacus" gives "abacus" with 4 letters selected from position
        // 2, so the next character typed replaces them.
        lineEdit()->setSelection(static_cast<int>(typed.size()),
                                 static_cast<int>(text.size() - typed.size()));
        return;
    }
}

bool TLookupCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The false return lets the line edit handle Enter too.
            RunGuarded([this] { Settle(); });
            return false;
        }
        const bool changes = key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
                             key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) ||
                             (!key->text().isEmpty() && key->text().at(0).isPrint() &&
                              !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
        // Editing must begin before the key changes the text; if it is refused or raises,
        // returning true swallows the key.
        if (changes) {
            bool editing = false;
            RunGuarded([&] { editing = EnsureEditing(); });
            if (!editing) return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TLookupCombo::focusOutEvent(QFocusEvent* event) {
    // The focus went to a popup, such as the combo's own list, so the input is not finished.
    if (event->reason() == Qt::PopupFocusReason) {
        QComboBox::focusOutEvent(event);
        return;
    }
    const bool settled = RunGuarded([this] { Settle(); });
    // Settle raised: the input is dropped, since ShowFieldValue would keep text still marked as
    // modified, and exited is not emitted.
    if (!settled) {
        modified_ = false;
        ShowFieldValue();
    }
    QComboBox::focusOutEvent(event);
    if (settled) emit exited();
}

void TLookupCombo::showPopup() {
    if (!link_.CanModify()) return;
    RunGuarded([this] { ReloadIfStale(); });
    QComboBox::showPopup();
}

void TLookupCombo::UpdateReadOnly() { lineEdit()->setReadOnly(!link_.CanModify()); }

}  // namespace marketly
