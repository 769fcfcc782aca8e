// Key search and positioning: exact seeks and record numbers over a
// 10,000-key index on small pages, nearest seeks with their end flags,
// positions by record number, partial seeks on a leading key field, and a
// seek while another process changes the same index.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::AppendRecord;
using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::TChildProcess;
using testing_support::TCursorFixture;

// The integer a key segment holds: big-endian with the sign bit flipped.
int32_t DecodeIntegerKey(const uint8_t* bytes) {
    const uint32_t raw =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return static_cast<int32_t>(raw ^ 0x80000000u);
}

class KeySearchTest : public TCursorFixture {
protected:
    // Aisle (integer) and Item (string of 20) on 1024-byte pages, index 1
    // over (Aisle, Item); records appended with the given values, and
    // their keys in index 1, which the cursor then stands in.
    TDataCursor& MakeTable(const std::vector<std::pair<int32_t, std::string>>& rows, bool unique = true) {
        TCreateTableParams params;
        params.IndexPageSize = 1024;
        params.Fields = {FieldDef(1, "Aisle", kFieldTypeInteger), FieldDef(2, "Item", kFieldTypeString, 20)};
        params.Indexes[1] = IndexDef("ByAisleItem", {1, 2}, unique);
        params.SecondaryIndexCount = 1;
        CreateTable("Items", params);
        TDataCursor& cursor = OpenCursor("Items", true);
        cursor.SelectIndexNumber(1);
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        for (const auto& [aisle, item] : rows) {
            cursor.Fields().PutTableField(1, record.data(), false, &aisle);
            cursor.Fields().PutTableField(2, record.data(), false, item.c_str());
            AppendRecord(cursor, record.data());
            const int32_t number = static_cast<int32_t>(cursor.Table()->GetAllocatedRecords());
            TRecord* stored = nullptr;
            EXPECT_TRUE(cursor.Slots().ReadRecord(number, false, false, stored, 0));
            cursor.BuildKey(stored->Data(), key.data());
            cursor.Slots().ReleaseRecord(stored);
            cursor.Tree().InsertKey(key.data(), number);
        }
        cursor.Navigation().ComputeRangeBounds();
        return cursor;
    }

    // The key of the values in the cursor's active index.
    static std::vector<uint8_t> KeyOf(TDataCursor& cursor, int32_t aisle, const std::string& item) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Fields().PutTableField(1, record.data(), false, &aisle);
        cursor.Fields().PutTableField(2, record.data(), false, item.c_str());
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        cursor.BuildKey(record.data(), key.data());
        return key;
    }
};

TEST_F(KeySearchTest, EveryKeyIsFoundAtItsRank) {
    std::mt19937 random(testing_support::TestSeed());
    std::vector<std::pair<int32_t, std::string>> rows;
    for (int i = 0; i < 10000; ++i) {
        rows.emplace_back(static_cast<int32_t>(random() % 200) - 100, "item" + std::to_string(i));
    }
    TDataCursor& cursor = MakeTable(rows);
    // The model: record numbers in key order (aisle, then item bytes).
    std::vector<int32_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i + 1);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return rows[a - 1] < rows[b - 1]; });
    std::vector<int32_t> rank(rows.size() + 1);
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int32_t>(i + 1);

    ASSERT_EQ(cursor.Navigation().GetRecordCount(), 10000);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<uint8_t> key = KeyOf(cursor, rows[i].first, rows[i].second);
        ASSERT_TRUE(cursor.Navigation().SeekKey(key.data(), false, false)) << i;
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), static_cast<int32_t>(i + 1));
        EXPECT_EQ(cursor.Navigation().GetRecordNumber(), rank[i + 1]);
        EXPECT_FALSE(cursor.AtBeginning() || cursor.AtEnd());
    }
    // Record numbers are positions: every one lands on the key of that rank.
    for (int32_t n = 1; n <= 10000; n += 7) {
        cursor.Navigation().GotoRecordPosition(n);
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), order[n - 1]) << n;
        EXPECT_EQ(cursor.Navigation().GetRecordNumber(), n);
    }
    // Steps walk the keys in order, and stop at the ends with their flag.
    ASSERT_TRUE(cursor.Navigation().SeekFirstKey());
    for (int32_t n = 1; n < 10000; ++n) {
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), order[n - 1]);
        cursor.Navigation().StepKey(1);
    }
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), order.back());
    EXPECT_FALSE(cursor.AtEnd());
    cursor.Navigation().StepKey(5);
    EXPECT_TRUE(cursor.AtEnd());
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), order.back());
    cursor.Navigation().StepKey(-3);
    EXPECT_EQ(cursor.Navigation().GetRecordNumber(), 9997);
    EXPECT_FALSE(cursor.AtEnd());
}

