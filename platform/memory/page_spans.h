// Spans of anonymous memory for long-lived caches, mapped in whole large pages, and zero pages for
// large arrays that are mostly left untouched.
//
// The engine's caches hold many small pieces (records, index pages, file blocks) for as long as a
// process works on its tables. Taken from the heap, each 4 KB page they spread over costs a fault the
// first time it is touched and a translation entry while in use, and both are expensive where the
// system runs under a hypervisor. A span is aligned to the large page size and asks the system to
// back it with large pages where it can; where it cannot, the span is ordinary memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace platform {

// The size of one large page, which spans are aligned to and a multiple of.
constexpr size_t kLargePageBytes = size_t{2} << 20;

// A span of bytes (a multiple of kLargePageBytes), zero-filled and aligned to kLargePageBytes; nullptr
// when the system has no memory for it.
void* MapPageSpan(size_t bytes);

// Gives back a span MapPageSpan or MapZeroPages returned, with the size it was asked for.
void UnmapPageSpan(void* span, size_t bytes);

// Zero-filled memory for a large array of which mostly a little is written (a bitmap over every record
// of a table, a block of an in-memory file), in whole small pages: the system fills a page with zeros
// when it is first touched, so the array costs the pages written to, not its size, and nothing is
// zero-filled before use; UnmapPageSpan gives it back. nullptr when the system has no memory for it.
void* MapZeroPages(size_t bytes);

// The allocator of a container that grows to megabytes and is kept for reuse (a statement's batch of
// rows): a request of a large page or more is a span of whole large pages, so that filling it costs a
// fault per large page rather than one per 4 KB; a smaller request comes from the heap.
template <typename T>
class TPageSpanAllocator {
public:
    using value_type = T;

    TPageSpanAllocator() noexcept = default;
    template <typename U>
    TPageSpanAllocator(const TPageSpanAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > (SIZE_MAX - kLargePageBytes) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes < kLargePageBytes) return std::allocator<T>().allocate(count);
        void* span = MapPageSpan(SpanBytes(bytes));
        if (span == nullptr) throw std::bad_alloc();
        return static_cast<T*>(span);
    }
    void deallocate(T* items, size_t count) noexcept {
        const size_t bytes = count * sizeof(T);
        if (bytes < kLargePageBytes) {
            std::allocator<T>().deallocate(items, count);
            return;
        }
        UnmapPageSpan(items, SpanBytes(bytes));
    }

    template <typename U>
    bool operator==(const TPageSpanAllocator<U>&) const noexcept {
        return true;
    }

private:
    static size_t SpanBytes(size_t bytes) { return (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1); }
};

}  // namespace platform
