// Insert, modify, cancel and delete: the only operations that change a
// table's records, and the flush that ends each of them.
//
// A change is all or nothing. Everything that can refuse it without a file
// error (the read-only check, the record-changed check, constraints, unique
// keys, values that cannot be written yet) is checked before the first
// buffer is touched. From the first touched buffer on, the change scope is
// armed: should anything fail before the change is flushed (a full index
// page chain, a damaged page, a lock, a duplicate the skipped check let
// through), the table's unwritten buffers are dropped and its headers read
// again while the write lock is still held, so the files keep exactly what
// they held before and no later flush writes half a change. For that the
// cache must hold no other unwritten change when a change starts: a shared
// cursor flushes every change before it lets go of the lock, and an
// exclusive cursor, which only marks files changed, writes what earlier
// changes left in the cache before it starts the next one. Inserts into a
// batch (bulk_insert.h) are the exception: the batch holds the lock and
// writes them together, and a failure drops the batch, which writes its
// records again one by one.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "engine/cursor/btree/index_bulk_load.h"
#include "engine/cursor/btree/index_tree.h"
#include "engine/cursor/changes/blob_buffer.h"
#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/changes/blob_values.h"
#include "engine/cursor/changes/bulk_insert.h"
#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/changes/record_change.h"
#include "engine/cursor/changes/text_index_upkeep.h"
#include "engine/cursor/core/call_options.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// One change from its write lock to its end: takes the table write lock
// (not inside a transaction), gives it back on every path, and drops what a
// failed change left in the cache once it is armed. An insert into a batch
// takes no lock of its own (the batch holds it), and a failure drops the
// batch, which writes its records again.
class TChangeScope {
public:
    TChangeScope(TCursorCore& cursor, TNavigation& navigation, TChangeDetection& changeDetection,
                 TBulkInsert* bulk = nullptr)
        : cursor_(cursor),
          navigation_(navigation),
          changeDetection_(changeDetection),
          activeIndex_(cursor.ActiveIndex()),
          bulk_(bulk) {
        if (bulk_ != nullptr) return;
        if (!changeDetection_.IsInTransaction()) {
            changeDetection_.WriteLockTable();
            locked_ = true;
        }
        // Earlier changes of an exclusive cursor are only marked: written
        // now, so that a failure of this change can drop the cache whole. A
        // temporary table (a canned SQL result, filled row by row) is nobody
        // else's and is filled again after a failure: its rows stay in the
        // cache, and a failure drops them back to what was last written.
        if (cursor_.Options().Exclusive && !cursor_.Options().TemporaryTable &&
            !changeDetection_.IsInTransaction())
            cursor_.Table()->FlushBuffers();
    }
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;

    ~TChangeScope() {
        // Reached on the way out of a failure: nothing here may take that
        // error's place, so failures of the clean-up itself end here.
        if (armed_) {
            try {
                if (bulk_ != nullptr) {
                    bulk_->Drop();
                } else {
                    cursor_.Table()->DropFailedChange();
                    changeDetection_.SaveChangeCounters();
                }
            } catch (const std::exception&) {
            }
        }
        try {
            cursor_.SelectIndexNumber(activeIndex_);
        } catch (const std::exception&) {
        }
        if (armed_) {
            try {
                navigation_.RecomputeRangeAndFilters();
                navigation_.Reposition();
            } catch (const std::exception&) {
            }
        }
        if (recordLock_ != 0) {
            try {
                changeDetection_.UnlockRecord(recordLock_);
            } catch (const std::exception&) {
            }
        }
        if (locked_) {
            try {
                changeDetection_.WriteUnlockTable();
            } catch (const std::exception&) {
            }
        }
    }

    // Locks the record of the change (a change locks one); given back when the scope ends.
    void LockRecord(int32_t number) {
        changeDetection_.LockRecord(number);
        if (cursor_.TakesLocks()) recordLock_ = number;
    }
    // Locks the free slot an insert fills, unless the insert asks for unlocked slots (the rule is on
    // TInsertOptions::UnlockedSlots) and the lock would be held in this table object only.
    void LockInsertSlot(int32_t number, bool unlockedSlots) {
        if (unlockedSlots && cursor_.Table()->InsertsUnseen() &&
            number == cursor_.Table()->GetFreeRecordSlot()) {
            changeDetection_.CheckCountersChanged();
            return;
        }
        LockRecord(number);
    }
    // From here on the change touches buffers.
    void Arm() { armed_ = true; }
    // The change reached the files (or the marks of an exclusive cursor):
    // the active index comes back and, when asked, the cursor's range and
    // position follow the change.
    // The visible records follow the changed record (upkeep, with the
    // cursor's own index active again) rather than being rebuilt.
    template <typename TUpkeep>
    void Commit(bool reposition, const TUpkeep& upkeep) {
        armed_ = false;
        cursor_.SelectIndexNumber(activeIndex_);
        upkeep();
        // The record count follows the change also when the position stays.
        navigation_.ComputeRangeBounds();
        if (reposition) navigation_.Reposition();
    }

private:
    TCursorCore& cursor_;
    TNavigation& navigation_;
    TChangeDetection& changeDetection_;
    int32_t activeIndex_;
    TBulkInsert* bulk_;
    bool locked_ = false;
    bool armed_ = false;
    int32_t recordLock_ = 0;  // none
};

