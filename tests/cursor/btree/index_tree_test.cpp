// The B-trees of indexes through a cursor: random inserts, deletes and
// updates against a sorted model on small pages (deep trees) in every key
// compression mode, unique and not, ascending and descending, over integer,
// locale string, wide-character string and page-filling keys; keys in
// index order; deleting every key; new smallest keys in a three-level tree;
// a removal that makes a compressed leaf overfull; and the refusals, among
// them the unique insert that finds the equal key in its own descent.
//
// The model test runs KORVEL_BTREE_OPERATIONS operations per case (at least
// the default below) from the seed of KORVEL_TEST_SEED.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_locales.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::AppendRecord;
using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::MessageOf;
using testing_support::TCursorFixture;

using testing_support::kEnglishUs;
constexpr int32_t kPageSize = 1024;
// Record slots the keys point to; links cycle through them.
constexpr int32_t kRecordSlots = 64;
constexpr int32_t kIndex = 1;
constexpr int kDefaultOperations = 5000;
constexpr int kCheckEvery = 1000;

// Long text keys are the longest a 1024-byte page allows (337 bytes): inner
// pages then hold two entries, leaves two (uncompressed) or a few more.
enum class TKeyKind { Integer, Text, WideText, LongText };

struct TTreeCase {
    TKeyKind kind;
    uint8_t compression;
    bool unique;
    bool descending;
};

std::string CaseName(const TTreeCase& c) {
    const char* kinds[] = {"Integer", "Text", "Wide", "Long"};
    return std::string(kinds[static_cast<int>(c.kind)]) + "Mode" + std::to_string(c.compression) +
           (c.unique ? "Unique" : "Duplicates") + (c.descending ? "Down" : "Up");
}

// One key of the model: its bytes and the record number it points to.
struct TEntry {
    std::vector<uint8_t> key;
    int32_t link = 0;
};

// ---- Reading the tree back through the cursor's page access ----------------------

TPage* ReadPage(TDataCursor& cursor, int32_t number) {
    TPage* page = nullptr;
    if (!cursor.Pages().ReadIndexPage(number, page)) throw std::runtime_error("read must be repeated");
    return page;
}

// The pages of every level, top first, each level in key order as the
// entries of the level above lead to them.
std::vector<std::vector<int32_t>> PagesByLevel(TDataCursor& cursor) {
    std::vector<std::vector<int32_t>> levels;
    if (cursor.Pages().GetRootPage() == 0) return levels;
    levels.push_back({cursor.Pages().GetRootPage()});
    for (;;) {
        std::vector<int32_t> below;
        for (int32_t number : levels.back()) {
            TPinnedPage page(cursor, ReadPage(cursor, number));
            if (page->IsLeaf()) return levels;
            for (uint32_t n = 1; n <= page->GetKeyCount(); ++n) below.push_back(page->GetEntryPointer(n));
        }
        levels.push_back(below);
    }
}

// The pages of one level are chained through their prior and next links in key order.
void ExpectLevelsChained(TDataCursor& cursor, const std::vector<std::vector<int32_t>>& levels) {
    for (size_t level = 0; level < levels.size(); ++level) {
        const std::vector<int32_t>& pages = levels[level];
        for (size_t i = 0; i < pages.size(); ++i) {
            TPinnedPage page(cursor, ReadPage(cursor, pages[i]));
            EXPECT_EQ(page->GetPriorPage(), i == 0 ? 0 : pages[i - 1]) << "level " << level + 1;
            EXPECT_EQ(page->GetNextPage(), i + 1 == pages.size() ? 0 : pages[i + 1]) << "level " << level + 1;
        }
    }
}

// The keys of the leaves from the leftmost leaf along the next links.
std::vector<TEntry> LeafWalk(TDataCursor& cursor) {
    std::vector<TEntry> entries;
    int32_t number = cursor.Pages().GetRootPage();
    if (number == 0) return entries;
    for (;;) {
        TPinnedPage page(cursor, ReadPage(cursor, number));
        if (page->IsLeaf()) break;
        number = page->GetEntryPointer(1);
    }
    const uint32_t length = cursor.GetKeyLength();
    while (number != 0) {
        TPinnedPage page(cursor, ReadPage(cursor, number));
        for (uint32_t n = 1; n <= page->GetKeyCount(); ++n) {
            entries.push_back({std::vector<uint8_t>(page->GetEntryKey(n), page->GetEntryKey(n) + length),
                               page->GetEntryPointer(n)});
        }
        number = page->GetNextPage();
    }
    return entries;
}

