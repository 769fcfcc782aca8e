#include "engine/storage/files/kept_aside_pages.h"

#include <atomic>
#include <cassert>

namespace korvel {

namespace {

// The memory of the buffers every file of the process keeps aside.
std::atomic<size_t> keptAsideProcessBytes{0};

// What one buffer kept aside counts against the bounds.
size_t KeptAsideBytes(const TBuffer& buffer) { return size_t{buffer.DataSize()} + sizeof(TBuffer); }

}  // namespace

size_t TKeptAsidePages::ProcessBytes() { return keptAsideProcessBytes.load(std::memory_order_relaxed); }

std::unique_ptr<TBuffer> TKeptAsidePages::Remove(TBuffer* buffer) {
    TBuffer::UnlinkFrom(head_, tail_, buffer);
    const size_t bytes = KeptAsideBytes(*buffer);
    bytes_ -= bytes;
    keptAsideProcessBytes.fetch_sub(bytes, std::memory_order_relaxed);
    const auto entry = kept_.find(buffer->number_);
    std::unique_ptr<TBuffer> owned = std::move(entry->second);
    kept_.erase(entry);
    return owned;
}

bool TKeptAsidePages::MakeRoom(const TBuffer& victim, size_t limit, const TContentClock& clock,
                               std::vector<std::unique_ptr<TBuffer>>& spare) {
    // What was kept under another content version holds nothing true any more.
    if (!clock.Shows(stamp_)) {
        Drop();
        stamp_ = clock.Take();
    }
    const size_t bytes = KeptAsideBytes(victim);
    // A buffer of the number kept before (let go, read again, let go again) is replaced.
    if (const auto same = kept_.find(victim.number_); same != kept_.end()) Remove(same->second.get());
    while (tail_ != nullptr && (kept_.size() >= limit || ProcessBytes() + bytes > kMaxProcessBytes)) {
        std::unique_ptr<TBuffer> oldest = Remove(tail_);
        if (spare.empty()) spare.push_back(std::move(oldest));
    }
    return ProcessBytes() + bytes <= kMaxProcessBytes;
}

void TKeptAsidePages::Keep(std::unique_ptr<TBuffer> buffer) {
    // Only a buffer that holds the file's bytes may stand for them.
    assert(!buffer->modified_ && buffer->pinCount_ == 0);
    buffer->diskImage_ = TCacheBytes();
    buffer->diskImageKnown_ = false;
    TBuffer* kept = buffer.get();
    const size_t bytes = KeptAsideBytes(*kept);
    TBuffer::LinkAtHead(head_, tail_, kept);
    kept_.emplace(kept->number_, std::move(buffer));
    bytes_ += bytes;
    keptAsideProcessBytes.fetch_add(bytes, std::memory_order_relaxed);
}

std::unique_ptr<TBuffer> TKeptAsidePages::Take(uint32_t number, const TContentClock& clock) {
    if (!clock.Shows(stamp_)) {
        Drop();
        return nullptr;
    }
    const auto found = kept_.find(number);
    if (found == kept_.end()) return nullptr;
    std::unique_ptr<TBuffer> kept = Remove(found->second.get());
    // Nothing may have touched a buffer while it was kept: it went aside unmodified and unpinned, and
    // marking it modified would have moved the clock.
    assert(!kept->modified_ && kept->pinCount_ == 0 && kept->number_ == number);
    ++hits_;
    return kept;
}

void TKeptAsidePages::Drop() {
    keptAsideProcessBytes.fetch_sub(bytes_, std::memory_order_relaxed);
    bytes_ = 0;
    kept_.clear();
    head_ = tail_ = nullptr;
}

}  // namespace korvel
