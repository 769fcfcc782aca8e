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
// The word array grows zero-filled and never shrinks, except that a record
// count of 0 releases it. Large arrays are kept when a bitmap lets them go
// (cleared over its span, so all zero again) and handed to the next bitmap
// that needs one of their size: a statement over a large table makes and
// drops bitmaps of every record, and neither the allocation nor the
// zero-filling of a whole array should cost it more than the records it
// touches.
//
// A bitmap set whole (SetAll) writes no word: it counts every record as set
// until a record is cleared in it, it is narrowed or its count grows, so a
// cursor's visible records over a whole table cost nothing to fill or to
// replace by a filter's few.
//
// A span of words [low, high) within the word count holds every set bit:
// the words outside it are zero. It grows with each set bit and shrinks only
// when an operation clears it (ClearAll, AndWith, AssignBitmap), so counts
// and searches over a bitmap of a few records in a large table read the
// few words that may hold them, not the whole array.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

class TRecordsBitmap {
public:
    // Empty: record count 0, no words.
    TRecordsBitmap() = default;
    ~TRecordsBitmap();
    // A copy reads and writes the other's span only.
    TRecordsBitmap(const TRecordsBitmap& other);
    TRecordsBitmap& operator=(const TRecordsBitmap& other);
    TRecordsBitmap(TRecordsBitmap&& other) noexcept;
    TRecordsBitmap& operator=(TRecordsBitmap&& other) noexcept;

    int32_t RecordCount() const { return recordCount_; }
    // The record count rounded up to a multiple of 32.
    int64_t BitCapacity() const { return int64_t{wordCount_} * 32; }
    // Record count mod 32; 0 when the last word is full.
    int32_t BitsInLastWord() const { return bitsInLastWord_; }
    int32_t WordCount() const { return wordCount_; }
    // Bytes held by the word array; may exceed WordCount() * 4 after a
    // shrink, and for a large bitmap, whose array is rounded up so that a
    // kept one serves a table that grew a little.
    uint32_t AllocatedSize() const { return static_cast<uint32_t>(capacity_ * sizeof(uint32_t)); }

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
    // Grows the word array, zero-filled, to hold byteSize bytes; never
    // shrinks it except that 0 releases it.
    void ResizeBits(uint32_t byteSize);
    // Clears the unused bits of the last word after a whole-word operation.
    void MaskLastWord();
    // Widens the span to hold the word.
    void MarkWord(int32_t word);
    // Zeroes the words of the span and empties it.
    void ClearSpan();
    // Gives the (cleared) word array back; no words afterwards.
    void ReleaseBits() noexcept;
    // Writes the words of a whole bitmap: every record's bit set.
    void Materialize();
    // Clears the records above the count (a count within this bitmap's).
    void ClearAbove(int32_t count);

    uint32_t* bits_ = nullptr;
    size_t capacity_ = 0;  // words in the array
    bool full_ = false;    // every record set, no word written
    int32_t recordCount_ = 0;
    int32_t bitsInLastWord_ = 0;
    int32_t wordCount_ = 0;
    int32_t lowWord_ = 0;   // first word of the span
    int32_t highWord_ = 0;  // one past its last word; the span is empty when not above lowWord_
};

}  // namespace korvel
