// Joined SELECTs end to end over a small order fixture: the rows each join kind gives (NULL-extended
// LEFT rows, conditions in ON against WHERE, turned-round comparisons, two joins on one table, RIGHT
// joins, per-row own conditions, comparisons in WHERE), the join errors with their texts, the plan of
// the join ordering with and without NOJOINOPTIMIZE, parameters across executions, progress by driver
// rows, and the join tree of a DELETE.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/expression_utilities.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/join/join_building.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/sql/string_parameter.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace join_execution_test {

using namespace korvel;

using TRow = std::vector<std::optional<std::string>>;

// O: orders (ID, C customer, P product); Cu: customers (ID, Name, Vip); Pr: products (ID, Name) with
// a primary index on ID. Order 5 names a customer that does not exist, order 6 none at all.
class TJoinExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.CreateSqlTable("O",
                           {{"ID", kFieldTypeInteger}, {"C", kFieldTypeInteger}, {"P", kFieldTypeInteger}});
        db_.CreateSqlTable(
            "Cu", {{"ID", kFieldTypeInteger}, {"Name", kFieldTypeString, 10}, {"Vip", kFieldTypeInteger}});
        db_.CreateSqlTable("Pr", {{"ID", kFieldTypeInteger}, {"Name", kFieldTypeString, 10}}, true);
        Insert("O", {{"1", "1", "10"},
                     {"2", "1", "11"},
                     {"3", "2", "10"},
                     {"4", "3", "12"},
                     {"5", "9", "10"},
                     {"6", std::nullopt, std::nullopt}});
        Insert("Cu", {{"1", "ann", "1"}, {"2", "bob", "0"}, {"3", "cid", "1"}});
        Insert("Pr", {{"10", "pen"}, {"11", "ink"}, {"12", "pad"}});
    }

    void Insert(std::string_view table, const std::vector<TRow>& rows) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (const TRow& row : rows) {
            cursor->InitNewRecord(record.data());
            for (size_t i = 0; i < row.size(); ++i) {
                if (!row[i]) continue;
                const int16_t number = static_cast<int16_t>(i + 1);
                uint8_t value[8];
                if (cursor->Fields().GetTableFieldDef(number).Type() == kFieldTypeString) {
                    cursor->Fields().PutField(number, record.data(), false, false, row[i]->c_str());
                } else {
                    PutI32(value, std::stoi(*row[i]));
                    cursor->Fields().PutField(number, record.data(), false, false, value);
                }
            }
            cursor->InsertRecord(record.data());
        }
    }

    std::unique_ptr<TQueryStatement> Prepare(std::string_view text) {
        TPrepared prepared = db_.Prepare(text);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        return std::move(prepared.statement);
    }

    static std::vector<std::string> Sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::vector<std::string> Rows(std::string_view text, std::string* plan = nullptr) {
        std::unique_ptr<TQueryStatement> statement = Prepare(text);
        if (!statement) return {};
        TDataCursor* result = statement->Execute(0, nullptr, nullptr, plan != nullptr, plan);
        return result != nullptr ? Sorted(ResultLines(*result)) : std::vector<std::string>{};
    }

    TSqlDatabase db_;
};