namespace {

// A BLOB field's slot: the i32 reference and the u32 stamp.
constexpr size_t kBlobSlotSize = 8;

// How many records ahead a run of inserts asks for the bytes of its images and keys.
constexpr size_t kRunAhead = 4;

// Asks for the cache lines of [bytes, bytes + size) before they are used.
void PrefetchBytes(const uint8_t* bytes, size_t size) {
    constexpr size_t kLineBytes = 64;
    for (size_t at = 0; at < size; at += kLineBytes) __builtin_prefetch(bytes + at);
}

// A record pinned for the change, unpinned on every path.
class TPinnedRecord {
public:
    TPinnedRecord(TCursorCore& cursor, TRecord* record) : cursor_(cursor), record_(record) {}
    ~TPinnedRecord() { cursor_.Slots().ReleaseRecord(record_); }
    TPinnedRecord(const TPinnedRecord&) = delete;
    TPinnedRecord& operator=(const TPinnedRecord&) = delete;
    TRecord& operator*() const { return *record_; }
    TRecord* operator->() const { return record_; }

private:
    TCursorCore& cursor_;
    TRecord* record_;
};

// The free record slot `number` (read from the file just before) taken for a new record and pinned
// while it is written. A slot that cannot be taken, or another one, means the free chain changed.
class TInsertSlot : public TPinnedRecord {
public:
    TInsertSlot(TCursorCore& cursor, int32_t number) : TPinnedRecord(cursor, Take(cursor)) {
        if ((*this)->BufferNumber() != static_cast<uint32_t>(number))
            cursor.RaiseEngineError(kErrRecordChanged);
    }

private:
    static TRecord* Take(TCursorCore& cursor) {
        TRecord* slot = nullptr;
        if (!cursor.Slots().AllocateRecord(slot)) cursor.RaiseEngineError(kErrRecordChanged);
        return slot;
    }
};

// Whether the key is the active index's key of the record, as BuildKey makes it: the check of a
// primary key an insert was given instead of building it.
[[maybe_unused]] bool IsBuiltKey(TCursorCore& cursor, const uint8_t* record, const uint8_t* key) {
    std::array<uint8_t, kMaxKeyLength> built;
    cursor.BuildKey(record, built.data());
    return std::memcmp(built.data(), key, cursor.ActiveIndexKeys().KeyLength) == 0;
}

}  // namespace

// ---- The change calls ----------------------------------------------------------------------

void TRecordChange::RunInsert(uint8_t* image, const TInsertOptions& options) {
    // The call's arguments go by one reference: the function object then holds two pointers, which it
    // keeps in place rather than on the heap (a statement inserts many rows).
    const struct {
        uint8_t* image;
        const TInsertOptions& options;
    } args{image, options};
    Run(TTriggerErrorKind::kInsert, image, -1, [this, &args] { Insert(args.image, args.options); });
}

void TRecordChange::RunModify(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition) {
    Run(TTriggerErrorKind::kUpdate, image, TCursorCore::GetRecordBufferLink(cursor_.LockedRecord()),
        [&] { Modify(image, unlock, skipUniqueCheck, reposition); });
}

void TRecordChange::RunDelete(const uint8_t* image, bool reposition) {
    Run(TTriggerErrorKind::kDelete, const_cast<uint8_t*>(image), cursor_.Position().PhysicalRecord,
        [&] { Delete(image, reposition); });
}

TTextIndexUpkeep TRecordChange::TextIndexUpkeep() const {
    return TTextIndexUpkeep(cursor_, tree_, blobs_, textParams_);
}

// ---- Hooks -----------------------------------------------------------------------------

void TRecordChange::CallTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t number) {
    // Without a hook there is no event to make.
    if (cursor_.Options().SkipTriggers || !cursor_.Directory().Engine().HasRecordHooks()) return;
    TRecordEvent event{
        &cursor_.Directory().Session(), oldRecord, newRecord, number, handle_, &cursor_.Directory()};
    cursor_.Directory().Engine().DoTrigger(kind, event);
}

template <typename TChange>
void TRecordChange::Run(TTriggerErrorKind kind, uint8_t* image, int32_t number, const TChange& change) {
    if (cursor_.Options().SkipTriggers) {
        change();
        return;
    }
    const TRecordEvent event{
        &cursor_.Directory().Session(), image, nullptr, number, handle_, &cursor_.Directory()};
    const TDataEngine& engine = cursor_.Directory().Engine();
    if (!engine.HasRecordHooks()) {
        // Nothing to ask about a failure: the first attempt runs directly, without the function object
        // the protocol takes. Should a hook have been set while it ran (only code the change calls
        // out to could set one), it is asked as the protocol asks it, and a retry goes on there.
        try {
            change();
            return;
        } catch (const platform::EAbort&) {
            throw;
        } catch (const std::exception& error) {
            if (!engine.HasRecordHooks()) throw;
            TTriggerErrorAction action = TTriggerErrorAction::kFail;
            engine.DoTriggerError(kind, event, action, error);
            if (action == TTriggerErrorAction::kAbort) throw platform::EAbort();
            if (action != TTriggerErrorAction::kRetry) throw;
        }
    }
    engine.RunWithTriggerErrorHook(kind, event, change);
}

