#include "engine/storage/values/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace korvel {

namespace {

constexpr int32_t kWordBits = 32;

// Counting set bits is the inner loop of CountSet and of the searches for the
// n-th set record. The baseline x86-64 target has no population-count
// instruction, so these loops are also built for processors that have one and
// the best version is chosen when the program is loaded.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define KORVEL_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif
#endif
#ifndef KORVEL_POPCOUNT_CLONES
#define KORVEL_POPCOUNT_CLONES
#endif

KORVEL_POPCOUNT_CLONES int32_t CountBits(const uint32_t* words, int32_t wordCount) {
    int32_t count = 0;
    for (int32_t i = 0; i < wordCount; ++i) count += std::popcount(words[i]);
    return count;
}

// The position of the n-th lowest set bit of word (which has at least n).
int32_t NthLowestBit(uint32_t word, int32_t n) {
    for (; n > 1; --n) word &= word - 1;
    return std::countr_zero(word);
}

// The position of the n-th highest set bit of word (which has at least n).
int32_t NthHighestBit(uint32_t word, int32_t n) {
    for (; n > 1; --n) word &= ~(uint32_t{1} << (31 - std::countl_zero(word)));
    return 31 - std::countl_zero(word);
}

// The bit index of the first set bit at or above bit `from`, or -1. Zero
// words are skipped with one test each. Kept apart from the n-th search: the
// walk of a filtered cursor calls it once per record and needs no counting.
int64_t FindFirstSetUpward(const uint32_t* words, int32_t wordCount, int32_t from) {
    int32_t w = from / kWordBits;
    uint32_t word = words[w] & (~uint32_t{0} << (from % kWordBits));
    while (word == 0) {
        if (++w >= wordCount) return -1;
        word = words[w];
    }
    return int64_t{w} * kWordBits + std::countr_zero(word);
}

// The bit index of the last set bit at or below bit `from`, or -1.
int64_t FindLastSetDownward(const uint32_t* words, int32_t from) {
    int32_t w = from / kWordBits;
    uint32_t word = words[w] & (~uint32_t{0} >> (kWordBits - 1 - from % kWordBits));
    while (word == 0) {
        if (--w < 0) return -1;
        word = words[w];
    }
    return int64_t{w} * kWordBits + 31 - std::countl_zero(word);
}

// The bit index of the n-th set bit at or above bit `from`, or -1. Zero words
// are skipped; a nonzero word is counted whole (a full word counts 32) and
// only the word that holds the bit sought is walked bit by bit.
KORVEL_POPCOUNT_CLONES int64_t FindNthSetUpward(const uint32_t* words, int32_t wordCount, int32_t from,
                                                int32_t n) {
    int32_t w = from / kWordBits;
    uint32_t word = words[w] & (~uint32_t{0} << (from % kWordBits));
    for (;;) {
        if (word != 0) {
            const int32_t count = std::popcount(word);
            if (count >= n) return int64_t{w} * kWordBits + NthLowestBit(word, n);
            n -= count;
        }
        if (++w >= wordCount) return -1;
        word = words[w];
    }
}

// The bit index of the n-th set bit at or below bit `from`, or -1.
KORVEL_POPCOUNT_CLONES int64_t FindNthSetDownward(const uint32_t* words, int32_t from, int32_t n) {
    int32_t w = from / kWordBits;
    uint32_t word = words[w] & (~uint32_t{0} >> (kWordBits - 1 - from % kWordBits));
    for (;;) {
        if (word != 0) {
            const int32_t count = std::popcount(word);
            if (count >= n) return int64_t{w} * kWordBits + NthHighestBit(word, n);
            n -= count;
        }
        if (--w < 0) return -1;
        word = words[w];
    }
}

}  // namespace

TRecordsBitmap::TRecordsBitmap(const TRecordsBitmap& other) { *this = other; }

TRecordsBitmap& TRecordsBitmap::operator=(const TRecordsBitmap& other) {
    if (&other == this) return *this;
    if (other.allocated_ == 0) {
        bits_.reset();
        allocated_ = 0;
    } else if (allocated_ != other.allocated_) {
        bits_.reset(new uint32_t[static_cast<size_t>(other.allocated_)]);
        allocated_ = other.allocated_;
    }
    recordCount_ = other.recordCount_;
    bitsInLastWord_ = other.bitsInLastWord_;
    wordCount_ = other.wordCount_;
    allSet_ = other.allSet_;
    CopySpanFrom(other, other.highWord_);
    return *this;
}

TRecordsBitmap& TRecordsBitmap::operator=(TRecordsBitmap&& other) noexcept {
    if (&other == this) return *this;
    bits_ = std::move(other.bits_);
    allocated_ = std::exchange(other.allocated_, 0);
    recordCount_ = std::exchange(other.recordCount_, 0);
    bitsInLastWord_ = std::exchange(other.bitsInLastWord_, 0);
    wordCount_ = std::exchange(other.wordCount_, 0);
    lowWord_ = std::exchange(other.lowWord_, 0);
    highWord_ = std::exchange(other.highWord_, 0);
    allSet_ = std::exchange(other.allSet_, false);
    return *this;
}

