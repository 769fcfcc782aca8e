// Reading the current record, stepping to the next or prior one, starting
// an edit, loading the current record from the record file, and bookmarks. Each call brings the cursor up to
// date first and gives the table read lock back on every path; the ends of the table are answered as result
// codes, not raised.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/scope_exit.h"

namespace korvel {

uint16_t TNavigation::ReportCurrentRecord(uint8_t* buffer) const {
    uint16_t code = 0;
    if (at_.BeginningOfTable && at_.EndOfTable) {
        code = kErrNoCurrentRecord;
    } else if (at_.BeginningOfTable) {
        code = kErrBeginningOfTable;
    } else if (at_.EndOfTable) {
        code = kErrEndOfTable;
    }
    if (buffer != nullptr) {
        if (code != 0) {
            std::memset(buffer, 0, cursor_.GetRecordBufferLength());
        } else if (buffer != buffers_.Current.data()) {
            std::memcpy(buffer, buffers_.Current.data(), cursor_.GetRecordBufferLength());
        }
    }
    return code;
}

uint16_t TNavigation::GetCurrentRecord(uint8_t* buffer, bool edit) {
    TReadOperation operation(changes_);
    if (!edit) {
        LoadCurrentRecord(0);
        SkipRejectedRecords(0);
    } else if (!at_.BeginningOfTable && !at_.EndOfTable) {
        // The opening refresh has read the record again when the table
        // changed; an edit starts from the record as it is now.
        StartEdit(buffer);
    }
    const uint16_t code = ReportCurrentRecord(buffer);
    operation.Finish();
    return code;
}

void TNavigation::StartEdit(const uint8_t* buffer) {
    std::memcpy(buffers_.Locked.data(), buffers_.Current.data(), cursor_.GetRecordBufferLength());
    // The caller's RecordHash is that of the record as the caller last read it.
    const auto changedSinceRead = [&](const uint8_t* stored) {
        return (buffer != nullptr &&
                cursor_.GetRecordBufferHash(buffer) != cursor_.GetRecordBufferHash(stored)) ||
               cursor_.GetRecordBufferStatus(stored) == kRecordDeleted;
    };
    if (cursor_.Directory().Session().LockProtocol() == kLockOptimistic) {
        if (changedSinceRead(buffers_.Locked.data())) cursor_.RaiseEngineError(kErrRecordChanged);
        return;
    }
    const int32_t number = at_.PhysicalRecord;
    changes_.LockRecord(number);
    if (cursor_.TakesLocks()) cursor_.ChangeState().EditLockedRecord = number;
    if (cursor_.Options().Exclusive) return;
    if (changedSinceRead(buffers_.Current.data())) {
        if (cursor_.ChangeState().EditLockedRecord != 0) {
            cursor_.ChangeState().EditLockedRecord = 0;
            changes_.UnlockRecord(number);
        }
        cursor_.RaiseEngineError(kErrRecordChanged);
    }
}

void TNavigation::StepToNextVisible() {
    // From before the first record the walk starts at the first one; a step
    // would pass it.
    if (at_.BeginningOfTable) {
        SeekFirstKey();
    } else {
        StepKey(1);
    }
    LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    AssertSteppedPosition();
}

uint16_t TNavigation::GetNextRecord(uint8_t* buffer) {
    TReadOperation operation(changes_);
    StepToNextVisible();
    uint16_t code = 0;
    if (at_.EndOfTable) {
        code = kErrEndOfTable;
        if (buffer != nullptr) std::memset(buffer, 0, cursor_.GetRecordBufferLength());
    } else if (buffer != nullptr) {
        std::memcpy(buffer, buffers_.Current.data(), cursor_.GetRecordBufferLength());
    }
    operation.Finish();
    return code;
}

size_t TNavigation::TakeNextRecords(size_t most, const std::function<void(const uint8_t*)>& take) {
    TReadOperation operation(changes_);
    platform::TOnExit endRun([this] { inRun_ = false; });
    // An application's filter callback runs between the steps and may do anything there: with one
    // active, every step reads the index as a single step does (StepWithinKeptLeaf).
    const bool callbackFiltered = filters_.HasActiveCallbackFilter();
    size_t taken = 0;
    while (taken < most) {
        StepToNextVisible();
        if (at_.EndOfTable) break;
        ++taken;
        inRun_ = !callbackFiltered;
        take(buffers_.Current.data());
    }
    inRun_ = false;
    operation.Finish();
    return taken;
}

uint16_t TNavigation::GetPriorRecord(uint8_t* buffer) {
    TReadOperation operation(changes_);
    if (at_.EndOfTable) {
        SeekLastKey();
    } else {
        StepKey(-1);
    }
    LoadCurrentRecord(2);
    SkipRejectedRecords(2);
    AssertSteppedPosition();
    uint16_t code = 0;
    if (at_.BeginningOfTable) {
        code = kErrBeginningOfTable;
        if (buffer != nullptr) std::memset(buffer, 0, cursor_.GetRecordBufferLength());
    } else if (buffer != nullptr) {
        std::memcpy(buffer, buffers_.Current.data(), cursor_.GetRecordBufferLength());
    }
    operation.Finish();
    return code;
}

// ---- Loading the current record -------------------------------------------------------

void TNavigation::LoadCurrentRecord(int direction) {
    TTableSlots& slots = cursor_.Slots();
    uint8_t* current = buffers_.Current.data();
    const size_t length = cursor_.GetRecordBufferLength();
    if (at_.PhysicalRecord > 0 && !slots.CopyRecord(at_.PhysicalRecord, true, direction, current, length)) {
        // Another process changed the table since the position was found, and the read lock the cache
        // took for the read now keeps the table as it is until the operation ends: in an index the
        // position is found again before the second read.
        SeekCurrentKeyAgain(direction);
        if (at_.PhysicalRecord > 0 &&
            !slots.CopyRecord(at_.PhysicalRecord, true, direction, current, length)) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }
    }
    if (at_.PhysicalRecord <= 0) cursor_.ClearRecordBuffer(current);
    // Asked here first: a table without calculated fields, the common case, costs no call.
    if (cursor_.HasCalculatedFields()) cursor_.ComputeCalculatedFields(current);
}

