// The bottom-up build of an index from keys in its order, beside the same keys inserted one by one
// into a twin index of the same table: for a table of cases (no key, one key, a leaf exactly full and
// one key either side of it, many levels, equal values ordered by their RecordIDs, descending order,
// every key kind and compression mode) the leaf walk must be the same, and the built tree sound (the
// tree check with its count, the page types, the levels chained, every inner page but the root at
// least half full); inserts and deletes afterwards keep both trees equal. And the refusals: an index
// that is not empty, a key below the one before, an equal key in a unique index.

#include "engine/cursor/btree/index_bulk_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_locales.h"

// Its own namespace: the tests of one folder are compiled together.
namespace korvel::bulk_load_test {
namespace {

using testing_support::AppendRecord;
using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::TCursorFixture;

constexpr int32_t kPageSize = 1024;
constexpr int32_t kRecordSlots = 64;
// Two indexes of one definition: the first is built from the bottom up, the second by inserts.
constexpr int32_t kBuilt = 1;
constexpr int32_t kInserted = 2;

enum class TKeyKind { Integer, Text, WideText, LongText };

struct TLoadCase {
    const char* name;
    TKeyKind kind;
    uint8_t compression;
    bool unique;
    bool descending;
    // Keys to load; a negative count is that many keys fewer or more than one full leaf of integers
    // holds (-1000 + d: d keys past a full leaf).
    int count;
    // Distinct values drawn (0: as many as keys); fewer make equal values that only the RecordID
    // suffix of a non-unique index orders.
    int values = 0;
};

struct TLeafEntry {
    std::vector<uint8_t> key;
    int32_t link = 0;
    bool operator==(const TLeafEntry&) const = default;
};

TPage* ReadPage(TDataCursor& cursor, int32_t number) {
    TPage* page = nullptr;
    if (!cursor.Pages().ReadIndexPage(number, page)) throw std::runtime_error("read must be repeated");
    return page;
}

// The active index's leaf entries from its leftmost leaf along the next links.
std::vector<TLeafEntry> LeafWalk(TDataCursor& cursor) {
    std::vector<TLeafEntry> entries;
    int32_t number = cursor.Pages().GetRootPage();
    if (number == 0) return entries;
    for (;;) {
        TPinnedPage page(cursor, ReadPage(cursor, number));
        if (page->IsLeaf()) break;
        number = page->GetEntryPointer(1);
    }
    while (number != 0) {
        TPinnedPage page(cursor, ReadPage(cursor, number));
        for (uint32_t n = 1; n <= page->GetKeyCount(); ++n) {
            entries.push_back(
                {std::vector<uint8_t>(page->GetEntryKey(n), page->GetEntryKey(n) + page->KeyLength()),
                 page->GetEntryPointer(n)});
        }
        number = page->GetNextPage();
    }
    return entries;
}

// The active index's tree: its own check with the count, the root's type and the others' by level,
// each level chained in the order its parents lead to it, and every inner page but the root holding
// at least half of a page. Answers the number of levels.
size_t ExpectSoundTree(TDataCursor& cursor, int64_t count) {
    const int32_t root = cursor.Pages().GetRootPage();
    if (count == 0) {
        EXPECT_EQ(root, 0);
        return 0;
    }
    EXPECT_NE(root, 0);
    if (root == 0) return 0;
    EXPECT_TRUE(cursor.Tree().VerifySubtree(root, nullptr, count));
    std::vector<int32_t> level{root};
    size_t depth = 0;
    while (!level.empty()) {
        ++depth;
        std::vector<int32_t> below;
        for (size_t i = 0; i < level.size(); ++i) {
            TPinnedPage page(cursor, ReadPage(cursor, level[i]));
            const bool isRoot = depth == 1;
            if (page->IsLeaf()) {
                EXPECT_EQ(page->GetPageType(), isRoot ? kPageRootLeaf : kPageLeaf) << "level " << depth;
            } else {
                EXPECT_EQ(page->GetPageType(), isRoot ? kPageRootInner : kPageInner) << "level " << depth;
                if (!isRoot) {
                    EXPECT_GE(page->GetKeyCount(), page->GetEntryCapacity() / 2) << "level " << depth;
                }
                for (uint32_t n = 1; n <= page->GetKeyCount(); ++n) below.push_back(page->GetEntryPointer(n));
            }
            EXPECT_EQ(page->GetPriorPage(), i == 0 ? 0 : level[i - 1]) << "level " << depth;
            EXPECT_EQ(page->GetNextPage(), i + 1 == level.size() ? 0 : level[i + 1]) << "level " << depth;
        }
        level = std::move(below);
    }
    return depth;
}

// The tree check with its count after changes, which may leave inner pages below half of a page.
void ExpectSoundTreeChecked(TDataCursor& cursor, int64_t count) {
    const int32_t root = cursor.Pages().GetRootPage();
    if (count == 0) {
        EXPECT_EQ(root, 0);
    } else {
        EXPECT_TRUE(cursor.Tree().VerifySubtree(root, nullptr, count));
    }
}

class IndexBulkLoadTest : public TCursorFixture {
protected:
    // Qty integer, Item string(40), Label wide string(30), Note string(335) on 1024-byte pages, and
    // the two indexes over the field of the kind.
    TDataCursor& MakeTable(const std::string& name, const TLoadCase& c) {
        TCreateTableParams params;
        params.LocaleId = testing_support::kEnglishUs;
        params.IndexPageSize = kPageSize;
        params.Fields = {FieldDef(1, "Qty", kFieldTypeInteger), FieldDef(2, "Item", kFieldTypeString, 40),
                         FieldDef(3, "Label", kFieldTypeString, 30, kSubtypeWideChar),
                         FieldDef(4, "Note", kFieldTypeString, 335)};
        const int16_t field = static_cast<int16_t>(static_cast<int>(c.kind) + 1);
        for (int32_t index : {kBuilt, kInserted}) {
            params.Indexes[index] = IndexDef(index == kBuilt ? "Built" : "Inserted", {field}, c.unique);
            params.Indexes[index].SetCompression(c.compression);
            params.Indexes[index].SetFieldDescending(1, c.descending);
            params.Indexes[index].SetDescending(c.descending);
        }
        params.SecondaryIndexCount = 2;
        CreateTable(name, params);
        TDataCursor& cursor = OpenCursor(name, true);
        const std::vector<uint8_t> blank = cursor.CreateRecordBuffer();
        for (int32_t i = 0; i < kRecordSlots; ++i) AppendRecord(cursor, blank.data());
        cursor.SelectIndexNumber(kBuilt);
        return cursor;
    }

