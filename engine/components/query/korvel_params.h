// The parameter list of a query: named parameters with a field type, a value (a variant), a null
// state and a bound mark, and their conversion into what the SQL statement binds to its "?" markers.
//
// Parameters of one name behave as one: a parameter's reference parameter is the first parameter of
// its list with the same name (without regard to case), or itself when it has no name or no list,
// and the data type, value, null state and bound mark are always read from and written to it. Items(i)
// returns the reference parameter of the i-th item.
//
// The engine form (BuildEngineParams) is one 768-byte field descriptor per parameter (number, name,
// type, subtype, value size at 169, scale at 171, record offset at 172) and one value record: at each
// parameter's offset a byte (1 present, 0 NULL) followed by the value in the engine's layout:
//   ftSmallint, ftWord        16-bit integer            ftInteger, ftAutoInc   32-bit integer
//   ftBoolean                 16-bit 1 or 0             ftFloat, ftCurrency    64-bit float
//   ftBCD                     34-byte BCD, precision 32, 4 decimals
//   ftDate                    32-bit day number         ftTime                 32-bit ms since midnight
//   ftDateTime                64-bit float: day × 86,400,000 + ms
//   ftLargeint                64-bit integer            ftBytes, ftVarBytes    the bytes
//   ftString, ftFixedChar, ftWideString, ftGuid         the text and a zero byte
//   ftBlob to ftTypedBinary, and texts over 512 characters (as a memo): a BLOB, u32 length and the
//                             u64 address of a block holding the bytes (12 value bytes)
// A string parameter that is empty or all blanks after its trailing blanks are cut binds as NULL; a
// fixed-length one keeps its blanks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/query/statement_splitter.h"
#include "engine/storage/formats/data_file.h"
#include "platform/data/collection.h"
#include "platform/data/field_types.h"
#include "platform/data/variant.h"

namespace platform {
class TField;
class TStream;
class TStringList;
}  // namespace platform

namespace korvel::components {

class TKORVELParams;
class TKORVELTable;
class TKORVELQuery;

// At most this many parameters, and value records below 65,536 bytes, reach the engine.
constexpr int kMaxEngineParams = 1024;
constexpr int kMaxEngineParamRecordSize = 65535;
// Texts longer than this go to the engine as a memo BLOB.
constexpr size_t kMaxParamStringLength = 512;
// Value bytes of a BLOB parameter: u32 length and u64 address.
constexpr int kBlobParamSize = 12;

class TKORVELParam : public platform::TNamedItem {
public:
    TKORVELParam() = default;

    // ---- State, all on the reference parameter ----
    platform::TFieldType DataType() const { return Reference().dataType_; }
    // Stores the type and clears the value (Unassigned, null).
    void SetDataType(platform::TFieldType type);
    const platform::Variant& Value() const { return Reference().value_; }
    // Bound := the value is not Unassigned; null := Unassigned or Null; while the data type is
    // ftUnknown it is taken from the variant's kind (byte and int16 ftSmallint, uint16 ftWord, 32-bit
    // ftInteger, int64 ftLargeint, single and double ftFloat, currency ftBCD, date ftDateTime, text
    // ftString, boolean ftBoolean, anything else ftUnknown).
    void SetValue(const platform::Variant& value);
    // The null flag is set or the value is Null or Unassigned.
    bool IsNull() const;
    // Set when the program gave the value, so that a master dataset does not replace it.
    bool Bound() const { return Reference().bound_; }
    void SetBound(bool bound) { Reference().bound_ = bound; }
    // Null flag set, value Unassigned.
    void MakeNull();

    // ---- Typed setters: the data type, then the value ----
    void SetAsBoolean(bool value);
    void SetAsFloat(double value);
    void SetAsCurrency(platform::Currency value);
    void SetAsBCD(platform::Currency value);
    void SetAsInteger(int32_t value);
    void SetAsLargeInt(int64_t value);
    void SetAsWord(uint16_t value);
    void SetAsSmallInt(int16_t value);
    void SetAsDate(platform::TDateTime value);
    void SetAsTime(platform::TDateTime value);
    void SetAsDateTime(platform::TDateTime value);
    void SetAsMemo(std::string value);
    // A text of bytes.
    void SetAsBlob(std::string value);

