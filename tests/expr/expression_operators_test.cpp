// The operators over value types: every operator over the type pairs the type checker admits, NULL
// variants included, against expected results written out by hand from the operator rules; the
// prepared string compare; constant conversion with clamping; and the floating-point and currency
// results that have no value.
#include "engine/expr/expression_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/exceptions.h"

namespace korvel {
namespace {

// Milliseconds in one day, 24 x 60 x 60 x 1000. Timestamps count milliseconds from the same origin
// as the day numbers of dates, so Date(5) and Stamp(5 * kDay) are the same moment, and adding 1 to
// a timestamp moves it by a millisecond, not a day.
constexpr double kDay = 86400000.0;

// An operand: a type, a value in one of the forms, and the NULL flag.
struct TOperand {
    uint8_t type = 0;
    int64_t integer = 0;  // integers, booleans, dates, times; BCD as a currency count
    double real = 0;      // floats and timestamps
    std::string text;     // strings, BLOBs, bytes
    // When set, MakeToken writes no value bytes, whatever the other fields hold.
    bool null = false;
    // Decimal places of a BCD. The amount itself sits in integer, so 15000 at scale 1 and 15000 at
    // scale 2 are both 1.5 and differ only in how many places they keep.
    uint8_t scale = 0;
};

// Builds a non-NULL operand. The short builders below fill just the field their type is read from
// and leave the others zero or empty, because MakeToken and CheckResult pick the field by type.
TOperand Of(uint8_t type, int64_t integer, double real = 0, std::string text = {}, uint8_t scale = 0) {
    TOperand operand;
    operand.type = type;
    operand.integer = integer;
    operand.real = real;
    operand.text = std::move(text);
    operand.scale = scale;
    return operand;
}

TOperand Small(int16_t v) { return Of(kFieldTypeSmallInt, v); }
TOperand Int(int32_t v) { return Of(kFieldTypeInteger, v); }
// Takes its value unsigned. Word(65535) and Small(-1) end up as the same two bytes, so only the
// type tells them apart, and the comparison cases rely on that.
TOperand Word(uint16_t v) { return Of(kFieldTypeWord, v); }
TOperand Large(int64_t v) { return Of(kFieldTypeLargeInt, v); }
TOperand Bool(bool v) { return Of(kFieldTypeBoolean, v ? 1 : 0); }
TOperand Date(int32_t day) { return Of(kFieldTypeDate, day); }
TOperand Time(int32_t ms) { return Of(kFieldTypeTime, ms); }
TOperand Float(double v) { return Of(kFieldTypeFloat, 0, v); }
TOperand Stamp(double ms) { return Of(kFieldTypeTimestamp, 0, ms); }
// A BCD from its currency count (value x 10 000) at a scale.
TOperand Bcd(int64_t currency, uint8_t scale) { return Of(kFieldTypeBcd, currency, 0, {}, scale); }
TOperand Str(std::string s) { return Of(kFieldTypeString, 0, 0, std::move(s)); }
TOperand Blob(std::string s) { return Of(kFieldTypeBlob, 0, 0, std::move(s)); }
// The text may hold zero bytes, so callers build it with an explicit length, as in
// std::string("\x01\x00\x02", 3). A plain literal would stop at the first zero.
TOperand Bytes(std::string s) { return Of(kFieldTypeBytes, 0, 0, std::move(s)); }
// A NULL still has a type, which lets SizeOf give it the normal width and lets the operator choose
// its rule from the type pair.
TOperand Null(uint8_t type) {
    TOperand operand;
    operand.type = type;
    operand.null = true;
    return operand;
}
// The bare NULL literal, with type 0 instead of a field type. The comparison cases use it as the
// right-hand side of IS NULL and IS NOT NULL.
TOperand Untyped() { return Null(0); }

// Number of value bytes the operand needs in a token. Fixed types ignore the value; text types
// depend on its length.
int32_t SizeOf(const TOperand& o) {
    switch (o.type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeBoolean:
            return 2;
        case kFieldTypeInteger:
        case kFieldTypeDate:
        case kFieldTypeTime:
            return 4;
        case kFieldTypeLargeInt:
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            return 8;
        case kFieldTypeBcd:
            return static_cast<int32_t>(kBcdSize);
        case kFieldTypeString:
        case kFieldTypeBlob:
            // One byte more than the text, for the terminating zero: Str("abc") takes 4 bytes and
            // an empty or NULL string takes 1. Bytes values have no terminator, so three bytes
            // take exactly 3.
            return static_cast<int32_t>(o.text.size() + 1);
        case kFieldTypeBytes:
            return static_cast<int32_t>(o.text.size());
        default:
            return 0;
    }
}

// Turns an operand into a constant token, which the caller owns. The size is set before the value
// pointer is fetched, so the pointer is taken from a token that already has its final size.
std::unique_ptr<TExpToken> MakeToken(const TOperand& o) {
    auto token = std::make_unique<TExpToken>();
    token->TokenClass = kTokenConstant;
    token->Type = o.type;
    token->SetValueSize(SizeOf(o));
    token->Scale = o.scale;
    token->IsNull = o.null;
    // Returning here matters for the cases where an operator reads through a NULL: NOT NULL giving
    // TRUE, NULL OR NULL giving FALSE and a NULL string acting as empty all expect zero bytes
    // behind the flag.
    if (o.null) return token;  // a NULL value keeps zero bytes
    uint8_t* value = token->Value();
    switch (o.type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeBoolean:
            // Signed and unsigned 16-bit values share this store: the cast keeps the low 16 bits,
            // so smallint -5 is written as 65531 and CheckResult applies the same cast when it
            // compares.
            PutU16(value, static_cast<uint16_t>(o.integer));
            break;
        case kFieldTypeInteger:
        case kFieldTypeDate:
        case kFieldTypeTime:
            PutI32(value, static_cast<int32_t>(o.integer));
            break;
        case kFieldTypeLargeInt:
            PutI64(value, o.integer);
            break;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            PutF64(value, o.real);
            break;
        case kFieldTypeBcd: {
            TBcd bcd;
            // The amount is a currency count, value x 10 000, and the scale sets the places kept:
            // Bcd(12500, 2) becomes 1.25. The finished bytes are then copied whole into the token.
            CurrencyToBcd(o.scale, bcd, o.integer);
            std::memcpy(value, bcd.bytes.data(), kBcdSize);
            break;
        }
        default:
            // Copies by length, so zero bytes inside a bytes value survive. The terminator that
            // SizeOf counted for strings and BLOBs isn't written here; it comes from the zeros the
            // new token's value starts with.
            std::memcpy(value, o.text.data(), o.text.size());
            break;
    }
    return token;
}

// The expected result: a boolean, NULL, or a value of a result type.
struct TExpected {
    // Selects how CheckResult reads the token. For kBoolean and kValue the value operand holds
    // what to compare; for kNull it stays empty and only nullType is used.
    enum Kind { kBoolean, kNull, kValue } kind;
    TOperand value;  // for kValue; its type is the result token's type
    // A NULL expectation has no value to take a type from, so the result token's type is given
    // here. It is the type of the operation's result, not of its operands: 7 / 0 uses float,
    // because dividing integers yields a float.
    uint8_t nullType = 0;
};

TExpected IsTrue() { return {TExpected::kBoolean, Bool(true)}; }
TExpected IsFalse() { return {TExpected::kBoolean, Bool(false)}; }
// resultType goes into nullType, which MakeResult copies to the token so that the operator sees
// the same result type it would see for a non-NULL answer.
TExpected IsNull(uint8_t resultType) { return {TExpected::kNull, {}, resultType}; }
TExpected Gives(TOperand v) { return {TExpected::kValue, std::move(v)}; }

// One table row. The name reaches the failure output through SCOPED_TRACE in CheckResult, so it
// should identify the row by itself.
struct TCase {
    const char* name;
    uint8_t code;
    TOperand first;
    TOperand second;
    TExpected expected;
};

constexpr uint8_t kEq = kOpEqual, kNe = kOpNotEqual, kGt = kOpGreater, kLt = kOpLess, kGe = kOpGreaterEqual,
                  kLe = kOpLessEqual, kAdd = kOpAdd, kSub = kOpSubtract, kMul = kOpMultiply, kDiv = kOpDivide;

// A result token as the type checker prepares it: the type, its size, a BCD's scale; and a stale value
// from an earlier evaluation, which the operator must replace.
std::unique_ptr<TExpToken> MakeResult(const TExpected& expected) {
    // Only the shape of the expectation is used here, that is kind, type, size and scale. The
    // expected value never reaches the token, so an operator that writes nothing can't pass by
    // accident.
    auto result = std::make_unique<TExpToken>();
    result->TokenClass = kTokenBinary;
    if (expected.kind == TExpected::kBoolean) {
        result->Type = kFieldTypeBoolean;
        result->SetValueSize(2);
    } else if (expected.kind == TExpected::kNull) {
        result->Type = expected.nullType;
        // One size serves every NULL expectation, whatever its type. CheckResult looks at the
        // first 34 value bytes in that case, not just at these 8.
        result->SetValueSize(8);
    } else {
        result->Type = expected.value.type;
        // Exactly the room the expected value needs, but at least 2 bytes: an empty string would
        // ask for 1. For 'ab' + 'cd' this is 5, four characters and the terminator.
        result->SetValueSize(std::max(SizeOf(expected.value), 2));
        result->Scale = expected.value.scale;
    }
    // Fills 64 bytes whatever size was set above, so the token's value buffer must hold at least
    // that many. The pattern is non-zero so that bytes an operator failed to clear or terminate
    // show up in CheckResult.
    std::memset(result->Value(), 0x5A, 64);
    // Starts as NULL so that an operator producing a value has to clear the flag itself;
    // CheckResult expects it to be false for booleans and values.
    result->IsNull = true;
    return result;
}

// Compares a result token with an expectation. Booleans and NULLs are finished in the first switch
// and return; values go on to the second switch, where the expected type decides how the bytes are
// read.
void CheckResult(const TExpToken& result, const TExpected& expected, const std::string& name) {
    SCOPED_TRACE(name);
    const uint8_t* value = result.Value();
    switch (expected.kind) {
        case TExpected::kBoolean:
            EXPECT_FALSE(result.IsNull);
            // An exact comparison of the 16-bit word: TRUE has to be stored as 1, and another
            // non-zero word would fail.
            EXPECT_EQ(GetU16(value), expected.value.integer);
            return;
        case TExpected::kNull:
            EXPECT_TRUE(result.IsNull);
            // A NULL result must have its flag set and its bytes zeroed as well, since later
            // operators may read through a NULL. The 0x5A bytes from MakeResult make a missed
            // clear visible. ASSERT stops at the first wrong byte instead of reporting up to 34 of
            // them.
            for (int i = 0; i < 34; ++i) ASSERT_EQ(value[i], 0) << "byte " << i << " of a NULL result";
            return;
        case TExpected::kValue:
            break;
    }
    EXPECT_FALSE(result.IsNull);
    const TOperand& want = expected.value;
    switch (want.type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeBoolean:
            EXPECT_EQ(GetU16(value), static_cast<uint16_t>(want.integer));
            break;
        case kFieldTypeInteger:
        case kFieldTypeDate:
        case kFieldTypeTime:
            EXPECT_EQ(GetI32(value), want.integer);
            break;
        case kFieldTypeLargeInt:
            EXPECT_EQ(GetI64(value), want.integer);
            break;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place, so the last
            // step of rounding may differ from the hand-written value.
            EXPECT_DOUBLE_EQ(GetF64(value), want.real);
            break;
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, kBcdSize);
            // The amount and the number of places are checked separately, because 1.25 at scale 2
            // and 1.25 at scale 4 have the same currency count but are different results.
            EXPECT_EQ(BcdToCurrency(bcd), want.integer);
            EXPECT_EQ(bcd.Places(), want.scale);
            break;
        }
        default:
            // Reads up to the first zero byte, so the operator must have written a terminator:
            // without one, the stale 0x5A bytes would follow the text and the comparison would
            // fail. Only string and BLOB results come here, as no case expects a bytes value.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), want.text);
            // The operator may leave the size larger than needed, but it must cover the text and
            // its terminator.
            EXPECT_GE(result.Size, static_cast<int32_t>(want.text.size() + 1));
            break;
    }
}

