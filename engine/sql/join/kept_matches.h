// TKeptMatches: the matches of the outer values a join has met in one inner table, kept from one outer
// row to the next and from one execution of a statement to the next (see TInnerIndexProbe for when
// they hold). A value's matches are its record numbers, ascending, and their images, each as long as
// the inner table's record buffer.
//
// A trip list looks up seven values per row, most of them met before, so a look-up must be cheap even
// when several thousand values are kept and few of them are in the processor's caches. The store is
// flat: one open-addressed slot array (linear probing, at most half full) of eight-byte slots, each the
// value's hash tag and where its entry starts; the entry (its key, its record numbers and its images
// one after the other) lies in one of the store's chunks. A look-up touches one slot and then the entry
// it copies. Memory is taken a chunk at a time and never moved: new memory costs a page fault at its
// first touch, so nothing is copied to a larger block as the store grows, and a store that drops what
// it keeps fills the chunks it has again. Each chunk is twice the one before, from kFirstChunkBytes up
// to kChunkBytes: the store of a small lookup table (a few stores, a few units) holds a few KB, not a
// whole large chunk. Nothing is ever removed one by one: past the memory bound everything is dropped
// at once and kept anew from the values met next, which costs no more than the values read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/database/data_table.h"
#include "engine/storage/files/cache_memory.h"
#include "engine/storage/files/content_version.h"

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
    static constexpr size_t kMaxProcessBytes = size_t{1280} << 10;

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
    TContentVersion dataVersion;
    TContentVersion indexVersion;

    // Whether the matches of a key may be kept at all: short keys and small matches only, so that one
    // value never takes a large share of the bound.
    static bool Keeps(size_t keyLength, size_t count, size_t imageLength) {
        return keyLength <= kMaxKeyLength && count <= kMaxRecords &&
               count * (sizeof(int32_t) + imageLength) <= kMaxValueBytes;
    }

    // The matches kept for the key, or false when none are. Inline: a join looks up one value per outer
    // row.
    bool Find(std::string_view key, TKeptSpan& span) const;
    // Keeps the matches of a key not kept yet, which Keeps allows: count records and count * imageLength
    // image bytes. Drops everything first when they do not fit in the store's bound, or when the image
    // length differs from the one kept so far. False when nothing could be kept, the other stores of
    // the process holding the memory that is left.
    bool Add(std::string_view key, const int32_t* records, const uint8_t* images, uint32_t count,
             size_t imageLength);
    // Drops everything kept, keeping the memory for what is kept next.
    void Clear();

    static uint64_t Load64(const uint8_t* bytes) {
        uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    // Whether the size bytes at a and b are the same; keys of up to 16 bytes are compared in place, as
    // two words (overlapping where the key is shorter than two) or byte by byte below eight bytes.
    [[gnu::always_inline]] static bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
        if (size >= 8 && size <= 16) {
            return Load64(a) == Load64(b) && Load64(a + size - 8) == Load64(b + size - 8);
        }
        if (size < 8) {
            for (size_t i = 0; i < size; ++i) {
                if (a[i] != b[i]) return false;
            }
            return true;
        }
        return std::memcmp(a, b, size) == 0;
    }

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
    // The largest chunk holds any one value's entry: a key of kMaxKeyLength, kMaxValueBytes of records and
    // images. A smaller chunk too small for an entry is passed over for the next one.
    static constexpr uint32_t kChunkShift = 17;
    static constexpr size_t kChunkBytes = size_t{1} << kChunkShift;
    static constexpr size_t kFirstChunkBytes = size_t{4} << 10;
    static_assert(kChunkBytes >= 8 + kMaxKeyLength + kMaxValueBytes);
    static_assert(kChunkBytes <= TCacheMemory::kLargestPiece);
    struct TSlot {
        uint32_t tag;       // the key's hash tag; 0 marks a free slot
        uint32_t position;  // the entry's chunk (above kChunkShift) and offset in it
    };
    // An entry starts with its key's length and its count of records, then the key, padded to four bytes,
    // the record numbers and the images.
    static constexpr size_t kEntryHead = 4;

    // The key's hash tag, never 0. Eight bytes at a time, each word mixed in by a multiplication; the
    // last bytes are read as the word ending where the key ends. Keys are short (a type byte, a null
    // byte and the value).
    static uint32_t Tag(std::string_view key);
    size_t ChunkSize(size_t chunk) const { return chunks_[chunk].get_deleter().bytes; }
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

    using TChunk = TCachePiece;
    using TSlots = std::vector<TSlot, TCacheAllocator<TSlot>>;

    size_t maxBytes_;
    size_t held_ = 0;  // the memory last counted in the process's count
    TSlots slots_;     // a power of two in size, at most half used
    size_t used_ = 0;
    std::vector<TChunk> chunks_;
    size_t chunkBytes_ = 0;  // the sizes of chunks_ summed
    size_t fillChunk_ = 0;   // the chunk entries are added to; those before it are full
    size_t fill_ = 0;        // the bytes of it in use
    size_t imageLength_ = 0;
};

// The kept matches of one table object, one store per column and case rule a join looked its rows up
// by: the table object owns them (as the SQL engine's memo in its TCursorTableMemo), so that they outlive the
// statement and the table's close with kept handles. At most kMaxStores, a new one replacing the one made
// first; their memory together stays within kMaxBytes, shared out evenly.
class TTableKeptMatches final : public TTableMemo {
public:
    static constexpr size_t kMaxStores = 4;
    static constexpr size_t kMaxBytes = size_t{1} << 20;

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

[[gnu::always_inline]] inline uint32_t TKeptMatches::Tag(std::string_view key) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
    const size_t size = key.size();
    constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15u;
    uint64_t hash = size * kMultiplier;
    const auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    };
    if (size >= 8) {
        for (size_t at = 0; at + 8 < size; at += 8) mix(Load64(bytes + at));
        mix(Load64(bytes + size - 8));
    } else {
        uint64_t word = 0;
        for (size_t i = 0; i < size; ++i) word |= uint64_t{bytes[i]} << (8 * i);
        mix(word);
    }
    hash *= 0xbf58476d1ce4e5b9u;
    const uint32_t tag = static_cast<uint32_t>(hash ^ (hash >> 32));
    return tag != 0 ? tag : 1;
}

inline bool TKeptMatches::Find(std::string_view key, TKeptSpan& span) const {
    if (used_ == 0) return false;
    const uint32_t tag = Tag(key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = tag & mask;; at = (at + 1) & mask) {
        const TSlot& slot = slots_[at];
        if (slot.tag == 0) return false;
        if (slot.tag != tag) continue;
        const uint8_t* entry = EntryAt(slot.position);
        const size_t keyLength = entry[0] | (size_t{entry[1]} << 8);
        if (keyLength != key.size() ||
            !SameBytes(entry + kEntryHead, reinterpret_cast<const uint8_t*>(key.data()), key.size())) {
            continue;
        }
        span.count = entry[2] | (uint32_t{entry[3]} << 8);
        const uint8_t* records = entry + kEntryHead + ((keyLength + 3) & ~size_t{3});
        span.records = reinterpret_cast<const int32_t*>(records);
        span.images = records + span.count * sizeof(int32_t);
        return true;
    }
}

}  // namespace korvel
