#include "engine/sql/join/kept_matches.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

namespace korvel {

uint64_t TKeptMatches::Hash(std::string_view key) {
    const uint64_t hash = std::hash<std::string_view>{}(key);
    return hash != 0 ? hash : 1;
}

bool TKeptMatches::SameKey(const TSlot& slot, std::string_view key) const {
    if (slot.keyLength != key.size()) return false;
    const char* stored = key.size() <= kInlineKey ? slot.key.bytes : keys_.data() + slot.key.offset;
    return std::memcmp(stored, key.data(), key.size()) == 0;
}

bool TKeptMatches::Find(std::string_view key, TKeptSpan& span) const {
    if (used_ == 0) return false;
    const uint64_t hash = Hash(key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const TSlot& slot = slots_[at];
        if (slot.hash == 0) return false;
        if (slot.hash == hash && SameKey(slot, key)) {
            span = {slot.first, slot.count};
            return true;
        }
    }
}

namespace {

// The memory every store of the process holds (TKeptMatches::held_ summed).
std::atomic<size_t> processBytes{0};

// Grows the vector's capacity for more elements: doubling, or as far as room (bytes) allows, but by at
// least a quarter, so that a store near its bound does not copy its arena for every value. Takes what
// it grew from room; false when even that does not fit.
template <typename T>
bool GrowFor(std::vector<T>& arena, size_t more, size_t& room) {
    const size_t needed = arena.size() + more;
    const size_t capacity = arena.capacity();
    if (needed <= capacity) return true;
    const size_t least = std::max(needed, capacity + capacity / 4);
    const size_t wanted = std::min(std::max(needed, capacity * 2), capacity + room / sizeof(T));
    if (wanted < least) return false;
    room -= (wanted - capacity) * sizeof(T);
    arena.reserve(wanted);
    return true;
}

}  // namespace

TKeptMatches::~TKeptMatches() { processBytes -= held_; }

size_t TKeptMatches::ProcessBytes() { return processBytes.load(); }

size_t TKeptMatches::Bytes() const {
    return slots_.capacity() * sizeof(TSlot) + keys_.capacity() + records_.capacity() * sizeof(int32_t) +
           images_.capacity();
}

void TKeptMatches::Account() {
    const size_t now = Bytes();
    processBytes += now;
    processBytes -= held_;
    held_ = now;
}

void TKeptMatches::Clear() {
    std::fill(slots_.begin(), slots_.end(), TSlot{});
    used_ = 0;
    keys_.clear();
    records_.clear();
    images_.clear();
}

void TKeptMatches::Release() {
    used_ = 0;
    // Moved-from fresh vectors: assigning {} would keep the capacity.
    slots_ = std::vector<TSlot>();
    keys_ = std::vector<char>();
    records_ = std::vector<int32_t>();
    images_ = std::vector<uint8_t>();
    Account();
}

void TKeptMatches::SetMaxBytes(size_t maxBytes) {
    maxBytes_ = maxBytes;
    if (Bytes() > maxBytes_) Release();
}

void TKeptMatches::Grow() {
    std::vector<TSlot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), TSlot{});
    const size_t mask = slots_.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.hash == 0) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].hash != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

bool TKeptMatches::MakeRoom(size_t keyBytes, size_t count, size_t imageBytes) {
    const size_t held = Bytes();
    const size_t others = processBytes.load() - held_;
    const size_t storeRoom = maxBytes_ > held ? maxBytes_ - held : 0;
    const size_t processRoom = kMaxProcessBytes > others + held ? kMaxProcessBytes - others - held : 0;
    size_t room = std::min(storeRoom, processRoom);
    if ((used_ + 1) * 2 > slots_.size()) {
        const size_t grown = std::max<size_t>(16, slots_.size() * 2) * sizeof(TSlot);
        if (grown - slots_.capacity() * sizeof(TSlot) > room) return false;
        room -= grown - slots_.capacity() * sizeof(TSlot);
        Grow();
    }
    return GrowFor(keys_, keyBytes, room) && GrowFor(records_, count, room) &&
           GrowFor(images_, imageBytes, room);
}

bool TKeptMatches::Add(std::string_view key, const int32_t* records, const uint8_t* images, uint32_t count,
                       size_t imageLength) {
    if (imageLength != imageLength_) {
        Release();
        imageLength_ = imageLength;
    }
    const size_t keyBytes = key.size() > kInlineKey ? key.size() : 0;
    bool room = MakeRoom(keyBytes, count, count * imageLength);
    if (!room) {
        Release();
        room = MakeRoom(keyBytes, count, count * imageLength);
    }
    Account();
    if (!room) return false;

    TSlot slot{};
    slot.hash = Hash(key);
    slot.first = static_cast<uint32_t>(records_.size());
    slot.count = static_cast<uint16_t>(count);
    slot.keyLength = static_cast<uint16_t>(key.size());
    if (keyBytes == 0) {
        std::memcpy(slot.key.bytes, key.data(), key.size());
    } else {
        slot.key.offset = static_cast<uint32_t>(keys_.size());
        keys_.insert(keys_.end(), key.begin(), key.end());
    }
    records_.insert(records_.end(), records, records + count);
    images_.insert(images_.end(), images, images + count * imageLength);

    const size_t mask = slots_.size() - 1;
    size_t at = slot.hash & mask;
    while (slots_[at].hash != 0) at = (at + 1) & mask;
    slots_[at] = slot;
    ++used_;
    return true;
}

uint64_t TTableKeptMatches::NewGeneration() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

TTableKeptMatches* TTableKeptMatches::Find(TDataTable& table) {
    return dynamic_cast<TTableKeptMatches*>(table.Memo().get());
}

TKeptMatches& TTableKeptMatches::Of(TDataTable& table, int32_t fieldNumber, bool caseInsensitive) {
    std::unique_ptr<TTableMemo>& memo = table.Memo();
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
    const size_t share = kMaxBytes / (stores.size() + 1);
    for (const std::unique_ptr<TKeptMatches>& store : stores) store->SetMaxBytes(share);
    stores.push_back(std::make_unique<TKeptMatches>(fieldNumber, caseInsensitive, share));
    return *stores.back();
}

}  // namespace korvel
