// The blocks kept for single reads: served without a read while the content clock shows the stamp
// they were kept under, dropped and never served once it moved; within the file's budget, the oldest
// going first; a block the file's end cut short serves only the bytes it holds.
#include "engine/storage/files/kept_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvel {
namespace {

constexpr uint32_t kBlock = TKeptBlocks::kBlockBytes;

// Reads a file of fileSize bytes (the byte at offset o is (o * 7 + 3) mod 256) through the blocks the
// way a buffered file does: what the blocks serve, else the blocks' span read at once and kept.
class KeptBlocksTest : public ::testing::Test {
protected:
    static uint8_t ByteAt(int64_t offset) { return static_cast<uint8_t>((offset * 7 + 3) & 0xFF); }

    // Whether the bytes came from the blocks or the read through them; false when the caller would
    // read them itself (they reach past the file's end).
    bool Read(int64_t start, uint32_t size) {
        std::vector<uint8_t> out(size, 0xEE);
        const TKeptBlocks::TServed served = blocks_.Serve(start, out.data(), size, clock_);
        if (served == TKeptBlocks::TServed::kShort) return false;
        if (served == TKeptBlocks::TServed::kMissing) {
            const TKeptBlocks::TSpan span = TKeptBlocks::SpanOf(start, size);
            uint8_t* stage = blocks_.Stage(span.bytes);
            const int64_t got = std::clamp<int64_t>(fileSize_ - span.offset, 0, span.bytes);
            for (int64_t i = 0; i < got; ++i) stage[i] = ByteAt(span.offset + i);
            ++reads_;
            if (!blocks_.Keep(start, out.data(), size, static_cast<int32_t>(got), budget_, clock_))
                return false;
        }
        for (uint32_t i = 0; i < size; ++i) {
            if (out[i] != ByteAt(start + i)) {
                ADD_FAILURE() << "byte " << start + i;
                return false;
            }
        }
        return true;
    }

    TContentClock clock_;
    TKeptBlocks blocks_;
    int64_t fileSize_ = 16 * kBlock;
    size_t budget_ = 8 * kBlock;
    int reads_ = 0;
};

TEST_F(KeptBlocksTest, BlocksServeWithoutAReadUntilTheClockMoves) {
    const size_t before = TKeptBlocks::ProcessBytes();
    ASSERT_TRUE(Read(100, 200));
    ASSERT_TRUE(Read(3000, 50));
    EXPECT_EQ(reads_, 1) << "the same block";
    ASSERT_TRUE(Read(2 * kBlock - 10, 20));
    EXPECT_EQ(reads_, 2) << "blocks 1 and 2 in one read";
    ASSERT_TRUE(Read(kBlock - 8, 16));
    EXPECT_EQ(reads_, 2) << "blocks 0 and 1, both kept";
    EXPECT_EQ(blocks_.Count(), 3u);
    EXPECT_EQ(blocks_.Hits(), 2u);
    EXPECT_EQ(TKeptBlocks::ProcessBytes(), before + 3 * kBlock);

    // Keeping took the stamp, so the next change moves the clock, and nothing kept is served.
    clock_.NoteChange();
    ASSERT_TRUE(Read(100, 200));
    EXPECT_EQ(reads_, 3);
    EXPECT_EQ(blocks_.Count(), 1u) << "the blocks of before were dropped";
    EXPECT_EQ(TKeptBlocks::ProcessBytes(), before + kBlock);
    blocks_.Drop();
    EXPECT_EQ(TKeptBlocks::ProcessBytes(), before);
    ASSERT_TRUE(Read(100, 200));
    EXPECT_EQ(reads_, 4);
}

TEST_F(KeptBlocksTest, TheBudgetLetsTheOldestGoAndTheFileEndServesOnlyWhatItHolds) {
    budget_ = 2 * kBlock;
    for (int64_t block : {0, 1, 2}) ASSERT_TRUE(Read(block * kBlock + 10, 10));
    EXPECT_EQ(blocks_.Count(), 2u);
    ASSERT_TRUE(Read(2 * kBlock + 40, 10));
    ASSERT_TRUE(Read(kBlock + 40, 10));
    EXPECT_EQ(reads_, 3) << "the two newest stay";
    ASSERT_TRUE(Read(40, 10));
    EXPECT_EQ(reads_, 4) << "the oldest went";

    // The file ends 100 bytes into block 16: its bytes are served, those past them never.
    fileSize_ = 16 * kBlock + 100;
    clock_.NoteChange();
    EXPECT_FALSE(Read(16 * kBlock + 80, 40)) << "read through the blocks";
    EXPECT_EQ(reads_, 5);
    EXPECT_FALSE(Read(16 * kBlock + 80, 40)) << "the block kept ends before the bytes";
    EXPECT_TRUE(Read(16 * kBlock + 50, 40));
    EXPECT_EQ(reads_, 5);
}

}  // namespace
}  // namespace korvel
