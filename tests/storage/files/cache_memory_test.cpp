/*
 * Checks the piece allocator's rounding of sizes, its reuse of freed pieces and its use by four
 * threads at once. Pieces are filled with a known byte and compared later, so an overlap shows up
 * as a changed byte. Reuse is measured through SpanBytes, which must stay level once the first
 * round has mapped its memory. Free takes the size that was asked for, so the tests keep it beside
 * the pointer.
 */
#include "engine/storage/files/cache_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

TEST(CacheMemoryTest, PieceSizesCoverEachRequestWithinAQuarter) {
    size_t last = 0;
    for (size_t bytes = 1; bytes <= TCacheMemory::kLargestPiece; bytes += bytes < 2048 ? 1 : 97) {
        const size_t piece = TCacheMemory::PieceSize(bytes);
        SCOPED_TRACE(bytes);
        EXPECT_GE(piece, bytes);
        EXPECT_EQ(piece % 16, 0u);
        // Rounding to 16 can add 15 bytes, more than a quarter of a small request. For 10 bytes
        // the limit is 25, so the piece must be 16; for 100 it is 125, so at most 112.
        EXPECT_LE(piece, std::max(bytes + 15, bytes + bytes / 4));
        EXPECT_GE(piece, last);
        last = piece;
    }
    EXPECT_EQ(TCacheMemory::PieceSize(TCacheMemory::kLargestPiece), TCacheMemory::kLargestPiece);
}

// Pieces of random sizes, each filled with its own byte: none may overlap another, pieces let go are
// taken again before new memory is mapped, and pieces above the largest class come from the heap.
TEST(CacheMemoryTest, PiecesKeepTheirBytesAndFreedOnesAreTakenAgain) {
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    TCacheMemory memory;
    struct TPiece {
        uint8_t* bytes;
        size_t size;
        uint8_t fill;
    };
    std::vector<TPiece> pieces;
    const auto take = [&](size_t size) {
        auto* bytes = static_cast<uint8_t*>(memory.Allocate(size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
        const auto fill = static_cast<uint8_t>(random());
        std::memset(bytes, fill, size);
        pieces.push_back({bytes, size, fill});
    };
    const auto check = [&] {
        for (const TPiece& piece : pieces) {
            ASSERT_TRUE(std::all_of(piece.bytes, piece.bytes + piece.size, [&](uint8_t b) {
                return b == piece.fill;
            })) << piece.size;
        }
    };
    std::uniform_int_distribution<size_t> sizes(1, 9000);
    for (int i = 0; i < 3000; ++i) take(i % 50 == 0 ? TCacheMemory::kLargestPiece : sizes(random));
    check();
    const size_t mapped = memory.SpanBytes();
    EXPECT_GT(mapped, 0u);

    // Let every other piece go and take pieces of the same sizes again: no new span.
    std::vector<size_t> freed;
    for (size_t i = 0; i < pieces.size(); i += 2) {
        memory.Free(pieces[i].bytes, pieces[i].size);
        freed.push_back(pieces[i].size);
        // Requests are at least one byte, so size 0 can mark a piece as gone until erase_if
        // removes it.
        pieces[i].size = 0;
    }
    std::erase_if(pieces, [](const TPiece& piece) { return piece.size == 0; });
    // Shuffled so that reuse cannot rest on asking in the order the pieces were freed.
    std::shuffle(freed.begin(), freed.end(), random);
    for (size_t size : freed) take(size);
    check();
    EXPECT_EQ(memory.SpanBytes(), mapped);

    // Above the largest class: the heap's, not a span's.
    void* large = memory.Allocate(TCacheMemory::kLargestPiece + 1);
    std::memset(large, 7, TCacheMemory::kLargestPiece + 1);
    memory.Free(large, TCacheMemory::kLargestPiece + 1);
    EXPECT_EQ(memory.SpanBytes(), mapped);
    for (const TPiece& piece : pieces) memory.Free(piece.bytes, piece.size);
}

TEST(CacheMemoryTest, ThreadsTakeAndFreePiecesTogether) {
    const uint32_t seed = testing_support::TestSeed();
    SCOPED_TRACE(seed);
    TCacheMemory memory;
    std::vector<std::thread> threads;
    // One counter per thread: each writes only its own element and the main thread reads them
    // after the joins, so no lock is needed.
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + static_cast<uint32_t>(t));
            std::vector<std::pair<uint8_t*, size_t>> held;
            for (int i = 0; i < 20000; ++i) {
                if (!held.empty() && random() % 2 == 0) {
                    const size_t at = random() % held.size();
                    const auto [bytes, size] = held[at];
                    // The fill is the thread's number, so a piece also handed to another thread
                    // can show a foreign number at either end.
                    if (bytes[0] != static_cast<uint8_t>(t) || bytes[size - 1] != static_cast<uint8_t>(t))
                        ++faults[static_cast<size_t>(t)];
                    memory.Free(bytes, size);
                    // The last entry fills the gap, so nothing is shifted; if at is the last
                    // index, the entry is assigned to itself.
                    held[at] = held.back();
                    held.pop_back();
                } else {
                    const size_t size = 1 + random() % 5000;
                    auto* bytes = static_cast<uint8_t*>(memory.Allocate(size));
                    std::memset(bytes, t, size);
                    held.emplace_back(bytes, size);
                }
            }
            for (const auto& [bytes, size] : held) memory.Free(bytes, size);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace korvel