// ---- Checks before anything is touched ----------------------------------------------------

void TRecordChange::CheckChangeIsWritable(const uint8_t* image, const uint8_t* stored) const {
    if (cursor_.Table()->GetBlobFieldCount() == 0) return;
    // A BLOB field may hold the record's own stored value or a BLOB open in
    // this cursor. A stored chain named by any other record image, or an
    // open BLOB read from another record, would end up shared by two
    // records: refused.
    const int32_t number = stored != nullptr ? TCursorCore::GetRecordBufferLink(image) : 0;
    const int32_t count = cursor_.GetFieldCount();
    for (int32_t field = 1; field <= count; ++field) {
        const TFieldDescriptorBlock& def = cursor_.Fields().GetTableFieldDef(field);
        if (def.Type() != kFieldTypeBlob) continue;
        const uint8_t* now = image + def.Offset();
        const uint8_t* was = stored != nullptr ? stored + def.Offset() : nullptr;
        const int32_t reference = GetI32(now + 1);
        if (reference >= 0) {
            const bool same = was != nullptr ? std::memcmp(now, was, kBlobSlotSize + 1) == 0 : reference == 0;
            if (!same) cursor_.RaiseFieldError(kErrInvalidBlobField, def.Name());
            continue;
        }
        const TBlobBuffer* blob = blobs_.FindOpenBlob(reference);
        if (blob == nullptr) cursor_.RaiseFieldError(kErrInvalidBlobField, def.Name());
        if (was == nullptr) {
            if (blob->FirstBlock != 0) cursor_.RaiseFieldError(kErrInvalidBlobField, def.Name());
            continue;
        }
        // The value the BLOB was opened from must still be the stored one:
        // the record hash leaves BLOBs out, so this is where another
        // writer's new value shows.
        if (blob->FirstBlock != GetI32(was + 1) || blob->Stamp != GetI32(was + 5)) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }
        if (blob->Modified() && blob->OpenMode != 3 && blob->RecordNumber != number) {
            cursor_.RaiseEngineError(kErrBlobBuffersCorrupt);
        }
    }
}

void TRecordChange::CheckUniqueKeys(const uint8_t* image, const uint8_t* old) {
    // On the stack: a statement runs this once a row.
    std::array<uint8_t, kMaxKeyLength> key{};
    std::array<uint8_t, kMaxKeyLength> oldKey{};
    for (int32_t index = 0; index <= navigation_.GetIndexCount(); ++index) {
        if (!tree_.IsIndexUnique(index)) continue;
        cursor_.SelectIndexNumber(index);
        cursor_.BuildKey(image, key.data());
        if (old != nullptr) {
            cursor_.BuildKey(old, oldKey.data());
            if (cursor_.CompareKeys(key.data(), oldKey.data(), cursor_.ActiveIndexKeys().KeyLength) == 0)
                continue;
        }
        if (tree_.KeyExists(key.data())) tree_.RaiseDuplicateKey();
    }
}

// ---- Insert ----------------------------------------------------------------------------------

