#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "platform/data/data_source.h"
#include "platform/data/field_classes.h"
#include "recording_link.h"
#include "vector_dataset.h"

namespace platform::test {
namespace {

// 1,000 rows: ID 1..1000, A = ID, B = ID % 7; a data source with one link of 20 rows.
class DataSetWindowTest : public testing::Test {
protected:
    static constexpr int kRows = 1000;

    DataSetWindowTest() : data_({{"ID", ftInteger}, {"A", ftInteger}, {"B", ftInteger}}) {
        for (int id = 1; id <= kRows; ++id) data_.AddRow({id, id, id % 7});
        source_.SetDataSet(&data_);
        link_.SetBufferCount(20);
        link_.SetDataSource(&source_);
    }

    int Id() { return data_.FieldByName("ID").AsInteger(); }

    // The IDs of the link's window, read row by row without moving the cursor.
    std::vector<int> WindowIds() {
        std::vector<int> ids;
        const int active = link_.ActiveRecord();
        for (int row = 0; row < link_.RecordCount(); ++row) {
            link_.SetActiveRecord(row);
            ids.push_back(Id());
        }
        link_.SetActiveRecord(active);
        return ids;
    }

    // The window holds consecutive records, full where the table allows, and its active row is
    // the current record.
    void ExpectWindowAround(int currentId) {
        SCOPED_TRACE(testing::Message() << "current ID " << currentId);
        EXPECT_EQ(Id(), currentId);
        EXPECT_EQ(data_.RecNo(), currentId);
        const std::vector<int> ids = WindowIds();
        ASSERT_EQ(ids.size(), 20u);
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
        EXPECT_EQ(ids[static_cast<size_t>(link_.ActiveRecord())], currentId);
    }

