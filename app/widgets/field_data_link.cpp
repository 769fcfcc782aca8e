/*
 * Turns the dataset link's signals into two for the control: Resolve looks the field up again when
 * the link opens, closes or changes layout, and the other events reuse the kept pointer.
 */
#include "app/widgets/field_data_link.h"

#include "platform/data/dataset.h"

namespace marketly {

TFieldDataLink::TFieldDataLink(QObject* parent) : TQtDataLink(parent) {
    connect(this, &TQtDataLink::activeChanged, this, &TFieldDataLink::Resolve);
    connect(this, &TQtDataLink::layoutChanged, this, &TFieldDataLink::Resolve);
    connect(this, &TQtDataLink::dataSetChanged, this, [this] {
        emit valueChanged();
        emit modifiableChanged();
    });
    connect(this, &TQtDataLink::scrolled, this, &TFieldDataLink::valueChanged);
    connect(this, &TQtDataLink::recordChanged, this, [this](platform::TField* field) {
        // A null field is taken as a change that may touch any field, so the value is shown again.
        if (field == nullptr || field == field_) emit valueChanged();
    });
    connect(this, &TQtDataLink::stateChanged, this, &TFieldDataLink::modifiableChanged);
}

void TFieldDataLink::SetFieldName(std::string name) {
    fieldName_ = std::move(name);
    Resolve();
}

void TFieldDataLink::Resolve() {
    // The dataset is asked only while the link is active and a name is set; otherwise the pointer
    // is cleared, which makes CanModify false.
    field_ = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
    emit valueChanged();
    emit modifiableChanged();
}

void TFieldDataLink::SetReadOnly(bool value) {
    TQtDataLink::SetReadOnly(value);
    emit modifiableChanged();
}

bool TFieldDataLink::CanModify() const {
    return Active() && !ReadOnly() && field_ != nullptr && field_->CanModify();
}

}  // namespace marketly
