// The index file of a table: the header of all its B-trees, the 32 index
// descriptors and the pages of every index, served through the buffer cache
// as TPage buffers (index_page.h).
//
// File layout (integers little-endian):
//
//   offset 0       512 bytes    index header          one cipher buffer
//   offset 512     24576 bytes  descriptors 0 to 31   one cipher buffer
//   offset 25088   page n at 25088 + (n - 1) x page size, each one cipher buffer
//
// Index header:
//
//   offset 0    u32          change counter, + 1 at every header write
//   offset 4                 reserved, 0
//   offset 8    byte         file format version, 6
//   offset 9    16 bytes     signature digest of the creating engine
//   offset 25   i32          head of the free-page chain, 0 when empty
//   offset 29   i32          next page number: pages in the file + 1
//   offset 33   byte         number of secondary indexes, 0 to 30
//   offset 34   32 x i32     root page of index 0 to 31; 0 = empty index
//   offset 162  32 x i32     parameter page of index 0 to 31 (text index only)
//   offset 290  byte         header-modified flag, written as it stood
//   offset 291               reserved, 0
//
// Descriptor slots: 0 is the primary index, 1 to the secondary count the
// secondary indexes in order, 31 the text index "Sys Text". On disk the
// unused slots are zero. The layout of one descriptor is TIndexDescriptor's.
//
// The page size is the table's (a setting of the record file); it is taken
// when the file is created or opened and must be at least 1024 bytes.
//
// Faults guarded against: a secondary count or a next page number read from
// the file is checked on every read of the header, not only at open, so a
// re-read after another process's damaging write cannot index past the 32
// slots; the stored key length and key field count of every descriptor are
// compared with the key its fields make, because the key length sizes every
// entry of the index's pages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/files/buffered_file.h"
#include "engine/storage/formats/table_file_header.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

class TPage;

constexpr int64_t kIndexHeaderSize = 512;
constexpr uint32_t kIndexDescriptorSize = 768;
constexpr uint32_t kIndexDescriptorCount = 32;
constexpr uint32_t kIndexDescriptorsSize = kIndexDescriptorSize * kIndexDescriptorCount;  // 24576
constexpr int64_t kIndexFileHeaderSize = kIndexHeaderSize + kIndexDescriptorsSize;        // 25088
constexpr uint32_t kMaxSecondaryIndexes = 30;
constexpr int32_t kPrimaryIndexNumber = 0;
constexpr int32_t kTextIndexNumber = 31;
constexpr size_t kTextIndexDescriptorOffset = kIndexDescriptorSize * kTextIndexNumber;  // 23808
constexpr uint32_t kMaxIndexKeyFields = 128;
constexpr size_t kMaxIndexNameLength = 60;
constexpr uint32_t kMinIndexPageSize = 1024;
constexpr std::string_view kTextIndexName = "Sys Text";
constexpr uint16_t kTextIndexKeyLength = 68;

// Index header offsets beyond the common table-file header.
constexpr size_t kIndexCountOffset = 33;
constexpr size_t kRootPagesOffset = 34;
constexpr size_t kParamsPagesOffset = 162;
constexpr size_t kIndexHeaderModifiedOffset = 290;

// One index descriptor: 768 bytes, every attribute at its file offset.
//
//   offset 0    short string  name, at most 60 characters; empty for the primary
//   offset 61   u16           key length (key fields, + 4 in a non-unique index)
//   offset 63                 reserved (not read or written by the index file)
//   offset 126  byte          descending: the whole index is descending
//   offset 127  byte          case-insensitive string segments
//   offset 128  byte          unique; a non-unique key ends in its RecordID
//   offset 129  byte          key compression of leaves, 0 to 3
//   offset 130  byte          key field count, 1 to 128
//   offset 131  128 bytes     descending flag of key field i at 130 + i
//   offset 259  128 x i16     field number of key field i at 257 + 2i; -1 is
//                             RecordID, -2 RecordHash, unused positions 0
//   offset 515  byte          no-counts: inner entries carry no subtree count
//   offset 516  byte          working flag of a restructure
//   offset 517  byte          working flag of header repair: remove the index
//   offset 518                reserved, 0
class TIndexDescriptor {
public:
    static constexpr size_t kNameOffset = 0;
    static constexpr size_t kKeyLengthOffset = 61;
    static constexpr size_t kDescendingOffset = 126;
    static constexpr size_t kCaseInsensitiveOffset = 127;
    static constexpr size_t kUniqueOffset = 128;
    static constexpr size_t kCompressionOffset = 129;
    static constexpr size_t kKeyFieldCountOffset = 130;
    static constexpr size_t kFieldDescendingOffset = 130;  // + position (1 to 128)
    static constexpr size_t kFieldNumberOffset = 257;      // + 2 x position
    static constexpr size_t kNoCountsOffset = 515;
    static constexpr size_t kRestructureOffset = 516;
    static constexpr size_t kRemoveMarkOffset = 517;
    static constexpr size_t kReservedTailOffset = 518;

