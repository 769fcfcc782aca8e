/*
 * Exercises the table component against real tables, from creation and master-detail links to
 * ranges, index switches, saved filters, maintenance, streams and delimited text. A test first
 * makes its tables, through low-level cursors, the item helper or the component's own definitions,
 * then points components at them by database and table name and checks the records they show.
 * Index, master link and filter are mostly chosen while a component is closed, and several tests
 * then change them on an open one to see what happens to the current record. Failures are compared
 * by message or by error code, often followed by a check that the component's use flags and
 * records are as they were before the call.
 */
#include "engine/components/table/korvel_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/string_list.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel::components {
namespace {

using platform::Variant;
using testing_support::ItemField;
using testing_support::ItemIndex;

// Adds trips and entries to the data set fixture, as a pair of tables for the master-detail tests.
// The two members below hold the expected counts and stay empty until CreateTrips has run, so a
// test that reads them must call it first.
class KorvelTableTest : public DataSetFixture {
protected:
    // Trips 1 to 50; trip t has t mod 4 entries, EntryID numbered on from 1.
    void CreateTrips() {
        // The tables are created with plain cursors, so the tests that link them do not depend on
        // the component's own CreateTable.
        TDataCursor trips(Directory());
        trips.SetTableName("Trips");
        trips.Options().Exclusive = true;
        TCreateTableParams tripTable;
        tripTable.Fields = {ItemField(1, "TripID", kFieldTypeInteger),
                            ItemField(2, "Store", kFieldTypeString, 20)};
        // Index slot 0 holds the unnamed index over field 1, the table's own key. Slots from 1 on
        // hold the named ones.
        tripTable.Indexes[0] = ItemIndex("", 1, true);
        trips.CreateTable(tripTable);
        TDataCursor entries(Directory());
        entries.SetTableName("Entries");
        entries.Options().Exclusive = true;
        TCreateTableParams entryTable;
        entryTable.Fields = {ItemField(1, "EntryID", kFieldTypeInteger),
                             ItemField(2, "TripID", kFieldTypeInteger),
                             ItemField(3, "Item", kFieldTypeString, 20)};
        entryTable.Indexes[0] = ItemIndex("", 1, true);
        // ByTrip goes over field 2, TripID, and is not unique, because a trip has up to three
        // entries with the same TripID.
        entryTable.Indexes[1] = ItemIndex("ByTrip", 2, false);
        // Only the named index counts here; the one in slot 0 is left out of the number.
        entryTable.SecondaryIndexCount = 1;
        entries.CreateTable(entryTable);

        TKORVELTable trip, entry;
        Bind(trip, "Trips");
        Bind(entry, "Entries");
        trip.Open();
        entry.Open();
        // One transaction spans the rows of both tables, and the counts are taken over only after
        // it is committed.
        Pantry().StartTransaction();
        int32_t entryId = 0;
        for (int32_t t = 1; t <= 50; ++t) {
            trip.AppendRecord({Variant(t), Variant("Store " + std::to_string(t % 7))});
            // Trip 7 gets 7 mod 4 = 3 entries, "Item 0" to "Item 2", while trip 8 gets none. Later
            // tests rely on both cases.
            for (int32_t e = 0; e < t % 4; ++e) {
                entry.AppendRecord({Variant(++entryId), Variant(t), Variant("Item " + std::to_string(e))});
                ++expected_[t];
            }
        }
        Pantry().Commit();
        // The last EntryID is also the number of entries: twelve rounds of 0 + 1 + 2 + 3 make 72,
        // and trips 49 and 50 add 1 and 2, so 75.
        total_ = entryId;
    }

