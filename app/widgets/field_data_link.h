// The link of a control bound to one field of a dataset: it finds the field
// by name while the dataset is open and tells the control when what it shows
// may have changed (the field, the record, the dataset, the layout) and when
// what it may do changed (open or closed, edit state, read-only).
#pragma once

#include <string>

#include "app/widgets/qt_data_link.h"

namespace marketly {

class TFieldDataLink : public TQtDataLink {
    Q_OBJECT
public:
    explicit TFieldDataLink(QObject* parent = nullptr);

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(std::string name);
    // The bound field while the link is active; null otherwise or when the dataset has none of
    // that name.
    platform::TField* Field() const { return field_; }
    // The control may change the field: active, the link not read-only, and the field modifiable
    // (not read-only, not calculated, its dataset modifiable).
    bool CanModify() const;
    // The link's own read-only flag; tells the control.
    void SetReadOnly(bool value);

signals:
    // Show the field's value again.
    void valueChanged();
    // CanModify may have changed.
    void modifiableChanged();

private:
    void Resolve();

    std::string fieldName_;
    platform::TField* field_ = nullptr;
};

}  // namespace marketly
