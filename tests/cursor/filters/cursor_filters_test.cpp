// Cursor filters: the answer through indexes against a plain model of the
// operators, the filter list and its errors, the visible records and their
// key list as records change, callback filters, the records a filter reads,
// and locate.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/filter_preparation.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/files/physical_file.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/cursor/filters/filter_model.h"
#include "tests/tools/child_process.h"
#include "tests/tools/churn_records.h"
#include "tests/tools/churn_table.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace {

using namespace korvel;
using namespace testing_support;

using testing_support::kEnglishUs;

// Builds a Goods table, opens cursors on it, and checks what a filter shows against results worked
// out without the engine. Most tests follow one path: rows go in through the cursor, a filter is
// added, activation makes it take effect, and the visible count and an ID walk are compared with a
// plain loop over the same rows. The helpers here carry that path, and the derived fixtures add a
// locale parameter or a ready table of 20 rows. Some tests also measure records read or callback
// calls, to tell which way an answer was reached. The last test walks while a second process
// writes.
class CursorFiltersTest : public TCursorFixture {
protected:
    // Adds the row through the cursor.
    static void Insert(TDataCursor& cursor, const TModelRow& row) {
        // A fresh buffer is taken for each row, so nothing of an earlier row can stay in the
        // fields this row leaves unset.
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        WriteGoodsRow(cursor, row, record.data());
        cursor.InsertRecord(record.data());
    }
    // Puts the cursor on the record of the ID through the primary index.
    static bool Find(TDataCursor& cursor, int32_t id) {
        // The search value travels in a buffer laid out like a record, and Locate takes the wanted
        // ID from field 1 of it. The output buffer is null because callers need just the position,
        // and they read the record from the cursor afterwards.
        std::vector<uint8_t> values = cursor.CreateRecordBuffer();
        cursor.Fields().PutTableField(1, values.data(), false, &id);
        const int32_t fields[] = {1};
        return cursor.Navigation().Locate(1, fields, nullptr, 0, false, values.data());
    }
    // Adding puts the filter on the list and returns its handle. Records are hidden once the
    // caller passes that handle to ActivateFilter, so a test can measure the two steps apart.
    static TFilter* AddText(TDataCursor& cursor, const std::string& text) {
        return cursor.Filters().AddFilter({.Text = text, .EstimateCosts = true});
    }
    // The IDs met by first-then-next (last-then-prior) in the active order.
    static std::vector<int32_t> Ids(TDataCursor& cursor, bool backward = false) {
        return WalkGoodsIds(cursor, backward);
    }
    // The goods table held by an exclusive cursor, with the rows of IDs 1
    // to count: Qty = ID, and what fill adds.
    TDataCursor& OpenGoods(int32_t count, const std::function<void(TModelRow&)>& fill = nullptr) {
        // The rows are inserted in ascending ID into a new table, so record order is ID order and,
        // unless fill changes it, Qty order too. Several tests compare walks with ascending ID
        // lists and depend on this.
        CreateTable("Goods", ModelGoodsTable(0));
        TDataCursor& cursor = OpenCursor("Goods", true);
        for (const TModelRow& row : GoodsRows(count, fill)) Insert(cursor, row);
        return cursor;
    }
    // The rows OpenGoods inserts, for a test to work out what a filter must show.
    static std::vector<TModelRow> GoodsRows(int32_t count, const std::function<void(TModelRow&)>& fill) {
        // OpenGoods inserts exactly these rows, so a test that passes the same fill to both gets
        // its expected values from the data the table holds. The fill runs after ID and Qty are
        // set and may therefore replace or clear Qty.
        std::vector<TModelRow> rows;
        for (int32_t id = 1; id <= count; ++id) {
            TModelRow row;
            row.Id = id;
            row.Qty = id;
            if (fill) fill(row);
            rows.push_back(row);
        }
        return rows;
    }
    // Takes its argument by value, so the caller's walk keeps its order. It serves checks where
    // the set of records matters and the order does not.
    static std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// ---- The answer through indexes equals the model's ---------------------------------------

class FilterDifferentialTest : public CursorFiltersTest, public ::testing::WithParamInterface<uint32_t> {};

// Two answers are kept side by side: the cursor's, and the one from evaluating the model filter on
// each row of a map. The map must be changed together with each insert, modification and deletion
// through the cursor, or every later comparison fails for a reason outside the engine.
TEST_P(FilterDifferentialTest, VisibleRecordsAndWalksEqualTheModelAlsoAfterChangesThroughTheCursor) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    constexpr int32_t kRows = 2000;
    // 120 random filters over the seven orders; KORVEL_STRESS_SCALE for more.
    const int32_t filters = Scaled(120);
    // The model takes the seed that SCOPED_TRACE prints, so a failing run can be repeated by
    // setting the same seed.
    TGoodsModel model(GetParam(), seed);
    CreateTable("Goods", ModelGoodsTable(GetParam()));
    TDataCursor& cursor = OpenCursor("Goods", true);

    // Holds what the table should contain, by ID. Being an ordered map, it yields IDs in ascending
    // order, which the comparisons with sorted walks rely on.
    std::map<int32_t, TModelRow> live;
    int32_t nextId = 1;
    for (; nextId <= kRows; ++nextId) {
        live[nextId] = model.RandomRow(nextId);
        Insert(cursor, live[nextId]);
    }
    // Deleted slots among the live ones.
    for (int32_t id = 3; id <= kRows; id += 9) {
        // Deletes IDs 3, 12, 21 and so on up to 1992, which is 222 of the 2000 rows and leaves
        // 1778. A filter that counts a deleted slot, for instance under a negated condition, then
        // disagrees with the model.
        ASSERT_TRUE(Find(cursor, id));
        cursor.DeleteRecord(cursor.GetCurrentRecordData(), false);
        live.erase(id);
    }

    const std::vector<int32_t> orders = {0, 1, 2, 3, 4, 5, kRecordOrder};
    // The unfiltered order of every index, which a filtered walk keeps.
    std::map<int32_t, std::vector<int32_t>> unfiltered;
    // Needs a cursor without an active filter, because each order must return as many records as
    // the map holds. It leaves the cursor on the last order of the list, so callers switch to the
    // index they need afterwards.
    const auto walkAll = [&] {
        for (int32_t index : orders) {
            cursor.Navigation().SwitchIndex(index);
            unfiltered[index] = Ids(cursor);
            ASSERT_EQ(unfiltered[index].size(), live.size()) << "index " << index;
        }
    };
    walkAll();

    for (int32_t f = 0; f < filters; ++f) {
        const TModelFilter filter = model.RandomFilter(2);
        SCOPED_TRACE("filter " + std::to_string(f) + ": " + filter.Text);
        // Cycles through the seven orders: filter 6 uses record order and filter 7 is back at
        // index 0. The position in the cycle also decides which orders meet the rounds of changes
        // further down.
        const int32_t index = orders[static_cast<size_t>(f) % orders.size()];
        cursor.Navigation().SwitchIndex(index);
        TFilter* handle = AddText(cursor, filter.Text);
        cursor.Filters().ActivateFilter(handle);

        std::set<int32_t> expected;
        // The expectation comes from the model's own predicate on each live row, never from the
        // cursor. The set keeps the IDs ascending, and its size is the count the cursor must
        // report.
        for (const auto& [id, row] : live) {
            if (filter.Holds(row)) expected.insert(id);
        }
        ASSERT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(expected.size()));
        std::vector<int32_t> inOrder;
        // Dropping the failing IDs from the unfiltered walk gives the one sequence a filtered walk
        // may return. Comparing sequences catches wrong order, duplicates and gaps that an equal
        // count would hide.
        for (int32_t id : unfiltered[index]) {
            if (expected.count(id) != 0) inOrder.push_back(id);
        }
        ASSERT_EQ(Ids(cursor), inOrder) << "index " << index;
        // Every third filter is also walked from the end. The backward result is reversed first,
        // so both directions are held to the same expected sequence.
        if (f % 3 == 0) {
            std::vector<int32_t> back = Ids(cursor, true);
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(back, inOrder) << "backward, index " << index;
        }

