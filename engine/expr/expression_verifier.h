// TExpressionVerifier: the type checker of parsed expression trees. It walks a tree bottom-up, binds
// every column through the owner's column resolver, checks each operand against the types its
// operator or function accepts, and writes into every node its result type, subtype, value size and
// scale, so that the evaluator computes without checking again.
//
// It also rewrites the tree in place, always keeping the root node object:
//   - a string constant compared with a date, time or timestamp becomes a value of that type;
//   - a bare boolean or integer used as a condition becomes a comparison "= TRUE";
//   - NULLIF receives a boolean work node as argument [2].
//
// One verifier exists per query statement and per cursor, used by its owner's thread only. Every
// failure is an engine error raised through TDataEngine::RaiseError with the owner's code, database and
// table names and the line and column of the offending node; the message ends with " in " and the
// owner's context. A failed check leaves the tree as far as it was checked; its owner frees it.
//
// The operator and class walk live in expression_verifier.cpp, the function table and the type sizes
// in expression_verifier_functions.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/expr/expression_host.h"
#include "engine/expr/expression_tree.h"

namespace korvel {

class TDataEngine;

// Binds the column nodes of a tree to the owner's columns: the cursor for a filter, the statement's
// source tables for SQL.
class IColumnResolver {
public:
    virtual ~IColumnResolver() = default;
    // Fills the column node's field number, type, subtype, value size (SetValueSize) and scale, may set
    // its source and clear its table name, and returns true; false when no such column exists.
    virtual bool ResolveColumn(TExpToken& column) = 0;
    // LASTAUTOINC and IDENT_CURRENT name a table by a constant. A statement makes a source table of that
    // name, keeps it in its list of extra tables and returns it; a cursor has nothing to make and
    // returns null, which leaves the node without a source.
    virtual IExpressionSource* CreateAutoIncSource(std::string_view tableName) {
        (void)tableName;
        return nullptr;
    }
};

// A set of type codes with a set of subtype codes. An operand passes when its type is in the one and its
// subtype in the other.
struct TTypeSet {
    uint32_t types = 0;                  // bit = 1 << type code (codes 1 to 18)
    std::array<uint64_t, 2> subtypes{};  // bit = 1 << subtype code (codes 0 to 127)

    constexpr TTypeSet() = default;
    constexpr TTypeSet(std::initializer_list<uint8_t> typeCodes,
                       std::initializer_list<uint8_t> subtypeCodes) {
        for (uint8_t code : typeCodes) types |= uint32_t{1} << code;
        for (uint8_t code : subtypeCodes) subtypes[code / 64] |= uint64_t{1} << (code % 64);
    }
    constexpr bool HasType(uint8_t code) const { return code < 32 && (types >> code & 1u) != 0; }
    constexpr bool HasSubType(uint8_t code) const {
        return code < 128 && (subtypes[code / 64] >> (code % 64) & 1u) != 0;
    }
};

// Kind bits of ExpectColumnName and friends: bit = 1 << token class.
constexpr uint16_t kKindColumnName = 0x20;
constexpr uint16_t kKindConstantValue = 0x40;

// The longest string, bytes or varbytes a type name may declare.
constexpr int32_t kMaxDeclaredLength = 512;
// REPEAT with a constant count is sized up front only while the result stays within this many bytes;
// a larger one keeps its argument's size and is sized when it is computed, so that checking never
// allocates more than this for one node.
constexpr int64_t kMaxPresizedRepeat = 64 * 1024;

class TExpressionVerifier {
public:
    explicit TExpressionVerifier(TDataEngine& engine);
    TExpressionVerifier(const TExpressionVerifier&) = delete;
    TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

