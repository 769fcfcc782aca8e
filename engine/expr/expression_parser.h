// TExpressionParser: the scanner of expression and SQL text and the recursive-descent parser of
// expressions into TExpToken trees. One parser exists per query statement and per cursor; the SQL
// engine's statement parser drives the same object directly (tokens, keywords, marks, errors) and
// calls the expression levels wherever an expression stands in a statement.
//
// Text is single-byte Windows-1252. Every error is an engine error raised through
// TDataEngine::RaiseError with the owner's code, database and table names and the line and column of
// the offending token; the message ends with " in " and the owner's context. A failed parse frees the
// partial tree and returns nothing; the parser's scan state is not used again until a new text is set.
//
// The lexer lives in expression_parser.cpp, the grammar in expression_grammar.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_host.h"
#include "engine/expr/expression_tree.h"

namespace korvel {

class TDataEngine;

// Token types. Any other value is a single character's own code.
constexpr int kTokenEnd = 0;
constexpr int kTokenIdentifier = 1;
constexpr int kTokenBracketName = 2;
constexpr int kTokenString = 3;
constexpr int kTokenQuotedName = 4;
constexpr int kTokenCharacter = 5;  // #digits
constexpr int kTokenInteger = 6;
constexpr int kTokenFloat = 7;

// Permission flags of the expression levels: what the clause being parsed may contain.
constexpr uint8_t kAllowAggregates = 0x01;
constexpr uint8_t kAllowStar = 0x02;
constexpr uint8_t kAllowPredicates = 0x04;  // LIKE, BETWEEN, IN, IS [NOT] NULL and the NOT forms
constexpr uint8_t kAllowParameters = 0x08;
constexpr uint8_t kAllowSubSelects = 0x10;
constexpr uint8_t kAllowQualifiedNames = 0x20;
// What a cursor filter may contain.
constexpr uint8_t kFilterPermissions = kAllowPredicates;

// The deepest expression tree a parse returns (the top node is level 1). A chain of operators such as
// a + b + ... or x = 1 OR x = 2 OR ... is one level per operator, and every walk over a tree (the type
// checker, the evaluator, filter preparation, the SQL engine's splitting and plan text) descends it
// level by level; past this depth the parse raises ErrorTooComplex instead of handing such a tree on.
constexpr int32_t kMaxExpressionDepth = 1000;

class TExpressionParser {
public:
    // owner is the statement that receives "?" parameters and creates sub-queries; null for a cursor.
    explicit TExpressionParser(TDataEngine& engine, IExpressionOwner* owner = nullptr);
    ~TExpressionParser();
    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    // ---- What the owner sets ----
    void SetErrorCode(uint16_t code) { errorCode_ = code; }
    void SetDatabaseName(std::string_view name);
    void SetTableName(std::string_view name);
    // The words that end every message after " in ", such as "filter expression"; at most 255.
    void SetContext(std::string_view context);
    const std::string& Context() const { return context_; }
    uint16_t ErrorCode() const { return errorCode_; }
    // The query new nodes belong to; switched while a sub-select is parsed.
    void SetCurrentQuery(IExpressionQuery* query) { currentQuery_ = query; }
    IExpressionQuery* CurrentQuery() const { return currentQuery_; }

    // ---- Text ----
    void ClearText();
    // Takes a copy of the text (up to a zero byte, if any) and resets the scan. Positions count from
    // startLine and startColumn; later lines start at column 1. The caller then reads the first token.
    void SetExpressionText(std::string_view text, int32_t startLine = 1, int32_t startColumn = 1);
    const std::string& ExpressionText() const { return text_; }

    // ---- Tokens ----
    // Skips blanks and comments and scans the next token; returns its type. At the end of the text it
    // returns kTokenEnd again and again. Raises for an unclosed quote, bracket or block comment.
    int NextToken();
    int TokenType() const { return tokenType_; }
    // The token as written.
    std::string RawTokenText() const;
    // Without brackets or quotes; for a string '' becomes '; for other tokens '' and "" become one.
    std::string TokenText() const;
    bool IsTokenType(int type) const { return tokenType_ == type; }
    bool IsNameToken() const;
    bool IsStringToken() const { return tokenType_ == kTokenString; }
    // An identifier (never a bracketed or quoted name) equal to word ignoring ASCII case.
    bool IsKeyword(std::string_view word) const;
    // Reads on when the current token has the type; true when it did.
    bool SkipToken(int type);
    // ErrorMissing(type) unless the current token has the type.
    void ExpectTokenType(int type);
    // ExpectTokenType, then NextToken.
    void ExpectToken(int type);
    // ErrorExpected(word) unless the current token is the keyword; does not move on.
    void ExpectKeyword(std::string_view word);

    // ---- Marks and positions ----
    // The current token becomes the marked one: its text and position stamp the next new node.
    void MarkTokenStart();
    // From the mark to the scan position.
    std::string MarkedText() const;
    int32_t TokenLine() const { return static_cast<int32_t>(line_); }
    int32_t TokenColumn() const;
    int32_t MarkedTokenLine() const { return static_cast<int32_t>(markedLine_); }
    int32_t MarkedTokenColumn() const;
    // A new node with the marked text, line and column and the current query.
    std::unique_ptr<TExpToken> NewToken() const;
    void MarkTextStart();
    // From the text mark to the end of the token read before the current one.
    std::string TextSinceMark() const;
    // The text mark, for a caller to put back after a nested statement has set one of its own.
    size_t TextMark() const { return textMark_; }
    void SetTextMark(size_t mark) { textMark_ = mark; }
    void MarkExpressionStart();
    // The same from the expression mark, with CR and LF removed.
    std::string ExpressionSourceText() const;

