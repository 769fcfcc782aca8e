// Key search and positioning in the active index: exact and nearest seeks,
// partial seeks on leading key fields, positioning by record number through
// the subtree counts, the first and last key, and single steps. The walks
// along the leaves that leave the cursor where it stands are TLeafWalk's
// (navigation/leaf_walk.h).
//
// A cursor stands on one entry of one leaf; it keeps a private copy of that
// leaf, the entry, and its position: 1 + the number of keys of the index
// before its key, summed from the subtree counts during the descent. Every
// search starts again from the root whenever a page read answers that it
// must be repeated (another process changed the table and the cache was
// dropped), so a search never mixes pages of two states of the tree.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/btree/pinned_page.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/navigation/leaf_descent.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"

namespace korvel {

namespace {

// The RecordID that ends every key of a non-unique index.
constexpr uint32_t kRecordIdSuffixSize = 4;

}  // namespace

// ---- What the cursor stands on ----------------------------------------------------

int32_t TNavigation::GetRecordCount() const {
    if (filtering_.BitmapNavigation) return filtering_.FilteredCount;
    return range_.First > 0 && range_.Last > 0 ? range_.Last - range_.First + 1 : 0;
}

int32_t TNavigation::GetRecordNumber() const {
    if (GetRecordCount() == 0 || at_.Position == 0) return 0;
    return at_.Position - range_.First + 1;
}

const uint8_t* TNavigation::GetCurrentKey() const {
    // An empty cursor stands on no entry: its key is all zero.
    static const std::array<uint8_t, kMaxKeyLength> kNoKey{};
    if (at_.Page == nullptr || at_.Entry < 1 || at_.Entry > at_.Page->GetKeyCount()) {
        return kNoKey.data();
    }
    return at_.Page->GetEntryKey(at_.Entry);
}

void TNavigation::ComputeRangeBounds() {
    // Without a range the cursor sees every key of the index; with bitmap
    // navigation the visible records already leave out what lies outside.
    if (!RangeApplies() || filtering_.BitmapNavigation) {
        range_.First = 1;
        range_.Last = cursor_.Table()->GetRecordCount();
        return;
    }
    range_.First = 0;
    range_.Last = 0;
    if (cursor_.CompareKeys(range_.StartKey.data(), range_.EndKey.data(), index_.Keys.KeyLength) > 0) return;
    for (;;) {
        // Both bounds from one state of the tree: a repeated read starts both again.
        int32_t bounds[2] = {0, 0};
        bool retry = false;
        for (const bool last : {false, true}) {
            TPinnedPage leaf(cursor_);
            uint32_t entry = 0;
            int32_t position = 0;
            if (TLeafWalk(cursor_, pages_, *this).DescendToRangeEdge(leaf, entry, position, retry, last))
                bounds[last ? 1 : 0] = position;
            if (retry) break;
        }
        if (retry) continue;
        if (bounds[0] > 0 && bounds[1] >= bounds[0]) {
            range_.First = bounds[0];
            range_.Last = bounds[1];
        }
        return;
    }
}

bool TNavigation::KeyInRange(const uint8_t* key) const {
    if (!RangeApplies()) return true;
    return cursor_.CompareKeys(key, range_.StartKey.data(), index_.Keys.KeyLength) >= 0 &&
           cursor_.CompareKeys(key, range_.EndKey.data(), index_.Keys.KeyLength) <= 0;
}

void TNavigation::TakePosition(const TPage& leaf, uint32_t entry, int32_t position) {
    // The version is read after the copy: copying a modified page marks the cursor's copy modified,
    // which moves the version of the file both belong to.
    if (at_.PageVersion == TContentVersion() || at_.PageVersion != cursor_.Table()->IndexContentVersion() ||
        at_.Page->BufferNumber() != leaf.BufferNumber()) {
        at_.Page->Assign(leaf);
        at_.PageVersion = cursor_.Table()->IndexContentVersion();
    }
    at_.Entry = entry;
    at_.Position = position;
    at_.PhysicalRecord = leaf.GetEntryPointer(entry);
    at_.BeginningOfTable = false;
    at_.EndOfTable = false;
}

// ---- Descents --------------------------------------------------------------------------------

bool TNavigation::PositionOnKey(const uint8_t* key, bool& retry) {
    TLeafWalk walk(cursor_, pages_, *this);
    TPinnedPage leaf(cursor_);
    uint32_t entry = 0;
    int32_t position = 0;
    bool found = false;
    if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
            return walk.SearchPageCounted(page, key, false, pos, found);
        })) {
        return false;
    }
    if (!found) return false;
    TakePosition(*leaf.Get(), entry, position);
    return true;
}

