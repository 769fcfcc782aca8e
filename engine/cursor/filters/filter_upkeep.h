// The upkeep of what a cursor's range and filters leave visible: each
// active filter's bitmap, the visible records and their count, the sorted
// keys of the visible records when they are few, and the record-by-record
// scans filters are tested with.
//
// One object serves one step; it works on the cursor's filter and range
// state (core/cursor_state.h) through the core's key and record calls, the
// navigation's range and position, and the change detection's read locks.
// Navigation, changes and refresh call these steps; the cursor's filter
// list (AddFilter, ActivateFilter and their kin) is the face over them.
//
// The bitmaps reflect the table as it was when they were built. Another
// process's changes make the next read operation rebuild them
// (RecomputeRangeAndFilters); changes made through the cursor update them
// record by record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/filters/filter.h"

namespace korvel {

class TChangeDetection;
class TCursorCore;
class TCursorFilters;
class TExpToken;
class TNavigation;

class TFilterUpkeep {
public:
    // Made by the cursor's filters (TCursorFilters::Upkeep).
    TFilterUpkeep(TCursorCore& cursor, TNavigation& navigation, TChangeDetection& changes,
                  TCursorFilters& filters);

    // filtered state := any active filter or record order.
    void UpdateFilteredState();
    // The frame of drop, activate and deactivate after the filter list
    // changed: the filtered state again, 10050 when the handle was not found,
    // then under one read operation the range bounds; with evaluate the
    // bitmap of the one filter (every filter for nullptr), timed into the
    // filter time, else every bitmap again when an active after-earlier
    // filter is not answered by indexes alone; then the visible records,
    // the key list and the position.
    void FinishFilterChange(bool found, bool evaluate, TFilter* filter);
    // Rebuilds one active filter's bitmap (from the range, or every record,
    // narrowed by earlier filters unless it is fully optimised).
    void EvaluateFilter(TFilter& filter);
    // Rebuilds the bitmaps of every active filter in list order.
    void EvaluateAllFilters();
    // Scans the range into the range bitmap (range active only).
    void BuildRangeBitmap();
    // The visible records and their count from the range and filter bitmaps.
    void BuildVisibleBitmap();
    // The visible-records bitmap of record order: the live records.
    void FillVisibleRecords();
    // The sorted keys of the visible records when they are at most
    // TableFilterIndexThreshhold percent of the allocated records (and no
    // range is set, and the active index is an index); else none. Taken
    // from the entries the range scans met when the visible records are
    // among them (StartKeyWalks), else from the records.
    void BuildFilteredKeyList();
    // Has the range scans of the active index record the entries they meet
    // until StopKeyWalks, when a key list may follow; the caller brackets
    // one evaluation and the key list built from it.
    void StartKeyWalks();
    void StopKeyWalks() noexcept { filtering_.WalkedKeys.Stop(); }
    // Whether the record (a buffer read for it) passes range and filters,
    // updating its bits.
    bool IsRecordVisible(int32_t recordNumber, const uint8_t* record);
    // After a record was inserted (old image nullptr) or modified through
    // the cursor: its bits and its key-list item follow the new image.
    void UpdateFiltersForRecord(int32_t recordNumber, const uint8_t* newImage, const uint8_t* oldImage);
    void FilterRecordWritten(int32_t recordNumber, const uint8_t* record);
    void UpdateFilteredKeyList(int32_t recordNumber, const uint8_t* newImage, const uint8_t* oldImage);
    // After a record was deleted through the cursor.
    void UpdateFiltersForDeletedRecord(int32_t recordNumber, const uint8_t* oldImage);
    void FilterRecordDeleted(int32_t recordNumber);
    void RemoveFilteredKey(const uint8_t* oldImage);
    // Under strict detection an operation reads under the table read lock
    // from its start to its end: a scan that gave the lock back meanwhile
    // (to let writers in) takes it again with this.
    void ResumeReadLock();
    // The key-list navigation applies: a list built for the active index.
    bool KeyListApplies() const;
    // The item at or after the key in the list.
    size_t FindKeyItem(const uint8_t* key) const;
    // Key-list navigation: the cursor on the item's key (false when the
    // index no longer holds it), and a step of count items from the
    // current key (false when the list does not apply or is stale).
    bool PositionOnKeyItem(size_t item);
    bool StepKeyList(int32_t count);
    // SeekKey through the list: false when the list does not apply or is
    // stale (the walk along the index decides then); else found tells an
    // exact hit and the cursor stands where SeekKey would leave it.
    bool SeekKeyInList(const uint8_t* key, bool nearest, bool& found);

    // Record by record: clears the bits of records that fail the expression
    // or callback (deleted records and records changed meanwhile included),
    // over the set bits (candidates) or every allocated record, in record
    // order, giving the table read lock back every TableMaxReadLockCount-th
    // part of the scan. The active index comes back on every path.
    void EvaluateRecordsToBitmap(TRecordsBitmap& bitmap, TExpToken* expression, TFilterCallback callback,
                                 void* callbackData, TFilterMode mode);
    // The same for the terms of a conjunction: each record is read once and
    // its bit cleared at the first term that does not hold for it.
    void EvaluateRecordsToBitmap(TRecordsBitmap& bitmap, const std::vector<TExpToken*>& terms,
                                 TFilterMode mode);
    // The same over a short list of records in ascending order, without a
    // bitmap of every record: the records that fail the expression (deleted
    // ones and ones changed meanwhile included) leave the list.
    void EvaluateRecordsInList(std::vector<int32_t>& records, TExpToken& expression);
    // Clears the bits of deleted records, with the same scan.
    void RemoveDeletedFromBitmap(TRecordsBitmap& bitmap);
    // Whether the record passes; clears its bit when not.
    bool EvaluateFilterRecord(const uint8_t* record, int32_t recordNumber, TFilterCallback callback,
                              void* callbackData, TExpToken* expression, TRecordsBitmap& bitmap);

private:
    // Steps 2 to 4 of building one filter's bitmap, the range bitmap built.
    void EvaluateFilterFrom(TFilter& filter);
    // Whether the key of the record lies inside the range keys.
    bool RecordInRange(const uint8_t* record) const;
    // The key list from the walk kept (BuildFilteredKeyList): false, the
    // list untouched, when no walk of the active index was kept or a visible
    // record lies outside it.
    bool TakeWalkedKeys(std::vector<std::vector<uint8_t>>& keys) const;
    // The scan of EvaluateRecordsToBitmap: test(record, number) on a copy of
    // each live record visited clears the bit of a record that fails.
    template <typename Test>
    void EvaluateRecordTerms(TRecordsBitmap& bitmap, TFilterMode mode, Test test);
    // Whether the live record of the number passes test(record, number), read
    // as the scans read it into work (reading ahead as the cursor's
    // read-ahead says with readAhead); false for a deleted record and for one
    // that changed under the read.
    template <typename Test>
    bool TestRecord(int32_t number, bool readAhead, std::vector<uint8_t>& work, Test test);

    TCursorCore& cursor_;
    TNavigation& navigation_;
    TChangeDetection& changes_;
    TCursorFilters& filters_;
    TFilterState& filtering_;
    TRangeState& range_;
    const TIndexKeys& index_;
};

}  // namespace korvel
