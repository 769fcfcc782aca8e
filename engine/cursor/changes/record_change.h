// TRecordChange: the steps that insert, modify or delete a cursor's records
// (changes/record_changes.cpp), and the flush that ends each change. The
// cursor holds one for its whole life (TDataCursor::RecordChange); its
// InsertRecord, ModifyRecord and DeleteRecord run their changes through it.
// It keeps nothing of a change past the call.
//
// The frame every change keeps: it runs under the table write lock (not
// inside a transaction) and a record lock, keeps every index in step, calls
// the trigger hooks before and after (unless the cursor skips them) and
// passes a failure to the trigger-error hook, which may fail, abort or
// retry it. A change is all or nothing: unique keys and constraints are
// checked before anything is touched, and a failure after the first change
// drops the table's unwritten buffers and reads its headers again, so that
// nothing of it reaches the files. The record's changed open BLOBs are
// written with it, and a deleted record's chains freed; the full-text index
// follows the record's words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/core/engine_hooks.h"

namespace korvel {

class TBlobValues;
class TChangeDetection;
class TCursorCore;
class TCursorFilters;
class TDataCursor;
class TIndexBulkLoad;
class TIndexTree;
class TNavigation;
class TTextIndexParams;
class TTextIndexUpkeep;
struct TFlushOptions;
struct TInsertOptions;

class TRecordChange {
public:
    // Changes the core's records through its B-tree, position, change
    // detection, filters, open BLOBs and text-index parameters. The handle is
    // the cursor the trigger hooks are told of; it is only passed on.
    TRecordChange(TCursorCore& cursor, TIndexTree& tree, TNavigation& navigation,
                  TChangeDetection& changeDetection, TCursorFilters& filters, TBlobValues& blobs,
                  TTextIndexParams& textParams, TDataCursor* handle)
        : cursor_(cursor),
          tree_(tree),
          navigation_(navigation),
          changeDetection_(changeDetection),
          filters_(filters),
          blobs_(blobs),
          textParams_(textParams),
          handle_(handle) {}
    TRecordChange(const TRecordChange&) = delete;
    TRecordChange& operator=(const TRecordChange&) = delete;

    // Each change under the trigger-error protocol (directly when the cursor
    // skips triggers): the hook may fail, abort or retry it. Without a hook
    // the change runs directly; a hook set while it runs is still asked
    // about its failure. The arguments are those of the cursor's call; the
    // read-only check is the caller's.
    void RunInsert(uint8_t* image, const TInsertOptions& options);
    // The record of the edit (the locked record buffer) replaced by the image.
    void RunModify(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition);
    // The record at the cursor's position, copied into the locked record buffer by the caller.
    void RunDelete(const uint8_t* image, bool reposition);
    // The records of TDataCursor::InsertRecordRun as one change, on a cursor RunInsertable says takes them.
    void InsertRun(uint8_t* const* images, uint8_t* const* keys, size_t count,
                   TIndexBulkLoad* primaryKeyLoad);
    // Whether the cursor takes a run of inserts as one change (TDataCursor::InsertRecordRun).
    bool RunInsertable() const;
    // The records of TDataCursor::InsertRecordBatch as one change, on a cursor BatchInsertable says
    // takes them.
    void InsertBatch(uint8_t* const* images, size_t count);
    // Whether the cursor takes a batch of inserts as one change (TDataCursor::InsertRecordBatch).
    bool BatchInsertable() const;

    // Writes the changed files (an exclusive cursor only marks them changed
    // unless forced), then saves the cursor's change counters.
    void FlushTable(const TFlushOptions& options);

    // The core and the change detection the changes work through.
    TCursorCore& Cursor() const { return cursor_; }
    TChangeDetection& ChangeDetection() const { return changeDetection_; }

private:
    template <typename TChange>
    void Run(TTriggerErrorKind kind, uint8_t* image, int32_t number, const TChange& change);
    // One attempt of each change.
    void Insert(uint8_t* image, const TInsertOptions& options);
    void Modify(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition);
    void Delete(const uint8_t* image, bool reposition);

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
    // The upkeep of the text index over the cursor's B-tree, open BLOBs and parameters.
    TTextIndexUpkeep TextIndexUpkeep() const;

    TCursorCore& cursor_;
    TIndexTree& tree_;
    TNavigation& navigation_;
    TChangeDetection& changeDetection_;
    TCursorFilters& filters_;
    TBlobValues& blobs_;
    TTextIndexParams& textParams_;
    TDataCursor* handle_;
};

}  // namespace korvel
