// Buffers a file's cache let go to make room, kept aside whole so that a later request of the same
// number takes one back into the cache instead of reading and decoding it again. The index files keep
// their pages this way: lookups spread over more leaves than the cache holds (a join's first lookups
// of a large lookup table) read each leaf once while the table stays unchanged.
//
// Contract: every buffer kept aside is unmodified and unpinned, and all of them were kept under one
// stamp of the file's content clock. They are the file's bytes only while the clock still shows that
// stamp: a lookup or a keep under any other version drops them all first, so none is ever served
// after a change (a buffer marked modified, the cache dropped for another process's change, an
// emptying, a close).
//
// Bounds: the file's own count (TBufferedFile::GetKeptAsideLimit) and kMaxProcessBytes over every
// file of the process, counted as the cache counts its own buffers (data size + the buffer object);
// the least recently let go make room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/files/buffer.h"
#include "engine/storage/files/content_version.h"

namespace korvel {

class TKeptAsidePages {
public:
    // What the buffers kept aside by every file of the process may hold.
    // The leaves a lookup table's index meets again, not the table: the process's memory should not grow
    // with the tables it reads.
    static constexpr size_t kMaxProcessBytes = size_t{1280} << 10;

    TKeptAsidePages() = default;
    ~TKeptAsidePages() { Drop(); }
    TKeptAsidePages(const TKeptAsidePages&) = delete;
    TKeptAsidePages& operator=(const TKeptAsidePages&) = delete;

    // Makes room for the victim (unmodified, unpinned) within limit buffers and the process's bound:
    // drops what was kept under an earlier version, replaces a buffer of the victim's number, lets the
    // least recently kept go (handing one object to spare when spare is empty). False when it does
    // not fit: the victim stays where it is.
    bool MakeRoom(const TBuffer& victim, size_t limit, const TContentClock& clock,
                  std::vector<std::unique_ptr<TBuffer>>& spare);
    // Keeps the buffer MakeRoom just made room for. Its copy of the disk image goes (only a journal
    // save of a changed buffer reads it), so that what is kept holds what the bounds count.
    void Keep(std::unique_ptr<TBuffer> buffer);
    // The buffer of the number, no longer kept; nullptr when none is kept under the clock's present
    // version (whatever was kept under an earlier one is dropped).
    std::unique_ptr<TBuffer> Take(uint32_t number, const TContentClock& clock);
    void Drop();

    bool Empty() const { return kept_.empty(); }
    size_t Count() const { return kept_.size(); }
    // Requests answered from here since ResetHits.
    uint32_t Hits() const { return hits_; }
    void ResetHits() { hits_ = 0; }
    // The memory the buffers kept aside by every file of the process hold.
    static size_t ProcessBytes();

private:
    // Takes the buffer out of the map and the order, uncounting it.
    std::unique_ptr<TBuffer> Remove(TBuffer* buffer);

    // Every buffer kept, by number; the order they were let go runs through their MRU links (which
    // they no longer use in the cache): head the most recent.
    std::unordered_map<uint32_t, std::unique_ptr<TBuffer>> kept_;
    TBuffer* head_ = nullptr;
    TBuffer* tail_ = nullptr;
    TContentVersion stamp_;
    size_t bytes_ = 0;  // counted in the process's count too
    uint32_t hits_ = 0;
};

}  // namespace korvel
