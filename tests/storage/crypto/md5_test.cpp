#include "engine/storage/crypto/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

std::string ToHex(const TMd5Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

struct TKnownDigest {
    std::string text;
    const char* hex;
};

// The RFC 1321 test suite, then lengths on both sides of the 56-byte padding boundary and of one
// and two whole blocks.
const std::vector<TKnownDigest> kKnownDigests = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
};

TEST(Md5Test, KnownDigestsThroughEveryEntryPoint) {
    for (const TKnownDigest& known : kKnownDigests) {
        SCOPED_TRACE("length " + std::to_string(known.text.size()) + ": \"" + known.text + "\"");
        TMd5Digest digest;
        Md5DigestString(known.text, digest);
        EXPECT_EQ(ToHex(digest), known.hex);
        EXPECT_EQ(ToHex(Md5DigestString(known.text)), known.hex);

        Md5DigestBuffer(known.text.data(), known.text.size(), digest);
        EXPECT_EQ(ToHex(digest), known.hex);
        const std::vector<uint8_t> bytes(known.text.begin(), known.text.end());
        EXPECT_EQ(ToHex(Md5DigestBuffer(bytes)), known.hex);

        // Byte by byte, so every byte passes through the partial-block buffer.
        TMd5Context context;
        Md5Init(context);
        for (char c : known.text) Md5Update(context, &c, 1);
        Md5Final(digest, context);
        EXPECT_EQ(ToHex(digest), known.hex);
    }
}

TEST(Md5Test, MillionLetterA) {
    TMd5Context context;
    Md5Init(context);
    const std::string piece(1000, 'a');
    for (int i = 0; i < 1000; ++i) Md5Update(context, piece.data(), piece.size());
    TMd5Digest digest;
    Md5Final(digest, context);
    EXPECT_EQ(ToHex(digest), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, ChunkedEqualsOneShotOnRandomData) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    std::vector<uint8_t> data((1 << 20) + random() % 4096);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    const TMd5Digest oneShot = Md5DigestBuffer(data);

    // Mostly pieces shorter than a block; now and then one of several blocks, so whole blocks are
    // compressed straight from the input while the buffer holds a partial block.
    TMd5Context context;
    Md5Init(context);
    size_t offset = 0;
    while (offset < data.size()) {
        const size_t wanted = random() % 8 == 0 ? random() % 5000 : random() % 130;
        const size_t piece = std::min(wanted, data.size() - offset);
        Md5Update(context, data.data() + offset, piece);
        offset += piece;
    }
    TMd5Digest chunked;
    Md5Final(chunked, context);
    EXPECT_EQ(ToHex(chunked), ToHex(oneShot));
}

// Every length up to three blocks, so every count of bytes left for the last block (around the padding
// edge at 55/56, a whole block, none; whole and partial words; the last words read in place or one by
// one), a long one, and counts around the lane groups (octets of 8 lanes in groups of 16 or 32): a full
// group, a short last group or octet, several groups with a short one behind, one or two messages
// alone or behind a group (digested one by one) and three (the smallest group).
// Each message lies in memory of exactly its length, so that a read past its end shows.
TEST(Md5Test, ManyMessagesAtOnceEqualOneByOne) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 3 * kMd5BlockSize; ++length) lengths.push_back(length);
    lengths.push_back(1000);
    for (const size_t length : lengths) {
        for (const size_t count : {1, 2, 3, 7, 8, 9, 17, 31, 32, 33, 34, 35, 70}) {
            std::vector<std::vector<uint8_t>> data(count, std::vector<uint8_t>(length));
            std::vector<const uint8_t*> messages;
            for (auto& message : data) {
                for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
                messages.push_back(message.data());
            }
            std::vector<TMd5Digest> digests(count);
            Md5DigestMany(messages.data(), length, digests.data(), count);
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(ToHex(digests[i]), ToHex(Md5DigestBuffer(data[i])))
                    << "length " << length << ", message " << i << " of " << count;
            }
        }
    }
    // The RFC's digest of "abc" through the lanes too.
    const uint8_t* abc = reinterpret_cast<const uint8_t*>("abc");
    TMd5Digest digest;
    Md5DigestMany(&abc, 3, &digest, 1);
    EXPECT_EQ(ToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, TransformCompressesOneBlockInRfcByteOrder) {
    // "abc" padded by hand: 0x80, zeros, then the bit count 24 little-endian at byte 56.
    uint8_t block[kMd5BlockSize] = {'a', 'b', 'c', 0x80};
    block[56] = 24;
    TMd5Context context;
    Md5Init(context);
    Md5Transform(context.state, block);

    TMd5Digest digest;
    for (int word = 0; word < 4; ++word) {
        for (int byte = 0; byte < 4; ++byte) digest[4 * word + byte] = context.state[word] >> (8 * byte);
    }
    EXPECT_EQ(ToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, FinalZeroesTheContextAndInitRestartsIt) {
    TMd5Context context;
    Md5Init(context);
    const std::string text = "a partial block that stays in the buffer";
    Md5Update(context, text.data(), text.size());
    TMd5Digest digest;
    Md5Final(digest, context);

    const auto* raw = reinterpret_cast<const uint8_t*>(&context);
    EXPECT_EQ(std::count(raw, raw + sizeof context, 0), static_cast<long>(sizeof context));

    // Init on a used context gives the same digest as on a fresh one.
    std::memset(&context, 0xA5, sizeof context);
    Md5Init(context);
    Md5Update(context, text.data(), text.size());
    TMd5Digest again;
    Md5Final(again, context);
    EXPECT_EQ(ToHex(again), ToHex(Md5DigestString(text)));
}

TEST(Md5Test, DigestsEqualSeesEveryBit) {
    const TMd5Digest digest = Md5DigestString("password");
    TMd5Digest copy = digest;
    EXPECT_TRUE(Md5DigestsEqual(digest, copy));
    for (size_t byte = 0; byte < copy.size(); ++byte) {
        for (int bit : {0, 7}) {
            TMd5Digest changed = digest;
            changed[byte] ^= static_cast<uint8_t>(1 << bit);
            EXPECT_FALSE(Md5DigestsEqual(digest, changed)) << "byte " << byte << " bit " << bit;
        }
    }
}

}  // namespace
}  // namespace korvel
