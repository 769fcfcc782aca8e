// TExpressionVerifier: the walk over node classes, the operator rules, the rewrites and the messages.
// The function table and the type sizes are in expression_verifier_functions.cpp.
#include "engine/expr/expression_verifier.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier_sets.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_conversion.h"

namespace korvel {

using namespace verifier_sets;

namespace {

// The setters cut longer database, table and context names to this length.
constexpr size_t kMaxNameLength = 255;
// Limits the whole message with its context added, not the message alone.
constexpr size_t kMaxVerifierMessage = 255;

// The names of TypeNamesText in their fixed order, each with the type and subtype it stands for.
struct TTypeName {
    const char* name;
    uint8_t type;
    uint8_t subtype;
};
// TypeNamesText lists its matches in this order, so the rows fix how messages read. A name must
// not contain a blank, because that function finds the last name by looking for the last blank in
// its text.
constexpr TTypeName kTypeNames[] = {
    {"FixedChar", kFieldTypeString, kSubtypeFixedChar},
    {"GUID", kFieldTypeString, kSubtypeGuid},
    {"String", kFieldTypeString, kSubtypeNone},
    {"Bytes", kFieldTypeBytes, kSubtypeNone},
    {"VarBytes", kFieldTypeVarBytes, kSubtypeNone},
    {"Boolean", kFieldTypeBoolean, kSubtypeNone},
    {"SmallInt", kFieldTypeSmallInt, kSubtypeNone},
    {"Word", kFieldTypeWord, kSubtypeNone},
    {"AutoInc", kFieldTypeInteger, kSubtypeAutoInc},
    {"Integer", kFieldTypeInteger, kSubtypeNone},
    {"LargeInt", kFieldTypeLargeInt, kSubtypeNone},
    {"Currency", kFieldTypeFloat, kSubtypeMoney},
    {"Float", kFieldTypeFloat, kSubtypeNone},
    {"BCD", kFieldTypeBcd, kSubtypeNone},
    {"Date", kFieldTypeDate, kSubtypeNone},
    {"Time", kFieldTypeTime, kSubtypeNone},
    {"Timestamp", kFieldTypeTimestamp, kSubtypeNone},
    {"Memo", kFieldTypeBlob, kSubtypeMemo},
    {"Graphic", kFieldTypeBlob, kSubtypeGraphic},
    {"BLOB", kFieldTypeBlob, kSubtypeNone},
};

// Operand sets of the operator rules that are not named sets.
constexpr TTypeSet kOrderedFirst{
    {kFieldTypeString, kFieldTypeDate, kFieldTypeBlob, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat,
     kFieldTypeBcd, kFieldTypeBytes, kFieldTypeTime, kFieldTypeTimestamp, kFieldTypeWord, kFieldTypeVarBytes,
     kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeMemo, kSubtypeAutoInc, kSubtypeFixedChar, kSubtypeGuid}};
// Unlike kOrderedFirst this leaves out the two byte types, which can be ordered but not added.
// Text and memo stay in because + also joins texts.
constexpr TTypeSet kAddFirst{
    {kFieldTypeString, kFieldTypeDate, kFieldTypeBlob, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat,
     kFieldTypeBcd, kFieldTypeTime, kFieldTypeTimestamp, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeMemo, kSubtypeAutoInc, kSubtypeFixedChar, kSubtypeGuid}};
// Text and blobs are missing here, so 'abc' - 1 fails on its first operand.
constexpr TTypeSet kSubtractFirst{
    {kFieldTypeDate, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd, kFieldTypeTime,
     kFieldTypeTimestamp, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeAutoInc}};
// Lets a date be compared with a timestamp, whichever of the two comes first.
constexpr TTypeSet kDateOrTimestamp{{kFieldTypeDate, kFieldTypeTimestamp}, {kSubtypeNone}};
constexpr TTypeSet kTextOrMemo{{kFieldTypeString, kFieldTypeBlob},
                               {kSubtypeNone, kSubtypeMemo, kSubtypeFixedChar, kSubtypeGuid}};
// Used for the partner of a boolean, so that comparing a flag with a whole number is accepted.
constexpr TTypeSet kBooleanOrIntegral{
    {kFieldTypeBoolean, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeAutoInc}};
// Used for the partner of an integer in an equality. It is wider than the partner set of a boolean
// by Float and BCD.
constexpr TTypeSet kBooleanOrNumeric{{kFieldTypeBoolean, kFieldTypeSmallInt, kFieldTypeInteger,
                                      kFieldTypeFloat, kFieldTypeBcd, kFieldTypeWord, kFieldTypeLargeInt},
                                     {kSubtypeNone, kSubtypeMoney, kSubtypeAutoInc}};
constexpr TTypeSet kAnyBytes{{kFieldTypeBytes, kFieldTypeVarBytes}, {kSubtypeNone}};
constexpr TTypeSet kTimeOnly{{kFieldTypeTime}, {kSubtypeNone}};
constexpr TTypeSet kBlobAll{{kFieldTypeBlob}, {kSubtypeNone, kSubtypeMemo, kSubtypeGraphic}};
constexpr TTypeSet kMemoOnly{{kFieldTypeBlob}, {kSubtypeMemo}};
// A whole number may stand before a date, time or timestamp in an addition, so the temporal types
// are allowed; the sum then has the temporal type.
constexpr TTypeSet kIntAddSecond{
    {kFieldTypeDate, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd, kFieldTypeTime,
     kFieldTypeTimestamp, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeAutoInc}};
// This set and the next two differ in their temporal types: from a date one can take a date, from
// a time a time, and from a timestamp any of the three. Whole numbers are allowed in each.
constexpr TTypeSet kDateMinusSecond{
    {kFieldTypeDate, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeAutoInc}};
constexpr TTypeSet kTimeMinusSecond{
    {kFieldTypeTime, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeAutoInc}};
constexpr TTypeSet kTimestampMinusSecond{
    {kFieldTypeDate, kFieldTypeTime, kFieldTypeTimestamp, kFieldTypeSmallInt, kFieldTypeInteger,
     kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeAutoInc}};

// Relies on the comparison codes being contiguous from kOpEqual to kOpLessEqual.
bool IsComparison(uint8_t code) { return code >= kOpEqual && code <= kOpLessEqual; }

// The numeric result of +, - and * over two numeric types.
uint8_t NumericResultType(uint8_t a, uint8_t b) {
    // Float wins over BCD, and BCD over LargeInt; whatever is left gives Integer, so SmallInt plus
    // SmallInt is an Integer. Both types have to be numeric already, since a pair of others would
    // also end up as Integer.
    if (a == kFieldTypeFloat || b == kFieldTypeFloat) return kFieldTypeFloat;
    if (a == kFieldTypeBcd || b == kFieldTypeBcd) return kFieldTypeBcd;
    if (a == kFieldTypeLargeInt || b == kFieldTypeLargeInt) return kFieldTypeLargeInt;
    return kFieldTypeInteger;
}

// The set the second operand of = and <> must be in, given the first; null when no rule applies.
const TTypeSet* EqualSecondSet(const TExpToken& first, const TExpToken& second) {
    switch (first.Type) {
        case kFieldTypeDate:
        case kFieldTypeTimestamp:
            return &kDateOrTimestamp;
        case kFieldTypeBlob:
            // Only a memo goes on to the text rules below. A blob of another subtype gets kNothing
            // as the set for its partner.
            if (first.SubType != kSubtypeMemo) return &kNothing;
            [[fallthrough]];
        case kFieldTypeString:
            return second.Type == kFieldTypeString ? &kTextString : &kTextOrMemo;
        case kFieldTypeBoolean:
            return &kBooleanOrIntegral;
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeWord:
        case kFieldTypeLargeInt:
            return &kBooleanOrNumeric;
        case kFieldTypeFloat:
        case kFieldTypeBcd:
            return &kNumeric;
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            return &kAnyBytes;
        case kFieldTypeTime:
            return &kTimeOnly;
        // The null return makes CheckBinaryOperands leave the second operand unchecked.
        default:
            return nullptr;
    }
}

// The value bytes of a result type; 0 where the type does not fix them.
int32_t ResultTypeSize(uint8_t type) {
    switch (type) {
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            return 4;
        case kFieldTypeBlob:
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
        case kFieldTypeLargeInt:
            return 8;
        case kFieldTypeBoolean:
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
            return 2;
        case kFieldTypeBcd:
            return kBcdFieldSize;
        // Strings and byte types end here, since their length varies, and so does type 0.
        // VerifyBinary reads 0 as "leave the size alone".
        default:
            return 0;
    }
}

bool IsArithmetic(uint8_t code) {
    return code == kOpAdd || code == kOpSubtract || code == kOpMultiply || code == kOpDivide ||
           code == kOpMod;
}

// The type, subtype, size and scale an operand brings to an arithmetic result.
struct TOperandType {
    // Type 0 marks an untyped operand, such as a bare NULL, throughout this code.
    uint8_t type = 0;
    uint8_t subtype = 0;
    int32_t size = 0;
    uint8_t scale = 0;
};

TOperandType OperandType(const TExpToken& node) { return {node.Type, node.SubType, node.Size, node.Scale}; }

// The operands of arithmetic as their result is typed. With typedNulls, an untyped NULL beside a typed
// operand stands for a NULL of the operand it pairs with: an integer beside a date, time or timestamp,
// the empty text beside text, else a value of the typed operand's own type. The result then has a type
// (a result column needs one) and the evaluator still gives NULL for it.
std::pair<TOperandType, TOperandType> ArithmeticOperands(uint8_t code, const TExpToken& first,
                                                         const TExpToken& second, bool typedNulls) {
    TOperandType a = OperandType(first);
    TOperandType b = OperandType(second);
    if (!typedNulls || !IsArithmetic(code) || (a.type == 0) == (b.type == 0)) return {a, b};
    // Refers to the typed side, while the assignment at the end writes the other one, so the
    // reference stays valid. The partner starts as a copy and keeps the typed side's type, size
    // and scale unless a case below replaces it.
    const TOperandType& typed = a.type != 0 ? a : b;
    TOperandType partner = typed;
    if (IsTemporalType(typed.type)) {
        // An integer is the one partner that keeps the temporal type in both + and -: date + NULL
        // is typed as date plus integer, which gives a date. A second date would be no valid sum,
        // and would make a difference an Integer.
        partner = {kFieldTypeInteger, kSubtypeNone, 4, 0};
    } else if (typed.type == kFieldTypeString || typed.type == kFieldTypeBlob) {
        // Size 1 is the empty text. Joined to a text of size 11 it gives 11 + 1 - 1 = 11, so the
        // NULL adds no length to the result.
        partner = {kFieldTypeString, kSubtypeNone, 1, 0};
    }
    (a.type == 0 ? a : b) = partner;
    return {a, b};
}

void TypeAsBoolean(TExpToken& node) {
    // The size of 2 agrees with ResultTypeSize for booleans and with the 16-bit value
    // MakeBooleanCompare writes.
    node.Type = kFieldTypeBoolean;
    node.SubType = kSubtypeNone;
    node.SetValueSize(2);
    node.Scale = 0;
}

}  // namespace

TExpressionVerifier::TExpressionVerifier(TDataEngine& engine) : engine_(engine) {}

void TExpressionVerifier::SetDatabaseName(std::string_view name) {
    databaseName_ = std::string(name.substr(0, kMaxNameLength));
}

void TExpressionVerifier::SetTableName(std::string_view name) {
    tableName_ = std::string(name.substr(0, kMaxNameLength));
}

void TExpressionVerifier::SetContext(std::string_view context) {
    context_ = std::string(context.substr(0, kMaxNameLength));
}

// ---- The walk ----

void TExpressionVerifier::VerifyExpression(TExpToken& tree, bool makeBooleanCompares, bool allowUntyped) {
    // The top node gets a null parent, which MakeBooleanCompare takes as a place where a condition
    // stands.
    VerifyToken(tree, nullptr, allowUntyped, makeBooleanCompares);
}

void TExpressionVerifier::VerifyToken(TExpToken& node, TExpToken* parent, bool allowUntyped,
                                      bool makeBooleanCompares) {
    // Has to be set before the branch, because MakeBooleanCompare reads it to decide whether the
    // node is used as a condition. Operands are verified inside their parent's case, so types are
    // worked out from the leaves upwards.
    node.Parent = parent;
    switch (node.TokenClass) {
        case kTokenUnary:
            VerifyUnary(node, allowUntyped, makeBooleanCompares);
            break;
        case kTokenBinary:
            VerifyBinary(node, allowUntyped, makeBooleanCompares);
            break;
        case kTokenExtended:
            VerifyExtended(node, allowUntyped, makeBooleanCompares);
            break;
        case kTokenColumn:
            VerifyColumn(node, makeBooleanCompares);
            break;
        case kTokenConstant:
            // A constant brings its type along, so the only work left is to turn one used as a
            // condition into a comparison.
            MakeBooleanCompare(node, makeBooleanCompares);
            break;
        case kTokenFunction:
            VerifyFunction(node, allowUntyped, makeBooleanCompares);
            break;
        default:  // prepared compares and NULLIF's work node carry their types already
            break;
    }
}

void TExpressionVerifier::VerifyUnary(TExpToken& node, bool allowUntyped, bool makeBooleanCompares) {
    TExpToken* operand = node.FirstOperand();
    // The lines below dereference the operand, so they count on ErrorExpected not returning.
    if (operand == nullptr) ErrorExpected(node, "expression");
    // Must run before the check and the typing below, which read the operand's type. An operand
    // rewritten on the way is still the same object, so the pointer stays good.
    VerifyToken(*operand, &node, allowUntyped, makeBooleanCompares);
    CheckUnaryOperand(node.Code, *operand, allowUntyped);
    if (node.Code == kOpNot) {
        // NOT yields a boolean whatever its operand is. An untyped NULL operand has size 0: a NOT sized
        // from it would have no room for the boolean it writes.
        TypeAsBoolean(node);
        return;
    }
    // A sign changes nothing about the type: -x has the type, subtype, size and scale of x.
    node.Type = UnaryResultType(node.Code, operand->Type);
    node.SubType = UnaryResultSubType(node.Code, operand->SubType);
    node.SetValueSize(operand->Size);
    node.Scale = operand->Scale;
}

void TExpressionVerifier::VerifyBinary(TExpToken& node, bool allowUntyped, bool makeBooleanCompares) {
    TExpToken* first = node.FirstOperand();
    TExpToken* second = node.SecondOperand();
    if (first == nullptr || second == nullptr) ErrorExpected(node, "expression");
    VerifyToken(*first, &node, allowUntyped, makeBooleanCompares);
    VerifyToken(*second, &node, allowUntyped, makeBooleanCompares);
    // The operands may have been rewritten in place; the node objects stay the same.
    CoerceTextConstant(*first, *second);
    // Run in both directions because the literal may stand on either side, and before the operand
    // check, where a date against a text would be refused. At most one of the two calls converts
    // something, as it needs a temporal value on one side and a text constant on the other.
    CoerceTextConstant(*second, *first);
    CheckBinaryOperands(node.Code, *first, allowUntyped, *second);
    const auto [a, b] = ArithmeticOperands(node.Code, *first, *second, nullsTakeOperandTypes_);
    node.Type = BinaryResultType(node.Code, a.type, b.type);
    node.SubType = BinaryResultSubType(node.Code, a.type, a.subtype, b.type, b.subtype);
    const bool textOrBlob = (a.type == kFieldTypeString || a.type == kFieldTypeBlob) &&
                            (b.type == kFieldTypeString || b.type == kFieldTypeBlob);
    if (node.Code == kOpAdd && textOrBlob) {
        // A text size counts one byte beyond the characters, and the result needs that byte once:
        // sizes 11 and 21 hold 10 and 20 characters and give 11 + 21 - 1 = 31.
        node.SetValueSize(a.size + b.size - 1);
        node.Scale = 0;
    } else if (node.Type == kFieldTypeString) {
        node.SetValueSize(std::max(a.size, b.size));
        // With a type that has no fixed size the node keeps the size and scale it had. A BCD
        // result takes the larger scale of its operands, so scales 2 and 4 give 4; other types get
        // scale 0.
        node.Scale = 0;
    } else if (const int32_t size = ResultTypeSize(node.Type); size != 0) {
        node.SetValueSize(size);
        node.Scale = node.Type == kFieldTypeBcd ? std::max(a.scale, b.scale) : 0;
    }
}

void TExpressionVerifier::TypeArithmetic(TExpToken& node, uint8_t code, const TExpToken& first,
                                         const TExpToken& second) const {
    // Types a node by the same rules as VerifyBinary but verifies and checks nothing, so both
    // operands need their types beforehand. The operator comes from the code parameter, not from
    // node.Code.
    const auto [a, b] = ArithmeticOperands(code, first, second, nullsTakeOperandTypes_);
    node.Type = BinaryResultType(code, a.type, b.type);
    node.SubType = BinaryResultSubType(code, a.type, a.subtype, b.type, b.subtype);
    // Two untyped NULLs have size 0 each, and 0 + 0 - 1 would be -1; the lower bound keeps the
    // size from going negative.
    if (code == kOpAdd) node.SetValueSize(std::max(a.size + b.size - 1, 0));
    node.Scale = 0;
}

void TExpressionVerifier::VerifyExtended(TExpToken& node, bool allowUntyped, bool makeBooleanCompares) {
    // Fetched before the branch, so each extended operator needs at least its first argument, also
    // those that fall to the default case.
    TExpToken& left = Argument(node, 0);
    switch (node.Code) {
        case kOpLike:
        case kOpNotLike:
            for (int32_t i = 0; i < 3; ++i) {
                // Absent arguments are passed over, which lets a LIKE without its third argument
                // through.
                if (TExpToken* argument = node.GetArgument(i)) {
                    VerifyToken(*argument, &node, allowUntyped, makeBooleanCompares);
                    CheckTextOperand(*argument, allowUntyped);
                }
            }
            break;
        case kOpInList:
        case kOpNotInList:
        case kOpBetween:
        case kOpNotBetween:
        case kOpInSelect:
        case kOpNotInSelect: {
            VerifyToken(left, &node, allowUntyped, makeBooleanCompares);
            const bool subSelect = node.Code == kOpInSelect || node.Code == kOpNotInSelect;
            // A sub-select has one item to check against the left side, in argument 1. For lists
            // and BETWEEN all arguments after the first are checked.
            const int32_t count = subSelect ? 2 : node.ArgumentCount();
            for (int32_t k = 1; k < count; ++k) {
                TExpToken& item = Argument(node, k);
                VerifyToken(item, &node, allowUntyped, makeBooleanCompares);
                // The literals are converted item by item, so in d BETWEEN 'x' AND 'y' both bounds
                // take the type of d before they are checked.
                CoerceTextConstant(left, item);
                CoerceTextConstant(item, left);
                // Each item follows the rules of =, also for BETWEEN, so the bounds are checked
                // against the equality sets and not the stricter ones of < and >.
                CheckBinaryOperands(kOpEqual, left, allowUntyped, item);
            }
            break;
        }
        default:
            break;
    }
    // The result is a boolean whatever the arguments are, so their types, sizes and scales do not
    // reach the node.
    TypeAsBoolean(node);
}

void TExpressionVerifier::VerifyColumn(TExpToken& node, bool makeBooleanCompares) {
    // Without a resolver a column keeps the type it already has, and neither it nor "*" is turned
    // into a comparison.
    if (node.ColumnName == "*" || resolver_ == nullptr) return;
    if (!resolver_->ResolveColumn(node)) ErrorExpectedKind(node, kKindColumnName);
    // Tests the column's type, so it has to follow the resolving.
    MakeBooleanCompare(node, makeBooleanCompares);
}

TExpToken& TExpressionVerifier::Argument(TExpToken& node, int32_t index) {
    TExpToken* argument = node.GetArgument(index);
    if (argument == nullptr) ErrorExpected(node, "expression");
    return *argument;
}

// ---- Operand checks ----

void TExpressionVerifier::CheckOperandTypes(const TExpToken& node, const TTypeSet& set, bool allowUntyped) {
    // With allowUntyped false a bare NULL goes on to the set test like any other operand.
    if (node.Type == 0 && allowUntyped) return;
    // Type and subtype are tested apart, so a set admits each of its types with each of its
    // subtypes. A set cannot demand a subtype for only one of its types; rules that need this
    // choose between several sets, as EqualSecondSet does for memos.
    if (set.HasType(node.Type) && set.HasSubType(node.SubType)) return;
    ErrorExpectedType(node, set);
}

void TExpressionVerifier::CheckUnaryOperand(uint8_t code, const TExpToken& operand, bool allowUntyped) {
    // Codes other than NOT are held to the numeric set, which covers the two signs.
    CheckOperandTypes(operand, code == kOpNot ? kBoolean : kNumeric, allowUntyped);
}

void TExpressionVerifier::CheckBinaryOperands(uint8_t code, const TExpToken& first, bool allowUntyped,
                                              const TExpToken& second) {
    const TTypeSet* firstSet = nullptr;
    if (code == kOpEqual || code == kOpNotEqual) {
        firstSet = &kAny;
    } else if (IsComparison(code)) {
        // Booleans are not in this set, so an order such as flag < 1 is refused on its first
        // operand, although flag = 1 has a rule of its own.
        firstSet = &kOrderedFirst;
    } else if (code == kOpAnd || code == kOpOr) {
        firstSet = &kBoolean;
    } else if (code == kOpAdd) {
        firstSet = &kAddFirst;
    } else if (code == kOpSubtract) {
        firstSet = &kSubtractFirst;
    } else if (code == kOpMultiply || code == kOpDivide) {
        firstSet = &kNumeric;
    } else if (code == kOpMod) {
        firstSet = &kIntegral;
    } else {
        // Operators without a rule here pass with neither operand checked.
        return;
    }
    CheckOperandTypes(first, *firstSet, allowUntyped);
    // An untyped first operand gives nothing to choose a second set by, so in NULL + x the type of
    // x is not checked.
    if (first.Type == 0) return;

    const TTypeSet* secondSet = nullptr;
    const uint8_t type = first.Type;
    if (code == kOpEqual || code == kOpNotEqual) {
        secondSet = EqualSecondSet(first, second);
    } else if (IsComparison(code)) {
        // Bytes order against anything; the evaluator compares their bytes.
        secondSet = IsNumericType(type)                                       ? &kNumeric
                    : (type == kFieldTypeBytes || type == kFieldTypeVarBytes) ? nullptr
                                                                              : EqualSecondSet(first, second);
    } else if (code == kOpAnd || code == kOpOr) {
        secondSet = &kBoolean;
    } else if (code == kOpAdd) {
        if (IsTemporalType(type)) {
            // Only a whole number can be added to a date, time or timestamp, so date + date stops
            // here.
            secondSet = &kIntegral;
        } else if (type == kFieldTypeBlob || type == kFieldTypeString) {
            // Joining texts uses the partner rules of equality: a text or memo may follow a text
            // or memo, and a blob that is not a memo is refused.
            secondSet = EqualSecondSet(first, second);
        } else if (IsIntegralType(type)) {
            secondSet = &kIntAddSecond;
        } else if (type == kFieldTypeFloat || type == kFieldTypeBcd) {
            secondSet = &kNumeric;
        }
    } else if (code == kOpSubtract) {
        // Only pairs the evaluator computes are admitted: a number minus a date, or a date minus a timestamp,
        // stops here.
        if (type == kFieldTypeDate) {
            secondSet = &kDateMinusSecond;
        } else if (type == kFieldTypeTime) {
            secondSet = &kTimeMinusSecond;
        } else if (type == kFieldTypeTimestamp) {
            secondSet = &kTimestampMinusSecond;
        } else if (IsNumericType(type)) {
            secondSet = &kNumeric;
        }
    } else if (code == kOpMultiply || code == kOpDivide) {
        secondSet = &kNumeric;
    } else {
        secondSet = &kIntegral;
    }
    // A set still null at this point means that the second operand is not restricted.
    if (secondSet != nullptr) CheckOperandTypes(second, *secondSet, allowUntyped);
}

void TExpressionVerifier::CheckCompareOperands(const TExpToken& first, const TExpToken& second,
                                               bool allowUntyped) {
    // Checks the second operand only; the first one merely selects the set. It differs from
    // EqualSecondSet for blobs: here a blob that is not a memo may be compared with a blob of any
    // subtype, and a memo with a text or another memo.
    const TTypeSet* set = nullptr;
    switch (first.Type) {
        case kFieldTypeString:
            set = second.Type == kFieldTypeString ? &kTextString : &kTextOrMemo;
            break;
        case kFieldTypeDate:
        case kFieldTypeTimestamp:
            set = &kDateOrTimestamp;
            break;
        case kFieldTypeBlob:
            if (first.SubType != kSubtypeMemo) {
                set = &kBlobAll;
            } else {
                set = second.Type == kFieldTypeString ? &kTextString : &kMemoOnly;
            }
            break;
        case kFieldTypeBoolean:
            set = &kBooleanOrIntegral;
            break;
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeWord:
        case kFieldTypeLargeInt:
            set = &kBooleanOrNumeric;
            break;
        case kFieldTypeFloat:
        case kFieldTypeBcd:
            set = &kNumeric;
            break;
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            set = &kAnyBytes;
            break;
        case kFieldTypeTime:
            set = &kTimeOnly;
            break;
        default:
            // A first operand of type 0, or of a type not listed, accepts any partner.
            return;
    }
    CheckOperandTypes(second, *set, allowUntyped);
}

void TExpressionVerifier::CheckTextOperand(const TExpToken& node, bool allowUntyped) {
    // The node's own type selects the set, and the message names the types of that set. An integer
    // is thus tested against kTextBlob.
    CheckOperandTypes(node, node.Type == kFieldTypeString ? kTextString : kTextBlob, allowUntyped);
}
void TExpressionVerifier::CheckBlobOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kBlob, allowUntyped);
}
void TExpressionVerifier::CheckMinMaxOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kOrdered, allowUntyped);
}
void TExpressionVerifier::CheckConditionOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kCondition, allowUntyped);
}
void TExpressionVerifier::CheckNumericOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kNumeric, allowUntyped);
}
void TExpressionVerifier::CheckAvgOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kAverage, allowUntyped);
}
void TExpressionVerifier::CheckIntegerOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kIntegral, allowUntyped);
}
void TExpressionVerifier::CheckDateTimeOperand(const TExpToken& node, bool allowUntyped) {
    CheckOperandTypes(node, kDateTime, allowUntyped);
}

