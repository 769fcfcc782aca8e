// The memory the table files' caches keep their pieces in: cached records, index pages and BLOB
// blocks, their disk images and the file blocks kept for single reads.
//
// Pieces come from spans of whole large pages (platform/memory/page_spans.h), carved in size classes
// and reused through one free list per class. A cache of many small pieces then touches few pages
// and few translation entries, where the heap would spread them over fresh 4 KB pages one fault at a
// time. The spans stay with the process: the caches that use them are bounded, and a piece let go is
// the next one of its class. Pieces above kLargestPiece come from the heap.
//
// One instance serves the whole process (Process()); every call may come from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvel {

class TCacheMemory {
public:
    static constexpr size_t kLargestPiece = size_t{128} << 10;

    TCacheMemory() = default;
    // Gives back every span; nothing taken from this instance may be used after.
    ~TCacheMemory();
    TCacheMemory(const TCacheMemory&) = delete;
    TCacheMemory& operator=(const TCacheMemory&) = delete;

    // The process's instance, never destroyed (pieces may be let go while the process ends).
    static TCacheMemory& Process();

    // A piece of at least bytes, aligned to 16; raises std::bad_alloc when the system has no memory.
    // Its bytes are not cleared.
    void* Allocate(size_t bytes);
    // Takes back a piece Allocate returned, with the size it was asked for.
    void Free(void* piece, size_t bytes);

    // The bytes of the spans mapped so far.
    size_t SpanBytes() const;

    // The size a request of bytes is given (at most kLargestPiece).
    static size_t PieceSize(size_t bytes) { return ClassSize(ClassOf(bytes)); }

private:
    // 16-byte steps up to 256, then four classes between each power of two and the next, up to
    // kLargestPiece: no piece is more than a quarter larger than asked.
    static constexpr size_t kClassCount = 16 + 9 * 4;
    static size_t ClassOf(size_t bytes);
    static size_t ClassSize(size_t cls);

    struct TFreePiece {
        TFreePiece* next;
    };

    mutable std::mutex mutex_;
    std::array<TFreePiece*, kClassCount> free_{};
    uint8_t* carve_ = nullptr;  // the unused rest of the newest span
    uint8_t* carveEnd_ = nullptr;
    std::vector<void*> spans_;
};

// An allocator for standard containers over the process's cache memory.
template <typename T>
struct TCacheAllocator {
    using value_type = T;

    TCacheAllocator() = default;
    template <typename U>
    TCacheAllocator(const TCacheAllocator<U>&) {}

    T* allocate(size_t count) { return static_cast<T*>(TCacheMemory::Process().Allocate(count * sizeof(T))); }
    void deallocate(T* piece, size_t count) { TCacheMemory::Process().Free(piece, count * sizeof(T)); }

    template <typename U>
    bool operator==(const TCacheAllocator<U>&) const {
        return true;
    }
};

// Bytes in the process's cache memory.
using TCacheBytes = std::vector<uint8_t, TCacheAllocator<uint8_t>>;

// A piece of the largest size, given back to the process's cache memory when its owner goes.
struct TLargestPieceFree {
    void operator()(uint8_t* piece) const {
        TCacheMemory::Process().Free(piece, TCacheMemory::kLargestPiece);
    }
};
using TLargestPiece = std::unique_ptr<uint8_t, TLargestPieceFree>;

// A piece of any size up to kLargestPiece that knows its size, given back when its owner goes.
struct TCachePieceFree {
    size_t bytes;
    void operator()(uint8_t* piece) const { TCacheMemory::Process().Free(piece, bytes); }
};
using TCachePiece = std::unique_ptr<uint8_t, TCachePieceFree>;

// A piece of at least bytes (at most kLargestPiece), as large as its size class: the deleter holds that size.
inline TCachePiece AllocateCachePiece(size_t bytes) {
    const size_t size = TCacheMemory::PieceSize(bytes);
    return TCachePiece(static_cast<uint8_t*>(TCacheMemory::Process().Allocate(size)), TCachePieceFree{size});
}

}  // namespace korvel
