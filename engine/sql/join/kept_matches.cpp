/*
 * Keeps join look-up results in flat chunks, within a bound per store and one for the process. Of
 * picks or makes the store for a column and case rule. Add has MakeRoom find a slot and chunk
 * space, writes the entry, then points a slot at it by tag for Find. Clear empties a store but
 * keeps its memory, Release frees it, and Account must follow memory changes because other stores'
 * MakeRoom reads the shared count.
 */
#include "engine/sql/join/kept_matches.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "engine/cursor/core/cursor_table_memo.h"

namespace korvel {

namespace {

// The memory every store of the process holds (TKeptMatches::held_ summed).
std::atomic<size_t> processBytes{0};

}  // namespace

TKeptMatches::~TKeptMatches() { processBytes -= held_; }

size_t TKeptMatches::ProcessBytes() { return processBytes.load(); }

size_t TKeptMatches::Bytes() const { return slots_.capacity() * sizeof(TSlot) + chunkBytes_; }

// Adds the new size before taking off the old, so a concurrent reader may briefly see too much for
// this store but never too little.
void TKeptMatches::Account() {
    const size_t now = Bytes();
    processBytes += now;
    processBytes -= held_;
    held_ = now;
}

void TKeptMatches::Clear() {
    std::fill(slots_.begin(), slots_.end(), TSlot{});
    used_ = 0;
    fillChunk_ = 0;
    fill_ = 0;
}

void TKeptMatches::Release() {
    used_ = 0;
    fillChunk_ = 0;
    fill_ = 0;
    // Moved-from fresh vectors: assigning {} would keep the capacity.
    slots_ = TSlots();
    chunks_ = std::vector<TChunk>();
    chunkBytes_ = 0;
    Account();
}

void TKeptMatches::SetMaxBytes(size_t maxBytes) {
    maxBytes_ = maxBytes;
    if (Bytes() > maxBytes_) Release();
}

void TKeptMatches::Grow() {
    TSlots old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), TSlot{});
    const size_t mask = slots_.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.tag == 0) continue;
        // The starting slot depends on the array size: tag 53 starts at 5 among 16 slots but at 21
        // among 32. Entries stay where they are, so positions are copied unchanged.
        size_t at = slot.tag & mask;
        while (slots_[at].tag != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

bool TKeptMatches::MakeRoom(size_t entryBytes) {
    const size_t held = Bytes();
    // Takes off held_, the amount last counted, because a failed first try in Add may have grown
    // the slots before Account runs.
    const size_t others = processBytes.load() - held_;
    const size_t storeRoom = maxBytes_ > held ? maxBytes_ - held : 0;
    const size_t processRoom = kMaxProcessBytes > others + held ? kMaxProcessBytes - others - held : 0;
    size_t room = std::min(storeRoom, processRoom);
    // Leaves free slots for the probe loops to stop at. With 8 of 16 used, a ninth value gives 18
    // > 16, so the array grows to 32.
    if ((used_ + 1) * 2 > slots_.size()) {
        const size_t grown = std::max<size_t>(16, slots_.size() * 2) * sizeof(TSlot);
        if (grown - slots_.capacity() * sizeof(TSlot) > room) return false;
        room -= grown - slots_.capacity() * sizeof(TSlot);
        Grow();
    }
    if (fillChunk_ < chunks_.size() && fill_ + entryBytes <= ChunkSize(fillChunk_)) return true;
    // The next chunk the entry fits in, one kept from before the store was last dropped or a new one.
    while (fillChunk_ + 1 < chunks_.size()) {
        ++fillChunk_;
        fill_ = 0;
        if (entryBytes <= ChunkSize(fillChunk_)) return true;
    }
    size_t size =
        chunks_.empty() ? kFirstChunkBytes : std::min(ChunkSize(chunks_.size() - 1) * 2, kChunkBytes);
    while (size < entryBytes) size *= 2;
    if (size > room) return false;
    // The chunk's bytes are first written as entries are added.
    chunks_.push_back(AllocateCachePiece(size));
    chunkBytes_ += ChunkSize(chunks_.size() - 1);
    fillChunk_ = chunks_.size() - 1;
    fill_ = 0;
    return true;
}

bool TKeptMatches::Add(std::string_view key, const int32_t* records, const uint8_t* images, uint32_t count,
                       size_t imageLength) {
    // Entries do not record their image length, so one store cannot mix two.
    if (imageLength != imageLength_) {
        Release();
        imageLength_ = imageLength;
    }
    const size_t entryBytes = EntryBytes(key.size(), count, imageLength);
    bool room = MakeRoom(entryBytes);
    if (!room) {
        // Everything kept goes; the memory the store holds takes the values met next.
        Clear();
        room = MakeRoom(entryBytes);
    }
    // Comes before the failure return because MakeRoom can grow the slots and still return false.
    Account();
    if (!room) return false;

    // Chunk 2 at offset 512 gives 2 * 131072 + 512 = 262656, which EntryAt splits again.
    const uint32_t position = static_cast<uint32_t>((fillChunk_ << kChunkShift) | fill_);
    uint8_t* entry = chunks_[fillChunk_].get() + fill_;
    // Rounded up so that the next entry's record numbers stay four-byte aligned for the int32_t
    // pointer Find hands out.
    fill_ += (entryBytes + 3) & ~size_t{3};
    entry[0] = static_cast<uint8_t>(key.size());
    entry[1] = static_cast<uint8_t>(key.size() >> 8);
    entry[2] = static_cast<uint8_t>(count);
    entry[3] = static_cast<uint8_t>(count >> 8);
    std::memcpy(entry + kEntryHead, key.data(), key.size());
    uint8_t* matches = entry + kEntryHead + ((key.size() + 3) & ~size_t{3});
    // An entry without matches is still kept: Find returns true with count 0, unlike for a key not
    // kept.
    if (count > 0) {
        std::memcpy(matches, records, count * sizeof(int32_t));
        std::memcpy(matches + count * sizeof(int32_t), images, count * imageLength);
    }

    const uint32_t tag = Tag(key);
    const size_t mask = slots_.size() - 1;
    size_t at = tag & mask;
    while (slots_[at].tag != 0) at = (at + 1) & mask;
    slots_[at] = TSlot{tag, position};
    ++used_;
    return true;
}

uint64_t TTableKeptMatches::NewGeneration() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

TTableKeptMatches* TTableKeptMatches::Find(TDataTable& table) {
    return dynamic_cast<TTableKeptMatches*>(TCursorTableMemo::Upper(table));
}

TKeptMatches& TTableKeptMatches::Of(TDataTable& table, int32_t fieldNumber, bool caseInsensitive) {
    std::unique_ptr<TTableMemo>& memo = TCursorTableMemo::Of(table).UpperSlot();
    auto* kept = dynamic_cast<TTableKeptMatches*>(memo.get());
    if (kept == nullptr) {
        memo = std::make_unique<TTableKeptMatches>();
        kept = static_cast<TTableKeptMatches*>(memo.get());
    }
    for (const std::unique_ptr<TKeptMatches>& store : kept->stores_) {
        if (store->fieldNumber == fieldNumber && store->caseInsensitive == caseInsensitive) return *store;
    }
    std::vector<std::unique_ptr<TKeptMatches>>& stores = kept->stores_;
    kept->generation_ = NewGeneration();
    if (stores.size() >= kMaxStores) stores.erase(stores.begin());
    // A third store cuts each share to 1048576 / 3 = 349525 bytes, and SetMaxBytes empties any
    // store holding more.
    const size_t share = kMaxBytes / (stores.size() + 1);
    for (const std::unique_ptr<TKeptMatches>& store : stores) store->SetMaxBytes(share);
    stores.push_back(std::make_unique<TKeptMatches>(fieldNumber, caseInsensitive, share));
    return *stores.back();
}

}  // namespace korvel
