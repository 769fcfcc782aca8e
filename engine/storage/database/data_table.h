// TDataTable: one table of one database object, shared by every cursor of
// that database on the table. It owns the table's record, index and BLOB
// files, knows the table's lock-file slot and its password, and keeps this
// process's record locks.
//
// Cursors do all their reading and writing through it: they take the table
// read lock, which also tells them whether another process changed the
// table (the record file's change counter moved, and every cached buffer
// was dropped), pin and release buffers, take the write lock for a change,
// flush and release. Every flush that writes anything moves the record
// file's change counter, so other processes see every change.
//
// Exclusive tables and tables with read-only files have no lock slot and
// take no table locks. Inside a transaction nothing reaches the files until
// commit, and record unlocks wait for its end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/database/table_journal.h"
#include "engine/storage/formats/blob_file.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/values/records_bitmap.h"

namespace korvel {

class TDataDirectory;
class TDataSession;
class TDataTableLocks;

// Everything a new table is made from.
struct TTableDefinition {
    std::string Description;
    uint32_t LocaleId = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    int32_t NextAutoIncValue = 0;
    bool Encrypted = false;
    std::string Password;
    std::vector<TFieldDescriptorBlock> Fields;
    TIndexDescriptor PrimaryIndex = TIndexDescriptor::BuiltInPrimary();
    std::vector<TIndexDescriptor> SecondaryIndexes;
    TIndexDescriptor TextIndex = TIndexDescriptor::TextIndex();
};

// What TDataTable::FlushBuffers writes besides the dirty buffers. One value per call; a field left out
// means the flush writes only what changed.
struct TBufferFlushOptions {
    // Each file's cache is cut back to its setting after the write (a transaction's end, a close).
    bool Trim = false;
    // The named header is written, and its change counter moved, even when no buffer of its file was
    // dirty: the caller changed something the header holds (a count, a root, a free list). Inside a
    // transaction the header is only marked changed, so that the commit writes it. The record header
    // is written anyway whenever anything else of the table was, since other processes look only at
    // the record file's counter.
    bool ForceRecordHeader = false;
    bool ForceIndexHeader = false;
    bool ForceBlobHeader = false;
    // Whatever the flush writes is forced to the device before it returns, as with the session's
    // ForceBufferFlush; no effect inside a transaction, whose commit decides.
    bool ForceDevice = false;
};

// What an upper layer keeps with a table object for as long as the object lives, which is on while the
// table is closed with kept handles: the table owns it and frees it with itself. What it holds, and
// when that still holds, is the keeper's business (a join's kept matches check the caches' content
// versions before each use).
class TTableMemo {
public:
    virtual ~TTableMemo() = default;
};

class TDataTable : public TTableFileOwner, public TIndexTableInfo {
public:
    TDataTable(TDataDirectory& database, std::string tableName, std::string displayName = {});
    // Closes the files (discarding what a temporary table has not written).
    ~TDataTable() override;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    TDataDirectory& Database() const { return database_; }
    TDataSession& GetSession() const;
    TDataEngine& Engine() const;
    const std::string& Name() const { return tableName_; }
    // A renamed table is known by its new name only.
    void SetName(std::string name) {
        tableName_ = std::move(name);
        displayName_.clear();
    }
    void SetDisplayName(std::string name) { displayName_ = std::move(name); }
    // The display name, else the table name.
    std::string GetMessageName() const { return displayName_.empty() ? tableName_ : displayName_; }
    std::string GetDatabaseDisplayName() const;