// Builds fresh tokens for every row, so no value or flag carries over from one case to the next.
// CheckResult's failures end only that check, and the remaining rows still run.
void RunBinaryCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        auto first = MakeToken(c.first);
        auto second = MakeToken(c.second);
        auto result = MakeResult(c.expected);
        EvaluateBinary(c.code, *first, *second, *result, 0);
        CheckResult(*result, c.expected, c.name);
    }
}

// Two NULLs count as equal, so =, >= and <= hold and <>, > and < don't. With one NULL, = is FALSE
// and <> is TRUE. Ordering then depends on the type: a NULL integer is not less than 1, while a
// NULL string is read as empty and so is less than 'a'. A comparison result is itself never NULL
// in these cases.
TEST(ExpressionOperatorsTest, ComparisonsFollowTheNullRulesAndCompareAcrossTypes) {
    // 9007199254740993, the smallest positive integer a double can't hold. Converted to double it
    // would round to 2^53 and compare equal to the float in the rows below, which expect it to be
    // different and greater.
    const int64_t big = (int64_t{1} << 53) + 1;
    // Several rows catch a conversion that is too narrow. Word 65535 and smallint -1 share the
    // bytes 0xFFFF and must be widened by their own signedness. The low 32 bits of largeint 2^32
    // and 2^40 are zero, so a cut to 32 bits would make them FALSE or equal to 0. INT64_MAX as a
    // largeint doesn't fit a currency count, which would need it multiplied by 10 000, yet it must
    // still compare above the largest BCD, 922337203685477.5807.
    RunBinaryCases({
        // NULL rules
        {"NULL = NULL", kEq, Null(kFieldTypeInteger), Null(kFieldTypeInteger), IsTrue()},
        {"NULL <> NULL", kNe, Null(kFieldTypeInteger), Null(kFieldTypeInteger), IsFalse()},
        {"NULL >= NULL", kGe, Null(kFieldTypeInteger), Null(kFieldTypeInteger), IsTrue()},
        {"NULL <= NULL", kLe, Null(kFieldTypeDate), Null(kFieldTypeDate), IsTrue()},
        {"NULL > NULL", kGt, Null(kFieldTypeInteger), Null(kFieldTypeInteger), IsFalse()},
        {"NULL < NULL", kLt, Null(kFieldTypeFloat), Null(kFieldTypeFloat), IsFalse()},
        {"1 = NULL", kEq, Int(1), Null(kFieldTypeInteger), IsFalse()},
        {"1 <> NULL", kNe, Int(1), Null(kFieldTypeInteger), IsTrue()},
        {"1 >= NULL", kGe, Int(1), Null(kFieldTypeInteger), IsFalse()},
        {"0 <= NULL", kLe, Int(0), Null(kFieldTypeInteger), IsFalse()},
        {"IS NULL on NULL", kEq, Null(kFieldTypeString), Untyped(), IsTrue()},
        {"IS NULL on a value", kEq, Str("a"), Untyped(), IsFalse()},
        {"IS NOT NULL on a value", kNe, Date(3), Untyped(), IsTrue()},
        {"NULL string < 'a' reads as empty", kLt, Null(kFieldTypeString), Str("a"), IsTrue()},
        {"NULL integer < 1", kLt, Null(kFieldTypeInteger), Int(1), IsFalse()},
        {"'' <= untyped", kLe, Str(""), Untyped(), IsTrue()},
        // strings and BLOBs
        {"'abc' = 'abc'", kEq, Str("abc"), Str("abc"), IsTrue()},
        {"'abc' = 'ABC' case matters", kEq, Str("abc"), Str("ABC"), IsFalse()},
        {"'abc' = 'abcd'", kEq, Str("abc"), Str("abcd"), IsFalse()},
        {"'abc' < 'abd'", kLt, Str("abc"), Str("abd"), IsTrue()},
        {"'b' > 'a'", kGt, Str("b"), Str("a"), IsTrue()},
        {"'b' >= 'b'", kGe, Str("b"), Str("b"), IsTrue()},
        {"memo = string", kEq, Blob("note"), Str("note"), IsTrue()},
        {"string <> memo", kNe, Str("note"), Blob("notes"), IsTrue()},
        // dates, times, timestamps
        {"date = date", kEq, Date(738000), Date(738000), IsTrue()},
        {"date = timestamp at its midnight", kEq, Date(5), Stamp(5 * kDay), IsTrue()},
        {"timestamp = date", kEq, Stamp(5 * kDay + 1), Date(5), IsFalse()},
        {"timestamp > date", kGt, Stamp(5 * kDay + 1), Date(5), IsTrue()},
        {"date < timestamp", kLt, Date(5), Stamp(5 * kDay + 1), IsTrue()},
        {"date <= date", kLe, Date(7), Date(6), IsFalse()},
        {"time = time", kEq, Time(1000), Time(1000), IsTrue()},
        {"time < time", kLt, Time(999), Time(1000), IsTrue()},
        // booleans against integers
        {"TRUE = 5", kEq, Bool(true), Int(5), IsTrue()},
        {"FALSE = 0", kEq, Bool(false), Small(0), IsTrue()},
        {"TRUE = 0", kEq, Bool(true), Word(0), IsFalse()},
        {"5 = TRUE", kEq, Int(5), Bool(true), IsTrue()},
        {"largeint 2^32 = TRUE", kEq, Large(int64_t{1} << 32), Bool(true), IsTrue()},
        {"TRUE <> FALSE", kNe, Bool(true), Bool(false), IsTrue()},
        // integers
        {"int 3 = smallint 3", kEq, Int(3), Small(3), IsTrue()},
        {"word 65535 = int 65535", kEq, Word(65535), Int(65535), IsTrue()},
        {"word 65535 = smallint -1", kEq, Word(65535), Small(-1), IsFalse()},
        {"largeint 2^40 = int 0", kEq, Large(int64_t{1} << 40), Int(0), IsFalse()},
        {"word 65535 > smallint 1", kGt, Word(65535), Small(1), IsTrue()},
        {"largeint -1 < word 1", kLt, Large(-1), Word(1), IsTrue()},
        // floats
        {"int 3 = float 3.0", kEq, Int(3), Float(3.0), IsTrue()},
        {"float 0.5 = float 0.5", kEq, Float(0.5), Float(0.5), IsTrue()},
        {"largeint 2^53+1 = float 2^53 keeps every bit", kEq, Large(big), Float(9007199254740992.0),
         IsFalse()},
        {"largeint 2^53+1 > float 2^53", kGt, Large(big), Float(9007199254740992.0), IsTrue()},
        {"float 2.5 >= smallint 2", kGe, Float(2.5), Small(2), IsTrue()},
        {"NaN = NaN", kEq, Float(std::nan("")), Float(std::nan("")), IsFalse()},
        {"NaN >= 1", kGe, Float(std::nan("")), Int(1), IsFalse()},
        // BCD through currency
        {"BCD 1.50 = float 1.5", kEq, Bcd(15000, 2), Float(1.5), IsTrue()},
        {"int 2 = BCD 2.0000", kEq, Int(2), Bcd(20000, 4), IsTrue()},
        {"BCD 1.5 = BCD 1.50 at another scale", kEq, Bcd(15000, 1), Bcd(15000, 2), IsTrue()},
        {"BCD 1.5 < int 2", kLt, Bcd(15000, 2), Int(2), IsTrue()},
        {"float 1.49 < BCD 1.5", kLt, Float(1.49), Bcd(15000, 2), IsTrue()},
        {"largeint beyond currency > BCD", kGt, Large(INT64_MAX), Bcd(INT64_MAX, 4), IsTrue()},
        // bytes
        {"bytes = bytes", kEq, Bytes(std::string("\x01\x00\x02", 3)), Bytes(std::string("\x01\x00\x02", 3)),
         IsTrue()},
        {"bytes = other bytes", kEq, Bytes(std::string("\x01\x00\x02", 3)),
         Bytes(std::string("\x01\x00\x03", 3)), IsFalse()},
        // AND, OR
        {"TRUE AND FALSE", kOpAnd, Bool(true), Bool(false), IsFalse()},
        {"TRUE AND TRUE", kOpAnd, Bool(true), Bool(true), IsTrue()},
        {"FALSE OR TRUE", kOpOr, Bool(false), Bool(true), IsTrue()},
        {"NULL OR NULL reads zeros", kOpOr, Null(kFieldTypeBoolean), Null(kFieldTypeBoolean), IsFalse()},
    });
}

