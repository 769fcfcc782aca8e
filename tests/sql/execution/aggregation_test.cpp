// Aggregates and grouping executed end to end over small tables whose rows are chosen to show each
// rule: COUNT never NULL, NULLs skipped by the other aggregates, AVG truncating integers, STDDEV of
// one value and of equal floats, MIN and MAX of strings on the table's locale, running sums across
// groups, expressions over aggregates, HAVING, TOP and the row limit; the result columns' types and
// hidden columns; and MIN, MAX and COUNT(*) read from an index or the record count giving what the
// walk over every row gives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/restructure/table_copy.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/value_text.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace {

using namespace korvel;

// One row of Sales; a missing value is NULL.
struct TSale {
    int32_t id;
    std::string store;
    std::optional<int32_t> amount;
    std::optional<double> price;
    std::optional<std::string> name;
    std::optional<int16_t> qty;
};

// Sales (ID, Store, Amount, Price, Name, Qty smallint) on the en-US locale with the rows below, and
// Empty with the same columns and no rows.
class TAggregationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
        for (const char* name : {"Sales", "Empty"}) {
            TCreateTableParams params;
            params.LocaleId = 0x0409;
            params.Fields = {
                FieldDef(1, "ID", kFieldTypeInteger),      FieldDef(2, "Store", kFieldTypeString, 10),
                FieldDef(3, "Amount", kFieldTypeInteger),  FieldDef(4, "Price", kFieldTypeFloat),
                FieldDef(5, "Name", kFieldTypeString, 20), FieldDef(6, "Qty", kFieldTypeSmallInt)};
            params.Indexes[0] = IndexDef("", {1});
            TDataCursor creator(db_.Database());
            creator.SetTableName(name);
            creator.Options().Exclusive = true;
            creator.CreateTable(params);
        }
        const TSale sales[] = {
            {1, "S1", 1, 0.1, "apple", 1},
            {2, "S1", 2, 0.1, "Banana", 2},
            {3, "S2", std::nullopt, 0.1, std::nullopt, std::nullopt},
            {4, "S3", -5, std::nullopt, "cherry", 3},
            {5, "S3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        };
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Sales");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        uint8_t value[8];
        for (const TSale& sale : sales) {
            cursor->InitNewRecord(record.data());
            PutI32(value, sale.id);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            cursor->Fields().PutField(2, record.data(), false, false, sale.store.c_str());
            PutI32(value, sale.amount.value_or(0));
            cursor->Fields().PutField(3, record.data(), false, false, sale.amount ? value : nullptr);
            PutF64(value, sale.price.value_or(0));
            cursor->Fields().PutField(4, record.data(), false, false, sale.price ? value : nullptr);
            cursor->Fields().PutField(5, record.data(), false, false,
                                      sale.name ? sale.name->c_str() : nullptr);
            PutI16(value, sale.qty.value_or(0));
            cursor->Fields().PutField(6, record.data(), false, false, sale.qty ? value : nullptr);
            cursor->InsertRecord(record.data());
        }
    }

    std::unique_ptr<TQueryStatement> Prepare(std::string_view text, int32_t maxRows = -1) {
        TPrepared prepared = db_.Prepare(text, false, 1, 1, false, maxRows);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        return std::move(prepared.statement);
    }

    TSqlDatabase db_;
};

