// The operators of the expression language over the engine's value types: comparisons, AND and OR,
// arithmetic and concatenation, the unary operators, the prepared string compare that filter
// preparation makes, and the conversion of constants between types.
//
// Operands and results are TExpToken values in their evaluation form: strings null-terminated, dates as
// signed 32-bit day numbers (1 January of year 1 is day 1), times as 32-bit milliseconds of the day,
// timestamps as a double count of milliseconds since the start of day 1, BCD as the 34-byte packed
// form (arithmetic through the 64-bit currency count), booleans as 16-bit 0 or 1. Little-endian.
//
// Rules every operator keeps:
//   - A boolean result is written as -1 or 0 and normalised to 1 or 0 when the result token's type is
//     boolean.
//   - A NULL result has its value bytes zero-filled over the result's value size, division and
//     remainder by zero included, so a tree never shows a value left from an earlier record.
//   - A type pair that no rule covers (the type checker does not let one through, but a hand-made tree
//     could) gives FALSE for a comparison and NULL for arithmetic; the result never keeps a stale value.
//   - Integer results wrap (32-bit modulo 2^32, 64-bit modulo 2^64) without undefined behaviour.
//   - A float result that is infinite or not a number, and a BCD result outside the currency range,
//     raise platform::EInvalidOp, which passes to the caller of the evaluator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/expr/expression_tree.h"
#include "engine/storage/values/bcd.h"

namespace korvel {

// The text of a string token: its bytes up to the first zero, or the whole buffer when none is zero.
inline std::string_view TokenText(const TExpToken& token) {
    const char* text = reinterpret_cast<const char*>(token.Value());
    const size_t limit = static_cast<size_t>(token.BufferSize());
    const void* end = std::memchr(text, 0, limit);
    return {text, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit};
}

// Makes a token NULL and zeroes its whole buffer.
inline void ClearToNull(TExpToken& token) {
    token.IsNull = true;
    std::memset(token.Value(), 0, static_cast<size_t>(token.BufferSize()));
}

// Makes a result NULL and zero-fills its value: the value size, and at least a BCD's width so that a
// result typed later as BCD shows no stale bytes, within the buffer.
inline void SetNullResult(TExpToken& result) {
    result.IsNull = true;
    const int32_t count =
        std::min(result.BufferSize(), std::max(result.Size, static_cast<int32_t>(kBcdSize)));
    if (count > 0) std::memset(result.Value(), 0, static_cast<size_t>(count));
}

// NOT (9), unary - (15) and unary + (16) over the operand, into result.
void EvaluateUnary(uint8_t code, const TExpToken& operand, TExpToken& result);

// The binary and comparison operators: = (3), <> (4), > (5), < (6), >= (7), <= (8), AND (10), OR (11),
// + (17), - (18), * (19), / (20) and MOD (72). Codes are taken modulo 128. The locale (0 = compare
// bytes) drives string comparison.
void EvaluateBinary(uint8_t code, const TExpToken& first, const TExpToken& second, TExpToken& result,
                    uint32_t locale);

// The prepared string compare of filter preparation, codes = (3) and <> (4) only: a partial length
// n > 0 compares only the first n characters (the second operand acts as a prefix), 0 the whole texts.
void EvaluateStringCompare(uint8_t code, int32_t partialLength, bool caseInsensitive, const TExpToken& first,
                           const TExpToken& second, TExpToken& result, uint32_t locale);

// Converts a constant's value to another type for filter preparation. Clears overflow first and sets
// it whenever a value had to be clamped to the target's range. Floats and BCD go to integers by
// truncation toward zero; a float beyond every integer range clamps to the nearer bound and a NaN
// becomes 0, both with the overflow flag. Returns false, writing nothing, for a pair with no rule.
bool ConvertConstant(uint8_t sourceType, const uint8_t* sourceValue, uint8_t targetType, bool& overflow,
                     uint8_t* targetValue, uint8_t targetScale);

// The value of a number as an extended float: smallint, integer, float, BCD (currency / 10 000), word
// and largeint; every other type gives 0.
long double ValueAsFloat(uint8_t type, const uint8_t* value);
// The value as a signed 32-bit integer: smallint, integer and word; largeint its low 32 bits; every
// other type (float and BCD included) gives 0.
int32_t ValueAsInteger(uint8_t type, const uint8_t* value);

}  // namespace korvel
