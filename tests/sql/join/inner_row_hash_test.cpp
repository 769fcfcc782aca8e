// Joins whose inner column has no index: the inner rows are grouped by the join column once per
// execution, and every join kind and type pairing gives the rows the same join gives through an index
// on that column (NULLs, duplicate keys, LEFT and RIGHT joins, numbers of different types, texts of
// different case, dates against timestamps, further conditions beside the equality), while the inner
// table is read once per execution instead of once per outer row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/source_table.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// O is the outer table; N and X hold the same inner rows, N without an index, X with one on every
// column a join reads.
class TInnerRowHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        Run("CREATE TABLE O (ID INTEGER, I INTEGER, F FLOAT, S VARCHAR(8), D DATE, W SMALLINT)");
        for (const char* values :
             {"(1, 1, 1.0, 'ann', '2024-01-01', 1)", "(2, 2, 2.5, 'Ann', '2024-01-02', 2)",
              "(3, 2, 2.0, 'bob', NULL, 2)", "(4, NULL, NULL, NULL, '2024-01-01', NULL)",
              "(5, 7, 7.0, '', '2024-01-03', 7)", "(6, 3, 0.0, 'cid', '2024-01-02', 3)"}) {
            Run(std::string("INSERT INTO O VALUES ") + values);
        }
        for (const char* table : {"N", "X"}) {
            const std::string name = table;
            Run("CREATE TABLE " + name +
                " (ID INTEGER, I INTEGER, F FLOAT, S VARCHAR(8), D DATE, T TIMESTAMP, L LARGEINT)");
            for (const char* values : {"(10, 1, 1.0, 'ann', '2024-01-01', '2024-01-01 00:00:00', 1)",
                                       "(11, 2, 2.0, 'ANN', '2024-01-02', '2024-01-02 12:00:00', 2)",
                                       "(12, 2, 2.5, 'bob', NULL, NULL, 2)",
                                       "(13, NULL, NULL, NULL, '2024-01-01', '2024-01-01 00:00:00', NULL)",
                                       "(14, 3, 0.0, '', '2024-01-03', NULL, 3)",
                                       "(15, 2, 2.0, 'bob', '2024-01-02', '2024-01-02 00:00:00', 2)"}) {
                Run("INSERT INTO " + name + " VALUES " + values);
            }
        }
        for (const char* column : {"I", "F", "S", "D", "T", "L"}) {
            Run(std::string("CREATE INDEX By") + column + " ON X (" + column + ")");
        }
    }

    void Run(const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }

    // The sorted rows of the query with every {T} replaced by the inner table's name.
    std::vector<std::string> Rows(std::string text, const std::string& inner) {
        for (size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
            text.replace(at, 3, inner);
        }
        TPrepared prepared = db_.Prepare(text);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        if (!prepared.ok()) return {};
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        if (result == nullptr) return {};
        std::vector<std::string> lines = ResultLines(*result);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    TSqlDatabase db_;
};

TEST_F(TInnerRowHashTest, UnindexedJoinsGiveTheRowsOfTheIndexedOnes) {
    const char* const queries[] = {
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON O.I = {T}.I",
        "SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.I = {T}.I",
        "SELECT O.ID, {T}.ID FROM O RIGHT OUTER JOIN {T} ON {T}.I = O.I",
        "SELECT O.ID, {T}.ID FROM O, {T} WHERE O.I = {T}.I AND {T}.S <> 'bob'",
        // Numbers of different types: an integer against floats, a float against integers, a smallint
        // against large integers, an expression over the outer row.
        "SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.I = {T}.F",
        "SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.F = {T}.I",
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON O.W = {T}.L",
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON O.I + 0.5 = {T}.F",
        // Texts: case counts, the empty text is a value, UPPER on both sides ignores case.
        "SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.S = {T}.S",
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON UPPER(O.S) = UPPER({T}.S)",
        // Dates against dates and against timestamps.
        "SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.D = {T}.D",
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON O.D = {T}.T",
        // Further conditions beside the equality, on the inner row and on both rows.
        "SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.I = {T}.I AND {T}.F > 1",
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON O.I = {T}.I AND O.F <> {T}.F",
        "SELECT O.ID, {T}.ID FROM O JOIN {T} ON O.I = {T}.I OR O.S = {T}.S",
    };
    for (const char* query : queries) {
        for (const char* tail : {"", " NOJOINOPTIMIZE"}) {
            SCOPED_TRACE(std::string(query) + tail);
            const std::vector<std::string> indexed = Rows(std::string(query) + tail, "X");
            EXPECT_FALSE(indexed.empty());
            EXPECT_EQ(Rows(std::string(query) + tail, "N"), indexed);
        }
    }
    // The reference itself: duplicates on the inner side, NULL joining NULL as the engine's equality
    // holds, unmatched outer rows NULL-extended.
    EXPECT_EQ(Rows("SELECT O.ID, {T}.ID FROM O LEFT OUTER JOIN {T} ON O.I = {T}.I NOJOINOPTIMIZE", "N"),
              (std::vector<std::string>{"1\t10", "2\t11", "2\t12", "2\t15", "3\t11", "3\t12", "3\t15",
                                        "4\t13", "5\t\\N", "6\t14"}));
}

TEST_F(TInnerRowHashTest, InnerTableIsReadOncePerExecutionNotPerOuterRow) {
    TPrepared prepared = db_.Prepare("SELECT O.ID, N.ID FROM O JOIN N ON O.I = N.I NOJOINOPTIMIZE");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    for (int execution = 0; execution < 2; ++execution) {
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Navigation().GetRecordCount(), 9);
    }
    // A filter evaluated over the inner records for each of the six outer rows would read 36.
    const TSourceTable& inner = *prepared.query().SourceTables[1];
    ASSERT_EQ(inner.Name, "N");
    EXPECT_LT(inner.Cursor->FilterState().RecordsRead, 6 * 6);
}

}  // namespace
}  // namespace testing_support
