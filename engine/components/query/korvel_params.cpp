/*
 * Holds the values of a statement's named parameters and converts them to and from the engine's
 * record layout and a stored stream form. State is read and written through the first list item of
 * the same name, so repeated names share one type, value, null state and bound mark. Setting a
 * type clears the value, which is why the loaders and typed setters set the type first and the
 * value second. For execution, the list sizes each value, lays out one zero-filled record and lets
 * each parameter write into its slot. Reading back decodes by the data type already set on the
 * parameter.
 */
#include "engine/components/query/korvel_params.h"

#include <cmath>
#include <cstring>

#include "engine/components/definitions/field_type_map.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/table/korvel_table.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/field.h"
#include "platform/data/field_classes.h"
#include "platform/data/stream.h"
#include "platform/data/string_list.h"

namespace korvel::components {

using namespace platform;

namespace {

constexpr uint8_t kEngineBlob = 3;
constexpr uint8_t kEngineString = 1;
constexpr uint8_t kEngineBcd = 8;
// Decimals of a BCD value. The value bytes and the descriptor's scale both take it from here,
// because the two must agree for the engine to read the number rightly.
constexpr uint8_t kBcdScale = 4;

bool IsTextType(TFieldType type) { return type == ftString || type == ftFixedChar || type == ftWideString; }

// Relies on the order of the enumeration: the BLOB types, ftMemo among them, lie in one run from
// ftBlob to ftTypedBinary. ftBytes and ftVarBytes are outside it and are handled on their own.
bool IsBlobType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

// Used only while a parameter's type is still ftUnknown. Null and Unassigned fall to the default,
// so the parameter stays untyped and the next value gets another chance to decide the type.
TFieldType TypeOfVariant(const Variant& value) {
    switch (value.VarType()) {
        case varByte:
        case varSmallint:
            return ftSmallint;
        case varWord:
            return ftWord;
        case varInteger:
        case varLongWord:
            return ftInteger;
        case varInt64:
            return ftLargeint;
        case varSingle:
        case varDouble:
            return ftFloat;
        case varCurrency:
            // Not ftCurrency: that type goes to the engine as a 64-bit float, while ftBCD carries
            // the four decimals as decimal digits.
            return ftBCD;
        // The variant kind does not tell a date from a time, so the type that keeps both parts is
        // taken.
        case varDate:
            return ftDateTime;
        case varString:
            return ftString;
        case varBoolean:
            return ftBoolean;
        default:
            return ftUnknown;
    }
}

}  // namespace

// ---- TKORVELParam ----

TKORVELParam& TKORVELParam::Reference() const {
    // The const getters and the setters share this lookup, so constness is dropped here; the
    // getters only read through the result.
    auto* self = const_cast<TKORVELParam*>(this);
    auto* params = dynamic_cast<TKORVELParams*>(Collection());
    // An item without a name stands for itself. A newly added item can therefore be filled before
    // it is named without touching another item.
    if (params == nullptr || Name().empty()) return *self;
    // Searched afresh on each use: a cached pointer would have to be dropped at every change of the
    // list, names included, and an update bracket delays the list's change notice.
    const int index = params->IndexOfName(Name());
    // The index is that of the first item of the name. With items A, B, A, the third one reads and
    // writes the first; the first finds itself.
    return index < 0 ? *self : static_cast<TKORVELParam&>(params->Item(index));
}

// The old value goes because it may not fit the new type, so a type set after the value loses it.
// The bound mark is left alone.
void TKORVELParam::SetDataType(TFieldType type) {
    TKORVELParam& reference = Reference();
    reference.dataType_ = type;
    reference.value_ = Variant();
    reference.null_ = true;
}

void TKORVELParam::SetValue(const Variant& value) {
    TKORVELParam& reference = Reference();
    // Null and Unassigned differ here: Null counts as a given value, so the parameter is bound and
    // null, while Unassigned leaves it unbound and null.
    reference.bound_ = !value.IsEmpty();
    reference.null_ = value.IsClear();
    // A type that is already set stays, even when the variant is of another kind; the conversion
    // then happens when the value is read or written. A double stored in an ftInteger parameter
    // stays a double until then.
    if (reference.dataType_ == ftUnknown) reference.dataType_ = TypeOfVariant(value);
    reference.value_ = value;
}

bool TKORVELParam::IsNull() const {
    const TKORVELParam& reference = Reference();
    return reference.null_ || reference.value_.IsClear();
}

// Keeps the data type, so the engine still gets a typed NULL, and keeps the bound mark; callers
// that need another mark set it afterwards.
void TKORVELParam::MakeNull() {
    TKORVELParam& reference = Reference();
    reference.null_ = true;
    reference.value_ = Variant();
}

void TKORVELParam::StoreValue(const Variant& value) { SetValue(value); }

void TKORVELParam::SetAsBoolean(bool value) {
    SetDataType(ftBoolean);
    StoreValue(Variant(value));
}
void TKORVELParam::SetAsFloat(double value) {
    SetDataType(ftFloat);
    StoreValue(Variant(value));
}
// The explicit type matters: left to the variant's kind, a currency would become ftBCD.
void TKORVELParam::SetAsCurrency(Currency value) {
    SetDataType(ftCurrency);
    StoreValue(Variant(value));
}
void TKORVELParam::SetAsBCD(Currency value) {
    SetDataType(ftBCD);
    StoreValue(Variant(value));
}
void TKORVELParam::SetAsInteger(int32_t value) {
    SetDataType(ftInteger);
    StoreValue(Variant(value));
}
void TKORVELParam::SetAsLargeInt(int64_t value) {
    SetDataType(ftLargeint);
    StoreValue(Variant(value));
}
void TKORVELParam::SetAsWord(uint16_t value) {
    SetDataType(ftWord);
    StoreValue(Variant(value));
}
void TKORVELParam::SetAsSmallInt(int16_t value) {
    SetDataType(ftSmallint);
    StoreValue(Variant(value));
}
// The whole date and time is kept in the variant; only the engine form drops the time part.
// SetAsTime likewise keeps the day until the value is written.
void TKORVELParam::SetAsDate(TDateTime value) {
    SetDataType(ftDate);
    StoreValue(Variant::FromDateTime(value));
}
void TKORVELParam::SetAsTime(TDateTime value) {
    SetDataType(ftTime);
    StoreValue(Variant::FromDateTime(value));
}
void TKORVELParam::SetAsDateTime(TDateTime value) {
    SetDataType(ftDateTime);
    StoreValue(Variant::FromDateTime(value));
}
void TKORVELParam::SetAsMemo(std::string value) {
    SetDataType(ftMemo);
    StoreValue(Variant(std::move(value)));
}
void TKORVELParam::SetAsBlob(std::string value) {
    SetDataType(ftBlob);
    StoreValue(Variant(std::move(value)));
}

// The getters test for null first, so that the variant's conversions are not asked to turn Null or
// Unassigned into a value.
bool TKORVELParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
double TKORVELParam::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }
Currency TKORVELParam::AsCurrency() const { return IsNull() ? Currency() : Value().AsCurrency(); }
int32_t TKORVELParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
int64_t TKORVELParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
TDateTime TKORVELParam::AsDateTime() const { return IsNull() ? 0.0 : Value().AsDateTime(); }

