// The grammar of TExpressionParser: trees for expressions, permissions per context, literal typing,
// the calls up into the statement (parameters, sub-selects), custom functions, type names, the exact
// syntax errors, and robustness over every prefix of valid expressions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_utilities.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/expr/expr_test_support.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing::Dump;
using testing::kAllPermissions;
using testing::ParseText;

// A statement that owns the parser: records parameters and creates sub-queries whose SELECT it reads
// up to the closing parenthesis (or raises, when told to).
class FakeQuery : public IExpressionQuery {
public:
    // When set, ParseStatement raises an error at the first FROM it meets; a SELECT with no FROM
    // would still be read to its end.
    bool fail = false;
    // Stays empty until ParseStatement has run to its end, so a sub-query that raised has no text.
    std::string sql;
    // The parser's current query at the moment ParseStatement was entered. It is kept for
    // comparison by address and is not dereferenced here.
    IExpressionQuery* seenCurrent = nullptr;

    // Expects the parser to stand on the first token of the SELECT and leaves the closing
    // parenthesis unread for the caller. Parentheses are not counted, so the first ')' ends the
    // text even if it closes an inner group; the statements used in these tests contain none.
    // Testing for kTokenEnd as well ends the loop when the parenthesis is missing.
    void ParseStatement(TExpressionParser& parser) override {
        seenCurrent = parser.CurrentQuery();
        parser.MarkTextStart();
        while (!parser.IsTokenType(')') && !parser.IsTokenType(kTokenEnd)) {
            // ErrorInvalid throws with the current token in the message, which is how the
            // sub-select test gets "Invalid expression FROM found". The exception leaves through
            // the parser, whose clean-up is then checked.
            if (fail && parser.IsKeyword("FROM")) parser.ErrorInvalid();
            parser.NextToken();
        }
        sql = parser.TextSinceMark();
    }
    std::string SQLText() const override { return sql; }
    // Ignores the token being looked up and answers with the preset rowsLeft. The count lets a
    // test prove that the evaluator asked exactly once.
    bool ExecuteSubQuery(TExpToken& inToken) override {
        ++executions;
        return rowsLeft;
    }
    // The answer to "did the sub-query find a row": true makes IN true and NOT IN false.
    bool rowsLeft = false;
    int executions = 0;
};

// Stands in for the statement around an expression. It owns the sub-queries it creates but not the
// parameter nodes, which belong to the parsed trees.
class FakeStatement : public IExpressionOwner {
public:
    // Borrowed pointers, in the order the parser met the parameters. They are good only as long as
    // the tree holding the nodes lives; after that just the count has a meaning.
    std::vector<TExpToken*> parameters;
    std::vector<std::unique_ptr<FakeQuery>> subQueries;  // owned as the enclosing query would own them
    // Entry i is the query that was current when subQueries[i] was created, since CreateSubQuery
    // appends to both.
    std::vector<IExpressionQuery*> enclosing;
    bool failSubSelects = false;

    void AddParameter(TExpToken& node) override { parameters.push_back(&node); }
    // Takes parameters off the end, so 5 recorded with a count of 2 leaves the first 3. The count
    // must not exceed the size, because the subtraction is unsigned and would wrap.
    void DropLastParameters(size_t count) override { parameters.resize(parameters.size() - count); }
    // The returned reference stays valid when further sub-queries are added: the vector may move
    // its pointers, but the queries themselves stay where they are on the heap.
    IExpressionQuery& CreateSubQuery(IExpressionQuery& query) override {
        enclosing.push_back(&query);
        subQueries.push_back(std::make_unique<FakeQuery>());
        // Copied at creation, so changing failSubSelects affects later sub-queries and not those
        // already made.
        subQueries.back()->fail = failSubSelects;
        return *subQueries.back();
    }
};

class ExpressionGrammarTest : public ::testing::Test {
protected:
    // Must be declared before parser_, which is built from the engine and the address of
    // statement_. Members are constructed in declaration order and destroyed in reverse, so both
    // outlive the parser.
    TDataEngine engine_;
    FakeStatement statement_;
    FakeQuery mainQuery_;
    TExpressionParser parser_{engine_, &statement_};

    // The code and the context end up in the errors the tests compare: kErrSqlParse as the code
    // and " in SELECT SQL statement" as the end of the text. mainQuery_ is the query that must be
    // current again after a sub-select.
    void SetUp() override {
        parser_.SetErrorCode(kErrSqlParse);
        parser_.SetContext("SELECT SQL statement");
        parser_.SetCurrentQuery(&mainQuery_);
    }

    // The tree is a temporary that lives until the end of this statement, long enough for Dump to
    // turn it into a string.
    std::string Parse(const std::string& text, uint8_t flags = kAllPermissions) {
        return Dump(ParseText(parser_, text, flags).get());
    }

    // The parts of an engine error the tests compare. The message holds no position; line and
    // column are kept apart, and both count from 1 in the expected values.
    struct Failure {
        uint16_t code = 0;
        std::string message;
        int32_t line = 0;
        int32_t column = 0;
    };
    // Text that parses is reported as a failure with its tree, and an all-zero Failure is
    // returned, so the caller's comparisons fail too but the loop over its cases goes on.
    // Exceptions of other types are not caught and fail the whole test.
    Failure ParseError(const std::string& text, uint8_t flags = kAllPermissions) {
        try {
            auto tree = ParseText(parser_, text, flags);
            ADD_FAILURE() << "parsed " << text << " as " << Dump(tree.get());
        } catch (const EKORVELEngineError& error) {
            return {error.ErrorCode(), error.MessageText(), error.Line(), error.Column()};
        }
        return {};
    }
};

