// Walking a table: first-then-next and last-then-prior over every index and
// record order against a model, the end flags of each way of moving, the
// result codes of the fetches, index selection by name, bookmarks that
// outlive their record, and record order over freed and refilled slots.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "tests/cursor/navigation/items_table.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::AddItem;
using testing_support::CodeOf;
using testing_support::IntField;
using testing_support::RemoveItem;
using testing_support::TCursorFixture;
using testing_support::TItemRow;
using testing_support::WalkBackward;
using testing_support::WalkForward;

class NavigationTest : public TCursorFixture {
protected:
    // The table with the rows, held exclusively; the cursor is brought up to
    // date with them.
    TDataCursor& MakeTable(const std::vector<TItemRow>& rows) {
        CreateTable("Items", testing_support::ItemsTable());
        TDataCursor& cursor = OpenCursor("Items", true);
        for (const TItemRow& row : rows) AddItem(cursor, row);
        rows_ = rows;
        live_.assign(rows.size(), true);
        cursor.ChangeDetection().ResyncCursor();
        return cursor;
    }

    void Remove(TDataCursor& cursor, int32_t number) {
        RemoveItem(cursor, number);
        live_[number - 1] = false;
    }

    // Physical numbers of the live rows in the order's sequence.
    std::vector<int32_t> ModelOrder(int32_t order) const {
        std::vector<int32_t> numbers;
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (live_[i]) numbers.push_back(static_cast<int32_t>(i + 1));
        }
        const auto row = [&](int32_t n) -> const TItemRow& { return rows_[n - 1]; };
        std::stable_sort(numbers.begin(), numbers.end(), [&](int32_t a, int32_t b) {
            switch (order) {
                case 0:
                    return row(a).Id < row(b).Id;
                case 1:
                    // Equal names in RecordID order, which is the physical order here.
                    return row(a).Name < row(b).Name;
                case 2:
                    return row(a).Qty > row(b).Qty;
                default:
                    return false;
            }
        });
        return numbers;
    }

    std::vector<TItemRow> rows_;
    std::vector<bool> live_;
};

TEST_F(NavigationTest, FirstThenNextAndLastThenPriorFollowTheModelInEveryOrder) {
    const uint32_t seed = testing_support::TestSeed();
    std::mt19937 random(seed);
    const int count = 400;
    std::vector<int32_t> ids(count), quantities(count);
    std::iota(ids.begin(), ids.end(), 1);
    std::iota(quantities.begin(), quantities.end(), -200);
    std::shuffle(ids.begin(), ids.end(), random);
    std::shuffle(quantities.begin(), quantities.end(), random);
    std::vector<TItemRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({ids[i] * 3, "n" + std::to_string(random() % 9), quantities[i]});
    }
    TDataCursor& cursor = MakeTable(rows);
    // Deleted slots among the live ones, also the first and the last.
    for (int32_t number : {1, 2, 50, 51, 52, 199, 333, count}) Remove(cursor, number);
    for (int32_t number = 7; number < count; number += 11) {
        if (live_[number - 1]) Remove(cursor, number);
    }
    cursor.ChangeDetection().ResyncCursor();

    for (int32_t order : {0, 1, 2, static_cast<int32_t>(kRecordOrder)}) {
        SCOPED_TRACE("order " + std::to_string(order) + ", seed " + std::to_string(seed));
        cursor.Navigation().SwitchIndex(order);
        const std::vector<int32_t> model = ModelOrder(order);
        EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(model.size()));
        EXPECT_EQ(WalkForward(cursor), model);
        std::vector<int32_t> reverse(model.rbegin(), model.rend());
        EXPECT_EQ(WalkBackward(cursor), reverse);
    }
}

