// The numeric and mathematical functions, the full-text functions and the functions that read a system
// value.
//
// Decisions taken where the straightforward reading would give a wrong value:
//   - Every function that yields NULL zero-fills its value bytes, so a reader that ignores the NULL
//     flag never sees a value left from an earlier record.
//   - CEILING and FLOOR compute in extended precision and keep the full 64-bit largeint result; a value
//     beyond the largeint range (or a NaN or an infinity) raises platform::EInvalidOp instead of
//     wrapping.
//   - ABS of the most negative smallint, integer, largeint or currency value has no absolute value in
//     its type and raises platform::EInvalidOp instead of coming back negative.
//   - Floating-point faults are found by checking every result: a NaN, an infinity or a value beyond
//     the double range. The functions that catch faults (ACOS, ASIN, COT, EXP, LOG, LOG10) give NULL;
//     every other one raises platform::EInvalidOp, which reaches the caller of the evaluator.
//   - RAND with a negative range gives 0, as a range of 0 does.
//   - A type that no rule of ABS, ROUND or TRUNC covers (the type checker lets none through) gives NULL.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_host.h"
#include "engine/expr/expression_operators.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/number_routines.h"
#include "platform/base/exceptions.h"
#include "platform/system/random.h"
#include "platform/system/system_info.h"

