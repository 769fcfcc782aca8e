/*
 * Stores one value with its kind code and converts it on request. The kind decides which member
 * holds the value: integers and booleans share int_, floating point and dates share double_, and
 * currency, text, byte arrays and variant arrays have a member each. The conversions switch on the
 * kind and end in CannotConvert when it has no reading as the target. Reading never changes the
 * stored value or its kind. Text is parsed again at each numeric or date conversion.
 */
#include "platform/data/variant.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/base/exceptions.h"
#include "platform/data/number_text.h"
#include "platform/text/ascii_text.h"

namespace platform {

std::string VarTypeName(TVarType type) {
    // The mask drops the array flag, so the recursion ends after one step: 0x2011 becomes 0x0011
    // and gives "Array of Byte".
    if ((type & varArray) != 0) return "Array of " + VarTypeName(static_cast<TVarType>(type & varTypeMask));
    switch (type) {
        case varEmpty:
            return "Empty";
        case varNull:
            return "Null";
        case varSmallint:
            return "Smallint";
        case varInteger:
            return "Integer";
        case varSingle:
            return "Single";
        case varDouble:
            return "Double";
        case varCurrency:
            return "Currency";
        case varDate:
            return "Date";
        case varBoolean:
            return "Boolean";
        case varVariant:
            return "Variant";
        case varShortInt:
            return "ShortInt";
        case varByte:
            return "Byte";
        case varWord:
            return "Word";
        case varLongWord:
            return "LongWord";
        case varInt64:
            return "Int64";
        case varString:
            return "String";
        default:
            return "Unknown";
    }
}

Variant Variant::Null() {
    Variant v;
    v.type_ = varNull;
    return v;
}

Variant::Variant(bool value) : type_(varBoolean), int_(value ? 1 : 0) {}
Variant::Variant(int8_t value) : type_(varShortInt), int_(value) {}
Variant::Variant(uint8_t value) : type_(varByte), int_(value) {}
Variant::Variant(int16_t value) : type_(varSmallint), int_(value) {}
Variant::Variant(uint16_t value) : type_(varWord), int_(value) {}
Variant::Variant(int32_t value) : type_(varInteger), int_(value) {}
// int_ is 64 bits wide and signed, so the highest LongWord, 4294967295, stays positive in it.
Variant::Variant(uint32_t value) : type_(varLongWord), int_(value) {}
Variant::Variant(int64_t value) : type_(varInt64), int_(value) {}
// Widening keeps the float's exact value, not its short decimal form: 0.1f reads as
// "0.100000001490116" from AsString.
Variant::Variant(float value) : type_(varSingle), double_(value) {}
Variant::Variant(double value) : type_(varDouble), double_(value) {}
Variant::Variant(Currency value) : type_(varCurrency), currency_(value) {}
Variant::Variant(std::string value) : type_(varString), string_(std::move(value)) {}

Variant Variant::FromDateTime(TDateTime value) {
    // The constructor puts the number in double_, where the conversions look for a date; only the
    // kind is changed afterwards.
    Variant v(value);
    v.type_ = varDate;
    return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
    Variant v;
    v.type_ = varArray | varByte;
    v.bytes_ = std::move(bytes);
    return v;
}

Variant Variant::ArrayOf(std::vector<Variant> items) {
    Variant v;
    v.type_ = varArray | varVariant;
    v.items_ = std::move(items);
    return v;
}

// Being noreturn, it can end a branch of a conversion that must otherwise return a value.
void Variant::CannotConvert(TVarType to) const {
    throw EVariantError("Could not convert variant of type (" + VarTypeName(type_) + ") into type (" +
                        VarTypeName(to) + ")");
}

// Covers currency and floating point too, but AsDouble, AsCurrency, AsBoolean and AsString handle
// those kinds before they ask. In their default branches a true answer therefore means that the
// value is in int_.
bool Variant::IsNumeric() const {
    if (IsIntegerKind(type_)) return true;
    switch (type_) {
        case varBoolean:
        case varSingle:
        case varDouble:
        case varDate:
        case varCurrency:
            return true;
        default:
            return false;
    }
}

int64_t Variant::AsInt64() const {
    if (IsIntegerKind(type_)) return int_;
    switch (type_) {
        case varEmpty:
            return 0;
        case varBoolean:
            return int_;
        case varSingle:
        case varDouble:
        case varDate: {
            // The bound is 2^63. Casting a NaN, an infinity or a number beyond the int64 range
            // would be undefined, so the check must come before the cast.
            if (!std::isfinite(double_) || std::fabs(double_) >= 9.2233720368547758e18)
                CannotConvert(varInt64);
            // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2
            // and 3.5 gives 4.
            return static_cast<int64_t>(std::nearbyint(double_));
        }
        case varCurrency: {
            // Half to even on the ten-thousandths.
            const int64_t units = currency_.Units();
            // Division truncates toward zero and the remainder takes the sign of units, so the
            // rounding below works on its absolute value. For 2.5 (25000 units) q is 2, twice
            // equals kUnit and q is even, so the result stays 2; for -3.5 q is -3, which is odd,
            // and becomes -4.
            int64_t q = units / Currency::kUnit;
            const int64_t r = units % Currency::kUnit;
            const int64_t twice = (r < 0 ? -r : r) * 2;
            // The direction comes from units because q has lost the sign when it is 0: -0.6 must
            // become -1.
            if (twice > Currency::kUnit || (twice == Currency::kUnit && q % 2 != 0)) q += units < 0 ? -1 : 1;
            return q;
        }
        case varString:
            return StrToInt64(string_);
        default:
            CannotConvert(varInt64);
    }
}

int32_t Variant::AsInteger() const {
    // Refused here so that the error names Integer; AsInt64 would name Int64.
    if (type_ == varNull || IsArray()) CannotConvert(varInteger);
    // Text goes through StrToInt, so a number in it outside int32 raises EConvertError, while the
    // range check below raises EVariantError for the other kinds.
    const int64_t value = type_ == varString ? StrToInt(string_) : AsInt64();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        CannotConvert(varInteger);
    }
    return static_cast<int32_t>(value);
}

