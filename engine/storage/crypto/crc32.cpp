#include "engine/storage/crypto/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEL_CRC32_FOLDING 1
#endif

namespace korvel {

namespace {

#ifdef KORVEL_CRC32_FOLDING

// The folding needs at least four blocks of sixteen bytes.
constexpr size_t kFoldMinimum = 64;

// The CRC register (inverted, as the checksum runs inside) after bytes, count a multiple of 16 and at
// least kFoldMinimum: four lanes of sixteen bytes are folded forward by 64 bytes at a time with
// carry-less products, then into one lane, which a Barrett reduction brings down to 32 bits. The
// constants are powers of x modulo the polynomial, in the reflected bit order: x^(4*128+32) and
// x^(4*128-32) for the four-lane fold, x^(128+32) and x^(128-32) for the one-lane fold, x^64 for the
// last 64 bits, and the polynomial with its Barrett quotient.
#define KORVEL_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

KORVEL_FOLDING_TARGET inline __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane folded sixteen bytes forward onto the next one, by the constants in k.
KORVEL_FOLDING_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), next), low);
}

KORVEL_FOLDING_TARGET uint32_t FoldCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(bytes + 16);
    __m128i x3 = Load(bytes + 32);
    __m128i x4 = Load(bytes + 48);
    bytes += 64;
    count -= 64;
    while (count >= 64) {
        x1 = Fold(x1, k1k2, Load(bytes));
        x2 = Fold(x2, k1k2, Load(bytes + 16));
        x3 = Fold(x3, k1k2, Load(bytes + 32));
        x4 = Fold(x4, k1k2, Load(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    while (count >= 16) {
        x1 = Fold(x1, k3k4, Load(bytes));
        bytes += 16;
        count -= 16;
    }
    // 128 bits to 64, then the Barrett reduction to 32.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5k0, 0x00), x2);
    x2 = _mm_and_si128(x1, mask32);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
    x2 = _mm_and_si128(x2, mask32);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
#ifdef KORVEL_CRC32_FOLDING
    if (count >= kFoldMinimum && CanFold()) {
        const size_t folded = count & ~size_t{15};
        crc = ~FoldCrc(~crc, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
    if (count == 0) return crc;
    return static_cast<uint32_t>(crc32_z(crc, bytes, count));
}

}  // namespace korvel
