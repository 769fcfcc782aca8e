// Line edits bound to a field: the text edit and its money, numeric and
// date kinds. The edit shows its field's value for the dataset's current
// record. The first keystroke that would change the text puts the dataset
// into edit (through the data source); when that cannot happen (the source
// does not edit, the link, the field or the dataset is read-only) the key is
// refused. The typed text is written into the field when the user leaves the
// edit, before the exited signal, and when the dataset asks its controls
// for their input before a post. Losing the focus to another window (a
// message box, a menu) is no leaving, nor is a mouse press on a button that
// closes the window (OK or Cancel of a QDialogButtonBox, or a button marked
// with MarkClosingButton): that button's click writes the input or drops it. A text the field refuses raises
// the field's conversion error: on focus loss it goes to the application's exception handler, the field keeps
// its old value and the edit keeps the typed text as its pending input, so that the user can correct it;
// before a post it goes to the caller of Post. Escape puts the field's value back into the edit.
#pragma once

#include <QLineEdit>
#include <string>

class QAbstractButton;

#include "app/widgets/field_data_link.h"

namespace marketly {

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    void SetDataSource(platform::TDataSource* dataSource) { link_.SetDataSource(dataSource); }
    void SetDataField(std::string name) { link_.SetFieldName(std::move(name)); }
    platform::TField* Field() const { return link_.Field(); }
    TFieldDataLink& Link() { return link_; }

    // Writes pending input into the field; raises what the field raises.
    void CommitToField();
    // Shows the field's value again, dropping pending input.
    void Reset();

signals:
    // The edit lost the focus after its text was written into the field.
    void exited();

protected:
    // The text shown for the field (not null).
    virtual std::string FieldText(platform::TField& field) const;
    // Writes the typed text (Windows-1252) into the field.
    virtual void WriteField(platform::TField& field, const std::string& text);
    // The user changed the text (typing, pasting, stepping): the edit holds pending input.
    void MarkModified() { modified_ = true; }
    // Puts the dataset into edit for a change; false when it cannot change.
    bool EnsureEditing();

    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void UpdateReadOnly();

    TFieldDataLink link_;
    bool modified_ = false;
};

// The property that marks a button closing its window (MarkClosingButton).
inline constexpr char kClosesWindowProperty[] = "closesWindow";
// Marks a button outside a QDialogButtonBox that ends its window (an OK that
// writes the edits' input itself, a Cancel that drops it).
void MarkClosingButton(QAbstractButton& button);

// Writes the pending input of every data-aware edit of the window into its
// field, for a window's OK before it closes. Returns false at the first
// text a field refuses: its error goes to the application's exception
// handler and that edit takes the focus with its text selected, so that the
// window can stay open on what the user typed.
bool CommitDataEdits(QWidget& window);

// Amounts in the settings' currency layout with its symbol and thousand
// separators ("$1,234.50"). A typed text may carry the symbol, thousand
// separators, blanks and a sign or parentheses; an empty text stores null.
class TDBMoneyEdit : public TDBEdit {
    Q_OBJECT
public:
    explicit TDBMoneyEdit(QWidget* parent = nullptr);

protected:
    std::string FieldText(platform::TField& field) const override;
    void WriteField(platform::TField& field, const std::string& text) override;
};

// Numbers, right-aligned; with decimals set, shown with that many places.
class TDBNumericEdit : public TDBEdit {
    Q_OBJECT
public:
    explicit TDBNumericEdit(QWidget* parent = nullptr);
    // Places shown; -1 (the default) shows the field's own editing text.
    void SetDecimals(int decimals);

protected:
    std::string FieldText(platform::TField& field) const override;

private:
    int decimals_ = -1;
};

// Dates in the settings' short date form. A one- or two-digit year is taken
// from the hundred years that begin with 1950: 50 to 99 are 1950 to 1999,
// 0 to 49 are 2000 to 2049. An empty text stores null.
class TDBDateEdit : public TDBEdit {
    Q_OBJECT
public:
    explicit TDBDateEdit(QWidget* parent = nullptr);
    static constexpr int kEpochYear = 1950;
    // The day number of a text read with the epoch; raises EConvertError "'%s' is not a valid date".
    static int32_t ParseDate(std::string_view text);

protected:
    std::string FieldText(platform::TField& field) const override;
    void WriteField(platform::TField& field, const std::string& text) override;
};

}  // namespace marketly