double Variant::AsDouble() const {
    switch (type_) {
        case varEmpty:
            return 0;
        case varSingle:
        case varDouble:
        case varDate:
            return double_;
        case varCurrency:
            return currency_.ToDouble();
        case varString:
            return StrToFloat(string_);
        default:
            // Integers beyond 2^53 may be rounded to the nearest double.
            if (IsNumeric()) return static_cast<double>(int_);
            CannotConvert(varDouble);
    }
}

Currency Variant::AsCurrency() const {
    switch (type_) {
        case varEmpty:
            return Currency();
        case varCurrency:
            return currency_;
        case varSingle:
        case varDouble:
        case varDate:
            return Currency::FromDouble(double_);
        case varString:
            return Currency::FromString(string_);
        default:
            if (IsNumeric()) {
                // Checked by division before the multiplication below, which could otherwise
                // overflow int64.
                if (int_ > std::numeric_limits<int64_t>::max() / Currency::kUnit ||
                    int_ < std::numeric_limits<int64_t>::min() / Currency::kUnit) {
                    CannotConvert(varCurrency);
                }
                return Currency::FromUnits(int_ * Currency::kUnit);
            }
            CannotConvert(varCurrency);
    }
}

bool Variant::AsBoolean() const {
    switch (type_) {
        case varEmpty:
            return false;
        case varSingle:
        case varDouble:
        case varDate:
            return double_ != 0;
        case varCurrency:
            return currency_.Units() != 0;
        case varString: {
            const std::string_view s = TrimBlanks(string_);
            // The two words are tried before a number, so "true" and "2" both give True, and "0"
            // gives False.
            if (EqualsIgnoringAsciiCase(s, "True")) return true;
            if (EqualsIgnoringAsciiCase(s, "False")) return false;
            try {
                return StrToFloat(s) != 0;
            } catch (const EConvertError&) {
                // Replaces StrToFloat's message, which would speak of a floating point value, and
                // quotes the text untrimmed.
                throw EConvertError("'" + string_ + "' is not a valid boolean value");
            }
        }
        default:
            if (IsNumeric()) return int_ != 0;
            CannotConvert(varBoolean);
    }
}

