// The rows of a canned result on their way into its table. Rows taken in arrival order would each go to
// an index page and a record slot of their own, far from the one before; the batch holds them in memory
// and inserts them in the order of the result's primary index, so that each insert meets the index pages
// the one before it left and the records lie in the file in the order they are read back. Rows with
// equal keys keep their arrival order, and so take their RecordIDs in it.
//
// The batch inserts its rows when its memory is full and when Flush is called; it holds rows only of a
// result whose primary index has key columns, any other row is inserted at once. The first rows that go
// into an empty table make its primary index from the bottom up (TIndexBulkLoad) rather than key by key:
// they come in its order.
//
// A batch given a folder for its runs holds no more than its memory of a larger result: each time the
// memory is full its rows go, sorted, into a run of a file there (TResultRunFile), and Flush merges the
// runs and the rows still held into the table in one pass of key order. The table then fills as from
// one batch: its primary index from the bottom up and its records in the order they are read back.
// Without a folder (or when the folder takes no file) every full batch is inserted as it stands, and
// each batch after the first puts its keys amid those before and its records after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory/page_spans.h"

namespace korvel {

class TDataCursor;
class TResultRunFile;

class TResultRowBatch {
public:
    // The memory of rows and keys a batch holds before it inserts them or sets them aside in a run.
    static constexpr size_t kDefaultBytes = size_t{8} << 20;
    // The memory of a batch that sets its rows aside in runs: it holds no more than this whatever the
    // size of its result, and smaller runs cost the merge little.
    static constexpr size_t kRunBatchBytes = size_t{4} << 20;
    // The memory the merge of the runs reads them through, shared among them (each run at least one row).
    static constexpr size_t kMergeReadBytes = size_t{1} << 20;
    // The rows, keys and order a batch holds: megabytes, in large pages.
    template <typename T>
    using TMemory = std::vector<T, platform::TPageSpanAllocator<T>>;

    // The result cursor, open with its primary index active, for as long as the batch lives; the batch
    // holds at least one row whatever its memory. The memory for expectedRows rows (at most a batch) is
    // taken at the first row, so that the batch does not copy its rows as it grows. With a runFolder
    // (ending in a path delimiter) full batches are set aside there until Flush.
    explicit TResultRowBatch(TDataCursor& result, size_t batchBytes = kDefaultBytes, size_t expectedRows = 0,
                             std::string runFolder = {});
    // Rows still held or set aside are not inserted: the caller flushes. The batch's memory is kept for
    // the next batch of the process.
    ~TResultRowBatch();
    TResultRowBatch(const TResultRowBatch&) = delete;
    TResultRowBatch& operator=(const TResultRowBatch&) = delete;

    // Takes a copy of the row; errors of the insert (here or in a later Flush) pass on, as do those of
    // writing a run (the engine's write error).
    void Add(const uint8_t* row);
    // Inserts the rows held and set aside, in key order, and empties the batch. A failed read of a run
    // raises the engine's read error.
    void Flush();
    // The runs set aside so far.
    size_t RunCount() const;

private:
    struct TKeyWord;

    // Rows whose hashes are computed together.
    static constexpr size_t kHashRun = 64;

    const uint8_t* KeyAt(size_t index) const;
    // Sets the hashes of the rows from hashed_ on.
    void HashRows();
    // Hashes the rows held and puts order_ in their keys' order.
    void SortRows();
    int CompareKeys(const uint8_t* a, const uint8_t* b) const;
    // Writes the rows held, sorted, as a run of the run file and empties the batch; false, the rows
    // still held, when the folder takes no run file.
    bool SetRunAside();
    // Flush of a batch with runs: merges them and the rows held into the table.
    void MergeRuns();
    // The rows, keys and order held, taken out of the batch, which is left empty: an insert that fails
    // after leaves no rows for a later Flush to insert twice.
    struct THeldRows {
        TMemory<uint8_t> rows;
        TMemory<uint8_t> keys;
        TMemory<uint32_t> order;
    };
    THeldRows TakeHeldRows();
    // Raises the engine's error of the code with the system's error of the failed call.
    [[noreturn]] void RaiseRunError(uint16_t code) const;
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
    std::string runFolder_;
    std::unique_ptr<TResultRunFile> runs_;
};

}  // namespace korvel
