// Joins whose inner table is reached through the one index range of an equality, each outer row
// reading only its matches: the rows and their order (duplicate keys in record order, NULL joining
// NULL, unmatched LEFT rows NULL-extended, a case-insensitive index, a value without a key form on the
// index), records deleted and keys changed between executions, and changes made while the statement
// stays prepared, in and out of a transaction, which the matches it keeps from one execution to the
// next must follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/files/buffered_file.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/child_process.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// O is the outer table; X the inner one, with an index on K and a case-insensitive one on S. X holds
// key 2 three times, in records 2, 3 and 5, and a NULL key in record 4.
class TInnerIndexProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Run("CREATE TABLE O (ID INTEGER, K INTEGER, F FLOAT, S VARCHAR(8))");
        for (const char* values : {"(1, 1, 1.0, 'ann')", "(2, 2, 2.5, 'BOB')", "(3, NULL, NULL, NULL)",
                                   "(4, 9, 9.0, 'zed')", "(5, 2, 2.0, 'bob')"}) {
            Run(std::string("INSERT INTO O VALUES ") + values);
        }
        Run("CREATE TABLE X (ID INTEGER, K INTEGER, S VARCHAR(8))");
        for (const char* values : {"(10, 1, 'Ann')", "(11, 2, 'bob')", "(12, 2, 'Bob')", "(13, NULL, NULL)",
                                   "(14, 2, 'cid')", "(15, 3, 'BOB')"}) {
            Run(std::string("INSERT INTO X VALUES ") + values);
        }
        Run("CREATE INDEX ByK ON X (K)");
        Run("CREATE NOCASE INDEX ByS ON X (S)");
    }

    void Run(const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }

    // The rows of the query in the order the execution made them.
    std::vector<std::string> Rows(const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        if (!prepared.ok()) return {};
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        return result != nullptr ? ResultLines(*result) : std::vector<std::string>{};
    }

    TSqlDatabase db_;
};