TEST_F(KeySearchTest, NearestSeeksAndPositionsByNumber) {
    TDataCursor& cursor = MakeTable({{10, "a"}, {20, "a"}, {30, "a"}});
    const struct {
        const char* what;
        int32_t aisle;
        bool found;
        int32_t record;  // the record the cursor stands on
        bool atEnd;
    } cases[] = {
        {"below all", 5, false, 1, false},
        {"between", 15, false, 2, false},
        {"equal", 20, true, 2, false},
        {"above all", 35, false, 3, true},
        {"equal to the last", 30, true, 3, false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> key = KeyOf(cursor, c.aisle, "a");
        EXPECT_EQ(cursor.Navigation().SeekKey(key.data(), true, false), c.found) << c.what;
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), c.record) << c.what;
        EXPECT_EQ(cursor.AtEnd(), c.atEnd) << c.what;
        EXPECT_FALSE(cursor.AtBeginning()) << c.what;
    }
    // An exact seek that misses leaves the cursor where it was.
    const std::vector<uint8_t> missing = KeyOf(cursor, 25, "a");
    EXPECT_FALSE(cursor.Navigation().SeekKey(missing.data(), false, false));
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 3);

    const struct {
        int32_t number;
        int32_t record;
        bool atBeginning, atEnd;
    } positions[] = {{-4, 1, true, false}, {0, 1, true, false},  {1, 1, false, false},
                     {2, 2, false, false}, {3, 3, false, false}, {4, 3, false, true}};
    for (const auto& p : positions) {
        cursor.Navigation().GotoRecordPosition(p.number);
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), p.record) << p.number;
        EXPECT_EQ(cursor.AtBeginning(), p.atBeginning) << p.number;
        EXPECT_EQ(cursor.AtEnd(), p.atEnd) << p.number;
    }
}

TEST_F(KeySearchTest, AnEmptyIndexEmptiesTheCursor) {
    TDataCursor& cursor = MakeTable({});
    const std::vector<uint8_t> key = KeyOf(cursor, 1, "a");
    EXPECT_FALSE(cursor.Navigation().SeekKey(key.data(), true, false));
    EXPECT_TRUE(cursor.AtBeginning() && cursor.AtEnd());
    EXPECT_EQ(cursor.Navigation().GetRecordNumber(), 0);
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 0);
    EXPECT_FALSE(cursor.Navigation().SeekFirstKey());
    // No entry under the cursor: its key reads as zeros.
    const uint8_t* none = cursor.Navigation().GetCurrentKey();
    EXPECT_TRUE(std::all_of(none, none + cursor.GetKeyLength(), [](uint8_t b) { return b == 0; }));
}

TEST_F(KeySearchTest, FindingARecordByItsKeyFieldsLandsOnTheFirstWithThem) {
    TDataCursor& cursor = MakeTable({{5, "x"}, {5, "x"}, {4, "y"}, {5, "x"}, {5, "x"}}, false);
    std::vector<uint8_t> wanted = cursor.CreateRecordBuffer();
    std::vector<uint8_t> found = cursor.CreateRecordBuffer();
    const int32_t aisle = 5;
    cursor.Fields().PutTableField(1, wanted.data(), false, &aisle);
    cursor.Fields().PutTableField(2, wanted.data(), false, "x");
    TDataCursor::SetRecordBufferID(wanted.data(), 4);  // another record's RecordID: the fields decide
    ASSERT_TRUE(cursor.Navigation().FindRecordByKey(wanted.data(), found.data()));
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 1);
    EXPECT_EQ(TDataCursor::GetRecordBufferID(found.data()), 1u);
    const int32_t other = 6;
    cursor.Fields().PutTableField(1, wanted.data(), false, &other);
    EXPECT_FALSE(cursor.Navigation().FindRecordByKey(wanted.data(), found.data()));
}