std::string TKORVELParam::AsString() const {
    if (IsNull()) return {};
    if (DataType() == ftBoolean) return Value().AsBoolean() ? "True" : "False";
    return Value().AsString();
}

void TKORVELParam::Assign(const TCollectionItem& source) {
    const auto* param = dynamic_cast<const TKORVELParam*>(&source);
    if (param == nullptr) {
        TNamedItem::Assign(source);
        return;
    }
    // The type comes first because it clears the value. The source is read through its own
    // reference parameter, so a repeated name is copied with its shared state.
    SetDataType(param->DataType());
    if (param->IsNull()) {
        MakeNull();
    } else {
        StoreValue(param->Value());
    }
    // After the value, since StoreValue sets the mark by itself and MakeNull leaves the old one.
    SetBound(param->Bound());
    // The name comes last: until then an unnamed target is its own reference and takes the values
    // itself. Naming it first could send them to an earlier item of that name.
    SetName(param->Name());
}

void TKORVELParam::AssignStrings(const TStringList& lines) { Load(ftMemo, Variant(lines.Text())); }

void TKORVELParam::AssignTo(TField& field) const { field.SetValue(IsNull() ? Variant::Null() : Value()); }

void TKORVELParam::Assign(TKORVELTable& table) {
    // The dataset is saved to a temporary stream before the parameter is touched, so a refusal by
    // the dataset leaves type and value unchanged.
    TMemoryStream stream;
    table.SaveToStream(stream);
    ReadFromStream(stream, ftBlob);
}