TEST_F(TInnerIndexProbeTest, EqualityJoinsGiveTheMatchesOfEachOuterRowInRecordOrder) {
    struct TCase {
        const char* query;
        std::vector<std::string> rows;
    };
    const TCase cases[] = {
        // Duplicate keys in record order; NULL joins NULL; no match drops the outer row.
        {"SELECT O.ID, X.ID FROM O JOIN X ON O.K = X.K",
         {"1\t10", "2\t11", "2\t12", "2\t14", "3\t13", "5\t11", "5\t12", "5\t14"}},
        {"SELECT O.ID, X.ID FROM O LEFT OUTER JOIN X ON X.K = O.K",
         {"1\t10", "2\t11", "2\t12", "2\t14", "3\t13", "4\t\\N", "5\t11", "5\t12", "5\t14"}},
        // The case-insensitive index through UPPER on both sides.
        {"SELECT O.ID, X.ID FROM O LEFT OUTER JOIN X ON UPPER(O.S) = UPPER(X.S)",
         {"1\t10", "2\t11", "2\t12", "2\t15", "3\t13", "4\t\\N", "5\t11", "5\t12", "5\t15"}},
        // A fraction has no key on the integer index and matches nothing; 2.0 and 9.0 have keys.
        {"SELECT O.ID, X.ID FROM O LEFT OUTER JOIN X ON O.F = X.K",
         {"1\t10", "2\t\\N", "3\t13", "4\t\\N", "5\t11", "5\t12", "5\t14"}},
        // A further condition on the inner row keeps only its matches.
        {"SELECT O.ID, X.ID FROM O LEFT OUTER JOIN X ON O.K = X.K AND X.S = 'Bob'",
         {"1\t\\N", "2\t12", "3\t\\N", "4\t\\N", "5\t12"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Rows(c.query), c.rows);
    }
}

// Several lookups per outer row, most of one match or none: after an outer row whose lookups have all
// given their rows, the next outer row comes without moving them on, and a lookup of several matches
// still turns for each of them; an INNER join without a match drops its row, also on the last one.
TEST_F(TInnerIndexProbeTest, SeveralLookupsOfOneOuterRowStepTogether) {
    Run("CREATE INDEX ByID ON X (ID)");
    struct TCase {
        const char* query;
        std::vector<std::string> rows;
    };
    const TCase cases[] = {
        {"SELECT O.ID, X.ID, Y.ID FROM O LEFT OUTER JOIN X ON O.K = X.K "
         "LEFT OUTER JOIN X Y ON Y.ID = O.ID + 10",
         {"1\t10\t11", "2\t11\t12", "2\t12\t12", "2\t14\t12", "3\t13\t13", "4\t\\N\t14", "5\t11\t15",
          "5\t12\t15", "5\t14\t15"}},
        {"SELECT O.ID, Y.ID, Z.ID FROM O LEFT OUTER JOIN X Y ON Y.ID = O.ID + 10 "
         "LEFT OUTER JOIN X Z ON Z.ID = O.ID + 12",
         {"1\t11\t13", "2\t12\t14", "3\t13\t15", "4\t14\t\\N", "5\t15\t\\N"}},
        {"SELECT O.ID, Y.ID, Z.ID FROM O JOIN X Y ON Y.ID = O.ID + 10 JOIN X Z ON Z.ID = O.ID + 11",
         {"1\t11\t12", "2\t12\t13", "3\t13\t14", "4\t14\t15"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Rows(c.query), c.rows);
    }
}

TEST_F(TInnerIndexProbeTest, ChangesBetweenExecutionsAreJoined) {
    TPrepared prepared = db_.Prepare("SELECT O.ID, X.ID FROM O LEFT OUTER JOIN X ON O.K = X.K");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    ASSERT_NE(prepared.statement->Execute(0, nullptr, nullptr, false), nullptr);
    // A match deleted, a key moved onto another outer row's value, a new record.
    Run("DELETE FROM X WHERE ID = 11");
    Run("UPDATE X SET K = 9 WHERE ID = 14");
    Run("INSERT INTO X VALUES (16, 1, 'dan')");
    TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ResultLines(*result),
              (std::vector<std::string>{"1\t10", "1\t16", "2\t12", "3\t13", "4\t14", "5\t12"}));
}

// An outer value met again on the next outer row joins the matches of the first; each case puts a value
// next to itself and next to others that share its matches or differ from it by case alone: a key of
// several matches, NULL, a dangling key, a key of more matches than are kept, and values that move
// between the two reads of a prepared statement.
TEST_F(TInnerIndexProbeTest, AValueRepeatedOnTheNextOuterRowJoinsItsMatchesAgain) {
    Run("CREATE TABLE R (ID INTEGER, K INTEGER, S VARCHAR(8))");
    for (const char* values : {"(1, 2, 'bob')", "(2, 2, 'bob')", "(3, NULL, 'BOB')", "(4, NULL, 'BOB')",
                               "(5, 7, 'bob')", "(6, 7, NULL)", "(7, 1, NULL)", "(8, 2, 'ann')",
                               "(9, 1, 'ann')", "(10, 5, 'Ann')", "(11, 5, 'ann')", "(12, 1, 'ann')"}) {
        Run(std::string("INSERT INTO R VALUES ") + values);
    }
    // Key 5 of X: more matches than a kept value may have.
    for (int i = 0; i < 70; ++i) Run("INSERT INTO X VALUES (" + std::to_string(100 + i) + ", 5, 'many')");
    const auto matchesOf = [](const std::string& outer, const std::vector<std::string>& inner) {
        std::vector<std::string> rows;
        for (const std::string& id : inner) rows.push_back(outer + "\t" + id);
        return rows;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i) many.push_back(std::to_string(100 + i));
    const auto expected = [&](const std::vector<std::vector<std::string>>& perRow) {
        std::vector<std::string> rows;
        for (size_t i = 0; i < perRow.size(); ++i) {
            const std::vector<std::string> some = matchesOf(std::to_string(i + 1), perRow[i]);
            rows.insert(rows.end(), some.begin(), some.end());
        }
        return rows;
    };
    const std::vector<std::string> two = {"11", "12", "14"};
    EXPECT_EQ(
        Rows("SELECT R.ID, X.ID FROM R LEFT OUTER JOIN X ON R.K = X.K"),
        expected({two, two, {"13"}, {"13"}, {"\\N"}, {"\\N"}, {"10"}, two, {"10"}, many, many, {"10"}}));
    EXPECT_EQ(Rows("SELECT R.ID, X.ID FROM R JOIN X ON R.K = X.K"),
              expected({two, two, {"13"}, {"13"}, {}, {}, {"10"}, two, {"10"}, many, many, {"10"}}));
    // Values equal without regard to case, through the case-insensitive index.
    const std::vector<std::string> bob = {"11", "12", "15"};
    EXPECT_EQ(Rows("SELECT R.ID, X.ID FROM R LEFT OUTER JOIN X ON UPPER(R.S) = UPPER(X.S)"),
              expected({bob, bob, bob, bob, bob, {"13"}, {"13"}, {"10"}, {"10"}, {"10"}, {"10"}, {"10"}}));

    // Prepared once: between two executions the repeated value's matches change.
    TPrepared prepared = db_.Prepare("SELECT R.ID, X.S FROM R JOIN X ON R.K = X.K WHERE R.K = 2");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    const auto rows = [&prepared] {
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        return result != nullptr ? ResultLines(*result) : std::vector<std::string>{};
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"1\tbob", "1\tBob", "1\tcid", "2\tbob", "2\tBob", "2\tcid",
                                                "8\tbob", "8\tBob", "8\tcid"}));
    Run("UPDATE X SET S = 'dee' WHERE ID = 12");
    Run("DELETE FROM X WHERE ID = 14");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1\tbob", "1\tdee", "2\tbob", "2\tdee", "8\tbob", "8\tdee"}));
}

