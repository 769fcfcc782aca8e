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

#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/cursor/changes/blob_buffer.h"
#include "engine/cursor/changes/bulk_insert.h"
#include "engine/cursor/changes/text_index_upkeep.h"
#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// One change from its write lock to its end: takes the table write lock
// (not inside a transaction), gives it back on every path, and drops what a
// failed change left in the cache once it is armed. An insert into a batch
// takes no lock of its own (the batch holds it), and a failure drops the
// batch, which writes its records again.
class TChangeScope {
public:
    explicit TChangeScope(TDataCursor& cursor, TBulkInsert* bulk = nullptr)
        : cursor_(cursor), activeIndex_(cursor.ActiveIndex()), bulk_(bulk) {
        if (bulk_ != nullptr) return;
        if (!cursor_.IsInTransaction()) {
            cursor_.WriteLockTable();
            locked_ = true;
        }
        // Earlier changes of an exclusive cursor are only marked: written
        // now, so that a failure of this change can drop the cache whole. A
        // temporary table (a canned SQL result, filled row by row) is nobody
        // else's and is filled again after a failure: its rows stay in the
        // cache, and a failure drops them back to what was last written.
        if (cursor_.Options().Exclusive && !cursor_.Options().TemporaryTable && !cursor_.IsInTransaction())
            cursor_.Table()->FlushBuffers(false);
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
                    cursor_.SaveChangeCounters();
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
                cursor_.RecomputeRangeAndFilters();
                cursor_.Reposition();
            } catch (const std::exception&) {
            }
        }
        for (int32_t number : recordLocks_) {
            try {
                cursor_.UnlockRecord(number);
            } catch (const std::exception&) {
            }
        }
        if (locked_) {
            try {
                cursor_.WriteUnlockTable();
            } catch (const std::exception&) {
            }
        }
    }

    // Locks the record for the change; given back when the scope ends.
    void LockRecord(int32_t number) {
        cursor_.LockRecord(number);
        if (cursor_.TakesLocks()) recordLocks_.push_back(number);
    }
    // From here on the change touches buffers.
    void Arm() { armed_ = true; }
    // The change reached the files (or the marks of an exclusive cursor):
    // the active index comes back and, when asked, the cursor's range and
    // position follow the change.
    // The visible records follow the changed record (upkeep, with the
    // cursor's own index active again) rather than being rebuilt.
    void Commit(bool reposition, const std::function<void()>& upkeep) {
        armed_ = false;
        cursor_.SelectIndexNumber(activeIndex_);
        upkeep();
        // The record count follows the change also when the position stays.
        cursor_.ComputeRangeBounds();
        if (reposition) cursor_.Reposition();
    }

private:
    TDataCursor& cursor_;
    int32_t activeIndex_;
    TBulkInsert* bulk_;
    bool locked_ = false;
    bool armed_ = false;
    std::vector<int32_t> recordLocks_;
};

namespace {

// A BLOB field's slot: the i32 reference and the u32 stamp.
constexpr size_t kBlobSlotSize = 8;

// A record pinned for the change, unpinned on every path.
class TPinnedRecord {
public:
    TPinnedRecord(TDataCursor& cursor, TRecord* record) : cursor_(cursor), record_(record) {}
    ~TPinnedRecord() { cursor_.ReleaseRecord(record_); }
    TPinnedRecord(const TPinnedRecord&) = delete;
    TPinnedRecord& operator=(const TPinnedRecord&) = delete;
    TRecord& operator*() const { return *record_; }
    TRecord* operator->() const { return record_; }

private:
    TDataCursor& cursor_;
    TRecord* record_;
};

}  // namespace

// ---- Hooks -----------------------------------------------------------------------------

void TDataCursor::CallTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t number) {
    if (options_.SkipTriggers) return;
    TRecordEvent event{&GetSession(), oldRecord, newRecord, number, this, &directory_};
    Engine().DoTrigger(kind, event);
}

void TDataCursor::RunChange(TTriggerErrorKind kind, uint8_t* image, int32_t number,
                            const std::function<void()>& change) {
    if (options_.SkipTriggers) {
        change();
        return;
    }
    TRecordEvent event{&GetSession(), image, nullptr, number, this, &directory_};
    Engine().RunWithTriggerErrorHook(kind, event, change);
}

