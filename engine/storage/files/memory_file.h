// A file of the in-memory database: its contents live in the process in
// zero-filled 64 KB blocks until the file is deleted or the engine stops.
// Locks are the base class's in-process ranges.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/storage/files/base_file.h"

namespace korvel {

constexpr int64_t kMemoryFileBlockSize = 65536;

class TMemoryFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;
    ~TMemoryFile() override;
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    // Frees every block, then opens a handle on the now empty file.
    int32_t CreateFile() override;
    int32_t ReadData(int32_t handle, void* buffer, int32_t count) override;
    // A write of 0 bytes truncates at the position; memory is given back
    // only when that position is 0.
    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override;
    // Each piece goes into the blocks where it lands, without joining the pieces first.
    int32_t WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) override;

    // Grows the blocks to cover size bytes (rounded up to 64 KB); never
    // shrinks, except that a size of 0 or below frees every block.
    void SetCapacity(int64_t size);
    int64_t Capacity() const { return static_cast<int64_t>(blocks_.size()) * kMemoryFileBlockSize; }

    using TBlock = std::array<uint8_t, kMemoryFileBlockSize>;
    // Gives a block, zero-filled again by its file, back to the process's pool of spare zero-filled
    // blocks (or frees it when the pool is full), so that a small table made and dropped per statement
    // neither asks the system for memory nor hands it back each time.
    struct TBlockReturn {
        void operator()(TBlock* block) const noexcept;
    };

private:
    // Zeroes what writes reached and gives every block back.
    void ReleaseBlocks() noexcept;
    // Zeroes the bytes [from, to) that the blocks hold.
    void ZeroRange(int64_t from, int64_t to) noexcept;

    std::vector<std::unique_ptr<TBlock, TBlockReturn>> blocks_;
    // One past the last byte any write put into the blocks: the blocks are zero from here on, and
    // giving them back zeroes the bytes below it alone (a result table fills a few KB of its 64 KB).
    // Between the file's size and here lie bytes a truncation cut off, zeroed when the size grows over
    // them without writing them.
    int64_t reached_ = 0;
};

}  // namespace korvel
