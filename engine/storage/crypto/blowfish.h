// The Blowfish block cipher (64-bit blocks, 16 rounds) and its cipher-block-chaining mode, used to
// encipher the buffers of an encrypted table. A key block holds the keyed tables together with the
// initial vector and the running CBC chain, so one key block serves one buffer operation at a time.
//
// Byte order: an 8-byte block is two 32-bit halves, each read and written big-endian, left half =
// bytes 0..3. This is the order of the published test vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

constexpr size_t kBlowfishBlockSize = 8;
constexpr int kBlowfishRounds = 16;
constexpr size_t kBlowfishSubkeys = kBlowfishRounds + 2;
constexpr size_t kBlowfishKeyBlockSize = 4184;

// The key block, laid out as the engine keeps it: initial vector, chain, S-boxes, P-array.
struct TBlowfishKey {
    std::array<uint8_t, kBlowfishBlockSize> initialVector;
    std::array<uint8_t, kBlowfishBlockSize> chain;  // CBC feedback: the last cipher block
    std::array<std::array<uint32_t, 256>, 4> sBoxes;
    std::array<uint32_t, kBlowfishSubkeys> pArray;
};
static_assert(sizeof(TBlowfishKey) == kBlowfishKeyBlockSize, "key block must have no padding");

// The unkeyed tables BlowfishInit starts from (the hexadecimal digits of pi).
extern const std::array<uint32_t, kBlowfishSubkeys> kBlowfishInitialP;
extern const std::array<std::array<uint32_t, 256>, 4> kBlowfishInitialS;

// Runs the key schedule: copies the initial tables, XORs each P-array word with the next four key
// bytes (big-endian, cycling through the key), then replaces the P-array and the S-boxes pairwise
// by enciphering a chained block that starts all zero. Key bytes past the 72nd have no effect; an
// empty key leaves the P-array unmixed. The initial vector and the chain become the 8 bytes at iv,
// or 8 zero bytes when iv is null.
void BlowfishInit(TBlowfishKey& key, const uint8_t* keyBytes, size_t keyLength, const uint8_t* iv);

// One block in ECB mode; in and out may be the same 8 bytes. The chain is neither read nor changed.
void BlowfishEncryptBlock(const TBlowfishKey& key, const uint8_t* in, uint8_t* out);
void BlowfishDecryptBlock(const TBlowfishKey& key, const uint8_t* in, uint8_t* out);

// One block in CBC mode; in and out may be the same 8 bytes.
// Encrypt: out := E(in XOR chain); chain := out.
void BlowfishCbcEncryptBlock(TBlowfishKey& key, const uint8_t* in, uint8_t* out);
// Decrypt: out := D(in) XOR chain; chain := in (as it was before out was written).
void BlowfishCbcDecryptBlock(TBlowfishKey& key, const uint8_t* in, uint8_t* out);

// chain := initial vector, so the next CBC block starts a new chain.
void BlowfishCbcReset(TBlowfishKey& key);

// out[i] := a[i] XOR b[i] for n bytes; out may be a or b.
void XorBlock(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n);

}  // namespace korvel