// The visible columns of every result row; the hidden columns of AVG and STDDEV come after them.
std::vector<std::string> VisibleRows(TQueryStatement& statement, TDataCursor& result) {
    int32_t visible = 0;
    for (const auto& field : statement.Query().ResultFields) visible += field->Hidden ? 0 : 1;
    std::vector<std::string> rows;
    std::vector<uint8_t> record = result.CreateRecordBuffer();
    result.Navigation().GotoFirst();
    while (result.Navigation().GetNextRecord(record.data()) == 0) {
        std::string line;
        for (int32_t n = 1; n <= visible; ++n)
            line += (n > 1 ? "\t" : "") + FieldText(result, n, record.data());
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> Execute(TQueryStatement& statement) {
    TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
    EXPECT_NE(result, nullptr);
    return result != nullptr ? VisibleRows(statement, *result) : std::vector<std::string>{};
}

TEST_F(TAggregationTest, AggregatesFollowTheirRules) {
    struct TCase {
        const char* text;
        std::vector<std::string> rows;
        int32_t maxRows = -1;
    };
    const TCase cases[] = {
        // One row also over nothing: COUNT 0, every other aggregate NULL.
        {"SELECT COUNT(*), COUNT(Amount), SUM(Amount), MIN(Name), AVG(Price), STDDEV(Price) FROM Empty",
         {"0\t0\t\\N\t\\N\t\\N\t\\N"}},
        // The same when a condition tested row by row rejects every row, or the row limit is 0.
        {"SELECT COUNT(*), SUM(Amount) FROM Sales WHERE Amount * 2 > 100", {"0\t\\N"}},
        {"SELECT COUNT(*), MIN(Amount) FROM Sales", {"0\t\\N"}, 0},
        {"SELECT COUNT(*) FROM Sales", {"0"}, 0},
        {"SELECT COUNT(*) FROM Sales", {"3"}, 3},
        {"SELECT COUNT(*) FROM Sales WHERE Amount * 2 > 100", {"0"}},
        {"SELECT COUNT(*) FROM Sales WHERE Store = 'S3'", {"2"}},
        // Only NULLs, in one row and in several: COUNT 0, the others NULL.
        {"SELECT COUNT(Amount), SUM(Amount), AVG(Amount), MIN(Amount), MAX(Price), STDDEV(Price) FROM Sales "
         "WHERE ID = 5",
         {"0\t\\N\t\\N\t\\N\t\\N\t\\N"}},
        {"SELECT COUNT(Amount), SUM(Amount), AVG(Amount), MIN(Amount), STDDEV(Amount) FROM Sales "
         "WHERE ID IN (3, 5)",
         {"0\t\\N\t\\N\t\\N\t\\N"}},
        // AVG of the integers 1 and 2 truncates.
        {"SELECT AVG(Amount), SUM(Amount), COUNT(Amount) FROM Sales WHERE Store = 'S1'", {"1\t3\t2"}},
        // STDDEV of one value is 0; of equal floats 0, not the root of a rounding error below zero.
        {"SELECT STDDEV(Amount) FROM Sales WHERE ID = 4", {"0"}},
        {"SELECT STDDEV(Price) FROM Sales", {"0"}},
        {"SELECT STDDEV(Amount) FROM Sales WHERE Store = 'S1'", {FloatToSQLText(std::sqrt(0.5))}},
        // NULLs are skipped: MIN and MAX of NULL and -5 are -5.
        {"SELECT MIN(Amount), MAX(Amount) FROM Sales WHERE Store = 'S3'", {"-5\t-5"}},
        // Strings compare on the locale, where "apple" comes before "Banana".
        {"SELECT MIN(Name), MAX(Name) FROM Sales WHERE Store = 'S1'", {"apple\tBanana"}},
        // Aggregates over expressions.
        {"SELECT SUM(Amount + 1), COUNT(Amount * 1), MAX(Qty * 2) FROM Sales", {"1\t3\t6"}},
        {"SELECT COUNT(*) * 2 AS Twice, MAX(Amount) - MIN(Amount) AS Spread FROM Sales", {"10\t7"}},
        // Groups: a group of one NULL counts 0.
        {"SELECT Store, COUNT(Amount), COUNT(*) FROM Sales GROUP BY Store",
         {"S1\t2\t2", "S2\t0\t1", "S3\t1\t2"}},
        {"SELECT DISTINCT Store, COUNT(*) FROM Sales GROUP BY 1", {"S1\t2", "S2\t1", "S3\t2"}},
        // A running sum goes across the groups in the result's order; a NULL group shows the total.
        {"SELECT Store, RUNSUM(Amount) FROM Sales GROUP BY Store", {"S1\t3", "S2\t3", "S3\t-2"}},
        {"SELECT Store, RUNSUM(Amount) FROM Sales GROUP BY Store ORDER BY Store DESC",
         {"S3\t-5", "S2\t-5", "S1\t-2"}},
        // Expressions over aggregates, from hidden aggregate columns.
        {"SELECT Store, SUM(Amount) * 2 AS Twice, AVG(Qty) + 1 AS Next FROM Sales GROUP BY Store",
         {"S1\t6\t2", "S2\t\\N\t\\N", "S3\t-10\t4"}},
        // HAVING after the groups are complete, on aggregates and on grouping columns.
        {"SELECT Store, COUNT(*) FROM Sales GROUP BY Store HAVING COUNT(*) > 1", {"S1\t2", "S3\t2"}},
        {"SELECT Store, SUM(Amount) AS Total FROM Sales GROUP BY 1 HAVING SUM(Amount) < 0 OR Store = 'S2'",
         {"S2\t\\N", "S3\t-5"}},
        {"SELECT Store, AVG(Amount) FROM Sales GROUP BY Store HAVING AVG(Amount) = 1", {"S1\t1"}},
        // TOP keeps the first groups in grouping-column order; the row limit counts candidates.
        {"SELECT Store, COUNT(*) FROM Sales GROUP BY Store TOP 2", {"S1\t2", "S2\t1"}},
        {"SELECT Store, COUNT(*) FROM Sales GROUP BY Store ORDER BY 2 DESC, 1 TOP 1", {"S1\t2"}},
        {"SELECT Store, COUNT(*) FROM Sales GROUP BY Store", {"S1\t2", "S2\t1"}, 3},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text, c.maxRows);
        ASSERT_NE(statement, nullptr);
        EXPECT_EQ(Execute(*statement), c.rows) << c.text << " max " << c.maxRows;
        EXPECT_EQ(statement->RowsAffected(), static_cast<int32_t>(c.rows.size())) << c.text;
        // A second execution starts again from an empty result.
        EXPECT_EQ(Execute(*statement), c.rows) << c.text << " again";
    }
}

// BCD sums, averages and running totals are kept as currency and stored with the column's scale.
TEST_F(TAggregationTest, BcdAggregatesAddAsCurrency) {
    TCreateTableParams params;
    TFieldDescriptorBlock cost = FieldDef(3, "Cost", kFieldTypeBcd);
    cost.SetDecimals(2);
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "Store", kFieldTypeString, 10), cost};
    {
        TDataCursor creator(db_.Database());
        creator.SetTableName("Costs");
        creator.Options().Exclusive = true;
        creator.CreateTable(params);
    }
    const std::optional<TCurrency> costs[] = {12500, 25000, std::nullopt, 1000, 500};
    const char* const stores[] = {"S1", "S1", "S2", "S3", "S3"};
    {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Costs");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t i = 0; i < 5; ++i) {
            cursor->InitNewRecord(record.data());
            uint8_t id[4];
            PutI32(id, i + 1);
            cursor->Fields().PutField(1, record.data(), false, false, id);
            cursor->Fields().PutField(2, record.data(), false, false, stores[i]);
            TBcd bcd;
            CurrencyToBcd(2, bcd, costs[i].value_or(0));
            cursor->Fields().PutField(3, record.data(), false, false, costs[i] ? bcd.bytes.data() : nullptr);
            cursor->InsertRecord(record.data());
        }
    }
    // The rows with BCD columns as currency texts.
    auto rows = [](TQueryStatement& statement) {
        TDataCursor& result = *statement.Execute(0, nullptr, nullptr, false);
        std::vector<std::string> lines;
        std::vector<uint8_t> record = result.CreateRecordBuffer();
        result.Navigation().GotoFirst();
        while (result.Navigation().GetNextRecord(record.data()) == 0) {
            std::string line;
            for (int32_t n = 1; n <= static_cast<int32_t>(statement.Query().ResultFields.size()); ++n) {
                if (n > 1) line += "\t";
                const TFieldDescriptorBlock& field = result.Fields().GetCursorFieldDef(n);
                bool isNull = false;
                TBcd bcd;
                if (field.Type() != kFieldTypeBcd) {
                    line += FieldText(result, n, record.data());
                } else if (result.Fields().GetField(n, record.data(), isNull, bcd.bytes.data()); isNull) {
                    line += "\\N";
                } else {
                    line += CurrencyToSQLText(BcdToCurrency(bcd)) + "/" + std::to_string(bcd.Places());
                }
            }
            lines.push_back(line);
        }
        return lines;
    };
    auto money = [](TCurrency value) { return CurrencyToSQLText(value) + "/2"; };
    std::unique_ptr<TQueryStatement> totals =
        Prepare("SELECT SUM(Cost), AVG(Cost), MIN(Cost), MAX(Cost), COUNT(Cost) FROM Costs");
    ASSERT_NE(totals, nullptr);
    // 3.90 over 4 is 0.975, which two places store as 0.98.
    EXPECT_EQ(rows(*totals), (std::vector<std::string>{money(39000) + "\t" + money(9800) + "\t" + money(500) +
                                                       "\t" + money(25000) + "\t4"}));
    std::unique_ptr<TQueryStatement> running =
        Prepare("SELECT Store, RUNSUM(Cost), AVG(Cost) FROM Costs GROUP BY Store");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(rows(*running), (std::vector<std::string>{"S1\t" + money(37500) + "\t" + money(18800),
                                                        "S2\t" + money(37500) + "\t\\N",
                                                        "S3\t" + money(39000) + "\t" + money(800)}));
}

