// The query component over tables on disk: a list following its trip table
// through a master data source, scripts run by ExecuteSQL with their rows
// affected, the error handler's answers, and the statement that owns the
// result cursor living exactly as long as the query needs it.
#include "engine/components/query/korvel_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/field.h"
#include "tests/components/dataset/dataset_fixture.h"

namespace korvel::components {
namespace {

class KorvelQueryTest : public DataSetFixture {
protected:
    void SetUp() override {
        DataSetFixture::SetUp();
        for (const char* sql : {
                 "CREATE TABLE TRIP (TripID INTEGER, Store VARCHAR(20), PRIMARY KEY (TripID))",
                 "CREATE TABLE SHOP (ShopID INTEGER, TripID INTEGER, Item VARCHAR(20), PRIMARY KEY (ShopID))",
                 "INSERT INTO TRIP VALUES (1, 'Corner')",
                 "INSERT INTO TRIP VALUES (2, 'Market')",
                 "INSERT INTO TRIP VALUES (3, 'Bakery')",
                 "INSERT INTO SHOP VALUES (1, 1, 'Milk')",
                 "INSERT INTO SHOP VALUES (2, 1, 'Bread')",
                 "INSERT INTO SHOP VALUES (3, 2, 'Eggs')",
                 "INSERT INTO SHOP VALUES (4, 3, 'Tea')",
                 "INSERT INTO SHOP VALUES (5, 3, 'Jam')",
             })
            Pantry().RunSQL(sql);
        query_.SetDatabaseName("Pantry");
    }

    // The Item column of every row, from the first.
    static std::vector<std::string> Items(TKORVELQuery& query) {
        std::vector<std::string> items;
        query.First();
        for (; !query.Eof(); query.Next()) items.push_back(query.FieldByName("Item").AsString());
        return items;
    }

    std::vector<std::string> AllItems() {
        TKORVELQuery all;
        all.SetDatabaseName("Pantry");
        all.SetSQL("SELECT ShopID, Item FROM SHOP ORDER BY ShopID");
        all.Open();
        return Items(all);
    }