    // Entries expected by TripID. Trips without entries are never put in, and a lookup with the
    // index operator then yields 0, which is the count wanted.
    std::map<int32_t, int> expected_;
    int total_ = 0;
};

// Moves the master through its whole table and checks the detail at each stop, then adds an entry
// through the link, closes the master and tries to link the two in a circle.
TEST_F(KorvelTableTest, ADetailShowsExactlyTheEntriesOfItsMastersRecord) {
    CreateTrips();
    TKORVELTable trip, entry;
    Bind(trip, "Trips");
    // The third argument selects the index the link works on: its leading field has to be the one
    // matched with the master field.
    Bind(entry, "Entries", "ByTrip");
    platform::TDataSource tripSource;
    tripSource.SetDataSet(&trip);
    entry.SetMasterSource(&tripSource);
    entry.SetMasterFields("TripID");
    trip.Open();
    entry.Open();
    std::vector<platform::TField*> masterFields, detailFields;
    // The two lists run in parallel, a master field at the same position as the detail field it is
    // matched with. The detail field comes from the current index, not from MasterFields.
    entry.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_EQ(masterFields, std::vector<platform::TField*>{&trip.FieldByName("TripID")});
    EXPECT_EQ(detailFields, std::vector<platform::TField*>{&entry.FieldByName("TripID")});
    for (; !trip.Eof(); trip.Next()) {
        const int32_t tripId = trip.FieldByName("TripID").AsInteger();
        int shown = 0;
        // The detail is walked record by record as well as counted, so a count that is right over
        // the wrong entries would still fail. For trip 4 the loop body does not run and both
        // counts must be 0.
        for (entry.First(); !entry.Eof(); entry.Next(), ++shown)
            ASSERT_EQ(entry.FieldByName("TripID").AsInteger(), tripId);
        ASSERT_EQ(shown, expected_[tripId]) << tripId;
        ASSERT_EQ(entry.RecordCount(), expected_[tripId]) << tripId;
    }

    // A new entry carries its trip's key before OnNewRecord runs.
    ASSERT_TRUE(trip.Locate("TripID", Variant(int32_t{8}), {}));
    // Trip 8 has 8 mod 4 = 0 entries, so the key the new record gets cannot have been copied from
    // a neighbouring entry.
    EXPECT_TRUE(entry.IsEmpty());
    // No trip has the number -1, so a handler that is not called shows up in the comparison below.
    int32_t seen = -1;
    entry.OnNewRecord = [&](platform::TDataSet& dataSet) {
        seen = dataSet.FieldByName("TripID").AsInteger();
    };
    entry.Append();
    EXPECT_EQ(seen, 8);
    // EntryID is the table's key and runs up to 75, so 1000 cannot collide with an existing entry.
    entry.FieldByName("EntryID").SetAsInteger(1000);
    entry.FieldByName("Item").SetAsString("Bread");
    entry.Post();
    EXPECT_EQ(entry.RecordCount(), 1);
    // Leaving the trip and coming back makes the detail select its entries anew, which shows that
    // Bread was stored under trip 8.
    trip.Next();
    trip.Prior();
    EXPECT_EQ(entry.FieldByName("Item").AsString(), "Bread");

    // A master that closes leaves the detail showing every entry.
    trip.Close();
    // The 75 entries made at the start and the one added above make 76.
    EXPECT_EQ(entry.RecordCount(), total_ + 1);
    platform::TDataSource entrySource;
    entrySource.SetDataSet(&entry);
    // The entries already follow the trips, so making the trips follow the entries would close a
    // loop. It is refused even though the trip table is closed at this point.
    EXPECT_EQ(ErrorText([&] { trip.SetMasterSource(&entrySource); }), "Circular data links are not allowed");
}

// Links two fields to an index of three, so the match covers only the leading part of the key and
// the remaining field is left to order the records found.
TEST_F(KorvelTableTest, TwoLinkFieldsOnAThreeFieldIndexMatchWhateverTheThird) {
    // Adds plain field definitions by name: Store is a string of 10, and any other name is an
    // integer.
    const auto define = [](TKORVELTable& table, const std::vector<std::string>& fields) {
        for (const std::string& name : fields) {
            table.KORVELFieldDefs().AddDefinition(
                0, name, name == "Store" ? platform::ftString : platform::ftInteger, name == "Store" ? 10 : 0,
                false, "", "", "", "", fcNoChange, 0);
        }
    };
    TKORVELTable stop, line;
    Bind(stop, "Stops");
    define(stop, {"Trip", "Store"});
    stop.CreateTable();
    Bind(line, "Lines");
    define(line, {"Trip", "Store", "Seq"});
    // Seq comes last, after the two link fields. Were it earlier, Trip and Store would no longer
    // be the leading part of the key.
    line.IndexDefs().AddDefinition("ByStop", "Trip;Store;Seq", {}, "", icNone);
    line.CreateTable();
    stop.Open();
    line.Open();
    for (const auto& [trip, store] :
         std::vector<std::pair<int32_t, const char*>>{{1, "A"}, {1, "B"}, {2, "A"}, {2, "B"}})
        stop.AppendRecord({Variant(trip), Variant(store)});
    // The lines go in out of order on purpose: for stop 1A, Seq 2 is entered before Seq 1, and
    // only reading by index puts them right.
    for (const auto& [trip, store, seq] : std::vector<std::tuple<int32_t, const char*, int32_t>>{
             {1, "A", 2}, {2, "A", 1}, {1, "B", 1}, {1, "A", 1}})
        line.AppendRecord({Variant(trip), Variant(store), Variant(seq)});
    // Closed so that index and master link are in place before the table opens with them.
    line.Close();

    platform::TDataSource stopSource;
    stopSource.SetDataSet(&stop);
    line.SetIndexName("ByStop");
    line.SetMasterSource(&stopSource);
    line.SetMasterFields("Trip;Store");
    line.Open();
    std::vector<std::string> shown;
    // Stops has no index of its own defined, so it is read in the order its rows were appended,
    // and the expected list below follows that order.
    for (stop.First(); !stop.Eof(); stop.Next()) {
        std::string seqs;
        for (line.First(); !line.Eof(); line.Next()) seqs += line.FieldByName("Seq").AsString();
        shown.push_back(stop.FieldByName("Trip").AsString() + stop.FieldByName("Store").AsString() + ":" +
                        seqs);
    }
    // Stop 1A has its two lines in Seq order. Stop 2B has no lines, so nothing follows its colon,
    // and lines of 1B or 2A must not leak into it.
    EXPECT_EQ(shown, (std::vector<std::string>{"1A:12", "1B:1", "2A:1", "2B:"}));
}

// Follows definitions from the component into the table and back: the order of indexes, what
// refused creations leave behind, reading definitions from a closed table, the engine's default
// index, and the limits.
TEST_F(KorvelTableTest, CreateTablePutsThePrimaryIndexFirst) {
    {
        TKORVELTable goods;
        Bind(goods, "Goods");
        goods.KORVELFieldDefs().AddDefinition(0, "Code", platform::ftInteger, 0, true, "", "", "", "",
                                              fcNoChange, 0);
        goods.KORVELFieldDefs().AddDefinition(0, "Name", platform::ftString, 30, false, "", "", "", "",
                                              fcNoChange, 0);
        goods.KORVELFieldDefs().AddDefinition(0, "Qty", platform::ftInteger, 0, false, "5", "", "", "On hand",
                                              fcNoChange, 0);
        // The primary index is given last, after two others, so it has to move to the front while
        // ByName and ByQty keep their order between them.
        goods.IndexDefs().AddDefinition("ByName", "Name", {platform::ixCaseInsensitive}, "", icNone);
        goods.IndexDefs().AddDefinition("ByQty", "Qty;Name", {}, "", icNone);
        goods.IndexDefs().AddDefinition("", "Code", {platform::ixPrimary, platform::ixUnique}, "", icNone);
        goods.CreateTable();
        // The component's own definitions take the table's order too.
        EXPECT_EQ(goods.IndexDefs().Items(0).Fields(), "Code");
        EXPECT_EQ(goods.IndexDefs().Items(1).Name(), "ByName");
        EXPECT_EQ(goods.IndexDefs().Items(2).Name(), "ByQty");
        // Goods exists by now, so a second creation is refused.
        EXPECT_EQ(testing_support::CodeOf([&] { goods.CreateTable(); }), 13060);
        // The failed call must have given back whatever use it took, or the table would count as
        // in use while closed.
        EXPECT_EQ(goods.UseFlags(), 0);
        goods.IndexDefs().AddDefinition("Second", "Qty", {platform::ixPrimary}, "", icNone);
        // Goods still exists, yet the message is about the indexes and not code 13060, so the
        // definitions are checked before the engine is asked to create anything.
        EXPECT_EQ(ErrorText([&] { goods.CreateTable(); }), "Only one primary index allowed per table");
    }
    {
        // A creation the engine refuses leaves the definitions in the order given.
        TKORVELTable twin;
        // A second component aimed at the existing table. Its primary index is again given last,
        // so a reordering that outlives the failure would show in the checks below.
        Bind(twin, "Goods");
        twin.KORVELFieldDefs().AddDefinition(0, "Code", platform::ftInteger, 0, true, "", "", "", "",
                                             fcNoChange, 0);
        twin.IndexDefs().AddDefinition("ByCode", "Code", {}, "", icNone);
        twin.IndexDefs().AddDefinition("", "Code", {platform::ixPrimary, platform::ixUnique}, "", icNone);
        EXPECT_EQ(testing_support::CodeOf([&] { twin.CreateTable(); }), 13060);
        EXPECT_EQ(twin.IndexDefs().Items(0).Name(), "ByCode");
        EXPECT_TRUE(twin.IndexDefs().Items(1).Options().Contains(platform::ixPrimary));
    }
    TKORVELTable reopened;
    Bind(reopened, "Goods");
    // Closed, the definitions are read through a cursor of its own, the engine's extras included.
    reopened.FieldDefs().Update();
    ASSERT_EQ(reopened.FieldDefs().Count(), 3);
    EXPECT_EQ(reopened.FieldDefs().Items(1).Name(), "Name");
    EXPECT_EQ(reopened.FieldDefs().Items(1).Size(), 30);
    // One update fills both lists: the general definitions and the engine's own, which also carry
    // default value and description.
    ASSERT_EQ(reopened.KORVELFieldDefs().Count(), 3);
    EXPECT_EQ(reopened.KORVELFieldDefs().FindByName("Qty").DefaultValue(), "5");
    EXPECT_EQ(reopened.KORVELFieldDefs().FindByName("Qty").Description(), "On hand");
    EXPECT_EQ(reopened.UseFlags(), 0);
    TKORVELTable nameless;
    nameless.SetDatabaseName("Pantry");
    // A database name alone is not enough: without a table name there is nothing to open a cursor
    // on.
    EXPECT_EQ(ErrorText([&] { nameless.FieldDefs().Update(); }), "Missing table name");
    // Index definitions are read by a call of their own; the update above was asked for the field
    // definitions.
    reopened.UpdateIndexDefs();
    ASSERT_EQ(reopened.IndexDefs().Count(), 3);
    EXPECT_TRUE(reopened.IndexDefs().Items(0).Options().Contains(platform::ixPrimary));
    EXPECT_EQ(reopened.IndexDefs().Items(0).Fields(), "Code");
    EXPECT_EQ(reopened.IndexDefs().Items(1).Name(), "ByName");
    EXPECT_TRUE(reopened.IndexDefs().Items(1).Options().Contains(platform::ixCaseInsensitive));
    EXPECT_EQ(reopened.IndexDefs().Items(2).Name(), "ByQty");
    EXPECT_EQ(reopened.IndexDefs().Items(2).Fields(), "Qty;Name");
    reopened.SetIndexName("ByQty");
    // Emptied so that the count after opening can only come from a new reading, not from the
    // update above.
    reopened.IndexDefs().Clear();
    reopened.Open();
    EXPECT_EQ(reopened.IndexDefs().Count(), 3);  // read again on opening
    reopened.AppendRecord({Variant(int32_t{1}), Variant("Rice"), Variant(int32_t{2})});
    EXPECT_EQ(reopened.RecordCount(), 1);
    // Code was defined as required, and that setting has to come back from the stored table.
    EXPECT_TRUE(reopened.FieldDefs().Items(0).Required());
    reopened.Close();

    // Without index definitions the engine's own primary index orders by RecordID.
    TKORVELTable plain;
    // This table gets one field and no index definitions at all.
    Bind(plain, "Plain");
    plain.KORVELFieldDefs().AddDefinition(0, "Text", platform::ftString, 10, false, "", "", "", "",
                                          fcNoChange, 0);
    plain.CreateTable();
    plain.UpdateIndexDefs();
    ASSERT_EQ(plain.IndexDefs().Count(), 1);
    EXPECT_TRUE(plain.IndexDefs().Items(0).Options().Contains(platform::ixPrimary));
    EXPECT_EQ(plain.IndexDefs().Items(0).Fields(), "RecordID");

    // Definitions beyond the table's field and index slots are refused before any file is made.
    struct TCase {
        // How many integer fields and named indexes to define, and the message expected from
        // creating the table.
        int fields;
        int secondaryIndexes;
        const char* error;
    };
    // With 31 secondary indexes the table is refused and with 30 it is created, although none of
    // the cases defines a primary index; the engine's own comes on top, as in the table above.
    const TCase cases[] = {
        {1025, 0, "Too many fields for table 'Big'"},
        {1, 31, "Too many indexes for table 'Big'"},
        {1, 30, "no error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.error);
        TKORVELTable big;
        Bind(big, "Big");
        for (int i = 1; i <= c.fields; ++i) {
            big.KORVELFieldDefs().AddDefinition(0, "F" + std::to_string(i), platform::ftInteger, 0, false, "",
                                                "", "", "", fcNoChange, 0);
        }
        // All the indexes may go over the same field, since only their names have to differ for
        // this count.
        for (int i = 1; i <= c.secondaryIndexes; ++i)
            big.IndexDefs().AddDefinition("I" + std::to_string(i), "F1", {}, "", icNone);
        EXPECT_EQ(ErrorText([&] { big.CreateTable(); }), c.error);
        // A refused definition must leave no table behind, so existence has to agree with the
        // expected message.
        EXPECT_EQ(big.Exists(), std::string(c.error) == "no error");
        // Only the accepted case leaves a table to remove.
        if (big.Exists()) big.DeleteTable();
    }
}

// Creates the same notes table anew for each case, varying only the stop words and space
// characters given to the text index, and searches it through a filter.
TEST_F(KorvelTableTest, CreateTableGivesTheTextIndexItsOwnWordRules) {
    platform::TStringList hat;
    hat.Add("hat");
    struct TCase {
        // Null gives the table no stop words of the case's own; otherwise it points to the list
        // above, which has to live as long as the cases.
        const platform::TStringList* stopWords;
        const char* spaceChars;
        const char* search;
        std::vector<int> ids;
    };
    // "cat's" is the word CATS unless the apostrophe parts words; a stop word matches every text.
    const TCase cases[] = {
        {nullptr, "", "cat", {3}},
        {nullptr, "", "hat", {1}},
        {&hat, " '", "cat", {1, 3}},
        {&hat, " '", "hat", {1, 2, 3}},
    };
    // With the apostrophe as a space, "The cat's hat" breaks into THE, CAT, S and HAT, so a search
    // for cat finds notes 1 and 3. Note 2 has only CATS, which is another word and is not found.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.search) + " with spaces '" + c.spaceChars + "'");
        TKORVELTable notes;
        Bind(notes, "Notes");
        notes.KORVELFieldDefs().AddDefinition(0, "ID", platform::ftInteger, 0, false, "", "", "", "",
                                              fcNoChange, 0);
        notes.KORVELFieldDefs().AddDefinition(0, "Name", platform::ftString, 40, false, "", "", "", "",
                                              fcNoChange, 0);
        // The last three arguments matter here: the field put in the text index, the stop words
        // and the characters that part words. They are fixed at creation, so each case needs a
        // table of its own.
        notes.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "Name", c.stopWords, c.spaceChars);
        notes.Open();
        notes.AppendRecord({Variant(int32_t{1}), Variant("The cat's hat")});
        notes.AppendRecord({Variant(int32_t{2}), Variant("A bag of cats")});
        notes.AppendRecord({Variant(int32_t{3}), Variant("the cat")});
        notes.SetFilterText(std::string("TEXTSEARCH('") + c.search + "' IN Name)");
        notes.SetFiltered(true);
        std::vector<int> ids;
        for (notes.First(); !notes.Eof(); notes.Next()) ids.push_back(notes.FieldByName("ID").AsInteger());
        EXPECT_EQ(ids, c.ids);
        // A table cannot be deleted while open, and the next case creates Notes again under the
        // same name.
        notes.Close();
        notes.DeleteTable();
    }
}

