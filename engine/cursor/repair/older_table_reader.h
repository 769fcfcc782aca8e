// The files of a table written by an older engine (record-file version 0 to
// 5), read as far as the upgrade converts them. Every piece is restored from
// its scrambling when the table is encrypted.
//
// Record file: the 127-byte header (older_table_header.h), then one block
// of field descriptors (768 bytes each for versions 3 to 5, 265 for 0 to 2,
// scrambled as one buffer; versions 3 and below scramble the block length
// modulo 65536), then the records of the header's record length, each
// scrambled on its own. A record starts with status, next-free link and
// RecordID (9 bytes) and has no RecordHash.
//
//   descriptor field       versions 3-5        versions 0-2
//   field number           u16 at +0           u16 at +0
//   name                   string[30] at +2    same
//   description            string[50] at +33   same
//   type, subtype          +84, +85            same
//   size, decimals         +86, +87            same
//   scale                  +89                 +87
//   record offset          u16 at +90          u16 at +88
//   required               +92                 +90
//   character case         +93 (4 and 5)       none
//   min, max, default      +94, +145, +196     +92, +143, +194
//
// Index file: a header of 4096 bytes (versions 3-5) or 2560 (0-2),
// scrambled as one buffer: change counter u32 at +0, secondary index count
// at +13, descriptor slots from +14 (slot 0 the primary index) of 120 or 76
// bytes. Version 5 keeps the text index's slot at +3854 and its first
// parameter page as a u32 at that slot's +96; from version 3 on, a set byte
// at +3978 means the primary index is the built-in RecordID index.
//
// Pages are 4096 bytes, page n at byte n x 4096, each scrambled whole. A
// text-index parameter page has the page header of the current format (type
// 4 at +0, next link at +7, 13 bytes) and its data as the current chain
// holds it (text_params_chain.h).
//
//   slot field             120-byte slot       76-byte slot
//   name                   string at +0        same
//   key length             u16 at +31          byte at +31
//   descending             +33                 +32
//   case-insensitive       +34                 +33
//   unique                 +35                 +34
//   key compression        +36                 none
//   key field count        +37                 +35
//   key field numbers      16 x u16 from +54   16 x u16 from +36
//
// BLOB file: a 512-byte header (change counter at +0, free-block head at
// +9, next block at +13), then blocks of the old block size, each an
// 18-byte block header (prior, next, used, stamp, size as in the current
// format) and the data, scrambled apart. Versions 4 and below give the
// header's links and the blocks' prior and next links as byte offsets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/values/locale_string_list.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

constexpr size_t kOlderDescriptorSize = 768;
constexpr size_t kOldestDescriptorSize = 265;
constexpr size_t kOlderIndexHeaderSize = 4096;
constexpr size_t kOldestIndexHeaderSize = 2560;
constexpr size_t kOlderIndexSlotSize = 120;
constexpr size_t kOldestIndexSlotSize = 76;
constexpr size_t kOlderIndexSlotsOffset = 14;
constexpr size_t kOlderTextIndexSlotOffset = 3854;
constexpr size_t kOlderTextParamsPageOffset = 96;
constexpr size_t kOlderBuiltInPrimaryOffset = 3978;
constexpr size_t kOlderRecordPrefixSize = 9;
constexpr size_t kOlderBlobHeaderSize = 512;
constexpr uint32_t kOlderIndexPageSize = 4096;

struct TOlderField {
    int16_t Number = 0;
    std::string Name;
    std::string Description;
    uint8_t Type = 0;
    uint8_t Subtype = 0;
    uint8_t Size = 0;
    uint8_t Decimals = 0;
    uint8_t Scale = 0;
    uint16_t Offset = 0;
    bool Required = false;
    uint8_t CharCase = 0;
    std::string MinText;
    std::string MaxText;
    std::string DefaultText;
};

struct TOlderIndex {
    std::string Name;
    uint16_t KeyLength = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    uint8_t Compression = 0;
    std::vector<int16_t> Fields;
};

// One older file opened for reading, exclusively.
class TOlderFile {
public:
    TOlderFile(TDataEngine& engine, const std::string& name, bool inMemory);
    // count bytes at the offset; 9217 when the file ends before them.
    std::vector<uint8_t> Read(int64_t offset, size_t count);
    int64_t Size() { return file_.GetSize(); }

private:
    TEngineFile file_;
};

// Reads the pieces of an older table's files.
class TOlderTableReader {
public:
    // For the version byte and encrypted flag of the table's header.
    TOlderTableReader(uint8_t version, bool encrypted) : version_(version), encrypted_(encrypted) {}

    uint8_t Version() const { return version_; }
    bool Encrypted() const { return encrypted_; }
    // A body piece restored in place (the descriptor block passes its own
    // length rule).
    void Unscramble(std::vector<uint8_t>& bytes) const;
    void UnscrambleDescriptors(std::vector<uint8_t>& bytes) const;

    size_t DescriptorSize() const { return version_ >= 3 ? kOlderDescriptorSize : kOldestDescriptorSize; }
    TOlderField ParseField(const uint8_t* d) const;

    size_t IndexHeaderSize() const { return version_ >= 3 ? kOlderIndexHeaderSize : kOldestIndexHeaderSize; }
    TOlderIndex ParseIndex(const std::vector<uint8_t>& header, uint32_t slot) const;
    // Version 5: the text index's fields and first parameter page.
    TOlderIndex ParseTextIndex(const std::vector<uint8_t>& header) const;
    bool BuiltInPrimary(const std::vector<uint8_t>& header) const;
    // Version 5: the text index's first parameter page; 0 for none.
    int32_t TextParamsPage(const std::vector<uint8_t>& header) const;
    // The stop words (added to the list) and both character sets of the
    // parameter chain from page first of the index file. False when the
    // chain does not hold them whole, a page past the file's end included.
    bool ReadTextParams(TOlderFile& file, int32_t first, TLocaleStringList& stopWords, TCharSet& spaceChars,
                        TCharSet& includeChars) const;

    // A link of an older BLOB file as a block number: versions 4 and below
    // store byte offsets.
    int32_t BlockNumber(int64_t link, uint32_t blockSize) const;

private:
    uint8_t version_;
    bool encrypted_;
};

}  // namespace korvel