// The position of a key in the whole index (1 for the first), from the
// subtree counts met on one descent.
int64_t RankOf(TDataCursor& cursor, const std::vector<uint8_t>& key) {
    int64_t before = 0;
    int32_t number = cursor.Pages().GetRootPage();
    for (;;) {
        TPinnedPage page(cursor, ReadPage(cursor, number));
        uint32_t position = 0;
        while (position < page->GetKeyCount() &&
               cursor.CompareKeys(page->GetEntryKey(position + 1), key.data(), cursor.GetKeyLength()) <= 0) {
            ++position;
        }
        if (page->IsLeaf()) return before + position;
        position = std::max(position, 1u);
        before += page->GetKeyCountBefore(position);
        number = page->GetEntryPointer(position);
    }
}

// Pages on the free-page chain, from the index file's header.
std::vector<int32_t> FreeChain(TDataCursor& cursor) {
    std::vector<int32_t> chain;
    TIndexFile& file = cursor.Table()->IndexFile();
    int32_t number = file.GetFreePage();
    while (number != 0 && static_cast<uint32_t>(number) <= file.GetBufferCount() && chain.size() <= 100000) {
        chain.push_back(number);
        TPinnedPage page(cursor, ReadPage(cursor, number));
        number = page->GetNextPage();
    }
    return chain;
}

// Pages of the text index's parameter chain.
int32_t ParameterPages(TDataCursor& cursor) {
    int32_t count = 0;
    for (int32_t number = cursor.Table()->IndexFile().GetParamsPage(kTextIndexNumber); number != 0; ++count) {
        TPinnedPage page(cursor, cursor.Pages().ReadTextParamsPage(number));
        number = page->GetNextPage();
    }
    return count;
}

// ---- Tables and keys ---------------------------------------------------------------

class IndexTreeTest : public TCursorFixture {
protected:
    // Qty integer, Item string(40), Label wide string(30), Note string(335),
    // on 1024-byte pages in English (United States); index 1 over the field
    // of the kind.
    TDataCursor& MakeTable(const std::string& name, const TTreeCase& c) {
        TCreateTableParams params;
        params.LocaleId = kEnglishUs;
        params.IndexPageSize = kPageSize;
        params.Fields = {FieldDef(1, "Qty", kFieldTypeInteger), FieldDef(2, "Item", kFieldTypeString, 40),
                         FieldDef(3, "Label", kFieldTypeString, 30, kSubtypeWideChar),
                         FieldDef(4, "Note", kFieldTypeString, 335)};
        const int16_t field = static_cast<int16_t>(static_cast<int>(c.kind) + 1);
        params.Indexes[kIndex] = IndexDef("Keys", {field}, c.unique);
        params.Indexes[kIndex].SetCompression(c.compression);
        params.Indexes[kIndex].SetFieldDescending(1, c.descending);
        params.Indexes[kIndex].SetDescending(c.descending);
        params.SecondaryIndexCount = 1;
        CreateTable(name, params);
        TDataCursor& cursor = OpenCursor(name, true);
        const std::vector<uint8_t> blank = cursor.CreateRecordBuffer();
        for (int32_t i = 0; i < kRecordSlots; ++i) AppendRecord(cursor, blank.data());
        cursor.SelectIndexNumber(kIndex);
        return cursor;
    }