// A sum that leaves the range of its column's type stops the statement with 11950 instead of wrapping
// round to a value of the other sign: largeint and BCD sums, grouped or not, and a running sum.
TEST_F(TAggregationTest, SumsBeyondTheirTypeAreRefusedNotWrapped) {
    for (const char* text : {
             "CREATE TABLE Big (ID INTEGER, G VARCHAR(2), L LARGEINT, C DECIMAL(20, 2), PRIMARY KEY (ID))",
             "INSERT INTO Big VALUES (1, 'a', 9223372036854775807, 900000000000000)",
             "INSERT INTO Big VALUES (2, 'a', 1, 900000000000000)",
             "INSERT INTO Big VALUES (3, 'b', 9223372036854775807, 1)",
         }) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }
    const struct {
        const char* text;
        const char* column;
    } refused[] = {
        {"SELECT SUM(L) FROM Big", "Sum Of L"},
        {"SELECT G, SUM(L) FROM Big GROUP BY G", "Sum Of L"},
        {"SELECT AVG(L) FROM Big WHERE G = 'a'", "Average Of L"},
        {"SELECT SUM(C) FROM Big", "Sum Of C"},
        {"SELECT G, RUNSUM(L) FROM Big WHERE ID > 1 GROUP BY G", "Running Sum Of L"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text);
        ASSERT_NE(statement, nullptr);
        try {
            Execute(*statement);
            ADD_FAILURE() << "the sum wrapped";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrSqlExecute);
            EXPECT_NE(std::string(error.what()).find(c.column), std::string::npos) << error.what();
        }
    }
    // Sums up to the edge of the type are kept.
    std::unique_ptr<TQueryStatement> edge = Prepare("SELECT G, SUM(L) FROM Big WHERE ID <> 2 GROUP BY G");
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(Execute(*edge), (std::vector<std::string>{"a\t9223372036854775807", "b\t9223372036854775807"}));
}