TEST_F(ExpressionGrammarTest, ExpressionsGiveTheirTrees) {
    struct Case {
        std::string text;
        std::string tree;
    };
    // Trees are written in prefix form, with built-in functions shown by number. AND binds tighter
    // than OR, so "a OR b AND c" puts the AND inside the OR; operators of one level group to the
    // left. IS NULL becomes "= null" and IS NOT NULL "<> null". The literal '' is a null string,
    // while #0 is a string that is not null. Brackets or double quotes force a name: [PI] is a
    // column, bare PI a function. Of a bracketed path, only the table name is kept.
    const Case cases[] = {
        // precedence and associativity
        {"a = 1 OR b = 2 AND c = 3", "(OR (= a int:1) (AND (= b int:2) (= c int:3)))"},
        {"a OR b OR c", "(OR (OR a b) c)"},
        {"a AND b AND c OR d", "(OR (AND (AND a b) c) d)"},
        {"a - b - c", "(- (- a b) c)"},
        {"a / b * c MOD d", "(MOD (* (/ a b) c) d)"},
        {"a + b * c", "(+ a (* b c))"},
        {"(a + b) * c", "(* (+ a b) c)"},
        {"a || b", "(+ a b)"},
        {"a | | b || c", "(+ (+ a b) c)"},
        {"a + b = c * 2", "(= (+ a b) (* c int:2))"},
        // comparison operators
        {"a <> b", "(<> a b)"},
        {"a >< b", "(<> a b)"},
        {"a < > b", "(<> a b)"},
        {"a <= b", "(<= a b)"},
        {"a >= b", "(>= a b)"},
        {"a < b", "(< a b)"},
        {"a > b", "(> a b)"},
        // NOT
        {"NOT a = 1", "(NOT (= a int:1))"},
        {"NOT a AND b", "(AND (NOT a) b)"},
        {"NOT NOT", "(NOT NOT)"},  // the second NOT is a name
        {"NOT a LIKE 'x'", "(NOT (LIKE a 'x'))"},
        // signs
        {"-a", "(neg a)"},
        {"+a * -b", "(* (pos a) (neg b))"},
        {"-(a + b)", "(neg (+ a b))"},
        // IS [NOT] NULL
        {"x IS NULL", "(= x null)"},
        {"x is not null", "(<> x null)"},
        // LIKE, BETWEEN, IN
        {"a LIKE 'x%' ESCAPE '\\'", "(LIKE a 'x%' '\\')"},
        {"a NOT LIKE 'x'", "(NOTLIKE a 'x')"},
        {"a LIKE b || '%'", "(LIKE a (+ b '%'))"},
        {"p BETWEEN 1 AND 2 + 3", "(BETWEEN p int:1 (+ int:2 int:3))"},
        {"p NOT BETWEEN 1 AND 2 AND q", "(AND (NOTBETWEEN p int:1 int:2) q)"},
        {"x IN (1, 'a', y + 1)", "(IN x int:1 'a' (+ y int:1))"},
        {"x NOT IN (1)", "(NOTIN x int:1)"},
        // constants
        {"''", "str:null"},
        {"#65 + #0", "(+ 'A' '')"},
        {"TRUE AND false", "(AND bool:1 bool:0)"},
        {"NULL", "null"},
        {"2147483647", "int:2147483647"},
        {"2147483648", "large:2147483648"},
        {"9223372036854775807", "large:9223372036854775807"},
        {"9223372036854775808", "float:9.2233720368547758e+18"},
        {"1.5e2 + .25 + 5.", "(+ (+ float:150 float:0.25) float:5)"},
        // names
        {"[First Name] = \"Last \"\"Name\"\"\"", "(= First Name Last \"Name\")"},
        {"[ padded ]", "padded"},
        {"Items.Name", "Items.Name"},
        {"[C:/data/Items.dat].Price", "Items.Price"},
        {"[PI] + PI", "(+ PI (fn85))"},
        {"\"Count\"", "Count"},
        // functions: keyword separators and comma forms give the same trees
        {"COUNT(*)", "(fn23 *)"},
        {"SUM(Price * Quantity)", "(fn21 (* Price Quantity))"},
        {"UPPER(Name)", "(fn31 Name)"},
        {"LEFT(Name FOR 3)", "(fn46 Name int:3)"},
        {"LEFT(Name, 3)", "(fn46 Name int:3)"},
        {"SUBSTRING(Name FROM 2 FOR 3)", "(fn38 Name int:2 int:3)"},
        {"SUBSTRING(Name, 2)", "(fn38 Name int:2)"},
        {"REPLACE('a' WITH 'b' IN Name)", "(fn39 'a' 'b' Name)"},
        {"REPLACE('a', 'b', Name)", "(fn39 'a' 'b' Name)"},
        {"POSITION('x' IN Name)", "(fn40 'x' Name)"},
        {"CONCAT(a WITH b)", "(fn49 a b)"},
        {"TRIM(LEADING ' ' FROM Name)", "(fn42 ' ' Name)"},
        {"TRIM(BOTH 'x', Name)", "(fn44 'x' Name)"},
        {"LTRIM(Name)", "(fn42 ' ' Name)"},
        {"RTRIM(Name)", "(fn43 ' ' Name)"},
        {"EXTRACT(YEAR FROM d)", "(fn51 d)"},
        {"EXTRACT(msecond, d)", "(fn60 d)"},
        {"ROUND(Price TO 2)", "(fn71 Price int:2)"},
        {"TRUNC(Price)", "(fn93 Price)"},
        {"MOD(7, 2)", "(fn72 int:7 int:2)"},
        {"POWER(2 TO 10)", "(fn86 int:2 int:10)"},
        {"PI() + CURRENT_DATE", "(+ (fn85) (fn99))"},
        {"RAND(RANGE 10) + RAND() + RAND", "(+ (+ (fn88 int:10) (fn88)) (fn88))"},
        {"IF(a > 1 THEN 'x' ELSE 'y')", "(fn67 (> a int:1) 'x' 'y')"},
        {"IFNULL(a, 0, a)", "(fn69 a int:0 a)"},
        {"NULLIF(a, 0)", "(fn105 a int:0)"},
        {"COALESCE(a, b, 1)", "(fn68 a b int:1)"},
        {"TEXTSEARCH('milk' IN Notes)", "(fn94 'milk' Notes)"},
        {"LASTAUTOINC('Items')", "(fn96 'Items')"},
        {"CAST(Price AS INTEGER)", "(fn50 Price)"},
        // CASE
        {"CASE WHEN a > 1 THEN 'x' END", "(fn106 (fn107 (> a int:1)) (fn108 'x' null))"},
        {"CASE k WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
         "(fn106 (fn107 (= k int:1) (= k int:2)) (fn108 'a' 'b' 'c'))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Catching here turns an unexpected parse error into a failure of this one case, so that
        // the remaining cases still run.
        try {
            EXPECT_EQ(Parse(c.text), c.tree);
        } catch (const EKORVELEngineError& error) {
            ADD_FAILURE() << error.MessageText();
        }
    }
}

// NOT IN gives the opposite of what the sub-query answers, so both answers are tried with both
// operators.
TEST_F(ExpressionGrammarTest, InOverASubQueryAsksTheSubQueryItParsed) {
    for (const auto& [text, rowsLeft, expected] : std::vector<std::tuple<std::string, bool, bool>>{
             {"Qty IN (SELECT Qty FROM Items)", true, true},
             {"Qty IN (SELECT Qty FROM Items)", false, false},
             {"Qty NOT IN (SELECT Qty FROM Items)", true, false},
             {"Qty NOT IN (SELECT Qty FROM Items)", false, true}}) {
        // The statement belongs to the fixture and gathers a sub-query in each round, so back() is
        // the one this parse created.
        std::unique_ptr<TExpToken> tree = ParseText(parser_, text, kAllPermissions);
        ASSERT_FALSE(statement_.subQueries.empty());
        FakeQuery& subQuery = *statement_.subQueries.back();
        // The sub-query is created during the parse, so its answer can be set only now, before the
        // evaluation asks for it.
        subQuery.rowsLeft = rowsLeft;
        // The outer column is the sub-query's business: no column callback is needed.
        EvaluateToken(*tree, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(subQuery.executions, 1) << text;
        EXPECT_FALSE(tree->IsNull) << text;
        // A Boolean value takes two bytes, and any value but zero counts as true.
        EXPECT_EQ(GetU16(tree->Value()) != 0, expected) << text;
    }
}

TEST_F(ExpressionGrammarTest, NodesCarryTextTypeAndPosition) {
    parser_.SetExpressionText("a NOT  LIKE 'x'\n AND  b IS  NOT NULL AND -  c", 2, 4);
    parser_.NextToken();
    auto tree = parser_.ParseCompleteExpression(kAllPermissions);
    ASSERT_EQ(tree->Code, kOpAnd);
    // AND groups to the left, so the LIKE sits two levels down: ((a NOT LIKE 'x' AND b IS NOT
    // NULL) AND -c).
    const TExpToken* like = tree->FirstOperand()->FirstOperand();
    EXPECT_EQ(like->Text, "NOT  LIKE");
    EXPECT_EQ(like->Line, 2);
    EXPECT_EQ(like->Column, 6);
    EXPECT_EQ(like->Type, kFieldTypeBoolean);
    EXPECT_EQ(like->GetArgument(1)->Text, "'x'");
    // The size of a string constant is its characters without the quotes, plus one for the
    // terminator: 1 + 1 here.
    EXPECT_EQ(like->GetArgument(1)->Size, 2);
    const TExpToken* isNotNull = tree->FirstOperand()->SecondOperand();
    // An operator of several words keeps the source text from its first word to its last, with the
    // spacing as written.
    EXPECT_EQ(isNotNull->Text, "IS  NOT NULL");
    EXPECT_EQ(isNotNull->Line, 3);
    EXPECT_EQ(isNotNull->Column, 9);
    EXPECT_EQ(isNotNull->SecondOperand()->Text, "");
    EXPECT_TRUE(isNotNull->SecondOperand()->IsNull);
    const TExpToken* negate = tree->SecondOperand();
    // Unlike the operators of several words, the sign is stored without the blanks that followed
    // it: "-  c" becomes "-c". The position is that of the sign, not of the operand.
    EXPECT_EQ(negate->Text, "-c");
    EXPECT_EQ(negate->Column, 26);
    // IS NOT NULL's second operand is a NULL constant with empty text.
    EXPECT_EQ(ExpressionToSQL(tree.get()), "a NOT  LIKE 'x' AND b IS  NOT NULL  AND -c");
}

// A number takes the smallest type that holds it: 32-bit integer, then 64-bit, then float, so
// 2147483647 has size 4 and 2147483648 has size 8. Strings count their terminator, which gives ''
// a size of 1 even though it is null. A bare NULL and a parameter have no type yet and size 0.
TEST_F(ExpressionGrammarTest, LiteralsAreTypedBySize) {
    struct Case {
        std::string text;
        uint8_t type;
        int32_t size;
        bool isNull;
    };
    const Case cases[] = {
        {"'abc'", kFieldTypeString, 4, false},
        {"''", kFieldTypeString, 1, true},
        {"#9", kFieldTypeString, 2, false},
        {"2147483647", kFieldTypeInteger, 4, false},
        {"2147483648", kFieldTypeLargeInt, 8, false},
        {"99999999999999999999", kFieldTypeFloat, 8, false},
        {"1e3", kFieldTypeFloat, 8, false},
        {"TRUE", kFieldTypeBoolean, 2, false},
        {"NULL", 0, 0, true},
        {"?", 0, 0, true},
        {"UPPER(a)", kFieldTypeString, 0, false},
        {"LENGTH(a)", kFieldTypeInteger, 4, false},
        {"FLOOR(a)", kFieldTypeLargeInt, 8, false},
        {"CURRENT_GUID", kFieldTypeString, 39, false},
        {"a = 1", kFieldTypeBoolean, 2, false},
    };
    for (const Case& c : cases) {
        auto tree = ParseText(parser_, c.text, kAllPermissions);
        EXPECT_EQ(tree->Type, c.type) << c.text;
        EXPECT_EQ(tree->Size, c.size) << c.text;
        EXPECT_EQ(tree->IsNull, c.isNull) << c.text;
    }
    // A long literal must not be cut: 3000 characters give size 3001, and the value reads back
    // whole as a zero-terminated string.
    auto longString = ParseText(parser_, "'" + std::string(3000, 'q') + "'", kAllPermissions);
    EXPECT_EQ(longString->Size, 3001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(longString->Value())), std::string(3000, 'q'));
}

TEST_F(ExpressionGrammarTest, LtrimHasTheShapeOfTrimLeadingBlank) {
    auto ltrim = ParseText(parser_, "LTRIM(Name)", kAllPermissions);
    auto trim = ParseText(parser_, "TRIM(LEADING ' ' FROM Name)", kAllPermissions);
    // LTRIM is given a constant blank as its first argument, so the two spellings compare as the
    // same expression although their source texts differ.
    EXPECT_TRUE(SameExpression(ltrim.get(), trim.get()));
}

// The operand of a simple CASE is written once but compared in each WHEN. Every condition owns its
// own copy, so the addresses must differ while the contents match; a shared node would have two
// owners when the tree is freed.
TEST_F(ExpressionGrammarTest, SimpleCaseGivesEachConditionItsOwnOperand) {
    auto tree = ParseText(parser_, "CASE k + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", kAllPermissions);
    const TExpToken* whens = tree->GetArgument(0);
    ASSERT_EQ(whens->ArgumentCount(), 2);
    EXPECT_NE(whens->GetArgument(0)->FirstOperand(), whens->GetArgument(1)->FirstOperand());
    EXPECT_TRUE(SameExpression(whens->GetArgument(0)->FirstOperand(), whens->GetArgument(1)->FirstOperand()));
    EXPECT_EQ(Dump(whens->GetArgument(1)->FirstOperand()), "(+ k int:1)");
}

// A context passes the permissions it grants as flags, and a refused construct is reported at its
// own first token. In "T.Name" that is the dot, at column 2, because T alone would have been a
// valid name.
TEST_F(ExpressionGrammarTest, PermissionsPerContext) {
    struct Case {
        std::string text;
        uint8_t flags;
        std::string message;  // empty: accepted
        int32_t column;
    };
    const uint8_t kFilter = kFilterPermissions;
    // A star is accepted only as a whole expression or after "T.", never as an operand: "a + *"
    // fails at the star in column 5, while "* = 1" fails at the operator in column 3. The filter
    // permissions allow IN with a list but not with a sub-select, so that error falls on SELECT in
    // column 7, after the parenthesis.
    const Case cases[] = {
        {"COUNT(*)", kFilter, "Invalid expression COUNT found  in SELECT SQL statement", 1},
        {"COUNT(*)", kAllowAggregates, "", 0},
        {"SUM(a)", 0, "Invalid expression SUM found  in SELECT SQL statement", 1},
        {"T.Name = 1", kFilter, "Invalid expression . found  in SELECT SQL statement", 2},
        {"T.Name", kAllowQualifiedNames, "", 0},
        {"T.*", kAllowQualifiedNames, "Invalid expression * found  in SELECT SQL statement", 3},
        {"T.*", kAllowQualifiedNames | kAllowStar, "", 0},
        {"a = ?", kFilter, "Invalid expression ? found  in SELECT SQL statement", 5},
        {"*", kAllowStar, "", 0},
        {"*", 0, "Invalid expression * found  in SELECT SQL statement", 1},
        {"a + *", kAllowStar, "Invalid expression * found  in SELECT SQL statement", 5},
        {"* = 1", kAllowStar, "Invalid expression = found  in SELECT SQL statement", 3},
        {"* OR a", kAllowStar, "Invalid expression OR found  in SELECT SQL statement", 3},
        {"(*)", kAllowStar, "Invalid expression * found  in SELECT SQL statement", 2},
        {"a LIKE 'x'", 0, "Invalid expression LIKE found  in SELECT SQL statement", 3},
        {"a BETWEEN 1 AND 2", 0, "Invalid expression BETWEEN found  in SELECT SQL statement", 3},
        {"a IN (1)", 0, "Invalid expression IN found  in SELECT SQL statement", 3},
        {"a NOT  IN (1)", 0, "Invalid expression NOT  IN found  in SELECT SQL statement", 3},
        {"a IS NULL", 0, "Invalid expression IS found  in SELECT SQL statement", 3},
        {"IF(a LIKE 'x', 1, 2)", 0, "", 0},  // IF's arguments may always hold predicates
        {"a IN (SELECT x FROM t)", kFilter, "Invalid expression SELECT found  in SELECT SQL statement", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.message.empty()) {
            // The column of an accepted case is not looked at.
            EXPECT_NO_THROW(ParseText(parser_, c.text, c.flags));
            continue;
        }
        const Failure failure = ParseError(c.text, c.flags);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.column, c.column);
    }
}

