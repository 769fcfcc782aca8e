/*
 * Checks how changes in a dataset travel through a data source to the links attached to it. The
 * fixture joins a master and a detail dataset through a master link and counts its change and
 * disable events while the master is moved, edited, closed or cut off. The remaining tests use
 * sources directly: they refuse circular links, report states and edits, pass on field layout
 * changes, and let dataset, source and link be destroyed in turn.
 */
#include "platform/data/data_source.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "platform/data/dataset.h"
#include "recording_link.h"
#include "vector_dataset.h"

namespace platform::test {
namespace {

// Ten trips (TripID, Name) as the master; a shop list as the detail.
class MasterLinkTest : public testing::Test {
protected:
    // Gives each trip three shops: (id - 1) / 3 + 1 maps shops 1 to 3 to trip 1, shop 4 to trip 2
    // and shop 30 to trip 10. Both datasets are still closed when the link is attached, so no
    // change is counted before a test opens the master.
    MasterLinkTest()
        : trips_({{"TripID", ftInteger}, {"Name", ftString, 20}}),
          shops_({{"ShopID", ftInteger}, {"TripID", ftInteger}}),
          link_(&shops_) {
        for (int id = 1; id <= 10; ++id) trips_.AddRow({id, "Trip " + std::to_string(id)});
        for (int id = 1; id <= 30; ++id) shops_.AddRow({id, (id - 1) / 3 + 1});
        source_.SetDataSet(&trips_);
        link_.SetFieldNames("TripID");
        link_.OnMasterChange = [this] { ++changes_; };
        link_.OnMasterDisable = [this] { ++disables_; };
        link_.SetDataSource(&source_);
    }

