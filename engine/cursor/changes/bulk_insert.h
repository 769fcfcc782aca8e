// TBulkInsert: many new records of one caller (an import) written as batches, each batch one change
// of the table: one table write lock and one flush for all its records, where single inserts take the
// lock and flush once per record.
//
// What the files hold stays what record-by-record inserts leave:
// - between batches the files hold a whole state, and a writer killed within a batch leaves its
//   rollback journal, which the next user of the table puts back to the end of the last batch;
// - a record refused before it touches the table (a constraint, a duplicate key, a record lock, a line
//   that does not read) stops the caller, and the records before it are written when the batch ends;
// - when a record fails part-way through its change, or the batch's flush fails, the batch is put back
//   and its records written again one by one, each with its own flush, as far as they go: the records
//   before the one that failed stay, nothing of it does.
//
// A batch applies only where nobody else can see inside it: outside a transaction (which has its own
// rules for what reaches the files) and when no trigger or trigger-error hook would run code in the
// middle of it while the table is locked. Otherwise every insert is a change of its own, as ever.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

class TCursorCore;
class TRecordChange;

class TBulkInsert {
public:
    // Inserts through the cursor's record change (TDataCursor::RecordChange). Batches when the cursor
    // can. Each batch begins with its first insert: it takes the table write lock of a shared cursor;
    // an exclusive cursor writes what earlier changes only marked, so that a failure drops no more
    // than the batch.
    explicit TBulkInsert(TRecordChange& change);
    // Also on the way out of a failure: writes the batch's records (again one by one when a failure
    // dropped them) and gives back the write lock. Failures here end here: the error that is under
    // way is the one reported.
    ~TBulkInsert();
    TBulkInsert(const TBulkInsert&) = delete;
    TBulkInsert& operator=(const TBulkInsert&) = delete;

    // Whether a batch is open.
    bool Active() const { return active_; }
    // Inserts as the import does (no reposition, new autoinc values, the unique check, a new hash); the
    // image receives the record number in bytes 1-4. Errors are TDataCursor::InsertRecord's.
    void Insert(uint8_t* image);
    // Writes the batch and ends it; a shared cursor gives the write lock back, so that other processes
    // get their turn before the next batch. Raises the error of the first record that cannot be
    // written; the records before it stay.
    void Commit();
    // The end of the inserts: the last batch written as Commit does, the table's caches trimmed back
    // to their settings.
    void Finish();

    // Drops what the table caches unwritten and puts back what the batch wrote: the batch's records
    // are to be written again. Called by a change that failed part-way, and after a failed flush.
    // When the put-back itself fails, the batch writes nothing more: the journal left for the next
    // user of the table must not be written over.
    void Drop();

private:
    void Begin();
    void End();
    // One flush for the batch; on failure, the batch put back and rewritten record by record.
    void WriteBatch();
    // Writes the batch's records again, each followed by a flush; raises at the first failure, with
    // the table as of the record before it.
    void Rewrite();
    // Forgets the images of records that a flush of the table (by any cursor) has written.
    void ForgetWritten();
    // One insert with the import's options, checked as the cursor's InsertRecord checks it.
    void InsertOne(uint8_t* image);

    TRecordChange& change_;
    TCursorCore& cursor_;
    bool allowed_ = false;
    bool active_ = false;
    bool used_ = false;
    bool locked_ = false;
    bool dropped_ = false;
    bool broken_ = false;
    uint64_t flushCount_ = 0;
    // The images of the batch's records as given, one after the other, to write them again after a
    // failure.
    std::vector<uint8_t> images_;
};

}  // namespace korvel