// Gives the table by full path instead of through a named database, and checks how the path is
// split and when it may be changed.
TEST_F(KorvelTableTest, ATableNamedByAPathOpensInItsFolder) {
    testing_support::CreateItems(Directory(), "Items", 10);
    TKORVELTable items;
    items.SetTableName(Folder().Path() + "/Items");
    // The folder becomes the database name with its closing slash kept, and the last part of the
    // path becomes the table name.
    EXPECT_EQ(items.DatabaseName(), Folder().Path() + "/");
    EXPECT_EQ(items.TableName(), "Items");
    items.Open();
    EXPECT_EQ(items.RecordCount(), 10);
    EXPECT_EQ(ErrorText([&] { items.SetTableName("/elsewhere/Items"); }),
              "Cannot perform this operation on an open dataset");
    // The refused call must not have taken over the folder part before it failed on the open
    // table.
    EXPECT_EQ(items.DatabaseName(), Folder().Path() + "/");
    items.Close();
    // A plain name keeps the database.
    items.SetTableName("Twin");
    EXPECT_EQ(items.DatabaseName(), Folder().Path() + "/");
    EXPECT_FALSE(items.Exists());
    // The length limit is the table name's: a long folder does not shorten it.
    items.SetTableName("/" + std::string(300, 'f') + "/Items");
    EXPECT_EQ(items.TableName(), "Items");
}

