// The query component over tables on disk: a list following its trip table
// through a master data source, scripts run by ExecuteSQL with their rows
// affected, the error handler's answers, and the statement that owns the
// result cursor living exactly as long as the query needs it.
#include "engine/components/query/korvel_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/field.h"
#include "platform/data/stream.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/sql/pantry_tables.h"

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

    // Runs the statement through another session and database on the same folder, closed after it.
    void RunElsewhere(const std::string& sql) {
        TKORVELSession other;
        other.SetSessionName("Other");
        TKORVELDatabase database;
        database.SetSessionName("Other");
        database.SetDatabaseName("OtherPantry");
        database.SetDirectory(Folder().Path());
        database.Open();
        database.RunSQL(sql);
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

    // The link's fields: the master's field of each parameter named after one, and the list's own
    // field of that name when the list has one.
    std::vector<platform::TField*> masterFields{nullptr};
    std::vector<platform::TField*> detailFields{nullptr};
    query_.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_EQ(masterFields, std::vector<platform::TField*>{&trips.FieldByName("TripID")});
    EXPECT_TRUE(detailFields.empty());
    query_.Close();
    query_.SetSQL("SELECT TripID, Item FROM SHOP WHERE TripID = :TripID AND Item <> :Item AND 0 = :Other");
    query_.Params().ByName("Item").SetValue(platform::Variant("Tea"));
    query_.Params().ByName("Other").SetAsInteger(0);
    query_.Open();
    query_.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_EQ(masterFields, std::vector<platform::TField*>{&trips.FieldByName("TripID")});
    EXPECT_EQ(detailFields, std::vector<platform::TField*>{&query_.FieldByName("TripID")});

    // The query cannot become its own master's master.
    platform::TDataSource listSource;
    listSource.SetDataSet(&query_);
    EXPECT_EQ(ErrorText([&] { query_.SetDataSource(&listSource); }), "Circular data links are not allowed");
    query_.SetDataSource(nullptr);
    query_.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_TRUE(masterFields.empty());
    EXPECT_TRUE(detailFields.empty());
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
    EXPECT_EQ(ErrorText([&] { query_.Edit(); }), "Cannot modify a read-only dataset");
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
    const size_t statements = Directory().QueryCount();
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID ORDER BY ShopID");
    query_.Params().ByName("TripID").SetAsInteger(3);
    query_.Prepare();
    EXPECT_TRUE(query_.Prepared());
    EXPECT_NE(query_.UseFlags(), 0);
    query_.Unprepare();
    EXPECT_EQ(query_.UseFlags(), 0);
    EXPECT_EQ(Directory().QueryCount(), statements);
    for (int cycle = 0; cycle < 100; ++cycle) {
        query_.Open();
        ASSERT_EQ(Items(query_), (Items_{"Tea", "Jam"})) << "cycle " << cycle;
        query_.Close();
        // Closing frees the statement that made the result: none piles up on the database.
        ASSERT_EQ(Directory().QueryCount(), statements) << "cycle " << cycle;
    }
    EXPECT_FALSE(query_.Prepared());

    // Every open runs the statement anew: new parameter values and rows added between two opens
    // show, where a result kept from the open before would not.
    for (int trip = 1; trip <= 3; ++trip) {
        Pantry().RunSQL("INSERT INTO SHOP VALUES (" + std::to_string(10 + trip) + ", " +
                        std::to_string(trip) + ", 'Extra')");
        query_.Params().ByName("TripID").SetAsInteger(trip);
        query_.Open();
        const Items_ items = Items(query_);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), "Extra") << "trip " << trip;
        query_.Close();
    }
    EXPECT_EQ(Directory().QueryCount(), statements);

    // A change of text while open closes first.
    query_.Open();
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE ShopID = 1");
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(query_.UseFlags(), 0);
    EXPECT_EQ(Directory().QueryCount(), statements);
}

