// One page of an index file: a node of one of the table's B-trees, a page
// on the free-page chain, or a parameter page of the text index.
//
// On disk a page is page-size bytes, enciphered as one buffer in an
// encrypted table:
//
//   offset 0   byte   page type: 0 root inner page, 1 inner page, 2 leaf,
//                     3 leaf that is the root, 4 text-index parameter page
//   offset 1   u16    number of entries
//   offset 3   i32    prior page of the same level, 0 at the left end
//   offset 7   i32    next page of the same level, 0 at the right end; on a
//                     free page the next page of the free-page chain
//   offset 11  u16    packed size: bytes of the packed entries of a
//                     compressed leaf, 0 in other pages
//   offset 13         the packed entries, without gaps; the rest of the page
//                     is written as zeros and never read
//
// In memory the header is kept apart and every entry is expanded to a fixed
// size of key length (L) + 10 bytes, so that the B-tree code can address
// entries by number (1-based):
//
//   key[L]  i32 link  i32 subtree count  byte d  byte t
//
// The link is the child page in an inner page and the record number in a
// leaf. The subtree count (inner pages of an index that keeps counts) is the
// number of keys below the entry. d and t are the counts of the packing:
// d leading key bytes equal to the previous entry's key are not stored, t
// trailing zero bytes are dropped (restored as zeros on reading).
//
// Packed entries (CompressEntries on write, ExpandEntries its exact inverse):
//
//   inner page, index keeps counts        key, link, count                L + 8
//   inner page, no-counts index           key, link                       L + 4
//   leaf, mode 0 (none)                   key, link                       L + 4
//   leaf, mode 1 (DUPBYTE)                d, key[d..L-1], link            L - d + 5
//   leaf, mode 2 (TRAILBYTE)              t, key[0..L-t-1], link          L - t + 5
//   leaf, mode 3 (FULL)                   d, t, key[d..L-t-1], link       L - d - t + 6
//
// In a non-unique index the last 4 key bytes are the RecordID suffix; t
// never covers them: the dropped zeros are the ones before the suffix, and
// the suffix is stored after the shortened key. In mode 3 t counts only
// bytes after the shared prefix, and is 0 when fewer than 5 bytes follow the
// prefix in a non-unique index. d and t are at most 254; the first entry of
// a page has d = 0 (a stored d of the first entry is ignored on reading).
//
// Size rule: a page is never written larger than its page. An inner page or
// an uncompressed leaf is full at GetEntryCapacity() entries; a compressed
// leaf is full when its packed size passes the page's data size (page size
// - 13), whatever its entry count. Insertion may make a page overfull in
// memory; the B-tree code then splits it (SplitInto). Removal can make a
// mode-3 leaf larger too: when the successor of the removed entry shared
// fewer bytes with the removed entry's predecessor, it loses its prefix and
// may lose dropped trailing zeros (A = 01 00..00, B = 02 00..00,
// C = 02 00..00 05: removing B makes C's packed entry grow by 9 bytes while
// B's 7 go). RemoveEntry therefore answers whether the page is overfull
// afterwards, and the caller splits it as after an insertion. WriteToDisk
// refuses (8965) a page that would not fit instead of writing past it.
//
// Reading trusts nothing: the type, the entry count, every d and t, the
// packed length and the links are checked against the page and the file
// before anything is expanded, and a page that does not parse raises the
// index file's corrupt error (8965).
#pragma once

#include <cstdint>

#include "engine/storage/files/buffer.h"

namespace korvel {

class TIndexFile;

// Page header and entry layout.
constexpr uint32_t kPageHeaderSize = 13;
constexpr uint32_t kPageTypeOffset = 0;
constexpr uint32_t kPageCountOffset = 1;
constexpr uint32_t kPagePriorOffset = 3;
constexpr uint32_t kPageNextOffset = 7;
constexpr uint32_t kPagePackedSizeOffset = 11;
// Bytes of an expanded entry after its key: link, subtree count, d, t.
constexpr uint32_t kEntryTrailerSize = 10;

// Page types.
constexpr uint8_t kPageRootInner = 0;
constexpr uint8_t kPageInner = 1;
constexpr uint8_t kPageLeaf = 2;
constexpr uint8_t kPageRootLeaf = 3;
constexpr uint8_t kPageTextParams = 4;

// Key compression modes of leaf pages (index descriptor byte 129).
constexpr uint8_t kKeyCompressionNone = 0;
constexpr uint8_t kKeyCompressionDupByte = 1;
constexpr uint8_t kKeyCompressionTrailByte = 2;
constexpr uint8_t kKeyCompressionFull = 3;

// Index numbers that name no index: a page cleared with them has key
// length 0 and shows only its header (free-chain pages are read so).
constexpr int32_t kNoIndexNumber = 128;
constexpr int32_t kRecordOrderIndexNumber = 255;

// The longest key of any index: 4106 bytes of key fields and the 4-byte
// RecordID suffix of a non-unique index. Key buffers are this long.
constexpr uint32_t kMaxKeySize = 4106;
constexpr uint32_t kMaxKeyLength = kMaxKeySize + 4;

class TPage : public TBuffer {
public:
    // A page of the index file, set up for no index until Clear.
    explicit TPage(TIndexFile& owner);