    using Items_ = std::vector<std::string>;
    TKORVELQuery query_;
};

TEST_F(KorvelQueryTest, TheTripListFollowsTheTripTableAndKeepsAParameterSetByHand) {
    TKORVELTable trips;
    Bind(trips, "TRIP");
    platform::TDataSource tripSource;
    tripSource.SetDataSet(&trips);
    trips.Open();

    query_.SetSQL("SELECT ShopID, Item FROM SHOP\nWHERE SHOP.TripID =:TripID\nORDER BY ShopID");
    EXPECT_EQ(query_.CurrentStatement(),
              "SELECT ShopID, Item FROM SHOP\nWHERE SHOP.TripID =?\nORDER BY ShopID");
    ASSERT_EQ(query_.Params().Count(), 1);
    query_.SetDataSource(&tripSource);
    query_.Open();
    EXPECT_EQ(Items(query_), (Items_{"Milk", "Bread"}));

    // Each move of the trip table reopens the list on the new trip.
    const std::vector<Items_> expected = {{"Eggs"}, {"Tea", "Jam"}};
    for (const Items_& items : expected) {
        trips.Next();
        EXPECT_TRUE(query_.Active());
        EXPECT_EQ(Items(query_), items) << "trip " << trips.FieldByName("TripID").AsInteger();
    }

    // A value the program sets survives the master's moves.
    query_.Close();
    query_.Params().ByName("TripID").SetAsInteger(2);
    query_.Open();
    EXPECT_EQ(Items(query_), (Items_{"Eggs"}));
    trips.First();
    EXPECT_EQ(Items(query_), (Items_{"Eggs"}));

    // The query cannot become its own master's master.
    platform::TDataSource listSource;
    listSource.SetDataSet(&query_);
    EXPECT_EQ(ErrorText([&] { query_.SetDataSource(&listSource); }), "Circular data links are not allowed");
    query_.SetDataSource(nullptr);
}

TEST_F(KorvelQueryTest, ExecuteSqlRunsAScriptAndOpensOnlyOnAFinalSelect) {
    // A SELECT then a DELETE: both run, the query stays closed, rows summed.
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :Trip;\nDELETE FROM SHOP WHERE TripID = 3");
    query_.Params().ByName("Trip").SetAsInteger(1);
    query_.ExecuteSQL();
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(query_.AffectedRows(), 2 + 2);
    EXPECT_FALSE(query_.Prepared());
    EXPECT_EQ(query_.UseFlags(), 0);

    // The other order: the DELETE runs, the SELECT's result is browsed.
    query_.SetSQL("DELETE FROM SHOP WHERE TripID = 2;\nSELECT ShopID, Item FROM SHOP ORDER BY ShopID");
    query_.ExecuteSQL();
    ASSERT_TRUE(query_.Active());
    EXPECT_EQ(Items(query_), (Items_{"Milk", "Bread"}));
    query_.Close();
    EXPECT_FALSE(query_.Prepared());
    EXPECT_EQ(query_.UseFlags(), 0);

    // Opening a text whose last statement has no result runs it, then fails.
    query_.SetSQL("DELETE FROM SHOP WHERE ShopID = 1");
    EXPECT_EQ(ErrorText([&] { query_.Open(); }), "Error creating table handle");
    EXPECT_EQ(AllItems(), (Items_{"Bread"}));
    EXPECT_EQ(query_.UseFlags(), 0);

    query_.SetSQL("");
    EXPECT_EQ(ErrorText([&] { query_.ExecuteSQL(); }), "No SQL statement available");
}

TEST_F(KorvelQueryTest, TheErrorHandlersAnswersSkipRetryOrAbortTheScript) {
    // The second statement names a table that is not there until the handler makes it.
    const std::string script =
        "DELETE FROM SHOP WHERE ShopID = 1;\nDELETE FROM PANTRY;\nDELETE FROM SHOP WHERE ShopID = 2";
    struct Case {
        TAbortAction answer;
        bool raises;
        Items_ left;
    };
    const Case cases[] = {
        {aaContinue, false, {"Eggs", "Tea", "Jam"}},
        {aaRetry, false, {"Eggs", "Tea", "Jam"}},
        {aaAbort, true, {"Bread", "Eggs", "Tea", "Jam"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        Pantry().RunSQL("DELETE FROM SHOP");
        for (const char* row :
             {"(1, 1, 'Milk')", "(2, 1, 'Bread')", "(3, 2, 'Eggs')", "(4, 3, 'Tea')", "(5, 3, 'Jam')"})
            Pantry().RunSQL(std::string("INSERT INTO SHOP VALUES ") + row);
        int asked = 0;
        query_.OnQueryError = [&](TKORVELQuery&, const platform::Exception&, TAbortAction& action) {
            ++asked;
            action = c.answer;
            if (c.answer == aaRetry) Pantry().RunSQL("CREATE TABLE PANTRY (ID INTEGER)");
        };
        query_.SetSQL(script);
        bool raised = false;
        try {
            query_.ExecuteSQL();
        } catch (const platform::EAbort&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(AllItems(), c.left);
        if (c.answer == aaRetry) Pantry().RunSQL("DROP TABLE PANTRY");
        // The next run starts at the first statement again.
        EXPECT_EQ(query_.CurrentStatement(), "DELETE FROM SHOP WHERE ShopID = 1\n");
    }

    // Without a handler the engine's error passes on with its place in the whole text.
    query_.OnQueryError = nullptr;
    query_.SetSQL("DELETE FROM SHOP WHERE ShopID = 4;\n\n  SELEC * FROM SHOP");
    try {
        query_.ExecuteSQL();
        ADD_FAILURE() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
    }
}

TEST_F(KorvelQueryTest, ALiveResultEditsTheTableAndReadOnlyRefusesEdits) {
    query_.SetRequestLive(true);
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = 1");
    query_.SetReadOnly(true);
    query_.Open();
    EXPECT_FALSE(query_.CanModify());
    EXPECT_EQ(ErrorText([&] { query_.SetReadOnly(false); }),
              "Cannot perform this operation on an open dataset");
    EXPECT_ANY_THROW(query_.Edit());
    query_.Close();

    query_.SetReadOnly(false);
    query_.Open();
    ASSERT_TRUE(query_.CanModify());
    query_.First();
    query_.Edit();
    query_.FieldByName("Item").SetAsString("Oat milk");
    query_.Post();
    query_.Close();
    EXPECT_EQ(AllItems(), (Items_{"Oat milk", "Bread", "Eggs", "Tea", "Jam"}));
}

TEST_F(KorvelQueryTest, OpenAndCloseCyclesFreeEveryStatement) {
    // A prepared query holds its database; the open after it reuses nothing stale.
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID ORDER BY ShopID");
    query_.Params().ByName("TripID").SetAsInteger(3);
    query_.Prepare();
    EXPECT_TRUE(query_.Prepared());
    EXPECT_NE(query_.UseFlags(), 0);
    query_.Unprepare();
    EXPECT_EQ(query_.UseFlags(), 0);
    for (int cycle = 0; cycle < 100; ++cycle) {
        query_.Open();
        ASSERT_EQ(Items(query_), (Items_{"Tea", "Jam"})) << "cycle " << cycle;
        query_.Close();
    }
    EXPECT_FALSE(query_.Prepared());
    // A change of text while open closes first.
    query_.Open();
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE ShopID = 1");
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(query_.UseFlags(), 0);
}

TEST_F(KorvelQueryTest, ADisconnectFreesAPreparedQuerysStatementWhileItsDatabaseStands) {
    // Prepared and closed, then prepared and open: the disconnect must free the
    // statement before the directory goes, and the query must work again after
    // a reconnect (under the sanitizers a statement kept past its directory is
    // freed twice).
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID ORDER BY ShopID");
    query_.Params().ByName("TripID").SetAsInteger(3);
    for (bool open : {false, true}) {
        query_.Prepare();
        if (open) query_.Open();
        Pantry().Close();
        EXPECT_FALSE(query_.Active()) << "open " << open;
        EXPECT_FALSE(query_.Prepared()) << "open " << open;
        EXPECT_EQ(query_.UseFlags(), 0) << "open " << open;
        Pantry().Open();
        query_.Open();
        EXPECT_EQ(Items(query_), (Items_{"Tea", "Jam"})) << "open " << open;
        query_.Close();
    }
}

TEST_F(KorvelQueryTest, TheDatabaseRunsScriptsWithParametersThroughAQuery) {
    TKORVELParams values;
    values.Add().SetName("Trip");
    values.ByName("Trip").SetAsInteger(3);
    EXPECT_EQ(Pantry().RunSQL("UPDATE SHOP SET Item = 'Gone' WHERE TripID = :Trip;\n"
                              "DELETE FROM SHOP WHERE Item = 'Gone'",
                              &values),
              2 + 2);
    EXPECT_EQ(AllItems(), (Items_{"Milk", "Bread", "Eggs"}));

    // A query given to it is closed first, rebound and left closed with its rows.
    query_.SetSQL("SELECT ShopID, Item FROM SHOP");
    query_.Open();
    // A SELECT reports the rows of its result.
    EXPECT_EQ(Pantry().RunSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = 1", nullptr, &query_), 2);
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(query_.UseFlags(), 0);
    EXPECT_TRUE(Pantry().Connected());
}

}  // namespace
}  // namespace korvel::components
