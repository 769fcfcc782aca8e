#include "engine/sql/execution/result_row_batch.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "engine/cursor/btree/index_bulk_load.h"
#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/execution/result_run_file.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"

namespace korvel {

namespace {

// The primary index of the rows a flush inserts into an empty table, built from the bottom up: each
// insert is given the load (Get) and hands its key to it, and the load is finished when the inserts
// end, also when one failed, so that the index holds the key of every record that went in. Into a
// table that holds rows already there is no load, and Get gives none.
class TPrimaryKeyLoad {
public:
    explicit TPrimaryKeyLoad(TDataCursor& result) {
        if (result.Pages().GetRootPage() != 0) return;
        load_.emplace(result.Tree());
    }
    ~TPrimaryKeyLoad() {
        if (!load_) return;
        // Reached on the way out of a failure: the error under way is the one reported.
        try {
            load_->Finish();
        } catch (const std::exception&) {
        }
    }
    TPrimaryKeyLoad(const TPrimaryKeyLoad&) = delete;
    TPrimaryKeyLoad& operator=(const TPrimaryKeyLoad&) = delete;

    TIndexBulkLoad* Get() { return load_ ? &*load_ : nullptr; }
    void Finish() {
        if (!load_) return;
        load_->Finish();
        load_.reset();
    }

private:
    std::optional<TIndexBulkLoad> load_;
};

// The memory of the last batch, emptied, that the next batch of the process takes: the pages of a fresh
// allocation are each made present on their first use, which for a batch of megabytes costs more than
// copying the rows into them. At most one batch's worth of memory is kept.
struct TSpareMemory {
    TResultRowBatch::TMemory<uint8_t> rows;
    TResultRowBatch::TMemory<uint8_t> keys;
    TResultRowBatch::TMemory<uint32_t> order;

    size_t Bytes() const { return rows.capacity() + keys.capacity() + order.capacity() * sizeof(uint32_t); }
};
std::mutex spareLock;
TSpareMemory spareMemory;

}  // namespace

TResultRowBatch::~TResultRowBatch() {
    if (!ordered_) return;
    TSpareMemory memory{std::move(rows_), std::move(keys_), std::move(order_)};
    if (memory.Bytes() > 2 * kDefaultBytes) return;
    memory.rows.clear();
    memory.keys.clear();
    memory.order.clear();
    std::lock_guard<std::mutex> guard(spareLock);
    if (memory.Bytes() > spareMemory.Bytes()) std::swap(memory, spareMemory);
}

TResultRowBatch::TResultRowBatch(TDataCursor& result, size_t batchBytes, size_t expectedRows,
                                 std::string runFolder)
    : result_(result),
      recordLength_(result.CreateRecordBuffer().size()),
      keyLength_(result.GetKeyLength()),
      image_(recordLength_, 0),
      key_(kMaxKeyLength, 0),
      runFolder_(std::move(runFolder)) {
    // A result without key columns (the built-in index, or one that keeps its driver's RecordIDs) is
    // in arrival order already.
    ordered_ = result.ActiveIndex() == 0 &&
               result.Table()->IndexFile().GetIndexDescriptor(0).KeyFieldCount() > 0 &&
               !result.Table()->IndexFile().GetIndexDescriptor(0).IsBuiltInPrimary() &&
               !result.Options().KeepRecordID;
    capacity_ = std::max<size_t>(1, batchBytes / (recordLength_ + keyLength_));
    expectedRows_ = std::min(expectedRows, capacity_);
    if (ordered_) {
        std::lock_guard<std::mutex> guard(spareLock);
        rows_ = std::move(spareMemory.rows);
        keys_ = std::move(spareMemory.keys);
        order_ = std::move(spareMemory.order);
        spareMemory = TSpareMemory{};
    }
}

const uint8_t* TResultRowBatch::KeyAt(size_t index) const { return keys_.data() + index * keyLength_; }

size_t TResultRowBatch::RunCount() const { return runs_ ? runs_->Runs().size() : 0; }

namespace {

// The eight key bytes at offset as one number that orders as the bytes do, zeros past the key's end.
uint64_t KeyWord(const uint8_t* key, size_t offset, size_t keyLength) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, key + offset, std::min<size_t>(8, keyLength - offset));
    uint64_t word = 0;
    for (const uint8_t byte : bytes) word = (word << 8) | byte;
    return word;
}