    // The key of a record with the value of the kind; the text kinds draw
    // from prefixes that share bytes and from letters the locale orders
    // apart from their bytes (accents, case, letters beyond the code page).
    std::vector<uint8_t> RandomKey(TDataCursor& cursor, TKeyKind kind, uint32_t id, std::mt19937& random) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        if (kind == TKeyKind::Integer) {
            uint8_t value[4];
            PutI32(value, std::uniform_int_distribution<int32_t>(-3000, 3000)(random));
            cursor.Fields().PutTableField(1, record.data(), false, value);
        } else {
            static const std::u16string prefixes[] = {u"",      u"apple ", u"Apple", u"\u00E9tude", u"etude",
                                                      u"zebra", u"Zeta",   u"a",     u"\u00C6ther"};
            static const std::u16string narrowLetters = u"abcXYZ\u00E9\u00FC- 0";
            static const std::u16string wideLetters = u"abZ\u00E9\u0101\u03A9\u4E2D ";
            const bool narrow = kind != TKeyKind::WideText;
            const std::u16string& letters = narrow ? narrowLetters : wideLetters;
            std::u16string text = prefixes[random() % std::size(prefixes)];
            const size_t room = kind == TKeyKind::Text ? 40 : (kind == TKeyKind::WideText ? 30 : 335);
            const size_t extra = std::uniform_int_distribution<size_t>(0, room - text.size())(random);
            for (size_t i = 0; i < extra; ++i) text += letters[random() % letters.size()];
            if (narrow) {
                std::string bytes;
                for (char16_t unit : text) bytes += static_cast<char>(unit);
                cursor.Fields().PutTableField(kind == TKeyKind::Text ? 2 : 4, record.data(), false,
                                              bytes.c_str());
            } else {
                std::vector<uint8_t> units(2 * (text.size() + 1), 0);
                for (size_t i = 0; i < text.size(); ++i) PutU16(units.data() + 2 * i, text[i]);
                cursor.Fields().PutTableField(3, record.data(), false, units.data());
            }
        }
        TDataCursor::SetRecordBufferID(record.data(), id);
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        cursor.BuildKey(record.data(), key.data());
        key.resize(cursor.GetKeyLength());
        return key;
    }
};

// The sorted model: keys in CompareKeys order, no two equal. The entries
// stay where they were stored; only their order numbers move.
class TModel {
public:
    explicit TModel(TDataCursor& cursor) : cursor_(cursor) {}

    bool Contains(const std::vector<uint8_t>& key) {
        const auto at = LowerBound(key);
        return at != order_.end() && Compare(pool_[*at].key, key) == 0;
    }
    void Insert(const std::vector<uint8_t>& key, int32_t link) {
        const auto at = LowerBound(key);
        pool_.push_back({key, link});
        order_.insert(at, static_cast<uint32_t>(pool_.size() - 1));
    }
    void Erase(size_t i) { order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(i)); }
    size_t Size() const { return order_.size(); }
    const TEntry& At(size_t i) const { return pool_[order_[i]]; }

private:
    int Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        return cursor_.CompareKeys(a.data(), b.data(), cursor_.GetKeyLength());
    }
    std::vector<uint32_t>::iterator LowerBound(const std::vector<uint8_t>& key) {
        return std::lower_bound(order_.begin(), order_.end(), key,
                                [this](uint32_t e, const auto& k) { return Compare(pool_[e].key, k) < 0; });
    }

    TDataCursor& cursor_;
    std::vector<TEntry> pool_;
    std::vector<uint32_t> order_;
};

// Everything the tree must show for the model: its own check with the
// total count, chained levels, the leaf walk, every key found for its
// record at its rank, and every page of the file accounted for.
void ExpectTreeMatches(TDataCursor& cursor, const TModel& model) {
    const int32_t root = cursor.Pages().GetRootPage();
    if (model.Size() == 0) {
        EXPECT_EQ(root, 0);
    } else {
        ASSERT_NE(root, 0);
        ASSERT_TRUE(cursor.Tree().VerifySubtree(root, nullptr, static_cast<int64_t>(model.Size())));
    }
    const std::vector<std::vector<int32_t>> levels = PagesByLevel(cursor);
    ExpectLevelsChained(cursor, levels);

    const std::vector<TEntry> walked = LeafWalk(cursor);
    ASSERT_EQ(walked.size(), model.Size());
    for (size_t i = 0; i < model.Size(); ++i) {
        const TEntry& entry = model.At(i);
        ASSERT_EQ(walked[i].key, entry.key) << "leaf entry " << i + 1;
        ASSERT_EQ(walked[i].link, entry.link) << "leaf entry " << i + 1;
        ASSERT_TRUE(cursor.Tree().KeyExistsForRecord(entry.key.data(), entry.link)) << "key " << i + 1;
        ASSERT_EQ(RankOf(cursor, entry.key), static_cast<int64_t>(i + 1)) << "key " << i + 1;
    }

    size_t treePages = 0;
    for (const std::vector<int32_t>& level : levels) treePages += level.size();
    EXPECT_EQ(treePages + FreeChain(cursor).size() + ParameterPages(cursor),
              cursor.Table()->GetAllocatedPages());
}