    TIndexDescriptor() { bytes_.fill(0); }
    explicit TIndexDescriptor(std::span<const uint8_t, kIndexDescriptorSize> bytes);

    // The built-in primary index: one key field RecordID, unique, key length
    // 5, everything else 0.
    static TIndexDescriptor BuiltInPrimary();
    // The text index without key fields: "Sys Text", key length 68,
    // compression 3, no-counts.
    static TIndexDescriptor TextIndex();

    // The name cut to 60 characters.
    std::string Name() const;
    // The name as long as its length byte says (up to 255 characters, as a
    // damaged descriptor may hold).
    std::string FullName() const;
    // Stores at most 60 characters.
    void SetName(std::string_view name);
    uint16_t KeyLength() const { return GetU16(bytes_.data() + kKeyLengthOffset); }
    void SetKeyLength(uint16_t length);
    bool Descending() const { return bytes_[kDescendingOffset] != 0; }
    void SetDescending(bool value) { bytes_[kDescendingOffset] = value; }
    bool CaseInsensitive() const { return bytes_[kCaseInsensitiveOffset] != 0; }
    void SetCaseInsensitive(bool value) { bytes_[kCaseInsensitiveOffset] = value; }
    bool Unique() const { return bytes_[kUniqueOffset] != 0; }
    void SetUnique(bool value) { bytes_[kUniqueOffset] = value; }
    uint8_t Compression() const { return bytes_[kCompressionOffset]; }
    void SetCompression(uint8_t mode) { bytes_[kCompressionOffset] = mode; }
    uint8_t KeyFieldCount() const { return bytes_[kKeyFieldCountOffset]; }
    void SetKeyFieldCount(uint8_t count) { bytes_[kKeyFieldCountOffset] = count; }
    // Key field positions are 1 to 128.
    bool FieldDescending(uint32_t position) const;
    void SetFieldDescending(uint32_t position, bool value);
    int16_t FieldNumber(uint32_t position) const;
    void SetFieldNumber(uint32_t position, int16_t number);
    bool NoCounts() const { return bytes_[kNoCountsOffset] != 0; }
    void SetNoCounts(bool value) { bytes_[kNoCountsOffset] = value; }
    uint8_t RestructureFlag() const { return bytes_[kRestructureOffset]; }
    void SetRestructureFlag(uint8_t value) { bytes_[kRestructureOffset] = value; }
    bool RemoveMark() const { return bytes_[kRemoveMarkOffset] != 0; }
    void SetRemoveMark(bool value) { bytes_[kRemoveMarkOffset] = value; }

    // Whether this is exactly the built-in primary index (not merely an
    // index whose first key field is RecordID).
    bool IsBuiltInPrimary() const;

    std::span<const uint8_t, kIndexDescriptorSize> Bytes() const { return bytes_; }
    std::span<uint8_t, kIndexDescriptorSize> Bytes() { return bytes_; }
    bool operator==(const TIndexDescriptor&) const = default;

private:
    std::array<uint8_t, kIndexDescriptorSize> bytes_;
};

// What the index file needs of its table beyond what a buffered file needs:
// the settings and fields that live in the record file.
class TIndexTableInfo {
public:
    virtual ~TIndexTableInfo() = default;
    // The record-file header's index page size value; its low 16 bits are
    // the page size.
    virtual uint32_t GetIndexPageSize() const = 0;
    virtual uint32_t GetLocaleId() const = 0;
    virtual uint32_t GetFieldCount() const = 0;
    // The table field of the number (1 to the field count), or nullptr.
    virtual const TFieldDescriptor* FindFieldDescriptor(int32_t number) const = 0;
};

class TIndexFile : public TBufferedFile {
public:
    TIndexFile(TDataEngine& engine, TTableFileOwner& table, TIndexTableInfo& info);
    ~TIndexFile() override;

    // ---- File life -------------------------------------------------------
    // Opens, reads the header and checks version (12035 below 7, else
    // 12036), signature (12036), secondary count and next page number
    // (8961) and the page size (8961 below 1024); reads the descriptors and
    // resets the cache. A short file raises 9217.
    void OpenFile() override;
    // Clears the descriptors, then closes (cached pages are dropped).
    void CloseFile() override;
    // Creates the file with a new header (version 6, the engine's digest,
    // next page 1) and no descriptors; header modified. Raises 9487 before
    // creating anything when the table's page size is below 1024.
    void CreateFile() override;
    // Cuts the file after the descriptors, drops the cached pages and
    // resets the header: version 6, counter 0, next page 1, no free pages,
    // all roots and parameter pages 0; header modified. Descriptors stay.
    void EmptyFile() override;

