// The field classes, one per family of stored forms:
//
//   class                         types                  stored form (bytes)
//   TStringField                  ftString, ftFixedChar, single-byte text, zero-terminated (Size + 1)
//                                 ftGuid
//   TSmallintField, TWordField    ftSmallint, ftWord     int16 / uint16 (2)
//   TIntegerField, TAutoIncField  ftInteger, ftAutoInc   int32 (4)
//   TLargeintField                ftLargeint             int64 (8)
//   TBooleanField                 ftBoolean              int16, 0 or 1 (2)
//   TFloatField, TCurrencyField   ftFloat, ftCurrency    double (8)
//   TBCDField                     ftBCD                  34-byte packed decimal (TBcd), read as Currency
//   TDateField                    ftDate                 int32 day number (4)
//   TTimeField                    ftTime                 int32 milliseconds since midnight (4)
//   TDateTimeField                ftDateTime             double: day number × 86,400,000 + ms (8)
//   TBytesField, TVarBytesField   ftBytes, ftVarBytes    Size raw bytes, no length prefix
//   TBlobField, TMemoField,       ftBlob, ftMemo,        outside the record: read through the dataset's
//   TGraphicField                 ftGraphic              GetBlobFieldData, written through its BLOB stream
//
// Values in buffers are in the machine's (little-endian) byte order.
#pragma once

#include "platform/data/field.h"

