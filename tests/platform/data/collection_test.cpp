/*
 * Exercises an owned collection of named items and the field and index definition lists, without
 * opening a dataset. The counting collection records each update notice, which shows how nested
 * brackets merge several changes into one. The other tests cover copying one list over another,
 * name lookup without regard to case, and the choice of an index for given fields.
 */
#include "platform/data/collection.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "platform/data/field_defs.h"

namespace platform {
namespace {

class TCountingCollection : public TOwnedCollection<TNamedItem> {
public:
    int updates = 0;

protected:
    void Update(TCollectionItem*) override { ++updates; }
};

TEST(CollectionTest, UpdateBracketsGiveOneNotice) {
    TCountingCollection items;
    items.Add().SetName("a");
    EXPECT_EQ(items.updates, 2);  // the addition, the name
    items.updates = 0;
    items.BeginUpdate();
    items.BeginUpdate();
    items.Add().SetName("B");
    items.Add().SetName("c");
    // Removes "a", so "B" moves to index 0 and "c" to 1; the lookups below rely on that.
    items.Delete(0);
    items.EndUpdate();
    EXPECT_EQ(items.updates, 0);
    items.EndUpdate();
    EXPECT_EQ(items.updates, 1);
    EXPECT_EQ(items.Count(), 2);
    EXPECT_EQ(items.IndexOfName("b"), 0);
    EXPECT_EQ(items.IndexOfName("C"), 1);
    EXPECT_EQ(items.IndexOfName("a"), -1);
    items.Items(1).SetIndex(0);
    EXPECT_EQ(items.Items(0).Name(), "c");
    EXPECT_EQ(items.Items(0).Index(), 0);
    EXPECT_THROW(items.Item(2), Exception);
}

TEST(CollectionTest, AssignCopiesItemByItem) {
    TFieldDefs source(nullptr);
    source.Add("ID", ftAutoInc);
    source.Add("Name", ftString, 40, true);
    TFieldDefs copy(nullptr);
    copy.Add("Old", ftInteger);
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Find("name").DataType(), ftString);
    EXPECT_EQ(copy.Find("Name").Size(), 40);
    EXPECT_TRUE(copy.Find("Name").Required());
    EXPECT_EQ(copy.Find("Name").FieldNo(), 2);
    // Assign replaced the earlier content, so the definition added before it can no longer be
    // found.
    EXPECT_THROW(copy.Find("Old"), EDatabaseError);
    EXPECT_THROW(copy.Add("", ftInteger), EDatabaseError);

    TCountingCollection named;
    EXPECT_THROW(named.Assign(source), EConvertError);  // a field definition is no plain named item
}

TEST(CollectionTest, IndexForFieldsPrefersExactThenPrefix) {
    TIndexDefs indexes(nullptr);
    indexes.Add("ByNameDesc", "Name", {ixDescending});
    indexes.Add("ByNameStore", "Name;Store", {});
    indexes.Add("ByNamE", "NAME", {ixCaseInsensitive});
    indexes.Add("ByTrip", "TripID;ShopID", {});
    // Three indexes begin with Name: the descending one is passed over, and the exact match wins
    // over "Name;Store", although that was added earlier.
    EXPECT_EQ(indexes.FindIndexForFields("name")->Name(), "ByNamE");
    EXPECT_EQ(indexes.FindIndexForFields("TripID")->Name(), "ByTrip");
    EXPECT_EQ(indexes.FindIndexForFields("Trip"), nullptr);  // "Trip" does not begin "TripID;"
    EXPECT_THROW(indexes.GetIndexForFields("Store"), EDatabaseError);
    EXPECT_EQ(indexes.Find("bytrip").Fields(), "TripID;ShopID");
}

}  // namespace
}  // namespace platform