    TVectorDataSet data_;
    TDataSource source_;
    TRecordingLink link_;
};

TEST_F(DataSetWindowTest, MovesKeepTheLinkAndTheCurrentRowInStep) {
    data_.Open();
    ASSERT_TRUE(link_.Active());
    EXPECT_EQ(data_.BufferCount(), 20);
    ExpectWindowAround(1);

    struct TMove {
        const char* name;
        int (*move)(TDataSet&);
        int expectedId;
    };
    const TMove moves[] = {
        {"MoveBy(500)", [](TDataSet& d) { return d.MoveBy(500); }, 501},
        {"Prior", [](TDataSet& d) { return (d.Prior(), 0); }, 500},
        {"MoveBy(-10)", [](TDataSet& d) { return d.MoveBy(-10); }, 490},
        {"Next", [](TDataSet& d) { return (d.Next(), 0); }, 491},
        {"Last", [](TDataSet& d) { return (d.Last(), 0); }, 1000},
        {"MoveBy(-25)", [](TDataSet& d) { return d.MoveBy(-25); }, 975},
        {"First", [](TDataSet& d) { return (d.First(), 0); }, 1},
    };
    for (const TMove& m : moves) {
        SCOPED_TRACE(m.name);
        const int before = Id();
        const int changesBefore = link_.dataSetChanges;
        link_.scrolls.clear();
        m.move(data_);
        ExpectWindowAround(m.expectedId);
        const bool jump = std::string(m.name) == "First" || std::string(m.name) == "Last";
        if (jump) {
            // A jump refetches the window: one dataset-changed notice, no scroll.
            EXPECT_TRUE(link_.scrolls.empty());
            EXPECT_EQ(link_.dataSetChanges, changesBefore + 1);
        } else {
            // One scroll notice per move, its distance the records moved.
            ASSERT_EQ(link_.scrolls.size(), 1u);
            EXPECT_EQ(link_.ScrollSum(), m.expectedId - before);
            EXPECT_EQ(link_.dataSetChanges, changesBefore);
        }
    }
}

TEST_F(DataSetWindowTest, MovesStopAtTheEndsAndReportWhatTheyMoved) {
    data_.Open();
    EXPECT_TRUE(data_.Bof());
    EXPECT_EQ(data_.MoveBy(-5), 0);
    EXPECT_EQ(data_.MoveBy(kRows + 50), kRows - 1);
    EXPECT_TRUE(data_.Eof());
    EXPECT_EQ(Id(), kRows);
    EXPECT_EQ(data_.MoveBy(3), 0);
    EXPECT_EQ(data_.MoveBy(-(kRows + 50)), -(kRows - 1));
    EXPECT_TRUE(data_.Bof());
    ExpectWindowAround(1);

    // Next until Eof visits every record once, in order.
    int visited = 0;
    for (data_.First(); !data_.Eof(); data_.Next()) EXPECT_EQ(Id(), ++visited);
    EXPECT_EQ(visited, kRows);
}

TEST_F(DataSetWindowTest, JumpsFetchOnlyAWindowOfRecords) {
    data_.Open();
    const int64_t before = data_.FetchCount();
    data_.Last();
    data_.First();
    // Each jump fetches the 20 rows it shows and meets one end: the table's size does not count.
    EXPECT_LE(data_.FetchCount() - before, 2 * 21);
}

TEST_F(DataSetWindowTest, InsertThenCancelLeavesTheNeighbours) {
    data_.Open();
    data_.MoveBy(509);
    data_.MoveBy(-10);  // record 500, in the middle of the window
    const std::vector<int> window = WindowIds();
    const int activeRow = link_.ActiveRecord();
    ASSERT_EQ(activeRow, 9);

    data_.Insert();
    EXPECT_EQ(data_.State(), dsInsert);
    EXPECT_TRUE(data_.FieldByName("ID").IsNull());
    // The new record stands where record 500 stood; 500 moved down one row.
    link_.SetActiveRecord(activeRow + 1);
    EXPECT_EQ(Id(), 500);
    link_.SetActiveRecord(activeRow);
    data_.FieldByName("ID").SetAsInteger(77777);

    data_.Cancel();
    EXPECT_EQ(data_.State(), dsBrowse);
    EXPECT_EQ(Id(), 500);
    EXPECT_EQ(link_.ActiveRecord(), activeRow);
    EXPECT_EQ(WindowIds(), window);
    EXPECT_EQ(data_.RowCount(), kRows);
}

TEST_F(DataSetWindowTest, PostedNewRecordShowsAfterTheResync) {
    data_.Open();
    data_.MoveBy(509);
    data_.MoveBy(-10);  // record 500, in the middle of the window
    data_.Insert();
    data_.FieldByName("ID").SetAsInteger(5000);
    data_.FieldByName("A").SetAsInteger(1);
    data_.Post();

    EXPECT_EQ(data_.State(), dsBrowse);
    EXPECT_EQ(Id(), 5000);
    EXPECT_EQ(data_.RecNo(), 500);
    EXPECT_EQ(data_.RowCount(), kRows + 1);
    EXPECT_EQ(data_.RowInteger(499, 0), 5000);
    const std::vector<int> ids = WindowIds();
    const size_t at = static_cast<size_t>(link_.ActiveRecord());
    ASSERT_EQ(at, 9u);
    EXPECT_EQ(ids[at - 1], 499);
    EXPECT_EQ(ids[at], 5000);
    EXPECT_EQ(ids[at + 1], 500);

    // Append puts the record after the last one.
    data_.Append();
    data_.FieldByName("ID").SetAsInteger(6000);
    data_.Post();
    EXPECT_EQ(Id(), 6000);
    EXPECT_EQ(data_.RowInteger(kRows + 1, 0), 6000);
    data_.Next();
    EXPECT_TRUE(data_.Eof());
}

TEST_F(DataSetWindowTest, EditPostCancelAndDeleteChangeOnlyTheirRecord) {
    data_.Open();
    data_.MoveBy(9);  // ID 10
    data_.Edit();
    data_.FieldByName("A").SetAsInteger(-1);
    EXPECT_TRUE(data_.Modified());
    EXPECT_EQ(data_.FieldByName("A").OldValue().AsInteger(), 10);
    data_.Cancel();
    EXPECT_EQ(data_.FieldByName("A").AsInteger(), 10);
    EXPECT_EQ(data_.RowInteger(9, 1), 10);

    data_.Edit();
    data_.FieldByName("A").SetAsInteger(-2);
    data_.Next();  // leaving the record posts it
    EXPECT_EQ(data_.State(), dsBrowse);
    EXPECT_EQ(data_.RowInteger(9, 1), -2);
    EXPECT_EQ(Id(), 11);

    data_.Delete();
    EXPECT_EQ(Id(), 12);
    EXPECT_EQ(data_.RowCount(), kRows - 1);
    data_.Prior();
    EXPECT_EQ(Id(), 10);

    data_.Last();
    data_.Delete();
    EXPECT_EQ(Id(), kRows - 1);
}

TEST_F(DataSetWindowTest, BookmarksReturnToTheirRecord) {
    data_.Open();
    data_.MoveBy(123);
    const TBookmark mark = data_.GetBookmark();
    data_.Last();
    data_.GotoBookmark(mark);
    ExpectWindowAround(124);
    EXPECT_TRUE(data_.BookmarkValid(mark));
    EXPECT_EQ(data_.CompareBookmarks(mark, {}), -1);
    EXPECT_EQ(data_.CompareBookmarks({}, mark), 1);
    EXPECT_EQ(data_.CompareBookmarks({}, {}), 0);
    data_.Delete();
    EXPECT_FALSE(data_.BookmarkValid(mark));
}

TEST_F(DataSetWindowTest, LocateAndLookupFindByValue) {
    data_.Open();
    EXPECT_TRUE(data_.Locate("A", 640, {}));
    ExpectWindowAround(640);
    EXPECT_TRUE(data_.Locate("B;A", Variant::ArrayOf({3, 871}), {}));
    EXPECT_EQ(Id(), 871);
    EXPECT_FALSE(data_.Locate("A", 5000, {}));
    EXPECT_EQ(Id(), 871);
    EXPECT_EQ(data_.Lookup("A", 12, "B").AsInteger(), 5);
    EXPECT_TRUE(data_.Lookup("A", -3, "B").IsNull());
    EXPECT_EQ(Id(), 871);
    EXPECT_THROW(data_.Locate("Missing", 1, {}), EDatabaseError);
}

TEST_F(DataSetWindowTest, SmallerLinkKeepsItsWindowAroundTheCurrentRecord) {
    TRecordingLink single;
    single.SetDataSource(&source_);
    data_.Open();
    data_.MoveBy(30);
    EXPECT_EQ(single.RecordCount(), 1);
    EXPECT_EQ(single.ActiveRecord(), 0);
    EXPECT_EQ(data_.BufferCount(), 20);
    // The grid's link going away shrinks the window to the one row left.
    link_.SetDataSource(nullptr);
    EXPECT_EQ(data_.BufferCount(), 1);
    EXPECT_EQ(Id(), 31);
    data_.Next();
    EXPECT_EQ(Id(), 32);
}

TEST_F(DataSetWindowTest, SetRecNoCentresTheRecordInTheWindow) {
    data_.Open();
    int afterScroll = 0;
    data_.AfterScroll = [&afterScroll](TDataSet&) { ++afterScroll; };
    data_.SetRecNo(300);
    ExpectWindowAround(300);
    EXPECT_EQ(link_.ActiveRecord(), 9);
    EXPECT_EQ(afterScroll, 1);
    data_.SetRecNo(300);  // the same record: no scroll
    EXPECT_EQ(afterScroll, 1);
}

// A dataset whose record layout changes while it is open, as an index switch changes the bookmark.
class TRelayoutDataSet : public TVectorDataSet {
public:
    using TVectorDataSet::TVectorDataSet;
    void Relayout() {
        UpdateCursorPos();
        SetBufListSize(0);
        SetBufListSize(BufferCount() + 1);
        ClearBuffers();
        Resync({});
    }
};

TEST(DataSetLayoutTest, BuffersRebuiltWhileOpenRefetchTheWindow) {
    TRelayoutDataSet data({{"ID", ftInteger}});
    for (int id = 1; id <= 100; ++id) data.AddRow({id});
    TDataSource source;
    source.SetDataSet(&data);
    TRecordingLink link;
    link.SetBufferCount(10);
    link.SetDataSource(&source);
    data.Open();
    data.MoveBy(42);
    link.Reset();
    data.Relayout();
    EXPECT_EQ(data.FieldByName("ID").AsInteger(), 43);
    EXPECT_EQ(link.RecordCount(), 10);
    EXPECT_EQ(link.dataSetChanges, 1);
    data.Next();
    EXPECT_EQ(data.FieldByName("ID").AsInteger(), 44);
}

// A field is found by its name without regard to case, the first of the name when two share it, also
// right after it was found before and the fields were renamed or moved since.
TEST(DataSetFieldsTest, FindFieldFollowsRenamesAndMoves) {
    TVectorDataSet data({{"ID", ftInteger}, {"A", ftInteger}, {"B", ftInteger}});
    TField* id = &data.CreateField<TIntegerField>("ID");
    TField* a = &data.CreateField<TIntegerField>("A");
    TField* b = &data.CreateField<TIntegerField>("B");
    EXPECT_EQ(data.FindField("id"), id);
    EXPECT_EQ(data.FindField("b"), b);
    EXPECT_EQ(data.FindField("B"), b);
    EXPECT_EQ(&data.FieldByName("b"), b);
    a->SetFieldName("b");  // now the first field of the name
    EXPECT_EQ(data.FindField("B"), a);
    EXPECT_EQ(data.FindField("a"), nullptr);
    a->SetFieldName("A");
    EXPECT_EQ(data.FindField("B"), b);
    b->SetIndex(0);
    id->SetFieldName("b");
    EXPECT_EQ(data.FindField("b"), b);
    EXPECT_EQ(data.FindField("id"), nullptr);
}

TEST(DataSetOpenTest, FailedOpenLeavesTheDataSetAndItsLinksClosed) {
    TVectorDataSet data({{"ID", ftInteger}});
    data.CreateField<TStringField>("ID");  // a persistent field of another type than the record's
    TDataSource source;
    source.SetDataSet(&data);
    TRecordingLink link;
    link.SetDataSource(&source);
    try {
        data.Open();
        FAIL() << "opened with a field of the wrong type";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Type mismatch for field 'ID', expecting: String actual: Integer");
    }
    EXPECT_FALSE(data.Active());
    EXPECT_EQ(data.State(), dsInactive);
    EXPECT_EQ(source.State(), dsInactive);
    EXPECT_EQ(link.activeChanges, 0);
    EXPECT_THROW(data.CreateField<TIntegerField>("id"), EDatabaseError);  // the name is taken
}

TEST_F(DataSetWindowTest, RequiredFieldsAndStatesAreChecked) {
    TVectorDataSet data({{"ID", ftInteger, 0, true}, {"Name", ftString, 10}});
    data.Open();
    EXPECT_THROW(data.FieldByName("ID").SetAsInteger(1), EDatabaseError);  // browse
    data.Append();
    data.FieldByName("Name").SetAsString("x");
    try {
        data.Post();
        FAIL() << "posted without a required value";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
    }
    EXPECT_EQ(data.State(), dsInsert);
    data.FieldByName("ID").SetAsInteger(1);
    data.Post();
    EXPECT_EQ(data.RowCount(), 1);
    EXPECT_THROW(data.FieldByName("Nope"), EDatabaseError);
}

// a × b, computed by OnCalcFields into every buffer as it is fetched.
class CalculatedFieldTest : public DataSetWindowTest {
protected:
    CalculatedFieldTest() {
        data_.FieldDefs().Update();
        for (int i = 0; i < data_.FieldDefs().Count(); ++i) data_.FieldDefs().Items(i).CreateField(data_);
        data_.CreateField<TIntegerField>("Product", TFieldKind::fkCalculated);
        data_.OnCalcFields = [](TDataSet& d) {
            d.FieldByName("Product").SetAsInteger(d.FieldByName("A").AsInteger() *
                                                  d.FieldByName("B").AsInteger());
        };
    }