TEST_F(NavigationTest, RecordOrderShowsTheLiveSlotsWhetherOrNotSlotsAreFree) {
    CreateTable("Items", testing_support::ItemsTable());
    TDataCursor& cursor = OpenCursor("Items");
    const int32_t count = 120;
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    int32_t nextId = 1;
    const auto insert = [&] {
        cursor.InitNewRecord(record.data());
        cursor.Fields().PutTableField(1, record.data(), false, &nextId);
        cursor.Fields().PutTableField(2, record.data(), false, "n");
        cursor.Fields().PutTableField(3, record.data(), false, &nextId);
        cursor.InsertRecord(record.data());
        ++nextId;
    };
    for (int32_t i = 0; i < count; ++i) insert();
    cursor.Navigation().SwitchIndex(kRecordOrder);
    std::vector<int32_t> every(count);
    std::iota(every.begin(), every.end(), 1);
    EXPECT_EQ(WalkForward(cursor), every);

    // Freed slots, the first and the last among them, are left out.
    std::vector<int32_t> live;
    for (int32_t number = 1; number <= count; ++number) {
        if (number == 1 || number == count || number % 9 == 0) {
            cursor.Navigation().SetPhysicalRecord(number);
            ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), false), 0u);
            cursor.DeleteRecord(record.data(), false);
        } else {
            live.push_back(number);
        }
    }
    cursor.ChangeDetection().ResyncCursor();
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), static_cast<int32_t>(live.size()));
    EXPECT_EQ(WalkForward(cursor), live);

    // New records take every freed slot again: every slot is live once more, and a new cursor sees
    // them all.
    for (size_t i = live.size(); i < every.size(); ++i) insert();
    ASSERT_EQ(cursor.Table()->GetAllocatedRecords(), static_cast<uint32_t>(count));
    cursor.ChangeDetection().ResyncCursor();
    EXPECT_EQ(cursor.Navigation().GetRecordCount(), count);
    EXPECT_EQ(WalkForward(cursor), every);
    TDataCursor& other = OpenCursor("Items");
    other.Navigation().SwitchIndex(kRecordOrder);
    EXPECT_EQ(other.Navigation().GetRecordCount(), count);
    EXPECT_EQ(WalkForward(other), every);
}

TEST_F(NavigationTest, EndFlagsOfEveryWayOfMoving) {
    TDataCursor& cursor =
        MakeTable({{10, "a", 1}, {20, "b", 2}, {30, "c", 3}, {40, "d", 4}, {50, "e", 5}, {60, "f", 6}});
    using TMove = std::function<void(TDataCursor&)>;
    const auto index = kPrimaryIndexNumber;
    const auto physical = kRecordOrder;
    const struct {
        const char* what;
        int32_t order;
        TMove move;
        bool atBeginning;
        bool atEnd;
        int32_t record;
    } cases[] = {
        {"first: before the first, standing on it", index, [](TDataCursor& c) { c.Navigation().GotoFirst(); },
         true, false, 1},
        {"first in record order", physical, [](TDataCursor& c) { c.Navigation().GotoFirst(); }, true, false,
         1},
        {"an index step clears the flags", index,
         [](TDataCursor& c) { c.Navigation().GotoFirst(), c.Navigation().StepKey(1); }, false, false, 2},
        {"a record order step keeps them", physical,
         [](TDataCursor& c) { c.Navigation().GotoFirst(), c.Navigation().StepKey(1); }, true, false, 2},
        {"a fetch from the beginning takes the first", index,
         [](TDataCursor& c) { c.Navigation().GotoFirst(), c.Navigation().GetNextRecord(nullptr); }, false,
         false, 1},
        {"last: after the last, standing on it", index, [](TDataCursor& c) { c.Navigation().GotoLast(); },
         false, true, 6},
        {"an index step back clears the flags", index,
         [](TDataCursor& c) { c.Navigation().GotoLast(), c.Navigation().StepKey(-1); }, false, false, 5},
        {"a record order step back keeps them", physical,
         [](TDataCursor& c) { c.Navigation().GotoLast(), c.Navigation().StepKey(-1); }, false, true, 5},
        {"five steps with three left stop on the last", index,
         [](TDataCursor& c) { c.Navigation().SetRecordNumber(3), c.Navigation().StepKey(5); }, false, true,
         6},
        {"the same in record order", physical,
         [](TDataCursor& c) {
             c.Navigation().SeekFirstKey(), c.Navigation().StepKey(2), c.Navigation().StepKey(5);
         },
         false, true, 6},
        {"five steps back with one before stop on the first", index,
         [](TDataCursor& c) { c.Navigation().SetRecordNumber(2), c.Navigation().StepKey(-5); }, true, false,
         1},
        {"a record number past the last", index, [](TDataCursor& c) { c.Navigation().SetRecordNumber(9); },
         false, true, 6},
    };
    for (const auto& c : cases) {
        cursor.Navigation().SwitchIndex(c.order);
        c.move(cursor);
        EXPECT_EQ(cursor.AtBeginning(), c.atBeginning) << c.what;
        EXPECT_EQ(cursor.AtEnd(), c.atEnd) << c.what;
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), c.record) << c.what;
    }
}