    // ---- What the owner sets ----
    // 10051 for filters, 11949 for SQL.
    void SetErrorCode(uint16_t code) { errorCode_ = code; }
    void SetDatabaseName(std::string_view name);
    void SetTableName(std::string_view name);
    // The words that end every message after " in ", such as "filter expression"; at most 255.
    void SetContext(std::string_view context);
    // Without a resolver, column nodes stay as parsed (untyped).
    void SetColumnResolver(IColumnResolver* resolver) { resolver_ = resolver; }
    // While set, an untyped NULL beside a typed operand of arithmetic (+, -, *, /, MOD, CONCAT) counts
    // as a NULL of the type that operand pairs with, so that the result has a type; its value is NULL
    // all the same. The SQL engine sets it for its select items, whose results become columns; off,
    // such a result stays untyped.
    void SetNullsTakeOperandTypes(bool value) { nullsTakeOperandTypes_ = value; }
    bool NullsTakeOperandTypes() const { return nullsTakeOperandTypes_; }
    uint16_t ErrorCode() const { return errorCode_; }
    const std::string& Context() const { return context_; }

    // ---- Whole trees ----
    // Checks the tree from its root (no parent). Filters pass true and true; the SQL engine chooses per
    // clause. The root node object stays the root, also when it is rewritten.
    void VerifyExpression(TExpToken& tree, bool makeBooleanCompares, bool allowUntyped);
    // The recursive worker: sets the node's parent, checks its children and types the node.
    void VerifyToken(TExpToken& node, TExpToken* parent, bool allowUntyped, bool makeBooleanCompares);

    // ---- Operand checks (each returns when the operand passes, else raises ErrorExpectedType) ----
    // An untyped operand (type 0: NULL, a parameter) passes when allowUntyped, whatever the set.
    void CheckOperandTypes(const TExpToken& node, const TTypeSet& set, bool allowUntyped);
    void CheckUnaryOperand(uint8_t code, const TExpToken& operand, bool allowUntyped);
    void CheckBinaryOperands(uint8_t code, const TExpToken& first, bool allowUntyped,
                             const TExpToken& second);
    // Whether second may stand beside first where one value is chosen among several (IF, COALESCE, CASE
    // results, custom-function arguments against their declared type).
    void CheckCompareOperands(const TExpToken& first, const TExpToken& second, bool allowUntyped);
    // A string of subtype 0, fixed characters or GUID; any node that is not a string: a memo BLOB.
    void CheckTextOperand(const TExpToken& node, bool allowUntyped);
    void CheckBlobOperand(const TExpToken& node, bool allowUntyped);
    void CheckMinMaxOperand(const TExpToken& node, bool allowUntyped);
    void CheckConditionOperand(const TExpToken& node, bool allowUntyped);
    void CheckNumericOperand(const TExpToken& node, bool allowUntyped);
    void CheckAvgOperand(const TExpToken& node, bool allowUntyped);
    void CheckIntegerOperand(const TExpToken& node, bool allowUntyped);
    void CheckDateTimeOperand(const TExpToken& node, bool allowUntyped);
    // Whether source converts to the type of target (a CAST node carrying its target type).
    void CheckCastOperand(const TExpToken& source, const TExpToken& target, bool allowUntyped);
    // Raise ErrorExpectedKind unless the node is a column, a constant, or either.
    void ExpectColumnName(const TExpToken& node);
    void ExpectConstantValue(const TExpToken& node);
    void ExpectColumnOrConstant(const TExpToken& node);

    // ---- Result types ----
    // NOT: boolean; the signs: the operand's; anything else 0. Subtypes: 0 for NOT, the operand's for the
    // signs, else 0.
    static uint8_t UnaryResultType(uint8_t code, uint8_t operandType);
    static uint8_t UnaryResultSubType(uint8_t code, uint8_t operandSubType);
    // Comparisons, AND and OR: boolean; arithmetic by the operand types; 0 for a pair no rule computes.
    static uint8_t BinaryResultType(uint8_t code, uint8_t firstType, uint8_t secondType);
    // Memo for a concatenation that yields a BLOB; money for arithmetic over a money float; else 0.
    static uint8_t BinaryResultSubType(uint8_t code, uint8_t firstType, uint8_t firstSubType,
                                       uint8_t secondType, uint8_t secondSubType);

