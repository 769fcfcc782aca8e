// The cursor's side of the table locks that tell it about other writers
// (TChangeDetection, navigation/change_detection.h), and the recomputing and
// repositioning (TNavigation's) that bring its range, filters and position up
// to date.

#include "engine/cursor/navigation/change_detection.h"

#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "platform/base/scope_exit.h"

namespace korvel {

TRecordReadAhead* TChangeDetection::RecordReadAhead() { return &navigation_; }

TBlobReadAhead* TChangeDetection::BlobReadAhead() { return &navigation_; }

bool TChangeDetection::CheckTableChanged() {
    if (cursor_.Table() == nullptr || !cursor_.TakesLocks() || changes_.WriteLocked) return false;
    return cursor_.Table()->ReadLockTable();
}

void TChangeDetection::BeginOperation() {
    if (cursor_.Directory().Session().StrictChangeDetection()) {
        ReadLockTable();
    } else {
        CheckCountersChanged();
    }
}

void TChangeDetection::EndOperation() {
    if (cursor_.Table() == nullptr || !cursor_.TakesLocks()) return;
    cursor_.Table()->EndRead();
}

void TChangeDetection::SaveChangeCounters() {
    changes_.SavedDataCount = cursor_.Table()->GetDataChangeCount();
    changes_.SavedIndexCount = cursor_.Table()->GetIndexChangeCount();
    changes_.SavedBlobCount = cursor_.Table()->GetBlobChangeCount();
}

bool TChangeDetection::CountersChanged() const {
    if (!cursor_.TakesLocks()) return false;
    return changes_.SavedDataCount != cursor_.Table()->GetDataChangeCount() ||
           changes_.SavedIndexCount != cursor_.Table()->GetIndexChangeCount() ||
           changes_.SavedBlobCount != cursor_.Table()->GetBlobChangeCount();
}

void TChangeDetection::CheckCountersChanged() {
    if (!changes_.SkipCheck && CountersChanged()) Refresh();
}

void TChangeDetection::Refresh() {
    ResyncUnpositioned();
    navigation_.Reposition();
}

void TChangeDetection::ResyncUnpositioned() {
    SaveChangeCounters();
    navigation_.RecomputeRangeAndFilters();
}

void TChangeDetection::ReadLockTable() {
    if (!cursor_.TakesLocks()) return;
    const bool changed = cursor_.Table()->ReadLockTable();
    // A callback filter's answers may change without any change of the
    // table: with strict detection they are asked again at every read.
    const bool retest =
        filters_.HasActiveCallbackFilter() && cursor_.Directory().Session().StrictChangeDetection();
    if (changed || retest || CountersChanged()) Refresh();
}

void TChangeDetection::ReadUnlockTable() {
    if (cursor_.Table() == nullptr || !cursor_.TakesLocks()) return;
    cursor_.Table()->ReadUnlockTable();
}

void TChangeDetection::WriteLockTable() {
    if (!cursor_.TakesLocks()) return;
    // The write region holds the read byte: a read lock this cursor still
    // holds from a search outside an operation would keep its own write
    // lock out until the tries run out.
    EndOperation();
    const bool changed = cursor_.Table()->WriteLockTable();
    changes_.WriteLocked = true;
    // A refresh that fails gives the lock back: a failed lock leaves the
    // cursor unlocked.
    platform::TOnExit unlock([this] { WriteUnlockTable(); });
    if (changed || CountersChanged()) Refresh();
    unlock.Dismiss();
}

void TChangeDetection::WriteUnlockTable() {
    if (!cursor_.TakesLocks()) return;
    changes_.WriteLocked = false;
    cursor_.Table()->WriteUnlockTable();
}

void TChangeDetection::LockRecord(int32_t number) {
    if (!cursor_.TakesLocks()) return;
    if (number == 0) number = cursor_.Position().PhysicalRecord;
    const bool changed = cursor_.Table()->LockRecord(number);
    platform::TOnExit unlock([this, number] { cursor_.Table()->UnlockRecord(number); });
    if (changed || CountersChanged()) Refresh();
    unlock.Dismiss();
}

void TChangeDetection::UnlockRecord(int32_t number) {
    if (!cursor_.TakesLocks()) return;
    cursor_.Table()->UnlockRecord(number);
}

void TChangeDetection::RefreshCursor() {
    // The strict check, whatever the session's setting, and once per refresh
    // (a statement's start) the look at the record file's stamp that finds
    // files copied over the table in place.
    TReadOperation operation(*this, false);
    if (cursor_.Table() != nullptr && cursor_.TakesLocks()) cursor_.Table()->CheckFileStamp();
    ReadLockTable();
    operation.Finish();
}

bool TChangeDetection::IsInTransaction() const {
    return cursor_.Table() != nullptr && cursor_.Table()->InTransaction();
}

// ---- Recomputing and repositioning (TNavigation, navigation/navigation.h) --------------

void TNavigation::RecomputeRangeAndFilters() {
    TFilterUpkeep upkeep = filters_.Upkeep();
    ComputeRangeBounds();
    if (!filtering_.BitmapNavigation) return;
    upkeep.StartKeyWalks();
    platform::TOnExit stopWalks([&upkeep] { upkeep.StopKeyWalks(); });
    upkeep.EvaluateAllFilters();
    upkeep.BuildVisibleBitmap();
    upkeep.BuildFilteredKeyList();
}

void TNavigation::Reposition() {
    if (index_.Number == kRecordOrder) {
        at_.Position = 0;
        MoveToNearestVisible(at_.PhysicalRecord);
    } else if (GetRecordCount() == 0) {
        SetEmpty();
    } else {
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        cursor_.BuildKey(buffers_.Current.data(), key.data());
        SeekKey(key.data(), true, true);
    }
    LoadCurrentRecord(0);
    SkipRejectedRecords(1);
}

void TNavigation::MoveToNearestVisible(int32_t number) {
    int32_t record = number - 1;
    if (filtering_.VisibleRecords.FindNextSet(record)) {
        at_.PhysicalRecord = record;
        return;
    }
    record = number;
    if (filtering_.VisibleRecords.FindPriorSet(record)) {
        at_.PhysicalRecord = record;
        return;
    }
    SetEmpty();
}

}  // namespace korvel