    // ---- Header ----------------------------------------------------------
    // Re-reads and deciphers the header; header not modified. Raises 8961,
    // keeping the header held before, when the secondary count is above 30
    // or the next page number below 1.
    void ReadHeader() override;
    // When forced or modified: change counter + 1, writes the (enciphered)
    // header and marks the table written; true when it wrote.
    bool WriteHeader(bool force) override;
    void MarkHeaderChanged() override;
    void MarkHeaderChangedTimes(uint32_t times) override;
    bool HeaderChanged() override;
    // The header's bytes as this object last read them from the file or wrote them to it (the file's
    // own bytes, enciphered where the table is), or null when it does not know them: a rollback
    // journal saves them from here instead of reading them again. The table forgets them before
    // anything else puts bytes back into the file.
    const uint8_t* StoredHeader() const { return storedHeaderKnown_ ? storedHeader_.data() : nullptr; }
    void ForgetStoredHeader() { storedHeaderKnown_ = false; }
    // Whether the header in the file carries another change counter than
    // the one held. Reads it into a copy: the held header and the cached
    // buffers stay as they are.
    bool StoredHeaderChanged();
    bool HeaderModified() const { return header_[kIndexHeaderModifiedOffset] != 0; }
    // Checks the header and descriptors after an open; the first failure
    // raises 8961.
    void CheckHeader() override;
    // Verifies (verifyOnly) or repairs the header and descriptors in memory,
    // logging one line per finding; true when every check passed. After a
    // false answer the caller rebuilds the indexes from the records.
    bool RepairHeader(const TRepairLog& log, bool verifyOnly);
    // The 512-byte header image.
    void CopyHeader(std::span<uint8_t, kIndexHeaderSize> out) const;

    // ---- Descriptors -----------------------------------------------------
    void ReadIndexDescriptors();
    // When forced or modified: writes the descriptor block (slots 0 to the
    // secondary count and 31, the others zero); true when it wrote.
    bool WriteIndexDescriptors(bool force);
    // Writes the descriptor block of a file just made, past its header still
    // empty: the same bytes as WriteIndexDescriptors(true), the zero slots of
    // an in-memory table left unwritten.
    void WriteNewIndexDescriptors();
    // Zeroes all 32 descriptors.
    void ClearIndexDescriptors();
    bool DescriptorsModified() const { return descriptorsModified_; }
    // Index numbers are 0 to 31; others raise std::out_of_range.
    const TIndexDescriptor& GetIndexDescriptor(int32_t index) const {
        if (index < 0 || index >= static_cast<int32_t>(kIndexDescriptorCount)) CheckIndexNumber(index);
        return descriptors_[static_cast<size_t>(index)];
    }
    // Whether the first key field of descriptor 0 is RecordID.
    bool HasDefaultPrimaryIndex() const;
    // Whether descriptor 0 to the secondary count has the name, ignoring
    // case on the user's locale.
    bool IndexNameExists(std::string_view name) const;
    // Takes the definition's name, key length, flags, compression, key
    // fields and per-field flags into slot `index`, clears its working
    // flag and reserved tail, and empties the index (root 0).
    void SetIndexDescriptor(int32_t index, const TIndexDescriptor& definition);
    // Takes only the name, the field numbers and the per-field flags.
    void UpdateIndexDescriptor(int32_t index, const TIndexDescriptor& definition);
    // Sets the primary index (unique whatever the definition says), while
    // descriptor 0 is unset or the built-in one (else 9993). More than 128
    // key fields raise 9487, a BLOB key field 12292.
    void SetPrimaryIndex(const TIndexDescriptor& definition);
    // Appends a secondary index: 9487 (30 exist, more than 128 key fields),
    // 10010 (no name), 10022 (name not an identifier), 10027 (the trimmed
    // name exists, ignoring case), 12292 (a BLOB key field).
    void AddIndexDescriptor(const TIndexDescriptor& definition);
    // With remove and 1 <= index <= 30: the later secondary indexes move
    // down one slot. Otherwise the index is emptied (root 0); for the
    // primary index, a user-defined one becomes the built-in one.
    void DeleteIndexDescriptor(int32_t index, bool remove);

