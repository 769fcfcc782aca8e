// The expression tree: TExpToken, the one node type of every expression the engine holds (filters,
// defaults and constraints, calculated fields, expressions inside SQL statements), with the node
// classes, operator and function codes and the node-level operations.
//
// Every node carries its own value buffer, so the tree is both the program and the storage of its
// intermediate results: the evaluator computes in place.
//
// Ownership: a node owns its operands, its argument entries and, on a constant folded from an
// outer-row expression, that kept source expression, all through std::unique_ptr; freeing the root
// frees the whole tree. Parent, Source, Query, ResultField and CustomFunction are references that the
// node does not own. The sub-query of an IN (SELECT ...) column node belongs to the enclosing query.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/expr/spare_blocks.h"

namespace korvel {

struct TCustomFunctionDefinition;
class IExpressionQuery;
class IExpressionSource;
class TResultField;

// Token classes. Class 7 is not used; class 0 only on NULLIF's work node.
constexpr uint8_t kTokenNone = 0;
constexpr uint8_t kTokenUnary = 1;     // "unary operator": first operand
constexpr uint8_t kTokenBinary = 2;    // "binary operator": first and second operand
constexpr uint8_t kTokenCompare = 3;   // "compare operator": made by filter preparation only
constexpr uint8_t kTokenExtended = 4;  // "extended binary operator": arguments, [0] the left operand
constexpr uint8_t kTokenColumn = 5;    // "column name"
constexpr uint8_t kTokenConstant = 6;  // "constant value"
constexpr uint8_t kTokenFunction = 8;  // "function name": arguments

// Operator codes (classes 1, 2, 3 and 4).
constexpr uint8_t kOpEqual = 3;     // also IS NULL
constexpr uint8_t kOpNotEqual = 4;  // <>, ><, IS NOT NULL
constexpr uint8_t kOpGreater = 5;
constexpr uint8_t kOpLess = 6;
constexpr uint8_t kOpGreaterEqual = 7;
constexpr uint8_t kOpLessEqual = 8;
constexpr uint8_t kOpNot = 9;
constexpr uint8_t kOpAnd = 10;
constexpr uint8_t kOpOr = 11;
constexpr uint8_t kOpNegate = 15;
constexpr uint8_t kOpPlusSign = 16;
constexpr uint8_t kOpAdd = 17;  // also the || concatenation
constexpr uint8_t kOpSubtract = 18;
constexpr uint8_t kOpMultiply = 19;
constexpr uint8_t kOpDivide = 20;
constexpr uint8_t kOpLike = 28;
constexpr uint8_t kOpInList = 29;
constexpr uint8_t kOpInSelect = 30;
constexpr uint8_t kOpBetween = 33;
constexpr uint8_t kOpNotBetween = 34;
constexpr uint8_t kOpNotLike = 35;
constexpr uint8_t kOpNotInList = 36;
constexpr uint8_t kOpNotInSelect = 37;
constexpr uint8_t kOpMod = 72;  // the MOD operator and the MOD function share the code

// Function codes (class 8).
constexpr uint8_t kFnSum = 21;
constexpr uint8_t kFnRunSum = 22;
constexpr uint8_t kFnCount = 23;
constexpr uint8_t kFnMin = 24;
constexpr uint8_t kFnMax = 25;
constexpr uint8_t kFnAvg = 26;
constexpr uint8_t kFnStdDev = 27;
constexpr uint8_t kFnUpper = 31;
constexpr uint8_t kFnLower = 32;
constexpr uint8_t kFnSubstring = 38;
constexpr uint8_t kFnReplace = 39;
constexpr uint8_t kFnPosition = 40;
constexpr uint8_t kFnOccurs = 41;
constexpr uint8_t kFnTrimLeading = 42;
constexpr uint8_t kFnTrimTrailing = 43;
constexpr uint8_t kFnTrimBoth = 44;
constexpr uint8_t kFnLength = 45;
constexpr uint8_t kFnLeft = 46;
constexpr uint8_t kFnRight = 47;
constexpr uint8_t kFnRepeat = 48;
constexpr uint8_t kFnConcat = 49;
constexpr uint8_t kFnCast = 50;
constexpr uint8_t kFnExtractYear = 51;  // to 60: YEAR ... MSECOND in the order of kExtractParts
constexpr uint8_t kFnExtractMSecond = 60;
constexpr uint8_t kFnYearsFromMSecs = 61;  // to 66: YEARS, DAYS, HOURS, MINS, SECS, MSECS
constexpr uint8_t kFnMSecsFromMSecs = 66;
constexpr uint8_t kFnIf = 67;
constexpr uint8_t kFnCoalesce = 68;
constexpr uint8_t kFnIfNull = 69;
constexpr uint8_t kFnAbs = 70;
constexpr uint8_t kFnRound = 71;
constexpr uint8_t kFnMod = 72;
constexpr uint8_t kFnAcos = 73;
constexpr uint8_t kFnAsin = 74;
constexpr uint8_t kFnAtan = 75;
constexpr uint8_t kFnAtan2 = 76;
constexpr uint8_t kFnCeiling = 77;
constexpr uint8_t kFnCos = 78;
constexpr uint8_t kFnCot = 79;
constexpr uint8_t kFnDegrees = 80;
constexpr uint8_t kFnExp = 81;
constexpr uint8_t kFnFloor = 82;
constexpr uint8_t kFnLog = 83;
constexpr uint8_t kFnLog10 = 84;
constexpr uint8_t kFnPi = 85;
constexpr uint8_t kFnPower = 86;
constexpr uint8_t kFnRadians = 87;
constexpr uint8_t kFnRand = 88;
constexpr uint8_t kFnSign = 89;
constexpr uint8_t kFnSin = 90;
constexpr uint8_t kFnSqrt = 91;
constexpr uint8_t kFnTan = 92;
constexpr uint8_t kFnTruncate = 93;
constexpr uint8_t kFnTextSearch = 94;
constexpr uint8_t kFnTextOccurs = 95;
constexpr uint8_t kFnLastAutoInc = 96;
constexpr uint8_t kFnIdentCurrent = 97;
constexpr uint8_t kFnCustom = 98;
constexpr uint8_t kFnCurrentDate = 99;
constexpr uint8_t kFnCurrentTime = 100;
constexpr uint8_t kFnCurrentTimestamp = 101;
constexpr uint8_t kFnCurrentGuid = 102;
constexpr uint8_t kFnNullIf = 105;
constexpr uint8_t kFnCase = 106;
constexpr uint8_t kFnWhenList = 107;
constexpr uint8_t kFnThenList = 108;

// The parts of EXTRACT, in code order from kFnExtractYear.
inline constexpr const char* kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                                "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// The standard value buffer: strings up to 1023 characters evaluate without reallocating.
constexpr int32_t kStandardValueBufferSize = 1024;
// A string longer than this, or a BLOB, travels to a custom function by reference.
constexpr int32_t kMaxCustomArgumentTextLength = 512;
// The by-reference form of a custom-function argument: a u32 length and a 64-bit address.
constexpr int32_t kLongCustomArgumentSize = 12;

class TExpToken {
public:
    // A node with every field zero or empty and a zeroed 1024-byte value buffer. The buffer's memory is
    // taken at its first use: most nodes of a statement never hold a value.
    TExpToken();
    ~TExpToken();
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;
    // A statement makes and frees its nodes by the dozen: their memory is kept per thread
    // (TSpareBlocks).
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    std::string Text;  // the source text: literal as written, name, operator, function name
    uint8_t TokenClass = kTokenNone;
    uint8_t Code = 0;
    uint8_t OptimizeLevel = 0;  // filter optimisation: 0 none, 1 partly, 2 fully through an index
    int32_t EstimatedCount = 0;
    int64_t EstimatedCost = 0;
    std::string ColumnName;  // class 5; "*" for a star; at most 255 characters
    uint16_t FieldNumber = 0;
    std::string TableName;  // class 5: the qualifier; at most 255 characters
    IExpressionSource* Source = nullptr;
    IExpressionQuery* Query = nullptr;
    TResultField* ResultField = nullptr;  // an aggregate linked to a hidden result field of its query
    bool IsNull = false;
    bool Overflow = false;  // a constant conversion was clamped
    int32_t PartialLength = 0;
    bool CaseInsensitive = false;
    uint8_t Type = 0;  // field type code; 0 = untyped
    uint8_t SubType = 0;
    int32_t Size = 0;  // value size in bytes; a string's length + 1
    uint8_t Scale = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    TExpToken* Parent = nullptr;
    const TCustomFunctionDefinition* CustomFunction = nullptr;

