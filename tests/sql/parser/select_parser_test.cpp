// SELECT texts prepared against the test tables: each gives its query model (kind, flags, result
// names, tables and correlation names, join kinds, options, which query owns ORDER BY and TOP) or the
// exact error with line and column.
#include <gtest/gtest.h>

#include <string>

#include "engine/storage/core/data_locale.h"
#include "tests/sql/sql_tables.h"

namespace {

using testing_support::TSqlFixture;

// Checks how SELECT texts are prepared, mostly through a table of texts and the exact strings they
// must give. Outcome reduces a preparation to one string, a rendered model or an error with its
// position, and the table loop compares it. The tests after the loop cover what a fixed row cannot
// hold: messages sharing a long keyword list, texts that start at another line and column, locales
// known only at run time, and generated nesting. Where the start position or plain success
// matters, they call Prepare on the fixture's db_ directly and read the result through ErrorText
// or ok().
struct TSelectCase {
    // Letter case in the text matters to the expectation: a table name is shown as typed, so
    // select * from t gives from(t), while the names a star expands to come from the table's
    // definition.
    const char* text;
    // Errors carry the position of the item at fault, which need not be the last one read. SELECT
    // a FROM T, T is reported at 1:15, the first T, although the repeat stands at column 18. A
    // UNION branch with too many columns is reported at its last column.
    const char* outcome;
};

// Spelling, order and the final "or" are all part of the expected messages, so a change to the
// statement keywords the parser lists has to be made here too. The tests wrap the text before it
// in std::string, because two C string pointers cannot be joined with +.
constexpr const char* kKeywords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Inside order(...) each item is shown as written, followed by = and the number of the result
// column it resolves to: ORDER BY 2 DESC, Name over Name, SUM(Qty) gives order(2 DESC=2, Name=1).
// A name with a leading ~ is a column the text did not list by itself: SUM(Price) * 2 gives
// Expression and also ~Sum Of Price, the aggregate it is computed from. Further branches of a set
// operation and IN sub-queries follow in braces, each with its own model, so a clause's place
// shows which query owns it.
const TSelectCase kSelectCases[] = {
    // Statement recognition and its end.
    {"select * from t", "SELECT items(ID, a, b, Name, Price, Qty) select-all from(t)"},
    {"SELECT * FROM T;", "SELECT items(ID, a, b, Name, Price, Qty) select-all from(T)"},
    {"SELECT * FROM T x y", "Expected end of statement but instead found y in SELECT SQL statement @1:19"},
    {"(SELECT a FROM T)", "SELECT parenthesised items(a) from(T)"},
    {"(SELECT a FROM T", "Missing ) in SELECT SQL statement @1:17"},
    {"SELECT a FROM T WHERE", "Missing expression in SELECT SQL statement @1:22"},
    // FULL is a correlation name before a join and invalid after one.
    {"SELECT * FROM T FULL JOIN U ON FULL.a = U.a",
     "SELECT items(ID, a, b, Name, Price, Qty, ID_1, a_1, b_1, x, y, z) select-all from(T AS FULL, U) "
     "joins(INNER U)"},
    {"SELECT T.a FROM T JOIN U ON T.a = U.a FULL JOIN V ON U.b = V.b",
     "Invalid expression FULL found  in SELECT SQL statement @1:39"},
    {"SELECT * FROM T NATURAL JOIN U", "Missing ON in SELECT SQL statement @1:31"},
    // Parenthesised joins; a parenthesised table alone is not closed.
    {"SELECT T.a FROM (T JOIN U ON T.a = U.a)", "SELECT items(a) from(T, U) joins(INNER U)"},
    {"SELECT a FROM (T)", "Expected end of statement but instead found ) in SELECT SQL statement @1:17"},
    // Turned round, the RIGHT join would make U the target of a second join.
    {"SELECT T.a FROM T LEFT OUTER JOIN U ON T.a = U.a RIGHT JOIN V ON U.b = V.b",
     "Table correlation name U is the target of multiple join conditions in the WHERE or JOIN clause in "
     "SELECT SQL statement @1:46"},
    // Set operations: a flat list of branches; ORDER BY and options after the last branch belong to the
    // first query, an option tail before any ORDER BY to the last branch.
    {"SELECT a FROM T ORDER BY a UNION SELECT a FROM U",
     "Expected end of statement but instead found UNION in SELECT SQL statement @1:28"},
    {"SELECT a FROM T UNION SELECT a FROM U ORDER BY 1 TOP 5",
     "SELECT items(a) from(T) order(1=1) top 5 UNION{SELECT items(a) from(U)}"},
    {"SELECT a FROM T UNION SELECT a FROM U TOP 5",
     "SELECT items(a) from(T) UNION{SELECT items(a) from(U) top 5}"},
    {"SELECT a FROM T INTERSECT ALL SELECT a FROM U EXCEPT SELECT a FROM U ORDER BY 1 DESC NOCASE",
     "SELECT items(a) from(T) order(1 DESC=1) nocase INTERSECT ALL{SELECT items(a) from(U)} "
     "EXCEPT{SELECT items(a) from(U)}"},
    {"SELECT a FROM T UNION (SELECT a FROM U) ORDER BY a",
     "SELECT items(a) from(T) order(a=1) UNION{SELECT parenthesised items(a) from(U)}"},
    {"SELECT a FROM T UNION SELECT a, b FROM U",
     "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in "
     "SELECT "
     "SQL statement @1:33"},
    {"SELECT a FROM T UNION DELETE FROM U",
     "Expected SELECT but instead found DELETE in SELECT SQL statement @1:23"},
    {"SELECT a FROM T UNION SELECT @@IDENTITY",
     "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in "
     "SELECT "
     "SQL statement @1:8"},
    {"SELECT b FROM T UNION SELECT z FROM U",
     "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found z in SELECT SQL "
     "statement @1:30"},
    {"SELECT b, Pic FROM V UNION SELECT b, Pic FROM V",
     "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries "
     "containing "
     "BLOB columns in SELECT SQL statement @1:11"},
    {"SELECT b, Pic FROM V UNION ALL SELECT b, Pic FROM V",
     "SELECT items(b, Pic) from(V) UNION ALL{SELECT items(b, Pic) from(V)}"},
    // The option tail in its fixed order.
    {"SELECT ALL DISTINCT a FROM T TOP 2 LOCALE CODE 0 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
     "SELECT DISTINCT items(a) from(T) top 2 locale 0 encrypted 'pw' nojoinoptimize joinoptimizecosts"},
    {"SELECT a FROM T LOCALE CODE 0 TOP 3",
     "Expected end of statement but instead found TOP in SELECT SQL statement @1:31"},
    {"SELECT a FROM T ENCRYPTED WITH ''", "SELECT items(a) from(T) encrypted-off"},
    {"SELECT a FROM T TOP x", "Expected Integer but instead found x in SELECT SQL statement @1:21"},
    {"SELECT a FROM T GROUP a", "Expected BY but instead found a in SELECT SQL statement @1:23"},
    // @@IDENTITY stands alone.
    {"SELECT @@IDENTITY", "SELECT @@IDENTITY"},
    {"SELECT @@IDENTITY FROM T",
     "Expected end of statement but instead found FROM in SELECT SQL statement @1:19"},
    // Correlation names.
    {"SELECT a FROM T AS", "Missing table correlation name in SELECT SQL statement @1:19"},
    {"SELECT a FROM T, T", "Duplicate table or table correlation name T in SELECT SQL statement @1:15"},
    {"SELECT a FROM T x LEFT JOIN U x ON x.a = x.a",
     "Duplicate table or table correlation name x in SELECT SQL statement @1:15"},
    {"SELECT a INTO Copy FROM T", "SELECT items(a) target(Copy) from(T)"},
    // RANGE ends a FROM item though no clause uses it; JOINOPTIMIZECOSTS does not.
    {"SELECT a FROM T RANGE",
     "Expected end of statement but instead found RANGE in SELECT SQL statement @1:17"},
    {"SELECT a FROM T JOINOPTIMIZECOSTS", "SELECT items(a) from(T AS JOINOPTIMIZECOSTS)"},
    {"SELECT a FROM T [WHERE]", "SELECT items(a) from(T AS WHERE)"},
    // Result names: duplicates numbered, reserved names avoided, aggregates named, AS names cut to their
    // last 60 characters.
    {"SELECT * FROM A, B", "SELECT items(ID, x, ID_1, x_1, k) select-all from(A, B) joined"},
    {"SELECT Name, Name FROM T", "SELECT items(Name, Name_1) from(T)"},
    {"SELECT RecordID FROM T", "SELECT items(RecordID_1) from(T)"},
    {"SELECT a b FROM T", "SELECT items(b) from(T)"},
    {"SELECT SUM(Price), COUNT(*), AVG(Price * Qty) FROM T",
     "SELECT items(Sum Of Price, Count Of *, Average Of Expr) from(T)"},
    {"SELECT a, RUNSUM(Qty), MIN(b), MAX(Price), STDDEV(Price), COUNT(Name) FROM T GROUP BY a",
     "SELECT items(a, Running Sum Of Qty, Min Of b, Max Of Price, StdDev Of Price, Count Of Name) from(T) "
     "group(a)"},
    {"SELECT a AS abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij0123456789 FROM T",
     "SELECT items(abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij0123456789) from(T)"},
    {"SELECT COUNT(*) FROM T, U", "SELECT items(Count Of *) from(T, U) joined"},
    // Stars.
    {"SELECT T.* AS X FROM T", "Invalid use of column correlation name X in SELECT SQL statement @1:15"},
    {"SELECT x.* FROM T", "Expected column name but instead found x.* in SELECT SQL statement @1:8"},
    // Aggregates and GROUP BY.
    {"SELECT Name, COUNT(*) FROM T",
     "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement "
     "@1:14"},
    {"SELECT Name, COUNT(*) FROM T GROUP BY Name", "SELECT items(Name, Count Of *) from(T) group(Name)"},
    {"SELECT DISTINCT a, COUNT(*) FROM T GROUP BY a", "SELECT items(a, Count Of *) from(T) group(a)"},
    {"SELECT SUM(MAX(a)) FROM T", "Invalid nesting of aggregate functions in SELECT SQL statement @1:8"},
    {"SELECT a + SUM(b) FROM T",
     "Invalid use of non-aggregated column in expression in SELECT SQL statement @1:8"},
    {"SELECT a, SUM(Price) * 2 FROM T GROUP BY a",
     "SELECT items(a, Expression, ~Sum Of Price) from(T) group(a)"},
    {"SELECT a, NULL FROM T", "Invalid column expression in SELECT SQL statement @1:11"},
    // HAVING.
    {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 1",
     "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement @1:42"},
    {"SELECT a, COUNT(*) FROM T GROUP BY a HAVING COUNT(*) > 1",
     "SELECT items(a, Count Of *) from(T) group(a) having"},
    {"SELECT a, COUNT(*) FROM T GROUP BY a HAVING SUM(Qty) > 1",
     "Expression in HAVING clause not found in source columns in SELECT SQL statement @1:45"},
    // ORDER BY items name result columns.
    {"SELECT Name, SUM(Qty) FROM T GROUP BY Name ORDER BY 2 DESC, Name",
     "SELECT items(Name, Sum Of Qty) from(T) group(Name) order(2 DESC=2, Name=1)"},
    {"SELECT a FROM T ORDER BY 3",
     "Expected column number but instead found 3 in SELECT SQL statement @1:26"},
    {"SELECT a FROM T ORDER BY Price",
     "Expected column name but instead found Price in SELECT SQL statement @1:26"},
    {"SELECT b, Pic FROM V ORDER BY 2", "Invalid ORDER BY BLOB column number in SELECT SQL statement @1:31"},
    {"SELECT b, Pic FROM V ORDER BY Pic", "Invalid ORDER BY BLOB column name in SELECT SQL statement @1:31"},
    // IN sub-queries: one column, the implicit ORDER BY 1, no INTO; preparation moves a WHERE that is only
    // an IN over a sub-query to the scan expression.
    {"SELECT a FROM T WHERE a IN (SELECT a FROM U)",
     "SELECT items(a) from(T) in{SELECT items(a) from(U) implicit-order(1=1)}"},
    {"SELECT a FROM T WHERE a IN (SELECT a, b FROM U)",
     "The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement @1:39"},
    {"SELECT a FROM T WHERE a IN (SELECT a INTO X FROM U)",
     "Invalid expression INTO found  in SELECT SQL statement @1:38"},
    // Permissions of the places.
    {"SELECT ? FROM T", "Invalid expression ? found  in SELECT SQL statement @1:8"},
    {"SELECT a FROM T WHERE SUM(a) > 1", "Invalid expression SUM found  in SELECT SQL statement @1:23"},
    // The context of a nested statement stays after it.
    {"DELETE FROM T WHERE a IN (SELECT a FROM U) AND b = 'x' x",
     "Expected end of statement but instead found x in SELECT SQL statement @1:56"},
};

// An empty subclass that gives these tests their own suite name while keeping the shared fixture's
// db_ and Outcome.
class SelectStatementTest : public TSqlFixture {};

// The whole table runs on one fixture object, whereas each later TEST_F gets a new one.
TEST_F(SelectStatementTest, EachTextGivesItsModelOrItsError) {
    for (const TSelectCase& c : kSelectCases) {
        // A mismatch does not end the loop, and the streamed SQL names the row that caused it.
        EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
    }
}

// Brackets and double quotes turn a word into a name, so even SELECT no longer counts as a
// keyword. The message repeats the word with its delimiters, as typed.
TEST_F(SelectStatementTest, AnyFirstWordButAStatementKeywordIsRefusedWithTheWholeList) {
    EXPECT_EQ(Outcome("[SELECT] * FROM T"),
              std::string("Expected ") + kKeywords + " but instead found [SELECT] in SQL statement @1:1");
    EXPECT_EQ(Outcome("\"SELECT\" * FROM T"),
              std::string("Expected ") + kKeywords + " but instead found \"SELECT\" in SQL statement @1:1");
    // With no word to quote, the message changes from Expected to Missing, and the position is
    // where the text ends: 1:1 for an empty text.
    EXPECT_EQ(Outcome(""), std::string("Missing ") + kKeywords + " in SQL statement @1:1");
    EXPECT_EQ(Outcome("  \r\n  "), std::string("Missing ") + kKeywords + " in SQL statement @2:3");
}

// The last two arguments of Prepare are the line and column at which the text begins in its
// surrounding script, so that errors can be given in the script's terms.
TEST_F(SelectStatementTest, PositionsCountFromTheStartLineAndColumnAcrossLines) {
    testing_support::TPrepared first = db_.Prepare("SELECT a FROM T x y", false, 5, 1);
    EXPECT_EQ(testing_support::ErrorText(first),
              "Expected end of statement but instead found y in SELECT SQL statement @5:19");
    // A statement cut from the middle of a line: its first line is shifted, the later ones start at 1.
    testing_support::TPrepared shifted = db_.Prepare("SELECT a\r\nFROM T\r\nWHERE a = 1 x", false, 3, 11);
    EXPECT_EQ(testing_support::ErrorText(shifted),
              "Expected end of statement but instead found x in SELECT SQL statement @5:13");
    // Here the error lies on the first line, where the shift does apply. The same text gives
    // column 15 when it starts at column 1, so from column 11 it gives 15 + 11 - 1 = 25.
    testing_support::TPrepared onFirstLine = db_.Prepare("SELECT a FROM T, T", false, 3, 11);
    EXPECT_EQ(testing_support::ErrorText(onFirstLine),
              "Duplicate table or table correlation name T in SELECT SQL statement @3:25");
}

// The installed locales differ between machines, so the name and code expected for one of them are
// read from the engine at run time; only ANSI Standard with code 0 is fixed.
TEST_F(SelectStatementTest, LocalesByCodeOrByNameFromTheEngineList) {
    // The list is built before it is read, since the name lookups below depend on its entries.
    db_.Engine().BuildLocaleList();
    const auto& locales = db_.Engine().Locales();
    // Fatal on purpose: locales[1] is read next, and a shorter list would make that access out of
    // range.
    ASSERT_GE(locales.size(), 2u);
    const korvel::TDataLocale& installed = *locales[1];
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE [ANSI Standard]"), "SELECT items(a) from(T) locale 0");
    // The name is put in double quotes because it may contain spaces or other characters that
    // would split a bare word.
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE \"" + installed.Name() + "\""),
              "SELECT items(a) from(T) locale " + std::to_string(installed.LocaleID()));
    // Giving the code instead of the name must lead to the same model as the case above.
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE CODE " + std::to_string(installed.LocaleID())),
              "SELECT items(a) from(T) locale " + std::to_string(installed.LocaleID()));
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE Nowhere"),
              "Expected locale constant but instead found Nowhere in SELECT SQL statement @1:24");
    // Single quotes make a string constant, which is not accepted as a name even though the same
    // words in brackets are.
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE 'ANSI Standard'"),
              "Expected locale constant but instead found 'ANSI Standard' in SELECT SQL statement @1:24");
    // A well-formed number is not enough: a code that is not accepted is refused at the number
    // itself, column 29, with the same message that a plain word gets.
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE CODE 4294967295"),
              "Expected locale code but instead found 4294967295 in SELECT SQL statement @1:29");
    EXPECT_EQ(Outcome("SELECT a FROM T LOCALE CODE x"),
              "Expected locale code but instead found x in SELECT SQL statement @1:29");
}

