/*
 * Checks a bitmap of records, numbered from 1 and packed into 32-bit words, first with small fixed
 * cases and then against a plain vector of booleans. A recurring step is to grow the count after
 * some other operation: growth brings the unused bits of the last word and any words kept from
 * before into range, so a bit left behind there turns up as a record nobody set. The fixed cases
 * cover geometry, resizing, searches, combining and copying, and the reuse of word arrays between
 * bitmaps. The closing random test keeps two bitmaps and their two models in step and compares
 * both pairs after each operation.
 */
#include "engine/storage/values/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

// The count has to be set before the records, because SetRecord ignores a record above the current
// count.
TRecordsBitmap MakeBitmap(int32_t count, std::initializer_list<int32_t> records) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(count);
    for (int32_t r : records) bitmap.SetRecord(r);
    return bitmap;
}

// Reads back through IsRecordSet one record at a time, so the result does not lean on the searches
// or on CountSet. It sees nothing above the count, which is why tests looking for stray bits
// enlarge the count first.
std::vector<int32_t> SetRecords(const TRecordsBitmap& bitmap) {
    std::vector<int32_t> records;
    for (int32_t r = 1; r <= bitmap.RecordCount(); ++r) {
        if (bitmap.IsRecordSet(r)) records.push_back(r);
    }
    return records;
}

// The word count is the record count divided by 32, rounded up: 33 records take 2 words with a
// capacity of 64, and the last word holds 1 of them. A full last word reports 0 bits, not 32, as
// the case of 32 records shows, and a negative count acts as 0.
TEST(RecordsBitmapTest, GeometryFollowsTheRecordCount) {
    struct Case {
        int32_t count, words;
        int64_t capacity;
        int32_t bitsInLastWord;
    };
    const Case cases[] = {{0, 0, 0, 0},   {1, 1, 32, 1},  {31, 1, 32, 31}, {32, 1, 32, 0},
                          {33, 2, 64, 1}, {40, 2, 64, 8}, {-7, 0, 0, 0}};
    for (const Case& c : cases) {
        TRecordsBitmap bitmap;
        bitmap.SetRecordCount(c.count);
        EXPECT_EQ(bitmap.WordCount(), c.words) << c.count;
        EXPECT_EQ(bitmap.BitCapacity(), c.capacity) << c.count;
        EXPECT_EQ(bitmap.BitsInLastWord(), c.bitsInLastWord) << c.count;
        EXPECT_EQ(bitmap.AllocatedSize(), 4u * c.words) << c.count;
        EXPECT_EQ(bitmap.CountSet(), 0) << c.count;
    }
}

// Whole-word operations must leave the unused part of the last word clear;
// growing the count makes those bits visible.
TEST(RecordsBitmapTest, WholeWordOperationsKeepBitsAboveTheCountClear) {
    // Forty records take two words and leave 24 bits of the second unused. SetAll and InvertAll
    // could fill these bits if they wrote whole words without masking the last one.
    TRecordsBitmap bitmap = MakeBitmap(40, {});
    bitmap.SetAll();
    EXPECT_EQ(bitmap.CountSet(), 40);
    EXPECT_TRUE(bitmap.IsRecordSet(40));
    EXPECT_FALSE(bitmap.IsRecordSet(41));
    bitmap.InvertAll();
    EXPECT_EQ(bitmap.CountSet(), 0);
    bitmap.InvertAll();
    EXPECT_EQ(bitmap.CountSet(), 40);

    // Sixty-four records still fit the same two words, so bits 41 to 64 come into range as they
    // were left. A stray one would raise the count above 40.
    bitmap.SetRecordCount(64);
    EXPECT_EQ(bitmap.CountSet(), 40);
    // The search starts after record 40 and so covers just the bits that came into range. A failed
    // search leaves r as it was.
    int32_t r = 40;
    EXPECT_FALSE(bitmap.FindNextSet(r));
    EXPECT_EQ(r, 40);
}