    // ---- Typed getters: 0, 0.0, False or "" when null; conversion errors of the variant pass on ----
    bool AsBoolean() const;
    double AsFloat() const;
    platform::Currency AsCurrency() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    platform::TDateTime AsDateTime() const;
    // "True" or "False" for ftBoolean, the value's text otherwise.
    std::string AsString() const;

    // A TKORVELParam: its data type, value (or null), bound mark and name. Anything else is refused.
    void Assign(const platform::TCollectionItem& source) override;
    // Data type ftMemo, the lines' text as the value.
    void AssignStrings(const platform::TStringList& lines);
    // The field's value := this value (null for a null parameter).
    void AssignTo(platform::TField& field) const;
    // Data type ftBlob, the dataset's binary table stream (its SaveToStream) as the value. The
    // dataset's refusals (a closed query, a table that does not open) pass on; the parameter then
    // stays as it was.
    void Assign(TKORVELTable& table);
    void Assign(TKORVELQuery& query);
    // The value's bytes are loaded into the dataset as a binary table stream (its LoadFromStream): its
    // records become new records of the dataset's table. A value that is no such stream is refused
    // by the engine as the stream load refuses it.
    void AssignTo(TKORVELTable& table) const;
    void AssignTo(TKORVELQuery& query) const;
    // Data type := blobType, then the value := the stream's whole content, read from position 0.
    void ReadFromStream(platform::TStream& stream, platform::TFieldType blobType);
    // The stream becomes the value's text: written from position 0, any longer old content cut.
    void WriteToStream(platform::TStream& stream) const;
    // TakeFieldValue with the field's value, then the field's name.
    void TakeField(const platform::TField& field);
    // Data type: ftFixedChar for a fixed-length text field, ftString for a memo field of Size above
    // 512, else the field's type (which clears the value); then the value (null for Null); bound.
    void TakeFieldValue(const platform::TField& field, const platform::Variant& value);

    // ---- Engine form ----
    // Engine type and subtype by the field-type mapping; BLOB types (ftBlob to ftTypedBinary) always
    // type 3, texts over 512 characters type 3 subtype 22 (memo). 0 for types the engine lacks.
    uint8_t EngineType() const;
    uint8_t EngineSubType() const;
    // Bytes of the value in the record (without the null byte). Raises EDatabaseError "Field '%s' is
    // of an unknown type" for ftUnknown and "Field '%s' is of an unsupported type" for ftCursor,
    // ftADT to ftIDispatch, ftTimeStamp and ftFMTBcd.
    int EngineSize() const;

    // ---- Values from the engine (the arguments of a custom-function call) ----
    // Data type ftBlob, the bytes as the value's text.
    void LoadBlobBytes(const uint8_t* bytes, size_t size);
    // Reads the value of the parameter's data type from the engine's layout in the size bytes at
    // buffer: texts up to their zero byte (type kept), 16-, 32- and 64-bit integers (ftAutoInc becomes
    // ftInteger), a 16-bit boolean, doubles (a currency's rounded to ten-thousandths), a BCD as
    // currency (0 when it is no valid BCD), a day number as a date, milliseconds as a time of
    // 1899-12-30, a millisecond timestamp, and for ftMemo a text and for the other BLOB types the bytes
    // as ftBlob. Raises "Field '%s' is of an unknown type" for ftUnknown and "... unsupported type" for
    // the byte types and the types the engine lacks, and EDatabaseError when the value does not fit in
    // size bytes.
    void LoadValueBuffer(const uint8_t* buffer, size_t size);
    // For data types ftBlob to ftTypedBinary the buffer holds a u32 length and the u64 address of the
    // bytes (LoadBlobBytes); otherwise LoadValueBuffer.
    void SetEngineValue(const uint8_t* buffer, size_t size);

protected:
    const char* ClassName() const override { return "TKORVELParam"; }

private:
    friend class TKORVELParams;
    TKORVELParam& Reference() const;
    void StoreValue(const platform::Variant& value);
    void Load(platform::TFieldType type, const platform::Variant& value);
    // The value as text for the engine's text and BLOB forms.
    std::string EngineText() const;
    bool PassedAsBlob() const;
    // Writes EngineSize() bytes at dest; a BLOB's bytes go to a new block appended to blocks.
    void WriteEngineValue(uint8_t* dest, std::vector<std::unique_ptr<uint8_t[]>>& blocks) const;