TEST_F(NavigationTest, FetchesAnswerTheEndsAsCodes) {
    TDataCursor& cursor = MakeTable({});
    std::vector<uint8_t> buffer(cursor.GetRecordBufferLength(), 0xAB);
    const std::vector<uint8_t> zeros(buffer.size(), 0);
    EXPECT_EQ(cursor.Navigation().GetCurrentRecord(buffer.data(), false), kErrNoCurrentRecord);
    EXPECT_EQ(buffer, zeros);
    EXPECT_EQ(cursor.Navigation().GetNextRecord(nullptr), kErrEndOfTable);
    EXPECT_EQ(cursor.Navigation().GetPriorRecord(nullptr), kErrBeginningOfTable);

    AddItem(cursor, {10, "a", 1});
    AddItem(cursor, {20, "b", 2});
    cursor.Table()->FlushBuffers();
    cursor.CloseCursor(false);
    cursor.OpenCursor();
    // A new cursor stands before its first record.
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    EXPECT_EQ(cursor.Navigation().GetCurrentRecord(buffer.data(), false), kErrBeginningOfTable);
    EXPECT_EQ(buffer, zeros);
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 1);
    EXPECT_EQ(cursor.Navigation().GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(IntField(cursor, 1, buffer.data()), 10);
    EXPECT_EQ(cursor.Navigation().GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(cursor.Navigation().GetNextRecord(buffer.data()), kErrEndOfTable);
    EXPECT_EQ(buffer, zeros);
    EXPECT_EQ(cursor.Navigation().GetCurrentRecord(nullptr, false), kErrEndOfTable);
    // Back from the end comes the last record.
    EXPECT_EQ(cursor.Navigation().GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(IntField(cursor, 1, buffer.data()), 20);
    EXPECT_EQ(cursor.Navigation().GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(IntField(cursor, 1, buffer.data()), 20);

    // Emptied, the cursor has no current record.
    cursor.EmptyTable();
    EXPECT_TRUE(cursor.AtBeginning() && cursor.AtEnd());
    EXPECT_EQ(cursor.Navigation().GetNextRecord(nullptr), kErrEndOfTable);
}

// Runs of TakeNextRecords, of every size, give the records that as many GetNextRecord calls read, over
// leaves of several pages in each order and within a range, on a shared cursor: each run leaves the
// cursor where the steps leave it, a single step after a run goes on from there, and a run that takes
// fewer records than it asked for ends at the end of the table.
TEST_F(NavigationTest, RunsOfNextRecordsTakeWhatStepsOneByOneRead) {
    const uint32_t seed = testing_support::TestSeed();
    std::mt19937 random(seed);
    std::vector<TItemRow> rows;
    for (int32_t i = 0; i < 400; ++i) {
        rows.push_back({(i * 7919) % 400 + 1,
                        std::string(1 + random() % 6, static_cast<char>('a' + random() % 4)),
                        static_cast<int32_t>(random() % 50)});
    }
    TDataCursor& maker = MakeTable(rows);
    for (int32_t number = 3; number <= 400; number += 37) Remove(maker, number);
    maker.Table()->FlushBuffers();
    maker.CloseCursor(false);
    TDataCursor& runner = OpenCursor("Items");
    TDataCursor& stepper = OpenCursor("Items");
    std::vector<uint8_t> buffer = stepper.CreateRecordBuffer();
    const auto bound = [&](int32_t id) {
        std::vector<uint8_t> record = runner.CreateRecordBuffer();
        runner.Fields().PutTableField(1, record.data(), false, &id);
        return record;
    };
    const std::vector<uint8_t> low = bound(50);
    const std::vector<uint8_t> high = bound(300);
    struct TCase {
        int32_t order;
        bool ranged;  // IDs 50 to 300 of the primary index
    };
    for (const TCase c : {TCase{0, false}, TCase{1, false}, TCase{2, false}, TCase{0, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << ", order " << c.order << ", ranged " << c.ranged);
        std::vector<int32_t> model;
        for (const int32_t number : ModelOrder(c.order)) {
            const int32_t id = rows_[number - 1].Id;
            if (!c.ranged || (id >= 50 && id <= 300)) model.push_back(id);
        }
        for (TDataCursor* cursor : {&runner, &stepper}) {
            cursor->Navigation().SwitchIndex(c.order);
            if (c.ranged) {
                cursor->Navigation().SetRange(false, low.data(), 1, high.data(), 1);
            } else {
                cursor->Navigation().CancelRange();
            }
            cursor->Navigation().GotoFirst();
        }
        std::vector<int32_t> taken;
        std::vector<int32_t> stepped;
        const auto step = [&](TDataCursor& cursor, std::vector<int32_t>& ids) {
            if (cursor.Navigation().GetNextRecord(buffer.data()) != 0) return false;
            ids.push_back(IntField(cursor, 1, buffer.data()));
            return true;
        };
        const size_t sizes[] = {1, 64, 5, 130, 17};
        for (size_t run = 0;; ++run) {
            const size_t most = sizes[run % std::size(sizes)];
            const size_t got = runner.Navigation().TakeNextRecords(
                most, [&](const uint8_t* record) { taken.push_back(IntField(runner, 1, record)); });
            for (size_t i = 0; i < got; ++i) ASSERT_TRUE(step(stepper, stepped));
            if (got < most) {
                EXPECT_FALSE(step(stepper, stepped));
                EXPECT_TRUE(runner.AtEnd());
                break;
            }
            EXPECT_EQ(runner.GetCurrentPhysicalRecord(), stepper.GetCurrentPhysicalRecord());
            const bool more = step(runner, taken);
            EXPECT_EQ(step(stepper, stepped), more);
            if (!more) break;
        }
        EXPECT_EQ(taken, stepped);
        EXPECT_EQ(taken, model);
    }
}

TEST_F(NavigationTest, IndexesAreSelectedByNameKeepingTheRecord) {
    TDataCursor& cursor = MakeTable({{10, "c", 7}, {20, "a", 9}, {30, "b", 8}});
    cursor.Navigation().SetRecordNumber(2);
    ASSERT_EQ(cursor.GetCurrentPhysicalRecord(), 2);

    cursor.Navigation().SetIndexByName("byqtydown");
    EXPECT_EQ(cursor.ActiveIndex(), 2);
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 2);
    EXPECT_EQ(cursor.Navigation().GetRecordNumber(), 1);  // quantity 9 comes first
    cursor.Navigation().SetIndexByName("BYQTYDOWN");
    EXPECT_EQ(cursor.ActiveIndex(), 2);
    EXPECT_EQ(CodeOf([&] { cursor.Navigation().SetIndexByName("ByColour"); }), kErrInvalidIndexName);
    EXPECT_EQ(cursor.ActiveIndex(), 2);
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 2);
    EXPECT_TRUE(cursor.Navigation().IndexExists("BYNAME"));
    EXPECT_FALSE(cursor.Navigation().IndexExists("ByColour"));

    cursor.Navigation().SwitchIndex(kRecordOrder);
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 2);
    EXPECT_EQ(cursor.Navigation().GetRecordNumber(), 0);
    // The primary index has the empty name.
    cursor.Navigation().SetIndexByName("");
    EXPECT_EQ(cursor.ActiveIndex(), kPrimaryIndexNumber);
    EXPECT_EQ(cursor.Navigation().GetRecordNumber(), 2);
}

// A switch that goes to the first record forgets the record stood on: the next fetch reads the new
// order from its start, also when the index was active already, and over a filter's visible records.
TEST_F(NavigationTest, SwitchingToTheFirstRecordReadsTheNewOrderFromItsStart) {
    TDataCursor& cursor = MakeTable({{10, "c", 7}, {20, "a", 9}, {30, "b", 8}, {40, "d", 6}});
    const auto readOn = [&cursor] {
        std::vector<int32_t> seen;
        std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0)
            seen.push_back(cursor.GetCurrentPhysicalRecord());
        return seen;
    };
    struct TCase {
        int32_t from;
        int32_t standOn;
        int32_t to;
    };
    const TCase cases[] = {
        {kRecordOrder, 3, 0}, {kRecordOrder, 4, 1}, {0, 3, 2}, {2, 1, kRecordOrder}, {1, 4, 1}, {2, 2, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " on " + std::to_string(c.standOn) + " to " +
                     std::to_string(c.to));
        cursor.Navigation().SwitchIndex(c.from);
        cursor.Navigation().GotoFirst();
        for (std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
             cursor.GetCurrentPhysicalRecord() != c.standOn;) {
            ASSERT_EQ(cursor.Navigation().GetNextRecord(buffer.data()), 0);
        }
        cursor.Navigation().SwitchIndexToFirst(c.to);
        EXPECT_EQ(cursor.ActiveIndex(), c.to);
        EXPECT_EQ(readOn(), ModelOrder(c.to));
        EXPECT_TRUE(cursor.AtEnd());
    }

    cursor.Filters().ActivateFilter(cursor.Filters().AddFilter({.Text = "Qty < 9"}));
    cursor.Navigation().SwitchIndex(0);
    cursor.Navigation().SetRecordNumber(2);
    cursor.Navigation().SwitchIndexToFirst(2);
    EXPECT_EQ(readOn(), (std::vector<int32_t>{3, 1, 4}));
}

