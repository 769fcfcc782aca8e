#include "platform/memory/page_spans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

using TSpanBytes = std::vector<uint8_t, TPageSpanAllocator<uint8_t>>;

bool OnLargePageBoundary(const void* bytes) { return reinterpret_cast<uintptr_t>(bytes) % kLargePageBytes == 0; }

// A vector on the allocator keeps its bytes as it grows from the heap into spans and from span to
// larger span, and a reserved span starts on a large page.
TEST(PageSpanAllocatorTest, GrowingAcrossLargePagesKeepsTheBytes) {
    for (const size_t size : {size_t{1000}, kLargePageBytes - 1, kLargePageBytes, 3 * kLargePageBytes + 17}) {
        SCOPED_TRACE(size);
        TSpanBytes bytes;
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 251));
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7 + i / 251)) << "at " << i;
        TSpanBytes reserved;
        reserved.reserve(size);
        if (size >= kLargePageBytes) {
            EXPECT_TRUE(OnLargePageBoundary(reserved.data()));
        }
        // The whole of what was asked for can be written: the span is rounded up, never down.
        reserved.resize(size, 0xA5);
        EXPECT_EQ(reserved.back(), 0xA5);
    }
}

size_t MappingCount() {
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) ++count;
    return count;
}

// A span given back is unmapped whole, its rounded-up tail included: taking and giving back spans
// of many sizes leaves the process's mappings as they were.
TEST(PageSpanAllocatorTest, SpansGivenBackLeaveNoMappingBehind) {
    TPageSpanAllocator<uint32_t> allocator;
    const size_t before = MappingCount();
    for (int round = 0; round < 200; ++round) {
        const size_t count = (kLargePageBytes / sizeof(uint32_t)) * (1 + round % 3) + round;
        uint32_t* items = allocator.allocate(count);
        ASSERT_NE(items, nullptr);
        items[0] = 1;
        items[count - 1] = 2;
        allocator.deallocate(items, count);
    }
    // A few mappings of the heap or the test framework may come or go meanwhile, not one per round.
    EXPECT_LT(MappingCount(), before + 20);
}

}  // namespace
}  // namespace platform
