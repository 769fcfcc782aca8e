// The cursor's change calls: insert, modify, cancel and delete as callers
// make them, each checked here and run through the cursor's record change
// (changes/record_change.h), which keeps the frame every change keeps.

#include <cassert>
#include <cstring>

#include "engine/cursor/changes/record_change.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"

namespace korvel {

void TDataCursor::InsertRecord(uint8_t* image, const TInsertOptions& options) {
    // A kept hash holds only for bytes the insert leaves as they are, and so does a given key.
    assert(!options.KeepHash || options.KeepAutoInc || !HasAutoInc());
    assert(options.PrimaryKey == nullptr || options.KeepAutoInc || !HasAutoInc());
    // An unlocked slot is safe only while no record hook can run in between.
    assert(!options.UnlockedSlots || options_.SkipTriggers || !Directory().Engine().HasRecordHooks());
    CheckNotReadOnly();
    recordChange_.RunInsert(image, options);
}

void TDataCursor::InsertRecordRun(uint8_t* const* images, uint8_t* const* keys, size_t count,
                                  TIndexBulkLoad* primaryKeyLoad) {
    if (count == 0) return;
    CheckNotReadOnly();
    if (recordChange_.RunInsertable()) {
        recordChange_.InsertRun(images, keys, count, primaryKeyLoad);
        return;
    }
    TInsertOptions options{
        .KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = true, .PrimaryKeyLoad = primaryKeyLoad};
    for (size_t i = 0; i < count; ++i) {
        options.PrimaryKey = keys[i];
        InsertRecord(images[i], options);
    }
}

void TDataCursor::InsertRecordBatch(uint8_t* const* images, size_t count) {
    if (count == 0) return;
    CheckNotReadOnly();
    if (recordChange_.BatchInsertable()) {
        recordChange_.InsertBatch(images, count);
        return;
    }
    // The rows of a batched statement: their hashes are computed, and no record hook runs among them,
    // so the slots they fill need no lock held in this process only.
    for (size_t i = 0; i < count; ++i)
        InsertRecord(images[i], {.SkipUniqueCheck = true, .KeepHash = true, .UnlockedSlots = true});
}

void TDataCursor::ModifyRecord(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition) {
    CheckNotReadOnly();
    recordChange_.RunModify(image, unlock, skipUniqueCheck, reposition);
}

void TDataCursor::CancelRecord() {
    if (changes_.EditLockedRecord != 0) {
        const int32_t number = changes_.EditLockedRecord;
        changes_.EditLockedRecord = 0;
        changeDetection_.UnlockRecord(number);
    }
    ClearRecordBuffer(buffers_.Locked.data());
}

void TDataCursor::DeleteRecord(const uint8_t* image, bool reposition) {
    CheckNotReadOnly();
    // The record deleted is the one at the position, as the cursor read it.
    std::memcpy(buffers_.Locked.data(), buffers_.Current.data(), fieldList_.RecordLength);
    recordChange_.RunDelete(image, reposition);
}

}  // namespace korvel