bool TNavigation::SeekKey(const uint8_t* key, bool nearest, bool keepEndFlags) {
    TLeafWalk walk(cursor_, pages_, *this);
    for (;;) {
        if (GetRecordCount() == 0) {
            SetEmpty();
            return false;
        }
        const bool wasBefore = at_.BeginningOfTable;
        const bool wasAfter = at_.EndOfTable;
        if (RangeApplies()) {
            // A key outside the range stands for the range's nearer end.
            const bool below = cursor_.CompareKeys(key, range_.StartKey.data(), index_.Keys.KeyLength) < 0;
            const bool above =
                !below && cursor_.CompareKeys(key, range_.EndKey.data(), index_.Keys.KeyLength) > 0;
            if (below || above) {
                if (below ? SeekFirstKey() : SeekLastKey()) {
                    if (keepEndFlags) KeepEndFlags(wasBefore, wasAfter);
                }
                return false;
            }
        }
        bool found = false;
        if (filters_.Upkeep().SeekKeyInList(key, nearest, found)) {
            if (keepEndFlags && (found || nearest)) KeepEndFlags(wasBefore, wasAfter);
            return found;
        }
        TPinnedPage leaf(cursor_);
        uint32_t entry = 0;
        int32_t position = 0;
        bool retry = false;
        if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
                return walk.SearchPageCounted(page, key, nearest, pos, found);
            })) {
            if (retry) continue;
            SetEmpty();
            return false;
        }
        // A key outside the range, or one whose record is not visible, is
        // no hit.
        found = found && walk.EntryAcceptable(*leaf.Get(), entry);
        if (!found) {
            if (!nearest) return false;
            bool atEnd = false;
            if (cursor_.CompareKeys(leaf->GetEntryKey(entry), key, index_.Keys.KeyLength) < 0 ||
                !walk.EntryAcceptable(*leaf.Get(), entry)) {
                if (!walk.StepAcceptable(leaf, entry, position, retry, true)) {
                    // No acceptable key follows: the last one before, with
                    // the end-of-table flag.
                    if (!walk.SettleAfterFailedStep(leaf, entry, position, retry, true)) {
                        if (retry) continue;
                        SetEmpty();
                        return false;
                    }
                    atEnd = true;
                }
            }
            TakePosition(*leaf.Get(), entry, position);
            at_.EndOfTable = atEnd;
        } else {
            TakePosition(*leaf.Get(), entry, position);
        }
        leaf.Reset(nullptr);
        if (keepEndFlags) KeepEndFlags(wasBefore, wasAfter);
        return found;
    }
}

void TNavigation::KeepEndFlags(bool wasBefore, bool wasAfter) {
    // A cursor that stood before the first (after the last) record goes on
    // standing there when it is still the first (last) one.
    if (wasBefore) {
        StepKey(-1);
        if (!at_.BeginningOfTable) StepKey(1);
    } else if (wasAfter) {
        StepKey(1);
        if (!at_.EndOfTable) StepKey(-1);
    }
}

