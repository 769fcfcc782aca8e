// Reading the current record, stepping to the next or prior one, starting
// an edit, and bookmarks. Each call brings the cursor up to date first and
// gives the table read lock back on every path; the ends of the table are
// answered as result codes, not raised.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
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
    TReadOperation operation(cursor_);
    if (!edit) {
        cursor_.LoadCurrentRecord(0);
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

uint16_t TNavigation::CopyCurrentRecordValues(uint8_t* buffer) {
    TReadOperation operation(cursor_);
    cursor_.LoadCurrentRecord(0);
    SkipRejectedRecords(0);
    if (at_.BeginningOfTable && at_.EndOfTable) {
        operation.Finish();
        return kErrNoCurrentRecord;
    }
    if (buffer != nullptr) {
        std::memset(buffer, 0, cursor_.GetRecordBufferLength());
        // BLOBs are opened on a copy: opening one puts its handle into the
        // record buffer, and the current record must stay as stored.
        std::vector<uint8_t> source(buffers_.Current.begin(),
                                    buffers_.Current.begin() + cursor_.GetRecordBufferLength());
        std::vector<uint8_t> value;
        for (int32_t number = 1; number <= cursor_.GetCursorFieldCount(); ++number) {
            const TFieldDescriptorBlock& field = cursor_.Fields().GetCursorFieldDef(number);
            bool isNull = false;
            value.assign(static_cast<size_t>(field.PhysicalSize()) + 8, 0);
            cursor_.Fields().GetField(number, source.data(), isNull, value.data());
            if (isNull) continue;
            if (field.Type() == kFieldTypeBlob) {
                const int32_t size = cursor_.Blobs().OpenBlob(number, source.data(), false, true, 1);
                std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
                {
                    platform::TOnExit free([&] { cursor_.Blobs().FreeBlob(number, source.data(), false); });
                    if (size > 0)
                        cursor_.Blobs().ReadBlob(number, source.data(), false, static_cast<uint32_t>(size),
                                                 content.data(), 0);
                }
                // A new temporary BLOB in the new buffer takes the whole value.
                cursor_.Blobs().OpenBlob(number, buffer, false, true, 2);
                if (!content.empty())
                    cursor_.Blobs().WriteBlob(number, buffer, false, static_cast<uint32_t>(content.size()),
                                              content.data(), 0);
            } else if (field.Type() == kFieldTypeInteger && field.Subtype() == kSubtypeAutoInc) {
                // The new record takes the next counter value when it is inserted.
                continue;
            } else {
                cursor_.Fields().PutField(number, buffer, false, true, value.data());
            }
        }
    }
    const uint16_t code = 0;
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
    cursor_.ChangeDetection().LockRecord(number);
    if (cursor_.TakesLocks()) cursor_.ChangeState().EditLockedRecord = number;
    if (cursor_.Options().Exclusive) return;
    if (changedSinceRead(buffers_.Current.data())) {
        if (cursor_.ChangeState().EditLockedRecord != 0) {
            cursor_.ChangeState().EditLockedRecord = 0;
            cursor_.ChangeDetection().UnlockRecord(number);
        }
        cursor_.RaiseEngineError(kErrRecordChanged);
    }
}

uint16_t TNavigation::GetNextRecord(uint8_t* buffer) {
    TReadOperation operation(cursor_);
    // From before the first record the walk starts at the first one; a step
    // would pass it.
    if (at_.BeginningOfTable) {
        SeekFirstKey();
    } else {
        StepKey(1);
    }
    cursor_.LoadCurrentRecord(1);
    SkipRejectedRecords(1);
    AssertSteppedPosition();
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

uint16_t TNavigation::GetPriorRecord(uint8_t* buffer) {
    TReadOperation operation(cursor_);
    if (at_.EndOfTable) {
        SeekLastKey();
    } else {
        StepKey(-1);
    }
    cursor_.LoadCurrentRecord(2);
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
    TReadOperation operation(cursor_, !skipRefresh);
    if (index_.Number == kRecordOrder) {
        SetPhysicalRecord(GetI32(bookmark));
    } else {
        SeekKey(bookmark, true, false);
    }
    cursor_.LoadCurrentRecord(1);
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