TEST_F(TJoinExecutionTest, RowsFollowTheJoinKindsAndWhereTheConditionsStand) {
    struct TCase {
        const char* text;
        std::vector<std::string> rows;  // sorted
    };
    const std::vector<std::string> leftRows = {"1\tann", "2\tann", "3\tbob", "4\tcid", "5\t\\N", "6\t\\N"};
    const std::vector<std::string> innerRows = {"1\tann", "2\tann", "3\tbob", "4\tcid"};
    const TCase cases[] = {
        // One row per order; without a customer its columns are NULL.
        {"SELECT O.ID, Cu.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID)", leftRows},
        {"SELECT O.ID, Cu.Name FROM O JOIN Cu ON (O.C = Cu.ID)", innerRows},
        {"SELECT O.ID, Cu.Name FROM O INNER JOIN Cu ON (Cu.ID = O.C)", innerRows},
        {"SELECT O.ID, Cu.Name FROM O, Cu WHERE O.C = Cu.ID", innerRows},
        {"SELECT O.ID, Cu.Name FROM Cu RIGHT OUTER JOIN O ON (Cu.ID = O.C)", leftRows},
        // In an INNER join the condition on one table removes rows; in a LEFT join it only narrows
        // which customer rows match.
        {"SELECT O.ID, Cu.Name FROM O JOIN Cu ON (O.C = Cu.ID AND Cu.Vip = 1)",
         {"1\tann", "2\tann", "4\tcid"}},
        {"SELECT O.ID, Cu.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID AND Cu.Vip = 1)",
         {"1\tann", "2\tann", "3\t\\N", "4\tcid", "5\t\\N", "6\t\\N"}},
        // A WHERE condition on the optional side removes the rows without a match.
        {"SELECT O.ID, Cu.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID) WHERE Cu.Vip = 1",
         {"1\tann", "2\tann", "4\tcid"}},
        {"SELECT O.ID, Cu.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID) WHERE Cu.Name IS NULL",
         {"5\t\\N", "6\t\\N"}},
        // Two joins on one outer table.
        {"SELECT O.ID, Cu.Name, Pr.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID) "
         "LEFT OUTER JOIN Pr ON (O.P = Pr.ID)",
         {"1\tann\tpen", "2\tann\tink", "3\tbob\tpen", "4\tcid\tpad", "5\t\\N\tpen", "6\t\\N\t\\N"}},
        // ... with several matches each: every combination.
        {"SELECT Cu.Name, A.ID, B.ID FROM Cu JOIN O A ON (Cu.ID = A.C) JOIN O B ON (Cu.ID = B.C)",
         {"ann\t1\t1", "ann\t1\t2", "ann\t2\t1", "ann\t2\t2", "bob\t3\t3", "cid\t4\t4"}},
        // A part that mixes the tables beyond an index's use is tested on each inner row.
        {"SELECT O.ID, Pr.Name FROM O JOIN Pr ON (O.P = Pr.ID AND O.ID + Pr.ID > 12)",
         {"2\tink", "3\tpen", "4\tpad", "5\tpen"}},
        // Two tables in one OR: tested on every joined row.
        {"SELECT O.ID, Cu.Name FROM O JOIN Cu ON (O.C = Cu.ID) WHERE O.ID = 1 OR Cu.Name = 'cid'",
         {"1\tann", "4\tcid"}},
        // A condition that reads no table stands on the driver.
        {"SELECT O.ID, Cu.Name FROM O JOIN Cu ON (O.C = Cu.ID) WHERE 1 = 0", {}},
        // No condition: every combination.
        {"SELECT Cu.ID, Pr.ID FROM Cu, Pr WHERE Pr.ID > 10",
         {"1\t11", "1\t12", "2\t11", "2\t12", "3\t11", "3\t12"}},
        // A comparison that is not an equality still reaches the inner table through its filter.
        {"SELECT Cu.ID, Pr.Name FROM Cu JOIN Pr ON (Cu.ID + 10 >= Pr.ID)",
         {"1\tink", "1\tpen", "2\tink", "2\tpad", "2\tpen", "3\tink", "3\tpad", "3\tpen"}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Rows(c.text), c.rows) << c.text;
        EXPECT_EQ(Rows(std::string(c.text) + " NOJOINOPTIMIZE"), c.rows) << c.text;
    }
}

