#include "engine/sql/join/kept_matches.h"

#include <algorithm>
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

size_t TKeptMatches::Bytes() const {
    return slots_.size() * sizeof(TSlot) + keys_.size() + records_.size() * sizeof(int32_t) + images_.size();
}

void TKeptMatches::Clear() {
    std::fill(slots_.begin(), slots_.end(), TSlot{});
    used_ = 0;
    keys_.clear();
    records_.clear();
    images_.clear();
}

void TKeptMatches::SetMaxBytes(size_t maxBytes) {
    maxBytes_ = maxBytes;
    if (Bytes() > maxBytes_) {
        Clear();
        slots_.clear();
        slots_.shrink_to_fit();
    }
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

TKeptSpan TKeptMatches::Add(std::string_view key, const int32_t* records, const uint8_t* images,
                            uint32_t count, size_t imageLength) {
    const size_t longKey = key.size() > kInlineKey ? key.size() : 0;
    const size_t adding = longKey + count * (sizeof(int32_t) + imageLength) +
                          ((used_ + 1) * 2 > slots_.size() ? slots_.size() * sizeof(TSlot) : 0);
    if (imageLength != imageLength_ || Bytes() + adding > maxBytes_) {
        Clear();
        imageLength_ = imageLength;
    }
    if ((used_ + 1) * 2 > slots_.size()) Grow();

    TSlot slot{};
    slot.hash = Hash(key);
    slot.first = static_cast<uint32_t>(records_.size());
    slot.count = static_cast<uint16_t>(count);
    slot.keyLength = static_cast<uint16_t>(key.size());
    if (longKey == 0) {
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
    return {slot.first, count};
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
    if (stores.size() >= kMaxStores) stores.erase(stores.begin());
    const size_t share = kMaxBytes / (stores.size() + 1);
    for (const std::unique_ptr<TKeptMatches>& store : stores) store->SetMaxBytes(share);
    stores.push_back(std::make_unique<TKeptMatches>(fieldNumber, caseInsensitive, share));
    return *stores.back();
}

}  // namespace korvel
