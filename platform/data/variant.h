// Variant: one value of any of the kinds fields, parameters and searches
// exchange, with its kind and the conversions between kinds. The kind codes
// are fixed (they are the codes variant kinds have on the platform the design
// assumed): never renumber. Strings are engine text (Windows-1252).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/currency.h"
#include "platform/data/date_time.h"

namespace platform {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;  // unassigned
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;  // int16
constexpr TVarType varInteger = 0x0003;   // int32
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;  // TDateTime
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;   // element kind of a variant array
constexpr TVarType varShortInt = 0x0010;  // int8
constexpr TVarType varByte = 0x0011;      // uint8
constexpr TVarType varWord = 0x0012;      // uint16
constexpr TVarType varLongWord = 0x0013;  // uint32
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;
constexpr TVarType varArray = 0x2000;  // flag: an array of the kind in the low bits
constexpr TVarType varTypeMask = 0x0FFF;

// Whether the kind is one of the integer kinds (signed or not, 8 to 64 bits); a boolean is not.
constexpr bool IsIntegerKind(TVarType type) {
    return type == varSmallint || type == varInteger || type == varShortInt || type == varByte ||
           type == varWord || type == varLongWord || type == varInt64;
}

// The kind's name as conversion errors show it: "Null", "Integer", "String", "Array of Byte", ...
std::string VarTypeName(TVarType type);

class Variant {
public:
    Variant() = default;  // empty
    static Variant Null();
    Variant(bool value);
    Variant(int8_t value);
    Variant(uint8_t value);
    Variant(int16_t value);
    Variant(uint16_t value);
    Variant(int32_t value);
    Variant(uint32_t value);
    Variant(int64_t value);
    Variant(float value);
    Variant(double value);
    Variant(Currency value);
    Variant(std::string value);
    Variant(std::string_view value) : Variant(std::string(value)) {}
    Variant(const char* value) : Variant(std::string(value)) {}
    static Variant FromDateTime(TDateTime value);
    static Variant FromBytes(std::vector<uint8_t> bytes);
    // A variant array (kind varArray | varVariant) of the items, low bound 0.
    static Variant ArrayOf(std::vector<Variant> items);

    TVarType VarType() const { return type_; }
    bool IsEmpty() const { return type_ == varEmpty; }
    bool IsNull() const { return type_ == varNull; }
    bool IsArray() const { return (type_ & varArray) != 0; }
    // Empty or null: no value.
    bool IsClear() const { return type_ == varEmpty || type_ == varNull; }

    // Conversions. An empty variant reads as 0, "" or False; a null one, an array, or a value that
    // does not fit raises EVariantError; a text that does not read as the kind raises EConvertError.
    // Floating point to an integer rounds half to even; True is 1.
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    bool AsBoolean() const;
    std::string AsString() const;
    TDateTime AsDateTime() const;
    // The bytes of a byte array or the characters of a text; EVariantError otherwise.
    std::vector<uint8_t> AsBytes() const;

    // Items of a variant array; EVariantError for any other kind or an index outside.
    size_t ArrayCount() const;
    const Variant& operator[](size_t index) const;

    // Same kind class and value: numbers by value, texts byte for byte, arrays item by item;
    // empty equals empty, null equals null.
    bool operator==(const Variant& other) const;

private:
    [[noreturn]] void CannotConvert(TVarType to) const;
    bool IsNumeric() const;

    TVarType type_ = varEmpty;
    int64_t int_ = 0;    // integer kinds and boolean
    double double_ = 0;  // single, double, date
    Currency currency_;
    std::string string_;
    std::vector<uint8_t> bytes_;
    std::vector<Variant> items_;
};

}  // namespace platform