// The count of bytes from offset on that a and b share, at most limit.
size_t SharedBytes(const uint8_t* a, const uint8_t* b, size_t offset, size_t limit) {
    size_t count = 0;
    for (; count + 8 <= limit; count += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + offset + count, 8);
        std::memcpy(&y, b + offset + count, 8);
        if (x != y) break;
    }
    while (count < limit && a[offset + count] == b[offset + count]) ++count;
    return count;
}

}  // namespace

// A row's next eight key bytes as KeyWord gives them, beside its index.
struct TResultRowBatch::TKeyWord {
    uint64_t word;
    uint32_t index;
};

void TResultRowBatch::SortByBytes(uint32_t* items, size_t count, size_t offset,
                                  std::vector<TKeyWord>& scratch) const {
    constexpr size_t kSmallRange = 16;
    constexpr size_t kSortAhead = 8;
    while (count > 1 && offset < keyLength_) {
        if (count <= kSmallRange) {
            std::stable_sort(items, items + count, [&](uint32_t a, uint32_t b) {
                return std::memcmp(KeyAt(a) + offset, KeyAt(b) + offset, keyLength_ - offset) < 0;
            });
            return;
        }
        // The bytes every key of the range shares decide nothing. Past the first pass the range's
        // keys lie all over the batch: the key a few items ahead is asked for before it is read.
        const uint8_t* first = KeyAt(items[0]);
        size_t shared = keyLength_ - offset;
        for (size_t i = 1; i < count && shared > 0; ++i) {
            if (i + kSortAhead < count) __builtin_prefetch(KeyAt(items[i + kSortAhead]) + offset);
            shared = SharedBytes(first, KeyAt(items[i]), offset, shared);
        }
        offset += shared;
        if (offset >= keyLength_) return;
        // By the next eight bytes, equal ones keeping their order; each run of equal ones by the bytes after.
        scratch.resize(count);
        for (size_t i = 0; i < count; ++i) {
            if (i + kSortAhead < count) __builtin_prefetch(KeyAt(items[i + kSortAhead]) + offset);
            scratch[i] = TKeyWord{KeyWord(KeyAt(items[i]), offset, keyLength_), items[i]};
        }
        std::stable_sort(scratch.begin(), scratch.end(),
                         [](const TKeyWord& a, const TKeyWord& b) { return a.word < b.word; });
        for (size_t i = 0; i < count; ++i) items[i] = scratch[i].index;
        size_t start = 0;
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t i = 1; i <= count; ++i) {
            if (i < count && scratch[i].word == scratch[start].word) continue;
            if (i - start > 1) runs.emplace_back(start, i - start);
            start = i;
        }
        offset += 8;
        // The last run continues in this loop; the others recurse.
        if (runs.empty()) return;
        for (size_t r = 0; r + 1 < runs.size(); ++r)
            SortByBytes(items + runs[r].first, runs[r].second, offset, scratch);
        items += runs.back().first;
        count = runs.back().second;
    }
}

namespace {

// Asks for the bytes of the item of the given size that follows the next one after the vector's end,
// within its capacity, to be brought into the cache for writing: two rows' work ahead of their use.
void PrefetchForWrite(const TResultRowBatch::TMemory<uint8_t>& bytes, size_t size) {
    constexpr size_t kLine = 64;
    const size_t from = bytes.size() + size;
    const size_t to = std::min(from + size, bytes.capacity());
    const uint8_t* base = bytes.data();
    for (size_t at = from & ~(kLine - 1); at < to; at += kLine) __builtin_prefetch(base + at, 1, 3);
}

}  // namespace

