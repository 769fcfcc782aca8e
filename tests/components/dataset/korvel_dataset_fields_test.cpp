/*
 * Checks how table components change records and keep their place: edits, inserts, deletes,
 * bookmarks, copied appends, read-only tables, update objects and record locks. A change starts
 * with Edit or Append, stays in the component until Post writes it, and is dropped by Cancel.
 * Conflicts are provoked by a second component in the same process or by a helper process driven
 * with text commands; the tests then check the error code, the state and the values still on show.
 * Once a record has changed elsewhere, Refresh has to reread it before an edit succeeds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/dataset/korvel_dataset.h"
#include "engine/components/query/korvel_query.h"
#include "platform/data/field_classes.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel::components {
namespace {

using platform::Variant;
using testing_support::CodeOf;

class KorvelDataSetFieldsTest : public DataSetFixture {
protected:
    // The table component on Items, open on the record of the ID.
    void OpenOn(TKORVELTable& items, int32_t id) {
        // Binding comes before Open, and Locate then makes the wanted record current. The
        // component keeps the record as it was read at this moment, which the conflict tests rely
        // on.
        Bind(items, "Items");
        items.Open();
        ASSERT_TRUE(items.Locate("ID", Variant(id), {}));
    }
    static int32_t Qty(TKORVELTable& items) { return items.FieldByName("Qty").AsInteger(); }
};

TEST_F(KorvelDataSetFieldsTest, EditsAndNewRecordsReachTheTableOnlyWhenPosted) {
    testing_support::CreateItems(Directory(), "Items", 10);
    {
        TKORVELTable items;
        OpenOn(items, 4);
        items.Edit();
        items.FieldByName("Qty").SetAsInteger(40);
        // OldValue still gives the 4 that was read, although the field itself already holds 40.
        EXPECT_EQ(items.FieldByName("Qty").OldValue().AsInteger(), 4);
        EXPECT_EQ(
            ErrorText([&] { items.SetStateFieldValue(platform::dsOldValue, items.FieldByName("Qty"), 1); }),
            "Field 'Qty' cannot be modified");
        items.Post();
        items.Edit();
        items.FieldByName("Name").SetAsString("Dropped");
        items.Cancel();
        EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 4");

        // A new record starts from the table's defaults and takes its autoinc value when posted.
        items.Append();
        EXPECT_EQ(Qty(items), 7);
        EXPECT_TRUE(items.FieldByName("Serial").IsNull());
        items.FieldByName("ID").SetAsInteger(11);
        items.FieldByName("Name").SetAsString("Item 11");
        items.Post();
        // After the post the dataset stands on the new record, the eleventh of eleven, and Serial
        // has been filled in: 11 after the ten records made by CreateItems.
        EXPECT_EQ(items.FieldByName("ID").AsInteger(), 11);
        EXPECT_EQ(items.FieldByName("Serial").AsInteger(), 11);
        EXPECT_EQ(items.RecNo(), 11);

        // A duplicate key is refused by the post and leaves the insert pending.
        items.Append();
        items.FieldByName("ID").SetAsInteger(3);
        EXPECT_EQ(CodeOf([&] { items.Post(); }), kErrDuplicateKey);
        EXPECT_EQ(items.State(), platform::dsInsert);
        // The refused insert has to be given up first, so that Locate and Delete below work on
        // stored records.
        items.Cancel();

        ASSERT_TRUE(items.Locate("ID", Variant(int32_t{9}), {}));
        items.Delete();
        // Deleting record 9 brings the one after it on show. The count is back at 10: ten created,
        // one appended, one deleted.
        EXPECT_EQ(items.FieldByName("ID").AsInteger(), 10);
        EXPECT_EQ(items.RecordCount(), 10);
    }
    // The first component is gone by now, so these values come from the table and not from a
    // record it still held.
    TKORVELTable reopened;
    OpenOn(reopened, 4);
    EXPECT_EQ(Qty(reopened), 40);
    EXPECT_EQ(reopened.FieldByName("Name").AsString(), "Item 4");
    EXPECT_FALSE(reopened.Locate("ID", Variant(int32_t{9}), {}));
    EXPECT_TRUE(reopened.Locate("ID", Variant(int32_t{11}), {}));
}

TEST_F(KorvelDataSetFieldsTest, ARecordChangedElsewhereIsRefusedAndStaysOnShow) {
    testing_support::CreateItems(Directory(), "Items", 10);
    TKORVELTable mine, theirs;
    // Both components read record 6 before either changes it, so the post by theirs makes the copy
    // held by mine out of date.
    OpenOn(mine, 6);
    OpenOn(theirs, 6);
    theirs.Edit();
    theirs.FieldByName("Qty").SetAsInteger(60);
    theirs.Post();

    // Editing and deleting the record as it was read: the digest no longer matches.
    EXPECT_EQ(CodeOf([&] { mine.Edit(); }), kErrRecordChanged);
    EXPECT_EQ(mine.State(), platform::dsBrowse);
    // The refused edit does not reread anything: mine still shows the old 6 while the table holds
    // 60.
    EXPECT_EQ(Qty(mine), 6);
    EXPECT_EQ(mine.FieldByName("Name").AsString(), "Item 6");
    EXPECT_EQ(CodeOf([&] { mine.Delete(); }), kErrRecordChanged);
    mine.Refresh();
    EXPECT_EQ(Qty(mine), 60);
    // With the fresh copy the same Edit that failed above goes through; Cancel leaves the record
    // unchanged for the steps that follow.
    mine.Edit();
    mine.Cancel();

    // The last record deleted elsewhere: the edit meets the end of the table where the record was,
    // and the row on show keeps its values rather than the empty record the cursor hands back there.
    mine.Last();
    // Both now stand on record 10, so the delete removes exactly the row that mine has on show.
    theirs.Last();
    theirs.Delete();
    EXPECT_EQ(CodeOf([&] { mine.Edit(); }), kErrRecordChanged);
    EXPECT_EQ(mine.FieldByName("Name").AsString(), "Item 10");
    EXPECT_EQ(Qty(mine), 10);
}

TEST_F(KorvelDataSetFieldsTest, BookmarksOfDeletedRecordsAreInvalid) {
    testing_support::CreateItems(Directory(), "Items", 10);
    for (const char* index : {"", "ByName"}) {
        SCOPED_TRACE(index);
        // A new component for each index, since the bookmarks are taken and compared within one
        // open dataset and one order.
        TKORVELTable items;
        Bind(items, "Items", index);
        items.Open();
        ASSERT_TRUE(items.Locate("ID", Variant(int32_t{5}), {}));
        const platform::TBookmark fifth = items.GetBookmark();
        ASSERT_TRUE(items.Locate("ID", Variant(int32_t{7}), {}));
        const platform::TBookmark seventh = items.GetBookmark();
        EXPECT_TRUE(items.BookmarkValid(fifth));
        // Returning to the bookmarked record makes sure that the delete hits record 7, the one the
        // seventh bookmark stands for.
        items.GotoBookmark(seventh);
        items.Delete();
        EXPECT_FALSE(items.BookmarkValid(seventh));
        // Deleting one record leaves the bookmark of another usable.
        EXPECT_TRUE(items.BookmarkValid(fifth));
        EXPECT_FALSE(items.BookmarkValid({}));

        // A missing bookmark sorts after a present one.
        EXPECT_EQ(items.CompareBookmarks({}, {}), 0);
        EXPECT_EQ(items.CompareBookmarks({}, fifth), 1);
        EXPECT_EQ(items.CompareBookmarks(fifth, {}), -1);
        EXPECT_EQ(items.CompareBookmarks(fifth, fifth), 0);
        // Put the record back for the next index.
        items.AppendRecord({Variant(int32_t{7}), Variant(std::string("Item 7"))});
    }
}

TEST_F(KorvelDataSetFieldsTest, CopyOnAppendCopiesTheCurrentRecordOrKeepsTheDefaults) {
    testing_support::CreateItems(Directory(), "Items", 0);
    TKORVELTable items;
    Bind(items, "Items");
    items.SetCopyOnAppend(true);
    items.Open();
    items.Append();  // nothing to copy: the defaults stay
    EXPECT_EQ(Qty(items), 7);
    EXPECT_TRUE(items.FieldByName("Name").IsNull());
    items.FieldByName("ID").SetAsInteger(1);
    items.FieldByName("Name").SetAsString("Flour");
    items.FieldByName("Qty").SetAsInteger(3);
    items.Post();

    items.Append();
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Flour");
    EXPECT_EQ(Qty(items), 3);
    // The copied values count as the old values too, so OldValue gives the name taken over and not
    // null.
    EXPECT_EQ(items.FieldByName("Name").OldValue().AsString(), "Flour");
    EXPECT_TRUE(items.FieldByName("Serial").IsNull());  // left to the insert
    // The copy needs a key of its own: ID 1 is taken, and a duplicate would be refused by the
    // post.
    items.FieldByName("ID").SetAsInteger(2);
    items.Post();
    // Serial is 2, the next autoinc value, which shows that it was not copied from the first
    // record.
    EXPECT_EQ(items.FieldByName("Serial").AsInteger(), 2);
    EXPECT_EQ(items.RecordCount(), 2);
}

TEST_F(KorvelDataSetFieldsTest, AReadOnlyTableRefusesChanges) {
    testing_support::CreateItems(Directory(), "Items", 3);
    TKORVELTable items;
    Bind(items, "Items");
    items.SetReadOnly(true);
    items.Open();
    EXPECT_FALSE(items.CanModify());
    // The refusal comes from Edit and Append themselves, before a value could be set or posted.
    EXPECT_EQ(ErrorText([&] { items.Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(ErrorText([&] { items.Append(); }), "Cannot modify a read-only dataset");
}

// An update object that logs every dataset it is told to serve.
class TLoggingUpdateObject final : public TKORVELDataSetUpdateObject {
public:
    TLoggingUpdateObject(std::string name, std::vector<std::string>& log,
                         std::function<std::string(TKORVELDataSet*)> nameOf)
        : name_(std::move(name)), log_(log), nameOf_(std::move(nameOf)) {}
    TKORVELDataSet* GetDataSet() const override { return dataSet_; }
    // Runs whenever a link is made or undone, with null for undone. The pointer is stored first
    // and the call logged after it, so the log shows the order in which datasets let go of and
    // take up an object.
    void SetDataSet(TKORVELDataSet* dataSet) override {
        dataSet_ = dataSet;
        log_.push_back(name_ + " serves " + nameOf_(dataSet));
    }

private:
    std::string name_;
    // A reference, so that several objects write into one log and their entries keep their common
    // order.
    std::vector<std::string>& log_;
    std::function<std::string(TKORVELDataSet*)> nameOf_;
    TKORVELDataSet* dataSet_ = nullptr;
};

// Dataset and update object point at each other: an object moved to another dataset leaves the
// first one without it, the object a dataset gives up serves none, and whichever of the two goes
// first leaves the other pointing at nothing.
TEST_F(KorvelDataSetFieldsTest, UpdateObjectsAreLinkedBothWays) {
    TKORVELTable table;
    TKORVELQuery query;
    auto gone = std::make_unique<TKORVELTable>();
    // The null test has to come first: once gone is reset its own pointer is null as well, and an
    // unlinked object would be logged as serving gone instead of none. Pointers are just compared
    // here, not followed.
    const std::function<std::string(TKORVELDataSet*)> nameOf = [&](TKORVELDataSet* dataSet) {
        return dataSet == nullptr      ? std::string("none")
               : dataSet == &table     ? std::string("table")
               : dataSet == &query     ? std::string("query")
               : dataSet == gone.get() ? std::string("gone")
                                       : std::string("another");
    };
    // Declared before the update objects, which hold a reference to it and so must be destroyed
    // first.
    std::vector<std::string> log;
    TLoggingUpdateObject first("first", log, nameOf);
    TLoggingUpdateObject second("second", log, nameOf);
    struct TStep {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> log;
    };
    // The steps build on one another and cannot be reordered: the move needs first linked to
    // table, and the replacement needs it linked to query. Each expected log lists the calls of
    // its own step in order, so an empty one means that no object was told anything.
    const TStep steps[] = {
        {"link", [&] { table.SetUpdateObject(&first); }, {"first serves table"}},
        {"the same again", [&] { table.SetUpdateObject(&first); }, {}},
        {"move to another dataset",
         [&] {
             // Linking to query first takes the object away from table, hence the two log entries:
             // none, then query.
             query.SetUpdateObject(&first);
             EXPECT_EQ(table.UpdateObject(), nullptr);
         },
         {"first serves none", "first serves query"}},
        {"replace", [&] { query.SetUpdateObject(&second); }, {"first serves none", "second serves query"}},
        {"unlink",
         [&] {
             query.SetUpdateObject(nullptr);
             EXPECT_EQ(query.UpdateObject(), nullptr);
         },
         {"second serves none"}},
        {"a dataset freed",
         [&] {
             gone->SetUpdateObject(&second);
             gone.reset();
         },
         {"second serves gone", "second serves none"}},
        {"an object freed",
         [&] {
             {
                 // No closing entry is expected for third: once its derived part is destroyed, a
                 // virtual call made from the base destructor no longer reaches the logging
                 // override. The dataset's pointer is checked instead.
                 TLoggingUpdateObject third("third", log, nameOf);
                 table.SetUpdateObject(&third);
             }
             EXPECT_EQ(table.UpdateObject(), nullptr);
         },
         {"third serves table"}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        log.clear();
        step.act();
        EXPECT_EQ(log, step.log);
    }
    EXPECT_EQ(first.GetDataSet(), nullptr);
    EXPECT_EQ(second.GetDataSet(), nullptr);
    // Ends with the two still linked. Locals are destroyed in reverse order, so first goes before
    // table and the link is undone from the object's side.
    table.SetUpdateObject(&first);
    EXPECT_EQ(table.UpdateObject(), &first);
    EXPECT_EQ(first.GetDataSet(), &table);
}

// Another process edits record 5 of Items through a table component of its own.
class KorvelDataSetLockTest : public KorvelDataSetFieldsTest {
protected:
    // Items is created before the helper opens the folder, and the helper ends up standing on
    // record 5. With a retry count of 0 a lock conflict on this side is reported without repeated
    // attempts. The protocol goes to the helper alone; a test that needs another one on this side
    // sets it on the default session.
    void StartHelper(const std::string& protocol) {
        testing_support::CreateItems(Directory(), "Items", 10);
        helper_ = std::make_unique<testing_support::TChildProcess>(DATASET_HELPER);
        ASSERT_EQ(helper_->Ask("open " + Folder().Path() + " " + protocol), "ok");
        ASSERT_EQ(helper_->Ask("table Items"), "ok");
        ASSERT_EQ(helper_->Ask("goto 5"), "ok");
        Default().SetLockRetryCount(0);
    }
    testing_support::TChildProcess& Helper() { return *helper_; }

private:
    // A member of the derived class is destroyed before those of the base, so the helper goes
    // before the temporary folder it works in.
    std::unique_ptr<testing_support::TChildProcess> helper_;
};

TEST_F(KorvelDataSetLockTest, PessimisticallyTheSecondEditWaitsForTheLock) {
    StartHelper("pessimistic");
    ASSERT_EQ(Helper().Ask("edit"), "ok");
    TKORVELTable items;
    OpenOn(items, 5);
    EXPECT_EQ(CodeOf([&] { items.Edit(); }), kErrRecordLock);
    EXPECT_EQ(items.State(), platform::dsBrowse);
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 5");

    // The other process posts and lets go: the record read before that is out of date.
    ASSERT_EQ(Helper().Ask("set Qty 55"), "ok");
    ASSERT_EQ(Helper().Ask("post"), "ok");
    // The error has changed from a lock to a changed record: the lock is free, but the copy read
    // here still has the Qty from before the 55.
    EXPECT_EQ(CodeOf([&] { items.Edit(); }), kErrRecordChanged);
    items.Refresh();
    items.Edit();
    EXPECT_EQ(Qty(items), 55);
    // The roles are now reversed: this side holds the lock on record 5, so the helper is turned
    // away.
    EXPECT_EQ(Helper().Ask("edit"), "err " + std::to_string(kErrRecordLock));
    items.FieldByName("Qty").SetAsInteger(56);
    items.Post();
    // A changed record rather than a lock error shows that Post released the lock; the helper
    // still holds its copy with 55 while the table has 56.
    EXPECT_EQ(Helper().Ask("edit"), "err " + std::to_string(kErrRecordChanged));
}

TEST_F(KorvelDataSetLockTest, OptimisticallyBothEditAndTheSecondPostIsRefused) {
    StartHelper("optimistic");
    Default().SetLockProtocol(kLockOptimistic);
    ASSERT_EQ(Helper().Ask("edit"), "ok");
    TKORVELTable items;
    OpenOn(items, 5);
    // Succeeds although the helper is already editing the same record, since under this protocol
    // the conflict shows up at the post.
    items.Edit();
    ASSERT_EQ(Helper().Ask("set Qty 11"), "ok");
    ASSERT_EQ(Helper().Ask("post"), "ok");
    items.FieldByName("Qty").SetAsInteger(22);
    EXPECT_EQ(CodeOf([&] { items.Post(); }), kErrRecordChanged);
    // The refused post leaves the edit open with its value of 22, so it has to be cancelled before
    // the refresh can bring in the 11.
    EXPECT_EQ(items.State(), platform::dsEdit);
    items.Cancel();
    items.Refresh();
    EXPECT_EQ(Qty(items), 11);
    EXPECT_EQ(Helper().Ask("get Qty"), "ok 11");
}

}  // namespace
}  // namespace korvel::components