// ---- Checks before anything is touched ----------------------------------------------------

void TDataCursor::CheckChangeIsWritable(const uint8_t* image, const uint8_t* stored) const {
    if (GetBlobFieldCount() == 0) return;
    // A BLOB field may hold the record's own stored value or a BLOB open in
    // this cursor. A stored chain named by any other record image, or an
    // open BLOB read from another record, would end up shared by two
    // records: refused.
    const int32_t number = stored != nullptr ? GetRecordBufferLink(image) : 0;
    const int32_t count = GetFieldCount();
    for (int32_t field = 1; field <= count; ++field) {
        const TFieldDescriptorBlock& def = GetTableFieldDef(field);
        if (def.Type() != kFieldTypeBlob) continue;
        const uint8_t* now = image + def.Offset();
        const uint8_t* was = stored != nullptr ? stored + def.Offset() : nullptr;
        const int32_t reference = GetI32(now + 1);
        if (reference >= 0) {
            const bool same = was != nullptr ? std::memcmp(now, was, kBlobSlotSize + 1) == 0 : reference == 0;
            if (!same) RaiseFieldError(kErrInvalidBlobField, def.Name());
            continue;
        }
        const TBlobBuffer* blob = FindOpenBlob(reference);
        if (blob == nullptr) RaiseFieldError(kErrInvalidBlobField, def.Name());
        if (was == nullptr) {
            if (blob->FirstBlock != 0) RaiseFieldError(kErrInvalidBlobField, def.Name());
            continue;
        }
        // The value the BLOB was opened from must still be the stored one:
        // the record hash leaves BLOBs out, so this is where another
        // writer's new value shows.
        if (blob->FirstBlock != GetI32(was + 1) || blob->Stamp != GetI32(was + 5)) {
            RaiseEngineError(kErrRecordChanged);
        }
        if (blob->Modified() && blob->OpenMode != 3 && blob->RecordNumber != number) {
            RaiseEngineError(kErrBlobBuffersCorrupt);
        }
    }
}

void TDataCursor::CheckUniqueKeys(const uint8_t* image, const uint8_t* old) {
    // On the stack: a statement runs this once a row.
    std::array<uint8_t, kMaxKeyLength> key{};
    std::array<uint8_t, kMaxKeyLength> oldKey{};
    for (int32_t index = 0; index <= GetIndexCount(); ++index) {
        if (!tree_.IsIndexUnique(index)) continue;
        SelectIndexNumber(index);
        BuildKey(image, key.data());
        if (old != nullptr) {
            BuildKey(old, oldKey.data());
            if (CompareKeys(key.data(), oldKey.data(), index_.KeyLength) == 0) continue;
        }
        if (tree_.KeyExists(key.data())) tree_.RaiseDuplicateKey();
    }
}

// ---- Insert ----------------------------------------------------------------------------------

void TDataCursor::InsertRecord(uint8_t* image, bool reposition, bool keepNumberBytes, bool keepAutoInc,
                               bool skipUniqueCheck, bool computeHash) {
    CheckNotReadOnly();
    RunChange(TTriggerErrorKind::kInsert, image, -1, [&] {
        InsertOnce(image, reposition, keepNumberBytes, keepAutoInc, skipUniqueCheck, computeHash);
    });
}