    // ---- Flags and counts ---------------------------------------------
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value) { exclusive_ = value; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool ReadOnlyFiles() const { return readOnlyFiles_; }
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    bool FilesOpen() const { return filesOpen_; }
    bool IndexRecreated() const { return indexRecreated_; }
    // The indexes of a re-created index file were built again from the records.
    void IndexRebuilt() { indexRecreated_ = false; }
    bool HasBlobFields() const { return dataFile_->IsOpen() && dataFile_->GetBlobFieldCount() > 0; }
    int16_t OpenCount() const { return openCount_; }
    int16_t UserOpenCount() const { return userOpenCount_; }
    void IncOpenCount() { ++openCount_; }
    void DecOpenCount() {
        if (openCount_ > 0) --openCount_;
    }
    void IncUserOpenCount() { ++userOpenCount_; }
    void DecUserOpenCount() {
        if (userOpenCount_ > 0) --userOpenCount_;
    }
    TDataTableLocks* LockSlot() const { return lockSlot_; }

    // ---- Life of the files ---------------------------------------------
    // The three file names (folder + table name with each file's extension)
    // and flags; the temporary attribute is asked only when opening.
    void SetFileNames(bool withTemporaryAttribute);
    // Opens the files (once; every counted open adds one to the open count),
    // recreating a missing or short index file empty (IndexRecreated), takes
    // the lock slot and reads the headers under the table read lock. A
    // failure closes what was opened.
    void OpenFiles(bool uncounted, bool checkDescriptors);
    // One counted open less; the files close when nothing holds the table
    // (an exclusive table is flushed first, or discarded when it is
    // temporary and discard is asked). With keepHandles a shared table of a
    // folder closes with its files' system handles and caches kept
    // (HandlesKept): they keep nobody from the table (no use lock, no share
    // lock, no table or record lock), and the next OpenFiles reuses them
    // when they still reach the table's files, with the caches of every file
    // whose change counter has not moved.
    void CloseFiles(bool discard, bool uncounted, bool keepHandles = false);
    bool HandlesKept() const { return handlesKept_; }
    // Creates the three files of a new table, held exclusively. A failure
    // deletes what was created.
    void CreateFiles(const TTableDefinition& definition);
    void DeleteFiles();
    // Closes the rollback journal's file, leaving what it holds (before the
    // table's files move under a switch).
    void AbandonJournal();
    // Whether the table keeps a rollback journal (not in memory, not temporary): every write of its
    // files since the last commit can be taken back.
    bool Journaled() const { return journal_.Enabled(); }
    // Renames the files into the target database under the new name, or to
    // the backup extensions.
    void RenameFiles(TDataDirectory& target, std::string_view newName, bool backup);
    void EmptyFiles();
    void ResetIndexFile();
    void BackupIndexFile(TDataDirectory& target);
    void RestoreIndexFile(TDataDirectory& source, bool keepCurrent, bool deleteBackup);

    // ---- Change detection and table locks ------------------------------
    // Re-reads the record header; when its counter moved, drops every cached
    // buffer and re-reads the other headers. True when it moved, or when the
    // re-read of an earlier check failed part-way.
    bool CheckForChanges();
    // True when the lock was taken now and the table had changed. A table
    // that a writer left part-way written (its journal is there, and nobody
    // holds the write lock) is put back first, under the write lock, and
    // counts as changed.
    bool ReadLockTable();
    void ReadUnlockTable();
    // The read lock alone, with the journal's put-back of ReadLockTable
    // (recovered) but no header read: true when the lock was taken now.
    bool TakeReadLock(bool& recovered);
    // The journal's look and put-back of TakeReadLock, under the read lock
    // held: true when a journal was put back.
    bool LookForJournal();
    // Whether any open file's header in the file carries another change
    // counter than the one held (kept handles); reads nothing into them.
    bool KeptHeadersStale();
    // Kept handles taken again under a read lock taken before them: whether
    // the stamps their retake saw are those noted when the headers were last
    // found current (NoteSettledStamps), all settled. Then no writer, not
    // even one that stopped part-way, has touched the files since: neither
    // their headers nor the journal need a look. No system call.
    bool KeptFilesUnchanged() const;
    // Notes the stamps the retake of the kept handles saw, under the read
    // lock under which the headers were found current; forgets them when any
    // is not settled, as a later write might then leave it as it is.
    void NoteSettledStamps();
    // The start of a statement on a shared table: files of another history
    // copied over the table's may carry the very change counters held, so
    // the record file's stamp (size and change time) is compared with the
    // one known since this process last read or wrote the table; when it
    // differs, the next change check counts the table as changed. One
    // system call, none when the table was opened or its kept handles
    // taken again since the last check (they compared the stamp then).
    void CheckFileStamp();
    // Ends a reading operation: ReadUnlockTable, except while the database's
    // read hold keeps the lock for the rest of the statement.
    void EndRead();
    // Outside a transaction also takes the table's transaction byte; true
    // when it took it now and the table had changed (or was put back as
    // for a read lock). The read lock must not be held: the write region
    // contains the read byte.
    bool WriteLockTable();
    // Writes whatever the cache still holds first; when that fails, or the
    // write lock goes back because an operation failed, what was written
    // under the lock is put back and the cache dropped, so the files stay
    // as they were before the lock.
    void WriteUnlockTable();

    // ---- Record locks -----------------------------------------------------
    // Locks record n for this table object (10258 for 0, a record it holds
    // already, or a byte still held by another after the session's tries);
    // true when the table was found changed while waiting. The slot an insert
    // takes while InsertsUnseen holds is locked in this object only, with no
    // lock in the file, and so is its unlock.
    bool LockRecord(int32_t number);
    // 10242 for 0, a record not locked, or a refused unlock. Inside a
    // transaction the byte stays locked until the transaction's next commit
    // (which writes the record's change) or its rollback.
    void UnlockRecord(int32_t number);
    // Unlocks every record this table object holds locked (inside a
    // transaction the bytes wait as UnlockRecord says).
    void UnlockAllRecords();
    // Gives back the record locks whose unlock waited for the transaction's changes to be written.
    void ReleaseDeferredUnlocks();
    bool IsRecordLocked(int32_t number) const { return lockedRecords_.IsRecordSet(number); }

    // ---- Buffers and headers ------------------------------------------
    // Writes dirty buffers, headers and descriptors; inside a transaction
    // only marks the forced headers changed. The record header is written
    // whenever anything else was.
    void FlushBuffers(const TBufferFlushOptions& options = {});
    void MarkFilesChanged(bool recordFile, bool indexFile, bool blobFile);
    // As many MarkFilesChanged calls at once: each file's change counter moves on by times (none for 0).
    void MarkFilesChanged(bool recordFile, bool indexFile, bool blobFile, uint32_t times);
    // How many flushes outside a transaction have completed on this table object: each leaves the
    // files whole, so whatever was cached before it is written.
    uint64_t FlushCount() const { return flushCount_; }
    void DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDescriptors);
    // Shrinks each file's cache back to its setting, dropping the least recently used unchanged buffers.
    void TrimCaches();
    // After a change that failed under the write lock (or on a table held
    // exclusively): puts back whatever it wrote to the files since the last
    // complete flush, then drops every cached buffer and re-reads the
    // headers. When the putting back fails too, the journal stays for the
    // next lock to put back.
    void DropFailedChange();
    void ReadHeaders();
    void CheckDescriptors();
    struct TRepairResults {
        bool Data, Index, Blob;
    };
    TRepairResults RepairHeaders(const TRepairLog& log, bool repair);
    void ResetFileHeaders();
    void CopyDataHeader(uint8_t* out) const { dataFile_->CopyHeader(out); }