TEST_F(TAggregationTest, ResultColumnsTakeTheAggregateTypesAndHiddenColumns) {
    std::unique_ptr<TQueryStatement> statement = Prepare(
        "SELECT AVG(Amount), SUM(Qty), AVG(Qty), COUNT(Name), MIN(Name), STDDEV(Amount), RUNSUM(Qty) "
        "FROM Sales");
    ASSERT_NE(statement, nullptr);
    TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    std::vector<std::string> columns;
    for (int32_t n = 1; n <= result->GetCursorFieldCount(); ++n) {
        const TFieldDescriptorBlock& field = result->Fields().GetCursorFieldDef(n);
        columns.push_back(field.Name() + ":" + std::to_string(field.Type()));
        EXPECT_EQ(field.Hidden(), n > 7) << field.Name();
    }
    const std::string largeint = std::to_string(kFieldTypeLargeInt);
    const std::string integer = std::to_string(kFieldTypeInteger);
    const std::string text = std::to_string(kFieldTypeString);
    const std::string floating = std::to_string(kFieldTypeFloat);
    EXPECT_EQ(columns, (std::vector<std::string>{
                           "Average Of Amount:" + largeint, "Sum Of Qty:" + integer,
                           "Average Of Qty:" + integer, "Count Of Name:" + integer, "Min Of Name:" + text,
                           "StdDev Of Amount:" + floating, "Running Sum Of Qty:" + integer,
                           "Sys__Avg__Count8:" + integer, "Sys__Avg__Count9:" + integer,
                           "Sys__StdDev__Count10:" + integer, "Sys__StdDev__Sum11:" + floating}));
    // Amounts 1, 2 and -5; Qty 1, 2 and 3.
    EXPECT_EQ(VisibleRows(*statement, *result),
              (std::vector<std::string>{"0\t6\t2\t3\tapple\t" +
                                        FloatToSQLText(std::sqrt((30.0 - 4.0 / 3) / 2)) + "\t6"}));

    // A copy of the result is a table of the visible columns alone.
    CopyTableTo(*result, db_.Folder().Path(), "Averages", true);
    std::unique_ptr<TDataCursor> copy = db_.OpenCursor("Averages");
    std::vector<std::string> copied;
    for (int32_t n = 1; n <= copy->GetFieldCount(); ++n)
        copied.push_back(copy->Fields().GetCursorFieldDef(n).Name());
    std::vector<std::string> visible;
    for (size_t n = 0; n < 7; ++n) visible.push_back(columns[n].substr(0, columns[n].find(':')));
    EXPECT_EQ(copied, visible);
    EXPECT_EQ(copy->Navigation().GetRecordCount(), 1);
}