void TRecordChange::Insert(uint8_t* image, const TInsertOptions& options) {
    // A given key holds while the image is inserted as it is: a trigger could change it first.
    const uint8_t* givenKey = cursor_.Options().SkipTriggers ? options.PrimaryKey : nullptr;
    TIndexBulkLoad* const load = options.PrimaryKeyLoad;
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
    CallTrigger(TTriggerKind::kBeforeInsert, cursor_.LockedRecord(), image, -1);
    int32_t number = 0;
    {
        TChangeScope scope(cursor_, navigation_, changeDetection_, cursor_.ChangeState().BulkInsert);
        number = cursor_.Slots().GetFreeRecordSlot();
        TCursorCore::SetRecordBufferLink(cursor_.LockedRecord(), number);
        scope.LockInsertSlot(number, options.UnlockedSlots);

        uint8_t* fresh = cursor_.NewRecord();
        std::memcpy(fresh, image, cursor_.GetRecordBufferLength());
        if (!options.KeepNumberBytes) TCursorCore::SetRecordBufferLink(fresh, 0);
        if (cursor_.HasAutoInc() && !options.KeepAutoInc) AssignAutoInc(cursor_, fresh, false);
        if (cursor_.HasConstraints()) CheckFieldConstraints(cursor_, fresh);
        AssignRecordID(cursor_, fresh, false);
        if (!options.KeepHash) TCursorCore::SetRecordBufferHash(fresh, ComputeRecordHash(cursor_, fresh));
        CheckChangeIsWritable(fresh, nullptr);
        if (!options.SkipUniqueCheck) CheckUniqueKeys(fresh, nullptr);
        const TTextIndexUpkeep::TChange words = TextIndexUpkeep().Prepare(fresh, nullptr);

        scope.Arm();
        // The open BLOBs go back to what they held should the change fail. A table without BLOB fields
        // has none to save, stamp, write or refer to.
        const bool blobFields = cursor_.Table()->GetBlobFieldCount() != 0;
        const std::vector<TBlobState> blobStates =
            blobFields ? blobs_.SaveBlobStates(fresh, true) : std::vector<TBlobState>();
        platform::TOnExit restoreBlobs([&blobStates] { RestoreBlobStates(blobStates); });
        bool blobWritten = false;
        if (blobFields) {
            blobs_.StampModifiedBlobs(fresh, true);
            blobWritten = blobs_.WriteModifiedBlobs(fresh, true);
            blobs_.RestoreBlobReferences(fresh, true);
        }
        {
            TInsertSlot record(cursor_, number);
            // Every stored byte comes from the new image.
            const size_t stored = record->DataSize();
            std::memcpy(record->Data(), fresh, stored);
            if (cursor_.Options().LinkedCopy) record->Data()[kRecordStatusOffset] = 3;
            record->SetModified(true);
            cursor_.Slots().IncRecordCount();
            if (cursor_.HasAutoInc()) AssignAutoInc(cursor_, record->Data(), true);
            AssignRecordID(cursor_, record->Data(), true);

            // Not cleared: BuildKey writes each key over its whole length, and clearing room for the
            // longest key possible (4 KB) on every inserted row cost two thirds as much as building its keys.
            std::array<uint8_t, kMaxKeyLength> key;
            for (int32_t index = 0; index <= navigation_.GetIndexCount(); ++index) {
                cursor_.SelectIndexNumber(index);
                if (index == 0 && givenKey != nullptr) {
                    std::memcpy(key.data(), givenKey, cursor_.ActiveIndexKeys().KeyLength);
                    cursor_.SetKeyRecordID(record->Data(), key.data());
                    assert(IsBuiltKey(cursor_, record->Data(), key.data()));
                } else {
                    cursor_.BuildKey(record->Data(), key.data());
                }
                if (index == 0 && load != nullptr) {
                    load->Add(key.data(), number);
                    // Every record since the load began on the empty index gave it its key.
                    assert(load->Count() == cursor_.Table()->GetRecordCount());
                    continue;
                }
                // A unique index never takes a second equal key, even when the
                // caller skipped the check before the change.
                if (options.SkipUniqueCheck && cursor_.ActiveIndexKeys().Unique) {
                    tree_.InsertUniqueKey(key.data(), number);
                } else {
                    tree_.InsertKey(key.data(), number);
                }
            }
            TextIndexUpkeep().Apply(words, number, false);

            std::memcpy(cursor_.CurrentRecord(), record->Data(), stored);
            TCursorCore::SetRecordBufferLink(cursor_.CurrentRecord(), number);
            if (cursor_.HasCalculatedFields()) cursor_.ComputeCalculatedFields(cursor_.CurrentRecord());
            navigation_.StandOnRecord(number, false);
            TCursorCore::SetRecordBufferLink(image, number);
        }
        // Written with nothing pinned: a pinned changed buffer cannot be flushed. In a batch the
        // files are only marked changed; the batch writes them.
        if (cursor_.ChangeState().BulkInsert != nullptr) {
            cursor_.Table()->MarkFilesChanged(true, true, blobWritten);
            changeDetection_.SaveChangeCounters();
        } else {
            FlushTable({.DataChanged = true, .IndexChanged = true, .BlobChanged = blobWritten});
        }
        scope.Commit(options.Reposition, [&] {
            filters_.Upkeep().UpdateFiltersForRecord(number, cursor_.CurrentRecord(), nullptr);
        });
        restoreBlobs.Dismiss();
        for (const TBlobState& state : blobStates) state.Blob->RecordNumber = number;
        blobs_.FreeAllBlobs(false);
    }
    CallTrigger(TTriggerKind::kAfterInsert, cursor_.LockedRecord(), cursor_.CurrentRecord(), number);
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
}

// ---- A run of inserts --------------------------------------------------------------------------

bool TRecordChange::RunInsertable() const {
    // A temporary table held exclusively is nobody else's: no lock, no other cursor and no trigger
    // sees a record of the run before the last, and nothing of a record but its slot, its bytes, its
    // primary key and the header's counters depends on the records before it. A record lock, a flush
    // before the change, the text index, BLOBs, constraints, calculated fields and the upkeep of
    // filters and a range would each want the records one at a time.
    const TCursorOptions& options = cursor_.Options();
    return options.Exclusive && options.TemporaryTable && options.SkipTriggers && !options.LinkedCopy &&
           !options.KeepRecordID && !cursor_.TakesLocks() && !changeDetection_.IsInTransaction() &&
           cursor_.ChangeState().BulkInsert == nullptr && cursor_.ActiveIndex() == 0 &&
           navigation_.GetIndexCount() == 0 &&
           cursor_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber).KeyFieldCount() == 0 &&
           cursor_.Table()->GetBlobFieldCount() == 0 && blobs_.OpenBlobCount() == 0 &&
           !cursor_.HasConstraints() && !cursor_.HasCalculatedFields() && cursor_.GetFilterCount() == 0 &&
           !cursor_.RangeActive();
}