    // The key of the value numbered `value` of the kind, with the RecordID (the suffix of a
    // non-unique index). Text values share prefixes and differ in case and accents.
    std::vector<uint8_t> KeyOf(TDataCursor& cursor, TKeyKind kind, int value, uint32_t id) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        static const char* const kPrefixes[] = {"apple ", "Apple", "\xE9tude", "etude", "zebra"};
        const std::string text = std::string(kPrefixes[value % 5]) + std::to_string(value * 7919 % 100003);
        if (kind == TKeyKind::Integer) {
            uint8_t bytes[4];
            PutI32(bytes, value * 37 % 10007 - 5000);
            cursor.Fields().PutTableField(1, record.data(), false, bytes);
        } else if (kind == TKeyKind::WideText) {
            std::vector<uint8_t> units(2 * (text.size() + 2), 0);
            for (size_t i = 0; i < text.size(); ++i)
                PutU16(units.data() + 2 * i, static_cast<uint8_t>(text[i]));
            PutU16(units.data() + 2 * text.size(), value % 3 == 0 ? 0x4E2D : 0x03A9);
            cursor.Fields().PutTableField(3, record.data(), false, units.data());
        } else {
            const std::string padded = kind == TKeyKind::LongText ? text + std::string(300, 'x') : text;
            cursor.Fields().PutTableField(kind == TKeyKind::Text ? 2 : 4, record.data(), false,
                                          padded.c_str());
        }
        TDataCursor::SetRecordBufferID(record.data(), id);
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        cursor.BuildKey(record.data(), key.data());
        key.resize(cursor.GetKeyLength());
        return key;
    }

    // The keys of the case in index order, each with its link; equal keys of a unique index once.
    std::vector<TLeafEntry> SortedKeys(TDataCursor& cursor, const TLoadCase& c, int count) {
        std::vector<TLeafEntry> keys;
        const int values = c.values > 0 ? c.values : count;
        for (int i = 0; i < count; ++i) {
            const uint32_t id = static_cast<uint32_t>(i) + 1;
            keys.push_back(
                {KeyOf(cursor, c.kind, i % values, id), static_cast<int32_t>(id % kRecordSlots) + 1});
        }
        const uint32_t length = cursor.GetKeyLength();
        const auto less = [&](const TLeafEntry& a, const TLeafEntry& b) {
            return cursor.CompareKeys(a.key.data(), b.key.data(), length) < 0;
        };
        std::stable_sort(keys.begin(), keys.end(), less);
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [&](const TLeafEntry& a, const TLeafEntry& b) { return !less(a, b); }),
                   keys.end());
        return keys;
    }
};

