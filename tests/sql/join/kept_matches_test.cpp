// The store of a join's kept matches: every value kept is found with its own records and images
// through the slot array's growth, where it was first kept, short keys and long ones alike; a
// value never kept is not found; past the memory bound everything is dropped at once and the store
// keeps the values met next in the memory it holds.
#include "engine/sql/join/kept_matches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {
namespace {

using korvel::TKeptMatches;
using korvel::TKeptSpan;

constexpr size_t kImage = 24;

// Key n: a text of the given length ending in n's digits, so that keys of one length differ only at
// their end.
std::string KeyOf(int n, size_t length) {
    std::string digits = std::to_string(n);
    return std::string(length > digits.size() ? length - digits.size() : 0, 'k') + digits;
}

// Value n has n % 3 matches (none at all is kept too), record numbers 10n, 10n + 1, ... and images
// filled with the byte of the record number.
struct TValue {
    std::vector<int32_t> records;
    std::vector<uint8_t> images;
};
TValue ValueOf(int n) {
    TValue value;
    for (int i = 0; i < n % 3; ++i) {
        value.records.push_back(10 * n + i);
        value.images.insert(value.images.end(), kImage, static_cast<uint8_t>(10 * n + i));
    }
    return value;
}

void ExpectKept(const TKeptMatches& kept, const std::string& key, int n) {
    TKeptSpan span;
    ASSERT_TRUE(kept.Find(key, span)) << key;
    const TValue value = ValueOf(n);
    ASSERT_EQ(span.count, value.records.size()) << key;
    for (uint32_t i = 0; i < span.count; ++i) {
        EXPECT_EQ(span.records[i], value.records[i]) << key;
        EXPECT_EQ(std::memcmp(span.images + i * kImage, value.images.data() + i * kImage, kImage), 0) << key;
    }
}

TEST(KeptMatchesTest, EveryValueKeptIsFoundWithItsOwnMatches) {
    // Lengths around the slot's inline room, and a long key.
    for (const size_t length : {size_t{1}, size_t{14}, size_t{15}, size_t{200}}) {
        SCOPED_TRACE(length);
        // Twice as many values as this fit in the process's bound with the longest keys.
        TKeptMatches kept(1, false, TKeptMatches::kMaxProcessBytes);
        const int values = 2000;
        for (int n = 0; n < values; ++n) {
            const TValue value = ValueOf(n);
            EXPECT_TRUE(kept.Add(KeyOf(n, length), value.records.data(), value.images.data(),
                                 static_cast<uint32_t>(value.records.size()), kImage));
        }
        ASSERT_EQ(kept.ValueCount(), static_cast<size_t>(values));
        // Entries never move: what was found before the store grew is where it was.
        TKeptSpan first;
        ASSERT_TRUE(kept.Find(KeyOf(2, length), first));
        for (int n = values; n < 2 * values; ++n) {
            const TValue value = ValueOf(n);
            kept.Add(KeyOf(n, length), value.records.data(), value.images.data(),
                     static_cast<uint32_t>(value.records.size()), kImage);
        }
        TKeptSpan again;
        ASSERT_TRUE(kept.Find(KeyOf(2, length), again));
        EXPECT_EQ(again.records, first.records);
        EXPECT_EQ(again.images, first.images);
        for (int n = 0; n < 2 * values; ++n) ExpectKept(kept, KeyOf(n, length), n);
        TKeptSpan span;
        EXPECT_FALSE(kept.Find(KeyOf(2 * values, length), span));
        EXPECT_FALSE(kept.Find(KeyOf(1, length) + "x", span));
        EXPECT_FALSE(kept.Find(KeyOf(1, length).substr(1), span));
        kept.Clear();
        EXPECT_FALSE(kept.Find(KeyOf(1, length), span));
    }
}

TEST(KeptMatchesTest, PastTheMemoryBoundEverythingIsDroppedAndTheNewValueKept) {
    const size_t bound = size_t{1} << 20;
    TKeptMatches kept(1, false, bound);
    const std::vector<uint8_t> images(TKeptMatches::kMaxRecords * 1000, 7);
    const std::vector<int32_t> records(TKeptMatches::kMaxRecords, 3);
    ASSERT_TRUE(TKeptMatches::Keeps(8, records.size(), 1000));
    int n = 0;
    size_t before = 0;
    size_t held = 0;
    while (kept.ValueCount() > before || n == 0) {
        before = kept.ValueCount();
        held = kept.Bytes();
        kept.Add(KeyOf(n++, 8), records.data(), images.data(), static_cast<uint32_t>(records.size()), 1000);
        EXPECT_LE(kept.Bytes(), bound);
    }
    // The last value made room by dropping every earlier one; it alone is kept, in the memory the store
    // held already, which it neither freed nor took again.
    EXPECT_EQ(kept.ValueCount(), size_t{1});
    EXPECT_EQ(kept.Bytes(), held);
    TKeptSpan span;
    EXPECT_TRUE(kept.Find(KeyOf(n - 1, 8), span));
    EXPECT_FALSE(kept.Find(KeyOf(n - 2, 8), span));
    EXPECT_FALSE(kept.Find(KeyOf(0, 8), span));
    // Another image length (the table's records changed form) drops everything too.
    kept.Add(KeyOf(n, 8), records.data(), images.data(), 1, 500);
    EXPECT_EQ(kept.ValueCount(), size_t{1});
    EXPECT_EQ(kept.ImageLength(), size_t{500});
    // A smaller bound than what is kept drops it.
    kept.SetMaxBytes(kept.Bytes() - 1);
    EXPECT_EQ(kept.ValueCount(), size_t{0});
    EXPECT_FALSE(kept.Find(KeyOf(n, 8), span));
    EXPECT_FALSE(TKeptMatches::Keeps(8, TKeptMatches::kMaxRecords + 1, 10));
    EXPECT_FALSE(TKeptMatches::Keeps(TKeptMatches::kMaxKeyLength + 1, 1, 10));
}

// A store takes memory as its values need it: a handful of small values (a lookup table of a few
// stores) hold a few KB, not a large chunk; values of any size, small and large mixed, are kept whole in
// chunks that fit them; and once dropped, the store keeps the same values again in the memory it holds.
TEST(KeptMatchesTest, TheMemoryGrowsWithTheValuesKept) {
    TKeptMatches small(1, false, size_t{8} << 20);
    for (int n = 0; n < 6; ++n) {
        const TValue value = ValueOf(n);
        ASSERT_TRUE(small.Add(KeyOf(n, 8), value.records.data(), value.images.data(),
                              static_cast<uint32_t>(value.records.size()), kImage));
    }
    for (int n = 0; n < 6; ++n) ExpectKept(small, KeyOf(n, 8), n);
    EXPECT_LE(small.Bytes(), size_t{8} << 10);

    // Values of 1, 40 and kMaxRecords records of 1000 bytes: the largest fills most of a largest chunk.
    constexpr size_t kWide = 1000;
    const auto wideImages = [](int n, size_t count) {
        return std::vector<uint8_t>(count * kWide, uint8_t(n));
    };
    const std::vector<size_t> counts = {1,  40, TKeptMatches::kMaxRecords, 1, 1, TKeptMatches::kMaxRecords,
                                        40, 1};
    TKeptMatches mixed(1, false, size_t{8} << 20);
    size_t held = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (size_t i = 0; i < counts.size(); ++i) {
            const std::vector<int32_t> records(counts[i], static_cast<int32_t>(i));
            const std::vector<uint8_t> images = wideImages(static_cast<int>(i), counts[i]);
            ASSERT_TRUE(mixed.Add(KeyOf(static_cast<int>(i), 8), records.data(), images.data(),
                                  static_cast<uint32_t>(counts[i]), kWide));
        }
        for (size_t i = 0; i < counts.size(); ++i) {
            TKeptSpan span;
            ASSERT_TRUE(mixed.Find(KeyOf(static_cast<int>(i), 8), span)) << i;
            ASSERT_EQ(span.count, counts[i]) << i;
            EXPECT_EQ(span.records[counts[i] - 1], static_cast<int32_t>(i)) << i;
            EXPECT_EQ(std::memcmp(span.images, wideImages(static_cast<int>(i), counts[i]).data(),
                                  counts[i] * kWide),
                      0)
                << i;
        }
        if (round == 0) held = mixed.Bytes();
        EXPECT_EQ(mixed.Bytes(), held) << "the second round fills the chunks of the first";
        mixed.Clear();
    }
}