void TKORVELParam::Assign(TKORVELQuery& query) {
    TMemoryStream stream;
    query.SaveToStream(stream);
    ReadFromStream(stream, ftBlob);
}

void TKORVELParam::AssignTo(TKORVELTable& table) const {
    TMemoryStream stream;
    WriteToStream(stream);
    table.LoadFromStream(stream);
}

void TKORVELParam::AssignTo(TKORVELQuery& query) const {
    TMemoryStream stream;
    WriteToStream(stream);
    query.LoadFromStream(stream);
}

void TKORVELParam::ReadFromStream(TStream& stream, TFieldType blobType) {
    // The stream's current position is ignored. An empty stream gives an empty value that is not
    // null.
    stream.SetPosition(0);
    std::string content(static_cast<size_t>(stream.Size()), '\0');
    if (!content.empty()) stream.ReadBuffer(content.data(), content.size());
    Load(blobType, Variant(std::move(content)));
}

void TKORVELParam::WriteToStream(TStream& stream) const {
    // A null parameter gives an empty text, so the stream ends up with size 0.
    const std::string content = EngineText();
    stream.SetPosition(0);
    if (!content.empty()) stream.WriteBuffer(content.data(), content.size());
    // Writing over a longer value must not leave its tail behind.
    stream.SetSize(static_cast<int64_t>(content.size()));
}

void TKORVELParam::TakeField(const TField& field) {
    TakeFieldValue(field, field.Value());
    SetName(field.FieldName());
}

// The order of the cases counts: a fixed-length text field is recognised by its class before its
// data type is looked at. A memo field of Size 513 becomes ftString, one of 512 stays ftMemo.
void TKORVELParam::TakeFieldValue(const TField& field, const Variant& value) {
    const auto* text = dynamic_cast<const TStringField*>(&field);
    if (text != nullptr && text->FixedChar()) {
        SetDataType(ftFixedChar);
    } else if (field.DataType() == ftMemo && field.Size() > static_cast<int>(kMaxParamStringLength)) {
        SetDataType(ftString);
    } else {
        SetDataType(field.DataType());
    }
    if (value.IsNull()) {
        MakeNull();
    } else {
        StoreValue(value);
    }
    // Set explicitly because MakeNull does not mark the parameter as bound: a Null taken from a
    // field is still a given value.
    SetBound(true);
}

// ---- Engine form ----

std::string TKORVELParam::EngineText() const {
    if (IsNull()) return {};
    const Variant& value = Value();
    // A byte array is taken byte for byte, zero bytes included, instead of going through the
    // variant's text conversion.
    if (value.IsArray()) {
        const std::vector<uint8_t> bytes = value.AsBytes();
        return std::string(bytes.begin(), bytes.end());
    }
    return AsString();
}

// The length is counted in bytes of the text: 512 still go as a string, 513 as a BLOB. ftGuid is
// no text type here and stays a string at whatever length. EngineType, EngineSubType, EngineSize
// and WriteEngineValue must all follow this one decision, or descriptor and record would disagree.
bool TKORVELParam::PassedAsBlob() const {
    const TFieldType type = DataType();
    if (IsBlobType(type)) return true;
    return IsTextType(type) && EngineText().size() > kMaxParamStringLength;
}

uint8_t TKORVELParam::EngineType() const {
    if (PassedAsBlob()) return kEngineBlob;
    return FieldTypeToEngine(DataType()).type;
}

uint8_t TKORVELParam::EngineSubType() const {
    // Only a long text is turned into a memo; a parameter of a BLOB type keeps the subtype of its
    // own type.
    if (IsTextType(DataType()) && PassedAsBlob()) return kSubtypeMemo;
    return FieldTypeToEngine(DataType()).subtype;
}

