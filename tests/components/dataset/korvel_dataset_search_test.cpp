/*
 * Checks which records a dataset shows and finds with filter texts, filter handlers, ranges, the
 * Find calls, Locate and Lookup. The tests share one table component, which SetUp binds but leaves
 * closed, so that filters, an index or fields can be set before it is opened. Filters and ranges
 * narrow the view; Locate moves to a match inside that view or stays put on a miss; Lookup reads
 * from another record without moving. Expected results are written as record IDs in the order in
 * which the dataset walks them.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/dataset/korvel_dataset.h"
#include "platform/base/exception_handler.h"
#include "platform/base/scope_exit.h"
#include "platform/data/field_classes.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel::components {
namespace {

using platform::TDataSet;
using platform::Variant;
using testing_support::CodeOf;

class KorvelDataSetSearchTest : public DataSetFixture {
protected:
    void SetUp() override {
        DataSetFixture::SetUp();
        testing_support::CreateItems(Directory(), "Items", 30);  // Qty is the ID here
        Bind(items_, "Items");
    }
    void TearDown() override {
        // The component is a member and outlives this call, so it is closed by hand before the
        // base frees the database and finalizes the components.
        items_.Close();
        DataSetFixture::TearDown();
    }
    // The IDs the dataset shows from its first record on; the dataset ends on its last record.
    std::vector<int> Ids() {
        std::vector<int> ids;
        for (items_.First(); !items_.Eof(); items_.Next())
            ids.push_back(items_.FieldByName("ID").AsInteger());
        return ids;
    }
    // Both ends are included: Range(2, 8, 2) gives 2, 4, 6, 8.
    static std::vector<int> Range(int first, int last, int step = 1) {
        std::vector<int> ids;
        for (int id = first; id <= last; id += step) ids.push_back(id);
        return ids;
    }
    // The verdict is handed back through accept, which is set for every record and so does not
    // depend on the value it comes in with.
    static void EvenIds(TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("ID").AsInteger() % 2 == 0;
    }
    int Id() { return items_.FieldByName("ID").AsInteger(); }

    TKORVELTable items_;
};

TEST_F(KorvelDataSetSearchTest, FilterTextAndHandlerShowTheRecordsBothAccept) {
    struct TCase {
        const char* text;
        bool handler;
        bool filtered;
        std::vector<int> ids;
    };
    // When a text and a handler are both set, a record must pass both: Qty below 10 and an even ID
    // leave 2, 4, 6, 8. With filtering off neither of them counts and all 30 records show.
    const TCase cases[] = {
        {"", false, true, Range(1, 30)},
        {"Qty < 10", false, true, Range(1, 9)},
        {"", true, true, Range(2, 30, 2)},
        {"Qty < 10", true, true, Range(2, 8, 2)},
        {"Qty < 10", true, false, Range(1, 30)},
        {"Name = 'item 1*'", false, true, {}},  // a case-sensitive partial comparison
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << c.handler << c.filtered);
        items_.Close();
        items_.SetFilterText(c.text);
        items_.SetOnFilterRecord(c.handler ? EvenIds : TDataSet::TFilterRecordEvent());
        items_.SetFiltered(c.filtered);
        items_.Open();
        EXPECT_EQ(Ids(), c.ids);
        // The record count follows the filter: it is the number of records shown, not the number
        // in the table.
        EXPECT_EQ(items_.RecordCount(), static_cast<int>(c.ids.size()));
    }
    // The same combinations set on the open dataset.
    items_.SetFiltered(false);
    items_.SetFilterText("");
    items_.SetOnFilterRecord(nullptr);
    items_.SetFiltered(true);
    EXPECT_EQ(Ids(), Range(1, 30));
    // With case ignored, the partial comparison that found nothing above now matches Item 1 and
    // Item 10 to Item 19, eleven records.
    items_.SetFilterOptions({platform::foCaseInsensitive});
    items_.SetFilterText("Name = 'item 1*'");
    EXPECT_EQ(Ids(), (std::vector<int>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST_F(KorvelDataSetSearchTest, ATextSetBesideAHandlerKeepsBothWorking) {
    items_.SetOnFilterRecord(EvenIds);
    items_.SetFiltered(true);
    items_.Open();
    EXPECT_EQ(Ids(), Range(2, 30, 2));
    items_.SetFilterText("Qty > 20");
    // Both conditions hold at once: above 20 and even gives 22, 24, 26, 28 and 30.
    EXPECT_EQ(Ids(), Range(22, 30, 2));
    items_.SetFilterText("");
    EXPECT_EQ(Ids(), Range(2, 30, 2));
    items_.SetOnFilterRecord(nullptr);
    EXPECT_EQ(Ids(), Range(1, 30));

    // A text the cursor refuses leaves the filter in force, and its text.
    items_.SetFilterText("Qty < 5");
    EXPECT_EQ(CodeOf([&] { items_.SetFilterText("Qty <"); }), kErrFilter);
    // The refused text is not kept: the property still names the filter that is really in force.
    EXPECT_EQ(items_.Filter(), "Qty < 5");
    EXPECT_EQ(Ids(), Range(1, 4));
    // So does switching filtering on over a bad text.
    items_.SetFiltered(false);
    items_.Close();
    // On a closed dataset the bad text is accepted, and opening with filtering off does not raise
    // either; the error appears when filtering is switched on, which then stays off.
    items_.SetFilterText("Qty <");
    items_.Open();
    EXPECT_EQ(CodeOf([&] { items_.SetFiltered(true); }), kErrFilter);
    EXPECT_FALSE(items_.Filtered());
    EXPECT_EQ(Ids(), Range(1, 30));
}

TEST_F(KorvelDataSetSearchTest, AHandlerThatRaisesIsReportedAndItsRecordAccepted) {
    // A set, because a record may be judged more than once during a walk and its repeated reports
    // then count as one.
    std::set<std::string> reports;
    const platform::TExceptionHandler previous =
        platform::SetExceptionHandler([&](std::exception_ptr exception) {
            try {
                std::rethrow_exception(exception);
            } catch (const std::exception& error) {
                reports.insert(error.what());
            }
        });
    // The exception handler is replaced for more than this test and refers to the local set of
    // reports. Declared after that set, this guard runs before the set is destroyed and puts the
    // old handler back.
    platform::TOnExit restore([&] { platform::SetExceptionHandler(previous); });
    items_.SetOnFilterRecord([](TDataSet& dataSet, bool& accept) {
        const int id = dataSet.FieldByName("ID").AsInteger();
        // Raises before accept is assigned. Records 1 and 2 pass by the comparison, 3 passes
        // because its error counts as acceptance, and the later ones are rejected, which gives 1
        // to 3.
        if (id == 3) throw std::runtime_error("record 3 cannot be judged");
        accept = id < 3;
    });
    items_.SetFiltered(true);
    items_.Open();
    EXPECT_EQ(Ids(), Range(1, 3));
    EXPECT_EQ(reports, std::set<std::string>{"record 3 cannot be judged"});
}

TEST_F(KorvelDataSetSearchTest, FindHonoursTheFilterTextOfAnUnfilteredDataset) {
    items_.SetFilterText("ID = 5 OR ID = 9 OR ID = 20");
    items_.Open();
    EXPECT_TRUE(items_.FindFirst());
    EXPECT_EQ(Id(), 5);
    items_.Next();  // the dataset itself is not filtered
    EXPECT_EQ(Id(), 6);
    EXPECT_TRUE(items_.FindNext());
    EXPECT_EQ(Id(), 9);
    EXPECT_TRUE(items_.FindLast());
    EXPECT_EQ(Id(), 20);
    EXPECT_TRUE(items_.FindPrior());
    EXPECT_EQ(Id(), 9);
    EXPECT_TRUE(items_.FindNext());
    // The call before this one moved from 9 to 20, the last match. With none left the search
    // fails, clears Found and stays on 20.
    EXPECT_FALSE(items_.FindNext());
    EXPECT_FALSE(items_.Found());
    EXPECT_EQ(Id(), 20);
    // The search leaves no filter behind: the count is still 30, and Prior goes to 19 rather than
    // to the previous match, 9.
    EXPECT_EQ(items_.RecordCount(), 30);
    items_.Prior();
    EXPECT_EQ(Id(), 19);
}

TEST_F(KorvelDataSetSearchTest, LocateByFieldValues) {
    items_.Open();
    items_.Last();
    struct TCase {
        const char* fields;
        Variant values;
        platform::TLocateOptions options;
        int id;  // 0: not found
        const char* label;
    };
    // A partial key takes the first name that starts with the text, so "Item 1" finds record 1 and
    // not 10. Case counts unless loCaseInsensitive is given, which is why "item 30" misses even as
    // a partial key.
    const TCase cases[] = {
        {"ID", Variant(int32_t{17}), {}, 17, "case 1"},
        {"Name", Variant("Item 2"), {}, 2, "case 2"},
        {"Name", Variant("item 2"), {}, 0, "case 3"},
        {"Name", Variant("ITEM 2"), {platform::loCaseInsensitive}, 2, "case 4"},
        {"Name", Variant("Item 2"), {platform::loPartialKey}, 2, "case 5"},
        {"Name", Variant("Item 1"), {platform::loPartialKey}, 1, "case 6"},
        {"Name", Variant("item 3"), {platform::loPartialKey, platform::loCaseInsensitive}, 3, "case 7"},
        {"Name", Variant("item 30"), {platform::loPartialKey}, 0, "case 8"},
        {"Qty;Name", Variant::ArrayOf({Variant(int32_t{12}), Variant("Item 12")}), {}, 12, "case 9"},
        {"Qty;Name", Variant::ArrayOf({Variant(int32_t{12}), Variant("Item 13")}), {}, 0, "case 10"},
        {"ID", Variant::Null(), {}, 0, "case 11"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from record 25, which is no case's answer, so a hit has to move the
        // dataset and a miss has to leave it there.
        items_.SetRecNo(25);
        EXPECT_EQ(items_.Locate(c.fields, c.values, c.options), c.id != 0);
        EXPECT_EQ(Id(), c.id != 0 ? c.id : 25);  // a miss leaves the record on show
    }
    std::string many = "ID";
    // One name and 128 more make 129 fields, which is more than a locate takes.
    for (int i = 0; i < 128; ++i) many += ";ID";
    EXPECT_EQ(ErrorText([&] { items_.Locate(many, Variant(int32_t{1}), {}); }), "Too many fields for locate");
    EXPECT_EQ(ErrorText([&] { items_.Locate("", Variant(int32_t{1}), {}); }),
              "No fields specified for locate");
    EXPECT_EQ(ErrorText([&] { items_.Locate("Note", Variant("x"), {}); }),
              "Blob field 'Note' not allowed in locate or lookup");
}

// Locates that no index answers (Qty has none; ByName ignores case, so a locate that minds case
// cannot use it): the record found is the first of the dataset's own order among those its range and
// filter show, whatever the records' physical order. Qty holds k mod 4, NULL for every seventh row,
// and the dataset walks ByName, where "Item 10" comes before "Item 2".
TEST_F(KorvelDataSetSearchTest, LocateWithoutAnIndexFindsTheFirstRecordOfTheDatasetsOrder) {
    items_.Open();
    // Qty is rewritten while the dataset is still in its first order; ByName is chosen afterwards.
    // Record 13 gets 13 mod 4 = 1, while 14 is a multiple of 7 and gets NULL instead of 2.
    for (items_.First(); !items_.Eof(); items_.Next()) {
        items_.Edit();
        if (Id() % 7 == 0) {
            items_.FieldByName("Qty").Clear();
        } else {
            items_.FieldByName("Qty").SetAsInteger(Id() % 4);
        }
        items_.Post();
    }
    items_.Close();
    items_.SetIndexName("ByName");
    items_.Open();
    enum TView { kAll, kFiltered, kRanged };
    struct TCase {
        TView view;
        const char* fields;
        Variant values;
        platform::TLocateOptions options;
        int id;  // 0: not found
        const char* label;
    };
    const auto qty = [](int32_t value) { return Variant(value); };
    // In name order the records run 1, 10 to 19, 2, 20 to 29, 3, 30, 4 and so on. For a Qty of 2
    // the candidates are 2, 6, 10, 18, 22, 26 and 30, and 10 comes first; under the filter ID > 12
    // it is 18, and inside the range it is 2.
    const TCase cases[] = {
        {kAll, "Qty", qty(1), {}, 1, "duplicates, first in name order"},
        {kAll, "Qty", qty(2), {}, 10, "Item 10 before Item 2"},
        {kAll, "Qty", qty(0), {}, 12, "Item 12 before Item 4"},
        {kAll, "Qty", qty(9), {}, 0, "no such value"},
        {kAll, "Qty", Variant::Null(), {}, 14, "NULL finds NULL: Item 14 first"},
        {kAll, "Qty;Name", Variant::ArrayOf({qty(3), Variant("Item 23")}), {}, 23, "two fields"},
        {kAll, "Qty;Name", Variant::ArrayOf({qty(3), Variant("Item 22")}), {}, 0, "two fields, no match"},
        {kAll,
         "Qty;Name",
         Variant::ArrayOf({qty(3), Variant("Item 2")}),
         {platform::loPartialKey},
         23,
         "two fields, partial name"},
        {kAll, "Name", Variant("item 2"), {}, 0, "minds case"},
        {kAll, "Name", Variant("Item 2"), {platform::loPartialKey}, 2, "partial, minds case"},
        {kAll, "Name;Qty", Variant::ArrayOf({Variant("Item 2"), qty(1)}), {}, 0, "name first, wrong qty"},
        {kFiltered, "Qty", qty(1), {}, 13, "filter: ID > 12"},
        {kFiltered, "Qty", qty(2), {}, 18, "filter: 14 is NULL"},
        {kFiltered, "Qty", qty(3), {}, 15, "filter: Item 15 first"},
        {kFiltered, "Qty", Variant::Null(), {}, 14, "filter: NULL"},
        {kRanged, "Qty", qty(1), {}, 25, "range Item 2 to Item 29: 21 is NULL"},
        {kRanged, "Qty", qty(2), {}, 2, "range: Item 2 first"},
        {kRanged, "Qty", qty(0), {}, 20, "range: Item 20"},
        {kRanged, "Name", Variant("Item 1"), {platform::loPartialKey}, 0, "range: outside"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Filter and range are both removed first, so that a case does not inherit the view of the
        // one before it.
        items_.SetFiltered(false);
        items_.CancelRange();
        if (c.view == kFiltered) {
            items_.SetFilterText("ID > 12");
            items_.SetFiltered(true);
        } else if (c.view == kRanged) {
            // Each bound is typed into the Name field and kept by Post, which stores no record
            // here; ApplyRange then puts both into force. As names are compared as text, the range
            // holds Item 2 and Item 20 to Item 29, but neither Item 3 nor Item 30.
            items_.EditRangeStart();
            items_.FieldByName("Name").SetAsString("Item 2");
            items_.Post();
            items_.EditRangeEnd();
            items_.FieldByName("Name").SetAsString("Item 29");
            items_.Post();
            items_.ApplyRange();
        }
        // Starting on the last record of the view shows that the search does not merely run
        // forward from the current one. That record is no case's answer, and a miss must come back
        // to it.
        items_.Last();
        const int before = Id();
        EXPECT_EQ(items_.Locate(c.fields, c.values, c.options), c.id != 0);
        EXPECT_EQ(Id(), c.id != 0 ? c.id : before);  // a miss leaves the record on show
        if (c.id != 0) {
            // The dataset's neighbours are those of its own order again.
            items_.Next();
            items_.Prior();
            EXPECT_EQ(Id(), c.id);
        }
    }
}

TEST_F(KorvelDataSetSearchTest, LookupLeavesTheCurrentRecordWhereItWas) {
    // Fields are created by hand before Open because the calculated one needs a definition; Lookup
    // can then be asked for Tenfold as well as for stored fields.
    auto& id = items_.CreateField<platform::TIntegerField>("ID");
    items_.CreateField<platform::TStringField>("Name").SetSize(20);
    auto& tenfold =
        items_.CreateField<platform::TIntegerField>("Tenfold", platform::TFieldKind::fkCalculated);
    // Works from whichever record is being calculated: for a looked-up record 9 it gives 90, while
    // the record on show keeps its 40.
    items_.OnCalcFields = [&](TDataSet&) { tenfold.SetAsInteger(10 * id.AsInteger()); };
    int scrolls = 0;
    items_.AfterScroll = [&](TDataSet&) { ++scrolls; };
    items_.Open();
    items_.SetRecNo(4);
    // Opening and SetRecNo may have raised the event already, so counting starts afresh and covers
    // the lookups alone.
    scrolls = 0;
    EXPECT_EQ(items_.Lookup("ID", Variant(int32_t{7}), "Name"), Variant("Item 7"));
    EXPECT_EQ(items_.Lookup("Name", Variant("Item 9"), "ID;Tenfold"),
              Variant::ArrayOf({Variant(int32_t{9}), Variant(int32_t{90})}));
    EXPECT_TRUE(items_.Lookup("ID", Variant(int32_t{99}), "Name").IsNull());
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(tenfold.AsInteger(), 40);
    EXPECT_EQ(scrolls, 0);
    // Moving on from 4 to 5 shows that the cursor itself is back in place, and not just the values
    // on show.
    items_.Next();
    EXPECT_EQ(Id(), 5);
}

}  // namespace
}  // namespace korvel::components