TEST(RecordsBitmapTest, ShrinkingClearsTheRecordsAboveTheNewCount) {
    // Both records lie in the same word. Record 8 has to be cleared by the shrink and not merely
    // hidden by the lower count, or it would be back when the count returns to 10.
    TRecordsBitmap bitmap = MakeBitmap(10, {3, 8});
    bitmap.SetRecordCount(5);
    EXPECT_EQ(SetRecords(bitmap), std::vector<int32_t>{3});
    bitmap.SetRecordCount(10);
    EXPECT_EQ(SetRecords(bitmap), std::vector<int32_t>{3});

    // Across words: the words stay allocated but are cleared.
    TRecordsBitmap wide = MakeBitmap(100, {1, 33, 39, 70, 100});
    // The new end falls inside the second word: 33 stays, 39 is cleared from that same word, and
    // 70 and 100 go with the third and fourth words. All four words, 16 bytes, remain allocated
    // although two are in use.
    wide.SetRecordCount(38);
    EXPECT_EQ(wide.AllocatedSize(), 16u);
    EXPECT_EQ(wide.WordCount(), 2);
    wide.SetRecordCount(100);
    EXPECT_EQ(SetRecords(wide), (std::vector<int32_t>{1, 33}));
}

TEST(RecordsBitmapTest, CountZeroReleasesTheWords) {
    TRecordsBitmap bitmap = MakeBitmap(70, {2, 69});
    // Unlike a shrink to a smaller positive count, a count of 0 gives up the allocation. Growing
    // again must then start from clear words, without records 2 and 69.
    bitmap.SetRecordCount(0);
    EXPECT_EQ(bitmap.AllocatedSize(), 0u);
    EXPECT_EQ(bitmap.CountSet(), 0);
    bitmap.SetRecordCount(70);
    EXPECT_EQ(bitmap.CountSet(), 0);
}

TEST(RecordsBitmapTest, RecordsOutsideTheBitmapAreIgnored) {
    TRecordsBitmap bitmap = MakeBitmap(40, {1, 40});
    // Records 41 and 64 fall into the unused bits of the second word and 65 is the first past the
    // capacity, so checking against the capacity instead of the count would let the first two
    // through. INT32_MIN is included because subtracting 1 from it to get a bit index would
    // overflow.
    for (int32_t r : {0, -5, 41, 64, 65, 1 << 30, INT32_MIN, INT32_MAX}) {
        bitmap.SetRecord(r);
        EXPECT_FALSE(bitmap.IsRecordSet(r)) << r;
    }
    bitmap.ClearRecord(0);
    bitmap.ClearRecord(-1);
    bitmap.ClearRecord(1000);
    EXPECT_EQ(SetRecords(bitmap), (std::vector<int32_t>{1, 40}));
    // Nothing was set in the unused part of the last word either.
    bitmap.SetRecordCount(64);
    EXPECT_EQ(bitmap.CountSet(), 2);
}

