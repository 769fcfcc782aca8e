// The aligned 4 KB blocks of a file that reads of single buffers went through. A read of one buffer
// not cached reads the block (or the two) holding it, and the next such read inside a block kept takes
// its bytes from here without a system call: lookups spread over more records than the cache holds (a
// join's lookups of a large lookup table, statement after statement) read each block once.
//
// Contract: every block kept was read under one stamp of the file's content clock, and nothing was
// written through the file since (the file drops them before any write). A read under any other
// version drops them all first, so none is ever served after a change.
//
// Bounds: the file's own budget (TBufferedFile::GetBlockCacheBytes), reached only as the blocks answer
// reads (kFirstBlocks, then kBlocksPerHit per read answered), and kMaxBlockProcessBytes over every file
// of the process; the oldest blocks make room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/files/cache_memory.h"
#include "engine/storage/files/content_version.h"

namespace korvel {

class TKeptBlocks {
public:
    static constexpr uint32_t kBlockBytes = 4096;
    // What the blocks kept by every file of the process may hold.
    // Small: a block kept saves one read of the system's own file cache, and the process's memory should
    // not grow with the tables it reads.
    static constexpr size_t kMaxBlockProcessBytes = size_t{128} << 10;

    TKeptBlocks() = default;
    ~TKeptBlocks() { Drop(); }
    TKeptBlocks(const TKeptBlocks&) = delete;
    TKeptBlocks& operator=(const TKeptBlocks&) = delete;

    // Whether reads of size bytes go through blocks in a file whose budget is fileBytes: a read of one
    // block or less, and room for a block.
    static bool Covers(size_t fileBytes, uint32_t size) {
        return fileBytes >= kBlockBytes && size != 0 && size <= kBlockBytes;
    }
    // The file region a read of the blocks holding [start, start + size) takes in.
    struct TSpan {
        int64_t offset;
        uint32_t bytes;
    };
    static TSpan SpanOf(int64_t start, uint32_t size) {
        const int64_t first = start / kBlockBytes;
        const int64_t last = (start + size - 1) / kBlockBytes;
        return {first * kBlockBytes, static_cast<uint32_t>(last - first + 1) * kBlockBytes};
    }

    enum class TServed {
        kServed,   // out holds the bytes
        kMissing,  // a block is not kept: the caller reads the span into Stage and calls Keep
        kShort,    // the blocks kept end before the bytes do (the file's end): the caller reads itself
    };
    // Copies the size bytes at start (Covers) into out from the blocks kept under the clock's present
    // version; whatever was kept under an earlier one is dropped first.
    TServed Serve(int64_t start, uint8_t* out, uint32_t size, const TContentClock& clock);
    // Memory for the caller's read of SpanOf(start, size), kept for the next one.
    uint8_t* Stage(uint32_t bytes);
    // After a Serve of the same bytes that answered kMissing:
    // keeps the blocks of the read of got bytes into Stage (the span of [start, start + size)) under
    // the clock's present version, as far as the bounds allow, and copies the size bytes at start into
    // out. False, with out unwritten, when the read ended before the bytes did.
    bool Keep(int64_t start, uint8_t* out, uint32_t size, int32_t got, size_t fileBytes,
              const TContentClock& clock);
    void Drop();

    bool Empty() const { return blocks_.empty(); }
    size_t Count() const { return blocks_.size(); }
    // Reads answered from here since ResetHits.
    uint32_t Hits() const { return hits_; }
    void ResetHits() { hits_ = 0; }
    // The memory the blocks of every file of the process hold.
    static size_t ProcessBytes();

private:
    static constexpr size_t kFirstBlocks = 64;
    static constexpr size_t kBlocksPerHit = 4;

    struct TBlockFree {
        void operator()(uint8_t* block) const { TCacheMemory::Process().Free(block, kBlockBytes); }
    };
    using TBlockBytes = std::unique_ptr<uint8_t, TBlockFree>;
    struct TBlock {
        TBlockBytes bytes;
        uint32_t valid = 0;  // the bytes the file held there: less than a block only at its end
    };

    // Lets the oldest blocks go, other than the two of the read at hand, until one more fits both the
    // budget and the process's bound; false when it still does not.
    bool MakeRoom(size_t budget, int64_t firstBlock, int64_t lastBlock);

    // By block number (offset / kBlockBytes); blockOrder_ from blockOrderHead_ on is the order they came
    // in, the first to go when the bounds are reached.
    std::unordered_map<int64_t, TBlock> blocks_;
    std::vector<int64_t> blockOrder_;
    size_t blockOrderHead_ = 0;
    TContentVersion stamp_;
    // Reads the blocks answered since they were last dropped: each lets them grow by kBlocksPerHit past
    // the first kFirstBlocks, up to the budget.
    uint32_t keptHits_ = 0;
    uint32_t hits_ = 0;
    TBlockBytes spareBlock_;      // the memory of a block let go, for the next block kept
    std::vector<uint8_t> stage_;  // the bytes of a read of blocks
};

}  // namespace korvel