void TRecordChange::InsertRun(uint8_t* const* images, uint8_t* const* keys, size_t count,
                              TIndexBulkLoad* primaryKeyLoad) {
    // The steps of Insert for each record, in its order, with what it leaves in the cursor (the
    // current, new and locked record buffers, the position, the saved counters, the range) set once
    // from the last record. The records take their slots first, then their keys go to the index
    // together: the two files do not meet, so each file's changes come in the order of the inserts
    // one by one. A failure drops the table's unwritten buffers and staged appends, and reads the
    // header back: records of the run already written lie past the count it gives, where the next
    // append writes over them.
    TChangeScope scope(cursor_, navigation_, changeDetection_);
    scope.Arm();
    std::vector<int32_t> numbers(count);
    // New slots at the end of the file go past the cache (nobody reads them before the run ends):
    // each record is made where it is written from, and the records are written a run of 128 KB at
    // a time, instead of each taking a cache buffer and pushing out the one the cache wrote least
    // recently. Slots of the free chain are taken through the cache.
    const bool pastCache = cursor_.Slots().NewRecordsPastCache();
    const size_t keyLength = cursor_.GetKeyLength();
    const auto place = [&](size_t i, uint8_t* data, int32_t number, size_t stored) {
        uint8_t* const image = images[i];
        // The image with the link cleared and the next RecordID, as the insert's new record holds it.
        std::memcpy(data, image, stored);
        TCursorCore::SetRecordBufferLink(data, 0);
        AssignRecordID(cursor_, data, false);
        cursor_.Slots().IncRecordCount();
        if (cursor_.HasAutoInc()) AssignAutoInc(cursor_, data, true);
        AssignRecordID(cursor_, data, true);

        cursor_.SetKeyRecordID(data, keys[i]);
        assert(IsBuiltKey(cursor_, data, keys[i]));
        numbers[i] = number;
        TCursorCore::SetRecordBufferLink(image, number);
        // Each insert moves the files' change counters.
        cursor_.Table()->MarkFilesChanged(true, true, false);
        if (i + 1 == count) {
            std::memcpy(cursor_.NewRecord(), image, cursor_.GetRecordBufferLength());
            TCursorCore::SetRecordBufferLink(cursor_.NewRecord(), 0);
            TCursorCore::SetRecordBufferID(cursor_.NewRecord(), TCursorCore::GetRecordBufferID(data));
            std::memcpy(cursor_.CurrentRecord(), data, stored);
            TCursorCore::SetRecordBufferLink(cursor_.CurrentRecord(), number);
            navigation_.StandOnRecord(number, false);
        }
    };
    const size_t recordLength = cursor_.Table()->GetRecordLength();
    for (size_t i = 0; i < count; ++i) {
        // The images and keys of a run lie in the order of the keys, spread over the memory of the
        // batch that made them: those a few records ahead are asked for now, so that their waits
        // overlap instead of coming one after the other.
        if (i + kRunAhead < count) {
            PrefetchBytes(images[i + kRunAhead], recordLength);
            PrefetchBytes(keys[i + kRunAhead], keyLength);
        }
        if (pastCache) {
            int32_t number = 0;
            uint8_t* const data = cursor_.Slots().StageNewRecord(number);
            place(i, data, number, recordLength);
        } else {
            const int32_t number = cursor_.Slots().GetFreeRecordSlot();
            TInsertSlot record(cursor_, number);
            record->SetModified(true);
            place(i, record->Data(), number, record->DataSize());
        }
    }
    if (pastCache) cursor_.Slots().WriteNewRecords();
    if (primaryKeyLoad != nullptr) {
        primaryKeyLoad->Add(keys, numbers.data(), count);
        assert(primaryKeyLoad->Count() == cursor_.Table()->GetRecordCount());
    } else {
        // A unique index never takes a second equal key, even when the caller skipped the check.
        const bool unique = cursor_.ActiveIndexKeys().Unique;
        for (size_t i = 0; i < count; ++i) {
            if (unique) {
                tree_.InsertUniqueKey(keys[i], numbers[i]);
            } else {
                tree_.InsertKey(keys[i], numbers[i]);
            }
        }
    }
    changeDetection_.SaveChangeCounters();
    scope.Commit(false, [] {});
    blobs_.FreeAllBlobs(false);
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
}

// ---- A batch of inserts in a transaction -------------------------------------------------------

bool TRecordChange::BatchInsertable() const {
    // Inside a transaction whose byte (or the write lock) this process holds, nobody else writes the
    // table and the new slots need no lock of their own (InsertsUnseen); without a hook nothing of the
    // application runs between two records. What is left of an insert per record is its slot, its
    // bytes, its constraints, its keys and the header's counters; the text index, BLOBs, autoinc
    // values, calculated fields and the upkeep of filters and a range would each want the records one
    // at a time.
    const TCursorOptions& options = cursor_.Options();
    const bool hooks = !options.SkipTriggers && cursor_.Directory().Engine().HasRecordHooks();
    return !hooks && !options.LinkedCopy && !options.KeepRecordID && changeDetection_.IsInTransaction() &&
           cursor_.Table()->InsertsUnseen() && cursor_.ChangeState().BulkInsert == nullptr &&
           !cursor_.HasAutoInc() &&
           cursor_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber).KeyFieldCount() == 0 &&
           cursor_.Table()->GetBlobFieldCount() == 0 && blobs_.OpenBlobCount() == 0 &&
           !cursor_.HasCalculatedFields() && cursor_.GetFilterCount() == 0 && !cursor_.RangeActive();
}