// A search moves r to the n-th set record strictly after or before it. Forward from 0 with n = 3
// passes 5 and 40 and stops at 70; with n = 4 it fails and r stays 0. The start itself is not
// counted: from 5 the next is 40. A start outside the bitmap is pulled to its edge, so -3 forward
// finds 5 and 1000 backward finds 70, and n = 0 finds nothing.
TEST(RecordsBitmapTest, FindNextAndPriorSet) {
    const TRecordsBitmap bitmap = MakeBitmap(100, {5, 40, 70});
    struct Case {
        bool forward;
        int32_t from, n;
        bool found;
        int32_t to;  // r afterwards: unchanged when not found
    };
    const Case cases[] = {
        {true, 0, 1, true, 5},       {true, 0, 3, true, 70},      {true, 0, 4, false, 0},
        {true, 5, 1, true, 40},      {true, 4, 1, true, 5},       {true, 5, 2, true, 70},
        {true, 70, 1, false, 70},    {true, 99, 1, false, 99},    {true, 100, 1, false, 100},
        {true, 500, 1, false, 500},  {true, -3, 1, true, 5},      {true, 0, 0, false, 0},
        {false, 1, 1, false, 1},     {false, 0, 1, false, 0},     {false, 100, 2, true, 40},
        {false, 100, 1, true, 70},   {false, 70, 1, true, 40},    {false, 71, 1, true, 70},
        {false, 41, 1, true, 40},    {false, 40, 1, true, 5},     {false, 5, 1, false, 5},
        {false, 100, 3, true, 5},    {false, 100, 4, false, 100}, {false, 1000, 1, true, 70},
        {false, 100, 0, false, 100},
    };
    for (const Case& c : cases) {
        int32_t r = c.from;
        const bool found = c.forward ? bitmap.FindNextSet(r, c.n) : bitmap.FindPriorSet(r, c.n);
        EXPECT_EQ(found, c.found) << (c.forward ? "next" : "prior") << " from " << c.from << " n " << c.n;
        EXPECT_EQ(r, c.to) << (c.forward ? "next" : "prior") << " from " << c.from << " n " << c.n;
    }

    // The search meets 2 and 9 before it runs out, and r must not be left on either of them.
    const TRecordsBitmap two = MakeBitmap(10, {2, 9});
    int32_t r = 0;
    EXPECT_FALSE(two.FindNextSet(r, 3));
    EXPECT_EQ(r, 0);

    // Full words are counted whole: the 70th set record of a bitmap whose
    // first three words are all set.
    TRecordsBitmap full = MakeBitmap(200, {});
    full.SetAll();
    // With record 1 clear the first word contributes 31, the second 32 and the third the remaining
    // 7, which ends at record 71. Counting each word as 32 without looking would give 70. Backward
    // from 200, the 70 records are 199 down to 130.
    full.ClearRecord(1);
    r = 0;
    ASSERT_TRUE(full.FindNextSet(r, 70));
    EXPECT_EQ(r, 71);
    r = 200;
    ASSERT_TRUE(full.FindPriorSet(r, 70));
    EXPECT_EQ(r, 130);
}

TEST(RecordsBitmapTest, AndOrWithBitmapsOfOtherCounts) {
    // Records the other does not cover count as clear in it.
    TRecordsBitmap wide = MakeBitmap(40, {});
    wide.SetAll();
    // The other bitmap has one word against two here, so the second word has no partner and must
    // be cleared, not skipped. The count stays at 40.
    wide.AndWith(MakeBitmap(10, {3, 10}));
    EXPECT_EQ(SetRecords(wide), (std::vector<int32_t>{3, 10}));
    EXPECT_EQ(wide.RecordCount(), 40);

    // Records above this bitmap's count are not taken over.
    TRecordsBitmap narrow = MakeBitmap(10, {1});
    TRecordsBitmap all = MakeBitmap(40, {});
    all.SetAll();
    // The first word of the larger bitmap has all 32 bits set. Taking it over unmasked would also
    // set bits 11 to 32 here, which the growth to 40 would reveal.
    narrow.OrWith(all);
    EXPECT_EQ(narrow.CountSet(), 10);
    narrow.SetRecordCount(40);
    EXPECT_EQ(narrow.CountSet(), 10);
}

TEST(RecordsBitmapTest, AssignBitmapTakesCountAndBits) {
    // From a source whose words outlast a shrink into a larger destination.
    TRecordsBitmap source = MakeBitmap(200, {1, 150});
    // Shrinking from 200 to 50 clears record 150 but keeps the words, so the source has more words
    // allocated than its count needs.
    source.SetRecordCount(50);
    source.SetRecord(33);
    TRecordsBitmap target = MakeBitmap(300, {2, 250});
    target.AssignBitmap(source);
    EXPECT_EQ(target.RecordCount(), 50);
    EXPECT_EQ(SetRecords(target), (std::vector<int32_t>{1, 33}));
    // Growing back to 300 would show record 250 of the old target, or 150 of the source, if either
    // had survived beyond the new count.
    target.SetRecordCount(300);
    EXPECT_EQ(SetRecords(target), (std::vector<int32_t>{1, 33}));

    // Assigning a bitmap to itself must not release or clear the words before they are read.
    target.AssignBitmap(target);
    EXPECT_EQ(SetRecords(target), (std::vector<int32_t>{1, 33}));
    target.AssignBitmap(TRecordsBitmap());
    EXPECT_EQ(target.RecordCount(), 0);
    EXPECT_EQ(target.AllocatedSize(), 0u);
}

