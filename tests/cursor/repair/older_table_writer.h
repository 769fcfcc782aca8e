// Writes the files of a table as an older engine (record-file version 0 to
// 5) laid them out, plain or scrambled, for the tests of the upgrade. The
// layouts are the ones the upgrade's reader documents
// (engine/cursor/repair/older_table_reader.h): a 127-byte header, one block
// of field descriptors, records with a 9-byte prefix and no RecordHash; an
// index-file header with 120- or 76-byte descriptor slots and, for version
// 5, the text index's parameter pages; a BLOB file of blocks whose links are
// byte offsets up to version 4.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/maintenance/older_table_header.h"
#include "engine/cursor/repair/older_table_reader.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/string_routines.h"
#include "tests/tools/file_bytes.h"

namespace testing_support {

struct TOlderFieldSpec {
    std::string Name;
    uint8_t Type = 0;
    uint8_t Subtype = 0;
    uint8_t Size = 0;
    uint8_t Decimals = 0;
    uint8_t Scale = 0;
    std::string DefaultText{};
};

struct TOlderIndexSpec {
    std::string Name;
    std::vector<int16_t> Fields;
    bool Unique = true;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// One record: its status and the value bytes of each field (without null
// byte; empty is a null value). A BLOB field's value is its content.
struct TOlderRecordSpec {
    uint8_t Status = 0;
    uint32_t RecordID = 0;
    std::vector<std::vector<uint8_t>> Values;
};

class TOlderTableWriter {
public:
    TOlderTableWriter(uint8_t version, bool encrypted, std::string password, uint32_t blockSize)
        : version_(version), encrypted_(encrypted), password_(std::move(password)), blockSize_(blockSize) {}

    std::vector<TOlderFieldSpec> Fields;
    std::vector<TOlderIndexSpec> Indexes;  // [0] the primary index
    std::vector<int16_t> TextIndexFields;  // version 5 only
    // Version 5 only: the text index's stop words and character sets, on a
    // chain of parameter pages of these numbers in chain order (none: no
    // parameter page). Each page has the 13-byte page header (type 4 at +0,
    // next link at +7); the data is a u32 word count, then each word and
    // each set as a u32 length and its bytes, no item split between pages.
    std::vector<int32_t> TextParamsPages;
    std::vector<std::string> StopWords;
    korvel::TCharSet SpaceChars{};
    korvel::TCharSet IncludeChars{};
    std::vector<TOlderRecordSpec> Records;
    int32_t FreeRecordHead = 0;
    int32_t NextAutoInc = 0;
    uint32_t BlobStampCounter = 0;
    std::string Description = "Trips";
    // Set by Write: the blocks of the BLOB file.
    int32_t BlocksWritten = 0;

    // The stamp a version 4 or 5 record gives its BLOB (field position s
    // among the BLOB fields of record n).
    static int32_t StampOf(int32_t record, int32_t position) { return 1000 + record * 10 + position; }

