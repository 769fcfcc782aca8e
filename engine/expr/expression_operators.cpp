// The operators over value types. Each operator reads its operands by their types, writes its result in
// the width its rule names, and keeps the rules listed in the header: normalised booleans, zero-filled
// NULLs, defined results for pairs without a rule, wrapping integers, and raised floating-point faults.
#include "engine/expr/expression_operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"
#include "platform/base/exceptions.h"

namespace korvel {

namespace {

using Int128 = __int128;

constexpr double kMillisecondsPerDay = 86400000.0;

// ---- Type groups ----

bool IsText(uint8_t type) { return type == kFieldTypeString || type == kFieldTypeBlob; }
// smallint, integer, word: the integers that compute in 32 bits.
bool IsShortInteger(uint8_t type) {
    return type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeWord;
}
bool IsInteger(uint8_t type) { return IsShortInteger(type) || type == kFieldTypeLargeInt; }
bool IsNumber(uint8_t type) { return IsInteger(type) || type == kFieldTypeFloat || type == kFieldTypeBcd; }
bool IsDateOrTimestamp(uint8_t type) { return type == kFieldTypeDate || type == kFieldTypeTimestamp; }
bool IsBytes(uint8_t type) { return type == kFieldTypeBytes || type == kFieldTypeVarBytes; }

// ---- Reading operands ----

// The integer value of an integer, boolean, date or time operand, widened to 64 bits.
int64_t ReadInteger(const TExpToken& token) {
    const uint8_t* value = token.Value();
    switch (token.Type) {
        case kFieldTypeSmallInt:
            return GetI16(value);
        case kFieldTypeWord:
        case kFieldTypeBoolean:
            return GetU16(value);
        case kFieldTypeInteger:
        case kFieldTypeDate:
        case kFieldTypeTime:
            return GetI32(value);
        case kFieldTypeLargeInt:
            return GetI64(value);
        default:
            return 0;
    }
}

double ReadDouble(const TExpToken& token) { return GetF64(token.Value()); }

TCurrency ReadCurrency(const TExpToken& token) {
    TBcd bcd;
    std::memcpy(bcd.bytes.data(), token.Value(), kBcdSize);
    return BcdToCurrency(bcd);
}

// A date as the timestamp of its midnight; a timestamp as it is.
double ReadAsTimestamp(const TExpToken& token) {
    return token.Type == kFieldTypeDate ? static_cast<double>(GetI32(token.Value())) * kMillisecondsPerDay
                                        : ReadDouble(token);
}

// A number as an extended float (BCD as its value, not its currency count).
long double ReadNumber(const TExpToken& token) {
    // Floats and integers are the usual operands; they are read here without the general conversion.
    if (token.Type == kFieldTypeFloat) return GetF64(token.Value());
    if (token.Type == kFieldTypeInteger) return GetI32(token.Value());
    return ValueAsFloat(token.Type, token.Value());
}

// A number in currency units, exactly for integers and BCD.
Int128 ReadCurrencyUnits(const TExpToken& token) {
    if (token.Type == kFieldTypeBcd) return ReadCurrency(token);
    return static_cast<Int128>(ReadInteger(token)) * kCurrencyUnit;
}

// The text of a string or BLOB operand: up to its terminator, never past its buffer.
std::string_view ReadText(const TExpToken& token) {
    const char* text = reinterpret_cast<const char*>(token.Value());
    const size_t limit = static_cast<size_t>(token.BufferSize());
    const void* end = std::memchr(text, 0, limit);
    return {text, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit};
}

// Whether two text operands hold the same bytes up to their terminators (locale 0 equality). One pass
// over both buffers stops at the first difference or the common terminator, sparing the separate
// terminator searches and the comparison that ReadText and a view comparison would make.
bool SameTextBytes(const TExpToken& first, const TExpToken& second) {
    const uint8_t* a = first.Value();
    const uint8_t* b = second.Value();
    const size_t limit = static_cast<size_t>(std::min(first.BufferSize(), second.BufferSize()));
    for (size_t i = 0; i < limit; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    // No terminator within the shorter buffer: the general reading decides.
    return ReadText(first) == ReadText(second);
}

// ---- Writing results ----

void WriteBoolean(TExpToken& result, bool value) {
    const uint16_t raw = value ? 0xFFFF : 0;
    PutU16(result.Value(), result.Type == kFieldTypeBoolean ? NormalizeBoolean(raw) : raw);
}

// Integer results wrap: the arithmetic is done on unsigned values of the result's width.
void WriteInt32(TExpToken& result, uint32_t value) { PutU32(result.Value(), value); }
void WriteInt64(TExpToken& result, uint64_t value) { PutU64(result.Value(), value); }

void WriteDouble(TExpToken& result, long double value) {
    const double rounded = static_cast<double>(value);
    if (!std::isfinite(rounded)) throw platform::EInvalidOp();
    PutF64(result.Value(), rounded);
}

// Stores a count of currency units as a BCD at the scale; outside the currency range raises.
void WriteCurrency(TExpToken& result, Int128 units, uint8_t scale) {
    if (units < INT64_MIN || units > INT64_MAX) throw platform::EInvalidOp();
    TBcd bcd;
    CurrencyToBcd(scale, bcd, static_cast<TCurrency>(units));
    std::memcpy(result.Value(), bcd.bytes.data(), kBcdSize);
}

// numerator / denominator rounded to the nearest integer, halves to even; denominator not 0.
Int128 DivideRoundingToEven(Int128 numerator, Int128 denominator) {
    Int128 quotient = numerator / denominator;
    const Int128 remainder = numerator % denominator;
    if (remainder != 0) {
        const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
        const Int128 divisor = denominator < 0 ? -denominator : denominator;
        const bool away = twice > divisor || (twice == divisor && (quotient % 2) != 0);
        if (away) quotient += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
    }
    return quotient;
}

// The scale a BCD result is stored at: the first operand's when it is a BCD, otherwise the second's.
uint8_t BcdResultScale(const TExpToken& first, const TExpToken& second) {
    return first.Type == kFieldTypeBcd ? first.Scale : second.Scale;
}

uint32_t Low32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

// ---- Comparisons ----

bool BothNonZeroOrBothZero(const TExpToken& first, const TExpToken& second) {
    return (ReadInteger(first) != 0) == (ReadInteger(second) != 0);
}

// Compares two numbers: -1, 0, 1, or nothing when they are unordered (a NaN takes part).
std::optional<int> CompareNumbers(const TExpToken& first, const TExpToken& second) {
    auto sign = [](auto a, auto b) -> std::optional<int> {
        if (a < b) return -1;
        if (a > b) return 1;
        if (a == b) return 0;
        return std::nullopt;
    };
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    if (t1 == kFieldTypeBcd || t2 == kFieldTypeBcd) {
        if (t1 == kFieldTypeFloat || t2 == kFieldTypeFloat) {
            // The float scaled to currency units, compared in extended precision.
            const long double a = t1 == kFieldTypeFloat
                                      ? static_cast<long double>(ReadDouble(first)) * kCurrencyUnit
                                      : static_cast<long double>(ReadCurrency(first));
            const long double b = t2 == kFieldTypeFloat
                                      ? static_cast<long double>(ReadDouble(second)) * kCurrencyUnit
                                      : static_cast<long double>(ReadCurrency(second));
            return sign(a, b);
        }
        return sign(ReadCurrencyUnits(first), ReadCurrencyUnits(second));
    }
    if (t1 == kFieldTypeFloat || t2 == kFieldTypeFloat) return sign(ReadNumber(first), ReadNumber(second));
    return sign(ReadInteger(first), ReadInteger(second));
}

bool IsEqual(const TExpToken& first, const TExpToken& second, uint32_t locale) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    if (IsText(t1)) {
        if (!IsText(t2)) return false;
        // Locale 0 compares bytes up to the terminator: equal exactly when the texts are equal, which a
        // direct comparison of the two views decides without the general collation routine.
        if (locale == 0) return SameTextBytes(first, second);
        return CompareTextOnLocale(locale, ReadText(first), ReadText(second), false) == 0;
    }
    if (IsDateOrTimestamp(t1) && IsDateOrTimestamp(t2)) {
        if (t1 == kFieldTypeDate && t2 == kFieldTypeDate) return ReadInteger(first) == ReadInteger(second);
        return ReadAsTimestamp(first) == ReadAsTimestamp(second);
    }
    if (t1 == kFieldTypeTime && t2 == kFieldTypeTime) return ReadInteger(first) == ReadInteger(second);
    if ((t1 == kFieldTypeBoolean && (t2 == kFieldTypeBoolean || IsInteger(t2))) ||
        (IsInteger(t1) && t2 == kFieldTypeBoolean)) {
        return BothNonZeroOrBothZero(first, second);
    }
    if (IsNumber(t1) && IsNumber(t2)) {
        const std::optional<int> order = CompareNumbers(first, second);
        return order.has_value() && *order == 0;
    }
    if (IsBytes(t1) && IsBytes(t2)) {
        // The first operand's size counts; a second value shorter than that cannot be equal.
        const int32_t count = std::max(first.Size, 0);
        if (count > first.BufferSize() || count > second.BufferSize()) return false;
        return CompareBytes(first.Value(), second.Value(), static_cast<size_t>(count), false) == 0;
    }
    return false;
}

// The order of two non-NULL operands (strings aside): -1, 0, 1, or nothing for types without an order.
std::optional<int> CompareOrdered(const TExpToken& first, const TExpToken& second) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    if (IsDateOrTimestamp(t1) && IsDateOrTimestamp(t2)) {
        if (t1 == kFieldTypeDate && t2 == kFieldTypeDate) {
            const int64_t a = ReadInteger(first);
            const int64_t b = ReadInteger(second);
            return (a > b) - (a < b);
        }
        const double a = ReadAsTimestamp(first);
        const double b = ReadAsTimestamp(second);
        if (a < b) return -1;
        if (a > b) return 1;
        if (a == b) return 0;
        return std::nullopt;
    }
    if (t1 == kFieldTypeTime && t2 == kFieldTypeTime) {
        const int64_t a = ReadInteger(first);
        const int64_t b = ReadInteger(second);
        return (a > b) - (a < b);
    }
    // FALSE comes before TRUE, as in a boolean index, so that a range over booleans selects the same
    // records evaluated one by one as through the index; any non-zero value reads as TRUE.
    if ((t1 == kFieldTypeBoolean && (t2 == kFieldTypeBoolean || IsInteger(t2))) ||
        (IsInteger(t1) && t2 == kFieldTypeBoolean)) {
        const int a = ReadInteger(first) != 0 ? 1 : 0;
        const int b = ReadInteger(second) != 0 ? 1 : 0;
        return (a > b) - (a < b);
    }
    if (IsNumber(t1) && IsNumber(t2)) return CompareNumbers(first, second);
    return std::nullopt;
}

bool OrderSatisfies(uint8_t code, int order) {
    switch (code) {
        case kOpGreater:
            return order > 0;
        case kOpLess:
            return order < 0;
        case kOpGreaterEqual:
            return order >= 0;
        default:  // kOpLessEqual
            return order <= 0;
    }
}

void EvaluateOrdering(uint8_t code, const TExpToken& first, const TExpToken& second, TExpToken& result,
                      uint32_t locale) {
    if (IsText(first.Type)) {
        // NULL flags are not consulted: a NULL text has zero bytes and compares as the empty text, as
        // does an untyped second operand.
        if (!IsText(second.Type) && second.Type != 0) {
            WriteBoolean(result, false);
            return;
        }
        const std::string_view b = second.Type == 0 ? std::string_view() : ReadText(second);
        WriteBoolean(result, OrderSatisfies(code, CompareTextOnLocale(locale, ReadText(first), b, false)));
        return;
    }
    if (first.IsNull || second.IsNull) {
        const bool bothNull = first.IsNull && second.IsNull;
        WriteBoolean(result, bothNull && (code == kOpGreaterEqual || code == kOpLessEqual));
        return;
    }
    const std::optional<int> order = CompareOrdered(first, second);
    WriteBoolean(result, order.has_value() && OrderSatisfies(code, *order));
}

// ---- Arithmetic ----

void Concatenate(const TExpToken& first, const TExpToken& second, TExpToken& result) {
    const std::string_view a = ReadText(first);
    const std::string_view b = ReadText(second);
    const int32_t needed = static_cast<int32_t>(a.size() + b.size() + 1);
    if (needed > result.BufferSize()) result.SetBufferSize(needed);
    if (needed > result.Size) result.Size = needed;
    uint8_t* out = result.Value();
    std::memmove(out, a.data(), a.size());
    std::memmove(out + a.size(), b.data(), b.size());
    out[a.size() + b.size()] = 0;
}

// + over every pair with a rule; false for a pair without one.
bool Add(const TExpToken& first, const TExpToken& second, TExpToken& result) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    const bool dateOrTime1 = t1 == kFieldTypeDate || t1 == kFieldTypeTime;
    const bool dateOrTime2 = t2 == kFieldTypeDate || t2 == kFieldTypeTime;
    if (IsText(t1) && IsText(t2)) {
        Concatenate(first, second, result);
    } else if ((dateOrTime1 && (IsShortInteger(t2) || t2 == kFieldTypeLargeInt)) ||
               (IsShortInteger(t1) && (dateOrTime2 || IsShortInteger(t2)))) {
        WriteInt32(result, Low32(ReadInteger(first)) + Low32(ReadInteger(second)));
    } else if ((IsShortInteger(t1) && t2 == kFieldTypeLargeInt) ||
               (t1 == kFieldTypeLargeInt && (IsInteger(t2) || dateOrTime2))) {
        WriteInt64(result,
                   static_cast<uint64_t>(ReadInteger(first)) + static_cast<uint64_t>(ReadInteger(second)));
    } else if (IsNumber(t1) && IsNumber(t2) && (t1 == kFieldTypeFloat || t2 == kFieldTypeFloat)) {
        WriteDouble(result, ReadNumber(first) + ReadNumber(second));
    } else if ((IsInteger(t1) || t1 == kFieldTypeBcd) && (IsInteger(t2) || t2 == kFieldTypeBcd)) {
        WriteCurrency(result, ReadCurrencyUnits(first) + ReadCurrencyUnits(second),
                      BcdResultScale(first, second));
    } else if (IsInteger(t1) && t2 == kFieldTypeTimestamp) {
        WriteDouble(result, static_cast<long double>(ReadInteger(first)) + ReadDouble(second));
    } else if (t1 == kFieldTypeTimestamp && IsInteger(t2)) {
        WriteDouble(result, static_cast<long double>(ReadDouble(first)) + ReadInteger(second));
    } else {
        return false;
    }
    return true;
}

