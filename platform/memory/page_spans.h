// Spans of anonymous memory for long-lived caches, mapped in whole large pages.
//
// The engine's caches hold many small pieces (records, index pages, file blocks) for as long as a
// process works on its tables. Taken from the heap, each 4 KB page they spread over costs a fault the
// first time it is touched and a translation entry while in use, and both are expensive where the
// system runs under a hypervisor. A span is aligned to the large page size and asks the system to
// back it with large pages where it can; where it cannot, the span is ordinary memory.
#pragma once

#include <cstddef>

namespace platform {

// The size of one large page, which spans are aligned to and a multiple of.
constexpr size_t kLargePageBytes = size_t{2} << 20;

// A span of bytes (a multiple of kLargePageBytes), zero-filled and aligned to kLargePageBytes; nullptr
// when the system has no memory for it.
void* MapPageSpan(size_t bytes);

// Gives back a span MapPageSpan returned, with the size it was asked for.
void UnmapPageSpan(void* span, size_t bytes);

}  // namespace platform