        // Rounds of changes come at filters 7, 15, 23 and so on. Since 8 and 7 share no factor,
        // these fall on orders 0, 1, 2 in turn, and seven rounds touch each order once.
        if (f % 8 == 7) {
            // Changes through the filtered cursor: each record's bits follow
            // it at once; a rebuild agrees.
            std::mt19937& random = model.Random();
            // The six new rows go in while the filter is active and may pass or fail it. They are
            // added to the map at the same time, so the check after the changes decides which of
            // them must be visible.
            for (int32_t i = 0; i < 6; ++i) {
                live[nextId] = model.RandomRow(nextId);
                Insert(cursor, live[nextId]);
                ++nextId;
            }
            // Copied from the set made before the six inserts, so the records changed below are
            // ones the filter showed at the start of the round. The set's ascending order gives
            // the shuffle a fixed starting point.
            std::vector<int32_t> visible(expected.begin(), expected.end());
            std::shuffle(visible.begin(), visible.end(), random);
            // Up to eight records are changed. Positions 0, 2, 4 and 6 are modified, with the last
            // argument true for 0 and 4; positions 1, 3, 5 and 7 are deleted, with the flag true
            // for 3 alone. Both values of each flag are thus met when at least four records are
            // visible.
            for (size_t i = 0; i < visible.size() && i < 8; ++i) {
                const int32_t id = visible[i];
                ASSERT_TRUE(Find(cursor, id)) << "visible record " << id;
                std::vector<uint8_t> record = cursor.CreateRecordBuffer();
                ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), true), 0);
                if (i % 2 == 0) {
                    // The new row keeps its ID, so the map entry is replaced and not added. Its
                    // other values are random, so the record may stay visible or drop out of the
                    // filter.
                    TModelRow changed = model.RandomRow(id);
                    WriteGoodsRow(cursor, changed, record.data());
                    cursor.ModifyRecord(record.data(), true, false, i % 4 == 0);
                    live[id] = changed;
                } else {
                    cursor.DeleteRecord(record.data(), i % 3 == 0);
                    live.erase(id);
                }
            }
            std::vector<int32_t> now;
            // Worked out again from the map, since inserts, modifications and deletions have all
            // moved the answer. The walk is sorted before comparing because the unfiltered orders
            // recorded earlier no longer match the changed keys.
            for (const auto& [id, row] : live) {
                if (filter.Holds(row)) now.push_back(id);
            }
            ASSERT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(now.size()))
                << "after changes";
            ASSERT_EQ(Sorted(Ids(cursor)), now) << "after changes";
            // Deactivating and activating again makes the filter work out its records from
            // scratch. The result must equal the one maintained change by change, which separates
            // an error in the upkeep from an error in the evaluation.
            cursor.Filters().DeactivateFilter(handle);
            cursor.Filters().ActivateFilter(handle);
            ASSERT_EQ(Sorted(Ids(cursor)), now) << "rebuilt after changes";
            // The filter has to go before the unfiltered orders are recorded again, since that
            // step expects all live records to be visible.
            cursor.Filters().DropFilter(handle);
            walkAll();
        } else {
            cursor.Filters().DropFilter(handle);
        }
        // An ASSERT inside the walkAll lambda returns from the lambda and not from the test. This
        // check ends the test at the close of the round, so a broken baseline does not produce a
        // failure for each filter that follows.
        if (HasFatalFailure()) return;
    }
}

// Runs the comparison once with locale 0 and once with US English, since text comparisons and
// index order depend on the locale. The name generator makes the two runs readable in the test
// list.
INSTANTIATE_TEST_SUITE_P(Locales, FilterDifferentialTest, ::testing::Values(0u, kEnglishUs),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("Bytes") : std::string("EnglishUs");
                         });

// ---- The filter list ------------------------------------------------------------------------

class FilterListTest : public CursorFiltersTest {
protected:
    void SetUp() override {
        // Gives 20 rows with Qty equal to ID, Price from 1.5 to 30 in steps of 1.5, and Name "ab"
        // on even and "Ba" on odd IDs. The tests below take their expected IDs and counts from
        // these values.
        cursor_ = &OpenGoods(20, [](TModelRow& row) {
            row.Price = row.Id * 1.5;
            row.Name = row.Id % 2 == 0 ? "ab" : "Ba";
        });
    }
    TDataCursor* cursor_ = nullptr;
};

TEST_F(FilterListTest, SixtyFourFiltersWhateverTheirStateAndHandlesByIdentity) {
    std::vector<TFilter*> handles;
    // Builds Qty > -50 up to Qty > 13, since the last i is 63 and 63 - 50 is 13. One of them is
    // activated afterwards, so the limit is shown to count filters on the list and not just active
    // ones.
    for (int32_t i = 0; i < 64; ++i) handles.push_back(AddText(*cursor_, "Qty > " + std::to_string(i - 50)));
    cursor_->Filters().ActivateFilter(handles[5]);
    EXPECT_EQ(CodeOf([&] { AddText(*cursor_, "Qty > 1"); }), kErrTooManyFilters);
    EXPECT_EQ(cursor_->GetFilterCount(), 64);

    // The dropped handle is passed in again on purpose. Both calls must answer
    // kErrInvalidFilterHandle and leave the other 63 filters alone.
    cursor_->Filters().DropFilter(handles[5]);
    EXPECT_EQ(CodeOf([&] { cursor_->Filters().DropFilter(handles[5]); }), kErrInvalidFilterHandle);
    EXPECT_EQ(CodeOf([&] { cursor_->Filters().ActivateFilter(handles[5]); }), kErrInvalidFilterHandle);
    EXPECT_EQ(cursor_->GetFilterCount(), 63);

    // nullptr: every filter, also those someone else made; the last one,
    // Qty > 13, is the narrowest.
    cursor_->Filters().ActivateFilter(nullptr);
    EXPECT_EQ(Ids(*cursor_), (std::vector<int32_t>{14, 15, 16, 17, 18, 19, 20}));
}

TEST_F(FilterListTest, AfterEarlierFiltersGoLastAndFiltersCombine) {
    // This filter is added first but marked AfterEarlierFilters. With both active the visible rows
    // are those passing Qty < 15 and Qty > 4, which is 5 to 14. With the second one deactivated,
    // 14 rows remain.
    TFilter* later = cursor_->Filters().AddFilter(
        {.Text = std::string("Qty < 15"), .EstimateCosts = true, .AfterEarlierFilters = true});
    TFilter* alone = AddText(*cursor_, "Qty > 4");
    cursor_->Filters().ActivateFilter(nullptr);
    EXPECT_EQ(Ids(*cursor_), (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    cursor_->Filters().DeactivateFilter(alone);
    EXPECT_EQ(cursor_->Navigation().GetRecordCount(), 14);
    cursor_->Filters().DropFilter(nullptr);
    EXPECT_EQ(cursor_->GetFilterCount(), 0);
    EXPECT_EQ(cursor_->Navigation().GetRecordCount(), 20);
    (void)later;
}

TEST_F(FilterListTest, AConstantFirstComparisonAtTheRootIsTurnedRound) {
    // At the root, "5 < Price" becomes "Price > 5", with the operator mirrored and the column as
    // first operand. The same comparison below an AND keeps its constant first. Both shapes must
    // still select the same first record: Price is 4.5 at ID 3 and 6 at ID 4.
    TFilter* root = AddText(*cursor_, "5 < Price");
    const TExpToken* compare = root->Expression();
    EXPECT_EQ(compare->Code, kOpGreater);
    EXPECT_EQ(compare->FirstOperand()->TokenClass, kTokenColumn);
    TFilter* inner = AddText(*cursor_, "Qty > 1 AND 5 < Price");
    const TExpToken* second = inner->Expression()->SecondOperand();
    EXPECT_EQ(second->Code, kOpLess);
    EXPECT_EQ(second->FirstOperand()->TokenClass, kTokenConstant);
    for (TFilter* filter : {root, inner}) {
        // A null handle deactivates all filters, so each pass sees the effect of one filter and
        // not of the two combined.
        cursor_->Filters().DeactivateFilter(nullptr);
        cursor_->Filters().ActivateFilter(filter);
        EXPECT_EQ(Ids(*cursor_).front(), 4) << "Price 6 is the first above 5";
    }
}

TEST_F(FilterListTest, FilterErrorsAre10051WithTheirMessages) {
    // Chains 100000 comparisons with OR, far beyond the 1000 levels allowed. The filter must be
    // refused with an ordinary error, so the depth has to be caught before deep recursion over the
    // tree could exhaust the stack.
    std::string longChain = "Qty = 1";
    for (int i = 1; i < 100000; ++i) longChain += " OR Qty = 1";
    const struct {
        std::optional<std::string> text;
        std::string message;
    } cases[] = {
        {std::string("Qty + 1"), "filter expression must be a boolean expression at line 0, column 0"},
        {std::string("Name"), "filter expression"},
        {std::nullopt, "invalid filter specified at line 0, column 0"},
        {std::string("Nope = 1"), "Nope"},
        {std::string("Qty = "), "filter expression"},
        {longChain, "Expression too complex (more than 1000 levels of operators) in filter expression"},
    };
    // Each case calls AddFilter twice, once for the code and once for the message, so twelve
    // attempts fail in all. The final count of zero shows that none of them left an entry on the
    // list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(CodeOf([&] { cursor_->Filters().AddFilter({.Text = c.text, .EstimateCosts = true}); }),
                  kErrFilter);
        EXPECT_NE(MessageOf([&] {
                      cursor_->Filters().AddFilter({.Text = c.text, .EstimateCosts = true});
                  }).find(c.message),
                  std::string::npos);
    }
    EXPECT_EQ(cursor_->GetFilterCount(), 0);
}