bool Subtract(const TExpToken& first, const TExpToken& second, TExpToken& result) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    const bool dateOrTime1 = t1 == kFieldTypeDate || t1 == kFieldTypeTime;
    if ((t1 == kFieldTypeDate && (t2 == kFieldTypeDate || IsShortInteger(t2))) ||
        (dateOrTime1 && t2 == kFieldTypeLargeInt) ||
        (t1 == kFieldTypeTime && (t2 == kFieldTypeTime || IsShortInteger(t2))) ||
        (IsShortInteger(t1) && IsShortInteger(t2))) {
        WriteInt32(result, Low32(ReadInteger(first)) - Low32(ReadInteger(second)));
    } else if (t1 == kFieldTypeTimestamp && IsDateOrTimestamp(t2)) {
        WriteDouble(result, static_cast<long double>(ReadDouble(first)) - ReadAsTimestamp(second));
    } else if (t1 == kFieldTypeDate && t2 == kFieldTypeTimestamp) {
        // The mirror of timestamp - date: the milliseconds from the timestamp to the date's midnight.
        WriteDouble(result, static_cast<long double>(ReadAsTimestamp(first)) - ReadDouble(second));
    } else if (t1 == kFieldTypeTimestamp && (IsInteger(t2) || t2 == kFieldTypeTime)) {
        WriteDouble(result, static_cast<long double>(ReadDouble(first)) - ReadInteger(second));
    } else if (IsInteger(t1) && IsInteger(t2)) {  // a largeint takes part
        WriteInt64(result,
                   static_cast<uint64_t>(ReadInteger(first)) - static_cast<uint64_t>(ReadInteger(second)));
    } else if (IsNumber(t1) && IsNumber(t2) && (t1 == kFieldTypeFloat || t2 == kFieldTypeFloat)) {
        WriteDouble(result, ReadNumber(first) - ReadNumber(second));
    } else if ((IsInteger(t1) || t1 == kFieldTypeBcd) && (IsInteger(t2) || t2 == kFieldTypeBcd)) {
        WriteCurrency(result, ReadCurrencyUnits(first) - ReadCurrencyUnits(second),
                      BcdResultScale(first, second));
    } else {
        // An integer minus a date, time or timestamp, and a time minus a timestamp, have no meaning.
        return false;
    }
    return true;
}