// Booleans order FALSE before TRUE, as their index keys do, against booleans and against integers read
// as truth values; so BETWEEN FALSE AND TRUE holds for every non-NULL boolean.
TEST(ExpressionOperatorsTest, BooleansOrderFalseBeforeTrue) {
    // An integer facing a boolean is reduced to a truth value before ordering. TRUE >= 5 shows
    // this: the raw numbers would give 1 >= 5, which is FALSE, but both sides are true and
    // therefore equal. The last row shows that a NULL boolean falls outside BETWEEN FALSE AND
    // TRUE.
    RunBinaryCases({
        {"TRUE >= FALSE", kGe, Bool(true), Bool(false), IsTrue()},
        {"FALSE >= FALSE", kGe, Bool(false), Bool(false), IsTrue()},
        {"FALSE <= TRUE", kLe, Bool(false), Bool(true), IsTrue()},
        {"TRUE <= TRUE", kLe, Bool(true), Bool(true), IsTrue()},
        {"TRUE > FALSE", kGt, Bool(true), Bool(false), IsTrue()},
        {"FALSE > TRUE", kGt, Bool(false), Bool(true), IsFalse()},
        {"TRUE < TRUE", kLt, Bool(true), Bool(true), IsFalse()},
        {"TRUE <= FALSE", kLe, Bool(true), Bool(false), IsFalse()},
        {"TRUE >= 5 (both true)", kGe, Bool(true), Int(5), IsTrue()},
        {"word 0 < TRUE", kLt, Word(0), Bool(true), IsTrue()},
        {"NULL boolean >= FALSE", kGe, Null(kFieldTypeBoolean), Bool(false), IsFalse()},
    });
}

