// Index pages: the packed forms of every page kind and compression mode,
// the packed-size bookkeeping and the size rule across insertions and
// removals, splitting, the cipher, and pages that do not parse.
#include "engine/storage/formats/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/formats/index_file.h"
#include "tests/tools/test_index_table.h"
#include "tests/tools/test_seed.h"
#include "tests/tools/value_fixtures.h"

namespace korvel {
namespace {

using testing_support::ErrorOf;

using testing_support::TestSeed;
using testing_support::TIndexFileHarness;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPageSize = 1024;
// The page header takes 13 bytes: the type at 0, the entry count at 1, the prior page at 3, the
// next page at 7 and the packed size at 11, low byte first. Entries begin at 13, so a page of 1024
// bytes has 1011 for them. The literal 13 in the tests below is this same offset.
constexpr uint32_t kRoom = kPageSize - 13;
// Upper bound for page links. Reading refuses a child, prior or next page above this number, so
// links and buffer numbers made up by the tests have to stay within 1 to 5000.
constexpr uint32_t kPagesInFile = 5000;

// Bytes are separated by any run of white space, so a double space in the tables can set entries
// apart without changing the result. Empty text gives an empty vector, and std::stoul throws on a
// word that does not start with a hex digit.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return bytes;
}

std::string ToHex(const uint8_t* p, size_t n) {
    std::string text;
    // Room for a space, two digits and the terminating zero, the longest piece written per byte.
    char buffer[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", p[i]);
        text += buffer;
    }
    return text;
}

// Gives the tests a started engine and a file whose index slots they set up themselves. The usual
// path is Index for the key settings, Page for an empty page under them, Fill, then Write and Read
// for the round trip through one raw page. Slots have to be described before a page is created for
// them.
class IndexPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.Start("korvel.lck");
        file_ = harness_.Create();
        // Links of inner pages must lead to pages of the file.
        for (uint32_t n = 0; n < kPagesInFile; ++n) file_->IncBufferCount();
    }
    void TearDown() override {
        // The file goes before the engine stops, because it was created through the harness that
        // is bound to that engine. Left to the member destructors, it would outlive Stop.
        file_.reset();
        engine_.Stop();
    }

    // Sets up index slot 1 to 30 with the key settings; answers the slot.
    int32_t Index(uint16_t keyLength, bool unique, uint8_t compression, bool noCounts = false) {
        TIndexDescriptor d;
        d.SetKeyLength(keyLength);
        d.SetUnique(unique);
        d.SetCompression(compression);
        d.SetNoCounts(noCounts);
        // Slots are reused in turn; a test keeps at most 30 settings alive.
        const int32_t slot = 1 + (nextSlot_++ % 30);
        file_->SetIndexDescriptor(slot, d);
        return slot;
    }
    std::unique_ptr<TPage> Page(int32_t index, uint8_t type) {
        auto page = file_->CreatePage(index);
        page->SetPageType(type);
        return page;
    }
    // Appends the keys in order with links 1, 2, ... (and subtree counts
    // 10, 20, ... for inner pages).
    void Fill(TPage& page, const std::vector<Bytes>& keys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            // AddEntry takes the number of entries that stay in front of the new one and changes
            // the variable, so a fresh one is set for each call. Its result, which tells whether
            // the page became overfull, is dropped here; tests that work near the limit call
            // AddEntry themselves.
            uint32_t position = page.GetKeyCount();
            page.AddEntry(keys[i].data(), static_cast<int32_t>(i + 1), static_cast<int32_t>(10 * (i + 1)),
                          position);
        }
    }
    Bytes Write(TPage& page) {
        // The filler 0xCD makes bytes that WriteToDisk leaves alone visible. Comparisons of the
        // tail with zero, and of two written pages with each other, rest on the whole buffer being
        // written.
        Bytes raw(kPageSize, 0xCD);
        page.WriteToDisk(raw.data());
        return raw;
    }
    // The key settings come from the index slot and not from the raw bytes, so a page has to be
    // read under the settings it was written with. The page type, count and links come from the
    // raw header.
    std::unique_ptr<TPage> Read(int32_t index, const Bytes& raw) {
        auto page = file_->CreatePage(index);
        page->ReadFromDisk(raw.data());
        return page;
    }

    TDataEngine engine_;
    TIndexFileHarness harness_{engine_};
    std::unique_ptr<TIndexFile> file_;
    int32_t nextSlot_ = 0;
};

// ---- The packed forms -----------------------------------------------------