void TRecordsBitmap::CopySpanFrom(const TRecordsBitmap& other, int32_t high) {
    if (other.lowWord_ >= high) {
        ClearSpan();
        return;
    }
    std::copy(other.bits_.get() + other.lowWord_, other.bits_.get() + high, bits_.get() + other.lowWord_);
    lowWord_ = other.lowWord_;
    highWord_ = high;
}

void TRecordsBitmap::ResizeBits(int32_t words) {
    if (words == 0) {
        bits_.reset();
        allocated_ = 0;
        return;
    }
    if (words <= allocated_) return;
    // The new words are not zeroed: they lie above the span until it takes them in.
    std::unique_ptr<uint32_t[]> grown(new uint32_t[static_cast<size_t>(words)]);
    if (lowWord_ < highWord_)
        std::copy(bits_.get() + lowWord_, bits_.get() + highWord_, grown.get() + lowWord_);
    bits_ = std::move(grown);
    allocated_ = words;
}

void TRecordsBitmap::ExtendSpan(int32_t low, int32_t high) {
    if (lowWord_ >= highWord_) {
        std::fill(bits_.get() + low, bits_.get() + high, 0);
        lowWord_ = low;
        highWord_ = high;
        return;
    }
    if (low < lowWord_) {
        std::fill(bits_.get() + low, bits_.get() + lowWord_, 0);
        lowWord_ = low;
    }
    if (high > highWord_) {
        std::fill(bits_.get() + highWord_, bits_.get() + high, 0);
        highWord_ = high;
    }
}

void TRecordsBitmap::MaskLastWord() {
    if (bitsInLastWord_ != 0 && highWord_ == wordCount_ && lowWord_ < highWord_)
        bits_[wordCount_ - 1] &= (uint32_t{1} << bitsInLastWord_) - 1;
}

void TRecordsBitmap::Materialize() {
    allSet_ = false;
    if (wordCount_ == 0) return;
    std::fill(bits_.get(), bits_.get() + wordCount_, ~uint32_t{0});
    lowWord_ = 0;
    highWord_ = wordCount_;
    MaskLastWord();
}

void TRecordsBitmap::SetRecordCount(int32_t n) {
    n = std::max(n, 0);
    if (n == recordCount_) return;
    // Records above the old count must show clear once the count grows over them.
    if (allSet_ && n > recordCount_) Materialize();
    recordCount_ = n;
    bitsInLastWord_ = n % kWordBits;
    wordCount_ = static_cast<int32_t>((int64_t{n} + kWordBits - 1) / kWordBits);
    if (n == 0) {
        ResizeBits(0);
        ClearSpan();
        return;
    }
    ResizeBits(wordCount_);
    // The words above the count leave the span: they count as zero for a later growth.
    highWord_ = std::min(highWord_, wordCount_);
    if (lowWord_ >= highWord_) ClearSpan();
    MaskLastWord();
}

bool TRecordsBitmap::IsRecordSet(int32_t r) const {
    if (r <= 0 || r > recordCount_) return false;
    if (allSet_) return true;
    const int32_t bit = r - 1;
    const int32_t word = bit / kWordBits;
    return word >= lowWord_ && word < highWord_ && ((bits_[word] >> (bit % kWordBits)) & 1) != 0;
}

void TRecordsBitmap::SetRecord(int32_t r) {
    if (r <= 0 || r > recordCount_ || allSet_) return;
    const int32_t bit = r - 1;
    const int32_t word = bit / kWordBits;
    ExtendSpan(word, word + 1);
    bits_[word] |= uint32_t{1} << (bit % kWordBits);
}

void TRecordsBitmap::ClearRecord(int32_t r) {
    if (r <= 0 || r > recordCount_) return;
    if (allSet_) Materialize();
    const int32_t bit = r - 1;
    const int32_t word = bit / kWordBits;
    if (word < lowWord_ || word >= highWord_) return;
    bits_[word] &= ~(uint32_t{1} << (bit % kWordBits));
}

int32_t TRecordsBitmap::CountSet() const {
    if (allSet_) return recordCount_;
    if (lowWord_ >= highWord_) return 0;
    return CountBits(bits_.get() + lowWord_, highWord_ - lowWord_);
}

bool TRecordsBitmap::FindNextSet(int32_t& r, int32_t n) const {
    if (n < 1 || r >= recordCount_ || recordCount_ == 0) return false;
    if (allSet_) {
        const int64_t target = int64_t{std::max(r, 0)} + n;
        if (target > recordCount_) return false;
        r = static_cast<int32_t>(target);
        return true;
    }
    // Record r + 1 is bit r. The search runs over the words that may hold
    // set bits, counted from the first of them.
    const int32_t from = std::max(std::max(r, 0), lowWord_ * kWordBits);
    if (from >= highWord_ * kWordBits) return false;
    const uint32_t* words = bits_.get() + lowWord_;
    const int32_t count = highWord_ - lowWord_;
    const int32_t start = from - lowWord_ * kWordBits;
    const int64_t bit =
        n == 1 ? FindFirstSetUpward(words, count, start) : FindNthSetUpward(words, count, start, n);
    if (bit < 0) return false;
    r = static_cast<int32_t>(bit + int64_t{lowWord_} * kWordBits + 1);
    return true;
}