TEST_F(ExpressionGrammarTest, SyntaxErrorsNameWhatWasExpected) {
    struct Case {
        std::string text;
        std::string message;
        int32_t line, column;
    };
    const std::string in = " in SELECT SQL statement";
    const Case cases[] = {
        {"(a + 1", "Missing )" + in, 1, 7},
        {"(a + 1\n", "Missing )" + in, 2, 1},
        {"a +", "Missing expression" + in, 1, 4},
        {"a + )", "Expected expression but instead found )" + in, 1, 5},
        {"- -1", "Expected expression but instead found -" + in, 1, 3},
        {"#256", "Expected character constant but instead found #256" + in, 1, 1},
        {"#", "Expected character constant but instead found #" + in, 1, 1},
        {"1.2.3", "Expected numeric expression but instead found 1.2.3" + in, 1, 1},
        {"x = 1e", "Expected numeric expression but instead found 1e" + in, 1, 5},
        {"1e999", "Expected numeric expression but instead found 1e999" + in, 1, 1},
        {"Items.", "Missing identifier" + in, 1, 7},
        {"Items.'x'", "Expected identifier but instead found 'x'" + in, 1, 7},
        {"x IS 5", "Expected NULL or NOT but instead found 5" + in, 1, 6},
        {"x IS NOT 5", "Expected NULL but instead found 5" + in, 1, 10},
        {"x NOT 5", "Expected expression but instead found 5" + in, 1, 7},
        {"p BETWEEN 1 OR 2", "Expected AND but instead found OR" + in, 1, 13},
        {"x IN 1", "Expected ( but instead found 1" + in, 1, 6},
        {"x IN (1, 2", "Missing )" + in, 1, 11},
        {"LEFT(a 3)", "Expected FOR or , but instead found 3" + in, 1, 8},
        {"CONCAT(a b)", "Expected WITH or , but instead found b" + in, 1, 10},
        {"SUBSTRING(a b)", "Expected FROM or , but instead found b" + in, 1, 13},
        {"REPLACE(a, b c)", "Expected IN or , but instead found c" + in, 1, 14},
        {"CAST(a INTEGER)", "Expected AS or , but instead found INTEGER" + in, 1, 8},
        {"CAST(a AS CHAR)", "Expected ( but instead found )" + in, 1, 15},
        {"CAST(a AS TEXT)", "Expected SQL data type but instead found TEXT" + in, 1, 11},
        {"TRIM(a)", "Expected LEADING, TRAILING, or BOTH but instead found a" + in, 1, 6},
        {"TRIM(LEADING 'x' a)", "Expected FROM or , but instead found a" + in, 1, 18},
        {"EXTRACT(CENTURY FROM d)",
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but "
         "instead "
         "found CENTURY" +
             in,
         1, 9},
        {"MOD(1 2)", "Expected , but instead found 2" + in, 1, 7},
        {"POWER(2 3)", "Expected TO or , but instead found 3" + in, 1, 9},
        {"IF(a 1, 2)", "Expected THEN or , but instead found 1" + in, 1, 6},
        {"IF(a, 1 2)", "Expected ELSE or , but instead found 2" + in, 1, 9},
        {"NULLIF(a 1)", "Expected , but instead found 1" + in, 1, 10},
        {"TEXTSEARCH('a' Notes)", "Expected IN or , but instead found Notes" + in, 1, 16},
        {"CASE a END", "Expected WHEN but instead found END" + in, 1, 8},
        {"CASE WHEN a 1 END", "Expected THEN but instead found 1" + in, 1, 13},
        {"CASE WHEN a THEN 1", "Missing END" + in, 1, 19},
        {"UPPER a", "Expected ( but instead found a" + in, 1, 7},
        {"PI(1)", "Expected ) but instead found 1" + in, 1, 4},
        {"a && b", "Expected end of expression but instead found &" + in, 1, 3},
        {"Paid != TRUE", "Expected end of expression but instead found !" + in, 1, 6},
        {"a\r\n  b", "Expected end of expression but instead found b" + in, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Failure failure = ParseError(c.text);
        // The code is the one given in SetUp, whichever rule of the grammar raised the error.
        EXPECT_EQ(failure.code, kErrSqlParse);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.line, c.line);
        EXPECT_EQ(failure.column, c.column);
    }
}