void TResultRowBatch::Add(const uint8_t* row) {
    if (!ordered_) {
        std::memcpy(image_.data(), row, recordLength_);
        result_.InsertRecord(image_.data(), {.KeepAutoInc = true, .SkipUniqueCheck = true});
        return;
    }
    const size_t index = order_.size();
    if (index == 0 && rows_.capacity() < expectedRows_ * recordLength_) {
        rows_.reserve(expectedRows_ * recordLength_);
        keys_.reserve(expectedRows_ * keyLength_);
        order_.reserve(expectedRows_);
    }
    rows_.insert(rows_.end(), row, row + recordLength_);
    // The insert gives the row its RecordID; until then it is 0 in the key, so rows of equal columns
    // compare equal and the stable sort keeps their arrival order.
    uint8_t* stored = rows_.data() + index * recordLength_;
    TDataCursor::SetRecordBufferID(stored, 0);
    result_.BuildKey(stored, key_.data());
    keys_.insert(keys_.end(), key_.begin(), key_.begin() + static_cast<std::ptrdiff_t>(keyLength_));
    order_.push_back(static_cast<uint32_t>(index));
    // The rows' hashes are computed a run at a time, which is cheaper than one by one, and in the
    // order the rows came, while their bytes are still at hand: the flush visits them in the order of
    // their keys, all over the batch's memory.
    if (order_.size() - hashed_ == kHashRun) HashRows();
    if (order_.size() >= capacity_) {
        if (!SetRunAside()) Flush();
        return;
    }
    // The bytes of a row and key to come are asked for now, to be written: a batch of megabytes is no
    // longer in the processor's caches, and each line written would otherwise wait for its read there.
    PrefetchForWrite(rows_, recordLength_);
    PrefetchForWrite(keys_, keyLength_);
}

void TResultRowBatch::HashRows() {
    const uint8_t* run[kHashRun];
    TMd5Digest hashes[kHashRun];
    while (hashed_ < order_.size()) {
        const size_t count = std::min(kHashRun, order_.size() - hashed_);
        for (size_t i = 0; i < count; ++i) run[i] = rows_.data() + (hashed_ + i) * recordLength_;
        ComputeRecordHashes(result_, run, hashes, count);
        for (size_t i = 0; i < count; ++i)
            TDataCursor::SetRecordBufferHash(rows_.data() + (hashed_ + i) * recordLength_, hashes[i]);
        hashed_ += count;
    }
}

void TResultRowBatch::SortRows() {
    HashRows();
    if (result_.KeysCompareAsBytes()) {
        // The keys' bytes give the order: sorted eight bytes at a time, past the bytes a range shares.
        std::vector<TKeyWord> scratch;
        SortByBytes(order_.data(), order_.size(), 0, scratch);
    } else {
        std::stable_sort(order_.begin(), order_.end(),
                         [this](uint32_t a, uint32_t b) { return CompareKeys(KeyAt(a), KeyAt(b)) < 0; });
    }
}

int TResultRowBatch::CompareKeys(const uint8_t* a, const uint8_t* b) const {
    if (result_.KeysCompareAsBytes()) return std::memcmp(a, b, keyLength_);
    return result_.CompareKeys(a, b, static_cast<uint32_t>(keyLength_));
}

void TResultRowBatch::RaiseRunError(uint16_t code) const {
    TDataEngine& engine = result_.Directory().Engine();
    engine.CaptureOSError();
    engine.RaiseError(code, {}, result_.TableName());
}