TEST_F(IndexPageTest, EachPageKindPacksItsEntriesExactly) {
    struct Case {
        const char* what;
        uint16_t keyLength;
        bool unique;
        uint8_t compression;
        bool noCounts;
        uint8_t type;
        std::vector<std::string> keys;
        std::string packed;  // entries as written, links 1, 2, ... counts 10, 20, ...
    };
    // In the first case the first entry takes 1 + 10 + 4 = 15 bytes and the second 1 + 2 + 4 = 7.
    // In the unique full case the third key shares 7 bytes with the second, so only 40 is stored:
    // 07 00 40 and the link. Non-unique keys end in a 4-byte suffix whose zeros are not counted as
    // trailing, so 12-byte keys can drop at most 8.
    const std::vector<Case> cases = {
        {"duplicate bytes: the second key shares 8 bytes (7 bytes, 22 in all)",
         10,
         true,
         kKeyCompressionDupByte,
         false,
         kPageLeaf,
         {"00 01 02 03 04 05 06 07 08 09", "00 01 02 03 04 05 06 07 09 00"},
         "00 00 01 02 03 04 05 06 07 08 09 01 00 00 00  08 09 00 02 00 00 00"},
        {"trailing bytes, not unique: the zeros before the suffix go, the suffix's stay",
         12,
         false,
         kKeyCompressionTrailByte,
         false,
         kPageLeaf,
         {"41 42 00 00 00 00 00 00 00 00 00 07"},
         "06 41 42 00 00 00 07 01 00 00 00"},
        {"trailing bytes, unique: the key's own trailing zeros go",
         6,
         true,
         kKeyCompressionTrailByte,
         false,
         kPageLeaf,
         {"41 00 00 00 00 00", "41 42 43 44 45 46"},
         "05 41 01 00 00 00  00 41 42 43 44 45 46 02 00 00 00"},
        {"full, not unique: fewer than 5 bytes after the prefix are stored whole",
         12,
         false,
         kKeyCompressionFull,
         false,
         kPageLeaf,
         {"41 42 43 44 45 46 47 48 00 00 00 01", "41 42 43 44 45 46 47 48 00 01 00 02"},
         "00 00 41 42 43 44 45 46 47 48 00 00 00 01 01 00 00 00  09 00 01 00 02 02 00 00 00"},
        {"full, unique: prefix and trailing zeros both go",
         8,
         true,
         kKeyCompressionFull,
         false,
         kPageLeaf,
         {"10 20 00 00 00 00 00 00", "10 20 30 00 00 00 00 00", "10 20 30 00 00 00 00 40"},
         "00 06 10 20 01 00 00 00  02 05 30 02 00 00 00  07 00 40 03 00 00 00"},
        {"full, not unique: the trailing count stops at the prefix",
         10,
         false,
         kKeyCompressionFull,
         false,
         kPageLeaf,
         {"07 00 00 00 00 00 00 00 00 01", "07 00 00 00 00 00 00 00 00 02"},
         "00 05 07 00 00 00 01 01 00 00 00  09 00 02 02 00 00 00"},
        {"no compression",
         3,
         true,
         kKeyCompressionNone,
         false,
         kPageLeaf,
         {"01 00 00", "01 00 02"},
         "01 00 00 01 00 00 00  01 00 02 02 00 00 00"},
        {"an inner page is never compressed and carries counts",
         3,
         true,
         kKeyCompressionFull,
         false,
         kPageRootInner,
         {"01 00 00", "01 00 02"},
         "01 00 00 01 00 00 00 0A 00 00 00  01 00 02 02 00 00 00 14 00 00 00"},
        {"an inner page of a no-counts index",
         3,
         true,
         kKeyCompressionFull,
         true,
         kPageInner,
         {"01 00 00", "01 00 02"},
         "01 00 00 01 00 00 00  01 00 02 02 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t index = Index(c.keyLength, c.unique, c.compression, c.noCounts);
        auto page = Page(index, c.type);
        std::vector<Bytes> keys;
        for (const std::string& k : c.keys) keys.push_back(Hex(k));
        Fill(*page, keys);
        const Bytes expected = Hex(c.packed);
        const Bytes raw = Write(*page);
        EXPECT_EQ(raw[0], c.type);
        EXPECT_EQ(raw[1] | (raw[2] << 8), static_cast<int>(keys.size()));
        // The packed size is stored on disk for compressed leaves only; uncompressed leaves and
        // inner pages have 0 in bytes 11 and 12. Inner pages stay uncompressed even when the index
        // asks for full compression, which two of the cases rely on. The comparison needs the leaf
        // type to be numbered above the inner types.
        const bool compressed = c.type >= kPageLeaf && c.compression != kKeyCompressionNone;
        EXPECT_EQ(raw[11] | (raw[12] << 8), compressed ? static_cast<int>(expected.size()) : 0);
        EXPECT_EQ(ToHex(raw.data() + 13, expected.size()), ToHex(expected.data(), expected.size()));
        EXPECT_TRUE(std::all_of(raw.begin() + 13 + static_cast<ptrdiff_t>(expected.size()), raw.end(),
                                [](uint8_t b) { return b == 0; }));
        if (compressed) {
            EXPECT_EQ(page->GetPackedSize(), expected.size());
        }

        auto back = Read(index, raw);
        ASSERT_EQ(back->GetKeyCount(), keys.size());
        // Entries are numbered from 1, while the vector of keys starts at 0. GetEntryKey points at
        // the whole key, with shared prefix and trailing zeros put back, so the full key length
        // can be read from it.
        for (uint32_t n = 1; n <= keys.size(); ++n) {
            EXPECT_EQ(Bytes(back->GetEntryKey(n), back->GetEntryKey(n) + c.keyLength), keys[n - 1]);
            EXPECT_EQ(back->GetEntryPointer(n), static_cast<int32_t>(n));
        }
        EXPECT_EQ(back->GetPackedSize(), page->GetPackedSize());
        EXPECT_EQ(Write(*back), raw);
    }
}

// Keys of 300 bytes are long enough for both counts to pass 254. The zeros or shared bytes beyond
// the cap are stored in the entry like other key bytes, and both pages must still read back whole.
TEST_F(IndexPageTest, CountsAreCappedAt254Bytes) {
    // 290 trailing zeros count as 254.
    const int32_t full = Index(300, true, kKeyCompressionFull);
    auto trailing = Page(full, kPageLeaf);
    Bytes a(300, 0);
    std::fill(a.begin(), a.begin() + 10, 0x41);
    Fill(*trailing, {a});
    EXPECT_EQ(trailing->GetTrailCount(1), 254);
    // 46 key bytes remain after 254 zeros are dropped, and the two count bytes and the link add 6,
    // so the entry takes 52 bytes.
    EXPECT_EQ(trailing->GetPackedSize(), 300u - 254 + 6);

    // 299 equal leading bytes count as 254.
    const int32_t dup = Index(300, true, kKeyCompressionDupByte);
    auto shared = Page(dup, kPageLeaf);
    Bytes b(300, 0x41), c(300, 0x41);
    c[299] = 0x42;
    Fill(*shared, {b, c});
    EXPECT_EQ(shared->GetDupCount(2), 254);
    const Bytes raw = Write(*shared);
    // The first key is stored whole in 1 + 300 + 4 = 305 bytes, which puts the prefix count of the
    // second entry at 13 + 305. The second entry then holds 46 bytes, 45 of them equal to its
    // predecessor.
    EXPECT_EQ(raw[13 + 305], 254);
    auto back = Read(dup, raw);
    EXPECT_EQ(Bytes(back->GetEntryKey(2), back->GetEntryKey(2) + 300), c);
    auto zeros = Read(full, Write(*trailing));
    EXPECT_EQ(Bytes(zeros->GetEntryKey(1), zeros->GetEntryKey(1) + 300), a);
}

TEST_F(IndexPageTest, TheFirstEntrysStoredPrefixCountIsIgnoredOnReading) {
    for (uint8_t mode : {kKeyCompressionDupByte, kKeyCompressionFull}) {
        const int32_t index = Index(6, true, mode);
        // The page is built by hand because writing would store 0 as the first prefix count. Its
        // packed-size field stays 0 although an entry follows, and the page is read all the same:
        // the entry is found through the count in the header.
        Bytes raw(kPageSize, 0);
        raw[0] = kPageLeaf;
        raw[1] = 1;
        // d = 5 where no predecessor exists; the key follows whole.
        const Bytes entry = mode == kKeyCompressionFull ? Hex("05 00 61 62 63 64 65 66 07 00 00 00")
                                                        : Hex("05 61 62 63 64 65 66 07 00 00 00");
        std::copy(entry.begin(), entry.end(), raw.begin() + 13);
        auto page = Read(index, raw);
        ASSERT_EQ(page->GetKeyCount(), 1u);
        EXPECT_EQ(Bytes(page->GetEntryKey(1), page->GetEntryKey(1) + 6), Hex("61 62 63 64 65 66"));
        // The count from disk is replaced by 0. A later size calculation would otherwise treat 5
        // bytes as shared with an entry that is not there.
        EXPECT_EQ(page->GetDupCount(1), 0);
        EXPECT_EQ(page->GetEntryPointer(1), 7);
    }
}

// Covers pages without index entries: an empty leaf keeps its header links, and a parameter page
// is carried as plain bytes. Asking an empty page for the link of entry 1 gives 0 instead of
// reading past the data.
TEST_F(IndexPageTest, AnEmptyLeafHasNoDataAndAParameterPageKeepsItsBytes) {
    const int32_t index = Index(10, true, kKeyCompressionFull);
    auto empty = Page(index, kPageLeaf);
    empty->SetNextPage(7);
    const Bytes raw = Write(*empty);
    EXPECT_TRUE(std::all_of(raw.begin() + 13, raw.end(), [](uint8_t b) { return b == 0; }));
    auto back = Read(index, raw);
    EXPECT_EQ(back->GetKeyCount(), 0u);
    EXPECT_EQ(back->DataSize(), 0u);
    EXPECT_EQ(back->GetNextPage(), 7);
    EXPECT_EQ(back->GetEntryPointer(1), 0);
    EXPECT_FALSE(back->Modified());

    auto params = Page(kTextIndexNumber, kPageTextParams);
    // A parameter page has no entry count to derive its data size from, so the size is set to the
    // full 1011 bytes before Data is written to.
    params->SetFullDataSize();
    ASSERT_EQ(params->DataSize(), kRoom);
    // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and a shifted
    // or shortened copy does not compare equal.
    for (uint32_t i = 0; i < kRoom; ++i) params->Data()[i] = static_cast<uint8_t>(i * 13 + 1);
    params->SetNextPage(3);
    const Bytes stored = Write(*params);
    EXPECT_EQ(stored[0], kPageTextParams);
    EXPECT_TRUE(std::equal(stored.begin() + 13, stored.end(), params->Data()));
    auto again = Read(kTextIndexNumber, stored);
    EXPECT_EQ(again->GetPageType(), kPageTextParams);
    EXPECT_EQ(again->GetNextPage(), 3);
    EXPECT_TRUE(std::equal(stored.begin() + 13, stored.end(), again->Data()));

    // Read for no index, a page shows its header and no entries: the way
    // free-chain pages are read whatever index they served.
    auto leaf = Page(index, kPageLeaf);
    Fill(*leaf, {Hex("01 02 03 04 05 06 07 08 09 0A")});
    leaf->SetPriorPage(4);
    auto seen = Read(kNoIndexNumber, Write(*leaf));
    EXPECT_EQ(seen->GetKeyCount(), 0u);
    EXPECT_EQ(seen->GetPriorPage(), 4);
    EXPECT_EQ(seen->GetPageType(), kPageLeaf);
}

// ---- Capacity and the size rule -------------------------------------------

TEST_F(IndexPageTest, CapacityAndOverfullFollowThePageKind) {
    auto noCounts = Page(Index(20, true, kKeyCompressionNone, true), kPageInner);
    // An entry is 20 key bytes and a 4-byte link, so 1011 / 24 gives 42. With a subtree count it
    // is 28 bytes and 36 entries fit. The remainder at the end of the page stays unused.
    EXPECT_EQ(noCounts->GetEntryCapacity(), kRoom / 24);
    auto withCounts = Page(Index(20, true, kKeyCompressionNone, false), kPageInner);
    EXPECT_EQ(withCounts->GetEntryCapacity(), kRoom / 28);
    for (TPage* page : {noCounts.get(), withCounts.get()}) {
        Bytes key(20, 0);
        for (uint32_t n = 1; n <= page->GetEntryCapacity(); ++n) {
            key[19] = static_cast<uint8_t>(n);
            uint32_t position = page->GetKeyCount();
            EXPECT_FALSE(page->AddEntry(key.data(), 1, 1, position));
        }
        uint32_t position = page->GetKeyCount();
        // One entry above the capacity. It has the same key as the last one, which AddEntry
        // accepts: it does not look for duplicates.
        EXPECT_TRUE(page->AddEntry(key.data(), 1, 1, position));
        // An overfull page is refused whole instead of being written past
        // its end.
        Bytes raw(kPageSize, 0xCD);
        EXPECT_EQ(ErrorOf([&] { page->WriteToDisk(raw.data()); }), kErrIndexBuffersCorrupt);
        EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xCD; }));
    }

    // A compressed leaf of 10-byte keys holds more than 1011 div 14 = 72
    // short entries and is full when its packed size passes 1011.
    auto leaf = Page(Index(10, true, kKeyCompressionDupByte), kPageLeaf);
    Bytes key(10, 0x30);
    uint32_t n = 0;
    // The first key takes 15 bytes. Its followers share 9 bytes and take 1 + 1 + 4 = 6, so 15 +
    // 166 * 6 = 1011 fills the page exactly with 167 entries, and the next one brings it to 1017.
    // An exact fit does not count as overfull.
    for (;; ++n) {
        key[8] = static_cast<uint8_t>(n / 200);
        key[9] = static_cast<uint8_t>(n % 200);
        uint32_t position = leaf->GetKeyCount();
        const uint32_t before = leaf->GetPackedSize();
        if (leaf->AddEntry(key.data(), 1, 0, position)) {
            EXPECT_LE(before, kRoom);
            EXPECT_GT(leaf->GetPackedSize(), kRoom);
            break;
        }
    }
    EXPECT_GT(leaf->GetKeyCount(), 72u);
    // The capacity is counted with uncompressed entries of 14 bytes even for a compressed leaf, so
    // it is no upper bound on the entries there.
    EXPECT_EQ(leaf->GetEntryCapacity(), 72u);
}

