// TExpressionVerifier: the function table (class-8 nodes), the choice among several values (IF,
// COALESCE, CASE results), the sizes of type nodes (CAST, column definitions) and the text conversion
// of EXTRACT.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/expr/expression_verifier.h"
#include "engine/expr/expression_verifier_sets.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"

namespace korvel {

using namespace verifier_sets;

namespace {

// The 512 written out here repeats kMaxDeclaredLength, which the checks in ResolveTypeSize use;
// the two must change together. The text covers strings as well as bytes and varbytes.
constexpr std::string_view kLengthMessage =
    "Length argument must be greater than 0 and less than or equal to 512";
// The range 0 to 4 is the one ResolveTypeSize tests for a BCD scale, so a change there has to be
// made here too.
constexpr std::string_view kScaleMessage =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";
// Longer names are cut to this many bytes before the resolver is asked for a source.
constexpr size_t kMaxTableNameLength = 255;

// Writes type, subtype, size and scale together, so that nothing from parsing or an earlier check
// stays behind. A caller that leaves out subtype and scale clears both. The size goes through
// SetValueSize, not a plain assignment, because the node's value storage belongs to it.
void SetResult(TExpToken& node, uint8_t type, int32_t size, uint8_t subtype = kSubtypeNone,
               uint8_t scale = 0) {
    node.Type = type;
    node.SubType = subtype;
    node.SetValueSize(size);
    node.Scale = scale;
}

// "From [i]": the argument's type, subtype, size and scale; a BLOB argument gives a memo where the text
// functions produce text.
void TakeFrom(TExpToken& node, const TExpToken& argument, bool blobAsMemo) {
    const uint8_t subtype = blobAsMemo && argument.Type == kFieldTypeBlob ? kSubtypeMemo : argument.SubType;
    SetResult(node, argument.Type, argument.Size, subtype, argument.Scale);
}

// The integer value of an integral constant; nothing for any other node or a NULL.
std::optional<int64_t> IntegerConstant(const TExpToken& node) {
    if (node.TokenClass != kTokenConstant || node.IsNull) return std::nullopt;
    const uint8_t* value = node.Value();
    switch (node.Type) {
        case kFieldTypeSmallInt:
            // The same two bytes count differently by type: FF FF is -1 as a smallint but 65535 as
            // a word, so the cast to int16_t must stay for the signed type.
            return static_cast<int16_t>(GetU16(value));
        case kFieldTypeWord:
            return GetU16(value);
        case kFieldTypeInteger:
            return GetI32(value);
        case kFieldTypeLargeInt:
            return GetI64(value);
        default:
            // Floats, BCD and text give no number, even when their value is whole. Each caller
            // decides what that means: REPEAT leaves the size alone, while ResolveTypeSize counts
            // it as 0.
            return std::nullopt;
    }
}

// SUM, RUNSUM and AVG: short integers widen to integer, integer to largeint, so that a total does not
// overflow the column's own type.
void SetSumResult(TExpToken& node, const TExpToken& argument) {
    switch (argument.Type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            SetResult(node, kFieldTypeInteger, 4);
            break;
        case kFieldTypeInteger:
            SetResult(node, kFieldTypeLargeInt, 8);
            break;
        // An untyped argument, such as a bare NULL, has no type to widen, so the total becomes a
        // float and the result still has a type.
        case 0:
            SetResult(node, kFieldTypeFloat, 8);
            break;
        // Largeint, float and BCD keep their own type, size, subtype and scale, so a sum of money
        // stays money and a BCD total keeps its decimals. The widened cases above drop the subtype
        // instead.
        default:
            TakeFrom(node, argument, false);
            break;
    }
}

// Picks the functions that share one rule: a numeric argument [0] and a float result of 8 bytes. A
// code belongs here only if both hold and it has no second argument to check; ATAN2 and POWER have
// one and are handled in the switch of VerifyFunction.
bool IsOneArgumentMath(uint8_t code) {
    switch (code) {
        case kFnAcos:
        case kFnAsin:
        case kFnAtan:
        case kFnCos:
        case kFnCot:
        case kFnDegrees:
        case kFnExp:
        case kFnLog:
        case kFnLog10:
        case kFnRadians:
        case kFnSin:
        case kFnSqrt:
        case kFnTan:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Types a function node from its arguments, which are verified first because every rule below
// reads their finished types and sizes. Whole groups of codes with one rule are settled by early
// returns; the switch handles the rest. An argument fetched with Argument() is required and raises
// an error when missing, while one fetched with GetArgument() and tested for null is optional.
void TExpressionVerifier::VerifyFunction(TExpToken& node, bool allowUntyped, bool makeBooleanCompares) {
    const uint8_t code = node.Code;
    // A custom function verifies its own arguments, since each is matched with its declared
    // parameter straight afterwards. Returning here keeps them from being verified twice.
    if (code == kFnCustom) {
        VerifyCustomFunction(node, allowUntyped, makeBooleanCompares);
        return;
    }
    for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
        if (TExpToken* argument = node.GetArgument(i)) {
            VerifyToken(*argument, &node, allowUntyped, makeBooleanCompares);
        }
    }

    // This test and the next pick functions by code range, so they depend on no unrelated function
    // having a code between the two ends. A new code placed inside a range takes that range's rule
    // without reaching the switch.
    if (code >= kFnExtractYear && code <= kFnExtractMSecond) {
        VerifyExtract(node, allowUntyped);
        return;
    }
    if (code >= kFnYearsFromMSecs && code <= kFnMSecsFromMSecs) {
        CheckNumericOperand(Argument(node, 0), allowUntyped);
        SetResult(node, kFieldTypeInteger, 4);
        return;
    }
    if (IsOneArgumentMath(code)) {
        CheckNumericOperand(Argument(node, 0), allowUntyped);
        SetResult(node, kFieldTypeFloat, 8);
        return;
    }

    switch (code) {
        case kFnSum:
        case kFnRunSum:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            SetSumResult(node, Argument(node, 0));
            break;
        case kFnAvg:
            CheckAvgOperand(Argument(node, 0), allowUntyped);
            SetSumResult(node, Argument(node, 0));
            break;
        // No argument is fetched or checked here, so COUNT takes an argument of any type and also
        // works without one.
        case kFnCount:
            SetResult(node, kFieldTypeInteger, 4);
            break;
        case kFnMin:
        case kFnMax: {
            const TExpToken& argument = Argument(node, 0);
            CheckMinMaxOperand(argument, allowUntyped);
            // An untyped argument passes the check when allowUntyped is set; the result then
            // becomes a float, as it does for SUM, so that it has a type and a size.
            if (argument.Type == 0) {
                SetResult(node, kFieldTypeFloat, 8);
            } else {
                TakeFrom(node, argument, false);
                // The smallest or largest value of an autoinc column is an ordinary number, so the
                // result must not carry the autoinc mark.
                if (node.SubType == kSubtypeAutoInc) node.SubType = kSubtypeNone;
            }
            break;
        }
        case kFnStdDev:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            SetResult(node, kFieldTypeFloat, 8);
            break;
        case kFnUpper:
        case kFnLower:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            TakeFrom(node, Argument(node, 0), true);
            node.Scale = 0;
            break;
        case kFnSubstring:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            CheckIntegerOperand(Argument(node, 1), allowUntyped);
            if (const TExpToken* length = node.GetArgument(2)) CheckIntegerOperand(*length, allowUntyped);
            // The result keeps the full size of the source text, which is an upper bound: a part
            // of a text cannot be longer than the whole, and start and length may be known only at
            // evaluation.
            TakeFrom(node, Argument(node, 0), true);
            break;
        case kFnReplace:
            for (int32_t i = 0; i < 3; ++i) CheckTextOperand(Argument(node, i), allowUntyped);
            // The result is typed and sized from argument [2], not from [0] as in UPPER or LEFT.
            // The order of the arguments therefore matters to anyone building such a node.
            TakeFrom(node, Argument(node, 2), true);
            break;
        case kFnPosition:
        case kFnOccurs:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            CheckTextOperand(Argument(node, 1), allowUntyped);
            SetResult(node, kFieldTypeInteger, 4);
            break;
        case kFnTrimLeading:
        case kFnTrimTrailing:
        case kFnTrimBoth:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            CheckTextOperand(Argument(node, 1), allowUntyped);
            // Argument [1] gives the result its type and size; [0] is only checked to be text.
            TakeFrom(node, Argument(node, 1), true);
            break;
        case kFnLength:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            SetResult(node, kFieldTypeInteger, 4);
            break;
        case kFnLeft:
        case kFnRight:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            CheckIntegerOperand(Argument(node, 1), allowUntyped);
            TakeFrom(node, Argument(node, 0), true);
            break;
        case kFnRepeat: {
            const TExpToken& text = Argument(node, 0);
            CheckTextOperand(text, allowUntyped);
            CheckIntegerOperand(Argument(node, 1), allowUntyped);
            TakeFrom(node, text, false);
            // Only a constant count can be multiplied out now. With a column or a computed count
            // the node keeps the size TakeFrom gave it.
            if (const std::optional<int64_t> count = IntegerConstant(Argument(node, 1))) {
                // A negative count repeats nothing. Counts beyond kMaxPresizedRepeat are left to the
                // evaluator, so that no check allocates a huge buffer or overflows the size.
                const int64_t times = std::max<int64_t>(*count, 0);
                // Size includes one byte for the terminator, which is not repeated. A text of size
                // 11 repeated 3 times gives 10 * 3 + 1 = 31.
                const int64_t stride = std::max<int64_t>(text.Size - 1, 0);
                // Dividing the limit avoids a product that could overflow for a huge count, and
                // testing stride for 0 first avoids dividing by zero. With stride 10 the limit is
                // 65535 / 10 = 6553 repeats; 6554 leaves the argument's size in place. An empty
                // text has size 1 for every count.
                if (stride == 0 || times <= (kMaxPresizedRepeat - 1) / stride) {
                    node.SetValueSize(static_cast<int32_t>(stride * times + 1));
                }
            }
            break;
        }
        case kFnConcat: {
            const TExpToken& first = Argument(node, 0);
            const TExpToken& second = Argument(node, 1);
            CheckTextOperand(first, allowUntyped);
            CheckTextOperand(second, allowUntyped);
            // Concatenation by function follows the rules of the + operator, so both forms give
            // the same type, subtype and size for the same operands.
            TypeArithmetic(node, kOpAdd, first, second);
            break;
        }
        case kFnCast: {
            const TExpToken& source = Argument(node, 0);
            // A bare NULL can be cast to any type, even where allowUntyped is false. A NULL that
            // already has a type is still checked against the target.
            const bool nullConstant =
                source.TokenClass == kTokenConstant && source.IsNull && source.Type == 0;
            if (!nullConstant) CheckCastOperand(source, node, allowUntyped);
            ResolveTypeSize(node);
            // This has to come last: when the rewrite happens, the node object becomes the
            // comparison and the CAST moves to a new node below it, so a later write would reach
            // the wrong one.
            MakeBooleanCompare(node, makeBooleanCompares);
            break;
        }
        case kFnIf:
            // Argument [0] is the condition and has no part in the result type; the values to
            // choose from start at [1].
            CheckConditionOperand(Argument(node, 0), allowUntyped);
            CheckNonNullArgument("IF", 1, makeBooleanCompares, node);
            break;
        case kFnCoalesce:
            CheckNonNullArgument("COALESCE", 0, makeBooleanCompares, node);
            break;
        case kFnIfNull:
            // The values start at [1], so argument [0] is neither compared with them nor counted
            // when looking for a non-NULL value.
            CheckNonNullArgument("IFNULL", 1, makeBooleanCompares, node);
            break;
        case kFnNullIf: {
            CheckNonNullArgument("NULLIF", 0, makeBooleanCompares, node);
            auto work = std::make_unique<TExpToken>();
            // Class kTokenNone is the mark by which CheckNonNullArgument leaves a trailing work
            // node out of the values.
            work->TokenClass = kTokenNone;
            SetResult(*work, kFieldTypeBoolean, 2);
            work->Parent = &node;
            node.SetArgument(2, std::move(work));
            break;
        }
        case kFnAbs:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            TakeFrom(node, Argument(node, 0), false);
            break;
        case kFnRound:
        case kFnTruncate:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            if (const TExpToken* digits = node.GetArgument(1)) CheckIntegerOperand(*digits, allowUntyped);
            TakeFrom(node, Argument(node, 0), false);
            break;
        case kFnMod: {
            const TExpToken& first = Argument(node, 0);
            const TExpToken& second = Argument(node, 1);
            CheckIntegerOperand(first, allowUntyped);
            CheckIntegerOperand(second, allowUntyped);
            TypeArithmetic(node, kOpMod, first, second);
            // TypeArithmetic works out a size only for +, so MOD sets its own from the result
            // type. An untyped result keeps the size it had.
            if (node.Type == kFieldTypeLargeInt) node.SetValueSize(8);
            if (node.Type == kFieldTypeInteger) node.SetValueSize(4);
            break;
        }
        case kFnAtan2:
        case kFnPower:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            CheckNumericOperand(Argument(node, 1), allowUntyped);
            SetResult(node, kFieldTypeFloat, 8);
            break;
        case kFnCeiling:
        case kFnFloor:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            SetResult(node, kFieldTypeLargeInt, 8);
            break;
        case kFnPi:
            SetResult(node, kFieldTypeFloat, 8);
            break;
        case kFnRand:
            if (const TExpToken* range = node.GetArgument(0)) CheckIntegerOperand(*range, allowUntyped);
            SetResult(node, kFieldTypeFloat, 8);
            break;
        case kFnSign:
            CheckNumericOperand(Argument(node, 0), allowUntyped);
            SetResult(node, kFieldTypeInteger, 4);
            break;
        case kFnTextSearch:
        case kFnTextOccurs:
            CheckTextOperand(Argument(node, 0), allowUntyped);
            CheckTextOperand(Argument(node, 1), allowUntyped);
            // The searched operand must be a column, so a text constant or an expression is
            // refused even though it passes the text check. Checking the type first means a column
            // of the wrong type is reported as a type error.
            ExpectColumnName(Argument(node, 1));
            if (code == kFnTextSearch) {
                SetResult(node, kFieldTypeBoolean, 2);
                MakeBooleanCompare(node, makeBooleanCompares);
            } else {
                SetResult(node, kFieldTypeInteger, 4);
            }
            break;
        case kFnLastAutoInc:
        case kFnIdentCurrent:
            VerifyAutoIncFunction(node, allowUntyped);
            break;
        case kFnCase:
            // The argument loop has already verified argument [1], so its type, size and scale are
            // final and can be copied as they are.
            TakeFrom(node, Argument(node, 1), false);
            break;
        case kFnWhenList:
            // Each entry must stand as a condition by itself. The list node gets no result type,
            // because it yields no value of its own.
            for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
                CheckConditionOperand(Argument(node, i), allowUntyped);
            }
            break;
        case kFnThenList:
            CheckNonNullArgument("CASE..THEN", 0, makeBooleanCompares, node);
            break;
        default:  // CURRENT_DATE and the like: typed by the parser
            break;
    }
}

// Verifies every argument present and compares it with the declared parameter at the same
// position. The definition comes from the node, or else from the engine by name. Without a
// definition the arguments are verified but not compared, and the same goes for those beyond the
// declared list: with two parameters, a third argument is only verified. No result type is written
// here.
void TExpressionVerifier::VerifyCustomFunction(TExpToken& node, bool allowUntyped, bool makeBooleanCompares) {
    const TCustomFunctionDefinition* function = node.CustomFunction;
    if (function == nullptr) function = engine_.FindCustomFunction(node.Text);
    for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
        TExpToken* argument = node.GetArgument(i);
        if (argument == nullptr) continue;
        VerifyToken(*argument, &node, allowUntyped, makeBooleanCompares);
        if (function == nullptr || static_cast<size_t>(i) >= function->Params.size()) continue;
        // A work node stands for the declared parameter, placed at the argument for the message.
        TExpToken declared;
        declared.Type = function->Params[static_cast<size_t>(i)].Type;
        declared.SubType = function->Params[static_cast<size_t>(i)].Subtype;
        declared.Line = argument->Line;
        declared.Column = argument->Column;
        CheckCompareOperands(declared, *argument, allowUntyped);
    }
    MakeBooleanCompare(node, makeBooleanCompares);
}

// Lets EXTRACT work on a date written as text. A string constant is turned in place into a date,
// time or timestamp value, so the evaluator meets only real values; any other argument just has to
// be of such a type already.
void TExpressionVerifier::VerifyExtract(TExpToken& node, bool allowUntyped) {
    TExpToken& argument = Argument(node, 0);
    if (argument.TokenClass == kTokenConstant && argument.Type == kFieldTypeString) {
        // A NULL string constant has no text to try, so it becomes a NULL date.
        uint8_t type = kFieldTypeDate;
        if (!argument.IsNull) {
            // Each reader overwrites the buffer, also when it fails, so each try starts from the text.
            const std::string text(reinterpret_cast<const char*>(argument.Value()));
            std::vector<uint8_t> buffer;
            type = 0;
            // The first type that reads the whole conversion successfully decides, so the order of
            // the candidates settles any text that more than one of them accepts.
            for (uint8_t candidate : {kFieldTypeDate, kFieldTypeTime, kFieldTypeTimestamp}) {
                // The buffer holds the text with its terminator and is at least 16 bytes long,
                // since the reader writes the value over the text. A text of 10 characters gets 16
                // bytes, one of 20 gets 21.
                buffer.assign(std::max<size_t>(text.size() + 1, 16), 0);
                std::copy(text.begin(), text.end(), buffer.begin());
                if (CanonicalTextToValue(std::span<uint8_t>(buffer), candidate)) {
                    type = candidate;
                    break;
                }
            }
            if (type == 0) ErrorExpectedType(argument, kDateTime);
            std::copy_n(buffer.begin(), 8, argument.Value());
        }
        // Retyping the argument is what lets it pass CheckDateTimeOperand below; its string
        // subtype is cleared at the same time.
        SetResult(argument, type, type == kFieldTypeTimestamp ? 8 : 4);
    }
    CheckDateTimeOperand(argument, allowUntyped);
    SetResult(node, kFieldTypeInteger, 4);
}

void TExpressionVerifier::VerifyAutoIncFunction(TExpToken& node, bool allowUntyped) {
    TExpToken& table = Argument(node, 0);
    CheckTextOperand(table, allowUntyped);
    // The source is bound while checking, before any row is read, so the table name has to be
    // known now and cannot come from a column.
    ExpectConstantValue(table);
    SetResult(node, kFieldTypeInteger, 4);
    // A source that is already set is kept, so checking the node again does not make the statement
    // add another extra table.
    if (node.Source != nullptr || resolver_ == nullptr) return;
    // The table is named by the constant's value: its text as written would carry the quotes.
    std::string name;
    if (table.Type == kFieldTypeString && !table.IsNull) name = reinterpret_cast<const char*>(table.Value());
    if (name.size() > kMaxTableNameLength) name.resize(kMaxTableNameLength);
    if (IExpressionSource* source = resolver_->CreateAutoIncSource(name)) node.Source = source;
}

void TExpressionVerifier::CheckCastOperand(const TExpToken& source, const TExpToken& target,
                                           bool allowUntyped) {
    // A date can be taken from a timestamp but not from a time, which holds no day. Types and
    // subtypes are tested separately, so a string passes only as plain or fixed characters; a GUID
    // or wide string is refused.
    static constexpr TTypeSet kToDate{
        {kFieldTypeString, kFieldTypeBytes, kFieldTypeVarBytes, kFieldTypeDate, kFieldTypeTimestamp},
        {kSubtypeNone, kSubtypeFixedChar}};
    // Autoinc and money are listed because integer and float operands can carry these subtypes,
    // and without them such operands would be refused. Dates, times and timestamps do not convert
    // to numbers.
    static constexpr TTypeSet kToNumber{
        {kFieldTypeString, kFieldTypeBytes, kFieldTypeVarBytes, kFieldTypeBoolean, kFieldTypeSmallInt,
         kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd, kFieldTypeWord, kFieldTypeLargeInt},
        {kSubtypeNone, kSubtypeFixedChar, kSubtypeAutoInc, kSubtypeMoney}};
    static constexpr TTypeSet kToTime{
        {kFieldTypeString, kFieldTypeBytes, kFieldTypeVarBytes, kFieldTypeTime, kFieldTypeTimestamp},
        {kSubtypeNone, kSubtypeFixedChar}};
    // The widest of the date sets: a date and a time are each accepted, as well as another
    // timestamp.
    static constexpr TTypeSet kToTimestamp{{kFieldTypeString, kFieldTypeBytes, kFieldTypeVarBytes,
                                            kFieldTypeDate, kFieldTypeTime, kFieldTypeTimestamp},
                                           {kSubtypeNone, kSubtypeFixedChar}};
    // The target is the CAST node itself, typed by its type name, wide characters included; every type
    // name is a valid target. Text, BLOB and bytes targets take any source.
    switch (target.Type) {
        case kFieldTypeDate:
            CheckOperandTypes(source, kToDate, allowUntyped);
            break;
        case kFieldTypeBoolean:
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeFloat:
        case kFieldTypeBcd:
        case kFieldTypeWord:
        case kFieldTypeLargeInt:
            CheckOperandTypes(source, kToNumber, allowUntyped);
            break;
        case kFieldTypeTime:
            CheckOperandTypes(source, kToTime, allowUntyped);
            break;
        case kFieldTypeTimestamp:
            CheckOperandTypes(source, kToTimestamp, allowUntyped);
            break;
        default:
            break;
    }
}

// Finds the common type of several values in three passes: at least one must not be NULL, each
// must be comparable with its neighbour, and the node then takes over the argument that needs the
// most room. Arguments before firstIndex are left to the caller.
void TExpressionVerifier::CheckNonNullArgument(std::string_view name, int32_t firstIndex,
                                               bool makeBooleanCompares, TExpToken& node) {
    // NULLIF's work node (class 0), once added, is not one of the values.
    int32_t end = node.ArgumentCount();
    while (end > firstIndex && node.GetArgument(end - 1) != nullptr &&
           node.GetArgument(end - 1)->TokenClass == kTokenNone) {
        --end;
    }
    TExpToken& first = Argument(node, firstIndex);
    bool anyValue = false;
    for (int32_t i = firstIndex; i < end; ++i) {
        if (!Argument(node, i).IsNull) anyValue = true;
    }
    if (!anyValue) {
        ErrorAtToken(first, "At least one of the " + std::string(name) +
                                " expression arguments must be a non-NULL value");
    }
    // Either of two neighbours may be the text constant, so the conversion is tried both ways
    // before they are compared. Going left to right passes a type along: in a date followed by two
    // text constants, the second value becomes a date and then converts the third.
    for (int32_t i = firstIndex; i + 1 < end; ++i) {
        TExpToken& a = Argument(node, i);
        TExpToken& b = Argument(node, i + 1);
        CoerceTextConstant(a, b);
        CoerceTextConstant(b, a);
        // Untyped operands are accepted whatever the caller allows, because the pass above has
        // already made sure that not every value is NULL.
        CheckCompareOperands(a, b, true);
    }
    TakeFrom(node, first, false);
    for (int32_t i = firstIndex; i < end; ++i) {
        const TExpToken& argument = Argument(node, i);
        // A float beside a largeint of the same width wins, so that a chosen fraction is not cut off.
        const bool floatOverIntegral =
            argument.Size == node.Size && argument.Type == kFieldTypeFloat && IsIntegralType(node.Type);
        // Of two BCD values of equal size, scale 4 replaces scale 2, so no decimals are lost. For
        // an integer, a largeint and a float, the size goes from 4 to 8 with the largeint, then
        // the float wins at equal size. With the float first, the largeint changes nothing.
        if (argument.Size > node.Size || (argument.Size <= node.Size && argument.Scale > node.Scale) ||
            floatOverIntegral) {
            TakeFrom(node, argument, false);
        }
    }
    MakeBooleanCompare(node, makeBooleanCompares);
}

// Turns a type name with its optional length or scale into a size for the node. The type must
// already be set, and it is not changed here. For a CAST, argument [0] is the source expression
// and gives the size when no length is declared.
void TExpressionVerifier::ResolveTypeSize(TExpToken& node) {
    // The declared length (argument [1]) of a string or bytes type, checked integral and read as a
    // number; nothing without one.
    auto declaredLength = [this, &node]() -> std::optional<int64_t> {
        const TExpToken* length = node.GetArgument(1);
        if (length == nullptr) return std::nullopt;
        CheckIntegerOperand(*length, false);
        // A length that is not an integer constant counts as 0, which the range checks below
        // refuse. An untyped NULL fails earlier, in CheckIntegerOperand.
        return IntegerConstant(*length).value_or(0);
    };
    auto undeclaredSize = [&node]() -> int64_t {
        const TExpToken* argument = node.GetArgument(0);
        return argument != nullptr ? argument->Size : 10;
    };

    switch (node.Type) {
        case kFieldTypeString: {
            // A GUID has a fixed size, so a declared length is not even looked at.
            if (node.SubType == kSubtypeGuid) {
                node.SetValueSize(kGuidValueBufferSize);
                break;
            }
            const std::optional<int64_t> length = declaredLength();
            // A declared length beyond any field is refused before it is counted in bytes.
            if (length && (*length < 1 || *length > kMaxDeclaredLength)) ErrorAtToken(node, kLengthMessage);
            // A string's size counts its terminator, so a declared length of 20 gives 21. Because
            // the length was limited first, neither this addition nor the doubling below can
            // overflow.
            const int64_t size = length ? *length + 1 : undeclaredSize();
            // Wide characters take two bytes each, so half as many fit.
            const int64_t bytes = node.SubType == kSubtypeWideChar ? 2 * (size - 1) : size - 1;
            // This also catches sizes taken from the source expression, which the length check did
            // not see. Wide strings fit up to 256 characters: 2 * 256 = 512 passes, while 257
            // gives 514 and is refused.
            if (bytes < 1 || bytes > kMaxDeclaredLength) ErrorAtToken(node, kLengthMessage);
            node.SetValueSize(static_cast<int32_t>(size));
            break;
        }
        case kFieldTypeBytes:
        case kFieldTypeVarBytes: {
            const std::optional<int64_t> length = declaredLength();
            // Bytes have no terminator, so the declared length is the size itself and 512 is still
            // accepted.
            const int64_t size = length ? *length : undeclaredSize();
            if (size < 1 || size > kMaxDeclaredLength) ErrorAtToken(node, kLengthMessage);
            node.SetValueSize(static_cast<int32_t>(size));
            break;
        }
        case kFieldTypeBcd:
            node.SetValueSize(kBcdFieldSize);
            // The scale is read only when precision and scale are both given; otherwise the node
            // keeps the scale it had. The precision itself is not checked here.
            if (node.GetArgument(1) != nullptr && node.GetArgument(2) != nullptr) {
                TExpToken& scale = *node.GetArgument(2);
                CheckIntegerOperand(scale, false);
                // The whole value is checked: read as a byte, 260 would pass as 4.
                const int64_t value = IntegerConstant(scale).value_or(0);
                // The error is placed at the scale argument, not at the type node as for lengths.
                if (value < 0 || value > 4) ErrorAtToken(scale, kScaleMessage);
                node.Scale = static_cast<uint8_t>(value);
            }
            break;
        case kFieldTypeBlob:
            // A memo or BLOB takes the size of its source expression; without one, as in a column
            // definition, the size stays as it was.
            if (const TExpToken* argument = node.GetArgument(0)) node.SetValueSize(argument->Size);
            break;
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            node.SetValueSize(4);
            break;
        case kFieldTypeBoolean:
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            node.SetValueSize(2);
            break;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
        case kFieldTypeLargeInt:
            node.SetValueSize(8);
            break;
        default:
            break;
    }
}

}  // namespace korvel
