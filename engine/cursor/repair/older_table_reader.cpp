/*
 * Decodes the record, index and BLOB file layouts of older tables into plain structures, picking
 * offsets by version number. A TOlderFile fetches raw bytes, which the caller restores with
 * Unscramble, or UnscrambleDescriptors for the descriptor block, before parsing, because the Parse
 * methods expect restored bytes. ReadTextParams instead fetches and restores its pages itself. The
 * reader holds just the version and the encrypted flag, so pieces can be parsed in any order.
 */
#include "engine/cursor/repair/older_table_reader.h"

#include <algorithm>

#include "engine/cursor/changes/text_params_chain.h"
#include "engine/cursor/maintenance/older_table_header.h"
#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/string_routines.h"

namespace korvel {

namespace {

// A short string: a length byte (at most `capacity`) and the characters.
std::string ShortString(const uint8_t* p, size_t capacity) {
    // A damaged length byte must not carry the read into the next field: 200 in a 30-character
    // name is cut to 30.
    const size_t length = std::min<size_t>(p[0], capacity);
    return std::string(reinterpret_cast<const char*>(p + 1), length);
}

}  // namespace

TOlderFile::TOlderFile(TDataEngine& engine, const std::string& name, bool inMemory) : file_(engine) {
    file_.SetFileName(name);
    file_.SetInMemory(inMemory);
    file_.SetReadOnly(true);
    file_.OpenFile();
}

std::vector<uint8_t> TOlderFile::Read(int64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    if (count == 0) return bytes;
    file_.ReadAt(offset, bytes.data(), static_cast<int32_t>(count));
    return bytes;
}

void TOlderTableReader::Unscramble(std::vector<uint8_t>& bytes) const {
    if (encrypted_) ScrambleBuffer(bytes.data(), bytes.size(), kOlderBodyLowSeed, kOlderBodyHighSeed);
}

void TOlderTableReader::UnscrambleDescriptors(std::vector<uint8_t>& bytes) const {
    if (!encrypted_) return;
    // With 100 descriptors of version 3 the block is 76800 bytes, so the first 11264 are restored
    // and the rest is left as read.
    const size_t length = version_ <= 3 ? bytes.size() % 65536 : bytes.size();
    ScrambleBuffer(bytes.data(), length, kOlderBodyLowSeed, kOlderBodyHighSeed);
}

TOlderField TOlderTableReader::ParseField(const uint8_t* d) const {
    const bool wide = version_ >= 3;
    TOlderField field;
    field.Number = GetI16(d + 0);
    field.Name = ShortString(d + 2, 30);
    field.Description = ShortString(d + 33, 50);
    field.Type = d[84];
    field.Subtype = d[85];
    field.Size = d[86];
    field.Decimals = d[87];
    // The narrow layout has one byte for both, so Scale equals Decimals there.
    field.Scale = wide ? d[89] : d[87];
    field.Offset = GetU16(d + (wide ? 90 : 88));
    field.Required = d[wide ? 92 : 90] != 0;
    field.CharCase = version_ >= 4 ? d[93] : 0;
    // Each text takes 51 bytes, the length byte and 50 characters, hence the steps of 51 and 102.
    const size_t texts = wide ? 94 : 92;
    field.MinText = ShortString(d + texts, 50);
    field.MaxText = ShortString(d + texts + 51, 50);
    field.DefaultText = ShortString(d + texts + 102, 50);
    return field;
}

TOlderIndex TOlderTableReader::ParseIndex(const std::vector<uint8_t>& header, uint32_t slot) const {
    const bool wide = version_ >= 3;
    const uint8_t* s =
        header.data() + kOlderIndexSlotsOffset + slot * (wide ? kOlderIndexSlotSize : kOldestIndexSlotSize);
    TOlderIndex index;
    index.Name = ShortString(s, 30);
    index.KeyLength = wide ? GetU16(s + 31) : s[31];
    index.Descending = s[wide ? 33 : 32] != 0;
    index.CaseInsensitive = s[wide ? 34 : 33] != 0;
    index.Unique = s[wide ? 35 : 34] != 0;
    index.Compression = wide ? s[36] : 0;
    // A slot has room for 16 field numbers; a larger count would read past them.
    const uint8_t count = std::min<uint8_t>(s[wide ? 37 : 35], 16);
    const uint8_t* numbers = s + (wide ? 54 : 36);
    for (uint8_t i = 0; i < count; ++i) index.Fields.push_back(GetI16(numbers + 2 * i));
    return index;
}

TOlderIndex TOlderTableReader::ParseTextIndex(const std::vector<uint8_t>& header) const {
    TOlderIndex index;
    // Other versions get an index with no fields.
    if (version_ != 5) return index;
    const uint8_t* s = header.data() + kOlderTextIndexSlotOffset;
    const uint8_t count = std::min<uint8_t>(s[37], 16);
    for (uint8_t i = 0; i < count; ++i) index.Fields.push_back(GetI16(s + 54 + 2 * i));
    return index;
}

bool TOlderTableReader::BuiltInPrimary(const std::vector<uint8_t>& header) const {
    // The version is tested first because the 2560-byte header of versions 0 to 2 ends before this
    // offset.
    return version_ >= 3 && header[kOlderBuiltInPrimaryOffset] != 0;
}

int32_t TOlderTableReader::TextParamsPage(const std::vector<uint8_t>& header) const {
    if (version_ != 5) return 0;
    return GetI32(header.data() + kOlderTextIndexSlotOffset + kOlderTextParamsPageOffset);
}

bool TOlderTableReader::ReadTextParams(TOlderFile& file, int32_t first, TLocaleStringList& stopWords,
                                       TCharSet& spaceChars, TCharSet& includeChars) const {
    const int64_t size = file.Size();
    std::vector<uint8_t> page;
    // The returned view points into page, which the next call overwrites, so a view holds only
    // until then.
    const auto source = [&](int32_t number) {
        const int64_t at = int64_t{number} * kOlderIndexPageSize;
        // A page not wholly inside the file gives an empty view instead of a read error: in 8192
        // bytes, page 2 would need 12288.
        if (at + kOlderIndexPageSize > size) return TTextParamsPageView{};
        page = file.Read(at, kOlderIndexPageSize);
        Unscramble(page);
        return TTextParamsPageView{page[kPageTypeOffset], GetI32(page.data() + kPageNextOffset),
                                   page.data() + kPageHeaderSize};
    };
    return ReadTextParamsChain(first, kOlderIndexPageSize - kPageHeaderSize, source, stopWords, spaceChars,
                               includeChars);
}

int32_t TOlderTableReader::BlockNumber(int64_t link, uint32_t blockSize) const {
    if (version_ >= 5 || link <= 0 || blockSize == 0) return static_cast<int32_t>(link);
    // Blocks count from 1 after the header: with blocks of 1024 bytes, offset 512 is block 1 and
    // 1536 is block 2. Links of 0 or below were returned unchanged above, so an end of chain stays
    // one.
    return static_cast<int32_t>((link - static_cast<int64_t>(kOlderBlobHeaderSize)) / blockSize + 1);
}

}  // namespace korvel