TEST_F(FilterListTest, ConstantFiltersTakeEveryLiveRecordOrNone) {
    // Record 7 is deleted first, so a filter that is true for everything must show 19 records and
    // not 20. Record order is walked as well, because there a deleted slot lies between the live
    // ones.
    ASSERT_TRUE(Find(*cursor_, 7));
    cursor_->DeleteRecord(cursor_->GetCurrentRecordData(), false);
    TFilter* always = AddText(*cursor_, "1 = 1");
    cursor_->Filters().ActivateFilter(always);
    EXPECT_EQ(cursor_->Navigation().GetRecordCount(), 19);
    cursor_->Navigation().SwitchIndex(kRecordOrder);
    EXPECT_EQ(Ids(*cursor_).size(), 19u);
    // The second filter is activated while "1 = 1" is still active. The two combine, so a
    // condition that is false for all rows empties the cursor, and the next read reports the end
    // of the table.
    TFilter* never = AddText(*cursor_, "1 = 0");
    cursor_->Filters().ActivateFilter(never);
    EXPECT_EQ(cursor_->Navigation().GetRecordCount(), 0);
    EXPECT_EQ(cursor_->Navigation().GetNextRecord(nullptr), kErrEndOfTable);
}

TEST_F(CursorFiltersTest, OnAnEmptyTableNothingIsVisible) {
    CreateTable("Goods", ModelGoodsTable(0));
    TDataCursor& cursor = OpenCursor("Goods");
    // One side of the OR compares an integer and the other searches for text inside a value. With
    // no records, both must yield an empty set without an error, and reading from the start must
    // report the end of the table.
    cursor.Filters().ActivateFilter(AddText(cursor, "Qty > 1 OR Note LIKE '%a%'"));
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 0);
    cursor.Navigation().GotoFirst();
    EXPECT_EQ(cursor.Navigation().GetNextRecord(nullptr), kErrEndOfTable);
}

TEST_F(FilterListTest, ARangeAndAFilterNeverCountMoreThanTheTableHolds) {
    // Index 3 orders by Qty, which is field 4, so the range runs over Qty 4 to 12 with both ends
    // included. The range alone holds 9 records and the filter alone 10, the even IDs. Together
    // they leave 4, 6, 8, 10 and 12, and the count must be those 5.
    cursor_->Navigation().SwitchIndex(3);
    std::vector<uint8_t> low = cursor_->CreateRecordBuffer();
    std::vector<uint8_t> high = cursor_->CreateRecordBuffer();
    const int32_t from = 4, to = 12;
    cursor_->Fields().PutTableField(4, low.data(), false, &from);
    cursor_->Fields().PutTableField(4, high.data(), false, &to);
    cursor_->Navigation().SetRange(false, low.data(), 0, high.data(), 0);
    cursor_->Filters().ActivateFilter(AddText(*cursor_, "Name = 'ab'"));
    EXPECT_EQ(Ids(*cursor_), (std::vector<int32_t>{4, 6, 8, 10, 12}));
    EXPECT_EQ(cursor_->Navigation().GetRecordCount(), 5);
}

// ---- The key list and the upkeep of changes ----------------------------------------------------

TEST_F(CursorFiltersTest, TheKeyListHoldsAtMostTheThresholdShareAndFollowsChanges) {
    TDataCursor& cursor = OpenGoods(1000);
    cursor.Navigation().SwitchIndex(3);
    // 1000 allocated records and a threshold of 1%: 10 records are exactly
    // the share, 11 are past it.
    const struct {
        const char* text;
        int32_t visible;
        size_t keys;
    } cases[] = {{"Qty < 6", 5, 5}, {"Qty < 11", 10, 10}, {"Qty < 12", 11, 0}};
    // An expected key count of 0 in the last case means that no key list is kept, not that no
    // record passes. The walk must still return all 11 records, so the two ways of walking have to
    // agree on either side of the threshold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TFilter* filter = AddText(cursor, c.text);
        cursor.Filters().ActivateFilter(filter);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), c.visible);
        EXPECT_EQ(cursor.FilterState().FilteredKeys.size(), c.keys);
        EXPECT_EQ(Ids(cursor).size(), static_cast<size_t>(c.visible));
        cursor.Filters().DropFilter(filter);
    }

    TFilter* filter = AddText(cursor, "Qty < 11");
    cursor.Filters().ActivateFilter(filter);
    // Modified so that it fails: gone from the count, the keys and the walk
    // at once, without any rebuild.
    ASSERT_TRUE(Find(cursor, 3));
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), true), 0);
    // Record 3 moves from Qty 3 to 500 and so fails Qty < 11. The count and the key list both fall
    // from 10 to 9 without the filter being activated again.
    const int32_t large = 500;
    cursor.Fields().PutTableField(4, record.data(), false, &large);
    cursor.ModifyRecord(record.data(), true, false, false);
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 9);
    EXPECT_EQ(cursor.FilterState().FilteredKeys.size(), 9u);
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
    // Moved within the set: its key moves in the list.
    ASSERT_TRUE(Find(cursor, 9));
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), true), 0);
    // Record 9 still passes with Qty 0, but its key now sorts before that of record 1. A list that
    // kept the old key would return it between 8 and 10.
    const int32_t first = 0;
    cursor.Fields().PutTableField(4, record.data(), false, &first);
    cursor.ModifyRecord(record.data(), true, false, false);
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{9, 1, 2, 4, 5, 6, 7, 8, 10}));
    // A new record that passes, and a deleted one.
    TModelRow row;
    // The new record has Qty 3 and takes the place record 3 left, between 2 and 4, although its ID
    // is 2000. Adding it and deleting record 5 leaves the list at 9 keys, and the backward walk
    // must be the exact reverse.
    row.Id = 2000;
    row.Qty = 3;
    Insert(cursor, row);
    ASSERT_TRUE(Find(cursor, 5));
    cursor.DeleteRecord(cursor.GetCurrentRecordData(), false);
    EXPECT_EQ(cursor.FilterState().FilteredKeys.size(), 9u);
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{9, 1, 2, 2000, 4, 6, 7, 8, 10}));
    EXPECT_EQ(Ids(cursor, true), (std::vector<int32_t>{10, 8, 7, 6, 4, 2000, 2, 1, 9}));
}

// ---- Callback filters ---------------------------------------------------------------------------

struct TCallbackState {
    // Must be the cursor the filter was added to, because the callback reads the field through
    // that cursor's table layout. Limit can be changed while the filter is active, and Calls shows
    // how often the engine asked.
    TDataCursor* Cursor = nullptr;
    int32_t Limit = 0;
    int32_t Calls = 0;
};

