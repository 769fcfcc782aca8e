// Little-endian encoding of the fixed-layout records in the engine's files.
// Every header, descriptor, page and block field is read and written through
// these, one field at a time, so the file layout never depends on how the
// compiler lays out a struct.
//
// Texts in files are short strings: a length byte followed by at most N
// characters, in N + 1 bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return uint64_t{GetU32(p)} | (uint64_t{GetU32(p + 4)} << 32); }
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(GetU64(p)); }
inline double GetF64(const uint8_t* p) { return std::bit_cast<double>(GetU64(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    // One store on a little-endian machine: byte by byte, two neighbouring fields (a page entry's link
    // and count) were put together into one word by a dozen shifts.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }
inline void PutF64(uint8_t* p, double v) { PutU64(p, std::bit_cast<uint64_t>(v)); }

// A short string of at most maxLength characters stored at p (maxLength + 1
// bytes). A stored length above maxLength, as a damaged file may hold, is
// read as maxLength.
inline std::string GetShortString(const uint8_t* p, size_t maxLength) {
    const size_t length = std::min<size_t>(p[0], maxLength);
    return std::string(reinterpret_cast<const char*>(p + 1), length);
}
// Writes text cut to maxLength characters, zero-filling the rest of the
// field.
inline void PutShortString(uint8_t* p, size_t maxLength, std::string_view text) {
    const size_t length = std::min(text.size(), std::min<size_t>(maxLength, 255));
    p[0] = static_cast<uint8_t>(length);
    std::memcpy(p + 1, text.data(), length);
    std::memset(p + 1 + length, 0, maxLength - length);
}

}  // namespace korvel