class IndexTreeModelTest : public IndexTreeTest, public ::testing::WithParamInterface<TTreeCase> {};

TEST_P(IndexTreeModelTest, RandomInsertsAndDeletesKeepTheTreeEqualToTheModel) {
    const TTreeCase& c = GetParam();
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    const char* wanted = std::getenv("KORVEL_BTREE_OPERATIONS");
    int operations = wanted != nullptr ? std::max(std::stoi(wanted), kDefaultOperations) : kDefaultOperations;
    // Two entries a page make every key a walk through ten levels and more.
    if (c.kind == TKeyKind::LongText) operations /= 4;
    std::mt19937 random(seed);

    TDataCursor& cursor = MakeTable("Keys", c);
    TModel model(cursor);
    uint32_t nextId = 1;
    int32_t deepest = 0;
    // One operation; a key equal to one a unique index holds is not
    // inserted (the caller checks, as a record insert does).
    const auto step = [&](int op) {
        // Inserts win for the first 40 % (the tree grows several levels
        // deep), deletes for the next 45 % (it shrinks to nothing, merging
        // inner pages and handing the root down), then a mix.
        const int insertPercent = op <= operations * 2 / 5 ? 70 : (op <= operations * 17 / 20 ? 15 : 50);
        const int draw = static_cast<int>(random() % 100);
        if (model.Size() == 0 || draw < insertPercent) {
            const std::vector<uint8_t> key = RandomKey(cursor, c.kind, nextId, random);
            const int32_t link = static_cast<int32_t>(nextId % kRecordSlots) + 1;
            ++nextId;
            const bool present = model.Contains(key);
            ASSERT_EQ(cursor.Tree().KeyExists(key.data()), present);
            if (c.unique && op % 2 == 1) {
                // The insert that checks in its own descent: a key that is
                // there is refused, and the counts raised on the way down go
                // back (the periodic check of the whole tree sees them).
                ASSERT_EQ(CodeOf([&] { cursor.Tree().InsertUniqueKey(key.data(), link); }),
                          present ? kErrDuplicateKey : 0);
                if (!present) model.Insert(key, link);
                return;
            }
            if (present) return;
            cursor.Tree().InsertKey(key.data(), link);
            model.Insert(key, link);
        } else if (draw < insertPercent + 10) {
            // A record's key replaced by a new one.
            const size_t victim = random() % model.Size();
            const TEntry old = model.At(victim);
            const std::vector<uint8_t> key = RandomKey(cursor, c.kind, nextId++, random);
            if (model.Contains(key)) return;
            cursor.Tree().UpdateKey(old.key.data(), key.data(), old.link);
            model.Erase(victim);
            model.Insert(key, old.link);
        } else {
            const size_t victim = random() % model.Size();
            const std::vector<uint8_t> key = model.At(victim).key;
            if (op % 2 == 0) {
                cursor.Tree().RemoveKey(key.data());
            } else {
                cursor.Tree().DeleteKey(key.data());
            }
            model.Erase(victim);
            ASSERT_FALSE(cursor.Tree().KeyExists(key.data()));
        }
    };
    for (int op = 1; op <= operations; ++op) {
        step(op);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at operation " << op;
            return;
        }
        if (op % kCheckEvery == 0 || op == operations) {
            SCOPED_TRACE("after operation " + std::to_string(op));
            ExpectTreeMatches(cursor, model);
            if (HasFailure()) return;
        }
        if (op % 100 == 0) deepest = std::max(deepest, static_cast<int32_t>(PagesByLevel(cursor).size()));
    }
    // String keys on these small pages make trees of three levels and more.
    if (c.kind != TKeyKind::Integer) {
        EXPECT_GE(deepest, 3);
    }
}