// The engine passes back the CallbackData pointer as the first argument. Each call is counted
// before the record is judged, so Calls includes the records that fail. A NULL quantity is
// rejected whatever the limit.
bool QtyBelowLimit(void* data, uint32_t, const uint8_t* record, int32_t) {
    auto& state = *static_cast<TCallbackState*>(data);
    ++state.Calls;
    bool isNull = false;
    int32_t qty = 0;
    state.Cursor->Fields().GetTableField(4, record, isNull, &qty);
    return !isNull && qty < state.Limit;
}

TEST_F(CursorFiltersTest, ACallbackFilterIsAskedAgainAtEveryReadUnderStrictDetection) {
    CreateTable("Goods", ModelGoodsTable(0));
    // Both modes use the same table. The rows are inserted in the first pass only, which is why
    // the record count is checked before filling.
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "light");
        Session().SetStrictChangeDetection(strict);
        TDataCursor& cursor = OpenCursor("Goods");
        if (cursor.Table()->GetRecordCount() == 0) {
            for (int32_t id = 1; id <= 30; ++id) {
                TModelRow row;
                row.Id = id;
                row.Qty = id;
                Insert(cursor, row);
            }
        }
        // The filter holds a pointer to this local, so it has to live as long as the filter can be
        // evaluated. The cursor is closed at the end of the loop body, before the state goes out
        // of scope.
        TCallbackState state{&cursor, 10, 0};
        TFilter* filter = cursor.Filters().AddFilter({.Callback = &QtyBelowLimit,
                                                      .CallbackData = &state,
                                                      .EstimateCosts = true,
                                                      .AfterEarlierFilters = true});
        cursor.Filters().ActivateFilter(filter);
        EXPECT_TRUE(cursor.Filters().HasActiveCallbackFilter());
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), 9);
        // The callback's answers change without any change of the table.
        state.Limit = 5;
        state.Calls = 0;
        cursor.Navigation().GotoFirst();
        // With the limit lowered from 10 to 5, the right answer falls from 9 records to 4 though
        // no record changed. Strict detection asks about all 30 records again on GotoFirst and
        // sees this. Light detection asks fewer than 30 times and keeps the count of 9 from
        // activation.
        if (strict) {
            EXPECT_GE(state.Calls, 30);
            EXPECT_EQ(cursor.Navigation().GetRecordCount(), 4);
            EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 2, 3, 4}));
        } else {
            EXPECT_LT(state.Calls, 30);
            EXPECT_EQ(cursor.Navigation().GetRecordCount(), 9);
        }
        cursor.CloseCursor(false);
    }
}

// ---- Filters on an outer row ----------------------------------------------------------------------

// The outer row of a query: one integer column, read by the refold.
struct TOuterRow {
    int32_t Qty = 0;
};

// The refold calls this for a column token of the outer query, and the first argument is the
// pointer given to RefreshQueryFilter. It sets the type and the size before writing the four value
// bytes, then clears the NULL mark. It does not look at the column name, as there is one column.
bool OuterColumn(void* query, const uint8_t*, TExpToken& column) {
    column.Type = kFieldTypeInteger;
    column.SetValueSize(4);
    PutI32(column.Value(), static_cast<TOuterRow*>(query)->Qty);
    column.IsNull = false;
    return true;
}

TEST_F(CursorFiltersTest, AQueryFilterFollowsItsOuterRowAndKeepsItsOwnConstants) {
    // Qty 0 and 4 fall on even IDs, whose Name matches the pattern, while Qty 7 falls on 7, 17 and
    // 27, whose Name is "a_c". The empty result for 7 therefore shows that the LIKE constant still
    // applies after the outer value changed.
    TDataCursor& cursor = OpenGoods(30, [](TModelRow& row) {
        row.Qty = row.Id % 10;
        row.Name = row.Id % 2 == 0 ? "a_b" : "a_c";
    });
    // Qty = Outer.Qty AND Name LIKE 'a\_b%' ESCAPE '\', as the SQL engine
    // prepares it: the outer value folded into a constant that keeps its
    // column, the LIKE prefix (escape removed) a constant of its own.
    std::unique_ptr<TExpToken> tree =
        cursor.Filters().CompileFilter("Qty = 0 AND Name LIKE 'a\\_b%' ESCAPE '\\'");
    cursor.Filters().VerifyFilter(*tree);
    // PrepareFilter produces a second tree from the verified one. The steps must come in this
    // order: compile, verify, prepare, and then attach the outer column to a node of the prepared
    // tree.
    std::unique_ptr<TExpToken> prepared =
        PrepareFilter(*tree, &cursor.Filters(), &TCursorFilters::FetchColumnValue, false, false, 0);
    // Builds the reference to Outer.Qty and hangs it on the constant 0 of "Qty = 0", reached as
    // the second operand of the AND's first operand. The LIKE constants get no source expression,
    // so a refresh has nothing to replace in them.
    auto outer = std::make_unique<TExpToken>();
    outer->TokenClass = kTokenColumn;
    outer->ColumnName = "Qty";
    outer->TableName = "Outer";
    prepared->FirstOperand()->SecondOperand()->SetSourceExpression(std::move(outer));
    // Release gives up the pointer here, and OwnsExpression tells the filter to take the tree
    // over. Keeping it in the unique_ptr as well would delete the tree twice.
    TFilter* filter = cursor.Filters().AddFilter({.Expression = prepared.release(),
                                                  .OwnsExpression = true,
                                                  .EstimateCosts = true,
                                                  .AfterEarlierFilters = true});
    cursor.Filters().ActivateFilter(filter);
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{10, 20, 30}));
    for (const auto& [qty, ids] : std::vector<std::pair<int32_t, std::vector<int32_t>>>{
             {4, {4, 14, 24}}, {7, {}}, {0, {10, 20, 30}}}) {
        SCOPED_TRACE(qty);
        TOuterRow row{qty};
        // The refresh puts the value of this row into the constant and the filter's records
        // follow, without dropping or activating it. The last round returns to 0 after an empty
        // result, so a filter that once matched nothing must be able to recover.
        cursor.Filters().RefreshQueryFilter(filter, nullptr, &OuterColumn, &row);
        EXPECT_EQ(Ids(cursor), ids);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(ids.size()));
    }
}

// ---- Filters over an index that fails -------------------------------------------------------------

// While set, every read of an index file fails, as on a device that stopped
// answering.
bool& FailIndexReads() {
    // One flag for the whole process, returned by reference so that a test can assign to the call.
    // A test that sets it must clear it again, or later reads of index files through the failing
    // class fail too.
    static bool fail = false;
    return fail;
}

class TFailingIndexFile : public TPhysicalFile {
public:
    using TPhysicalFile::TPhysicalFile;
    // Returns -1 before the file is touched, so the file on disk stays intact and reads work again
    // as soon as the flag is cleared.
    int32_t ReadData(int32_t handle, void* buffer, int32_t count) override {
        if (FailIndexReads()) return -1;
        return TPhysicalFile::ReadData(handle, buffer, count);
    }
};

