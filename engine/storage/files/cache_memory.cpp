/*
 * Serves requests by size class: Allocate pops the class's free list, else cuts from the current
 * span, and maps a new span only when the rest is too short. Free finds the list again from the
 * size alone, so both calls must be given sizes of the same class. One mutex guards the lists, the
 * carve pointers and the span list; requests above kLargestPiece touch none of them.
 */
#include "engine/storage/files/cache_memory.h"

#include <bit>
#include <new>

#include "platform/memory/page_spans.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KORVEL_POISON(piece, bytes) ASAN_POISON_MEMORY_REGION(piece, bytes)
#define KORVEL_UNPOISON(piece, bytes) ASAN_UNPOISON_MEMORY_REGION(piece, bytes)
#else
#define KORVEL_POISON(piece, bytes) ((void)(piece), (void)(bytes))
#define KORVEL_UNPOISON(piece, bytes) ((void)(piece), (void)(bytes))
#endif

namespace korvel {

namespace {

constexpr size_t kSpanBytes = platform::kLargePageBytes;

}  // namespace

TCacheMemory::~TCacheMemory() {
    for (void* span : spans_) {
        // Lifts the poison before unmapping, or a later mapping at these addresses could inherit
        // it.
        KORVEL_UNPOISON(span, kSpanBytes);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_unregister_root_region(span, kSpanBytes);
#endif
        platform::UnmapPageSpan(span, kSpanBytes);
    }
}

TCacheMemory& TCacheMemory::Process() {
    static TCacheMemory* const memory = new TCacheMemory();
    return *memory;
}

size_t TCacheMemory::ClassOf(size_t bytes) {
    if (bytes <= 256) return bytes == 0 ? 0 : (bytes + 15) / 16 - 1;
    const size_t power = std::bit_width(bytes - 1) - 1;  // 2^power < bytes <= 2^(power + 1)
    const size_t base = size_t{1} << power;
    // For 700 bytes, power is 9 and base 512, so the class is 16 + 4 + 187 / 128 = 21, which
    // ClassSize turns back into 512 + 2 * 128 = 768.
    return 16 + (power - 8) * 4 + (bytes - 1 - base) / (base / 4);
}

size_t TCacheMemory::ClassSize(size_t cls) {
    if (cls < 16) return (cls + 1) * 16;
    const size_t base = size_t{1} << (8 + (cls - 16) / 4);
    return base + ((cls - 16) % 4 + 1) * (base / 4);
}

void* TCacheMemory::Allocate(size_t bytes) {
    if (bytes > kLargestPiece) return ::operator new(bytes);
    const size_t cls = ClassOf(bytes);
    const size_t size = ClassSize(cls);
    std::lock_guard lock(mutex_);
    if (TFreePiece* piece = free_[cls]; piece != nullptr) {
        // The link to the next free piece lies inside the poisoned piece, so this must come before
        // reading it.
        KORVEL_UNPOISON(piece, size);
        free_[cls] = piece->next;
        return piece;
    }
    if (carve_ == nullptr || static_cast<size_t>(carveEnd_ - carve_) < size) {
        // The rest of the span, too small for this class, is left unused: less than kLargestPiece.
        void* span = platform::MapPageSpan(kSpanBytes);
        if (span == nullptr) throw std::bad_alloc();
        spans_.push_back(span);
#if defined(__SANITIZE_ADDRESS__)
        // Pieces here hold pointers to heap memory: the leak check must see them.
        __lsan_register_root_region(span, kSpanBytes);
#endif
        KORVEL_POISON(span, kSpanBytes);
        carve_ = static_cast<uint8_t*>(span);
        carveEnd_ = carve_ + kSpanBytes;
    }
    void* piece = carve_;
    // Class sizes are multiples of 16, which keeps the next piece aligned.
    carve_ += size;
    KORVEL_UNPOISON(piece, size);
    return piece;
}

void TCacheMemory::Free(void* piece, size_t bytes) {
    if (piece == nullptr) return;
    if (bytes > kLargestPiece) {
        ::operator delete(piece, bytes);
        return;
    }
    const size_t cls = ClassOf(bytes);
    std::lock_guard lock(mutex_);
    auto* freed = static_cast<TFreePiece*>(piece);
    freed->next = free_[cls];
    free_[cls] = freed;
    // Poisons the whole class size, and only after the link is written into the piece.
    KORVEL_POISON(piece, ClassSize(cls));
}

size_t TCacheMemory::SpanBytes() const {
    // Another thread's Allocate may be growing spans_.
    std::lock_guard lock(mutex_);
    return spans_.size() * kSpanBytes;
}

}  // namespace korvel