TEST_F(TAggregationTest, HavingWithoutGroupByIsRefusedAtTheHavingExpression) {
    TPrepared prepared = db_.Prepare("SELECT COUNT(*) FROM Sales HAVING COUNT(*) > 1");
    EXPECT_FALSE(prepared.ok());
    EXPECT_NE(prepared.message.find("A GROUP BY clause must exist in order to use the HAVING clause"),
              std::string::npos)
        << prepared.message;
    EXPECT_EQ(prepared.line, 1);
    EXPECT_GT(prepared.column, 27);
}

TEST_F(TAggregationTest, PlanDescribesTheGrouping) {
    struct TCase {
        const char* text;
        std::string part;
    };
    const std::string crlf = "\r\n";
    const TCase cases[] = {
        {"SELECT COUNT(*), SUM(Amount) FROM Sales", "Result set will be canned" + crlf + crlf +
                                                        "Result set will consist of one grouped row" + crlf +
                                                        crlf + std::string(80, '=')},
        {"SELECT Store, COUNT(*) AS N FROM Sales GROUP BY Store HAVING COUNT(*) > 1",
         "Result set will consist of one or more grouped rows" + crlf + crlf +
             "Result set will be grouped by the following column(s) using a temporary index:" + crlf + crlf +
             "Store" + crlf + crlf + "The expression:" + crlf + crlf + "COUNT(*) > 1" + crlf + crlf +
             "will be applied to each grouped row in the result set after the result set is " + crlf +
             "generated" + crlf + crlf +
             "Result set will be ordered by the temporary index created for the grouping" + crlf + crlf},
        // The shortcut reads the count under the driver's filters, also of a condition no index answers.
        {"SELECT COUNT(*) FROM Sales WHERE Amount * 2 > 1",
         "is UN-OPTIMIZED, covers 5 rows or index keys, costs"},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text);
        ASSERT_NE(statement, nullptr);
        std::string plan;
        statement->Execute(0, nullptr, nullptr, true, &plan);
        EXPECT_NE(plan.find(c.part), std::string::npos) << c.text << "\n" << plan;
    }
}