// Keys inserted in the index's own order (a copy of a table in key order) each go after the last entry
// of every page on their path, which the insert tries before it searches the page. Mixed in: a key equal
// to the largest so far, which a unique insert refuses with the counts it raised put back, and a key just
// below the largest, which belongs before the last entry of its leaf.
TEST_P(IndexTreeModelTest, KeysInIndexOrderAppendAndTheLargestKeyIsStillRefusedWhenUnique) {
    const TTreeCase& c = GetParam();
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    TDataCursor& cursor = MakeTable("Ordered", c);
    TModel drawn(cursor);
    const int count = c.kind == TKeyKind::LongText ? 300 : 1500;
    for (uint32_t id = 1; drawn.Size() < static_cast<size_t>(count); ++id) {
        const std::vector<uint8_t> key = RandomKey(cursor, c.kind, id, random);
        if (!drawn.Contains(key)) drawn.Insert(key, static_cast<int32_t>(id % kRecordSlots) + 1);
    }
    // Every third key of the drawn order waits, to go in after the key that follows it.
    TModel model(cursor);
    for (size_t i = 0; i < drawn.Size(); ++i) {
        if (i % 3 == 1 && i + 1 < drawn.Size()) continue;
        const TEntry& entry = drawn.At(i);
        if (c.unique) {
            cursor.Tree().InsertUniqueKey(entry.key.data(), entry.link);
            ASSERT_EQ(CodeOf([&] { cursor.Tree().InsertUniqueKey(entry.key.data(), entry.link); }),
                      kErrDuplicateKey)
                << "key " << i + 1;
        } else {
            cursor.Tree().InsertKey(entry.key.data(), entry.link);
        }
        model.Insert(entry.key, entry.link);
        if (i % 3 == 2) {
            const TEntry& below = drawn.At(i - 1);
            cursor.Tree().InsertKey(below.key.data(), below.link);
            model.Insert(below.key, below.link);
        }
    }
    ASSERT_EQ(model.Size(), drawn.Size());
    ExpectTreeMatches(cursor, model);
    if (c.kind != TKeyKind::Integer) {
        EXPECT_GE(PagesByLevel(cursor).size(), 3u);
    }
}