    // Takes the other page's data size, data, modified flag and number, then
    // its header and key settings.
    void Assign(const TBuffer& other) override;
    // Zeroes the header and the entries and takes the key settings of the
    // index (key length, unique, no-counts, compression from its
    // descriptor); an index number outside 0 to 31 sets up no index. Not
    // modified.
    void Clear(int32_t indexNumber) override;
    // Deciphers (encrypted table) and expands a raw page of page-size bytes.
    // Raises 8965 when the page does not parse or its links lead outside the
    // file. A page set up for no index takes only type and links and shows
    // no entries; a parameter page takes its page size - 13 content bytes as
    // they are. Not modified.
    void ReadFromDisk(const uint8_t* raw) override;
    // Packs the page into page-size raw bytes (the bytes after the entries
    // zero) and enciphers them in an encrypted table. Raises 8965, writing
    // nothing, when the packed entries would not fit the page. The stored d
    // and t counts and the packed size are brought up to date from the keys
    // as they are packed. Not modified afterwards.
    void WriteToDisk(uint8_t* raw) override;

    // ---- Header ----------------------------------------------------------
    uint8_t GetPageType() const { return pageType_; }
    // Marks modified when the type changes.
    void SetPageType(uint8_t type);
    bool IsLeaf() const { return pageType_ == kPageLeaf || pageType_ == kPageRootLeaf; }
    bool IsInner() const { return pageType_ == kPageRootInner || pageType_ == kPageInner; }
    uint32_t GetKeyCount() const { return keyCount_; }
    // When the count changes: marks modified and resizes the entries to
    // count x (L + 10) bytes (new entries zero).
    void SetKeyCount(uint32_t count);
    int32_t GetPriorPage() const { return priorPage_; }
    int32_t GetNextPage() const { return nextPage_; }
    // Mark modified when the value changes.
    void SetPriorPage(int32_t page);
    void SetNextPage(int32_t page);
    // The packed size of a compressed leaf; 0 elsewhere. It may pass the
    // page's data size while the page is overfull in memory.
    uint32_t GetPackedSize() const { return packedSize_; }

    // ---- Key settings (from the index descriptor at Clear) ----------------
    uint32_t KeyLength() const { return keyLength_; }
    bool Unique() const { return unique_; }
    bool NoCounts() const { return noCounts_; }
    uint8_t Compression() const { return compression_; }
    // Page size - 13: the room for packed entries.
    uint32_t GetPageDataSize() const;
    // Whether this page's leaves pack their entries (mode 1 to 3).
    bool IsCompressedLeaf() const { return IsLeaf() && compression_ != kKeyCompressionNone; }

    // ---- Entries (n is 1-based; no range checks) --------------------------
    uint8_t* GetEntryKey(uint32_t n) { return Entry(n); }
    const uint8_t* GetEntryKey(uint32_t n) const { return Entry(n); }
    // Copies L bytes; marks modified.
    void SetEntryKey(uint32_t n, const uint8_t* key);
    // The link of entry n; 0 when the page has no entries.
    int32_t GetEntryPointer(uint32_t n) const;
    // Only when the page has entries; marks modified.
    void SetEntryPointer(uint32_t n, int32_t value);
    // Makes room after the first `position` entries and copies the key into
    // the new entry; position := its number. The new entry's link and counts
    // are whatever the slot held; the caller sets them and then calls
    // AdjustPackedSize(position, true). Raises 8965 when the page already
    // holds 65535 entries. Marks modified.
    void InsertEntry(const uint8_t* key, uint32_t& position);
    // Takes entry `position` out (later entries move down); position := the
    // new count when it is now past the end. Call AdjustPackedSize(position,
    // false) first. Marks modified.
    void DeleteEntry(uint32_t& position);

    // Subtree counts: 1 per leaf entry; 0 in an empty inner page and in a
    // parameter page.
    int32_t GetEntryKeyCount(uint32_t n) const;
    // Act only on an inner page with entries of an index that keeps counts;
    // mark modified.
    void SetEntryKeyCount(uint32_t n, int32_t value);
    void IncEntryKeyCount(uint32_t n);
    void DecEntryKeyCount(uint32_t n);
    // The entry count of a leaf, else the sum of the subtree counts.
    int64_t GetTotalKeyCount() const;
    // n - 1 in a leaf, else the sum of the subtree counts of entries 1 to n - 1.
    int64_t GetKeyCountBefore(uint32_t n) const;