// WHERE conditions on the tables of LEFT joins are tested as the joins go, each as soon as the tables it
// reads have their rows: a customer row a condition rejects must not take the order's other customer
// rows or its NULL row with it, a NULL row must be tested as NULL, and the later joins' rows of a
// passing row must all come, in the order the joins give them. Customer 1 has two rows here.
TEST_F(TJoinExecutionTest, WhereConditionsOnLeftJoinedTablesRejectRowsAsTheJoinsGo) {
    Insert("Cu", {{"1", "amy", "0"}});
    const std::string joins =
        "SELECT O.ID, Cu.Name, Pr.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID) LEFT OUTER JOIN Pr ON "
        "(O.P = Pr.ID) ";
    const std::string twice =
        "SELECT O.ID, Cu.Name, K.Name FROM O LEFT OUTER JOIN Cu ON (O.C = Cu.ID) LEFT OUTER JOIN Cu K ON "
        "(O.C = K.ID) ";
    struct TCase {
        std::string text;
        std::vector<std::string> rows;  // in the order the result gives them
    };
    const TCase cases[] = {
        {joins + "WHERE Cu.Vip = 1", {"1\tann\tpen", "2\tann\tink", "4\tcid\tpad"}},
        {joins + "WHERE Cu.Vip = 0 AND Pr.Name = 'pen'", {"1\tamy\tpen", "3\tbob\tpen"}},
        {joins + "WHERE Pr.Name = 'pen' AND Cu.Vip = 0", {"1\tamy\tpen", "3\tbob\tpen"}},
        {joins + "WHERE Pr.Name = 'pen' AND Cu.Name IS NULL", {"5\t\\N\tpen"}},
        {joins + "WHERE Cu.Name IS NULL AND Pr.Name IS NULL", {"6\t\\N\t\\N"}},
        {twice + "WHERE Cu.Name <> 'ann' AND K.Vip = 0", {"1\tamy\tamy", "2\tamy\tamy", "3\tbob\tbob"}},
        {twice + "WHERE K.Vip = 1",
         {"1\tann\tann", "1\tamy\tann", "2\tann\tann", "2\tamy\tann", "4\tcid\tcid"}},
    };
    for (const TCase& c : cases) {
        for (const std::string& text : {c.text, c.text + " NOJOINOPTIMIZE"}) {
            std::unique_ptr<TQueryStatement> statement = Prepare(text);
            ASSERT_NE(statement, nullptr) << text;
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr) << text;
            EXPECT_EQ(ResultLines(*result), c.rows) << text;
        }
    }
}

TEST_F(TJoinExecutionTest, JoinErrorsNameTheTableAndThePlace) {
    struct TCase {
        const char* text;
        const char* error;
    };
    const TCase cases[] = {
        {"SELECT O.ID FROM O JOIN Cu ON (Cu.ID = 1)",
         "JOIN clause expression for table Cu is invalid in SELECT SQL statement @1:40"},
        {"SELECT O.ID FROM O JOIN Cu ON (Cu.ID = Pr.ID) JOIN Pr ON (O.P = Pr.ID)",
         "Table correlation name Pr in JOIN clause expression is invalid in SELECT SQL statement @1:40"},
        {"SELECT O.ID FROM O JOIN Cu ON (O.C = Cu.Nobody)",
         "Table correlation name O in JOIN clause expression is invalid in SELECT SQL statement @1:38"},
    };
    for (const TCase& c : cases) {
        TPrepared prepared = db_.Prepare(c.text);
        EXPECT_EQ(prepared.code, 11949) << c.text;
        EXPECT_EQ(ErrorText(prepared), c.error) << c.text;
    }
}

TEST_F(TJoinExecutionTest, SmallerInnerTableBecomesTheDriverUnlessNoJoinOptimize) {
    std::vector<TRow> many;
    for (int i = 100; i < 400; ++i) many.push_back({std::to_string(i), std::to_string(i % 3 + 1), "10"});
    Insert("O", many);
    const std::string text = "SELECT O.ID, Cu.Name FROM O JOIN Cu ON (O.C = Cu.ID) WHERE Cu.Vip = 1";
    std::string optimized;
    std::string declared;
    const std::vector<std::string> rows = Rows(text, &optimized);
    EXPECT_EQ(rows.size(), 3u + 200u);
    EXPECT_EQ(Rows(text + " NOJOINOPTIMIZE", &declared), rows);

    EXPECT_NE(optimized.find("Join Ordering\r\n-------------\r\n\r\nThe driver table is the O table (O)"),
              std::string::npos)
        << optimized;
    EXPECT_NE(
        optimized.find("Optimized Join Ordering\r\n-----------------------\r\n\r\n"
                       "The driver table is the Cu table (Cu)\r\n\r\nThe Cu table (Cu) is joined to the O "
                       "table (O) with the INNER JOIN expression:\r\n\r\nCu.ID = O.C"),
        std::string::npos)
        << optimized;
    // No index answers the condition on Cu: it waits for the final pass, after the ordering.
    EXPECT_NE(optimized.find("applied to the Cu table (Cu) before any joins"), std::string::npos)
        << optimized;
    EXPECT_NE(declared.find("The joins have not been attempted to be optimized due to the inclusion of the "
                            "\r\nNOJOINOPTIMIZE clause"),
              std::string::npos)
        << declared;
    EXPECT_EQ(declared.find("Optimized Join Ordering"), std::string::npos);
}