TEST_F(CursorFiltersTest, AnIndexFailingWhileAFilterIsOptimisedRaisesAndLosesNothing) {
    // The factory is set before the table is created, so that its index file is opened as the
    // class that can fail. Other files get the plain class, which confines the failure to index
    // reads.
    db_.Engine().Files(false).SetFileFactory(
        [](TDataEngine& engine, std::string_view name) -> std::unique_ptr<TBaseFile> {
            if (name.ends_with(".idx")) return std::make_unique<TFailingIndexFile>(engine, std::string(name));
            return std::make_unique<TPhysicalFile>(engine, std::string(name));
        });
    TDataCursor& writer = OpenGoods(300);
    writer.Navigation().SwitchIndex(3);  // ByQty, which the filters below choose
    // Read while the Qty index is active, since the root page asked for is the one of that index.
    // The cursor is then closed before the file's bytes are copied, as they are rewritten directly
    // further down.
    const int32_t root = writer.Pages().GetRootPage();
    writer.CloseCursor(false);
    const std::string path = Folder().Path() + "/Goods.idx";
    const TBytes intact = ReadFileBytes(path);
    // The root page of ByQty (pages of 1024 bytes after the 25088-byte
    // header, numbered from 1) with a page type no page has.
    TBytes damaged = intact;
    // Page numbers start at 1, so one is subtracted. With root page 3, for example, the byte
    // changed is at 25088 + 2 * 1024 = 27136, the first byte of that page.
    damaged.at(25088 + static_cast<size_t>(root - 1) * 1024) = 0x7F;

    const struct {
        const char* name;
        bool damagedPage;
        bool givenTree;  // a prepared tree handed over, as the SQL engine does, or filter text
    } cases[] = {{"damaged page, text", true, false},
                 {"damaged page, tree", true, true},
                 {"failed read, text", false, false},
                 {"failed read, tree", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written before the cursor opens, so each case starts from a known state and
        // a damaged page from one case cannot leak into the next.
        WriteFileBytes(path, c.damagedPage ? damaged : intact);
        TDataCursor& cursor = OpenCursor("Goods");
        std::unique_ptr<TExpToken> tree = cursor.Filters().CompileFilter("Qty > 5 AND Qty < 200");
        cursor.Filters().VerifyFilter(*tree);
        std::unique_ptr<TExpToken> prepared =
            PrepareFilter(*tree, &cursor.Filters(), &TCursorFilters::FetchColumnValue, false, false, 0);
        // Switched on after the tree has been compiled and prepared, so the failure falls into
        // AddFilter, where the filter is optimised. In the damaged-page cases it stays off,
        // because there the page content must cause the error.
        FailIndexReads() = !c.damagedPage;
        const uint16_t code = CodeOf([&] {
            if (c.givenTree) {
                cursor.Filters().AddFilter(
                    {.Expression = prepared.release(), .OwnsExpression = true, .EstimateCosts = true});
            } else {
                AddText(cursor, "Qty > 5 AND Qty < 200");
            }
        });
        // Cleared before the checks and the close, so that closing this cursor and opening the
        // next one meet a working file.
        FailIndexReads() = false;
        // Checks that an error was raised but not which one, since the cases fail for different
        // causes. A count of zero shows that the failed filter did not stay on the list.
        EXPECT_NE(code, 0);
        EXPECT_EQ(cursor.GetFilterCount(), 0);
        cursor.CloseCursor(false);
    }
    // The failures changed nothing: with the index whole again the filter
    // answers.
    WriteFileBytes(path, intact);
    TDataCursor& cursor = OpenCursor("Goods");
    cursor.Filters().ActivateFilter(AddText(cursor, "Qty > 5 AND Qty < 200"));
    // Both bounds are exclusive, so the filter holds Qty 6 to 199, which is 194 records.
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), 194);
}

// A tree the optimiser leveled on the cursor just before, handed over as leveled (as the SQL engine does
// for a table's WHERE), is the filter a tree leveled by the filter itself is: the same level, the same
// records.
TEST_F(CursorFiltersTest, ATreeHandedOverLeveledFiltersAsOneTheFilterLevels) {
    TDataCursor& cursor = OpenGoods(60, [](TModelRow& row) {
        row.Qty = row.Id % 9;
        row.Name = "n" + std::to_string(row.Id);
    });
    // Builds the same filter in two ways and returns its optimise level together with the IDs it
    // shows. With leveled set, the optimiser runs on the prepared tree first and AddFilter is told
    // so. Both values are read before the filter is dropped.
    const auto added = [&](const char* text, bool leveled) {
        std::unique_ptr<TExpToken> tree = cursor.Filters().CompileFilter(text);
        cursor.Filters().VerifyFilter(*tree);
        std::unique_ptr<TExpToken> prepared =
            PrepareFilter(*tree, &cursor.Filters(), &TCursorFilters::FetchColumnValue, false, false, 0);
        if (leveled) TFilterOptimizer(cursor.Filters()).Optimize(*prepared, false);
        TFilter* filter = cursor.Filters().AddFilter(
            {.Expression = prepared.release(), .OwnsExpression = true, .Leveled = leveled});
        cursor.Filters().ActivateFilter(filter);
        const std::pair<int, std::vector<int32_t>> seen{filter->OptimizeLevel(), Ids(cursor)};
        cursor.Filters().DropFilter(filter);
        return seen;
    };
    for (const char* text : {"Qty = 4", "Qty >= 2 AND Qty <= 3", "ID > 50 OR Qty = 1", "Qty > 1 AND ID < 30",
                             "NOT (Qty >= 2 AND Qty <= 7)", "Name LIKE '%1%'"}) {
        SCOPED_TRACE(text);
        const auto own = added(text, false);
        EXPECT_EQ(added(text, true), own);
        // Without this, two filters that both select nothing would count as equal and the
        // comparison would prove little.
        EXPECT_FALSE(own.second.empty());
    }
}

// ---- Records read -------------------------------------------------------------------------------

TEST_F(CursorFiltersTest, AnIndexedConditionAndAnotherReadOnlyItsRecordsAnOrReadsThemAll) {
    // Each Qty value occurs on 10 records. Qty 7 falls on 7, 57, 107 and so on to 457, of which
    // 57, 207 and 357 are divisible by 3 and carry the Note with an "a". That gives 10 records
    // read and 3 visible for the AND. For the OR it gives 166 + 10 - 3 = 173.
    TDataCursor& cursor = OpenGoods(500, [](TModelRow& row) {
        row.Qty = row.Id % 50;
        row.Note = row.Id % 3 == 0 ? "bab" : "ccc";
    });
    // Record order keeps no key list, whose building reads records too.
    cursor.Navigation().SwitchIndex(kRecordOrder);
    const struct {
        const char* text;
        int64_t read;
        int32_t visible;
    } cases[] = {
        {"Qty = 7 AND Note LIKE '%a%'", 10, 3},
        {"Note LIKE '%a%' AND Qty = 7", 10, 3},
        {"Qty = 7 OR Note LIKE '%a%'", 500, 173},
        {"Qty = 7", 0, 10},
        {"Qty IN (7, 8) AND NOT (Note LIKE '%a%')", 20, 14},
        // Every term no index answers is tested on one reading of each candidate.
        {"Qty = 7 AND Note LIKE '%a%' AND Note LIKE '%b%'", 10, 3},
        {"Note LIKE '%b%' AND (Qty = 7 AND Note LIKE '%a%')", 10, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TFilter* filter = AddText(cursor, c.text);
        // Sampled after the filter was added, so that the difference counts what activation reads
        // and leaves out what adding it may have read.
        const int64_t before = cursor.FilterState().RecordsRead;
        cursor.Filters().ActivateFilter(filter);
        EXPECT_EQ(cursor.FilterState().RecordsRead - before, c.read);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), c.visible);
        cursor.Filters().DropFilter(filter);
    }
}