    // ---- Packing counts ---------------------------------------------------
    uint8_t GetDupCount(uint32_t n) const;
    void SetDupCount(uint32_t n, uint8_t value);
    uint8_t GetTrailCount(uint32_t n) const;
    void SetTrailCount(uint32_t n, uint8_t value);
    // CommonPrefixLength of the keys of entries a and b (at most 254); 0
    // when a is 0.
    uint8_t GetEntryPrefixCount(uint32_t a, uint32_t b) const;
    // The trailing zero count of entry n's key for a shared prefix of d
    // bytes, by the rules above (suffix never dropped; 0 when fewer than 5
    // bytes follow the prefix in a non-unique index).
    uint8_t GetEntryTrailCount(uint32_t n, uint32_t d) const;
    // Packed size of entry n from its stored counts, by page type and mode.
    uint32_t GetPackedEntrySize(uint32_t n) const;
    // Keeps the packed size exact across one insertion (called after entry a
    // is in place) or removal (called before entry a goes): sets the counts
    // of entry a and of its successor, whose prefix is taken against its new
    // predecessor. Inner pages and mode 0: packed size := 0.
    void AdjustPackedSize(uint32_t a, bool inserted);
    // Packed size := the sum of the entries' packed sizes from their stored
    // counts, by the mode (the page type is not consulted).
    void RecalcPackedSize();
    // (Page size - 13) div (L + 8) for an inner page of an index that keeps
    // counts, else div (L + 4).
    uint32_t GetEntryCapacity() const;
    // An inner page or an uncompressed leaf: more entries than the capacity.
    // A compressed leaf: packed size above the page's data size.
    bool IsOverfull() const;
    // Data size := page size - 13, before a parameter page is filled.
    void SetFullDataSize();

    // ---- Operations for the B-tree code -----------------------------------
    // Inserts the key after the first `position` entries with its link and
    // subtree count and keeps the packed size; position := the new entry's
    // number. Answers IsOverfull(): the caller must split.
    bool AddEntry(const uint8_t* key, int32_t link, int32_t keyCount, uint32_t& position);
    // Removes entry `position` keeping the packed size (AdjustPackedSize,
    // then DeleteEntry). Answers IsOverfull(): a mode-3 leaf can grow by a
    // removal, and the caller must then split it as after an insertion.
    bool RemoveEntry(uint32_t& position);
    // Splits this overfull or full page with an empty page of the same index
    // (already allocated, with its number): the larger half of the entries
    // stays, the rest goes to `right`; compressed leaves are then balanced
    // entry by entry until both fit. Both become inner pages (type 1) when
    // this was an inner page, else leaves (type 2). `right` is linked after
    // this page: its prior is this page, its next this page's former next,
    // and this page's next is `right`; the caller sets the prior link of the
    // former next page and updates the parent. Raises 8965 when the pages
    // belong to different indexes, `right` is not empty, this page has fewer
    // than two entries, or the halves cannot be made to fit.
    void SplitInto(TPage& right);
    // Makes the page an empty free page whose next link is the next page of
    // the free-page chain (0 = end): type 2, no entries, no prior link.
    // Marks modified.
    void MakeFreePage(int32_t nextFreePage);

private:
    // The bytes one entry takes of the page's data size when its capacity is counted: the key and its
    // link, and the subtree count in an inner page of an index that keeps counts.
    uint32_t CapacityBytesPerEntry() const;
    // Where entry n's subtree count lies, or null where SetEntryKeyCount does nothing.
    uint8_t* WritableEntryKeyCount(uint32_t n);
    uint32_t EntrySize() const { return keyLength_ + kEntryTrailerSize; }
    uint8_t* Entry(uint32_t n) { return Data() + static_cast<size_t>(n - 1) * EntrySize(); }
    const uint8_t* Entry(uint32_t n) const { return Data() + static_cast<size_t>(n - 1) * EntrySize(); }
    TIndexFile& File() const { return file_; }
    // The packed size of an entry with the given counts, by page type and mode.
    uint32_t PackedSizeFor(uint32_t d, uint32_t t) const;
    // Sets the counts of entry n for packing after entry n - 1 (none when n
    // is 1) and answers its packed size.
    uint32_t SetPackingCounts(uint32_t n, uint32_t predecessor);
    // Packs the entries at out (room for `room` bytes); answers the bytes
    // written, or raises 8965 writing nothing when they do not fit.
    uint32_t CompressEntries(uint8_t* out, uint32_t room);
    // Expands count packed entries from in (`length` bytes available).
    void ExpandEntries(const uint8_t* in, uint32_t length, uint32_t count);
    // The settings of this page are those of a readable index page.
    bool KeySettingsValid() const;
    [[noreturn]] void RaiseCorrupt() const;

    TIndexFile& file_;
    // The page header, decoded.
    uint8_t pageType_ = 0;
    uint32_t keyCount_ = 0;
    int32_t priorPage_ = 0;
    int32_t nextPage_ = 0;
    uint32_t packedSize_ = 0;
    // Key settings of the index the page belongs to.
    uint32_t keyLength_ = 0;
    bool unique_ = false;
    bool noCounts_ = false;
    uint8_t compression_ = 0;
};

}  // namespace korvel