bool TNavigation::FindKeyForRecord(const uint8_t* key) {
    TLeafWalk walk(cursor_, pages_, *this);
    // A non-unique index's key ends in the RecordID: the fields alone decide,
    // and the first key with them is sought: the key with the lowest suffix.
    const uint32_t length =
        index_.Keys.Unique ? index_.Keys.KeyLength : index_.Keys.KeyLength - kRecordIdSuffixSize;
    std::vector<uint8_t> lowest(key, key + index_.Keys.KeyLength);
    TKeyForms(cursor_).FillLowKeyFrom(lowest.data(), length);
    for (;;) {
        TPinnedPage leaf(cursor_);
        uint32_t entry = 0;
        int32_t position = 0;
        bool exact = false;
        bool retry = false;
        if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
                return walk.SearchPageCounted(page, lowest.data(), true, pos, exact);
            })) {
            if (retry) continue;
            return false;
        }
        if (cursor_.CompareKeys(leaf->GetEntryKey(entry), lowest.data(), index_.Keys.KeyLength) < 0 &&
            !walk.StepNextEntry(leaf, entry, position, retry)) {
            if (retry) continue;
            return false;
        }
        if (cursor_.CompareKeys(leaf->GetEntryKey(entry), key, length) != 0) return false;
        TakePosition(*leaf.Get(), entry, position);
        return true;
    }
}

bool TNavigation::FindRecordByKey(const uint8_t* recordIn, uint8_t* recordOut) {
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor_.BuildKey(recordIn, key.data());
    if (!FindKeyForRecord(key.data())) return false;
    LoadCurrentRecord(0);
    std::memcpy(recordOut, buffers_.Current.data(), cursor_.GetRecordBufferLength());
    return true;
}

bool TNavigation::SeekRecordKey(const uint8_t* record, int32_t fieldCount) {
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor_.BuildKey(record, key.data());
    bool found = false;
    if (fieldCount > 0 && fieldCount < index_.Keys.KeyFieldCount) {
        uint32_t length = 0;
        for (int32_t i = 0; i < fieldCount; ++i) length += index_.Keys.Segments[i].KeySize + 1;
        TKeyForms(cursor_).FillLowKeyFrom(key.data(), length);
        SeekKey(key.data(), true, false);
        found = GetRecordCount() > 0 && !at_.EndOfTable &&
                cursor_.CompareKeys(GetCurrentKey(), key.data(), length) == 0;
    } else {
        found = SeekKey(key.data(), true, false);
    }
    if (at_.EndOfTable) SeekLastKey();
    LoadCurrentRecord(0);
    return found;
}

// ---- First, last and by record number -----------------------------------------------------------

bool TNavigation::SeekFirstKey() { return SeekEdgeKey(false); }

bool TNavigation::SeekLastKey() { return SeekEdgeKey(true); }

bool TNavigation::SeekEdgeKey(bool last) {
    TLeafWalk walk(cursor_, pages_, *this);
    if (index_.Number == kRecordOrder) {
        int32_t record = last ? filtering_.VisibleRecords.RecordCount() + 1 : 0;
        if (!(last ? filtering_.VisibleRecords.FindPriorSet(record)
                   : filtering_.VisibleRecords.FindNextSet(record))) {
            SetEmpty();
            return false;
        }
        at_.PhysicalRecord = record;
        at_.Position = 0;
        at_.BeginningOfTable = false;
        at_.EndOfTable = false;
        return true;
    }
    if (filters_.Upkeep().KeyListApplies() &&
        filters_.Upkeep().PositionOnKeyItem(last ? filtering_.FilteredKeys.size() - 1 : 0))
        return true;
    for (;;) {
        TPinnedPage leaf(cursor_);
        uint32_t entry = 0;
        int32_t position = 0;
        bool retry = false;
        bool reached = false;
        if (RangeApplies()) {
            reached = walk.DescendToRangeEdge(leaf, entry, position, retry, last);
        } else {
            // Entry 1 of every page, or the last entry with the keys before it.
            reached = walk.DescendToLeaf(leaf, entry, position, retry,
                                         [last](const TPage& page, int32_t& pos) {
                                             if (!last) return 1u;
                                             const uint32_t final = page.GetKeyCount();
                                             pos += static_cast<int32_t>(page.GetKeyCountBefore(final));
                                             return final;
                                         }) &&
                      (walk.EntryAcceptable(*leaf.Get(), entry) ||
                       walk.StepAcceptable(leaf, entry, position, retry, !last));
        }
        if (!reached) {
            if (retry) continue;
            SetEmpty();
            return false;
        }
        TakePosition(*leaf.Get(), entry, position);
        return true;
    }
}