void TRecordChange::InsertBatch(uint8_t* const* images, size_t count) {
    // The steps of Insert for each record, in its order, with what it leaves in the cursor (the
    // current, new and locked record buffers, the position, the saved counters, the range) set once
    // from the last record. Each record is checked, stored and keyed before the next one, so that the
    // first record that fails fails as it would alone. A failure drops the table's unwritten buffers
    // and staged appends, and reads the header back; the transaction's rollback puts back what was
    // written since its last commit.
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
    TChangeScope scope(cursor_, navigation_, changeDetection_);
    // The slots are the free chain's head or the next new one, under InsertsUnseen: held in no lock.
    // Another process's change since the cursor last looked is found before the first record, as the
    // first insert would find it; the batch's own inserts are no change for it to find.
    changeDetection_.CheckCountersChanged();
    scope.Arm();
    // Nothing but the batch changes or reads the indexes until it ends: keys arriving in ascending
    // order go in along each index's pinned right edge.
    TIndexTree::TInsertRun run(tree_);
    // New slots at the end of a journaled file go past the cache: each record is made where it is
    // written from, and the commit's flush writes them a run of 128 KB at a time, instead of each
    // taking a cache buffer and pushing out the one the cache wrote least recently. Nothing reaches
    // the file before the commit (a full stage, or one a read meets, moves into the cache); the
    // journal notes the file's size before the flush writes them, so the next user after a writer
    // that died cuts them away. A table without a journal keeps its new records in the cache.
    const bool pastCache = cursor_.Table()->Journaled() && cursor_.Slots().NewRecordsPastCache();
    const size_t bufferLength = cursor_.GetRecordBufferLength();
    const size_t recordLength = cursor_.Table()->GetRecordLength();
    const int32_t indexCount = navigation_.GetIndexCount();
    uint8_t* const fresh = cursor_.NewRecord();
    // Not cleared: BuildKey writes each key over its whole length.
    std::array<uint8_t, kMaxKeyLength> key;
    int32_t number = 0;
    const auto place = [&](uint8_t* data, size_t stored) {
        std::memcpy(data, fresh, stored);
        cursor_.Slots().IncRecordCount();
        AssignRecordID(cursor_, data, true);
        for (int32_t index = 0; index <= indexCount; ++index) {
            cursor_.SelectIndexNumber(index);
            cursor_.BuildKey(data, key.data());
            // A unique index never takes a second equal key.
            if (cursor_.ActiveIndexKeys().Unique) {
                tree_.InsertUniqueKey(key.data(), number);
            } else {
                tree_.InsertKey(key.data(), number);
            }
        }
    };
    // Each insert moves the files' change counters, as its flush inside the transaction does. The first
    // marks the files changed; the moves of the others are added at once, before the last record stands
    // or as a failure part-way leaves (nothing reads the counters in between): the counters end where
    // one move per insert takes them.
    uint32_t unmarked = 0;
    const auto markInserts = [&] {
        cursor_.Table()->MarkFilesChanged(true, true, false, unmarked);
        unmarked = 0;
    };
    platform::TOnExit markOnFailure(markInserts);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* const image = images[i];
        std::memcpy(fresh, image, bufferLength);
        TCursorCore::SetRecordBufferLink(fresh, 0);
        if (cursor_.HasConstraints()) CheckFieldConstraints(cursor_, fresh);
        AssignRecordID(cursor_, fresh, false);
        if (pastCache) {
            uint8_t* const data = cursor_.Slots().StageNewRecord(number);
            place(data, recordLength);
        } else {
            number = cursor_.Slots().GetFreeRecordSlot();
            TInsertSlot record(cursor_, number);
            record->SetModified(true);
            place(record->Data(), record->DataSize());
        }
        TCursorCore::SetRecordBufferLink(image, number);
        if (i == 0) {
            cursor_.Table()->MarkFilesChanged(true, true, false);
        } else {
            ++unmarked;
        }
    }
    markInserts();
    // The last record stands as the current one, read back from the new record as it was stored.
    std::memcpy(cursor_.CurrentRecord(), fresh, bufferLength);
    TCursorCore::SetRecordBufferLink(cursor_.CurrentRecord(), number);
    run.End();
    navigation_.StandOnRecord(number, false);
    changeDetection_.SaveChangeCounters();
    scope.Commit(false, [] {});
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
}

// ---- Modify ----------------------------------------------------------------------------------

