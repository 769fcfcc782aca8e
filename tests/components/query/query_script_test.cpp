// Scripts of several statements run on a database on disk: rows affected, results, parse errors at
// their place in the whole text, the error handler's answers with the script's own transaction, the
// parameters refilled from a master dataset, and the scan back at the first statement after a run.
#include "engine/components/query/query_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"
#include "tests/platform/data/vector_dataset.h"
#include "tests/sql/pantry_tables.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace korvel::components {
namespace {

using namespace platform;

// Each test gets a fresh fixture, so it starts from the same four SHOP rows: trip 1 holds ids 1
// and 2, trip 2 holds 3, trip 3 holds 4. The script is the object under test; Exec and Select go
// straight to a TQueryStatement, so a check between runs leaves the script's scan position and row
// count alone.
class QueryScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        Exec("CREATE TABLE SHOP (ShopID INTEGER, TripID INTEGER, Item VARCHAR(20), PRIMARY KEY (ShopID))");
        Exec("INSERT INTO SHOP VALUES (1, 1, 'Milk')");
        Exec("INSERT INTO SHOP VALUES (2, 1, 'Bread')");
        Exec("INSERT INTO SHOP VALUES (3, 2, 'Eggs')");
        Exec("INSERT INTO SHOP VALUES (4, 3, 'Tea')");
    }

    void Exec(const std::string& sql) {
        TQueryStatement statement(db_.Database());
        statement.SetMaxRowCount(-1);
        statement.Prepare(sql);
        statement.Execute(0, nullptr, nullptr, false);
    }

    std::vector<std::string> Select(const std::string& sql) {
        TQueryStatement statement(db_.Database());
        statement.SetMaxRowCount(-1);
        statement.Prepare(sql);
        // The cursor comes from a statement local to this method, so its rows are turned into
        // strings before the statement goes out of scope.
        return testing_support::ResultLines(*statement.Execute(0, nullptr, nullptr, false));
    }

    std::vector<std::string> ShopIds() { return Select("SELECT ShopID FROM SHOP ORDER BY ShopID"); }

    TDataCursor* Run() { return script_.Run(db_.Database()); }

    testing_support::TSqlDatabase db_;
    // The name given here is the prefix of parameter errors, as in "Query1: No parameter type for
    // parameter 'id'".
    TKORVELParams params_{"Query1"};
    // Built over params_, so it must be declared after it. Tests set values through params_ and
    // the script picks them up when it runs.
    TQueryScript script_{params_};
};

TEST_F(QueryScriptTest, ASelectAndADeleteRunAsOneWithTheirRowsSummed) {
    // Both statements use the same marker name, so the one value set below serves the SELECT and
    // the DELETE.
    script_.SetText("SELECT * FROM SHOP WHERE TripID = :p;\nDELETE FROM SHOP WHERE TripID = :p", true);
    // The current statement is the text with its markers turned into ? and without the semicolon;
    // the line break after the semicolon still belongs to this first statement.
    EXPECT_EQ(script_.CurrentStatement(), "SELECT * FROM SHOP WHERE TripID = ?\n");
    params_.ByName("p").SetAsInteger(1);
    EXPECT_EQ(Run(), nullptr);             // the last statement gives no result
    EXPECT_EQ(script_.AffectedRows(), 4);  // two rows selected, two deleted
    EXPECT_EQ(ShopIds(), (std::vector<std::string>{"3", "4"}));
    // Back at the first statement, the parameter's value kept.
    EXPECT_EQ(script_.CurrentStatement(), "SELECT * FROM SHOP WHERE TripID = ?\n");
    EXPECT_EQ(script_.ScanState().StartLine, 1);
    EXPECT_EQ(params_.ByName("p").AsInteger(), 1);

    // The other way round: the SELECT's result is the script's.
    script_.SetText("DELETE FROM SHOP WHERE TripID = :p; SELECT Item FROM SHOP ORDER BY Item", true);
    // Rows 3 and 4 are left by now and only row 3 is on trip 2: one row deleted plus one selected
    // (Tea) gives the 2 affected rows checked below.
    params_.ByName("p").SetAsInteger(2);
    TDataCursor* result = Run();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(testing_support::ResultLines(*result), (std::vector<std::string>{"Tea"}));
    EXPECT_EQ(script_.AffectedRows(), 2);
}

TEST_F(QueryScriptTest, EachRunStartsAtTheFirstStatement) {
    script_.SetText(
        "INSERT INTO SHOP (ShopID, TripID, Item) VALUES (:id, 9, 'New');\n"
        "SELECT Item FROM SHOP WHERE TripID = 9",
        true);
    for (int id = 10; id <= 12; ++id) {
        params_.ByName("id").SetAsInteger(id);
        TDataCursor* result = Run();
        ASSERT_NE(result, nullptr);
        // Ids 10, 11 and 12 must give 1, 2 and 3 rows. A run that began at the SELECT would skip
        // its INSERT and the count would fall behind.
        EXPECT_EQ(testing_support::ResultLines(*result).size(), static_cast<size_t>(id - 9));
    }
    EXPECT_EQ(ShopIds(), (std::vector<std::string>{"1", "2", "3", "4", "10", "11", "12"}));
}

