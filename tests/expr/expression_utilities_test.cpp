// Whole-tree operations: copies, comparison, searches, rewrites and SQL rendering, over trees the
// parser builds from text.
#include "engine/expr/expression_utilities.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/storage/values/byte_codec.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace {

using testing::Dump;

// Parses short expression texts into trees, runs one tree utility on each and compares the outcome
// as dumped text, as rendered SQL or node by node. A shared engine feeds one parser, and each
// parsed tree belongs to the test that asked for it. The type checker never runs here, so nodes
// hold what the parser gave them; a test that needs a checked size or a prepared token class sets
// it by hand before calling the utility.
class ExpressionUtilitiesTest : public ::testing::Test {
protected:
    TDataEngine engine_;
    // Declared after the engine because members are built in declaration order and the parser is
    // constructed from the engine.
    TExpressionParser parser_{engine_};

    std::unique_ptr<TExpToken> Parse(const std::string& text) {
        // Clears the sub-select bit and leaves the other permissions set.
        return testing::ParseText(parser_, text, testing::kAllPermissions & ~kAllowSubSelects);
    }
};

TEST_F(ExpressionUtilitiesTest, FreeExpressionClearsTheReference) {
    std::unique_ptr<TExpToken> none;
    // Freeing an empty pointer is allowed and leaves it empty, so callers need no null test first.
    FreeExpression(none);
    EXPECT_EQ(none, nullptr);
    auto tree = Parse("a = 1 AND UPPER(b) LIKE 'x%'");
    FreeExpression(tree);
    EXPECT_EQ(tree, nullptr);
}

TEST_F(ExpressionUtilitiesTest, ClonesAreDeepAndIndependent) {
    const char* texts[] = {
        "CASE k WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
        "x IN (1, 2, 3) AND NOT y BETWEEN 1 AND 2",
        "CAST(p AS DECIMAL(10, 2)) + -q * 3",
        "COALESCE(a, 'z') || TRIM(LEADING ' ' FROM b)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto source = Parse(text);
        // A second parse serves as witness. If the copy shared value buffers with the source, the
        // change below would alter both and they would still look equal; only the comparison with
        // this untouched tree would reveal it.
        auto saved = Parse(text);
        auto copy = CloneExpression(source.get());
        EXPECT_TRUE(SameExpression(source.get(), copy.get()));
        EXPECT_EQ(Dump(copy.get()), Dump(source.get()));
        // The copy does not take over the source position: its line is 0, while the other
        // properties compared here match.
        EXPECT_EQ(copy->Line, 0);
        // Change every constant of the copy; the source keeps its values.
        std::function<void(TExpToken*)> change = [&](TExpToken* node) {
            if (node == nullptr) return;
            // XOR with a nonzero byte is certain to change the value, whatever the constant's
            // type. It needs at least one value byte, which the constants in these texts have.
            if (node->TokenClass == kTokenConstant) node->Value()[0] ^= 0x55;
            change(node->FirstOperand());
            change(node->SecondOperand());
            // Arguments are held apart from the two operands, so a walk over the whole tree has to
            // visit both.
            for (int32_t i = 0; i < node->ArgumentCount(); ++i) change(node->GetArgument(i));
        };
        change(copy.get());
        EXPECT_FALSE(SameExpression(source.get(), copy.get()));
        EXPECT_TRUE(SameExpression(source.get(), saved.get()));
    }
    EXPECT_EQ(CloneExpression(nullptr), nullptr);
}

TEST_F(ExpressionUtilitiesTest, FoldedConstantOwnsItsSourceExpression) {
    auto constant = Parse("5");
    constant->SetSourceExpression(Parse("Outer.Price * 2"));
    auto copy = CloneExpression(constant.get());
    ASSERT_NE(copy->SourceExpression(), nullptr);
    // Different addresses show that the kept expression was cloned too; a shared pointer would
    // have two owners and be freed twice.
    EXPECT_NE(copy->SourceExpression(), constant->SourceExpression());
    EXPECT_EQ(Dump(copy->SourceExpression()), "(* Outer.Price int:2)");
    // The kept expression is not a child: searches do not see a column in it.
    EXPECT_FALSE(ReferencesColumn(constant.get()));
    // The comparison ignores the kept expression: a folded 5 equals a plain 5 that has none.
    EXPECT_TRUE(SameExpression(constant.get(), Parse("5").get()));
    FreeExpression(constant);  // frees the kept expression too (LeakSanitizer watches)
}

