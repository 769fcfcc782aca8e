// The "Filter Register" dialog of a list: the filterable fields on the
// left, and for the chosen one the value to search for and how it matches
// (at the start, anywhere, the whole value). A field keeps its condition
// while another is chosen; an empty value removes it. OK accepts only a
// filter whose every condition reads (see filter_conditions.h); otherwise
// the error shows and the dialog stays.
#pragma once

#include <QDialog>
#include <vector>

#include "app/core/filter_conditions.h"

class QLineEdit;
class QListWidget;
class QRadioButton;

namespace marketly {

class TFilterDialog : public QDialog {
    Q_OBJECT
public:
    TFilterDialog(const TListFilter& filter, std::vector<TFilterField> fields,
                  const std::string& defaultField, QWidget* parent = nullptr);

    // The filter as the dialog holds it now, with the shown field's entry.
    TListFilter Filter();

    // Chooses a field by name; false when the dialog does not offer it.
    bool ChooseField(const std::string& name);
    void SetValue(const QString& value);
    void SetMatch(TFilterMatch match);

    void accept() override;

private:
    void StoreShown();
    void ShowField(int row);

    TListFilter filter_;
    std::vector<TFilterField> fields_;
    int shown_ = -1;
    QListWidget* fieldList_;
    QLineEdit* value_;
    QRadioButton* start_;
    QRadioButton* anywhere_;
    QRadioButton* exact_;
};

}  // namespace marketly