void TNavigation::GotoRecordPosition(int32_t number) {
    TLeafWalk walk(cursor_, pages_, *this);
    if (index_.Number == kRecordOrder) {
        // The n-th visible record; record order keeps no position.
        if (number < 1) {
            if (SeekFirstKey()) at_.BeginningOfTable = true;
        } else if (number > GetRecordCount()) {
            if (SeekLastKey()) at_.EndOfTable = true;
        } else {
            int32_t record = 0;
            if (!filtering_.VisibleRecords.FindNextSet(record, number)) {
                SetEmpty();
                return;
            }
            at_.PhysicalRecord = record;
            at_.BeginningOfTable = false;
            at_.EndOfTable = false;
        }
        return;
    }
    for (;;) {
        if (GetRecordCount() == 0 || !SeekFirstKey()) {
            SetEmpty();
            return;
        }
        if (number < GetRecordNumber()) {
            at_.BeginningOfTable = true;
            return;
        }
        if (!SeekLastKey()) {
            SetEmpty();
            return;
        }
        if (number > GetRecordNumber()) {
            at_.EndOfTable = true;
            return;
        }
        const int32_t target = number + range_.First - 1;
        TPinnedPage leaf(cursor_);
        uint32_t entry = 0;
        int32_t position = 0;
        bool retry = false;
        if (!walk.DescendToLeaf(leaf, entry, position, retry, [&](const TPage& page, int32_t& pos) {
                return walk.SearchPageByPosition(page, target, pos);
            })) {
            if (retry) continue;
            SetEmpty();
            return;
        }
        // With bitmap navigation record numbers skip the invisible records:
        // the next visible one, else the last before it with the
        // end-of-table flag.
        bool atEnd = false;
        if (!walk.EntryAcceptable(*leaf.Get(), entry) &&
            !walk.StepAcceptable(leaf, entry, position, retry, true)) {
            if (!walk.SettleAfterFailedStep(leaf, entry, position, retry, true)) {
                if (retry) continue;
                SetEmpty();
                return;
            }
            atEnd = true;
        }
        TakePosition(*leaf.Get(), entry, position);
        at_.EndOfTable = atEnd;
        return;
    }
}

// ---- Steps --------------------------------------------------------------------------------------------

void TNavigation::StepKey(int32_t count) {
    TLeafWalk walk(cursor_, pages_, *this);
    if (count == 0) return;
    if (GetRecordCount() == 0) {
        SetEmpty();
        return;
    }
    if (index_.Number == kRecordOrder) {
        StepVisibleRecord(count);
        return;
    }
    if (filters_.Upkeep().StepKeyList(count)) return;
    if (StepWithinKeptLeaf(count)) return;
    for (;;) {
        // The leaf of the current key as the table holds it now.
        TPinnedPage leaf(cursor_);
        const auto pageNumber = static_cast<int32_t>(at_.Page->BufferNumber());
        TPage* raw = nullptr;
        const bool read = pages_.ReadSearchPage(pageNumber, raw);
        leaf.Reset(raw);
        if (!read || leaf->GetKeyCount() == 0 || !leaf->IsLeaf()) {
            leaf.Reset(nullptr);
            if (!Reseek()) return;
            continue;
        }
        uint32_t entry = std::min(at_.Entry, leaf->GetKeyCount());
        int32_t position = at_.Position;
        bool retry = false;
        bool moved = true;
        // Steps over acceptable entries only: inside the range, and visible
        // with bitmap navigation.
        for (int32_t i = 0; i < std::abs(count) && moved; ++i) {
            moved = walk.StepAcceptable(leaf, entry, position, retry, count > 0);
        }
        // A walk that ran out stays on the last acceptable key reached.
        const bool settled = moved || walk.SettleAfterFailedStep(leaf, entry, position, retry, count > 0);
        if (retry) {
            leaf.Reset(nullptr);
            if (!Reseek()) return;
            continue;
        }
        if (!settled) {
            SetEmpty();
            return;
        }
        TakePosition(*leaf.Get(), entry, position);
        if (!moved) {
            at_.EndOfTable = count > 0;
            at_.BeginningOfTable = count < 0;
        }
        return;
    }
}