// Must give exactly the bytes WriteEngineValue fills, since the record is allocated from these
// sizes. Fixed-width types have the same size when null.
int TKORVELParam::EngineSize() const {
    switch (DataType()) {
        case ftSmallint:
        case ftWord:
        case ftBoolean:
            return 2;
        case ftInteger:
        case ftDate:
        case ftTime:
        case ftAutoInc:
            return 4;
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
        case ftLargeint:
            return 8;
        case ftBCD:
            return static_cast<int>(TBcd::kSize);
        case ftBytes:
        case ftVarBytes:
            // A null value or one that is no array takes no bytes, and WriteEngineValue writes
            // none for it.
            return !IsNull() && Value().IsArray() ? static_cast<int>(Value().AsBytes().size()) : 0;
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
            // The extra byte is the closing zero: "abc" takes 4 bytes, an empty or null text 1.
            return PassedAsBlob() ? kBlobParamSize : static_cast<int>(EngineText().size()) + 1;
        case ftUnknown:
            throw EDatabaseError("Field '" + Name() + "' is of an unknown type");
        default:
            if (IsBlobType(DataType())) return kBlobParamSize;
            throw EDatabaseError("Field '" + Name() + "' is of an unsupported type");
    }
}

// The caller provides EngineSize() zeroed bytes at dest. Parts left unwritten, such as a text's
// closing zero or the address of an empty BLOB, count on that.
void TKORVELParam::WriteEngineValue(uint8_t* dest, std::vector<std::unique_ptr<uint8_t[]>>& blocks) const {
    const bool null = IsNull();
    if (PassedAsBlob()) {
        const std::string bytes = EngineText();
        // The length is written even for a null or empty BLOB, whose address then stays 0.
        PutU32(dest, static_cast<uint32_t>(bytes.size()));
        if (!bytes.empty()) {
            auto block = std::make_unique<uint8_t[]>(bytes.size());
            std::memcpy(block.get(), bytes.data(), bytes.size());
            // The address is that of the heap block, not of the owning pointer, so it stays valid
            // when the block moves into blocks and when that vector grows. The record may be used
            // only while blocks is alive.
            PutU64(dest + 4, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block.get())));
            blocks.push_back(std::move(block));
        }
        return;
    }
    // A null parameter's value bytes stay zero (the record is zero-filled).
    if (null) return;
    // Refuses a value the 16-bit field cannot hold: without the check, 70000 in an ftWord would be
    // stored as 4464.
    const auto integerIn = [&](int64_t low, int64_t high) {
        const int64_t value = Value().AsInt64();
        if (value < low || value > high) {
            throw EConvertError("Value " + std::to_string(value) + " of parameter '" + Name() +
                                "' is out of the range of type " + FieldTypeName(DataType()));
        }
        return value;
    };
    switch (DataType()) {
        case ftSmallint:
            PutI16(dest, static_cast<int16_t>(integerIn(INT16_MIN, INT16_MAX)));
            break;
        case ftWord:
            PutU16(dest, static_cast<uint16_t>(integerIn(0, UINT16_MAX)));
            break;
        case ftInteger:
        case ftAutoInc:
            PutI32(dest, Value().AsInteger());
            break;
        case ftBoolean:
            PutI16(dest, Value().AsBoolean() ? 1 : 0);
            break;
        case ftFloat:
        case ftCurrency:
            PutF64(dest, Value().AsDouble());
            break;
        case ftBCD: {
            const TBcd bcd = CurrencyToBcd(Value().AsCurrency(), kBcdScale);
            std::memcpy(dest, bcd.bytes.data(), bcd.bytes.size());
            break;
        }
        case ftDate:
            PutI32(dest, DateTimeToTimeStamp(Value().AsDateTime()).date);
            break;
        case ftTime:
            PutI32(dest, DateTimeToTimeStamp(Value().AsDateTime()).time);
            break;
        case ftDateTime:
            // Day number and milliseconds become one count: noon of day 2 is 2 × 86,400,000 +
            // 43,200,000 = 216,000,000.
            PutF64(dest, TimeStampToMSecs(DateTimeToTimeStamp(Value().AsDateTime())));
            break;
        case ftLargeint:
            PutI64(dest, Value().AsInt64());
            break;
        case ftBytes:
        case ftVarBytes: {
            if (!Value().IsArray()) break;
            const std::vector<uint8_t> bytes = Value().AsBytes();
            if (!bytes.empty()) std::memcpy(dest, bytes.data(), bytes.size());
            break;
        }
        // The text types and ftGuid arrive here; unsupported types have already been refused by
        // EngineSize, which the callers run first. Only the characters are copied, the closing
        // zero is already there.
        default: {
            const std::string text = EngineText();
            if (!text.empty()) std::memcpy(dest, text.data(), text.size());
            break;
        }
    }
}

// ---- Values from the engine ----

void TKORVELParam::Load(TFieldType type, const Variant& value) {
    SetDataType(type);
    StoreValue(value);
}

