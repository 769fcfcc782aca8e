// TRecordsBitmap: a set of record numbers kept as a bit array. It holds the
// records that pass a cursor's range and filters, and a table's record-lock
// bookkeeping.
//
// Record r (1-based) is bit (r - 1) mod 32 of word (r - 1) div 32, least
// significant bit first. The bitmap covers records 1 to RecordCount().
// Invariant: every bit above the record count is clear, also in the unused
// part of the last word and in words kept from a larger count; every
// operation below preserves it.
//
// The word array grows with the count and never shrinks, except that a record
// count of 0 releases it.
//
// A span of words [low, high) within the word count holds every set bit:
// the words outside it count as zero whatever their memory holds, and are
// zeroed only when the span takes them in. So a bitmap sized for a large
// table costs nothing to size, clear or copy until records are set, and
// counts and searches over a few records in a large table read the few words
// that may hold them, not the whole array.
//
// A bitmap with every record set (SetAll, or an OR with such a bitmap) keeps
// no words at all until an operation needs them (clearing one record,
// growing the count): the filters of a statement set and combine bitmaps of
// the whole table at every statement.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace korvel {

class TRecordsBitmap {
public:
    // Empty: record count 0, no words.
    TRecordsBitmap() = default;
    // A copy holds as many words as the original and copies those of its span.
    TRecordsBitmap(const TRecordsBitmap& other);
    TRecordsBitmap& operator=(const TRecordsBitmap& other);
    // A bitmap moved from is empty.
    TRecordsBitmap(TRecordsBitmap&& other) noexcept { *this = std::move(other); }
    TRecordsBitmap& operator=(TRecordsBitmap&& other) noexcept;

    int32_t RecordCount() const { return recordCount_; }
    // The record count rounded up to a multiple of 32.
    int64_t BitCapacity() const { return int64_t{wordCount_} * 32; }
    // Record count mod 32; 0 when the last word is full.
    int32_t BitsInLastWord() const { return bitsInLastWord_; }
    int32_t WordCount() const { return wordCount_; }
    // Bytes held by the word array; may exceed WordCount() * 4 after a shrink.
    uint32_t AllocatedSize() const { return static_cast<uint32_t>(allocated_ * sizeof(uint32_t)); }

    // Makes the bitmap cover records 1 to n (a negative n counts as 0).
    // Records 1 to min(n, old count) keep their bits; records above n are
    // cleared, so growing again later shows them clear. n = 0 releases the
    // words.
    void SetRecordCount(int32_t n);

    // False for r <= 0 and for r above the record count.
    bool IsRecordSet(int32_t r) const;
    // Set or clear the bit of record r. r <= 0 and r above the record count
    // are ignored: a bit above the count would break the invariant, and one
    // above the capacity would lie outside the words.
    void SetRecord(int32_t r);
    void ClearRecord(int32_t r);

    // The number of set records.
    int32_t CountSet() const;

    // Moves r to the n-th set record after r (r = 0 starts before record 1)
    // and returns true. Returns false and leaves r unchanged when r is at or
    // beyond the record count, when the bitmap is empty, when fewer than n
    // set records follow r, or when n < 1. A negative r starts before
    // record 1.
    bool FindNextSet(int32_t& r, int32_t n = 1) const;
    // Moves r to the n-th set record before r and returns true. Returns false
    // and leaves r unchanged when r <= 1, when fewer than n set records
    // precede r, or when n < 1. An r beyond the record count searches from
    // the last record.
    bool FindPriorSet(int32_t& r, int32_t n = 1) const;

    // Intersection and union with other, which normally covers the same
    // records. When the counts differ, records the other does not cover
    // count as clear in it, and records above this bitmap's count are not
    // taken over: the result is (this op other) restricted to this bitmap's
    // records, and the record count does not change.
    void AndWith(const TRecordsBitmap& other);
    void OrWith(const TRecordsBitmap& other);

    // Complements the bits of records 1 to the record count.
    void InvertAll();
    void ClearAll();
    // Sets the bits of records 1 to the record count.
    void SetAll();

    // Takes the other bitmap's record count and bits.
    void AssignBitmap(const TRecordsBitmap& other);

private:
    // Makes the array hold at least words words, keeping those of the span; the others are left as
    // they are (they lie outside the span). 0 releases it.
    void ResizeBits(int32_t words);
    // Clears the unused bits of the last word after a whole-word operation, when the span holds it.
    void MaskLastWord();
    // Widens the span to hold the words [low, high), zeroing the words it takes in.
    void ExtendSpan(int32_t low, int32_t high);
    // Empties the span; its words need no zeroing.
    void ClearSpan() {
        lowWord_ = 0;
        highWord_ = 0;
    }
    // Turns a bitmap with every record set into words: every word of the count full.
    void Materialize();
    // Copies the other's span words into this bitmap's array (which holds them) and takes its span.
    void CopySpanFrom(const TRecordsBitmap& other, int32_t high);

    std::unique_ptr<uint32_t[]> bits_;
    int32_t allocated_ = 0;  // words the array holds
    int32_t recordCount_ = 0;
    int32_t bitsInLastWord_ = 0;
    int32_t wordCount_ = 0;
    int32_t lowWord_ = 0;   // first word of the span
    int32_t highWord_ = 0;  // one past its last word; the span is empty when not above lowWord_
    // Every record 1 to the count is set; the span is then empty and the words unused.
    bool allSet_ = false;
};

}  // namespace korvel