TEST_F(ExpressionUtilitiesTest, SameExpressionComparesShapesAndValues) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"a = 1", "A = 1", true},
        {"a = 1", "a = 2", false},
        {"a = 1", "1 = a", false},
        {"a = 1", "a <> 1", false},
        {"T.a", "t.A", true},
        {"T.a", "U.a", false},
        {"COALESCE(1)", "COALESCE(1, 2)", false},
        {"'abc'", "'ABC'", false},
        {"a  =  1", "a=1", true},
        {"x IN (1, 2)", "x IN (1, 2)", true},
    };
    for (const Case& c : cases) {
        // The temporary trees live until the end of the full statement, so the raw pointers stay
        // valid throughout the comparison.
        EXPECT_EQ(SameExpression(Parse(c.a).get(), Parse(c.b).get()), c.same) << c.a << " / " << c.b;
    }
    auto withNil = Parse("COALESCE(x, y)");
    auto full = Parse("COALESCE(x, y)");
    // The argument count stays 2 while one slot is empty, which makes the comparison meet a null
    // beside a real node. It has to report a difference and not follow the null.
    withNil->SetArgument(1, nullptr);
    EXPECT_FALSE(SameExpression(withNil.get(), full.get()));
    EXPECT_TRUE(SameExpression(nullptr, nullptr));
    EXPECT_FALSE(SameExpression(full.get(), nullptr));
}