bool Multiply(const TExpToken& first, const TExpToken& second, TExpToken& result) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    if (!IsNumber(t1) || !IsNumber(t2)) return false;
    if (IsShortInteger(t1) && IsShortInteger(t2)) {
        WriteInt32(result, Low32(ReadInteger(first)) * Low32(ReadInteger(second)));
    } else if (IsInteger(t1) && IsInteger(t2)) {
        WriteInt64(result,
                   static_cast<uint64_t>(ReadInteger(first)) * static_cast<uint64_t>(ReadInteger(second)));
    } else if (t1 == kFieldTypeFloat || t2 == kFieldTypeFloat) {
        WriteDouble(result, ReadNumber(first) * ReadNumber(second));
    } else if (t1 == kFieldTypeBcd && t2 == kFieldTypeBcd) {
        WriteCurrency(result,
                      DivideRoundingToEven(static_cast<Int128>(ReadCurrency(first)) * ReadCurrency(second),
                                           kCurrencyUnit),
                      first.Scale);
    } else {  // an integer and a BCD
        const Int128 currency = t1 == kFieldTypeBcd ? ReadCurrency(first) : ReadCurrency(second);
        const Int128 factor = t1 == kFieldTypeBcd ? ReadInteger(second) : ReadInteger(first);
        WriteCurrency(result, currency * factor, BcdResultScale(first, second));
    }
    return true;
}