TEST_F(NavigationTest, BookmarksOfDeletedRecordsLandOnTheNextOne) {
    std::vector<TItemRow> rows;
    for (int32_t i = 1; i <= 40; ++i) rows.push_back({i * 10, "n" + std::to_string(i % 4), 100 - i});
    TDataCursor& cursor = MakeTable(rows);
    const struct {
        int32_t order;
        int32_t record;  // bookmarked, then deleted
    } cases[] = {{0, 5}, {1, 17}, {2, 23}, {static_cast<int32_t>(kRecordOrder), 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        cursor.Navigation().SwitchIndex(c.order);
        const std::vector<int32_t> model = ModelOrder(c.order);
        const auto at = std::find(model.begin(), model.end(), c.record);
        ASSERT_NE(at + 1, model.end());
        const int32_t next = *(at + 1);

        cursor.Navigation().GotoFirst();
        while (cursor.GetCurrentPhysicalRecord() != c.record)
            ASSERT_EQ(cursor.Navigation().GetNextRecord(nullptr), 0);
        std::vector<uint8_t> bookmark(cursor.GetKeyLength(), 0), other(cursor.GetKeyLength(), 0);
        cursor.Navigation().GetBookmark(bookmark.data());
        cursor.Navigation().GotoFirst();
        EXPECT_TRUE(cursor.Navigation().GotoBookmark(bookmark.data()));
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), c.record);
        cursor.Navigation().StepKey(1);
        cursor.Navigation().GetBookmark(other.data());
        EXPECT_EQ(cursor.Navigation().CompareBookmarks(bookmark.data(), other.data()), -1);
        EXPECT_EQ(cursor.Navigation().CompareBookmarks(other.data(), bookmark.data()), 1);
        EXPECT_EQ(cursor.Navigation().CompareBookmarks(other.data(), other.data()), 0);

        Remove(cursor, c.record);
        cursor.ChangeDetection().ResyncCursor();
        cursor.Navigation().GotoFirst();
        EXPECT_FALSE(cursor.Navigation().GotoBookmark(bookmark.data()));
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), next);
        EXPECT_FALSE(cursor.AtBeginning() || cursor.AtEnd());
        // Told to restore, the same move answers true.
        EXPECT_TRUE(cursor.Navigation().GotoBookmark(bookmark.data(), true));
    }
}

