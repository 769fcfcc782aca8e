/*
 * Checks how long a dataset holds its database, and what happens to both when either goes away. A
 * dataset keeps a set of use flags: the first one set finds and opens the database, the last one
 * cleared gives it back, and opening the dataset is just one of the possible holders. The tests
 * follow this through tables, through named and temporary databases, through sessions, and through
 * a dataset whose cursor belongs to an SQL statement that must be freed before the database is
 * released.
 */
#include "engine/components/dataset/korvel_db_dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sql/statement/query_statement.h"
#include "tests/components/dataset/dataset_fixture.h"

namespace korvel::components {
namespace {

using platform::Variant;

class KorvelDBDataSetTest : public DataSetFixture {
protected:
    // A database of the default session that lets go of its folder when nobody uses it.
    std::unique_ptr<TKORVELDatabase> Shelf() {
        auto shelf = std::make_unique<TKORVELDatabase>();
        shelf->SetDatabaseName("Shelf");
        shelf->SetDirectory(Folder().Path());
        // With the connection not kept, Connected() tells directly whether any dataset still holds
        // the database.
        shelf->SetKeepConnection(false);
        return shelf;
    }
};

// A dataset over the result cursor of one SELECT statement, made when the cursor is asked for. The
// statement owns its result; the dataset frees the statement when it gives back its last use flag,
// before the database goes back to the session.
class TResultDataSet : public TKORVELDBDataSet {
public:
    explicit TResultDataSet(std::string sql, bool live = false) : sql_(std::move(sql)), live_(live) {}
    // Closing here, and not in the base destructor, matters: by then the override below and the
    // statement would be gone, and a virtual call would no longer reach this class.
    ~TResultDataSet() override { Close(); }
    TQueryStatement* Statement() const { return statement_.get(); }
    bool SetDatabaseUseFlag(int flag, bool value) override {
        // True only when the flag being cleared is the last one set. With flags 0b1001, clearing
        // flag 0 compares 9 with 1 and keeps the statement; clearing flag 3 afterwards compares 8
        // with 8 and frees it. The statement works on the database's directory, so it has to go
        // before the base call releases the database.
        if (!value && UseFlags() == (1u << flag)) statement_.reset();
        return TKORVELDBDataSet::SetDatabaseUseFlag(flag, value);
    }

protected:
    // Needs a use flag already set, because the statement is built on the open database. A
    // statement kept alive by another flag is executed again, not prepared anew. The returned
    // cursor stays the property of the statement.
    TDataCursor* CreateCursor() override {
        if (statement_ == nullptr) {
            statement_ = std::make_unique<TQueryStatement>(*Database()->CoreDirectory());
            statement_->SetMaxRowCount(1 << 30);
            statement_->SetRequestLive(live_);
            statement_->Prepare(sql_);
        }
        return statement_->Execute(0, nullptr, nullptr, false);
    }

private:
    std::string sql_;
    bool live_;
    std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(KorvelDBDataSetTest, UseFlagsHoldTheDatabaseForAsLongAsAnyIsSet) {
    testing_support::CreateItems(Directory(), "Items", 5);
    std::unique_ptr<TKORVELDatabase> shelf = Shelf();
    TKORVELTable items;
    items.SetDatabaseName("Shelf");
    items.SetTableName("Items");
    EXPECT_FALSE(shelf->Connected());
    {
        // A maintenance call holds the database for its length only.
        TKORVELDBDataSet::TUseFlag maintenance(items, 3);
        EXPECT_TRUE(shelf->Connected());
        EXPECT_EQ(items.Database(), shelf.get());
        EXPECT_EQ(shelf->DataSetCount(), 1);
        // The dataset is closed here and only the maintenance flag is set, yet the name is locked.
        // The message speaks of an open database; once the dataset itself is open it speaks of an
        // open dataset.
        EXPECT_EQ(ErrorText([&] { items.SetDatabaseName("Pantry"); }),
                  "Cannot perform this operation on an open database");
        items.Open();
        // Bit 3 is the maintenance flag and bit 0 the open dataset. The database counts the
        // dataset once, however many flags it has set.
        EXPECT_EQ(items.UseFlags(), 0b1001);
        EXPECT_EQ(shelf->UseCount(), 1);
        items.Close();
        EXPECT_TRUE(shelf->Connected());
    }
    EXPECT_FALSE(shelf->Connected());
    EXPECT_EQ(items.UseFlags(), 0);
    EXPECT_EQ(items.Database(), nullptr);
    EXPECT_EQ(shelf->DataSetCount(), 0);

    items.Open();
    items.SetDatabaseName("Shelf");  // the same name: nothing, even while open
    EXPECT_EQ(ErrorText([&] { items.SetDatabaseName("Pantry"); }),
              "Cannot perform this operation on an open dataset");
    items.Close();
    EXPECT_FALSE(shelf->Connected());
}

TEST_F(KorvelDBDataSetTest, AFailedFirstFlagHoldsNothing) {
    testing_support::CreateItems(Directory(), "Items", 5);
    TKORVELTable items;
    Bind(items, "Items");
    // The unknown session makes the very first step fail, before a database is found. The missing
    // table further down fails later, when the database is already held and has to be given back.
    items.SetSessionName("Nobody");
    EXPECT_EQ(ErrorText([&] { items.Open(); }), "Session name 'Nobody' is not valid");
    EXPECT_EQ(items.UseFlags(), 0);
    items.SetSessionName("");
    items.SetTableName("Missing");
    EXPECT_NE(ErrorText([&] { items.Open(); }), "no error");
    EXPECT_EQ(items.UseFlags(), 0);
    EXPECT_EQ(items.Database(), nullptr);
    EXPECT_EQ(Pantry().DataSetCount(), 0);
    EXPECT_EQ(Pantry().UseCount(), 0);
}

TEST_F(KorvelDBDataSetTest, ADisconnectingDatabaseClosesItsDatasetsFirst) {
    testing_support::CreateItems(Directory(), "Items", 5);
    std::unique_ptr<TKORVELDatabase> shelf = Shelf();
    TKORVELTable first, second, byPath;
    for (TKORVELTable* table : {&first, &second}) {
        table->SetDatabaseName("Shelf");
        table->SetTableName("Items");
        table->Open();
    }
    shelf->Close();
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(first.Database(), nullptr);
    EXPECT_EQ(shelf->DataSetCount(), 0);
    // Closing the database does not unbind its datasets: the table reopens by name and brings the
    // connection back with it.
    first.Open();
    EXPECT_TRUE(shelf->Connected());
    shelf.reset();  // the database goes: its dataset closes before
    EXPECT_FALSE(first.Active());

    // A folder given as database name opens a temporary database of the session, which goes with
    // the session's end.
    byPath.SetDatabaseName(Folder().Path());
    byPath.SetTableName("Items");
    byPath.Open();
    ASSERT_NE(byPath.Database(), nullptr);
    EXPECT_TRUE(byPath.Database()->Temporary());
    // Ending the session removes the temporary database, so the pointer seen above must not be
    // used afterwards; the dataset is closed and its flags are cleared first.
    Default().SetActive(false);
    EXPECT_FALSE(byPath.Active());
    EXPECT_EQ(byPath.UseFlags(), 0);
}

TEST_F(KorvelDBDataSetTest, ADatabaseMadeBeforeItsSessionJoinsItOnFirstUse) {
    testing_support::CreateItems(Directory(), "Items", 5);
    TKORVELDatabase stock;
    stock.SetSessionName("Other");  // no such session yet: the default one keeps it
    stock.SetDatabaseName("Stock");
    stock.SetDirectory(Folder().Path());
    EXPECT_EQ(stock.Session(), &Default());
    TKORVELSession other;
    other.SetSessionName("Other");
    TKORVELTable items;
    items.SetSessionName("Other");
    items.SetDatabaseName("Stock");
    items.SetTableName("Items");
    items.Open();
    EXPECT_EQ(items.Database(), &stock);
    // Opening the table in session "Other" looks for "Stock" there, and by the end of it the
    // database has moved over from the default session.
    EXPECT_EQ(stock.Session(), &other);
    EXPECT_EQ(items.RecordCount(), 5);
    items.Close();
}

TEST_F(KorvelDBDataSetTest, ClosingAQueryLeavesTheResultCursorToItsStatement) {
    testing_support::CreateItems(Directory(), "Items", 60);
    // Each cycle builds and destroys a whole dataset, so a hold that was not given back would show
    // in the count after the loop.
    for (int cycle = 0; cycle < 100; ++cycle) {
        TResultDataSet result("SELECT ID, Name FROM Items WHERE Qty < 10 ORDER BY Name");
        result.SetDatabaseName("Pantry");
        result.Open();
        // Qty is the ID modulo 50, so of 60 rows the IDs 1 to 9 and 50 to 59 match: 9 + 10 = 19.
        // By name "Item 9" sorts after "Item 59", which makes ID 9 the last row.
        ASSERT_EQ(result.RecordCount(), 19);
        ASSERT_EQ(result.FieldByName("Name").AsString(), "Item 1");
        result.Last();
        ASSERT_EQ(result.FieldByName("ID").AsInteger(), 9);
        // Taken before the close, so that the result can still be examined through the statement's
        // own cursor while the dataset is closed.
        TDataCursor* cursor = result.Cursor();
        {
            // While another flag holds the statement, its result outlives the dataset's close.
            TKORVELDBDataSet::TUseFlag hold(result, 3);
            result.Close();
            ASSERT_NE(result.Statement(), nullptr);
            EXPECT_EQ(cursor->Navigation().GetRecordCount(), 19);
        }
        // Leaving the block cleared flag 3, the last one, and that freed the statement; the cursor
        // pointer is dead from here on.
        EXPECT_EQ(result.Statement(), nullptr);
    }
    EXPECT_EQ(Pantry().DataSetCount(), 0);
}

TEST_F(KorvelDBDataSetTest, ALiveResultCountsTheWholeTable) {
    testing_support::CreateItems(Directory(), "Items", 60);
    TResultDataSet live("SELECT * FROM Items WHERE Qty < 10", true);
    live.SetDatabaseName("Pantry");
    live.Open();
    // The live result's cursor is a filtered view of the table itself, which is why a count of all
    // 60 rows is possible at all.
    ASSERT_TRUE(live.Cursor()->Options().QuerySource);
    EXPECT_FALSE(live.IsSequenced());
    EXPECT_EQ(live.GetVisibleRecordCount(), 19);
    EXPECT_EQ(live.RecordCount(), 19);
    // Switched while the dataset is open, and the next RecordCount already follows it: 19 matching
    // rows become the table's 60. The visible count does not depend on the setting.
    EngineComponent()->SetFilterRecordCounts(false);
    EXPECT_EQ(live.RecordCount(), 60);
    EXPECT_EQ(live.GetVisibleRecordCount(), 19);
    live.Close();
}

}  // namespace
}  // namespace korvel::components