TEST_F(KeySearchTest, PartialSeeksFindTheFirstKeyWithTheLeadingField) {
    TDataCursor& cursor = MakeTable({{2, "c"}, {1, "b"}, {2, "a"}, {3, "a"}, {2, "b"}}, false);
    const struct {
        int32_t aisle;
        bool found;
        std::string item;  // of the record the cursor then stands on
    } cases[] = {{2, true, "a"}, {1, true, "b"}, {0, false, "b"}, {4, false, "a"}};
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    for (const auto& c : cases) {
        cursor.Fields().PutTableField(1, record.data(), false, &c.aisle);
        cursor.Fields().PutTableField(2, record.data(), false, "zzz");
        EXPECT_EQ(cursor.Navigation().SeekRecordKey(record.data(), 1), c.found) << c.aisle;
        char item[21] = {};
        bool isNull = false;
        cursor.Fields().GetField(2, cursor.CurrentRecord(), isNull, item);
        EXPECT_EQ(item, c.item) << c.aisle;
        // The record loaded is the one whose key the cursor stands on.
        EXPECT_TRUE(
            cursor.CurrentRecordMatchesKey(cursor.Navigation().GetCurrentKey(), cursor.GetKeyLength()));
    }
    // Past every leading value the cursor stands on the last record.
    EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), 4);
}

TEST_F(KeySearchTest, StepsWithinALeafSeeTheKeysAddedToItMeanwhile) {
    // Four keys on one leaf. The cursor keeps a copy of the leaf it stands in, which a step within the
    // same leaf need not take again: unless the leaf changed meanwhile. Each round adds a key right
    // after the current one, or (the cursor emptied first) seeks again, and the key the cursor then
    // reports (its bookmark) is that of the record it stands on.
    TDataCursor& cursor = MakeTable({{10, "a"}, {20, "a"}, {30, "a"}, {40, "a"}});
    ASSERT_TRUE(cursor.Navigation().SeekFirstKey());
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    const struct {
        int32_t added;  // 0: none
        bool emptied;
        int32_t step;
        int32_t aisle;  // of the record then stood on
    } rounds[] = {{15, false, 1, 15}, {0, false, 1, 20}, {25, false, 1, 25}, {27, false, 1, 27},
                  {0, false, -1, 25}, {0, true, 0, 10},  {12, false, 1, 12}, {0, false, 1, 15},
                  {0, false, 3, 27}};
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.aisle);
        if (r.added != 0) {
            cursor.Fields().PutTableField(1, record.data(), false, &r.added);
            cursor.Fields().PutTableField(2, record.data(), false, "a");
            AppendRecord(cursor, record.data());
            cursor.BuildKey(record.data(), key.data());
            cursor.Tree().InsertKey(key.data(), static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()));
            cursor.Navigation().ComputeRangeBounds();
        }
        if (r.emptied) {
            cursor.Navigation().SetEmpty();
            ASSERT_TRUE(cursor.Navigation().SeekFirstKey());
        }
        if (r.step != 0) cursor.Navigation().StepKey(r.step);
        const std::vector<uint8_t> expected = KeyOf(cursor, r.aisle, "a");
        EXPECT_EQ(
            cursor.CompareKeys(cursor.Navigation().GetCurrentKey(), expected.data(), cursor.GetKeyLength()), 0);
        std::vector<uint8_t> bookmark(cursor.GetKeyLength(), 0);
        cursor.Navigation().GetBookmark(bookmark.data());
        EXPECT_EQ(cursor.CompareKeys(bookmark.data(), expected.data(), cursor.GetKeyLength()), 0);
        TRecord* stored = nullptr;
        ASSERT_TRUE(cursor.Slots().ReadRecord(cursor.GetCurrentPhysicalRecord(), false, false, stored, 0));
        int32_t aisle = 0;
        bool isNull = false;
        cursor.Fields().GetField(1, stored->Data(), isNull, &aisle);
        cursor.Slots().ReleaseRecord(stored);
        EXPECT_EQ(aisle, r.aisle);
    }
}

