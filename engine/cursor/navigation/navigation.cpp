// Index selection and walking a table: the first and last record, record
// numbers, and moving off records the per-record test rejects.
//
// The end flags say where the cursor stands between records: the
// beginning-of-table flag means before the first visible record while
// standing physically on it, the end-of-table flag after the last; both
// mean no current record. Record order walks the visible-records bitmap
// over physical record numbers and has no position.

#include "engine/cursor/navigation/navigation.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"

namespace korvel {

// ---- Index selection ----------------------------------------------------------------

void TNavigation::SelectIndexAndRecompute(int32_t number, bool reposition) {
    TReadOperation operation(changes_);
    // A range belongs to the index it was set on.
    ClearRange();
    cursor_.SelectIndexNumber(number);
    // Bitmap navigation: record order walks the bitmap; an index only with
    // active filters.
    filters_.Upkeep().UpdateFilteredState();
    RecomputeRangeAndFilters();
    if (reposition) Reposition();
    operation.Finish();
}

void TNavigation::SwitchIndex(int32_t number) {
    if (number != index_.Number) SelectIndexAndRecompute(number, true);
}

void TNavigation::SwitchIndexToFirst(int32_t number) {
    if (number != index_.Number) SelectIndexAndRecompute(number, false);
    GotoFirst();
}

void TNavigation::SetIndexByName(std::string_view name) {
    if (index_.Number != kRecordOrder && SameNameIgnoringCase(name, index_.Name())) return;
    int32_t number = -1;
    if (SameNameIgnoringCase(name,
                             cursor_.Table()->IndexFile().GetIndexDescriptor(kPrimaryIndexNumber).Name())) {
        number = kPrimaryIndexNumber;
    } else {
        for (int32_t i = 1; i <= GetIndexCount(); ++i) {
            if (SameNameIgnoringCase(name, cursor_.Table()->IndexFile().GetIndexDescriptor(i).Name())) {
                number = i;
                break;
            }
        }
    }
    if (number < 0) cursor_.RaiseFieldError(kErrInvalidIndexName, {}, name);
    SwitchIndex(number);
}

bool TNavigation::IndexExists(std::string_view name) const {
    for (int32_t i = 0; i <= GetIndexCount(); ++i) {
        if (SameNameIgnoringCase(name, cursor_.Table()->IndexFile().GetIndexDescriptor(i).Name()))
            return true;
    }
    return false;
}

int32_t TNavigation::GetIndexCount() const {
    return static_cast<int32_t>(cursor_.Table()->IndexFile().GetIndexCount());
}

// ---- First, last and record numbers -------------------------------------------------

void TNavigation::GotoFirst() {
    TReadOperation operation(changes_);
    SeekFirstKey();
    LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    // One step back from the first record sets the beginning-of-table flag
    // and leaves the cursor standing on it.
    StepKey(-1);
    LoadCurrentRecord(2);
    SkipRejectedRecords(2);
    operation.Finish();
}

void TNavigation::GotoLast() {
    TReadOperation operation(changes_);
    SeekLastKey();
    LoadCurrentRecord(2);
    SkipRejectedRecords(2);
    StepKey(1);
    LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    operation.Finish();
}

bool TNavigation::SetRecordNumber(int32_t number) {
    TReadOperation operation(changes_);
    GotoRecordPosition(number);
    LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    const bool reached = GetRecordNumber() == number;
    operation.Finish();
    return reached;
}

// ---- Records the per-record test rejects ------------------------------------------------

bool TNavigation::RecordPassesFilters() {
    if (at_.PhysicalRecord <= 0) return false;
    // In the filtered state the record is tested again as it is now against
    // range and filters (another process may have changed it), its bits
    // following the answer, unless its bits are known to hold for it.
    if (filtering_.BitmapNavigation)
        return VisibleByBitmaps() ||
               filters_.Upkeep().IsRecordVisible(at_.PhysicalRecord, buffers_.Current.data());
    // A live record passes when its key, as the record holds it now, lies
    // inside the range: another process may have moved it out.
    if (cursor_.GetRecordBufferStatus(buffers_.Current.data()) == kRecordDeleted) return false;
    if (!RangeApplies()) return true;
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor_.BuildKey(buffers_.Current.data(), key.data());
    return KeyInRange(key.data());
}

bool TNavigation::VisibleByBitmaps() const {
    // The counters move with every write of the table, by this process or
    // another, and a read from disk checks them first: while they stand
    // where they stood when the bitmaps were last made to agree with the
    // table, the record at hand is the one its bits were set for. A filter
    // answered through indexes compares the record's key fields with
    // constants, so its answer for that record is the bit. Other filters
    // may call functions or the caller's test, which are asked again.
    if (!cursor_.TakesLocks() || changes_.CountersChanged()) return false;
    if (!filtering_.VisibleRecords.IsRecordSet(at_.PhysicalRecord)) return false;
    if (cursor_.GetRecordBufferStatus(buffers_.Current.data()) == kRecordDeleted) return false;
    return std::all_of(
        filtering_.Filters.begin(), filtering_.Filters.end(), [](const std::unique_ptr<TFilter>& filter) {
            return !filter->Active() || (!filter->IsCallback() && filter->OptimizeLevel() == 2);
        });
}

void TNavigation::SkipRejectedRecords(int direction) {
    const bool forward = direction != 2;
    const int readAhead = forward ? 1 : 2;
    const int readBack = forward ? 2 : 1;
    const auto ahead = [&] { return forward ? at_.EndOfTable : at_.BeginningOfTable; };
    const auto behind = [&] { return forward ? at_.BeginningOfTable : at_.EndOfTable; };
    const auto reject = [&] {
        // A record seen deleted leaves the visible records at once, so that
        // walks of a bitmap older than the file do not meet it again.
        if (filtering_.BitmapNavigation && filtering_.VisibleRecords.IsRecordSet(at_.PhysicalRecord)) {
            filtering_.VisibleRecords.ClearRecord(at_.PhysicalRecord);
            --filtering_.FilteredCount;
        }
    };
    while (!ahead()) {
        if (RecordPassesFilters()) return;
        reject();
        StepKey(forward ? 1 : -1);
        LoadCurrentRecord(readAhead);
    }
    // Nothing passes ahead: the nearest passing record behind is the last
    // (first) one, and the cursor stands after (before) it.
    while (!behind()) {
        if (RecordPassesFilters()) {
            (forward ? at_.EndOfTable : at_.BeginningOfTable) = true;
            return;
        }
        reject();
        StepKey(forward ? -1 : 1);
        LoadCurrentRecord(readBack);
    }
    at_.BeginningOfTable = true;
    at_.EndOfTable = true;
}

// ---- Moving the position ----------------------------------------------------------------

void TNavigation::SetEmpty() {
    at_.Position = 0;
    range_.First = 0;
    range_.Last = 0;
    filtering_.FilteredCount = 0;
    at_.BeginningOfTable = true;
    at_.EndOfTable = true;
    if (at_.Page != nullptr) at_.Page->Clear(index_.Number);
    at_.PageVersion = {};
    at_.Entry = 0;
    at_.PhysicalRecord = 0;
}

void TNavigation::StartPosition(std::unique_ptr<TPage> leafCopy) {
    at_.Page = std::move(leafCopy);
    at_.PageVersion = {};
    at_.Entry = 1;
    at_.Position = 1;
    at_.EndOfTable = false;
    at_.BeginningOfTable = false;
}

void TNavigation::ReleasePosition() noexcept {
    at_.Page.reset();
    at_.PageVersion = {};
    at_.EndOfTable = false;
    at_.BeginningOfTable = false;
}

void TNavigation::StandOnRecord(int32_t number, bool clearEndFlags) {
    at_.PhysicalRecord = number;
    if (clearEndFlags) {
        at_.BeginningOfTable = false;
        at_.EndOfTable = false;
    }
}

void TNavigation::SetEndFlags(bool beginning, bool end) {
    at_.BeginningOfTable = beginning;
    at_.EndOfTable = end;
}

void TNavigation::AssertSteppedPosition() const {
#ifndef NDEBUG
    if (at_.BeginningOfTable || at_.EndOfTable) return;
    assert(at_.PhysicalRecord >= 1);
    assert(static_cast<uint32_t>(at_.PhysicalRecord) <= cursor_.Table()->GetAllocatedRecords());
    if (filtering_.BitmapNavigation) assert(filtering_.VisibleRecords.IsRecordSet(at_.PhysicalRecord));
    if (index_.Number == kRecordOrder) return;
    assert(at_.Position >= 1);
    assert(at_.Page != nullptr && at_.Entry >= 1 && at_.Entry <= at_.Page->GetKeyCount());
    assert(static_cast<int32_t>(at_.Page->GetEntryPointer(at_.Entry)) == at_.PhysicalRecord);
#endif
}

// ---- Record order ---------------------------------------------------------------------

void TNavigation::StepVisibleRecord(int32_t count) {
    // A walk that runs out stops on the last visible record it reached,
    // with the flag of that end; a full walk keeps the flags as they were
    // (the fetches start from the first or last record when a flag is on).
    int32_t record = at_.PhysicalRecord;
    for (int32_t i = 0; i < std::abs(count); ++i) {
        int32_t next = record;
        const bool found = count > 0 ? filtering_.VisibleRecords.FindNextSet(next)
                                     : filtering_.VisibleRecords.FindPriorSet(next);
        if (!found) {
            at_.PhysicalRecord = record;
            at_.EndOfTable = count > 0;
            at_.BeginningOfTable = count < 0;
            return;
        }
        record = next;
    }
    at_.PhysicalRecord = record;
}

}  // namespace korvel
