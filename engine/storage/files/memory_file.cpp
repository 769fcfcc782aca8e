#include "engine/storage/files/memory_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/memory/page_spans.h"

namespace korvel {

namespace {

// Spare blocks kept for the next memory file: enough for the result tables of a few statements.
constexpr size_t kMaxSpareBlocks = 32;

struct TSpareBlocks {
    std::mutex lock;
    std::vector<TMemoryFile::TBlock*> blocks;
};

// Never destroyed: a memory file that a static object frees late still finds it.
TSpareBlocks& Spares() {
    static TSpareBlocks* const spares = new TSpareBlocks;
    return *spares;
}

// A zero-filled block, from the spares when there is one. A new one is of zero pages: nothing fills it
// first, and only the pages the file writes are ever touched (a small result table fills a few KB of
// its first block).
TMemoryFile::TBlock* TakeBlock() {
    TSpareBlocks& spares = Spares();
    {
        std::lock_guard<std::mutex> guard(spares.lock);
        if (!spares.blocks.empty()) {
            TMemoryFile::TBlock* block = spares.blocks.back();
            spares.blocks.pop_back();
            return block;
        }
    }
    void* block = platform::MapZeroPages(sizeof(TMemoryFile::TBlock));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<TMemoryFile::TBlock*>(block);
}

}  // namespace

void TMemoryFile::TBlockReturn::operator()(TBlock* block) const noexcept {
    if (block == nullptr) return;
    TSpareBlocks& spares = Spares();
    std::unique_lock<std::mutex> guard(spares.lock);
    if (spares.blocks.size() >= kMaxSpareBlocks) {
        guard.unlock();
        platform::UnmapPageSpan(block, sizeof(TMemoryFile::TBlock));
        return;
    }
    // Spares are kept zero-filled, as a new block is: the file zeroed what it wrote.
    spares.blocks.push_back(block);
}

TMemoryFile::~TMemoryFile() { ReleaseBlocks(); }

void TMemoryFile::ZeroRange(int64_t from, int64_t to) noexcept {
    to = std::min(to, Capacity());
    while (from < to) {
        const int64_t offset = from % kMemoryFileBlockSize;
        const int64_t piece = std::min(to - from, kMemoryFileBlockSize - offset);
        std::memset(blocks_[static_cast<size_t>(from / kMemoryFileBlockSize)]->data() + offset, 0,
                    static_cast<size_t>(piece));
        from += piece;
    }
}

void TMemoryFile::ReleaseBlocks() noexcept {
    ZeroRange(0, reached_);
    blocks_.clear();
    reached_ = 0;
}

void TMemoryFile::SetCapacity(int64_t size) {
    if (size <= 0) {
        ReleaseBlocks();
        return;
    }
    const int64_t wanted = (size + kMemoryFileBlockSize - 1) / kMemoryFileBlockSize;
    while (static_cast<int64_t>(blocks_.size()) < wanted) blocks_.emplace_back(TakeBlock());
}

int32_t TMemoryFile::CreateFile() {
    platform::TSectionGuard guard(FileSection());
    ReleaseBlocks();
    return TBaseFile::CreateFile();
}

int32_t TMemoryFile::ReadData(int32_t handle, void* buffer, int32_t count) {
    platform::TSectionGuard guard(FileSection());
    const int32_t got = TBaseFile::ReadData(handle, buffer, count);
    if (got <= 0) return got;
    int64_t position = HandleEntry(handle)->position - got;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < got) {
        const int64_t offset = position % kMemoryFileBlockSize;
        const int32_t piece =
            static_cast<int32_t>(std::min<int64_t>(got - done, kMemoryFileBlockSize - offset));
        const auto& block = blocks_[static_cast<size_t>(position / kMemoryFileBlockSize)];
        std::memcpy(out + done, block->data() + offset, static_cast<size_t>(piece));
        done += piece;
        position += piece;
    }
    return got;
}

int32_t TMemoryFile::WriteData(int32_t handle, const void* buffer, int32_t count) {
    platform::TSectionGuard guard(FileSection());
    if (HandleEntry(handle) == nullptr || count < 0) return 0;
    const int64_t oldSize = Size();
    const int32_t written = TBaseFile::WriteData(handle, buffer, count);
    if (written < 0) return written;
    const int64_t newPosition = HandleEntry(handle)->position;
    // The file's end moved past bytes written before a truncation (a write or a truncation beyond the
    // end): the gap reads as zeros, as it would on disk. A truncation itself zeroes nothing: the bytes it
    // cuts off are either written over when the file grows again or zeroed here.
    const int64_t gapEnd = count == 0 ? newPosition : newPosition - written;
    if (count == 0) {
        SetCapacity(newPosition);
        if (newPosition == 0) return 0;
    } else if (newPosition > oldSize) {
        SetCapacity(newPosition);
    }
    if (gapEnd > oldSize && oldSize < reached_) ZeroRange(oldSize, std::min(gapEnd, reached_));
    if (count == 0) return 0;
    int64_t position = newPosition - written;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < written) {
        const int64_t offset = position % kMemoryFileBlockSize;
        const int32_t piece =
            static_cast<int32_t>(std::min<int64_t>(written - done, kMemoryFileBlockSize - offset));
        std::memcpy(blocks_[static_cast<size_t>(position / kMemoryFileBlockSize)]->data() + offset, in + done,
                    static_cast<size_t>(piece));
        done += piece;
        position += piece;
    }
    reached_ = std::max(reached_, newPosition);
    return written;
}

int32_t TMemoryFile::WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) {
    int32_t total = 0;
    for (const platform::TWritePiece& piece : pieces) {
        if (piece.size <= 0) continue;
        const int32_t written = WriteData(handle, piece.data, piece.size);
        // Nothing written yet: the write's own answer (0 for a closed handle, -1 before the start).
        if (written <= 0) return total > 0 ? total : written;
        total += written;
        if (written < piece.size) break;
    }
    return total;
}

}  // namespace korvel