TEST_F(QueryScriptTest, ParseErrorsNameTheirPlaceInTheWholeText) {
    // The faulty token is the second WHERE. On the third line, after two spaces, DELETE starts at
    // column 3, FROM at 10, SHOP at 15, the first WHERE at 20 and the second at 26, all counted
    // from 1.
    script_.SetText("SELECT * FROM SHOP;\n\n  DELETE FROM SHOP WHERE WHERE;\nSELECT 1 FROM SHOP", true);
    try {
        Run();
        FAIL() << "the parse error did not pass on";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrSqlParse);
        EXPECT_EQ(error.Line(), 3);
        EXPECT_EQ(error.Column(), 26);
    }
    // The failed run also ends with the scan at the first statement, which takes in the white
    // space up to the next one.
    EXPECT_EQ(script_.CurrentStatement(), "SELECT * FROM SHOP\n\n  ");
    EXPECT_EQ(ShopIds().size(), 4u);
}

// The third statement lacks its parameter's type until the handler gives it; the fifth names a table
// that does not exist.
constexpr const char* kTransactionScript =
    "START TRANSACTION;\n"
    "INSERT INTO SHOP (ShopID, TripID, Item) VALUES (10, 5, 'a');\n"
    "INSERT INTO SHOP (ShopID, TripID, Item) VALUES (:id, 5, 'b');\n"
    "INSERT INTO SHOP (ShopID, TripID, Item) VALUES (12, 5, 'c');\n"
    "DELETE FROM Missing;\n"
    "COMMIT";