// Whether a divisor counts as zero: 0, 0.0, a float that is not a number, a zero currency.
bool IsZeroDivisor(const TExpToken& divisor) {
    switch (divisor.Type) {
        case kFieldTypeFloat: {
            const double value = ReadDouble(divisor);
            return value == 0.0 || std::isnan(value);
        }
        case kFieldTypeBcd:
            return ReadCurrency(divisor) == 0;
        default:
            return ReadInteger(divisor) == 0;
    }
}

bool Divide(const TExpToken& first, const TExpToken& second, TExpToken& result) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    if (!IsNumber(t1) || !IsNumber(t2)) return false;
    if (IsZeroDivisor(second)) {
        SetNullResult(result);
        return true;
    }
    if ((t1 != kFieldTypeBcd && t2 != kFieldTypeBcd) || t1 == kFieldTypeFloat || t2 == kFieldTypeFloat) {
        WriteDouble(result, ReadNumber(first) / ReadNumber(second));  // no BCD, or a float takes part
    } else if (t1 == kFieldTypeBcd && t2 == kFieldTypeBcd) {
        WriteCurrency(result,
                      DivideRoundingToEven(static_cast<Int128>(ReadCurrency(first)) * kCurrencyUnit,
                                           ReadCurrency(second)),
                      first.Scale);
    } else if (t1 == kFieldTypeBcd) {
        WriteCurrency(result, DivideRoundingToEven(ReadCurrency(first), ReadInteger(second)), first.Scale);
    } else {  // an integer divided by a BCD
        WriteCurrency(
            result,
            DivideRoundingToEven(static_cast<Int128>(ReadInteger(first)) * kCurrencyUnit * kCurrencyUnit,
                                 ReadCurrency(second)),
            second.Scale);
    }
    return true;
}

