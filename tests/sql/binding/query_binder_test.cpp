// Clause binding against real tables: result names, what each select item is bound to, hidden
// aggregate columns and their references, HAVING, the ORDER BY, GROUP BY and DISTINCT checks, the
// column limit, and the targets and values of INSERT and UPDATE.
#include "engine/sql/binding/query_binder.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/expr/expression_utilities.h"
#include "engine/sql/binding/result_names.h"
#include "tests/sql/sql_tables.h"

namespace korvel {
namespace {

using testing_support::TPrepared;
using testing_support::TSqlFixture;

class QueryBinderTest : public TSqlFixture {};

TEST(ResultNamesTest, GeneratedAndUniqueNames) {
    EXPECT_EQ(GenerateResultName("Price", kAggregateNone), "Price");
    EXPECT_EQ(GenerateResultName("", kAggregateNone), "Expression");
    EXPECT_EQ(GenerateResultName("Price", kAggregateSum), "Sum Of Price");
    EXPECT_EQ(GenerateResultName("", kAggregateSum), "Sum Of Expr");
    EXPECT_EQ(GenerateResultName("Qty", kAggregateRunSum), "Running Sum Of Qty");
    EXPECT_EQ(GenerateResultName("", kAggregateMin), "Min Of Expr");
    EXPECT_EQ(GenerateResultName("Qty", kAggregateMax), "Max Of Qty");
    EXPECT_EQ(GenerateResultName("", kAggregateAvg), "Average Of Expr");
    EXPECT_EQ(GenerateResultName("Qty", kAggregateStdDev), "StdDev Of Qty");
    EXPECT_EQ(GenerateResultName("*", kAggregateCount), "Count Of *");

    const std::string sixty(60, 'n');
    const std::string seventy = std::string(10, 'x') + sixty;
    struct TCase {
        std::string candidate;
        std::vector<std::string> earlier;
        std::string name;
    };
    const TCase cases[] = {
        {"ID", {}, "ID"},
        {"ID", {"id"}, "ID_1"},
        {"ID", {"ID", "ID_1"}, "ID_2"},
        {"ID", {"ID", "ID_2", "ID_1"}, "ID_3"},
        {"RecordID", {}, "RecordID_1"},
        {"recordhash", {}, "recordhash_1"},
        {seventy, {}, sixty},
        {sixty, {sixty}, std::string(58, 'n') + "_1"},
        {sixty, {sixty, std::string(58, 'n') + "_1"}, std::string(58, 'n') + "_2"},
    };
    for (const TCase& c : cases) EXPECT_EQ(UniqueResultName(c.candidate, c.earlier), c.name) << c.candidate;

    // Many equal names are numbered in turn; an earlier name that only looks numbered does not count.
    std::vector<std::string> names = {"ID_01", "ID_2x"};
    for (int i = 0; i < 400; ++i) names.push_back(UniqueResultName("id", names));
    EXPECT_EQ(names[2], "id");
    EXPECT_EQ(names[3], "id_1");
    EXPECT_EQ(names.back(), "id_399");
}

// The names of a select list given in turn, tested against the earlier ones by their keys where they
// have them and compared otherwise: each gets the name UniqueResultName gives against the names before
// it. The lists mix names equal but for case, numbered names, reserved names, punctuation and names
// outside ASCII or with control characters (which have no key and are compared), also beside ASCII
// names they equal.
// Names the list with TResultNames and checks each name against the one UniqueResultName gives.
std::vector<std::string> NameList(const std::vector<std::string>& list) {
    TResultNames names;
    std::vector<std::string> alone;
    for (const std::string& candidate : list) {
        const std::string expected = UniqueResultName(candidate, alone);
        EXPECT_EQ(names.Add(candidate), expected) << candidate;
        alone.push_back(expected);
    }
    return alone;
}

TEST(ResultNamesTest, AListOfNamesGetsTheNamesEachWouldGetAlone) {
    const std::vector<std::vector<std::string>> lists = {
        {"Name", "NAME", "name", "Name_1", "RecordId", "recordHASH", "Name_2", "ID", "Sum Of Price",
         "sum of price", "Sum-Of-Price", "Name"},
        {"Caf\xc3\xa9", "CAF\xc3\x89", "Cafe", "CAFE", "caf\xc3\xa9_1", "Caf\xc3\xa9", "Gro\xdf", "GROSS"},
        {"x", "X", "x_1", "X_1", "x", "\xc3\xa9", "\xc3\x89", "\xc3\xa9_1", "x\ty", "X\tY"},
        // A soft hyphen and a control character, which the collation ignores, before ASCII names.
        {"Cafe\xad", "CAFE", "x\x01", "X", "\x01Name", "name"},
    };
    for (const std::vector<std::string>& list : lists) {
        TResultNames names;
        for (const std::string& candidate : list) names.Add(candidate);
        EXPECT_EQ(std::vector<std::string>(names.Names().begin(), names.Names().end()), NameList(list));
    }
    // The first list's names where case alone differs.
    TResultNames names;
    std::vector<std::string> given;
    for (const char* candidate : {"Name", "NAME", "name", "Name_1", "RecordId"})
        given.push_back(names.Add(candidate));
    EXPECT_EQ(given, (std::vector<std::string>{"Name", "NAME_1", "name_2", "Name_1_1", "RecordId_1"}));
}

// Lists named one after another on one thread, as statements name theirs: a list that begins as the
// last one did takes its names, and one that leaves it (at once, midway, past its end, or by a
// candidate that differs only in case) still gets every name UniqueResultName gives.
TEST(ResultNamesTest, ListsNamedInTurnGetTheNamesEachWouldGetAlone) {
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("c" + std::to_string(i));
    std::vector<std::string> manyAndMore = many;
    manyAndMore.insert(manyAndMore.end(), {"C3", "c0_1", "RecordID"});
    const std::vector<std::vector<std::string>> lists = {
        {"Name", "NAME", "x"},
        {"Name", "NAME", "x"},
        {"Name", "NAME", "name", "X"},
        {"name", "NAME"},
        {"RecordID", "recordid"},
        {"RecordID", "recordid", "RecordID_1", "RecordID_2"},
        {"RecordID"},
        {"RecordID", "RecordID_1"},
        many,
        manyAndMore,
        many,
        {"x", "X", "\xc3\xa9", "\xc3\x89"},
        {"x", "X", "\xc3\xa9", "\xc3\x89", "X_1", "\xc3\xa9"},
        {},
        {"Name"},
    };
    for (const auto& list : lists) NameList(list);

    // A naming under way keeps the list it began with while another ends meanwhile.
    NameList({"a", "b", "c"});
    TResultNames outer;
    EXPECT_EQ(outer.Add("a"), "a");
    EXPECT_EQ(outer.Add("b"), "b");
    NameList({"A", "x", "y"});
    EXPECT_EQ(outer.Add("B"), "B_1");
    EXPECT_EQ(outer.Add("A"), "A_1");
}

// A list named on one default locale is named again on another: where the locales compare names
// differently, the names follow the locale of the moment.
TEST(ResultNamesTest, ListsFollowTheDefaultLocale) {
    // ICU's default locale, given back when the test ends.
    struct TDefaultLocale {
        std::string saved = uloc_getDefault();
        ~TDefaultLocale() { Set(saved.c_str()); }
        static void Set(const char* name) {
            UErrorCode status = U_ZERO_ERROR;
            uloc_setDefault(name, &status);
            EXPECT_TRUE(U_SUCCESS(status)) << name;
        }
    } defaultLocale;
    const std::vector<std::string> list = {"id", "ID", "Id"};
    TDefaultLocale::Set("en_US");
    const std::vector<std::string> english = NameList(list);
    TDefaultLocale::Set("tr_TR");
    const std::vector<std::string> turkish = NameList(list);
    TDefaultLocale::Set("en_US");
    EXPECT_EQ(NameList(list), english);
    EXPECT_NE(english, turkish) << "the locales must differ on these names for the case to show anything";
}

TEST_F(QueryBinderTest, SelectItemsAreBoundToTheirTablesFieldsAndTypes) {
    TPrepared prepared = db_.Prepare(
        "SELECT T.Name, B.ID, ID, COUNT(*), AVG(Price * Qty), RecordID, Price * 2, b || Name, '' FROM T, B "
        "GROUP BY 1");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    struct TExpected {
        const char* name;
        const char* table;
        int16_t fieldNumber;
        bool computed;
        uint8_t aggregate;
        uint8_t resultType;
        uint16_t resultSize;
    };
    const TExpected expected[] = {
        {"Name", "T", 4, false, kAggregateNone, kFieldTypeString, 41},
        {"ID", "B", 1, false, kAggregateNone, kFieldTypeInteger, 4},
        {"ID_1", "T", 1, false, kAggregateNone, kFieldTypeInteger, 4},
        {"Count Of *", "T", 1, false, kAggregateCount, kFieldTypeInteger, 4},
        {"Average Of Expr", "T", 0, true, kAggregateAvg, kFieldTypeFloat, 8},
        {"RecordID_1", "T", -1, false, kAggregateNone, kFieldTypeInteger, 4},
        {"Expression", "T", 0, true, kAggregateNone, kFieldTypeFloat, 8},
        {"Expression_1", "T", 0, true, kAggregateNone, kFieldTypeString, 61},
        {"Expression_2", "T", 0, true, kAggregateNone, kFieldTypeString, 513},
    };
    ASSERT_EQ(query.ResultFields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TResultField& field = *query.ResultFields[i];
        const TExpected& e = expected[i];
        EXPECT_EQ(field.ResultName, e.name) << i;
        EXPECT_EQ(field.Position, i + 1) << i;
        ASSERT_NE(field.SourceTable, nullptr) << i;
        EXPECT_EQ(field.SourceTable->CorrelationName, e.table) << i;
        EXPECT_EQ(field.TableName, e.table) << i;
        EXPECT_EQ(field.FieldNumber, e.fieldNumber) << i;
        EXPECT_EQ(field.Computed, e.computed) << i;
        EXPECT_EQ(field.AggregateKind, e.aggregate) << i;
        EXPECT_EQ(field.ResultType, e.resultType) << i;
        EXPECT_EQ(field.ResultSize, e.resultSize) << i;
    }
    EXPECT_TRUE(query.ResultFields[3]->CountStar);
    // An aggregate's source type is its argument's: AVG over a float product.
    EXPECT_EQ(query.ResultFields[4]->SourceType, kFieldTypeFloat);
    EXPECT_TRUE(query.ComputedColumns);
    EXPECT_TRUE(query.HasAggregates);
}

TEST_F(QueryBinderTest, AggregatesInsideExpressionsBecomeHiddenColumnsTheExpressionReads) {
    TPrepared prepared = db_.Prepare("SELECT a, SUM(Price) * 2, AVG(Qty) + COUNT(*) FROM T GROUP BY a");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    ASSERT_EQ(query.ResultFields.size(), 6u);
    EXPECT_EQ(
        testing_support::Describe(query),
        "SELECT items(a, Expression, Expression_1, ~Sum Of Price, ~Average Of Qty, ~Count Of *) from(T) "
        "group(a)");
    EXPECT_TRUE(query.AggregateExpressions);
    EXPECT_TRUE(query.HasAvg);
    const TResultField& sum = *query.ResultFields[3];
    EXPECT_TRUE(sum.Hidden);
    EXPECT_EQ(sum.Position, 4);
    EXPECT_EQ(sum.SourceText, "SUM(Price)");

    // SUM(Price) * 2 now multiplies the hidden column 4.
    const TExpToken& product = *query.ResultFields[1]->Expression;
    ASSERT_EQ(product.Code, kOpMultiply);
    const TExpToken& reference = *product.FirstOperand();
    EXPECT_EQ(reference.TokenClass, kTokenColumn);
    EXPECT_EQ(reference.ColumnName, "Sum Of Price");
    EXPECT_EQ(reference.FieldNumber, 4);
    EXPECT_EQ(reference.ResultField, &sum);
    EXPECT_EQ(reference.Type, kFieldTypeFloat);
    EXPECT_EQ(reference.ArgumentCount(), 0);
    // AVG(Qty) + COUNT(*) reads columns 5 and 6.
    const TExpToken& plus = *query.ResultFields[2]->Expression;
    EXPECT_EQ(plus.FirstOperand()->FieldNumber, 5);
    EXPECT_EQ(plus.SecondOperand()->FieldNumber, 6);
    EXPECT_FALSE(ContainsAggregate(&plus));
}

TEST_F(QueryBinderTest, HavingAggregatesBecomeResultColumnsAndOtherColumnsBindToResults) {
    TPrepared prepared = db_.Prepare(
        "SELECT a AS Aisle, SUM(Qty) FROM T GROUP BY a HAVING (SUM(Qty) > 10 AND Aisle > 1) OR NOT "
        "SUM(Qty) = 3");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TExpToken& having = *prepared.query().HavingCondition;
    ASSERT_EQ(having.Code, kOpOr);
    const TExpToken& both = *having.FirstOperand();
    const TExpToken& greater = *both.FirstOperand();
    EXPECT_EQ(greater.FirstOperand()->TokenClass, kTokenColumn);
    EXPECT_EQ(greater.FirstOperand()->ColumnName, "Sum Of Qty");
    EXPECT_EQ(greater.FirstOperand()->FieldNumber, 2);
    const TExpToken& aisle = *both.SecondOperand()->FirstOperand();
    EXPECT_EQ(aisle.ColumnName, "Aisle");
    EXPECT_EQ(aisle.FieldNumber, 1);
    EXPECT_EQ(aisle.Type, kFieldTypeInteger);
    const TExpToken& negated = *having.SecondOperand()->FirstOperand();
    EXPECT_EQ(negated.FirstOperand()->FieldNumber, 2);
    EXPECT_FALSE(ContainsAggregate(&having));

    // A HAVING that is one aggregate alone is replaced in place.
    TPrepared alone = db_.Prepare("SELECT a, MAX(Qty > 1) FROM T GROUP BY a HAVING MAX(Qty > 1)");
    ASSERT_FALSE(alone.ok());  // MAX of a boolean is refused by the type checker first
    TPrepared column = db_.Prepare("SELECT a, Name FROM T GROUP BY a HAVING Name = 'x'");
    ASSERT_TRUE(column.ok()) << column.message;
    EXPECT_EQ(column.query().HavingCondition->FirstOperand()->FieldNumber, 2);
    TPrepared unknown = db_.Prepare("SELECT a FROM T GROUP BY a HAVING Qty > 1");
    EXPECT_EQ(testing_support::ErrorText(unknown),
              "Expected column name but instead found Qty in SELECT SQL statement @1:35");
}

// HAVING takes NULL where WHERE does: IS NULL, comparisons with NULL, NULL alone, over grouping
// columns and aggregates alike. A refused HAVING names the token it stopped at, never an empty one.
TEST_F(QueryBinderTest, HavingTakesNullsAsWhereDoes) {
    for (const char* having : {"a IS NULL", "a IS NOT NULL", "a = NULL", "a <> NULL", "a >= NULL",
                               "NULL IS NULL", "NULL = a", "COUNT(*) IS NOT NULL", "MAX(Price) <> NULL",
                               "SUM(Qty) = NULL OR b IS NULL", "NOT (MIN(b) IS NULL)", "a + NULL IS NULL"}) {
        const std::string text = std::string("SELECT a, b, COUNT(*), MAX(Price), SUM(Qty), MIN(b) FROM T ") +
                                 "GROUP BY a, b HAVING " + having;
        TPrepared prepared = db_.Prepare(text);
        EXPECT_TRUE(prepared.ok()) << text << ": " << testing_support::ErrorText(prepared);
    }
    EXPECT_EQ(Outcome("SELECT a, b FROM T GROUP BY a, b HAVING a IS NULL AND b"),
              "Expected NULL, Boolean expression but instead found b in SELECT SQL statement @1:55");
    EXPECT_EQ(
        Outcome("SELECT a, b FROM T GROUP BY a, b HAVING (a IS NULL) + 1 = 2"),
        "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
        "Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found IS NULL in SELECT SQL "
        "statement @1:44");
}

// A NULL beside a typed operand makes a column of the type that operand pairs with, all NULL; an
// expression over NULLs alone has no type and is refused at preparation, naming the expression.
TEST_F(QueryBinderTest, NullOperandsInSelectItemsGiveTypedColumnsOrARefusal) {
    TPrepared prepared = db_.Prepare(
        "SELECT a + NULL, NULL - Price, b || NULL, CONCAT(NULL WITH Name), -(Qty * NULL), MOD(a, NULL), "
        "COALESCE(NULL, a + NULL) FROM T");
    ASSERT_TRUE(prepared.ok()) << testing_support::ErrorText(prepared);
    const std::pair<uint8_t, uint16_t> expected[] = {
        {kFieldTypeInteger, 4}, {kFieldTypeFloat, 8},   {kFieldTypeString, 21}, {kFieldTypeString, 41},
        {kFieldTypeInteger, 4}, {kFieldTypeInteger, 4}, {kFieldTypeInteger, 4},
    };
    const auto& fields = prepared.query().ResultFields;
    ASSERT_EQ(fields.size(), std::size(expected));
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i]->ResultType, expected[i].first) << fields[i]->SourceText;
        EXPECT_EQ(fields[i]->ResultSize, expected[i].second) << fields[i]->SourceText;
    }

    struct TCase {
        const char* text;
        const char* outcome;
    };
    const TCase cases[] = {
        {"SELECT NULL FROM T", "Invalid column expression in SELECT SQL statement @1:8"},
        {"SELECT -NULL FROM T",
         "Cannot determine the type of column expression -NULL in SELECT SQL statement @1:9"},
        {"SELECT a, NULL + NULL FROM T",
         "Cannot determine the type of column expression NULL + NULL in SELECT SQL statement @1:18"},
        {"SELECT UPPER(NULL) AS U FROM T",
         "Cannot determine the type of column expression UPPER(NULL) in SELECT SQL statement @1:8"},
        {"SELECT ABS(-NULL) FROM T",
         "Cannot determine the type of column expression ABS(-NULL) in SELECT SQL statement @1:8"},
        {"SELECT CASE WHEN a > 1 THEN -NULL END FROM T",
         "Cannot determine the type of column expression CASE WHEN a > 1 THEN -NULL END in SELECT SQL "
         "statement @1:8"},
        {"SELECT a FROM T UNION SELECT -NULL FROM U",
         "Cannot determine the type of column expression -NULL in SELECT SQL statement @1:31"},
        {"INSERT INTO U (a) SELECT NULL * NULL FROM T",
         "Cannot determine the type of column expression NULL * NULL in SELECT SQL statement @1:33"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

TEST_F(QueryBinderTest, GroupByOrderByAndDistinctChecks) {
    struct TCase {
        const char* text;
        const char* outcome;
    };
    const TCase cases[] = {
        {"SELECT b, Pic FROM V GROUP BY Pic",
         "Invalid GROUP BY BLOB column name in SELECT SQL statement @1:31"},
        {"SELECT b, Pic FROM V GROUP BY 1, 2",
         "Invalid GROUP BY BLOB column number in SELECT SQL statement @1:34"},
        {"SELECT b FROM V GROUP BY 0",
         "Expected column number but instead found 0 in SELECT SQL statement @1:26"},
        {"SELECT b FROM V GROUP BY Notes",
         "Expected column name but instead found Notes in SELECT SQL statement @1:26"},
        {"SELECT DISTINCT b, Notes FROM V", "Invalid DISTINCT BLOB column in SELECT SQL statement @1:20"},
        {"SELECT DISTINCT b FROM V ORDER BY V.b DESC", "SELECT DISTINCT items(b) from(V) order(V.b DESC=1)"},
        {"SELECT b FROM V ORDER BY U.b",
         "Expected column name but instead found U.b in SELECT SQL statement @1:26"},
        {"SELECT b FROM V ORDER BY 'b'",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'b' in "
         "SELECT SQL statement @1:26"},
        {"SELECT b FROM V ORDER BY b + 1",
         "Expected end of statement but instead found + in SELECT SQL statement @1:28"},
        {"SELECT b FROM V ORDER BY UPPER(b)",
         "Expected column name, or constant value but instead found UPPER in SELECT SQL statement @1:26"},
        {"SELECT b FROM V ORDER BY 1.5",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 1.5 in "
         "SELECT SQL statement @1:26"},
        {"SELECT a, SUM(Qty) FROM T GROUP BY a ORDER BY Qty",
         "Expected column name but instead found Qty in SELECT SQL statement @1:47"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

TEST_F(QueryBinderTest, MoreThan1024ColumnsFailAtThe1025th) {
    // Named apart: the same name 1024 times would cost the numbering of every duplicate.
    std::string text = "SELECT a c0";
    for (int i = 1; i < 1024; ++i) text += ",a c" + std::to_string(i);
    EXPECT_TRUE(db_.Prepare(text + " FROM T").ok());
    const int32_t column = static_cast<int32_t>(text.size()) + 2;
    EXPECT_EQ(
        Outcome(text + ",a FROM T"),
        "Maximum number of columns (1024) exceeded in SELECT SQL statement @1:" + std::to_string(column));
    // The same limit counts the fields a star expands to: 171 stars of six fields are 1026 columns.
    std::string stars = "SELECT *";
    for (int i = 1; i < 171; ++i) stars += ",*";
    EXPECT_EQ(Outcome(stars + " FROM T"),
              "Maximum number of columns (1024) exceeded in SELECT SQL statement @1:" +
                  std::to_string(stars.size()));
}

TEST_F(QueryBinderTest, SourceTablesOpenReadOnlyUnlessTheQueryChangesDataOrAsksForALiveResult) {
    TPrepared canned = db_.Prepare("SELECT a FROM T, U", false, 1, 1, false);
    ASSERT_TRUE(canned.ok());
    for (const auto& table : canned.query().SourceTables) {
        EXPECT_TRUE(table->Cursor->Options().ReadOnly);
        EXPECT_TRUE(table->Cursor->Options().QuerySource);
        EXPECT_EQ(table->JoinOrder, table->TableNumber);
    }
    TPrepared live = db_.Prepare("SELECT a FROM T", false, 1, 1, true);
    EXPECT_FALSE(live.query().SourceTables[0]->Cursor->Options().ReadOnly);
    TPrepared insert = db_.Prepare("INSERT INTO T (a) SELECT a FROM U");
    ASSERT_TRUE(insert.ok());
    EXPECT_FALSE(insert.query().SourceTables[0]->Cursor->Options().ReadOnly);
    // The SELECT of an INSERT is live-requested, so its tables open for writing too.
    EXPECT_FALSE(insert.query().SubQueries[0]->SourceTables[0]->Cursor->Options().ReadOnly);
    TPrepared exclusive = db_.Prepare("DELETE FROM T2 EXCLUSIVE");
    ASSERT_TRUE(exclusive.ok());
    EXPECT_TRUE(exclusive.query().SourceTables[0]->Cursor->Options().Exclusive);
    // A table that does not exist is the cursor's error.
    TPrepared missing = db_.Prepare("SELECT a FROM Nowhere");
    EXPECT_EQ(missing.code, kErrFileNotFound);
}

TEST_F(QueryBinderTest, InsertTargetsAndValues) {
    db_.CreateSqlTable("D",
                       {{"ID", kFieldTypeInteger}, {"Day", kFieldTypeDate}, {"At", kFieldTypeTimestamp}});
    // The "*" field becomes every field of the target, at the star's place and position.
    TPrepared all = db_.Prepare("INSERT INTO D VALUES (1, '2024-01-31', '2024-01-31 10:15:00')");
    ASSERT_TRUE(all.ok()) << all.message;
    const TDataQuery& query = all.query();
    ASSERT_EQ(query.UpdateFields.size(), 3u);
    const TUpdateField& day = *query.UpdateFields[1];
    EXPECT_EQ(day.ColumnName, "Day");
    EXPECT_EQ(day.FieldNumber, 2);
    EXPECT_EQ(day.Type, kFieldTypeDate);
    EXPECT_EQ(day.Column->Column, 15);
    // Date and timestamp texts were read as values of their columns' types.
    EXPECT_EQ(query.UpdateValues[1]->Value->Type, kFieldTypeDate);
    EXPECT_EQ(query.UpdateValues[2]->Value->Type, kFieldTypeTimestamp);
    EXPECT_EQ(Outcome("INSERT INTO D (Day) VALUES ('2024-13-45')"),
              "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-13-45' in INSERT "
              "SQL statement "
              "@1:29");
    // Parameters stay untyped until they are bound.
    EXPECT_TRUE(db_.Prepare("INSERT INTO D (Day, At) VALUES (?, ?)").ok());
    EXPECT_EQ(Outcome("INSERT INTO D (Nope) VALUES (1)"),
              "Expected column name but instead found Nope in INSERT SQL statement @1:16");
    EXPECT_EQ(Outcome("INSERT INTO D x (U.a) VALUES (1)"),
              "Expected column name but instead found U.a in INSERT SQL statement @1:18");
}

TEST_F(QueryBinderTest, InsertSelectValuesReadTheSelectsResultColumns) {
    TPrepared prepared = db_.Prepare("INSERT INTO T (Name, Qty) SELECT b || x, SUM(z) FROM U GROUP BY 1");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    const TDataQuery& select = *query.SubQueries[0];
    ASSERT_EQ(query.UpdateValues.size(), 2u);
    const TExpToken& first = *query.UpdateValues[0]->Value;
    EXPECT_EQ(query.UpdateValues[0]->SourceText, "b || x");
    EXPECT_EQ(first.TokenClass, kTokenColumn);
    EXPECT_EQ(first.Query, &select);
    EXPECT_EQ(first.ColumnName, "Expression");
    EXPECT_EQ(first.FieldNumber, 1);
    EXPECT_EQ(first.Type, kFieldTypeString);
    EXPECT_EQ(first.Size, 61);
    const TExpToken& second = *query.UpdateValues[1]->Value;
    EXPECT_EQ(second.ColumnName, "Sum Of z");
    EXPECT_EQ(second.FieldNumber, 2);
    EXPECT_EQ(second.Type, kFieldTypeLargeInt);  // SUM over integers
    // Types are compared with the target columns.
    EXPECT_EQ(Outcome("INSERT INTO T (a) SELECT x FROM U"),
              "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
              "expression "
              "but instead found x in SELECT SQL statement @1:26");
}

TEST_F(QueryBinderTest, UpdateValuesBindInTheSourceTables) {
    TPrepared prepared = db_.Prepare("UPDATE T SET Qty = U.z + a, Name = x FROM T, U WHERE T.a = U.a");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    const TExpToken& sum = *query.UpdateValues[0]->Value;
    EXPECT_EQ(static_cast<const TSourceTable*>(sum.FirstOperand()->Source)->CorrelationName, "U");
    EXPECT_EQ(static_cast<const TSourceTable*>(sum.SecondOperand()->Source)->CorrelationName, "T");
    EXPECT_EQ(query.UpdateFields[1]->FieldNumber, 4);
    EXPECT_EQ(Outcome("UPDATE T SET Qty = Price FROM T WHERE Qty = 1"),
              "UPDATE from(T) set(Qty) values(Price) where");
    EXPECT_EQ(Outcome("UPDATE T SET Qty = Name"),
              "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
              "expression "
              "but instead found Name in UPDATE SQL statement @1:20");
    EXPECT_EQ(Outcome("UPDATE V SET Notes = NULL, Pic = NULL"),
              "UPDATE from(V) set(Notes, Pic) values(NULL, NULL)");
    EXPECT_TRUE(db_.Prepare("UPDATE V SET Notes = NULL").query().HasBlobColumns);
}

TEST_F(QueryBinderTest, AutoIncFunctionsNameTablesOfTheirOwn) {
    TPrepared prepared = db_.Prepare("SELECT LASTAUTOINC('U'), IDENT_CURRENT('T2') FROM T");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    ASSERT_EQ(query.FunctionTables.size(), 2u);
    EXPECT_EQ(query.FunctionTables[0]->Name, "U");
    EXPECT_EQ(query.FunctionTables[1]->Name, "T2");
    EXPECT_EQ(query.ResultFields[0]->Expression->Source, query.FunctionTables[0].get());
}

}  // namespace
}  // namespace korvel
