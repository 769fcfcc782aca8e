#include "app/widgets/db_edit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QKeyEvent>

#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"
#include "platform/data/currency.h"
#include "platform/data/dataset.h"
#include "platform/data/date_time.h"

namespace marketly {

using platform::TField;

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    connect(&link_, &TFieldDataLink::valueChanged, this, &TDBEdit::Reset);
    connect(&link_, &TFieldDataLink::modifiableChanged, this, &TDBEdit::UpdateReadOnly);
    connect(&link_, &TQtDataLink::updateData, this, &TDBEdit::CommitToField);
    connect(this, &QLineEdit::textEdited, this, [this] { modified_ = true; });
    UpdateReadOnly();
}

std::string TDBEdit::FieldText(TField& field) const { return field.Text(); }

void TDBEdit::WriteField(TField& field, const std::string& text) { field.SetText(text); }

void TDBEdit::Reset() {
    modified_ = false;
    TField* field = link_.Field();
    std::string text;
    if (field != nullptr && !field->IsNull()) RunGuarded([&] { text = FieldText(*field); });
    // The same text stays untouched, so that a selection made before the first keystroke (which
    // tells the edit the record changed when it enters edit) still takes the typing.
    if (ToQt(text) != this->text()) setText(ToQt(text));
}

void TDBEdit::UpdateReadOnly() { setReadOnly(!link_.CanModify()); }

bool TDBEdit::EnsureEditing() {
    if (!link_.CanModify()) return false;
    bool editing = false;
    RunGuarded([&] { editing = link_.Edit(); });
    return editing;
}

void TDBEdit::CommitToField() {
    TField* field = link_.Field();
    if (!modified_ || field == nullptr || !link_.Editing()) return;
    WriteField(*field, FromQt(text()));
    modified_ = false;
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && modified_) {
        Reset();
        return;
    }
    const bool changes = event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                         event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace ||
                         event->key() == Qt::Key_Delete ||
                         (!event->text().isEmpty() && event->text().at(0).isPrint() &&
                          !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
    if (changes && !EnsureEditing()) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

namespace {

// A button whose click ends its window: OK writes every pending input itself, Cancel drops it.
bool ClosesWindow(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (button == nullptr) return false;
    if (button->property(kClosesWindowProperty).toBool()) return true;
    const auto* box = qobject_cast<const QDialogButtonBox*>(button->parentWidget());
    if (box == nullptr) return false;
    switch (box->buttonRole(const_cast<QAbstractButton*>(button))) {
        case QDialogButtonBox::AcceptRole:
        case QDialogButtonBox::RejectRole:
        case QDialogButtonBox::YesRole:
        case QDialogButtonBox::NoRole:
            return true;
        default:
            return false;
    }
}

// Whether losing the focus this way means the user left the edit. A window that only went behind
// another one (a message box, a menu, another program) keeps the user in the edit; a mouse press
// on the window's OK or Cancel leaves the input to that button's click. Writing the input there
// would report a refused text a second time, or once more on the way out through Cancel.
bool LeavesEdit(const QFocusEvent& event) {
    switch (event.reason()) {
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            return false;
        case Qt::MouseFocusReason:
            return !ClosesWindow(QApplication::focusWidget());
        default:
            return true;
    }
}

}  // namespace

void MarkClosingButton(QAbstractButton& button) { button.setProperty(kClosesWindowProperty, true); }

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    // A refused text stays pending in the edit: dropping it would lose the typing
    // that the error message asks the user to correct.
    const bool leaving = LeavesEdit(*event);
    const bool written = leaving && RunGuarded([this] { CommitToField(); });
    QLineEdit::focusOutEvent(event);
    if (written) emit exited();
}

bool CommitDataEdits(QWidget& window) {
    for (TDBEdit* edit : window.findChildren<TDBEdit*>()) {
        if (!RunGuarded([edit] { edit->CommitToField(); })) {
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    }
    return true;
}

// ---- Money

namespace {

// The amount text without the currency symbol, blanks and thousand separators, a parenthesised
// amount turned negative.
std::string PlainAmount(std::string_view text) {
    const platform::TFormatSettings& settings = platform::FormatSettings();
    std::string plain(text);
    if (!settings.CurrencyString.empty()) {
        for (size_t at = plain.find(settings.CurrencyString); at != std::string::npos;
             at = plain.find(settings.CurrencyString)) {
            plain.erase(at, settings.CurrencyString.size());
        }
    }
    std::string out;
    for (char c : plain) {
        if (c == ' ' || c == '\xA0') continue;
        if (c == settings.ThousandSeparator && c != settings.DecimalSeparator) continue;
        out += c;
    }
    if (out.size() >= 2 && out.front() == '(' && out.back() == ')') out = "-" + out.substr(1, out.size() - 2);
    return out;
}

}  // namespace

TDBMoneyEdit::TDBMoneyEdit(QWidget* parent) : TDBEdit(parent) { setAlignment(Qt::AlignRight); }

std::string TDBMoneyEdit::FieldText(TField& field) const {
    return platform::FormatCurrency(field.AsCurrency(), platform::FormatSettings().CurrencyDecimals, true);
}

void TDBMoneyEdit::WriteField(TField& field, const std::string& text) {
    const std::string plain = PlainAmount(text);
    if (plain.empty()) {
        field.Clear();
    } else {
        // The field reads the number and raises its conversion error for what is none.
        field.SetText(plain);
    }
}

// ---- Numbers

TDBNumericEdit::TDBNumericEdit(QWidget* parent) : TDBEdit(parent) { setAlignment(Qt::AlignRight); }

void TDBNumericEdit::SetDecimals(int decimals) {
    decimals_ = decimals;
    Reset();
}

std::string TDBNumericEdit::FieldText(TField& field) const {
    if (decimals_ < 0) return field.Text();
    return platform::FormatFixed(field.AsFloat(), decimals_, false);
}

// ---- Dates

TDBDateEdit::TDBDateEdit(QWidget* parent) : TDBEdit(parent) {}

int32_t TDBDateEdit::ParseDate(std::string_view text) {
    // The settings place a two-digit year within a window below the current year; a window
    // reaching back exactly to the epoch year gives the fixed hundred years from it.
    platform::TFormatSettings settings = platform::FormatSettings();
    settings.TwoDigitYearCenturyWindow = static_cast<uint16_t>(QDate::currentDate().year() - kEpochYear);
    return platform::StrToDate(text, settings);
}

std::string TDBDateEdit::FieldText(TField& field) const {
    return platform::DateToStr(platform::DateTimeToTimeStamp(field.AsDateTime()).date);
}

void TDBDateEdit::WriteField(TField& field, const std::string& text) {
    if (QString::fromLatin1(text.c_str()).trimmed().isEmpty()) {
        field.Clear();
        return;
    }
    field.SetAsDateTime(platform::TimeStampToDateTime({ParseDate(text), 0}));
}

}  // namespace marketly
