// Execution plans: how an entry is cut into lines of 80 columns (where it may break, quoted text kept
// whole, breaks already there), and what the plan of a real statement says about it: which conditions
// an index answers and how many rows they cover, which table drives a join, and the order of the result.
#include "engine/sql/plan/plan_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/sql/statement/query_statement.h"
#include "tests/sql/sql_test_support.h"

namespace testing_support {
namespace plan_text_test {

using namespace korvel;

// The text's lines as the wrapping cut them.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(PlanTextTest, AnEntryIsCutAfterTheLastBreakCharacterBeforeColumn80) {
    const std::string a70(70, 'a');
    const std::string b20(20, 'b');
    const std::string c90(90, 'c');
    struct TCase {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    const TCase cases[] = {
        {"short text stays one line",
         "The driver table is the O table (O)",
         {"The driver table is the O table (O)"}},
        {"80 columns exactly fit", std::string(80, 'x'), {std::string(80, 'x')}},
        {"cut after a blank, which stays at the end", a70 + " " + b20, {a70 + " ", b20}},
        {"cut after a comma", a70 + "," + b20, {a70 + ",", b20}},
        {"cut after a hyphen", a70 + "-" + b20, {a70 + "-", b20}},
        {"the last break character before the limit wins",
         "aaaa " + a70 + " " + b20,
         {"aaaa " + a70 + " ", b20}},
        {"blanks after the cut stay on the next line", a70 + "   " + b20, {a70 + "   ", b20}},
        {"no break character: the line runs on until one comes", c90 + " " + b20, {c90 + " ", b20}},
        {"no break character at all: one line", c90, {c90}},
        {"a line break already there ends the line", "first\r\nsecond", {"first", "second"}},
        // The quoted text cannot be cut, so the line ends at the blank before it.
        {"quoted text is never cut",
         "x = '" + a70 + " " + b20 + "' AND y",
         {"x = ", "'" + a70 + " " + b20 + "' ", "AND y"}},
        {"double quotes keep their text whole too",
         "\"" + a70 + " " + b20 + "\" and more",
         {"\"" + a70 + " " + b20 + "\" ", "and more"}},
        {"a long entry is cut more than once", a70 + " " + a70 + " " + b20, {a70 + " ", a70 + " ", b20}},
    };
    for (const TCase& c : cases) {
        const std::string wrapped = WrapPlanText(c.text);
        EXPECT_EQ(LinesOf(wrapped), c.lines) << c.what;
        // Nothing is lost or added but the line breaks.
        std::string joined;
        for (const std::string& line : LinesOf(wrapped)) joined += line;
        std::string plain = c.text;
        plain = std::regex_replace(plain, std::regex("\r\n"), "");
        EXPECT_EQ(joined, plain) << c.what;
    }
}

TEST(PlanTextTest, LevelWordsNotesAndSeconds) {
    EXPECT_EQ(OptimizationLevelText(0), "UN-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelText(1), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(OptimizationLevelText(2), "OPTIMIZED");
    EXPECT_EQ(ConditionNotes(false, false).size(), 0u);
    const std::vector<std::string> both = ConditionNotes(true, true);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(both[0].find("TEXTSEARCH()"), std::string::npos);
    EXPECT_NE(both[1].find("NOT operator"), std::string::npos);
    EXPECT_EQ(TitleRule("Join Ordering"), "-------------");
    EXPECT_EQ(PlanSecondsText(0.25), "0.25");
    EXPECT_EQ(PlanSecondsText(1e-7), "1e-07");
    EXPECT_EQ(PlanSecondsText(12.0), "12");
}

// Items (ID integer, primary index; Store text with an index ByStore; Price integer, no index): 40
// rows, Store S1 to S4 in turn, Price 0 to 9 in turn. Stores (StoreID text, primary index; Name): 4
// rows. Regions (StoreID text; Region): 2 rows.
class TPlanTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.CreateSqlTable(
            "Items",
            {{"ID", kFieldTypeInteger}, {"Store", kFieldTypeString, 8}, {"Price", kFieldTypeInteger}}, true);
        db_.CreateSqlTable("Stores", {{"StoreID", kFieldTypeString, 8}, {"Name", kFieldTypeString, 20}},
                           true);
        db_.CreateSqlTable("Regions", {{"StoreID", kFieldTypeString, 8}, {"Region", kFieldTypeString, 20}});
        Run("CREATE INDEX ByStore ON Items (Store)");
        for (int i = 0; i < 40; ++i) {
            Run("INSERT INTO Items (ID, Store, Price) VALUES (" + std::to_string(i) + ", 'S" +
                std::to_string(i % 4 + 1) + "', " + std::to_string(i % 10) + ")");
        }
        for (int i = 1; i <= 4; ++i) {
            Run("INSERT INTO Stores (StoreID, Name) VALUES ('S" + std::to_string(i) + "', 'Store " +
                std::to_string(i) + "')");
        }
        Run("INSERT INTO Regions (StoreID, Region) VALUES ('S1', 'North')");
        Run("INSERT INTO Regions (StoreID, Region) VALUES ('S2', 'South')");
    }

