/*
 * Checks the rounding of sizes up to a multiple and the rules by which a byte buffer grows, keeps
 * its size or shrinks.
 */
#include "engine/storage/core/os_routines.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(OSRoutinesTest, RoundUpToMultiple) {
    // Each row is value, multiple, result; exact multiples and 0 stay as they are, while 8193 goes
    // to 3 * 4096 = 12288.
    const int64_t cases[][3] = {{8192, 4096, 8192}, {8193, 4096, 12288}, {0, 512, 0},
                                {1, 512, 512},      {511, 512, 512},     {65536, 65536, 65536}};
    for (const auto& c : cases) EXPECT_EQ(RoundUpToMultiple(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(OSRoutinesTest, ResizeBufferGrowsWithZerosAndShrinksOnlyWhenAsked) {
    std::vector<uint8_t> buffer = {1, 2, 3};
    ResizeBuffer(buffer, 6, false);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
    ResizeBuffer(buffer, 2, false);
    EXPECT_EQ(buffer.size(), 6u);
    ResizeBuffer(buffer, 2, true);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2}));
    // Size 0 empties the buffer even without the shrink flag.
    ResizeBuffer(buffer, 0, false);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace korvel