    // The order of these members matters: link_ is built with the address of shops_, and
    // destruction runs in reverse, so the link goes first, then the source, then the datasets.
    TVectorDataSet trips_;
    TVectorDataSet shops_;
    TDataSource source_;
    TMasterDataLink link_;
    int changes_ = 0;
    int disables_ = 0;
};

TEST_F(MasterLinkTest, FiresOnScrollAndRecordChangeNotOnFieldEdits) {
    trips_.Open();
    EXPECT_EQ(changes_, 1);  // becoming active
    ASSERT_EQ(link_.Fields().size(), 1u);
    EXPECT_EQ(link_.Fields()[0]->FieldName(), "TripID");

    struct TStep {
        const char* name;
        void (*action)(TDataSet&);
        int expectedChanges;
    };
    // The steps share one dataset and build on each other: the moves go from trip 1 to 2, 6 and
    // 10, where a further Next has nowhere to go. Edit then leaves the record open for the two
    // field edits, and Post ends it. Even a new value in the link field stays silent until Post.
    // Edit and Cancel each give one change, hence 2.
    const TStep steps[] = {
        {"Next", [](TDataSet& d) { d.Next(); }, 1},
        {"MoveBy(4)", [](TDataSet& d) { d.MoveBy(4); }, 1},
        {"Last", [](TDataSet& d) { d.Last(); }, 1},
        {"Next at the end", [](TDataSet& d) { d.Next(); }, 0},
        {"Edit", [](TDataSet& d) { d.Edit(); }, 1},
        {"field edit", [](TDataSet& d) { d.FieldByName("Name").SetAsString("Market"); }, 0},
        {"link field edit", [](TDataSet& d) { d.FieldByName("TripID").SetAsInteger(99); }, 0},
        {"Post", [](TDataSet& d) { d.Post(); }, 1},
        {"Edit and Cancel", [](TDataSet& d) { d.Edit(), d.Cancel(); }, 2},
        {"Refresh", [](TDataSet& d) { d.Refresh(); }, 1},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        changes_ = 0;
        step.action(trips_);
        EXPECT_EQ(changes_, step.expectedChanges);
    }
    EXPECT_EQ(disables_, 0);
    trips_.Close();
    EXPECT_EQ(disables_, 1);
    EXPECT_TRUE(link_.Fields().empty());
}

TEST_F(MasterLinkTest, MasterMovePostsThePendingDetailEdit) {
    trips_.Open();
    shops_.Open();
    shops_.Edit();
    shops_.FieldByName("ShopID").SetAsInteger(500);
    // The fixture's change handler only counts, so it is the link itself that makes the detail
    // dataset post its edit.
    trips_.Next();
    EXPECT_EQ(shops_.State(), dsBrowse);
    EXPECT_EQ(shops_.RowInteger(0, 0), 500);
}

TEST_F(MasterLinkTest, UnknownLinkFieldRaisesWhenTheLinkBecomesActive) {
    // Setting an unknown name while the master is closed raises nothing; names are resolved to
    // fields only on activation.
    link_.SetFieldNames("NoSuchField");
    EXPECT_THROW(trips_.Open(), EDatabaseError);
}

TEST_F(MasterLinkTest, DisabledSourceDeactivatesItsLinks) {
    trips_.Open();
    // To the link, a disabled source looks like a closed dataset: it gets one disable event,
    // misses the moves made meanwhile, and gets one change on being enabled again.
    source_.SetEnabled(false);
    EXPECT_FALSE(link_.Active());
    EXPECT_EQ(disables_, 1);
    changes_ = 0;
    trips_.Next();
    EXPECT_EQ(changes_, 0);
    source_.SetEnabled(true);
    EXPECT_EQ(changes_, 1);
}

// A dataset whose master source can be set, to build link cycles.
class TDetailDataSet : public TVectorDataSet {
public:
    TDetailDataSet() : TVectorDataSet({{"ID", ftInteger}}) {}
    TDataSource* master = nullptr;
    TDataSource* GetDataSource() const override { return master; }
};

TEST(DataSourceTest, RefusesCircularLinks) {
    TDetailDataSet a;
    TDetailDataSet b;
    TDataSource sourceOfA;
    TDataSource sourceOfB;
    sourceOfA.SetDataSet(&a);
    b.master = &sourceOfA;  // b is a detail of a
    // a as a detail of b closes the circle once b's source serves b.
    a.master = &sourceOfB;
    try {
        // Until now sourceOfB had no dataset, so the chain a, sourceOfB ended there. Serving b
        // would make it run a, b, a. The refusal leaves the source without a dataset, and the same
        // call succeeds once a.master is cleared.
        sourceOfB.SetDataSet(&b);
        FAIL() << "a circle of master links was allowed";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Circular data links are not allowed");
    }
    EXPECT_EQ(sourceOfB.DataSet(), nullptr);
    a.master = nullptr;
    sourceOfB.SetDataSet(&b);
    EXPECT_EQ(sourceOfB.DataSet(), &b);
}

TEST(DataSourceTest, ReportsStateAndDataChangesAndEditsOnRequest) {
    TVectorDataSet data({{"ID", ftInteger}});
    data.AddRow({1});
    data.AddRow({2});
    TDataSource source;
    std::vector<TDataSetState> states;
    int dataChanges = 0;
    int updates = 0;
    source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
    source.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    source.OnUpdateData = [&](TDataSource&) { ++updates; };
    source.SetDataSet(&data);
    TRecordingLink link;
    link.SetDataSource(&source);

    data.Open();
    data.Next();
    EXPECT_TRUE(link.Edit());  // AutoEdit
    EXPECT_EQ(data.State(), dsEdit);
    EXPECT_TRUE(link.Editing());
    data.FieldByName("ID").SetAsInteger(20);
    EXPECT_EQ(link.fieldChanges, 1);
    // Post first asks the link and the source's handler to hand over pending data, once each,
    // before the record is stored.
    data.Post();
    EXPECT_EQ(link.updateDataCalls, 1);
    EXPECT_EQ(updates, 1);
    EXPECT_FALSE(link.Editing());
    EXPECT_GT(dataChanges, 0);
    data.Close();
    // One entry each for Open, Edit, Post and Close. Attaching the closed dataset reported no
    // state, and neither did Next.
    const std::vector<TDataSetState> expected = {dsBrowse, dsEdit, dsBrowse, dsInactive};
    EXPECT_EQ(states, expected);

    source.SetAutoEdit(false);
    data.Open();
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(data.State(), dsBrowse);
}

TEST(DataSourceTest, FieldLayoutChangesReachTheLinks) {
    TVectorDataSet data({{"ID", ftInteger}, {"Name", ftString, 10}});
    TDataSource source;
    source.SetDataSet(&data);
    TRecordingLink link;
    link.SetDataSource(&source);
    data.Open();
    // Opening sends notices of its own; they must be cleared for the exact count below.
    link.Reset();
    TField& name = data.FieldByName("Name");
    name.SetDisplayLabel("Item");
    name.SetVisible(false);
    name.SetDisplayWidth(30);
    name.SetIndex(0);
    EXPECT_EQ(link.dataSetChanges, 4);  // each a layout change
    EXPECT_EQ(name.DisplayName(), "Item");
    EXPECT_EQ(data.Fields()[0].FieldName(), "Name");
    name.SetVisible(false);  // no change, no notice
    EXPECT_EQ(link.dataSetChanges, 4);
}

TEST(DataSourceTest, LinksAndSourcesOutliveEachOtherSafely) {
    // Held by pointer so that the test can destroy the dataset first, while it is open and
    // attached, and then the source, with the link outliving both.
    auto data = std::make_unique<TVectorDataSet>(std::vector<TColumn>{{"ID", ftInteger}});
    auto source = std::make_unique<TDataSource>();
    TRecordingLink link;
    source->SetDataSet(data.get());
    link.SetDataSource(source.get());
    data->Open();
    data.reset();  // the source forgets the dataset
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    source.reset();  // the link forgets the source
    EXPECT_EQ(link.DataSource(), nullptr);
}

}  // namespace
}  // namespace platform::test
