// Field objects: one column of a dataset's current record, with its value
// conversions, display texts and change events. A field reads and writes
// through its dataset (GetFieldData, SetFieldData), which decides the record
// buffer of the current state; the field only knows its value's stored form.
// The dataset owns its fields (TFields).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/currency.h"
#include "platform/data/date_time.h"
#include "platform/data/field_types.h"
#include "platform/data/variant.h"

namespace platform {

class TDataSet;

class TField {
public:
    using TFieldNotifyEvent = std::function<void(TField&)>;
    // Sets text to the field's text; displayText tells display (true) from editing (false).
    using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
    using TFieldSetTextEvent = std::function<void(TField&, std::string_view text)>;

    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    const std::string& FieldName() const { return fieldName_; }
    // Raises EDatabaseError "Cannot perform this operation on an open dataset" while open.
    void SetFieldName(std::string name);
    // The record's field number (1-based) for a data field; below 1 for calculated and lookup fields.
    int FieldNo() const { return fieldNo_; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const {
        return fieldKind_ == TFieldKind::fkCalculated || fieldKind_ == TFieldKind::fkLookup;
    }
    TFieldType DataType() const { return dataType_; }
    // Characters, decimals or bytes, as the class defines; 0 where the class has no size.
    int Size() const { return size_; }
    void SetSize(int size);
    // Bytes the value takes in a record buffer (its stored form).
    virtual int DataSize() const = 0;
    // Position of the field's has-value byte in the calculated-fields area (calculated and lookup
    // fields; assigned when the dataset binds its fields).
    int Offset() const { return offset_; }
    // Position in the dataset's field list.
    int Index() const;
    void SetIndex(int index);

    const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(std::string label);
    std::string DisplayName() const { return DisplayLabel(); }
    // Characters a control shows; the class's default until set.
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
    void SetDisplayWidth(int width);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    const std::string& Origin() const { return origin_; }
    void SetOrigin(std::string origin) { origin_ = std::move(origin); }
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    virtual bool IsBlob() const { return false; }
    // The dataset can change the field now: not read-only, dataset can modify, not calculated.
    bool CanModify() const;

    // The value of the current record of the dataset's present state.
    bool IsNull() const;
    Variant Value() const { return GetAsVariant(); }
    void SetValue(const Variant& value);
    Variant OldValue() const;
    std::string AsString() const { return GetAsString(); }
    void SetAsString(std::string_view text) { SetAsStringValue(text); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatValue(value); }
    Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(Currency value) { SetAsCurrencyValue(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
    // Null.
    void Clear() { SetData(nullptr); }
    // The source's value (null for a null source).
    void Assign(const TField& source);

    // The text to show (DisplayText) and to edit (Text), through OnGetText when assigned.
    std::string DisplayText() const;
    std::string Text() const;
    // Through OnSetText when assigned, else AsString.
    void SetText(std::string_view text);

    // The stored form of the value: GetData returns false for null (buffer untouched; buffer may be
    // null to ask only that). SetData with a null buffer stores null. With nativeFormat false the
    // dataset converts between its record form and the field's (DataConvert).
    bool GetData(void* buffer, bool nativeFormat = true) const;
    void SetData(const void* buffer, bool nativeFormat = true);
    // Runs OnValidate with the new stored value (buffer, null for null) readable through the field.
    void Validate(const void* buffer);
    // Asks the controls of the field to take the focus.
    void FocusControl();
    // Drops cached values (BLOB contents) of the record being left.
    virtual void FreeBuffers() {}

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

protected:
    TField(TFieldType dataType, int size);

    // Conversions of the class. The base raises EDatabaseError "Field '%s' cannot be accessed as
    // type %s" for each kind the class does not offer.
    virtual Variant GetAsVariant() const = 0;
    virtual void SetVarValue(const Variant& value) = 0;
    virtual std::string GetAsString() const = 0;
    virtual void SetAsStringValue(std::string_view text) = 0;
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerValue(int32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntValue(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatValue(double value);
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrencyValue(Currency value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanValue(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeValue(TDateTime value);
    // The display or editing text without OnGetText.
    virtual std::string GetText(bool displayText) const { return GetAsString(); }
    virtual int DefaultWidth() const { return 10; }
    // Checks a size for the class; raises EDatabaseError "Invalid field size" when it does not fit.
    virtual void CheckSize(int size) const;

    [[noreturn]] void AccessError(const char* typeName) const;
    // Raises EDatabaseError "Value of field '%s' out of range (%s)" naming the value.
    [[noreturn]] void RangeError(std::string_view value) const;
    void SetDataType(TFieldType type) { dataType_ = type; }

private:
    friend class TDataSet;
    friend class TFields;
    void Change();
    void PropertyChanged(bool layout);

    TDataSet* dataSet_ = nullptr;
    std::string fieldName_;
    int fieldNo_ = 0;
    TFieldKind fieldKind_ = TFieldKind::fkData;
    TFieldType dataType_;
    int size_;
    int offset_ = 0;
    std::string displayLabel_;
    int displayWidth_ = 0;
    bool visible_ = true;
    bool readOnly_ = false;
    bool required_ = false;
    std::string origin_;
    TAlignment alignment_ = taLeftJustify;
    // While OnValidate runs: the new value's stored form (null: null).
    const void* validateBuffer_ = nullptr;
    bool validating_ = false;
};

// The fields of a dataset, in column order; owns them.
class TFields {
public:
    int Count() const { return static_cast<int>(fields_.size()); }
    // Raises EDatabaseError "List index out of bounds (%d)".
    TField& operator[](int index) const;
    // The field of the name without regard to case, or null.
    TField* FindField(std::string_view name) const;
    // The data field of the field number, or null.
    TField* FieldByNumber(int fieldNo) const;
    int IndexOf(const TField& field) const;
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }

private:
    friend class TDataSet;
    friend class TField;
    void Add(std::unique_ptr<TField> field) {
        fields_.push_back(std::move(field));
        ++changes_;
    }
    void Clear() {
        fields_.clear();
        ++changes_;
    }
    void Move(int from, int to);
    // A field's name changed: what FindField noted may no longer hold.
    void NoteRename() { ++changes_; }

    std::vector<std::unique_ptr<TField>> fields_;
    // The place of the field FindField found last, by a search of the list as it stood at change
    // count foundAt_: a loop that reads one column by name on every row asks for the same field.
    uint64_t changes_ = 0;
    mutable uint64_t foundAt_ = UINT64_MAX;
    mutable size_t found_ = 0;
};

// A maker of field objects of one class, as GetFieldClass answers.
using TFieldClass = std::unique_ptr<TField> (*)();

}  // namespace platform