    // ---- Errors (none returns) ----
    // "Missing c in ctx" when the current token starts at the end of the text or a line end, else
    // "Expected c but instead found <token> in ctx"; at the current token.
    [[noreturn]] void ErrorMissing(int character);
    // "Expected what but instead found <token> in ctx", or "Missing what in ctx" at the end of the
    // text; at the current token, or at the marked one with the marked text.
    [[noreturn]] void ErrorExpected(std::string_view what, bool atMark = false);
    // "Invalid expression <token> found  in ctx" (two blanks before "in").
    [[noreturn]] void ErrorInvalid(bool atMark = false);
    // "Expression too complex (more than <limit>) in ctx" at the position: the text passes a bound that
    // keeps the recursive descent and the walks over the tree within the stack.
    [[noreturn]] void ErrorTooComplex(std::string_view limit, int32_t line, int32_t column);

    // ---- Expressions ----
    // Each level parses from the current token and stops at the first token that cannot continue it,
    // which stays current. The tree belongs to the caller and is never deeper than kMaxExpressionDepth.
    std::unique_ptr<TExpToken> ParseExpression(uint8_t flags);
    std::unique_ptr<TExpToken> ParseAnd(uint8_t flags);
    std::unique_ptr<TExpToken> ParseNot(uint8_t flags);
    std::unique_ptr<TExpToken> ParsePredicate(uint8_t flags);
    std::unique_ptr<TExpToken> ParseSum(uint8_t flags);
    std::unique_ptr<TExpToken> ParseTerm(uint8_t flags);
    std::unique_ptr<TExpToken> ParseUnary(uint8_t flags);
    std::unique_ptr<TExpToken> ParsePrimary(uint8_t flags);
    // ParseExpression, then the end of the text must follow: "Expected end of expression but instead
    // found ..." otherwise. Filters use this so that text the grammar cannot read is never dropped.
    std::unique_ptr<TExpToken> ParseCompleteExpression(uint8_t flags);
    // Reads an SQL type name into the node's type and subtype and its parenthesised numbers into the
    // node's arguments [1] and [2]. Without a type name: false when optional, else "Expected SQL data
    // type".
    bool ParseTypeName(TExpToken& node, uint8_t flags, bool optional);
    // ErrorInvalid at the current token when the node is the column "*".
    void RejectStar(const TExpToken& node);

private:
    class TParameterRollback;

    char At(size_t position) const { return position < text_.size() ? text_[position] : '\0'; }
    int32_t ColumnOf(size_t position, size_t lineStart) const;
    void SkipLineEnd();
    void SkipBlanksAndComments();
    void ScanQuoted(char quote, bool doubling, int type);
    void ScanNumber();
    [[noreturn]] void Raise(const std::string& message, int32_t line, int32_t column);
    // The tree, after raising ErrorTooComplex at a node deeper than kMaxExpressionDepth if it has one.
    std::unique_ptr<TExpToken> CheckedDepth(std::unique_ptr<TExpToken> tree);
    // Counts one more operator of a chain that a loop of the grammar builds; raises ErrorTooComplex at
    // it when the chain alone reaches kMaxExpressionDepth.
    void CountChainLink(int32_t& links);
    std::string FoundText(bool atMark) const;

    std::unique_ptr<TExpToken> DoExpression(uint8_t flags);
    std::unique_ptr<TExpToken> DoAnd(uint8_t flags);
    std::unique_ptr<TExpToken> DoNot(uint8_t flags);
    std::unique_ptr<TExpToken> DoPredicate(uint8_t flags);
    std::unique_ptr<TExpToken> DoSum(uint8_t flags);
    std::unique_ptr<TExpToken> DoTerm(uint8_t flags);
    std::unique_ptr<TExpToken> DoUnary(uint8_t flags);
    std::unique_ptr<TExpToken> DoPrimary(uint8_t flags);
    std::unique_ptr<TExpToken> ParseColumn(uint8_t flags);
    std::unique_ptr<TExpToken> ParseNumber();
    std::unique_ptr<TExpToken> ParseFunction(int index, uint8_t flags);
    std::unique_ptr<TExpToken> ParseCase(std::unique_ptr<TExpToken> node, uint8_t flags);
    void ParseSubSelect(TExpToken& inNode);
    void ParseSeparator(std::string_view keyword, std::string_view what);

    TDataEngine& engine_;
    IExpressionOwner* owner_;
    uint16_t errorCode_ = 0;
    std::string databaseName_;
    std::string tableName_;
    std::string context_;
    IExpressionQuery* currentQuery_ = nullptr;

    std::string text_;
    size_t scan_ = 0;
    size_t tokenStart_ = 0;
    size_t mark_ = 0;
    int tokenType_ = kTokenEnd;
    size_t tokenEnd_ = 0;
    size_t textMark_ = std::string::npos;
    size_t expressionMark_ = std::string::npos;
    size_t previousEnd_ = 0;
    uint32_t line_ = 1;
    size_t lineStart_ = 0;
    uint32_t markedLine_ = 1;
    size_t markedLineStart_ = 0;
    int32_t startColumn_ = 1;
    // Where the first line starts in columns; the marked token may still be on it after the scan moved on.
    int32_t markedStartColumn_ = 1;
    // "?" nodes handed to the owner, so that a failed parse can take them back.
    std::vector<TExpToken*> parameters_;
    // Nesting of parenthesised and function levels; bounded (200) so that deep nesting raises
    // ErrorTooComplex instead of exhausting the stack.
    int depth_ = 0;
};

}  // namespace korvel
