// The cursor's side of the table locks that tell it about other writers,
// and the refresh that brings its range, filters and position up to date.
//
// Strict detection holds the table read lock from the first step of an
// operation to its last, re-reading the headers when the lock is taken.
// Light detection compares the counters the cache holds; a page or record
// the cache must read from disk first takes the read lock through
// CheckTableChanged, and a change found then makes the read repeat.

#include "engine/cursor/core/data_cursor.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "platform/base/scope_exit.h"

namespace korvel {

bool TDataCursor::CheckTableChanged() {
    if (table_ == nullptr || !TakesLocks() || changes_.WriteLocked) return false;
    return table_->ReadLockTable();
}

void TDataCursor::BeginOperation() {
    if (GetSession().StrictChangeDetection()) {
        ReadLockTable();
    } else {
        CheckCountersChanged();
    }
}

void TDataCursor::EndOperation() {
    if (table_ == nullptr || !TakesLocks()) return;
    table_->EndRead();
}

void TDataCursor::SaveChangeCounters() {
    changes_.SavedDataCount = table_->GetDataChangeCount();
    changes_.SavedIndexCount = table_->GetIndexChangeCount();
    changes_.SavedBlobCount = table_->GetBlobChangeCount();
}

bool TDataCursor::CountersChanged() const {
    if (!TakesLocks()) return false;
    return changes_.SavedDataCount != table_->GetDataChangeCount() ||
           changes_.SavedIndexCount != table_->GetIndexChangeCount() ||
           changes_.SavedBlobCount != table_->GetBlobChangeCount();
}

void TDataCursor::CheckCountersChanged() {
    if (!changes_.SkipCheck && CountersChanged()) Refresh();
}

void TDataCursor::Refresh() {
    SaveChangeCounters();
    RecomputeRangeAndFilters();
    Reposition();
}

void TDataCursor::ReadLockTable() {
    if (!TakesLocks()) return;
    const bool changed = table_->ReadLockTable();
    // A callback filter's answers may change without any change of the
    // table: with strict detection they are asked again at every read.
    const bool retest = filtering_.HasActiveCallbackFilter() && GetSession().StrictChangeDetection();
    if (changed || retest || CountersChanged()) Refresh();
}

void TDataCursor::ReadUnlockTable() {
    if (table_ == nullptr || !TakesLocks()) return;
    table_->ReadUnlockTable();
}

void TDataCursor::WriteLockTable() {
    if (!TakesLocks()) return;
    // The write region holds the read byte: a read lock this cursor still
    // holds from a search outside an operation would keep its own write
    // lock out until the tries run out.
    EndOperation();
    const bool changed = table_->WriteLockTable();
    changes_.WriteLocked = true;
    // A refresh that fails gives the lock back: a failed lock leaves the
    // cursor unlocked.
    platform::TOnExit unlock([this] { WriteUnlockTable(); });
    if (changed || CountersChanged()) Refresh();
    unlock.Dismiss();
}

void TDataCursor::WriteUnlockTable() {
    if (!TakesLocks()) return;
    changes_.WriteLocked = false;
    table_->WriteUnlockTable();
}

void TDataCursor::LockRecord(int32_t number) {
    if (!TakesLocks()) return;
    if (number == 0) number = at_.PhysicalRecord;
    const bool changed = table_->LockRecord(number);
    platform::TOnExit unlock([this, number] { table_->UnlockRecord(number); });
    if (changed || CountersChanged()) Refresh();
    unlock.Dismiss();
}

void TDataCursor::UnlockRecord(int32_t number) {
    if (!TakesLocks()) return;
    table_->UnlockRecord(number);
}

void TDataCursor::RefreshCursor() {
    // The strict check, whatever the session's setting, and once per refresh
    // (a statement's start) the look at the record file's stamp that finds
    // files copied over the table in place.
    TReadOperation operation(*this, false);
    if (table_ != nullptr && TakesLocks()) table_->CheckFileStamp();
    ReadLockTable();
    operation.Finish();
}

void TDataCursor::ResyncCursor() { Refresh(); }

bool TDataCursor::IsInTransaction() const { return table_ != nullptr && table_->InTransaction(); }

// ---- Recomputing and repositioning ----------------------------------------------------

void TDataCursor::RecomputeRangeAndFilters() {
    TFilterUpkeep upkeep(*this);
    ComputeRangeBounds();
    if (!filtering_.BitmapNavigation) return;
    upkeep.StartKeyWalks();
    platform::TOnExit stopWalks([&upkeep] { upkeep.StopKeyWalks(); });
    upkeep.EvaluateAllFilters();
    upkeep.BuildVisibleBitmap();
    upkeep.BuildFilteredKeyList();
}

void TDataCursor::Reposition() {
    if (index_.Number == kRecordOrder) {
        at_.Position = 0;
        MoveToNearestVisible(at_.PhysicalRecord);
    } else if (GetRecordCount() == 0) {
        SetEmpty();
    } else {
        std::vector<uint8_t> key(kMaxKeyLength, 0);
        BuildKey(buffers_.Current.data(), key.data());
        SeekKey(key.data(), true, true);
    }
    LoadCurrentRecord(0);
    SkipRejectedRecords(1);
}

void TDataCursor::MoveToNearestVisible(int32_t number) {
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