void AbortAtOnce(void*, int32_t, bool& abort) { abort = true; }

TEST_F(TAggregationTest, AnAbortedAggregateRowIsNotInserted) {
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT COUNT(*), SUM(Amount) FROM Sales");
    ASSERT_NE(statement, nullptr);
    statement->SetAbortProgressHandler(nullptr, &AbortAtOnce);
    EXPECT_TRUE(Execute(*statement).empty());
    EXPECT_TRUE(statement->Aborted());
    EXPECT_EQ(statement->RowsAffected(), 0);
}

// Stops at the first report after the third of the five rows (progress in steps of 50 percent).
TEST_F(TAggregationTest, AnAbortedGroupingKeepsItsGroupsUnfinished) {
    db_.Session().SetProgressSteps(2);
    std::unique_ptr<TQueryStatement> statement =
        Prepare("SELECT Store, AVG(Amount) FROM Sales GROUP BY Store HAVING AVG(Amount) > 100 TOP 1");
    ASSERT_NE(statement, nullptr);
    statement->SetAbortProgressHandler(nullptr, &AbortAtOnce);
    // The AVG of S1 still holds its sum; neither HAVING nor TOP has removed a group.
    EXPECT_EQ(Execute(*statement), (std::vector<std::string>{"S1\t3", "S2\t\\N"}));
    EXPECT_TRUE(statement->Aborted());
}

// Nums and Plain hold the same random rows (ID, A, B, C, D); Nums has indexes leading with A, B
// (case-sensitive), C (descending) and D, which is NULL in every row; Plain has none.
class TAggregateShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
        for (const char* name : {"Nums", "Plain"}) {
            const bool indexed = std::string(name) == "Nums";
            TCreateTableParams params;
            params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "A", kFieldTypeInteger),
                             FieldDef(3, "B", kFieldTypeString, 10), FieldDef(4, "C", kFieldTypeFloat),
                             FieldDef(5, "D", kFieldTypeInteger)};
            params.Indexes[0] = IndexDef("", {1});
            if (indexed) {
                params.Indexes[1] = IndexDef("ByA", {2, 1});
                params.Indexes[2] = IndexDef("ByB", {3}, false);
                params.Indexes[3] = IndexDef("ByC", {4}, false);
                params.Indexes[3].SetFieldDescending(1, true);
                params.Indexes[3].SetDescending(true);
                params.Indexes[4] = IndexDef("ByD", {5}, false);
                params.SecondaryIndexCount = 4;
            }
            TDataCursor creator(db_.Database());
            creator.SetTableName(name);
            creator.Options().Exclusive = true;
            creator.CreateTable(params);
        }
    }

    void Fill(uint32_t seed, int32_t rows) {
        std::mt19937 random(seed);
        auto pick = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        const char* const words[] = {"apple", "Apple", "berry", "Fig", "kiwi", "lime", "Zest", "zoo"};
        std::unique_ptr<TDataCursor> nums = db_.OpenCursor("Nums");
        std::unique_ptr<TDataCursor> plain = db_.OpenCursor("Plain");
        std::vector<uint8_t> record = nums->CreateRecordBuffer();
        uint8_t value[8];
        for (int32_t id = 1; id <= rows; ++id) {
            nums->InitNewRecord(record.data());
            PutI32(value, id);
            nums->Fields().PutField(1, record.data(), false, false, value);
            PutI32(value, pick(-50, 50));
            nums->Fields().PutField(2, record.data(), false, false, pick(1, 10) == 1 ? nullptr : value);
            nums->Fields().PutField(3, record.data(), false, false,
                                    pick(1, 10) == 1 ? nullptr : words[pick(0, 7)]);
            PutF64(value, pick(-40, 40) * 0.25);
            nums->Fields().PutField(4, record.data(), false, false, pick(1, 10) == 1 ? nullptr : value);
            std::vector<uint8_t> copy = record;
            nums->InsertRecord(record.data());
            plain->InsertRecord(copy.data());
        }
    }

    TSqlDatabase db_;
};