// Outer rows repeating one value, joined again after another process changed that value's inner rows
// between two executions of the statement (prepared once, and prepared for each execution): every
// repeated row joins what is there now.
TEST_F(TInnerIndexProbeTest, AValueRepeatedOnTheNextOuterRowFollowsAnotherProcessesChange) {
    Run("CREATE TABLE R (ID INTEGER, K INTEGER)");
    for (const char* values : {"(1, 2)", "(2, 2)", "(3, 2)", "(4, 1)"}) {
        Run(std::string("INSERT INTO R VALUES ") + values);
    }
    const std::string join = "SELECT R.ID, X.S FROM R LEFT OUTER JOIN X ON R.K = X.K WHERE R.ID < 4";
    const auto repeated = [](const std::vector<std::string>& names) {
        std::vector<std::string> rows;
        for (const char* id : {"1", "2", "3"}) {
            for (const std::string& name : names) rows.push_back(std::string(id) + "\t" + name);
        }
        return rows;
    };
    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    TPrepared once = db_.Prepare(join);
    ASSERT_TRUE(once.ok()) << ErrorText(once);
    const auto rows = [&](bool preparedOnce) {
        TPrepared fresh = preparedOnce ? TPrepared{} : db_.Prepare(join);
        TQueryStatement& statement = preparedOnce ? *once.statement : *fresh.statement;
        TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
        return result != nullptr ? ResultLines(*result) : std::vector<std::string>{};
    };
    struct TStep {
        const char* change;
        std::vector<std::string> names;
    };
    const TStep steps[] = {
        {nullptr, {"bob", "Bob", "cid"}},
        {"UPDATE X SET S = 'dee' WHERE ID = 12;", {"bob", "dee", "cid"}},
        {"DELETE FROM X WHERE ID = 11;", {"dee", "cid"}},
        {"UPDATE X SET K = 8 WHERE K = 2;", {"\\N"}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.change != nullptr ? step.change : "before");
        if (step.change != nullptr) {
            const std::string answer = other.Ask(step.change);
            EXPECT_EQ(answer.rfind("-- ", 0), 0u) << answer;
        }
        for (const bool preparedOnce : {true, false}) EXPECT_EQ(rows(preparedOnce), repeated(step.names));
    }
}

// A lookup table whose index has far more leaves than the index cache holds: the leaves the first
// statement let go stay aside and serve the next statements. Another process then inserts a key,
// deletes one and moves one to a new key, each in a leaf that lies aside; the next statement looks up
// values no statement met before (so no kept matches answer them) and must see every change.
TEST_F(TInnerIndexProbeTest, LeavesKeptAsideFollowAnotherProcessesChanges) {
    Run("CREATE TABLE L (K VARCHAR(40), N INTEGER)");
    Run("CREATE TABLE Q (ID INTEGER, K VARCHAR(40), P INTEGER)");
    // Keys spread over the whole index so that the two halves of the looked-up values share leaves.
    const auto key = [](int32_t i) { return "key " + std::to_string(100000 + i) + " of the lookup table"; };
    constexpr int32_t kKeys = 3000;
    Run("START TRANSACTION");
    for (int32_t i = 0; i < kKeys; i += 2) {
        Run("INSERT INTO L VALUES ('" + key(i) + "', " + std::to_string(i) + ")");
        Run("INSERT INTO Q VALUES (" + std::to_string(i) + ", '" + key(i) + "', 0)");
    }
    // Odd values: looked up only by the last statement. 1 and 3 are in L now, 5 is not.
    for (int32_t i : {1, 3, 5, 7}) {
        if (i != 5 && i != 7) Run("INSERT INTO L VALUES ('" + key(i) + "', " + std::to_string(i) + ")");
        Run("INSERT INTO Q VALUES (" + std::to_string(i) + ", '" + key(i) + "', 1)");
    }
    Run("COMMIT");
    Run("CREATE INDEX ByK ON L (K)");

    const auto rows = [this](const std::string& where) {
        return Rows("SELECT Q.ID, L.N FROM Q LEFT OUTER JOIN L ON Q.K = L.K WHERE " + where +
                    " ORDER BY Q.ID");
    };
    std::vector<std::string> even;
    for (int32_t i = 0; i < kKeys; i += 2) even.push_back(std::to_string(i) + "\t" + std::to_string(i));
    // Twice: the second time every leaf the first let go comes back from aside.
    EXPECT_EQ(rows("Q.P = 0"), even);
    EXPECT_EQ(rows("Q.P = 0"), even);
    ASSERT_GT(TKeptAsidePages::ProcessBytes(), 0u) << "the index's leaves no longer outnumber its cache";

    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    for (const std::string& change :
         {"INSERT INTO L VALUES ('" + key(5) + "', 55);", "DELETE FROM L WHERE K = '" + key(1) + "';",
          "UPDATE L SET K = '" + key(7) + "', N = 77 WHERE K = '" + key(3) + "';"}) {
        const std::string answer = other.Ask(change);
        EXPECT_EQ(answer, "-- 1 rows affected") << change;
    }
    ASSERT_GT(TKeptAsidePages::ProcessBytes(), 0u);
    EXPECT_EQ(rows("Q.P = 1"), (std::vector<std::string>{"1\t\\N", "3\t\\N", "5\t55", "7\t77"}));
    EXPECT_EQ(rows("Q.P = 0"), even);
}