    // ---- Value buffer ----
    int32_t BufferSize() const {
        return unallocated_ ? kStandardValueBufferSize : static_cast<int32_t>(buffer_.size());
    }
    uint8_t* Value() { return Buffer().data(); }
    const uint8_t* Value() const { return Buffer().data(); }
    // 0 frees the buffer; 1 to 1024 makes it exactly 1024 bytes (shrinking a larger one); above 1024
    // grows it and never shrinks it. Grown bytes are zero. A negative size throws std::invalid_argument:
    // sizes come from the type checker, which must not compute one.
    void SetBufferSize(int32_t n);
    // SetBufferSize(n) and Size := n, when n differs from Size.
    void SetValueSize(int32_t n);
    // Sets a string value: the bytes, a terminating zero, Size = length + 1.
    void SetStringValue(std::string_view text);

    // ---- Children ----
    TExpToken* FirstOperand() const { return first_.get(); }
    TExpToken* SecondOperand() const { return second_.get(); }
    void SetFirstOperand(std::unique_ptr<TExpToken> node) { first_ = std::move(node); }
    void SetSecondOperand(std::unique_ptr<TExpToken> node) { second_ = std::move(node); }
    std::unique_ptr<TExpToken> TakeFirstOperand() { return std::move(first_); }
    std::unique_ptr<TExpToken> TakeSecondOperand() { return std::move(second_); }