void TDataCursor::InsertOnce(uint8_t* image, bool reposition, bool keepNumberBytes, bool keepAutoInc,
                             bool skipUniqueCheck, bool computeHash) {
    ClearRecordBuffer(buffers_.Locked.data());
    CallTrigger(TTriggerKind::kBeforeInsert, buffers_.Locked.data(), image, -1);
    int32_t number = 0;
    {
        TChangeScope scope(*this, changes_.BulkInsert);
        number = GetFreeRecordSlot();
        SetRecordBufferLink(buffers_.Locked.data(), number);
        scope.LockRecord(number);

        uint8_t* fresh = buffers_.New.data();
        std::memcpy(fresh, image, recordLength_);
        if (!keepNumberBytes) SetRecordBufferLink(fresh, 0);
        if (hasAutoInc_ && !keepAutoInc) AssignAutoInc(fresh, false);
        if (hasConstraints_) CheckFieldConstraints(fresh);
        AssignRecordID(fresh, false);
        if (computeHash) SetRecordBufferHash(fresh, ComputeRecordHash(fresh));
        CheckChangeIsWritable(fresh, nullptr);
        if (!skipUniqueCheck) CheckUniqueKeys(fresh, nullptr);
        const TTextIndexUpkeep::TChange words = TTextIndexUpkeep(*this).Prepare(fresh, nullptr);

        scope.Arm();
        // The open BLOBs go back to what they held should the change fail.
        const std::vector<TBlobState> blobStates = SaveBlobStates(fresh, true);
        platform::TOnExit restoreBlobs([&blobStates] { RestoreBlobStates(blobStates); });
        StampModifiedBlobs(fresh, true);
        const bool blobWritten = WriteModifiedBlobs(fresh, true);
        RestoreBlobReferences(fresh, true);
        {
            TRecord* slot = nullptr;
            if (!AllocateRecord(slot)) RaiseEngineError(kErrRecordChanged);
            TPinnedRecord record(*this, slot);
            if (record->BufferNumber() != static_cast<uint32_t>(number)) RaiseEngineError(kErrRecordChanged);
            const size_t stored = record->DataSize();
            std::memset(record->Data(), 0, stored);
            std::memcpy(record->Data(), fresh, stored);
            if (options_.LinkedCopy) record->Data()[kRecordStatusOffset] = 3;
            record->SetModified(true);
            IncRecordCount();
            if (hasAutoInc_) AssignAutoInc(record->Data(), true);
            AssignRecordID(record->Data(), true);

            std::array<uint8_t, kMaxKeyLength> key{};
            for (int32_t index = 0; index <= GetIndexCount(); ++index) {
                SelectIndexNumber(index);
                BuildKey(record->Data(), key.data());
                // A unique index never takes a second equal key, even when the
                // caller skipped the check before the change.
                if (skipUniqueCheck && index_.Unique) {
                    tree_.InsertUniqueKey(key.data(), number);
                } else {
                    tree_.InsertKey(key.data(), number);
                }
            }
            TTextIndexUpkeep(*this).Apply(words, number, false);

            std::memcpy(buffers_.Current.data(), record->Data(), stored);
            SetRecordBufferLink(buffers_.Current.data(), number);
            ComputeCalculatedFields(buffers_.Current.data());
            at_.PhysicalRecord = number;
            SetRecordBufferLink(image, number);
        }
        // Written with nothing pinned: a pinned changed buffer cannot be flushed. In a batch the
        // files are only marked changed; the batch writes them.
        if (changes_.BulkInsert != nullptr) {
            table_->MarkFilesChanged(true, true, blobWritten);
            SaveChangeCounters();
        } else {
            FlushTable(false, false, blobWritten, true, true);
        }
        scope.Commit(reposition, [&] { UpdateFiltersForRecord(number, buffers_.Current.data(), nullptr); });
        restoreBlobs.Dismiss();
        for (const TBlobState& state : blobStates) state.Blob->RecordNumber = number;
        FreeAllBlobs(false);
    }
    CallTrigger(TTriggerKind::kAfterInsert, buffers_.Locked.data(), buffers_.Current.data(), number);
    ClearRecordBuffer(buffers_.Locked.data());
}

// ---- Modify ----------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition) {
    CheckNotReadOnly();
    RunChange(TTriggerErrorKind::kUpdate, image, GetRecordBufferLink(buffers_.Locked.data()),
              [&] { ModifyOnce(image, unlock, skipUniqueCheck, reposition); });
}

std::vector<uint8_t> TDataCursor::ReadStoredImage(int32_t number) {
    std::vector<uint8_t> image(recordLength_, 0);
    TRecord* read = nullptr;
    if (!ReadRecord(number, false, false, read, 0)) RaiseEngineError(kErrRecordChanged);
    TPinnedRecord stored(*this, read);
    std::memcpy(image.data(), stored->Data(), std::min<size_t>(stored->DataSize(), image.size()));
    return image;
}

