#include "engine/storage/files/kept_blocks.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

namespace korvel {

namespace {

// The memory of the blocks every file of the process keeps.
std::atomic<size_t> keptBlockProcessBytes{0};

}  // namespace

size_t TKeptBlocks::ProcessBytes() { return keptBlockProcessBytes.load(std::memory_order_relaxed); }

TKeptBlocks::TServed TKeptBlocks::Serve(int64_t start, uint8_t* out, uint32_t size,
                                        const TContentClock& clock) {
    if (!clock.Shows(stamp_)) {
        Drop();
        return TServed::kMissing;
    }
    const int64_t firstBlock = start / kBlockBytes;
    const int64_t lastBlock = (start + size - 1) / kBlockBytes;  // firstBlock or the one after
    std::array<const TBlock*, 2> found{};
    for (int64_t b = firstBlock; b <= lastBlock; ++b) {
        const auto it = blocks_.find(b);
        if (it == blocks_.end()) return TServed::kMissing;
        found[static_cast<size_t>(b - firstBlock)] = &it->second;
    }
    ++hits_;
    ++keptHits_;
    uint32_t copied = 0;
    for (int64_t b = firstBlock; b <= lastBlock; ++b) {
        const TBlock& block = *found[static_cast<size_t>(b - firstBlock)];
        const int64_t blockStart = b * kBlockBytes;
        const int64_t from = std::max<int64_t>(start, blockStart);
        const int64_t to = std::min<int64_t>(start + size, blockStart + kBlockBytes);
        if (to - blockStart > block.valid) return TServed::kShort;
        std::memcpy(out + copied, block.bytes.get() + (from - blockStart), static_cast<size_t>(to - from));
        copied += static_cast<uint32_t>(to - from);
    }
    return TServed::kServed;
}

uint8_t* TKeptBlocks::Stage(uint32_t bytes) {
    if (stage_.size() < bytes) stage_.resize(bytes);
    return stage_.data();
}

bool TKeptBlocks::MakeRoom(size_t budget, int64_t firstBlock, int64_t lastBlock) {
    const auto over = [&] {
        return blocks_.size() * kBlockBytes + kBlockBytes > budget ||
               ProcessBytes() + kBlockBytes > kMaxBlockProcessBytes;
    };
    // This file's oldest blocks go until both bounds hold (the ones the read at hand refreshes stay,
    // going to the back).
    for (size_t left = blockOrder_.size() - blockOrderHead_; left > 0 && over(); --left) {
        const int64_t oldest = blockOrder_[blockOrderHead_++];
        if (oldest == firstBlock || oldest == lastBlock) {
            blockOrder_.push_back(oldest);
            continue;
        }
        const auto gone = blocks_.find(oldest);
        if (gone == blocks_.end()) continue;
        if (spareBlock_ == nullptr) spareBlock_ = std::move(gone->second.bytes);
        blocks_.erase(gone);
        keptBlockProcessBytes.fetch_sub(kBlockBytes, std::memory_order_relaxed);
    }
    if (blockOrderHead_ > 1024 && blockOrderHead_ * 2 > blockOrder_.size()) {
        blockOrder_.erase(blockOrder_.begin(), blockOrder_.begin() + static_cast<ptrdiff_t>(blockOrderHead_));
        blockOrderHead_ = 0;
    }
    return !over();
}

bool TKeptBlocks::Keep(int64_t start, uint8_t* out, uint32_t size, int32_t got, size_t fileBytes,
                       const TContentClock& clock) {
    // The Serve before this one dropped whatever was kept under an earlier version.
    assert(clock.Shows(stamp_) || blocks_.empty());
    if (!clock.Shows(stamp_)) stamp_ = clock.Take();
    // The blocks kept grow past a first few only as they answer reads: lookups spread over a large
    // file with no two near each other would fill the whole budget with blocks nobody asks for again,
    // each new one costing the system a fresh page, while the few kept take each other's memory.
    const size_t limit = std::min(fileBytes, kMaxBlockProcessBytes);
    const size_t budget = std::min(limit, (kFirstBlocks + kBlocksPerHit * size_t{keptHits_}) * kBlockBytes);
    const int64_t firstBlock = start / kBlockBytes;
    const int64_t lastBlock = (start + size - 1) / kBlockBytes;
    for (int64_t b = firstBlock; b <= lastBlock; ++b) {
        const int64_t before = (b - firstBlock) * kBlockBytes;
        const uint32_t valid =
            got > before ? static_cast<uint32_t>(std::min<int64_t>(got - before, kBlockBytes)) : 0;
        auto it = blocks_.find(b);
        if (it == blocks_.end()) {
            // No room: the bytes are served from the read alone.
            if (!MakeRoom(budget, firstBlock, lastBlock)) continue;
            it = blocks_.emplace(b, TBlock{}).first;
            it->second.bytes =
                spareBlock_ != nullptr
                    ? std::move(spareBlock_)
                    : TBlockBytes(static_cast<uint8_t*>(TCacheMemory::Process().Allocate(kBlockBytes)));
            blockOrder_.push_back(b);
            keptBlockProcessBytes.fetch_add(kBlockBytes, std::memory_order_relaxed);
        }
        std::memcpy(it->second.bytes.get(), stage_.data() + before, valid);
        it->second.valid = valid;
    }
    // The bytes reach past the file's end: the caller's own read decides what that means.
    const int64_t end = start - firstBlock * kBlockBytes + size;
    if (got < end) return false;
    std::memcpy(out, stage_.data() + (start - firstBlock * kBlockBytes), size);
    return true;
}

void TKeptBlocks::Drop() {
    keptBlockProcessBytes.fetch_sub(blocks_.size() * kBlockBytes, std::memory_order_relaxed);
    blocks_.clear();
    spareBlock_.reset();
    keptHits_ = 0;
    blockOrder_.clear();
    blockOrderHead_ = 0;
}

}  // namespace korvel
