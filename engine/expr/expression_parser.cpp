// The scanner half of TExpressionParser: text, tokens, marks and the error operations.
#include "engine/expr/expression_parser.h"

#include <string>

#include "engine/expr/expression_utilities.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

// Raise cuts every message to this many bytes, because messages quote source text of any length,
// such as all that follows an unclosed comment.
constexpr size_t kMaxMessageLength = 255;

// Zero is left out because the scanner reads it as the end of the text; counted as blank, it would
// let SkipBlanksAndComments run on past the end. CR and LF do fall in the range, so callers that
// count lines must test for them first.
bool IsBlank(char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 1 && byte <= 32;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The cast makes bytes above 127 compare as 128 to 254 even where char is signed, so non-ASCII
// letters can form names. Byte 255 is excluded and becomes a one-character token.
bool IsIdentifierStart(char c) {
    const auto byte = static_cast<uint8_t>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (byte >= 128 && byte <= 254);
}

// The three signs are accepted only after the first character: a@b is one identifier, while @b
// gives the token @ and then the identifier b.
bool IsIdentifierChar(char c) {
    return IsIdentifierStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

bool IsExponent(char c) { return c == 'E' || c == 'e'; }

// Folds ASCII letters only, so keyword matching does not depend on the locale.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

TExpressionParser::TExpressionParser(TDataEngine& engine, IExpressionOwner* owner)
    : engine_(engine), owner_(owner) {}

TExpressionParser::~TExpressionParser() { ClearText(); }

void TExpressionParser::SetDatabaseName(std::string_view name) {
    databaseName_ = std::string(name.substr(0, kShortStringLength));
}

void TExpressionParser::SetTableName(std::string_view name) {
    tableName_ = std::string(name.substr(0, kShortStringLength));
}

// The context closes the scanner's messages after the word "in", so a long quoted text can push it
// past the cut that Raise makes.
void TExpressionParser::SetContext(std::string_view context) {
    context_ = std::string(context.substr(0, kShortStringLength));
}

void TExpressionParser::ClearText() {
    text_.clear();
    // These are all offsets into text_, so they have to be reset together with it; an old offset
    // would point into the wrong text or beyond its end.
    scan_ = tokenStart_ = mark_ = tokenEnd_ = previousEnd_ = lineStart_ = markedLineStart_ = 0;
    textMark_ = expressionMark_ = std::string::npos;
    tokenType_ = kTokenEnd;
    parameters_.clear();
    depth_ = 0;
}

// The text ends at its first zero byte. No token is scanned here: the type stays kTokenEnd until
// the caller makes the first NextToken call. The start line and column place errors correctly when
// the expression is a piece of a larger text.
void TExpressionParser::SetExpressionText(std::string_view text, int32_t startLine, int32_t startColumn) {
    ClearText();
    text_ = std::string(text.substr(0, text.find('\0')));
    line_ = markedLine_ = static_cast<uint32_t>(startLine);
    startColumn_ = markedStartColumn_ = startColumn;
}

// The start column belongs to the character at lineStart. With a start column of 5, offset 3 of
// the first line is column 8; after a line break SkipLineEnd sets the start column to 1, so offset
// 3 of that line is column 4.
int32_t TExpressionParser::ColumnOf(size_t position, size_t lineStart) const {
    return static_cast<int32_t>(position - lineStart) + startColumn_;
}

// Using the current line start is right because no token spans lines: ScanQuoted stops at a line
// end, and the other token kinds cannot contain one.
int32_t TExpressionParser::TokenColumn() const { return ColumnOf(tokenStart_, lineStart_); }

int32_t TExpressionParser::MarkedTokenColumn() const {
    return static_cast<int32_t>(mark_ - markedLineStart_) + markedStartColumn_;
}

// At a CR, LF or CR LF: one more line, starting after it at column 1.
void TExpressionParser::SkipLineEnd() {
    // Steps over the CR of a pair first, so that CR LF counts as one line and not two.
    if (At(scan_) == '\r' && At(scan_ + 1) == '\n') ++scan_;
    ++scan_;
    ++line_;
    lineStart_ = scan_;
    startColumn_ = 1;
}

void TExpressionParser::SkipBlanksAndComments() {
    for (;;) {
        const char c = At(scan_);
        // Has to come before the blank test, which also accepts CR and LF and would skip them
        // without counting the line.
        if (c == '\r' || c == '\n') {
            SkipLineEnd();
        } else if (IsBlank(c)) {
            ++scan_;
        } else if (c == '-' && At(scan_ + 1) == '-') {
            while (At(scan_) != '\0' && At(scan_) != '\r' && At(scan_) != '\n') ++scan_;
        } else if (c == '/' && At(scan_ + 1) == '*') {
            // The opening position is saved because SkipLineEnd changes the line, line start and
            // start column while the comment is being crossed.
            const uint32_t commentLine = line_;
            const size_t commentStart = scan_;
            const size_t commentLineStart = lineStart_;
            const int32_t commentStartColumn = startColumn_;
            scan_ += 2;
            for (;;) {
                const char d = At(scan_);
                if (d == '\0') {
                    // The token start is still that of the token before the comment, so the message
                    // names the text from there to the end. It is placed at the comment's opening,
                    // which is where the fault lies; the earlier token start may sit on a line
                    // before the current one, where its column would come out wrong.
                    const std::string found = text_.substr(tokenStart_);
                    Raise("Expected / but instead found " + found + " in " + context_,
                          static_cast<int32_t>(commentLine),
                          static_cast<int32_t>(commentStart - commentLineStart) + commentStartColumn);
                }
                if (d == '*' && At(scan_ + 1) == '/') {
                    scan_ += 2;
                    break;
                }
                if (d == '\r' || d == '\n') {
                    SkipLineEnd();
                } else {
                    ++scan_;
                }
            }
        } else {
            return;
        }
    }
}

// From the opening quote: doubled quotes stand for one when doubling applies. Unclosed, the scan
// stops on the character before the line end or the end of the text, and the error names the token
// up to there.
void TExpressionParser::ScanQuoted(char quote, bool doubling, int type) {
    ++scan_;
    for (;;) {
        const char c = At(scan_);
        if (c == '\0' || c == '\r' || c == '\n') {
            scan_ = scan_ > tokenStart_ ? scan_ - 1 : tokenStart_;
            tokenEnd_ = scan_;
            tokenType_ = type;
            ErrorMissing(static_cast<uint8_t>(quote));
        }
        ++scan_;
        // The scan already stands after the quote, so the next character decides. In 'it''s' the
        // second quote is followed by another, both are passed and the string goes on to the last
        // quote. With doubling off, [a]] ends at the first bracket.
        if (c == quote) {
            if (doubling && At(scan_) == quote) {
                ++scan_;
                continue;
            }
            tokenEnd_ = scan_;
            tokenType_ = type;
            return;
        }
    }
}

// A sign belongs to the number only directly after an exponent letter: 1E-5 is one float token,
// but 1-2 is the integer 1, then a minus, then 2. The scan does not check the form, so 1.2.3 also
// comes out as a single float token.
void TExpressionParser::ScanNumber() {
    bool isFloat = false;
    if (At(scan_) == '.') {
        // A number that starts with the point: digits, exponent letters and signs after them only.
        isFloat = true;
        ++scan_;
        for (;;) {
            const char c = At(scan_);
            if (IsDigit(c) || IsExponent(c) || ((c == '+' || c == '-') && IsExponent(At(scan_ - 1)))) {
                ++scan_;
            } else {
                break;
            }
        }
    } else {
        while (IsDigit(At(scan_))) ++scan_;
        const char c = At(scan_);
        if (c == '.' || IsExponent(c)) {
            isFloat = true;
            for (;;) {
                const char d = At(scan_);
                if (IsDigit(d) || d == '.' || IsExponent(d) ||
                    ((d == '+' || d == '-') && IsExponent(At(scan_ - 1)))) {
                    ++scan_;
                } else {
                    break;
                }
            }
        }
    }
    tokenType_ = isFloat ? kTokenFloat : kTokenInteger;
}

int TExpressionParser::NextToken() {
    // Taken before blanks and comments are skipped, so that text cut at previousEnd_ ends with the
    // previous token itself.
    previousEnd_ = scan_;
    SkipBlanksAndComments();
    tokenStart_ = scan_;
    tokenEnd_ = scan_;
    const char c = At(scan_);
    // The scan does not move at the end of the text, so further calls keep returning kTokenEnd.
    if (c == '\0') {
        tokenType_ = kTokenEnd;
    } else if (IsIdentifierStart(c)) {
        while (IsIdentifierChar(At(scan_))) ++scan_;
        tokenType_ = kTokenIdentifier;
    } else if (c == '[') {
        ScanQuoted(']', false, kTokenBracketName);
    } else if (c == '\'') {
        ScanQuoted('\'', true, kTokenString);
    } else if (c == '"') {
        ScanQuoted('"', true, kTokenQuotedName);
    } else if (c == '#') {
        ++scan_;
        while (IsDigit(At(scan_))) ++scan_;
        tokenType_ = kTokenCharacter;
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(scan_ + 1)))) {
        // A point starts a number only when a digit follows: .5 is a float, while a.b gives a
        // name, a point and a name.
        ScanNumber();
    } else {
        ++scan_;
        // A single character is its own token type, which lets callers pass a character to
        // SkipToken or ExpectToken and lets ErrorMissing print the type. The unsigned cast keeps
        // high bytes from becoming negative types.
        tokenType_ = static_cast<uint8_t>(c);
    }
    if (tokenEnd_ < scan_) tokenEnd_ = scan_;
    return tokenType_;
}

