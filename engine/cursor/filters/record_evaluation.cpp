// Filters tested record by record: the scans that clear the bits of records
// failing an expression or callback, or of deleted records.
//
// Scans run in physical record order over the bits they must test. A long
// scan gives the table read lock back every so often (the engine's
// TableMaxReadLockCount sets how often), so that other processes can write
// meanwhile; a record that changed or went while it was tested (8708) is
// left out and the scan goes on.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/number_routines.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// Visits the records of a scan: the set bits (candidates), or every
// allocated record after setting every bit. visit(number) runs with the read
// lock held; it is given back every period records and at the end.
template <typename Visit>
void ScanRecords(TCursorCore& cursor, TChangeDetection& changes, TFilterUpkeep& upkeep,
                 TRecordsBitmap& bitmap, TFilterMode mode, Visit visit) {
    // Under light detection the cache takes the lock again when it reads;
    // under strict detection the operation around the scan reads on under
    // the lock, so it is taken back after every pause.
    TReadOperation operation(changes, false);
    const uint16_t lockCount =
        std::max<uint16_t>(cursor.Directory().Engine().Settings().TableMaxReadLockCount, 1);
    int32_t total = 0;
    if (mode == TFilterMode::kAllRecords) {
        bitmap.SetRecordCount(static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()));
        bitmap.SetAll();
        total = bitmap.RecordCount();
    } else {
        total = bitmap.CountSet();
    }
    const int32_t period = std::max(1, total / lockCount);
    int32_t visited = 0;
    int32_t number = 0;
    while (bitmap.FindNextSet(number)) {
        visit(number);
        if (++visited % period == 0) {
            changes.ReadUnlockTable();
            upkeep.ResumeReadLock();
        }
    }
    operation.Finish();
    upkeep.ResumeReadLock();
}

}  // namespace

template <typename Test>
bool TFilterUpkeep::TestRecord(int32_t number, bool readAhead, std::vector<uint8_t>& work, Test test) {
    TRecord* record = nullptr;
    filtering_.ScanRecord = number;
    if (!cursor_.Slots().ReadRecord(number, readAhead, false, record, 1) &&
        !cursor_.Slots().ReadRecord(number, readAhead, false, record, 1)) {
        // Changed twice under the read: left out; the next operation
        // sees the changed counters and builds the bitmaps again.
        return false;
    }
    ++filtering_.RecordsRead;
    {
        platform::TOnExit release([this, record] { cursor_.Slots().ReleaseRecord(record); });
        std::memcpy(work.data(), record->Data(), std::min<size_t>(record->DataSize(), work.size()));
    }
    if (cursor_.GetRecordBufferStatus(work.data()) == kRecordDeleted) return false;
    cursor_.SetRecordBufferLink(work.data(), number);
    try {
        return test(work.data(), number);
    } catch (const EKORVELEngineError& error) {
        if (error.ErrorCode() != kErrRecordChanged) throw;
        return false;
    }
}

template <typename Test>
void TFilterUpkeep::EvaluateRecordTerms(TRecordsBitmap& bitmap, TFilterMode mode, Test test) {
    std::vector<uint8_t> work(cursor_.GetRecordBufferLength(), 0);
    // Read-ahead follows the scan: one read brings in the records it visits next.
    filtering_.ScannedRecords = &bitmap;
    platform::TOnExit endScan([this] { filtering_.ScannedRecords = nullptr; });
    ScanRecords(cursor_, changes_, *this, bitmap, mode, [&](int32_t number) {
        // A test that fails clears the bit itself.
        if (!TestRecord(number, true, work, test)) bitmap.ClearRecord(number);
    });
}

void TFilterUpkeep::EvaluateRecordsInList(std::vector<int32_t>& records, TExpToken& expression) {
    std::vector<uint8_t> work(cursor_.GetRecordBufferLength(), 0);
    TReadOperation operation(changes_, false);
    const auto passes = [&](const uint8_t* record, int32_t) {
        EvaluateToken(expression, record, &filters_, &TCursorFilters::FetchColumnValue, cursor_.LocaleId());
        return !expression.IsNull && NormalizeBoolean(GetU16(expression.Value())) != 0;
    };
    // The records lie apart: nothing that follows them is wanted.
    std::erase_if(records, [&](int32_t number) { return !TestRecord(number, false, work, passes); });
    operation.Finish();
    ResumeReadLock();
}

void TFilterUpkeep::EvaluateRecordsToBitmap(TRecordsBitmap& bitmap, TExpToken* expression,
                                            TFilterCallback callback, void* callbackData, TFilterMode mode) {
    EvaluateRecordTerms(bitmap, mode, [&](const uint8_t* record, int32_t number) {
        return EvaluateFilterRecord(record, number, callback, callbackData, expression, bitmap);
    });
}

void TFilterUpkeep::EvaluateRecordsToBitmap(TRecordsBitmap& bitmap, const std::vector<TExpToken*>& terms,
                                            TFilterMode mode) {
    EvaluateRecordTerms(bitmap, mode, [&](const uint8_t* record, int32_t number) {
        for (TExpToken* term : terms) {
            if (!EvaluateFilterRecord(record, number, nullptr, nullptr, term, bitmap)) return false;
        }
        return true;
    });
}

void TFilterUpkeep::RemoveDeletedFromBitmap(TRecordsBitmap& bitmap) {
    filtering_.ScannedRecords = &bitmap;
    platform::TOnExit endScan([this] { filtering_.ScannedRecords = nullptr; });
    ScanRecords(cursor_, changes_, *this, bitmap, TFilterMode::kCandidates, [&](int32_t number) {
        TRecord* record = nullptr;
        filtering_.ScanRecord = number;
        if (!cursor_.Slots().ReadRecord(number, true, false, record, 1) &&
            !cursor_.Slots().ReadRecord(number, true, false, record, 1)) {
            bitmap.ClearRecord(number);
            return;
        }
        ++filtering_.RecordsRead;
        const bool deleted = record->GetStatus() == kRecordDeleted;
        cursor_.Slots().ReleaseRecord(record);
        if (deleted) bitmap.ClearRecord(number);
    });
}

bool TFilterUpkeep::EvaluateFilterRecord(const uint8_t* record, int32_t recordNumber,
                                         TFilterCallback callback, void* callbackData, TExpToken* expression,
                                         TRecordsBitmap& bitmap) {
    bool passes = false;
    if (callback != nullptr) {
        passes = callback(callbackData, cursor_.GetRecordBufferLength(), record, recordNumber);
    } else if (expression != nullptr) {
        EvaluateToken(*expression, record, &filters_, &TCursorFilters::FetchColumnValue, cursor_.LocaleId());
        passes = !expression->IsNull && NormalizeBoolean(GetU16(expression->Value())) != 0;
    }
    if (!passes) bitmap.ClearRecord(recordNumber);
    return passes;
}

}  // namespace korvel
