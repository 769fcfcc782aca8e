#include "engine/storage/crypto/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvel {

namespace {

// Overwrites memory that is about to die, in a way the optimiser may not drop as a dead store.
void WipeMemory(void* memory, size_t size) {
#if defined(__GNUC__)
    std::memset(memory, 0, size);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(memory);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
#endif
}

inline uint32_t RotateLeft32(uint32_t value, int shift) { return std::rotl(value, shift); }

// Words are little-endian on every host; the compiler turns the byte form into one plain load
// or store on little-endian machines.
inline uint32_t LoadLittleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Bytes to little-endian words; count is a multiple of 4.
inline void Md5Decode(uint32_t* words, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count / 4; ++i) words[i] = LoadLittleEndian32(bytes + 4 * i);
}

// Words to little-endian bytes.
inline void Md5Encode(uint8_t* bytes, const uint32_t* words, size_t wordCount) {
    for (size_t i = 0; i < wordCount; ++i) StoreLittleEndian32(bytes + 4 * i, words[i]);
}

// The auxiliary functions, each arranged so that b, the word the previous step has just produced,
// enters as late as possible: the other terms can be computed while b is still on its way.
//   F = (b & c) | (~b & d), computed as d ^ (b & (c ^ d)).
//   G = (b & d) | (c & ~d); the two terms never share a bit, so the step adds them separately.
//   H = b ^ c ^ d.
//   I = c ^ (b | ~d).
inline uint32_t Md5F(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t Md5H(uint32_t b, uint32_t c, uint32_t d) { return b ^ (c ^ d); }
inline uint32_t Md5I(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// One step: a := b + ((a + f(b, c, d) + x + t) <<< s). The block word and the constant are added
// first because they do not depend on the previous step.
inline void Md5StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += Md5F(b, c, d);
    a = b + RotateLeft32(a, s);
}

inline void Md5StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += c & ~d;
    a += b & d;
    a = b + RotateLeft32(a, s);
}

inline void Md5StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += Md5H(b, c, d);
    a = b + RotateLeft32(a, s);
}

inline void Md5StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += Md5I(b, c, d);
    a = b + RotateLeft32(a, s);
}

