/*
 * Converts between the stored form of a dataset column and the types callers ask for, and picks
 * the class that serves each column type. Reads end in GetData, where false means null, and writes
 * end in SetData; BLOB contents instead go through the dataset's BLOB calls. The integer and date
 * classes each differ in a small pair of routines that read and store the raw value, and the
 * shared conversions are built on that pair. Most setters funnel into one checking or storing
 * method per class, so a new conversion should go through it too.
 */
#include "platform/data/field_classes.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/data/dataset.h"
#include "platform/data/number_text.h"
#include "platform/text/ascii_text.h"

namespace platform {

namespace {

// A double rounded half to even to an integer, or false when it is no integer of int64's range.
bool RoundToInt64(double value, int64_t& result) {
    // The limit is 2^63 as a double. int64's largest value, 2^63 - 1, has no exact double, so the
    // test must be >=: 2^63 itself would pass a > test, and casting it is undefined. NaN and
    // infinities are turned away first for the same reason.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2233720368547758e18) return false;
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4.
    result = static_cast<int64_t>(std::nearbyint(value));
    return true;
}

}  // namespace

// ---- TStringField

void TStringField::SetFixedChar(bool fixed) {
    fixedChar_ = fixed;
    // Only the reported type changes; the conversions below treat both kinds alike.
    SetDataType(fixed ? ftFixedChar : ftString);
}

void TStringField::CheckSize(int size) const {
    if (size < 1 || size > 8192) DatabaseError("Invalid field size");
}

std::string TStringField::GetAsString() const {
    // Read for every text a grid paints: a text of the usual widths is copied out through a buffer on
    // the stack, only a wider one through the heap.
    const size_t dataSize = static_cast<size_t>(DataSize());
    // Left uninitialised on purpose; only the dataSize bytes in use are cleared below, which
    // spares clearing all 256 for a short column.
    std::array<char, 256> local;
    std::vector<char> wide;
    char* buffer = local.data();
    if (dataSize > local.size()) {
        wide.assign(dataSize, '\0');
        buffer = wide.data();
    } else {
        std::memset(buffer, 0, dataSize);
    }
    if (!GetData(buffer)) return {};
    // strnlen stops at the first zero byte or after Size() characters, so a text that fills the
    // column needs no terminator. An embedded zero byte ends the text early.
    return std::string(buffer, strnlen(buffer, static_cast<size_t>(Size())));
}

// Cuts a longer text to Size() bytes without an error: with size 5, "abcdefg" is stored as
// "abcde". The zeroed buffer ends a shorter text and clears the rest of the column. An empty text
// is stored as an empty value, not as null, unlike in the number and date fields.
void TStringField::SetAsStringValue(std::string_view text) {
    std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
    const size_t kept = std::min(text.size(), static_cast<size_t>(Size()));
    std::memcpy(buffer.data(), text.data(), kept);
    SetData(buffer.data());
}

Variant TStringField::GetAsVariant() const {
    // Needed because GetAsString returns an empty text both for null and for an empty value.
    if (IsNull()) return Variant::Null();
    return GetAsString();
}

void TStringField::SetVarValue(const Variant& value) { SetAsStringValue(value.AsString()); }
int32_t TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
void TStringField::SetAsIntegerValue(int32_t value) { SetAsStringValue(std::to_string(value)); }
int64_t TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
void TStringField::SetAsLargeIntValue(int64_t value) { SetAsStringValue(std::to_string(value)); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatToStr(value)); }
Currency TStringField::GetAsCurrency() const { return Currency::FromString(GetAsString()); }
void TStringField::SetAsCurrencyValue(Currency value) { SetAsStringValue(value.ToString()); }