bool Remainder(const TExpToken& first, const TExpToken& second, TExpToken& result) {
    const uint8_t t1 = first.Type;
    const uint8_t t2 = second.Type;
    if (!IsInteger(t1) || !IsInteger(t2)) return false;
    const int64_t dividend = ReadInteger(first);
    const int64_t divisor = ReadInteger(second);
    if (divisor == 0) {
        SetNullResult(result);
        return true;
    }
    // A divisor of -1 leaves no remainder; testing it first keeps the lowest dividend from overflowing.
    if (t1 == kFieldTypeLargeInt || t2 == kFieldTypeLargeInt) {
        WriteInt64(result, static_cast<uint64_t>(divisor == -1 ? 0 : dividend % divisor));
    } else {
        const int32_t a = static_cast<int32_t>(Low32(dividend));
        const int32_t b = static_cast<int32_t>(Low32(divisor));
        WriteInt32(result, static_cast<uint32_t>(b == -1 ? 0 : a % b));
    }
    return true;
}

// ---- Constant conversion ----

// An integer value clamped to lo..hi, with the overflow flag when it had to be.
int64_t Clamp(int64_t value, int64_t lo, int64_t hi, bool& overflow) {
    if (value < lo) {
        overflow = true;
        return lo;
    }
    if (value > hi) {
        overflow = true;
        return hi;
    }
    return value;
}

