#include "engine/components/session/korvel_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/component_paths.h"
#include "engine/components/session/korvel_session.h"
#include "engine/components/table/korvel_table.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"
#include "tests/tools/child_process.h"
#include "tests/tools/temp_folder.h"

namespace korvel::components {
namespace {

class KorvelDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeComponents(); }
    void TearDown() override { FinalizeComponents(); }
    TKORVELSession& Default() { return *EngineComponent()->DefaultSession(); }
};

std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

TEST(ComponentPathsTest, OneRuleForPathsAndFolders) {
    EXPECT_TRUE(IsPathName("/home/ann/data"));
    EXPECT_TRUE(IsPathName("data/pantry"));
    EXPECT_FALSE(IsPathName("Pantry"));
    EXPECT_FALSE(IsPathName("C:\\data"));  // not a path on this system
    EXPECT_TRUE(IsMemoryDatabaseName(" memory "));
    EXPECT_EQ(NormalizeFolder("  /home/ann/data//  "), "/home/ann/data");
    EXPECT_EQ(NormalizeFolder("/"), "/");
}

TEST_F(KorvelDatabaseTest, ConnectingAFolderCreatesItsLockFile) {
    testing_support::TTempFolder folder;
    TKORVELDatabase pantry;
    EXPECT_EQ(pantry.Session(), &Default());
    EXPECT_EQ(ErrorText([&] { pantry.Open(); }), "Database name is missing");
    pantry.SetDatabaseName("Pantry");
    pantry.SetDirectory(folder.Path() + "/");
    EXPECT_EQ(pantry.Directory(), folder.Path());
    pantry.Open();
    ASSERT_TRUE(pantry.Connected());
    EXPECT_TRUE(Default().Active());
    EXPECT_TRUE(std::filesystem::exists(folder / "korvel.lck"));
    EXPECT_EQ(pantry.CoreDirectory()->DatabaseName(), "Pantry");

    const std::string openRefusal = "Cannot perform this operation on an open database";
    EXPECT_EQ(ErrorText([&] { pantry.SetKeepTablesOpen(false); }), openRefusal);  // even an equal value
    EXPECT_EQ(ErrorText([&] { pantry.SetDirectory("/elsewhere"); }), openRefusal);
    EXPECT_EQ(ErrorText([&] { pantry.SetDatabaseName("Other"); }), openRefusal);
    pantry.Close();
    EXPECT_FALSE(pantry.Connected());
    EXPECT_EQ(ErrorText([&] { pantry.StartTransaction(); }),
              "Cannot perform this operation on a closed database");
}

TEST_F(KorvelDatabaseTest, MemoryIgnoresTheDirectory) {
    TKORVELDatabase memory;
    memory.SetDatabaseName("memory");
    memory.SetDirectory("/no/such/folder");
    memory.Open();
    ASSERT_TRUE(memory.Connected());
    EXPECT_TRUE(memory.CoreDirectory()->IsMemoryDatabase());
    EXPECT_FALSE(std::filesystem::exists("/no/such/folder"));
}

TEST_F(KorvelDatabaseTest, TransactionsNeedOneAndOnlyOne) {
    TKORVELDatabase memory;
    memory.SetDatabaseName("Memory");
    memory.Open();
    EXPECT_EQ(ErrorText([&] { memory.Commit(); }), "Database 'Memory' has no active transaction");
    EXPECT_EQ(ErrorText([&] { memory.Rollback(); }), "Database 'Memory' has no active transaction");
    memory.StartTransaction();
    EXPECT_TRUE(memory.InTransaction());
    EXPECT_EQ(ErrorText([&] { memory.StartTransaction(); }),
              "Database 'Memory' already has an active transaction");
    memory.Commit();
    EXPECT_FALSE(memory.InTransaction());
    memory.StartTransaction();
    memory.Rollback();
    EXPECT_FALSE(memory.InTransaction());

    // Nobody uses it: giving up KeepConnection disconnects at once.
    memory.SetKeepConnection(false);
    EXPECT_FALSE(memory.Connected());
}

TEST_F(KorvelDatabaseTest, NamesPathsAndDuplicates) {
    testing_support::TTempFolder folder;
    TKORVELDatabase placed;
    EXPECT_EQ(ErrorText([&] { placed.SetDatabaseName(folder.Path()); }),
              "Database name '" + folder.Path() + "' is not valid");

    // A temporary database in use keeps its name; once unused, its name
    // passes to a placed database and the temporary one is freed.
    TKORVELDatabase& temporary = Default().OpenDatabase("Memory");
    EXPECT_EQ(ErrorText([&] { placed.SetDatabaseName("memory"); }), "Database name 'memory' already exists");
    Default().CloseDatabase(temporary);
    EXPECT_EQ(ErrorText([&] { placed.SetDatabaseName("memory"); }), "no error");
    EXPECT_EQ(Default().FindDatabase("Memory"), &placed);
    EXPECT_EQ(Default().DatabaseCount(), 1);
}