bool TResultRowBatch::SetRunAside() {
    if (runFolder_.empty()) return false;
    if (!runs_) {
        runs_ = TResultRunFile::Create(runFolder_);
        // A folder that takes no file leaves the batch to insert each full batch as it stands: no
        // row has been set aside, so the rows still go in in arrival order among equal keys.
        if (!runs_) {
            runFolder_.clear();
            return false;
        }
    }
    SortRows();
    runs_->StartRun();
    for (const uint32_t index : order_) {
        if (!runs_->Append(rows_.data() + size_t{index} * recordLength_, recordLength_) ||
            !runs_->Append(KeyAt(index), keyLength_)) {
            RaiseRunError(kErrWriteFile);
        }
    }
    if (!runs_->EndRun()) RaiseRunError(kErrWriteFile);
    rows_.clear();
    keys_.clear();
    order_.clear();
    hashed_ = 0;
    return true;
}

void TResultRowBatch::Flush() {
    if (RunCount() > 0) {
        MergeRuns();
        return;
    }
    if (order_.empty()) return;
    SortRows();
    // Emptied first: a failed insert leaves no rows for a later Flush to insert twice.
    THeldRows held = TakeHeldRows();
    TMemory<uint8_t>& rows = held.rows;
    TMemory<uint8_t>& keys = held.keys;
    TMemory<uint32_t>& order = held.order;
    // The insert keeps the hashes computed in Add, as nothing it does (it keeps autoinc values) changes
    // a row's bytes after its header. For the same reason each insert takes the row's key built in
    // Add, its RecordID written in.
    TPrimaryKeyLoad load(result_);
    // Each row goes in from where the batch holds it: the insert writes only the row's header (its
    // record number), and the rows are dropped after. A run's rows and keys stay in the processor's
    // cache from the records' writing to the keys' loading.
    constexpr size_t kInsertRun = 256;
    uint8_t* run[kInsertRun];
    uint8_t* runKeys[kInsertRun];
    for (size_t first = 0; first < order.size(); first += kInsertRun) {
        const size_t count = std::min(kInsertRun, order.size() - first);
        for (size_t i = 0; i < count; ++i) {
            run[i] = rows.data() + size_t{order[first + i]} * recordLength_;
            runKeys[i] = keys.data() + size_t{order[first + i]} * keyLength_;
        }
        result_.InsertRecordRun(run, runKeys, count, load.Get());
    }
    load.Finish();
    // The memory serves the rows that come next.
    rows.clear();
    keys.clear();
    order.clear();
    if (rows_.capacity() < rows.capacity()) rows_.swap(rows);
    if (keys_.capacity() < keys.capacity()) keys_.swap(keys);
    if (order_.capacity() < order.capacity()) order_.swap(order);
}

namespace {

// One sorted source of a merge: a run of the run file read through a buffer of whole items, or the rows
// the batch still held, in their sorted order.
struct TMergeSource {
    int64_t next = 0;  // the file offset of the first item not yet in the buffer
    int64_t end = 0;
    std::vector<uint8_t> buffer;
    size_t at = 0;      // the current item: its offset in the buffer, or its place in the held order
    size_t filled = 0;  // the bytes of the buffer read, or the count of held rows
    bool held = false;
};

}  // namespace

TResultRowBatch::THeldRows TResultRowBatch::TakeHeldRows() {
    THeldRows held{std::move(rows_), std::move(keys_), std::move(order_)};
    rows_.clear();
    keys_.clear();
    order_.clear();
    hashed_ = 0;
    return held;
}