// The operand types decide the width. Integers of up to 32 bits are added in 32 bits, so word
// 65535 + smallint 1 is 65536 and 2147483647 + 1 wraps to the minimum; a largeint on either side
// makes it 64 bits. A date result keeps 32 bits: Date(10) plus 2^32 + 2 uses only the low half, 2,
// and gives day 12. Differences change type: date - date is an integer count of days, timestamp -
// timestamp a float count of milliseconds.
TEST(ExpressionOperatorsTest, ArithmeticWritesTheWidthOfItsRule) {
    // BCD results are counted in 1/10 000 units and cut to the result's scale. 1.25 at scale 2
    // plus 0.0001 is 12501 units, stored as 12500. A product divides by 10 000 again: 1 x 5000
    // gives 0.5, which rounds to 0, and 3 x 5000 gives 1.5, which rounds to 2. MOD takes the sign
    // of the dividend, so -7 MOD 2 is -1 and 7 MOD -2 is 1. The minimum MOD -1 needs its own rows
    // because the matching quotient doesn't fit the type, and in C++ that makes the plain %
    // undefined.
    RunBinaryCases({
        // + on text: no NULL rule
        {"'ab' + 'cd'", kAdd, Str("ab"), Str("cd"), Gives(Str("abcd"))},
        {"'abc' + NULL string", kAdd, Str("abc"), Null(kFieldTypeString), Gives(Str("abc"))},
        {"'ab' + memo", kAdd, Str("ab"), Blob("cd"), Gives(Blob("abcd"))},
        // + on numbers, dates and times
        {"2147483647 + 1 wraps", kAdd, Int(2147483647), Int(1), Gives(Int(INT32_MIN))},
        {"word 65535 + smallint 1 in 32 bits", kAdd, Word(65535), Small(1), Gives(Int(65536))},
        {"smallint -1 + largeint 1", kAdd, Small(-1), Large(1), Gives(Large(0))},
        {"largeint max + 1 wraps", kAdd, Large(INT64_MAX), Int(1), Gives(Large(INT64_MIN))},
        {"1 + NULL", kAdd, Int(1), Null(kFieldTypeInteger), IsNull(kFieldTypeInteger)},
        {"date + 1 is the next day", kAdd, Date(738000), Int(1), Gives(Date(738001))},
        {"date + largeint adds its low 32 bits", kAdd, Date(10), Large((int64_t{1} << 32) + 2),
         Gives(Date(12))},
        {"smallint + date", kAdd, Small(2), Date(10), Gives(Date(12))},
        {"time + word", kAdd, Time(1000), Word(500), Gives(Time(1500))},
        {"largeint + time", kAdd, Large(5), Time(10), Gives(Large(15))},
        {"int + float", kAdd, Int(1), Float(0.5), Gives(Float(1.5))},
        {"float + BCD", kAdd, Float(0.25), Bcd(15000, 2), Gives(Float(1.75))},
        {"BCD + float", kAdd, Bcd(15000, 2), Float(0.25), Gives(Float(1.75))},
        {"int + BCD at the BCD's scale", kAdd, Int(2), Bcd(12500, 2), Gives(Bcd(32500, 2))},
        {"BCD + BCD at the first's scale", kAdd, Bcd(12500, 2), Bcd(1, 4), Gives(Bcd(12500, 2))},
        {"timestamp + 1 is a millisecond later", kAdd, Stamp(5 * kDay), Int(1), Gives(Stamp(5 * kDay + 1))},
        {"largeint + timestamp", kAdd, Large(1000), Stamp(5 * kDay), Gives(Stamp(5 * kDay + 1000))},
        {"NULL date + 1", kAdd, Null(kFieldTypeDate), Int(1), IsNull(kFieldTypeDate)},
        // -
        {"date - date gives days", kSub, Date(738010), Date(738000), Gives(Int(10))},
        {"date - integer", kSub, Date(10), Int(3), Gives(Date(7))},
        {"date - smallint", kSub, Date(10), Small(1), Gives(Date(9))},
        {"time - largeint low bits", kSub, Time(5000), Large((int64_t{1} << 32) + 1000), Gives(Time(4000))},
        {"time - time", kSub, Time(5000), Time(1000), Gives(Int(4000))},
        {"timestamp - timestamp gives milliseconds", kSub, Stamp(2 * kDay), Stamp(kDay), Gives(Float(kDay))},
        {"timestamp - date", kSub, Stamp(2 * kDay + 7), Date(2), Gives(Float(7))},
        {"timestamp - time", kSub, Stamp(kDay), Time(1000), Gives(Stamp(kDay - 1000))},
        {"timestamp - largeint", kSub, Stamp(kDay), Large(1), Gives(Stamp(kDay - 1))},
        {"date - timestamp mirrors timestamp - date", kSub, Date(2), Stamp(2 * kDay + 7), Gives(Float(-7))},
        {"int - date has no value", kSub, Int(1), Date(2), IsNull(kFieldTypeDate)},
        {"time - timestamp has no value", kSub, Time(1), Stamp(2), IsNull(kFieldTypeFloat)},
        {"min int - 1 wraps", kSub, Int(INT32_MIN), Small(1), Gives(Int(INT32_MAX))},
        {"largeint - int", kSub, Large(INT64_MIN), Int(1), Gives(Large(INT64_MAX))},
        {"float - int", kSub, Float(2.5), Int(1), Gives(Float(1.5))},
        {"float - BCD", kSub, Float(2.5), Bcd(10000, 2), Gives(Float(1.5))},
        {"BCD - float", kSub, Bcd(10000, 2), Float(0.25), Gives(Float(0.75))},
        {"int - BCD", kSub, Int(5), Bcd(12500, 2), Gives(Bcd(37500, 2))},
        {"BCD - BCD", kSub, Bcd(12500, 2), Bcd(2500, 4), Gives(Bcd(10000, 2))},
        {"int - NULL", kSub, Int(1), Null(kFieldTypeInteger), IsNull(kFieldTypeInteger)},
        // *
        {"65536 * 65536 wraps in 32 bits", kMul, Int(65536), Int(65536), Gives(Int(0))},
        {"largeint * int", kMul, Large(int64_t{1} << 40), Int(4), Gives(Large(int64_t{1} << 42))},
        {"largeint wraps", kMul, Large(INT64_MAX), Int(2), Gives(Large(-2))},
        {"float * int", kMul, Float(2), Int(3), Gives(Float(6))},
        {"BCD * float", kMul, Bcd(15000, 2), Float(2), Gives(Float(3))},
        {"BCD 1.50 * 3 is 4.50 at scale 2", kMul, Bcd(15000, 2), Int(3), Gives(Bcd(45000, 2))},
        {"int * BCD", kMul, Word(3), Bcd(15000, 2), Gives(Bcd(45000, 2))},
        {"BCD * BCD", kMul, Bcd(15000, 4), Bcd(15000, 4), Gives(Bcd(22500, 4))},
        {"BCD * BCD half rounds to even (down)", kMul, Bcd(1, 4), Bcd(5000, 4), Gives(Bcd(0, 4))},
        {"BCD * BCD half rounds to even (up)", kMul, Bcd(3, 4), Bcd(5000, 4), Gives(Bcd(2, 4))},
        {"NULL * 2", kMul, Null(kFieldTypeFloat), Int(2), IsNull(kFieldTypeFloat)},
        // /
        {"7 / 2 is 3.5", kDiv, Int(7), Int(2), Gives(Float(3.5))},
        {"7 / 0 is NULL", kDiv, Int(7), Int(0), IsNull(kFieldTypeFloat)},
        {"largeint / smallint", kDiv, Large(int64_t{1} << 40), Small(-2), Gives(Float(-549755813888.0))},
        {"float / 0.0 is NULL", kDiv, Float(1), Float(0), IsNull(kFieldTypeFloat)},
        {"float / NaN is NULL", kDiv, Float(1), Float(std::nan("")), IsNull(kFieldTypeFloat)},
        {"int / float", kDiv, Int(1), Float(4), Gives(Float(0.25))},
        {"float / BCD", kDiv, Float(1), Bcd(40000, 2), Gives(Float(0.25))},
        {"BCD / float", kDiv, Bcd(10000, 2), Float(4), Gives(Float(0.25))},
        {"BCD 10.0000 / 3 is 3.3333", kDiv, Bcd(100000, 4), Int(3), Gives(Bcd(33333, 4))},
        {"int / BCD", kDiv, Int(1), Bcd(40000, 2), Gives(Bcd(2500, 2))},
        {"BCD / BCD", kDiv, Bcd(10000, 4), Bcd(30000, 4), Gives(Bcd(3333, 4))},
        {"BCD / zero BCD is NULL", kDiv, Bcd(10000, 4), Bcd(0, 4), IsNull(kFieldTypeBcd)},
        {"NULL / 0 is NULL", kDiv, Null(kFieldTypeInteger), Int(0), IsNull(kFieldTypeFloat)},
        // MOD
        {"-7 MOD 2 is -1", kOpMod, Int(-7), Int(2), Gives(Int(-1))},
        {"7 MOD -2 is 1", kOpMod, Int(7), Small(-2), Gives(Int(1))},
        {"7 MOD 0 is NULL", kOpMod, Int(7), Int(0), IsNull(kFieldTypeInteger)},
        {"min int MOD -1", kOpMod, Int(INT32_MIN), Int(-1), Gives(Int(0))},
        {"min largeint MOD -1", kOpMod, Large(INT64_MIN), Int(-1), Gives(Large(0))},
        {"largeint MOD int", kOpMod, Large((int64_t{1} << 40) + 1), Int(3), Gives(Large(0x10000000001 % 3))},
        {"word MOD smallint", kOpMod, Word(65535), Small(10), Gives(Int(5))},
        {"NULL MOD 2", kOpMod, Null(kFieldTypeInteger), Int(2), IsNull(kFieldTypeInteger)},
    });
}