// In full compression an entry depends on the one before it. A removed entry may have been tiny
// while its successor was small only because of it, so a removal can make a page larger. The test
// shows this on three keys, then on a page filled to the last byte, and splits the result.
TEST_F(IndexPageTest, ARemovalThatEnlargesAFullLeafIsSplitNotWrittenPastThePage) {
    // A = 01 00..00, B = 02 00..00, C = 02 00..00 05: with B gone, C no
    // longer shares B's 9 bytes and keeps its own zeros: 7 + 7 + 7 becomes
    // 7 + 16.
    const int32_t index = Index(10, true, kKeyCompressionFull);
    auto page = Page(index, kPageLeaf);
    page->SetBufferNumber(10);
    const Bytes a = Hex("01 00 00 00 00 00 00 00 00 00");
    const Bytes b = Hex("02 00 00 00 00 00 00 00 00 00");
    const Bytes c = Hex("02 00 00 00 00 00 00 00 00 05");
    Fill(*page, {a, b, c});
    EXPECT_EQ(page->GetPackedSize(), 21u);
    // For RemoveEntry the position is the number of the entry itself, counted from 1, unlike
    // AddEntry, where it is the number of entries in front.
    uint32_t position = 2;
    EXPECT_FALSE(page->RemoveEntry(position));
    // B gave back 7 bytes and C grew from 7 to 16, since A starts with 01 and shares nothing with
    // it: 21 - 7 + 9 = 23.
    EXPECT_EQ(page->GetPackedSize(), 23u);

    // The same three keys followed by fillers 7F 10 00..00 nn (16 bytes,
    // then 7 each) and one last key 7F FF 55.. 00.. whose run of 55 bytes
    // makes the page exactly full.
    page = Page(index, kPageLeaf);
    page->SetBufferNumber(10);
    Fill(*page, {a, b, c});
    Bytes filler = Hex("7F 10 00 00 00 00 00 00 00 00");
    // Stops once less than 16 bytes are left. The first filler brings 21 to 37 and each later one
    // adds 7, so the loop ends at 37 + 137 * 7 = 996 with lo at 138, well inside a byte. The
    // second condition forces the first filler in, whose larger size the estimate of 7 does not
    // cover.
    for (uint8_t lo = 1; page->GetPackedSize() + 16 <= kRoom || lo == 1; ++lo) {
        filler[9] = lo;
        uint32_t at = page->GetKeyCount();
        page->AddEntry(filler.data(), lo, 0, at);
    }
    const uint32_t gap = kRoom - page->GetPackedSize();
    ASSERT_GE(gap, 7u);
    ASSERT_LE(gap, 15u);
    Bytes last = Hex("7F FF 00 00 00 00 00 00 00 00");
    // The last key shares 7F with the filler before it. It stores FF and the run of 55 bytes, with
    // 6 more for the counts and the link, so a run of gap - 7 makes the entry exactly gap bytes.
    // Here the gap is 15, the run is 8 bytes and no trailing zeros remain.
    std::fill(last.begin() + 2, last.begin() + 2 + static_cast<ptrdiff_t>(gap - 7), 0x55);
    uint32_t at = page->GetKeyCount();
    page->AddEntry(last.data(), 1, 0, at);
    ASSERT_EQ(page->GetPackedSize(), kRoom);
    Write(*page);

    position = 2;
    // The position was changed by AddEntry or RemoveEntry before, so it is set again just above.
    // B's removal adds 2 bytes as in the small page, which takes 1011 to 1013.
    EXPECT_TRUE(page->RemoveEntry(position));  // B goes; the page no longer fits
    EXPECT_GT(page->GetPackedSize(), kRoom);
    Bytes raw(kPageSize, 0xCD);
    EXPECT_EQ(ErrorOf([&] { page->WriteToDisk(raw.data()); }), kErrIndexBuffersCorrupt);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint8_t x) { return x == 0xCD; }));

    auto right = file_->CreatePage(index);
    // Both buffer numbers and the old next page have to be set before the split, because SplitInto
    // links the halves with them: 10 points forward to 11, 11 points back to 10 and takes over 12
    // as its next page.
    right->SetBufferNumber(11);
    page->SetNextPage(12);
    const uint32_t total = page->GetKeyCount();
    page->SplitInto(*right);
    EXPECT_EQ(page->GetKeyCount() + right->GetKeyCount(), total);
    EXPECT_FALSE(page->IsOverfull());
    EXPECT_FALSE(right->IsOverfull());
    EXPECT_EQ(page->GetNextPage(), 11);
    EXPECT_EQ(right->GetPriorPage(), 10);
    EXPECT_EQ(right->GetNextPage(), 12);
    EXPECT_EQ(right->GetPageType(), kPageLeaf);
    Write(*page);
    Write(*right);
    EXPECT_EQ(Bytes(page->GetEntryKey(2), page->GetEntryKey(2) + 10), c);
}