// The statement keeps the matches of the outer values it met, images included, from one execution to
// the next: a change of an inner row that keeps its key (nothing in the index moves), a change inside a
// transaction not yet written to the files, and that transaction's rollback must each be joined.
TEST_F(TInnerIndexProbeTest, KeptMatchesFollowEveryChangeOfTheInnerTable) {
    TPrepared prepared = db_.Prepare("SELECT O.ID, X.S FROM O LEFT OUTER JOIN X ON O.K = X.K");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    const auto rows = [&prepared] {
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        return result != nullptr ? ResultLines(*result) : std::vector<std::string>{};
    };
    const std::vector<std::string> original = {"1\tAnn", "2\tbob", "2\tBob", "2\tcid", "3\t\\N",
                                               "4\t\\N", "5\tbob", "5\tBob", "5\tcid"};
    EXPECT_EQ(rows(), original);
    EXPECT_EQ(rows(), original);
    struct TStep {
        const char* change;
        std::vector<std::string> rows;
    };
    const TStep steps[] = {
        {"UPDATE X SET S = 'Abe' WHERE ID = 10",
         {"1\tAbe", "2\tbob", "2\tBob", "2\tcid", "3\t\\N", "4\t\\N", "5\tbob", "5\tBob", "5\tcid"}},
        {"START TRANSACTION", {}},
        {"UPDATE X SET S = 'Bea' WHERE ID = 12",
         {"1\tAbe", "2\tbob", "2\tBea", "2\tcid", "3\t\\N", "4\t\\N", "5\tbob", "5\tBea", "5\tcid"}},
        {"DELETE FROM X WHERE ID = 14",
         {"1\tAbe", "2\tbob", "2\tBea", "3\t\\N", "4\t\\N", "5\tbob", "5\tBea"}},
        {"ROLLBACK",
         {"1\tAbe", "2\tbob", "2\tBob", "2\tcid", "3\t\\N", "4\t\\N", "5\tbob", "5\tBob", "5\tcid"}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.change);
        Run(step.change);
        if (!step.rows.empty()) {
            EXPECT_EQ(rows(), step.rows);
        }
    }
}