// Word arrays past the smallest go back to a common store when a bitmap lets
// them go and are handed to later bitmaps: whatever the first bitmap did, the
// next one of about its size starts with no record set, also outside the span
// it tracks, and keeps what it sets across growth, copies and moves. Both the
// arrays kept by powers of two (a table of some thousand records), the large
// ones, and those of over half a million records, whose memory is mapped.
TEST(RecordsBitmapTest, ArraysLetGoCarryNoBitsToTheNextBitmap) {
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to plain function pointers; the size
        // is passed in as the second argument.
        void (*use)(TRecordsBitmap&, int32_t);
    };
    const Case cases[] = {
        {"scattered records",
         [](TRecordsBitmap& b, int32_t n) {
             // Steps of 997 leave about 30 untouched words between two set ones.
             for (int32_t r = 1; r <= n; r += 997) b.SetRecord(r);
         }},
        {"every record", [](TRecordsBitmap& b, int32_t) { b.SetAll(); }},
        {"every record, some cleared again",
         [](TRecordsBitmap& b, int32_t n) {
             b.SetAll();
             for (int32_t r = 1; r <= n; r += 3) b.ClearRecord(r);
         }},
        {"inverted",
         [](TRecordsBitmap& b, int32_t) {
             b.SetRecord(5);
             b.InvertAll();
         }},
        {"shrunk below its set records",
         [](TRecordsBitmap& b, int32_t n) {
             b.SetAll();
             // The upper half is no longer covered by the count when the array is let go, but its
             // bits must not reach the next bitmap.
             b.SetRecordCount(n / 2);
         }},
        {"grown from a small count",
         [](TRecordsBitmap& b, int32_t n) {
             // Starts with two words and grows with record 3 already set, then sets the last
             // record, so bits lie at both ends of the array.
             b.SetRecordCount(40);
             b.SetRecord(3);
             b.SetRecordCount(n);
             b.SetRecord(n);
         }},
        {"copied and its copy left set",
         [](TRecordsBitmap& b, int32_t n) {
             b.SetRecord(n - 1);
             // Both bitmaps finish with every record set; the copy ends with the lambda, the
             // original later in the test.
             TRecordsBitmap copy(b);
             copy.SetAll();
             b = copy;
         }},
        {"moved out",
         [](TRecordsBitmap& b, int32_t) {
             b.SetAll();
             // The new owner ends with the lambda, before the bitmap it was moved from. That one's
             // destructor runs later and must not let go of the same array again.
             TRecordsBitmap taken(std::move(b));
             taken.ClearRecord(1);
         }},
    };
    for (const int32_t size : {600000, 100000, 10000}) {
        for (const Case& c : cases) {
            {
                // The enclosing braces end this bitmap's life before the next one asks for words,
                // so its array can be handed on.
                TRecordsBitmap first;
                first.SetRecordCount(size);
                c.use(first, size);
            }
            // The same size, a slightly smaller one and a larger one. With a smaller count, an
            // array may have words past those in use, and stale bits there would appear on growth.
            for (const int32_t count : {size, size - 40, size + 1000}) {
                TRecordsBitmap next;
                next.SetRecordCount(count);
                // Inverting reads every word: a stale bit anywhere shows as a clear one.
                next.InvertAll();
                EXPECT_EQ(next.CountSet(), count) << c.what << ", next of " << count;
                next.ClearAll();
                // The last record is set before record 2, so any span of touched words has to
                // extend downward as well as upward.
                next.SetRecord(count);
                next.SetRecord(2);
                TRecordsBitmap copy(next);
                // Growth by 70000 records adds over two thousand words, which must come up clear
                // while both set records are carried over.
                copy.SetRecordCount(count + 70000);
                TRecordsBitmap moved(std::move(copy));
                EXPECT_EQ(SetRecords(moved), (std::vector<int32_t>{2, count}))
                    << c.what << ", next of " << count;
            }
        }
    }
}

// The bitmap against a std::vector<bool> model over long random sequences of
// every operation. Set KORVEL_TEST_SEED to replay a failure.
class TBitmapModel {
public:
    // Record r is kept at index r - 1. The vector's size is the record count, so a resize that
    // fills with false follows the rule of SetRecordCount.
    std::vector<bool> bits;

    int32_t Count() const { return static_cast<int32_t>(bits.size()); }
    bool Get(int32_t r) const { return r >= 1 && r <= Count() && bits[r - 1]; }