    platform::TFieldType dataType_ = platform::ftUnknown;
    platform::Variant value_;
    bool null_ = true;
    bool bound_ = false;
};

// What a statement's Execute takes: the descriptors, the value record and the BLOB blocks the record
// points at, freed together.
struct TEngineParams {
    std::vector<TFieldDescriptorBlock> descriptors;
    std::vector<uint8_t> record;
    std::vector<std::unique_ptr<uint8_t[]>> blobBlocks;

    uint16_t Count() const { return static_cast<uint16_t>(descriptors.size()); }
    const TFieldDescriptorBlock* Descriptors() const {
        return descriptors.empty() ? nullptr : descriptors.data();
    }
    const uint8_t* Record() const { return record.empty() ? nullptr : record.data(); }
};

class TKORVELParams : public platform::TOwnedCollection<TKORVELParam> {
public:
    // ownerName prefixes the messages of errors that name the list ("Query1: Parameter 'x' not found").
    explicit TKORVELParams(std::string ownerName = {}) : ownerName_(std::move(ownerName)) {}

    const std::string& OwnerName() const { return ownerName_; }
    void SetOwnerName(std::string name) { ownerName_ = std::move(name); }

    // The reference parameter of the i-th item.
    TKORVELParam& Items(int index) const;
    // The first item of the name (case-insensitive), or null.
    TKORVELParam* FindByName(std::string_view name) const;
    // Raises EDatabaseError "Parameter '%s' not found".
    TKORVELParam& ByName(std::string_view name) const;
    // For each parameter of other, in order, the parameter of this list of the same name, when there
    // is one, is assigned from it.
    void CopyValuesByName(const TKORVELParams& other);
    // Same count and, pair by pair, the same variant kind and value (Unassigned counts as equal), name
    // (case-sensitive), data type, null state and bound mark.
    bool SameAs(const TKORVELParams& other) const;

    // Takes the statement at the scan position (statement_splitter.h) and returns its text with "?"
    // for each marker. With createParams the list is cleared first and gets one parameter (ftUnknown,
    // null) per named marker in order of appearance; without, the list is not touched.
    std::string ExtractStatement(std::string_view text, TScanState& state, bool createParams);

    // The engine form of the list. Raises EDatabaseError for more than 1024 parameters or a record of
    // 65,536 bytes or more (before anything is built), "No parameter type for parameter '%s'" for a
    // parameter without an engine type, and the size and conversion errors of the values; nothing
    // built survives a failure.
    TEngineParams BuildEngineParams() const;

    // Replaces the list with one parameter per argument of a custom-function call: named after its
    // descriptor (768 bytes each), typed by the engine type and subtype (the subtypes of fixed, wide
    // and GUID texts refine only the text type), valued from the record (SetEngineValue), or null when
    // the argument's byte in the record is 0. Raises EDatabaseError for a descriptor of another size or
    // one whose value lies outside the record.
    void LoadEngineArguments(std::span<const std::vector<uint8_t>> descriptors,
                             std::span<const uint8_t> record);

    // ---- The stored form of the list ----
    // Little-endian: u32 count; per parameter a u32 name length and the name, the data type's ordinal
    // byte and, unless that is ftUnknown, a u32 value size and the value (texts: the whole text and a
    // zero byte; BLOB types: the bytes; the others: the engine's record layout, zeros when null);
    // then a null byte (1 null) and the bound byte.
    void WriteData(platform::TStream& stream) const;
    // Replaces the list with the stored one read from the stream's position. keepBlobTypes false
    // reads the older stored form, whose BLOB values, memos included, come back as ftBlob, and which
    // has no byte-array values ("Field '%s' is of an unsupported type"). Raises
    // EDatabaseError "Invalid parameter data" for a stream that ends early, a size beyond its end or
    // an unknown type ordinal, and the value errors of LoadValueBuffer; the list stays as it was then.
    void ReadData(platform::TStream& stream, bool keepBlobTypes = true);

private:
    [[noreturn]] void Error(const std::string& message) const;

    std::string ownerName_;
};

}  // namespace korvel::components