// Stores of many tables, each within its own bound, filled in turn with more than the process's bound
// allows: together they never hold more than it, every value a store says it kept is found there, and
// what the stores free when they go is counted off.
TEST(KeptMatchesTest, TheStoresOfTheProcessTogetherStayWithinItsBound) {
    const size_t start = TKeptMatches::ProcessBytes();
    const std::vector<uint8_t> images(16 * 1000, 7);
    const std::vector<int32_t> records(16, 3);
    std::vector<std::unique_ptr<TKeptMatches>> stores;
    for (int i = 0; i < 5; ++i) {
        stores.push_back(std::make_unique<TKeptMatches>(1, false, TKeptMatches::kMaxProcessBytes / 2));
    }
    size_t most = 0;
    for (int n = 0; n < 2500; ++n) {
        for (const std::unique_ptr<TKeptMatches>& store : stores) {
            if (store->Add(KeyOf(n, 8), records.data(), images.data(), 16, 1000)) {
                TKeptSpan span;
                ASSERT_TRUE(store->Find(KeyOf(n, 8), span));
                EXPECT_EQ(std::memcmp(span.images, images.data(), 16 * 1000), 0);
            }
            ASSERT_LE(store->Bytes(), store->MaxBytes());
            ASSERT_LE(TKeptMatches::ProcessBytes() - start, TKeptMatches::kMaxProcessBytes);
            most = std::max(most, TKeptMatches::ProcessBytes() - start);
        }
    }
    // The process's bound, not the stores' own, is what held them back.
    EXPECT_GT(most, TKeptMatches::kMaxProcessBytes / 2);
    stores.clear();
    EXPECT_EQ(TKeptMatches::ProcessBytes(), start);
}

}  // namespace
}  // namespace testing_support