void TRecordChange::Modify(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition) {
    // The record of the edit: the edit copy holds its number.
    const int32_t number = TCursorCore::GetRecordBufferLink(cursor_.LockedRecord());
    if (number < 1) cursor_.RaiseEngineError(kErrNoCurrentRecord);
    CallTrigger(TTriggerKind::kBeforeUpdate, cursor_.LockedRecord(), image, number);
    bool indexChanged = false;
    bool recordChanged = true;
    {
        TChangeScope scope(cursor_, navigation_, changeDetection_);
        // Unless the edit holds the record locked (and so nobody could change
        // it), the stored record must still be the one the edit began from.
        const bool heldByEdit = cursor_.ChangeState().EditLockedRecord == number;
        if (!heldByEdit && cursor_.TakesLocks()) scope.LockRecord(number);

        const std::vector<uint8_t> old = cursor_.Slots().ReadStoredImage(number);
        if (!heldByEdit && !cursor_.Options().Exclusive &&
            (TCursorCore::GetRecordBufferStatus(old.data()) == kRecordDeleted ||
             TCursorCore::GetRecordBufferHash(old.data()) !=
                 TCursorCore::GetRecordBufferHash(cursor_.LockedRecord()))) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }

        uint8_t* fresh = cursor_.NewRecord();
        std::memcpy(fresh, image, cursor_.GetRecordBufferLength());
        TCursorCore::SetRecordBufferLink(fresh, number);
        if (cursor_.HasConstraints()) CheckFieldConstraints(cursor_, fresh);
        if (!cursor_.Options().KeepRecordID)
            TCursorCore::SetRecordBufferID(fresh, TCursorCore::GetRecordBufferID(old.data()));
        if (!cursor_.Options().LinkedCopy)
            TCursorCore::SetRecordBufferHash(fresh, ComputeRecordHash(cursor_, fresh));
        CheckChangeIsWritable(fresh, old.data());
        if (!skipUniqueCheck) CheckUniqueKeys(fresh, old.data());
        const TTextIndexUpkeep::TChange words = TextIndexUpkeep().Prepare(fresh, old.data());

        scope.Arm();
        const std::vector<TBlobState> blobStates = blobs_.SaveBlobStates(fresh, true);
        platform::TOnExit restoreBlobs([&blobStates] { RestoreBlobStates(blobStates); });
        blobs_.StampModifiedBlobs(fresh, true);
        const bool blobWritten = blobs_.WriteModifiedBlobs(fresh, true);
        blobs_.RestoreBlobReferences(fresh, true);
        {
            TRecord* read = nullptr;
            if (!cursor_.Slots().ReadRecord(number, false, false, read, 0))
                cursor_.RaiseEngineError(kErrRecordChanged);
            TPinnedRecord record(cursor_, read);
            const size_t stored = record->DataSize();
            std::memcpy(record->Data(), fresh, stored);
            if (cursor_.Options().LinkedCopy) {
                record->Data()[kRecordStatusOffset] = 3;
            } else {
                record->Data()[kRecordStatusOffset] = 0;
                TCursorCore::SetRecordBufferLink(record->Data(), 0);
            }
            // A record given the bytes the file holds for it (an UPDATE that sets the values a row
            // has) is no change: nothing is marked, so nothing is written and no other process is told
            // of a change. Its keys are the stored ones then; a BLOB written for it moved its reference.
            recordChanged = blobWritten || !cursor_.Table()->DataFile().MatchesFile(*record);
            if (recordChanged) record->SetModified(true);
            AssignRecordID(cursor_, record->Data(), true);
            if (cursor_.HasAutoInc()) {
                // A value written past the autoinc counter moves the counter on,
                // as on insert, so that later inserts are not given it again. The
                // session's last autoinc value is an insert's report and stays.
                const int32_t lastAutoInc = cursor_.Directory().Session().LastAutoIncValue();
                AssignAutoInc(cursor_, record->Data(), true);
                cursor_.Directory().Session().SetLastAutoIncValue(lastAutoInc);
            }

            // Every key is built from the record's ID and fields: a record that keeps the bytes it had
            // there (an UPDATE that sets the values a row has) keeps every key, and no index is visited.
            // The status and the link the cache keeps before them are no part of a key.
            const size_t compared = std::min(stored, old.size());
            const bool sameBytes = compared > kRecordIdOffset &&
                                   std::memcmp(record->Data() + kRecordIdOffset, old.data() + kRecordIdOffset,
                                               compared - kRecordIdOffset) == 0;
            std::array<uint8_t, kMaxKeyLength> newKey{};
            std::array<uint8_t, kMaxKeyLength> oldKey{};
            for (int32_t index = 0; !sameBytes && index <= navigation_.GetIndexCount(); ++index) {
                cursor_.SelectIndexNumber(index);
                cursor_.BuildKey(record->Data(), newKey.data());
                cursor_.BuildKey(old.data(), oldKey.data());
                if (cursor_.CompareKeys(newKey.data(), oldKey.data(), cursor_.ActiveIndexKeys().KeyLength) ==
                    0)
                    continue;
                if (skipUniqueCheck && cursor_.ActiveIndexKeys().Unique && tree_.KeyExists(newKey.data()))
                    tree_.RaiseDuplicateKey();
                tree_.UpdateKey(oldKey.data(), newKey.data(), number);
                indexChanged = true;
            }
            if (TextIndexUpkeep().Apply(words, number, false)) indexChanged = true;

            std::memcpy(cursor_.CurrentRecord(), record->Data(), stored);
            TCursorCore::SetRecordBufferLink(cursor_.CurrentRecord(), number);
            if (cursor_.HasCalculatedFields()) cursor_.ComputeCalculatedFields(cursor_.CurrentRecord());
            std::memcpy(cursor_.NewRecord(), cursor_.CurrentRecord(), cursor_.GetRecordBufferLength());
            navigation_.StandOnRecord(number, false);
        }
        FlushTable({.DataChanged = recordChanged, .IndexChanged = indexChanged, .BlobChanged = blobWritten});
        scope.Commit(reposition, [&] {
            filters_.Upkeep().UpdateFiltersForRecord(number, cursor_.CurrentRecord(), old.data());
        });
        restoreBlobs.Dismiss();
        blobs_.FreeAllBlobs(false);
        if (unlock && heldByEdit) {
            cursor_.ChangeState().EditLockedRecord = 0;
            changeDetection_.UnlockRecord(number);
        }
    }
    CallTrigger(TTriggerKind::kAfterUpdate, cursor_.LockedRecord(), cursor_.CurrentRecord(), number);
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
}

