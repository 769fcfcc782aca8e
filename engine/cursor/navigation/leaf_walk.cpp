// Walks of the active index that leave the cursor where it stands:
// searches within one page, steps along the leaf chain, and the records of
// a key span. Every walk answers `retry` when a page read must be repeated
// (another process changed the table and the cache was dropped); the caller
// then starts again from the root, so a walk never mixes pages of two
// states of the tree.

#include "engine/cursor/navigation/leaf_walk.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/leaf_descent.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/storage/core/engine_error.h"

namespace korvel {

TLeafWalk::TLeafWalk(TCursorCore& cursor, TIndexPages& pages, const TNavigation& navigation)
    : cursor_(cursor),
      pages_(pages),
      navigation_(navigation),
      range_(cursor.RangeState()),
      filtering_(cursor.FilterState()),
      index_(cursor.ActiveIndexKeys()) {}

bool TLeafWalk::EntryAcceptable(const TPage& page, uint32_t entry) const {
    if (!navigation_.KeyInRange(page.GetEntryKey(entry))) return false;
    return !filtering_.BitmapNavigation || filtering_.VisibleRecords.IsRecordSet(page.GetEntryPointer(entry));
}

uint32_t TLeafWalk::SearchPage(const TPage& page, const uint8_t* key, uint32_t length, bool& found) const {
    const uint32_t count = page.GetKeyCount();
    if (count == 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    // The last entry whose key is not greater: binary search for the first
    // greater one.
    uint32_t low = 1;
    uint32_t high = count + 1;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (cursor_.CompareKeys(page.GetEntryKey(middle), key, length) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    const uint32_t entry = std::max<uint32_t>(low - 1, 1);
    found = page.IsLeaf() && cursor_.CompareKeys(page.GetEntryKey(entry), key, length) == 0;
    return entry;
}

uint32_t TLeafWalk::SearchPageCounted(const TPage& page, const uint8_t* key, bool nearest, int32_t& position,
                                      bool& found) const {
    uint32_t entry = SearchPage(page, key, index_.KeyLength, found);
    if (page.IsLeaf() && !found && nearest &&
        cursor_.CompareKeys(page.GetEntryKey(entry), key, index_.KeyLength) < 0 &&
        entry < page.GetKeyCount()) {
        // The first greater entry of the leaf.
        ++entry;
    }
    position += static_cast<int32_t>(page.GetKeyCountBefore(entry));
    return entry;
}

uint32_t TLeafWalk::SearchPageByPosition(const TPage& page, int32_t target, int32_t& position) const {
    const uint32_t count = page.GetKeyCount();
    if (count == 0) cursor_.RaiseEngineError(kErrIndexBuffersCorrupt);
    uint32_t entry = 1;
    for (; entry < count; ++entry) {
        const int32_t keys = page.GetEntryKeyCount(entry);
        if (position + keys > target) break;
        position += keys;
    }
    return entry;
}

bool TLeafWalk::NextLeafPage(TPinnedPage& page, bool& retry) {
    return MoveToLeaf(page, page->GetNextPage(), retry);
}

bool TLeafWalk::PriorLeafPage(TPinnedPage& page, bool& retry) {
    return MoveToLeaf(page, page->GetPriorPage(), retry);
}

bool TLeafWalk::MoveToLeaf(TPinnedPage& page, int32_t number, bool& retry) {
    if (number == 0) return false;
    TPage* neighbour = nullptr;
    if (!pages_.ReadSearchPage(number, neighbour)) {
        retry = true;
        return false;
    }
    // A neighbour emptied under the walk: another process changed the tree.
    if (neighbour->GetKeyCount() == 0) {
        pages_.ReleasePage(neighbour);
        retry = true;
        return false;
    }
    page.Reset(neighbour);
    return true;
}

bool TLeafWalk::StepNextEntry(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry) {
    if (entry < page->GetKeyCount()) {
        ++entry;
    } else {
        if (!NextLeafPage(page, retry)) return false;
        entry = 1;
    }
    ++position;
    return true;
}

bool TLeafWalk::StepPriorEntry(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry) {
    if (entry > 1) {
        --entry;
    } else {
        if (!PriorLeafPage(page, retry)) return false;
        entry = page->GetKeyCount();
    }
    --position;
    return true;
}

bool TLeafWalk::StepAcceptable(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry,
                               bool forward) {
    for (;;) {
        const bool stepped = forward ? StepNextEntry(page, entry, position, retry)
                                     : StepPriorEntry(page, entry, position, retry);
        if (!stepped) return false;
        if (navigation_.RangeApplies()) {
            const uint8_t* key = page->GetEntryKey(entry);
            const bool passed = forward
                                    ? cursor_.CompareKeys(key, range_.EndKey.data(), index_.KeyLength) > 0
                                    : cursor_.CompareKeys(key, range_.StartKey.data(), index_.KeyLength) < 0;
            if (passed) return false;
        }
        if (EntryAcceptable(*page.Get(), entry)) return true;
    }
}

bool TLeafWalk::SettleAfterFailedStep(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry,
                                      bool forward) {
    if (retry) return false;
    if (EntryAcceptable(*page.Get(), entry)) return true;
    return StepAcceptable(page, entry, position, retry, !forward);
}

bool TLeafWalk::DescendToRangeEdge(TPinnedPage& leaf, uint32_t& entry, int32_t& position, bool& retry,
                                   bool last) {
    // The first key not smaller than the start key (the leaf's last smaller
    // one when the next leaf holds it), or the last key not greater than the
    // end key (the leaf's first greater one when the prior leaf holds it);
    // then on to the nearest acceptable entry, which must not pass the
    // other bound.
    const uint8_t* bound = last ? range_.EndKey.data() : range_.StartKey.data();
    bool found = false;
    if (!DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
            return SearchPageCounted(page, bound, !last, pos, found);
        })) {
        return false;
    }
    if (EntryAcceptable(*leaf.Get(), entry)) return true;
    const uint8_t* key = leaf->GetEntryKey(entry);
    // An entry already past the bound toward the inside of the range
    // cannot be followed by an acceptable one in that direction.
    const bool beyond = last ? cursor_.CompareKeys(key, range_.StartKey.data(), index_.KeyLength) < 0
                             : cursor_.CompareKeys(key, range_.EndKey.data(), index_.KeyLength) > 0;
    if (beyond) return false;
    return StepAcceptable(leaf, entry, position, retry, !last);
}

bool TLeafWalk::ScanKeysToBitmap(TPinnedPage& page, TRecordsBitmap& bitmap, bool& retry, uint32_t entry,
                                 const uint8_t* endKey, TWalkedKeys* walk) {
    retry = false;
    int32_t position = 0;
    for (;;) {
        const uint8_t* key = page->GetEntryKey(entry);
        if (cursor_.CompareKeys(key, endKey, index_.KeyLength) > 0) return true;
        const int32_t record = page->GetEntryPointer(entry);
        bitmap.SetRecord(record);
        if (walk != nullptr) walk->Add(key, record);
        if (!StepNextEntry(page, entry, position, retry)) return !retry;
    }
}

bool TLeafWalk::ScanKeysToList(TPinnedPage& page, std::vector<int32_t>& records, bool& retry, uint32_t entry,
                               const uint8_t* endKey) {
    retry = false;
    int32_t position = 0;
    const auto allocated = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
    for (;;) {
        if (cursor_.CompareKeys(page->GetEntryKey(entry), endKey, index_.KeyLength) > 0) return true;
        const int32_t record = page->GetEntryPointer(entry);
        if (record >= 1 && record <= allocated) records.push_back(record);
        if (!StepNextEntry(page, entry, position, retry)) return !retry;
    }
}

uint32_t TLeafWalk::CountRecordsAhead(const TPage& page, uint32_t maximum, uint32_t entry, int direction) {
    const uint32_t entries = page.GetKeyCount();
    if (maximum == 0 || entry < 1 || entry > entries) return 0;
    const bool forward = direction == 1;
    const int64_t first = page.GetEntryPointer(entry);
    // The distances from the first record, in the walking direction, of the records the next entries
    // point to.
    std::vector<uint8_t> wanted(maximum, 0);
    for (uint32_t looked = 1; looked < maximum && (forward ? entry < entries : entry > 1); ++looked) {
        entry = forward ? entry + 1 : entry - 1;
        const int64_t pointer = page.GetEntryPointer(entry);
        const int64_t distance = forward ? pointer - first : first - pointer;
        if (distance >= 1 && distance < maximum) wanted[static_cast<size_t>(distance)] = 1;
    }
    // As far as the records read are at least half wanted ones.
    uint32_t count = 1;
    uint32_t wantedCount = 1;
    for (uint32_t distance = 1; distance < maximum; ++distance) {
        if (wanted[distance] == 0) continue;
        ++wantedCount;
        if (wantedCount * 2 >= distance + 1) count = distance + 1;
    }
    return count;
}

}  // namespace korvel