    void ExpectProductInEveryRow() {
        const int active = link_.ActiveRecord();
        for (int row = 0; row < link_.RecordCount(); ++row) {
            link_.SetActiveRecord(row);
            SCOPED_TRACE(testing::Message() << "row " << row << ", ID " << Id());
            EXPECT_EQ(data_.FieldByName("Product").AsInteger(),
                      data_.FieldByName("A").AsInteger() * data_.FieldByName("B").AsInteger());
        }
        link_.SetActiveRecord(active);
    }
};

TEST_F(CalculatedFieldTest, IsRightInEveryBufferOfTheWindow) {
    data_.Open();
    ExpectProductInEveryRow();
    data_.MoveBy(300);
    ExpectProductInEveryRow();
    data_.MoveBy(-15);
    ExpectProductInEveryRow();
    data_.Last();
    ExpectProductInEveryRow();

    // An edit recomputes the record's calculated fields at once.
    data_.Edit();
    data_.FieldByName("A").SetAsInteger(1000);
    EXPECT_EQ(data_.FieldByName("Product").AsInteger(), 1000 * (kRows % 7));
    data_.Post();
    ExpectProductInEveryRow();
}

TEST_F(CalculatedFieldTest, UnassignedCalculatedFieldIsNull) {
    data_.OnCalcFields = nullptr;
    data_.Open();
    EXPECT_TRUE(data_.FieldByName("Product").IsNull());
}

TEST_F(CalculatedFieldTest, ReadRecordsVisitsRecordsAwayFromTheCurrentOneWithoutMoving) {
    data_.Open();
    data_.MoveBy(499);
    int scrolls = 0;
    data_.BeforeScroll = [&](TDataSet&) { ++scrolls; };
    data_.AfterScroll = [&](TDataSet&) { ++scrolls; };
    link_.Reset();
    const std::vector<int> window = WindowIds();

    // Each visit sees its record's fields, calculated ones included, and its bookmark.
    struct Case {
        const char* label;
        int fromId;  // 0: from the end the read starts at
        bool forward;
        int count;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"from the first", 0, true, 3, {1, 2, 3}},     {"back from the last", 0, false, 2, {1000, 999}},
        {"after a record", 10, true, 3, {11, 12, 13}}, {"before a record", 10, false, 3, {9, 8, 7}},
        {"past the end", 998, true, 5, {999, 1000}},
    };
    std::vector<std::pair<TBookmark, int>> visitedLast;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TBookmark from;
        if (c.fromId != 0) {
            // The bookmark of another record, taken without moving either.
            data_.ReadRecords({}, true, c.fromId, [&](const TBookmark& bookmark) {
                from = bookmark;
                return true;
            });
        }
        std::vector<int> ids;
        TBookmark last;
        const int visited = data_.ReadRecords(from, c.forward, c.count, [&](const TBookmark& bookmark) {
            ids.push_back(Id());
            EXPECT_EQ(data_.RecNo(), Id());
            EXPECT_EQ(data_.FieldByName("Product").AsInteger(),
                      data_.FieldByName("A").AsInteger() * data_.FieldByName("B").AsInteger());
            last = bookmark;
            return true;
        });
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(visited, static_cast<int>(c.ids.size()));
        visitedLast.emplace_back(last, c.ids.back());
    }
    // A visit that answers false ends the read.
    int seen = 0;
    EXPECT_EQ(data_.ReadRecords({}, true, 100, [&](const TBookmark&) { return ++seen < 4; }), 4);

