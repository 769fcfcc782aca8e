/*
 * Implements what fields share: properties, access to their values, and text, plus the ordered
 * list that owns them. The bytes of a value stay with the dataset: reads pass through GetData and
 * writes through SetData, except that reads made during validation see the proposed value. Name,
 * kind and size can change only while the dataset is closed; display properties may change at any
 * time and are announced to an open dataset. The list keeps a change counter so that its
 * remembered name lookup is dropped when the order changes.
 */
#include "platform/data/field.h"

#include <cctype>
#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"
#include "platform/text/ascii_text.h"

namespace platform {

// The size is stored as given; only SetSize runs CheckSize.
TField::TField(TFieldType dataType, int size) : dataType_(dataType), size_(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    fieldName_ = std::move(name);
    // FindField trusts its remembered hit while the change counter stands still, so the list has
    // to hear of a new name.
    if (dataSet_ != nullptr) dataSet_->fields_.NoteRename();
}

void TField::SetFieldKind(TFieldKind kind) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    fieldKind_ = kind;
}

void TField::SetSize(int size) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    CheckSize(size);
    size_ = size;
}

// This version accepts only zero, the size of a type that has none to set.
void TField::CheckSize(int size) const {
    if (size != 0) DatabaseError("Invalid field size");
}

int TField::Index() const { return dataSet_ != nullptr ? dataSet_->Fields().IndexOf(*this) : -1; }

// The index is the position the field ends up in. Without a dataset the call does nothing.
void TField::SetIndex(int index) {
    if (dataSet_ == nullptr) return;
    const int current = Index();
    if (index < 0 || index >= dataSet_->Fields().Count()) {
        DatabaseError("List index out of bounds (" + std::to_string(index) + ")");
    }
    dataSet_->Fields().Move(current, index);
    PropertyChanged(true);
}

void TField::SetDisplayLabel(std::string label) {
    // A label equal to the field name is stored as empty. Doing this before the comparison avoids
    // an event when no label was set.
    if (label == fieldName_) label.clear();
    if (label == displayLabel_) return;
    displayLabel_ = std::move(label);
    PropertyChanged(true);
}

void TField::SetDisplayWidth(int width) {
    if (width == displayWidth_) return;
    displayWidth_ = width;
    PropertyChanged(true);
}

void TField::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    PropertyChanged(true);
}

void TField::SetReadOnly(bool readOnly) {
    if (readOnly == readOnly_) return;
    readOnly_ = readOnly;
    // Read-only state and alignment do not alter the layout, so they send the lighter data set
    // event.
    PropertyChanged(false);
}

void TField::SetAlignment(TAlignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    PropertyChanged(false);
}

void TField::PropertyChanged(bool layout) {
    if (dataSet_ == nullptr || !dataSet_->Active()) return;
    dataSet_->DataEvent(layout ? deLayoutChange : deDataSetChange);
}

bool TField::CanModify() const {
    if (readOnly_ || dataSet_ == nullptr) return false;
    // Fields of the other kinds can be written only while a key is being set or calculated fields
    // are being filled, whatever the dataset itself allows.
    if (fieldKind_ != TFieldKind::fkData && fieldKind_ != TFieldKind::fkInternalCalc) {
        return dataSet_->State() == dsSetKey || dataSet_->State() == dsCalcFields;
    }
    return dataSet_->CanModify();
}