// Takes write permission from the table's files and checks that opening still succeeds and that
// the component reports the table as read-only.
TEST_F(KorvelTableTest, ATableWhoseFilesCanOnlyBeReadOpensReadOnly) {
    testing_support::CreateItems(Directory(), "Items", 3);
    Pantry().Close();  // so that the table's files are opened again, write-protected
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
        // The stem is the name without its extension, so every file belonging to Items is changed
        // and any others in the folder keep their permissions.
        if (entry.path().stem() != "Items") continue;
        // The remove option clears only the three write bits and leaves the read permissions as
        // they are.
        std::filesystem::permissions(entry.path(),
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }
    Pantry().Open();
    TKORVELTable items;
    Bind(items, "Items");
    items.Open();
    // Nothing here set ReadOnly; the value was taken from the table when it opened.
    EXPECT_TRUE(items.ReadOnly());
    EXPECT_FALSE(items.CanModify());
    EXPECT_EQ(items.RecordCount(), 3);
    items.Close();
    EXPECT_TRUE(items.ReadOnly());  // read back, it stays until it is set again
}

// Saves a closed table to a stream and loads it into an open, empty one of the same structure,
// then compares the two record by record.
TEST_F(KorvelTableTest, AStreamLoadedIntoAnEmptyTwinGivesEqualRecords) {
    testing_support::CreateItems(Directory(), "Items", 20);
    testing_support::CreateItems(Directory(), "Twin", 0);
    platform::TMemoryStream stream;
    TKORVELTable items, twin;
    Bind(items, "Items");
    items.SaveToStream(stream);  // closed: through a cursor of its own
    EXPECT_EQ(items.UseFlags(), 0);
    Bind(twin, "Twin");
    twin.Open();
    EXPECT_TRUE(twin.IsEmpty());
    // The stream is not moved back between saving and loading, so the two calls have to see to its
    // position themselves.
    twin.LoadFromStream(stream);
    EXPECT_EQ(twin.RecordCount(), 20);
    EXPECT_FALSE(twin.IsEmpty());  // the display follows the load
    twin.First();
    EXPECT_EQ(twin.FieldByName("ID").AsInteger(), 1);
    items.Open();
    for (int32_t id = 1; id <= 20; ++id) {
        ASSERT_TRUE(items.Locate("ID", Variant(id), {}));
        ASSERT_TRUE(twin.Locate("ID", Variant(id), {}));
        // The hash compares the record data as a whole, so it also catches differences in fields
        // not checked by name. Both cursors have to stand on the same ID first.
        EXPECT_EQ(TDataCursor::GetRecordBufferHash(twin.Cursor()->GetCurrentRecordData()),
                  TDataCursor::GetRecordBufferHash(items.Cursor()->GetCurrentRecordData()))
            << id;
        EXPECT_EQ(twin.FieldByName("Name").AsString(), items.FieldByName("Name").AsString());
    }
}