TEST_F(TAggregateShortcutTest, IndexEndsAndRecordCountGiveWhatTheWalkGives) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    Fill(seed, Scaled(400));
    const char* const aggregates[] = {"MIN(A)", "MAX(A)", "MIN(B)", "MAX(B)",  "MIN(C)",
                                      "MAX(C)", "MIN(D)", "MAX(D)", "COUNT(*)"};
    // Conditions an index answers, one it does not, and one that leaves no row.
    const char* const conditions[] = {"", " WHERE A > 10", " WHERE B >= 'b'", " WHERE A * 2 > C",
                                      " WHERE ID < 0"};
    for (const char* aggregate : aggregates) {
        for (const char* condition : conditions) {
            const std::string tail = std::string(aggregate) + " FROM ";
            TPrepared indexed = db_.Prepare("SELECT " + tail + "Nums" + condition);
            TPrepared walked = db_.Prepare("SELECT " + tail + "Plain" + condition);
            ASSERT_TRUE(indexed.ok() && walked.ok()) << ErrorText(indexed) << ErrorText(walked);
            const bool countStar = std::string(aggregate) == "COUNT(*)";
            EXPECT_TRUE(indexed.query().AggregateShortcut) << aggregate << condition;
            EXPECT_EQ(walked.query().AggregateShortcut, countStar) << aggregate << condition;
            const std::vector<std::string> expected = Execute(*walked.statement);
            ASSERT_EQ(expected.size(), 1u);
            EXPECT_EQ(Execute(*indexed.statement), expected) << aggregate << condition;
        }
    }
    // A column NULL in every row gives one row with NULL.
    TPrepared nullOnly = db_.Prepare("SELECT MIN(D) FROM Nums");
    EXPECT_EQ(Execute(*nullOnly.statement), std::vector<std::string>{"\\N"});
}

TEST_F(TAggregateShortcutTest, OtherQueriesWalkTheRows) {
    Fill(1, 20);
    struct TCase {
        const char* text;
        bool shortcut;
    };
    const TCase cases[] = {
        {"SELECT MIN(A) FROM Nums", true},        {"SELECT MIN(A), MAX(A) FROM Nums", false},
        {"SELECT MIN(A + 1) FROM Nums", false},   {"SELECT SUM(A) FROM Nums", false},
        {"SELECT COUNT(A) FROM Nums", false},     {"SELECT MIN(ID) FROM Nums", true},
        {"SELECT COUNT(*) * 2 FROM Nums", false},
    };
    for (const TCase& c : cases) {
        TPrepared prepared = db_.Prepare(c.text);
        ASSERT_TRUE(prepared.ok()) << c.text << ErrorText(prepared);
        EXPECT_EQ(prepared.query().AggregateShortcut, c.shortcut) << c.text;
    }
}

}  // namespace
}  // namespace testing_support