// A boolean range answered through an index on the field and tested record by record on a table
// without one: FALSE orders before TRUE on both paths, and a NULL lies in no range.
TEST_F(CursorFiltersTest, BooleanRangesSelectTheSameRecordsThroughAnIndexAndRecordByRecord) {
    // Record 3 has no value. BETWEEN leaves it out, but NOT BETWEEN includes it: the negation
    // takes the records the range did not select, and NULL is among them. This is why NOT BETWEEN
    // FALSE AND TRUE yields record 3 alone.
    const std::vector<std::optional<bool>> flags = {true, false, std::nullopt, true, false};
    auto table = [](bool indexed) {
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "B", kFieldTypeBoolean)};
        params.Indexes[0] = IndexDef("", {1});
        if (indexed) {
            params.Indexes[1] = IndexDef("ByB", {2}, false);
            params.SecondaryIndexCount = 1;
        }
        return params;
    };
    CreateTable("Indexed", table(true));
    CreateTable("Plain", table(false));
    TDataCursor& indexed = OpenCursor("Indexed", true);
    TDataCursor& plain = OpenCursor("Plain", true);
    for (TDataCursor* cursor : {&indexed, &plain}) {
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t id = 1; id <= static_cast<int32_t>(flags.size()); ++id) {
            cursor->InitNewRecord(record.data());
            cursor->Fields().PutTableField(1, record.data(), false, &id);
            // The boolean field is written from a 16-bit 0 or 1. For a missing value the 0
            // computed here goes unused, because the next line then passes a null pointer.
            const uint16_t flag = flags[id - 1].value_or(false) ? 1 : 0;
            // The condition asks whether the optional holds a value, not whether that value is
            // true. A stored false therefore passes the address of 0, and just the missing one is
            // written as NULL.
            cursor->Fields().PutTableField(2, record.data(), false, flags[id - 1] ? &flag : nullptr);
            cursor->InsertRecord(record.data());
        }
    }
    const struct {
        const char* text;
        std::vector<int32_t> ids;
    } cases[] = {
        {"B BETWEEN FALSE AND TRUE", {1, 2, 4, 5}}, {"B NOT BETWEEN FALSE AND TRUE", {3}},
        {"B BETWEEN TRUE AND TRUE", {1, 4}},        {"B BETWEEN FALSE AND FALSE", {2, 5}},
        {"B BETWEEN TRUE AND FALSE", {}},           {"B NOT BETWEEN TRUE AND TRUE", {2, 3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text runs on both tables against one expected list. An index path that places
        // NULL or FALSE differently from the record-by-record test therefore fails on one table
        // and names it.
        for (TDataCursor* cursor : {&indexed, &plain}) {
            TFilter* filter = AddText(*cursor, c.text);
            cursor->Filters().ActivateFilter(filter);
            EXPECT_EQ(Sorted(Ids(*cursor)), c.ids) << cursor->TableName();
            cursor->Filters().DropFilter(filter);
        }
    }
}

TEST_F(CursorFiltersTest, TwoBoundsOnOneColumnSelectWhatBothComparisonsSelect) {
    // Qty is missing on multiples of 7, Price on multiples of 5 and Name on multiples of 11, so
    // each column puts NULL keys in its index. Price runs from -3 to 8 in steps of 0.5, which
    // places rows on and around the bounds used below.
    const auto fill = [](TModelRow& row) {
        if (row.Id % 7 == 0) row.Qty.reset();
        if (row.Id % 5 != 0) row.Price = (row.Id % 23) * 0.5 - 3;
        static const char* const kNames[] = {"ab", "Ab", "b", "ba", "BB", "c"};
        if (row.Id % 11 != 0) row.Name = kNames[row.Id % 6];
    };
    TDataCursor& cursor = OpenGoods(60, fill);
    cursor.Navigation().SwitchIndex(kRecordOrder);
    // Both ends are inclusive, so the cases translate their text: Qty < 20 becomes a high of 19,
    // and bounds of 9.5 and 19.5 become 10 to 19, since Qty holds whole numbers. A missing Qty
    // fails.
    const auto qty = [](const TModelRow& r, int32_t low, int32_t high) {
        return r.Qty && *r.Qty >= low && *r.Qty <= high;
    };
    const auto price = [](const TModelRow& r) { return r.Price && *r.Price > -1 && *r.Price <= 4.5; };
    const auto name = [](const TModelRow& r) {
        // NULL orders as the empty text, below both bounds.
        const std::string text = r.Name.value_or("");
        // Compares plain bytes, which fits the table's locale 0. "b" and "ba" pass, while "BB"
        // fails because upper-case letters come before lower-case ones.
        return text >= "b" && text < "c";
    };
    // Besides ordinary pairs, the cases hold bounds in reverse order, bounds that exclude each
    // other, and two lower bounds. For Qty >= 58 AND Qty > 55 the tighter one decides, leaving 58
    // to 60.
    const struct {
        const char* text;
        std::function<bool(const TModelRow&)> holds;
        bool indexed;  // answered without reading a record
    } cases[] = {
        {"Qty >= 10 AND Qty < 20", [&](const TModelRow& r) { return qty(r, 10, 19); }, true},
        {"Qty < 20 AND Qty >= 10", [&](const TModelRow& r) { return qty(r, 10, 19); }, true},
        {"Qty > 9.5 AND Qty <= 19.5", [&](const TModelRow& r) { return qty(r, 10, 19); }, true},
        {"Qty > 30 AND Qty < 20", [](const TModelRow&) { return false; }, true},
        {"Qty >= 58 AND Qty > 55", [&](const TModelRow& r) { return qty(r, 58, 60); }, true},
        // Narrow ranges at either end, where one bound alone holds nearly every key: the pair is still
        // one range, and no bound is tested on the records the other selects.
        {"Qty >= 2 AND Qty < 4", [&](const TModelRow& r) { return qty(r, 2, 3); }, true},
        {"Qty <= 59 AND Qty > 57", [&](const TModelRow& r) { return qty(r, 58, 59); }, true},
        // A descending index: the high bound comes first in key order.
        {"Price > -1 AND Price <= 4.5", price, true},
        {"Name >= 'b' AND Name < 'c'", name, true},
        // Bounds beside another indexed term.
        {"Qty >= 10 AND Qty < 40 AND Price > 2",
         [&](const TModelRow& r) { return qty(r, 10, 39) && r.Price && *r.Price > 2; }, true},
    };
    const std::vector<TModelRow> rows = GoodsRows(60, fill);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TFilter* filter = AddText(cursor, c.text);
        const int64_t before = cursor.FilterState().RecordsRead;
        cursor.Filters().ActivateFilter(filter);
        // An unchanged counter means that the whole filter was answered from index keys. It is
        // sampled before the walk, since the walk itself may read records.
        EXPECT_EQ(cursor.FilterState().RecordsRead == before, c.indexed);
        std::vector<int32_t> expected;
        for (const TModelRow& row : rows) {
            if (c.holds(row)) expected.push_back(row.Id);
        }
        // The cursor is in record order and the rows went in by ascending ID, so the walk can be
        // compared with the expected list without sorting.
        EXPECT_EQ(Ids(cursor), expected);
        cursor.Filters().DropFilter(filter);
    }
}