// Uses a database of its own that keeps no connection, so any use left behind by a maintenance
// call shows as a database still connected.
TEST_F(KorvelTableTest, MaintenanceHoldsTheDatabaseForTheCallOnly) {
    testing_support::CreateItems(Directory(), "Items", 10);
    TKORVELDatabase shelf;
    shelf.SetDatabaseName("Shelf");
    shelf.SetDirectory(Folder().Path());
    // With this off, the database is to be disconnected again once nothing uses it, as checked
    // after Exists, EmptyTable and DeleteTable.
    shelf.SetKeepConnection(false);
    TKORVELTable items, other;
    items.SetDatabaseName("Shelf");
    items.SetTableName("Items");
    EXPECT_TRUE(items.Exists());
    EXPECT_FALSE(shelf.Connected());
    other.SetDatabaseName("Shelf");
    other.SetTableName("Items");
    other.Open();
    // Emptying through a cursor of its own needs the table alone.
    EXPECT_EQ(testing_support::CodeOf([&] { items.EmptyTable(); }), kErrAccessDenied);
    // The refused call must leave no use behind, and the records the other component shows must be
    // untouched.
    EXPECT_EQ(items.UseFlags(), 0);
    EXPECT_EQ(other.RecordCount(), 10);
    // With the other component closed nobody else holds the table, so the same call now goes
    // through.
    other.Close();
    items.EmptyTable();
    EXPECT_FALSE(shelf.Connected());
    // Set before opening, since emptying an open table below relies on its cursor having the table
    // to itself.
    items.SetExclusive(true);
    items.Open();
    EXPECT_TRUE(items.IsEmpty());
    // One value fills only the first field, ID; a single record is enough to see the emptying
    // work.
    items.AppendRecord({Variant(int32_t{1})});
    items.EmptyTable();  // open and exclusive: on its own cursor, the flags stacked
    EXPECT_TRUE(items.IsEmpty());
    // Only the use taken by opening is left. The one EmptyTable added on top is gone, and it must
    // not have taken the first with it.
    EXPECT_EQ(items.UseFlags(), 1);
    EXPECT_EQ(ErrorText([&] { items.DeleteTable(); }), "Cannot perform this operation on an open dataset");
    items.Close();
    items.DeleteTable();
    EXPECT_FALSE(items.Exists());
    EXPECT_FALSE(shelf.Connected());
}