TEST(ExpressionOperatorsTest, TopBitOfTheCodeIsIgnored) {
    auto first = MakeToken(Int(7));
    auto second = MakeToken(Int(2));
    // Float(0) only gives the result token its type and size; the value to check is the 3.5 passed
    // to CheckResult below.
    auto result = MakeResult(Gives(Float(0)));
    // Setting bit 7 must select the same operator as the plain code, so this has to divide 7 by 2
    // like the matching row in the arithmetic table.
    EvaluateBinary(kOpDivide | 0x80, *first, *second, *result, 0);
    CheckResult(*result, Gives(Float(3.5)), "7 / 2 with the top bit set");
}

TEST(ExpressionOperatorsTest, UnaryOperators) {
    struct UnaryCase {
        const char* name;
        uint8_t code;
        TOperand operand;
        TExpected expected;
    };
    // Negation keeps the operand's type and width. Word 5 becomes 65536 - 5 = 65531, and the
    // minimum of a 32-bit or 64-bit integer wraps to itself because its positive counterpart
    // doesn't exist. NOT is the exception to NULL in, NULL out: it reads the zero bytes of a NULL
    // boolean and returns a non-NULL TRUE, whereas minus and plus on NULL give NULL.
    const std::vector<UnaryCase> cases = {
        {"NOT TRUE", kOpNot, Bool(true), IsFalse()},
        {"NOT FALSE", kOpNot, Bool(false), IsTrue()},
        {"NOT NULL reads as 0", kOpNot, Null(kFieldTypeBoolean), IsTrue()},
        {"-5", kOpNegate, Int(5), Gives(Int(-5))},
        {"-min int wraps", kOpNegate, Int(INT32_MIN), Gives(Int(INT32_MIN))},
        {"-smallint in 16 bits", kOpNegate, Small(5), Gives(Small(-5))},
        {"-word in 16 bits", kOpNegate, Word(5), Gives(Word(65531))},
        {"-date", kOpNegate, Date(3), Gives(Date(-3))},
        {"-time", kOpNegate, Time(3), Gives(Time(-3))},
        {"-float", kOpNegate, Float(1.5), Gives(Float(-1.5))},
        {"-timestamp", kOpNegate, Stamp(2), Gives(Stamp(-2))},
        {"-BCD keeps its scale", kOpNegate, Bcd(15000, 2), Gives(Bcd(-15000, 2))},
        {"-min largeint wraps", kOpNegate, Large(INT64_MIN), Gives(Large(INT64_MIN))},
        {"-NULL", kOpNegate, Null(kFieldTypeInteger), IsNull(kFieldTypeInteger)},
        {"+7", kOpPlusSign, Int(7), Gives(Int(7))},
        {"+largeint", kOpPlusSign, Large(-9), Gives(Large(-9))},
        {"+BCD", kOpPlusSign, Bcd(15000, 2), Gives(Bcd(15000, 2))},
        {"+NULL", kOpPlusSign, Null(kFieldTypeFloat), IsNull(kFieldTypeFloat)},
    };
    for (const UnaryCase& c : cases) {
        auto operand = MakeToken(c.operand);
        auto result = MakeResult(c.expected);
        EvaluateUnary(c.code, *operand, *result);
        CheckResult(*result, c.expected, c.name);
    }
}