std::string Variant::AsString() const {
    switch (type_) {
        case varEmpty:
            return "";
        case varString:
            return string_;
        // Must stand before the default branch: a boolean is numeric as well and would come out as
        // "1" or "0" there.
        case varBoolean:
            return int_ != 0 ? "True" : "False";
        case varSingle:
        case varDouble:
            return FloatToStr(double_);
        case varDate:
            return DateTimeToStr(DateTimeToTimeStamp(double_));
        case varCurrency:
            return currency_.ToString();
        case varArray | varByte:
            // The bytes become the characters unchanged, and AsBytes turns them back into the same
            // bytes.
            return std::string(bytes_.begin(), bytes_.end());
        default:
            if (IsNumeric()) return std::to_string(int_);
            CannotConvert(varString);
    }
}

TDateTime Variant::AsDateTime() const {
    switch (type_) {
        case varString: {
            const std::string_view s = TrimBlanks(string_);
            // A date and time, a date alone, or a time alone (on day 0).
            try {
                // A failure here is not final: the empty handler lets the text be tried again as a
                // time alone.
                return TimeStampToDateTime(StrToDateTime(s));
            } catch (const EConvertError&) {
            }
            try {
                return TimeStampToDateTime({kDayNumber18991230, StrToTime(s)});
            } catch (const EConvertError&) {
                throw EConvertError("'" + string_ + "' is not a valid date and time");
            }
        }
        // Listed so that the error names Date; AsDouble would name Double.
        case varNull:
        case varArray | varByte:
        case varArray | varVariant:
            CannotConvert(varDate);
        default:
            // Numbers count as the date's own double value, and an empty variant gives 0.
            return AsDouble();
    }
}

std::vector<uint8_t> Variant::AsBytes() const {
    if (type_ == (varArray | varByte)) return bytes_;
    if (type_ == varString) return std::vector<uint8_t>(string_.begin(), string_.end());
    CannotConvert(varArray | varByte);
}

size_t Variant::ArrayCount() const {
    // A byte array is refused as well; its content is reached through AsBytes.
    if (type_ != (varArray | varVariant)) CannotConvert(varArray | varVariant);
    return items_.size();
}

const Variant& Variant::operator[](size_t index) const {
    if (type_ != (varArray | varVariant)) CannotConvert(varArray | varVariant);
    if (index >= items_.size()) throw EVariantError("Variant array index out of bounds");
    return items_[index];
}

bool Variant::operator==(const Variant& other) const {
    // Empty and null differ from each other, and neither equals 0 or an empty text.
    if (IsClear() || other.IsClear()) return type_ == other.type_;
    if (IsArray() || other.IsArray()) {
        // With equal kinds the vector that the kind does not use is empty on both sides, so
        // comparing both is enough for either kind of array.
        return type_ == other.type_ && bytes_ == other.bytes_ && items_ == other.items_;
    }
    if (type_ == varString || other.type_ == varString) {
        // Text is never converted for a comparison: "1" does not equal the number 1.
        return type_ == other.type_ && string_ == other.string_;
    }
    if (type_ == varCurrency || other.type_ == varCurrency) {
        // Currency against currency, an integer or a boolean is compared in currency units,
        // without rounding through a double. Against a floating point kind or a date it falls
        // through to the comparison as doubles.
        const bool exact = type_ == other.type_ ||
                           (type_ != varSingle && type_ != varDouble && type_ != varDate &&
                            other.type_ != varSingle && other.type_ != varDouble && other.type_ != varDate);
        if (exact) return AsCurrency() == other.AsCurrency();
    }
    const bool floating = type_ == varSingle || type_ == varDouble || type_ == varDate ||
                          type_ == varCurrency || other.type_ == varSingle || other.type_ == varDouble ||
                          other.type_ == varDate || other.type_ == varCurrency;
    // An integer is converted too, so the Int64 9007199254740993 equals the double
    // 9007199254740992.
    if (floating) return AsDouble() == other.AsDouble();
    // Only integer kinds and booleans are left, and their width does not matter: a Byte 1, an
    // Int64 1 and True are all equal.
    return int_ == other.int_;
}

}  // namespace platform
