// Number routines of the evaluator and the storage: rounding and truncation of floats and currency
// values, integral parts and powers, the decimal numbers of older table versions, and small helpers
// (booleans, signs, header counters, larger and smaller of two values). The BCD form and its conversion
// to and from currency live in bcd.h.
//
// Three rounding rules meet here and each is deliberate:
//   RoundFloat, RoundCurrency   halves away from zero: 2.5 -> 3, -2.5 -> -3
//   TruncFloat, TruncCurrency   toward zero: 2.57 -> 2.5 at one place, -2.57 -> -2.5
//   CurrencyPower               each product to ten-thousandths, halves to even, as every other
//                               currency product and the BCD writer round
// Float arithmetic is done in extended precision (long double, a 64-bit mantissa on x86-64) and rounded
// to a double when the result is returned.
#pragma once

#include <cstdint>

#include "engine/storage/values/bcd.h"
#include "platform/base/exceptions.h"

namespace korvel {

using platform::EInvalidOp;

// ---- Rounding and truncation ----
// places is a byte; a caller holding a wider count passes its low byte (300 arrives as 44).

// value rounded half away from zero to min(places, 20) decimal places, computed as
// IntPart(value / 0.1^n +- 0.5) x 0.1^n in extended precision, 0.1^n by repeated multiplication: the
// division by 0.1^n and the binary value of the argument are part of the result. 0 for 0; a NaN or an
// infinity comes back as it is.
double RoundFloat(uint8_t places, double value);
// value truncated toward zero to min(places, 20) decimal places: IntPart(value x 10^n) / 10^n in
// extended precision, 10^n by repeated multiplication. Exact for every finite value, also where
// value x 10^n passes the 64-bit integers (it has no fraction left there). Raises EInvalidOp for a NaN
// or an infinity.
double TruncFloat(uint8_t places, double value);

// The same for currency values, places capped at 4, exact: RoundCurrency(2, 2.345) is 2.35 and
// RoundCurrency(2, -2.345) -2.35. RoundCurrency raises EInvalidOp when the rounded value leaves the
// currency range (only within half a unit of its ends).
TCurrency RoundCurrency(uint8_t places, TCurrency value);
TCurrency TruncCurrency(uint8_t places, TCurrency value);

// The integral part, truncated toward zero, of any magnitude; a NaN or an infinity comes back as it is.
long double IntPart(long double value);
// The integral part of a currency value (toward zero), as a currency value.
TCurrency IntCurrency(TCurrency value);

// ---- Powers (repeated multiplication) ----

// value^n in extended precision; 1 for n = 0, 0 for a value of 0 and n >= 1. A result beyond the double
// range is an infinity.
double FloatPower(uint8_t n, double value);
// value^n; 1.0000 for n = 0. Each product is rounded to ten-thousandths with halves to even. Raises
// EInvalidOp when a product leaves the currency range.
TCurrency CurrencyPower(uint8_t n, TCurrency value);

// ---- Older table versions ----

// The currency value of a decimal number of older table versions: the last decimal digit d of the
// integer is the number of decimal places of the digits before it. 12342 is 12.34, -12342 -12.34, 1230
// is 123 and 5 is 0 (no digits, 5 places). Places beyond 4 are rounded to ten-thousandths with halves to
// even. Every digit counts, however long the number. 0 when the value leaves the currency range.
TCurrency LegacyDecimalToCurrency(int64_t value);

// ---- Small helpers ----

// The value when it is 0 or 1, otherwise 1: a boolean computed as -1 (65535) is stored as 1.
constexpr uint16_t NormalizeBoolean(uint16_t value) { return value == 0 ? 0 : 1; }

// -1, 0 or 1.
constexpr int SignOf(int64_t value) { return (value > 0) - (value < 0); }

// The negation in 32-bit two's complement. The cursors keep references to in-memory BLOB buffers as
// negative numbers this way; the lowest value, which has no positive counterpart, stays itself.
constexpr int32_t NegateInteger(int32_t value) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

// value + 1, except that 2,147,483,647 is followed by 1: the header counters (RecordID, autoinc, the
// lock file's change counter) wrap to 1 and never reach 0 or a negative value from a positive one.
constexpr int32_t NextSequenceValue(int32_t value) { return value == INT32_MAX ? 1 : value + 1; }

// Larger and smaller of two values; on equal values either may be returned.
// A positive size rounded up to a multiple of 8 (page and block sizes); 0
// and negative values, and sizes too large to round, as they are (the
// definition rules refuse such sizes).
constexpr int32_t RoundUpTo8(int32_t value) {
    return value <= 0 || value > INT32_MAX - 7 ? value : (value + 7) / 8 * 8;
}
constexpr int32_t LargerInt(int32_t a, int32_t b) { return a > b ? a : b; }
constexpr int32_t SmallerInt(int32_t a, int32_t b) { return a < b ? a : b; }
constexpr int64_t LargerLargeInt(int64_t a, int64_t b) { return a > b ? a : b; }
constexpr int64_t SmallerLargeInt(int64_t a, int64_t b) { return a < b ? a : b; }
constexpr uint16_t LargerWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
constexpr uint16_t SmallerWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
constexpr int16_t LargerSmallInt(int16_t a, int16_t b) { return a > b ? a : b; }
constexpr int16_t SmallerSmallInt(int16_t a, int16_t b) { return a < b ? a : b; }
constexpr TCurrency LargerCurrency(TCurrency a, TCurrency b) { return a > b ? a : b; }
constexpr TCurrency SmallerCurrency(TCurrency a, TCurrency b) { return a < b ? a : b; }
constexpr double LargerFloat(double a, double b) { return a > b ? a : b; }
constexpr double SmallerFloat(double a, double b) { return a < b ? a : b; }
// The larger scale of two BCD operands.
constexpr uint8_t LargerByte(uint8_t a, uint8_t b) { return a > b ? a : b; }

}  // namespace korvel
