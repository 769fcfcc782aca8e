// TChangeDetection: the cursor's side of the table and record locks that
// tell it about other writers, and the refresh they set off. The cursor
// holds one; callers reach it through the cursor's ChangeDetection().
//
// An exclusive cursor and one whose table files are read-only take no
// table or record lock and never refresh: nobody else can change their
// table. A refresh saves the change counters, recomputes range and filters
// and puts the cursor back on its record (or the nearest visible one).
//
// Strict detection holds the table read lock from the first step of an
// operation to its last, re-reading the headers when the lock is taken.
// Light detection compares the counters the cache holds; a page or record
// the cache must read from disk first takes the read lock through
// CheckTableChanged, and a change found then makes the read repeat.
#pragma once

#include <cstdint>

#include "engine/cursor/core/cursor_state.h"
#include "engine/storage/files/buffered_file.h"

namespace korvel {

class TCursorCore;
class TCursorFilters;
class TNavigation;

// The change detection is the client the table's caches ask before they
// read from disk (TCacheClient); the navigation it works with answers their
// read-ahead questions.
class TChangeDetection final : public TCacheClient {
public:
    // Works on the core's change bookkeeping (core/cursor_state.h); a refresh
    // recomputes and repositions through the navigation, and asks the filters
    // whether a callback filter must be tested again.
    TChangeDetection(TCursorCore& cursor, TChangeState& changes, TNavigation& navigation,
                     TCursorFilters& filters)
        : cursor_(cursor), changes_(changes), navigation_(navigation), filters_(filters) {}

    // Asked by the cache before it reads from disk: takes the table read
    // lock and answers whether another process changed the table (the cache
    // was then dropped). False for an exclusive or read-only-files cursor
    // and while the cursor holds the table write lock.
    bool CheckTableChanged() override;
    TRecordReadAhead* RecordReadAhead() override;
    TBlobReadAhead* BlobReadAhead() override;
    // The first step of every reading operation: with strict change
    // detection ReadLockTable, else CheckCountersChanged.
    void BeginOperation();
    // The last step of every reading operation, also when it fails: gives
    // the table read lock back (nothing when none is held), or keeps it for
    // the rest of the statement while the database's read hold is open.
    void EndOperation();
    // Snapshot of the three files' change counters.
    void SaveChangeCounters();
    // Whether a counter differs from the snapshot (never for a cursor that
    // takes no locks).
    bool CountersChanged() const;
    // Refreshes when the counters moved, unless change checks are skipped.
    void CheckCountersChanged();
    // Saves the counters, recomputes range and filters, repositions.
    void Refresh();
    // Takes the table read lock (10225) and refreshes when the lock found
    // another process's changes or the counters moved; held until
    // ReadUnlockTable / EndOperation.
    void ReadLockTable();
    void ReadUnlockTable();
    // Takes the table write lock (10227) and refreshes the same way.
    void WriteLockTable();
    void WriteUnlockTable();
    // Locks record n (0: the current record) with the session's retries
    // (10258) and refreshes when the wait found changes; unlocks (10242).
    void LockRecord(int32_t number);
    void UnlockRecord(int32_t number);
    // A refresh under the read lock, whatever the session's setting, with
    // the look at the table's file stamp of the start of a statement
    // (TDataTable::CheckFileStamp).
    void RefreshCursor();
    // A refresh after bulk changes made through this cursor.
    void ResyncCursor() { Refresh(); }
    // The same without the repositioning, for a caller that places the cursor itself right after
    // (a first record, a seek): the record looked for again would be left at once.
    void ResyncUnpositioned();
    // Whether the table is inside a transaction.
    bool IsInTransaction() const;

private:
    TCursorCore& cursor_;
    TChangeState& changes_;
    TNavigation& navigation_;
    TCursorFilters& filters_;
};

}  // namespace korvel