namespace platform {

class TStringField : public TField {
public:
    TStringField() : TField(ftString, 20) {}
    int DataSize() const override { return Size() + 1; }
    // A fixed-width text (type ftFixedChar) rather than a variable one (ftString).
    bool FixedChar() const { return fixedChar_; }
    void SetFixedChar(bool fixed);

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    // Stores at most Size bytes: a longer text is cut.
    void SetAsStringValue(std::string_view text) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(Currency value) override;
    // "T", "t", "Y" or "y" as the first character is True; stores "T" or "F".
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    int DefaultWidth() const override { return Size(); }
    // 1 to 8,192 characters.
    void CheckSize(int size) const override;

private:
    bool fixedChar_ = false;
};

// Numbers: right-aligned.
class TNumericField : public TField {
protected:
    TNumericField(TFieldType type, int size) : TField(type, size) { SetAlignment(taRightJustify); }
};

// The integer family; the class fixes the stored width and the range.
class TIntegerField : public TNumericField {
public:
    TIntegerField() : TIntegerField(ftInteger) {}
    int DataSize() const override { return 4; }
    // Limits a value must keep; both 0 means the type's own range.
    int64_t MinValue() const { return minValue_; }
    int64_t MaxValue() const { return maxValue_; }
    void SetMinValue(int64_t value) { minValue_ = value; }
    void SetMaxValue(int64_t value) { maxValue_ = value; }

protected:
    explicit TIntegerField(TFieldType type) : TNumericField(type, 0) {}
    // The stored value, false for null.
    virtual bool ReadValue(int64_t& value) const;
    // Stores a value already range-checked.
    virtual void StoreValue(int64_t value);
    virtual int64_t TypeMin() const { return INT32_MIN; }
    virtual int64_t TypeMax() const { return INT32_MAX; }
    // Range-checks and stores; raises EDatabaseError "Value of field '%s' out of range (%s)".
    void StoreChecked(int64_t value);

    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    // An empty text stores null; a text that is no integer raises EConvertError.
    void SetAsStringValue(std::string_view text) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override { StoreChecked(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override { StoreChecked(value); }
    double GetAsFloat() const override;
    // Rounds half to even.
    void SetAsFloatValue(double value) override;
    Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(Currency value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override { StoreChecked(value ? 1 : 0); }
    int DefaultWidth() const override { return 11; }

private:
    int64_t minValue_ = 0;
    int64_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(ftSmallint) {}
    int DataSize() const override { return 2; }

protected:
    bool ReadValue(int64_t& value) const override;
    void StoreValue(int64_t value) override;
    int64_t TypeMin() const override { return INT16_MIN; }
    int64_t TypeMax() const override { return INT16_MAX; }
    int DefaultWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(ftWord) {}
    int DataSize() const override { return 2; }

protected:
    bool ReadValue(int64_t& value) const override;
    void StoreValue(int64_t value) override;
    int64_t TypeMin() const override { return 0; }
    int64_t TypeMax() const override { return UINT16_MAX; }
    int DefaultWidth() const override { return 5; }
};

class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLargeintField : public TIntegerField {
public:
    TLargeintField() : TIntegerField(ftLargeint) {}
    int DataSize() const override { return 8; }

protected:
    bool ReadValue(int64_t& value) const override;
    void StoreValue(int64_t value) override;
    int64_t TypeMin() const override { return INT64_MIN; }
    int64_t TypeMax() const override { return INT64_MAX; }
    Variant GetAsVariant() const override;
    int DefaultWidth() const override { return 15; }
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean, 0) {}
    int DataSize() const override { return 2; }
    // "TrueText;FalseText" (default "True;False"): the texts shown and read.
    const std::string& DisplayValues() const { return displayValues_; }
    void SetDisplayValues(std::string values);

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    // Either display text or a leading part of one, without regard to case; an empty text stores
    // null; anything else raises EConvertError "'%s' is not a valid boolean value for field '%s'".
    void SetAsStringValue(std::string_view text) override;
    // Any stored value other than 0 reads as True.
    bool GetAsBoolean() const override;
    // Stores 1 or 0.
    void SetAsBooleanValue(bool value) override;
    int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
    // Any value other than 0 is True (stored as 1).
    void SetAsIntegerValue(int32_t value) override { SetAsBooleanValue(value != 0); }
    int DefaultWidth() const override { return 5; }

private:
    std::string displayValues_ = "True;False";
    std::string trueText_ = "True";
    std::string falseText_ = "False";
};

class TFloatField : public TNumericField {
public:
    TFloatField() : TFloatField(ftFloat) {}
    int DataSize() const override { return 8; }
    // Shown in the settings' currency format.
    bool IsCurrency() const { return currency_; }
    void SetCurrency(bool value);

protected:
    explicit TFloatField(TFieldType type) : TNumericField(type, 0) {}
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    // An empty text stores null; a text that is no number raises EConvertError.
    void SetAsStringValue(std::string_view text) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override { SetAsFloatValue(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
    double GetAsFloat() const override;
    // A NaN or an infinity raises EConvertError.
    void SetAsFloatValue(double value) override;
    Currency GetAsCurrency() const override { return Currency::FromDouble(GetAsFloat()); }
    void SetAsCurrencyValue(Currency value) override { SetAsFloatValue(value.ToDouble()); }
    std::string GetText(bool displayText) const override;
    int DefaultWidth() const override { return 10; }

private:
    bool currency_ = false;
};

class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }
};

class TBCDField : public TNumericField {
public:
    // Size is the number of decimals (0 to 4; default 4).
    TBCDField() : TNumericField(ftBCD, 4) {}
    int DataSize() const override { return static_cast<int>(TBcd::kSize); }
    bool IsCurrency() const { return currency_; }
    void SetCurrency(bool value);
    int Precision() const { return precision_; }
    void SetPrecision(int value) { precision_ = value; }

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view text) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override { return GetAsCurrency().ToDouble(); }
    void SetAsFloatValue(double value) override { SetAsCurrencyValue(Currency::FromDouble(value)); }
    Currency GetAsCurrency() const override;
    // Stores the amount with Size decimals (rounded half to even).
    void SetAsCurrencyValue(Currency value) override;
    std::string GetText(bool displayText) const override;
    void CheckSize(int size) const override;

private:
    bool currency_ = false;
    int precision_ = 32;
};

// Dates and times: the stored form of the class, the value form TDateTime.
class TDateTimeField : public TField {
public:
    TDateTimeField() : TDateTimeField(ftDateTime) {}
    int DataSize() const override { return 8; }
    // The format of DisplayText (FormatDateTime); empty: the class's default text.
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(std::string format);

protected:
    explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
    // The stored value as a timestamp, false for null.
    virtual bool ReadStamp(TTimeStamp& stamp) const;
    virtual void StoreStamp(TTimeStamp stamp);
    // The text of a value without a display format.
    virtual std::string DefaultText(TTimeStamp stamp) const { return DateTimeToStr(stamp); }
    // The value of a text; EConvertError when it is none.
    virtual TTimeStamp ParseText(std::string_view text) const { return StrToDateTime(text); }

    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    // An empty text stores null.
    void SetAsStringValue(std::string_view text) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    std::string GetText(bool displayText) const override;
    int DefaultWidth() const override { return 18; }

private:
    std::string displayFormat_;
};

class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
    int DataSize() const override { return 4; }

protected:
    bool ReadStamp(TTimeStamp& stamp) const override;
    // Keeps the date; the time of day is dropped.
    void StoreStamp(TTimeStamp stamp) override;
    std::string DefaultText(TTimeStamp stamp) const override { return DateToStr(stamp.date); }
    TTimeStamp ParseText(std::string_view text) const override { return {StrToDate(text), 0}; }
    int DefaultWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
    int DataSize() const override { return 4; }

protected:
    // The time on day 693594 (1899-12-30), so that AsDateTime is the fraction alone.
    bool ReadStamp(TTimeStamp& stamp) const override;
    // Keeps the time of day; the date is dropped.
    void StoreStamp(TTimeStamp stamp) override;
    std::string DefaultText(TTimeStamp stamp) const override { return TimeToStr(stamp.time); }
    TTimeStamp ParseText(std::string_view text) const override {
        return {kDayNumber18991230, StrToTime(text)};
    }
    int DefaultWidth() const override { return 10; }
};

// Raw bytes of a fixed Size.
class TBytesField : public TField {
public:
    TBytesField() : TBytesField(ftBytes) {}
    int DataSize() const override { return Size(); }

protected:
    explicit TBytesField(TFieldType type) : TField(type, 16) {}
    // A byte array.
    Variant GetAsVariant() const override;
    // A byte array or a text: its first Size bytes, the rest zero.
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view text) override;
    void CheckSize(int size) const override;
};

