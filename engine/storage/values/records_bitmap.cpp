#include "engine/storage/values/records_bitmap.h"

#include <algorithm>
#include <bit>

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

void TRecordsBitmap::ResizeBits(uint32_t byteSize) {
    if (byteSize == 0) {
        std::vector<uint32_t>().swap(bits_);
        return;
    }
    const size_t words = (size_t{byteSize} + sizeof(uint32_t) - 1) / sizeof(uint32_t);
    if (words > bits_.size()) bits_.resize(words, 0);
}

void TRecordsBitmap::MarkWord(int32_t word) {
    if (lowWord_ >= highWord_) {
        lowWord_ = word;
        highWord_ = word + 1;
        return;
    }
    lowWord_ = std::min(lowWord_, word);
    highWord_ = std::max(highWord_, word + 1);
}

void TRecordsBitmap::ClearSpan() {
    if (lowWord_ < highWord_) std::fill(bits_.begin() + lowWord_, bits_.begin() + highWord_, 0);
    lowWord_ = 0;
    highWord_ = 0;
}

void TRecordsBitmap::MaskLastWord() {
    if (bitsInLastWord_ != 0) bits_[wordCount_ - 1] &= (uint32_t{1} << bitsInLastWord_) - 1;
}

void TRecordsBitmap::SetRecordCount(int32_t n) {
    n = std::max(n, 0);
    if (n == recordCount_) return;
    const int32_t oldWordCount = wordCount_;
    recordCount_ = n;
    bitsInLastWord_ = n % kWordBits;
    wordCount_ = static_cast<int32_t>((int64_t{n} + kWordBits - 1) / kWordBits);
    if (n == 0) {
        ResizeBits(0);
        lowWord_ = 0;
        highWord_ = 0;
        return;
    }
    ResizeBits(static_cast<uint32_t>(wordCount_) * sizeof(uint32_t));
    // The words stay allocated when the count shrinks; clearing the records
    // above n keeps the invariant for a later growth.
    if (wordCount_ < oldWordCount) std::fill(bits_.begin() + wordCount_, bits_.begin() + oldWordCount, 0);
    highWord_ = std::min(highWord_, wordCount_);
    if (lowWord_ >= highWord_) {
        lowWord_ = 0;
        highWord_ = 0;
    }
    MaskLastWord();
}

bool TRecordsBitmap::IsRecordSet(int32_t r) const {
    if (r <= 0 || r > recordCount_) return false;
    const int32_t bit = r - 1;
    return (bits_[bit / kWordBits] >> (bit % kWordBits)) & 1;
}

void TRecordsBitmap::SetRecord(int32_t r) {
    if (r <= 0 || r > recordCount_) return;
    const int32_t bit = r - 1;
    bits_[bit / kWordBits] |= uint32_t{1} << (bit % kWordBits);
    MarkWord(bit / kWordBits);
}

void TRecordsBitmap::ClearRecord(int32_t r) {
    if (r <= 0 || r > recordCount_) return;
    const int32_t bit = r - 1;
    bits_[bit / kWordBits] &= ~(uint32_t{1} << (bit % kWordBits));
}

int32_t TRecordsBitmap::CountSet() const {
    if (lowWord_ >= highWord_) return 0;
    return CountBits(bits_.data() + lowWord_, highWord_ - lowWord_);
}

bool TRecordsBitmap::FindNextSet(int32_t& r, int32_t n) const {
    if (n < 1 || r >= recordCount_ || recordCount_ == 0) return false;
    // Record r + 1 is bit r. The search runs over the words that may hold
    // set bits, counted from the first of them.
    const int32_t from = std::max(std::max(r, 0), lowWord_ * kWordBits);
    if (from >= highWord_ * kWordBits) return false;
    const uint32_t* words = bits_.data() + lowWord_;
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
    // Record r - 1 is bit r - 2.
    const int32_t last = std::min(std::min(r - 1, recordCount_), highWord_ * kWordBits);
    if (last - 1 < lowWord_ * kWordBits) return false;
    const uint32_t* words = bits_.data() + lowWord_;
    const int32_t start = last - 1 - lowWord_ * kWordBits;
    const int64_t bit = n == 1 ? FindLastSetDownward(words, start) : FindNthSetDownward(words, start, n);
    if (bit < 0) return false;
    r = static_cast<int32_t>(bit + int64_t{lowWord_} * kWordBits + 1);
    return true;
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    // Records the other does not cover are clear in it, and so are its
    // words outside its span: only the words both spans share can stay set.
    const int32_t low = std::max(lowWord_, other.lowWord_);
    const int32_t high = std::min(std::min(highWord_, other.highWord_), other.wordCount_);
    if (low >= high) {
        ClearSpan();
        return;
    }
    std::fill(bits_.begin() + lowWord_, bits_.begin() + low, 0);
    for (int32_t i = low; i < high; ++i) bits_[i] &= other.bits_[i];
    std::fill(bits_.begin() + high, bits_.begin() + highWord_, 0);
    lowWord_ = low;
    highWord_ = high;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
    const int32_t high = std::min(wordCount_, other.highWord_);
    if (other.lowWord_ >= high) return;
    for (int32_t i = other.lowWord_; i < high; ++i) bits_[i] |= other.bits_[i];
    MarkWord(other.lowWord_);
    MarkWord(high - 1);
    // A larger other may have bits above this bitmap's count in its last word.
    MaskLastWord();
}

void TRecordsBitmap::InvertAll() {
    for (int32_t i = 0; i < wordCount_; ++i) bits_[i] = ~bits_[i];
    lowWord_ = 0;
    highWord_ = wordCount_;
    MaskLastWord();
}

void TRecordsBitmap::ClearAll() { ClearSpan(); }

void TRecordsBitmap::SetAll() {
    std::fill(bits_.begin(), bits_.begin() + wordCount_, ~uint32_t{0});
    lowWord_ = 0;
    highWord_ = wordCount_;
    MaskLastWord();
}

void TRecordsBitmap::AssignBitmap(const TRecordsBitmap& other) {
    if (&other == this) return;
    SetRecordCount(other.recordCount_);
    // Both bitmaps are clear outside their spans: clearing this one's and
    // copying the other's makes the words equal.
    ClearSpan();
    if (other.lowWord_ >= other.highWord_) return;
    std::copy(other.bits_.begin() + other.lowWord_, other.bits_.begin() + other.highWord_,
              bits_.begin() + other.lowWord_);
    lowWord_ = other.lowWord_;
    highWord_ = other.highWord_;
}

}  // namespace korvel