void TDataCursor::ModifyOnce(uint8_t* image, bool unlock, bool skipUniqueCheck, bool reposition) {
    // The record of the edit: the edit copy holds its number.
    const int32_t number = GetRecordBufferLink(buffers_.Locked.data());
    if (number < 1) RaiseEngineError(kErrNoCurrentRecord);
    CallTrigger(TTriggerKind::kBeforeUpdate, buffers_.Locked.data(), image, number);
    bool indexChanged = false;
    {
        TChangeScope scope(*this);
        // Unless the edit holds the record locked (and so nobody could change
        // it), the stored record must still be the one the edit began from.
        const bool heldByEdit = changes_.EditLockedRecord == number;
        if (!heldByEdit && TakesLocks()) scope.LockRecord(number);

        const std::vector<uint8_t> old = ReadStoredImage(number);
        if (!heldByEdit && !options_.Exclusive &&
            (GetRecordBufferStatus(old.data()) == kRecordDeleted ||
             GetRecordBufferHash(old.data()) != GetRecordBufferHash(buffers_.Locked.data()))) {
            RaiseEngineError(kErrRecordChanged);
        }

        uint8_t* fresh = buffers_.New.data();
        std::memcpy(fresh, image, recordLength_);
        SetRecordBufferLink(fresh, number);
        if (hasConstraints_) CheckFieldConstraints(fresh);
        if (!options_.KeepRecordID) SetRecordBufferID(fresh, GetRecordBufferID(old.data()));
        if (!options_.LinkedCopy) SetRecordBufferHash(fresh, ComputeRecordHash(fresh));
        CheckChangeIsWritable(fresh, old.data());
        if (!skipUniqueCheck) CheckUniqueKeys(fresh, old.data());
        const TTextIndexUpkeep::TChange words = TTextIndexUpkeep(*this).Prepare(fresh, old.data());

        scope.Arm();
        const std::vector<TBlobState> blobStates = SaveBlobStates(fresh, true);
        platform::TOnExit restoreBlobs([&blobStates] { RestoreBlobStates(blobStates); });
        StampModifiedBlobs(fresh, true);
        const bool blobWritten = WriteModifiedBlobs(fresh, true);
        RestoreBlobReferences(fresh, true);
        {
            TRecord* read = nullptr;
            if (!ReadRecord(number, false, false, read, 0)) RaiseEngineError(kErrRecordChanged);
            TPinnedRecord record(*this, read);
            const size_t stored = record->DataSize();
            std::memcpy(record->Data(), fresh, stored);
            if (options_.LinkedCopy) {
                record->Data()[kRecordStatusOffset] = 3;
            } else {
                record->Data()[kRecordStatusOffset] = 0;
                SetRecordBufferLink(record->Data(), 0);
            }
            record->SetModified(true);
            AssignRecordID(record->Data(), true);
            if (hasAutoInc_) {
                // A value written past the autoinc counter moves the counter on,
                // as on insert, so that later inserts are not given it again. The
                // session's last autoinc value is an insert's report and stays.
                const int32_t lastAutoInc = GetSession().LastAutoIncValue();
                AssignAutoInc(record->Data(), true);
                GetSession().SetLastAutoIncValue(lastAutoInc);
            }

            std::array<uint8_t, kMaxKeyLength> newKey{};
            std::array<uint8_t, kMaxKeyLength> oldKey{};
            for (int32_t index = 0; index <= GetIndexCount(); ++index) {
                SelectIndexNumber(index);
                BuildKey(record->Data(), newKey.data());
                BuildKey(old.data(), oldKey.data());
                if (CompareKeys(newKey.data(), oldKey.data(), index_.KeyLength) == 0) continue;
                if (skipUniqueCheck && index_.Unique && tree_.KeyExists(newKey.data()))
                    tree_.RaiseDuplicateKey();
                tree_.UpdateKey(oldKey.data(), newKey.data(), number);
                indexChanged = true;
            }
            if (TTextIndexUpkeep(*this).Apply(words, number, false)) indexChanged = true;

            std::memcpy(buffers_.Current.data(), record->Data(), stored);
            SetRecordBufferLink(buffers_.Current.data(), number);
            ComputeCalculatedFields(buffers_.Current.data());
            std::memcpy(buffers_.New.data(), buffers_.Current.data(), recordLength_);
            at_.PhysicalRecord = number;
        }
        FlushTable(false, false, blobWritten, indexChanged, true);
        scope.Commit(reposition,
                     [&] { UpdateFiltersForRecord(number, buffers_.Current.data(), old.data()); });
        restoreBlobs.Dismiss();
        FreeAllBlobs(false);
        if (unlock && heldByEdit) {
            changes_.EditLockedRecord = 0;
            UnlockRecord(number);
        }
    }
    CallTrigger(TTriggerKind::kAfterUpdate, buffers_.Locked.data(), buffers_.Current.data(), number);
    ClearRecordBuffer(buffers_.Locked.data());
}