// Only the first character counts, so "Yes" and "true" are true while "1", an empty text and null
// are false. SetAsBooleanValue writes "T" or "F", which reads back correctly and fits a column of
// size 1.
bool TStringField::GetAsBoolean() const {
    const std::string text = GetAsString();
    return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(value ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() const { return Variant(GetAsString()).AsDateTime(); }

void TStringField::SetAsDateTimeValue(TDateTime value) {
    SetAsStringValue(DateTimeToStr(DateTimeToTimeStamp(value)));
}

// ---- The integer family

bool TIntegerField::ReadValue(int64_t& value) const {
    // ReadValue widens the stored form to int64_t for the shared conversions. On null it returns
    // false and leaves value as it was, which lets callers preset a 0 as the result for null.
    int32_t stored = 0;
    if (!GetData(&stored)) return false;
    value = stored;
    return true;
}

// Narrows without a check of its own; the range test belongs to StoreChecked, so new setters
// should call that and not this method.
void TIntegerField::StoreValue(int64_t value) {
    const int32_t stored = static_cast<int32_t>(value);
    SetData(&stored);
}

bool TSmallintField::ReadValue(int64_t& value) const {
    int16_t stored = 0;
    if (!GetData(&stored)) return false;
    value = stored;
    return true;
}

void TSmallintField::StoreValue(int64_t value) {
    const int16_t stored = static_cast<int16_t>(value);
    SetData(&stored);
}

bool TWordField::ReadValue(int64_t& value) const {
    // Read as unsigned, so the bits 0xFFFF widen to 65535 and not to -1.
    uint16_t stored = 0;
    if (!GetData(&stored)) return false;
    value = stored;
    return true;
}

void TWordField::StoreValue(int64_t value) {
    const uint16_t stored = static_cast<uint16_t>(value);
    SetData(&stored);
}

bool TLargeintField::ReadValue(int64_t& value) const { return GetData(&value); }

void TLargeintField::StoreValue(int64_t value) { SetData(&value); }

// Keeps all 64 bits, where the TIntegerField version narrows to int32_t.
Variant TLargeintField::GetAsVariant() const {
    int64_t value = 0;
    if (!ReadValue(value)) return Variant::Null();
    return value;
}

// The gate for the setters below that take a variant, text, float or currency. Limits of 0 and 0
// mean none were set, and the type's own range applies. Otherwise both limits count, even one left
// at 0: with only a maximum of 10 set, the range is 0 to 10 and -1 raises. RangeError does not
// return, so a refused value never reaches StoreValue.
void TIntegerField::StoreChecked(int64_t value) {
    const bool limited = minValue_ != 0 || maxValue_ != 0;
    const int64_t low = limited ? minValue_ : TypeMin();
    const int64_t high = limited ? maxValue_ : TypeMax();
    if (value < low || value > high) RangeError(std::to_string(value));
    StoreValue(value);
}

Variant TIntegerField::GetAsVariant() const {
    int64_t value = 0;
    if (!ReadValue(value)) return Variant::Null();
    return static_cast<int32_t>(value);
}

void TIntegerField::SetVarValue(const Variant& value) { StoreChecked(value.AsInt64()); }

std::string TIntegerField::GetAsString() const {
    int64_t value = 0;
    return ReadValue(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsStringValue(std::string_view text) {
    // Blank text means null here, not 0 and not a conversion error.
    if (TrimBlanksAndTabs(text).empty()) {
        Clear();
        return;
    }
    StoreChecked(StrToInt64(text));
}

int32_t TIntegerField::GetAsInteger() const {
    int64_t value = 0;
    // The result is ignored because null leaves value at 0, so a null field reads as 0. Callers
    // that must tell the two apart ask IsNull.
    ReadValue(value);
    // Matters when ReadValue supplies a value wider than 32 bits; the cast below would otherwise
    // drop the high bits silently.
    if (value < INT32_MIN || value > INT32_MAX) RangeError(std::to_string(value));
    return static_cast<int32_t>(value);
}

int64_t TIntegerField::GetAsLargeInt() const {
    int64_t value = 0;
    ReadValue(value);
    return value;
}

// A double holds integers exactly only up to 2^53: 9007199254740993 comes out as 9007199254740992.
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsFloatValue(double value) {
    int64_t rounded = 0;
    // Rounds before the limits are tested, so with a maximum of 10 the value 10.5 becomes 10 and
    // is accepted, while 10.6 becomes 11 and raises.
    if (!RoundToInt64(value, rounded)) RangeError(FloatToStr(value));
    StoreChecked(rounded);
}

Currency TIntegerField::GetAsCurrency() const { return Variant(GetAsLargeInt()).AsCurrency(); }

void TIntegerField::SetAsCurrencyValue(Currency value) { StoreChecked(Variant(value).AsInt64()); }

bool TIntegerField::GetAsBoolean() const { return GetAsLargeInt() != 0; }

// ---- TBooleanField

void TBooleanField::SetDisplayValues(std::string values) {
    // Splits at the first semicolon: "Yes;No" gives "Yes" and "No". Without a semicolon the whole
    // string is the true text and the false text is empty.
    const size_t separator = values.find(';');
    std::string trueText = values.substr(0, separator);
    std::string falseText = separator == std::string::npos ? std::string() : values.substr(separator + 1);
    // One of the two texts may be empty, but not both. The test comes before the members are
    // assigned, so a refused string leaves the earlier texts in place.
    if (trueText.empty() && falseText.empty())
        DatabaseError("Invalid boolean display values '" + values + "'");
    displayValues_ = std::move(values);
    trueText_ = std::move(trueText);
    falseText_ = std::move(falseText);
    // The stored values are unchanged but their texts are not, so an open dataset is told to
    // announce a change.
    if (DataSet() != nullptr && DataSet()->Active()) DataSet()->DataEvent(deDataSetChange);
}

bool TBooleanField::GetAsBoolean() const {
    int16_t stored = 0;
    // Null reads as false, and any stored value other than 0 counts as true.
    return GetData(&stored) && stored != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
    const int16_t stored = value ? 1 : 0;
    SetData(&stored);
}

Variant TBooleanField::GetAsVariant() const {
    if (IsNull()) return Variant::Null();
    return GetAsBoolean();
}

void TBooleanField::SetVarValue(const Variant& value) { SetAsBooleanValue(value.AsBoolean()); }

std::string TBooleanField::GetAsString() const {
    if (IsNull()) return {};
    return GetAsBoolean() ? trueText_ : falseText_;
}

// Accepts any beginning of either display text, ignoring ASCII case: with "Yes;No", "y" is true
// and "n" is false. With "On;One", "on" begins both texts and is settled by length as true, "one"
// matches only the false text, and "o" stays ambiguous and raises. Blank text stores null.
void TBooleanField::SetAsStringValue(std::string_view text) {
    const std::string_view trimmed = TrimBlanksAndTabs(text);
    if (trimmed.empty()) {
        Clear();
        return;
    }
    const bool isTrue = StartsWithIgnoringAsciiCase(trueText_, trimmed);
    const bool isFalse = StartsWithIgnoringAsciiCase(falseText_, trimmed);
    if (isTrue != isFalse) {
        SetAsBooleanValue(isTrue);
        return;
    }
    if (isTrue && isFalse) {
        // Both texts begin with it: only a whole text decides.
        if (trimmed.size() == trueText_.size()) return SetAsBooleanValue(true);
        // As the input is already known to begin this text, equal length means it is the whole
        // text.
        if (trimmed.size() == falseText_.size()) return SetAsBooleanValue(false);
    }
    // Reached when the input begins neither text, or begins both without being the whole of
    // either.
    throw EConvertError("'" + std::string(text) + "' is not a valid boolean value for field '" +
                        DisplayName() + "'");
}

// ---- TFloatField

void TFloatField::SetCurrency(bool value) {
    currency_ = value;
    if (DataSet() != nullptr && DataSet()->Active()) DataSet()->DataEvent(deDataSetChange);
}

double TFloatField::GetAsFloat() const {
    // Stays 0 when GetData reports null.
    double value = 0;
    GetData(&value);
    return value;
}

void TFloatField::SetAsFloatValue(double value) {
    // Tested here because variants and texts are stored through this method too, so NaN and
    // infinities are refused on those paths as well.
    if (!std::isfinite(value))
        throw EConvertError("Invalid floating point value for field '" + DisplayName() + "'");
    SetData(&value);
}

Variant TFloatField::GetAsVariant() const {
    double value = 0;
    if (!GetData(&value)) return Variant::Null();
    return value;
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloatValue(value.AsDouble()); }

std::string TFloatField::GetAsString() const {
    double value = 0;
    return GetData(&value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsStringValue(std::string_view text) {
    if (TrimBlanksAndTabs(text).empty()) {
        Clear();
        return;
    }
    SetAsFloatValue(StrToFloat(text));
}

int32_t TFloatField::GetAsInteger() const {
    int64_t value = 0;
    // The range is tested after rounding: 2147483647.4 gives 2147483647, but 2147483647.5 rounds
    // to 2147483648 and raises. When RoundToInt64 fails, value is not looked at.
    if (!RoundToInt64(GetAsFloat(), value) || value < INT32_MIN || value > INT32_MAX) {
        RangeError(FloatToStr(GetAsFloat()));
    }
    return static_cast<int32_t>(value);
}

int64_t TFloatField::GetAsLargeInt() const {
    int64_t value = 0;
    if (!RoundToInt64(GetAsFloat(), value)) RangeError(FloatToStr(GetAsFloat()));
    return value;
}

std::string TFloatField::GetText(bool displayText) const {
    double value = 0;
    if (!GetData(&value)) return {};
    // The currency form is for showing only; the editing text stays the plain number that
    // GetAsString also gives.
    if (displayText && currency_) {
        return FormatCurrency(Currency::FromDouble(value), FormatSettings().CurrencyDecimals, true);
    }
    return FloatToStr(value);
}

// ---- TBCDField

void TBCDField::SetCurrency(bool value) {
    currency_ = value;
    if (DataSet() != nullptr && DataSet()->Active()) DataSet()->DataEvent(deDataSetChange);
}

void TBCDField::CheckSize(int size) const {
    // The size of this class is its number of decimals, and 0 is allowed.
    if (size < 0 || size > 32) DatabaseError("Invalid field size");
}

Currency TBCDField::GetAsCurrency() const {
    TBcd bcd;
    // With nativeFormat false the dataset converts between its record form and the TBcd bytes.
    // SetAsCurrencyValue must pass false as well, or reading and writing would disagree on the
    // form.
    if (!GetData(bcd.bytes.data(), false)) return Currency();
    return BcdToCurrency(bcd);
}

void TBCDField::SetAsCurrencyValue(Currency value) {
    // Size() passes the column's decimals to the conversion.
    const TBcd bcd = CurrencyToBcd(value, Size());
    SetData(bcd.bytes.data(), false);
}

Variant TBCDField::GetAsVariant() const {
    if (IsNull()) return Variant::Null();
    return GetAsCurrency();
}

void TBCDField::SetVarValue(const Variant& value) { SetAsCurrencyValue(value.AsCurrency()); }

// Null is tested first because GetAsCurrency answers null with a default Currency, which looks
// like a real value.
std::string TBCDField::GetAsString() const { return IsNull() ? std::string() : GetAsCurrency().ToString(); }

void TBCDField::SetAsStringValue(std::string_view text) {
    if (TrimBlanksAndTabs(text).empty()) {
        Clear();
        return;
    }
    SetAsCurrencyValue(Currency::FromString(text));
}

int32_t TBCDField::GetAsInteger() const {
    // Goes through the 64-bit value so that one too large for int32_t raises instead of being cut.
    const int64_t value = GetAsLargeInt();
    if (value < INT32_MIN || value > INT32_MAX) RangeError(std::to_string(value));
    return static_cast<int32_t>(value);
}

void TBCDField::SetAsIntegerValue(int32_t value) { SetAsCurrencyValue(Variant(value).AsCurrency()); }
int64_t TBCDField::GetAsLargeInt() const { return Variant(GetAsCurrency()).AsInt64(); }
void TBCDField::SetAsLargeIntValue(int64_t value) { SetAsCurrencyValue(Variant(value).AsCurrency()); }

std::string TBCDField::GetText(bool displayText) const {
    if (IsNull()) return {};
    if (displayText && currency_)
        return FormatCurrency(GetAsCurrency(), FormatSettings().CurrencyDecimals, true);
    return GetAsCurrency().ToString();
}

// ---- Dates and times

void TDateTimeField::SetDisplayFormat(std::string format) {
    displayFormat_ = std::move(format);
    if (DataSet() != nullptr && DataSet()->Active()) DataSet()->DataEvent(deDataSetChange);
}

// ReadStamp and StoreStamp are the only places that know the stored form: milliseconds as a double
// here, a day number in TDateField, milliseconds of the day in TTimeField. The remaining
// conversions work on the TTimeStamp. On null, stamp is not set and must not be used.
bool TDateTimeField::ReadStamp(TTimeStamp& stamp) const {
    double msecs = 0;
    if (!GetData(&msecs)) return false;
    stamp = MSecsToTimeStamp(msecs);
    return true;
}

void TDateTimeField::StoreStamp(TTimeStamp stamp) {
    const double msecs = TimeStampToMSecs(stamp);
    SetData(&msecs);
}

bool TDateField::ReadStamp(TTimeStamp& stamp) const {
    int32_t day = 0;
    if (!GetData(&day)) return false;
    // A date has no time of day, so it reads as midnight.
    stamp = {day, 0};
    return true;
}

// Drops the time of day. The pointer is to the by-value parameter and so is valid only during the
// call.
void TDateField::StoreStamp(TTimeStamp stamp) { SetData(&stamp.date); }

bool TTimeField::ReadStamp(TTimeStamp& stamp) const {
    int32_t msecs = 0;
    if (!GetData(&msecs)) return false;
    // A time has no date, so it gets 1899-12-30, day zero of TDateTime. The result is then a pure
    // fraction of a day: 06:00, stored as 21600000, reads as 0.25.
    stamp = {kDayNumber18991230, msecs};
    return true;
}

void TTimeField::StoreStamp(TTimeStamp stamp) { SetData(&stamp.time); }

Variant TDateTimeField::GetAsVariant() const {
    TTimeStamp stamp;
    if (!ReadStamp(stamp)) return Variant::Null();
    return Variant::FromDateTime(TimeStampToDateTime(stamp));
}

void TDateTimeField::SetVarValue(const Variant& value) {
    // Text takes the field's own parser, which also turns blank text into null; other kinds rely
    // on the variant's conversion to a date.
    if (value.VarType() == varString) {
        SetAsStringValue(value.AsString());
    } else {
        SetAsDateTimeValue(value.AsDateTime());
    }
}

std::string TDateTimeField::GetAsString() const {
    TTimeStamp stamp;
    return ReadStamp(stamp) ? DefaultText(stamp) : std::string();
}

void TDateTimeField::SetAsStringValue(std::string_view text) {
    if (TrimBlanksAndTabs(text).empty()) {
        Clear();
        return;
    }
    StoreStamp(ParseText(text));
}

TDateTime TDateTimeField::GetAsDateTime() const {
    TTimeStamp stamp;
    // Null gives 0.0, which is also the value of midnight on 1899-12-30, so only IsNull tells them
    // apart.
    return ReadStamp(stamp) ? TimeStampToDateTime(stamp) : 0.0;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) { StoreStamp(DateTimeToTimeStamp(value)); }

std::string TDateTimeField::GetText(bool displayText) const {
    TTimeStamp stamp;
    if (!ReadStamp(stamp)) return {};
    // The display format applies to shown text only. Editing text keeps the default form, the same
    // one GetAsString returns.
    if (displayText && !displayFormat_.empty()) return FormatDateTime(displayFormat_, stamp);
    return DefaultText(stamp);
}

// ---- Bytes

void TBytesField::CheckSize(int size) const {
    if (size < 1) DatabaseError("Invalid field size");
}

Variant TBytesField::GetAsVariant() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(Size()));
    if (!GetData(bytes.data())) return Variant::Null();
    return Variant::FromBytes(std::move(bytes));
}

void TBytesField::SetVarValue(const Variant& value) {
    std::vector<uint8_t> bytes = value.AsBytes();
    // Fits the value to the column, because SetData gets no length. With size 4, the bytes 1, 2
    // become 1, 2, 0, 0, and a six-byte value loses its last two.
    bytes.resize(static_cast<size_t>(Size()));
    SetData(bytes.data());
}

std::string TBytesField::GetAsString() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(Size()));
    if (!GetData(bytes.data())) return {};
    // Returns all Size() bytes, zero padding included; unlike in TStringField, a zero byte does
    // not end the text.
    return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsStringValue(std::string_view text) { SetVarValue(Variant(text)); }

// ---- BLOBs

std::vector<uint8_t> TBlobField::AsBytes() const {
    std::vector<uint8_t> bytes;
    const size_t size = DataSet()->GetBlobFieldData(FieldNo(), bytes);
    // The returned count is the value's length; the vector is brought to it in case the dataset
    // left it at another size.
    bytes.resize(size);
    return bytes;
}

void TBlobField::WriteBytes(const void* data, size_t count) {
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(*this, bmWrite);
    // Empties the BLOB first; otherwise a shorter new value would keep the tail of the old one.
    stream->SetSize(0);
    stream->WriteBuffer(data, count);
    // Set only once the write has gone through, since an exception above skips it. FreeBuffers
    // uses it to decide whether there is a BLOB to close.
    modified_ = true;
}

void TBlobField::FreeBuffers() {
    if (!modified_) return;
    // Cleared before CloseBlob, so a nested call to FreeBuffers returns at once.
    modified_ = false;
    if (DataSet() != nullptr) DataSet()->CloseBlob(*this);
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& bytes) { WriteBytes(bytes.data(), bytes.size()); }

Variant TBlobField::GetAsVariant() const {
    std::vector<uint8_t> bytes = AsBytes();
    // An empty BLOB and a null one are not told apart here: both give null.
    if (bytes.empty()) return Variant::Null();
    return Variant::FromBytes(std::move(bytes));
}

void TBlobField::SetVarValue(const Variant& value) { SetAsBytes(value.AsBytes()); }

std::string TBlobField::GetAsString() const {
    const std::vector<uint8_t> bytes = AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TBlobField::SetAsStringValue(std::string_view text) { WriteBytes(text.data(), text.size()); }

std::string TBlobField::GetText(bool displayText) const {
    // A marker rather than the bytes; upper case when there is a value.
    std::string name = FieldTypeName(DataType());
    // Fetches the whole BLOB just to learn whether it is empty, which counts when many rows are
    // painted.
    if (!AsBytes().empty()) {
        name = AsciiUpperCase(name);
    }
    return "(" + name + ")";
}

// Shows the memo's text itself instead of the marker, for display and editing alike.
std::string TMemoField::GetText(bool displayText) const { return GetAsString(); }

// ---- Classes per type

namespace {

// Each instantiation is a plain function, so its address fits the TFieldClass pointer type.
template <typename F>
std::unique_ptr<TField> Make() {
    return std::make_unique<F>();
}

}  // namespace

// Several types share one class, and the maker takes no argument, so the new object is not told
// which type was asked for.
TFieldClass DefaultFieldClass(TFieldType type) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftGuid:
            return &Make<TStringField>;
        case ftSmallint:
            return &Make<TSmallintField>;
        case ftInteger:
            return &Make<TIntegerField>;
        case ftWord:
            return &Make<TWordField>;
        case ftAutoInc:
            return &Make<TAutoIncField>;
        case ftLargeint:
            return &Make<TLargeintField>;
        case ftBoolean:
            return &Make<TBooleanField>;
        case ftFloat:
            return &Make<TFloatField>;
        case ftCurrency:
            return &Make<TCurrencyField>;
        case ftBCD:
            return &Make<TBCDField>;
        case ftDate:
            return &Make<TDateField>;
        case ftTime:
            return &Make<TTimeField>;
        case ftDateTime:
            return &Make<TDateTimeField>;
        case ftBytes:
            return &Make<TBytesField>;
        case ftVarBytes:
            return &Make<TVarBytesField>;
        case ftBlob:
        case ftTypedBinary:
        case ftParadoxOle:
        case ftDBaseOle:
            return &Make<TBlobField>;
        case ftMemo:
        case ftFmtMemo:
            return &Make<TMemoField>;
        case ftGraphic:
            return &Make<TGraphicField>;
        default:
            // No class serves the type. Callers must test for null before calling the result; a
            // type newly added to the enumeration also ends here until it gets a case.
            return nullptr;
    }
}

}  // namespace platform
