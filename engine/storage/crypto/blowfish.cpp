#include "engine/storage/crypto/blowfish.h"

namespace korvel {

namespace {

// Halves are big-endian whatever the host order; the compiler turns these into a load or store
// plus a byte swap.
inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBigEndian32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// The round function: the four bytes of x, most significant first, index S-boxes 0 to 3.
inline uint32_t RoundFunction(const uint32_t* s0, const uint32_t* s1, const uint32_t* s2, const uint32_t* s3,
                              uint32_t x) {
    return ((s0[x >> 24] + s1[(x >> 16) & 0xff]) ^ s2[(x >> 8) & 0xff]) + s3[x & 0xff];
}

// The 16 rounds with the swap of halves folded away: each round XORs one half with F(other half)
// and the next P word, so the halves only trade places once, at the end. Deciphering is the same
// walk over the P-array backwards. Forced inline: as a call, the halves would pass through memory
// on the serial CBC path.
[[gnu::always_inline]] inline void EncipherHalves(const TBlowfishKey& key, uint32_t& left, uint32_t& right) {
    const uint32_t* s0 = key.sBoxes[0].data();
    const uint32_t* s1 = key.sBoxes[1].data();
    const uint32_t* s2 = key.sBoxes[2].data();
    const uint32_t* s3 = key.sBoxes[3].data();
    const uint32_t* p = key.pArray.data();
    uint32_t l = left ^ p[0];
    uint32_t r = right;
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[1];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[2];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[3];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[4];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[5];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[6];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[7];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[8];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[9];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[10];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[11];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[12];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[13];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[14];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[15];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[16];
    left = r ^ p[17];
    right = l;
}

[[gnu::always_inline]] inline void DecipherHalves(const TBlowfishKey& key, uint32_t& left, uint32_t& right) {
    const uint32_t* s0 = key.sBoxes[0].data();
    const uint32_t* s1 = key.sBoxes[1].data();
    const uint32_t* s2 = key.sBoxes[2].data();
    const uint32_t* s3 = key.sBoxes[3].data();
    const uint32_t* p = key.pArray.data();
    uint32_t l = left ^ p[17];
    uint32_t r = right;
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[16];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[15];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[14];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[13];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[12];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[11];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[10];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[9];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[8];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[7];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[6];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[5];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[4];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[3];
    r ^= RoundFunction(s0, s1, s2, s3, l) ^ p[2];
    l ^= RoundFunction(s0, s1, s2, s3, r) ^ p[1];
    left = r ^ p[0];
    right = l;
}

}  // namespace

void BlowfishInit(TBlowfishKey& key, const uint8_t* keyBytes, size_t keyLength, const uint8_t* iv) {
    key.sBoxes = kBlowfishInitialS;
    key.pArray = kBlowfishInitialP;

    if (keyLength > 0) {
        size_t next = 0;
        for (uint32_t& word : key.pArray) {
            uint32_t keyWord = 0;
            for (int i = 0; i < 4; ++i) {
                keyWord = (keyWord << 8) | keyBytes[next];
                next = next + 1 == keyLength ? 0 : next + 1;
            }
            word ^= keyWord;
        }
    }

    // Every pair of table words is replaced by the encipherment of the previous pair (all zero
    // before the first) under the tables as they stand, so each replacement already uses the
    // words replaced before it.
    uint32_t left = 0;
    uint32_t right = 0;
    for (size_t i = 0; i < kBlowfishSubkeys; i += 2) {
        EncipherHalves(key, left, right);
        key.pArray[i] = left;
        key.pArray[i + 1] = right;
    }
    for (auto& box : key.sBoxes) {
        for (size_t i = 0; i < box.size(); i += 2) {
            EncipherHalves(key, left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }

    if (iv != nullptr) {
        for (size_t i = 0; i < kBlowfishBlockSize; ++i) key.initialVector[i] = iv[i];
    } else {
        key.initialVector.fill(0);
    }
    key.chain = key.initialVector;
}

void BlowfishEncryptBlock(const TBlowfishKey& key, const uint8_t* in, uint8_t* out) {
    uint32_t left = LoadBigEndian32(in);
    uint32_t right = LoadBigEndian32(in + 4);
    EncipherHalves(key, left, right);
    StoreBigEndian32(out, left);
    StoreBigEndian32(out + 4, right);
}

void BlowfishDecryptBlock(const TBlowfishKey& key, const uint8_t* in, uint8_t* out) {
    uint32_t left = LoadBigEndian32(in);
    uint32_t right = LoadBigEndian32(in + 4);
    DecipherHalves(key, left, right);
    StoreBigEndian32(out, left);
    StoreBigEndian32(out + 4, right);
}

void BlowfishCbcEncryptBlock(TBlowfishKey& key, const uint8_t* in, uint8_t* out) {
    uint32_t left = LoadBigEndian32(in) ^ LoadBigEndian32(key.chain.data());
    uint32_t right = LoadBigEndian32(in + 4) ^ LoadBigEndian32(key.chain.data() + 4);
    EncipherHalves(key, left, right);
    StoreBigEndian32(out, left);
    StoreBigEndian32(out + 4, right);
    StoreBigEndian32(key.chain.data(), left);
    StoreBigEndian32(key.chain.data() + 4, right);
}

void BlowfishCbcDecryptBlock(TBlowfishKey& key, const uint8_t* in, uint8_t* out) {
    // Both cipher halves are read before out is written, since out may be in.
    const uint32_t cipherLeft = LoadBigEndian32(in);
    const uint32_t cipherRight = LoadBigEndian32(in + 4);
    uint32_t left = cipherLeft;
    uint32_t right = cipherRight;
    DecipherHalves(key, left, right);
    StoreBigEndian32(out, left ^ LoadBigEndian32(key.chain.data()));
    StoreBigEndian32(out + 4, right ^ LoadBigEndian32(key.chain.data() + 4));
    StoreBigEndian32(key.chain.data(), cipherLeft);
    StoreBigEndian32(key.chain.data() + 4, cipherRight);
}

void BlowfishCbcReset(TBlowfishKey& key) { key.chain = key.initialVector; }

void XorBlock(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace korvel