// Returns false for null. A null buffer asks only whether there is a value, which is how IsNull
// works.
bool TField::GetData(void* buffer, bool nativeFormat) const {
    if (dataSet_ == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
    if (validating_) {
        // While validating, a null buffer pointer means that the proposed value is itself null.
        if (validateBuffer_ == nullptr) return false;
        if (buffer != nullptr) std::memcpy(buffer, validateBuffer_, static_cast<size_t>(DataSize()));
        return true;
    }
    return dataSet_->GetFieldData(const_cast<TField&>(*this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
    if (dataSet_ == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
    dataSet_->SetFieldData(*this, buffer, nativeFormat);
}

// While the handler runs, reading the field gives the proposed value from the buffer instead of
// the stored one. The buffer is only borrowed for the call.
void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    validateBuffer_ = buffer;
    validating_ = true;
    // Runs also when the handler throws to reject the value; otherwise later reads would go on
    // using a buffer that may be gone.
    TOnExit done([this] {
        validating_ = false;
        validateBuffer_ = nullptr;
    });
    OnValidate(*this);
}

void TField::Change() {
    if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deFocusControl, this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

// Null and empty variants turn into Clear here, so SetVarValue gets only real values from this
// path.
void TField::SetValue(const Variant& value) {
    if (value.IsClear()) {
        Clear();
    } else {
        SetVarValue(value);
    }
}

Variant TField::OldValue() const {
    if (dataSet_ == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
    return dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField&>(*this));
}

void TField::Assign(const TField& source) {
    if (source.IsNull()) {
        Clear();
    } else {
        SetValue(source.Value());
    }
}

// A handler replaces the built-in text altogether. It starts with an empty string, so one that
// sets nothing displays nothing. The flag is true here and false in Text, which lets a handler
// tell the two uses apart.
std::string TField::DisplayText() const {
    std::string text;
    if (OnGetText) {
        OnGetText(const_cast<TField&>(*this), text, true);
    } else {
        text = GetText(true);
    }
    return text;
}

std::string TField::Text() const {
    std::string text;
    if (OnGetText) {
        OnGetText(const_cast<TField&>(*this), text, false);
    } else {
        text = GetText(false);
    }
    return text;
}

void TField::SetText(std::string_view text) {
    if (OnSetText) {
        OnSetText(*this, text);
    } else {
        SetAsStringValue(text);
    }
}

void TField::AccessError(const char* typeName) const {
    DatabaseError("Field '" + DisplayName() + "' cannot be accessed as type " + typeName);
}

void TField::RangeError(std::string_view value) const {
    DatabaseError("Value of field '" + DisplayName() + "' out of range (" + std::string(value) + ")");
}

// These defaults raise an error, so a field type supports only the conversions it overrides. They
// need no return statement because AccessError does not come back.
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("Largeint"); }
void TField::SetAsLargeIntValue(int64_t) { AccessError("Largeint"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
Currency TField::GetAsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrencyValue(Currency) { AccessError("Currency"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }

// ---- TFields

TField& TFields::operator[](int index) const {
    if (index < 0 || index >= Count())
        DatabaseError("List index out of bounds (" + std::to_string(index) + ")");
    return *fields_[static_cast<size_t>(index)];
}

// Names are compared without regard to ASCII case, and the first match in list order wins. A miss
// returns null and is not remembered, so asking again scans the whole list.
TField* TFields::FindField(std::string_view name) const {
    // The field found last was the first of its name then; unchanged since, it is the first of any
    // name equal to its own.
    if (foundAt_ == changes_ && found_ < fields_.size() &&
        EqualsIgnoringAsciiCase(fields_[found_]->FieldName(), name)) {
        return fields_[found_].get();
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (EqualsIgnoringAsciiCase(fields_[i]->FieldName(), name)) {
            // Although the method is const, it records the hit together with the counter value
            // under which it holds.
            found_ = i;
            foundAt_ = changes_;
            return fields_[i].get();
        }
    }
    return nullptr;
}

TField* TFields::FieldByNumber(int fieldNo) const {
    for (const auto& field : fields_) {
        // Zero and negative numbers match nothing, even if a field carries one.
        if (field->FieldNo() == fieldNo && fieldNo > 0) return field.get();
    }
    return nullptr;
}

int TFields::IndexOf(const TField& field) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        // Compares identity, not names, so a field outside this list gives -1.
        if (fields_[i].get() == &field) return static_cast<int>(i);
    }
    return -1;
}

// Both positions must already be in range, as SetIndex ensures. The target counts in the list
// after removal: moving 0 to 2 in A, B, C gives B, C, A.
void TFields::Move(int from, int to) {
    if (from == to) return;
    // Ownership is taken out first, so the erase removes an emptied slot and does not destroy the
    // field.
    std::unique_ptr<TField> field = std::move(fields_[static_cast<size_t>(from)]);
    fields_.erase(fields_.begin() + from);
    fields_.insert(fields_.begin() + to, std::move(field));
    ++changes_;
}

}  // namespace platform