    // ---- Cached buffers (pinned; false when the change check found a change)
    bool ReadRecordBuffer(TCacheClient* cursor, int32_t number, bool readAhead, int direction,
                          TRecord*& record);
    bool ReadIndexPage(TCacheClient* cursor, int32_t indexNumber, int32_t page, TBuffer*& buffer);
    bool ReadBlobBlock(TCacheClient* cursor, int32_t block, bool readAhead, TBlock*& buffer);
    void ReleaseRecordBuffer(TRecord* record) { dataFile_->ReleaseRecord(record); }
    void ReleaseIndexPage(TBuffer* page) { indexFile_->ReleaseBuffer(page); }
    void ReleaseBlobBlock(TBlock* block) { blobFile_->ReleaseBlock(block); }

    // ---- Header values, counters and descriptors -----------------------
    int32_t GetRecordCount() const { return dataFile_->GetRecordCount(); }
    void SetRecordCount(int32_t count) { dataFile_->SetRecordCount(count); }
    void IncRecordCount() { dataFile_->IncRecordCount(); }
    void DecRecordCount() { dataFile_->DecRecordCount(); }
    uint32_t GetFieldCount() const override { return dataFile_->GetFieldCount(); }
    uint16_t GetBlobFieldCount() const { return dataFile_->GetBlobFieldCount(); }
    uint16_t GetRecordLength() const { return dataFile_->GetRecordLength(); }
    uint16_t GetBlobBlockSize() const { return dataFile_->GetBlobBlockSize(); }
    uint32_t GetIndexPageSize() const override { return dataFile_->GetIndexPageSize(); }
    uint32_t GetLocaleId() const override { return dataFile_->GetLocaleId(); }
    uint16_t GetUserMajorVersion() const { return dataFile_->GetUserMajorVersion(); }
    uint16_t GetUserMinorVersion() const { return dataFile_->GetUserMinorVersion(); }
    std::string GetDescription() const { return dataFile_->GetDescription(); }
    bool IsEncrypted() const { return dataFile_->IsEncrypted(); }
    int32_t GetRecordIdCounter() const { return dataFile_->GetRecordIdCounter(); }
    void SetRecordIdCounter(int32_t value) { dataFile_->SetRecordIdCounter(value); }
    int32_t IncRecordIdCounter() { return dataFile_->IncRecordIdCounter(); }
    int32_t GetAutoIncCounter() const { return dataFile_->GetAutoIncCounter(); }
    void SetAutoIncCounter(int32_t value) { dataFile_->SetAutoIncCounter(value); }
    int32_t IncBlobSequence() { return dataFile_->IncBlobSequence(); }
    int32_t GetFreeRecordSlot() const { return dataFile_->GetFreeRecordSlot(); }
    void SetFreeRecordSlot(int32_t number) { dataFile_->SetFreeRecordSlot(number); }
    uint32_t GetAllocatedRecords() const { return dataFile_->GetBufferCount(); }
    // Whether the slot the next insert takes needs no record lock in the
    // file: this process holds the table's write lock or its transaction
    // byte, so no other process changes or adds a record before the change
    // that fills the slot is written. An appended slot nobody else can know
    // of. A freed slot another process may still name and even lock, but
    // such a lock lets it change nothing: its change or edit finds the stored
    // record deleted (or, once the insert is written, another record) and is
    // refused. A lock in the file would keep no change out.
    bool InsertsUnseen() const;
    // True when every allocated slot holds a live record: none freed, none
    // deleted in place (a linked copy's deletes), as the header counts them.
    bool AllRecordsLive() const {
        return dataFile_->FreeRecordChainEmpty() &&
               static_cast<uint32_t>(dataFile_->GetRecordCount()) == dataFile_->GetBufferCount();
    }
    uint32_t GetAllocatedPages() const { return indexFile_->GetBufferCount(); }
    uint32_t GetAllocatedBlocks() const { return HasBlobFields() ? blobFile_->GetBufferCount() : 0; }
    uint32_t GetDataChangeCount() const { return dataFile_->GetChangeCount(); }
    uint32_t GetIndexChangeCount() const { return indexFile_->GetChangeCount(); }
    // The content versions of the record and index files' caches (TBufferedFile::TakeContentVersion).
    TContentVersion DataContentVersion() const { return dataFile_->TakeContentVersion(); }
    TContentVersion IndexContentVersion() const { return indexFile_->TakeContentVersion(); }
    // The upper layer's memo of this table object (TTableMemo), null until one is put there.
    std::unique_ptr<TTableMemo>& Memo() { return memo_; }
    uint32_t GetBlobChangeCount() const { return HasBlobFields() ? blobFile_->GetChangeCount() : 0; }
    int64_t GetBlobFileSize() { return HasBlobFields() ? blobFile_->GetSize() : 0; }
    // The table's field of the number, with its sizes (for the index file).
    const TFieldDescriptor* FindFieldDescriptor(int32_t number) const override;
    // Takes the record file's fields with their sizes again, for the lookups
    // above; called by the opens and by whoever renumbers the fields.
    void CacheFieldSizes();