// Compresses blockCount consecutive 64-byte blocks. The state stays in registers across the blocks
// and the one working copy of a block is wiped at the end.
void Md5TransformBlocks(std::array<uint32_t, 4>& state, const uint8_t* blocks, size_t blockCount) {
    uint32_t x[16];
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (; blockCount > 0; --blockCount, blocks += kMd5BlockSize) {
        Md5Decode(x, blocks, kMd5BlockSize);
        const uint32_t aa = a;
        const uint32_t bb = b;
        const uint32_t cc = c;
        const uint32_t dd = d;

        Md5StepF(a, b, c, d, x[0], 7, 0xd76aa478);
        Md5StepF(d, a, b, c, x[1], 12, 0xe8c7b756);
        Md5StepF(c, d, a, b, x[2], 17, 0x242070db);
        Md5StepF(b, c, d, a, x[3], 22, 0xc1bdceee);
        Md5StepF(a, b, c, d, x[4], 7, 0xf57c0faf);
        Md5StepF(d, a, b, c, x[5], 12, 0x4787c62a);
        Md5StepF(c, d, a, b, x[6], 17, 0xa8304613);
        Md5StepF(b, c, d, a, x[7], 22, 0xfd469501);
        Md5StepF(a, b, c, d, x[8], 7, 0x698098d8);
        Md5StepF(d, a, b, c, x[9], 12, 0x8b44f7af);
        Md5StepF(c, d, a, b, x[10], 17, 0xffff5bb1);
        Md5StepF(b, c, d, a, x[11], 22, 0x895cd7be);
        Md5StepF(a, b, c, d, x[12], 7, 0x6b901122);
        Md5StepF(d, a, b, c, x[13], 12, 0xfd987193);
        Md5StepF(c, d, a, b, x[14], 17, 0xa679438e);
        Md5StepF(b, c, d, a, x[15], 22, 0x49b40821);

        Md5StepG(a, b, c, d, x[1], 5, 0xf61e2562);
        Md5StepG(d, a, b, c, x[6], 9, 0xc040b340);
        Md5StepG(c, d, a, b, x[11], 14, 0x265e5a51);
        Md5StepG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
        Md5StepG(a, b, c, d, x[5], 5, 0xd62f105d);
        Md5StepG(d, a, b, c, x[10], 9, 0x02441453);
        Md5StepG(c, d, a, b, x[15], 14, 0xd8a1e681);
        Md5StepG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
        Md5StepG(a, b, c, d, x[9], 5, 0x21e1cde6);
        Md5StepG(d, a, b, c, x[14], 9, 0xc33707d6);
        Md5StepG(c, d, a, b, x[3], 14, 0xf4d50d87);
        Md5StepG(b, c, d, a, x[8], 20, 0x455a14ed);
        Md5StepG(a, b, c, d, x[13], 5, 0xa9e3e905);
        Md5StepG(d, a, b, c, x[2], 9, 0xfcefa3f8);
        Md5StepG(c, d, a, b, x[7], 14, 0x676f02d9);
        Md5StepG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

        Md5StepH(a, b, c, d, x[5], 4, 0xfffa3942);
        Md5StepH(d, a, b, c, x[8], 11, 0x8771f681);
        Md5StepH(c, d, a, b, x[11], 16, 0x6d9d6122);
        Md5StepH(b, c, d, a, x[14], 23, 0xfde5380c);
        Md5StepH(a, b, c, d, x[1], 4, 0xa4beea44);
        Md5StepH(d, a, b, c, x[4], 11, 0x4bdecfa9);
        Md5StepH(c, d, a, b, x[7], 16, 0xf6bb4b60);
        Md5StepH(b, c, d, a, x[10], 23, 0xbebfbc70);
        Md5StepH(a, b, c, d, x[13], 4, 0x289b7ec6);
        Md5StepH(d, a, b, c, x[0], 11, 0xeaa127fa);
        Md5StepH(c, d, a, b, x[3], 16, 0xd4ef3085);
        Md5StepH(b, c, d, a, x[6], 23, 0x04881d05);
        Md5StepH(a, b, c, d, x[9], 4, 0xd9d4d039);
        Md5StepH(d, a, b, c, x[12], 11, 0xe6db99e5);
        Md5StepH(c, d, a, b, x[15], 16, 0x1fa27cf8);
        Md5StepH(b, c, d, a, x[2], 23, 0xc4ac5665);

        Md5StepI(a, b, c, d, x[0], 6, 0xf4292244);
        Md5StepI(d, a, b, c, x[7], 10, 0x432aff97);
        Md5StepI(c, d, a, b, x[14], 15, 0xab9423a7);
        Md5StepI(b, c, d, a, x[5], 21, 0xfc93a039);
        Md5StepI(a, b, c, d, x[12], 6, 0x655b59c3);
        Md5StepI(d, a, b, c, x[3], 10, 0x8f0ccc92);
        Md5StepI(c, d, a, b, x[10], 15, 0xffeff47d);
        Md5StepI(b, c, d, a, x[1], 21, 0x85845dd1);
        Md5StepI(a, b, c, d, x[8], 6, 0x6fa87e4f);
        Md5StepI(d, a, b, c, x[15], 10, 0xfe2ce6e0);
        Md5StepI(c, d, a, b, x[6], 15, 0xa3014314);
        Md5StepI(b, c, d, a, x[13], 21, 0x4e0811a1);
        Md5StepI(a, b, c, d, x[4], 6, 0xf7537e82);
        Md5StepI(d, a, b, c, x[11], 10, 0xbd3af235);
        Md5StepI(c, d, a, b, x[2], 15, 0x2ad7d2bb);
        Md5StepI(b, c, d, a, x[9], 21, 0xeb86d391);
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state = {a, b, c, d};
    WipeMemory(x, sizeof x);
}

// 0x80 then zeros: the padding of the final block.
constexpr uint8_t kPadding[kMd5BlockSize] = {0x80};

}  // namespace

void Md5Init(TMd5Context& context) {
    WipeMemory(&context, sizeof context);
    context.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
}