void TKORVELParam::LoadBlobBytes(const uint8_t* bytes, size_t size) {
    Load(ftBlob, Variant(std::string(reinterpret_cast<const char*>(bytes), size)));
}

void TKORVELParam::LoadValueBuffer(const uint8_t* buffer, size_t size) {
    const TFieldType type = DataType();
    // A buffer longer than the type's width is accepted and its extra bytes ignored; only a
    // shorter one is refused.
    const auto need = [&](size_t width) {
        if (size < width) {
            throw EDatabaseError("The value of '" + Name() + "' takes " + std::to_string(width) +
                                 " bytes, not " + std::to_string(size));
        }
    };
    // Stops at the first zero byte or at size, whichever comes first: six bytes "ab", zero, "xyz"
    // give "ab", and a text that fills the buffer needs no zero.
    const auto text = [&] {
        const auto* chars = reinterpret_cast<const char*>(buffer);
        return std::string(chars, strnlen(chars, size));
    };
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
        case ftMemo:
            Load(type, Variant(text()));
            return;
        case ftSmallint:
            need(2);
            Load(ftSmallint, Variant(GetI16(buffer)));
            return;
        case ftWord:
            need(2);
            Load(ftWord, Variant(GetU16(buffer)));
            return;
        case ftInteger:
        case ftAutoInc:
            need(4);
            Load(ftInteger, Variant(GetI32(buffer)));
            return;
        case ftBoolean:
            need(2);
            Load(ftBoolean, Variant(GetU16(buffer) != 0));
            return;
        case ftFloat:
            need(8);
            Load(ftFloat, Variant(GetF64(buffer)));
            return;
        case ftCurrency:
            need(8);
            Load(ftCurrency, Variant(Currency::FromDouble(GetF64(buffer))));
            return;
        case ftBCD: {
            need(TBcd::kSize);
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), buffer, TBcd::kSize);
            Currency value;
            try {
                value = BcdToCurrency(bcd);
            } catch (const EConvertError&) {
                value = Currency();  // a value that is no valid BCD reads as 0
            }
            Load(ftBCD, Variant(value));
            return;
        }
        case ftDate:
            need(4);
            Load(ftDate, Variant::FromDateTime(TimeStampToDateTime({GetI32(buffer), 0})));
            return;
        case ftTime:
            need(4);
            // The milliseconds are put on a fixed day because a variant date needs one: 43,200,000
            // gives noon of 1899-12-30.
            Load(ftTime, Variant::FromDateTime(TimeStampToDateTime({kDayNumber18991230, GetI32(buffer)})));
            return;
        case ftDateTime:
            need(8);
            // The float is rounded to a whole millisecond before it is split into day and time, so
            // a fraction cannot disturb the split.
            Load(ftDateTime,
                 Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(std::round(GetF64(buffer))))));
            return;
        case ftLargeint:
            need(8);
            Load(ftLargeint, Variant(GetI64(buffer)));
            return;
        case ftUnknown:
            throw EDatabaseError("Field '" + Name() + "' is of an unknown type");
        default:
            // Binary BLOB values keep every byte, zero bytes included.
            if (IsBlobType(type)) {
                LoadBlobBytes(buffer, size);
                return;
            }
            throw EDatabaseError("Field '" + Name() + "' is of an unsupported type");
    }
}

void TKORVELParam::SetEngineValue(const uint8_t* buffer, size_t size) {
    // Decided by the data type the parameter has now, so the type must be set before the call. A
    // long text that was typed ftString is not looked for behind an address.
    if (!IsBlobType(DataType())) {
        LoadValueBuffer(buffer, size);
        return;
    }
    if (size < kBlobParamSize) {
        throw EDatabaseError("The value of '" + Name() + "' takes " + std::to_string(kBlobParamSize) +
                             " bytes, not " + std::to_string(size));
    }
    const uint32_t length = GetU32(buffer);
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(GetU64(buffer + 4)));
    // A zero length or a null address reads as an empty value, not as null. The bytes are copied
    // into the parameter, so the engine's block need not outlive the call.
    LoadBlobBytes(bytes, length == 0 || bytes == nullptr ? 0 : length);
}

// ---- TKORVELParams ----

TKORVELParam& TKORVELParams::Items(int index) const {
    // Gives the shared state. Code that needs the item's own name, which may differ in letter case
    // from the reference's, takes Item(index) instead.
    return static_cast<TKORVELParam&>(Item(index)).Reference();
}