void TExpressionVerifier::ExpectColumnName(const TExpToken& node) {
    // Goes by the class of the node, not by its type. A boolean column that MakeBooleanCompare has
    // turned into a comparison no longer passes.
    if (node.TokenClass != kTokenColumn) ErrorExpectedKind(node, kKindColumnName);
}
void TExpressionVerifier::ExpectConstantValue(const TExpToken& node) {
    if (node.TokenClass != kTokenConstant) ErrorExpectedKind(node, kKindConstantValue);
}
void TExpressionVerifier::ExpectColumnOrConstant(const TExpToken& node) {
    if (node.TokenClass != kTokenColumn && node.TokenClass != kTokenConstant) {
        // The kind bits are combined, and the message then reads "Expected column name, or
        // constant value".
        ErrorExpectedKind(node, kKindColumnName | kKindConstantValue);
    }
}

// ---- Result types ----

uint8_t TExpressionVerifier::UnaryResultType(uint8_t code, uint8_t operandType) {
    if (code == kOpNot) return kFieldTypeBoolean;
    if (code == kOpNegate || code == kOpPlusSign) return operandType;
    // 0 is the untyped mark, returned for codes that are not unary operators.
    return 0;
}

uint8_t TExpressionVerifier::UnaryResultSubType(uint8_t code, uint8_t operandSubType) {
    return code == kOpNegate || code == kOpPlusSign ? operandSubType : 0;
}