    TDataFile& DataFile() const { return *dataFile_; }
    TIndexFile& IndexFile() const { return *indexFile_; }
    TBlobFile& BlobFile() const { return *blobFile_; }

    // ---- Passwords -------------------------------------------------------
    // Finds the session password that opened the table (asking the
    // session's handler while none matches); 10498 when none is given.
    void VerifyPassword(const TMd5Digest& checkValue);
    // The check value of a new encrypted table's password (10498 when the
    // session does not hold it and the handler gives none).
    TMd5Digest SetupPassword(std::string_view text);
    const std::string& GetPasswordText() const { return passwordText_; }

    // ---- Transactions ----------------------------------------------------
    bool InTransaction() const override { return inTransaction_; }
    bool KeepsChangesCached() const override { return inTransaction_ || keepChanges_; }
    // While set, changed buffers are not written to make room: they wait for the next flush, which a
    // batch of inserts makes when it ends, so that each page is written (and saved to the journal)
    // once per batch rather than each time the cache runs short.
    void SetKeepChangesCached(bool value) { keepChanges_ = value; }
    void StartTransaction();
    // A write-back that fails raises and leaves the table in its
    // transaction with its unwritten changes cached and its locks but the
    // write lock held.
    void CommitTransaction(bool forceFlush, bool endTransaction);
    void RollbackTransaction();