    void Run(const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        prepared.statement->Execute(0, nullptr, nullptr, false);
    }

    // The plan of the statement's execution with the footer's seconds replaced by S; a live result
    // when asked for.
    std::string Plan(const std::string& text, bool live = false) {
        TPrepared prepared = db_.Prepare(text, false, 1, 1, live);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        if (!prepared.ok()) return {};
        std::string plan;
        prepared.statement->Execute(0, nullptr, nullptr, true, &plan);
        return std::regex_replace(plan, std::regex("in [0-9.e+-]+ seconds"), "in S seconds");
    }

    TSqlDatabase db_;
};

TEST_F(TPlanTextTest, TheWhereClauseSaysWhetherAnIndexAnswersItAndHowManyRowsItCovers) {
    struct TCase {
        const char* where;
        const char* says;  // the sentence after the condition
    };
    const TCase cases[] = {
        // The primary index answers the key, the secondary index the store.
        {"ID = 7", "is OPTIMIZED, covers 1 rows or index keys"},
        {"Store = 'S2'", "is OPTIMIZED, covers 10 rows or index keys"},
        {"ID >= 10 AND ID < 15", "is OPTIMIZED, covers 5 rows or index keys"},
        // No index on the price: it is tested on each row as the result is made.
        {"Price = 3",
         "is UN-OPTIMIZED and will be applied to each candidate row in the Items table \r\n(Items)"},
        // The index narrows the rows, the rest is tested row by row.
        {"Store = 'S2' AND Price = 3", "is PARTIALLY-OPTIMIZED"},
    };
    for (const TCase& c : cases) {
        const std::string plan = Plan(std::string("SELECT ID FROM Items WHERE ") + c.where);
        const std::string expression = "The expression:\r\n\r\n" + std::string(c.where) + "\r\n\r\n" + c.says;
        EXPECT_NE(plan.find(expression), std::string::npos) << c.where << "\n" << plan;
    }
}

TEST_F(TPlanTextTest, ANotInTheWhereClauseIsNotedBeforeTheConditions) {
    const std::string plan = Plan("SELECT ID FROM Items WHERE NOT (Store = 'S2')");
    const size_t header = plan.find("WHERE Clause Execution\r\n----------------------\r\n\r\n");
    const size_t note = plan.find("NOTE: Using a NOT operator");
    const size_t expression = plan.find("The expression:");
    ASSERT_NE(header, std::string::npos) << plan;
    ASSERT_NE(note, std::string::npos) << plan;
    ASSERT_NE(expression, std::string::npos) << plan;
    EXPECT_LT(header, note);
    EXPECT_LT(note, expression);
    EXPECT_EQ(Plan("SELECT ID FROM Items WHERE Store = 'S2'").find("NOTE:"), std::string::npos);
}

TEST_F(TPlanTextTest, TheJoinPlanNamesTheDriverAndEachJoinInTheOrderRun) {
    // Written with the largest table first: the smallest inner table drives instead.
    const std::string plan = Plan(
        "SELECT Items.ID, Stores.Name, Regions.Region FROM Items JOIN Stores ON (Items.Store = "
        "Stores.StoreID) "
        "JOIN Regions ON (Stores.StoreID = Regions.StoreID)");
    const size_t declared =
        plan.find("Join Ordering\r\n-------------\r\n\r\nThe driver table is the Items table");
    const size_t optimized = plan.find(
        "Optimized Join Ordering\r\n-----------------------\r\n\r\n"
        "The driver table is the Regions table (Regions)");
    ASSERT_NE(declared, std::string::npos) << plan;
    ASSERT_NE(optimized, std::string::npos) << plan;
    EXPECT_LT(declared, optimized);
    // From the driver the joins run to the stores and on to the items.
    const size_t toStores =
        plan.find("The Regions table (Regions) is joined to the Stores table (Stores)", optimized);
    const size_t toItems =
        plan.find("The Stores table (Stores) is joined to the Items table (Items)", optimized);
    EXPECT_NE(toStores, std::string::npos) << plan;
    EXPECT_NE(toItems, std::string::npos) << plan;

    const std::string declaredOnly =
        Plan("SELECT Items.ID FROM Items JOIN Stores ON (Items.Store = Stores.StoreID) NOJOINOPTIMIZE");
    EXPECT_EQ(declaredOnly.find("Optimized Join Ordering"), std::string::npos) << declaredOnly;
    EXPECT_NE(declaredOnly.find("due to the inclusion of the \r\nNOJOINOPTIMIZE clause"), std::string::npos)
        << declaredOnly;
}

TEST_F(TPlanTextTest, TheResultSaysWhetherItIsLiveItsOrderAndHowManyRows) {
    struct TCase {
        const char* text;
        bool live;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const TCase cases[] = {
        {"SELECT * FROM Items WHERE Store = 'S3'",
         true,
         {"Result set will be live", "Result set will be ordered by the primary index for the table Items",
          ">>>>> 10 rows affected in S seconds"},
         {"canned"}},
        // Asked for live but sorted otherwise than by an index: a copy.
        {"SELECT * FROM Items WHERE Store = 'S3' ORDER BY Price",
         true,
         {"Result set will be canned", ">>>>> 10 rows affected in S seconds"},
         {"will be live", "ordered by the primary index"}},
        {"SELECT ID FROM Items WHERE Store = 'S3'",
         false,
         {"Result set will be canned", ">>>>> 10 rows affected in S seconds"},
         {"will be live"}},
        {"SELECT * FROM Items WHERE ID = 99", false, {">>>>> 0 rows affected in S seconds"}, {}},
    };
    for (const TCase& c : cases) {
        const std::string plan = Plan(c.text, c.live);
        for (const std::string& sentence : c.says)
            EXPECT_NE(plan.find(sentence), std::string::npos) << c.text << "\n" << plan;
        for (const std::string& sentence : c.never)
            EXPECT_EQ(plan.find(sentence), std::string::npos) << c.text << "\n" << plan;
    }
}

TEST_F(TPlanTextTest, EveryLineOfALongPlanFitsItsColumnsUnlessItCannotBreak) {
    std::string where = "Store = 'S1'";
    for (int i = 2; i <= 12; ++i) where += " OR Store = 'S" + std::to_string(i) + "'";
    const std::string plan = Plan("SELECT ID, Store, Price FROM Items WHERE " + where + " ORDER BY Price");
    ASSERT_NE(plan.find("rows affected"), std::string::npos) << plan;
    size_t cut = 0;
    for (const std::string& line : LinesOf(plan)) {
        EXPECT_LE(line.size(), kPlanLineLength) << line;
        if (line.size() > 60) ++cut;
    }
    // The long condition was cut, not left out.
    EXPECT_GE(cut, 2u) << plan;
    std::string joined;
    for (const std::string& line : LinesOf(plan)) joined += line;
    EXPECT_NE(joined.find(where), std::string::npos) << plan;
}

}  // namespace plan_text_test
}  // namespace testing_support