uint8_t TExpressionVerifier::BinaryResultType(uint8_t code, uint8_t a, uint8_t b) {
    if (IsComparison(code) || code == kOpAnd || code == kOpOr) return kFieldTypeBoolean;
    // True when both operands are integral, not just one of them.
    const bool anyInt = IsIntegralType(a) && IsIntegralType(b);
    switch (code) {
        case kOpAdd:
            if (a == kFieldTypeString && b == kFieldTypeString) return kFieldTypeString;
            // A blob on either side makes the joined text a blob, provided the other side is text
            // or blob too.
            if ((a == kFieldTypeBlob && (b == kFieldTypeString || b == kFieldTypeBlob)) ||
                (b == kFieldTypeBlob && a == kFieldTypeString)) {
                return kFieldTypeBlob;
            }
            if (IsNumericType(a) && IsNumericType(b)) return NumericResultType(a, b);
            // A temporal operand keeps its type when a whole number is added, whichever side it
            // stands on: 7 + date is a date.
            if (IsTemporalType(a) && IsIntegralType(b)) return a;
            if (IsIntegralType(a) && IsTemporalType(b)) return b;
            return 0;
        case kOpSubtract:
            if (IsNumericType(a) && IsNumericType(b)) return NumericResultType(a, b);
            // Differences of two dates or two times are whole numbers. This has to be separate
            // from the timestamp case below, where the result is a Float.
            if ((a == kFieldTypeDate && b == kFieldTypeDate) ||
                (a == kFieldTypeTime && b == kFieldTypeTime)) {
                return kFieldTypeInteger;
            }
            if (IsTemporalType(a) && IsIntegralType(b)) return a;
            // CheckBinaryOperands refuses a typed number minus a date, but NULL minus a date does
            // get here: the NULL stands for an integer, and the result is typed as a date.
            if (IsIntegralType(a) && IsTemporalType(b)) return b;
            // A difference with a timestamp on one side at least is a Float, as in timestamp -
            // date.
            if ((a == kFieldTypeTimestamp && IsTemporalType(b)) ||
                (b == kFieldTypeTimestamp && IsTemporalType(a))) {
                return kFieldTypeFloat;
            }
            return 0;
        case kOpMultiply:
            return IsNumericType(a) && IsNumericType(b) ? NumericResultType(a, b) : 0;
        case kOpDivide:
            if (a == kFieldTypeFloat || b == kFieldTypeFloat) {
                return IsNumericType(a) && IsNumericType(b) ? kFieldTypeFloat : 0;
            }
            // Dividing two whole numbers gives a Float, so 7 / 2 has a type that can hold 3.5.
            if (anyInt) return kFieldTypeFloat;
            // BCD survives a division only beside BCD or a whole number; beside a Float the test
            // further up has already chosen Float.
            if ((a == kFieldTypeBcd && (b == kFieldTypeBcd || IsIntegralType(b))) ||
                (b == kFieldTypeBcd && IsIntegralType(a))) {
                return kFieldTypeBcd;
            }
            return 0;
        case kOpMod:
            if (!anyInt) return 0;
            // The remainder is a LargeInt as soon as one side is, otherwise an Integer, also for
            // two SmallInt operands.
            return a == kFieldTypeLargeInt || b == kFieldTypeLargeInt ? kFieldTypeLargeInt
                                                                      : kFieldTypeInteger;
        default:
            return 0;
    }
}

