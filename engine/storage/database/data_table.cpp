#include "engine/storage/database/data_table.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_directory_locks.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/value_conversion.h"
#include "platform/base/scope_exit.h"
#include "platform/file/os_file.h"

namespace korvel {

namespace {

constexpr int32_t kInitialBitmapRecords = 8192;

bool IsMissingOrShort(const EKORVELEngineError& error) {
    return error.ErrorCode() == kErrFileNotFound || error.ErrorCode() == kErrReadFile;
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& database, std::string tableName, std::string displayName)
    : database_(database),
      tableName_(std::move(tableName)),
      displayName_(std::move(displayName)),
      dataFile_(std::make_unique<TDataFile>(database.Engine(), *this)),
      indexFile_(std::make_unique<TIndexFile>(database.Engine(), *this, *this)),
      blobFile_(std::make_unique<TBlobFile>(database.Engine(), *this)),
      journal_(database.Engine()) {
    lockedRecords_.SetRecordCount(kInitialBitmapRecords);
    deferredUnlocks_.SetRecordCount(kInitialBitmapRecords);
    unseenLocks_.SetRecordCount(kInitialBitmapRecords);
    dataFile_->SetPasswordVerifier([this](const TMd5Digest& checkValue) { VerifyPassword(checkValue); });
    dataFile_->SetValueTextCheck(
        [](std::string_view text, uint8_t type) { return IsValidValueText(text, type); });
}

TDataTable::~TDataTable() {
    try {
        CloseFiles(true, false);
    } catch (const std::exception&) {
        // A destructor cannot report; the files still close below, unwritten.
    }
    // Whatever kept the files open (KeepTablesOpen, a transaction) ends
    // here: every lock of this object goes with it.
    ForceClose();
}

void TDataTable::ForceClose() {
    if (filesOpen_ || dataFile_->IsOpen()) {
        for (TRecordsBitmap* held : {&lockedRecords_, &deferredUnlocks_}) {
            for (int32_t number = 0; held->FindNextSet(number);) {
                if (!unseenLocks_.IsRecordSet(number)) dataFile_->UnlockRecord(static_cast<uint32_t>(number));
            }
            held->ClearAll();
        }
        unseenLocks_.ClearAll();
        if (lockSlot_ != nullptr) {
            try {
                lockSlot_->ReadUnlock();
                lockSlot_->WriteUnlock(true);
                if (database_.RestrictedTransaction()) lockSlot_->TransUnlock();
            } catch (const std::exception&) {
                // The table goes either way; its locks go with the files.
            }
        }
    }
    CloseAllFiles();
    ReleaseUseLock();
    lockSlot_ = nullptr;
    // A stamp still owed to interval commits is taken afresh by the next open.
    if (stampPending_) {
        stampPending_ = false;
        fileStampKnown_ = false;
    }
    indexRecreated_ = false;
    written_ = false;
    filesOpen_ = false;
}

TDataSession& TDataTable::GetSession() const { return database_.Session(); }

TDataEngine& TDataTable::Engine() const { return database_.Engine(); }

std::string TDataTable::GetDatabaseDisplayName() const { return database_.GetDisplayName(); }

bool TDataTable::ForceBufferFlush() const { return forceFlush_ || GetSession().ForceBufferFlush(); }

bool TDataTable::StrictChangeDetection() const { return GetSession().StrictChangeDetection(); }

void TDataTable::Raise(uint16_t code) const {
    Engine().RaiseError(code, GetDatabaseDisplayName(), GetMessageName());
}

// ---- File names and life ----------------------------------------------------

std::string TDataTable::FileName(std::string_view extension) const {
    return database_.Folder() +
           ChangeOrAppendExtension(tableName_, Engine().Settings().TableDataExtension, extension);
}

void TDataTable::SetFileNames(bool withTemporaryAttribute) {
    const TEngineSettings& s = Engine().Settings();
    const bool inMemory = database_.IsMemoryDatabase();
    dataFile_->SetFileName(FileName(temporary_ ? s.TableDataTempExtension : s.TableDataExtension));
    indexFile_->SetFileName(FileName(temporary_ ? s.TableIndexTempExtension : s.TableIndexExtension));
    blobFile_->SetFileName(FileName(temporary_ ? s.TableBlobTempExtension : s.TableBlobExtension));
    for (TEngineFile* file :
         {static_cast<TEngineFile*>(dataFile_.get()), static_cast<TEngineFile*>(indexFile_.get()),
          static_cast<TEngineFile*>(blobFile_.get())}) {
        file->SetExclusive(exclusive_);
        file->SetReadOnly(readOnly_);
        file->SetInMemory(inMemory);
        file->SetTemporary(withTemporaryAttribute && temporary_);
    }
    // The journal takes the record file's name as it is on disk, so that
    // every process reaches the same journal whatever case it names the
    // table in.
    journal_.SetPath(inMemory || temporary_
                         ? std::string()
                         : ChangeOrAppendExtension(platform::ResolveEngineFileName(dataFile_->FileName()),
                                                   s.TableDataExtension, kJournalExtension));
}

std::array<TEngineFile*, TTableJournal::kFileCount> TDataTable::JournalFiles() const {
    return {dataFile_.get(), indexFile_.get(), blobFile_.get()};
}

void TDataTable::ForgetStoredHeaders() {
    dataFile_->ForgetStoredHeader();
    indexFile_->ForgetStoredHeader();
}

void TDataTable::RollbackJournal() {
    ForgetStoredHeaders();
    journal_.Rollback(JournalFiles());
    DiscardBuffers(false, true, true);
    TakeFileStamp();
}

void TDataTable::DropFailedChange() {
    const bool wrote = journal_.Active() && !inTransaction_;
    platform::TOnExit discard([this, wrote] { DiscardBuffers(false, true, wrote); });
    if (wrote) {
        ForgetStoredHeaders();
        journal_.Rollback(JournalFiles());
    }
}

void TDataTable::RecoverUnderWriteLock() {
    lockSlot_->WriteLock(!inTransaction_);
    platform::TOnExit unlock([this] { lockSlot_->WriteUnlock(!inTransaction_); });
    if (journal_.Exists()) RollbackJournal();
}

void TDataTable::ProtectFlushRegions(bool toDisk, bool forceRecordHeader,
                                     const std::array<TBufferedFile::TFlushSet, 3>& sets) {
    bool dirty = false;
    std::array<bool, TTableJournal::kFileCount> fileDirty{};
    const std::array<TEngineFile*, TTableJournal::kFileCount> files = JournalFiles();
    const TBufferedFile* buffered[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (uint8_t kind = 0; kind < TTableJournal::kFileCount; ++kind) {
        if (!files[kind]->IsOpen()) continue;
        // The regions come in file order: neighbours are saved as one run, with one read of the old
        // bytes and one journal entry, rather than one of each per buffer (a run whose bytes are known
        // ends where a region whose bytes are not begins: see below). A run whose every buffer
        // knows the bytes the file holds under it is saved from those, with no read at all: they
        // were read or written under the lock held now (the write lock or the transaction's, taken
        // while the read lock still kept writers out), or the change check that took it dropped
        // them with the rest of the cache.
        // The images of a known run go to the journal as they stand, piece by piece.
        int64_t runStart = 0;
        int64_t runEnd = 0;
        bool runKnown = false;
        std::vector<const uint8_t*> runImages;
        const uint32_t pieceSize = buffered[kind]->GetDiskBufferSize();
        const auto protectRun = [&] {
            if (runEnd <= runStart) return;
            if (runKnown) {
                journal_.Protect(*files[kind], kind, runStart, runEnd - runStart, runImages, pieceSize);
            } else {
                journal_.Protect(*files[kind], kind, runStart, runEnd - runStart);
            }
        };
        buffered[kind]->ForEachDirtyRegion(sets[kind], [&](int64_t offset, int64_t size, const uint8_t* image) {
            dirty = true;
            fileDirty[kind] = true;
            // A region whose bytes are not known ends a known run rather than joining it: the run is
            // saved from its images, and only from that region on is the file read (a page a split
            // appended after the last commit's pages would otherwise have the file read under them
            // all). Once a run is read, its known neighbours join it: it stays one read.
            if (runEnd > runStart && offset == runEnd && !(runKnown && image == nullptr)) {
                runEnd += size;
                if (runKnown) runImages.push_back(image);
                return;
            }
            protectRun();
            runStart = offset;
            runEnd = offset + size;
            runKnown = image != nullptr;
            runImages.clear();
            if (runKnown) runImages.push_back(image);
        });
        protectRun();
        // The appends staged go out first in the write-back: only the file's size before them is
        // saved (they lie past it), now with the rest rather than in a journal write of their own.
        if (sets[kind].StagedBytes > 0) {
            dirty = true;
            fileDirty[kind] = true;
            journal_.Protect(*files[kind], kind, sets[kind].StagedOffset, sets[kind].StagedBytes);
        }
    }
    // The headers are written along with the buffers: the others when their
    // own buffers or header changed, the record file's whenever anything is
    // written or when it is forced or changed (a change whose records all
    // kept their bytes writes it alone). A header not saved here that is
    // written all the same (descriptors likewise) is saved by the file's
    // write hook first.
    const int64_t headerSizes[] = {kDataHeaderSize, kIndexHeaderSize, kBlobHeaderSize};
    const bool indexHeader = fileDirty[1] || indexFile_->HeaderModified();
    const bool blobHeader = fileDirty[2] || (blobFile_->IsOpen() && blobFile_->HeaderModified());
    const bool headerWritten[] = {
        dirty || indexHeader || blobHeader || forceRecordHeader || dataFile_->HeaderModified(), indexHeader,
        blobHeader};
    if (!headerWritten[0]) return;
    // The record and index files' headers are saved as those files last read or wrote them: under the
    // write lock (or the transaction's) nobody else has written them since.
    const uint8_t* storedHeaders[] = {dataFile_->StoredHeader(), indexFile_->StoredHeader(), nullptr};
    for (uint8_t kind = 0; kind < TTableJournal::kFileCount; ++kind) {
        if (files[kind]->IsOpen() && headerWritten[kind])
            journal_.Protect(*files[kind], kind, 0, headerSizes[kind], storedHeaders[kind]);
    }
    journal_.WriteEntries(toDisk);
}

void TDataTable::CacheFieldSizes() {
    fieldSizes_.clear();
    const uint16_t count = dataFile_->GetFieldCount();
    fieldSizes_.reserve(count);
    for (int32_t position = 1; position <= count; ++position) {
        const TFieldDescriptorBlock* field = dataFile_->GetFieldDescriptor(position);
        fieldSizes_.push_back(field != nullptr ? field->Sizes() : TFieldDescriptor{});
    }
}

const TFieldDescriptor* TDataTable::FindFieldDescriptor(int32_t number) const {
    for (const TFieldDescriptor& field : fieldSizes_) {
        if (field.number == number) return &field;
    }
    return nullptr;
}

void TDataTable::TakeUseLock() {
    useLook_.Clear();
    if (temporary_ || readOnly_ || !TakesUseLock(database_, tableName_)) return;
    // A table keeps its slot for the life of the lock file: one it has had
    // already is the one the name leads to.
    TDataTableLocks& slot = lockSlot_ != nullptr ? *lockSlot_ : database_.Locks().GetTableLocks(tableName_);
    for (;;) {
        // Inside a hold of this database the record, if any, is the holder's own.
        const bool first = slot.UseLock(exclusive_);
        useSlot_ = &slot;
        useExclusive_ = exclusive_;
        if (!first || !SwitchPending()) return;
        if (exclusive_) {
            TTableSwitch::Recover(database_, tableName_);
            return;
        }
        // A shared holder cannot recover: the switch is completed under the
        // exclusive lock, which the others' shared bytes may keep out (11013),
        // and the shared lock is taken afresh.
        ReleaseUseLock();
        const TTableUseLock recovery(database_, tableName_);
    }
}

bool TDataTable::SwitchPending() {
    // The names depend on the folder, the table name and the record files' extension (which the
    // table name may carry): the folder and the extension are kept together.
    const std::string& folder = database_.Folder();
    const std::string& extension = database_.Engine().Settings().TableDataExtension;
    const bool sameFolder = switchNamesFolder_.size() == folder.size() + extension.size() &&
                            switchNamesFolder_.starts_with(folder) && switchNamesFolder_.ends_with(extension);
    if (switchNames_[0].empty() || !sameFolder || switchNamesTable_ != tableName_) {
        switchNames_ = TTableSwitch::RecordNames(database_, tableName_);
        switchNamesTable_ = tableName_;
        switchNamesFolder_ = folder + extension;
    }
    return TTableSwitch::Pending(database_, switchNames_, &useLook_);
}

platform::TFolderLook TDataTable::NamesLook() {
    platform::TFolderLook look = useLook_;
    if (!look.settled) return look;
    std::array<platform::TNamedFile, 3> named;
    size_t count = 0;
    for (TEngineFile* file : {static_cast<TEngineFile*>(dataFile_.get()), static_cast<TEngineFile*>(indexFile_.get()),
                              static_cast<TEngineFile*>(blobFile_.get())}) {
        if (!file->IsOpen()) continue;
        named[count].name = file->FileName();
        look.settled = look.settled && file->HeldIdentity(named[count].held);
        ++count;
    }
    look.settled = look.settled && platform::LookHoldsNamesOS(useLook_, std::span(named.data(), count));
    return look;
}

void TDataTable::ReleaseUseLock() noexcept {
    if (useSlot_ == nullptr) return;
    useSlot_->UseUnlock(useExclusive_);
    useSlot_ = nullptr;
}

void TDataTable::OpenFiles(bool uncounted, bool checkDescriptors) {
    if (!uncounted) ++openCount_;
    if (filesOpen_) return;
    // A failed open leaves nothing open, whatever would keep a table open.
    platform::TOnExit closeOnFailure([this, uncounted] {
        ForceClose();
        if (!uncounted) DecOpenCount();
    });
    // Before any file is opened: no other process moves them while we use them.
    TakeUseLock();
    // Kept handles are reused only for the open they were kept for: a shared
    // one, and only while nothing of the table changed since they were kept.
    // The read lock comes before them (kept handles have a slot): the stamps
    // that their retake reads are then those of files that no writer touches
    // until the lock goes, which lets unchanged stamps stand for the headers
    // and the journal (KeptFilesUnchanged).
    bool lockedFirst = false;
    platform::TOnExit unlockFirst([this, &lockedFirst] {
        if (!lockedFirst) return;
        try {
            ReadUnlockTable();
        } catch (const std::exception&) {
        }
    });
    bool reused = false;
    if (handlesKept_ && !exclusive_ && !temporary_) {
        lockedFirst = lockSlot_ != nullptr && lockSlot_->ReadLock();
        reused = ReopenKeptHandles();
        if (!reused && lockedFirst) {
            // The table opens afresh, which takes its lock as it always does.
            lockedFirst = false;
            ReadUnlockTable();
        }
    }
    for (;;) {
        indexRecreated_ = false;
        filesOpen_ = true;
        if (!reused) OpenFilesAfresh();
        readOnly_ =
            dataFile_->ReadOnly() || indexFile_->ReadOnly() || (blobFile_->IsOpen() && blobFile_->ReadOnly());
        readOnlyFiles_ = dataFile_->ReadOnlyAttribute() || indexFile_->ReadOnlyAttribute() ||
                         (blobFile_->IsOpen() && blobFile_->ReadOnlyAttribute());
        if (readOnlyFiles_) readOnly_ = true;
        // A table keeps its slot for the life of the lock file.
        if (!reused) {
            lockSlot_ = exclusive_ || readOnlyFiles_ ? nullptr
                        : useSlot_ != nullptr        ? useSlot_
                                                     : &database_.Locks().GetTableLocks(tableName_);
            // A count is one slot's: one seen on another slot names no hold
            // of this one.
            headersReadUnder_ = 0;
            journalSeenUnder_ = 0;
        }
        if (!readOnly_ && journal_.Enabled()) {
            // A writer that stopped part-way left its journal: the table is put
            // back before anything of it is read. Kept handles take the read
            // lock below, which looks for the journal itself.
            if ((!reused || lockSlot_ == nullptr) && journal_.Exists()) {
                if (lockSlot_ == nullptr) {
                    RollbackJournal();
                } else {
                    RecoverUnderWriteLock();
                }
            }
            journal_.SetSyncWrites(ForceBufferFlush());
            const std::array<TEngineFile*, TTableJournal::kFileCount> files = JournalFiles();
            for (uint8_t kind = 0; kind < TTableJournal::kFileCount; ++kind)
                files[kind]->SetWriteJournal(&journal_, kind);
        }
        platform::TOnExit unlock([this] {
            try {
                ReadUnlockTable();
            } catch (const std::exception&) {
            }
        });
        // From here on the lock taken before the handles is this guard's to give back.
        const bool tookFirst = lockedFirst;
        lockedFirst = false;
        bool stale = false;
        if (reused) {
            bool recovered = false;
            // Files that no writer touched since their headers were found current hold those
            // headers still, and no journal of theirs can be pending.
            const bool unchanged = tookFirst && KeptFilesUnchanged();
            if (tookFirst) {
                if (!unchanged) recovered = LookForJournal();
            } else {
                // A lock this table held already (kept from earlier in the statement), as before.
                TakeReadLock(recovered);
            }
            stale = recovered || (!unchanged && KeptHeadersStale());
            // The headers held are those in the files, as seen under the read lock held now.
            if (!stale && lockSlot_ != nullptr && lockSlot_->Holds(kHeldRead))
                headersReadUnder_ = lockSlot_->ReadLockCount();
            if (!stale && tookFirst && !unchanged) NoteSettledStamps();
        } else {
            ReadLockTable();
            ReadHeaders();
        }
        if (stale) {
            // Another process wrote the table since the handles were kept
            // (or stopped part-way and its journal was put back): its
            // indexes, its BLOB block size, anything may have moved, so the
            // kept files go and the table opens as if never kept. The check
            // read nothing into them, so nothing of them is read twice.
            unlock.Dismiss();
            ReadUnlockTable();
            CloseAllFiles();
            reused = false;
            continue;
        }
        // Kept handles whose headers nobody changed hold the descriptors, and the sizes taken from them,
        // of the open they were kept from.
        if (!reused || fieldSizes_.size() != dataFile_->GetFieldCount()) CacheFieldSizes();
        // Kept handles whose headers nobody changed hold the descriptors checked when they were read.
        if (checkDescriptors && !(reused && descriptorsChecked_)) {
            CheckDescriptors();
            descriptorsChecked_ = true;
        }
        unlock.Dismiss();
        // Under a statement's read hold the lock stays for the statement's next reads.
        EndRead();
        break;
    }
    // Whether this open's look stands for the names of the files open now, judged once per look.
    if (useLook_ != namesLook_) namesLook_ = NamesLook();
    closeOnFailure.Dismiss();
}

void TDataTable::OpenFilesAfresh() {
    ClearPassword();
    SetFileNames(true);
    dataFile_->OpenFile();
    // The statement that opens the table looks at the stamp no more.
    TakeFileStamp();
    fileStampChecked_ = fileStampKnown_;
    CacheFieldSizes();
    try {
        indexFile_->OpenFile();
    } catch (const EKORVELEngineError& error) {
        if (!IsMissingOrShort(error)) throw;
        // A missing or damaged-short index file is made again, empty; the
        // cursor rebuilds the indexes from the records.
        indexFile_->CloseFile();
        indexFile_->SetExclusive(true);
        indexFile_->CreateFile();
        indexFile_->WriteHeader(true);
        indexFile_->WriteIndexDescriptors(true);
        indexFile_->CloseFile();
        indexFile_->SetExclusive(exclusive_);
        indexFile_->OpenFile();
        indexRecreated_ = true;
    }
    if (HasBlobFields()) {
        blobFile_->SetBlockSize(dataFile_->GetBlobBlockSizeValue());
        blobFile_->OpenFile();
    }
}

bool TDataTable::KeepHandles() {
    // Only a shared table of a folder that takes the use lock, with nothing
    // unwritten, keeps its handles; an encrypted one reads its password from
    // the session at every open.
    if (exclusive_ || temporary_ || readOnly_ || encrypted_ || inTransaction_ || stampPending_ ||
        lockSlot_ == nullptr || useSlot_ == nullptr || journal_.Active() || database_.IsMemoryDatabase()) {
        return false;
    }
    const TBufferedFile* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (const TBufferedFile* file : files) {
        bool dirty = false;
        if (file->IsOpen())
            file->ForEachDirtyRegion([&dirty](int64_t, int64_t, const uint8_t*) { dirty = true; });
        if (dirty) return false;
    }
    if (!journal_.KeepHandle()) return false;
    for (TEngineFile* file : JournalFiles()) file->SetWriteJournal(nullptr, 0);
    for (TBufferedFile* file :
         {static_cast<TBufferedFile*>(dataFile_.get()), static_cast<TBufferedFile*>(indexFile_.get()),
          static_cast<TBufferedFile*>(blobFile_.get())}) {
        if (file->IsOpen() && !file->KeepHandle()) return false;
    }
    handlesKept_ = true;
    return true;
}

bool TDataTable::ReopenKeptHandles() {
    handlesKept_ = false;
    const bool blob = blobFile_->HandleKept();
    // The names need no look while the folder shows no entry changed since they last led to the files.
    const bool namesHold = useLook_.UnchangedSince(namesLook_);
    if (dataFile_->ReopenKeptHandle(namesHold) && indexFile_->ReopenKeptHandle(namesHold) &&
        (!blob || blobFile_->ReopenKeptHandle(namesHold))) {
        // The files were rewritten in place since they were kept (another
        // history's files copied over them) when the record file's stamp,
        // seen as its handle was taken again, is not the one known: the
        // caches may hold pages of the old files under the same counters.
        platform::TFileStamp now;
        if (fileStampKnown_ && dataFile_->RetakenStamp(now) && now == fileStamp_) {
            fileStampChecked_ = true;
            return true;
        }
    }
    // Closing drops the cached buffers with the handles, kept or reopened.
    CloseAllFiles();
    return false;
}

void TDataTable::CloseAllFiles() {
    handlesKept_ = false;
    namesLook_.Clear();
    descriptorsChecked_ = false;
    settledStampsKnown_ = false;
    // A journal still open guards writes that never completed: it stays on
    // disk for the next user of the table.
    journal_.Abandon();
    for (TEngineFile* file : JournalFiles()) file->SetWriteJournal(nullptr, 0);
    indexFile_->CloseFile();
    blobFile_->CloseFile();
    dataFile_->CloseFile();
}

void TDataTable::CloseFiles(bool discard, bool uncounted, bool keepHandles) {
    if (!filesOpen_) return;
    if (!uncounted) DecOpenCount();
    if (inTransaction_ || openCount_ > 0 || (database_.KeepTablesOpen() && !uncounted && !exclusive_)) return;
    if (exclusive_ && !readOnly_) {
        if (discard && temporary_) {
            DiscardBuffers(true, false, false);
        } else {
            FlushBuffers({.Trim = true});
        }
    }
    // Whatever happens below, the files close; the handles are kept only on
    // the normal path.
    const int passing = std::uncaught_exceptions();
    platform::TOnExit close([this, keepHandles, passing] {
        if (!keepHandles || std::uncaught_exceptions() > passing || !KeepHandles()) CloseAllFiles();
        ReleaseUseLock();
        indexRecreated_ = false;
        written_ = false;
        filesOpen_ = false;
    });
    UnlockAllRecords();
    ReadUnlockTable();
    WriteUnlockTable();
}

void TDataTable::CreateFiles(const TTableDefinition& definition) {
    ++openCount_;
    // A table made over one that another process has open would pull its
    // files away from under it; a switch left for the name goes first.
    try {
        TakeUseLock();
    } catch (...) {
        DecOpenCount();
        throw;
    }
    filesOpen_ = true;
    ClearPassword();
    SetFileNames(false);
    // Only what this call created is removed again when it fails.
    std::vector<TEngineFile*> created;
    platform::TOnExit removeOnFailure([this, &created] {
        for (TEngineFile* file : created) {
            file->CloseFile();
            try {
                file->DeleteFile();
            } catch (const std::exception&) {
            }
        }
        CloseAllFiles();
        ReleaseUseLock();
        filesOpen_ = false;
        DecOpenCount();
    });
    dataFile_->CreateFile();
    created.push_back(dataFile_.get());
    TMd5Digest checkValue{};
    if (definition.Encrypted) {
        GetSession().AddPassword(definition.Password);
        checkValue = SetupPassword(definition.Password);
    }
    dataFile_->InitHeaderInfo(definition.LocaleId, definition.UserMajorVersion, definition.UserMinorVersion,
                              definition.Encrypted, checkValue, definition.Description,
                              definition.IndexPageSize, definition.BlobBlockSize,
                              definition.NextAutoIncValue);
    dataFile_->InitFieldDescriptors(definition.Fields);
    dataFile_->WriteHeader(true);
    dataFile_->WriteFieldDescriptors();
    CacheFieldSizes();

    indexFile_->CreateFile();
    created.push_back(indexFile_.get());
    indexFile_->SetPrimaryIndex(definition.PrimaryIndex);
    for (const TIndexDescriptor& index : definition.SecondaryIndexes) indexFile_->AddIndexDescriptor(index);
    indexFile_->SetIndexDescriptor(kTextIndexNumber, definition.TextIndex);
    indexFile_->WriteHeader(true);
    indexFile_->WriteNewIndexDescriptors();

    if (dataFile_->GetBlobFieldCount() > 0) {
        blobFile_->SetBlockSize(dataFile_->GetBlobBlockSizeValue());
        blobFile_->CreateFile();
        created.push_back(blobFile_.get());
        blobFile_->WriteHeader(true);
    } else if (blobFile_->Exists()) {
        // A table made anew over one with BLOB fields keeps no BLOB file of
        // its predecessor.
        blobFile_->DeleteFile();
    }
    // A journal of an earlier table of this name belongs to files that are
    // gone: put back onto these it would destroy them.
    DeleteStaleJournal();
    removeOnFailure.Dismiss();
}

void TDataTable::DeleteFiles() {
    SetFileNames(false);
    // Without its record file there is no table to delete: the delete of
    // that file raises what it always has.
    if (temporary_ || !dataFile_->Exists()) {
        // A temporary table (files of their own extensions, no journal)
        // does not outlive its process: its files simply go.
        dataFile_->DeleteFile();
        if (indexFile_->Exists()) indexFile_->DeleteFile();
        if (blobFile_->Exists()) blobFile_->DeleteFile();
        DeleteStaleJournal();
        return;
    }
    journal_.Abandon();
    // The files and the rollback journal go under a switch record: a kill
    // part-way leaves the record, which removes the rest (the journal too)
    // for the next user of the name. A table whose index or BLOB file is
    // already gone is still deleted whole.
    TTableSwitch::DropTable(database_, tableName_);
}

void TDataTable::AbandonJournal() { journal_.Abandon(); }

void TDataTable::DeleteStaleJournal() { journal_.Delete(); }

void TDataTable::RenameFiles(TDataDirectory& target, std::string_view newName, bool backup) {
    SetFileNames(true);
    const TEngineSettings& s = Engine().Settings();
    const std::string base = StripFileExtension(newName, s.TableDataExtension);
    const struct {
        TEngineFile* file;
        const std::string& extension;
        const std::string& backupExtension;
    } files[] = {{dataFile_.get(), s.TableDataExtension, s.TableDataBackupExtension},
                 {indexFile_.get(), s.TableIndexExtension, s.TableIndexBackupExtension},
                 {blobFile_.get(), s.TableBlobExtension, s.TableBlobBackupExtension}};
    // The three files move together: when one cannot be renamed, those
    // already renamed go back, so the table is never left split.
    std::vector<std::pair<TEngineFile*, std::string>> renamed;
    platform::TOnExit undo([&renamed] {
        for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
            try {
                it->first->RenameFile(it->second);
            } catch (const std::exception&) {
            }
        }
    });
    for (const auto& f : files) {
        const std::string targetName =
            target.Folder() +
            ChangeOrAppendExtension(base, s.TableDataExtension, backup ? f.backupExtension : f.extension);
        if (backup && Engine().FileExists(targetName, target.IsMemoryDatabase())) {
            const int32_t deleted = Engine().DeleteFile(targetName, target.IsMemoryDatabase());
            if (deleted < 0) Raise(static_cast<uint16_t>(-deleted));
        }
        if (!f.file->Exists()) continue;
        const std::string oldName = f.file->FileName();
        f.file->RenameFile(targetName);
        renamed.emplace_back(f.file, oldName);
    }
    // A table under a new name takes its journal along: one still to be put back belongs to these
    // files, and an empty one left under the old name would be a stray file. A backup keeps none.
    if (!backup && !renamed.empty()) {
        journal_.MoveTo(renamed.front().first->FileName());
    } else if (backup) {
        DeleteStaleJournal();
    }
    undo.Dismiss();
}

void TDataTable::EmptyFiles() {
    if (dataFile_->IsOpen()) dataFile_->EmptyFile();
    if (indexFile_->IsOpen()) indexFile_->EmptyFile();
    if (blobFile_->IsOpen()) blobFile_->EmptyFile();
    DiscardBuffers(true, false, false);
}

void TDataTable::ResetIndexFile() {
    indexFile_->EmptyFile();
    indexFile_->ClearBuffers();
}

void TDataTable::BackupIndexFile(TDataDirectory& target) {
    FlushBuffers();
    indexFile_->CopyToFile(target.Folder() + tableName_ + Engine().Settings().TableIndexBackupExtension, 0);
}

void TDataTable::RestoreIndexFile(TDataDirectory& source, bool keepCurrent, bool deleteBackup) {
    const std::string& extension = Engine().Settings().TableIndexBackupExtension;
    const std::string backup = source.Folder() + tableName_ + extension;
    const bool inMemory = source.IsMemoryDatabase();
    if (!keepCurrent) indexFile_->CopyFromFile(backup);
    if (deleteBackup) {
        if (Engine().FileExists(backup, inMemory)) {
            const int32_t result = Engine().DeleteFile(backup, inMemory);
            if (result < 0) Raise(static_cast<uint16_t>(-result));
        }
    } else if (&source != &database_) {
        // Keep the backup beside the table: copy it over, then remove it there.
        TEngineFile copy(Engine());
        copy.SetFileName(backup);
        copy.SetInMemory(inMemory);
        copy.SetExclusive(true);
        copy.OpenFile();
        copy.CopyToFile(database_.Folder() + tableName_ + extension, 0);
        copy.CloseFile();
        const int32_t result = Engine().DeleteFile(backup, inMemory);
        if (result < 0) Raise(static_cast<uint16_t>(-result));
    }
}

// ---- Change detection and table locks ---------------------------------------

bool TDataTable::CheckForChanges() {
    // The record header's counter is taken in by the first read: when a later
    // read fails, the counter no longer shows the change, so the pending
    // re-read makes the next check count the table as changed all the same
    // rather than keep the other files' stale headers and buffers.
    if (!dataFile_->HeaderChanged() && !rereadPending_) return false;
    rereadPending_ = true;
    descriptorsChecked_ = false;
    // Under the read lock nobody writes: the stamp now is that of what is
    // read below.
    TakeFileStamp();
    dataFile_->ClearBuffers();
    indexFile_->ReadHeader();
    indexFile_->ClearBuffers();
    if (HasBlobFields() && blobFile_->IsOpen()) {
        blobFile_->ReadHeader();
        blobFile_->ClearBuffers();
    }
    rereadPending_ = false;
    return true;
}

bool TDataTable::TakeReadLock(bool& recovered) {
    recovered = false;
    if (lockSlot_ == nullptr || !lockSlot_->ReadLock()) return false;
    recovered = LookForJournal();
    return true;
}

bool TDataTable::LookForJournal() {
    // With the read lock nobody writes; a journal there now (not this
    // table's own, open since a failed commit) was left by a writer that
    // stopped part-way.
    bool recovered = false;
    if (!readOnly_ && !journal_.Active() && journal_.Exists()) {
        lockSlot_->ReadUnlock();
        RecoverUnderWriteLock();
        lockSlot_->ReadLock();
        recovered = true;
    }
    journalSeenUnder_ = lockSlot_->ReadLockCount();
    return recovered;
}

bool TDataTable::KeptFilesUnchanged() const {
    if (!settledStampsKnown_) return false;
    const TBufferedFile* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (size_t kind = 0; kind < settledStamps_.size(); ++kind) {
        platform::TFileStamp now;
        const bool open = files[kind]->IsOpen();
        // A file opened or closed since the stamps were noted is no file they speak for.
        if (open != (settledStamps_[kind].size >= 0)) return false;
        if (open && !(files[kind]->RetakenStamp(now) && now == settledStamps_[kind])) return false;
    }
    return true;
}

void TDataTable::NoteSettledStamps() {
    settledStampsKnown_ = false;
    const TBufferedFile* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (size_t kind = 0; kind < settledStamps_.size(); ++kind) {
        settledStamps_[kind] = platform::TFileStamp{};
        if (!files[kind]->IsOpen()) continue;
        if (!files[kind]->RetakenStamp(settledStamps_[kind]) || !platform::StampSettled(settledStamps_[kind]))
            return;
    }
    settledStampsKnown_ = true;
}

bool TDataTable::ReadLockTable() {
    bool recovered = false;
    if (!TakeReadLock(recovered)) {
        // A read lock kept from earlier in the statement, and nothing else: a stamp found moved since
        // (CheckFileStamp) is acted on under it, as under a lock taken now. No change is cached unwritten
        // outside a transaction and the write lock.
        return rereadPending_ && lockSlot_ != nullptr && lockSlot_->Held() == kHeldRead && CheckForChanges();
    }
    bool settledNow = false;
    bool changed = false;
    if (recovered || !RecordFileUntouched(settledNow)) {
        changed = CheckForChanges();
        // Read under this lock while the record file carried the known stamp, settled.
        if (settledNow && !changed) fileStampSettled_ = true;
    }
    headersReadUnder_ = lockSlot_->ReadLockCount();
    return recovered || changed;
}

bool TDataTable::RecordFileUntouched(bool& settledNow) {
    // The header held must be the file's own bytes as last read or written here: a header changed in
    // memory and not yet written is for the change check to settle.
    settledNow = false;
    if (!fileStampKnown_ || exclusive_ || temporary_ || stampPending_ || rereadPending_ || inTransaction_ ||
        dataFile_->HeaderModified() || dataFile_->StoredHeader() == nullptr) {
        return false;
    }
    platform::TFileStamp now;
    if (!dataFile_->ReadStamp(now) || now != fileStamp_) {
        fileStampSettled_ = false;
        return false;
    }
    // The stamp seen under this read lock is the one known: CheckFileStamp finds nothing more while the
    // lock is held.
    stampComparedUnder_ = lockSlot_->ReadLockCount();
    // A stamp that was settled when the header held was last found current moves with any later
    // write: an equal one shows that no write reached the record file since. A stamp not yet settled
    // then may have stayed through a write in the same clock tick: the header is read under this lock,
    // and when the stamp is settled now (settledNow) it speaks for that header from then on.
    if (fileStampSettled_) return true;
    settledNow = platform::StampSettled(now);
    return false;
}

bool TDataTable::HeadersCurrent() const {
    // Read under the read lock still held: no other process has written
    // since, and this process writes only under the write lock, whose taking
    // gives the read lock back or takes it in.
    return lockSlot_ != nullptr && lockSlot_->Holds(kHeldRead) &&
           headersReadUnder_ == lockSlot_->ReadLockCount();
}

void TDataTable::TakeFileStamp() {
    stampPending_ = false;
    // Nobody else writes an exclusive or temporary table: it has no use for
    // a stamp.
    fileStampSettled_ = false;
    if (exclusive_ || temporary_) return;
    fileStampKnown_ = dataFile_->ReadStamp(fileStamp_);
}

void TDataTable::CheckFileStamp() {
    if (stampPending_) {
        // Inside the transaction whose interval commits wrote the table: nobody else has written it
        // since, so the stamp now is this process's own.
        TakeFileStamp();
        fileStampChecked_ = false;
        return;
    }
    if (!fileStampKnown_ || exclusive_ || temporary_) return;
    if (fileStampChecked_) {
        fileStampChecked_ = false;
        return;
    }
    // Compared under the read lock still held: nobody has written the file since.
    if (lockSlot_ != nullptr && lockSlot_->Holds(kHeldRead) &&
        stampComparedUnder_ == lockSlot_->ReadLockCount())
        return;
    platform::TFileStamp now;
    if (!dataFile_->ReadStamp(now) || now == fileStamp_) return;
    fileStamp_ = now;
    fileStampSettled_ = false;
    rereadPending_ = true;
}

bool TDataTable::KeptHeadersStale() {
    // The record file's counter moves with every write of the table; the
    // others are compared too, for writes past that rule.
    return dataFile_->StoredHeaderChanged() || indexFile_->StoredHeaderChanged() ||
           (blobFile_->IsOpen() && blobFile_->StoredHeaderChanged());
}

void TDataTable::ReadUnlockTable() {
    if (lockSlot_ != nullptr) lockSlot_->ReadUnlock();
}

void TDataTable::EndRead() {
    if (lockSlot_ != nullptr) lockSlot_->EndRead();
}

bool TDataTable::WriteLockTable() {
    if (lockSlot_ == nullptr) return false;
    // Headers read under the read lock held now, with nothing pending from the stamp: when the write
    // lock takes that read lock in, no other process has written the table since they were read, and
    // the journal was looked for as the read lock was taken, so neither is looked at again.
    const bool current = HeadersCurrent() && !rereadPending_;
    // A read lock taken over kept handles whose files were found untouched looked for no journal.
    const bool journalSeen = journalSeenUnder_ == lockSlot_->ReadLockCount();
    bool readCarried = false;
    if (!lockSlot_->WriteLock(!inTransaction_, &readCarried)) return false;
    const bool carriedCurrent = readCarried && current;
    if (carriedCurrent && journalSeen) return false;
    if (!readOnly_ && !journal_.Active() && journal_.Exists()) {
        platform::TOnExit unlock([this] { lockSlot_->WriteUnlock(!inTransaction_); });
        RollbackJournal();
        unlock.Dismiss();
        return true;
    }
    if (carriedCurrent) return false;
    return CheckForChanges();
}

void TDataTable::WriteUnlockTable() {
    if (lockSlot_ == nullptr) return;
    platform::TOnExit unlock([this] { lockSlot_->WriteUnlock(!inTransaction_); });
    if (!journal_.Active() || inTransaction_) return;
    // Writes made under the lock that no flush completed: an operation that
    // wrote buffers to make room and then failed, or one that did not flush.
    // Other processes must find the table whole when the lock goes.
    if (std::uncaught_exceptions() == 0) {
        try {
            FlushBuffers();
            return;
        } catch (const std::exception&) {
            RollbackJournal();
            throw;
        }
    }
    RollbackJournal();
}

// ---- Record locks -------------------------------------------------------------

bool TDataTable::InsertsUnseen() const {
    return lockSlot_ != nullptr && (lockSlot_->Holds(kHeldWrite) || lockSlot_->Holds(kHeldTrans));
}

bool TDataTable::LockRecord(int32_t number) {
    if (number <= 0 || lockedRecords_.IsRecordSet(number)) Raise(kErrRecordLock);
    bool changed = false;
    if (deferredUnlocks_.IsRecordSet(number)) {
        // Its byte is held still, since an earlier change of the transaction.
    } else if (InsertsUnseen() && number == GetFreeRecordSlot()) {
        // The slot the next insert takes, appended or freed, under this
        // process's write lock or transaction: a lock in the file would keep
        // no change out (see InsertsUnseen) and cost two system calls a row
        // of an INSERT ... SELECT. It is held in this object only, against
        // this process's other cursors.
        if (unseenLocks_.RecordCount() < number) unseenLocks_.SetRecordCount(number);
        unseenLocks_.SetRecord(number);
    } else {
        const TDataSession& session = GetSession();
        changed = session.StrictChangeDetection() ? false : ReadLockTable();
        for (uint32_t failed = 0;;) {
            if (dataFile_->LockRecord(static_cast<uint32_t>(number))) break;
            ReadUnlockTable();
            // Nothing kept while waiting: the holder may be waiting for us.
            database_.Locks().ReleaseKeptReads();
            if (++failed > session.LockRetryCount()) Raise(kErrRecordLock);
            std::this_thread::sleep_for(std::chrono::milliseconds(session.LockWaitTime()));
            changed = ReadLockTable() || changed;
        }
    }
    if (lockedRecords_.RecordCount() < number) lockedRecords_.SetRecordCount(number);
    if (deferredUnlocks_.RecordCount() < number) deferredUnlocks_.SetRecordCount(number);
    lockedRecords_.SetRecord(number);
    deferredUnlocks_.ClearRecord(number);
    return changed;
}

void TDataTable::UnlockRecord(int32_t number) {
    if (number <= 0 || (!lockedRecords_.IsRecordSet(number) && !deferredUnlocks_.IsRecordSet(number))) {
        Raise(kErrTableUnlock);
    }
    if (unseenLocks_.IsRecordSet(number)) {
        // Nothing held in the file, so nothing waits for the transaction either.
        unseenLocks_.ClearRecord(number);
        lockedRecords_.ClearRecord(number);
        return;
    }
    if (inTransaction_) {
        deferredUnlocks_.SetRecord(number);
        lockedRecords_.ClearRecord(number);
        return;
    }
    if (!dataFile_->UnlockRecord(static_cast<uint32_t>(number))) Raise(kErrTableUnlock);
    lockedRecords_.ClearRecord(number);
    deferredUnlocks_.ClearRecord(number);
}

void TDataTable::ReleaseDeferredUnlocks() {
    // Runs of neighbouring records (the rows a statement added or changed one after the other) go
    // back with one unlock each.
    for (int32_t number = 0; deferredUnlocks_.FindNextSet(number);) {
        int32_t last = number;
        for (int32_t next = number; deferredUnlocks_.FindNextSet(next) && next == last + 1;) last = next;
        const uint32_t count = static_cast<uint32_t>(last - number + 1);
        if (!dataFile_->UnlockRecords(static_cast<uint32_t>(number), count)) Raise(kErrTableUnlock);
        for (int32_t cleared = number; cleared <= last; ++cleared) deferredUnlocks_.ClearRecord(cleared);
        number = last;
    }
    // Every bit is clear now; clearing them all again also narrows the span the next search covers
    // back to nothing, which clearing bits one by one leaves as wide as every record ever deferred.
    deferredUnlocks_.ClearAll();
}

void TDataTable::UnlockAllRecords() {
    for (int32_t number = 0; lockedRecords_.FindNextSet(number);) UnlockRecord(number);
}

// ---- Buffers and headers ------------------------------------------------------

void TDataTable::FlushBuffers(const TBufferFlushOptions& options) {
    if (readOnly_) return;
    if (inTransaction_) {
        MarkFilesChanged(options.ForceRecordHeader, options.ForceIndexHeader, options.ForceBlobHeader);
        return;
    }
    const bool trim = options.Trim;
    const bool flushSystem = options.ForceDevice || ForceBufferFlush();
    // The sizes an interval commit leaves stay true up to the next one: the transaction's byte keeps
    // every other writer out (see intervalCommit_). Any other flush forgets them.
    journal_.KeepSizes(intervalCommit_);
    // The buffers to write, gathered once for the journal's save and the writes. A record changed
    // back to the bytes the file holds (an UPDATE that sets the values a row has) is neither saved to
    // the journal nor written. Nothing uses the caches until the writes are done.
    std::array<TBufferedFile::TFlushSet, TTableJournal::kFileCount> sets;
    TBufferedFile* buffered[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (uint8_t kind = 0; kind < TTableJournal::kFileCount; ++kind) {
        if (buffered[kind]->IsOpen()) buffered[kind]->GatherFlushSet(sets[kind], kind == 0);
    }
    if (journal_.Enabled() && dataFile_->IsOpen()) {
        journal_.SetSyncWrites(flushSystem);
        ProtectFlushRegions(flushSystem, options.ForceRecordHeader, sets);
    }
    bool recordHeaderWritten = false;
    bool otherHeaderWritten = false;
    bool recordFileWritten = false;
    if (dataFile_->IsOpen()) {
        const bool wrote = dataFile_->WriteDirtyBuffers(sets[0]);
        recordHeaderWritten = dataFile_->WriteHeader(options.ForceRecordHeader || wrote);
        const bool descriptors = dataFile_->WriteFieldDescriptors();
        recordFileWritten = wrote || descriptors;
        if ((wrote || recordHeaderWritten || descriptors) && flushSystem) dataFile_->Flush();
        if (trim) dataFile_->TrimBuffers();
    }
    if (indexFile_->IsOpen()) {
        const bool wrote = indexFile_->WriteDirtyBuffers(sets[1]);
        const bool header = indexFile_->WriteHeader(options.ForceIndexHeader || wrote);
        const bool descriptors = indexFile_->WriteIndexDescriptors(false);
        otherHeaderWritten = otherHeaderWritten || header;
        if ((wrote || header || descriptors) && flushSystem) indexFile_->Flush();
        if (trim) indexFile_->TrimBuffers();
    }
    if (HasBlobFields() && blobFile_->IsOpen()) {
        const bool wrote = blobFile_->WriteDirtyBuffers(sets[2]);
        const bool header = blobFile_->WriteHeader(options.ForceBlobHeader || wrote);
        otherHeaderWritten = otherHeaderWritten || header;
        if ((wrote || header) && flushSystem) blobFile_->Flush();
        if (trim) blobFile_->TrimBuffers();
    }
    // Other processes look only at the record file's counter: it moves
    // whenever anything of the table was written.
    if (!recordHeaderWritten && otherHeaderWritten && dataFile_->IsOpen()) {
        dataFile_->WriteHeader(true);
        if (flushSystem) dataFile_->Flush();
    }
    // The three files hold a whole state again.
    journal_.Commit();
    ++flushCount_;
    // What this process wrote is no change for it to find: the record file's
    // stamp moved with the writes, and is taken as known again. An interval
    // commit leaves that to the transaction's end (see stampPending_): one
    // system call a commit saved.
    const bool written = recordHeaderWritten || otherHeaderWritten || recordFileWritten;
    if (written && intervalCommit_) {
        stampPending_ = true;
    } else if (written || stampPending_) {
        TakeFileStamp();
    }
}

void TDataTable::MarkFilesChanged(bool recordFile, bool indexFile, bool blobFile) {
    descriptorsChecked_ = false;
    if (recordFile && dataFile_->IsOpen()) dataFile_->MarkHeaderChanged();
    if (indexFile && indexFile_->IsOpen()) indexFile_->MarkHeaderChanged();
    if (blobFile && blobFile_->IsOpen()) blobFile_->MarkHeaderChanged();
}

void TDataTable::MarkFilesChanged(bool recordFile, bool indexFile, bool blobFile, uint32_t times) {
    if (times == 0) return;
    descriptorsChecked_ = false;
    if (recordFile && dataFile_->IsOpen()) dataFile_->MarkHeaderChangedTimes(times);
    if (indexFile && indexFile_->IsOpen()) indexFile_->MarkHeaderChangedTimes(times);
    if (blobFile && blobFile_->IsOpen()) blobFile_->MarkHeaderChangedTimes(times);
}

void TDataTable::DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDescriptors) {
    if (rereadHeaders || rereadIndexDescriptors) descriptorsChecked_ = false;
    if (dataFile_->IsOpen()) {
        dataFile_->ClearBuffers();
        if (trim) dataFile_->TrimBuffers();
        if (rereadHeaders) dataFile_->ReadHeader();
    }
    if (indexFile_->IsOpen()) {
        indexFile_->ClearBuffers();
        if (trim) indexFile_->TrimBuffers();
        if (rereadHeaders) indexFile_->ReadHeader();
        if (rereadIndexDescriptors) indexFile_->ReadIndexDescriptors();
    }
    if (HasBlobFields() && blobFile_->IsOpen()) {
        blobFile_->ClearBuffers();
        if (trim) blobFile_->TrimBuffers();
        if (rereadHeaders) blobFile_->ReadHeader();
    }
}

void TDataTable::TrimCaches() {
    if (dataFile_->IsOpen()) dataFile_->TrimBuffers();
    if (indexFile_->IsOpen()) indexFile_->TrimBuffers();
    if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->TrimBuffers();
}

void TDataTable::ReadHeaders() {
    descriptorsChecked_ = false;
    dataFile_->ReadHeader();
    indexFile_->ReadHeader();
    if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->ReadHeader();
}

void TDataTable::CheckDescriptors() {
    dataFile_->CheckHeader();
    dataFile_->CheckRecordCount();
    if (!indexRecreated_) indexFile_->CheckHeader();
    if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->CheckHeader();
}

TDataTable::TRepairResults TDataTable::RepairHeaders(const TRepairLog& log, bool repair) {
    TRepairResults results{};
    results.Data = dataFile_->RepairHeader(log, !repair);
    // The index header is checked against the fields as the repair left them.
    if (repair) CacheFieldSizes();
    results.Index = indexFile_->RepairHeader(log, !repair);
    results.Blob = HasBlobFields() ? blobFile_->RepairHeader(log, !repair) : true;
    return results;
}

void TDataTable::ResetFileHeaders() {
    if (dataFile_->IsOpen()) dataFile_->EmptyFile();
    if (indexFile_->IsOpen()) indexFile_->EmptyFile();
    if (blobFile_->IsOpen()) blobFile_->EmptyFile();
}

bool TDataTable::ReadRecordBuffer(TCacheClient* cursor, int32_t number, bool readAhead, int direction,
                                  TRecord*& record) {
    return dataFile_->GetRecord(cursor, static_cast<uint32_t>(number), readAhead, direction, record);
}

bool TDataTable::ReadIndexPage(TCacheClient* cursor, int32_t indexNumber, int32_t page, TBuffer*& buffer) {
    return indexFile_->GetBuffer(cursor, indexNumber, static_cast<uint32_t>(page), false, 0, buffer);
}

bool TDataTable::ReadBlobBlock(TCacheClient* cursor, int32_t block, bool readAhead, TBlock*& buffer) {
    return blobFile_->GetBlock(cursor, static_cast<uint32_t>(block), readAhead, buffer);
}

// ---- Passwords ------------------------------------------------------------------

void TDataTable::VerifyPassword(const TMd5Digest& checkValue) {
    TDataSession& session = GetSession();
    for (;;) {
        if (TDataPassword* password = session.FindPasswordByDigest(checkValue)) {
            passwordText_ = password->Text();
            passwordKey_ = password->CipherKey();
            encrypted_ = true;
            return;
        }
        if (!session.RequestPassword()) Raise(kErrPasswordRequired);
    }
}

void TDataTable::ClearPassword() {
    passwordText_.clear();
    passwordKey_.reset();
    encrypted_ = false;
}

TMd5Digest TDataTable::SetupPassword(std::string_view text) {
    TDataSession& session = GetSession();
    TDataPassword* password = nullptr;
    while ((password = session.FindPassword(text)) == nullptr) {
        if (!session.RequestPassword()) Raise(kErrPasswordRequired);
    }
    passwordText_ = password->Text();
    passwordKey_ = password->CipherKey();
    encrypted_ = true;
    TMd5Digest checkValue = password->Digest();
    Engine().EncryptBuffer(*passwordKey_, checkValue);
    return checkValue;
}

// ---- Transactions -----------------------------------------------------------------

void TDataTable::StartTransaction() {
    if (readOnly_ || inTransaction_) return;
    journal_.KeepSizes(false);
    if (exclusive_) FlushBuffers();
    if (database_.RestrictedTransaction()) {
        if (lockSlot_ != nullptr && lockSlot_->TransLock()) {
            try {
                if (!HeadersCurrent()) CheckForChanges();
            } catch (...) {
                // Not started: the byte taken for it goes back.
                try {
                    lockSlot_->TransUnlock();
                } catch (const std::exception&) {
                }
                throw;
            }
        }
    } else {
        if (lockSlot_ != nullptr) lockSlot_->MarkHeld(kHeldTrans);
        if (!HeadersCurrent()) CheckForChanges();
    }
    inTransaction_ = true;
}

void TDataTable::CommitTransaction(bool forceFlush, bool endTransaction) {
    if (readOnly_ || !inTransaction_) return;
    const bool restricted = database_.RestrictedTransaction() && lockSlot_ != nullptr;
    if (restricted) lockSlot_->WriteLock(false);
    // The write lock goes back whatever fails below.
    platform::TOnExit writeUnlock([this, restricted] {
        if (!restricted) return;
        try {
            lockSlot_->WriteUnlock(false);
        } catch (const std::exception&) {
        }
    });
    {
        // The flush writes only while the table is out of its transaction. A
        // write-back that fails puts it back in, keeping its transaction byte
        // and every change it has not written still cached and modified: a
        // second commit writes them all, a rollback drops them.
        inTransaction_ = false;
        platform::TOnExit backIn([this] { inTransaction_ = true; });
        // Other processes write the table only with its transaction byte, held until the
        // transaction ends: an interval's writes need no stamp of their own.
        intervalCommit_ = !endTransaction && lockSlot_ != nullptr && lockSlot_->Holds(kHeldTrans);
        platform::TOnExit intervalDone([this] { intervalCommit_ = false; });
        FlushBuffers({.Trim = endTransaction, .ForceDevice = forceFlush});
        if (endTransaction) backIn.Dismiss();
    }
    if (restricted) {
        writeUnlock.Dismiss();
        if (endTransaction) {
            // The transaction is written: its byte goes back with the write
            // lock, even when that cannot be given back.
            lockSlot_->WriteAndTransUnlock();
        } else {
            lockSlot_->WriteUnlock(false);
        }
    }
    // Unlocks deferred during the transaction wait only for its changes to be written: a commit that
    // goes on with the transaction gives them back too, so that a long statement committing in
    // intervals holds the locks of one interval at a time.
    ReleaseDeferredUnlocks();
}

void TDataTable::RollbackTransaction() {
    if (readOnly_ || !inTransaction_) return;
    inTransaction_ = false;
    // Sizes kept by interval commits are true only while the transaction's byte is held.
    journal_.KeepSizes(false);
    // A commit that failed part-way wrote some of the transaction: the
    // journal puts it back.
    if (journal_.Active()) {
        ForgetStoredHeaders();
        journal_.Rollback(JournalFiles());
    }
    DiscardBuffers(true, true, false);
    // Interval commits wrote the table: their stamp is taken while the transaction's byte still keeps
    // other writers out.
    if (stampPending_) TakeFileStamp();
    ReleaseDeferredUnlocks();
    if (database_.RestrictedTransaction() && lockSlot_ != nullptr) lockSlot_->TransUnlock();
}

int CompareTablesBySlot(const TDataTable& a, const TDataTable& b) {
    const int32_t slotA = a.LockSlot() != nullptr ? a.LockSlot()->Slot() : 0;
    const int32_t slotB = b.LockSlot() != nullptr ? b.LockSlot()->Slot() : 0;
    return (slotA > slotB) - (slotA < slotB);
}

}  // namespace korvel