void Md5Update(TMd5Context& context, const void* data, size_t count) {
    if (count == 0) return;
    const uint8_t* input = static_cast<const uint8_t*>(data);

    // The bytes already buffered follow from the bit count, so it is read before it moves on.
    const size_t buffered = (context.count[0] >> 3) & (kMd5BlockSize - 1);
    const uint64_t bits = ((uint64_t{context.count[1]} << 32) | context.count[0]) + (uint64_t{count} << 3);
    context.count[0] = static_cast<uint32_t>(bits);
    context.count[1] = static_cast<uint32_t>(bits >> 32);

    if (buffered != 0) {
        const size_t room = kMd5BlockSize - buffered;
        if (count < room) {
            std::memcpy(context.buffer.data() + buffered, input, count);
            return;
        }
        std::memcpy(context.buffer.data() + buffered, input, room);
        Md5TransformBlocks(context.state, context.buffer.data(), 1);
        input += room;
        count -= room;
    }
    const size_t blockCount = count / kMd5BlockSize;
    if (blockCount > 0) {
        Md5TransformBlocks(context.state, input, blockCount);
        input += blockCount * kMd5BlockSize;
        count -= blockCount * kMd5BlockSize;
    }
    if (count > 0) std::memcpy(context.buffer.data(), input, count);
}

void Md5Final(TMd5Digest& digest, TMd5Context& context) {
    // The length is taken before padding, which moves the count on.
    uint8_t length[8];
    Md5Encode(length, context.count.data(), 2);
    const size_t buffered = (context.count[0] >> 3) & (kMd5BlockSize - 1);
    // Pad to 56 bytes modulo 64, always adding at least the 0x80 byte, so the 8 length bytes
    // complete the last block.
    const size_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    Md5Update(context, kPadding, padLength);
    Md5Update(context, length, sizeof length);
    Md5Encode(digest.data(), context.state.data(), 4);
    WipeMemory(&context, sizeof context);
}

void Md5Transform(std::array<uint32_t, 4>& state, const uint8_t* block) {
    Md5TransformBlocks(state, block, 1);
}

void Md5DigestString(std::string_view text, TMd5Digest& digest) {
    Md5DigestBuffer(text.data(), text.size(), digest);
}

TMd5Digest Md5DigestString(std::string_view text) {
    TMd5Digest digest;
    Md5DigestBuffer(text.data(), text.size(), digest);
    return digest;
}

void Md5DigestBuffer(const void* data, size_t count, TMd5Digest& digest) {
    TMd5Context context;
    Md5Init(context);
    Md5Update(context, data, count);
    Md5Final(digest, context);
}

TMd5Digest Md5DigestBuffer(std::span<const uint8_t> data) {
    TMd5Digest digest;
    Md5DigestBuffer(data.data(), data.size(), digest);
    return digest;
}

bool Md5DigestsEqual(const TMd5Digest& a, const TMd5Digest& b) { return a == b; }