    // ---- What the files ask of their table -----------------------------
    std::string TableName() const override { return GetMessageName(); }
    std::string DatabaseName() const override { return GetDatabaseDisplayName(); }
    void MarkWritten() override { written_ = true; }
    bool Written() const override { return written_; }
    // The session's ForceBufferFlush, or a flush the table was asked for.
    bool ForceBufferFlush() const override;
    // While set, every write of the table's files (and of its journal) is
    // forced to the device, as with the session's ForceBufferFlush: a
    // change that asks for a flush sets it around itself.
    void SetForceFlush(bool value) { forceFlush_ = value; }
    bool StrictChangeDetection() const override;
    TCipherKey* CipherKey() const override { return encrypted_ ? passwordKey_.get() : nullptr; }

private:
    // Whether the headers in memory were read under the read lock held now.
    bool HeadersCurrent() const;
    std::string FileName(std::string_view extension) const;
    // Closes the files whatever would keep them open, giving back every
    // record and table lock this object holds.
    void ForceClose();
    // The table's use lock while its files are open: exclusive for an
    // exclusive table, else shared; a switch a killed process left is
    // completed first. Nothing for temporary tables and the database's own
    // work tables.
    void TakeUseLock();
    void ReleaseUseLock() noexcept;
    // Closes the open files keeping their handles and caches, when the table
    // may (CloseFiles); false when it may not or a handle cannot be kept.
    bool KeepHandles();
    // Opens the files again through the kept handles; false, everything kept
    // dropped, when any of them no longer reaches its file or the record
    // file's stamp is not the one known when they were kept.
    bool ReopenKeptHandles();
    // Takes the record file's stamp as the one known (one system call): after
    // the table was read afresh, or written by this process.
    void TakeFileStamp();
    // Under a read lock just taken: whether the record file's stamp (one system call) is the one known
    // and was settled when the header held was last found current, so that the header need not be read
    // to see that nobody wrote the table. Notes the lock under which the stamp was found known, which
    // spares CheckFileStamp its look; settledNow tells whether a header read now makes that stamp one.
    bool RecordFileUntouched(bool& settledNow);
    // Opens the three files by name, making a missing or short index file
    // again, empty (indexRecreated_).
    void OpenFilesAfresh();
    void ClearPassword();
    void CloseAllFiles();
    [[noreturn]] void Raise(uint16_t code) const;
    // The files by journal number.
    std::array<TEngineFile*, TTableJournal::kFileCount> JournalFiles() const;
    // Puts back the journal's old bytes and drops every cached buffer; the
    // caller holds the table exclusively or its write lock.
    void RollbackJournal();
    // Before the journal puts old bytes back: the files no longer know what their headers hold.
    void ForgetStoredHeaders();
    // Deletes a journal left beside files that were replaced or deleted.
    void DeleteStaleJournal();
    // Takes the write lock, puts back a journal still there, gives it back.
    void RecoverUnderWriteLock();
    // Saves, before a flush, every region it will write (the buffers of the sets the flush gathered,
    // by file number), in one journal write (forced to the disk when asked); forceRecordHeader as the
    // flush's.
    void ProtectFlushRegions(bool toDisk, bool forceRecordHeader,
                             const std::array<TBufferedFile::TFlushSet, 3>& sets);

    // Whether a switch of the table's files left its record (TTableSwitch::Pending), with the record's
    // names made once for the folder, record-file extension and table name they are of (the folder
    // and the extension kept as one text): every use lock asks. Keeps the look at the folder in
    // useLook_.
    bool SwitchPending();
    // This open's look (useLook_), settled only when it stands for the open files' names: it had
    // settled and the folder, looked at again, shows the same, with each open file's name an entry of
    // it reaching the file held (platform::LookHoldsNamesOS). One that does not stand is kept as judged.
    platform::TFolderLook NamesLook();

