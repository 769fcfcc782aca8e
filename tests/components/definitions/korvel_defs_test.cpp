/*
 * Exercises the field and index definition collections: setting single values, adding a definition
 * whole or not at all, copying to and from the platform's definitions, and choosing an index for a
 * list of fields. The last tests attach the collections to a table that counts its reads. There
 * Refresh and the index lookups call back into the table, which clears and refills the
 * collections. Field definitions are read only when marked out of date, index definitions on each
 * lookup.
 */
#include "engine/components/definitions/korvel_defs.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "vector_dataset.h"

namespace korvel::components {
namespace {

using namespace platform;

TEST(KorvelFieldDefTest, TypeSetsDefaultSizeAndSizeIsChecked) {
    TKORVELFieldDefs defs;
    TKORVELFieldDef& def = defs.Add();
    def.SetDataType(ftString);
    def.SetSize(100);
    // Setting the type resets the size even when the type stays the same, so 100 falls back to 20.
    // Callers must set the type first and the size after it.
    def.SetDataType(ftString);
    EXPECT_EQ(def.Size(), 20);
    // A refused size stays stored while the error goes out.
    EXPECT_THROW(def.SetSize(513), EDatabaseError);
    EXPECT_EQ(def.Size(), 513);
    def.SetDataType(ftInteger);
    EXPECT_NO_THROW(def.SetSize(0));
    def.SetDataType(ftArray);  // a default the size check itself would refuse
    EXPECT_EQ(def.Size(), 10);
}

TEST(KorvelFieldDefTest, AddDefinitionFillsAllValuesOrLeavesNothing) {
    TKORVELFieldDefs defs;
    TKORVELFieldDef& def =
        defs.AddDefinition(3, "Name", ftString, 40, true, "'x'", "'a'", "'z'", "Item name", fcUpperCase, 5);
    EXPECT_EQ(def.FieldNo(), 3);
    EXPECT_EQ(def.Size(), 40);
    EXPECT_TRUE(def.Required());
    EXPECT_EQ(def.DefaultValue(), "'x'");
    EXPECT_EQ(def.MinValue(), "'a'");
    EXPECT_EQ(def.MaxValue(), "'z'");
    EXPECT_EQ(def.Description(), "Item name");
    EXPECT_EQ(def.CharCase(), fcUpperCase);
    EXPECT_EQ(def.Compression(), 5);
    // Names are found without regard to case. Comparing addresses shows that the stored definition
    // itself comes back and not a copy.
    EXPECT_EQ(&defs.FindByName("NAME"), &def);

    // The two calls fail for different reasons, a size above 512 and an empty name. Neither may
    // leave a half-filled definition behind, hence the unchanged count and the failing search for
    // "Note".
    EXPECT_THROW(defs.AddDefinition(4, "Note", ftString, 600, false, "", "", "", "", fcNoChange, 0),
                 EDatabaseError);
    EXPECT_THROW(defs.AddDefinition(4, "", ftString, 10, false, "", "", "", "", fcNoChange, 0),
                 EDatabaseError);
    EXPECT_EQ(defs.Count(), 1);
    EXPECT_THROW(defs.FindByName("Note"), EDatabaseError);
}

TEST(KorvelFieldDefTest, AssignWithThePlatformDefinitions) {
    TKORVELFieldDefs defs;
    TKORVELFieldDef& own =
        defs.AddDefinition(2, "Price", ftBCD, 2, true, "0", "", "", "Price", fcNoChange, 0);
    TFieldDefs platformDefs(nullptr);
    // Starts with another name and type, so the values checked below can only come from AssignTo.
    TFieldDef& platformDef = platformDefs.Add("Other", ftMemo);
    own.AssignTo(platformDef);
    EXPECT_EQ(platformDef.Name(), "Price");
    EXPECT_EQ(platformDef.DataType(), ftBCD);
    EXPECT_EQ(platformDef.Size(), 2);
    EXPECT_EQ(platformDef.FieldNo(), 2);
    EXPECT_TRUE(platformDef.Required());

    // From the platform's definition the engine extras stay as they were.
    platformDef.SetName("Cost");
    own.Assign(platformDef);
    EXPECT_EQ(own.Name(), "Cost");
    EXPECT_EQ(own.DefaultValue(), "0");
    EXPECT_EQ(own.Description(), "Price");
}

TEST(KorvelIndexDefTest, DescendingFieldsAndOptions) {
    TKORVELIndexDefs defs;
    TKORVELIndexDef& both = defs.Add();
    both.SetFields("Store;Aisle");
    // Without a list of its own, ixDescending means that the whole key descends, so DescFields
    // answers with all the fields.
    both.SetOptions({ixDescending});
    EXPECT_EQ(both.DescFields(), "Store;Aisle");

    TKORVELIndexDef& one = defs.AddDefinition("ByName", "Name;RecordID", {ixUnique}, "Name", icFull);
    // Only ixUnique was passed; naming a descending field adds ixDescending.
    EXPECT_TRUE(one.Options().Contains(ixDescending));
    EXPECT_TRUE(one.Options().Contains(ixUnique));
    EXPECT_EQ(one.Compression(), icFull);
    // Index names must be unique without regard to case, so "BYNAME" collides with "ByName".
    EXPECT_THROW(defs.AddDefinition("BYNAME", "Name", {}, "", icNone), EDatabaseError);

    TKORVELIndexDef& expression = defs.Add();
    expression.SetFields("Name");
    expression.SetOptions({ixExpression});
    // While ixExpression is set, Fields reads as empty, although a field list was given before.
    EXPECT_EQ(expression.Fields(), "");
    expression.SetFields("Name");  // clears ixExpression even with the same text
    EXPECT_FALSE(expression.Options().Contains(ixExpression));
    EXPECT_EQ(expression.Fields(), "Name");

    TKORVELIndexDef& primary = defs.Add();
    // This index has no name, so the display name falls back to a fixed text.
    primary.SetOptions({ixPrimary});
    EXPECT_EQ(primary.DisplayName(), "<Primary>");
}

TEST(KorvelIndexDefTest, LookupIndexForFields) {
    TKORVELIndexDefs defs;
    // The order of adding matters: this index comes before "StoreAisle", so a lookup of "Store"
    // would meet it first if descending indexes counted. "Names" likewise comes before "NameOnly",
    // to show that an exact match beats an earlier prefix.
    defs.AddDefinition("Desc", "Store", {}, "Store", icNone);
    defs.AddDefinition("Names", "Name;Size", {}, "", icNone);
    defs.AddDefinition("NameOnly", "name", {}, "", icNone);
    defs.AddDefinition("StoreAisle", "Store;Aisle", {ixCaseInsensitive}, "", icNone);
    struct Case {
        const char* fields;
        bool caseInsensitive;
        const char* expected;  // null: none
    };
    // Asking without case-insensitivity accepts either kind of index, so "Store" finds the
    // case-insensitive "StoreAisle" both times. Asking with it leaves only that index, and "Name"
    // finds nothing. "Aisle" fails because it is the second key field and not a leading one.
    const Case cases[] = {
        {"Name", false, "NameOnly"},     // exact match wins over an earlier prefix
        {"Name;Size", false, "Names"},   //
        {"Store", false, "StoreAisle"},  // the descending index never qualifies
        {"Store", true, "StoreAisle"},   //
        {"Name", true, nullptr},         // no case-insensitive index on Name
        {"Nam", false, nullptr},         // a name prefix is no field prefix
        {"Aisle", false, nullptr},
    };
    for (const Case& c : cases) {
        TKORVELIndexDef* found = defs.LookupIndexForFields(c.fields, c.caseInsensitive);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.fields;
        } else {
            // ASSERT ends the test here, since the next line dereferences the pointer.
            ASSERT_NE(found, nullptr) << c.fields;
            EXPECT_EQ(found->Name(), c.expected) << c.fields;
        }
    }
    // Where LookupIndexForFields answers with null, IndexForFields throws.
    EXPECT_THROW(defs.IndexForFields("Aisle"), EDatabaseError);
    EXPECT_THROW(defs.FindByName("Missing"), EDatabaseError);
}

// A table as the definitions see it: it fills its engine definitions
// together with its data-model ones, and its index definitions when asked,
// counting how often it reads them.
class TDefinedTable : public test::TVectorDataSet {
public:
    TDefinedTable() : TVectorDataSet({{"ItemID", ftInteger}, {"Name", ftString, 30}}) {}