TEST_F(ExpressionUtilitiesTest, Searches) {
    struct Case {
        std::string text;
        bool hasNot, column, columnOutsideAggregate, constant, textSearch, aggregate;
    };
    const Case cases[] = {
        {"NOT a = 1", true, true, true, true, false, false},
        {"-(NOT x)", false, true, true, false, false, false},
        {"SUM(a) + 1", false, true, false, true, false, true},
        {"SUM(a) + b", false, true, true, false, false, true},
        {"COUNT(*)", false, true, false, false, false, true},
        {"1 + 2 = 3", false, false, false, true, false, false},
        {"TEXTSEARCH('milk' IN Notes) OR x", false, true, true, true, true, false},
        {"x BETWEEN MIN(a) AND 2", false, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = Parse(c.text);
        // The search for NOT does not look below a unary minus, which is why -(NOT x) expects
        // false although the tree holds one.
        EXPECT_EQ(ContainsNot(tree.get()), c.hasNot);
        EXPECT_EQ(ReferencesColumn(tree.get()), c.column);
        // Columns inside an aggregate's argument do not count here: SUM(a) + 1 gives false, while
        // SUM(a) + b gives true because of b. The plain column search above says true for both.
        EXPECT_EQ(ReferencesColumnOutsideAggregate(tree.get()), c.columnOutsideAggregate);
        EXPECT_EQ(ContainsConstant(tree.get()), c.constant);
        EXPECT_EQ(ContainsTextSearch(tree.get()), c.textSearch);
        EXPECT_EQ(ContainsAggregate(tree.get()), c.aggregate);
    }
    auto compare = Parse("SUM(a) = 1");
    // Only the root's class changes and SUM stays below it, so the false answer comes from the
    // search stopping at a node of this class.
    compare->TokenClass = kTokenCompare;
    EXPECT_FALSE(ContainsAggregate(compare.get()));  // prepared compares are not searched for aggregates
}

TEST_F(ExpressionUtilitiesTest, SingleNodeTests) {
    EXPECT_TRUE(IsCaseFunction(Parse("UPPER(a || b)").get()));
    EXPECT_TRUE(IsCaseFunction(Parse("LCASE(a)").get()));
    EXPECT_FALSE(IsCaseFunction(Parse("LENGTH(a)").get()));
    // Stricter than the case function test: the argument must itself be a column. UPPER(a || b) is
    // a case function but not a folded column.
    EXPECT_TRUE(IsCaseFoldedColumn(Parse("LOWER(Name)").get()));
    EXPECT_FALSE(IsCaseFoldedColumn(Parse("LOWER('x')").get()));
    EXPECT_FALSE(IsCaseFoldedColumn(Parse("UPPER(a || b)").get()));
    EXPECT_TRUE(IsTextSearchToken(Parse("TEXTSEARCH('x', a)").get()));
    EXPECT_FALSE(IsTextSearchToken(Parse("TEXTOCCURS('x', a)").get()));
}

TEST_F(ExpressionUtilitiesTest, FirstColumnAndLastPosition) {
    auto tree = Parse("1 + -b * c = LENGTH(d)");
    // The search goes left to right and into unary operators: the constant 1 is passed over, then
    // b is found under the minus before c is reached.
    EXPECT_EQ(FirstColumnToken(tree.get())->ColumnName, "b");
    EXPECT_EQ(FirstColumnToken(Parse("1 = 2").get()), nullptr);
    // The right operand's answer: LENGTH, a class-8 node, answers for itself.
    EXPECT_EQ(LastPositionToken(tree.get())->Text, "LENGTH");
    auto twoLines = Parse("a\n= b");
    EXPECT_EQ(LastPositionToken(twoLines.get())->ColumnName, "b");
    auto reversed = Parse("x = y");
    // After the swap, tree order and text order disagree. The answer must follow the recorded
    // positions, so y is still last although it is now the first operand.
    SwapOperands(*reversed);  // y now stands first but sits further right in the source
    EXPECT_EQ(LastPositionToken(reversed.get())->ColumnName, "y");
    EXPECT_EQ(LastPositionToken(Parse("-(a + b)").get())->ColumnName, "b");
}

TEST_F(ExpressionUtilitiesTest, AggregateCodes) {
    struct Case {
        const char* name;
        uint8_t code;
    };
    // Names match in any letter case but only as a whole: SUMX begins with SUM and still yields 0,
    // the answer for a name that is no aggregate.
    const Case cases[] = {{"count", 23}, {"SUM", 21}, {"RunSum", 22}, {"avg", 26}, {"STDDEV", 27},
                          {"min", 24},   {"MAX", 25}, {"SUMX", 0},    {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(AggregateCode(c.name), c.code) << c.name;
}

TEST_F(ExpressionUtilitiesTest, CompareRewrites) {
    struct Case {
        std::string text, swapped;
    };
    const Case cases[] = {{"a <= 5", "(>= int:5 a)"}, {"a < 5", "(> int:5 a)"}, {"a >= 5", "(<= int:5 a)"},
                          {"a > 5", "(< int:5 a)"},   {"a = 5", "(= int:5 a)"}, {"a <> 5", "(<> int:5 a)"}};
    for (const Case& c : cases) {
        auto tree = Parse(c.text);
        // Exchanging the sides must also mirror the operator to keep the meaning: a <= 5 becomes 5
        // >= a. Equality and inequality are symmetric and keep their operator.
        SwapCompareOperands(*tree);
        EXPECT_EQ(Dump(tree.get()), c.swapped) << c.text;
    }
    auto plus = Parse("a + b");
    // An operator that is no comparison passes through unchanged, so a caller need not test for
    // one first.
    MirrorCompareOperator(*plus);
    EXPECT_EQ(plus->Code, kOpAdd);
}

TEST_F(ExpressionUtilitiesTest, AddAndCondition) {
    std::unique_ptr<TExpToken> tree;
    // With no tree yet, the condition itself becomes the tree and no AND is made; the next call
    // puts both under a new AND root.
    AddAndCondition(tree, Parse("a = 1"));
    EXPECT_EQ(Dump(tree.get()), "(= a int:1)");
    AddAndCondition(tree, Parse("b = 2"));
    EXPECT_EQ(Dump(tree.get()), "(AND (= a int:1) (= b int:2))");
    EXPECT_EQ(tree->Text, "AND");
    // The joining node is built already typed as Boolean, since no type check follows here.
    EXPECT_EQ(tree->Type, kFieldTypeBoolean);
}

TEST_F(ExpressionUtilitiesTest, ExpressionToSQL) {
    struct Case {
        std::string text, sql;
    };
    const Case cases[] = {
        {"x IN (1, 2)", "x IN (1 , 2)"},
        {"x NOT IN (1)", "x NOT IN (1)"},
        {"UPPER(Name)", "UPPER(Name)"},
        {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR,d)"},
        {"extract(dayofweek, d)", "extract(DAYOFWEEK,d)"},
        {"NOT a = 1", "NOT a = 1"},
        {"-Price * 2", "-Price * 2"},
        {"- (a + b)", "-(a + b)"},
        {"a LIKE 'x%' ESCAPE '\\'", "a LIKE 'x%' '\\'"},
        {"p NOT BETWEEN 1 AND 2", "p NOT BETWEEN 1 AND 2"},
        {"TRIM(TRAILING 'x' FROM Name)", "TRIM(TRAILING 'x',Name)"},
        {"LTRIM(Name)", "LTRIM(LEADING ' ',Name)"},
        {"SUBSTRING(a FROM 1 FOR 2)", "SUBSTRING(a,1,2)"},
        {"Items.Name || #65", "Items.Name || #65"},
        {"x IS NOT NULL", "x IS NOT NULL "},
    };
    // The match is exact, blanks included. Rendering normalises the text: the words between
    // function arguments turn into commas, so both spellings of EXTRACT come out alike, and the
    // side and blank that LTRIM implies are written out. The function name keeps its typed case
    // while the date part becomes upper case.
    for (const Case& c : cases) EXPECT_EQ(ExpressionToSQL(Parse(c.text).get()), c.sql) << c.text;
    EXPECT_EQ(ExpressionToSQL(nullptr), "");

    auto cast = Parse("CAST(p AS VARCHAR(10))");
    // String sizes count a terminator, so the rendered length is the size less one: 11 prints as
    // 10.
    cast->SetValueSize(11);  // the size the type checker gives a VARCHAR(10)
    EXPECT_EQ(ExpressionToSQL(cast.get()), "CAST(p,VARCHAR(10))");
}

}  // namespace
}  // namespace korvel