TEST_F(KorvelQueryTest, ExecuteSqlOfAPreparedQueryKeepsOnlyTheCurrentStatementsHandle) {
    const size_t statements = Directory().QueryCount();
    struct Case {
        std::string script;
        bool keeps;  // the one statement's handle is there for the next run
    };
    const Case cases[] = {
        {"SELECT ShopID FROM SHOP WHERE TripID = :Trip;\nDELETE FROM SHOP WHERE ShopID = 99", false},
        {"DELETE FROM SHOP WHERE ShopID = 99", true},
        {"DELETE FROM SHOP WHERE ShopID = 99;\nDELETE FROM NOWHERE", false},  // fails in its last statement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        query_.SetSQL(c.script);
        if (query_.Params().Count() > 0) query_.Params().ByName("Trip").SetAsInteger(1);
        query_.Prepare();
        ASSERT_TRUE(query_.Prepared());
        for (int run = 0; run < 2; ++run) {
            try {
                query_.ExecuteSQL();
            } catch (const platform::Exception&) {
            }
            EXPECT_FALSE(query_.Active());
            // A handle the run of several statements left for its last one is gone; the Prepare's
            // flag holds the database.
            EXPECT_EQ(query_.Prepared(), c.keeps);
            EXPECT_EQ(Directory().QueryCount(), statements + (c.keeps ? 1 : 0));
            EXPECT_EQ(query_.UseFlags(), 1 << 1);
            // The next run starts again at the first statement.
            EXPECT_EQ(query_.CurrentStatement().substr(0, 6), c.script.substr(0, 6));
        }
        query_.Unprepare();
        EXPECT_EQ(query_.UseFlags(), 0);
        EXPECT_EQ(Directory().QueryCount(), statements);
    }
    // A final SELECT opens; its handle lives until the close, but is not the handle of the text's
    // current (first) statement.
    query_.SetSQL("DELETE FROM SHOP WHERE ShopID = 99;\nSELECT ShopID, Item FROM SHOP WHERE TripID = 2");
    query_.Prepare();
    query_.ExecuteSQL();
    EXPECT_TRUE(query_.Active());
    EXPECT_FALSE(query_.Prepared());
    EXPECT_EQ(Directory().QueryCount(), statements + 1);
    EXPECT_EQ(Items(query_), (Items_{"Eggs"}));
    query_.Close();
    EXPECT_FALSE(query_.Prepared());
    EXPECT_EQ(Directory().QueryCount(), statements);
    query_.Unprepare();
    EXPECT_EQ(query_.UseFlags(), 0);
}