TKORVELParam* TKORVELParams::FindByName(std::string_view name) const {
    const int index = IndexOfName(name);
    // The first item of a name is its own reference parameter, so no further lookup is needed.
    return index < 0 ? nullptr : &static_cast<TKORVELParam&>(Item(index));
}

TKORVELParam& TKORVELParams::ByName(std::string_view name) const {
    TKORVELParam* param = FindByName(name);
    if (param == nullptr) Error("Parameter '" + std::string(name) + "' not found");
    return *param;
}

void TKORVELParams::CopyValuesByName(const TKORVELParams& other) {
    for (int i = 0; i < other.Count(); ++i) {
        const auto& source = static_cast<const TKORVELParam&>(other.Item(i));
        // Assign copies the name as well, so the target takes over the letter case of the source.
        // Items of this list without a counterpart keep their values.
        if (TKORVELParam* target = FindByName(source.Name())) target->Assign(source);
    }
}

bool TKORVELParams::SameAs(const TKORVELParams& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        const TKORVELParam& a = Items(i);
        const TKORVELParam& b = other.Items(i);
        // State is compared on the reference parameters but names on the items themselves, since
        // "Id" and "ID" share one reference.
        const auto& own = static_cast<const TKORVELParam&>(Item(i));
        const auto& their = static_cast<const TKORVELParam&>(other.Item(i));
        // The kind is compared before the value, so an integer 1 and a floating 1.0 count as
        // different.
        if (a.Value().VarType() != b.Value().VarType()) return false;
        if (!a.Value().IsEmpty() && !(a.Value() == b.Value())) return false;
        if (own.Name() != their.Name() || a.DataType() != b.DataType() || a.IsNull() != b.IsNull() ||
            a.Bound() != b.Bound()) {
            return false;
        }
    }
    return true;
}

std::string TKORVELParams::ExtractStatement(std::string_view text, TScanState& state, bool createParams) {
    if (!createParams) return ExtractStatementText(text, state, nullptr);
    std::vector<std::string> names;
    // The text is scanned before the list is cleared, so an error in the scan leaves the old
    // parameters in place.
    std::string statement = ExtractStatementText(text, state, &names);
    BeginUpdate();
    TOnExit endUpdate([this] { EndUpdate(); });
    Clear();
    // A name used by two markers gets two items, one for each "?", so positions match the
    // statement; both read the first one's value.
    for (std::string& name : names) Add().SetName(std::move(name));
    return statement;
}

TEngineParams TKORVELParams::BuildEngineParams() const {
    TEngineParams result;
    const int count = Count();
    // An empty list gives an empty result, whose Descriptors() and Record() are null.
    if (count == 0) return result;
    if (count > kMaxEngineParams) {
        Error("Too many parameters (" + std::to_string(count) + "); a statement takes at most " +
              std::to_string(kMaxEngineParams));
    }
    // Types first, then the record size, summed wide so that an oversized list is refused rather than
    // wrapped: the record's offsets are 16-bit.
    std::vector<int> sizes(static_cast<size_t>(count));
    int64_t recordSize = 0;
    for (int i = 0; i < count; ++i) {
        const TKORVELParam& param = Items(i);
        if (param.EngineType() == 0)
            Error("No parameter type for parameter '" + static_cast<const TKORVELParam&>(Item(i)).Name() +
                  "'");
        sizes[static_cast<size_t>(i)] = param.EngineSize();
        // One byte more than the value for the presence mark. An ftInteger and the text "ab" need
        // (4 + 1) + (3 + 1) = 9 bytes, at offsets 0 and 5.
        recordSize += sizes[static_cast<size_t>(i)] + 1;
    }
    if (recordSize > kMaxEngineParamRecordSize) {
        Error("Parameter values too large (" + std::to_string(recordSize) + " bytes); at most " +
              std::to_string(kMaxEngineParamRecordSize) + " bytes");
    }
    // Sized once and zeroed: the value writers count on the zeros, and the pointers taken into the
    // record below need it not to be reallocated.
    result.record.assign(static_cast<size_t>(recordSize), 0);
    result.descriptors.resize(static_cast<size_t>(count));
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const TKORVELParam& param = Items(i);
        const int size = sizes[static_cast<size_t>(i)];
        TFieldDescriptorBlock& descriptor = result.descriptors[static_cast<size_t>(i)];
        descriptor.SetNumber(static_cast<int16_t>(i + 1));
        // The item's own name, not the reference's, while type and value come from the reference.
        descriptor.SetName(static_cast<const TKORVELParam&>(Item(i)).Name());
        const uint8_t type = param.EngineType();
        const uint8_t subtype = param.EngineSubType();
        descriptor.SetType(type);
        descriptor.SetSubtype(subtype);
        descriptor.SetPhysicalSize(static_cast<uint16_t>(size));
        if (type == kEngineBcd) descriptor.SetScale(kBcdScale);
        descriptor.SetOffset(static_cast<uint16_t>(offset));
        uint8_t* at = result.record.data() + offset;
        // The byte at the slot's start is the presence mark, so the value begins one further.
        param.WriteEngineValue(at + 1, result.blobBlocks);
        bool present = !param.IsNull();
        if (present && type == kEngineString && subtype != kSubtypeFixedChar) {
            // Trailing blanks are cut in the record; what is left empty binds as NULL.
            int length = size - 1;
            while (length > 0 && at[length] == ' ') at[length--] = 0;
            present = length > 0;
        }
        at[0] = present ? 1 : 0;
        offset += static_cast<size_t>(size) + 1;
    }
    return result;
}

