// The descent from the root of the active index to a leaf (TLeafWalk), shared
// by the searches of the cursor and the range scans and counts of its filters.
#pragma once

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/leaf_walk.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/formats/index_page.h"

namespace korvel {

// Descends from the root to a leaf, choosing the entry of every page with
// `choose` (page, position so far) and adding the keys before it to the
// position. Answers the leaf pinned in `leaf` with the chosen entry, false
// when the index is empty; `retry` when a read must be repeated.
template <typename Choose>
bool TLeafWalk::DescendToLeaf(TPinnedPage& leaf, uint32_t& entry, int32_t& position, bool& retry,
                              Choose choose) {
    retry = false;
    leaf.Reset(nullptr);
    const int32_t root = pages_.GetRootPage();
    if (root == 0) return false;
    TPage* raw = nullptr;
    if (!pages_.ReadSearchPage(root, raw)) {
        retry = true;
        return false;
    }
    leaf.Reset(raw);
    const uint8_t type = leaf->GetPageType();
    if ((type != kPageRootInner && type != kPageRootLeaf) || leaf->GetKeyCount() == 0) {
        cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
    position = 1;
    for (uint32_t level = 1;; ++level) {
        if (level > kMaxTreeLevels) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
        entry = choose(*leaf.Get(), position);
        if (leaf->IsLeaf()) return true;
        const int32_t child = leaf->GetEntryPointer(entry);
        leaf.Reset(nullptr);
        if (!pages_.ReadSearchPage(child, raw)) {
            retry = true;
            return false;
        }
        leaf.Reset(raw);
        if (leaf->GetKeyCount() == 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    }
}

}  // namespace korvel
