// TKeptMatches: the matches of the outer values a join has met in one inner table, kept from one outer
// row to the next and from one execution of a statement to the next (see TInnerIndexProbe for when
// they hold). A value's matches are its record numbers, ascending, and their images, each as long as
// the inner table's record buffer.
//
// A trip list looks up seven values per row, most of them met before, so a look-up must be cheap even
// when several thousand values are kept and few of them are in the processor's caches. The store is
// flat: one open-addressed slot array (linear probing, at most half full) of eight-byte slots, each the
// value's hash tag and where its entry starts; the entry (its key, its record numbers and its images
// one after the other) lies in one of the store's fixed-size chunks. A look-up touches one slot and
// then the entry it copies. Memory is taken a chunk at a time and never moved: new memory costs a
// page fault at its first touch, so nothing is copied to a larger block as the store grows, and a
// store that drops what it keeps fills the chunks it has again. Nothing is ever removed one by one:
// past the memory bound everything is dropped at once and kept anew from the values met next, which
// costs no more than the values read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/database/data_table.h"
#include "engine/storage/files/cache_memory.h"

namespace korvel {

// The matches of one value: count record numbers and count images, in the store (valid until the store
// next changes).
struct TKeptSpan {
    const int32_t* records = nullptr;
    const uint8_t* images = nullptr;
    uint32_t count = 0;
};

class TKeptMatches {
public:
    // Values with matches of more records, or of more bytes, or with longer keys are not kept: they are
    // read each time, and no one value takes a large share of a store.
    static constexpr size_t kMaxRecords = 64;
    static constexpr size_t kMaxValueBytes = size_t{64} << 10;
    static constexpr size_t kMaxKeyLength = 1024;

    // Every store of the process together holds at most this much memory.
    static constexpr size_t kMaxProcessBytes = size_t{64} << 20;

    // A store whose memory (slots, keys, record numbers and images together, as allocated) stays within
    // maxBytes: a value that does not fit in what is left makes the store drop everything first.
    TKeptMatches(int32_t fieldNumber, bool caseInsensitive, size_t maxBytes)
        : fieldNumber(fieldNumber), caseInsensitive(caseInsensitive), maxBytes_(maxBytes) {}
    ~TKeptMatches();
    TKeptMatches(const TKeptMatches&) = delete;
    TKeptMatches& operator=(const TKeptMatches&) = delete;

    // The equality's column and case rule the matches are of.
    const int32_t fieldNumber;
    const bool caseInsensitive;
    // The table's caches' content versions the kept matches were read under. The prober compares and
    // sets them; the store only keeps them.
    uint64_t dataVersion = 0;
    uint64_t indexVersion = 0;

    // Whether the matches of a key may be kept at all: short keys and small matches only, so that one
    // value never takes a large share of the bound.
    static bool Keeps(size_t keyLength, size_t count, size_t imageLength) {
        return keyLength <= kMaxKeyLength && count <= kMaxRecords &&
               count * (sizeof(int32_t) + imageLength) <= kMaxValueBytes;
    }

    // The matches kept for the key, or false when none are.
    bool Find(std::string_view key, TKeptSpan& span) const;
    // Keeps the matches of a key not kept yet, which Keeps allows: count records and count * imageLength
    // image bytes. Drops everything first when they do not fit in the store's bound, or when the image
    // length differs from the one kept so far. False when nothing could be kept, the other stores of
    // the process holding the memory that is left.
    bool Add(std::string_view key, const int32_t* records, const uint8_t* images, uint32_t count,
             size_t imageLength);
    // Drops everything kept, keeping the memory for what is kept next.
    void Clear();

    size_t ImageLength() const { return imageLength_; }
    size_t ValueCount() const { return used_; }
    // The memory the store holds, against its bound.
    size_t Bytes() const;
    size_t MaxBytes() const { return maxBytes_; }
    // A new bound; what is kept is dropped, and its memory freed, when it holds more.
    void SetMaxBytes(size_t maxBytes);
    // The memory every store of the process holds.
    static size_t ProcessBytes();

private:
    // A chunk holds any one value's entry: a key of kMaxKeyLength, kMaxValueBytes of records and images.
    static constexpr uint32_t kChunkShift = 17;
    static constexpr size_t kChunkBytes = size_t{1} << kChunkShift;
    static_assert(kChunkBytes >= 8 + kMaxKeyLength + kMaxValueBytes);
    static_assert(kChunkBytes <= TCacheMemory::kLargestPiece);
    struct TSlot {
        uint32_t tag;       // the key's hash tag; 0 marks a free slot
        uint32_t position;  // the entry's chunk (above kChunkShift) and offset in it
    };
    // An entry starts with its key's length and its count of records, then the key, padded to four bytes,
    // the record numbers and the images.
    static constexpr size_t kEntryHead = 4;

    static uint32_t Tag(std::string_view key);
    const uint8_t* EntryAt(uint32_t position) const {
        return chunks_[position >> kChunkShift].get() + (position & (kChunkBytes - 1));
    }
    static size_t EntryBytes(size_t keyLength, size_t count, size_t imageLength) {
        return kEntryHead + ((keyLength + 3) & ~size_t{3}) + count * (sizeof(int32_t) + imageLength);
    }
    // Makes room for one more value's entry of the size within what the bounds leave; false when there
    // is not enough (what was already made room for stays).
    bool MakeRoom(size_t entryBytes);
    // Grows the slot array to twice its size (16 slots the first time), placing every used slot again.
    void Grow();
    // Drops everything kept and frees its memory.
    void Release();
    // Brings the process's count up to the memory held now.
    void Account();

    struct TChunkFree {
        void operator()(uint8_t* chunk) const { TCacheMemory::Process().Free(chunk, kChunkBytes); }
    };
    using TChunk = std::unique_ptr<uint8_t, TChunkFree>;
    using TSlots = std::vector<TSlot, TCacheAllocator<TSlot>>;

    size_t maxBytes_;
    size_t held_ = 0;           // the memory last counted in the process's count
    TSlots slots_;  // a power of two in size, at most half used
    size_t used_ = 0;
    std::vector<TChunk> chunks_;
    size_t fillChunk_ = 0;  // the chunk entries are added to; those before it are full
    size_t fill_ = 0;       // the bytes of it in use
    size_t imageLength_ = 0;
};

// The kept matches of one table object, one store per column and case rule a join looked its rows up
// by: the table object owns them (as its TTableMemo), so that they outlive the statement and the
// table's close with kept handles. At most kMaxStores, a new one replacing the one made first; their
// memory together stays within kMaxBytes, shared out evenly.
class TTableKeptMatches final : public TTableMemo {
public:
    static constexpr size_t kMaxStores = 4;
    static constexpr size_t kMaxBytes = size_t{8} << 20;

    // The table's store for the column and case rule, made (empty) when there is none. Valid while the
    // table's memo is this object with the same Generation: a store made for the table may drop another.
    static TKeptMatches& Of(TDataTable& table, int32_t fieldNumber, bool caseInsensitive);
    // The table's kept matches object, null when it has none.
    static TTableKeptMatches* Find(TDataTable& table);

    // A number no other state of any table's stores has had in the process: it changes whenever a store
    // is made or dropped, so that a store found before is known to be there still while it stays.
    uint64_t Generation() const { return generation_; }

private:
    static uint64_t NewGeneration();

    std::vector<std::unique_ptr<TKeptMatches>> stores_;
    uint64_t generation_ = NewGeneration();
};

}  // namespace korvel