// The keys one leaf of the integer index holds without compression.
int FullLeafOfIntegers(TDataCursor& cursor) {
    return static_cast<int>((kPageSize - kPageHeaderSize) / (cursor.GetKeyLength() + 4));
}

TEST_F(IndexBulkLoadTest, ABuiltIndexIsTheInsertedOneAndTakesLaterChanges) {
    const TLoadCase cases[] = {
        {"no key", TKeyKind::Integer, 0, true, false, 0},
        {"one key", TKeyKind::Text, 3, true, false, 1},
        {"one leaf full", TKeyKind::Integer, 0, true, false, -1000},
        {"one key short of a full leaf", TKeyKind::Integer, 0, true, false, -1001},
        {"one key past a full leaf", TKeyKind::Integer, 0, true, false, -999},
        {"many levels", TKeyKind::LongText, 0, true, false, 300},
        {"many levels, compressed", TKeyKind::Text, 3, true, false, 2500},
        {"equal values ordered by RecordID", TKeyKind::Integer, 0, false, false, 800, 7},
        {"equal texts ordered by RecordID, compressed", TKeyKind::Text, 3, false, false, 800, 11},
        {"descending", TKeyKind::Text, 1, true, true, 800},
        {"descending with equal values", TKeyKind::Integer, 2, false, true, 800, 13},
        {"wide text", TKeyKind::WideText, 3, false, false, 800},
        {"wide text, trailing bytes", TKeyKind::WideText, 2, true, false, 800},
        {"long text, compressed", TKeyKind::LongText, 3, false, false, 300},
        {"integer, leading bytes", TKeyKind::Integer, 1, true, false, 1200},
    };
    int table = 0;
    for (const TLoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDataCursor& cursor = MakeTable("Load" + std::to_string(++table), c);
        int count = c.count;
        if (count < 0) count = FullLeafOfIntegers(cursor) + count + 1000;
        const std::vector<TLeafEntry> keys = SortedKeys(cursor, c, count);

        TIndexBulkLoad load(cursor.Tree());
        for (const TLeafEntry& entry : keys) load.Add(entry.key.data(), entry.link);
        load.Finish();
        EXPECT_EQ(load.Count(), static_cast<int64_t>(keys.size()));
        const size_t depth = ExpectSoundTree(cursor, static_cast<int64_t>(keys.size()));
        if (std::string(c.name) == "one leaf full") {
            EXPECT_EQ(depth, 1u);
        }
        if (std::string(c.name) == "one key past a full leaf") {
            EXPECT_EQ(depth, 2u);
        }
        if (std::string(c.name).rfind("many levels", 0) == 0) {
            EXPECT_GE(depth, 3u);
        }

        cursor.SelectIndexNumber(kInserted);
        for (const TLeafEntry& entry : keys) cursor.Tree().InsertKey(entry.key.data(), entry.link);
        const std::vector<TLeafEntry> inserted = LeafWalk(cursor);
        cursor.SelectIndexNumber(kBuilt);
        ASSERT_EQ(LeafWalk(cursor), inserted);
        for (const TLeafEntry& entry : keys)
            ASSERT_TRUE(cursor.Tree().KeyExistsForRecord(entry.key.data(), entry.link));

        // Later changes to both: new keys (every third one of the same value, which a unique index
        // takes once), then deletes of half of the keys.
        std::mt19937 random(static_cast<uint32_t>(table));
        std::vector<TLeafEntry> present = keys;
        for (int i = 0; i < 200; ++i) {
            const TLeafEntry entry{KeyOf(cursor, c.kind, i % 3 == 0 ? 0 : static_cast<int>(random() % 20000),
                                         static_cast<uint32_t>(100000 + i)),
                                   static_cast<int32_t>(i % kRecordSlots) + 1};
            cursor.SelectIndexNumber(kBuilt);
            if (cursor.Tree().KeyExists(entry.key.data())) continue;
            for (int32_t index : {kBuilt, kInserted}) {
                cursor.SelectIndexNumber(index);
                cursor.Tree().InsertKey(entry.key.data(), entry.link);
            }
            present.push_back(entry);
        }
        std::shuffle(present.begin(), present.end(), random);
        const size_t kept = present.size() / 2;
        for (size_t i = kept; i < present.size(); ++i) {
            for (int32_t index : {kBuilt, kInserted}) {
                cursor.SelectIndexNumber(index);
                cursor.Tree().RemoveKey(present[i].key.data());
            }
        }
        cursor.SelectIndexNumber(kInserted);
        const std::vector<TLeafEntry> changed = LeafWalk(cursor);
        cursor.SelectIndexNumber(kBuilt);
        EXPECT_EQ(LeafWalk(cursor), changed);
        ExpectSoundTreeChecked(cursor, static_cast<int64_t>(kept));
    }
}

