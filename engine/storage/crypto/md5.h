// The MD5 message digest (RFC 1321). It gives every 16-byte digest the engine stores or compares:
// the table signature, password digests and cipher keys, and record digests.
//
// A digest is the four state words A, B, C, D, each little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvel {

using TMd5Digest = std::array<uint8_t, 16>;

constexpr size_t kMd5BlockSize = 64;

// A digest in progress; 88 bytes with no padding.
struct TMd5Context {
    std::array<uint32_t, 4> state;              // A, B, C, D
    std::array<uint32_t, 2> count;              // bits added so far, 64-bit, low word first
    std::array<uint8_t, kMd5BlockSize> buffer;  // the bytes of the incomplete block
};
static_assert(sizeof(TMd5Context) == 88, "context must have no padding");

// Zeroes the context and sets the initial state words.
void Md5Init(TMd5Context& context);

// Adds count bytes; every completed 64-byte block is compressed at once.
void Md5Update(TMd5Context& context, const void* data, size_t count);

// Pads the message, writes its digest and zeroes the whole context: Md5Init before reusing it.
void Md5Final(TMd5Digest& digest, TMd5Context& context);

// Compresses one 64-byte block into the state. The working copy of the block is zeroed on return.
void Md5Transform(std::array<uint32_t, 4>& state, const uint8_t* block);

// Digest of the text's bytes (no terminator).
void Md5DigestString(std::string_view text, TMd5Digest& digest);
TMd5Digest Md5DigestString(std::string_view text);

void Md5DigestBuffer(const void* data, size_t count, TMd5Digest& digest);
TMd5Digest Md5DigestBuffer(std::span<const uint8_t> data);

bool Md5DigestsEqual(const TMd5Digest& a, const TMd5Digest& b);

// The digests of count messages of the same length, messages[i]'s into digests[i]: equal to
// Md5DigestBuffer of each, computed several messages at a time in the lanes of vector registers.
void Md5DigestMany(const uint8_t* const* messages, size_t length, TMd5Digest* digests, size_t count);

}  // namespace korvel