TEST_F(NavigationTest, WalksInFileOrderReadRunsOfRecordsAtOnce) {
    std::vector<TItemRow> rows;
    for (int32_t i = 1; i <= 1000; ++i) rows.push_back({i, "n" + std::to_string(i % 7), i});
    TDataCursor& writer = MakeTable(rows);
    // Every fifth record deleted: short gaps that the walk looks past.
    for (int32_t number = 5; number <= 1000; number += 5) Remove(writer, number);
    writer.CloseCursor(false);

    for (int32_t order : {0, static_cast<int32_t>(kRecordOrder)}) {
        SCOPED_TRACE("order " + std::to_string(order));
        // A fresh open: nothing of the table is cached.
        TDataCursor& cursor = OpenCursor("Items", true);
        cursor.Navigation().SwitchIndex(order);
        std::vector<uint8_t> buffer(cursor.GetRecordBufferLength());
        cursor.Navigation().GotoFirst();
        int walked = 0;
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) ++walked;
        EXPECT_EQ(walked, 800);
        // One read brings in a run of records: in an index the records that
        // follow each other (runs of four between the gaps), in record order
        // every visible record ahead, the short gaps looked past.
        EXPECT_GT(cursor.Navigation().ReadAheadCalls(), 0);
        EXPECT_LT(cursor.Navigation().ReadAheadCalls() * (order == 0 ? 3 : 8), walked)
            << cursor.Navigation().ReadAheadCalls();
        cursor.CloseCursor(false);
    }
}

