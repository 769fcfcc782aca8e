#include "engine/cursor/btree/index_bulk_load.h"

#include <algorithm>

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/btree/index_tree.h"
#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/storage/core/engine_error.h"

namespace korvel {

TIndexBulkLoad::TIndexBulkLoad(TIndexTree& tree)
    : cursor_(tree.Cursor()),
      tree_(tree),
      pages_(tree.Pages()),
      keyLength_(cursor_.ActiveIndexKeys().KeyLength) {
    if (pages_.GetRootPage() != 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
}

void TIndexBulkLoad::Add(const uint8_t* key, int32_t recordNumber) { Add(&key, &recordNumber, 1); }

void TIndexBulkLoad::Add(const uint8_t* const* keys, const int32_t* recordNumbers, size_t count) {
    if (finished_) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    if (count == 0) return;
    const bool unique = cursor_.ActiveIndexKeys().Unique;
    // The leaf is held for the call and read again by the next: nothing stays pinned between two
    // calls, whatever the caller does with the table in between.
    TPinnedPage leaf(cursor_, leaf_ != 0 ? pages_.ReadTreePage(leaf_) : nullptr);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* const key = keys[i];
        if (count_ > 0) {
            // The key added last is the last entry of the leaf being filled (a key that begins a
            // leaf is its first).
            const int order = cursor_.CompareKeys(key, leaf->GetEntryKey(leaf->GetKeyCount()), keyLength_);
            if (order < 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
            // A unique index never takes a second equal key.
            if (order == 0 && unique) tree_.RaiseDuplicateKey();
        }
        if (leaf_ == 0) {
            leaf.Reset(pages_.AllocateIndexPage());
            leaf->SetPageType(kPageLeaf);
            leaf_ = leaf.Number();
        }
        uint32_t position = leaf->GetKeyCount();
        if (leaf->AddEntry(key, recordNumbers[i], 0, position)) {
            // The key does not fit: it begins the next leaf. A key that fills a page alone is a page
            // size the index cannot have.
            if (leaf->GetKeyCount() == 1) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
            leaf->RemoveEntry(position);
            TPinnedPage next(cursor_, pages_.AllocateIndexPage());
            next->SetPageType(kPageLeaf);
            next->SetPriorPage(leaf.Number());
            leaf->SetNextPage(next.Number());
            NoteLeaf(leaf);
            leaf_ = next.Number();
            position = 0;
            next->AddEntry(key, recordNumbers[i], 0, position);
            leaf.Reset(next.Take());
        }
        ++count_;
    }
}

void TIndexBulkLoad::CloseLeaf() { NoteLeaf(TPinnedPage(cursor_, pages_.ReadTreePage(leaf_))); }

void TIndexBulkLoad::NoteLeaf(const TPinnedPage& leaf) {
    leaves_.keys.insert(leaves_.keys.end(), leaf->GetEntryKey(1), leaf->GetEntryKey(1) + keyLength_);
    leaves_.pages.push_back(leaf.Number());
    leaves_.counts.push_back(leaf->GetKeyCount());
}

TIndexBulkLoad::TLevel TIndexBulkLoad::BuildInnerLevel(const TLevel& below) {
    TLevel level;
    const size_t children = below.pages.size();
    TPinnedPage prior(cursor_);
    size_t first = 0;
    size_t capacity = 0;
    while (first < children) {
        TPinnedPage page(cursor_, pages_.AllocateIndexPage());
        page->SetPageType(kPageInner);
        if (capacity == 0) capacity = page->GetEntryCapacity();
        if (capacity < 2) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        // Full pages; the last two share out what is left when the last would hold less than half of a
        // page, as the delete's balancing keeps every inner page but a root.
        size_t take = std::min(capacity, children - first);
        const size_t left = children - first - take;
        if (left > 0 && left < capacity / 2) take -= capacity / 2 - left;
        int64_t total = 0;
        for (size_t i = 0; i < take; ++i) {
            uint32_t position = static_cast<uint32_t>(i);
            page->AddEntry(below.keys.data() + (first + i) * keyLength_, below.pages[first + i],
                           static_cast<int32_t>(below.counts[first + i]), position);
            total += below.counts[first + i];
        }
        if (prior.Get() != nullptr) {
            prior->SetNextPage(page.Number());
            page->SetPriorPage(prior.Number());
        }
        level.keys.insert(level.keys.end(), page->GetEntryKey(1), page->GetEntryKey(1) + keyLength_);
        level.pages.push_back(page.Number());
        level.counts.push_back(total);
        prior.Reset(page.Take());
        first += take;
    }
    return level;
}

void TIndexBulkLoad::Finish() {
    if (finished_) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    finished_ = true;
    if (leaf_ == 0) return;
    CloseLeaf();
    TLevel level = std::move(leaves_);
    while (level.pages.size() > 1) level = BuildInnerLevel(level);
    TPinnedPage root(cursor_, pages_.ReadTreePage(level.pages.front()));
    root->SetPageType(root->IsLeaf() ? kPageRootLeaf : kPageRootInner);
    pages_.SetRootPage(root.Number());
}

}  // namespace korvel