// Enters range limits through the same field and Post calls used for records, and checks how they
// are applied, cancelled and left open.
TEST_F(KorvelTableTest, KeyEntryAndRanges) {
    testing_support::CreateItems(Directory(), "Items", 30);
    TKORVELTable items;
    Bind(items, "Items");
    items.Open();
    // A range from 10 to 14 entered in the key buffers.
    items.EditRangeStart();
    // During key entry an assigned field goes into the key buffer for the range's start, and Post
    // ends the entry without writing a record.
    items.FieldByName("ID").SetAsInteger(10);
    // Only fields of the current index can be part of a key, and this one consists of ID alone.
    EXPECT_EQ(ErrorText([&] { items.FieldByName("Qty").SetAsInteger(1); }),
              "Field 'Qty' is not in the current index");
    items.Post();
    items.EditRangeEnd();
    items.FieldByName("ID").SetAsInteger(14);
    items.Post();
    items.ApplyRange();
    // Both limits belong to the range, so 10 to 14 makes five records.
    EXPECT_EQ(items.RecordCount(), 5);
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 10);
    // Key entry cancelled puts the key back as it was, even after clearing.
    items.Next();
    // Had the cancelled 29 stayed in the buffer, the range applied below would run from 10 to 29
    // and show twenty records.
    items.EditRangeEnd();
    items.FieldByName("ID").SetAsInteger(29);
    items.Cancel();
    items.ApplyRange();  // the same range: nothing changes, the record on show stays
    EXPECT_EQ(items.RecordCount(), 5);
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 11);
    items.Last();
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 14);
    items.CancelRange();
    EXPECT_EQ(items.RecordCount(), 30);
    // Lifting the range widens what is shown without moving: record 14 stays current.
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 14);
    // A start posted without a value leaves the range open below its end.
    items.EditRangeStart();
    items.Post();
    items.ApplyRange();
    // The end of 14 entered earlier is still in its buffer after CancelRange, so an empty start
    // gives IDs 1 to 14.
    EXPECT_EQ(items.RecordCount(), 14);
    // Unlike the unchanged range above, a new one starts at its first record, although record 14
    // was current and lies within it.
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 1);
    items.CancelRange();
    // Positions count from 0, and the index has one field, so 1 is already past the end.
    EXPECT_EQ(ErrorText([&] { items.GetIndexField(1); }), "Field index out of range");
}

// Switches an open table between indexes by name and by field list, checking after a switch that
// the same record is current and that the next one follows the new order.
TEST_F(KorvelTableTest, ChangingTheIndexOfAnOpenTableKeepsTheCurrentRecord) {
    testing_support::CreateItems(Directory(), "Items", 30);
    TKORVELTable items;
    Bind(items, "Items");
    items.Open();
    ASSERT_TRUE(items.Locate("ID", Variant(int32_t{17}), {}));
    items.SetIndexName("ByName");
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 17);
    items.Next();  // "Item 17" is followed by "Item 18" by name as by number, "Item 19" by "Item 2"
    items.Next();
    items.Next();
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 2");
    items.First();
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 1");
    items.Next();
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 10");
    // Bookmarks follow the new key: one taken now finds its record again.
    const platform::TBookmark mark = items.GetBookmark();
    // Taken on "Item 10" in name order. Moving to the last record first means that GotoBookmark
    // has to do the finding.
    items.Last();
    items.GotoBookmark(mark);
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 10);

    // A field list selects the index over those fields; the name then reads empty.
    items.SetIndexFieldNames("ID");
    EXPECT_EQ(items.IndexName(), "");
    EXPECT_EQ(items.IndexFieldNames(), "ID");
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 10);
    items.Next();
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 11);
    items.SetIndexFieldNames("Name");
    items.Next();
    // The switch happened on record 11, so the next one by name is "Item 12".
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 12");

    // Refused selections leave the index and the record as they were.
    EXPECT_EQ(ErrorText([&] { items.SetIndexFieldNames("Qty"); }), "No index for fields 'Qty'");
    EXPECT_EQ(testing_support::CodeOf([&] { items.SetIndexName("Missing"); }), kErrInvalidIndexName);
    EXPECT_EQ(items.IndexFieldNames(), "Name");
    // A failed switch must not move the table either; the step to "Item 13" below shows that the
    // name order still works.
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 12);
    items.Next();
    EXPECT_EQ(items.FieldByName("Name").AsString(), "Item 13");

    // A field list that starts an index of more fields selects it, on opening too.
    TKORVELTable goods;
    // Qty is only the first of ByQty's two fields here, and no index goes over Qty alone.
    Bind(goods, "Goods");
    goods.KORVELFieldDefs().AddDefinition(0, "Code", platform::ftInteger, 0, true, "", "", "", "", fcNoChange,
                                          0);
    goods.KORVELFieldDefs().AddDefinition(0, "Qty", platform::ftInteger, 0, false, "", "", "", "", fcNoChange,
                                          0);
    goods.IndexDefs().AddDefinition("", "Code", {platform::ixPrimary, platform::ixUnique}, "", icNone);
    goods.IndexDefs().AddDefinition("ByQty", "Qty;Code", {}, "", icNone);
    goods.CreateTable();
    // Set while closed, so the field list is matched to an index when the table opens.
    goods.SetIndexFieldNames("Qty");
    goods.Open();
    // Quantities fall as codes rise: codes 1, 2 and 3 get 9, 8 and 7. By quantity code 3 comes
    // first, while the primary index would give code 1.
    for (int32_t code : {1, 2, 3}) goods.AppendRecord({Variant(code), Variant(int32_t{10 - code})});
    goods.First();
    EXPECT_EQ(goods.FieldByName("Code").AsInteger(), 3);
}