class TVarBytesField : public TBytesField {
public:
    TVarBytesField() : TBytesField(ftVarBytes) {}
};

// A value held outside the record; the dataset reads it whole and writes it through a stream.
class TBlobField : public TField {
public:
    TBlobField() : TBlobField(ftBlob) {}
    int DataSize() const override { return 0; }
    bool IsBlob() const override { return true; }
    // The whole value; empty for null.
    std::vector<uint8_t> AsBytes() const;
    // Replaces the value through the dataset's BLOB stream.
    void SetAsBytes(const std::vector<uint8_t>& bytes);
    // The value was written since the record was entered.
    bool Modified() const { return modified_; }
    // Set by a dataset's BLOB stream that changed the value.
    void SetModified(bool value) { modified_ = value; }
    // A changed value's buffer, which the change kept open, goes back to the dataset (CloseBlob).
    void FreeBuffers() override;

protected:
    explicit TBlobField(TFieldType type) : TField(type, 0) {}
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(std::string_view text) override;
    std::string GetText(bool displayText) const override;

private:
    void WriteBytes(const void* data, size_t count);
    bool modified_ = false;
};

// Text held outside the record.
class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(ftMemo) {}

protected:
    Variant GetAsVariant() const override { return GetAsString(); }
    std::string GetText(bool displayText) const override;
};

class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(ftGraphic) {}
};

// The class library's choice of field class per type; null for a type without one.
TFieldClass DefaultFieldClass(TFieldType type);

}  // namespace platform