TEST_F(KorvelQueryTest, APreparedQueryReopensOnItsStatementUntilItIsReleased) {
    const size_t statements = Directory().QueryCount();
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID ORDER BY ShopID");
    query_.Params().ByName("TripID").SetAsInteger(1);
    query_.Prepare();
    query_.Open();
    // The result cursor belongs to the statement: the same cursor on every open is the same
    // statement, run again rather than prepared again.
    TDataCursor* const result = query_.Cursor();
    query_.Close();
    for (int trip = 1; trip <= 3; ++trip) {
        SCOPED_TRACE(trip);
        EXPECT_TRUE(query_.Prepared());
        EXPECT_EQ(Directory().QueryCount(), statements + 1);
        // New values and rows added since the last open show.
        Pantry().RunSQL("INSERT INTO SHOP VALUES (" + std::to_string(10 + trip) + ", " +
                        std::to_string(trip) + ", 'Extra')");
        query_.Params().ByName("TripID").SetAsInteger(trip);
        query_.Open();
        EXPECT_EQ(query_.Cursor(), result);
        const Items_ items = Items(query_);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), "Extra");
        query_.Close();
    }

    // Each release frees it, while the database still stands.
    const std::vector<std::pair<const char*, std::function<void()>>> releases = {
        {"unprepare", [&] { query_.Unprepare(); }},
        {"new text", [&] { query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID"); }},
        {"database name", [&] { query_.SetDatabaseName(Folder().Path()); }},
        {"session name", [&] { query_.SetSessionName("Default"); }},
        {"disconnect",
         [&] {
             Pantry().Close();
             Pantry().Open();
         }},
    };
    for (const auto& [name, release] : releases) {
        SCOPED_TRACE(name);
        query_.Prepare();
        query_.Open();
        query_.Close();
        ASSERT_EQ(Directory().QueryCount(), statements + 1);
        release();
        EXPECT_FALSE(query_.Prepared());
        EXPECT_EQ(query_.UseFlags(), 0);
        EXPECT_EQ(Directory().QueryCount(), statements);
        query_.SetDatabaseName("Pantry");
        query_.SetSessionName("");
    }
    // A new database name refused because another use holds the database frees nothing.
    query_.Prepare();
    {
        TKORVELDBDataSet::TUseFlag maintenance(query_, 3);
        EXPECT_THROW(query_.SetDatabaseName(Folder().Path()), platform::EDatabaseError);
        EXPECT_TRUE(query_.Prepared());
        EXPECT_EQ(Directory().QueryCount(), statements + 1);
    }
    query_.Unprepare();
    {
        TKORVELQuery destroyed;
        destroyed.SetDatabaseName("Pantry");
        destroyed.SetSQL("SELECT Item FROM SHOP");
        destroyed.Prepare();
        destroyed.Open();
        destroyed.Close();
        EXPECT_EQ(Directory().QueryCount(), statements + 1);
    }
    EXPECT_EQ(Directory().QueryCount(), statements);
}

TEST_F(KorvelQueryTest, AQueryKeepingItsPreviousTextGoesBackToThatStatementAndRunsItAnew) {
    const size_t statements = Directory().QueryCount();
    const std::string byItem = "SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID\nORDER BY Item";
    const std::string byItemDown = "SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID\nORDER BY Item DESC";
    const std::string byShop = "SELECT ShopID, Item FROM SHOP WHERE TripID = :TripID\nORDER BY ShopID";
    const auto openItems = [&] {
        query_.Params().ByName("TripID").SetAsInteger(3);
        if (!query_.Prepared()) query_.Prepare();
        query_.Open();
        const Items_ items = Items(query_);
        query_.Close();
        return items;
    };
    query_.SetKeepsPreviousText(true);
    query_.SetSQL(byItem);
    EXPECT_EQ(openItems(), (Items_{"Jam", "Tea"}));
    // The statement of the text before stays prepared beside the new one, and the database held.
    query_.SetSQL(byItemDown);
    EXPECT_FALSE(query_.Prepared());
    EXPECT_EQ(query_.UseFlags(), 1 << 1);
    EXPECT_EQ(Directory().QueryCount(), statements + 1);
    EXPECT_EQ(openItems(), (Items_{"Tea", "Jam"}));
    EXPECT_EQ(Directory().QueryCount(), statements + 2);

    // Another connection renames an entry; back on the first text, its kept statement runs anew.
    RunElsewhere("UPDATE SHOP SET Item = 'Apricot' WHERE ShopID = 4");
    query_.SetSQL(byItem);
    EXPECT_TRUE(query_.Prepared());
    EXPECT_EQ(Directory().QueryCount(), statements + 2);
    EXPECT_EQ(openItems(), (Items_{"Apricot", "Jam"}));

    // Only the text just before is kept: a third text lets the older one go.
    query_.SetSQL(byShop);
    EXPECT_EQ(Directory().QueryCount(), statements + 1);
    query_.SetSQL(byItemDown);
    EXPECT_FALSE(query_.Prepared());
    EXPECT_EQ(openItems(), (Items_{"Jam", "Apricot"}));
    query_.SetSQL(byItem);
    EXPECT_FALSE(query_.Prepared());

    // What frees a prepared statement frees the kept one too.
    const std::vector<std::pair<const char*, std::function<void()>>> releases = {
        {"unprepare", [&] { query_.Unprepare(); }},
        {"database name", [&] { query_.SetDatabaseName(Folder().Path()); }},
        {"disconnect",
         [&] {
             Pantry().Close();
             Pantry().Open();
         }},
    };
    for (const auto& [name, release] : releases) {
        SCOPED_TRACE(name);
        query_.SetSQL(byShop);
        openItems();
        query_.SetSQL(byItem);
        ASSERT_EQ(Directory().QueryCount(), statements + 1);
        release();
        EXPECT_EQ(query_.UseFlags(), 0);
        EXPECT_EQ(Directory().QueryCount(), statements);
        query_.SetDatabaseName("Pantry");
        query_.SetSQL(byShop);
        EXPECT_FALSE(query_.Prepared());
    }

    // A query never prepared, and a script of several statements, keep nothing.
    const std::string script = "UPDATE SHOP SET Item = 'Apricot' WHERE ShopID = :TripID;\n" + byItem;
    for (const std::string& text : {byItem, script}) {
        SCOPED_TRACE(text);
        query_.SetSQL(text);
        query_.Params().ByName("TripID").SetAsInteger(3);
        if (text == script) query_.Prepare();
        query_.Open();
        query_.Close();
        query_.SetSQL(byShop);
        EXPECT_EQ(Directory().QueryCount(), statements);
        EXPECT_EQ(query_.UseFlags(), 0);
    }
}

// The counts of the tables a statement read: the same for runs over unchanged tables, other ones
// after any change of any of its tables, made here or by another connection.
TEST_F(KorvelQueryTest, TheSourceCountsMoveWithEveryChangeOfTheStatementsTables) {
    query_.SetSQL(
        "SELECT SHOP.Item, TRIP.Store FROM SHOP LEFT OUTER JOIN TRIP ON (SHOP.TripID = TRIP.TripID)\n"
        "WHERE SHOP.TripID = :TripID");
    EXPECT_TRUE(query_.SourceChangeCounts().empty());
    query_.Params().ByName("TripID").SetAsInteger(1);
    query_.Prepare();
    const auto run = [this] {
        query_.Open();
        std::vector<uint32_t> counts = query_.SourceChangeCounts();
        query_.Close();
        return counts;
    };
    std::vector<uint32_t> before = run();
    EXPECT_EQ(before.size(), 8u);  // four counts for each of the two tables
    EXPECT_EQ(run(), before);
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"an item renamed", [this] { Pantry().RunSQL("UPDATE SHOP SET Item = 'Oats' WHERE ShopID = 1"); }},
        {"a row of another trip added",
         [this] { Pantry().RunSQL("INSERT INTO SHOP VALUES (6, 2, 'Figs')"); }},
        {"a row deleted", [this] { Pantry().RunSQL("DELETE FROM SHOP WHERE ShopID = 2"); }},
        {"the joined table changed",
         [this] { Pantry().RunSQL("UPDATE TRIP SET Store = 'Mill' WHERE TripID = 1"); }},
        {"a change of another connection",
         [this] { RunElsewhere("UPDATE SHOP SET Item = 'Rye' WHERE ShopID = 1"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        const std::vector<uint32_t> after = run();
        EXPECT_NE(after, before);
        EXPECT_EQ(run(), after);
        before = after;
    }
}

TEST_F(KorvelQueryTest, AKeptStatementRunsAsAFreshOneWould) {
    // A live result asked for after the Prepare is given: an edit of the canned result stays in
    // the result, one of the live result reaches the table.
    const auto renameFirst = [&](const std::string& item) {
        query_.Open();
        query_.First();
        query_.Edit();
        query_.FieldByName("Item").SetAsString(item);
        query_.Post();
        query_.Close();
    };
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = 1");
    query_.Prepare();
    renameFirst("Canned milk");
    EXPECT_EQ(AllItems(), (Items_{"Milk", "Bread", "Eggs", "Tea", "Jam"}));
    query_.SetRequestLive(true);
    renameFirst("Oat milk");
    EXPECT_EQ(AllItems(), (Items_{"Oat milk", "Bread", "Eggs", "Tea", "Jam"}));

    // The plan is the plan of this open alone.
    query_.SetWantPlan(true);
    for (int open = 0; open < 2; ++open) {
        query_.Open();
        const std::string& plan = query_.ExecutionPlanText();
        const size_t first = plan.find("rows affected");
        ASSERT_NE(first, std::string::npos) << plan;
        EXPECT_EQ(plan.find("rows affected", first + 1), std::string::npos) << plan;
        query_.Close();
    }
    query_.SetWantPlan(false);

    // A marker that no parameter reaches any more reads NULL again, not the value it had.
    query_.SetParamCheck(false);
    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = :a OR TripID = :b ORDER BY ShopID");
    ASSERT_EQ(query_.Params().Count(), 0);
    query_.Params().Add().SetName("a");
    query_.Params().Add().SetName("b");
    query_.Params().ByName("a").SetAsInteger(3);
    query_.Params().ByName("b").SetAsInteger(2);
    query_.Prepare();
    query_.Open();
    EXPECT_EQ(Items(query_), (Items_{"Eggs", "Tea", "Jam"}));
    query_.Close();
    query_.Params().Delete(1);
    query_.Open();
    EXPECT_EQ(Items(query_), (Items_{"Tea", "Jam"}));
    query_.Close();
}

TEST_F(KorvelQueryTest, AReadOnlyResultMakesTheQueryReadOnlyForGood) {
    // A live result over a table whose files are write-protected cannot be edited, and the query
    // says so from then on: a later editable result does not clear it; only the program can, while
    // the query is closed.
    Pantry().RunSQL("CREATE TABLE KEPT (ID INTEGER, Item VARCHAR(20))");
    Pantry().RunSQL("INSERT INTO KEPT VALUES (1, 'Salt')");
    Pantry().Close();
    std::vector<std::filesystem::path> protectedFiles;
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
        if (entry.path().stem() == "KEPT") protectedFiles.push_back(entry.path());
    }
    ASSERT_FALSE(protectedFiles.empty());
    for (const auto& file : protectedFiles)
        std::filesystem::permissions(file,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    Pantry().Open();

    query_.SetRequestLive(true);
    query_.SetSQL("SELECT ID, Item FROM KEPT");
    ASSERT_FALSE(query_.ReadOnly());
    query_.Open();
    EXPECT_TRUE(query_.ReadOnly());
    EXPECT_FALSE(query_.CanModify());
    query_.Close();

    query_.SetSQL("SELECT ShopID, Item FROM SHOP WHERE TripID = 1");
    query_.Open();
    EXPECT_TRUE(query_.ReadOnly());
    EXPECT_FALSE(query_.CanModify());
    EXPECT_EQ(ErrorText([&] { query_.Edit(); }), "Cannot modify a read-only dataset");
    query_.Close();

    query_.SetReadOnly(false);
    query_.Open();
    EXPECT_FALSE(query_.ReadOnly());
    EXPECT_TRUE(query_.CanModify());
    query_.Close();
    for (const auto& file : protectedFiles)
        std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
}

TEST_F(KorvelQueryTest, TableStatementsReportThroughTheQuerysEvents) {
    std::vector<std::string> calls;
    const auto progress = [&](const char* name) {
        return [this, &calls, name](platform::TDataSet& sender, int32_t) {
            EXPECT_EQ(&sender, &query_);
            calls.push_back(name);
        };
    };
    const auto stepped = [&](const char* name) {
        return [&calls, name](platform::TDataSet&, std::string_view, int32_t) { calls.push_back(name); };
    };
    const auto log = [&](const char* name) {
        return [&calls, name](platform::TDataSet&, std::string_view) { calls.push_back(name); };
    };
    query_.OnAlterProgress = progress("alter");
    query_.OnOptimizeProgress = progress("optimize");
    query_.OnIndexProgress = progress("index");
    query_.OnExportProgress = progress("export");
    query_.OnImportProgress = progress("import");
    query_.OnVerifyProgress = stepped("verify step");
    query_.OnRepairProgress = stepped("repair step");
    query_.OnVerifyLog = log("verify log");
    query_.OnRepairLog = log("repair log");
    // Each statement reports through its own events and no other.
    const std::string file = Folder().Path() + "/shop.txt";
    struct Case {
        std::string sql;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"OPTIMIZE TABLE SHOP", {"optimize"}},
        {"CREATE INDEX ByItem ON SHOP (Item)", {"index"}},
        {"ALTER TABLE SHOP ADD Qty INTEGER", {"alter"}},
        {"EXPORT TABLE SHOP TO \"" + file + "\"", {"export"}},
        {"EMPTY TABLE SHOP", {}},
        {"IMPORT TABLE SHOP FROM \"" + file + "\"", {"import"}},
        {"VERIFY TABLE SHOP", {"verify log", "verify step"}},
        {"REPAIR TABLE SHOP", {"repair log", "repair step"}},
    };
    for (const Case& c : cases) {
        calls.clear();
        query_.SetSQL(c.sql);
        try {
            query_.ExecuteSQL();
        } catch (const platform::Exception& error) {
            ADD_FAILURE() << c.sql << ": " << error.what();
        }
        std::sort(calls.begin(), calls.end());
        calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
        EXPECT_EQ(calls, c.events) << c.sql;
    }

    // Lost records: a statement without the event stops at the first one; with it, the handler
    // decides, and is told why.
    EXPECT_EQ(AllItems(), (Items_{"Milk", "Bread", "Eggs", "Tea", "Jam"}));
    Pantry().RunSQL("INSERT INTO SHOP (ShopID, TripID, Item) VALUES (6, 3, 'Tea')");
    const std::string unique = "CREATE UNIQUE INDEX OneItem ON SHOP (Item)";
    query_.SetSQL(unique);
    EXPECT_THROW(query_.ExecuteSQL(), EKORVELEngineError);
    std::vector<TDataLossCause> causes;
    query_.OnDataLost = [&](platform::TDataSet&, TDataLossCause cause, std::string_view, bool& carryOn,
                            bool&) {
        causes.push_back(cause);
        carryOn = true;
    };
    query_.SetSQL(unique);
    query_.ExecuteSQL();
    EXPECT_FALSE(causes.empty());
    for (TDataLossCause cause : causes) EXPECT_EQ(cause, dlKeyViolation);
}

TEST_F(KorvelQueryTest, TheOpenResultIsSavedExportedAndImported) {
    query_.SetSQL("SELECT ShopID, TripID, Item FROM SHOP WHERE TripID = 3 ORDER BY ShopID");
    platform::TMemoryStream stream;
    EXPECT_EQ(ErrorText([&] { query_.SaveToStream(stream); }),
              "Cannot perform this operation on a closed dataset");
    query_.Open();
    query_.Next();
    int exported = 0;
    query_.OnExportProgress = [&](platform::TDataSet&, int32_t) { ++exported; };
    const std::string file = Folder().Path() + "/trip3.txt";
    query_.ExportTable(file);
    EXPECT_GT(exported, 0);
    // The export leaves the query where it stood.
    EXPECT_EQ(query_.FieldByName("Item").AsString(), "Jam");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Tea"), std::string::npos) << text;
    EXPECT_NE(text.find("Jam"), std::string::npos) << text;
    EXPECT_EQ(text.find("Milk"), std::string::npos) << text;

    // The result's stream loads into a table of the same columns.
    query_.SaveToStream(stream);
    query_.Close();
    Pantry().RunSQL("CREATE TABLE KEPT (ShopID INTEGER, TripID INTEGER, Item VARCHAR(20))");
    TKORVELTable kept;
    Bind(kept, "KEPT");
    kept.LoadFromStream(stream);
    TKORVELQuery check;
    check.SetDatabaseName("Pantry");
    check.SetSQL("SELECT ShopID, Item FROM KEPT ORDER BY ShopID");
    check.Open();
    EXPECT_EQ(Items(check), (Items_{"Tea", "Jam"}));
    check.Close();

    // Imported into a live result, the rows go to its table.
    query_.SetRequestLive(true);
    query_.SetSQL("SELECT ShopID, TripID, Item FROM SHOP");
    query_.Open();
    ASSERT_TRUE(query_.CanModify());
    int imported = 0;
    query_.OnImportProgress = [&](platform::TDataSet&, int32_t) { ++imported; };
    std::ofstream(Folder().Path() + "/more.txt") << "20,4,\"Figs\"\n21,4,\"Kale\"\n";
    query_.ImportTable(Folder().Path() + "/more.txt");
    EXPECT_GT(imported, 0);
    query_.Close();
    EXPECT_EQ(AllItems(), (Items_{"Milk", "Bread", "Eggs", "Tea", "Jam", "Figs", "Kale"}));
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

// The application's trip list over its tables, following a table component on the trips.
class KorvelQueryTripListTest : public DataSetFixture {};

TEST_F(KorvelQueryTripListTest, TheListFollowsTheTripTableAndStartsEachScriptAtItsFirstStatement) {
    const testing_support::TPantrySizes sizes = testing_support::SmallPantrySizes();
    const auto rows = testing_support::MakePantryRows(sizes, 20261213);
    testing_support::CreatePantryTables(Directory(), rows);
    const auto entriesOf = [&](int32_t trip) {
        std::vector<std::string> ids;
        for (const auto& row : rows.at("SHOP")) {
            if (*row[1] == testing_support::PantryKey('T', trip)) ids.push_back(*row[0]);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    TKORVELTable trips;
    Bind(trips, "TRIP");
    platform::TDataSource tripSource;
    tripSource.SetDataSet(&trips);
    trips.Open();
    std::string listText = testing_support::kTripListQuery;
    listText.replace(listText.find("=?"), 2, "=:TripID");
    TKORVELQuery list;
    list.SetDatabaseName("Pantry");
    list.SetSQL(listText);
    list.SetDataSource(&tripSource);
    const auto shownIds = [&] {
        std::vector<std::string> ids;
        for (list.First(); !list.Eof(); list.Next()) ids.push_back(list.FieldByName("ShopID").AsString());
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "not prepared");
        if (prepared) list.Prepare();
        trips.First();
        list.Open();
        TDataCursor* const result = list.Cursor();
        // Each move of the trip table reopens the list on the new trip; a prepared list runs its one
        // statement again.
        for (int32_t trip = 1; trip <= sizes.trips; ++trip, trips.Next()) {
            EXPECT_TRUE(list.Active()) << "trip " << trip;
            EXPECT_EQ(shownIds(), entriesOf(trip)) << "trip " << trip;
            if (prepared) {
                EXPECT_EQ(list.Cursor(), result) << "trip " << trip;
            }
        }
        // A trip set by hand survives the master's moves until it is unbound.
        list.Params().ByName("TripID").SetValue(platform::Variant(testing_support::PantryKey('T', 3)));
        trips.First();
        EXPECT_EQ(shownIds(), entriesOf(3));
        list.Params().ByName("TripID").SetBound(false);
        trips.Next();
        EXPECT_EQ(shownIds(), entriesOf(2));
        list.Close();
        if (prepared) list.Unprepare();
    }

    // A script ending in the list: each open runs it from its first statement.
    list.SetSQL("DELETE FROM SHOP WHERE TripID = :TripID AND ShopID = :Gone;\n" + listText);
    trips.First();
    std::vector<std::string> expected = entriesOf(1);
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        list.Params().ByName("Gone").SetValue(platform::Variant(expected.front()));
        expected.erase(expected.begin());
        list.Open();
        EXPECT_EQ(shownIds(), expected);
        EXPECT_EQ(list.AffectedRows(), static_cast<int32_t>(expected.size()) + 1);
        list.Close();
        EXPECT_EQ(list.CurrentStatement().substr(0, 6), "DELETE");
    }
    list.SetDataSource(nullptr);
}

}  // namespace
}  // namespace korvel::components