    // Nothing moved and nobody was told.
    EXPECT_EQ(Id(), 500);
    EXPECT_EQ(WindowIds(), window);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(link_.dataSetChanges + link_.recordChanges + static_cast<int>(link_.scrolls.size()), 0);
    // The cursor comes back to the current record for the next move.
    data_.Next();
    EXPECT_EQ(Id(), 501);
    // The bookmarks handed to the visits lead to the records visited.
    for (const auto& [bookmark, id] : visitedLast) {
        data_.GotoBookmark(bookmark);
        EXPECT_EQ(Id(), id);
    }

    // An edited record keeps the cursor: no read then.
    data_.Edit();
    EXPECT_THROW(data_.ReadRecords({}, true, 1, [](const TBookmark&) { return true; }), EDatabaseError);
    data_.Cancel();
}

TEST_F(DataSetWindowTest, NestedDisableControlsGiveOneDataSetChangedNotice) {
    data_.Open();
    link_.Reset();
    data_.DisableControls();
    data_.DisableControls();
    data_.Next();
    data_.MoveBy(40);
    data_.Edit();
    data_.FieldByName("A").SetAsInteger(5);
    data_.Post();
    data_.Last();
    data_.EnableControls();
    EXPECT_TRUE(data_.ControlsDisabled());
    EXPECT_EQ(link_.dataSetChanges, 0);
    data_.EnableControls();
    EXPECT_FALSE(data_.ControlsDisabled());
    EXPECT_EQ(link_.dataSetChanges, 1);
    EXPECT_TRUE(link_.scrolls.empty());
    EXPECT_EQ(link_.fieldChanges, 0);
    EXPECT_EQ(link_.recordChanges, 0);
    EXPECT_EQ(link_.editingChanges, 0);
    ExpectWindowAround(kRows);
    // An extra EnableControls changes nothing.
    data_.EnableControls();
    EXPECT_EQ(link_.dataSetChanges, 1);
}

TEST_F(DataSetWindowTest, CloseDropsTheWindowAndTellsTheLinks) {
    data_.Open();
    link_.Reset();
    data_.Close();
    EXPECT_FALSE(link_.Active());
    EXPECT_EQ(link_.activeChanges, 1);
    EXPECT_EQ(link_.RecordCount(), 0);
    EXPECT_THROW(data_.First(), EDatabaseError);
    data_.Open();
    ExpectWindowAround(1);
}

}  // namespace
}  // namespace platform::test