TEST_F(TJoinExecutionTest, JoinFilterIsMadeOnceAndRefoldedForEveryOuterRow) {
    std::string plan;
    const std::vector<std::string> rows =
        Rows("SELECT O.ID, Pr.Name FROM O LEFT OUTER JOIN Pr ON (O.P = Pr.ID) NOJOINOPTIMIZE", &plan);
    EXPECT_EQ(rows, (std::vector<std::string>{"1\tpen", "2\tink", "3\tpen", "4\tpad", "5\tpen", "6\t\\N"}));
    const std::string filterLines =
        "Join Execution\r\n--------------\r\n\r\nCosts ARE NOT being taken into account when executing this "
        "join";
    EXPECT_NE(plan.find(filterLines), std::string::npos) << plan;
    // Reached through Pr's primary index with the outer value as a constant; written once.
    const std::string expression = "The expression:\r\n\r\nO.P = Pr.ID\r\n\r\nis OPTIMIZED\r\n";
    const size_t first = plan.find(expression);
    ASSERT_NE(first, std::string::npos) << plan;
    EXPECT_EQ(plan.find(expression, first + 1), std::string::npos) << plan;
}

TEST_F(TJoinExecutionTest, EveryExecutionPlacesItsOwnFiltersWithTheParameterValues) {
    std::unique_ptr<TQueryStatement> statement = Prepare(
        "SELECT O.ID, Pr.Name FROM O JOIN Cu ON (O.C = Cu.ID) LEFT OUTER JOIN Pr ON (O.P = Pr.ID) "
        "WHERE Cu.Name = ?");
    const std::pair<const char*, std::vector<std::string>> runs[] = {
        {"ann", {"1\tpen", "2\tink"}}, {"cid", {"4\tpad"}}, {"zed", {}}, {"ann", {"1\tpen", "2\tink"}}};
    for (const auto& [name, expected] : runs) {
        TStringParameter parameter(name);
        TDataCursor* result = statement->Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Sorted(ResultLines(*result)), expected) << name;
    }
}

struct TProgressLog {
    std::vector<int32_t> reports;
};

void LogProgress(void* context, int32_t percent, bool& abort) {
    static_cast<TProgressLog*>(context)->reports.push_back(percent);
    abort = false;
}

TEST_F(TJoinExecutionTest, ProgressAdvancesByDriverRowsNotByJoinedRows) {
    db_.CreateSqlTable("D", {{"ID", kFieldTypeInteger}});
    db_.CreateSqlTable("M", {{"D", kFieldTypeInteger}});
    std::vector<TRow> drivers;
    std::vector<TRow> matches;
    for (int i = 1; i <= 100; ++i) {
        drivers.push_back({std::to_string(i)});
        for (int m = 0; m < 10; ++m) matches.push_back({std::to_string(i)});
    }
    Insert("D", drivers);
    Insert("M", matches);
    db_.Session().SetProgressSteps(20);
    std::unique_ptr<TQueryStatement> statement =
        Prepare("SELECT D.ID FROM D JOIN M ON (D.ID = M.D) NOJOINOPTIMIZE");
    TProgressLog log;
    statement->SetAbortProgressHandler(&log, &LogProgress);
    TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Navigation().GetRecordCount(), 1000);
    std::vector<int32_t> every5;
    for (int32_t p = 5; p <= 100; p += 5) every5.push_back(p);
    EXPECT_EQ(log.reports, every5);
}

TEST_F(TJoinExecutionTest, DeletedTableStaysTheDriver) {
    // A comparison that would turn the tree round so that Cu drove goes to the scan expression: the
    // table rows are deleted from must stay the root, and the tree must stay a tree.
    TPrepared prepared = db_.Prepare("DELETE FROM Pr, O JOIN Cu ON (O.C = Cu.ID) WHERE Pr.ID = Cu.Vip");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    TDataQuery& query = prepared.query();
    EXPECT_EQ(query.DriverTable()->CorrelationName, "Pr");
    EXPECT_EQ(ExpressionToSQL(query.ScanCondition.get()), "Pr.ID = Cu.Vip");

    TPrepared right = db_.Prepare("DELETE FROM O RIGHT OUTER JOIN Cu ON (O.C = Cu.ID)");
    EXPECT_EQ(right.code, 11949);
    EXPECT_EQ(right.message, "Cu table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement");
}

}  // namespace join_execution_test
}  // namespace testing_support