// Every term after the first of an AND narrows the first term's records: whatever set a later term
// answers through the indexes on its own (a NOT, an OR, a list, a range, a prefix) holds records the first
// term left out, and none of them may come back.
TEST_F(CursorFiltersTest, LaterTermsOfAnAndOnlyNarrowWhatTheFirstTermSelects) {
    static const char* const kNames[] = {"ab", "Ab", "b", "ba", "BB", "c"};
    // Qty keeps its value equal to ID on all rows, which lets the predicates below read it without
    // a check. Price is missing on every fifth row, so its predicate has to test for a value
    // first.
    const auto fill = [](TModelRow& row) {
        if (row.Id % 5 != 0) row.Price = (row.Id % 23) * 0.5 - 3;
        row.Name = kNames[row.Id % 6];
        row.Note = row.Id % 3 == 0 ? "bab" : "ccc";
    };
    TDataCursor& cursor = OpenGoods(60, fill);
    cursor.Navigation().SwitchIndex(kRecordOrder);
    const std::vector<TModelRow> rows = GoodsRows(60, fill);
    const auto price = [](const TModelRow& r) { return r.Price && *r.Price > 0; };
    // Many second terms select rows that the first excludes. Qty = 12 OR Qty = 55 holds record 12,
    // which Qty >= 50 has already removed, so the answer is 55 alone. Merging the sets by union,
    // or replacing the first with the second, would bring 12 back.
    const struct {
        const char* text;
        std::function<bool(const TModelRow&)> holds;
    } cases[] = {
        {"Qty >= 10 AND NOT (Qty = 15)", [](const TModelRow& r) { return *r.Qty >= 10 && *r.Qty != 15; }},
        {"Qty >= 50 AND (Qty = 12 OR Qty = 55)", [](const TModelRow& r) { return *r.Qty == 55; }},
        {"Qty < 30 AND Qty IN (5, 25, 35)", [](const TModelRow& r) { return *r.Qty == 5 || *r.Qty == 25; }},
        {"Qty < 30 AND Qty NOT IN (5, 25)",
         [](const TModelRow& r) { return *r.Qty < 30 && *r.Qty != 5 && *r.Qty != 25; }},
        {"Qty <= 40 AND Qty <> 20", [](const TModelRow& r) { return *r.Qty <= 40 && *r.Qty != 20; }},
        {"Price > 0 AND Qty BETWEEN 10 AND 20",
         [&](const TModelRow& r) { return price(r) && *r.Qty >= 10 && *r.Qty <= 20; }},
        {"Price > 0 AND Qty NOT BETWEEN 10 AND 20",
         [&](const TModelRow& r) { return price(r) && (*r.Qty < 10 || *r.Qty > 20); }},
        {"Price > 0 AND Qty >= 10 AND Qty < 20",
         [&](const TModelRow& r) { return price(r) && *r.Qty >= 10 && *r.Qty < 20; }},
        {"Qty > 40 AND Name = 'b'", [](const TModelRow& r) { return *r.Qty > 40 && *r.Name == "b"; }},
        {"Qty > 40 AND UPPER(Name) = 'BB'",
         [](const TModelRow& r) { return *r.Qty > 40 && (*r.Name == "BB"); }},
        {"Qty > 40 AND Name LIKE 'b%'",
         [](const TModelRow& r) { return *r.Qty > 40 && (*r.Name)[0] == 'b'; }},
        // Nested ANDs and a term tested on the records.
        {"Qty < 50 AND (Price > 0 AND (Qty > 5 AND Name <> 'c'))",
         [&](const TModelRow& r) { return *r.Qty < 50 && price(r) && *r.Qty > 5 && *r.Name != "c"; }},
        {"Qty < 40 AND Note LIKE '%a%' AND NOT (Qty > 30)",
         [](const TModelRow& r) { return *r.Qty <= 30 && *r.Note == "bab"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TFilter* filter = AddText(cursor, c.text);
        cursor.Filters().ActivateFilter(filter);
        std::vector<int32_t> expected;
        for (const TModelRow& row : rows) {
            if (c.holds(row)) expected.push_back(row.Id);
        }
        // Compares the IDs in record order, so a row that slipped back in shows up by its ID. The
        // count is checked separately because it is reported without walking.
        EXPECT_EQ(Ids(cursor), expected);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(expected.size()));
        cursor.Filters().DropFilter(filter);
    }
}

TEST_F(CursorFiltersTest, SeeksThroughTheKeyListLandWhereTheWalkAlongTheIndexLands) {
    TDataCursor& cursor = OpenGoods(1000);
    cursor.Navigation().SwitchIndex(0);
    // The cases depend on each other's order. The last one expects record 200 because the case
    // before it left the cursor there, so cases cannot be moved or inserted freely.
    const struct {
        int32_t id;
        bool nearest;
        bool found;
        int32_t record;  // the record the cursor stands on: records are numbered by ID
        bool atEnd;
    } cases[] = {
        {1, true, false, 5, false},
        {5, true, true, 5, false},
        {6, true, false, 200, false},
        {600, true, true, 600, false},
        {700, true, false, 600, true},
        {200, false, true, 200, false},
        // An exact seek that misses leaves the cursor where it was.
        {300, false, false, 200, false},
    };
    // 0.3% of the records, within the 1% threshold: the seeks go through
    // the key list and land where SeekKey lands on the index alone.
    TFilter* filter = AddText(cursor, "ID = 5 OR ID = 200 OR ID = 600");
    cursor.Filters().ActivateFilter(filter);
    // The rest of the test is meant for the key list. If no list were kept, the seeks would take
    // another path and could pass without testing it, so the test stops here.
    ASSERT_EQ(cursor.FilterState().FilteredKeys.size(), 3u);
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    // Sized for the longest key an index may have, so BuildKey has room whichever index is active.
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Only field 1 is set for each seek, since the active primary index is keyed on the ID.
        // BuildKey turns the record into the key form that SeekKey expects.
        cursor.Fields().PutTableField(1, record.data(), false, &c.id);
        cursor.BuildKey(record.data(), key.data());
        // With nearest set, a miss moves to the next visible key: 6 goes to 200, past the many IDs
        // the filter hides. Seeking 700 finds nothing after it, so the cursor stays on 600, the
        // last visible record, and reports the end.
        EXPECT_EQ(cursor.Navigation().SeekKey(key.data(), c.nearest, false), c.found);
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), c.record);
        EXPECT_EQ(cursor.AtEnd(), c.atEnd);
    }
}

TEST_F(CursorFiltersTest, TextSearchThroughTheTextIndexAgreesWithTheRecords) {
    TCreateTableParams params = ModelGoodsTable(kEnglishUs);
    // Adds a text index on field 6, Note, in slot 31 of the index array. The ordinary indexes of
    // the model table stay as they are.
    params.Indexes[31] = IndexDef("", {6}, false);
    CreateTable("Goods", params);
    TDataCursor& cursor = OpenCursor("Goods", true);
    // Notes hold 8 characters.
    const char* notes[] = {"app pie", "Applied", "the cat", "grape ap", nullptr, "pie"};
    // Name is never set on these rows, and record 5 has no Note either. The second filter in the
    // loop needs the missing names, since its extra condition must hold for none of them.
    for (int32_t id = 1; id <= 6; ++id) {
        TModelRow row;
        row.Id = id;
        if (notes[id - 1] != nullptr) row.Note = notes[id - 1];
        Insert(cursor, row);
    }
    cursor.Navigation().SwitchIndex(kRecordOrder);
    // The lists show the matching rules: letter case is ignored, a star matches the start of a
    // word, and several words must all occur but in any order. "pie app" finds record 1 though it
    // says "app pie", and "app" does not find "Applied".
    const struct {
        const char* search;
        std::vector<int32_t> ids;
        bool indexed;  // answered without reading a record
    } cases[] = {
        {"app*", {1, 2}, true},
        {"APP", {1}, true},
        {"pie app", {1}, true},
        {"ap*", {1, 2, 4}, true},
        {"cat dog", {}, true},
        // Stop words alone: what the records say, read one by one.
        {"the", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        const std::string search = std::string("TEXTSEARCH('") + c.search + "' IN Note)";
        TFilter* filter = AddText(cursor, search);
        const int64_t before = cursor.FilterState().RecordsRead;
        cursor.Filters().ActivateFilter(filter);
        // Evaluated straight after activation, before the walk, so that reads made by walking do
        // not count against the index.
        const bool indexed = cursor.FilterState().RecordsRead == before;
        const std::vector<int32_t> found = Ids(cursor);
        cursor.Filters().DropFilter(filter);
        // The same search, tested record by record under an OR no index answers.
        filter = AddText(cursor, search + " OR Name LIKE '%zz%'");
        // The added OR branch matches no row, so this filter selects exactly what the text search
        // selects, but by testing records. The two results must be the same.
        cursor.Filters().ActivateFilter(filter);
        EXPECT_EQ(found, Ids(cursor));
        cursor.Filters().DropFilter(filter);
        EXPECT_EQ(indexed, c.indexed);
        // For the stop word no fixed list is expected. It is enough that both ways of evaluating
        // it agree, which was checked above.
        if (c.indexed) {
            EXPECT_EQ(found, c.ids);
        }
    }
}

// ---- Locate -------------------------------------------------------------------------------------

TEST_F(CursorFiltersTest, LocateThroughAnIndexOrAFilter) {
    CreateTable("Goods", ModelGoodsTable(kEnglishUs));
    TDataCursor& cursor = OpenCursor("Goods", true);
    const char* names[] = {"cab", "Abc", "abd", "bca", "ab", "Cab"};
    // Note holds the names in reverse: record 1 has "Cab", 2 "ab", 3 "bca", 4 "abd", 5 "Abc" and 6
    // "cab". A search on Note and one on Name for the same text thus lead to different records,
    // which shows which field was searched.
    for (int32_t id = 1; id <= 6; ++id) {
        TModelRow row;
        row.Id = id;
        row.Name = names[id - 1];
        row.Store = id % 2 == 0 ? "Deli" : "Corner";
        if (id != 4) row.Qty = id * 10;
        row.Note = names[6 - id];
        Insert(cursor, row);
    }
    const struct {
        const char* what;
        std::vector<int32_t> fields;
        TModelRow values;
        // Zero compares the whole value; a positive number compares that many leading characters.
        // "abx" with 2 is a search for "ab" and finds record 5, the first such name in index
        // order. "bc" with 1 is a search for "b" and finds record 3.
        int32_t partial;
        bool caseInsensitive;
        int32_t found;  // the ID, 0 for none
    } cases[] = {
        {"index, whole value", {2}, {.Name = "abd"}, 0, false, 3},
        {"index, case-insensitive", {2}, {.Name = "ABD"}, 0, true, 3},
        {"index, partial 2", {2}, {.Name = "abx"}, 2, false, 5},
        {"index, partial 2, any case", {2}, {.Name = "AB"}, 2, true, 5},
        {"index, missing", {2}, {.Name = "zz"}, 0, false, 0},
        // Record 4's NULL quantity comes first in the index of the store.
        {"compound index, first field", {3}, {.Store = "Deli"}, 0, false, 4},
        {"index, NULL value", {4}, {.Qty = std::nullopt}, 0, false, 4},
        {"filter, no index", {6}, {.Note = "Abc"}, 0, false, 5},
        {"filter, partial", {6}, {.Note = "bc"}, 1, false, 3},
        {"filter, two fields", {6, 4}, {.Qty = 20, .Note = "ab"}, 0, false, 2},
        {"filter, missing", {6}, {.Note = "zzz"}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cursor stands on record 6 in the primary index.
        cursor.Navigation().SwitchIndex(0);
        // Starting from a known record lets a failed search show whether it put the cursor back,
        // and makes each case independent of the one before.
        ASSERT_TRUE(Find(cursor, 6));
        std::vector<uint8_t> values = cursor.CreateRecordBuffer();
        // Writes all the fields of the case's row, but Locate compares just those listed in
        // c.fields. For the NULL case that difference matters: Qty is listed and empty, so the
        // missing value itself is what is searched for.
        WriteGoodsRow(cursor, c.values, values.data());
        std::vector<uint8_t> out = cursor.CreateRecordBuffer();
        const bool found =
            cursor.Navigation().Locate(static_cast<int32_t>(c.fields.size()), c.fields.data(), out.data(),
                                       c.partial, c.caseInsensitive, values.data());
        EXPECT_EQ(found, c.found != 0);
        EXPECT_EQ(cursor.ActiveIndex(), 0) << "the active index stays";
        // The cases on Note are answered through a filter. None may remain on the list afterwards,
        // whether or not a record was found.
        EXPECT_EQ(cursor.GetFilterCount(), 0);
        std::vector<uint8_t> current = cursor.CreateRecordBuffer();
        if (found) {
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(current.data(), false), 0);
            // The record copied to the output buffer and the record the cursor stands on are
            // checked separately, because Locate could fill one correctly and still leave the
            // other wrong.
            EXPECT_EQ(GoodsId(cursor, out.data()), c.found);
            EXPECT_EQ(GoodsId(cursor, current.data()), c.found);
        } else if (std::string(c.what).rfind("filter", 0) == 0) {
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(current.data(), false), 0);
            EXPECT_EQ(GoodsId(cursor, current.data()), 6) << "back where it stood";
        }
    }
}