// Text values whose keys lie on either side of the word boundaries the keys are compared and hashed by
// (from under one word to over two), each next to values that differ from it in the first, a middle or
// the last character only, in a wide outer column and a narrow one: every outer row joins the matches of
// its own value, never those of the row before or of a value kept earlier.
TEST_F(TInnerIndexProbeTest, ValuesDifferingInOneCharacterJoinTheirOwnMatches) {
    Run("CREATE TABLE T (ID INTEGER, V VARCHAR(24), W VARCHAR(4))");
    Run("CREATE TABLE U (ID INTEGER, V VARCHAR(24))");
    Run("CREATE INDEX ByV ON U (V)");
    // Each length's base text and its variants, one inner record each; the outer rows take them in an
    // order that puts each variant next to the base and to another variant, and one value no record holds.
    std::vector<std::string> expected;
    std::vector<std::string> narrowExpected;
    int inner = 0;
    int outer = 0;
    for (const size_t length : {1, 4, 5, 6, 13, 14, 20}) {
        const std::string base(length, 'k');
        std::vector<std::string> variants = {base, "a" + base.substr(1), base.substr(0, length - 1) + "z"};
        if (length > 2) variants.push_back(base.substr(0, length / 2) + "m" + base.substr(length / 2 + 1));
        std::vector<int> ids;
        for (const std::string& variant : variants) {
            ids.push_back(++inner);
            Run("INSERT INTO U VALUES (" + std::to_string(inner) + ", '" + variant + "')");
        }
        std::vector<size_t> order;
        for (size_t v = 1; v < variants.size(); ++v) {
            order.push_back(0);
            order.push_back(v);
            order.push_back(v % (variants.size() - 1) + 1);
        }
        for (const size_t v : order) {
            const std::string& value = variants[v];
            // The narrow column holds values of up to four characters only.
            const std::string narrow = value.size() <= 4 ? "'" + value + "'" : "NULL";
            Run("INSERT INTO T VALUES (" + std::to_string(++outer) + ", '" + value + "', " + narrow + ")");
            expected.push_back(std::to_string(outer) + "\t" + std::to_string(ids[v]));
            narrowExpected.push_back(std::to_string(outer) + "\t" +
                                     (value.size() <= 4 ? std::to_string(ids[v]) : std::string("\\N")));
        }
        Run("INSERT INTO T VALUES (" + std::to_string(++outer) + ", '" + base + "q', NULL)");
        expected.push_back(std::to_string(outer) + "\t\\N");
        narrowExpected.push_back(std::to_string(outer) + "\t\\N");
    }
    // Twice: the second execution finds every value kept by the first.
    for (int execution = 0; execution < 2; ++execution) {
        EXPECT_EQ(Rows("SELECT T.ID, U.ID FROM T LEFT OUTER JOIN U ON T.V = U.V"), expected);
        EXPECT_EQ(Rows("SELECT T.ID, U.ID FROM T LEFT OUTER JOIN U ON T.W = U.V"), narrowExpected);
    }
}

// One inner table joined through five of its indexes in one statement keeps five stores of matches,
// more than a table keeps: each outer row makes some and drops others, and every probe must still find
// its own column's matches, never a store another probe dropped.
TEST_F(TInnerIndexProbeTest, ProbesOfOneTableThroughMoreColumnsThanItKeepsStoresFor) {
    Run("CREATE TABLE Y (ID INTEGER, A INTEGER, B INTEGER, C INTEGER, D INTEGER, E INTEGER)");
    // Row r holds r in A and the next values round 1..5 in B to E.
    for (int r = 1; r <= 5; ++r) {
        std::string values = "(" + std::to_string(10 * r);
        for (int column = 0; column < 5; ++column) values += ", " + std::to_string((r + column - 1) % 5 + 1);
        Run("INSERT INTO Y VALUES " + values + ")");
    }
    for (const char* column : {"A", "B", "C", "D", "E"})
        Run(std::string("CREATE INDEX By") + column + " ON Y (" + column + ")");
    const std::string query =
        "SELECT O.ID, Y1.ID, Y2.ID, Y3.ID, Y4.ID, Y5.ID FROM O LEFT OUTER JOIN Y Y1 ON O.K = Y1.A "
        "LEFT OUTER JOIN Y Y2 ON O.K = Y2.B LEFT OUTER JOIN Y Y3 ON O.K = Y3.C "
        "LEFT OUTER JOIN Y Y4 ON O.K = Y4.D LEFT OUTER JOIN Y Y5 ON O.K = Y5.E";
    const std::vector<std::string> expected = {"1\t10\t50\t40\t30\t20", "2\t20\t10\t50\t40\t30",
                                               "3\t\\N\t\\N\t\\N\t\\N\t\\N", "4\t\\N\t\\N\t\\N\t\\N\t\\N",
                                               "5\t20\t10\t50\t40\t30"};
    EXPECT_EQ(Rows(query), expected);
    EXPECT_EQ(Rows(query), expected);
    Run("UPDATE Y SET ID = 99 WHERE ID = 10");
    const std::vector<std::string> changed = {"1\t99\t50\t40\t30\t20", "2\t20\t99\t50\t40\t30",
                                              "3\t\\N\t\\N\t\\N\t\\N\t\\N", "4\t\\N\t\\N\t\\N\t\\N\t\\N",
                                              "5\t20\t99\t50\t40\t30"};
    EXPECT_EQ(Rows(query), changed);
}

}  // namespace
}  // namespace testing_support