    // ---- Header values ---------------------------------------------------
    // Setters mark the header modified when the value changes.
    int32_t GetRootPage(int32_t index) const;
    void SetRootPage(int32_t index, int32_t page);
    int32_t GetParamsPage(int32_t index) const;
    void SetParamsPage(int32_t index, int32_t page);
    // The head of the free-page chain, or the next page number when the
    // chain is empty.
    int32_t GetFreePage() const;
    void SetFreePage(int32_t page);
    uint32_t GetIndexCount() const { return header_[kIndexCountOffset]; }
    // Above 30 raises 9487.
    void SetIndexCount(uint32_t count);
    uint8_t GetVersion() const { return header_[kHeaderVersionOffset]; }
    // True for 0 and for 1 to the number of pages.
    bool IsValidPageNumber(int64_t page) const;
    // Raises 8965 unless page is 1 to the number of pages: for every link
    // the B-tree code follows (roots, children, level and free-chain links).
    void CheckPageNumber(int64_t page) const;

    // ---- Pages -----------------------------------------------------------
    // A page of this file outside the cache, cleared for the index.
    std::unique_ptr<TPage> CreatePage(int32_t indexNumber);
    // The page size taken at open or create (0 before).
    uint32_t PageSize() const { return pageSize_; }
    // Whether pages let go to make room stay aside (GetKeptAsideLimit), as they do unless this is
    // turned off: an index read once after each filling, such as a statement's canned result, would
    // only hold the memory of its leaves.
    void SetKeepsPagesAside(bool keep) { keepsPagesAside_ = keep; }
    // Encipher or decipher one buffer in place with the table's key; no-ops
    // when the table is not encrypted.
    bool Encrypted() const { return Table().CipherKey() != nullptr; }
    void EncryptBuffer(std::span<uint8_t> buffer) const;
    void DecryptBuffer(std::span<uint8_t> buffer) const;

    // ---- Buffered-file contract --------------------------------------------
    std::unique_ptr<TBuffer> CreateBuffer() override;
    // 8965 with the table and database names.
    [[noreturn]] void RaiseCorruptError() override;
    [[noreturn]] void RaiseCorrupt() const;
    // 9479 when one more page would end the file past the engine's maximum
    // file size.
    void CheckGrowth() override;
    void IncBufferCount() override;
    uint32_t GetMaxBufferCount() override;
    uint32_t GetReadAheadLimit() override { return 1; }
    // Pages let go to make room stay aside up to kRetiredPageBytes (counted as the cache counts its
    // own): a lookup table's leaves, met again by later statements, are read once while it is unchanged.
    size_t GetKeptAsideLimit() override;
    static constexpr size_t kRetiredPageBytes = size_t{1280} << 10;
    uint32_t GetDiskBufferSize() const override { return pageSize_; }
    // A page keeps the bytes the file holds under it: a flush that changed the pages of a path saves
    // their old bytes to the journal from those, where it read every one of them back from the file.
    bool KeepsDiskImages() const override { return true; }
    // A page's image sets each of its bytes (the entries, the zeroed rest, the page header): a flush
    // need not clear its stage first.
    bool BuffersFillDiskImage() const override { return true; }
    uint32_t GetBufferDataSize() const override;
    int64_t GetHeaderSize() const override { return kIndexFileHeaderSize; }
    uint32_t GetBufferCount() const override;
    uint32_t GetChangeCount() const override;
    uint32_t GetRecentScanDepth() const override { return 2; }
    uint32_t GetCapacityIncrement() const override { return 4; }

private:
    // Reads and deciphers the header into image without taking it.
    void ReadHeaderImage(std::array<uint8_t, kIndexHeaderSize>& image);
    // Raises 8961 unless the image's secondary count and next page number
    // can be used.
    void CheckHeaderImage(const std::array<uint8_t, kIndexHeaderSize>& image) const;
    void SetHeaderModified() { header_[kIndexHeaderModifiedOffset] = 1; }
    int32_t GetI32At(size_t offset) const;
    void SetI32At(size_t offset, int32_t value);
    int32_t NextPageNumber() const;
    // The table's page size, validated.
    uint32_t TablePageSize() const;
    [[noreturn]] void RaiseHeaderCorrupt() const;
    // Raises 12292 when a key field of the definition is a BLOB field.
    void CheckNoBlobKeyFields(const TIndexDescriptor& definition, std::string_view indexName) const;
    static void CheckIndexNumber(int32_t index);

    TIndexTableInfo& info_;
    std::array<uint8_t, kIndexHeaderSize> header_{};
    std::array<uint8_t, kIndexHeaderSize> storedHeader_{};
    bool storedHeaderKnown_ = false;
    bool descriptorsModified_ = false;
    std::array<TIndexDescriptor, kIndexDescriptorCount> descriptors_;
    uint32_t pageSize_ = 0;
    bool keepsPagesAside_ = true;
};

}  // namespace korvel