uint8_t TExpressionVerifier::BinaryResultSubType(uint8_t code, uint8_t firstType, uint8_t firstSubType,
                                                 uint8_t secondType, uint8_t secondSubType) {
    // Goes with the blob case in BinaryResultType: where + gives a blob, that blob is a memo.
    if (code == kOpAdd &&
        (firstType == kFieldTypeBlob || (firstType == kFieldTypeString && secondType == kFieldTypeBlob))) {
        return kSubtypeMemo;
    }
    if (code == kOpAdd || code == kOpSubtract || code == kOpMultiply || code == kOpDivide) {
        // Money on one side is enough: Currency * Float stays Currency, and so does Currency /
        // Currency. The subtype counts only together with type Float.
        const bool money = (firstType == kFieldTypeFloat && firstSubType == kSubtypeMoney) ||
                           (secondType == kFieldTypeFloat && secondSubType == kSubtypeMoney);
        if (money) return kSubtypeMoney;
    }
    // Subtypes such as fixed char, GUID or auto-increment are not passed on to a result.
    return 0;
}

// ---- Rewrites ----

void TExpressionVerifier::MakeBooleanCompare(TExpToken& node, bool enabled) {
    if (!enabled) return;
    // Other types are left as they are, so a text used as a condition is not rewritten and goes to
    // the operand check unchanged.
    if (node.Type != kFieldTypeBoolean && !IsIntegralType(node.Type)) return;
    const TExpToken* parent = node.Parent;
    // A condition stands at the top of the tree or directly below NOT, AND or OR. For qty AND a =
    // 5 this rewrites qty to qty = TRUE but leaves a alone, as its parent is the =. The test on
    // Code needs the codes from kOpNot to kOpOr to stay contiguous.
    const bool conditionPlace =
        parent == nullptr || ((parent->TokenClass == kTokenUnary || parent->TokenClass == kTokenBinary) &&
                              parent->Code >= kOpNot && parent->Code <= kOpOr);
    if (!conditionPlace) return;

    // What the node was moves into a new node below it; the node object itself becomes the comparison, so
    // whoever holds it (the tree's owner, the parent) keeps a valid reference.
    auto copy = std::make_unique<TExpToken>();
    // AssignToken brings over neither the children nor the position, so these are moved and set
    // one by one.
    copy->AssignToken(node);
    copy->MoveChildrenFrom(node);
    copy->Line = node.Line;
    copy->Column = node.Column;
    copy->Parent = &node;
    // The moved children still point to node as their parent. They now hang below the copy, so the
    // links have to follow.
    for (TExpToken* child : {copy->FirstOperand(), copy->SecondOperand()}) {
        if (child != nullptr) child->Parent = copy.get();
    }
    for (int32_t i = 0; i < copy->ArgumentCount(); ++i) {
        if (TExpToken* child = copy->GetArgument(i)) child->Parent = copy.get();
    }

    auto trueConstant = std::make_unique<TExpToken>();
    trueConstant->TokenClass = kTokenConstant;
    trueConstant->Text = "TRUE";
    // Must come before the value is written, because it gives the constant the two bytes that
    // PutU16 fills.
    TypeAsBoolean(*trueConstant);
    PutU16(trueConstant->Value(), 1);
    trueConstant->Line = node.Line;
    trueConstant->Column = node.Column;
    trueConstant->Parent = &node;
    trueConstant->Query = node.Query;

    TExpToken compare;
    compare.TokenClass = kTokenBinary;
    compare.Code = kOpEqual;
    compare.Text = "=";
    // Taken from node while it is still in place, because the AssignToken below overwrites the
    // parent link along with the other fields.
    compare.Parent = node.Parent;
    compare.Query = node.Query;
    TypeAsBoolean(compare);
    node.AssignToken(compare);  // keeps line and column
    // The old operands were moved out above, so both slots are free for the copy and the constant.
    // A column active now reads active = TRUE.
    node.SetFirstOperand(std::move(copy));
    node.SetSecondOperand(std::move(trueConstant));
}