// ---- Beside another process ---------------------------------------------------------------------

// A filtered walker beside a process that inserts, modifies and deletes:
// every record it returns is whole, live and passes the filter, and at the
// end it sees exactly the records of the model that pass.
TEST_F(CursorFiltersTest, AFilteredWalkerBesideAWriterReturnsOnlyLiveRecordsThatPass) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    TChildProcess writer(CURSOR_HELPER);
    // Both tables exist before the writer opens the folder. Each mode gets its own table, so the
    // second starts empty and its model need not know the codes of the first.
    for (const char* name : {"Strict", "Light"}) CreateTable(name, ChurnTable());
    ASSERT_EQ(writer.Ask("open " + Folder().Path()), "ok");
    // Name and quantity both follow from the code and version, so the test can decide for any
    // record whether it passes without asking the cursor. It mirrors the filter text used below,
    // and the two must be changed together.
    const auto passes = [](int32_t code, int32_t version) {
        const std::string name = ChurnName(code, version);
        return ChurnQty(code, version) < 50 && name[0] == 'p';
    };
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "light");
        const std::string table = strict ? "Strict" : "Light";
        Session().SetStrictChangeDetection(strict);
        // The light run uses the seed plus one, so it gets a different series of changes that can
        // still be repeated from the printed seed.
        std::mt19937 random(seed + (strict ? 0 : 1));
        TDataCursor& cursor = OpenCursor(table);
        cursor.Navigation().SwitchIndex(strict ? kRecordOrder : 1);
        cursor.Filters().ActivateFilter(AddText(cursor, "Qty < 50 AND Name LIKE 'p%'"));

        std::map<int32_t, int32_t> live;  // code -> version
        int32_t nextCode = 1;
        // Records to walk from the start: light detection notices changes
        // only when it reads, and an empty cursor reads nothing.
        std::string fill = "churn " + table;
        for (; nextCode <= 100; ++nextCode) {
            fill += " +" + std::to_string(nextCode) + ":0";
            live[nextCode] = 0;
        }
        ASSERT_EQ(writer.Ask(fill).substr(0, 2), "ok");
        cursor.ChangeDetection().RefreshCursor();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        int32_t met = 0;
        for (int32_t batch = 0; batch < 40; ++batch) {
            std::string command = "churn " + table;
            // The batch is planned on a copy. That copy becomes the live model once the writer has
            // confirmed the batch, as until then the table may be anywhere between the two states.
            std::map<int32_t, int32_t> planned = live;
            for (int32_t op = 0; op < 30; ++op) {
                // Values 0 and 1 insert, 2 modifies and 3 deletes, so inserts make up about half
                // and the table tends to grow. Below 10 records it inserts regardless, which also
                // keeps the random pick from meeting an empty map.
                const uint32_t pick = random() % 4;
                if (pick < 2 || planned.size() < 10) {
                    planned[nextCode] = 0;
                    command += " +" + std::to_string(nextCode++) + ":0";
                    continue;
                }
                auto it = planned.begin();
                std::advance(it, random() % planned.size());
                if (pick == 2) {
                    // The increment raises the version in the plan and puts the new number in the
                    // command at once, so the writer and the model cannot drift apart.
                    command += " ~" + std::to_string(it->first) + ":" + std::to_string(++it->second);
                } else {
                    command += " -" + std::to_string(it->first);
                    planned.erase(it);
                }
            }
            // Send returns without waiting for the answer, unlike Ask, so the walk overlaps the
            // writer's work. The answer is collected after the walk, and each Send needs its one
            // Receive before the next command.
            writer.Send(command);
            // The walker walks while the writer works through the batch.
            for (int32_t step = 0; step < 60; ++step) {
                const uint16_t code = cursor.Navigation().GetNextRecord(record.data());
                // Reaching the end is normal here, as few records may pass. The walker starts
                // again, and that step still counts towards the 60, so the loop ends even when
                // nothing is visible.
                if (code == kErrEndOfTable) {
                    cursor.Navigation().GotoFirst();
                    continue;
                }
                ASSERT_EQ(code, 0);
                ++met;
                ASSERT_NE(TDataCursor::GetRecordBufferStatus(record.data()), kRecordDeleted);
                bool isNull = false;
                int32_t itemCode = 0, qty = 0, version = 0;
                char name[32] = {};
                cursor.Fields().GetTableField(1, record.data(), isNull, &itemCode);
                cursor.Fields().GetTableField(2, record.data(), isNull, name);
                cursor.Fields().GetTableField(3, record.data(), isNull, &qty);
                cursor.Fields().GetTableField(4, record.data(), isNull, &version);
                // The version read from the record gives the name and quantity it must carry. A
                // record whose fields came partly from before and partly from after a modification
                // fails one of these two checks.
                ASSERT_EQ(name, ChurnName(itemCode, version)) << "a torn record";
                ASSERT_EQ(qty, ChurnQty(itemCode, version)) << "a torn record";
                ASSERT_TRUE(passes(itemCode, version)) << "code " << itemCode << " version " << version;
            }
            ASSERT_EQ(writer.Receive().substr(0, 2), "ok");
            live = planned;
        }
        // Guards against a run in which the walker met no record and all the checks inside the
        // loop were skipped.
        EXPECT_GT(met, 0);
        // The writer is idle now, but the cursor may not have noticed its last changes. The
        // refresh brings the filter up to date, so the final comparison can demand the exact set
        // of codes.
        cursor.ChangeDetection().RefreshCursor();
        std::set<int32_t> expected;
        for (const auto& [code, version] : live) {
            if (passes(code, version)) expected.insert(code);
        }
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(expected.size()));
        std::set<int32_t> seen;
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(record.data()) == 0)
            seen.insert(GoodsId(cursor, record.data()));
        EXPECT_EQ(seen, expected);
        cursor.CloseCursor(false);
    }
}

}  // namespace