    TDataDirectory& database_;
    std::string switchNamesFolder_;
    std::string switchNamesTable_;
    std::array<std::string, 2> switchNames_;
    int16_t openCount_ = 0;
    int16_t userOpenCount_ = 0;
    std::string tableName_;
    std::string displayName_;
    bool filesOpen_ = false;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyFiles_ = false;
    bool forceFlush_ = false;
    uint64_t flushCount_ = 0;
    bool keepChanges_ = false;
    bool temporary_ = false;
    TDataTableLocks* lockSlot_ = nullptr;
    // The slot's read lock count when this table last read its headers
    // under a read lock (0: not since it took this slot; counts start at 1).
    uint64_t headersReadUnder_ = 0;
    // A change check found the record header moved and has not yet read the
    // other headers again (a read failed): the next check counts a change.
    bool rereadPending_ = false;
    // The record file's stamp as of this process's last read of the headers
    // or write of the table (known: taken), and whether CheckFileStamp may
    // skip its look because the open of the files compared or took it since
    // the last check.
    platform::TFileStamp fileStamp_;
    bool fileStampKnown_ = false;
    bool fileStampChecked_ = false;
    // The slot's read lock count when the record file's stamp was last found known under a read lock
    // (RecordFileUntouched); 0: never.
    uint64_t stampComparedUnder_ = 0;
    // The known stamp was already settled when the headers were last read under a read lock with the
    // record file carrying it: an equal stamp shows that nobody wrote the file since.
    bool fileStampSettled_ = false;
    // The commit of one interval of a transaction that goes on is under way (set around its flush).
    bool intervalCommit_ = false;
    // Interval commits wrote the table since the stamp was taken, under the transaction's byte, which
    // keeps every other writer out: the stamp is taken once, while that byte is still held (the
    // transaction's last commit or its rollback, or a stamp check before them).
    bool stampPending_ = false;
    TDataTableLocks* useSlot_ = nullptr;  // the slot whose use lock the open files hold
    bool useExclusive_ = false;
    TRecordsBitmap lockedRecords_;
    TRecordsBitmap deferredUnlocks_;
    // Of lockedRecords_, the appended rows locked without a lock in the file.
    TRecordsBitmap unseenLocks_;
    std::unique_ptr<TDataFile> dataFile_;
    std::unique_ptr<TIndexFile> indexFile_;
    std::unique_ptr<TBlobFile> blobFile_;
    TTableJournal journal_;
    bool indexRecreated_ = false;
    bool handlesKept_ = false;
    // The look at the table's folder taken with the use lock of the open under way (empty when that
    // took none), and the last look judged for the names of the files open or kept, settled when it
    // stands for them (NamesLook). While the folder shows what a settled one showed, no entry of it was
    // added, removed or renamed since (platform::TFolderLook), and kept handles are taken again without
    // asking their names: the use lock, held from before the look, keeps the other processes of the
    // engine from moving the files.
    platform::TFolderLook useLook_;
    platform::TFolderLook namesLook_;
    // The record, index and BLOB files' stamps under which the headers held
    // were last found current, all settled (known); a BLOB file not open
    // has none. See KeptFilesUnchanged.
    std::array<platform::TFileStamp, 3> settledStamps_{};
    bool settledStampsKnown_ = false;
    // The slot's read lock count when the journal was last looked for under
    // a read lock (0: not since it took this slot): a write lock that takes
    // in a read lock under which it was not looked for looks for it.
    uint64_t journalSeenUnder_ = 0;
    // CheckDescriptors passed on the headers held, and nothing has read or marked them since: kept
    // handles taken again unchanged need no new check.
    bool descriptorsChecked_ = false;
    bool inTransaction_ = false;
    bool written_ = false;
    // The password the table was opened or created with: a copy of the
    // session's, sharing its key.
    std::string passwordText_;
    std::shared_ptr<TCipherKey> passwordKey_;
    bool encrypted_ = false;
    std::vector<TFieldDescriptor> fieldSizes_;
    std::unique_ptr<TTableMemo> memo_;
};

// The order in which a transaction takes its tables' locks: tables without
// a lock slot first (equal among themselves), then by slot number. -1, 0, 1.
int CompareTablesBySlot(const TDataTable& a, const TDataTable& b);

}  // namespace korvel
