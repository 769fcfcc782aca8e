#include "platform/memory/page_spans.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* MapPageSpan(size_t bytes) {
    // Mapped one large page longer than asked, then cut to the aligned span inside it.
    const size_t mapped = bytes + kLargePageBytes;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePageBytes - 1) & ~(uintptr_t{kLargePageBytes} - 1);
    const size_t before = aligned - start;
    const size_t after = mapped - before - bytes;
    if (before > 0) munmap(raw, before);
    if (after > 0) munmap(reinterpret_cast<void*>(aligned + bytes), after);
    // Only advice: a system without large pages for this process leaves the span as it is.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void UnmapPageSpan(void* span, size_t bytes) {
    if (span != nullptr) munmap(span, bytes);
}

void* MapZeroPages(size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

}  // namespace platform