TEST_F(ExpressionGrammarTest, ParseExpressionLeavesTheRestToTheCaller) {
    parser_.SetExpressionText("a = 1 ORDER BY a");
    // SetExpressionText only supplies the text; NextToken has to read the first token before a
    // Parse method is called.
    parser_.NextToken();
    auto tree = parser_.ParseExpression(kAllPermissions);
    EXPECT_EQ(Dump(tree.get()), "(= a int:1)");
    // The token that cannot continue the expression stays current, so the caller can go on with
    // its own clause. A complete parse would raise "Expected end of expression" here instead.
    EXPECT_TRUE(parser_.IsKeyword("ORDER"));
    // A predicate never chains: a = b = c stops after a = b.
    parser_.SetExpressionText("a = b = c");
    parser_.NextToken();
    EXPECT_EQ(Dump(parser_.ParseExpression(kAllPermissions).get()), "(= a b)");
    EXPECT_TRUE(parser_.IsTokenType('='));
}

TEST_F(ExpressionGrammarTest, FilterErrorsCarryTheFilterCodeAndTable) {
    // A separate parser without a statement, as the fixture's own is set up to raise SQL errors.
    TExpressionParser filter(engine_);
    testing::SetFilterOwner(filter);
    try {
        ParseText(filter, "Price > (1 + ", kFilterPermissions);
        FAIL() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrFilter);
        EXPECT_EQ(error.TableName(), "Items");
        EXPECT_EQ(error.MessageText(), "Missing expression in filter expression");
        // MessageText is the bare sentence, while what() adds the kind of error, the table and the
        // position. The text is 13 characters long with its trailing blank, hence column 14.
        EXPECT_NE(std::string(error.what())
                      .find("Filter error for the table 'Items' - Missing expression in "
                            "filter expression at line 1, column 14"),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(ExpressionGrammarTest, ParametersAreAppendedInOrderAndTakenBackOnFailure) {
    // The product binds tighter, giving ? + (? * ?), yet the parameters are recorded in the order
    // they are written. The tree is kept in a variable because the recorded pointers refer to its
    // nodes.
    auto tree = ParseText(parser_, "? + ? * ?", kAllowParameters);
    ASSERT_EQ(statement_.parameters.size(), 3u);
    EXPECT_EQ(statement_.parameters[0], tree->FirstOperand());
    EXPECT_EQ(statement_.parameters[1], tree->SecondOperand()->FirstOperand());
    EXPECT_EQ(statement_.parameters[2], tree->SecondOperand()->SecondOperand());

    // Two parameters are handed over before the missing operand is noticed. The count goes from 3
    // to 5 and back to 3, and the entries of the earlier tree must be left alone.
    ParseError("? = ? +", kAllowParameters);
    EXPECT_EQ(statement_.parameters.size(), 3u);  // the failed parse's two are gone with its tree
    EXPECT_EQ(statement_.parameters[0], tree->FirstOperand());
}

TEST_F(ExpressionGrammarTest, SubSelectsRunInTheSubQueryAndRestoreTheCurrentQuery) {
    auto tree = ParseText(parser_, "x NOT IN (SELECT Id FROM Stores) AND y", kAllPermissions);
    const TExpToken* in = tree->FirstOperand();
    ASSERT_EQ(in->Code, kOpNotInSelect);
    ASSERT_EQ(statement_.subQueries.size(), 1u);
    FakeQuery& subQuery = *statement_.subQueries[0];
    EXPECT_EQ(statement_.enclosing[0], &mainQuery_);
    // The parser makes the sub-query current before handing over to it, so names inside the SELECT
    // belong to the sub-query; afterwards the outer query is current again.
    EXPECT_EQ(subQuery.seenCurrent, &subQuery);
    EXPECT_EQ(parser_.CurrentQuery(), &mainQuery_);
    // The whole sub-select is represented by one column node that points at its query and carries
    // the SELECT's text without the parentheses.
    const TExpToken* column = in->GetArgument(1);
    EXPECT_EQ(column->TokenClass, kTokenColumn);
    EXPECT_EQ(column->Query, &subQuery);
    EXPECT_EQ(column->Text, "SELECT Id FROM Stores");
    // The operand to the left of NOT IN was read before the sub-query existed and belongs to the
    // outer query.
    EXPECT_EQ(in->GetArgument(0)->Query, &mainQuery_);

    statement_.failSubSelects = true;
    const Failure failure = ParseError("x IN (SELECT Id FROM Stores)");
    EXPECT_EQ(failure.message, "Invalid expression FROM found  in SELECT SQL statement");
    // The current query must be restored when an exception passes through as well; otherwise the
    // names of the next parse would be tied to the failed sub-query.
    EXPECT_EQ(parser_.CurrentQuery(), &mainQuery_);
    EXPECT_EQ(statement_.subQueries.size(), 2u);  // the failed one stays with its enclosing query

    // Without an owner there is nobody to create the sub-query, so a sub-select is refused even
    // with all permissions.
    TExpressionParser ownerless(engine_);
    ownerless.SetContext("filter expression");
    EXPECT_THROW(ParseText(ownerless, "x IN (SELECT a FROM b)", kAllPermissions), EKORVELEngineError);
}

// The number of arguments comes from the registered definition, and the parser demands exactly
// that many.
TEST(ExpressionCustomFunctionTest, RegisteredFunctionsTakeTheirArguments) {
    TDataEngine engine;
    engine.SetFunctionListHook([](std::vector<TCustomFunctionBlock>& entries, size_t) {
        // A definition consists of the name, the result's type and subtype, and one type pair per
        // parameter: Discount takes two arguments, Today none.
        entries.push_back(EncodeCustomFunctionDefinition(
            {"Discount", {kFieldTypeFloat, kSubtypeMoney}, {{kFieldTypeFloat, 0}, {kFieldTypeInteger, 0}}}));
        entries.push_back(EncodeCustomFunctionDefinition({"Today", {kFieldTypeDate, 0}, {}}));
    });
    // Loading asks the hook for the definitions, so the hook has to be set first.
    engine.LoadCustomFunctions();
    TExpressionParser parser(engine);
    parser.SetErrorCode(kErrSqlParse);
    parser.SetContext("SELECT SQL statement");

    // Custom functions need no permission, hence flags of 0, and their names are matched without
    // regard to case.
    auto tree = ParseText(parser, "discount(Price, 2 + 1) + TODAY()", 0);
    const TExpToken* call = tree->FirstOperand();
    EXPECT_EQ(call->Code, kFnCustom);
    EXPECT_EQ(call->Type, kFieldTypeFloat);
    EXPECT_EQ(call->SubType, kSubtypeMoney);
    EXPECT_EQ(call->Size, 8);
    // Both calls show the same number because all custom functions share the code kFnCustom; the
    // code alone does not tell which one is meant.
    EXPECT_EQ(Dump(tree.get()), "(+ (fn98 Price (+ int:2 int:1)) (fn98))");

    try {
        // With two parameters declared, a comma must follow the first argument, so the closing
        // parenthesis is the wrong token.
        ParseText(parser, "Discount(Price)", 0);
        FAIL() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.MessageText(), "Expected , but instead found ) in SELECT SQL statement");
    }
    // A custom function needs its parentheses even without arguments, unlike PI or RAND. In
    // brackets the same word is an ordinary column name.
    EXPECT_THROW(ParseText(parser, "Today", 0), EKORVELEngineError);
    EXPECT_EQ(Dump(ParseText(parser, "[Today]", 0).get()), "Today");
}

TEST_F(ExpressionGrammarTest, TypeNames) {
    struct Case {
        std::string text;
        uint8_t type;
        uint8_t subtype;
        std::string numbers;
    };
    // The last field shows arguments 1 and 2 of the node, the numbers in parentheses, with nil for
    // one that was not given. Different names may lead to the same type, and the subtype separates
    // those that share a base type: LONGVARCHAR and BLOB are both blobs, but the first is a memo.
    const Case cases[] = {
        {"SMALLINT", kFieldTypeSmallInt, 0, "nil nil"},
        {"WORD", kFieldTypeWord, 0, "nil nil"},
        {"INTEGER", kFieldTypeInteger, 0, "nil nil"},
        {"int identity", kFieldTypeInteger, kSubtypeAutoInc, "nil nil"},
        {"LARGEINT", kFieldTypeLargeInt, 0, "nil nil"},
        {"AUTOINC", kFieldTypeInteger, kSubtypeAutoInc, "nil nil"},
        {"DECIMAL", kFieldTypeBcd, 0, "nil nil"},
        {"NUMERIC(10, 2)", kFieldTypeBcd, 0, "int:10 int:2"},
        {"FLOAT(8,3)", kFieldTypeFloat, 0, "int:8 int:3"},
        {"MONEY", kFieldTypeFloat, kSubtypeMoney, "nil nil"},
        {"CHARACTER(5)", kFieldTypeString, kSubtypeFixedChar, "int:5 nil"},
        {"CHAR(5)", kFieldTypeString, kSubtypeFixedChar, "int:5 nil"},
        {"VARCHAR(30)", kFieldTypeString, 0, "int:30 nil"},
        {"WIDECHAR(20)", kFieldTypeString, kSubtypeWideChar, "int:20 nil"},
        {"GUID", kFieldTypeString, kSubtypeGuid, "nil nil"},
        {"BYTES(4)", kFieldTypeBytes, 0, "int:4 nil"},
        {"BINARY(4)", kFieldTypeBytes, 0, "int:4 nil"},
        {"VARBYTES(4)", kFieldTypeVarBytes, 0, "int:4 nil"},
        {"VARBINARY(4)", kFieldTypeVarBytes, 0, "int:4 nil"},
        {"DATE", kFieldTypeDate, 0, "nil nil"},
        {"TIME", kFieldTypeTime, 0, "nil nil"},
        {"TIMESTAMP", kFieldTypeTimestamp, 0, "nil nil"},
        {"BOOLEAN", kFieldTypeBoolean, 0, "nil nil"},
        {"BOOL", kFieldTypeBoolean, 0, "nil nil"},
        {"BIT", kFieldTypeBoolean, 0, "nil nil"},
        {"BLOB", kFieldTypeBlob, 0, "nil nil"},
        {"LONGVARBINARY", kFieldTypeBlob, 0, "nil nil"},
        {"LONGVARCHAR", kFieldTypeBlob, kSubtypeMemo, "nil nil"},
        {"MEMO", kFieldTypeBlob, kSubtypeMemo, "nil nil"},
        {"GRAPHIC", kFieldTypeBlob, kSubtypeGraphic, "nil nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The extra word shows where the type ends. It must be the current token afterwards, so
        // the optional parentheses and a second word such as IDENTITY have been consumed, but
        // nothing beyond them.
        parser_.SetExpressionText(c.text + " NEXT");
        parser_.NextToken();
        TExpToken node;
        ASSERT_TRUE(parser_.ParseTypeName(node, kAllPermissions, false));
        EXPECT_EQ(node.Type, c.type);
        EXPECT_EQ(node.SubType, c.subtype);
        EXPECT_EQ(Dump(node.GetArgument(1)) + " " + Dump(node.GetArgument(2)), c.numbers);
        EXPECT_TRUE(parser_.IsKeyword("NEXT"));
    }

    parser_.SetExpressionText("NOTATYPE");
    parser_.NextToken();
    TExpToken node;
    // Called this way, an unknown name is answered with false instead of an error, and the token
    // is left unread so that the caller can try something else.
    EXPECT_FALSE(parser_.ParseTypeName(node, kAllPermissions, true));
    EXPECT_TRUE(parser_.IsKeyword("NOTATYPE"));
    // DECIMAL takes either no numbers or both; a length alone stops at the closing parenthesis.
    const Failure failure = ParseError("CAST(a AS DECIMAL(10))");
    EXPECT_EQ(failure.message, "Expected , but instead found ) in SELECT SQL statement");
}

// Every open parenthesis takes the parser one call deeper, so without a limit enough of them would
// exhaust the stack. The second half guards the other side: 150 levels are below the limit of 200
// and must still parse.
TEST_F(ExpressionGrammarTest, NestingTooDeepIsAnErrorNotACrash) {
    const Failure failure = ParseError(std::string(100000, '('));
    EXPECT_EQ(failure.code, kErrSqlParse);
    EXPECT_EQ(failure.message,
              "Expression too complex (more than 200 nested parentheses or function calls) in SELECT SQL "
              "statement");
    EXPECT_NO_THROW(ParseText(parser_, std::string(150, '(') + "1" + std::string(150, ')'), kAllPermissions));
}

TEST_F(ExpressionGrammarTest, TreesDeeperThanTheBoundAreRefusedWhereverTheDepthComesFrom) {
    // Builds count terms joined by count - 1 operators. Grouped to the left, that is a tree of
    // count levels, the deepest being a plain term.
    auto chain = [](const std::string& term, const std::string& op, int count) {
        std::string text = term;
        for (int i = 1; i < count; ++i) text += op + term;
        return text;
    };
    const std::string tooComplex =
        "Expression too complex (more than 1000 levels of operators) in SELECT SQL statement";
    // Each chain of the grammar's loops, 100,000 terms long: refused at its 1000th operator, before the
    // rest of the tree is built.
    for (const std::string op : {" OR ", " AND ", " + ", " - ", " || ", " * ", " / ", " MOD "}) {
        SCOPED_TRACE(op);
        const Failure failure = ParseError(chain("a", op, 100000));
        EXPECT_EQ(failure.code, kErrSqlParse);
        EXPECT_EQ(failure.message, tooComplex);
        // The first operator's word stands in column 3, after "a" and a blank, and the next one
        // follows op.size() + 1 characters later. The 1000th is therefore 999 such steps further:
        // for " + " that is 999 * 4 + 3 = 3999.
        EXPECT_EQ(failure.column, static_cast<int32_t>(999 * (op.size() + 1) + 3));
    }
    // Depth that no single chain reaches: chains inside parentheses inside chains, a chain under
    // comparisons and NOT, a CASE operand copied into each WHEN; and through each public level.
    // A 600-level operand at the foot of a 450-operator chain: 1050 levels, no chain past the bound.
    const std::string deepAtFoot = "(" + chain("a", " + ", 600) + ")" + chain(" * 1", "", 450);
    // These go just past the limit. In the second case 998 levels of sums, one comparison and two
    // ORs make 1001; in the third, 999 levels of sums, the comparison and the NOT make 1001 as
    // well.
    const struct {
        std::string text;
        bool complete;
    } composed[] = {
        {deepAtFoot, true},
        {chain("(" + chain("a", " + ", 998) + " = 1)", " OR ", 3), true},
        {"NOT (" + chain("a", " + ", 999) + " = 1)", true},
        {"CASE " + deepAtFoot + " WHEN 1 THEN 2 END", true},
        {deepAtFoot, false},
    };
    for (const auto& c : composed) {
        // The texts run to thousands of characters, so the trace shows only their beginning.
        SCOPED_TRACE(c.text.substr(0, 40));
        try {
            ParseText(parser_, c.text, kAllPermissions, c.complete);
            ADD_FAILURE() << "parsed";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrSqlParse);
            EXPECT_EQ(error.MessageText(), tooComplex);
        }
    }
    // The outer parentheses make the whole text one primary. Without them ParsePrimary would stop
    // after the 600-level group, which is within the bound.
    parser_.SetExpressionText("(" + deepAtFoot + ")");
    parser_.NextToken();
    EXPECT_THROW(parser_.ParsePrimary(kAllPermissions), EKORVELEngineError);
    parser_.SetExpressionText(deepAtFoot);
    parser_.NextToken();
    EXPECT_THROW(parser_.ParseSum(kAllPermissions), EKORVELEngineError);

    // A tree exactly as deep as the bound parses and evaluates; its copy and its SQL text are whole.
    std::unique_ptr<TExpToken> deepest = ParseText(parser_, chain("1", " + ", kMaxExpressionDepth), 0);
    // Depth 0 is the root, so 1000 levels end at depth 999 with a constant, and there is nothing
    // at depth 1000.
    EXPECT_EQ(NodeBelowDepth(deepest.get(), kMaxExpressionDepth - 1)->Code, 0);
    EXPECT_EQ(NodeBelowDepth(deepest.get(), kMaxExpressionDepth), nullptr);
    EvaluateToken(*deepest, nullptr, nullptr, nullptr, 0);
    // Adding up as many ones as there are levels gives the bound itself, which proves that no term
    // was lost.
    EXPECT_EQ(GetI32(deepest->Value()), kMaxExpressionDepth);
    EXPECT_TRUE(SameExpression(CloneExpression(deepest.get()).get(), deepest.get()));
    EXPECT_EQ(ExpressionToSQL(deepest.get()), chain("1", " + ", kMaxExpressionDepth));
    // A filter's parser refuses with the filter's code.
    testing::SetFilterOwner(parser_);
    // The parser belongs to a filter from here on, so its errors carry another code and context;
    // checks that expect SQL errors have to come before this.
    const Failure filter = ParseError(chain("a = 1", " OR ", 100000));
    EXPECT_EQ(filter.code, kErrFilter);
    EXPECT_EQ(filter.message,
              "Expression too complex (more than 1000 levels of operators) in filter expression");
}

// ---- Every prefix of valid expressions parses or raises an engine error ----

// Valid expressions from a small random grammar; the seed comes from EXPR_PREFIX_SEED when set.
class ExpressionGenerator {
public:
    // The same seed repeats the same expressions only with the same compiler and library: how
    // uniform_int_distribution maps its numbers, and the order in which the operands of a + are
    // evaluated, are not fixed by the language.
    explicit ExpressionGenerator(uint32_t seed) : random_(seed) {}

    // Beyond depth 3 only the first two forms are drawn, which do not call Expression themselves.
    // It can still be reached through IF and CASE in Primary, but the depth grows on the way and
    // Primary returns plain words once it is above 5, so the recursion ends.
    std::string Expression(int depth = 0) {
        switch (Pick(depth > 3 ? 2 : 6)) {
            case 0:
                return Sum(depth) + " " + Pick({"=", "<>", "><", ">=", "<=", "<", ">"}) + " " + Sum(depth);
            case 1:
                return Sum(depth) + " IS " + Pick({"NULL", "NOT NULL"});
            case 2:
                return Expression(depth + 1) + " " + Pick({"AND", "OR"}) + " " + Expression(depth + 1);
            case 3:
                // The doubled quote is one quote inside the SQL string, and the escape character
                // is a single backslash.
                return "NOT " + Sum(depth) + " LIKE 'x''%' ESCAPE '\\'";
            case 4:
                // The bounds are sums and not full expressions, so the AND between them cannot be
                // confused with a logical AND.
                return Sum(depth) + " NOT BETWEEN " + Sum(depth + 1) + " AND " + Sum(depth + 1);
            default:
                return Sum(depth) + " IN (" + Sum(depth + 1) + ", " + Sum(depth + 1) + ")";
        }
    }

private:
    std::string Sum(int depth) {
        // One operand alone in a third of the draws, and without a draw below depth 4; otherwise
        // exactly one operator.
        if (depth > 4 || Pick(3) == 0) return Primary(depth + 1);
        return Primary(depth + 1) + " " + Pick({"+", "-", "*", "/", "MOD", "||"}) + " " + Primary(depth + 1);
    }

    std::string Primary(int depth) {
        if (depth > 5) return Pick({"Price", "[Store Name]", "3", "'Dai%'"});
        // Sixteen numbers for fourteen cases: 14 and 15 both fall to the default, so plain names
        // and constants come up twice as often as any other form.
        switch (Pick(16)) {
            case 0:
                return "(" + Sum(depth + 1) + ")";
            case 1:
                // The parentheses are needed because the inner sum may itself begin with a minus,
                // and two signs in a row are a syntax error.
                return "-(" + Sum(depth + 1) + ")";
            case 2:
                return "UPPER(" + Sum(depth + 1) + ")";
            case 3:
                return "SUBSTRING(" + Sum(depth + 1) + " FROM 2 FOR 3)";
            case 4:
                return "TRIM(BOTH ' ' FROM " + Sum(depth + 1) + ")";
            case 5:
                return "CAST(" + Sum(depth + 1) + " AS " + Pick({"VARCHAR(10)", "DECIMAL(10,2)", "INT"}) +
                       ")";
            case 6:
                return "EXTRACT(YEAR FROM Bought)";
            case 7:
                return "IF(" + Expression(depth + 1) + " THEN 1 ELSE 2)";
            case 8:
                return "CASE Aisle WHEN 1 THEN 'a' ELSE 'b' END";
            case 9:
                return "CASE WHEN " + Expression(depth + 1) + " THEN 1 END";
            case 10:
                return "COALESCE(Price, 0, -1.5e3)";
            case 11:
                // Prefixes of this text also end inside a quoted name and inside an open comment.
                return "Items.\"Quantity\" /* note */";
            case 12:
                return Pick({"#65", "TRUE", "NULL", "?", "CURRENT_DATE", "2147483648", ".5"});
            case 13:
                // The line break ends the comment; without it the rest of the generated expression
                // would be swallowed, closing parentheses included.
                return "COUNT(*) -- counted\n";
            case 14:
                return "POSITION('a' IN Name)";
            default:
                return Pick({"Price", "[Store Name]", "12", "'It''s'", "Quantity"});
        }
    }

    // Both bounds of the distribution are inclusive, so the result runs from 0 to n - 1. n must be
    // at least 1, as 0 - 1 would wrap to the largest size_t.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    std::string Pick(std::initializer_list<const char*> words) {
        return *(words.begin() + Pick(words.size()));
    }

    std::mt19937 random_;
};