// A float truncated toward zero into the 64-bit range; beyond it the nearer bound, a NaN 0, both flagged.
int64_t TruncateFloat(double value, bool& overflow) {
    if (std::isnan(value)) {
        overflow = true;
        return 0;
    }
    const long double truncated = std::trunc(static_cast<long double>(value));
    if (truncated < -0x1p63L) {
        overflow = true;
        return INT64_MIN;
    }
    if (truncated >= 0x1p63L) {
        overflow = true;
        return INT64_MAX;
    }
    return static_cast<int64_t>(truncated);
}

// The integral value of an integer, boolean, float or BCD source for the integer targets; nothing for
// any other source.
std::optional<int64_t> IntegralSource(uint8_t type, const uint8_t* value, bool& overflow) {
    switch (type) {
        case kFieldTypeBoolean:
            return NormalizeBoolean(GetU16(value));
        case kFieldTypeSmallInt:
            return GetI16(value);
        case kFieldTypeWord:
            return GetU16(value);
        case kFieldTypeInteger:
            return GetI32(value);
        case kFieldTypeLargeInt:
            return GetI64(value);
        case kFieldTypeFloat:
            return TruncateFloat(GetF64(value), overflow);
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, kBcdSize);
            return BcdToCurrency(bcd) / kCurrencyUnit;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---- Public operations ----

long double ValueAsFloat(uint8_t type, const uint8_t* value) {
    switch (type) {
        case kFieldTypeSmallInt:
            return GetI16(value);
        case kFieldTypeInteger:
            return GetI32(value);
        case kFieldTypeWord:
            return GetU16(value);
        case kFieldTypeLargeInt:
            return static_cast<long double>(GetI64(value));
        case kFieldTypeFloat:
            return GetF64(value);
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, kBcdSize);
            return static_cast<long double>(BcdToCurrency(bcd)) / kCurrencyUnit;
        }
        default:
            return 0;
    }
}

int32_t ValueAsInteger(uint8_t type, const uint8_t* value) {
    switch (type) {
        case kFieldTypeSmallInt:
            return GetI16(value);
        case kFieldTypeInteger:
            return GetI32(value);
        case kFieldTypeWord:
            return GetU16(value);
        case kFieldTypeLargeInt:
            return static_cast<int32_t>(GetU32(value));
        default:
            return 0;
    }
}