namespace {

// A group of messages digested together: lane l of every vector word belongs to message l. The helpers
// below take and give vectors by value only where they are inlined, so the calling convention of a vector
// that is wider than the baseline registers, which the compiler warns about, never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// MD5 is one chain of dependent steps per block, so a single vector chain leaves the processor waiting on
// each step's latency. The group vector is wider than the machine's registers on purpose: the compiler
// splits every operation into one per register-wide part, and the parts are independent chains whose steps
// overlap. On x86-64 that makes two chains of sixteen lanes with AVX-512 and four of eight with AVX2 (the
// 128-bit baseline version spills some of its eight; a wider group would spill in every version).
// Elsewhere sixteen lanes make four chains of 128-bit registers. The split parts the compiler keeps on the
// stack give the group function a frame of some tens of KB. The width is a multiple of the eight lanes of
// the transposes below.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KORVEL_MD5_TARGET_CLONES 1
constexpr size_t kMd5Lanes = 32;
#else
constexpr size_t kMd5Lanes = 16;
#endif
using TLanes = uint32_t __attribute__((vector_size(kMd5Lanes * sizeof(uint32_t))));
// The most messages Md5DigestMany digests one by one rather than as a group.
constexpr size_t kMd5AloneAtMost = 2;
// Eight lanes: the unit of the transposes between message bytes and lanes.
constexpr size_t kOctetLanes = 8;
using TOctet = uint32_t __attribute__((vector_size(kOctetLanes * sizeof(uint32_t))));
static_assert(kMd5Lanes % kOctetLanes == 0, "a group is made of whole octets");

template <int S>
[[gnu::always_inline]] inline TLanes RotateLanes(const TLanes& value) {
    return (value << S) | (value >> (32 - S));
}

template <int S>
[[gnu::always_inline]] inline void LaneStepF(TLanes& a, const TLanes& b, const TLanes& c, const TLanes& d,
                                             const TLanes& x, uint32_t t) {
    a += x + t;
    a += d ^ (b & (c ^ d));
    a = b + RotateLanes<S>(a);
}

template <int S>
[[gnu::always_inline]] inline void LaneStepG(TLanes& a, const TLanes& b, const TLanes& c, const TLanes& d,
                                             const TLanes& x, uint32_t t) {
    a += x + t;
    a += (c & ~d) + (b & d);
    a = b + RotateLanes<S>(a);
}

template <int S>
[[gnu::always_inline]] inline void LaneStepH(TLanes& a, const TLanes& b, const TLanes& c, const TLanes& d,
                                             const TLanes& x, uint32_t t) {
    a += x + t;
    a += b ^ c ^ d;
    a = b + RotateLanes<S>(a);
}

template <int S>
[[gnu::always_inline]] inline void LaneStepI(TLanes& a, const TLanes& b, const TLanes& c, const TLanes& d,
                                             const TLanes& x, uint32_t t) {
    a += x + t;
    a += c ^ (b | ~d);
    a = b + RotateLanes<S>(a);
}

// Compresses one block of every lane's message; x holds the block's sixteen words, lane by lane.
[[gnu::always_inline]] inline void Md5TransformLanes(TLanes state[4], const TLanes x[16]) {
    TLanes a = state[0];
    TLanes b = state[1];
    TLanes c = state[2];
    TLanes d = state[3];

    LaneStepF<7>(a, b, c, d, x[0], 0xd76aa478);
    LaneStepF<12>(d, a, b, c, x[1], 0xe8c7b756);
    LaneStepF<17>(c, d, a, b, x[2], 0x242070db);
    LaneStepF<22>(b, c, d, a, x[3], 0xc1bdceee);
    LaneStepF<7>(a, b, c, d, x[4], 0xf57c0faf);
    LaneStepF<12>(d, a, b, c, x[5], 0x4787c62a);
    LaneStepF<17>(c, d, a, b, x[6], 0xa8304613);
    LaneStepF<22>(b, c, d, a, x[7], 0xfd469501);
    LaneStepF<7>(a, b, c, d, x[8], 0x698098d8);
    LaneStepF<12>(d, a, b, c, x[9], 0x8b44f7af);
    LaneStepF<17>(c, d, a, b, x[10], 0xffff5bb1);
    LaneStepF<22>(b, c, d, a, x[11], 0x895cd7be);
    LaneStepF<7>(a, b, c, d, x[12], 0x6b901122);
    LaneStepF<12>(d, a, b, c, x[13], 0xfd987193);
    LaneStepF<17>(c, d, a, b, x[14], 0xa679438e);
    LaneStepF<22>(b, c, d, a, x[15], 0x49b40821);

    LaneStepG<5>(a, b, c, d, x[1], 0xf61e2562);
    LaneStepG<9>(d, a, b, c, x[6], 0xc040b340);
    LaneStepG<14>(c, d, a, b, x[11], 0x265e5a51);
    LaneStepG<20>(b, c, d, a, x[0], 0xe9b6c7aa);
    LaneStepG<5>(a, b, c, d, x[5], 0xd62f105d);
    LaneStepG<9>(d, a, b, c, x[10], 0x02441453);
    LaneStepG<14>(c, d, a, b, x[15], 0xd8a1e681);
    LaneStepG<20>(b, c, d, a, x[4], 0xe7d3fbc8);
    LaneStepG<5>(a, b, c, d, x[9], 0x21e1cde6);
    LaneStepG<9>(d, a, b, c, x[14], 0xc33707d6);
    LaneStepG<14>(c, d, a, b, x[3], 0xf4d50d87);
    LaneStepG<20>(b, c, d, a, x[8], 0x455a14ed);
    LaneStepG<5>(a, b, c, d, x[13], 0xa9e3e905);
    LaneStepG<9>(d, a, b, c, x[2], 0xfcefa3f8);
    LaneStepG<14>(c, d, a, b, x[7], 0x676f02d9);
    LaneStepG<20>(b, c, d, a, x[12], 0x8d2a4c8a);

    LaneStepH<4>(a, b, c, d, x[5], 0xfffa3942);
    LaneStepH<11>(d, a, b, c, x[8], 0x8771f681);
    LaneStepH<16>(c, d, a, b, x[11], 0x6d9d6122);
    LaneStepH<23>(b, c, d, a, x[14], 0xfde5380c);
    LaneStepH<4>(a, b, c, d, x[1], 0xa4beea44);
    LaneStepH<11>(d, a, b, c, x[4], 0x4bdecfa9);
    LaneStepH<16>(c, d, a, b, x[7], 0xf6bb4b60);
    LaneStepH<23>(b, c, d, a, x[10], 0xbebfbc70);
    LaneStepH<4>(a, b, c, d, x[13], 0x289b7ec6);
    LaneStepH<11>(d, a, b, c, x[0], 0xeaa127fa);
    LaneStepH<16>(c, d, a, b, x[3], 0xd4ef3085);
    LaneStepH<23>(b, c, d, a, x[6], 0x04881d05);
    LaneStepH<4>(a, b, c, d, x[9], 0xd9d4d039);
    LaneStepH<11>(d, a, b, c, x[12], 0xe6db99e5);
    LaneStepH<16>(c, d, a, b, x[15], 0x1fa27cf8);
    LaneStepH<23>(b, c, d, a, x[2], 0xc4ac5665);

    LaneStepI<6>(a, b, c, d, x[0], 0xf4292244);
    LaneStepI<10>(d, a, b, c, x[7], 0x432aff97);
    LaneStepI<15>(c, d, a, b, x[14], 0xab9423a7);
    LaneStepI<21>(b, c, d, a, x[5], 0xfc93a039);
    LaneStepI<6>(a, b, c, d, x[12], 0x655b59c3);
    LaneStepI<10>(d, a, b, c, x[3], 0x8f0ccc92);
    LaneStepI<15>(c, d, a, b, x[10], 0xffeff47d);
    LaneStepI<21>(b, c, d, a, x[1], 0x85845dd1);
    LaneStepI<6>(a, b, c, d, x[8], 0x6fa87e4f);
    LaneStepI<10>(d, a, b, c, x[15], 0xfe2ce6e0);
    LaneStepI<15>(c, d, a, b, x[6], 0xa3014314);
    LaneStepI<21>(b, c, d, a, x[13], 0x4e0811a1);
    LaneStepI<6>(a, b, c, d, x[4], 0xf7537e82);
    LaneStepI<10>(d, a, b, c, x[11], 0xbd3af235);
    LaneStepI<15>(c, d, a, b, x[2], 0x2ad7d2bb);
    LaneStepI<21>(b, c, d, a, x[9], 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Shuffle masks of the lane transposes: from two octets a (0-7) and b (8-15), each taken as two halves of
// four words.
constexpr TOctet kPairLow32 = {0, 8, 1, 9, 4, 12, 5, 13};     // a0 b0 a1 b1 | a4 b4 a5 b5
constexpr TOctet kPairHigh32 = {2, 10, 3, 11, 6, 14, 7, 15};  // a2 b2 a3 b3 | a6 b6 a7 b7
constexpr TOctet kPairLow64 = {0, 1, 8, 9, 4, 5, 12, 13};     // a0 a1 b0 b1 | a4 a5 b4 b5
constexpr TOctet kPairHigh64 = {2, 3, 10, 11, 6, 7, 14, 15};  // a2 a3 b2 b3 | a6 a7 b6 b7
constexpr TOctet kLowHalves = {0, 1, 2, 3, 8, 9, 10, 11};     // a0-a3 b0-b3
constexpr TOctet kHighHalves = {4, 5, 6, 7, 12, 13, 14, 15};  // a4-a7 b4-b7

// Octet part of a group vector (lanes 8 * part to 8 * part + 7), and the way back.
[[gnu::always_inline]] inline TOctet OctetOf(const TLanes& value, size_t part) {
    TOctet octet;
    std::memcpy(&octet, reinterpret_cast<const uint8_t*>(&value) + part * sizeof(TOctet), sizeof octet);
    return octet;
}

[[gnu::always_inline]] inline void SetOctet(TLanes& value, size_t part, const TOctet& octet) {
    std::memcpy(reinterpret_cast<uint8_t*>(&value) + part * sizeof(TOctet), &octet, sizeof octet);
}

// Eight consecutive words of every lane's message from the byte offset, into eight vectors: word i of
// lane l goes to words[i][l]. On little-endian hosts each octet of rows is loaded whole and transposed.
[[gnu::always_inline]] inline void GatherEightWords(TLanes words[8], const uint8_t* const* group,
                                                    size_t offset) {
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t part = 0; part < kMd5Lanes / kOctetLanes; ++part) {
            TOctet r[kOctetLanes];
            for (size_t row = 0; row < kOctetLanes; ++row)
                std::memcpy(&r[row], group[kOctetLanes * part + row] + offset, sizeof r[row]);
            TOctet u[8];
            for (size_t quad = 0; quad < 2; ++quad) {
                const TOctet* q = r + 4 * quad;
                const TOctet t0 = __builtin_shuffle(q[0], q[1], kPairLow32);
                const TOctet t1 = __builtin_shuffle(q[0], q[1], kPairHigh32);
                const TOctet t2 = __builtin_shuffle(q[2], q[3], kPairLow32);
                const TOctet t3 = __builtin_shuffle(q[2], q[3], kPairHigh32);
                // Word i of four lanes in the low half, word i + 4 in the high half.
                u[4 * quad + 0] = __builtin_shuffle(t0, t2, kPairLow64);
                u[4 * quad + 1] = __builtin_shuffle(t0, t2, kPairHigh64);
                u[4 * quad + 2] = __builtin_shuffle(t1, t3, kPairLow64);
                u[4 * quad + 3] = __builtin_shuffle(t1, t3, kPairHigh64);
            }
            for (size_t i = 0; i < 4; ++i) {
                SetOctet(words[i], part, __builtin_shuffle(u[i], u[4 + i], kLowHalves));
                SetOctet(words[4 + i], part, __builtin_shuffle(u[i], u[4 + i], kHighHalves));
            }
        }
    } else {
        for (size_t lane = 0; lane < kMd5Lanes; ++lane) {
            for (size_t i = 0; i < 8; ++i) words[i][lane] = LoadLittleEndian32(group[lane] + offset + 4 * i);
        }
    }
}

// The digests of a group of kMd5Lanes messages of the same length, the lanes from lanes on repeating
// others; digests gets the first lanes digests. The blocks inside the messages are read in place. The last
// one or two blocks take the message's last bytes, the 0x80 byte, zeros and the bit count: only the words
// that hold message bytes differ from lane to lane, the rest are the same for every lane. On x86-64 a version
// for processors with 256-bit integer vectors, and one for those that also rotate and combine three words in
// one instruction each (AVX-512), are chosen at load time.
#if defined(KORVEL_MD5_TARGET_CLONES)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void Md5DigestLaneGroup(const uint8_t* const* group, size_t length, TMd5Digest* digests, size_t lanes) {
    const size_t tailStart = length / kMd5BlockSize * kMd5BlockSize;
    const size_t rest = length - tailStart;
    const size_t fullWords = rest / 4;  // the message words of the last block
    const size_t partial = rest % 4;    // the message bytes of the word after them
    const TLanes bitsLow = TLanes{} + static_cast<uint32_t>(uint64_t{length} << 3);
    const TLanes bitsHigh = TLanes{} + static_cast<uint32_t>(uint64_t{length} >> 29);