    // ---- Rewrites and sizes ----
    // IF, IFNULL, NULLIF, COALESCE and the CASE results: from argument firstIndex on at least one must not
    // be NULL; neighbours must be comparable; the node takes the widest argument's type. name appears in
    // the message.
    void CheckNonNullArgument(std::string_view name, int32_t firstIndex, bool makeBooleanCompares,
                              TExpToken& node);
    // When enabled, turns a boolean or integer node whose parent is absent, NOT, AND or OR into
    // "node = TRUE" in place: the node object becomes the comparison and a new node below it holds what
    // it was (children included).
    void MakeBooleanCompare(TExpToken& node, bool enabled);
    // Size and scale of a type node (a CAST, a column definition) from its type and its length, precision
    // and scale arguments [1] and [2]; raises the Length and Scale errors.
    void ResolveTypeSize(TExpToken& node);
    // When x is a date, time or timestamp and y a string constant, y's text becomes a value of x's type in
    // place (a NULL string constant becomes a NULL of that type); a text that does not read raises
    // ErrorExpectedType on y. Otherwise nothing happens.
    void CoerceTextConstant(const TExpToken& x, TExpToken& y);

    // ---- Errors (none returns) ----
    // "Expected <type names> but instead found <node text> in <context>", at the node.
    [[noreturn]] void ErrorExpectedType(const TExpToken& node, const TTypeSet& set);
    [[noreturn]] void ErrorExpected(const TExpToken& node, std::string_view what);
    [[noreturn]] void ErrorExpectedKind(const TExpToken& node, uint16_t kindBits);
    // message + " in " + context at the position.
    [[noreturn]] void ErrorAtPosition(int32_t line, int32_t column, std::string_view message);
    // ErrorAtPosition at the rightmost node of the tree (LastPositionToken).
    [[noreturn]] void ErrorAtToken(TExpToken& tree, std::string_view message);

    // "NULL, <names in their fixed order> expression", with " or " before the last name.
    static std::string TypeNamesText(const TTypeSet& set);
    // The kind names of the set bits joined by ", ", with "or " before the last of two or more.
    static std::string TokenKindsText(uint16_t kindBits);

private:
    void VerifyUnary(TExpToken& node, bool allowUntyped, bool makeBooleanCompares);
    void VerifyBinary(TExpToken& node, bool allowUntyped, bool makeBooleanCompares);
    void VerifyExtended(TExpToken& node, bool allowUntyped, bool makeBooleanCompares);
    void VerifyColumn(TExpToken& node, bool makeBooleanCompares);
    void VerifyFunction(TExpToken& node, bool allowUntyped, bool makeBooleanCompares);
    void VerifyCustomFunction(TExpToken& node, bool allowUntyped, bool makeBooleanCompares);
    void VerifyExtract(TExpToken& node, bool allowUntyped);
    void VerifyAutoIncFunction(TExpToken& node, bool allowUntyped);
    // Types the result of a function doing arithmetic code (CONCAT as +, MOD) over the operands: type,
    // subtype, scale 0 and, for +, the concatenated size; NULLs as NullsTakeOperandTypes says.
    void TypeArithmetic(TExpToken& node, uint8_t code, const TExpToken& first, const TExpToken& second) const;
    // The argument, raising ErrorAtToken on the node when a required argument is missing.
    TExpToken& Argument(TExpToken& node, int32_t index);

    TDataEngine& engine_;
    uint16_t errorCode_ = 0;
    std::string databaseName_;
    std::string tableName_;
    std::string context_;
    IColumnResolver* resolver_ = nullptr;
    bool nullsTakeOperandTypes_ = false;
};

}  // namespace korvel