void EvaluateUnary(uint8_t code, const TExpToken& operand, TExpToken& result) {
    code %= 128;
    result.IsNull = false;
    if (code == kOpNot) {
        WriteBoolean(result, GetU16(operand.Value()) == 0);  // a NULL operand reads as 0
        return;
    }
    if (code != kOpNegate && code != kOpPlusSign) return;
    if (operand.IsNull) {
        SetNullResult(result);
        return;
    }
    const bool negate = code == kOpNegate;
    const uint8_t* value = operand.Value();
    switch (operand.Type) {
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            WriteInt32(result, negate ? 0u - GetU32(value) : GetU32(value));
            break;
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeBoolean:
            PutU16(result.Value(), static_cast<uint16_t>(negate ? 0u - GetU16(value) : GetU16(value)));
            break;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            WriteDouble(result, negate ? -GetF64(value) : GetF64(value));
            break;
        case kFieldTypeLargeInt:
            WriteInt64(result, negate ? 0u - GetU64(value) : GetU64(value));
            break;
        case kFieldTypeBcd: {
            const Int128 currency = ReadCurrency(operand);
            WriteCurrency(result, negate ? -currency : currency, operand.Scale);
            break;
        }
        default:
            SetNullResult(result);
            break;
    }
}

void EvaluateBinary(uint8_t code, const TExpToken& first, const TExpToken& second, TExpToken& result,
                    uint32_t locale) {
    code %= 128;
    result.IsNull = false;
    // Ordering two non-NULL floats is the most common number comparison of a filter. The general path
    // compares them widened to extended precision, which orders doubles exactly as double comparison
    // does (a NaN is unordered and satisfies none of the operators), so they are compared directly.
    if (first.Type == kFieldTypeFloat && second.Type == kFieldTypeFloat && !first.IsNull && !second.IsNull &&
        code >= kOpGreater && code <= kOpLessEqual) {
        const double a = GetF64(first.Value());
        const double b = GetF64(second.Value());
        bool satisfied;
        switch (code) {
            case kOpGreater:
                satisfied = a > b;
                break;
            case kOpLess:
                satisfied = a < b;
                break;
            case kOpGreaterEqual:
                satisfied = a >= b;
                break;
            default:  // kOpLessEqual
                satisfied = a <= b;
                break;
        }
        WriteBoolean(result, satisfied);
        return;
    }
    switch (code) {
        case kOpEqual:
        case kOpNotEqual: {
            bool equal;
            if (first.IsNull || second.IsNull) {
                equal = first.IsNull && second.IsNull;
            } else {
                equal = IsEqual(first, second, locale);
            }
            WriteBoolean(result, code == kOpEqual ? equal : !equal);
            return;
        }
        case kOpGreater:
        case kOpLess:
        case kOpGreaterEqual:
        case kOpLessEqual:
            EvaluateOrdering(code, first, second, result, locale);
            return;
        case kOpAnd:
            WriteBoolean(result, GetU16(first.Value()) != 0 && GetU16(second.Value()) != 0);
            return;
        case kOpOr:
            WriteBoolean(result, GetU16(first.Value()) != 0 || GetU16(second.Value()) != 0);
            return;
        case kOpAdd:
        case kOpSubtract:
        case kOpMultiply:
        case kOpDivide:
        case kOpMod:
            break;
        default:
            return;
    }
    const bool concatenation = code == kOpAdd && (IsText(first.Type) || IsText(second.Type));
    if (!concatenation && (first.IsNull || second.IsNull)) {
        SetNullResult(result);
        return;
    }
    bool computed = false;
    switch (code) {
        case kOpAdd:
            computed = Add(first, second, result);
            break;
        case kOpSubtract:
            computed = Subtract(first, second, result);
            break;
        case kOpMultiply:
            computed = Multiply(first, second, result);
            break;
        case kOpDivide:
            computed = Divide(first, second, result);
            break;
        default:
            computed = Remainder(first, second, result);
            break;
    }
    if (!computed) SetNullResult(result);
}

void EvaluateStringCompare(uint8_t code, int32_t partialLength, bool caseInsensitive, const TExpToken& first,
                           const TExpToken& second, TExpToken& result, uint32_t locale) {
    code %= 128;
    if (code != kOpEqual && code != kOpNotEqual) return;
    result.IsNull = false;
    bool equal;
    if (first.IsNull || second.IsNull) {
        equal = first.IsNull && second.IsNull;
    } else if (!IsText(first.Type) || !IsText(second.Type)) {
        equal = false;
    } else {
        const size_t length = partialLength > 0 ? static_cast<size_t>(partialLength) : 0;
        equal = CompareTextOnLocale(locale, ReadText(first), ReadText(second), caseInsensitive, length) == 0;
    }
    WriteBoolean(result, code == kOpEqual ? equal : !equal);
}