std::string TExpressionParser::RawTokenText() const {
    if (scan_ <= tokenStart_) return {};
    return text_.substr(tokenStart_, scan_ - tokenStart_);
}

std::string TExpressionParser::TokenText() const {
    std::string raw = RawTokenText();
    if (tokenType_ == kTokenBracketName || tokenType_ == kTokenString || tokenType_ == kTokenQuotedName) {
        // The size test keeps the unsigned subtraction from wrapping on a token shorter than its
        // two delimiters.
        raw = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string();
    }
    return UndoubleQuotes(tokenType_ == kTokenString ? '\'' : ' ', raw);
}

bool TExpressionParser::IsNameToken() const {
    return tokenType_ == kTokenIdentifier || tokenType_ == kTokenBracketName ||
           tokenType_ == kTokenQuotedName;
}

// Only plain identifiers match, so a keyword in brackets or double quotes remains a name.
// Comparing the lengths first keeps the loop inside both texts.
bool TExpressionParser::IsKeyword(std::string_view word) const {
    if (tokenType_ != kTokenIdentifier || scan_ - tokenStart_ != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (UpperAscii(text_[tokenStart_ + i]) != UpperAscii(word[i])) return false;
    }
    return true;
}

// On a match the current token is already the following one; otherwise nothing moves and the
// caller can try another type.
bool TExpressionParser::SkipToken(int type) {
    if (tokenType_ != type) return false;
    NextToken();
    return true;
}