TEST_F(QueryScriptTest, ErrorHandlerAnswersContinueRetryAndAbort) {
    struct TCase {
        const char* label;
        bool handler;
        std::vector<TAbortAction> answers;  // one per error, in order
        std::vector<std::string> ids;       // SHOP after the run
        std::string raised;                 // "" none, "abort", "error"
        std::vector<TAbortAction> seen;     // the action each call found
        // Failed attempts answered with continue or retry count too: the six statements give 6,
        // and one retry makes 7. In the abort and no-handler cases only START and the first INSERT
        // count, giving 2.
        int afterExecute;
    };
    const std::vector<std::string> before = {"1", "2", "3", "4"};
    const std::vector<TCase> cases = {
        {"continue skips",
         true,
         {aaContinue, aaContinue},
         {"1", "2", "3", "4", "10", "12"},
         "",
         {aaContinue, aaContinue},
         6},
        {"retry after the fix, then continue",
         true,
         {aaRetry, aaContinue},
         {"1", "2", "3", "4", "10", "11", "12"},
         "",
         {aaContinue, aaRetry},
         7},
        {"abort rolls the script's transaction back", true, {aaAbort}, before, "abort", {aaContinue}, 2},
        {"no handler rolls back and passes the error on", false, {}, before, "error", {}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one script and one set of parameters. Setting the text again must leave
        // id without a type, or the value 11 from an earlier case would keep the third statement
        // from failing.
        script_.SetText(kTransactionScript, true);
        std::vector<TAbortAction> seen;
        std::vector<std::string> messages;  // of the first error
        int afterExecute = 0;
        script_.AfterExecute = [&] { ++afterExecute; };
        // Cleared for each case, so that the handler of the case before does not answer in the one
        // that has none.
        script_.OnQueryError = nullptr;
        if (c.handler) {
            script_.OnQueryError = [&](const Exception& error, TAbortAction& action) {
                // Records the action as the script hands it in: aaContinue at the first error, and
                // after that the answer given last, which is why the retry case expects aaRetry at
                // its second error.
                seen.push_back(action);
                messages.push_back(error.Message());
                // The value is set at the first error whatever the answer. With retry the third
                // INSERT runs again and adds row 11; with continue it is skipped, so 11 is missing
                // from the expected ids.
                if (seen.size() == 1) params_.ByName("id").SetAsInteger(11);
                // Picks the answer by call number, so a case with a handler needs one entry in
                // answers for each error its run raises.
                action = c.answers[seen.size() - 1];
            };
        }
        std::string raised;
        try {
            Run();
        } catch (const EAbort&) {
            raised = "abort";
        } catch (const EDatabaseError& error) {
            raised = "error";
            EXPECT_EQ(error.Message(), "Query1: No parameter type for parameter 'id'");
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(seen, c.seen);
        // Without a handler nothing is collected here; the same text is then checked on the
        // exception itself.
        if (!messages.empty()) {
            EXPECT_EQ(messages[0], "Query1: No parameter type for parameter 'id'");
        }
        EXPECT_EQ(afterExecute, c.afterExecute);
        // Holds for each case by a different route: COMMIT ends the transaction in the first two,
        // a rollback in the last two.
        EXPECT_FALSE(db_.Database().InTransaction());
        EXPECT_EQ(Select("SELECT ShopID FROM SHOP WHERE ShopID < 5 OR ShopID >= 10 ORDER BY ShopID"), c.ids);
        EXPECT_EQ(script_.CurrentStatement(), "START TRANSACTION\n");
        // Takes away what a committed case added, so the next one starts from rows 1 to 4 again.
        Exec("DELETE FROM SHOP WHERE ShopID >= 10");
    }
}

TEST_F(QueryScriptTest, ATransactionBegunOutsideTheScriptIsNotRolledBack) {
    // Begun on the database directly, so the transaction belongs to the test and not to the
    // script.
    db_.Database().StartTransaction();
    Exec("INSERT INTO SHOP (ShopID, TripID, Item) VALUES (20, 5, 'outside')");
    // The script's own START fails: a transaction is running already.
    script_.SetText("START TRANSACTION; DELETE FROM SHOP", true);
    script_.OnQueryError = [](const Exception&, TAbortAction& action) { action = aaAbort; };
    EXPECT_THROW(Run(), EAbort);
    EXPECT_TRUE(db_.Database().InTransaction());
    // The commit makes the outcome visible in the rows: 20 would be gone had the abort rolled
    // back, and the table would be empty had the script's DELETE run.
    db_.Database().Commit(false, true);
    EXPECT_EQ(ShopIds(), (std::vector<std::string>{"1", "2", "3", "4", "20"}));
}

TEST_F(QueryScriptTest, MasterFillsTheUnboundParametersAnewEachRun) {
    test::TVectorDataSet trips({{"TripID", ftInteger}, {"Store", ftString, 10}});
    trips.AddRow({Variant(int32_t{1}), Variant("North")});
    trips.AddRow({Variant(int32_t{2}), Variant("South")});
    trips.AddRow({Variant(int32_t{3}), Variant("East")});
    trips.Open();
    script_.SetText("SELECT ShopID FROM SHOP WHERE SHOP.TripID =:TripID AND Item <> :Skip ORDER BY ShopID",
                    true);
    // Called for each run, so moving the master is enough to change the result; the text is not
    // set again.
    script_.FillParams = [&] { SetParamsFromMaster(params_, trips); };
    params_.ByName("Skip").SetValue(Variant("Bread"));  // set by hand: bound, so the master leaves it

    const auto rows = [&] { return testing_support::ResultLines(*Run()); };
    EXPECT_EQ(rows(), (std::vector<std::string>{"1"}));
    // The fill gives the parameter the field's type but leaves it unbound. That is what lets the
    // next run fill it again: trip 1 gives row 1 (Bread is excluded), trip 2 gives row 3, trip 3
    // gives row 4.
    EXPECT_EQ(params_.ByName("TripID").DataType(), ftInteger);
    EXPECT_FALSE(params_.ByName("TripID").Bound());
    trips.Next();
    EXPECT_EQ(rows(), (std::vector<std::string>{"3"}));
    trips.Next();
    EXPECT_EQ(rows(), (std::vector<std::string>{"4"}));
    EXPECT_EQ(params_.ByName("Skip").AsString(), "Bread");

    // A value set by hand wins over the master's until it is unbound.
    params_.ByName("TripID").SetAsInteger(1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1"}));
    params_.ByName("TripID").SetBound(false);
    EXPECT_EQ(rows(), (std::vector<std::string>{"4"}));

    // A parameter the master has no field for, and not set by hand, stops the run.
    params_.ByName("Skip").SetBound(false);
    EXPECT_THROW(Run(), EDatabaseError);
}

TEST_F(QueryScriptTest, EventsOfADataStatement) {
    script_.SetText("SELECT ShopID FROM SHOP WHERE TripID = :t", true);
    std::vector<std::string> calls;
    script_.OnGetParams = [&] {
        calls.push_back("get params");
        params_.ByName("t").SetAsInteger(1);
    };
    script_.BeforeExecute = [&] { calls.push_back("before"); };
    script_.AfterExecute = [&] { calls.push_back("after"); };
    script_.OnQueryProgress = [&](int32_t percent, bool&) {
        // Only the final report is recorded, so the expected order does not depend on how many
        // steps are reported before it.
        if (percent == 100) calls.push_back("100%");
    };
    script_.WantPlan = true;
    TDataCursor* result = Run();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(testing_support::ResultLines(*result), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"get params", "before", "100%", "after"}));
    EXPECT_NE(script_.PlanText().find("rows affected"), std::string::npos);
    // Without markers there are no parameters to ask for.
    calls.clear();
    script_.SetText("DELETE FROM SHOP WHERE TripID = 3", true);
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "100%", "after"}));
    // A table statement reports through its own events, not the data statements' progress.
    calls.clear();
    script_.SetText("OPTIMIZE TABLE SHOP", true);
    std::vector<uint8_t> kinds;
    script_.EventsFor = [&](uint8_t kind) {
        TQueryScript::TStatementEvents events;
        // kind is captured by value because the callback is used after EventsFor has returned;
        // kinds outlives the run and is taken by reference.
        events.progress = [&kinds, kind](int32_t) { kinds.push_back(kind); };
        return events;
    };
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
    // Must stop the test when nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), kStatementOptimizeTable);

    script_.SetText("", true);
    EXPECT_THROW(Run(), EDatabaseError);
    script_.SetText(" ;", true);
    EXPECT_THROW(script_.Prepare(db_.Database()), EKORVELEngineError);
}