void TDataCursor::CancelRecord() {
    if (changes_.EditLockedRecord != 0) {
        const int32_t number = changes_.EditLockedRecord;
        changes_.EditLockedRecord = 0;
        UnlockRecord(number);
    }
    ClearRecordBuffer(buffers_.Locked.data());
}

// ---- Delete ----------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const uint8_t* image, bool reposition) {
    CheckNotReadOnly();
    std::memcpy(buffers_.Locked.data(), buffers_.Current.data(), recordLength_);
    const int32_t number = at_.PhysicalRecord;
    RunChange(TTriggerErrorKind::kDelete, const_cast<uint8_t*>(image), number,
              [&] { DeleteOnce(image, reposition); });
}

void TDataCursor::DeleteOnce(const uint8_t* image, bool reposition) {
    const int32_t number = GetRecordBufferLink(buffers_.Locked.data());
    if (number < 1 || at_.PhysicalRecord != number) RaiseEngineError(kErrNoCurrentRecord);
    CallTrigger(TTriggerKind::kBeforeDelete, buffers_.Locked.data(), buffers_.Current.data(), number);
    {
        TChangeScope scope(*this);
        const bool heldByEdit = changes_.EditLockedRecord == number;
        if (!heldByEdit && TakesLocks()) scope.LockRecord(number);

        const std::vector<uint8_t> old = ReadStoredImage(number);
        if (!options_.Exclusive && (GetRecordBufferStatus(old.data()) == kRecordDeleted ||
                                    GetRecordBufferHash(old.data()) != GetRecordBufferHash(image))) {
            RaiseEngineError(kErrRecordChanged);
        }
        // The words of the record's memos are read before their chains go.
        const TTextIndexUpkeep::TChange words = TTextIndexUpkeep(*this).Prepare(nullptr, old.data());
        scope.Arm();
        // The record's BLOB chains go back to the free chain with it.
        std::vector<uint8_t> emptied = old;
        const bool blobFreed = TruncateRecordBlobs(emptied.data());
        {
            TRecord* read = nullptr;
            if (!ReadRecord(number, false, false, read, 0)) RaiseEngineError(kErrRecordChanged);
            TPinnedRecord record(*this, read);
            std::array<uint8_t, kMaxKeyLength> key{};
            for (int32_t index = 0; index <= GetIndexCount(); ++index) {
                SelectIndexNumber(index);
                BuildKey(old.data(), key.data());
                tree_.RemoveKey(key.data());
            }
            TTextIndexUpkeep(*this).Apply(words, number, true);
            DecRecordCount();
            // The freed slot keeps no block reference: its BLOB fields hold
            // the stamp the freed chains carry, by which a repair can take
            // them back.
            if (blobFreed) {
                std::memcpy(record->Data(), emptied.data(), record->DataSize());
                record->SetModified(true);
            }
            FreeRecord(*record);
            std::memcpy(buffers_.Current.data(), record->Data(), record->DataSize());
        }
        FlushTable(false, false, blobFreed, true, true);
        scope.Commit(reposition, [&] { UpdateFiltersForDeletedRecord(number, old.data()); });
        if (heldByEdit) {
            changes_.EditLockedRecord = 0;
            UnlockRecord(number);
        }
    }
    ClearRecordBuffer(buffers_.New.data());
    SetRecordBufferLink(buffers_.New.data(), number);
    CallTrigger(TTriggerKind::kAfterDelete, buffers_.Locked.data(), buffers_.New.data(), number);
    ClearRecordBuffer(buffers_.Locked.data());
}

// ---- Flush -------------------------------------------------------------------------------------

void TDataCursor::FlushTable(bool force, bool trim, bool blobChanged, bool indexChanged, bool dataChanged) {
    if (!options_.Exclusive || force) {
        table_->FlushBuffers(trim, dataChanged, indexChanged, blobChanged);
    } else {
        table_->MarkFilesChanged(dataChanged, indexChanged, blobChanged);
    }
    SaveChangeCounters();
}

}  // namespace korvel