void TKORVELParams::LoadEngineArguments(std::span<const std::vector<uint8_t>> descriptors,
                                        std::span<const uint8_t> record) {
    // The list is cleared before the descriptors are checked, so an error part-way leaves the
    // arguments read up to then.
    BeginUpdate();
    TOnExit endUpdate([this] { EndUpdate(); });
    Clear();
    for (const std::vector<uint8_t>& bytes : descriptors) {
        if (bytes.size() != kFieldDescriptorSize) {
            Error("An argument descriptor of " + std::to_string(bytes.size()) + " bytes, not " +
                  std::to_string(kFieldDescriptorSize));
        }
        TFieldDescriptorBlock descriptor;
        std::memcpy(descriptor.bytes.data(), bytes.data(), kFieldDescriptorSize);
        const size_t offset = descriptor.Offset();
        const size_t size = descriptor.PhysicalSize();
        // Presence byte and value must both lie within the record: offset 5 with size 4 needs at
        // least 10 bytes. The sum is made in size_t, so 16-bit values cannot wrap.
        if (offset + 1 + size > record.size()) {
            Error("The argument '" + descriptor.Name() + "' lies outside its record of " +
                  std::to_string(record.size()) + " bytes");
        }
        TKORVELParam& param = Add();
        param.SetName(descriptor.Name());
        const uint8_t type = descriptor.Type();
        uint8_t subtype = descriptor.Subtype();
        if (type != kEngineString &&
            (subtype == kSubtypeFixedChar || subtype == kSubtypeWideString || subtype == kSubtypeGuid)) {
            subtype = 0;
        }
        // Must precede SetEngineValue, which chooses the decoding by the parameter's data type.
        param.SetDataType(EngineToFieldType(type, subtype));
        if (record[offset] != 0) {
            param.SetEngineValue(record.data() + offset + 1, size);
        } else {
            param.MakeNull();
        }
    }
}

// ---- The stored form ----

namespace {

void WriteU32(TStream& stream, uint32_t value) {
    uint8_t bytes[4];
    PutU32(bytes, value);
    stream.WriteBuffer(bytes, sizeof bytes);
}

// Reads from a stream that must hold what the stored form says it holds.
class TDataReader {
public:
    explicit TDataReader(TStream& stream) : stream_(stream) {}
    // A read of nothing leaves the stream alone; one that comes back short counts as damaged data.
    void Read(void* buffer, size_t count) {
        if (count > 0 && stream_.Read(buffer, count) != count) Invalid();
    }
    uint8_t Byte() {
        uint8_t value = 0;
        Read(&value, 1);
        return value;
    }
    uint32_t U32() {
        uint8_t bytes[4];
        Read(bytes, sizeof bytes);
        return GetU32(bytes);
    }
    // A length that the rest of the stream cannot hold is refused before anything is allocated.
    std::string Bytes(uint32_t count) {
        // Compared as 64-bit numbers: a damaged length of 4,000,000,000 in a short stream ends
        // here rather than in a huge allocation.
        if (static_cast<int64_t>(count) > stream_.Size() - stream_.Position()) Invalid();
        std::string bytes(count, '\0');
        Read(bytes.data(), count);
        return bytes;
    }
    [[noreturn]] static void Invalid() { DatabaseError("Invalid parameter data"); }

private:
    TStream& stream_;
};

}  // namespace

