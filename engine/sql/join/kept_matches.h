// TKeptMatches: the matches of the outer values a join has met in one inner table, kept from one outer
// row to the next and from one execution of a statement to the next (see TInnerIndexProbe for when
// they hold). A value's matches are its record numbers, ascending, and their images, each as long as
// the inner table's record buffer.
//
// A trip list looks up seven values per row, most of them met before, so a look-up must be cheap even
// when several thousand values are kept and few of them are in the processor's caches. The store is
// flat: one open-addressed slot array (linear probing, at most half full) whose slots hold the value's
// hash, its key inline when short (else an offset into one key arena) and where its matches start in
// the record and image arenas. A look-up touches one slot, the key arena only for long keys, and then
// the images it copies. Nothing is ever removed one by one: past the memory bound everything is
// dropped at once and kept anew from the values met next, which costs no more than the values read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/database/data_table.h"

namespace korvel {

// The matches of one value: count records from first, in the store's record and image arenas.
struct TKeptSpan {
    uint32_t first = 0;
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

    const int32_t* Records() const { return records_.data(); }
    const uint8_t* Images() const { return images_.data(); }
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
    static constexpr size_t kInlineKey = 14;
    struct TSlot {
        uint64_t hash;       // 0 marks a free slot (a hash of 0 is stored as 1)
        uint32_t first;      // first record of the matches
        uint16_t count;      // records of the matches
        uint16_t keyLength;  // bytes of the key
        union {
            char bytes[kInlineKey + 2];  // the key itself when at most kInlineKey bytes
            uint32_t offset;             // else its offset in keys_
        } key;
    };
    static_assert(sizeof(TSlot) == 32);

    static uint64_t Hash(std::string_view key);
    bool SameKey(const TSlot& slot, std::string_view key) const;
    // Makes room for one more value of the sizes within what the bounds leave; false when there is not
    // enough (what was already made room for stays).
    bool MakeRoom(size_t keyBytes, size_t count, size_t imageBytes);
    // Grows the slot array to twice its size (16 slots the first time), placing every used slot again.
    void Grow();
    // Drops everything kept and frees its memory.
    void Release();
    // Brings the process's count up to the memory held now.
    void Account();

    size_t maxBytes_;
    size_t held_ = 0;           // the memory last counted in the process's count
    std::vector<TSlot> slots_;  // a power of two in size, at most half used
    size_t used_ = 0;
    std::vector<char> keys_;  // the keys longer than kInlineKey
    std::vector<int32_t> records_;
    std::vector<uint8_t> images_;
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
