// Walks of a cursor's active index that leave the cursor where it stands:
// the descent from the root to a leaf, searches within one page, steps
// along the leaf chain (inside the range and, with bitmap navigation, over
// visible records only), and the records of a key span.
//
// One object serves one search or scan of the cursor's navigation and
// filters; it reads the range and filter state (core/cursor_state.h), pins
// pages through the index pages and asks the navigation whether a key lies
// inside the range. A walk answers `retry` when a page read
// must be repeated; the caller then starts again from the root.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/core/cursor_state.h"

namespace korvel {

class TCursorCore;
class TIndexPages;
class TNavigation;
class TPage;
class TPinnedPage;
class TRecordsBitmap;
class TWalkedKeys;

class TLeafWalk {
public:
    TLeafWalk(TCursorCore& cursor, TIndexPages& pages, const TNavigation& navigation);

    // Descends from the root, choosing the entry of every page (adding the
    // keys before it to the position); the leaf reached is held in `leaf`.
    // False when the index is empty or, with retry, a read must be repeated
    // (navigation/leaf_descent.h).
    template <typename Choose>
    bool DescendToLeaf(TPinnedPage& leaf, uint32_t& entry, int32_t& position, bool& retry, Choose choose);
    // The last entry of the page whose key is not greater over `length`
    // bytes (1 when all are greater); found on an equal leaf key. 8965 for
    // an empty page.
    uint32_t SearchPage(const TPage& page, const uint8_t* key, uint32_t length, bool& found) const;
    // SearchPage over the key length, on a leaf moved on to the first
    // greater entry with nearest, adding the keys before the entry to the
    // position.
    uint32_t SearchPageCounted(const TPage& page, const uint8_t* key, bool nearest, int32_t& position,
                               bool& found) const;
    // The entry whose subtree holds key position target.
    uint32_t SearchPageByPosition(const TPage& page, int32_t target, int32_t& position) const;
    bool NextLeafPage(TPinnedPage& page, bool& retry);
    bool PriorLeafPage(TPinnedPage& page, bool& retry);
    // To the leaf of the number (0: none), released and replaced in `page`.
    bool MoveToLeaf(TPinnedPage& page, int32_t number, bool& retry);
    bool StepNextEntry(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry);
    bool StepPriorEntry(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry);
    // Whether the walk may stop on the entry: inside the range and, with
    // bitmap navigation, its record visible.
    bool EntryAcceptable(const TPage& page, uint32_t entry) const;
    // Entry steps forward (backward) until an acceptable entry. False when
    // the index ends (the walk stays on the last entry reached), when a key
    // passes the range end (start) in the walking direction (the walk then
    // holds that key), or with retry when a read must be repeated.
    bool StepAcceptable(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry, bool forward);
    // After a walk that could not go on: stays on the entry when it is
    // acceptable, else steps back to the nearest acceptable one. False when
    // there is none or with retry.
    bool SettleAfterFailedStep(TPinnedPage& page, uint32_t& entry, int32_t& position, bool& retry,
                               bool forward);
    // The first (last) key inside the range: a bound descent on the range's
    // start (end) key, moved on to an acceptable entry. False when none is,
    // or with retry.
    bool DescendToRangeEdge(TPinnedPage& leaf, uint32_t& entry, int32_t& position, bool& retry, bool last);
    // From the leaf entry on, along the leaf chain, sets the record of every
    // key not greater than the end key in the bitmap, and adds each entry
    // met to the walk when one is given. False with retry when a page read
    // must be repeated (the bitmap is then partly filled).
    bool ScanKeysToBitmap(TPinnedPage& page, TRecordsBitmap& bitmap, bool& retry, uint32_t entry,
                          const uint8_t* endKey, TWalkedKeys* walk = nullptr);
    // As ScanKeysToBitmap, appending the records to the list.
    bool ScanKeysToList(TPinnedPage& page, std::vector<int32_t>& records, bool& retry, uint32_t entry,
                        const uint8_t* endKey);
    // How many records from the given entry's record on, forward (direction 1) or backward, one read
    // should bring in for the walk: as far as at least half of the records read are ones the entries
    // that follow on the leaf (at most maximum - 1 of them) point to. A leaf of records numbered one
    // after the other gives its run; the rows of a result inserted in a few sorted batches, whose
    // index order takes turns among the batches' runs, give each run its share. At most the maximum,
    // at least 1; 0 for an entry outside the page.
    static uint32_t CountRecordsAhead(const TPage& page, uint32_t maximum, uint32_t entry, int direction);

private:
    TCursorCore& cursor_;
    TIndexPages& pages_;
    const TNavigation& navigation_;
    const TRangeState& range_;
    const TFilterState& filtering_;
    const TIndexKeys& index_;
};

}  // namespace korvel