// RunSQL connects the database and answers the rows each statement
// affected (for a SELECT, the rows of its result); a statement that fails leaves the database connected and
// usable.
TEST_F(KorvelDatabaseTest, RunSqlConnectsAndCountsTheRowsAffected) {
    testing_support::TTempFolder folder;
    Default().SetPrivateDir(folder.Path());  // where a SELECT's result table goes
    TKORVELDatabase pantry;
    pantry.SetDatabaseName("Pantry");
    pantry.SetDirectory(folder.Path());
    ASSERT_FALSE(pantry.Connected());
    EXPECT_EQ(pantry.RunSQL("CREATE TABLE Items (ItemID INTEGER, Name VARCHAR(20), Price FLOAT)"), 0);
    EXPECT_TRUE(pantry.Connected());
    EXPECT_TRUE(std::filesystem::exists(folder / "Items.dat"));

    const struct {
        const char* sql;
        int rows;
    } statements[] = {
        {"INSERT INTO Items VALUES (1, 'Milk', 1.25)", 1},
        {"INSERT INTO Items VALUES (2, 'Bread', 2.5)", 1},
        {"INSERT INTO Items VALUES (3, 'Butter', 3.75)", 1},
        {"UPDATE Items SET Price = Price * 2 WHERE Price > 2", 2},
        {"SELECT * FROM Items", 3},  // the rows of its result
        {"DELETE FROM Items WHERE Name = 'Nothing'", 0},
        {"DELETE FROM Items WHERE ItemID < 3", 2},
    };
    for (const auto& statement : statements) {
        EXPECT_EQ(pantry.RunSQL(statement.sql), statement.rows) << statement.sql;
    }

    EXPECT_THROW(pantry.RunSQL("UPDATE Nowhere SET X = 1"), EKORVELEngineError);
    EXPECT_THROW(pantry.RunSQL("SELEKT"), EKORVELEngineError);
    EXPECT_TRUE(pantry.Connected());
    EXPECT_EQ(pantry.RunSQL("DELETE FROM Items"), 1);

    // Inside a transaction of the database the change can be taken back.
    pantry.RunSQL("INSERT INTO Items VALUES (4, 'Eggs', 4)");
    pantry.StartTransaction();
    EXPECT_EQ(pantry.RunSQL("DELETE FROM Items"), 1);
    pantry.Rollback();
    EXPECT_EQ(pantry.RunSQL("UPDATE Items SET Price = 5"), 1);
}

// A read hold keeps the read lock that a table's reads took until the hold ends: another process
// cannot write the table between them. A write of the table inside the hold takes the lock in and
// lands, and the end of the hold gives every lock back: the other process's write lock is then had at
// once.
TEST_F(KorvelDatabaseTest, AReadHoldKeepsATablesReadLockUntilItEnds) {
    testing_support::TTempFolder folder;
    Default().SetPrivateDir(folder.Path());
    TKORVELDatabase pantry;
    pantry.SetDatabaseName("Pantry");
    pantry.SetDirectory(folder.Path());
    pantry.RunSQL("CREATE TABLE Items (ItemID INTEGER, Name VARCHAR(20))");
    pantry.RunSQL("INSERT INTO Items VALUES (1, 'Milk')");
    testing_support::TChildProcess child(ENGINE_HELPER);
    ASSERT_EQ(child.Ask("waits 0 0"), "ok");
    ASSERT_EQ(child.Ask("open " + folder.Path()), "ok");
    const std::string refused = "err " + std::to_string(kErrTableWriteLock);
    for (const bool writes : {false, true}) {
        SCOPED_TRACE(writes ? "a write inside" : "reads only");
        TKORVELReadHold hold(pantry);
        {
            TKORVELTable items;
            items.SetDatabaseName("Pantry");
            items.SetTableName("Items");
            items.Open();
            EXPECT_EQ(items.FieldByName("Name").AsString(), "Milk");
            EXPECT_EQ(child.Ask("writelock Items"), refused);
            if (writes) {
                items.Edit();
                items.FieldByName("Name").SetAsString("Bread");
                items.Post();
                items.First();
                EXPECT_EQ(items.FieldByName("Name").AsString(), "Bread");
            } else {
                items.Locate("ItemID", platform::Variant(1), {});
                EXPECT_EQ(child.Ask("writelock Items"), refused);
            }
        }
        hold.Finish();
        EXPECT_EQ(child.Ask("writelock Items"), "ok 1");
        EXPECT_EQ(child.Ask("writeunlock Items"), "ok");
    }
    EXPECT_EQ(pantry.RunSQL("UPDATE Items SET ItemID = 2 WHERE Name = 'Bread'"), 1);
    // Without a connection there is nothing to hold.
    pantry.Close();
    TKORVELReadHold idle(pantry);
    idle.Finish();
}

// A database component made for a directory someone else opened works with
// it and lets it go without closing it.
TEST_F(KorvelDatabaseTest, AnAttachedDirectoryIsLetGoNotClosed) {
    testing_support::TTempFolder folder;
    Default().SetActive(true);
    TDataSession& core = *Default().CoreSession();
    TDataDirectory& directory = core.OpenDatabase("Pantry", folder.Path(), false);
    const auto references = directory.ReferenceCount();
    {
        TKORVELDatabase database;
        database.AttachDirectory(directory);
        EXPECT_TRUE(database.Connected());
        EXPECT_TRUE(database.Attached());
        EXPECT_EQ(database.CoreDirectory(), &directory);
        EXPECT_EQ(database.DatabaseName(), "Pantry");
        EXPECT_EQ(database.Directory(), directory.Folder());
        EXPECT_EQ(database.RunSQL("CREATE TABLE Shop (ShopID INTEGER)"), 0);
        database.Close();
        EXPECT_FALSE(database.Attached());
        EXPECT_EQ(directory.ReferenceCount(), references);
        database.AttachDirectory(directory);
    }
    ASSERT_EQ(core.Databases().size(), 1u);
    EXPECT_EQ(core.Databases()[0].get(), &directory);
    EXPECT_EQ(directory.ReferenceCount(), references);
    core.CloseDatabase(directory);
}

}  // namespace
}  // namespace korvel::components