// Changes the index of an open detail, once to a name that does not exist and once to a valid one,
// and checks that it still shows only its master's entries.
TEST_F(KorvelTableTest, ABadIndexOnAnOpenDetailKeepsItsMasterRange) {
    CreateTrips();
    TKORVELTable trip, entry;
    Bind(trip, "Trips");
    Bind(entry, "Entries");
    // Selects ByTrip through its field, so the later switch by name lands on the same index.
    entry.SetIndexFieldNames("TripID");
    platform::TDataSource tripSource;
    tripSource.SetDataSet(&trip);
    entry.SetMasterSource(&tripSource);
    entry.SetMasterFields("TripID");
    trip.Open();
    entry.Open();
    ASSERT_TRUE(trip.Locate("TripID", Variant(int32_t{7}), {}));
    ASSERT_EQ(entry.RecordCount(), expected_[7]);
    EXPECT_EQ(testing_support::CodeOf([&] { entry.SetIndexName("Nowhere"); }), kErrInvalidIndexName);
    // Trip 7 has three entries. Losing the range in the failed switch would show all 75 instead.
    EXPECT_EQ(entry.RecordCount(), expected_[7]);
    // Switching to the same index by name sets the master range again on it.
    entry.SetIndexName("ByTrip");
    EXPECT_EQ(entry.RecordCount(), expected_[7]);
    EXPECT_EQ(entry.FieldByName("TripID").AsInteger(), 7);
}

// Takes filter and master link off a detail together and puts them back, checking that the master
// has no hold on it in between.
TEST_F(KorvelTableTest, SavedFilterStateShowsEveryRecordUntilItIsRestored) {
    CreateTrips();
    TKORVELTable trip, entry;
    Bind(trip, "Trips");
    Bind(entry, "Entries", "ByTrip");
    platform::TDataSource tripSource;
    tripSource.SetDataSet(&trip);
    entry.SetMasterSource(&tripSource);
    entry.SetMasterFields("TripID");
    // "Item 1" is the second entry of a trip, so the filter matches at most one entry per trip.
    entry.SetFilterText("Item = 'Item 1'");
    entry.SetFiltered(true);
    trip.Open();
    entry.Open();
    ASSERT_TRUE(trip.Locate("TripID", Variant(int32_t{7}), {}));  // entries "Item 0" to "Item 2"
    ASSERT_EQ(entry.GetVisibleRecordCount(), 1);

    // The link goes along with the filter, so the detail shows the whole table and not just the
    // entries of trip 7.
    entry.SaveFilterState();
    EXPECT_FALSE(entry.Filtered());
    EXPECT_EQ(entry.Filter(), "");
    EXPECT_EQ(entry.MasterSource(), nullptr);
    EXPECT_EQ(entry.MasterFields(), "");
    entry.First();
    EXPECT_EQ(entry.GetVisibleRecordCount(), total_);
    trip.Next();  // the master no longer moves the detail
    EXPECT_EQ(entry.GetVisibleRecordCount(), total_);
    // Back to trip 7, so that the restored link has a trip with a matching entry to select.
    trip.Prior();

    EXPECT_TRUE(entry.RestoreFilterState());
    EXPECT_TRUE(entry.Filtered());
    EXPECT_EQ(entry.Filter(), "Item = 'Item 1'");
    EXPECT_EQ(entry.MasterFields(), "TripID");
    entry.First();
    EXPECT_EQ(entry.GetVisibleRecordCount(), 1);
    EXPECT_EQ(entry.FieldByName("TripID").AsInteger(), 7);
    EXPECT_EQ(entry.FieldByName("Item").AsString(), "Item 1");
    trip.Next();  // trip 8 has no entries
    EXPECT_TRUE(entry.IsEmpty());
}

// Clearing, unlike saving, removes filter text, handler and range for good, so there is nothing to
// bring back by switching filtering on again.
TEST_F(KorvelTableTest, ClearedFilterStateShowsEveryRecord) {
    testing_support::CreateItems(Directory(), "Items", 30);
    TKORVELTable items;
    Bind(items, "Items");
    items.SetFilterText("Qty > 11");
    items.SetOnFilterRecord([](platform::TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("ID").AsInteger() % 2 == 0;
    });
    items.SetFiltered(true);
    items.Open();
    items.EditRangeStart();
    items.FieldByName("ID").SetAsInteger(10);
    items.Post();
    items.EditRangeEnd();
    items.FieldByName("ID").SetAsInteger(14);
    items.Post();
    items.ApplyRange();
    // A record has to pass all three conditions: the range from 10 to 14, the filter text and the
    // handler that accepts even IDs.
    ASSERT_EQ(items.GetVisibleRecordCount(), 2);  // 12 and 14

    EXPECT_TRUE(items.ClearFilterState());
    EXPECT_FALSE(items.Filtered());
    EXPECT_EQ(items.Filter(), "");
    EXPECT_FALSE(items.OnFilterRecord());
    items.First();
    EXPECT_EQ(items.GetVisibleRecordCount(), 30);
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 1);
    // Filtering switched on again finds no filter left.
    items.SetFiltered(true);
    EXPECT_EQ(items.GetVisibleRecordCount(), 30);
    // Filtered is still on here, but with no text, handler or range left there is nothing to
    // clear, and the call says so by returning false.
    EXPECT_FALSE(items.ClearFilterState());
}

