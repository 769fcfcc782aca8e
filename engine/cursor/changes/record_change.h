// TRecordChange: the steps of one insert, modify or delete of a cursor's
// record (changes/record_changes.cpp). The cursor's InsertRecord,
// ModifyRecord and DeleteRecord make one on the stack per change; it holds
// nothing past the call.
//
// The frame every change keeps: it runs under the table write lock (not
// inside a transaction) and a record lock, keeps every index in step, calls
// the trigger hooks before and after (unless the cursor skips them) and
// passes a failure to the trigger-error hook, which may fail, abort or
// retry it. A change is all or nothing: unique keys and constraints are
// checked before anything is touched, and a failure after the first change
// drops the table's unwritten buffers and reads its headers again, so that
// nothing of it reaches the files. 11013 on a read-only cursor. The
// record's changed open BLOBs are written with it, and a deleted record's
// chains freed; the full-text index follows the record's words.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/storage/core/engine_hooks.h"

namespace korvel {

class TDataCursor;
class TIndexBulkLoad;
struct TInsertOptions;

class TRecordChange {
public:
    explicit TRecordChange(TDataCursor& cursor) : cursor_(cursor) {}
    TRecordChange(const TRecordChange&) = delete;
    TRecordChange& operator=(const TRecordChange&) = delete;

    // Runs the change under the trigger-error protocol (directly when the
    // cursor skips triggers): the hook may fail, abort or retry it. Without
    // a hook the change runs directly; a hook set while it runs is still
    // asked about its failure. Defined in record_changes.cpp, for its calls.
    template <typename TChange>
    void Run(TTriggerErrorKind kind, uint8_t* image, int32_t number, const TChange& change);
    // One attempt of each change, with the arguments of the cursor's call.
    void Insert(uint8_t* image, const TInsertOptions& options);
    // The records of TDataCursor::InsertRecordRun as one change, on a cursor RunInsertable says takes them.
    void InsertRun(uint8_t* const* images, uint8_t* const* keys, size_t count,
                   TIndexBulkLoad* primaryKeyLoad);
    // Whether the cursor takes a run of inserts as one change (TDataCursor::InsertRecordRun).
    bool RunInsertable() const;
    void Modify(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition);
    void Delete(const uint8_t* image, bool reposition);

private:
    // Refuses BLOB fields that are neither the stored value (stored:
    // nullptr for an insert, which has none) nor a BLOB open in the cursor
    // for this record (10753); 8708 when an open BLOB's stored value was
    // rewritten since it was opened.
    void CheckChangeIsWritable(const uint8_t* image, const uint8_t* stored) const;
    // 9729 when a unique index holds the key of the image (for a modify
    // only the indexes whose key changes from `old`).
    void CheckUniqueKeys(const uint8_t* image, const uint8_t* old);
    // Calls the trigger hook unless the cursor skips triggers.
    void CallTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t number);

    TDataCursor& cursor_;
};

}  // namespace korvel