    // Walks record by record, and n drops at set records only, since the left side of && is tested
    // first. With 5, 40 and 70 set, n = 2 from 0 reaches 1 at record 5 and 0 at record 40.
    // Returning early when r is at or past the count also keeps r + 1 from overflowing.
    bool FindNext(int32_t& r, int32_t n) const {
        if (n < 1 || r >= Count()) return false;
        for (int32_t i = std::max(r, 0) + 1; i <= Count(); ++i) {
            if (bits[i - 1] && --n == 0) {
                r = i;
                return true;
            }
        }
        return false;
    }
    // The early return for r <= 1 keeps r - 1 from overflowing at INT32_MIN. A start above the
    // count is lowered to the last record, which is then itself a candidate.
    bool FindPrior(int32_t& r, int32_t n) const {
        if (n < 1 || r <= 1) return false;
        for (int32_t i = std::min(r - 1, Count()); i >= 1; --i) {
            if (bits[i - 1] && --n == 0) {
                r = i;
                return true;
            }
        }
        return false;
    }
};

void ExpectSame(const TRecordsBitmap& bitmap, const TBitmapModel& model, const std::string& step) {
    ASSERT_EQ(bitmap.RecordCount(), model.Count()) << step;
    int32_t expectedSet = 0;
    // Going 33 records past the count covers the unused rest of the last word and at least one
    // record beyond it; starting at -1 covers the invalid low numbers.
    for (int32_t r = -1; r <= model.Count() + 33; ++r) {
        ASSERT_EQ(bitmap.IsRecordSet(r), model.Get(r)) << step << ": record " << r;
        expectedSet += model.Get(r);
    }
    ASSERT_EQ(bitmap.CountSet(), expectedSet) << step;
}