void TExpressionVerifier::CoerceTextConstant(const TExpToken& x, TExpToken& y) {
    // Does nothing unless x is a date, time or timestamp and y a text constant, so callers can try
    // each pair in both directions. A text column is never converted, only a literal.
    if (!IsTemporalType(x.Type) || y.TokenClass != kTokenConstant || y.Type != kFieldTypeString) return;
    // The empty literal is the NULL string; it stands for a NULL of the column's type.
    if (!y.IsNull) {
        // The conversion works in place: y's own buffer holds the text going in and the binary
        // value coming out.
        const std::span<uint8_t> buffer(y.Value(), static_cast<size_t>(y.BufferSize()));
        if (!CanonicalTextToValue(buffer, x.Type)) ErrorExpectedType(y, kDateTime);
    }
    // The type changes only after the text has been converted, so a failing literal is still
    // reported as text. y takes over x's size and scale, and its Text stays, so messages go on
    // showing the literal.
    y.Type = x.Type;
    y.SetValueSize(x.Size);
    y.Scale = x.Scale;
}

// ---- Errors ----

void TExpressionVerifier::ErrorExpectedType(const TExpToken& node, const TTypeSet& set) {
    ErrorExpected(node, TypeNamesText(set));
}

void TExpressionVerifier::ErrorExpected(const TExpToken& node, std::string_view what) {
    // A node the parser made without text of its own (the NULL that IS NULL compares with) is named
    // by what it stands for.
    std::string found = node.Text;
    // The NULL test comes first because such a constant has an empty Text, and printing it would
    // leave the end of the message blank.
    if (found.empty())
        found = node.TokenClass == kTokenConstant && node.IsNull ? "NULL" : ExpressionToSQL(&node);
    ErrorAtPosition(node.Line, node.Column, "Expected " + std::string(what) + " but instead found " + found);
}

