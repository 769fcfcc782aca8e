// The scanner of TExpressionParser: token streams with positions, marks, source excerpts and the
// error operations with their exact texts and positions.
#include "engine/expr/expression_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace {

// One scanned token as the tests see it. raw is the spelling in the source, text is the value with
// the delimiters removed and doubled quotes collapsed, so 'It''s' gives the text It's. line and
// column count from 1 and point at the token's first character.
struct TokenRow {
    int type;
    std::string raw;
    std::string text;
    int32_t line;
    int32_t column;

    // Compares all five members, so a token with the right text at the wrong column still fails
    // its case.
    bool operator==(const TokenRow&) const = default;
};

// gtest finds this operator by argument-dependent lookup when it prints a mismatch, so it has to
// stay in the namespace of TokenRow.
std::ostream& operator<<(std::ostream& out, const TokenRow& row) {
    return out << "{" << row.type << ", \"" << row.raw << "\", \"" << row.text << "\", " << row.line << ", "
               << row.column << "}";
}

// Loads the text and reads it to the end. The closing kTokenEnd is not stored, so text without
// tokens gives an empty vector.
std::vector<TokenRow> Tokens(TExpressionParser& parser, const std::string& text, int32_t line = 1,
                             int32_t column = 1) {
    parser.SetExpressionText(text, line, column);
    std::vector<TokenRow> rows;
    while (parser.NextToken() != kTokenEnd) {
        rows.push_back({parser.TokenType(), parser.RawTokenText(), parser.TokenText(), parser.TokenLine(),
                        parser.TokenColumn()});
    }
    return rows;
}

class ExpressionScannerTest : public ::testing::Test {
protected:
    // Declared before parser_ because the parser is constructed from the engine, and members are
    // destroyed in reverse order.
    TDataEngine engine_;
    TExpressionParser parser_{engine_};

    // gtest builds a new fixture for each test, so an error code or context set by one test does
    // not reach the next.
    void SetUp() override { testing::SetFilterOwner(parser_); }

    // The engine error the text raises while it is scanned to the end.
    EKORVELEngineError ScanError(const std::string& text) {
        parser_.SetExpressionText(text);
        try {
            // The tokens themselves are dropped; the loop only drives the scanner until it throws
            // or reaches the end.
            while (parser_.NextToken() != kTokenEnd) {
            }
        } catch (const EKORVELEngineError& error) {
            return error;
        }
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded and an empty error is returned for the caller's checks.
        ADD_FAILURE() << "no error for " << text;
        return EKORVELEngineError(TLastErrorRecord{});
    }
};

