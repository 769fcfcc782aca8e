#include "engine/storage/values/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory/page_spans.h"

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

// Arrays of at least kKeptMinWords words (a table of 2K records) come from
// the kept arrays: below kKeptWordsStep words (32K records) rounded up to a
// power of two, above it to a multiple of it. A statement on a table of some
// thousand records takes its filters' arrays back from the last statement
// instead of zero-filling new ones. Smaller ones are allocated as they are,
// which the allocator serves from its free lists.
constexpr size_t kKeptMinWords = 64;
constexpr size_t kKeptWordsStep = 1024;
// At most this many arrays and words are kept; an array given back beyond
// that goes to the allocator, the smallest first.
constexpr size_t kMaxKeptArrays = 16;
constexpr size_t kMaxKeptWords = size_t{16} << 20;

// From this many words (64 KB, a table of 512K records) an array is of zero pages: a bitmap of a few
// records in a large table touches the pages of its few words, and nothing zero-fills the rest.
constexpr size_t kZeroPagesMinWords = 16384;

uint32_t* AllocateZeroedWords(size_t words) {
    void* array = words >= kZeroPagesMinWords ? platform::MapZeroPages(words * sizeof(uint32_t))
                                              : std::calloc(words, sizeof(uint32_t));
    if (array == nullptr) throw std::bad_alloc();
    return static_cast<uint32_t*>(array);
}

// Frees an array AllocateZeroedWords returned, with the word count it was asked for.
void FreeWords(uint32_t* array, size_t words) noexcept {
    if (words >= kZeroPagesMinWords) {
        platform::UnmapPageSpan(array, words * sizeof(uint32_t));
    } else {
        std::free(array);
    }
}

// The large word arrays bitmaps let go, every word zero, for the next
// bitmap of about their size. Process-wide: bitmaps of one statement are
// made and dropped by its cursors and filters, and those of the next
// statement take the same arrays, so the heap neither shrinks nor grows
// between them and no array is zero-filled whole again.
class TKeptWordArrays {
public:
    static TKeptWordArrays& Instance() {
        // Never destroyed: bitmaps of static objects give their arrays
        // back during exit.
        static auto* kept = new TKeptWordArrays;
        return *kept;
    }

    // An all-zero array of at least the words; its size in capacity.
    uint32_t* Take(size_t words, size_t& capacity) {
        if (words < kKeptMinWords) {
            capacity = words;
            return AllocateZeroedWords(words);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The smallest kept array that holds the words, unless it is
            // more than twice their size.
            size_t best = arrays_.size();
            for (size_t i = 0; i < arrays_.size(); ++i) {
                const size_t size = arrays_[i].second;
                if (size >= words && size / 2 <= words &&
                    (best == arrays_.size() || size < arrays_[best].second))
                    best = i;
            }
            if (best < arrays_.size()) {
                uint32_t* array = arrays_[best].first;
                capacity = arrays_[best].second;
                keptWords_ -= capacity;
                arrays_.erase(arrays_.begin() + static_cast<std::ptrdiff_t>(best));
                return array;
            }
        }
        if (words < kKeptWordsStep) {
            capacity = kKeptMinWords;
            while (capacity < words) capacity *= 2;
        } else {
            capacity = (words + kKeptWordsStep - 1) / kKeptWordsStep * kKeptWordsStep;
        }
        return AllocateZeroedWords(capacity);
    }