void TNavigation::LoadRecordByNumber(int32_t number, bool readAhead) {
    // The read is the cursor's: a read lock the cache takes for it is given
    // back here, on every path.
    TReadOperation operation(changes_, false);
    if (number < 1 || static_cast<uint32_t>(number) > cursor_.Table()->GetAllocatedRecords()) {
        cursor_.ClearRecordBuffer(buffers_.Current.data());
    } else {
        StandOnRecord(number, false);
        TTableSlots& slots = cursor_.Slots();
        TRecord* record = nullptr;
        if (!slots.ReadRecord(number, readAhead, true, record, 1) &&
            !slots.ReadRecord(number, readAhead, true, record, 1)) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }
        platform::TOnExit release([&slots, record] { slots.ReleaseRecord(record); });
        std::memcpy(buffers_.Current.data(), record->Data(),
                    std::min<size_t>(record->DataSize(), cursor_.GetRecordBufferLength()));
        SetEndFlags(false, false);
    }
    if (cursor_.HasCalculatedFields()) cursor_.ComputeCalculatedFields(buffers_.Current.data());
    operation.Finish();
}

// ---- Bookmarks -------------------------------------------------------------------------

void TNavigation::GetBookmark(uint8_t* bookmark) const {
    if (index_.Number == kRecordOrder) {
        PutI32(bookmark, at_.PhysicalRecord);
        return;
    }
    if (at_.PhysicalRecord == 0 || at_.Entry == 0 || at_.Entry > at_.Page->GetKeyCount()) {
        std::memset(bookmark, 0, index_.Keys.KeyLength);
        return;
    }
    std::memcpy(bookmark, GetCurrentKey(), index_.Keys.KeyLength);
}

bool TNavigation::GotoBookmark(const uint8_t* bookmark, bool restore, bool skipRefresh) {
    // Without the refresh the operation still ends here: a read lock the
    // cache took on a miss is given back.
    TReadOperation operation(changes_, !skipRefresh);
    if (index_.Number == kRecordOrder) {
        SetPhysicalRecord(GetI32(bookmark));
    } else {
        SeekKey(bookmark, true, false);
    }
    LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    bool found = restore;
    if (!found) {
        std::vector<uint8_t> now(std::max<size_t>(cursor_.GetKeyLength(), 4), 0);
        GetBookmark(now.data());
        found = CompareBookmarks(now.data(), bookmark) == 0;
    }
    operation.Finish();
    return found;
}

int TNavigation::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
    if (index_.Number == kRecordOrder) return cursor_.CompareKeyValues(GetI32(a), GetI32(b));
    return cursor_.CompareKeys(a, b, index_.Keys.KeyLength);
}

}  // namespace korvel