// Checks both sides of the limit, 64 and 65, and then a depth far beyond it.
TEST_F(SelectStatementTest, SubQueriesNestedTooDeeplyAreRefusedAtTheirSelect) {
    // 64 nested IN sub-queries parse; the 65th is refused before the nesting can exhaust the stack.
    auto nested = [](int depth) {
        // The outermost SELECT is not counted in depth, so nested(64) holds 65 SELECT words. For
        // example, nested(1) is SELECT a FROM T WHERE a IN (SELECT a FROM T).
        std::string text = "SELECT a FROM T";
        for (int i = 0; i < depth; ++i) text += " WHERE a IN (SELECT a FROM T";
        // Every opened sub-query gets its closing parenthesis, so the depth is the only thing that
        // can be refused.
        return text + std::string(static_cast<size_t>(depth), ')');
    };
    EXPECT_TRUE(db_.Prepare(nested(64)).ok());
    const std::string tooDeep = nested(65);
    // The last SELECT is the 65th sub-query, the first one over the limit. rfind counts from 0 and
    // columns from 1, hence the + 1 below: 15 characters of outer query, 64 pieces of 28 and 13
    // more before the word give offset 1820, column 1821.
    const size_t lastSelect = tooDeep.rfind("SELECT");
    EXPECT_EQ(Outcome(tooDeep),
              "Expression too complex (more than 64 nested sub-queries) in SELECT SQL statement @1:" +
                  std::to_string(lastSelect + 1));
    // Only the refusal is checked here. The parser has to stop at the limit instead of descending
    // through all 5000 levels, so returning at all is part of the result.
    EXPECT_FALSE(db_.Prepare(nested(5000)).ok());
}

}  // namespace