    TLanes state[4] = {TLanes{} + 0x67452301u, TLanes{} + 0xefcdab89u, TLanes{} + 0x98badcfeu,
                       TLanes{} + 0x10325476u};
    TLanes x[16];
    for (size_t offset = 0; offset < tailStart; offset += kMd5BlockSize) {
        GatherEightWords(x, group, offset);
        GatherEightWords(x + 8, group, offset + 32);
        Md5TransformLanes(state, x);
    }

    // The last block's message words. Eight or more: two overlapping gathers of eight. Fewer after a
    // whole block: the eight words that end where they end, the earlier ones dropped. Otherwise one by one.
    if (fullWords >= 8) {
        GatherEightWords(x, group, tailStart);
        GatherEightWords(x + fullWords - 8, group, tailStart + 4 * (fullWords - 8));
    } else if (fullWords > 0 && tailStart >= 32) {
        TLanes window[8];
        GatherEightWords(window, group, tailStart + 4 * fullWords - 32);
        for (size_t i = 0; i < fullWords; ++i) x[i] = window[8 - fullWords + i];
    } else {
        for (size_t lane = 0; lane < kMd5Lanes; ++lane) {
            for (size_t i = 0; i < fullWords; ++i)
                x[i][lane] = LoadLittleEndian32(group[lane] + tailStart + 4 * i);
        }
    }
    // The word with the last partial bytes and the 0x80 byte after them.
    TLanes end = TLanes{} + (0x80u << (8 * partial));
    if (partial > 0) {
        const size_t at = tailStart + 4 * fullWords;
        for (size_t lane = 0; lane < kMd5Lanes; ++lane) {
            const uint8_t* bytes = group[lane] + at;
            uint32_t word = 0;
            if (length >= 4) {
                // The four bytes that end with the message's last, shifted down to its partial ones.
                word = LoadLittleEndian32(bytes + partial - 4) >> (8 * (4 - partial));
            } else {
                for (size_t i = 0; i < partial; ++i) word |= uint32_t{bytes[i]} << (8 * i);
            }
            end[lane] |= word;
        }
    }
    x[fullWords] = end;
    for (size_t i = fullWords + 1; i < 16; ++i) x[i] = TLanes{};
    if (rest < 56) {
        x[14] = bitsLow;
        x[15] = bitsHigh;
    }
    Md5TransformLanes(state, x);
    if (rest >= 56) {
        for (size_t i = 0; i < 14; ++i) x[i] = TLanes{};
        x[14] = bitsLow;
        x[15] = bitsHigh;
        Md5TransformLanes(state, x);
    }