bool TNavigation::StepWithinKeptLeaf(int32_t count) {
    // A single step to a neighbour in the same leaf, taken on the cursor's own copy of the leaf: while
    // the index cache keeps the version the copy was taken at, the cached leaf holds the very same
    // bytes, and the step reads the same entry the walk below would. Only where no other process can
    // change the table (an exclusive or read-only opening): a shared table's walk reads the cached
    // leaf, and a read that misses the cache is where another process's change is noticed. So also
    // within a run of TakeNextRecords after its first step: its steps alone read the index, so the
    // leaf the step before read is still cached, and a read of it would notice nothing; a change a
    // record read noticed dropped the index cache too, which moved the version. A run under an active
    // filter callback takes no such step (the callback, called between steps, is the application's
    // code and may read or change anything), so its flag is not set then.
    if ((count != 1 && count != -1) || (cursor_.TakesLocks() && !inRun_) || filtering_.BitmapNavigation)
        return false;
    if (at_.Page == nullptr || at_.PageVersion == TContentVersion() || at_.BeginningOfTable || at_.EndOfTable)
        return false;
    const uint32_t keys = at_.Page->GetKeyCount();
    if (at_.Entry < 1 || at_.Entry > keys) return false;
    const uint32_t entry = count > 0 ? at_.Entry + 1 : at_.Entry - 1;
    if (entry < 1 || entry > keys) return false;
    if (at_.PageVersion != cursor_.Table()->IndexContentVersion()) return false;
    // A key outside the range ends the walk there: the full walk settles that case.
    if (!KeyInRange(at_.Page->GetEntryKey(entry))) return false;
    at_.Entry = entry;
    at_.Position += count;
    at_.PhysicalRecord = at_.Page->GetEntryPointer(entry);
    return true;
}

bool TNavigation::Reseek() {
    // The current record's key, sought again in the tree as it is now.
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor_.BuildKey(buffers_.Current.data(), key.data());
    const bool before = at_.BeginningOfTable;
    const bool after = at_.EndOfTable;
    SeekKey(key.data(), true, false);
    if (GetRecordCount() == 0) return false;
    at_.BeginningOfTable = before;
    at_.EndOfTable = after;
    return true;
}

void TNavigation::SeekCurrentKeyAgain(int direction) {
    if (index_.Number == kRecordOrder || at_.Entry < 1 || at_.Page == nullptr ||
        at_.Entry > at_.Page->GetKeyCount()) {
        return;
    }
    // The record number came from the index before the change: it may now hold another record, or this
    // one under another key, and reading it would put the walk anywhere in the order. The key the
    // cursor's copy of its leaf holds is sought instead.
    const std::vector<uint8_t> key(GetCurrentKey(), GetCurrentKey() + index_.Keys.KeyLength);
    const bool before = at_.BeginningOfTable;
    const bool after = at_.EndOfTable;
    const bool found = SeekKey(key.data(), true, false);
    if (GetRecordCount() == 0 || (at_.BeginningOfTable && at_.EndOfTable)) return;
    if (direction == 2 && !found) {
        if (at_.EndOfTable) {
            // No key from it on: the last key, before it, is the one a backward step reaches.
            at_.EndOfTable = false;
        } else {
            StepKey(-1);
        }
    }
    if (before) at_.BeginningOfTable = true;
    if (after) at_.EndOfTable = true;
}

// ---- Record order --------------------------------------------------------------------------------------

void TNavigation::SetPhysicalRecord(int32_t number) {
    if (index_.Number != kRecordOrder || number == 0) return;
    const auto allocated = static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
    at_.PhysicalRecord = std::clamp(number, 1, std::max(allocated, 1));
    at_.BeginningOfTable = false;
    at_.EndOfTable = false;
    at_.Position = 0;
    MoveToNearestVisible(at_.PhysicalRecord);
}

}  // namespace korvel