// ---- Delete ----------------------------------------------------------------------------------

void TRecordChange::Delete(const uint8_t* image, bool reposition) {
    const int32_t number = TCursorCore::GetRecordBufferLink(cursor_.LockedRecord());
    if (number < 1 || cursor_.Position().PhysicalRecord != number)
        cursor_.RaiseEngineError(kErrNoCurrentRecord);
    CallTrigger(TTriggerKind::kBeforeDelete, cursor_.LockedRecord(), cursor_.CurrentRecord(), number);
    {
        TChangeScope scope(cursor_, navigation_, changeDetection_);
        const bool heldByEdit = cursor_.ChangeState().EditLockedRecord == number;
        if (!heldByEdit && cursor_.TakesLocks()) scope.LockRecord(number);

        const std::vector<uint8_t> old = cursor_.Slots().ReadStoredImage(number);
        if (!cursor_.Options().Exclusive &&
            (TCursorCore::GetRecordBufferStatus(old.data()) == kRecordDeleted ||
             TCursorCore::GetRecordBufferHash(old.data()) != TCursorCore::GetRecordBufferHash(image))) {
            cursor_.RaiseEngineError(kErrRecordChanged);
        }
        // The words of the record's memos are read before their chains go.
        const TTextIndexUpkeep::TChange words = TextIndexUpkeep().Prepare(nullptr, old.data());
        scope.Arm();
        // The record's BLOB chains go back to the free chain with it.
        std::vector<uint8_t> emptied = old;
        const bool blobFreed = TruncateRecordBlobs(cursor_, emptied.data());
        {
            TRecord* read = nullptr;
            if (!cursor_.Slots().ReadRecord(number, false, false, read, 0))
                cursor_.RaiseEngineError(kErrRecordChanged);
            TPinnedRecord record(cursor_, read);
            std::array<uint8_t, kMaxKeyLength> key{};
            for (int32_t index = 0; index <= navigation_.GetIndexCount(); ++index) {
                cursor_.SelectIndexNumber(index);
                cursor_.BuildKey(old.data(), key.data());
                tree_.RemoveKey(key.data());
            }
            TextIndexUpkeep().Apply(words, number, true);
            cursor_.Slots().DecRecordCount();
            // The freed slot keeps no block reference: its BLOB fields hold
            // the stamp the freed chains carry, by which a repair can take
            // them back.
            if (blobFreed) {
                std::memcpy(record->Data(), emptied.data(), record->DataSize());
                record->SetModified(true);
            }
            cursor_.Slots().FreeRecord(*record);
            std::memcpy(cursor_.CurrentRecord(), record->Data(), record->DataSize());
        }
        FlushTable({.DataChanged = true, .IndexChanged = true, .BlobChanged = blobFreed});
        scope.Commit(reposition,
                     [&] { filters_.Upkeep().UpdateFiltersForDeletedRecord(number, old.data()); });
        if (heldByEdit) {
            cursor_.ChangeState().EditLockedRecord = 0;
            changeDetection_.UnlockRecord(number);
        }
    }
    cursor_.ClearRecordBuffer(cursor_.NewRecord());
    TCursorCore::SetRecordBufferLink(cursor_.NewRecord(), number);
    CallTrigger(TTriggerKind::kAfterDelete, cursor_.LockedRecord(), cursor_.NewRecord(), number);
    cursor_.ClearRecordBuffer(cursor_.LockedRecord());
}

// ---- Flush -------------------------------------------------------------------------------------

void TRecordChange::FlushTable(const TFlushOptions& options) {
    if (!cursor_.Options().Exclusive || options.Force) {
        cursor_.Table()->FlushBuffers({.Trim = options.Trim,
                                       .ForceRecordHeader = options.DataChanged,
                                       .ForceIndexHeader = options.IndexChanged,
                                       .ForceBlobHeader = options.BlobChanged});
    } else {
        cursor_.Table()->MarkFilesChanged(options.DataChanged, options.IndexChanged, options.BlobChanged);
    }
    changeDetection_.SaveChangeCounters();
}

}  // namespace korvel