    // Writes <path>.dat, .idx and .blb.
    void Write(const std::string& path) {
        using namespace korvel;
        // Old offsets: the 9-byte prefix, then each field's null byte and
        // value, except the autoinc field's 4 bytes without a null byte.
        std::vector<uint16_t> offsets;
        std::vector<uint16_t> sizes;
        uint16_t offset = 9;
        uint16_t blobFields = 0;
        for (const TOlderFieldSpec& f : Fields) {
            offsets.push_back(offset);
            const uint16_t size = ValueSize(f);
            sizes.push_back(size);
            offset = static_cast<uint16_t>(offset + size + (IsAutoInc(f) ? 0 : 1));
            if (f.Type == kFieldTypeBlob) ++blobFields;
        }
        const uint16_t recordLength = offset;

        // BLOB file: every value's chain, blocks in order.
        TBytes blob(512, 0);
        std::vector<std::vector<int32_t>> firstBlocks(Records.size(), std::vector<int32_t>(Fields.size(), 0));
        int32_t block = 0;
        const uint32_t data = blockSize_ - 18;
        for (size_t r = 0; r < Records.size(); ++r) {
            int32_t position = 0;
            for (size_t i = 0; i < Fields.size(); ++i) {
                if (Fields[i].Type != kFieldTypeBlob) continue;
                ++position;
                const std::vector<uint8_t>& value = Records[r].Values[i];
                if (value.empty()) continue;
                const auto count = static_cast<int32_t>((value.size() + data - 1) / data);
                firstBlocks[r][i] = block + 1;
                for (int32_t k = 0; k < count; ++k) {
                    const int32_t number = block + 1 + k;
                    TBytes header(18, 0);
                    Put32(header, 0, static_cast<uint32_t>(k == 0 ? 0 : Link(number - 1)));
                    Put32(header, 4, static_cast<uint32_t>(k + 1 == count ? 0 : Link(number + 1)));
                    const size_t from = size_t(k) * data;
                    const size_t used = std::min<size_t>(data, value.size() - from);
                    Put16(header, 8, static_cast<uint16_t>(used));
                    Put32(header, 10, version_ >= 4 ? StampOf(int32_t(r + 1), position) : 0);
                    Put32(header, 14, k == 0 ? static_cast<uint32_t>(value.size()) : 0);
                    TBytes body(data, 0);
                    std::copy(value.begin() + from, value.begin() + from + used, body.begin());
                    Scramble(header);
                    Scramble(body);
                    blob.insert(blob.end(), header.begin(), header.end());
                    blob.insert(blob.end(), body.begin(), body.end());
                }
                block += count;
            }
        }
        BlocksWritten = block;
        TBytes blobHeader(512, 0);
        Put32(blobHeader, 9, 0);
        Put32(blobHeader, 13, static_cast<uint32_t>(Link(block + 1)));
        Scramble(blobHeader);
        std::copy(blobHeader.begin(), blobHeader.end(), blob.begin());

        // Record file.
        TBytes file(kOlderDataHeaderSize, 0);
        Put32(file, 4, blockSize_);
        file[8] = version_;
        Put32(file, 9, static_cast<uint32_t>(FreeRecordHead));
        Put32(file, 13, static_cast<uint32_t>(Records.size() + 1));
        Put32(file, 17, static_cast<uint32_t>(NextAutoInc));
        Put16(file, 21, recordLength);
        Put16(file, 23, static_cast<uint16_t>(Fields.size()));
        Put16(file, 25, blobFields);
        PutText(file, 35, Description, 50, true);
        file[86] = encrypted_ ? 1 : 0;
        PutText(file, 87, password_, 15, true);
        Put16(file, 107, 2);
        Put16(file, 109, 5);
        Put32(file, 112, BlobStampCounter);

        const size_t descriptorSize = version_ >= 3 ? 768 : 265;
        const bool wide = version_ >= 3;
        TBytes descriptors(Fields.size() * descriptorSize, 0);
        for (size_t i = 0; i < Fields.size(); ++i) {
            const TOlderFieldSpec& f = Fields[i];
            const size_t d = i * descriptorSize;
            Put16(descriptors, d, static_cast<uint16_t>(i + 1));
            PutText(descriptors, d + 2, f.Name, 30);
            descriptors[d + 84] = f.Type;
            descriptors[d + 85] = f.Subtype;
            descriptors[d + 86] = f.Size;
            descriptors[d + 87] = f.Decimals;
            if (wide) descriptors[d + 89] = f.Scale;
            if (!wide && f.Type == kFieldTypeBcd) descriptors[d + 87] = f.Scale;
            Put16(descriptors, d + (wide ? 90 : 88), offsets[i]);
            PutText(descriptors, d + (wide ? 94 : 92) + 102, f.DefaultText, 50);
        }
        if (encrypted_) {
            const size_t length = version_ <= 3 ? descriptors.size() % 65536 : descriptors.size();
            ScrambleBuffer(descriptors.data(), length, kOlderBodyLowSeed, kOlderBodyHighSeed);
        }
        file.insert(file.end(), descriptors.begin(), descriptors.end());

        for (size_t r = 0; r < Records.size(); ++r) {
            const TOlderRecordSpec& spec = Records[r];
            TBytes record(recordLength, 0);
            record[0] = spec.Status;
            Put32(record, 5, spec.RecordID);
            int32_t position = 0;
            for (size_t i = 0; i < Fields.size(); ++i) {
                const TOlderFieldSpec& f = Fields[i];
                const std::vector<uint8_t>& value = spec.Values[i];
                const size_t at = offsets[i];
                if (IsAutoInc(f)) {
                    std::copy(value.begin(), value.end(), record.begin() + at);
                    continue;
                }
                if (f.Type == kFieldTypeBlob) {
                    ++position;
                    if (value.empty()) continue;
                    record[at] = 1;
                    Put32(record, at + 1, static_cast<uint32_t>(Link(firstBlocks[r][i])));
                    if (version_ >= 4) Put32(record, at + 5, StampOf(int32_t(r + 1), position));
                    continue;
                }
                if (value.empty()) continue;
                record[at] = 1;
                std::copy(value.begin(), value.end(), record.begin() + at + 1);
            }
            Scramble(record);
            file.insert(file.end(), record.begin(), record.end());
        }

        // Index file.
        TBytes index(version_ >= 3 ? 4096 : 2560, 0);
        index[13] = static_cast<uint8_t>(Indexes.size() - 1);
        const size_t slot = version_ >= 3 ? 120 : 76;
        for (size_t i = 0; i < Indexes.size(); ++i) {
            const TOlderIndexSpec& x = Indexes[i];
            const size_t s = 14 + i * slot;
            PutText(index, s, x.Name, 30);
            if (wide) {
                Put16(index, s + 31, 4);
            } else {
                index[s + 31] = 4;
            }
            index[s + (wide ? 33 : 32)] = x.Descending;
            index[s + (wide ? 34 : 33)] = x.CaseInsensitive;
            index[s + (wide ? 35 : 34)] = x.Unique;
            index[s + (wide ? 37 : 35)] = static_cast<uint8_t>(x.Fields.size());
            for (size_t p = 0; p < x.Fields.size(); ++p)
                Put16(index, s + (wide ? 54 : 36) + 2 * p, static_cast<uint16_t>(x.Fields[p]));
        }
        std::vector<TBytes> paramPages;
        if (version_ == 5) {
            index[3854 + 37] = static_cast<uint8_t>(TextIndexFields.size());
            for (size_t p = 0; p < TextIndexFields.size(); ++p)
                Put16(index, 3854 + 54 + 2 * p, static_cast<uint16_t>(TextIndexFields[p]));
            if (!TextParamsPages.empty()) {
                Put32(index, 3854 + 96, static_cast<uint32_t>(TextParamsPages[0]));
                paramPages = TextParamsPageImages();
            }
        }
        Scramble(index);
        for (size_t k = 0; k < paramPages.size(); ++k) {
            const size_t at = size_t(TextParamsPages[k]) * kPage;
            if (index.size() < at + kPage) index.resize(at + kPage, 0);
            std::copy(paramPages[k].begin(), paramPages[k].end(), index.begin() + at);
        }

        WriteFileBytes(path + ".dat", file);
        WriteFileBytes(path + ".idx", index);
        if (blobFields > 0) WriteFileBytes(path + ".blb", blob);
    }

