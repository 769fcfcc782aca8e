// The column-hiding window (caption "Hide Columns"): a check list of the
// list's columns that may be hidden, a ticked item meaning the column is
// hidden, and an OK button. The command that opens it ticks the items from
// the list's columns and, after OK, hides and shows them and stores them.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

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

// The Hide Columns command of a list: ticks the window's items from
// isHidden(field), shows it modally and, on OK, hides or shows each column
// through setHidden(field, hidden) and writes each field's key in the
// settings file's section ("Hide Shop", "Hide Items") at once, True for a
// hidden column. Nothing changes on Cancel.
void RunHideColumns(QWidget* parent, const std::string& settingsFile, const char* section,
                    const std::function<bool(const char* field)>& isHidden,
                    const std::function<void(const char* field, bool hidden)>& setHidden);

}  // namespace marketly