TEST_F(ExpressionGrammarTest, EveryPrefixParsesOrRaisesAnEngineError) {
    uint32_t seed = 20261212;
    // A seed from the environment replaces the fixed one, so that a reported failure can be run
    // again. Text that is not a number gives seed 0.
    if (const char* text = std::getenv("EXPR_PREFIX_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    ExpressionGenerator generator(seed);
    // 100 expressions, of some 40 prefixes each; KORVEL_STRESS_SCALE for more.
    const int32_t expressions = testing_support::Scaled(100);
    for (int32_t i = 0; i < expressions; ++i) {
        const std::string expression = generator.Expression();
        // The full expression has to parse first. If the generator produced invalid text, its
        // prefixes would fail for the wrong reason and prove little.
        ASSERT_NO_THROW(ParseText(parser_, expression, kAllPermissions))
            << "seed " << seed << ": " << expression;
        // Starts with the empty text and stops one character short of the whole, which has just
        // been parsed.
        for (size_t length = 0; length < expression.size(); ++length) {
            const std::string prefix = expression.substr(0, length);
            // Counted anew for each prefix, because a prefix that parses leaves its parameters
            // recorded: after a lone "?" the count stays one higher, and only a failing parse has
            // to restore it.
            const size_t parameters = statement_.parameters.size();
            try {
                // The tree is dropped at once, since any result is fine. An exception of another
                // type is not caught and fails the test.
                ParseText(parser_, prefix, kAllPermissions);
            } catch (const EKORVELEngineError& error) {
                ASSERT_EQ(error.ErrorCode(), kErrSqlParse) << "seed " << seed << ": " << prefix;
                // The failed parse took back the parameters it handed out with its freed tree.
                ASSERT_EQ(statement_.parameters.size(), parameters) << "seed " << seed << ": " << prefix;
            }
        }
        // The trees these pointers refer to are gone, so the list is emptied before the next
        // expression.
        statement_.parameters.clear();
    }
}

}  // namespace
}  // namespace korvel