// Keys given a run at a time build the index that keys given one by one build, over leaves the runs
// end inside and across; a run that meets a key out of order keeps the keys before it.
TEST_F(IndexBulkLoadTest, KeysGivenInRunsBuildTheIndexOfKeysGivenOneByOne) {
    const TLoadCase c{"runs", TKeyKind::Text, 3, false, false, 700, 90};
    int table = 0;
    for (const size_t runKeys : {size_t{2}, size_t{13}, size_t{700}}) {
        SCOPED_TRACE(std::to_string(runKeys) + " keys a run");
        TDataCursor& cursor = MakeTable("Runs" + std::to_string(++table), c);
        const std::vector<TLeafEntry> keys = SortedKeys(cursor, c, c.count);
        // The second index of the table is loaded key by key.
        cursor.SelectIndexNumber(kInserted);
        TIndexBulkLoad single(cursor.Tree());
        for (const TLeafEntry& entry : keys) single.Add(entry.key.data(), entry.link);
        single.Finish();
        const std::vector<TLeafEntry> oneByOne = LeafWalk(cursor);

        cursor.SelectIndexNumber(kBuilt);
        TIndexBulkLoad load(cursor.Tree());
        for (size_t first = 0; first < keys.size(); first += runKeys) {
            const size_t count = std::min(runKeys, keys.size() - first);
            std::vector<const uint8_t*> run;
            std::vector<int32_t> links;
            for (size_t i = first; i < first + count; ++i) {
                run.push_back(keys[i].key.data());
                links.push_back(keys[i].link);
            }
            load.Add(run.data(), links.data(), count);
        }
        load.Finish();
        EXPECT_EQ(load.Count(), static_cast<int64_t>(keys.size()));
        ExpectSoundTree(cursor, static_cast<int64_t>(keys.size()));
        EXPECT_EQ(LeafWalk(cursor), oneByOne);
    }

    TDataCursor& cursor = MakeTable("RunRefused", c);
    const std::vector<TLeafEntry> keys = SortedKeys(cursor, c, 40);
    const uint8_t* run[] = {keys[0].key.data(), keys[1].key.data(), keys[3].key.data(), keys[2].key.data()};
    const int32_t links[] = {keys[0].link, keys[1].link, keys[3].link, keys[2].link};
    TIndexBulkLoad load(cursor.Tree());
    EXPECT_EQ(CodeOf([&] { load.Add(run, links, 4); }), kErrIndexBuffersCorrupt);
    EXPECT_EQ(load.Count(), 3);
    load.Finish();
    EXPECT_EQ(LeafWalk(cursor), (std::vector<TLeafEntry>{keys[0], keys[1], keys[3]}));
}

TEST_F(IndexBulkLoadTest, KeysOutOfOrderAndIndexesNotEmptyAreRefused) {
    TDataCursor& cursor = MakeTable("Refusals", {"", TKeyKind::Integer, 0, true, false, 0});
    const std::vector<uint8_t> low = KeyOf(cursor, TKeyKind::Integer, 1, 1);
    const std::vector<uint8_t> high = KeyOf(cursor, TKeyKind::Integer, 2, 2);
    ASSERT_LT(cursor.CompareKeys(low.data(), high.data(), cursor.GetKeyLength()), 0);
    {
        TIndexBulkLoad load(cursor.Tree());
        load.Add(high.data(), 1);
        EXPECT_EQ(CodeOf([&] { load.Add(low.data(), 2); }), kErrIndexBuffersCorrupt);
        EXPECT_EQ(CodeOf([&] { load.Add(high.data(), 2); }), kErrDuplicateKey);
        load.Finish();
        EXPECT_EQ(CodeOf([&] { load.Add(high.data(), 2); }), kErrIndexBuffersCorrupt);
    }
    EXPECT_EQ(LeafWalk(cursor), (std::vector<TLeafEntry>{{high, 1}}));
    EXPECT_EQ(CodeOf([&] { TIndexBulkLoad again(cursor.Tree()); }), kErrIndexBuffersCorrupt);
}

}  // namespace
}  // namespace korvel::bulk_load_test