TEST(RecordsBitmapTest, MatchesAModelOverRandomOperations) {
    const uint32_t seed = TestSeed();
    // Also printed up front: a sanitizer report ends the process before any
    // failure message.
    std::printf("KORVEL_TEST_SEED=%u\n", seed);
    // Without the flush, the seed could still sit in the output buffer when the process is ended
    // abruptly.
    std::fflush(stdout);
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Both bounds are inclusive, so uniform(0, 1) is a coin toss and low must not exceed high.
    const auto uniform = [&random](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    // Counts around word boundaries and up to ten words.
    const auto randomCount = [&] {
        switch (uniform(0, 3)) {
            case 0:
                return 0;
            case 1:
                // Yields 31 to 33, 63 to 65 or 95 to 97, where the last word is almost full, full
                // or just begun.
                return uniform(1, 3) * 32 + uniform(-1, 1);
            default:
                return uniform(1, 320);
        }
    };

    constexpr int kSequences = 300;
    constexpr int kSteps = 150;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        // Each sequence starts from empty bitmaps, and their state carries over from step to step,
        // so later operations meet words left by earlier resizes and copies.
        TRecordsBitmap a, b;
        TBitmapModel modelA, modelB;
        for (int step = 0; step < kSteps; ++step) {
            // Values 10 to 13 have no case of their own and land in the default branch, so
            // searches take four of the fifteen values.
            const int op = uniform(0, 14);
            std::string name = "sequence " + std::to_string(sequence) + " step " + std::to_string(step) +
                               " op " + std::to_string(op);
            switch (op) {
                case 0: {  // resize either bitmap: grow, shrink or to 0
                    const int32_t n = randomCount();
                    name += " n=" + std::to_string(n);
                    if (uniform(0, 1)) {
                        a.SetRecordCount(n);
                        modelA.bits.resize(n, false);
                    } else {
                        b.SetRecordCount(n);
                        modelB.bits.resize(n, false);
                    }
                    break;
                }
                case 1:
                case 2:
                case 3: {  // set or clear a burst of records, some out of range
                    const bool set = op != 3;
                    for (int i = uniform(1, 40); i > 0; --i) {
                        const int32_t r = uniform(-2, modelA.Count() + 40);
                        if (set) {
                            a.SetRecord(r);
                        } else {
                            a.ClearRecord(r);
                        }
                        // The bitmap is given out-of-range records as well, but the model changes
                        // for valid ones only, because the bitmap is expected to ignore the rest.
                        if (r >= 1 && r <= modelA.Count()) modelA.bits[r - 1] = set;
                    }
                    for (int i = uniform(0, 20); i > 0; --i) {
                        // The upper bound is kept at 1 or more because the distribution needs low
                        // <= high. With b empty, record 1 is out of range and the model skips it.
                        const int32_t r = uniform(1, std::max(modelB.Count(), 1));
                        b.SetRecord(r);
                        if (r <= modelB.Count()) modelB.bits[r - 1] = true;
                    }
                    break;
                }
                case 4:  // either bitmap, so that AND, OR and copies also meet one with every record set
                    if (uniform(0, 2) != 0) {
                        a.SetAll();
                        modelA.bits.assign(modelA.bits.size(), true);
                    } else {
                        b.SetAll();
                        modelB.bits.assign(modelB.bits.size(), true);
                    }
                    break;
                case 5:
                    a.ClearAll();
                    modelA.bits.assign(modelA.bits.size(), false);
                    break;
                case 6:
                    a.InvertAll();
                    modelA.bits.flip();
                    break;
                case 7:
                case 8: {  // and / or, mostly with a bitmap of the same count
                    if (uniform(0, 2) != 0) {
                        // Matching the counts resizes b itself, so its model has to be resized too
                        // or the comparison after the step would fail.
                        b.SetRecordCount(modelA.Count());
                        modelB.bits.resize(modelA.Count(), false);
                    }
                    for (int32_t i = 0; i < modelA.Count(); ++i) {
                        // Positions past the end of b count as clear: AND clears them in a and OR
                        // leaves them alone. The loop runs over a's count, which neither operation
                        // changes.
                        const bool other = i < modelB.Count() && modelB.bits[i];
                        modelA.bits[i] = op == 7 ? modelA.bits[i] && other : modelA.bits[i] || other;
                    }
                    if (op == 7) {
                        a.AndWith(b);
                    } else {
                        a.OrWith(b);
                    }
                    break;
                }
                case 9:
                    if (uniform(0, 1)) {
                        a.AssignBitmap(b);
                        modelA = modelB;
                    } else {
                        b.AssignBitmap(a);
                        modelB = modelA;
                    }
                    break;
                case 14:  // copies: a copy answers as its original and changes apart from it
                    if (uniform(0, 1)) {
                        // This branch assigns from a temporary, the other from a named copy. Later
                        // steps change a and b separately, so words shared by mistake would show
                        // as a difference from a model.
                        a = TRecordsBitmap(b);
                        modelA = modelB;
                    } else {
                        TRecordsBitmap copy(a);
                        b = copy;
                        modelB = modelA;
                    }
                    break;
                default: {  // searches, with n > 1 most of the time
                    for (int i = 0; i < 8; ++i) {
                        const int32_t from = uniform(-2, modelA.Count() + 40);
                        const int32_t n = uniform(0, 3) == 0 ? 1 : uniform(0, 12);
                        const bool forward = uniform(0, 1);
                        // Both positions start equal, so the comparison after a failed search also
                        // proves that r was left unchanged.
                        int32_t r = from, expected = from;
                        const bool found = forward ? a.FindNextSet(r, n) : a.FindPriorSet(r, n);
                        const bool expectedFound =
                            forward ? modelA.FindNext(expected, n) : modelA.FindPrior(expected, n);
                        ASSERT_EQ(found, expectedFound)
                            << name << (forward ? " next" : " prior") << " from " << from << " n " << n;
                        ASSERT_EQ(r, expected)
                            << name << (forward ? " next" : " prior") << " from " << from << " n " << n;
                    }
                    break;
                }
            }
            // The assertions in ExpectSame return from that function alone, so the wrapper is
            // needed to stop the test at the first mismatch. Both pairs are compared even if the
            // step touched one, which exposes a change leaking into the other bitmap.
            ASSERT_NO_FATAL_FAILURE(ExpectSame(a, modelA, name + " (a)"));
            ASSERT_NO_FATAL_FAILURE(ExpectSame(b, modelB, name + " (b)"));
        }
    }
}

}  // namespace
}  // namespace korvel
