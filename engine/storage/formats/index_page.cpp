#include "engine/storage/formats/index_page.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "engine/storage/formats/index_file.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/key_encoding.h"

namespace korvel {

namespace {

// Offsets inside an expanded entry, after its key.
constexpr uint32_t kLinkOffset = 0;
constexpr uint32_t kCountOffset = 4;
constexpr uint32_t kDupOffset = 8;
constexpr uint32_t kTrailOffset = 9;
// The RecordID suffix that ends a non-unique key; trailing zeros before it
// may be dropped, the suffix itself never.
constexpr uint32_t kSuffixSize = 4;
constexpr uint32_t kMaxEntries = 0xFFFF;

// Copies n bytes, sizeof(TWord) <= n <= 2 * sizeof(TWord), as two overlapping words.
template <typename TWord>
inline void CopyTwoWords(uint8_t* to, const uint8_t* from, size_t n) {
    TWord head;
    TWord tail;
    std::memcpy(&head, from, sizeof(TWord));
    std::memcpy(&tail, from + n - sizeof(TWord), sizeof(TWord));
    std::memcpy(to, &head, sizeof(TWord));
    std::memcpy(to + n - sizeof(TWord), &tail, sizeof(TWord));
}

// Copies n bytes between two buffers. A page's keys are mostly 4 to 16 bytes long: those go as two
// overlapping moves of a fixed size, which compile to a few instructions instead of a call per key.
inline void CopyKeyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 8 && n <= 16) {
        CopyTwoWords<uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        CopyTwoWords<uint32_t>(to, from, n);
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace

TPage::TPage(TIndexFile& owner) : TBuffer(owner, TRoomOnly{}), file_(owner) {}

uint32_t TPage::GetPageDataSize() const {
    // TIndexFile::GetBufferDataSize without the virtual call: every insert asks.
    const uint32_t pageSize = file_.PageSize();
    return pageSize > kPageHeaderSize ? pageSize - kPageHeaderSize : 0;
}

void TPage::RaiseCorrupt() const { file_.RaiseCorrupt(); }

bool TPage::KeySettingsValid() const {
    if (compression_ > kKeyCompressionFull || keyLength_ > kMaxKeyLength) return false;
    // A non-unique key holds at least one byte before its suffix.
    return unique_ || keyLength_ == 0 || keyLength_ > kSuffixSize;
}

// ---- Buffer overrides -----------------------------------------------------

void TPage::Assign(const TBuffer& other) {
    const auto* page = dynamic_cast<const TPage*>(&other);
    // The copy below covers the whole size.
    SetDataSizeForOverwrite(other.DataSize());
    TBuffer::Assign(other);
    if (page == nullptr) return;
    pageType_ = page->pageType_;
    keyCount_ = page->keyCount_;
    priorPage_ = page->priorPage_;
    nextPage_ = page->nextPage_;
    packedSize_ = page->packedSize_;
    keyLength_ = page->keyLength_;
    unique_ = page->unique_;
    noCounts_ = page->noCounts_;
    compression_ = page->compression_;
}

void TPage::Clear(int32_t indexNumber) {
    SetDataSize(0);
    TBuffer::Clear(indexNumber);
    pageType_ = 0;
    keyCount_ = 0;
    priorPage_ = 0;
    nextPage_ = 0;
    packedSize_ = 0;
    if (indexNumber < 0 || indexNumber >= static_cast<int32_t>(kIndexDescriptorCount)) {
        keyLength_ = 0;
        unique_ = false;
        noCounts_ = false;
        compression_ = 0;
        return;
    }
    const TIndexDescriptor& d = file_.GetIndexDescriptor(indexNumber);
    keyLength_ = d.KeyLength();
    unique_ = d.Unique();
    noCounts_ = d.NoCounts();
    compression_ = d.Compression();
}

void TPage::ReadFromDisk(const uint8_t* raw) {
    const uint32_t pageSize = file_.GetDiskBufferSize();
    // An encrypted page is deciphered in a copy: the raw bytes belong to the
    // cache's read stage.
    std::vector<uint8_t> plain;
    if (file_.Encrypted()) {
        plain.assign(raw, raw + pageSize);
        file_.DecryptBuffer(plain);
        raw = plain.data();
    }
    const uint8_t type = raw[kPageTypeOffset];
    const uint32_t count = GetU16(raw + kPageCountOffset);
    const int32_t prior = GetI32(raw + kPagePriorOffset);
    const int32_t next = GetI32(raw + kPageNextOffset);
    if (type > kPageTextParams || !file_.IsValidPageNumber(prior) || !file_.IsValidPageNumber(next))
        RaiseCorrupt();
    pageType_ = type;
    priorPage_ = prior;
    nextPage_ = next;
    packedSize_ = 0;
    const uint8_t* body = raw + kPageHeaderSize;
    const uint32_t room = pageSize - kPageHeaderSize;

    if (type == kPageTextParams) {
        keyCount_ = count;
        SetDataSize(room);
        std::memcpy(Data(), body, room);
    } else if (keyLength_ == 0) {
        // Read for no index: only the header says anything.
        keyCount_ = 0;
        SetDataSize(0);
    } else {
        if (!KeySettingsValid()) RaiseCorrupt();
        // The smallest packed entry bounds the count before any memory is
        // sized from it.
        const bool compressed = IsCompressedLeaf();
        const uint32_t minimum = !compressed                           ? PackedSizeFor(0, 0)
                                 : compression_ == kKeyCompressionFull ? 6u
                                                                       : 5u;
        // The page shows no entries until all of them are in: a page that
        // fails half way stays a consistent, empty page.
        keyCount_ = 0;
        if (count > room / minimum) RaiseCorrupt();
        // The expansion writes every byte of every entry.
        SetDataSizeForOverwrite(count * EntrySize());
        try {
            ExpandEntries(body, room, count);
        } catch (...) {
            std::memset(Data(), 0, DataSize());
            throw;
        }
        keyCount_ = count;
        if (compressed) RecalcPackedSize();
    }
    SetModified(false);
}

void TPage::WriteToDisk(uint8_t* raw) {
    const uint32_t pageSize = file_.GetDiskBufferSize();
    const uint32_t room = pageSize - kPageHeaderSize;
    uint32_t written = 0;
    if (pageType_ == kPageTextParams) {
        written = std::min(DataSize(), room);
        std::memcpy(raw + kPageHeaderSize, Data(), written);
    } else {
        if (keyCount_ > 0 && !KeySettingsValid()) RaiseCorrupt();
        written = CompressEntries(raw + kPageHeaderSize, room);
    }
    std::memset(raw + kPageHeaderSize + written, 0, room - written);
    raw[kPageTypeOffset] = pageType_;
    PutU16(raw + kPageCountOffset, static_cast<uint16_t>(keyCount_));
    PutI32(raw + kPagePriorOffset, priorPage_);
    PutI32(raw + kPageNextOffset, nextPage_);
    PutU16(raw + kPagePackedSizeOffset, static_cast<uint16_t>(IsCompressedLeaf() ? packedSize_ : 0));
    file_.EncryptBuffer(std::span<uint8_t>(raw, pageSize));
    SetModified(false);
}

// ---- Packing --------------------------------------------------------------

uint32_t TPage::PackedSizeFor(uint32_t d, uint32_t t) const {
    const uint32_t l = keyLength_;
    if (!IsLeaf()) return noCounts_ ? l + 4 : l + 8;
    switch (compression_) {
        case kKeyCompressionDupByte:
            return l - d + 5;
        case kKeyCompressionTrailByte:
            return l - t + 5;
        case kKeyCompressionFull:
            return l - d - t + 6;
        default:
            return l + 4;
    }
}

uint32_t TPage::SetPackingCounts(uint32_t n, uint32_t predecessor) {
    uint8_t* entry = Entry(n) + keyLength_;
    const uint32_t d = (compression_ == kKeyCompressionDupByte || compression_ == kKeyCompressionFull)
                           ? GetEntryPrefixCount(predecessor, n)
                           : 0;
    const uint32_t t = (compression_ == kKeyCompressionTrailByte || compression_ == kKeyCompressionFull)
                           ? GetEntryTrailCount(n, d)
                           : 0;
    entry[kDupOffset] = static_cast<uint8_t>(d);
    entry[kTrailOffset] = static_cast<uint8_t>(t);
    return keyLength_ - d - t + (compression_ == kKeyCompressionFull ? 6 : 5);
}

uint32_t TPage::CompressEntries(uint8_t* out, uint32_t room) {
    const uint32_t l = keyLength_;
    const bool compressed = IsCompressedLeaf();
    // The counts are taken from the keys, so that what is written always
    // expands to these keys, and the size is known before anything is
    // written.
    uint64_t total = 0;
    if (compressed) {
        for (uint32_t n = 1; n <= keyCount_; ++n) total += SetPackingCounts(n, n - 1);
        packedSize_ = static_cast<uint32_t>(total);
    } else {
        total = uint64_t{keyCount_} * PackedSizeFor(0, 0);
    }
    if (total > room) RaiseCorrupt();

    uint8_t* p = out;
    for (uint32_t n = 1; n <= keyCount_; ++n) {
        const uint8_t* key = Entry(n);
        const uint8_t* trailer = key + l;
        if (!compressed) {
            std::memcpy(p, key, l);
            std::memcpy(p + l, trailer + kLinkOffset, 4);
            p += l + 4;
            if (IsInner() && !noCounts_) {
                std::memcpy(p, trailer + kCountOffset, 4);
                p += 4;
            }
            continue;
        }
        const uint32_t d = trailer[kDupOffset];
        const uint32_t t = trailer[kTrailOffset];
        if (compression_ != kKeyCompressionTrailByte) *p++ = static_cast<uint8_t>(d);
        if (compression_ != kKeyCompressionDupByte) *p++ = static_cast<uint8_t>(t);
        // The dropped zeros lie before the suffix of a non-unique key and at
        // the end of a unique one; t = 0 makes both forms the same bytes.
        const uint32_t suffix = (!unique_ && t > 0) ? kSuffixSize : 0;
        const uint32_t zeroStart = l - suffix - t;
        std::memcpy(p, key + d, zeroStart - d);
        p += zeroStart - d;
        std::memcpy(p, key + zeroStart + t, suffix);
        p += suffix;
        std::memcpy(p, trailer + kLinkOffset, 4);
        p += 4;
    }
    return static_cast<uint32_t>(p - out);
}

void TPage::ExpandEntries(const uint8_t* in, uint32_t length, uint32_t count) {
    const uint32_t l = keyLength_;
    const bool compressed = IsCompressedLeaf();
    const bool withCount = IsInner() && !noCounts_;
    const uint8_t* p = in;
    const uint8_t* end = in + length;
    const auto need = [&](uint32_t bytes) {
        if (static_cast<uint32_t>(end - p) < bytes) RaiseCorrupt();
    };
    if (!compressed) {
        // Entries of one size: the room they take is checked once, and each is its key and link as
        // stored, then its count (or 0) and no shared or dropped bytes.
        const uint32_t packed = l + (withCount ? 8 : 4);
        if (uint64_t{packed} * count > length) RaiseCorrupt();
        const bool inner = IsInner();
        uint8_t* key = Entry(1);
        const uint32_t stride = EntrySize();
        for (uint32_t n = 1; n <= count; ++n, key += stride, p += packed) {
            uint8_t* trailer = key + l;
            CopyKeyBytes(key, p, l);
            std::memcpy(trailer + kLinkOffset, p + l, 4);
            if (withCount) {
                std::memcpy(trailer + kCountOffset, p + l + 4, 4);
            } else {
                PutI32(trailer + kCountOffset, 0);
            }
            trailer[kDupOffset] = 0;
            trailer[kTrailOffset] = 0;
            // Links lead to pages of this file (inner pages) or to records, which are numbered from
            // 1; subtree counts are never negative.
            const int32_t link = GetI32(trailer + kLinkOffset);
            if (inner ? (link < 1 || !file_.IsValidPageNumber(link)) : link < 1) RaiseCorrupt();
            if (withCount && GetI32(trailer + kCountOffset) < 0) RaiseCorrupt();
        }
        return;
    }
    for (uint32_t n = 1; n <= count; ++n) {
        uint8_t* key = Entry(n);
        uint8_t* trailer = key + l;
        uint32_t d = 0;
        uint32_t t = 0;
        need(compression_ == kKeyCompressionFull ? 2 : 1);
        if (compression_ != kKeyCompressionTrailByte) d = *p++;
        if (compression_ != kKeyCompressionDupByte) t = *p++;
        // The first entry of a page shares nothing, whatever its byte says.
        if (n == 1) d = 0;
        const uint32_t suffix = (!unique_ && t > 0) ? kSuffixSize : 0;
        if (d > kMaxKeyByteCount || t > kMaxKeyByteCount || d + t + suffix > l) RaiseCorrupt();
        const uint32_t zeroStart = l - suffix - t;
        need(zeroStart - d + suffix + 4);
        if (d > 0) CopyKeyBytes(key, Entry(n - 1), d);
        CopyKeyBytes(key + d, p, zeroStart - d);
        p += zeroStart - d;
        std::memset(key + zeroStart, 0, t);
        std::memcpy(key + zeroStart + t, p, suffix);
        p += suffix;
        std::memcpy(trailer + kLinkOffset, p, 4);
        p += 4;
        PutI32(trailer + kCountOffset, 0);
        trailer[kDupOffset] = static_cast<uint8_t>(d);
        trailer[kTrailOffset] = static_cast<uint8_t>(t);
        // Links lead to pages of this file (inner pages) or to records,
        // which are numbered from 1; subtree counts are never negative.
        const int32_t link = GetI32(trailer + kLinkOffset);
        if (IsInner() ? (link < 1 || !file_.IsValidPageNumber(link)) : link < 1) RaiseCorrupt();
        if (withCount && GetI32(trailer + kCountOffset) < 0) RaiseCorrupt();
    }
}

// ---- Header accessors -----------------------------------------------------

void TPage::SetPageType(uint8_t type) {
    if (type == pageType_) return;
    pageType_ = type;
    SetModified(true);
}

void TPage::SetKeyCount(uint32_t count) {
    if (count == keyCount_) return;
    const uint32_t before = DataSize();
    keyCount_ = count;
    SetDataSize(count * EntrySize());
    // A reused data block may hold old bytes past the former size.
    if (DataSize() > before) std::memset(Data() + before, 0, DataSize() - before);
    SetModified(true);
}

void TPage::SetPriorPage(int32_t page) {
    if (page == priorPage_) return;
    priorPage_ = page;
    SetModified(true);
}

void TPage::SetNextPage(int32_t page) {
    if (page == nextPage_) return;
    nextPage_ = page;
    SetModified(true);
}

void TPage::SetFullDataSize() { SetDataSize(GetPageDataSize()); }

// ---- Entries --------------------------------------------------------------

void TPage::SetEntryKey(uint32_t n, const uint8_t* key) {
    std::memmove(Entry(n), key, keyLength_);
    SetModified(true);
}

int32_t TPage::GetEntryPointer(uint32_t n) const {
    return keyCount_ == 0 ? 0 : GetI32(Entry(n) + keyLength_ + kLinkOffset);
}

void TPage::SetEntryPointer(uint32_t n, int32_t value) {
    if (keyCount_ == 0) return;
    PutI32(Entry(n) + keyLength_ + kLinkOffset, value);
    SetModified(true);
}

void TPage::InsertEntry(const uint8_t* key, uint32_t& position) {
    if (keyCount_ >= kMaxEntries) RaiseCorrupt();
    // A key taken from this page's own entries would move with them (and
    // with the data block when it grows): it goes in from a copy. Only then
    // is a copy made (every key insert comes here).
    if (DataSize() > 0 && key >= Data() && key < Data() + DataSize()) {
        const std::vector<uint8_t> copy(key, key + keyLength_);
        InsertEntry(copy.data(), position);
        return;
    }
    const uint32_t size = EntrySize();
    SetDataSize((keyCount_ + 1) * size);
    ++keyCount_;
    uint8_t* at = Data() + static_cast<size_t>(position) * size;
    std::memmove(at + size, at, static_cast<size_t>(keyCount_ - 1 - position) * size);
    std::memcpy(at, key, keyLength_);
    ++position;
    SetModified(true);
}

void TPage::DeleteEntry(uint32_t& position) {
    const uint32_t size = EntrySize();
    uint8_t* at = Entry(position);
    std::memmove(at, at + size, static_cast<size_t>(keyCount_ - position) * size);
    --keyCount_;
    SetDataSize(keyCount_ * size);
    if (position > keyCount_) position = keyCount_;
    SetModified(true);
}

int32_t TPage::GetEntryKeyCount(uint32_t n) const {
    if (IsLeaf()) return 1;
    // A parameter page holds no entries, whatever its count field says.
    if (keyCount_ == 0 || !IsInner()) return 0;
    return GetI32(Entry(n) + keyLength_ + kCountOffset);
}

uint8_t* TPage::WritableEntryKeyCount(uint32_t n) {
    if (!IsInner() || keyCount_ == 0 || noCounts_) return nullptr;
    return Entry(n) + keyLength_ + kCountOffset;
}

void TPage::SetEntryKeyCount(uint32_t n, int32_t value) {
    uint8_t* const count = WritableEntryKeyCount(n);
    if (count == nullptr) return;
    PutI32(count, value);
    SetModified(true);
}

// Counts of a damaged page may sit at the ends of the range; they wrap
// rather than overflow.
void TPage::IncEntryKeyCount(uint32_t n) {
    // SetEntryKeyCount(n, GetEntryKeyCount(n) + 1) in one step: every insert raises a count per level.
    uint8_t* const count = WritableEntryKeyCount(n);
    if (count == nullptr) return;
    PutI32(count, static_cast<int32_t>(static_cast<uint32_t>(GetI32(count)) + 1));
    SetModified(true);
}
void TPage::DecEntryKeyCount(uint32_t n) {
    SetEntryKeyCount(n, static_cast<int32_t>(static_cast<uint32_t>(GetEntryKeyCount(n)) - 1));
}

int64_t TPage::GetTotalKeyCount() const {
    if (IsLeaf()) return keyCount_;
    return GetKeyCountBefore(keyCount_ + 1);
}

int64_t TPage::GetKeyCountBefore(uint32_t n) const {
    if (IsLeaf()) return n > 0 ? n - 1 : 0;
    if (!IsInner()) return 0;
    int64_t sum = 0;
    for (uint32_t i = 1; i < n && i <= keyCount_; ++i) sum += GetEntryKeyCount(i);
    return sum;
}

// ---- Packing counts -------------------------------------------------------

uint8_t TPage::GetDupCount(uint32_t n) const { return Entry(n)[keyLength_ + kDupOffset]; }
void TPage::SetDupCount(uint32_t n, uint8_t value) { Entry(n)[keyLength_ + kDupOffset] = value; }
uint8_t TPage::GetTrailCount(uint32_t n) const { return Entry(n)[keyLength_ + kTrailOffset]; }
void TPage::SetTrailCount(uint32_t n, uint8_t value) { Entry(n)[keyLength_ + kTrailOffset] = value; }

uint8_t TPage::GetEntryPrefixCount(uint32_t a, uint32_t b) const {
    if (a == 0) return 0;
    return static_cast<uint8_t>(CommonPrefixLength(std::span<const uint8_t>(Entry(a), keyLength_),
                                                   std::span<const uint8_t>(Entry(b), keyLength_),
                                                   keyLength_));
}

uint8_t TPage::GetEntryTrailCount(uint32_t n, uint32_t d) const {
    const uint32_t l = keyLength_;
    if (d > l) return 0;
    if (unique_) return static_cast<uint8_t>(TrailingZeroCount(std::span<const uint8_t>(Entry(n), l), l - d));
    // The suffix is never dropped, and fewer than 5 bytes after the prefix
    // are stored as they are.
    if (l - d < kSuffixSize + 1) return 0;
    return static_cast<uint8_t>(
        TrailingZeroCount(std::span<const uint8_t>(Entry(n), l - kSuffixSize), l - d - kSuffixSize));
}

uint32_t TPage::GetPackedEntrySize(uint32_t n) const {
    return PackedSizeFor(GetDupCount(n), GetTrailCount(n));
}

void TPage::AdjustPackedSize(uint32_t a, bool inserted) {
    if (!IsCompressedLeaf()) {
        packedSize_ = 0;
        return;
    }
    const bool prefixed = compression_ != kKeyCompressionTrailByte;
    if (inserted) {
        packedSize_ += SetPackingCounts(a, a - 1);
        if (prefixed && a < keyCount_) {
            packedSize_ -= GetPackedEntrySize(a + 1);
            packedSize_ += SetPackingCounts(a + 1, a);
        }
    } else {
        packedSize_ -= GetPackedEntrySize(a);
        if (prefixed && a < keyCount_) {
            packedSize_ -= GetPackedEntrySize(a + 1);
            packedSize_ += SetPackingCounts(a + 1, a - 1);
        }
    }
}

void TPage::RecalcPackedSize() {
    packedSize_ = 0;
    const uint32_t l = keyLength_;
    for (uint32_t n = 1; n <= keyCount_; ++n) {
        const uint32_t d = GetDupCount(n);
        const uint32_t t = GetTrailCount(n);
        switch (compression_) {
            case kKeyCompressionDupByte:
                packedSize_ += l - d + 5;
                break;
            case kKeyCompressionTrailByte:
                packedSize_ += l - t + 5;
                break;
            case kKeyCompressionFull:
                packedSize_ += l - d - t + 6;
                break;
            default:
                break;
        }
    }
}

uint32_t TPage::CapacityBytesPerEntry() const {
    return (IsInner() && !noCounts_) ? keyLength_ + 8 : keyLength_ + 4;
}

uint32_t TPage::GetEntryCapacity() const { return GetPageDataSize() / CapacityBytesPerEntry(); }

bool TPage::IsOverfull() const {
    if (IsCompressedLeaf()) return packedSize_ > GetPageDataSize();
    // keyCount_ > GetEntryCapacity(), without its division.
    if (IsLeaf() || IsInner()) return uint64_t{keyCount_} * CapacityBytesPerEntry() > GetPageDataSize();
    return false;
}

// ---- Operations for the B-tree code ---------------------------------------

bool TPage::AddEntry(const uint8_t* key, int32_t link, int32_t keyCount, uint32_t& position) {
    InsertEntry(key, position);
    uint8_t* trailer = Entry(position) + keyLength_;
    PutI32(trailer + kLinkOffset, link);
    PutI32(trailer + kCountOffset, keyCount);
    if (IsCompressedLeaf()) {
        AdjustPackedSize(position, true);
    } else {
        packedSize_ = 0;
    }
    return IsOverfull();
}

bool TPage::RemoveEntry(uint32_t& position) {
    AdjustPackedSize(position, false);
    DeleteEntry(position);
    return IsOverfull();
}

void TPage::SplitInto(TPage& right) {
    if (&right == this || right.keyLength_ != keyLength_ || right.unique_ != unique_ ||
        right.noCounts_ != noCounts_ || right.compression_ != compression_ || right.keyCount_ != 0 ||
        keyCount_ < 2 || !(IsLeaf() || IsInner())) {
        RaiseCorrupt();
    }
    const uint8_t type = IsInner() ? kPageInner : kPageLeaf;
    const uint32_t count = keyCount_;
    const uint32_t moved = count / 2;
    const uint32_t kept = count - moved;
    const uint32_t size = EntrySize();
    right.SetPageType(type);
    SetPageType(type);
    // The moved entries fill the right page's entries whole: no zeroing first (SetKeyCount clears a
    // reused block, a page's worth of bytes on every split).
    right.keyCount_ = moved;
    right.SetDataSizeForOverwrite(moved * size);
    std::memcpy(right.Data(), Entry(kept + 1), static_cast<size_t>(moved) * size);
    SetKeyCount(kept);

    right.SetPriorPage(static_cast<int32_t>(BufferNumber()));
    right.SetNextPage(nextPage_);
    SetNextPage(static_cast<int32_t>(right.BufferNumber()));

    if (IsCompressedLeaf()) {
        // The new page's first entry shares no prefix any more: take every
        // count afresh, then move entries one by one until both halves fit.
        const auto refresh = [](TPage& page) {
            page.packedSize_ = 0;
            for (uint32_t n = 1; n <= page.keyCount_; ++n)
                page.packedSize_ += page.SetPackingCounts(n, n - 1);
        };
        refresh(*this);
        refresh(right);
        const uint32_t room = GetPageDataSize();
        std::vector<uint8_t> key(keyLength_);
        const auto move = [&](TPage& from, uint32_t n, TPage& to, uint32_t at) {
            std::memcpy(key.data(), from.Entry(n), keyLength_);
            const int32_t link = GetI32(from.Entry(n) + keyLength_ + kLinkOffset);
            from.RemoveEntry(n);
            to.AddEntry(key.data(), link, 0, at);
        };
        if (packedSize_ > room) {
            while (packedSize_ > room && keyCount_ > 1) move(*this, keyCount_, right, 0);
            if (right.packedSize_ > room) RaiseCorrupt();
        } else {
            while (right.packedSize_ > room && right.keyCount_ > 1) move(right, 1, *this, keyCount_);
            if (packedSize_ > room) RaiseCorrupt();
        }
    } else {
        packedSize_ = 0;
        right.packedSize_ = 0;
    }
    if (IsOverfull() || right.IsOverfull()) RaiseCorrupt();
    SetModified(true);
    right.SetModified(true);
}

void TPage::MakeFreePage(int32_t nextFreePage) {
    SetKeyCount(0);
    pageType_ = kPageLeaf;
    priorPage_ = 0;
    nextPage_ = nextFreePage;
    packedSize_ = 0;
    SetModified(true);
}

}  // namespace korvel