TEST_F(KeySearchTest, ForwardStepsMeetTheKeysChangedAheadOfThem) {
    // An exclusive table, whose steps within a leaf may go by the cursor's own copy of it. Between
    // the steps of a walk over several leaves the key right after the current one is replaced by a
    // smaller one, or removed, or nothing happens (runs of plain steps within the leaf and over the
    // leaf ends). The changes leave every leaf where it is (no split; too few removals to merge):
    // every step lands on the key that follows in the index as it is then, with its record and rank.
    std::vector<std::pair<int32_t, std::string>> rows;
    for (int32_t aisle = 10; aisle <= 1500; aisle += 10) rows.push_back({aisle, "a"});
    TDataCursor& cursor = MakeTable(rows);
    std::vector<int32_t> model;    // the aisles in the index, in order
    std::vector<int32_t> records;  // and the records of their keys
    for (size_t i = 0; i < rows.size(); ++i) {
        model.push_back(rows[i].first);
        records.push_back(static_cast<int32_t>(i + 1));
    }
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    const uint32_t seed = testing_support::TestSeed();
    std::mt19937 random(seed);
    const struct {
        const char* name;
        bool replace;    // else remove
        uint32_t oneIn;  // changes on about one step in this many
    } patterns[] = {{"replace", true, 2}, {"remove", false, 5}, {"replace again", true, 3}};
    for (const auto& pattern : patterns) {
        ASSERT_TRUE(cursor.Navigation().SeekFirstKey());
        size_t at = 0;
        while (at + 1 < model.size()) {
            SCOPED_TRACE(std::string(pattern.name) + ", seed " + std::to_string(seed) + ", at " +
                         std::to_string(model[at]));
            if (random() % pattern.oneIn == 0 && at + 2 < model.size()) {
                cursor.Tree().DeleteKey(KeyOf(cursor, model[at + 1], "a").data());
                model.erase(model.begin() + static_cast<ptrdiff_t>(at + 1));
                records.erase(records.begin() + static_cast<ptrdiff_t>(at + 1));
                if (pattern.replace && model[at + 1] - model[at] > 1) {
                    const int32_t aisle = model[at] + 1;
                    cursor.Fields().PutTableField(1, record.data(), false, &aisle);
                    cursor.Fields().PutTableField(2, record.data(), false, "a");
                    AppendRecord(cursor, record.data());
                    const auto number = static_cast<int32_t>(cursor.Table()->GetAllocatedRecords());
                    cursor.Tree().InsertKey(KeyOf(cursor, aisle, "a").data(), number);
                    model.insert(model.begin() + static_cast<ptrdiff_t>(at + 1), aisle);
                    records.insert(records.begin() + static_cast<ptrdiff_t>(at + 1), number);
                }
                cursor.Navigation().ComputeRangeBounds();
            }
            cursor.Navigation().StepKey(1);
            ++at;
            ASSERT_FALSE(cursor.AtEnd());
            const std::vector<uint8_t> expected = KeyOf(cursor, model[at], "a");
            ASSERT_EQ(cursor.CompareKeys(cursor.Navigation().GetCurrentKey(), expected.data(),
                                         cursor.GetKeyLength()),
                      0);
            ASSERT_EQ(cursor.GetCurrentPhysicalRecord(), records[at]);
            ASSERT_EQ(cursor.Navigation().GetRecordNumber(), static_cast<int32_t>(at + 1));
        }
        // Past the last key the walk stays on it, at the end.
        cursor.Navigation().StepKey(1);
        EXPECT_TRUE(cursor.AtEnd());
        EXPECT_EQ(cursor.GetCurrentPhysicalRecord(), records.back());
    }
}

