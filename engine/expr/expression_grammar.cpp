// The grammar half of TExpressionParser: the expression levels from OR down to the primaries, the
// function syntaxes, CASE, sub-selects and SQL type names.
#include <array>
#include <exception>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_utilities.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/value_text.h"

namespace korvel {

namespace {

// Deeper nesting of parentheses and function arguments raises the too-complex error, so that a hostile
// text cannot exhaust the stack of the recursive descent.
constexpr int kMaxNesting = 200;

// Mask that clears the star permission and leaves the other permission bits alone. The cast is
// needed because ~ promotes its operand to int, whose high bits would not fit the one-byte flags.
constexpr uint8_t kNoStar = static_cast<uint8_t>(~kAllowStar);

// How a function's arguments are written after its name.
enum class TSyntax {
    // In these notes sum, expr and prim name the level that reads an argument: DoSum, DoExpression
    // or DoPrimary. A keyword followed by "|," goes through ParseSeparator, so the keyword and a
    // comma build the same tree. Square brackets mark optional parts and braces mark repetition. A
    // new syntax needs its own case in ParseFunction.
    kAggregate,     // name ( sum )
    kCount,         // COUNT ( sum ), "*" allowed
    kOne,           // name ( sum )
    kForCount,      // name ( sum FOR|, sum )
    kConcat,        // CONCAT ( sum WITH|, sum )
    kSubstring,     // SUBSTRING ( sum FROM|, sum [ FOR|, sum ] )
    kReplace,       // REPLACE ( sum WITH|, sum IN|, sum )
    kSearchIn,      // name ( sum IN|, sum )
    kCast,          // CAST ( expr AS|, type name )
    kTrim,          // TRIM ( LEADING|TRAILING|BOTH prim FROM|, sum )
    kTrimBlanks,    // name ( sum ), argument [0] a one-blank constant
    kExtract,       // EXTRACT ( part FROM|, sum )
    kRounding,      // name ( sum [ TO|, prim ] )
    kTwoWithComma,  // name ( sum , sum )
    kPower,         // POWER ( sum TO|, sum )
    kNoArguments,   // name [ ( ) ]
    kRand,          // RAND [ ( [ RANGE sum | sum ] ) ]
    kIf,            // IF ( expr THEN|, expr ELSE|, expr ), the caller's flags plus predicates
    kIfNull,        // IFNULL ( expr THEN|, expr ELSE|, expr )
    kNullIf,        // NULLIF ( expr , expr )
    kCoalesce,      // COALESCE ( expr { , expr } )
    kCase,          // CASE [ expr ] WHEN ... END
    kTextSearch,    // name ( sum IN|, prim )
    kTableName,     // name ( prim )
};

// One accepted spelling of a function. Aliases such as UPPER and UCASE are separate rows with the
// same code, so the tree does not tell which was written except through the node's text.
struct TFunctionSyntax {
    std::string_view name;
    // The final function code for most rows. For TRIM and EXTRACT it is only a start value, which
    // ParseFunction replaces once it has read the trim side or the date part.
    uint8_t code;
    TSyntax syntax;
    uint8_t type;  // what the parser sets; 0 where the type checker alone decides
    int32_t size;  // 0 where the size is left to the type checker
};

// DoPrimary searches this table before it looks at custom functions and columns, so an unquoted
// identifier equal to one of these names is read as the function. It hands the row's position to
// ParseFunction, which uses it as an index into this same array.
constexpr std::array kFunctions = {
    TFunctionSyntax{"SUM", kFnSum, TSyntax::kAggregate, 0, 0},
    TFunctionSyntax{"RUNSUM", kFnRunSum, TSyntax::kAggregate, 0, 0},
    TFunctionSyntax{"COUNT", kFnCount, TSyntax::kCount, 0, 0},
    TFunctionSyntax{"MIN", kFnMin, TSyntax::kAggregate, 0, 0},
    TFunctionSyntax{"MAX", kFnMax, TSyntax::kAggregate, 0, 0},
    TFunctionSyntax{"AVG", kFnAvg, TSyntax::kAggregate, 0, 0},
    TFunctionSyntax{"STDDEV", kFnStdDev, TSyntax::kAggregate, 0, 0},
    TFunctionSyntax{"UPPER", kFnUpper, TSyntax::kOne, kFieldTypeString, 0},
    TFunctionSyntax{"UCASE", kFnUpper, TSyntax::kOne, kFieldTypeString, 0},
    TFunctionSyntax{"LOWER", kFnLower, TSyntax::kOne, kFieldTypeString, 0},
    TFunctionSyntax{"LCASE", kFnLower, TSyntax::kOne, kFieldTypeString, 0},
    TFunctionSyntax{"SUBSTRING", kFnSubstring, TSyntax::kSubstring, kFieldTypeString, 0},
    TFunctionSyntax{"REPLACE", kFnReplace, TSyntax::kReplace, kFieldTypeString, 0},
    TFunctionSyntax{"POS", kFnPosition, TSyntax::kSearchIn, kFieldTypeInteger, 4},
    TFunctionSyntax{"POSITION", kFnPosition, TSyntax::kSearchIn, kFieldTypeInteger, 4},
    TFunctionSyntax{"OCCURS", kFnOccurs, TSyntax::kSearchIn, kFieldTypeInteger, 4},
    TFunctionSyntax{"TRIM", kFnTrimBoth, TSyntax::kTrim, kFieldTypeString, 0},
    TFunctionSyntax{"LTRIM", kFnTrimLeading, TSyntax::kTrimBlanks, kFieldTypeString, 0},
    TFunctionSyntax{"RTRIM", kFnTrimTrailing, TSyntax::kTrimBlanks, kFieldTypeString, 0},
    TFunctionSyntax{"ALLTRIM", kFnTrimBoth, TSyntax::kTrimBlanks, kFieldTypeString, 0},
    TFunctionSyntax{"LENGTH", kFnLength, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"LEFT", kFnLeft, TSyntax::kForCount, kFieldTypeString, 0},
    TFunctionSyntax{"RIGHT", kFnRight, TSyntax::kForCount, kFieldTypeString, 0},
    TFunctionSyntax{"REPEAT", kFnRepeat, TSyntax::kForCount, kFieldTypeString, 0},
    TFunctionSyntax{"CONCAT", kFnConcat, TSyntax::kConcat, kFieldTypeString, 0},
    TFunctionSyntax{"CAST", kFnCast, TSyntax::kCast, 0, 0},
    TFunctionSyntax{"EXTRACT", kFnExtractYear, TSyntax::kExtract, kFieldTypeInteger, 4},
    TFunctionSyntax{"YEARSFROMMSECS", 61, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"DAYSFROMMSECS", 62, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"HOURSFROMMSECS", 63, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"MINSFROMMSECS", 64, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"SECSFROMMSECS", 65, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"MSECSFROMMSECS", 66, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"IF", kFnIf, TSyntax::kIf, 0, 0},
    TFunctionSyntax{"COALESCE", kFnCoalesce, TSyntax::kCoalesce, 0, 0},
    TFunctionSyntax{"IFNULL", kFnIfNull, TSyntax::kIfNull, 0, 0},
    TFunctionSyntax{"ABS", kFnAbs, TSyntax::kOne, 0, 0},
    TFunctionSyntax{"ROUND", kFnRound, TSyntax::kRounding, 0, 0},
    TFunctionSyntax{"MOD", kFnMod, TSyntax::kTwoWithComma, 0, 0},
    TFunctionSyntax{"ACOS", kFnAcos, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"ASIN", kFnAsin, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"ATAN", kFnAtan, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"ATAN2", kFnAtan2, TSyntax::kTwoWithComma, kFieldTypeFloat, 8},
    TFunctionSyntax{"CEILING", kFnCeiling, TSyntax::kOne, kFieldTypeLargeInt, 8},
    TFunctionSyntax{"CEIL", kFnCeiling, TSyntax::kOne, kFieldTypeLargeInt, 8},
    TFunctionSyntax{"COS", kFnCos, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"COT", kFnCot, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"DEGREES", kFnDegrees, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"EXP", kFnExp, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"FLOOR", kFnFloor, TSyntax::kOne, kFieldTypeLargeInt, 8},
    TFunctionSyntax{"LOG", kFnLog, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"LOG10", kFnLog10, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"PI", kFnPi, TSyntax::kNoArguments, kFieldTypeFloat, 8},
    TFunctionSyntax{"POWER", kFnPower, TSyntax::kPower, kFieldTypeFloat, 8},
    TFunctionSyntax{"RADIANS", kFnRadians, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"RAND", kFnRand, TSyntax::kRand, kFieldTypeFloat, 8},
    TFunctionSyntax{"SIGN", kFnSign, TSyntax::kOne, kFieldTypeInteger, 4},
    TFunctionSyntax{"SIN", kFnSin, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"SQRT", kFnSqrt, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"TAN", kFnTan, TSyntax::kOne, kFieldTypeFloat, 8},
    TFunctionSyntax{"TRUNCATE", kFnTruncate, TSyntax::kRounding, 0, 0},
    TFunctionSyntax{"TRUNC", kFnTruncate, TSyntax::kRounding, 0, 0},
    TFunctionSyntax{"TEXTSEARCH", kFnTextSearch, TSyntax::kTextSearch, kFieldTypeBoolean, 2},
    TFunctionSyntax{"TEXTOCCURS", kFnTextOccurs, TSyntax::kTextSearch, kFieldTypeWord, 2},
    TFunctionSyntax{"LASTAUTOINC", kFnLastAutoInc, TSyntax::kTableName, kFieldTypeInteger, 4},
    TFunctionSyntax{"IDENT_CURRENT", kFnIdentCurrent, TSyntax::kTableName, kFieldTypeInteger, 4},
    TFunctionSyntax{"CURRENT_DATE", kFnCurrentDate, TSyntax::kNoArguments, kFieldTypeDate, 4},
    TFunctionSyntax{"CURRENT_TIME", kFnCurrentTime, TSyntax::kNoArguments, kFieldTypeTime, 4},
    TFunctionSyntax{"CURRENT_TIMESTAMP", kFnCurrentTimestamp, TSyntax::kNoArguments, kFieldTypeTimestamp, 8},
    TFunctionSyntax{"CURRENT_GUID", kFnCurrentGuid, TSyntax::kNoArguments, kFieldTypeString,
                    kGuidValueBufferSize},
    TFunctionSyntax{"NULLIF", kFnNullIf, TSyntax::kNullIf, 0, 0},
    TFunctionSyntax{"CASE", kFnCase, TSyntax::kCase, 0, 0},
};

// One accepted spelling of an SQL type, with the field type and subtype that ParseTypeName stores
// in the node it is given.
struct TTypeWord {
    std::string_view word;
    uint8_t type;
    uint8_t subtype;
    // What may follow the word: kLength demands "(n)", kPrecision allows "(p, s)" with both
    // numbers or nothing, kIdentity allows the word IDENTITY, and kNone allows nothing.
    enum { kNone, kLength, kPrecision, kIdentity } numbers;
};

// Several words lead to one field type and differ only in the subtype: MONEY is a float with the
// money subtype, and CHAR and VARCHAR are both strings, told apart by the fixed-character subtype.
constexpr std::array kTypeWords = {
    TTypeWord{"SMALLINT", kFieldTypeSmallInt, 0, TTypeWord::kNone},
    TTypeWord{"WORD", kFieldTypeWord, 0, TTypeWord::kNone},
    TTypeWord{"INTEGER", kFieldTypeInteger, 0, TTypeWord::kIdentity},
    TTypeWord{"INT", kFieldTypeInteger, 0, TTypeWord::kIdentity},
    TTypeWord{"LARGEINT", kFieldTypeLargeInt, 0, TTypeWord::kNone},
    TTypeWord{"AUTOINC", kFieldTypeInteger, kSubtypeAutoInc, TTypeWord::kNone},
    TTypeWord{"DECIMAL", kFieldTypeBcd, 0, TTypeWord::kPrecision},
    TTypeWord{"NUMERIC", kFieldTypeBcd, 0, TTypeWord::kPrecision},
    TTypeWord{"FLOAT", kFieldTypeFloat, 0, TTypeWord::kPrecision},
    TTypeWord{"MONEY", kFieldTypeFloat, kSubtypeMoney, TTypeWord::kNone},
    TTypeWord{"CHARACTER", kFieldTypeString, kSubtypeFixedChar, TTypeWord::kLength},
    TTypeWord{"CHAR", kFieldTypeString, kSubtypeFixedChar, TTypeWord::kLength},
    TTypeWord{"VARCHAR", kFieldTypeString, 0, TTypeWord::kLength},
    TTypeWord{"WIDECHAR", kFieldTypeString, kSubtypeWideChar, TTypeWord::kLength},
    TTypeWord{"GUID", kFieldTypeString, kSubtypeGuid, TTypeWord::kNone},
    TTypeWord{"BYTES", kFieldTypeBytes, 0, TTypeWord::kLength},
    TTypeWord{"BINARY", kFieldTypeBytes, 0, TTypeWord::kLength},
    TTypeWord{"VARBYTES", kFieldTypeVarBytes, 0, TTypeWord::kLength},
    TTypeWord{"VARBINARY", kFieldTypeVarBytes, 0, TTypeWord::kLength},
    TTypeWord{"DATE", kFieldTypeDate, 0, TTypeWord::kNone},
    TTypeWord{"TIME", kFieldTypeTime, 0, TTypeWord::kNone},
    TTypeWord{"TIMESTAMP", kFieldTypeTimestamp, 0, TTypeWord::kNone},
    TTypeWord{"BOOLEAN", kFieldTypeBoolean, 0, TTypeWord::kNone},
    TTypeWord{"BOOL", kFieldTypeBoolean, 0, TTypeWord::kNone},
    TTypeWord{"BIT", kFieldTypeBoolean, 0, TTypeWord::kNone},
    TTypeWord{"BLOB", kFieldTypeBlob, 0, TTypeWord::kNone},
    TTypeWord{"LONGVARBINARY", kFieldTypeBlob, 0, TTypeWord::kNone},
    TTypeWord{"LONGVARCHAR", kFieldTypeBlob, kSubtypeMemo, TTypeWord::kNone},
    TTypeWord{"MEMO", kFieldTypeBlob, kSubtypeMemo, TTypeWord::kNone},
    TTypeWord{"GRAPHIC", kFieldTypeBlob, kSubtypeGraphic, TTypeWord::kNone},
};

// A boolean value takes two bytes. The TRUE and FALSE constants rely on this, since they write a
// 16-bit number into the value buffer straight after this call.
void SetBoolean(TExpToken& node) {
    node.Type = kFieldTypeBoolean;
    node.SetValueSize(2);
}

// Typed as the left operand, as the parser types arithmetic; the type checker decides finally.
void TypeAsOperand(TExpToken& node, const TExpToken& operand) {
    // Only the type description is copied, not the value. In 1 + 2.5 the sum therefore starts out
    // with the integer type of the 1, whatever stands on the right.
    node.Type = operand.Type;
    node.SubType = operand.SubType;
    node.SetValueSize(operand.Size);
    node.Scale = operand.Scale;
}

// Blanks are trimmed before the cut, so leading blanks do not use up the permitted length. A
// shorter text passes whole, because substr accepts a count beyond the end.
std::string TrimShortText(std::string_view text) {
    return std::string(TrimText(text)).substr(0, kShortStringLength);
}

// Builds a NULL that has no token of its own in the source. Position and query come from a
// neighbouring node, so the constant can still be located. The type is left unset, as it is for a
// written NULL.
std::unique_ptr<TExpToken> NullConstant(const TExpToken& at, std::string text) {
    auto node = std::make_unique<TExpToken>();
    node->TokenClass = kTokenConstant;
    node->IsNull = true;
    node->Text = std::move(text);
    node->Line = at.Line;
    node->Column = at.Column;
    node->Query = at.Query;
    return node;
}

}  // namespace

// Takes back, when a level fails, the "?" nodes that were handed to the owner during it: the partial
// tree that holds them has been freed by then.
class TExpressionParser::TParameterRollback {
public:
    // Records the state at entry. The count of exceptions in flight is kept, rather than a yes or
    // no, so that a level started while another exception is already unwinding can still tell its
    // own failure from that one.
    explicit TParameterRollback(TExpressionParser& parser)
        : parser_(parser), count_(parser.parameters_.size()), exceptions_(std::uncaught_exceptions()) {}
    ~TParameterRollback() {
        // On a normal return the exception count has not risen and the parameters stay. When
        // guards are nested, the inner one has already cut the list to its own start, so the outer
        // one counts only what is left.
        if (std::uncaught_exceptions() <= exceptions_ || parser_.parameters_.size() <= count_) return;
        const size_t added = parser_.parameters_.size() - count_;
        parser_.parameters_.resize(count_);
        // Only the number is passed on. The pointers in the list may refer to freed nodes by now
        // and must not be followed. The count fits the owner because DoPrimary hands over and
        // records each parameter together, in reading order.
        if (parser_.owner_ != nullptr) parser_.owner_->DropLastParameters(added);
    }
    // A copy would take back the same parameters a second time, so copying is ruled out.
    TParameterRollback(const TParameterRollback&) = delete;
    TParameterRollback& operator=(const TParameterRollback&) = delete;

private:
    TExpressionParser& parser_;
    size_t count_;
    int exceptions_;
};

// The Parse functions wrap the Do functions with the rollback and the depth check. The Do
// functions call one another directly, so a finished tree is measured once per outer call and not
// again at every level. The guard is declared first so that it also covers an error raised by the
// depth check.
std::unique_ptr<TExpToken> TExpressionParser::ParseExpression(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoExpression(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParseAnd(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoAnd(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParseNot(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoNot(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParsePredicate(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoPredicate(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParseSum(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoSum(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParseTerm(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoTerm(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParseUnary(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoUnary(flags));
}
std::unique_ptr<TExpToken> TExpressionParser::ParsePrimary(uint8_t flags) {
    TParameterRollback rollback(*this);
    return CheckedDepth(DoPrimary(flags));
}

// Unlike ParseExpression, this refuses text left over after the expression: in "a + 1 b" the tree
// for a + 1 is complete, but the b raises an error. The tree is declared after the guard, so it is
// freed before the parameters are taken back.
std::unique_ptr<TExpToken> TExpressionParser::ParseCompleteExpression(uint8_t flags) {
    TParameterRollback rollback(*this);
    std::unique_ptr<TExpToken> tree = CheckedDepth(DoExpression(flags));
    if (!IsTokenType(kTokenEnd)) ErrorExpected("end of expression");
    return tree;
}

// A star is a column node whose name is "*", both for a bare star and for a qualified one. The
// operator levels call this on their left operand once an operator follows, because until then the
// star could still have been a whole expression.
void TExpressionParser::RejectStar(const TExpToken& node) {
    if (node.TokenClass == kTokenColumn && node.ColumnName == "*") ErrorInvalid();
}

// Operator chains are built in a loop, so the nesting counter in DoPrimary does not see them, yet
// each link puts the earlier tree one level deeper on the left. With a limit of 5, four operators
// give five levels and pass, and the fifth operator is refused.
void TExpressionParser::CountChainLink(int32_t& links) {
    // A chain this long is deeper than any tree may be: it is refused before the rest is built.
    if (++links >= kMaxExpressionDepth) {
        ErrorTooComplex(std::to_string(kMaxExpressionDepth) + " levels of operators", TokenLine(),
                        TokenColumn());
    }
}

// Reads operands one level tighter and folds them to the left, so a OR b OR c becomes (a OR b) OR
// c. The first operand gets the caller's flags unchanged, since without an operator it is the
// whole result. DoAnd, DoSum and DoTerm follow the same pattern.
std::unique_ptr<TExpToken> TExpressionParser::DoExpression(uint8_t flags) {
    std::unique_ptr<TExpToken> left = DoAnd(flags);
    int32_t links = 0;
    while (IsKeyword("OR")) {
        CountChainLink(links);
        RejectStar(*left);
        // The mark and the new node come before NextToken, while the operator is still the current
        // token, so that the node describes the operator and not the operand behind it.
        MarkTokenStart();
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenBinary;
        node->Code = kOpOr;
        SetBoolean(*node);
        node->SetFirstOperand(std::move(left));
        NextToken();
        node->SetSecondOperand(DoAnd(flags & kNoStar));
        left = std::move(node);
    }
    return left;
}

// AND binds tighter than OR because DoExpression takes its operands from here: a OR b AND c
// becomes a OR (b AND c).
std::unique_ptr<TExpToken> TExpressionParser::DoAnd(uint8_t flags) {
    std::unique_ptr<TExpToken> left = DoNot(flags);
    int32_t links = 0;
    while (IsKeyword("AND")) {
        CountChainLink(links);
        RejectStar(*left);
        MarkTokenStart();
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenBinary;
        node->Code = kOpAnd;
        SetBoolean(*node);
        node->SetFirstOperand(std::move(left));
        NextToken();
        node->SetSecondOperand(DoNot(flags & kNoStar));
        left = std::move(node);
    }
    return left;
}

// NOT covers one predicate and no more. NOT a = 1 AND b is read as (NOT (a = 1)) AND b, because
// the operand comes from DoPredicate and the AND is left to the caller.
std::unique_ptr<TExpToken> TExpressionParser::DoNot(uint8_t flags) {
    if (!IsKeyword("NOT")) return DoPredicate(flags);
    MarkTokenStart();
    std::unique_ptr<TExpToken> node = NewToken();
    node->TokenClass = kTokenUnary;
    node->Code = kOpNot;
    SetBoolean(*node);
    NextToken();
    node->SetFirstOperand(DoPredicate(flags & kNoStar));
    return node;
}

// Reads a sum and at most one comparison or predicate after it. There is no loop, so in a = b = c
// the second "=" is left to the caller. Plain comparisons need no permission, while IS, LIKE,
// BETWEEN and IN need kAllowPredicates. With none of them following, the sum is returned as it is.
std::unique_ptr<TExpToken> TExpressionParser::DoPredicate(uint8_t flags) {
    std::unique_ptr<TExpToken> left = DoSum(flags);
    const uint8_t rightFlags = flags & kNoStar;

    if (IsTokenType('=') || IsTokenType('<') || IsTokenType('>')) {
        RejectStar(*left);
        MarkTokenStart();
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenBinary;
        SetBoolean(*node);
        // Comparison signs arrive one character at a time, so the first is remembered and the next
        // token decides whether the operator has two characters. Both <> and >< mean not equal.
        const int first = TokenType();
        NextToken();
        if (first == '=') {
            node->Code = kOpEqual;
        } else if ((first == '<' && IsTokenType('>')) || (first == '>' && IsTokenType('<'))) {
            node->Code = kOpNotEqual;
        } else if (IsTokenType('=')) {
            node->Code = first == '<' ? kOpLessEqual : kOpGreaterEqual;
        } else {
            node->Code = first == '<' ? kOpLess : kOpGreater;
        }
        // True only for two-character operators. In a <= 5 the current token is still the "=",
        // which must be added to the text and stepped over. In a < 5 it is already the 5, and
        // skipping it would lose the operand.
        if (first != '=' && node->Code != kOpLess && node->Code != kOpGreater) {
            node->Text = MarkedText();  // both characters as written
            NextToken();
        }
        node->SetFirstOperand(std::move(left));
        node->SetSecondOperand(DoSum(rightFlags));
        return node;
    }

    if (IsKeyword("IS")) {
        RejectStar(*left);
        MarkTokenStart();
        if ((flags & kAllowPredicates) == 0) ErrorInvalid(true);
        NextToken();
        // IS NULL becomes an equality with a NULL constant on the right, and IS NOT NULL an
        // inequality. No operator code of its own exists for them here; the node's text keeps the
        // wording.
        uint8_t code = kOpEqual;
        if (IsKeyword("NOT")) {
            NextToken();
            if (!IsKeyword("NULL")) ErrorExpected("NULL");
            code = kOpNotEqual;
        } else if (!IsKeyword("NULL")) {
            ErrorExpected("NULL or NOT");
        }
        // Created while NULL is still the current token, so that the text runs from IS through
        // NULL.
        std::unique_ptr<TExpToken> node = NewToken();  // "IS NULL", "IS NOT NULL" as written
        node->TokenClass = kTokenBinary;
        node->Code = code;
        SetBoolean(*node);
        NextToken();
        node->SetFirstOperand(std::move(left));
        node->SetSecondOperand(NullConstant(*node, std::string()));
        return node;
    }

    bool negated = false;
    // NOT after an operand is accepted only as the start of NOT BETWEEN, NOT LIKE or NOT IN. The
    // keyword behind it is checked before the permission, so a stray NOT is reported as a missing
    // expression.
    if (IsKeyword("NOT")) {
        RejectStar(*left);
        MarkTokenStart();
        NextToken();
        if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN")) ErrorExpected("expression");
        if ((flags & kAllowPredicates) == 0) ErrorInvalid(true);
        negated = true;
    } else if (IsKeyword("BETWEEN") || IsKeyword("LIKE") || IsKeyword("IN")) {
        RejectStar(*left);
        if ((flags & kAllowPredicates) == 0) ErrorInvalid();
        MarkTokenStart();
    } else {
        return left;
    }

    // These predicates keep their operands in an argument list: [0] is the tested value. LIKE adds
    // the pattern and perhaps the escape character, BETWEEN the lower and upper bound, and IN
    // either its list items or a single sub-select node.
    std::unique_ptr<TExpToken> node = NewToken();  // the keyword, after NOT as written
    node->TokenClass = kTokenExtended;
    SetBoolean(*node);
    node->AddArgument(std::move(left));
    if (IsKeyword("LIKE")) {
        node->Code = negated ? kOpNotLike : kOpLike;
        NextToken();
        node->AddArgument(DoSum(rightFlags));
        if (IsKeyword("ESCAPE")) {
            NextToken();
            node->AddArgument(DoPrimary(rightFlags));
        }
    } else if (IsKeyword("BETWEEN")) {
        node->Code = negated ? kOpNotBetween : kOpBetween;
        NextToken();
        // The bounds are read as sums, which stop at AND. In a BETWEEN 1 AND 5 AND b the first AND
        // therefore separates the bounds and the second is left to DoAnd.
        node->AddArgument(DoSum(rightFlags));
        // ExpectKeyword only checks and leaves the keyword current, so a NextToken must follow.
        // ExpectToken, used for the parentheses, also steps past its token.
        ExpectKeyword("AND");
        NextToken();
        node->AddArgument(DoSum(rightFlags));
    } else {
        node->Code = negated ? kOpNotInList : kOpInList;
        NextToken();
        ExpectToken('(');
        if (IsKeyword("SELECT")) {
            // The permission is tested before any sub-query is created, so a refused SELECT leaves
            // nothing behind at the owner.
            if ((flags & kAllowSubSelects) == 0) ErrorInvalid();
            node->Code = negated ? kOpNotInSelect : kOpInSelect;
            ParseSubSelect(*node);
        } else {
            // At least one item is required: with IN () this call meets the closing parenthesis
            // and raises an error.
            node->AddArgument(DoSum(rightFlags));
            while (SkipToken(',')) node->AddArgument(DoSum(rightFlags));
        }
        ExpectToken(')');
    }
    return node;
}

// Called with SELECT as the current token and the opening parenthesis already consumed. The
// sub-query reads its statement through this same parser, so afterwards the scan stands behind the
// statement and DoPredicate can go on to the closing parenthesis. Without an owner and a current
// query there is nothing to attach a sub-query to, and the SELECT is refused.
void TExpressionParser::ParseSubSelect(TExpToken& inNode) {
    if (owner_ == nullptr || currentQuery_ == nullptr) ErrorInvalid();
    MarkTokenStart();
    std::unique_ptr<TExpToken> column = NewToken();
    column->TokenClass = kTokenColumn;
    // The owner creates the sub-query and the node only points to it. Nothing here deletes it, not
    // even when the statement fails.
    IExpressionQuery& subQuery = owner_->CreateSubQuery(*currentQuery_);
    column->Query = &subQuery;
    {
        // The enclosing query comes back also when the sub-select fails.
        struct TRestoreQuery {
            TExpressionParser& parser;
            IExpressionQuery* saved;
            ~TRestoreQuery() { parser.currentQuery_ = saved; }
        } restore{*this, currentQuery_};
        // Switched for the duration of the statement so that a sub-select nested inside is created
        // beneath this one and not beneath the outer query.
        currentQuery_ = &subQuery;
        subQuery.ParseStatement(*this);
    }
    // Replaces the text the node got from its token, and is taken only now because the statement
    // has to be read first.
    column->Text = subQuery.SQLText();
    inNode.AddArgument(std::move(column));
}

// Handles +, - and the concatenation ||, all at one precedence and folded to the left, so a - b +
// c is (a - b) + c.
std::unique_ptr<TExpToken> TExpressionParser::DoSum(uint8_t flags) {
    std::unique_ptr<TExpToken> left = DoTerm(flags);
    int32_t links = 0;
    while (IsTokenType('+') || IsTokenType('-') || IsTokenType('|')) {
        CountChainLink(links);
        RejectStar(*left);
        MarkTokenStart();
        const int op = TokenType();
        // The scanner delivers || as two tokens. The first is stepped over and the second only
        // checked, not consumed, so the NextToken further down works for every operator. A single
        // | raises an error.
        if (op == '|') {
            NextToken();
            ExpectTokenType('|');
        }
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenBinary;
        // Concatenation gets the same code as +. Whether strings are joined or numbers added has
        // to follow from the operand types.
        node->Code = op == '-' ? kOpSubtract : kOpAdd;
        // Must come before the left operand is moved into the node, because the pointer is empty
        // afterwards.
        TypeAsOperand(*node, *left);
        node->SetFirstOperand(std::move(left));
        NextToken();
        node->SetSecondOperand(DoTerm(flags & kNoStar));
        left = std::move(node);
    }
    return left;
}

// Multiplication level, tighter than DoSum: a - b * c becomes a - (b * c). MOD is an operator here
// because an operand has already been read; at the start of an operand the same word is found by
// DoPrimary as the function MOD(a, b).
std::unique_ptr<TExpToken> TExpressionParser::DoTerm(uint8_t flags) {
    std::unique_ptr<TExpToken> left = DoUnary(flags);
    int32_t links = 0;
    while (IsTokenType('*') || IsTokenType('/') || IsKeyword("MOD")) {
        CountChainLink(links);
        RejectStar(*left);
        MarkTokenStart();
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenBinary;
        node->Code = IsTokenType('*') ? kOpMultiply : IsTokenType('/') ? kOpDivide : kOpMod;
        TypeAsOperand(*node, *left);
        node->SetFirstOperand(std::move(left));
        NextToken();
        node->SetSecondOperand(DoUnary(flags & kNoStar));
        left = std::move(node);
    }
    return left;
}

// Takes one sign at most, since the operand comes from DoPrimary, which accepts no sign: - -5 is
// an error and -(-5) is not. A negative number is a sign node above a positive constant, never a
// negative constant, so the number is classified without its sign.
std::unique_ptr<TExpToken> TExpressionParser::DoUnary(uint8_t flags) {
    if (!IsTokenType('+') && !IsTokenType('-')) return DoPrimary(flags);
    MarkTokenStart();
    std::unique_ptr<TExpToken> node = NewToken();
    node->TokenClass = kTokenUnary;
    node->Code = IsTokenType('-') ? kOpNegate : kOpPlusSign;
    NextToken();
    // Taken after the sign has been stepped over, so it is where the operand begins, including an
    // opening parenthesis. Parentheses leave no node in the tree, so the source text is the only
    // place they survive.
    const size_t operandStart = tokenStart_;
    node->SetFirstOperand(DoPrimary(flags & kNoStar));
    // The type can be copied only once the operand has been read; until then the node has none.
    TypeAsOperand(*node, *node->FirstOperand());
    // The sign and the operand's source text as written, so that -(a + b) renders as such.
    node->Text += text_.substr(operandStart, previousEnd_ - operandStart);
    return node;
}

// Reads one operand: a parenthesised expression, constant, star, parameter, function call or
// column. Identifiers are tried in a fixed order: built-in functions, TRUE and FALSE, NULL, custom
// functions, and finally columns, so a column with one of the earlier names needs quotes or
// brackets.
std::unique_ptr<TExpToken> TExpressionParser::DoPrimary(uint8_t flags) {
    // The initialiser raises the shared counter and the destructor lowers it again on any way out,
    // errors included. Nested parentheses and arguments come back through this function, so
    // counting here covers them. With the limit at 200, a name inside 199 parentheses is at depth
    // 200 and passes, and one more pair is refused.
    struct TDepth {
        int& depth;
        ~TDepth() { --depth; }
    } depth{++depth_};
    if (depth_ > kMaxNesting) {
        ErrorTooComplex(std::to_string(kMaxNesting) + " nested parentheses or function calls", TokenLine(),
                        TokenColumn());
    }

    MarkTokenStart();
    const uint8_t argumentFlags = flags & kNoStar;
    switch (TokenType()) {
        case '(': {
            NextToken();
            // The inner tree is returned as it is, without a node for the parentheses. The
            // caller's permissions carry over except for the star, so (*) is refused even where *
            // is allowed.
            std::unique_ptr<TExpToken> tree = DoExpression(argumentFlags);
            ExpectToken(')');
            return tree;
        }
        case kTokenString: {
            std::unique_ptr<TExpToken> node = NewToken();
            node->TokenClass = kTokenConstant;
            node->Type = kFieldTypeString;
            const std::string value = TokenText();
            node->SetStringValue(value);
            // An empty string literal counts as NULL, though it still has the string type.
            node->IsNull = value.empty();
            NextToken();
            return node;
        }
        case kTokenCharacter: {
            // The raw token is one leading character and then decimal digits, so the digits 65
            // give the one-character string "A". No digits or more than three become 256, which
            // the range check below refuses; this also keeps std::stoi from overflowing.
            const std::string digits = RawTokenText().substr(1);
            int code = digits.empty() || digits.size() > 3 ? 256 : std::stoi(digits);
            if (code > 255) ErrorExpected("character constant");
            std::unique_ptr<TExpToken> node = NewToken();
            node->TokenClass = kTokenConstant;
            node->Type = kFieldTypeString;
            node->SetStringValue(std::string(1, static_cast<char>(code)));
            NextToken();
            return node;
        }
        case kTokenInteger:
        case kTokenFloat:
            return ParseNumber();
        case '*': {
            // A star passes only where the caller permits it. The column node named "*" built here
            // is the form that RejectStar looks for.
            if ((flags & kAllowStar) == 0) ErrorInvalid();
            std::unique_ptr<TExpToken> node = NewToken();
            node->TokenClass = kTokenColumn;
            node->ColumnName = "*";
            NextToken();
            return node;
        }
        case '?': {
            if ((flags & kAllowParameters) == 0) ErrorInvalid();
            std::unique_ptr<TExpToken> node = NewToken();
            node->TokenClass = kTokenConstant;
            // A parameter starts as a constant with neither value nor type.
            node->IsNull = true;
            // The owner and the parser's own list must be extended together, since the rollback
            // removes equal numbers from the end of both. The list holds plain pointers: moving
            // the unique_ptr into a parent node keeps them valid, freeing the node does not.
            // Without an owner the parameter is accepted but recorded nowhere.
            if (owner_ != nullptr) {
                owner_->AddParameter(*node);
                parameters_.push_back(node.get());
            }
            NextToken();
            return node;
        }
        case kTokenBracketName:
        case kTokenQuotedName:
            // Quoted and bracketed names skip the function table and the keywords, so [LEFT] is a
            // column while a bare LEFT is the function.
            return ParseColumn(flags);
        case kTokenIdentifier:
            break;
        default:
            ErrorExpected("expression");
    }

    // Only names of the identifier's length can be it: a column name passes the list without a call.
    const size_t length = scan_ - tokenStart_;
    for (size_t i = 0; i < kFunctions.size(); ++i) {
        if (kFunctions[i].name.size() == length && IsKeyword(kFunctions[i].name))
            return ParseFunction(static_cast<int>(i), flags);
    }
    if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenConstant;
        SetBoolean(*node);
        // The two-byte buffer exists only after SetBoolean, so the value is written after that
        // call.
        PutU16(node->Value(), IsKeyword("TRUE") ? 1 : 0);
        NextToken();
        return node;
    }
    if (IsKeyword("NULL")) {
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenConstant;
        node->IsNull = true;
        NextToken();
        return node;
    }
    // The identifier's text is worked out only where there are custom functions to find it among.
    if (const TCustomFunctionDefinition* function =
            engine_.CustomFunctionCount() > 0 ? engine_.FindCustomFunction(TokenText()) : nullptr) {
        // The definition supplies the result type, and the value size is derived from that type
        // and subtype.
        std::unique_ptr<TExpToken> node = NewToken();
        node->TokenClass = kTokenFunction;
        node->Code = kFnCustom;
        node->Type = function->Result.Type;
        node->SubType = function->Result.Subtype;
        node->SetValueSize(GetFieldTypeValueSize(function->Result.Type, function->Result.Subtype));
        NextToken();
        ExpectToken('(');
        // The definition fixes the number of arguments: with too few the comma check fails, with
        // too many the closing parenthesis check does. A function without parameters still needs
        // its empty parentheses.
        for (size_t i = 0; i < function->Params.size(); ++i) {
            if (i > 0) ExpectToken(',');
            node->AddArgument(DoExpression(argumentFlags));
        }
        ExpectToken(')');
        return node;
    }
    return ParseColumn(flags);
}

// Picks the narrowest type that can hold the literal, so the order of the tests matters. Integer
// tokens are tried as 4-byte, then as 8-byte integers, and go on to the float test if both refuse.
// A float token such as 1.5 goes straight to the float test.
std::unique_ptr<TExpToken> TExpressionParser::ParseNumber() {
    const std::string text = RawTokenText();
    std::unique_ptr<TExpToken> node = NewToken();
    node->TokenClass = kTokenConstant;
    if (IsTokenType(kTokenInteger) && IsIntegerText(text)) {
        node->Type = kFieldTypeInteger;
        node->SetValueSize(4);
        PutI32(node->Value(), SQLTextToInteger(text));
    } else if (IsTokenType(kTokenInteger) && IsLargeIntText(text)) {
        node->Type = kFieldTypeLargeInt;
        node->SetValueSize(8);
        PutI64(node->Value(), SQLTextToLargeInt(text));
    } else if (IsFloatText(text)) {
        node->Type = kFieldTypeFloat;
        node->SetValueSize(8);
        PutF64(node->Value(), SQLTextToFloat(text));
    } else {
        ErrorExpected("numeric expression");
    }
    NextToken();
    return node;
}

// Reads name, qualifier.name or qualifier.*, starting on the first name. That name is stored as
// the column at first and becomes the table only when a dot follows: orders.total ends with orders
// as the source of TableName and total as ColumnName.
std::unique_ptr<TExpToken> TExpressionParser::ParseColumn(uint8_t flags) {
    std::unique_ptr<TExpToken> node = NewToken();
    node->TokenClass = kTokenColumn;
    node->ColumnName = TrimShortText(TokenText());
    NextToken();
    if (!IsTokenType('.')) return node;
    if ((flags & kAllowQualifiedNames) == 0) ErrorInvalid();
    // Copied because ColumnName is about to be overwritten with the part after the dot.
    const std::string qualifier = node->ColumnName;
    NextToken();
    if (IsTokenType('*')) {
        if ((flags & kAllowStar) == 0) ErrorInvalid();
        node->ColumnName = "*";
    } else if (IsNameToken()) {
        node->ColumnName = TrimShortText(TokenText());
    } else {
        ErrorExpected("identifier");
    }
    // Widens the text from the first name alone to the whole qualified name. It uses the mark set
    // in DoPrimary and must run before NextToken, while the last part is still current.
    node->Text = MarkedText();
    // The qualifier may be written like a table's file name, so it is converted with the
    // configured data extension before it is cut to length.
    node->TableName =
        TableNameFromFile(qualifier, engine_.Settings().TableDataExtension).substr(0, kShortStringLength);
    NextToken();
    return node;
}

// A keyword separator, also accepted as a comma.
void TExpressionParser::ParseSeparator(std::string_view keyword, std::string_view what) {
    // Requires one of the two forms and steps past it; the second argument is only the wording for
    // the error. LEFT(name FOR 3) and LEFT(name, 3) come out with the same arguments.
    if (!IsKeyword(keyword) && !IsTokenType(',')) ErrorExpected(what);
    NextToken();
}

// The index is a position in kFunctions, and the function name is the current token. The first
// switch deals with syntaxes whose parentheses are optional or absent and returns from there; the
// others share the parentheses around the second switch. Arguments are stored in the order written
// unless a case says otherwise.
std::unique_ptr<TExpToken> TExpressionParser::ParseFunction(int index, uint8_t flags) {
    const TFunctionSyntax& function = kFunctions[static_cast<size_t>(index)];
    const uint8_t argumentFlags = flags & kNoStar;
    // Checked before the node is created or a token consumed, so the error concerns the function
    // name itself.
    if ((function.syntax == TSyntax::kAggregate || function.syntax == TSyntax::kCount) &&
        (flags & kAllowAggregates) == 0) {
        ErrorInvalid();
    }
    std::unique_ptr<TExpToken> node = NewToken();
    node->TokenClass = kTokenFunction;
    node->Code = function.code;
    node->Type = function.type;
    if (function.size != 0) node->SetValueSize(function.size);
    NextToken();

    switch (function.syntax) {
        case TSyntax::kCase:
            // CASE ends with END and not with a parenthesis, so it leaves before the shared
            // handling below.
            return ParseCase(std::move(node), flags);
        case TSyntax::kNoArguments:
            if (SkipToken('(')) ExpectToken(')');
            return node;
        case TSyntax::kRand:
            if (SkipToken('(')) {
                if (!IsTokenType(')')) {
                    // RANGE is optional and leaves no trace in the tree: RAND(RANGE 10) and
                    // RAND(10) are the same.
                    if (IsKeyword("RANGE")) NextToken();
                    node->AddArgument(DoSum(argumentFlags));
                }
                ExpectToken(')');
            }
            return node;
        default:
            break;
    }

    ExpectToken('(');
    switch (function.syntax) {
        case TSyntax::kAggregate:
        case TSyntax::kOne:
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kCount:
            // COUNT adds the star permission even where the caller withheld it, which makes
            // COUNT(*) possible. COUNT(* + 1) still fails, because DoSum rejects a star as an
            // operand.
            node->AddArgument(DoSum(flags | kAllowStar));
            break;
        case TSyntax::kForCount:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("FOR", "FOR or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kConcat:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("WITH", "WITH or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kSubstring:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("FROM", "FROM or ,");
            node->AddArgument(DoSum(argumentFlags));
            // The length is optional, and its absence shows only in the number of arguments: two
            // instead of three.
            if (IsKeyword("FOR") || IsTokenType(',')) {
                NextToken();
                node->AddArgument(DoSum(argumentFlags));
            }
            break;
        case TSyntax::kReplace:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("WITH", "WITH or ,");
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("IN", "IN or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kSearchIn:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("IN", "IN or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kCast:
            node->AddArgument(DoExpression(argumentFlags));
            ParseSeparator("AS", "AS or ,");
            // The target type is written into the CAST node itself, while the value to convert
            // stays in argument [0]. Any length or precision goes into [1] and [2]. The false
            // makes a missing type name an error.
            ParseTypeName(*node, argumentFlags, false);
            break;
        // One of the three words is mandatory and decides the function code. The characters to
        // trim become argument [0] and the text [1].
        case TSyntax::kTrim:
            if (IsKeyword("LEADING")) {
                node->Code = kFnTrimLeading;
            } else if (IsKeyword("TRAILING")) {
                node->Code = kFnTrimTrailing;
            } else if (IsKeyword("BOTH")) {
                node->Code = kFnTrimBoth;
            } else {
                ErrorExpected("LEADING, TRAILING, or BOTH");
            }
            NextToken();
            node->AddArgument(DoPrimary(argumentFlags));
            ParseSeparator("FROM", "FROM or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kTrimBlanks: {
            // The source has no token for this blank, so the node is made by hand with the
            // function's position. LTRIM(x) thereby gets the same arguments as TRIM(LEADING ' '
            // FROM x), and one layout serves both forms.
            std::unique_ptr<TExpToken> blank = std::make_unique<TExpToken>();
            blank->TokenClass = kTokenConstant;
            blank->Type = kFieldTypeString;
            blank->Text = "' '";
            blank->SetStringValue(" ");
            blank->Line = node->Line;
            blank->Column = node->Column;
            blank->Query = node->Query;
            node->AddArgument(std::move(blank));
            node->AddArgument(DoSum(argumentFlags));
            break;
        }
        case TSyntax::kExtract: {
            bool found = false;
            // The code is the year's code plus the position in kExtractParts, so the part at
            // position 2 gets kFnExtractYear + 2. The order of that array and the numbering of the
            // extract codes must be kept in step.
            for (uint8_t part = 0; part < std::size(kExtractParts) && !found; ++part) {
                if (IsKeyword(kExtractParts[part])) {
                    node->Code = static_cast<uint8_t>(kFnExtractYear + part);
                    found = true;
                }
            }
            if (!found) {
                ErrorExpected(
                    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
            }
            NextToken();
            ParseSeparator("FROM", "FROM or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        }
        case TSyntax::kRounding:
            node->AddArgument(DoSum(argumentFlags));
            if (IsKeyword("TO") || IsTokenType(',')) {
                NextToken();
                // The number of places is a primary, which takes no sign, so a negative one has to
                // be put in parentheses: ROUND(x TO (-2)).
                node->AddArgument(DoPrimary(argumentFlags));
            }
            break;
        case TSyntax::kTwoWithComma:
            node->AddArgument(DoSum(argumentFlags));
            ExpectToken(',');
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kPower:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("TO", "TO or ,");
            node->AddArgument(DoSum(argumentFlags));
            break;
        case TSyntax::kIf: {
            // IF turns predicates on for all three of its parts, so IF(a IS NULL THEN 0 ELSE a)
            // can be used where the caller does not allow a bare IS NULL.
            const uint8_t conditionFlags = flags | kAllowPredicates;
            node->AddArgument(DoExpression(conditionFlags));
            ParseSeparator("THEN", "THEN or ,");
            node->AddArgument(DoExpression(conditionFlags));
            ParseSeparator("ELSE", "ELSE or ,");
            node->AddArgument(DoExpression(conditionFlags));
            break;
        }
        case TSyntax::kIfNull:
            // Takes three arguments like IF, but the predicates keep the caller's permission and
            // are not switched on.
            node->AddArgument(DoExpression(argumentFlags));
            ParseSeparator("THEN", "THEN or ,");
            node->AddArgument(DoExpression(argumentFlags));
            ParseSeparator("ELSE", "ELSE or ,");
            node->AddArgument(DoExpression(argumentFlags));
            break;
        case TSyntax::kNullIf:
            node->AddArgument(DoExpression(argumentFlags));
            if (!IsTokenType(',')) ErrorExpected(",");
            NextToken();
            node->AddArgument(DoExpression(argumentFlags));
            break;
        case TSyntax::kCoalesce:
            // A single argument is enough for the parser, and there is no upper limit on their
            // number.
            node->AddArgument(DoExpression(argumentFlags));
            while (SkipToken(',')) node->AddArgument(DoExpression(argumentFlags));
            break;
        case TSyntax::kTextSearch:
            node->AddArgument(DoSum(argumentFlags));
            ParseSeparator("IN", "IN or ,");
            node->AddArgument(DoPrimary(argumentFlags));
            break;
        case TSyntax::kTableName:
            // The table name is read as an ordinary primary, so a bare name arrives as a column
            // node and not as a string.
            node->AddArgument(DoPrimary(argumentFlags));
            break;
        default:
            break;
    }
    // Closes every syntax of the second switch. Surplus arguments are caught here, because a comma
    // then stands where the parenthesis belongs.
    ExpectToken(')');
    return node;
}

// Starts on the token after CASE and puts two lists into the node: [0] holds the conditions, [1]
// the results. The result list is always one longer, its last entry being the ELSE value. CASE x
// WHEN 1 THEN 'a' WHEN 2 THEN 'b' END gives the conditions x = 1 and x = 2 and the results 'a',
// 'b' and NULL.
std::unique_ptr<TExpToken> TExpressionParser::ParseCase(std::unique_ptr<TExpToken> node, uint8_t flags) {
    const uint8_t argumentFlags = flags & kNoStar;
    // The lists have no token in the source, so they borrow the position and query of the CASE
    // node and get a fixed text.
    auto makeList = [&node](uint8_t code, const char* text) {
        auto list = std::make_unique<TExpToken>();
        list->TokenClass = kTokenFunction;
        list->Code = code;
        list->Text = text;
        list->Line = node->Line;
        list->Column = node->Column;
        list->Query = node->Query;
        return list;
    };
    node->AddArgument(makeList(kFnWhenList, "WHEN"));
    node->AddArgument(makeList(kFnThenList, "THEN"));
    // Both lists already belong to the node and are filled through these references. No further
    // argument is added to the node itself below.
    TExpToken& whenList = *node->GetArgument(0);
    TExpToken& thenList = *node->GetArgument(1);

    std::unique_ptr<TExpToken> caseOperand;
    // The operand is copied into every WHEN: its depth is checked before the copies are made.
    if (!IsKeyword("WHEN")) caseOperand = CheckedDepth(DoExpression(argumentFlags));
    // Only checks, so the loop still finds the keyword. It guarantees at least one WHEN and also
    // catches a CASE operand that is followed by something else.
    ExpectKeyword("WHEN");
    while (IsKeyword("WHEN")) {
        MarkTokenStart();
        NextToken();
        if (caseOperand) {
            // With an operand, each WHEN value is turned into an equality, so both forms of CASE
            // give a list of conditions. The text is set to "=" by hand because no such sign
            // stands in the source.
            std::unique_ptr<TExpToken> equal = NewToken();
            equal->TokenClass = kTokenBinary;
            equal->Code = kOpEqual;
            equal->Text = "=";
            SetBoolean(*equal);
            // Each comparison owns its operand, so it needs a copy of its own; the original is
            // only a template and is freed on return.
            equal->SetFirstOperand(CloneExpression(caseOperand.get()));
            equal->SetSecondOperand(DoExpression(argumentFlags));
            whenList.AddArgument(std::move(equal));
        } else {
            // Without an operand the WHEN part is a full condition. Predicates such as LIKE are
            // accepted here only if the caller permits them, unlike in IF.
            whenList.AddArgument(DoExpression(argumentFlags));
        }
        ExpectKeyword("THEN");
        NextToken();
        thenList.AddArgument(DoExpression(argumentFlags));
    }
    if (IsKeyword("ELSE")) {
        NextToken();
        thenList.AddArgument(DoExpression(argumentFlags));
    } else {
        // A missing ELSE is filled with NULL, which keeps the result list one entry longer than
        // the condition list.
        thenList.AddArgument(NullConstant(*node, "NULL"));
    }
    ExpectKeyword("END");
    NextToken();
    return node;
}

// Stores the type and subtype in the given node and any numbers in its arguments from [1] on,
// leaving [0] to the caller, as CAST uses it. The numbers are read with DoPrimary directly and not
// through a Parse function, hence the rollback of its own. Returns true once a type has been read.
bool TExpressionParser::ParseTypeName(TExpToken& node, uint8_t flags, bool optional) {
    TParameterRollback rollback(*this);
    const TTypeWord* match = nullptr;
    for (const TTypeWord& word : kTypeWords) {
        if (IsKeyword(word.word)) {
            match = &word;
            break;
        }
    }
    if (match == nullptr) {
        // In the optional case an unknown word is neither consumed nor reported, and the node is
        // unchanged, so the caller can go on with the same token.
        if (optional) return false;
        ErrorExpected("SQL data type");
    }
    node.Type = match->type;
    node.SubType = match->subtype;
    NextToken();
    const uint8_t numberFlags = flags & kNoStar;
    switch (match->numbers) {
        case TTypeWord::kIdentity:
            // INTEGER IDENTITY ends up with the same type and subtype as AUTOINC.
            if (IsKeyword("IDENTITY")) {
                node.SubType = kSubtypeAutoInc;
                NextToken();
            }
            break;
        case TTypeWord::kLength:
            // The length is mandatory: VARCHAR(20) stores the 20 as argument [1], and VARCHAR
            // without parentheses is an error.
            ExpectToken('(');
            node.SetArgument(1, DoPrimary(numberFlags));
            ExpectToken(')');
            break;
        case TTypeWord::kPrecision:
            // The parentheses may be left out, but once opened they need both numbers. DECIMAL(10,
            // 2) stores 10 in [1] and 2 in [2]; DECIMAL alone sets neither, and DECIMAL(10) is an
            // error.
            if (SkipToken('(')) {
                node.SetArgument(1, DoPrimary(numberFlags));
                ExpectToken(',');
                node.SetArgument(2, DoPrimary(numberFlags));
                ExpectToken(')');
            }
            break;
        case TTypeWord::kNone:
            break;
    }
    return true;
}

}  // namespace korvel