// ---- Random fill and drain ------------------------------------------------

// One level of pages of one index in key order, split when a page is
// overfull after an insertion or a removal, with a sorted model beside it.
class PageChain {
public:
    PageChain(TIndexFile& file, int32_t index, uint8_t type) : file_(file), index_(index), type_(type) {}

    void Insert(const Bytes& key, int32_t link, int32_t count) {
        // The key must be new to the chain. A repeated key would replace the model's entry while
        // the page gained a second one, and CheckAll would no longer match.
        model_[key] = {link, count};
        if (pages_.empty()) pages_.push_back(NewPage());
        const size_t i = PageFor(key);
        TPage& page = *pages_[i];
        // The number of entries below the key is just the insertion position AddEntry expects.
        // Remove adds 1 to the same number to get the entry itself.
        uint32_t position = LowerBound(page, key);
        if (page.AddEntry(key.data(), link, count, position)) Split(i);
        Check(i);
    }

    void Remove(const Bytes& key) {
        model_.erase(key);
        const size_t i = PageFor(key);
        TPage& page = *pages_[i];
        uint32_t position = LowerBound(page, key) + 1;
        ASSERT_LE(position, page.GetKeyCount());
        ASSERT_EQ(Bytes(page.GetEntryKey(position), page.GetEntryKey(position) + key.size()), key);
        // The size is taken before the removal, so that a page that grew and still fits can be
        // told from one that shrank.
        const uint32_t before = page.GetPackedSize();
        if (page.RemoveEntry(position)) {
            ++growthSplits;
            Split(i);
        } else if (page.IsCompressedLeaf() && page.GetPackedSize() > before) {
            ++growths;
        }
        // An empty page is dropped from the chain because PageFor compares with the first entry of
        // a page. The pages beside it keep their old links, which the lookups do not use.
        if (pages_[i]->GetKeyCount() == 0) {
            pages_.erase(pages_.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
        Check(i);
    }

    // Every page round-trips and the pages hold the model's entries in order.
    void CheckAll() {
        auto expected = model_.begin();
        for (size_t i = 0; i < pages_.size(); ++i) {
            Check(i);
            const TPage& page = *pages_[i];
            for (uint32_t n = 1; n <= page.GetKeyCount(); ++n, ++expected) {
                ASSERT_NE(expected, model_.end());
                ASSERT_EQ(Bytes(page.GetEntryKey(n), page.GetEntryKey(n) + page.KeyLength()),
                          expected->first);
                ASSERT_EQ(page.GetEntryPointer(n), expected->second.first);
            }
        }
        // The loop ends with the pages, so this catches entries that the model has and the pages
        // lack. The assertion inside the loop catches the opposite.
        ASSERT_EQ(expected, model_.end());
    }

    size_t PageCount() const { return pages_.size(); }
    size_t growthSplits = 0;  // removals that left a page overfull
    size_t growths = 0;       // removals that enlarged a page that still fit

private:
    std::unique_ptr<TPage> NewPage() {
        auto page = file_.CreatePage(index_);
        page->SetPageType(type_);
        // Numbers start at 1 and go up by one per page. SplitInto writes them into the neighbours'
        // links, and reading refuses links past the file, so a chain may not create more than
        // kPagesInFile pages.
        page->SetBufferNumber(++numbers_);
        return page;
    }
    static int Compare(const TPage& page, uint32_t n, const Bytes& key) {
        return std::memcmp(page.GetEntryKey(n), key.data(), key.size());
    }
    // Number of entries below the key.
    static uint32_t LowerBound(const TPage& page, const Bytes& key) {
        uint32_t low = 0, high = page.GetKeyCount();
        while (low < high) {
            const uint32_t mid = (low + high) / 2;
            if (Compare(page, mid + 1, key) < 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    }
    // The last page whose first key is not above the key.
    size_t PageFor(const Bytes& key) const {
        size_t i = 0;
        while (i + 1 < pages_.size() && Compare(*pages_[i + 1], 1, key) <= 0) ++i;
        return i;
    }
    void Split(size_t i) {
        auto right = NewPage();
        pages_[i]->SplitInto(*right);
        // The new page goes directly behind the one that was split, which keeps the chain in key
        // order. A TPage reference held by the caller stays good, since the vector moves only the
        // owning pointers.
        pages_.insert(pages_.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(right));
        // Only the new right half is checked here; Insert and Remove check page i after the split
        // returns.
        Check(i + 1);
    }
    // The size rule, the bookkeeping and the round trip of one page.
    void Check(size_t i) {
        TPage& page = *pages_[i];
        ASSERT_FALSE(page.IsOverfull());
        // The packed size means something in compressed leaves only.
        const uint32_t tracked = page.GetPackedSize();
        if (page.IsCompressedLeaf()) {
            page.RecalcPackedSize();
            ASSERT_EQ(page.GetPackedSize(), tracked);
        }
        Bytes raw(file_.PageSize(), 0xCD);
        page.WriteToDisk(raw.data());
        const uint32_t packedOnDisk = raw[11] | (raw[12] << 8);
        if (page.IsCompressedLeaf()) {
            ASSERT_EQ(packedOnDisk, tracked);
            ASSERT_LE(tracked, file_.PageSize() - 13);
            ASSERT_TRUE(std::all_of(raw.begin() + 13 + tracked, raw.end(), [](uint8_t b) { return b == 0; }));
        }
        auto back = file_.CreatePage(index_);
        back->ReadFromDisk(raw.data());
        ASSERT_EQ(back->GetKeyCount(), page.GetKeyCount());
        ASSERT_EQ(back->GetPackedSize(), page.GetPackedSize());
        ASSERT_EQ(back->DataSize(), page.DataSize());
        const uint32_t l = page.KeyLength();
        for (uint32_t n = 1; n <= page.GetKeyCount(); ++n) {
            ASSERT_EQ(std::memcmp(back->GetEntryKey(n), page.GetEntryKey(n), l), 0) << "entry " << n;
            ASSERT_EQ(back->GetEntryPointer(n), page.GetEntryPointer(n));
            // Counts travel only where the page kind stores them.
            if (!(page.IsInner() && page.NoCounts())) {
                ASSERT_EQ(back->GetEntryKeyCount(n), page.GetEntryKeyCount(n));
            }
            if (page.IsCompressedLeaf()) {
                ASSERT_EQ(back->GetDupCount(n), page.GetDupCount(n));
                ASSERT_EQ(back->GetTrailCount(n), page.GetTrailCount(n));
            }
        }
    }

    TIndexFile& file_;
    int32_t index_;
    uint8_t type_;
    std::vector<std::unique_ptr<TPage>> pages_;
    // std::map orders the byte vectors by unsigned comparison from the front, the same order
    // std::memcmp gives for keys of equal length. That lets CheckAll walk the model and the pages
    // side by side.
    std::map<Bytes, std::pair<int32_t, int32_t>> model_;
    uint32_t numbers_ = 0;
};

// Keys as indexes hold them: mostly a short stem and a few scattered
// non-zero bytes in zero fill (strings, small numbers), some random
// throughout; a non-unique key ends in a 4-byte RecordID. Sparse keys make
// neighbours that share long prefixes and end in runs of zeros, the case in
// which removing an entry enlarges its successor in full compression.
class KeySource {
public:
    KeySource(std::mt19937& random, uint32_t keyLength, bool unique)
        : random_(random), length_(keyLength), body_(unique ? keyLength : keyLength - 4) {
        for (int s = 0; s < 3; ++s) {
            // A stem has 1 to 3 bytes with values from 1 to 4. With three stems and so few values,
            // many keys start alike and sort next to each other.
            Bytes stem(1 + Below(std::min<uint32_t>(body_, 3)));
            for (auto& b : stem) b = static_cast<uint8_t>(1 + Below(4));
            stems_.push_back(stem);
        }
    }

    Bytes Next() {
        for (;;) {
            Bytes key(length_, 0);
            const uint32_t kind = Below(10);
            if (kind < 4 && !pool_.empty()) {
                // An earlier key with one more byte at least 8 zeros after its
                // last non-zero byte: it shares that run of zeros as a prefix.
                key = pool_[Below(pool_.size())];
                uint32_t last = 0;
                for (uint32_t i = 0; i < body_; ++i) {
                    if (key[i] != 0) last = i;
                }
                // Too little room after the last non-zero byte: another kind is drawn. With a body
                // of 12 and the last such byte at 2, only position 11 is left; a body of 9 bytes
                // or less is turned away here whatever the key. The other kinds keep the loop from
                // running forever.
                if (last + 9 >= body_) continue;
                key[last + 9 + Below(body_ - last - 9)] = static_cast<uint8_t>(1 + Below(255));
            } else if (kind < 8) {
                const Bytes& stem = stems_[Below(stems_.size())];
                std::copy(stem.begin(), stem.end(), key.begin());
                for (uint32_t k = Below(4); k > 0; --k)
                    key[Below(body_)] = static_cast<uint8_t>(1 + Below(255));
            } else {
                for (uint32_t i = 0; i < body_; ++i) key[i] = static_cast<uint8_t>(Below(256));
            }
            if (body_ < length_) {
                // Half of the numbers are multiplied by 256. Stored high byte first, they end in a
                // zero byte, which must stay in the entry because the suffix is not part of the
                // trailing-zero count.
                const uint32_t id = ++recordId_ * (Below(2) ? 1 : 256);
                for (int i = 0; i < 4; ++i) key[body_ + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
            }
            // Repeats do occur, for example number 1 times 256 and number 256 taken as it is under
            // the same body, or two short unique keys. They are drawn again, as PageChain needs
            // distinct keys.
            if (!issued_.insert(key).second) continue;
            pool_.push_back(key);
            return key;
        }
    }

private:
    // The result lies from 0 to n - 1. n must not be 0, since n - 1 would wrap around to the
    // largest value.
    uint32_t Below(size_t n) {
        return static_cast<uint32_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random_));
    }

    std::mt19937& random_;
    uint32_t length_;
    uint32_t body_;
    std::vector<Bytes> stems_;
    std::set<Bytes> issued_;
    std::vector<Bytes> pool_;
    uint32_t recordId_ = 0;
};

// Runs each page kind through filling, mixed insertions and removals, and draining, with keys from
// 4 to 337 bytes. PageChain checks the touched pages after each step, and the whole chain is
// compared with the model after filling and after the mixed phase.
TEST_F(IndexPageTest, RandomKeysFillAndDrainPagesOfEveryKindWithinTheirSize) {
    const uint32_t seed = TestSeed();
    // The seed is printed and added to failure messages. std::mt19937 gives a fixed sequence for a
    // seed, but the distributions are left to the standard library, so the same keys come only
    // from the same library.
    std::printf("KORVEL_TEST_SEED=%u\n", seed);
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    struct Kind {
        uint8_t type;
        uint8_t compression;
        bool noCounts;
    };
    const std::vector<Kind> kinds = {
        {kPageLeaf, kKeyCompressionNone, false},      {kPageLeaf, kKeyCompressionDupByte, false},
        {kPageLeaf, kKeyCompressionTrailByte, false}, {kPageLeaf, kKeyCompressionFull, false},
        {kPageInner, kKeyCompressionFull, false},     {kPageInner, kKeyCompressionFull, true},
    };
    size_t fullGrowthSplits = 0;
    size_t fullGrowths = 0;
    for (uint16_t keyLength : {4, 5, 12, 68, 337}) {
        for (bool unique : {true, false}) {
            if (!unique && keyLength < 5) continue;
            for (const Kind& kind : kinds) {
                SCOPED_TRACE("key length " + std::to_string(keyLength) +
                             (unique ? " unique" : " not unique") + " type " + std::to_string(kind.type) +
                             " mode " + std::to_string(kind.compression) +
                             (kind.noCounts ? " no counts" : ""));
                const int32_t index = Index(keyLength, unique, kind.compression, kind.noCounts);
                PageChain chain(*file_, index, kind.type);
                KeySource source(random, keyLength, unique);
                std::vector<Bytes> live;
                // An uncompressed leaf entry with a 337-byte key takes 341 bytes, and three of
                // them make 1023, so a page holds just two. Splits are then frequent and 60 keys
                // already spread over many pages.
                const size_t target = keyLength > 100 ? 60 : 250;
                // Links run from 1 to 5000, valid both as record links and as child pages. A link
                // of 0 or one past the file would make the page fail when Check reads it back.
                const auto link = [&] { return static_cast<int32_t>(1 + below(kPagesInFile)); };
                // Fill, churn, drain.
                for (size_t k = 0; k < target; ++k) {
                    live.push_back(source.Next());
                    ASSERT_NO_FATAL_FAILURE(
                        chain.Insert(live.back(), link(), static_cast<int32_t>(below(1000))));
                }
                ASSERT_NO_FATAL_FAILURE(chain.CheckAll());
                for (size_t k = 0; k < 2 * target; ++k) {
                    if (below(2) && !live.empty()) {
                        const size_t victim = below(live.size());
                        // Moving the chosen key to the end makes its removal from the list cheap.
                        // The chain gets it by reference, so it may leave the list only after
                        // Remove has returned.
                        std::swap(live[victim], live.back());
                        ASSERT_NO_FATAL_FAILURE(chain.Remove(live.back()));
                        live.pop_back();
                    } else {
                        live.push_back(source.Next());
                        ASSERT_NO_FATAL_FAILURE(chain.Insert(live.back(), link(), 1));
                    }
                }
                ASSERT_NO_FATAL_FAILURE(chain.CheckAll());
                std::shuffle(live.begin(), live.end(), random);
                for (const Bytes& key : live) ASSERT_NO_FATAL_FAILURE(chain.Remove(key));
                EXPECT_EQ(chain.PageCount(), 0u);
                if (kind.type == kPageLeaf && kind.compression == kKeyCompressionFull) {
                    fullGrowthSplits += chain.growthSplits;
                    fullGrowths += chain.growths;
                } else {
                    // Without compression and with trailing zeros alone, an entry's size does not
                    // depend on its neighbours. With prefixes alone, a successor can lose only
                    // bytes that the removed entry stored itself, and that entry also frees its
                    // count and link. Only both together let the successor grow by more than is
                    // freed.
                    EXPECT_EQ(chain.growthSplits + chain.growths, 0u);
                }
            }
        }
    }
    // The keys are made so that removals enlarge full-compression leaves.
    EXPECT_GT(fullGrowths + fullGrowthSplits, 0u);
}

// Fills leaves in full compression as far as they go, then removes each entry in turn from its own
// copy. A removal that still fits must write; one that does not must be refused with the buffer
// untouched, and the split must give two halves that both fit and read back.
TEST_F(IndexPageTest, RemovalsFromBrimFullLeavesAreSplitAndNeverWrittenPastThePage) {
    const uint32_t seed = TestSeed();
    std::printf("KORVEL_TEST_SEED=%u\n", seed);
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    size_t pastThePage = 0;
    for (uint16_t keyLength : {12, 40, 68}) {
        for (bool unique : {true, false}) {
            SCOPED_TRACE("key length " + std::to_string(keyLength) + (unique ? " unique" : " not unique"));
            const int32_t index = Index(keyLength, unique, kKeyCompressionFull);
            KeySource source(random, keyLength, unique);
            for (int round = 0; round < 10; ++round) {
                std::vector<Bytes> keys;
                // Entries after the first take at least 7 bytes, so no more than 144 fit in 1011,
                // and 400 keys are enough to reach the limit.
                for (int k = 0; k < 400; ++k) keys.push_back(source.Next());
                std::sort(keys.begin(), keys.end());
                // Filled in key order until one more entry would not fit.
                auto page = Page(index, kPageLeaf);
                page->SetBufferNumber(1);
                for (const Bytes& key : keys) {
                    uint32_t position = page->GetKeyCount();
                    if (page->AddEntry(key.data(), 1, 0, position)) {
                        // AddEntry has set the position to the number of the entry it just
                        // inserted, so the same variable removes it again. It is the last entry
                        // and has no successor that could grow, so the page returns to its former
                        // size.
                        page->RemoveEntry(position);
                        break;
                    }
                }
                ASSERT_FALSE(page->IsOverfull());
                // Each entry removed from a copy of the brim-full page.
                for (uint32_t n = 1; n <= page->GetKeyCount(); ++n) {
                    auto copy = file_->CreatePage(index);
                    copy->Assign(*page);
                    // RemoveEntry may change the position, so it gets a copy and the loop counter
                    // stays intact.
                    uint32_t position = n;
                    Bytes raw(kPageSize, 0xCD);
                    if (!copy->RemoveEntry(position)) {
                        copy->WriteToDisk(raw.data());
                        continue;
                    }
                    ++pastThePage;
                    EXPECT_EQ(ErrorOf([&] { copy->WriteToDisk(raw.data()); }), kErrIndexBuffersCorrupt);
                    EXPECT_EQ(raw, Bytes(kPageSize, 0xCD));
                    auto right = file_->CreatePage(index);
                    right->SetBufferNumber(2);
                    copy->SplitInto(*right);
                    for (TPage* half : {copy.get(), right.get()}) {
                        ASSERT_FALSE(half->IsOverfull());
                        half->WriteToDisk(raw.data());
                        auto back = Read(index, raw);
                        ASSERT_EQ(back->GetKeyCount(), half->GetKeyCount());
                        for (uint32_t e = 1; e <= half->GetKeyCount(); ++e)
                            ASSERT_EQ(std::memcmp(back->GetEntryKey(e), half->GetEntryKey(e), keyLength), 0);
                    }
                    // The total is one below the full page, as the removed entry is gone and the
                    // split itself may neither lose nor repeat an entry.
                    ASSERT_EQ(copy->GetKeyCount() + right->GetKeyCount(), page->GetKeyCount() - 1);
                }
            }
        }
    }
    EXPECT_GT(pastThePage, 0u);
    std::printf("%zu removals left a full leaf larger than its page\n", pastThePage);
}

// ---- Entries, counts, copies ----------------------------------------------

TEST_F(IndexPageTest, EntriesMoveAroundAnInsertionOrARemoval) {
    const int32_t index = Index(2, true, kKeyCompressionNone);
    auto page = Page(index, kPageRootInner);
    uint32_t position = 0;
    page->AddEntry(Hex("00 03").data(), 3, 30, position);
    EXPECT_EQ(position, 1u);
    position = 0;
    page->AddEntry(Hex("00 01").data(), 1, 10, position);
    position = 1;
    page->AddEntry(Hex("00 02").data(), 2, 20, position);
    EXPECT_EQ(position, 2u);
    // A key taken from the page itself is copied before the entries move.
    position = 0;
    page->InsertEntry(page->GetEntryKey(3), position);
    page->SetEntryPointer(1, 4);
    page->SetEntryKeyCount(1, 40);
    EXPECT_EQ(ToHex(page->GetEntryKey(1), 2), "00 03");
    EXPECT_EQ(page->GetTotalKeyCount(), 100);
    // The counts are now 40, 10, 20 and 30. The count before entry 3 leaves that entry out: 40 +
    // 10 = 50, out of a total of 100.
    EXPECT_EQ(page->GetKeyCountBefore(3), 50);
    page->IncEntryKeyCount(2);
    page->DecEntryKeyCount(4);
    EXPECT_EQ(page->GetEntryKeyCount(2), 11);
    EXPECT_EQ(page->GetEntryKeyCount(4), 29);

    position = 4;
    page->DeleteEntry(position);
    EXPECT_EQ(position, 3u);  // past the end: the new count
    position = 1;
    page->DeleteEntry(position);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(page->GetKeyCount(), 2u);
    EXPECT_EQ(page->GetEntryPointer(1), 1);
    EXPECT_EQ(page->GetEntryPointer(2), 2);

    // Leaves count one key per entry; an inner page of a no-counts index
    // keeps no counts.
    auto leaf = Page(index, kPageLeaf);
    Fill(*leaf, {Hex("00 01"), Hex("00 02")});
    EXPECT_EQ(leaf->GetEntryKeyCount(2), 1);
    EXPECT_EQ(leaf->GetTotalKeyCount(), 2);
    EXPECT_EQ(leaf->GetKeyCountBefore(2), 1);
    auto bare = Page(Index(2, true, kKeyCompressionNone, true), kPageInner);
    Fill(*bare, {Hex("00 01")});
    bare->SetEntryKeyCount(1, 99);
    EXPECT_EQ(bare->GetEntryKeyCount(1), 10);  // as filled; the setter does nothing
    auto emptyInner = Page(index, kPageInner);
    EXPECT_EQ(emptyInner->GetEntryKeyCount(1), 0);

    // A copy takes entries, header and key settings.
    auto copy = file_->CreatePage(kNoIndexNumber);
    page->SetNextPage(9);
    copy->Assign(*page);
    EXPECT_EQ(copy->KeyLength(), 2u);
    EXPECT_EQ(copy->GetKeyCount(), 2u);
    EXPECT_EQ(copy->GetNextPage(), 9);
    EXPECT_EQ(copy->GetPageType(), kPageRootInner);
    EXPECT_EQ(Write(*copy), Write(*page));

    // A page leaves the tree for the free chain with nothing in it.
    page->MakeFreePage(17);
    EXPECT_TRUE(page->Modified());
    const Bytes raw = Write(*page);
    EXPECT_EQ(raw[1] | raw[2], 0);
    EXPECT_EQ(raw[7], 17);
}

// Five fixed-size entries split into 3 and 2, so the left page keeps the middle one. Both halves
// lose the root type, since a root that has been split has a sibling. The target must be empty and
// have the same key settings, and the source needs at least two entries.
TEST_F(IndexPageTest, SplittingKeepsTheLargerHalfAndRefusesWhatCannotBeSplit) {
    const int32_t index = Index(4, true, kKeyCompressionNone);
    auto page = Page(index, kPageRootLeaf);
    page->SetBufferNumber(1);
    std::vector<Bytes> keys;
    for (uint8_t k = 1; k <= 5; ++k) keys.push_back({0, 0, 0, k});
    Fill(*page, keys);
    auto right = file_->CreatePage(index);
    right->SetBufferNumber(2);
    page->SplitInto(*right);
    EXPECT_EQ(page->GetKeyCount(), 3u);
    EXPECT_EQ(right->GetKeyCount(), 2u);
    EXPECT_EQ(page->GetPageType(), kPageLeaf);
    EXPECT_EQ(right->GetEntryKey(1)[3], 4);
    EXPECT_EQ(right->GetEntryPointer(2), 5);

    // Three refusals with the same error: a target that already holds an entry, a target of an
    // index with another compression, and a source whose single entry cannot be divided.
    auto notEmpty = file_->CreatePage(index);
    Fill(*notEmpty, {keys[0]});
    EXPECT_EQ(ErrorOf([&] { page->SplitInto(*notEmpty); }), kErrIndexBuffersCorrupt);
    auto otherIndex = file_->CreatePage(Index(4, true, kKeyCompressionDupByte));
    EXPECT_EQ(ErrorOf([&] { page->SplitInto(*otherIndex); }), kErrIndexBuffersCorrupt);
    auto single = Page(index, kPageLeaf);
    Fill(*single, {keys[0]});
    auto target = file_->CreatePage(index);
    EXPECT_EQ(ErrorOf([&] { single->SplitInto(*target); }), kErrIndexBuffersCorrupt);

    auto inner = Page(index, kPageRootInner);
    Fill(*inner, keys);
    auto innerRight = file_->CreatePage(index);
    inner->SplitInto(*innerRight);
    EXPECT_EQ(inner->GetPageType(), kPageInner);
    EXPECT_EQ(innerRight->GetPageType(), kPageInner);
    // The right half starts with the fourth entry, whose subtree count was filled in as 40, so
    // counts move together with keys and links.
    EXPECT_EQ(innerRight->GetEntryKeyCount(1), 40);
}

// ---- The cipher -----------------------------------------------------------

TEST_F(IndexPageTest, AnEncryptedTablesPageIsEncipheredWholeAsOneBuffer) {
    const int32_t index = Index(12, false, kKeyCompressionFull);
    auto page = Page(index, kPageRootLeaf);
    Fill(*page, {Hex("41 42 43 00 00 00 00 00 00 00 00 01"), Hex("41 42 43 44 00 00 00 00 00 00 00 02")});
    // Written while the table has no cipher key, so this is the plain form that the deciphered
    // page is compared with later.
    const Bytes plain = Write(*page);

    std::unique_ptr<TCipherKey> key = engine_.InitCipherKey(Md5DigestString("oregano"));
    harness_.table.cipherKey = key.get();
    const Bytes sealed = Write(*page);
    // The 13 header bytes differ too, so type, count and links are not readable in an encrypted
    // table's page. Deciphering the buffer in one call gives back the plain page, which shows that
    // it was enciphered as one piece.
    EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + 13), Bytes(plain.begin(), plain.begin() + 13));
    Bytes opened = sealed;
    engine_.DecryptBuffer(*key, opened);
    EXPECT_EQ(opened, plain);
    auto back = Read(index, sealed);
    EXPECT_EQ(back->GetKeyCount(), 2u);
    EXPECT_EQ(ToHex(back->GetEntryKey(2), 12), "41 42 43 44 00 00 00 00 00 00 00 02");
    // The table holds a bare pointer to a key that is destroyed at the end of this test, before
    // TearDown releases the file, so the pointer is taken out first.
    harness_.table.cipherKey = nullptr;
}

// ---- Pages that do not parse ----------------------------------------------

TEST_F(IndexPageTest, PagesThatDoNotParseRaiseTheCorruptError) {
    struct Case {
        const char* what;
        uint16_t keyLength;
        bool unique;
        uint8_t compression;
        uint8_t type;
        std::function<void(Bytes&)> patch;
    };
    // Stores the value low byte first, the order in which links, counts and page numbers stand on
    // disk.
    const auto put32 = [](Bytes& raw, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) raw[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Key a is 41 and zeros; b is the same with 02 at the end. With 10-byte keys in DupByte mode
    // the first entry takes 15 bytes, so the second prefix count is at 13 + 15. In the non-unique
    // full case the first entry takes 2 + 5 + 4 = 11 bytes; b then shares 11 bytes and stores one,
    // which leaves no trailing zeros to count.
    const std::vector<Case> cases = {
        {"page type 9", 10, true, kKeyCompressionNone, kPageLeaf, [](Bytes& r) { r[0] = 9; }},
        {"65535 entries", 10, true, kKeyCompressionDupByte, kPageLeaf, [](Bytes& r) { r[1] = r[2] = 0xFF; }},
        {"more entries than were written", 10, true, kKeyCompressionNone, kPageLeaf,
         [](Bytes& r) { r[1] = 40; }},
        {"a prefix longer than the key", 10, true, kKeyCompressionDupByte, kPageLeaf,
         [](Bytes& r) { r[13 + 15] = 11; }},
        {"a prefix of 255", 300, true, kKeyCompressionDupByte, kPageLeaf,
         [](Bytes& r) { r[13 + 305] = 255; }},
        {"prefix and trailing zeros longer than the key", 10, true, kKeyCompressionFull, kPageLeaf,
         [](Bytes& r) { r[13 + 1] = 12; }},
        {"trailing zeros taken from the suffix", 12, false, kKeyCompressionTrailByte, kPageLeaf,
         [](Bytes& r) { r[13] = 9; }},
        {"trailing zeros after a prefix leaving fewer than 5 bytes", 12, false, kKeyCompressionFull,
         kPageLeaf, [](Bytes& r) { r[13 + 11 + 1] = 1; }},
        {"a record link of 0", 10, true, kKeyCompressionNone, kPageLeaf,
         [=](Bytes& r) { put32(r, 13 + 10, 0); }},
        {"a negative record link", 10, true, kKeyCompressionFull, kPageLeaf,
         [=](Bytes& r) { put32(r, 13 + 3, 0x80000000u); }},
        {"a child page past the file", 10, true, kKeyCompressionNone, kPageInner,
         [=](Bytes& r) { put32(r, 13 + 10, kPagesInFile + 1); }},
        {"a negative subtree count", 10, true, kKeyCompressionNone, kPageInner,
         [=](Bytes& r) { put32(r, 13 + 14, 0xFFFFFFFF); }},
        {"a prior page past the file", 10, true, kKeyCompressionNone, kPageLeaf,
         [=](Bytes& r) { put32(r, 3, kPagesInFile + 1); }},
        {"a negative next page", 10, true, kKeyCompressionNone, kPageLeaf,
         [=](Bytes& r) { put32(r, 7, 0xFFFFFFFE); }},
        {"a compression mode that does not exist", 10, true, 7, kPageLeaf, [](Bytes&) {}},
        {"a non-unique key without room for its suffix", 3, false, kKeyCompressionNone, kPageLeaf,
         [](Bytes&) {}},
        {"a key longer than any index has", 5000, true, kKeyCompressionNone, kPageLeaf, [](Bytes&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written under a sound setting of the same key length, read under
        // the case's.
        const bool sound = c.compression <= kKeyCompressionFull && (c.unique || c.keyLength >= 5) &&
                           c.keyLength <= kMaxKeyLength;
        // Unsound cases are written as an uncompressed unique index, with the key length cut to
        // 300 so that even the 5000-byte case has a writer. The page holds no entries then.
        const int32_t writer = Index(std::min<uint16_t>(c.keyLength, 300), sound ? c.unique : true,
                                     sound ? c.compression : kKeyCompressionNone);
        auto page = Page(writer, c.type);
        Bytes a(page->KeyLength(), 0), b(page->KeyLength(), 0);
        a[0] = 0x41, b[0] = 0x41, b[page->KeyLength() - 1] = 0x02;
        if (sound) Fill(*page, {a, b});
        Bytes raw = Write(*page);
        if (!sound) raw[1] = 1;  // one entry claimed
        c.patch(raw);
        // A sound case is read through the same slot, so the patch is the only difference. An
        // unsound one gets a second slot, described with the very settings that have to be
        // refused.
        const int32_t reader = sound ? writer : Index(c.keyLength, c.unique, c.compression);
        EXPECT_EQ(ErrorOf([&] { Read(reader, raw); }), kErrIndexBuffersCorrupt);
    }
}

}  // namespace
}  // namespace korvel