TEST(ExpressionOperatorsTest, PreparedStringCompareHonoursPrefixAndCase) {
    struct CompareCase {
        const char* name;
        uint8_t code;
        // Number of leading characters to compare; 0 means the whole text. With 3, 'abcdef' equals
        // 'abc'; with 0 it doesn't, since the lengths differ.
        int32_t partial;
        bool caseInsensitive;
        TOperand first;
        TOperand second;
        bool expected;
    };
    // NULLs follow the rule of the plain = and <>: two NULLs are equal and one NULL differs from
    // any value. That includes the empty string, so '' = NULL is FALSE here even though < reads a
    // NULL string as empty. The memo row combines both options: the first 2 characters of 'NOTE'
    // against 'no' without regard to case.
    const std::vector<CompareCase> cases = {
        {"prefix of 3", kEq, 3, false, Str("abcdef"), Str("abc"), true},
        {"whole text", kEq, 0, false, Str("abcdef"), Str("abc"), false},
        {"prefix differs", kEq, 3, false, Str("abxdef"), Str("abc"), false},
        {"case-insensitive", kEq, 0, true, Str("ABC"), Str("abc"), true},
        {"case-sensitive", kEq, 0, false, Str("ABC"), Str("abc"), false},
        {"<> negates", kNe, 0, true, Str("ABC"), Str("abc"), false},
        {"both NULL", kEq, 0, false, Null(kFieldTypeString), Null(kFieldTypeString), true},
        {"one NULL", kEq, 0, false, Str(""), Null(kFieldTypeString), false},
        {"one NULL <>", kNe, 0, false, Null(kFieldTypeString), Str("a"), true},
        {"memo against string", kEq, 2, true, Blob("NOTE"), Str("no"), true},
    };
    for (const CompareCase& c : cases) {
        auto first = MakeToken(c.first);
        auto second = MakeToken(c.second);
        // IsTrue() serves only to shape a boolean result token, also for rows that expect FALSE;
        // the stale bytes in it match neither answer.
        auto result = MakeResult(IsTrue());
        EvaluateStringCompare(c.code, c.partial, c.caseInsensitive, *first, *second, *result, 0);
        CheckResult(*result, c.expected ? IsTrue() : IsFalse(), c.name);
    }
}

