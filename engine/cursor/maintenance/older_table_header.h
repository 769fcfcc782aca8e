// The record-file header of older table versions (0 to 5): 127 bytes at the
// start of the file, read to present an older table's properties and to
// upgrade it.
//
//   offset 0    u32         change counter
//   offset 4    u32         BLOB block size
//   offset 8    byte        version, 0 to 5
//   offset 9    u32         free-record head
//   offset 13   u32         next record number
//   offset 17   u32         next autoinc value (also the RecordID counter)
//   offset 21   u16         record length
//   offset 23   u16         field count
//   offset 25   u16         BLOB field count
//   offset 27   8 bytes     last-updated time
//   offset 35   string[50]  description, scrambled when encrypted
//   offset 86   byte        encrypted
//   offset 87   string[15]  password text, scrambled when encrypted
//   offset 103  u16         language id
//   offset 105  u16         sort id
//   offset 107  u16         user major version
//   offset 109  u16         user minor version
//   offset 112  u32         BLOB stamp counter
//
// Scrambled texts keep their length byte plain; their characters go
// through ScrambleBuffer with the seed pair below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/formats/data_file.h"

namespace korvel {

constexpr size_t kOlderDataHeaderSize = 127;
constexpr uint8_t kOlderHeaderLowSeed = 0x4B;
constexpr uint8_t kOlderHeaderHighSeed = 0xB1;
// Everything else of an encrypted older table (descriptor blocks, records,
// index-file header, BLOB-file header, block headers and block data) was
// scrambled with this pair.
constexpr uint8_t kOlderBodyLowSeed = 0x3D;
constexpr uint8_t kOlderBodyHighSeed = 0xC6;

// Fills a current header image from an older header: the version byte
// stays, the record count becomes 0, the index page size 4096 and the
// signature the engine's own; the password digest stays zero and the older
// header's password text (unscrambled) comes back apart, since older tables
// compare passwords by text.
void ConvertOlderDataHeader(const TDataEngine& engine, const uint8_t* older, TDataHeaderImage& header,
                            std::string& password);

}  // namespace korvel
