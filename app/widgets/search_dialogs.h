// The two search dialogs over a grid. Both offer the grid's visible fields
// by title in alphabetical order, a value, "Case-insensitive" and "Partial
// match" (the value need only begin the field's text), and move the
// dataset's current record, which the grid follows. The record found becomes
// the grid's one selected row, scrolled into view.
// - Locate asks the dataset (Locate) for the first record whose field
//   matches the value.
// - Find compares the grid's display texts: Find First from the first row,
//   Find Next from the row after the current one.
// The dialogs stay open; "Not found" shows in their status line.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace marketly {

class TDataGrid;

class TSearchDialog : public QDialog {
    Q_OBJECT
public:
    // Selects the field by name (without regard to case); false when the grid shows none.
    bool SetField(const std::string& fieldName);
    void SetValue(const QString& value) { value_->setText(value); }
    void SetOptions(bool caseInsensitive, bool partial);
    QString Status() const { return status_->text(); }

protected:
    TSearchDialog(TDataGrid& grid, const QString& title, QWidget* parent);
    // The chosen field's name (Windows-1252); empty when none.
    std::string FieldName() const;
    bool CaseInsensitive() const { return caseInsensitive_->isChecked(); }
    bool Partial() const { return partial_->isChecked(); }
    QString Value() const { return value_->text(); }
    // The status line; a found record's row becomes the grid's only selected row, in view.
    void ShowResult(bool found);
    // Adds a button to the row of buttons; the first one added is the default.
    QPushButton* AddButton(const QString& text);

    TDataGrid& grid_;

private:
    QComboBox* fields_;
    QLineEdit* value_;
    QCheckBox* caseInsensitive_;
    QCheckBox* partial_;
    QLabel* status_;
    QHBoxLayout* buttons_;
};

class TLocateDialog : public TSearchDialog {
    Q_OBJECT
public:
    explicit TLocateDialog(TDataGrid& grid, QWidget* parent = nullptr);
    // Moves to the first matching record; false (and the record stays) when none matches.
    bool Locate();
};

class TFindDialog : public TSearchDialog {
    Q_OBJECT
public:
    explicit TFindDialog(TDataGrid& grid, QWidget* parent = nullptr);
    bool FindFirst();
    bool FindNext();

private:
    bool FindFrom(int row);
};

}  // namespace marketly