    int32_t ArgumentCount() const { return static_cast<int32_t>(arguments_.size()); }
    // The argument at index i; null when i is not below the count (or negative).
    TExpToken* GetArgument(int32_t i) const;
    // Grows the list to i + 1 entries (new entries null) when needed, then entry i := node. A previous
    // entry at i is freed: the list owns its entries.
    void SetArgument(int32_t i, std::unique_ptr<TExpToken> node);
    void AddArgument(std::unique_ptr<TExpToken> node) { arguments_.push_back(std::move(node)); }
    std::unique_ptr<TExpToken> TakeArgument(int32_t i);

    // The expression a folded constant was computed from, evaluated anew for each outer row. Owned by
    // the constant; not one of its children (searches, SameExpression and rendering do not see it),
    // but copied by CloneExpression and freed with the node.
    TExpToken* SourceExpression() const { return sourceExpression_.get(); }
    void SetSourceExpression(std::unique_ptr<TExpToken> node) { sourceExpression_ = std::move(node); }
    std::unique_ptr<TExpToken> TakeSourceExpression() { return std::move(sourceExpression_); }

    // ---- Copies and comparison ----
    // Copies every attribute of other, the value buffer included (resized to other's buffer size first),
    // except line and column. Children are never shared: operands, arguments and the kept source
    // expression stay as they are. MoveChildrenFrom or CloneExpression supply them.
    void AssignToken(const TExpToken& other);
    // Takes over other's operands, arguments and kept source expression, leaving other without any.
    void MoveChildrenFrom(TExpToken& other);
    // The buffer (resized to other's buffer size), NULL and overflow flags, type, subtype, size, scale.
    void AssignValue(const TExpToken& other);
    // Class, code, column and table names ignoring case, partial length, case-insensitive flag, type,
    // subtype, size and scale equal; for constants also the NULL flag and the first Size value bytes.
    bool SameAs(const TExpToken& other) const;

    // ---- Custom-function argument form ----
    // A long value (a string above 512 characters or a BLOB) travels as BLOB/memo of size 12: the
    // length as u32 and the address of the value bytes as u64. Otherwise the node's own type, subtype,
    // size and value bytes.
    bool IsLongArgument() const;
    uint8_t ArgumentType() const;
    uint8_t ArgumentSubType() const;
    int32_t ArgumentSize() const;
    // Writes ArgumentSize() bytes to destination.
    void StoreArgumentValue(uint8_t* destination) const;

private:
    // The buffer, its zeroed standard size taken first when it has none yet.
    std::vector<uint8_t>& Buffer() const {
        if (unallocated_) AllocateStandardBuffer();
        return buffer_;
    }
    void AllocateStandardBuffer() const;
    // The buffer's bytes as read: a buffer not taken yet reads as the standard size of zeros.
    std::span<const uint8_t> Bytes() const;

    // While unallocated_ is set the buffer is the standard size of zeros, held nowhere; the first use
    // that needs the memory takes it. Both mutable: reading a value through a const node takes it too.
    mutable std::vector<uint8_t> buffer_;
    mutable bool unallocated_ = true;
    std::unique_ptr<TExpToken> first_;
    std::unique_ptr<TExpToken> second_;
    std::vector<std::unique_ptr<TExpToken>> arguments_;
    std::unique_ptr<TExpToken> sourceExpression_;
};

inline void* TExpToken::operator new(size_t size) { return TSpareBlocks<sizeof(TExpToken)>::New(size); }

inline void TExpToken::operator delete(void* block, size_t size) noexcept {
    TSpareBlocks<sizeof(TExpToken)>::Delete(block, size);
}

}  // namespace korvel