std::vector<TTreeCase> AllTreeCases() {
    std::vector<TTreeCase> cases;
    for (TKeyKind kind : {TKeyKind::Integer, TKeyKind::Text, TKeyKind::WideText}) {
        for (uint8_t mode = 0; mode <= 3; ++mode) {
            for (bool unique : {true, false}) {
                for (bool descending : {false, true}) cases.push_back({kind, mode, unique, descending});
            }
        }
    }
    for (uint8_t mode : {0, 3}) {
        for (bool unique : {true, false}) cases.push_back({TKeyKind::LongText, mode, unique, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, IndexTreeModelTest, ::testing::ValuesIn(AllTreeCases()),
                         [](const ::testing::TestParamInfo<TTreeCase>& info) {
                             return CaseName(info.param);
                         });

TEST_F(IndexTreeTest, DeletingEveryKeyEmptiesTheRootAndChainsEveryPage) {
    for (uint8_t mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE("compression " + std::to_string(mode));
        const std::string name = "Drained" + std::to_string(mode);
        TDataCursor& cursor = MakeTable(name, {TKeyKind::Text, mode, false, false});
        std::mt19937 random(mode + 1);
        std::vector<std::vector<uint8_t>> keys;
        for (uint32_t id = 1; id <= 2000; ++id) {
            keys.push_back(RandomKey(cursor, TKeyKind::Text, id, random));
            cursor.Tree().InsertKey(keys.back().data(), static_cast<int32_t>(id % kRecordSlots) + 1);
        }
        const uint32_t pages = cursor.Table()->GetAllocatedPages();
        const int32_t parameterPages = ParameterPages(cursor);
        ASSERT_GE(PagesByLevel(cursor).size(), 3u);
        std::shuffle(keys.begin(), keys.end(), random);
        for (const std::vector<uint8_t>& key : keys) cursor.Tree().RemoveKey(key.data());
        EXPECT_EQ(cursor.Pages().GetRootPage(), 0);
        EXPECT_EQ(cursor.Table()->GetAllocatedPages(), pages);
        cursor.CloseCursor(false);

        // From the file: root 0, and the chain from the header's head holds
        // every page but the parameter pages, each once.
        const testing_support::TBytes file = testing_support::ReadFileBytes(Folder() / (name + ".idx"));
        EXPECT_EQ(testing_support::I32(file, 34 + 4 * kIndex), 0);
        const int32_t pageCount = testing_support::I32(file, 29) - 1;
        EXPECT_EQ(pageCount, static_cast<int32_t>(pages));
        const int32_t parameters = testing_support::I32(file, 162 + 4 * kTextIndexNumber);
        std::vector<bool> seen(static_cast<size_t>(pageCount) + 1, false);
        int32_t chained = 0;
        for (int32_t page = testing_support::I32(file, 25); page != 0 && chained <= pageCount; ++chained) {
            ASSERT_TRUE(page >= 1 && page <= pageCount && page != parameters && !seen[page]) << page;
            seen[page] = true;
            page = testing_support::I32(file, 25088 + static_cast<size_t>(page - 1) * kPageSize + 7);
        }
        EXPECT_EQ(chained, pageCount - parameterPages);

        // New keys take the chained pages before the file grows.
        cursor.OpenCursor();
        cursor.SelectIndexNumber(kIndex);
        for (uint32_t id = 1; id <= 1000; ++id) {
            cursor.Tree().InsertKey(RandomKey(cursor, TKeyKind::Text, id, random).data(), 1);
        }
        EXPECT_EQ(cursor.Table()->GetAllocatedPages(), pages);
    }
}

TEST_F(IndexTreeTest, ANewSmallestKeyIsTheFirstKeyOnEveryLevel) {
    // Long keys in ascending order make a tree of three levels and more.
    TDataCursor& cursor = MakeTable("Deep", {TKeyKind::Text, 0, true, false});
    const auto keyOf = [&](const std::string& text) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.Fields().PutTableField(2, record.data(), false, text.c_str());
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        cursor.BuildKey(record.data(), key.data());
        key.resize(cursor.GetKeyLength());
        return key;
    };
    const std::string padding(30, 'x');
    for (int i = 0; i < 3000; ++i)
        cursor.Tree().InsertKey(keyOf("m" + std::to_string(10000 + i) + padding).data(), 1);
    ASSERT_GE(PagesByLevel(cursor).size(), 3u);

    // Each new key is smaller than all before it: it lands in the leftmost
    // leaf, whose splits then insert beside the leftmost entries above.
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE("smallest key " + std::to_string(i));
        const std::vector<uint8_t> key = keyOf("l" + std::to_string(99999 - i) + padding);
        cursor.Tree().InsertKey(key.data(), 2);
        int32_t number = cursor.Pages().GetRootPage();
        for (int level = 1; number != 0; ++level) {
            TPinnedPage page(cursor, ReadPage(cursor, number));
            ASSERT_EQ(std::memcmp(page->GetEntryKey(1), key.data(), key.size()), 0) << "level " << level;
            number = page->IsLeaf() ? 0 : page->GetEntryPointer(1);
        }
        ASSERT_TRUE(cursor.Tree().KeyExistsForRecord(key.data(), 2));
        if (i % 50 == 0) {
            ASSERT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr, 3001 + i));
        }
    }
    ASSERT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr, 3400));
}

TEST_F(IndexTreeTest, ARemovalThatOverfillsACompressedLeafSplitsIt) {
    // Keys of one 16-byte field in mode 3. Removing B = 02 00..00 from
    // between A = 01 00..00 and C = 02 00..00 05 costs C its shared prefix:
    // C's packed entry grows by 15 bytes while B's 7 go.
    TCreateTableParams params;
    params.IndexPageSize = kPageSize;
    params.Fields = {FieldDef(1, "Code", kFieldTypeBytes, 16)};
    params.Indexes[kIndex] = IndexDef("Codes", {1});
    params.Indexes[kIndex].SetCompression(kKeyCompressionFull);
    params.SecondaryIndexCount = 1;
    CreateTable("Codes", params);
    TDataCursor& cursor = OpenCursor("Codes", true);
    AppendRecord(cursor, cursor.CreateRecordBuffer().data());
    cursor.SelectIndexNumber(kIndex);
    const auto keyOf = [&](uint8_t first, uint8_t last) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        uint8_t code[16] = {first};
        code[15] = last;
        cursor.Fields().PutTableField(1, record.data(), false, code);
        std::vector<uint8_t> key(cursor.GetKeyLength());
        cursor.BuildKey(record.data(), key.data());
        return key;
    };
    std::vector<std::vector<uint8_t>> keys = {keyOf(1, 0), keyOf(2, 0), keyOf(2, 5)};
    // Fillers after C, 7 bytes each after the first (22): the root leaf
    // packs 8 + 7 + 7 + 22 + 138 x 7 = 1010 bytes of its 1011, and 1018
    // without B.
    for (uint8_t i = 1; i <= 139; ++i) keys.push_back(keyOf(3, i));
    for (const std::vector<uint8_t>& key : keys) cursor.Tree().InsertKey(key.data(), 1);
    {
        TPinnedPage root(cursor, ReadPage(cursor, cursor.Pages().GetRootPage()));
        ASSERT_EQ(root->GetPageType(), kPageRootLeaf);
        ASSERT_EQ(root->GetPackedSize(), 1010u);
    }

    cursor.Tree().RemoveKey(keys[1].data());
    keys.erase(keys.begin() + 1);
    {
        TPinnedPage root(cursor, ReadPage(cursor, cursor.Pages().GetRootPage()));
        EXPECT_EQ(root->GetPageType(), kPageRootInner);
    }
    ASSERT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr,
                                            static_cast<int64_t>(keys.size())));
    // The pages fit their file: they are written and read back whole.
    cursor.CloseCursor(false);
    cursor.OpenCursor();
    cursor.SelectIndexNumber(kIndex);
    ASSERT_TRUE(cursor.Tree().VerifySubtree(cursor.Pages().GetRootPage(), nullptr,
                                            static_cast<int64_t>(keys.size())));
    for (const std::vector<uint8_t>& key : keys) EXPECT_TRUE(cursor.Tree().KeyExistsForRecord(key.data(), 1));
}