namespace korvel {

namespace {

constexpr long double kDegreesPerRadian = 57.295779513082320877L;
constexpr long double kRadiansPerDegree = 0.017453292519943295769L;
constexpr uint64_t kPiBits = 0x400921FB54442D18ULL;
// 2^63: the first value beyond the largeint range.
constexpr long double kLargeIntLimit = 9223372036854775808.0L;

TExpToken& RequiredArgument(TExpToken* child, const TExpToken& parent) {
    if (child == nullptr) {
        GetEngine().RaiseError(kErrSqlExecute, {}, {}, {}, {},
                               "Internal error: Operand missing in expression " + parent.Text, 0, 0);
    }
    return *child;
}

TExpToken& EvaluatedArgument(TExpToken& token, int32_t index, const TEvaluationContext& context) {
    TExpToken& argument = RequiredArgument(token.GetArgument(index), token);
    context.Evaluate(argument);
    return argument;
}

long double AsFloat(const TExpToken& token) { return ValueAsFloat(token.Type, token.Value()); }

// Whether the extended result can be stored as a double: finite and within the double range.
bool IsStorable(long double value) {
    return std::isfinite(value) && std::fabs(value) <= static_cast<long double>(DBL_MAX);
}

// Stores a float result; a fault raises.
void StoreFloat(TExpToken& token, long double value) {
    if (!IsStorable(value)) throw platform::EInvalidOp();
    PutF64(token.Value(), static_cast<double>(value));
}

// Stores a float result; a fault makes the result NULL.
void StoreFloatOrNull(TExpToken& token, long double value) {
    if (!IsStorable(value)) {
        SetNullResult(token);
        return;
    }
    PutF64(token.Value(), static_cast<double>(value));
}

void StoreCurrency(TExpToken& token, TCurrency value, uint8_t scale) {
    TBcd bcd;
    CurrencyToBcd(scale, bcd, value);
    std::memcpy(token.Value(), bcd.bytes.data(), kBcdSize);
}

TCurrency ReadCurrency(const TExpToken& token) {
    TBcd bcd;
    std::memcpy(bcd.bytes.data(), token.Value(), kBcdSize);
    return BcdToCurrency(bcd);
}

// ---- ABS, ROUND, TRUNC ----

void EvaluateAbs(TExpToken& token, const TEvaluationContext& context) {
    const TExpToken& x = EvaluatedArgument(token, 0, context);
    if (x.IsNull) return SetNullResult(token);
    const uint8_t* value = x.Value();
    uint8_t* result = token.Value();
    switch (x.Type) {
        case kFieldTypeSmallInt: {
            const int16_t v = GetI16(value);
            if (v == INT16_MIN) throw platform::EInvalidOp();
            PutI16(result, static_cast<int16_t>(v < 0 ? -v : v));
            return;
        }
        case kFieldTypeInteger: {
            const int32_t v = GetI32(value);
            if (v == INT32_MIN) throw platform::EInvalidOp();
            PutI32(result, v < 0 ? -v : v);
            return;
        }
        case kFieldTypeLargeInt: {
            const int64_t v = GetI64(value);
            if (v == INT64_MIN) throw platform::EInvalidOp();
            PutI64(result, v < 0 ? -v : v);
            return;
        }
        case kFieldTypeFloat:
            StoreFloat(token, std::fabs(static_cast<long double>(GetF64(value))));
            return;
        case kFieldTypeBcd: {
            const TCurrency v = ReadCurrency(x);
            if (v == INT64_MIN) throw platform::EInvalidOp();
            StoreCurrency(token, v < 0 ? -v : v, x.Scale);
            return;
        }
        case kFieldTypeWord:
            PutU16(result, GetU16(value));
            return;
        default:
            SetNullResult(token);
    }
}

void EvaluateRounding(TExpToken& token, const TEvaluationContext& context) {
    const bool round = token.Code % 128 == kFnRound;
    const TExpToken& x = EvaluatedArgument(token, 0, context);
    if (x.IsNull) return SetNullResult(token);
    uint8_t places = 0;
    if (token.GetArgument(1) != nullptr) {
        const TExpToken& n = EvaluatedArgument(token, 1, context);
        if (!n.IsNull)
            places = static_cast<uint8_t>(static_cast<uint32_t>(ValueAsInteger(n.Type, n.Value())));
    }
    const uint8_t* value = x.Value();
    uint8_t* result = token.Value();
    switch (x.Type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            PutU16(result, GetU16(value));
            return;
        case kFieldTypeInteger:
            PutU32(result, GetU32(value));
            return;
        case kFieldTypeLargeInt:
            PutU64(result, GetU64(value));
            return;
        case kFieldTypeFloat: {
            const double v = GetF64(value);
            if (!std::isfinite(v)) throw platform::EInvalidOp();
            StoreFloat(token, round ? RoundFloat(places, v) : TruncFloat(places, v));
            return;
        }
        case kFieldTypeBcd: {
            const TCurrency v = ReadCurrency(x);
            if (round) {
                StoreCurrency(token, RoundCurrency(places, v), token.Scale);
            } else {
                StoreCurrency(token, TruncCurrency(places, v), x.Scale);
            }
            return;
        }
        default:
            SetNullResult(token);
    }
}

// ---- Mathematical functions ----

struct TMathFunction {
    uint8_t code;
    long double (*compute)(long double);
    bool faultGivesNull;
};

long double Acos(long double x) {
    if (std::fabs(x) > 1) return NAN;
    return std::atan2(std::sqrt(1 - x * x), x);
}
long double Asin(long double x) {
    if (std::fabs(x) > 1) return NAN;
    return std::atan2(x, std::sqrt(1 - x * x));
}
long double Atan(long double x) { return std::atan(x); }
long double Cos(long double x) { return std::cos(x); }
long double Cot(long double x) { return 1 / std::tan(x); }
long double Degrees(long double x) { return x * kDegreesPerRadian; }
long double Exp(long double x) { return std::exp(x); }
long double Log(long double x) { return std::log(x); }
long double Log10(long double x) { return std::log10(x); }
long double Radians(long double x) { return x * kRadiansPerDegree; }
long double Sin(long double x) { return std::sin(x); }
long double Sqrt(long double x) { return std::sqrt(x); }
long double Tan(long double x) { return std::tan(x); }

constexpr TMathFunction kMathFunctions[] = {
    {kFnAcos, Acos, true},   {kFnAsin, Asin, true},        {kFnAtan, Atan, false}, {kFnCos, Cos, false},
    {kFnCot, Cot, true},     {kFnDegrees, Degrees, false}, {kFnExp, Exp, true},    {kFnLog, Log, true},
    {kFnLog10, Log10, true}, {kFnRadians, Radians, false}, {kFnSin, Sin, false},   {kFnSqrt, Sqrt, false},
    {kFnTan, Tan, false},
};

const TMathFunction* FindMathFunction(uint8_t code) {
    for (const TMathFunction& function : kMathFunctions) {
        if (function.code == code) return &function;
    }
    return nullptr;
}

void EvaluateMath(const TMathFunction& function, TExpToken& token, const TEvaluationContext& context) {
    const TExpToken& x = EvaluatedArgument(token, 0, context);
    if (x.IsNull) return SetNullResult(token);
    const long double result = function.compute(AsFloat(x));
    if (function.faultGivesNull) {
        StoreFloatOrNull(token, result);
    } else {
        StoreFloat(token, result);
    }
}

// y and x both evaluated, in that order; NULL when either is NULL.
bool EvaluatePair(TExpToken& token, const TEvaluationContext& context, long double& first,
                  long double& second) {
    const TExpToken& a = EvaluatedArgument(token, 0, context);
    const TExpToken& b = EvaluatedArgument(token, 1, context);
    if (a.IsNull || b.IsNull) {
        SetNullResult(token);
        return false;
    }
    first = AsFloat(a);
    second = AsFloat(b);
    return true;
}

void EvaluateCeilingFloor(TExpToken& token, const TEvaluationContext& context) {
    const TExpToken& x = EvaluatedArgument(token, 0, context);
    if (x.IsNull) return SetNullResult(token);
    const long double v = AsFloat(x);
    const long double whole = token.Code % 128 == kFnCeiling ? std::ceil(v) : std::floor(v);
    if (!std::isfinite(whole) || whole < -kLargeIntLimit || whole >= kLargeIntLimit) {
        throw platform::EInvalidOp();
    }
    PutI64(token.Value(), static_cast<int64_t>(whole));
}

void EvaluateSign(TExpToken& token, const TEvaluationContext& context) {
    const TExpToken& x = EvaluatedArgument(token, 0, context);
    if (x.IsNull) return SetNullResult(token);
    const long double v = AsFloat(x);
    if (std::isnan(v)) throw platform::EInvalidOp();
    PutI32(token.Value(), v > 0 ? 1 : v < 0 ? -1 : 0);
}

void EvaluateRand(TExpToken& token, const TEvaluationContext& context) {
    TExpToken* range = token.GetArgument(0);
    if (range != nullptr) context.Evaluate(*range);
    double result;
    if (range == nullptr || range->IsNull) {
        result = platform::RandomFloat();
    } else {
        const int32_t n = ValueAsInteger(range->Type, range->Value());
        result = n > 0 ? static_cast<double>(platform::RandomInt(static_cast<uint32_t>(n))) : 0.0;
    }
    PutF64(token.Value(), result);
}

// ---- Full-text functions and system values ----

void EvaluateTextFunction(TExpToken& token, const TEvaluationContext& context) {
    const TExpToken& search = EvaluatedArgument(token, 0, context);
    const TExpToken& column = EvaluatedArgument(token, 1, context);
    IExpressionSource* source = column.Source;
    const char* bytes = reinterpret_cast<const char*>(column.Value());
    if (token.Code % 128 == kFnTextSearch) {
        bool found = false;
        if (source != nullptr) {
            // The value's size less its terminator, never beyond the buffer; a NULL column is the empty text.
            const int32_t length = column.IsNull ? 0 : std::clamp(column.Size - 1, 0, column.BufferSize());
            found =
                source->TextSearch(column.FieldNumber, column.ColumnName,
                                   std::string_view(bytes, static_cast<size_t>(length)), TokenText(search));
        }
        const uint16_t raw = found ? 0xFFFF : 0;
        PutU16(token.Value(), token.Type == kFieldTypeBoolean ? NormalizeBoolean(raw) : raw);
        return;
    }
    const int32_t count = source != nullptr ? source->TextOccurs(column.FieldNumber, column.ColumnName,
                                                                 TokenText(column), TokenText(search))
                                            : 0;
    PutI32(token.Value(), count);
}

void EvaluateAutoIncCounter(TExpToken& token) {
    PutI32(token.Value(), token.Source != nullptr ? token.Source->GetAutoIncCounter() : 0);
}

void EvaluateCurrentGuid(TExpToken& token) { token.SetStringValue(platform::NewGuidText()); }

}  // namespace

bool EvaluateNumberSystemFunction(TExpToken& token, const TEvaluationContext& context) {
    const uint8_t code = token.Code % 128;
    if (const TMathFunction* function = FindMathFunction(code)) {
        EvaluateMath(*function, token, context);
        return true;
    }
    switch (code) {
        case kFnAbs:
            EvaluateAbs(token, context);
            return true;
        case kFnRound:
        case kFnTruncate:
            EvaluateRounding(token, context);
            return true;
        case kFnMod: {
            const TExpToken& a = EvaluatedArgument(token, 0, context);
            const TExpToken& b = EvaluatedArgument(token, 1, context);
            EvaluateBinary(kOpMod, a, b, token, context.locale);
            return true;
        }
        case kFnAtan2: {
            long double y = 0;
            long double x = 0;
            if (EvaluatePair(token, context, y, x)) StoreFloat(token, std::atan2(y, x));
            return true;
        }
        case kFnPower: {
            long double x = 0;
            long double y = 0;
            if (EvaluatePair(token, context, x, y)) StoreFloat(token, y == 0 ? 1.0L : std::pow(x, y));
            return true;
        }
        case kFnCeiling:
        case kFnFloor:
            EvaluateCeilingFloor(token, context);
            return true;
        case kFnPi:
            PutU64(token.Value(), kPiBits);
            return true;
        case kFnRand:
            EvaluateRand(token, context);
            return true;
        case kFnSign:
            EvaluateSign(token, context);
            return true;
        case kFnTextSearch:
        case kFnTextOccurs:
            EvaluateTextFunction(token, context);
            return true;
        case kFnLastAutoInc:
        case kFnIdentCurrent:
            EvaluateAutoIncCounter(token);
            return true;
        case kFnCurrentGuid:
            EvaluateCurrentGuid(token);
            return true;
        default:
            return false;
    }
}

}  // namespace korvel
