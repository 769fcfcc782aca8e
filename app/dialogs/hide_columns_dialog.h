// The column-hiding window (caption "Hide Columns"): a check list of the
// list's columns that may be hidden, a ticked item meaning the column is
// hidden, and an OK button. The command that opens it ticks the items from
// the list's columns and, after OK, hides and shows them and stores them.
#pragma once

#include <QDialog>
#include <array>

class QListWidget;

namespace marketly {

class THideColumnsDialog : public QDialog {
    Q_OBJECT
public:
    // The items, in order, as the window shows them.
    static const std::array<const char*, 7> kItems;
    // The field (and settings key) of each item: "Per Unit" is Per.
    static const std::array<const char*, 7> kFields;

    explicit THideColumnsDialog(QWidget* parent = nullptr);

    QListWidget& CheckList() const { return *list_; }
    void SetTicks(const std::array<bool, 7>& ticks);
    std::array<bool, 7> Ticks() const;

private:
    QListWidget* list_;
};

}  // namespace marketly