// The application's trip list over its tables, its trip taken from a master of trips.
TEST(QueryScriptTripListTest, TheListFollowsTheMasterTrip) {
    const testing_support::TPantrySizes sizes = testing_support::SmallPantrySizes();
    const auto rows = testing_support::MakePantryRows(sizes, 20261213);
    testing_support::TSqlDatabase db;
    testing_support::CreatePantryTables(db.Database(), rows);
    // Works out the expected ids from the generated rows themselves, without SQL. Column 0 is the
    // entry's key and column 1 its trip; sorting here and in shownIds makes the comparison
    // independent of the list's own order.
    const auto entriesOf = [&](const std::string& trip) {
        std::vector<std::string> ids;
        for (const auto& row : rows.at("SHOP")) {
            if (*row[1] == trip) ids.push_back(*row[0]);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    test::TVectorDataSet trips({{"TripID", ftString, 8}});
    for (int32_t trip = 1; trip <= sizes.trips; ++trip)
        trips.AddRow({Variant(testing_support::PantryKey('T', trip))});
    trips.Open();

    TKORVELParams params;
    TQueryScript script(params);
    std::string listText = testing_support::kTripListQuery;
    // The fill goes by name, so the query's first =? gets the marker :TripID. The 2 is the length
    // of "=?"; if the query lacked that text, replace would throw std::out_of_range.
    listText.replace(listText.find("=?"), 2, "=:TripID");
    script.SetText(listText, true);
    script.FillParams = [&] { SetParamsFromMaster(params, trips); };
    const auto shownIds = [&] {
        TDataCursor* result = script.Run(db.Database());
        // An ASSERT macro needs a function returning void, and this lambda returns the ids.
        EXPECT_NE(result, nullptr);
        std::vector<std::string> ids;
        for (const std::string& line : testing_support::ResultLines(*result))
            ids.push_back(line.substr(0, 8));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // The counter and the master advance together; this works because the trips were added in the
    // order 1 to sizes.trips.
    for (int32_t trip = 1; trip <= sizes.trips; ++trip, trips.Next()) {
        SCOPED_TRACE(trip);
        EXPECT_EQ(shownIds(), entriesOf(testing_support::PantryKey('T', trip)));
    }

    // A trip set by hand stays while the master moves.
    const std::string second = testing_support::PantryKey('T', 2);
    params.ByName("TripID").SetValue(Variant(second));
    // The loop left the master past its last row. On trip 1 it now differs from the trip set by
    // hand, so the check can tell the two apart.
    trips.First();
    EXPECT_EQ(shownIds(), entriesOf(second));
    params.ByName("TripID").SetBound(false);
    EXPECT_EQ(shownIds(), entriesOf(testing_support::PantryKey('T', 1)));

    // A script ending in the list: each run starts again at its first statement.
    script.SetText("DELETE FROM SHOP WHERE TripID = :TripID AND ShopID = :Gone;\n" + listText, true);
    std::vector<std::string> expected = entriesOf(testing_support::PantryKey('T', 1));
    for (int i = 0; i < 2; ++i) {
        // TripID still comes from the master while Gone is set by hand for each run. Trip 1 needs
        // at least two entries, as each pass removes the front one.
        params.ByName("Gone").SetValue(Variant(expected.front()));
        expected.erase(expected.begin());
        EXPECT_EQ(shownIds(), expected);
        // The listed rows plus the one deleted: with 5 entries at the start, the first run deletes
        // 1 and lists 4, giving 5, and the second gives 4.
        EXPECT_EQ(script.AffectedRows(), static_cast<int32_t>(expected.size()) + 1);
        EXPECT_EQ(script.CurrentStatement().substr(0, 6), "DELETE");
    }
}

}  // namespace
}  // namespace korvel::components