// Records stored in a few runs, each in key order, whose index order takes turns among the runs (the rows
// of a result inserted in sorted batches): a walk along the index in either direction reads each run
// some records at a time, not one record per read, and still meets the records in key order.
TEST_F(NavigationTest, AnIndexTakingTurnsAmongRunsOfRecordsReadsEachRunSomeRecordsAtATime) {
    constexpr int32_t kRuns = 4;
    constexpr int32_t kPerRun = 200;
    std::vector<TItemRow> rows;
    for (int32_t number = 0; number < kRuns * kPerRun; ++number) {
        const int32_t id = (number % kPerRun) * kRuns + number / kPerRun + 1;
        rows.push_back({id, "n" + std::to_string(id % 7), id});
    }
    MakeTable(rows).CloseCursor(false);

    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        // A fresh open: nothing of the table is cached.
        TDataCursor& cursor = OpenCursor("Items", true);
        cursor.Navigation().SwitchIndex(0);
        std::vector<uint8_t> buffer(cursor.GetRecordBufferLength());
        std::vector<int32_t> ids;
        if (forward) {
            cursor.Navigation().GotoFirst();
            while (cursor.Navigation().GetNextRecord(buffer.data()) == 0)
                ids.push_back(IntField(cursor, 1, buffer.data()));
        } else {
            cursor.Navigation().GotoLast();
            while (cursor.Navigation().GetPriorRecord(buffer.data()) == 0)
                ids.push_back(IntField(cursor, 1, buffer.data()));
            std::reverse(ids.begin(), ids.end());
        }
        std::vector<int32_t> expected(rows.size());
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(ids, expected);
        EXPECT_GT(cursor.Navigation().ReadAheadCalls(), 0);
        EXPECT_LT(cursor.Navigation().ReadAheadCalls() * 4, static_cast<int32_t>(ids.size()))
            << cursor.Navigation().ReadAheadCalls();
        cursor.CloseCursor(false);
    }
}