TEST_F(ExpressionScannerTest, TokenStreams) {
    struct Case {
        std::string text;
        std::vector<TokenRow> tokens;
    };
    // A single-character token has no constant of its own: its type is the character code. It is
    // taken unsigned, so the byte \xFF is expected as 255 and not as -1.
    const int kId = kTokenIdentifier, kInt = kTokenInteger, kFloat = kTokenFloat;
    const Case cases[] = {
        {"'It''s'", {{kTokenString, "'It''s'", "It's", 1, 1}}},
        {"[a''b]", {{kTokenBracketName, "[a''b]", "a'b", 1, 1}}},
        {"[x\"\"y] \"q\"\"t\"",
         {{kTokenBracketName, "[x\"\"y]", "x\"y", 1, 1}, {kTokenQuotedName, "\"q\"\"t\"", "q\"t", 1, 8}}},
        {"'a\"\"b'", {{kTokenString, "'a\"\"b'", "a\"\"b", 1, 1}}},  // a string undoubles single quotes only
        {"12-3", {{kInt, "12", "12", 1, 1}, {'-', "-", "-", 1, 3}, {kInt, "3", "3", 1, 4}}},
        {"1e-3 1.5e+2 .5 5.",
         {{kFloat, "1e-3", "1e-3", 1, 1},
          {kFloat, "1.5e+2", "1.5e+2", 1, 6},
          {kFloat, ".5", ".5", 1, 13},
          {kFloat, "5.", "5.", 1, 16}}},
        {"1.2.3 1e .5.5",
         {{kFloat, "1.2.3", "1.2.3", 1, 1},
          {kFloat, "1e", "1e", 1, 7},
          {kFloat, ".5", ".5", 1, 10},
          {kFloat, ".5", ".5", 1, 12}}},
        {"1+2 3e4-5",
         {{kInt, "1", "1", 1, 1},
          {'+', "+", "+", 1, 2},
          {kInt, "2", "2", 1, 3},
          {kFloat, "3e4", "3e4", 1, 5},
          {'-', "-", "-", 1, 8},
          {kInt, "5", "5", 1, 9}}},
        {"a$b!c 9abc _x@1",
         {{kId, "a$b!c", "a$b!c", 1, 1},
          {kInt, "9", "9", 1, 7},
          {kId, "abc", "abc", 1, 8},
          {kId, "_x@1", "_x@1", 1, 12}}},
        {"#65 # #",
         {{kTokenCharacter, "#65", "#65", 1, 1},
          {kTokenCharacter, "#", "#", 1, 5},
          {kTokenCharacter, "#", "#", 1, 7}}},
        {"\xC4pfel\xFF", {{kId, "\xC4pfel", "\xC4pfel", 1, 1}, {255, "\xFF", "\xFF", 1, 6}}},
        {"a<>b",
         {{kId, "a", "a", 1, 1}, {'<', "<", "<", 1, 2}, {'>', ">", ">", 1, 3}, {kId, "b", "b", 1, 4}}},
        {"x -- note\r\ny /* one\rtwo\n */ z",
         {{kId, "x", "x", 1, 1}, {kId, "y", "y", 2, 1}, {kId, "z", "z", 4, 5}}},
        {"a\r\n\r\nb\n\rc\r\rd",
         {{kId, "a", "a", 1, 1}, {kId, "b", "b", 3, 1}, {kId, "c", "c", 5, 1}, {kId, "d", "d", 7, 1}}},
        {"/**/a/* * */b--", {{kId, "a", "a", 1, 5}, {kId, "b", "b", 1, 13}}},
        {"x -- comment at the end", {{kId, "x", "x", 1, 1}}},
        {"\t\x01  ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokens(parser_, c.text), c.tokens) << c.text;
    }
}

TEST_F(ExpressionScannerTest, StartPositionAppliesToTheFirstLineOnly) {
    // Three blanks after start column 10 put abc at column 13. After the line break, columns count
    // from 1 again.
    const std::vector<TokenRow> expected = {
        {kTokenIdentifier, "abc", "abc", 3, 13},
        {kTokenIdentifier, "x", "x", 4, 1},
        {kTokenInteger, "7", "7", 4, 3},
    };
    EXPECT_EQ(Tokens(parser_, "   abc\nx 7", 3, 10), expected);
}

TEST_F(ExpressionScannerTest, EndTokenRepeats) {
    parser_.SetExpressionText("a");
    EXPECT_EQ(parser_.NextToken(), kTokenIdentifier);
    // Reading past the end neither throws nor moves on. ASSERT ends the test at the first wrong
    // token instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(parser_.NextToken(), kTokenEnd);
}

TEST_F(ExpressionScannerTest, TextStopsAtAZeroByte) {
    // The explicit length 3 is needed: built from the literal alone, the string would already end
    // at the zero byte and the scanner would never see it.
    EXPECT_EQ(Tokens(parser_, std::string("a\0b", 3)),
              (std::vector<TokenRow>{{kTokenIdentifier, "a", "a", 1, 1}}));
}

TEST_F(ExpressionScannerTest, KeywordsAreIdentifiersOnlyAndIgnoreCase) {
    // A delimited word is a name but never a keyword, so [select] can name a column. The last
    // word, selects, shows that the whole token is compared and not just its beginning.
    parser_.SetExpressionText("sElEcT [select] \"select\" selects");
    parser_.NextToken();
    EXPECT_TRUE(parser_.IsKeyword("SELECT"));
    EXPECT_TRUE(parser_.IsNameToken());
    parser_.NextToken();
    EXPECT_FALSE(parser_.IsKeyword("SELECT"));
    EXPECT_TRUE(parser_.IsNameToken());
    parser_.NextToken();
    EXPECT_FALSE(parser_.IsKeyword("SELECT"));
    parser_.NextToken();
    EXPECT_FALSE(parser_.IsKeyword("SELECT"));
}

TEST_F(ExpressionScannerTest, MarksGiveTextAndPositions) {
    parser_.SetExpressionText("a NOT\r\n  BETWEEN x", 2, 5);
    parser_.NextToken();
    // Three independent marks are in use: the text and expression marks stay on a, while the token
    // mark is set on NOT. Each is set while its token is the current one.
    parser_.MarkTextStart();
    parser_.MarkExpressionStart();
    parser_.NextToken();
    parser_.MarkTokenStart();
    parser_.NextToken();  // BETWEEN, on the next line
    // The marked text includes the current token, here BETWEEN.
    EXPECT_EQ(parser_.MarkedText(), "NOT\r\n  BETWEEN");
    EXPECT_EQ(parser_.MarkedTokenLine(), 2);
    EXPECT_EQ(parser_.MarkedTokenColumn(), 7);  // the first line's start column still applies to the mark
    EXPECT_EQ(parser_.TokenLine(), 3);
    EXPECT_EQ(parser_.TokenColumn(), 3);
    // A new node takes its text and position from the token mark, not from the current token.
    auto node = parser_.NewToken();
    EXPECT_EQ(node->Text, "NOT\r\n  BETWEEN");
    EXPECT_EQ(node->Line, 2);
    EXPECT_EQ(node->Column, 7);
    parser_.NextToken();  // x
    // Unlike MarkedText, this stops before the current token and also leaves out the blank in
    // front of it.
    EXPECT_EQ(parser_.TextSinceMark(), "a NOT\r\n  BETWEEN");
    // The line break is removed without a replacement; the two blanks that remain are the
    // indentation of the second line.
    EXPECT_EQ(parser_.ExpressionSourceText(), "a NOT  BETWEEN");
}

TEST_F(ExpressionScannerTest, ScanErrorsNameTheTextAndPosition) {
    struct Case {
        std::string text;
        std::string message;
        int32_t line, column;
    };
    const Case cases[] = {
        {"'abc", "Expected ' but instead found 'ab in filter expression", 1, 1},
        {"x = 'abc\r\ndef'", "Expected ' but instead found 'ab in filter expression", 1, 5},
        {"'", "Expected ' but instead found  in filter expression", 1, 1},
        {"[Name", "Expected ] but instead found [Nam in filter expression", 1, 1},
        {"a \"b", "Expected \" but instead found \" in filter expression", 1, 3},
        {"/* open", "Expected / but instead found /* open in filter expression", 1, 1},
        {"a\n  /* open\n more", "Expected / but instead found a\n  /* open\n more in filter expression", 2,
         3},
    };
    for (const Case& c : cases) {
        const EKORVELEngineError error = ScanError(c.text);
        EXPECT_EQ(error.ErrorCode(), kErrFilter) << c.text;
        EXPECT_EQ(error.MessageText(), c.message) << c.text;
        EXPECT_EQ(error.Line(), c.line) << c.text;
        EXPECT_EQ(error.Column(), c.column) << c.text;
        EXPECT_EQ(error.TableName(), "Items");
    }
}

TEST_F(ExpressionScannerTest, EngineMessageWrapsTheParserText) {
    const EKORVELEngineError error = ScanError("'abc");
    // Only a part of what() is searched for, so anything around it may change. The table name and
    // position are added there; MessageText holds the parser's sentence alone.
    EXPECT_NE(std::string(error.what())
                  .find("Filter error for the table 'Items' - Expected ' but instead found 'ab in filter "
                        "expression at "
                        "line 1, column 1"),
              std::string::npos)
        << error.what();
}

TEST_F(ExpressionScannerTest, ErrorOperationsUseTheirOwnForms) {
    // Runs the action and hands back a copy of the engine error it throws, so several errors can
    // be checked in one test.
    auto raised = [](auto&& action) {
        try {
            action();
        } catch (const EKORVELEngineError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return EKORVELEngineError(TLastErrorRecord{});
    };
    // These replace the code and the context wording that the filter tests above rely on.
    parser_.SetErrorCode(kErrSqlParse);
    parser_.SetContext("SELECT SQL statement");
    parser_.SetExpressionText("a b");
    parser_.NextToken();
    // The mark is on a (column 1) and the current token becomes b (column 3), so the column in
    // each error shows which of the two was used.
    parser_.MarkTokenStart();
    parser_.NextToken();

    EKORVELEngineError error = raised([&] { parser_.ErrorInvalid(); });
    EXPECT_EQ(error.ErrorCode(), kErrSqlParse);
    EXPECT_EQ(error.MessageText(), "Invalid expression b found  in SELECT SQL statement");
    EXPECT_EQ(error.Column(), 3);
    // With true, the excerpt and position start at the mark, giving "a b" at column 1.
    error = raised([&] { parser_.ErrorInvalid(true); });
    EXPECT_EQ(error.MessageText(), "Invalid expression a b found  in SELECT SQL statement");
    EXPECT_EQ(error.Column(), 1);
    // A failed expectation does not advance the scanner: b is still the current token for the next
    // call.
    error = raised([&] { parser_.ExpectKeyword("FROM"); });
    EXPECT_EQ(error.MessageText(), "Expected FROM but instead found b in SELECT SQL statement");
    error = raised([&] { parser_.ExpectToken(')'); });
    EXPECT_EQ(error.MessageText(), "Expected ) but instead found b in SELECT SQL statement");

    parser_.NextToken();  // the end
    // At the end there is no token to quote, so the message changes to the Missing form. Its
    // position is just behind the three characters, column 4.
    error = raised([&] { parser_.ExpectToken(')'); });
    EXPECT_EQ(error.MessageText(), "Missing ) in SELECT SQL statement");
    EXPECT_EQ(error.Column(), 4);
    error = raised([&] { parser_.ErrorExpected("expression", true); });
    EXPECT_EQ(error.MessageText(), "Missing expression in SELECT SQL statement");
    EXPECT_EQ(error.Column(), 1);

    // A context of 300 characters would exceed the limit; the finished message is cut to 255.
    const std::string longContext(300, 'c');
    parser_.SetContext(longContext);
    error = raised([&] { parser_.ErrorInvalid(); });
    EXPECT_EQ(error.MessageText().size(), 255u);
}

}  // namespace
}  // namespace korvel