    // The value size an older table gives the field.
    uint16_t ValueSize(const TOlderFieldSpec& f) const {
        using namespace korvel;
        if (f.Type == kFieldTypeBlob) return version_ >= 4 ? 8 : 4;
        if (f.Type == kFieldTypeBcd && version_ <= 4) return 8;
        if (IsAutoInc(f)) return 4;
        TFieldDescriptorBlock d;
        d.SetType(f.Type);
        d.SetSubtype(f.Subtype);
        d.SetSize(f.Size);
        d.SetDecimals(f.Decimals);
        d.RecomputeSizes();
        return d.PhysicalSize();
    }

private:
    static constexpr size_t kPage = 4096;
    static constexpr size_t kPageHeader = 13;

    // The parameter pages in chain order, scrambled when encrypted.
    std::vector<TBytes> TextParamsPageImages() const {
        const size_t room = kPage - kPageHeader;
        std::vector<TBytes> areas(1, TBytes(room, 0));
        size_t offset = 0;
        const auto fit = [&](size_t need) {
            if (offset + need <= room) return;
            areas.emplace_back(room, 0);
            offset = 0;
        };
        const auto item = [&](const uint8_t* bytes, size_t length) {
            fit(4);
            Put32(areas.back(), offset, static_cast<uint32_t>(length));
            offset += 4;
            fit(length);
            std::copy(bytes, bytes + length, areas.back().begin() + offset);
            offset += length;
        };
        Put32(areas[0], 0, static_cast<uint32_t>(StopWords.size()));
        offset = 4;
        for (const std::string& word : StopWords)
            item(reinterpret_cast<const uint8_t*>(word.data()), word.size());
        item(SpaceChars.data(), SpaceChars.size());
        item(IncludeChars.data(), IncludeChars.size());
        if (areas.size() > TextParamsPages.size())
            throw std::logic_error("the parameters need more pages than are named");
        std::vector<TBytes> pages;
        for (size_t k = 0; k < TextParamsPages.size(); ++k) {
            TBytes page(kPage, 0);
            page[0] = 4;
            Put32(page, 7,
                  k + 1 < TextParamsPages.size() ? static_cast<uint32_t>(TextParamsPages[k + 1]) : 0);
            if (k < areas.size()) std::copy(areas[k].begin(), areas[k].end(), page.begin() + kPageHeader);
            Scramble(page);
            pages.push_back(std::move(page));
        }
        return pages;
    }
    static bool IsAutoInc(const TOlderFieldSpec& f) {
        return f.Type == korvel::kFieldTypeInteger && f.Subtype == korvel::kSubtypeAutoInc;
    }
    // A block number as a link of this version: byte offsets up to version 4.
    int64_t Link(int32_t number) const {
        if (number <= 0) return 0;
        return version_ >= 5 ? number : 512 + int64_t(number - 1) * blockSize_;
    }
    void Scramble(TBytes& bytes) const {
        if (encrypted_)
            korvel::ScrambleBuffer(bytes.data(), bytes.size(), korvel::kOlderBodyLowSeed,
                                   korvel::kOlderBodyHighSeed);
    }
    // A short string; header texts of an encrypted table are scrambled
    // with the header-text seeds, their length byte plain.
    void PutText(TBytes& bytes, size_t at, const std::string& text, size_t capacity,
                 bool headerText = false) const {
        const size_t length = std::min(text.size(), capacity);
        bytes.at(at) = static_cast<uint8_t>(length);
        std::copy(text.begin(), text.begin() + length, bytes.begin() + at + 1);
        if (encrypted_ && headerText && length > 0) {
            korvel::ScrambleBuffer(bytes.data() + at + 1, length, korvel::kOlderHeaderLowSeed,
                                   korvel::kOlderHeaderHighSeed);
        }
    }

    uint8_t version_;
    bool encrypted_;
    std::string password_;
    uint32_t blockSize_;
};

}  // namespace testing_support