void TExpressionParser::ExpectTokenType(int type) {
    if (tokenType_ != type) ErrorMissing(type);
}

void TExpressionParser::ExpectToken(int type) {
    ExpectTokenType(type);
    NextToken();
}

// Only checks: unlike ExpectToken it leaves the keyword as the current token, and the caller must
// advance.
void TExpressionParser::ExpectKeyword(std::string_view word) {
    if (!IsKeyword(word)) ErrorExpected(word);
}

// Saves the line data along with the offset, since later tokens may lie on another line. There is
// one mark, so a new call replaces the earlier one.
void TExpressionParser::MarkTokenStart() {
    mark_ = tokenStart_;
    markedLine_ = line_;
    markedLineStart_ = lineStart_;
    markedStartColumn_ = startColumn_;
}

// Runs through the end of the current token, whereas TextSinceMark stops before it. With a + b
// marked at a and b current, this gives "a + b" and TextSinceMark gives "a +".
std::string TExpressionParser::MarkedText() const {
    if (scan_ <= mark_) return {};
    return text_.substr(mark_, scan_ - mark_);
}

// Text and position come from the mark and not from the current token, so MarkTokenStart must have
// been called at the start of the construct the node stands for.
std::unique_ptr<TExpToken> TExpressionParser::NewToken() const {
    auto node = std::make_unique<TExpToken>();
    node->Text = MarkedText();
    node->Line = MarkedTokenLine();
    node->Column = MarkedTokenColumn();
    node->Query = currentQuery_;
    return node;
}