    if constexpr (std::endian::native == std::endian::little) {
        // A, B, C and D of each lane side by side, an octet at a time: lane l's digest in half l / 4 of
        // u[l % 4].
        for (size_t part = 0; part * kOctetLanes < lanes; ++part) {
            const TOctet s0 = OctetOf(state[0], part);
            const TOctet s1 = OctetOf(state[1], part);
            const TOctet s2 = OctetOf(state[2], part);
            const TOctet s3 = OctetOf(state[3], part);
            const TOctet t0 = __builtin_shuffle(s0, s1, kPairLow32);
            const TOctet t1 = __builtin_shuffle(s0, s1, kPairHigh32);
            const TOctet t2 = __builtin_shuffle(s2, s3, kPairLow32);
            const TOctet t3 = __builtin_shuffle(s2, s3, kPairHigh32);
            const TOctet u[4] = {
                __builtin_shuffle(t0, t2, kPairLow64), __builtin_shuffle(t0, t2, kPairHigh64),
                __builtin_shuffle(t1, t3, kPairLow64), __builtin_shuffle(t1, t3, kPairHigh64)};
            const size_t octetLanes = std::min(kOctetLanes, lanes - part * kOctetLanes);
            for (size_t lane = 0; lane < octetLanes; ++lane) {
                std::memcpy(digests[part * kOctetLanes + lane].data(),
                            reinterpret_cast<const uint8_t*>(&u[lane % 4]) + 16 * (lane / 4), 16);
            }
        }
    } else {
        for (size_t lane = 0; lane < lanes; ++lane) {
            const uint32_t words[4] = {state[0][lane], state[1][lane], state[2][lane], state[3][lane]};
            Md5Encode(digests[lane].data(), words, 4);
        }
    }
    WipeMemory(x, sizeof x);
}

}  // namespace

void Md5DigestMany(const uint8_t* const* messages, size_t length, TMd5Digest* digests, size_t count) {
    for (size_t first = 0; first < count; first += kMd5Lanes) {
        const size_t lanes = std::min(kMd5Lanes, count - first);
        // A group takes about the time of one message's chain whatever its lanes hold, but kMd5Lanes
        // times its work: one or two messages (a one-row result, the last rows of a run) go one by one.
        if (lanes <= kMd5AloneAtMost) {
            for (size_t i = first; i < first + lanes; ++i) {
                TMd5Context context;
                Md5Init(context);
                Md5Update(context, messages[i], length);
                Md5Final(digests[i], context);
            }
            continue;
        }
        // A lane past the last message repeats the group's first message; its digest is dropped.
        const uint8_t* group[kMd5Lanes];
        for (size_t lane = 0; lane < kMd5Lanes; ++lane)
            group[lane] = messages[first + (lane < lanes ? lane : 0)];
        Md5DigestLaneGroup(group, length, digests + first, lanes);
    }
}

}  // namespace korvel
