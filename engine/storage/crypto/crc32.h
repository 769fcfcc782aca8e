// The CRC-32 of the journal's entries (the reflected polynomial 0xEDB88320, the checksum zlib's crc32
// gives). Each entry of a flush carries one over every byte it saves, so it runs over as many bytes
// as the flush overwrites: on processors with carry-less multiplication the bulk is folded sixteen
// bytes at a time, and the rest goes to zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// Continues crc (0 to start) over count bytes; the same value as zlib's crc32(crc, bytes, count).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace korvel
