// The rows of a canned result on their way into its table. Rows taken in arrival order would each go to
// an index page and a record slot of their own, far from the one before; the batch holds them in memory
// and inserts them in the order of the result's primary index, so that each insert meets the index pages
// the one before it left and the records lie in the file in the order they are read back. Rows with
// equal keys keep their arrival order, and so take their RecordIDs in it.
//
// The batch inserts its rows when its memory is full and when Flush is called; it holds rows only of a
// result whose primary index has key columns, any other row is inserted at once. The first rows that go
// into an empty table make its primary index from the bottom up (TIndexBulkLoad) rather than key by key:
// they come in its order. A result in the private folder takes a larger batch: every batch after the
// first puts its keys amid those before and its records after them, so that the rows are no longer read
// back in the order of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory/page_spans.h"

namespace korvel {

class TDataCursor;

class TResultRowBatch {
public:
    // The memory of rows and keys a batch holds before it inserts them: of a result in memory, and of
    // one in the private folder.
    static constexpr size_t kDefaultBytes = size_t{8} << 20;
    static constexpr size_t kPrivateFolderBytes = size_t{64} << 20;
    // The rows, keys and order a batch holds: megabytes, in large pages.
    template <typename T>
    using TMemory = std::vector<T, platform::TPageSpanAllocator<T>>;

    // The result cursor, open with its primary index active, for as long as the batch lives; the batch
    // holds at least one row whatever its memory. The memory for expectedRows rows (at most a batch) is
    // taken at the first row, so that the batch does not copy its rows as it grows.
    explicit TResultRowBatch(TDataCursor& result, size_t batchBytes = kDefaultBytes, size_t expectedRows = 0);
    // Rows still held are not inserted: the caller flushes. The batch's memory is kept for the next
    // batch of the process.
    ~TResultRowBatch();
    TResultRowBatch(const TResultRowBatch&) = delete;
    TResultRowBatch& operator=(const TResultRowBatch&) = delete;

    // Takes a copy of the row; errors of the insert (here or in a later Flush) pass on.
    void Add(const uint8_t* row);
    // Inserts the rows held, in key order, and empties the batch.
    void Flush();

private:
    struct TKeyWord;

    // Rows whose hashes are computed together.
    static constexpr size_t kHashRun = 64;

    const uint8_t* KeyAt(size_t index) const;
    // Sets the hashes of the rows from hashed_ on.
    void HashRows();
    // Sorts the count rows at items (indexes into the batch) by the bytes of their keys, where the keys
    // share every byte before offset; rows of equal keys keep their order.
    void SortByBytes(uint32_t* items, size_t count, size_t offset, std::vector<TKeyWord>& scratch) const;

    TDataCursor& result_;
    bool ordered_ = false;
    size_t recordLength_ = 0;
    size_t keyLength_ = 0;
    size_t capacity_ = 0;
    size_t expectedRows_ = 0;
    size_t hashed_ = 0;  // rows whose hashes are set, the first ones
    TMemory<uint8_t> rows_;
    TMemory<uint8_t> keys_;
    TMemory<uint32_t> order_;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> key_;
};

}  // namespace korvel