TEST_F(KeySearchTest, SeeksWhileAnotherProcessChangesTheIndexSeeOneStateOfTheTree) {
    // The index holds the even values 0..39998 for good, key v pointing to
    // record v / 2 mod 200 + 1; the helper inserts and deletes odd values
    // spread over the whole range (key v pointing to record v mod 200 + 1)
    // between the reader's seeks, splitting and merging pages everywhere. The
    // tree is far larger than the reader's cache: each seek meets pages that
    // changed since it last read them, next to cached ones that did not.
    constexpr int32_t kStable = 20000;
    {
        TCreateTableParams params;
        params.IndexPageSize = 1024;
        params.Fields = {FieldDef(1, "Aisle", kFieldTypeInteger), FieldDef(2, "Item", kFieldTypeString, 20)};
        params.Indexes[1] = IndexDef("ByAisle", {1});
        params.SecondaryIndexCount = 1;
        CreateTable("Shared", params);
        TDataCursor& writer = OpenCursor("Shared", true);
        writer.SelectIndexNumber(1);
        std::vector<uint8_t> record = writer.CreateRecordBuffer();
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        for (int32_t i = 0; i < 200; ++i) AppendRecord(writer, record.data());
        for (int32_t i = 0; i < kStable; ++i) {
            const int32_t aisle = 2 * i;
            writer.Fields().PutTableField(1, record.data(), false, &aisle);
            writer.BuildKey(record.data(), key.data());
            writer.Tree().InsertKey(key.data(), i % 200 + 1);
        }
        writer.CloseCursor(false);
    }
    for (const bool strict : {false, true}) {
        Session().SetStrictChangeDetection(strict);
        TDataCursor& reader = OpenCursor("Shared");
        reader.SelectIndexNumber(1);
        reader.Navigation().ComputeRangeBounds();
        TChildProcess child(CURSOR_HELPER);
        ASSERT_EQ(child.Ask("open " + Folder().Path()), "ok");

        std::mt19937 random(testing_support::TestSeed());
        std::vector<uint8_t> record = reader.CreateRecordBuffer();
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        int oddSeen = 0;
        // The odd values in the index before and after the helper's last pass.
        std::vector<int32_t> before, after;
        for (int round = 0; round < 12; ++round) {
            // Odd values in a stride that moves every round, inserted on
            // even rounds and deleted again on odd ones.
            const int32_t first = 1 + 2 * (round / 2 % 20);
            ASSERT_EQ(child.Ask((round % 2 == 0 ? "insert" : "delete") + std::string(" Shared ") +
                                std::to_string(first) + " 39999 40"),
                      "ok");
            before = after;
            after.clear();
            if (round % 2 == 0) {
                for (int32_t v = first; v <= 39999; v += 40) after.push_back(v);
            }
            // The record number of the value in a state of the index: the
            // even values below it, the odd ones below it, and 1.
            const auto positionIn = [](const std::vector<int32_t>& odd, int32_t value) {
                const auto below = std::lower_bound(odd.begin(), odd.end(), value) - odd.begin();
                return static_cast<int32_t>((value + 1) / 2 + below + 1);
            };
            const auto holds = [](const std::vector<int32_t>& odd, int32_t value) {
                return value % 2 == 0 || std::binary_search(odd.begin(), odd.end(), value);
            };
            for (int seek = 0; seek < 300; ++seek) {
                const int32_t wanted = static_cast<int32_t>(random() % (2 * kStable));
                reader.Fields().PutTableField(1, record.data(), false, &wanted);
                reader.BuildKey(record.data(), key.data());
                // Strict change detection holds the read lock for the operation;
                // the light one takes it on the first page it must read.
                if (strict) reader.Table()->ReadLockTable();
                const bool found = reader.Navigation().SeekKey(key.data(), true, false);
                const uint8_t* current = reader.Navigation().GetCurrentKey();
                const int32_t value = DecodeIntegerKey(current + 1);
                const int32_t link = reader.GetCurrentPhysicalRecord();
                const int32_t number = reader.Navigation().GetRecordNumber();
                const bool pastTheLast = reader.AtEnd();
                reader.ChangeDetection().EndOperation();
                if (wanted % 2 == 0) {
                    ASSERT_TRUE(found) << wanted;
                }
                ASSERT_EQ(current[0], 1);
                ASSERT_EQ(link, value % 2 == 0 ? value / 2 % 200 + 1 : value % 200 + 1) << value;
                // The first key at or after the one sought: never past the next
                // even value, which is always there; past the last only beyond it.
                if (pastTheLast) {
                    ASSERT_GT(wanted, 2 * kStable - 2);
                } else {
                    ASSERT_GE(value, wanted);
                    ASSERT_LE(value, wanted + wanted % 2);
                }
                // The key and its record number belong to one state of the
                // index: the one after the helper's pass, or, in the light mode,
                // the one before it while the reader's cache still holds its
                // pages whole. Pages of two states mixed in one descent would
                // give a record number of neither.
                const bool now = holds(after, value) && number == positionIn(after, value);
                const bool earlier = holds(before, value) && number == positionIn(before, value);
                ASSERT_TRUE(now || (!strict && earlier)) << value << " at " << number;
                if (value % 2 != 0) ++oddSeen;
            }
        }
        EXPECT_GT(oddSeen, 0) << (strict ? "strict" : "light");
        reader.CloseCursor(false);
    }
}

}  // namespace
}  // namespace korvel
