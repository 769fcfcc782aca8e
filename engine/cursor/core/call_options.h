// The modes of the cursor's insert, flush and repair calls, one value per call with named fields, so
// that a caller states what it asks for where it asks for it and the cursor keeps no mode between
// calls. A field left out has the meaning its default gives; each field's rule is stated on it, and the
// rules a debug build can check are asserted where the call takes them. The add-filter call's value is
// TAddFilterOptions (filters/cursor_filters.h), beside the filter list it adds to.
#pragma once

#include <cstdint>

namespace korvel {

class TIndexBulkLoad;

// How TDataCursor::InsertRecord adds one record.
struct TInsertOptions {
    // The cursor moves to the new record (range and filters followed); otherwise the record count
    // follows the insert but the position stays where it was.
    bool Reposition = false;
    // The image's record-number bytes (1-4) are stored as given instead of cleared.
    bool KeepNumberBytes = false;
    // Autoinc fields keep the values the image holds instead of taking the next ones; the counter
    // still moves past a kept value.
    bool KeepAutoInc = false;
    // No search of the unique indexes for an equal key before the change. A unique index still refuses
    // the key as the insert adds it, and the failed change is dropped whole, so this is for callers that
    // end on that error as they would have ended on the check's.
    bool SkipUniqueCheck = false;
    // The image's record hash is stored as the caller computed it (ComputeRecordHash, or several at a
    // time with ComputeRecordHashes) rather than computed again. The insert then must change no byte the
    // hash covers: autoinc fields keep their values (KeepAutoInc) or the table has none.
    bool KeepHash = false;
    // No record lock on the slot the insert fills where that lock would be held in this table object
    // only (TDataTable::InsertsUnseen: the process holds the table's write lock or a transaction over
    // it). Only for a caller in whose inserts no record hook runs (none installed, or the cursor skips
    // them): nothing of the application then runs between a row's lock and its unlock, so no other
    // cursor of this process can ask for the slot meanwhile. The insert still looks for changes other
    // processes made since its last one.
    bool UnlockedSlots = false;
    // The record's primary-index key, built already: the key BuildKey gives for the image with RecordID
    // 0, which the insert completes with the RecordID it assigns. It holds because the insert stores the
    // image as it is: autoinc values must be kept (KeepAutoInc) where the table has them. Ignored by a
    // cursor that calls triggers, since a before-insert trigger may change the image.
    const uint8_t* PrimaryKey = nullptr;
    // The primary index is being built from the bottom up (btree/index_bulk_load.h): the insert hands
    // the record's primary key to the load instead of inserting it into the tree. The load was started
    // on this cursor's empty primary index, every insert from its start to its Finish passes it, in the
    // order of their keys, and the caller finishes it after the last one (also after a failure, so that
    // the index holds every record that went in): the index then holds the key of every record.
    TIndexBulkLoad* PrimaryKeyLoad = nullptr;
};

// What TRecordChange::FlushTable writes. The three Changed fields name the files the change touched; their
// change counters move, so that other cursors and processes see the change.
struct TFlushOptions {
    // Written also by an exclusive cursor, which otherwise only marks the files changed and writes
    // them when it is flushed with Force or closed.
    bool Force = false;
    // Each file's cache is cut back to its setting after the write.
    bool Trim = false;
    bool DataChanged = false;
    bool IndexChanged = false;
    bool BlobChanged = false;
};

// What VerifyAndRepairTable does with the closed table (repair/table_repair.h).
struct TRepairOptions {
    // Reports what a repair would mend and writes nothing.
    bool VerifyOnly = false;
    // A BLOB chain whose first block carries another stamp than its record's is taken as the record's
    // (and stamped again by a repair) instead of being dropped as a stray reference.
    bool RestampBlobs = false;
    // Records found deleted come back as live records, and the indexes are rebuilt. A change, so a
    // repair's only: a verify cannot bring records back.
    bool RecoverDeleted = false;
    // The indexes are rebuilt from the records whether they match them or not, and the rebuild is no
    // finding. A repair's only: a verify reports the indexes as it finds them.
    bool ForceIndexRebuild = false;
};

}  // namespace korvel