    // Members are built after the base class, so the collections receive a data set whose base
    // part already exists.
    TKORVELFieldDefs KorvelFieldDefs{this};
    TKORVELIndexDefs KorvelIndexDefs{this};
    int FieldReads = 0;
    int IndexReads = 0;
    int Changes = 0;

    void UpdateIndexDefs() override {
        ++IndexReads;
        // Each call rebuilds the list. Without clearing it, a second read would add "ByName"
        // again, and a duplicate name is refused.
        KorvelIndexDefs.Clear();
        KorvelIndexDefs.AddDefinition("", "ItemID", TIndexOptions{ixPrimary}, "", icNone);
        KorvelIndexDefs.AddDefinition("ByName", "Name;ItemID", TIndexOptions{}, "", icNone);
    }
    void DefChanged(TDefCollection&) override { ++Changes; }

protected:
    // The base call fills the data-model definitions and the lines after it the engine ones, so a
    // single read serves both collections.
    void InternalInitFieldDefs() override {
        ++FieldReads;
        TVectorDataSet::InternalInitFieldDefs();
        KorvelFieldDefs.Clear();
        KorvelFieldDefs.AddDefinition(1, "ItemID", ftInteger, 0, true, "", "", "", "", fcNoChange, 0);
        KorvelFieldDefs.AddDefinition(2, "Name", ftString, 30, false, "", "", "", "Item", fcUpperCase, 0);
    }
};

TEST(KorvelDefsRefreshTest, RefreshReadsTheDefinitionsThroughTheTableWhenOutOfDate) {
    TDefinedTable table;
    ASSERT_EQ(table.KorvelFieldDefs.DataSet(), &table);
    table.KorvelFieldDefs.Refresh();
    EXPECT_EQ(table.FieldReads, 1);
    EXPECT_TRUE(table.KorvelFieldDefs.Updated());
    ASSERT_EQ(table.KorvelFieldDefs.Count(), 2);
    EXPECT_EQ(table.KorvelFieldDefs.FindByName("name").CharCase(), fcUpperCase);
    EXPECT_EQ(table.FieldDefs().Count(), 2);

    // Up to date: nothing is read again, even when the data-model
    // definitions were marked stale meanwhile.
    table.FieldDefs().SetUpdated(false);
    table.KorvelFieldDefs.Refresh();
    EXPECT_EQ(table.FieldReads, 1);
    EXPECT_TRUE(table.FieldDefs().Updated());
    // The collection's own mark decides whether the table is read. The count stays at 2 after the
    // second read because the table clears the list before filling it.
    table.KorvelFieldDefs.SetUpdated(false);
    table.KorvelFieldDefs.Refresh();
    EXPECT_EQ(table.FieldReads, 2);
    EXPECT_EQ(table.KorvelFieldDefs.Count(), 2);

    // A change is told to the table.
    const int changes = table.Changes;
    table.KorvelFieldDefs.Items(0).SetDescription("Key");
    // Asks for at least one notice and not an exact number, so a setter may report more than once.
    EXPECT_GT(table.Changes, changes);

    // Without a table there is nothing to refresh from.
    TKORVELFieldDefs loose;
    loose.Refresh();
    EXPECT_FALSE(loose.Updated());
    EXPECT_EQ(loose.Count(), 0);
}

TEST(KorvelDefsRefreshTest, IndexLookupsReadTheTablesIndexesFirst) {
    TDefinedTable table;
    // Attaching the collection reads nothing; the first lookup does.
    EXPECT_EQ(table.KorvelIndexDefs.Count(), 0);
    TKORVELIndexDef* byName = table.KorvelIndexDefs.LookupIndexForFields("Name", false);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->Name(), "ByName");
    EXPECT_EQ(table.IndexReads, 1);
    EXPECT_EQ(table.KorvelIndexDefs.Items(0).DisplayName(), "<Primary>");
    // This lookup reads the indexes again and rebuilds the list, so byName must not be used from
    // here on. The search ignores case, and the unnamed primary index takes part in it.
    EXPECT_TRUE(table.KorvelIndexDefs.IndexForFields("itemid").Options().Contains(ixPrimary));
    EXPECT_EQ(table.IndexReads, 2);
    EXPECT_THROW(table.KorvelIndexDefs.IndexForFields("Price"), EDatabaseError);
}

}  // namespace
}  // namespace korvel::components