void TResultRowBatch::MergeRuns() {
    SortRows();
    // Emptied first: a failed insert leaves no rows for a later Flush to insert twice.
    std::unique_ptr<TResultRunFile> runs = std::move(runs_);
    THeldRows held = TakeHeldRows();
    TMemory<uint8_t>& rows = held.rows;
    TMemory<uint8_t>& keys = held.keys;
    TMemory<uint32_t>& order = held.order;

    const size_t itemBytes = recordLength_ + keyLength_;
    const size_t runCount = runs->Runs().size();
    const size_t perRun = std::max<size_t>(1, kMergeReadBytes / runCount / itemBytes) * itemBytes;
    // The runs in the order they were set aside, then the rows held: among equal keys the source that
    // came first goes first, and each source keeps its own arrival order.
    std::vector<TMergeSource> sources(runCount + 1);
    for (size_t r = 0; r < runCount; ++r) {
        sources[r].next = runs->Runs()[r].Start;
        sources[r].end = runs->Runs()[r].End;
        sources[r].buffer.resize(perRun);
    }
    sources[runCount].held = true;
    sources[runCount].filled = order.size();

    auto fill = [&](TMergeSource& source) {
        const auto count = static_cast<size_t>(
            std::min<int64_t>(source.end - source.next, static_cast<int64_t>(source.buffer.size())));
        source.at = 0;
        source.filled = count;
        if (count == 0) return;
        if (!runs->Read(source.next, source.buffer.data(), count)) RaiseRunError(kErrReadFile);
        source.next += static_cast<int64_t>(count);
    };
    auto rowOf = [&](const TMergeSource& source) -> const uint8_t* {
        if (source.held) return rows.data() + size_t{order[source.at]} * recordLength_;
        return source.buffer.data() + source.at;
    };
    auto keyOf = [&](const TMergeSource& source) -> const uint8_t* {
        if (source.held) return keys.data() + size_t{order[source.at]} * keyLength_;
        return source.buffer.data() + source.at + recordLength_;
    };
    // Whether the source's next item is there; a run's buffer is read again once used up.
    auto ready = [&](TMergeSource& source) {
        if (source.held) return source.at < source.filled;
        if (source.at >= source.filled) fill(source);
        return source.at < source.filled;
    };

    // A heap of the sources with an item, the one whose key comes first at its top.
    std::vector<uint32_t> heap;
    heap.reserve(sources.size());
    auto after = [&](uint32_t a, uint32_t b) {
        const int compared = CompareKeys(keyOf(sources[a]), keyOf(sources[b]));
        return compared != 0 ? compared > 0 : a > b;
    };
    for (uint32_t s = 0; s < sources.size(); ++s) {
        if (ready(sources[s])) heap.push_back(s);
    }
    std::make_heap(heap.begin(), heap.end(), after);

    TPrimaryKeyLoad load(result_);
    // The rows go in a run at a time from copies: the insert writes the row's header and its key's
    // RecordID, and a source's buffer is read over as the merge goes on.
    constexpr size_t kInsertRun = 256;
    std::vector<uint8_t> stagedRows(kInsertRun * recordLength_);
    std::vector<uint8_t> stagedKeys(kInsertRun * keyLength_);
    uint8_t* run[kInsertRun];
    uint8_t* runKeys[kInsertRun];
    size_t staged = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        TMergeSource& source = sources[heap.back()];
        run[staged] = stagedRows.data() + staged * recordLength_;
        runKeys[staged] = stagedKeys.data() + staged * keyLength_;
        std::memcpy(run[staged], rowOf(source), recordLength_);
        std::memcpy(runKeys[staged], keyOf(source), keyLength_);
        source.at += source.held ? 1 : itemBytes;
        if (ready(source)) {
            std::push_heap(heap.begin(), heap.end(), after);
        } else {
            heap.pop_back();
        }
        // The merge gives the keys in index order: an empty table's primary index is loaded from the
        // bottom up, as a single sorted batch loads it.
        if (++staged == kInsertRun) {
            result_.InsertRecordRun(run, runKeys, staged, load.Get());
            staged = 0;
        }
    }
    if (staged > 0) result_.InsertRecordRun(run, runKeys, staged, load.Get());
    load.Finish();
    // The memory serves the rows that come next.
    rows.clear();
    keys.clear();
    order.clear();
    rows_.swap(rows);
    keys_.swap(keys);
    order_.swap(order);
}

}  // namespace korvel