bool ConvertConstant(uint8_t sourceType, const uint8_t* sourceValue, uint8_t targetType, bool& overflow,
                     uint8_t* targetValue, uint8_t targetScale) {
    overflow = false;
    switch (targetType) {
        case kFieldTypeDate: {
            if (sourceType != kFieldTypeTimestamp) return false;
            const double milliseconds = std::nearbyint(GetF64(sourceValue));
            const int64_t whole = TruncateFloat(milliseconds, overflow);
            // The day part: whole days counted down, so a time of day never moves the date forward.
            int64_t day = whole / 86400000;
            if (whole % 86400000 < 0) --day;
            PutI32(targetValue, static_cast<int32_t>(Clamp(day, INT32_MIN, INT32_MAX, overflow)));
            return true;
        }
        case kFieldTypeBoolean: {
            if (!IsInteger(sourceType)) return false;
            const std::optional<int64_t> value = IntegralSource(sourceType, sourceValue, overflow);
            PutU16(targetValue, *value != 0 ? 1 : 0);
            return true;
        }
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeWord:
        case kFieldTypeLargeInt: {
            // Every integer target takes the booleans, the other integers, floats and BCD.
            if (sourceType == targetType) return false;
            const std::optional<int64_t> value = IntegralSource(sourceType, sourceValue, overflow);
            if (!value.has_value()) return false;
            if (targetType == kFieldTypeSmallInt) {
                PutI16(targetValue, static_cast<int16_t>(Clamp(*value, INT16_MIN, INT16_MAX, overflow)));
            } else if (targetType == kFieldTypeInteger) {
                PutI32(targetValue, static_cast<int32_t>(Clamp(*value, INT32_MIN, INT32_MAX, overflow)));
            } else if (targetType == kFieldTypeWord) {
                PutU16(targetValue, static_cast<uint16_t>(Clamp(*value, 0, UINT16_MAX, overflow)));
            } else {
                PutI64(targetValue, *value);
            }
            return true;
        }
        case kFieldTypeFloat:
            if (IsInteger(sourceType) || sourceType == kFieldTypeBcd) {
                PutF64(targetValue, static_cast<double>(ValueAsFloat(sourceType, sourceValue)));
                return true;
            }
            return false;
        case kFieldTypeBcd: {
            Int128 units;
            if (IsInteger(sourceType)) {
                units =
                    static_cast<Int128>(*IntegralSource(sourceType, sourceValue, overflow)) * kCurrencyUnit;
            } else if (sourceType == kFieldTypeFloat) {
                const double value = GetF64(sourceValue);
                if (std::isnan(value)) {
                    overflow = true;
                    units = 0;
                } else {
                    const long double scaled =
                        std::nearbyint(static_cast<long double>(value) * kCurrencyUnit);
                    units = scaled < -0x1p63L   ? Int128(INT64_MIN) - 1
                            : scaled >= 0x1p63L ? Int128(INT64_MAX) + 1
                                                : Int128(static_cast<int64_t>(scaled));
                }
            } else {
                return false;
            }
            if (units < INT64_MIN || units > INT64_MAX) {
                overflow = true;
                units = units < 0 ? INT64_MIN : INT64_MAX;
            }
            TBcd bcd;
            CurrencyToBcd(targetScale, bcd, static_cast<TCurrency>(units));
            std::memcpy(targetValue, bcd.bytes.data(), kBcdSize);
            return true;
        }
        case kFieldTypeTimestamp:
            if (sourceType != kFieldTypeDate) return false;
            PutF64(targetValue, static_cast<double>(GetI32(sourceValue)) * kMillisecondsPerDay);
            return true;
        default:
            return false;
    }
}

}  // namespace korvel