void TExpressionParser::MarkTextStart() { textMark_ = tokenStart_; }

std::string TExpressionParser::TextSinceMark() const {
    if (textMark_ == std::string::npos || previousEnd_ <= textMark_) return {};
    return text_.substr(textMark_, previousEnd_ - textMark_);
}

// Kept apart from the mark of MarkTextStart, so both spans can be open at once.
void TExpressionParser::MarkExpressionStart() { expressionMark_ = tokenStart_; }

std::string TExpressionParser::ExpressionSourceText() const {
    if (expressionMark_ == std::string::npos || previousEnd_ <= expressionMark_) return {};
    return StripLineBreaks(std::string_view(text_).substr(expressionMark_, previousEnd_ - expressionMark_));
}

// Callers count on this not returning: ErrorMissing and ErrorExpected follow one Raise with
// another without an else.
void TExpressionParser::Raise(const std::string& message, int32_t line, int32_t column) {
    engine_.RaiseError(errorCode_, databaseName_, tableName_, {}, {}, message.substr(0, kMaxMessageLength),
                       line, column);
}

void TExpressionParser::ErrorTooComplex(std::string_view limit, int32_t line, int32_t column) {
    Raise("Expression too complex (more than " + std::string(limit) + ") in " + context_, line, column);
}

// Hands the same tree back when it is within the limit. The error takes its place from the node,
// because the scanner has moved on by the time a tree is checked.
std::unique_ptr<TExpToken> TExpressionParser::CheckedDepth(std::unique_ptr<TExpToken> tree) {
    if (const TExpToken* node = NodeBelowDepth(tree.get(), kMaxExpressionDepth)) {
        ErrorTooComplex(std::to_string(kMaxExpressionDepth) + " levels of operators", node->Line,
                        node->Column);
    }
    return tree;
}

std::string TExpressionParser::FoundText(bool atMark) const { return atMark ? MarkedText() : RawTokenText(); }

// Meant for types that are characters, since the value is narrowed to one char for the message.
void TExpressionParser::ErrorMissing(int character) {
    const std::string what(1, static_cast<char>(character));
    const char c = At(tokenStart_);
    if (c == '\0' || c == '\r' || c == '\n') {
        Raise("Missing " + what + " in " + context_, TokenLine(), TokenColumn());
    }
    Raise("Expected " + what + " but instead found " + RawTokenText() + " in " + context_, TokenLine(),
          TokenColumn());
}

// The choice between "Missing" and "Expected" depends on the current token even with atMark set;
// the mark changes only the position and the quoted text.
void TExpressionParser::ErrorExpected(std::string_view what, bool atMark) {
    const int32_t line = atMark ? MarkedTokenLine() : TokenLine();
    const int32_t column = atMark ? MarkedTokenColumn() : TokenColumn();
    if (At(tokenStart_) == '\0') Raise("Missing " + std::string(what) + " in " + context_, line, column);
    Raise("Expected " + std::string(what) + " but instead found " + FoundText(atMark) + " in " + context_,
          line, column);
}

void TExpressionParser::ErrorInvalid(bool atMark) {
    const int32_t line = atMark ? MarkedTokenLine() : TokenLine();
    const int32_t column = atMark ? MarkedTokenColumn() : TokenColumn();
    Raise("Invalid expression " + FoundText(atMark) + " found " + " in " + context_, line, column);
}

}  // namespace korvel
