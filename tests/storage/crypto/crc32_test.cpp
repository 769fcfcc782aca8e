/*
 * Compares Crc32 with fixed checksums and with zlib, which serves as the reference for random
 * data. The running checksum is passed in and returned, so a run can be cut into pieces by feeding
 * one result into the next call. The second test uses this to check whole and split runs against
 * the same value.
 */
#include "engine/storage/crypto/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

// crc32_z takes the length as a size_t, so the count is passed on without narrowing.
uint32_t ZlibCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    return static_cast<uint32_t>(crc32_z(crc, bytes, count));
}

TEST(Crc32Test, KnownChecksums) {
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xe8b7be43u},
        {"123456789", 0xcbf43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
        // 64 bytes and more: the folded path.
        {std::string(64, 'a'), 0x89b46555u},
        {std::string(1000, 'x'), 0x3b41c9e6u},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
        EXPECT_EQ(Crc32(0, bytes, c.text.size()), c.crc) << c.text.size() << " bytes";
        // Holds the reference to the same constants, so the comparison with zlib in the next test
        // rests on a checked helper.
        EXPECT_EQ(ZlibCrc(0, bytes, c.text.size()), c.crc) << c.text.size() << " bytes";
    }
}

// Every length up to a few folds and a few large ones, from every alignment, starting from zero and
// continuing a checksum: the same value as zlib's, also when a run is checksummed in two pieces.
TEST(Crc32Test, SameAsZlibForEveryLengthAndAlignment) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(70000);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (size_t length : {1023u, 4096u, 65512u, 65536u, 69000u}) lengths.push_back(length);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length : lengths) {
            if (offset + length > bytes.size()) continue;
            const uint8_t* at = bytes.data() + offset;
            // Even offsets start a new checksum at 0, odd ones continue from a random value.
            const uint32_t start = offset % 2 == 0 ? 0 : static_cast<uint32_t>(random());
            const uint32_t expected = ZlibCrc(start, at, length);
            ASSERT_EQ(Crc32(start, at, length), expected) << "offset " << offset << ", length " << length;
            // Lengths 0 to 2 give a split of 0, so the first piece is empty and must return start
            // unchanged; length 300 is cut into 100 and 200.
            const size_t split = length / 3;
            ASSERT_EQ(Crc32(Crc32(start, at, split), at + split, length - split), expected)
                << "offset " << offset << ", length " << length << " in two pieces";
        }
    }
}

}  // namespace
}  // namespace korvel