// Covers results that are too large or not a number, for which the operators raise EInvalidOp.
// Division by zero is a different rule and gives NULL, as the arithmetic table shows.
TEST(ExpressionOperatorsTest, ResultsWithoutAValueRaise) {
    struct RaiseCase {
        const char* name;
        uint8_t code;
        TOperand first;
        TOperand second;
        // Type for the result token. The IsNull expectation built from it below only shapes the
        // token; its contents aren't checked, since the call is expected to throw.
        uint8_t resultType;
    };
    // Each row goes just past or far past a limit. 1e308 + 1e308 is 2e308, above the largest
    // double of about 1.8e308, and infinity minus infinity is NaN. For BCD the limit is the 64-bit
    // currency count: adding 1 to the maximum adds 10 000 units to INT64_MAX, and dividing the
    // maximum by 0.0001 multiplies the count by 10 000.
    const std::vector<RaiseCase> cases = {
        {"float overflow on +", kAdd, Float(1e308), Float(1e308), kFieldTypeFloat},
        {"float overflow on *", kMul, Float(1e308), Int(10), kFieldTypeFloat},
        {"quotient beyond the double range", kDiv, Float(1e300), Float(1e-300), kFieldTypeFloat},
        {"infinity minus infinity", kSub, Float(INFINITY), Float(INFINITY), kFieldTypeFloat},
        {"timestamp difference beyond range", kSub, Stamp(1.7e308), Stamp(-1.7e308), kFieldTypeFloat},
        {"BCD sum beyond currency", kAdd, Bcd(INT64_MAX, 4), Int(1), kFieldTypeBcd},
        {"BCD product beyond currency", kMul, Large(INT64_MAX), Bcd(10000, 4), kFieldTypeBcd},
        {"BCD quotient beyond currency", kDiv, Bcd(INT64_MAX, 4), Bcd(1, 4), kFieldTypeBcd},
    };
    for (const RaiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = MakeToken(c.first);
        auto second = MakeToken(c.second);
        auto result = MakeResult(IsNull(c.resultType));
        EXPECT_THROW(EvaluateBinary(c.code, *first, *second, *result, 0), platform::EInvalidOp);
    }
    // Negating the lowest currency count would need INT64_MAX + 1 units. A largeint wraps to
    // itself in the same situation, but a BCD has to raise.
    auto lowest = MakeToken(Bcd(INT64_MIN, 4));
    auto result = MakeResult(IsNull(kFieldTypeBcd));
    EXPECT_THROW(EvaluateUnary(kOpNegate, *lowest, *result), platform::EInvalidOp);
}