TEST_F(IndexTreeTest, TheTreeChecksFindEachDamage) {
    TDataCursor& cursor = MakeTable("Damaged", {TKeyKind::Text, 0, false, false});
    std::mt19937 random(5);
    std::vector<std::vector<uint8_t>> keys;
    for (uint32_t id = 1; id <= 1500; ++id) {
        keys.push_back(RandomKey(cursor, TKeyKind::Text, id, random));
        cursor.Tree().InsertKey(keys.back().data(), 1);
    }
    const std::vector<std::vector<int32_t>> levels = PagesByLevel(cursor);
    ASSERT_GE(levels.size(), 3u);
    const int32_t root = cursor.Pages().GetRootPage();
    const int32_t inner = levels[1][0];
    const int32_t leaf = levels.back()[1];
    ASSERT_TRUE(cursor.Tree().VerifySubtree(root, nullptr, 1500));
    // The last key of the leaf after next: above every key of the leaf.
    std::vector<uint8_t> beyond;
    {
        TPinnedPage after(cursor, ReadPage(cursor, levels.back()[2]));
        beyond.assign(after->GetEntryKey(after->GetKeyCount()),
                      after->GetEntryKey(after->GetKeyCount()) + after->KeyLength());
    }

    struct TDamage {
        const char* name;
        int32_t page;
        std::function<void(TPage&)> apply;
    };
    const TDamage damages[] = {
        {"an inner count one too high", root,
         [](TPage& p) { p.SetEntryKeyCount(2, p.GetEntryKeyCount(2) + 1); }},
        {"an inner key that is not its child's first", inner,
         [](TPage& p) {
             std::vector<uint8_t> key(p.GetEntryKey(2), p.GetEntryKey(2) + p.KeyLength());
             key.back() ^= 1;
             p.SetEntryKey(2, key.data());
         }},
        {"a leaf link past the record slots", leaf, [](TPage& p) { p.SetEntryPointer(2, kRecordSlots + 1); }},
        {"leaf keys out of order", leaf,
         [](TPage& p) {
             std::vector<uint8_t> key(p.GetEntryKey(2), p.GetEntryKey(2) + p.KeyLength());
             p.SetEntryKey(2, p.GetEntryKey(3));
             p.SetEntryKey(3, key.data());
         }},
        {"a leaf key past the next leaf's first", leaf,
         [&](TPage& p) { p.SetEntryKey(p.GetKeyCount(), beyond.data()); }},
        {"a root below the root", leaf, [](TPage& p) { p.SetPageType(kPageRootLeaf); }},
    };
    for (const TDamage& damage : damages) {
        TPinnedPage page(cursor, ReadPage(cursor, damage.page));
        const std::unique_ptr<TPage> saved = cursor.Table()->IndexFile().CreatePage(kIndex);
        saved->Assign(*page);
        damage.apply(*page);
        EXPECT_FALSE(cursor.Tree().VerifySubtree(root, nullptr, 1500)) << damage.name;
        page->Assign(*saved);
        ASSERT_TRUE(cursor.Tree().VerifySubtree(root, nullptr, 1500)) << damage.name;
    }

    // A first key that no longer leads to its child is seen on the way down.
    TPinnedPage page(cursor, ReadPage(cursor, inner));
    std::vector<uint8_t> first(page->GetEntryKey(2), page->GetEntryKey(2) + page->KeyLength());
    TPinnedPage child(cursor, ReadPage(cursor, page->GetEntryPointer(2)));
    const std::vector<uint8_t> second(child->GetEntryKey(2), child->GetEntryKey(2) + child->KeyLength());
    page->SetEntryKey(2, second.data());
    EXPECT_FALSE(cursor.Tree().KeyExistsForRecord(second.data(), 1));
    page->SetEntryKey(2, first.data());
    EXPECT_TRUE(cursor.Tree().KeyExistsForRecord(second.data(), 1));
}