    // Takes back an array whose every word is zero.
    void Give(uint32_t* array, size_t capacity) noexcept {
        assert(std::all_of(array, array + capacity, [](uint32_t word) { return word == 0; }));
        if (capacity < kKeptMinWords) {
            FreeWords(array, capacity);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                arrays_.emplace_back(array, capacity);
            } catch (const std::bad_alloc&) {
                FreeWords(array, capacity);
                return;
            }
            keptWords_ += capacity;
            while (arrays_.size() > kMaxKeptArrays || keptWords_ > kMaxKeptWords) {
                const auto smallest =
                    std::min_element(arrays_.begin(), arrays_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
                keptWords_ -= smallest->second;
                FreeWords(smallest->first, smallest->second);
                arrays_.erase(smallest);
            }
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t*, size_t>> arrays_;
    size_t keptWords_ = 0;
};

}  // namespace

TRecordsBitmap::~TRecordsBitmap() { ReleaseBits(); }

TRecordsBitmap::TRecordsBitmap(const TRecordsBitmap& other) { AssignBitmap(other); }

TRecordsBitmap& TRecordsBitmap::operator=(const TRecordsBitmap& other) {
    AssignBitmap(other);
    return *this;
}

TRecordsBitmap::TRecordsBitmap(TRecordsBitmap&& other) noexcept
    : bits_(std::exchange(other.bits_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      full_(std::exchange(other.full_, false)),
      recordCount_(std::exchange(other.recordCount_, 0)),
      bitsInLastWord_(std::exchange(other.bitsInLastWord_, 0)),
      wordCount_(std::exchange(other.wordCount_, 0)),
      lowWord_(std::exchange(other.lowWord_, 0)),
      highWord_(std::exchange(other.highWord_, 0)) {}

TRecordsBitmap& TRecordsBitmap::operator=(TRecordsBitmap&& other) noexcept {
    if (&other == this) return *this;
    ReleaseBits();
    bits_ = std::exchange(other.bits_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    full_ = std::exchange(other.full_, false);
    recordCount_ = std::exchange(other.recordCount_, 0);
    bitsInLastWord_ = std::exchange(other.bitsInLastWord_, 0);
    wordCount_ = std::exchange(other.wordCount_, 0);
    lowWord_ = std::exchange(other.lowWord_, 0);
    highWord_ = std::exchange(other.highWord_, 0);
    return *this;
}

void TRecordsBitmap::ReleaseBits() noexcept {
    if (bits_ == nullptr) return;
    // Words outside the span are zero: clearing the span clears the array.
    ClearSpan();
    TKeptWordArrays::Instance().Give(bits_, capacity_);
    bits_ = nullptr;
    capacity_ = 0;
}

void TRecordsBitmap::ResizeBits(uint32_t byteSize) {
    if (byteSize == 0) {
        ReleaseBits();
        return;
    }
    const size_t words = (size_t{byteSize} + sizeof(uint32_t) - 1) / sizeof(uint32_t);
    if (words <= capacity_) return;
    size_t capacity = 0;
    uint32_t* grown = TKeptWordArrays::Instance().Take(words, capacity);
    // The new array is zero: the span carries every set bit over.
    if (lowWord_ < highWord_) std::copy(bits_ + lowWord_, bits_ + highWord_, grown + lowWord_);
    const int32_t low = lowWord_;
    const int32_t high = highWord_;
    ReleaseBits();
    bits_ = grown;
    capacity_ = capacity;
    lowWord_ = low;
    highWord_ = high;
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
    if (lowWord_ < highWord_) std::fill(bits_ + lowWord_, bits_ + highWord_, 0);
    lowWord_ = 0;
    highWord_ = 0;
}

void TRecordsBitmap::Materialize() {
    if (!full_) return;
    full_ = false;
    std::fill(bits_, bits_ + wordCount_, ~uint32_t{0});
    lowWord_ = 0;
    highWord_ = wordCount_;
    MaskLastWord();
}

void TRecordsBitmap::ClearAbove(int32_t count) {
    // Only the span's words can hold a bit above the count.
    const int32_t word = count / kWordBits;
    const int32_t bits = count % kWordBits;
    if (word >= highWord_) return;
    if (bits != 0 && word >= lowWord_) bits_[word] &= (uint32_t{1} << bits) - 1;
    const int32_t from = std::max(lowWord_, bits != 0 ? word + 1 : word);
    if (from < highWord_) std::fill(bits_ + from, bits_ + highWord_, 0);
    highWord_ = std::min(highWord_, bits != 0 ? word + 1 : word);
    if (lowWord_ >= highWord_) {
        lowWord_ = 0;
        highWord_ = 0;
    }
}

void TRecordsBitmap::MaskLastWord() {
    if (bitsInLastWord_ != 0) bits_[wordCount_ - 1] &= (uint32_t{1} << bitsInLastWord_) - 1;
}

void TRecordsBitmap::SetRecordCount(int32_t n) {
    n = std::max(n, 0);
    if (n == recordCount_) return;
    // Records added by a growth are clear: a whole bitmap says so in words.
    if (n > recordCount_) Materialize();
    if (n == 0) full_ = false;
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
    // above n keeps the invariant for a later growth. Only the span's words
    // there can hold a bit.
    if (wordCount_ < oldWordCount && highWord_ > wordCount_)
        std::fill(bits_ + std::max(lowWord_, wordCount_), bits_ + highWord_, 0);
    highWord_ = std::min(highWord_, wordCount_);
    if (lowWord_ >= highWord_) {
        lowWord_ = 0;
        highWord_ = 0;
    }
    MaskLastWord();
}

bool TRecordsBitmap::IsRecordSet(int32_t r) const {
    if (r <= 0 || r > recordCount_) return false;
    if (full_) return true;
    const int32_t bit = r - 1;
    return (bits_[bit / kWordBits] >> (bit % kWordBits)) & 1;
}

void TRecordsBitmap::SetRecord(int32_t r) {
    if (r <= 0 || r > recordCount_ || full_) return;
    const int32_t bit = r - 1;
    bits_[bit / kWordBits] |= uint32_t{1} << (bit % kWordBits);
    MarkWord(bit / kWordBits);
}

void TRecordsBitmap::ClearRecord(int32_t r) {
    if (r <= 0 || r > recordCount_) return;
    Materialize();
    const int32_t bit = r - 1;
    bits_[bit / kWordBits] &= ~(uint32_t{1} << (bit % kWordBits));
}

int32_t TRecordsBitmap::CountSet() const {
    if (full_) return recordCount_;
    if (lowWord_ >= highWord_) return 0;
    return CountBits(bits_ + lowWord_, highWord_ - lowWord_);
}

bool TRecordsBitmap::FindNextSet(int32_t& r, int32_t n) const {
    if (n < 1 || r >= recordCount_ || recordCount_ == 0) return false;
    if (full_) {
        const int64_t target = int64_t{std::max(r, 0)} + n;
        if (target > recordCount_) return false;
        r = static_cast<int32_t>(target);
        return true;
    }
    // Record r + 1 is bit r. The search runs over the words that may hold
    // set bits, counted from the first of them.
    const int32_t from = std::max(std::max(r, 0), lowWord_ * kWordBits);
    if (from >= highWord_ * kWordBits) return false;
    const uint32_t* words = bits_ + lowWord_;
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
    if (full_) {
        const int64_t target = int64_t{std::min(r - 1, recordCount_)} - n + 1;
        if (target < 1) return false;
        r = static_cast<int32_t>(target);
        return true;
    }
    // Record r - 1 is bit r - 2.
    const int32_t last = std::min(std::min(r - 1, recordCount_), highWord_ * kWordBits);
    if (last - 1 < lowWord_ * kWordBits) return false;
    const uint32_t* words = bits_ + lowWord_;
    const int32_t start = last - 1 - lowWord_ * kWordBits;
    const int64_t bit = n == 1 ? FindLastSetDownward(words, start) : FindNthSetDownward(words, start, n);
    if (bit < 0) return false;
    r = static_cast<int32_t>(bit + int64_t{lowWord_} * kWordBits + 1);
    return true;
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    if (&other == this) return;
    if (other.full_) {
        // Every record the other covers is set in it.
        if (other.recordCount_ >= recordCount_) return;
        Materialize();
        ClearAbove(other.recordCount_);
        return;
    }
    if (full_) {
        // The other's records within this bitmap's count; the words are
        // all zero while the bitmap is whole.
        full_ = false;
        const int32_t high = std::min(other.highWord_, wordCount_);
        if (other.lowWord_ >= high) return;
        std::copy(other.bits_ + other.lowWord_, other.bits_ + high, bits_ + other.lowWord_);
        lowWord_ = other.lowWord_;
        highWord_ = high;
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
    std::fill(bits_ + lowWord_, bits_ + low, 0);
    for (int32_t i = low; i < high; ++i) bits_[i] &= other.bits_[i];
    std::fill(bits_ + high, bits_ + highWord_, 0);
    lowWord_ = low;
    highWord_ = high;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
    if (full_ || &other == this) return;
    if (other.full_) {
        if (other.recordCount_ >= recordCount_) {
            SetAll();
            return;
        }
        // Records 1 to the other's count.
        const int32_t words = other.recordCount_ / kWordBits;
        std::fill(bits_, bits_ + words, ~uint32_t{0});
        if (other.recordCount_ % kWordBits != 0)
            bits_[words] |= (uint32_t{1} << other.recordCount_ % kWordBits) - 1;
        MarkWord(0);
        MarkWord(std::max(0, (other.recordCount_ - 1) / kWordBits));
        return;
    }
    const int32_t high = std::min(wordCount_, other.highWord_);
    if (other.lowWord_ >= high) return;
    for (int32_t i = other.lowWord_; i < high; ++i) bits_[i] |= other.bits_[i];
    MarkWord(other.lowWord_);
    MarkWord(high - 1);
    // A larger other may have bits above this bitmap's count in its last word.
    MaskLastWord();
}

void TRecordsBitmap::InvertAll() {
    if (full_) {
        full_ = false;
        return;
    }
    for (int32_t i = 0; i < wordCount_; ++i) bits_[i] = ~bits_[i];
    lowWord_ = 0;
    highWord_ = wordCount_;
    MaskLastWord();
}

void TRecordsBitmap::ClearAll() {
    full_ = false;
    ClearSpan();
}

void TRecordsBitmap::SetAll() {
    // Whole without a word written: the words stay zero until a record is
    // cleared or the count grows.
    ClearSpan();
    full_ = recordCount_ > 0;
}

void TRecordsBitmap::AssignBitmap(const TRecordsBitmap& other) {
    if (&other == this) return;
    full_ = false;
    ClearSpan();
    SetRecordCount(other.recordCount_);
    // Both bitmaps are clear outside their spans: with this one's cleared,
    // copying the other's makes the words equal.
    full_ = other.full_;
    if (other.lowWord_ >= other.highWord_) return;
    std::copy(other.bits_ + other.lowWord_, other.bits_ + other.highWord_, bits_ + other.lowWord_);
    lowWord_ = other.lowWord_;
    highWord_ = other.highWord_;
}

}  // namespace korvel