void TKORVELParams::WriteData(TStream& stream) const {
    WriteU32(stream, static_cast<uint32_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        const TKORVELParam& param = Items(i);
        WriteU32(stream, static_cast<uint32_t>(param.Name().size()));
        stream.WriteBuffer(param.Name().data(), param.Name().size());
        const TFieldType type = param.DataType();
        const uint8_t typeByte = static_cast<uint8_t>(type);
        stream.WriteBuffer(&typeByte, 1);
        // An untyped parameter has neither size nor value in the stream; its two marks follow the
        // type byte directly, and ReadData skips the same parts.
        if (type != ftUnknown) {
            std::string value;
            // BLOBs and texts are written out here because the engine form would hold only a
            // memory address for a BLOB or a long text, which means nothing once stored.
            if (IsBlobType(type)) {
                if (!param.IsNull()) value = param.Value().AsString();
            } else if (IsTextType(type) || type == ftGuid) {
                // The whole text, however long, and its zero byte.
                value = (param.IsNull() ? std::string() : param.Value().AsString()) + '\0';
            } else {
                value.assign(static_cast<size_t>(param.EngineSize()), '\0');
                // Only demanded by the signature: the types that would add a block are handled
                // above, so it stays empty.
                std::vector<std::unique_ptr<uint8_t[]>> blocks;
                param.WriteEngineValue(reinterpret_cast<uint8_t*>(value.data()), blocks);
            }
            WriteU32(stream, static_cast<uint32_t>(value.size()));
            stream.WriteBuffer(value.data(), value.size());
        }
        // The null mark is needed beside the value: a null ftInteger is stored as four zero bytes,
        // just like the number 0.
        const uint8_t marks[2] = {static_cast<uint8_t>(param.IsNull() ? 1 : 0),
                                  static_cast<uint8_t>(param.Bound() ? 1 : 0)};
        stream.WriteBuffer(marks, sizeof marks);
    }
}

void TKORVELParams::ReadData(TStream& stream, bool keepBlobTypes) {
    TDataReader reader(stream);
    // Read into a list of its own, so that a stream that fails part-way leaves this one as it was.
    TKORVELParams read(ownerName_);
    const uint32_t count = reader.U32();
    for (uint32_t i = 0; i < count; ++i) {
        TKORVELParam& param = read.Add();
        // Named before it is filled, so an item that repeats a name writes into the first one, as
        // it did when its shared state was stored.
        param.SetName(reader.Bytes(reader.U32()));
        const auto type = static_cast<TFieldType>(reader.Byte());
        // Checked before the ordinal is used as a type: ftFMTBcd is the last one accepted.
        if (type > ftFMTBcd) TDataReader::Invalid();
        param.SetDataType(type);
        if (type != ftUnknown) {
            const std::string value = reader.Bytes(reader.U32());
            const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
            // Byte arrays are restored here directly, since LoadValueBuffer refuses these types.
            if (keepBlobTypes && (type == ftBytes || type == ftVarBytes)) {
                param.Load(type, Variant::FromBytes(std::vector<uint8_t>(bytes, bytes + value.size())));
            } else if (!IsBlobType(type)) {
                param.LoadValueBuffer(bytes, value.size());
            } else if (keepBlobTypes) {
                // Keeps the stored BLOB type, so a memo stays a memo; LoadBlobBytes below would
                // make it ftBlob.
                param.Load(type, Variant(value));
            } else {
                param.LoadBlobBytes(bytes, value.size());
            }
        }
        // The marks are applied after the value because loading has set the parameter to bound and
        // not null. The value of a null parameter, only zeros or empty, is dropped here.
        if (reader.Byte() != 0) param.MakeNull();
        param.SetBound(reader.Byte() != 0);
    }
    // From here on the stream has been read completely; the update bracket makes the replacement
    // one change for the list.
    BeginUpdate();
    TOnExit endUpdate([this] { EndUpdate(); });
    Assign(read);
}

void TKORVELParams::Error(const std::string& message) const {
    throw EDatabaseError(ownerName_.empty() ? message : ownerName_ + ": " + message);
}

}  // namespace korvel::components