TEST_F(IndexTreeTest, FreeingATreeChainsEveryPage) {
    TDataCursor& cursor = MakeTable("Freed", {TKeyKind::WideText, 3, true, false});
    std::mt19937 random(9);
    for (uint32_t id = 1; id <= 2000; ++id) {
        const std::vector<uint8_t> key = RandomKey(cursor, TKeyKind::WideText, id, random);
        if (!cursor.Tree().KeyExists(key.data())) cursor.Tree().InsertKey(key.data(), 1);
    }
    ASSERT_GE(PagesByLevel(cursor).size(), 3u);
    cursor.Tree().FreeIndexTree(cursor.Pages().GetRootPage());
    cursor.Pages().SetRootPage(0);
    EXPECT_EQ(FreeChain(cursor).size() + ParameterPages(cursor), cursor.Table()->GetAllocatedPages());
}

TEST_F(IndexTreeTest, MissingKeysAndDuplicatesAreRefused) {
    TDataCursor& cursor = MakeTable("Refusals", {TKeyKind::Integer, 0, true, false});
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    std::vector<uint8_t> absent(cursor.GetKeyLength()), present(cursor.GetKeyLength());
    uint8_t value[4];
    PutI32(value, 7);
    cursor.Fields().PutTableField(1, record.data(), false, value);
    cursor.BuildKey(record.data(), present.data());
    PutI32(value, 8);
    cursor.Fields().PutTableField(1, record.data(), false, value);
    cursor.BuildKey(record.data(), absent.data());

    // An empty index has nothing to remove.
    EXPECT_EQ(CodeOf([&] { cursor.Tree().RemoveKey(present.data()); }), kErrIndexBuffersCorrupt);
    EXPECT_EQ(CodeOf([&] { cursor.Tree().DeleteKey(present.data()); }), kErrIndexBuffersCorrupt);
    cursor.Tree().InsertKey(present.data(), 3);
    EXPECT_EQ(CodeOf([&] { cursor.Tree().RemoveKey(absent.data()); }), kErrIndexBuffersCorrupt);
    EXPECT_EQ(CodeOf([&] { cursor.Tree().UpdateKey(absent.data(), present.data(), 3); }),
              kErrIndexBuffersCorrupt);
    EXPECT_EQ(CodeOf([&] { cursor.Tree().DeleteKey(absent.data()); }), kErrIndexBuffersCorrupt);
    EXPECT_TRUE(cursor.Tree().KeyExistsForRecord(present.data(), 3));
    EXPECT_FALSE(cursor.Tree().KeyExistsForRecord(present.data(), 4));

    EXPECT_EQ(MessageOf([&] { cursor.Tree().RaiseDuplicateKey(); }),
              "KORVEL Engine Error # 9729 Duplicate key found in the index 'Keys' of the table 'Refusals'");
    cursor.SelectIndexNumber(kPrimaryIndexNumber);
    EXPECT_EQ(
        MessageOf([&] { cursor.Tree().RaiseDuplicateKey(); }),
        "KORVEL Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'Refusals'");
    EXPECT_TRUE(cursor.Tree().IsIndexUnique(kPrimaryIndexNumber));
    EXPECT_TRUE(cursor.Tree().IsIndexUnique(kIndex));
}

}  // namespace
}  // namespace korvel