bool TRecordsBitmap::FindPriorSet(int32_t& r, int32_t n) const {
    if (n < 1 || r <= 1 || recordCount_ == 0) return false;
    if (allSet_) {
        const int64_t target = int64_t{std::min(r - 1, recordCount_)} - n + 1;
        if (target < 1) return false;
        r = static_cast<int32_t>(target);
        return true;
    }
    // Record r - 1 is bit r - 2.
    const int32_t last = std::min(std::min(r - 1, recordCount_), highWord_ * kWordBits);
    if (last - 1 < lowWord_ * kWordBits) return false;
    const uint32_t* words = bits_.get() + lowWord_;
    const int32_t start = last - 1 - lowWord_ * kWordBits;
    const int64_t bit = n == 1 ? FindLastSetDownward(words, start) : FindNthSetDownward(words, start, n);
    if (bit < 0) return false;
    r = static_cast<int32_t>(bit + int64_t{lowWord_} * kWordBits + 1);
    return true;
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    if (other.allSet_) {
        // Every record the other covers is set in it: only the records above its count go.
        if (other.recordCount_ >= recordCount_) return;
        if (allSet_) Materialize();
        const int32_t high = std::min(highWord_, other.wordCount_);
        if (lowWord_ >= high) {
            ClearSpan();
            return;
        }
        highWord_ = high;
        if (other.bitsInLastWord_ != 0 && high == other.wordCount_)
            bits_[high - 1] &= (uint32_t{1} << other.bitsInLastWord_) - 1;
        return;
    }
    if (allSet_) {
        // The other's records within this bitmap's count.
        allSet_ = false;
        CopySpanFrom(other, std::min(other.highWord_, wordCount_));
        MaskLastWord();
        return;
    }
    // Records the other does not cover are clear in it, and so are its
    // words outside its span: only the words both spans share can stay set.
    const int32_t low = std::max(lowWord_, other.lowWord_);
    const int32_t high = std::min(std::min(highWord_, other.highWord_), other.wordCount_);
    if (low >= high) {
        ClearSpan();
        return;
    }
    for (int32_t i = low; i < high; ++i) bits_[i] &= other.bits_[i];
    lowWord_ = low;
    highWord_ = high;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
    if (allSet_) return;
    if (other.allSet_) {
        if (other.recordCount_ >= recordCount_) {
            allSet_ = true;
            ClearSpan();
            return;
        }
        // Records 1 to the other's count, a count below this one's.
        if (other.wordCount_ == 0) return;
        ExtendSpan(0, other.wordCount_);
        const int32_t full = other.recordCount_ / kWordBits;
        std::fill(bits_.get(), bits_.get() + full, ~uint32_t{0});
        if (other.bitsInLastWord_ != 0) bits_[full] |= (uint32_t{1} << other.bitsInLastWord_) - 1;
        return;
    }
    const int32_t high = std::min(wordCount_, other.highWord_);
    if (other.lowWord_ >= high) return;
    ExtendSpan(other.lowWord_, high);
    for (int32_t i = other.lowWord_; i < high; ++i) bits_[i] |= other.bits_[i];
    // A larger other may have bits above this bitmap's count in its last word.
    MaskLastWord();
}

void TRecordsBitmap::InvertAll() {
    if (allSet_) {
        allSet_ = false;
        ClearSpan();
        return;
    }
    if (wordCount_ == 0) return;
    // The words outside the span are zero: they become full.
    const int32_t low = lowWord_;
    const int32_t high = std::max(highWord_, low);
    std::fill(bits_.get(), bits_.get() + low, ~uint32_t{0});
    for (int32_t i = low; i < high; ++i) bits_[i] = ~bits_[i];
    std::fill(bits_.get() + high, bits_.get() + wordCount_, ~uint32_t{0});
    lowWord_ = 0;
    highWord_ = wordCount_;
    MaskLastWord();
}

void TRecordsBitmap::ClearAll() {
    allSet_ = false;
    ClearSpan();
}

void TRecordsBitmap::SetAll() {
    ClearSpan();
    allSet_ = true;
}

void TRecordsBitmap::AssignBitmap(const TRecordsBitmap& other) {
    if (&other == this) return;
    // Emptied first: the count then changes without bits of this bitmap to keep.
    allSet_ = false;
    ClearSpan();
    SetRecordCount(other.recordCount_);
    allSet_ = other.allSet_;
    CopySpanFrom(other, other.highWord_);
}

}  // namespace korvel