void TExpressionVerifier::ErrorExpectedKind(const TExpToken& node, uint16_t kindBits) {
    ErrorExpected(node, TokenKindsText(kindBits));
}

void TExpressionVerifier::ErrorAtPosition(int32_t line, int32_t column, std::string_view message) {
    // The context is added at the end and the whole is then cut, so a very long message loses its
    // context first.
    const std::string text = std::string(message) + " in " + context_;
    engine_.RaiseError(errorCode_, databaseName_, tableName_, {}, {}, text.substr(0, kMaxVerifierMessage),
                       line, column);
}

void TExpressionVerifier::ErrorAtToken(TExpToken& tree, std::string_view message) {
    // Not null for an existing tree, as LastPositionToken falls back to the tree itself.
    const TExpToken* at = LastPositionToken(&tree);
    ErrorAtPosition(at->Line, at->Column, message);
}

std::string TExpressionVerifier::TypeNamesText(const TTypeSet& set) {
    // NULL leads every list, also that of an empty set, which reads "NULL expression".
    std::string text = "NULL";
    int named = 0;
    for (const TTypeName& name : kTypeNames) {
        // The same separate tests of type and subtype as in CheckOperandTypes, so the list shows
        // what that check accepts. A set with Integer and the auto-increment subtype names both
        // AutoInc and Integer.
        if (set.HasType(name.type) && set.HasSubType(name.subtype)) {
            text += ", ";
            text += name.name;
            ++named;
        }
    }
    // Puts "or" before the last name. For dates and timestamps "NULL, Date, Timestamp" is split at
    // its last blank and becomes "NULL, Date, or Timestamp". With a single name the text stays as
    // it is, for example "NULL, Boolean expression".
    if (named >= 2) {
        const size_t blank = text.rfind(' ');
        text = text.substr(0, blank) + " or " + text.substr(blank + 1);
    }
    return text + " expression";
}

std::string TExpressionVerifier::TokenKindsText(uint16_t kindBits) {
    static constexpr std::pair<uint16_t, const char*> kKinds[] = {
        {0x02, "unary operator"},   {0x04, "binary operator"},
        {0x08, "compare operator"}, {0x10, "extended binary operator"},
        {0x20, "column name"},      {0x40, "constant value"},
        {0x100, "function name"}};
    std::vector<std::string> names;
    for (const auto& [bit, name] : kKinds) {
        // Bits that have no row in the table are passed over without a word in the text.
        if ((kindBits & bit) != 0) names.emplace_back(name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        // The comma stays before "or", also with two names: "column name, or constant value". A
        // single name stands alone, and no matching bit gives an empty text.
        if (i > 0 && i + 1 == names.size()) text += "or ";
        text += names[i];
    }
    return text;
}

}  // namespace korvel