TEST(ExpressionOperatorsTest, ConvertConstantClampsAndFlags) {
    struct ConvertCase {
        const char* name;
        TOperand source;
        TOperand target;  // the type, and the value expected
        // Expected flag. It is set when the source lies outside the target's range and the nearest
        // limit is stored, and for NaN; losing a fraction or a time of day doesn't set it.
        bool overflow;
    };
    // Conversion to an integer drops the fraction toward zero, so 1.9 gives 1 and -1.9 gives -1. A
    // value out of range becomes the nearest limit: 70000 to smallint is 32767 and -1 to word is
    // 0. NaN has no nearest limit and gives 0. Float to BCD rounds at the target's scale: 1.23456
    // is 12346 units at scale 4 and 12300 at scale 2. A timestamp at day 2 plus 36000000 ms, ten
    // hours, converts to plain day 2.
    const std::vector<ConvertCase> cases = {
        {"float 1.9 to integer", Float(1.9), Int(1), false},
        {"float -1.9 to integer", Float(-1.9), Int(-1), false},
        {"70000 to smallint", Int(70000), Small(32767), true},
        {"-70000 to smallint", Int(-70000), Small(-32768), true},
        {"word 40000 to smallint", Word(40000), Small(32767), true},
        {"TRUE to smallint", Bool(true), Small(1), false},
        {"smallint -1 to word", Small(-1), Word(0), true},
        {"integer -1 to word", Int(-1), Word(0), true},
        {"largeint 70000 to word", Large(70000), Word(65535), true},
        {"BCD 12.9 to smallint", Bcd(129000, 1), Small(12), false},
        {"BCD -12.9 to integer", Bcd(-129000, 1), Int(-12), false},
        {"largeint 2^40 to integer", Large(int64_t{1} << 40), Int(INT32_MAX), true},
        {"float 1e30 to largeint", Float(1e30), Large(INT64_MAX), true},
        {"float -1e30 to largeint", Float(-1e30), Large(INT64_MIN), true},
        {"NaN to integer", Float(std::nan("")), Int(0), true},
        {"int 5 to boolean", Int(5), Bool(true), false},
        {"largeint 0 to boolean", Large(0), Bool(false), false},
        {"largeint to float", Large(3), Float(3), false},
        {"BCD to float", Bcd(15000, 2), Float(1.5), false},
        {"largeint to BCD", Large(5), Bcd(50000, 4), false},
        {"float to BCD rounds to the currency unit", Float(1.23456), Bcd(12346, 4), false},
        {"float to BCD at scale 2", Float(1.23456), Bcd(12300, 2), false},
        {"largeint beyond currency to BCD", Large(INT64_MAX), Bcd(INT64_MAX, 4), true},
        {"date to timestamp", Date(2), Stamp(2 * kDay), false},
        {"2 January 10:00 to date", Stamp(2 * kDay + 36000000.0), Date(2), false},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeToken(c.source);
        auto target = MakeResult(Gives(c.target));
        // ConvertConstant receives only the value bytes and can't reach the token's flag.
        // MakeResult set it to NULL, so it is cleared here, or CheckResult would fail on every
        // row.
        target->IsNull = false;
        // Starts as the opposite of the expected flag, so the check below passes only if
        // ConvertConstant writes the flag in both directions.
        bool overflow = !c.overflow;
        // Fatal on purpose: if no rule exists for the pair, the target still holds the stale
        // pattern and checking it would only add misleading failures. The last argument is the
        // number of places for a BCD target.
        ASSERT_TRUE(ConvertConstant(c.source.type, source->Value(), c.target.type, overflow, target->Value(),
                                    c.target.scale));
        EXPECT_EQ(overflow, c.overflow);
        CheckResult(*target, Gives(c.target), c.name);
    }
    // A pair without a rule writes nothing and leaves the flag clear.
    auto text = MakeToken(Str("12"));
    // A known pattern in the four bytes an integer result would occupy. All four bytes are equal,
    // so the final check doesn't depend on byte order.
    uint8_t out[8] = {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0};
    // Preset to true, because the claim is that a refused conversion clears the flag, not merely
    // that it leaves it alone.
    bool overflow = true;
    EXPECT_FALSE(ConvertConstant(kFieldTypeString, text->Value(), kFieldTypeInteger, overflow, out, 0));
    EXPECT_FALSE(overflow);
    EXPECT_EQ(GetU32(out), 0x11111111u);
}

TEST(ExpressionOperatorsTest, ValueAsFloatAndValueAsInteger) {
    struct NumberCase {
        TOperand value;
        // long double, the type the float reading is compared in; the values in the table are all
        // exactly representable, so plain equality works.
        long double asFloat;
        int32_t asInteger;
    };
    // As an integer, a largeint gives its low 32 bits: 2^32 + 5 reads as 5, while its float
    // reading is the full 4294967301. Floats and BCDs have no integer reading and give 0 rather
    // than a truncated 2 or 1. Dates and strings give 0 both ways, so '12' is not parsed.
    const std::vector<NumberCase> cases = {
        {Small(-3), -3, -3},     {Word(65535), 65535, 65535},
        {Int(-7), -7, -7},       {Large((int64_t{1} << 32) + 5), 4294967301.0L, 5},
        {Float(2.75), 2.75L, 0}, {Bcd(15000, 2), 1.5L, 0},
        {Date(9), 0, 0},         {Str("12"), 0, 0},
    };
    for (const NumberCase& c : cases) {
        auto token = MakeToken(c.value);
        // The type is printed through int because a uint8_t would be streamed as a character.
        EXPECT_EQ(ValueAsFloat(c.value.type, token->Value()), c.asFloat) << int(c.value.type);
        EXPECT_EQ(ValueAsInteger(c.value.type, token->Value()), c.asInteger) << int(c.value.type);
    }
}

}  // namespace
}  // namespace korvel