// A walk forward takes the records its reads brought in past their runs straight from the bytes read,
// without placing each in the cache. Those bytes are the file's: a record changed through another
// cursor and not yet written when they were read (inside a transaction) is met as changed, and so is
// one changed ahead of the walk while it goes on, written at once or kept in the cache.
TEST_F(NavigationTest, AWalkForwardMeetsRecordsChangedBeforeAndWhileItReadsAsChanged) {
    constexpr int32_t kRows = 3000;
    std::vector<TItemRow> rows;
    for (int32_t id = 1; id <= kRows; ++id) rows.push_back({id, "n" + std::to_string(id % 7), id});
    MakeTable(rows).CloseCursor(false);

    for (const bool transaction : {true, false}) {
        SCOPED_TRACE(transaction ? "inside a transaction" : "each change written");
        TDataCursor& writer = OpenCursor("Items");
        const auto setNote = [&](int32_t id, int32_t note) {
            writer.SelectIndexNumber(0);
            std::vector<uint8_t> row = writer.CreateRecordBuffer();
            writer.Fields().PutTableField(1, row.data(), false, &id);
            ASSERT_TRUE(writer.Navigation().FindRecordByKey(row.data(), row.data())) << id;
            ASSERT_EQ(writer.Navigation().GetCurrentRecord(row.data(), true), 0u);
            writer.Fields().PutTableField(4, row.data(), false, &note);
            writer.ModifyRecord(row.data(), true);
        };
        // Changed before the walk starts: in the cache alone inside the transaction.
        if (transaction) Database().StartTransaction({"Items"});
        setNote(2500, 1);

        TDataCursor& cursor = OpenCursor("Items");
        cursor.Navigation().SwitchIndex(0);
        cursor.Navigation().GotoFirst();
        std::vector<uint8_t> buffer(cursor.GetRecordBufferLength());
        std::map<int32_t, int32_t> notes;
        int32_t walked = 0;
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            const int32_t id = IntField(cursor, 1, buffer.data());
            ++walked;
            EXPECT_EQ(id, walked);
            EXPECT_EQ(cursor.GetRecordBufferLink(buffer.data()), walked) << "the record's own number";
            notes[id] = IntField(cursor, 4, buffer.data());
            // Changed while the walk goes on, past what it has read so far.
            if (id == 1000) setNote(1200, 2);
        }
        EXPECT_EQ(walked, kRows);
        EXPECT_EQ(notes[2500], 1);
        EXPECT_EQ(notes[1200], 2);
        EXPECT_EQ(notes[1199], 0);
        if (transaction) Database().Rollback();
        cursor.CloseCursor(false);
        writer.CloseCursor(false);
    }
}

// The window holds the bytes the file holds, enciphered in an enciphered table: a walk forward over one
// meets every record deciphered, with its own number, as a walk through the cache does.
TEST_F(NavigationTest, AWalkForwardOverAnEncipheredTableMeetsEachRecordDeciphered) {
    constexpr int32_t kRows = 3000;
    Session().AddPassword("walk-key");
    TCreateTableParams params = testing_support::ItemsTable();
    params.Encrypted = true;
    params.Password = "walk-key";
    CreateTable("Items", params);
    {
        TDataCursor& filler = OpenCursor("Items", true);
        for (int32_t id = 1; id <= kRows; ++id) AddItem(filler, {id, "n" + std::to_string(id % 7), id});
        filler.CloseCursor(false);
    }
    TDataCursor& cursor = OpenCursor("Items");
    cursor.Navigation().SwitchIndex(0);
    cursor.Navigation().GotoFirst();
    std::vector<uint8_t> buffer(cursor.GetRecordBufferLength());
    int32_t walked = 0;
    while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
        ++walked;
        ASSERT_EQ(IntField(cursor, 1, buffer.data()), walked);
        ASSERT_EQ(IntField(cursor, 3, buffer.data()), walked);
        ASSERT_EQ(cursor.GetRecordBufferLink(buffer.data()), walked);
    }
    EXPECT_EQ(walked, kRows);
}

}  // namespace
}  // namespace korvel