// Writes one file from an open table under a range and one from a closed table, then reads them
// into a twin with matching, unknown and unfit columns.
TEST_F(KorvelTableTest, ImportAndExportDelimitedText) {
    const std::string part = Folder().Path() + "/part.txt";
    const std::string all = Folder().Path() + "/all.txt";
    const std::string names = Folder().Path() + "/names.txt";
    testing_support::CreateItems(Directory(), "Items", 20);
    testing_support::CreateItems(Directory(), "Twin", 0);
    TKORVELTable items, twin;
    Bind(items, "Items");
    Bind(twin, "Twin");
    std::vector<int32_t> progress;
    items.OnExportProgress = [&](platform::TDataSet& sender, int32_t percent) {
        EXPECT_EQ(&sender, &items);
        progress.push_back(percent);
    };
    // Open, the visible records of a range go out, in the named columns' order.
    items.Open();
    items.EditRangeStart();
    items.FieldByName("ID").SetAsInteger(5);
    items.Post();
    items.EditRangeEnd();
    items.FieldByName("ID").SetAsInteger(7);
    items.Post();
    items.ApplyRange();
    // Steps to record 6, so that an export which leaves the table elsewhere in the range is
    // noticed by the check after it.
    items.Next();
    TTextFormat semicolons;
    semicolons.Delimiter = ';';
    items.ExportTable(part, {"Name", "ID"}, semicolons);
    EXPECT_EQ(items.FieldByName("ID").AsInteger(), 6);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    items.Close();

    // Closed, every field of every record, with a header line read back by an open twin.
    TTextFormat headers;
    // An empty column list stands for all fields. Import needs the same format, or it would take
    // the header line for a record.
    headers.Headers = true;
    items.ExportTable(all, {}, headers);
    EXPECT_EQ(items.UseFlags(), 0);
    twin.Open();
    progress.clear();
    twin.OnImportProgress = [&](platform::TDataSet&, int32_t percent) { progress.push_back(percent); };
    twin.ImportTable(all, {}, headers);
    // Twenty records, not 21: the header line was read as names.
    EXPECT_EQ(twin.RecordCount(), 20);
    EXPECT_FALSE(twin.IsEmpty());  // the display follows the import
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    twin.Last();
    EXPECT_EQ(twin.FieldByName("Name").AsString(), "Item 20");
    EXPECT_EQ(twin.FieldByName("Qty").AsInteger(), 20);

    // The range's file read back in its column order.
    twin.Close();
    // The twin is closed for emptying, which then needs the table to itself, and opened again for
    // the next import.
    twin.EmptyTable();
    twin.Open();
    twin.ImportTable(part, {"Name", "ID"}, semicolons);
    // The file holds only the range's records 5 to 7, with the name before the number, so the
    // column list given to import has to follow that order.
    ASSERT_EQ(twin.RecordCount(), 3);
    twin.First();
    for (int32_t id = 5; id <= 7; ++id, twin.Next()) {
        EXPECT_EQ(twin.FieldByName("ID").AsInteger(), id);
        EXPECT_EQ(twin.FieldByName("Name").AsString(), testing_support::ItemName(id));
        EXPECT_EQ(twin.FieldByName("Qty").AsInteger(), 7);  // the default
    }

    // A name the table lacks skips the file's column at its position: the IDs go in, the names
    // (in the column named Price) are left out.
    twin.Close();
    twin.EmptyTable();
    twin.Open();
    twin.ImportTable(part, {"Price", "ID"}, semicolons);
    ASSERT_EQ(twin.RecordCount(), 3);
    twin.First();
    for (int32_t id = 5; id <= 7; ++id, twin.Next()) {
        EXPECT_EQ(twin.FieldByName("ID").AsInteger(), id);
        EXPECT_TRUE(twin.FieldByName("Name").IsNull());
    }
    // On export the same name is the cursor's error, before a file is made.
    EXPECT_EQ(testing_support::CodeOf([&] {
                  twin.ExportTable(names, {"Price", "ID"}, semicolons);
              }),
              kErrInvalidFieldName);
    EXPECT_FALSE(std::filesystem::exists(names));

    // A value that does not convert stops the import.
    items.ExportTable(names, {"Name", "Name"}, semicolons);  // a name where a number belongs
    // The file's second column holds names such as "Item 1", which cannot become an integer ID.
    EXPECT_EQ(testing_support::CodeOf([&] {
                  twin.ImportTable(names, {"Name", "ID"}, semicolons);
              }),
              kErrImport);
    // The records of the earlier import stay and none is added, and the twin remains open with
    // just its own use.
    EXPECT_EQ(twin.RecordCount(), 3);
    EXPECT_EQ(twin.UseFlags(), 1);
    EXPECT_EQ(testing_support::CodeOf([&] { twin.ImportTable("missing.txt"); }), kErrFileNotFound);
}

}  // namespace
}  // namespace korvel::components
