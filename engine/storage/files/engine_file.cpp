/*
 * Turns calls on one file into calls on a shared TBaseFile and turns its negative or short results
 * into raised errors. An open or create fills sharedFile_ and handle_, which reads, writes, seeks
 * and locks then use; a close clears both. KeepHandle is a state between the two: the object moves
 * from the registry into kept_, until ReopenKeptHandle puts it back or CloseFile frees it. Since
 * the file position belongs to the shared object, a seek and the transfer after it run under
 * FileSection.
 */
#include "engine/storage/files/engine_file.h"

#include <climits>

#include "engine/storage/files/file_registry.h"

namespace korvel {

TEngineFile::~TEngineFile() {
    if (open_) {
        // A destructor must not raise; closing only releases the registry's handle.
        engine_.CloseFile(sharedFile_, inMemory_, handle_);
    }
}

void TEngineFile::RaiseFileError(uint16_t code) const { engine_.RaiseError(code, {}, GetDisplayName()); }

// Engine results carry errors as negated codes, so -11013 is raised as 11013, while a handle id or
// 0 passes through.
void TEngineFile::RaiseIfFailed(int32_t result) const {
    if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

bool TEngineFile::Exists() const { return engine_.FileExists(fileName_, inMemory_); }

void TEngineFile::OpenFile() {
    // A kept object lies outside the registry and still holds a system handle, so it is freed
    // before the name is opened anew.
    kept_.reset();
    if (!Exists()) RaiseFileError(kErrFileNotFound);
    readOnlyAttribute_ = false;
    TBaseFile* file = nullptr;
    // readOnly_ goes in as the wish and comes back as what was granted, so a later open starts
    // from the granted value unless the caller sets it again.
    const int32_t handle = engine_.OpenFile(fileName_, inMemory_, hidden_, temporary_, exclusive_, readOnly_,
                                            readOnlyAttribute_, file);
    RaiseIfFailed(handle);
    // Members change only after the check above, so a refused open leaves the object closed.
    sharedFile_ = file;
    handle_ = handle;
    open_ = true;
}

void TEngineFile::CreateFile() {
    TBaseFile* file = nullptr;
    const int32_t handle = engine_.CreateFile(fileName_, inMemory_, hidden_, temporary_, file);
    RaiseIfFailed(handle);
    sharedFile_ = file;
    handle_ = handle;
    readOnly_ = false;
    readOnlyAttribute_ = false;
    open_ = true;
}

bool TEngineFile::CreateNewFile() {
    TBaseFile* file = nullptr;
    const int32_t handle = engine_.CreateFile(fileName_, inMemory_, hidden_, temporary_, file, true);
    if (handle <= 0) {
        // A failed create alone does not tell a taken name from a real error. If the file is
        // there, the answer is false; otherwise the code is raised.
        if (Exists()) return false;
        RaiseIfFailed(handle);
    }
    sharedFile_ = file;
    handle_ = handle;
    readOnly_ = false;
    readOnlyAttribute_ = false;
    open_ = true;
    return true;
}

void TEngineFile::CloseFile() {
    // After KeepHandle sharedFile_ is null while handle_ is still set. The registry no longer
    // knows that object, so the close is skipped and resetting kept_ does the work.
    if (handle_ != 0 && sharedFile_ != nullptr) engine_.CloseFile(sharedFile_, inMemory_, handle_);
    // A kept file object closes its system handle when it goes.
    kept_.reset();
    sharedFile_ = nullptr;
    handle_ = 0;
    open_ = false;
}

bool TEngineFile::KeepHandle() {
    if (!open_ || inMemory_ || sharedFile_ == nullptr) return false;
    // Keep changes nothing when it refuses, so returning false here leaves the file open and
    // usable.
    kept_ = engine_.Files(false).Keep(sharedFile_);
    if (kept_ == nullptr) return false;
    // handle_ is left as it is: the kept object still has that handle open, and ReopenKeptHandle
    // goes on using the same id.
    sharedFile_ = nullptr;
    open_ = false;
    return true;
}

bool TEngineFile::ReopenKeptHandle(bool nameHolds) {
    if (kept_ == nullptr) return false;
    // Restore moves the object out of kept_ on success, so its address is taken beforehand.
    TBaseFile* file = kept_.get();
    if (!engine_.Files(false).Restore(kept_, nameHolds)) {
        CloseFile();
        return false;
    }
    sharedFile_ = file;
    open_ = true;
    return true;
}

bool TEngineFile::ReadStamp(platform::TFileStamp& stamp) {
    return sharedFile_ != nullptr && sharedFile_->ReadStamp(stamp);
}

bool TEngineFile::HeldIdentity(platform::TFileIdentity& identity) {
    return sharedFile_ != nullptr && sharedFile_->HeldIdentity(identity);
}

bool TEngineFile::RetakenStamp(platform::TFileStamp& stamp) const {
    return sharedFile_ != nullptr && sharedFile_->RetakenStamp(stamp);
}

// The registry refuses with 11013 while any handle on the file is open, this one included, so the
// file has to be closed first.
void TEngineFile::DeleteFile() { RaiseIfFailed(engine_.DeleteFile(fileName_, inMemory_)); }

void TEngineFile::RenameFile(std::string_view newName) {
    RaiseIfFailed(engine_.RenameFile(fileName_, inMemory_, newName));
    // Reached only when the rename succeeded; after a raised error the old name still stands.
    fileName_.assign(newName);
}

void TEngineFile::CopyToFile(std::string_view destination, int level,
                             const TDataEngine::TCopyProgress& progress, int progressStep) {
    if (sharedFile_ == nullptr) RaiseFileError(kErrReadFile);
    RaiseIfFailed(engine_.CopyFileCompressed(*sharedFile_, handle_, inMemory_, destination, level, progress,
                                             progressStep));
}

void TEngineFile::CopyFromFile(std::string_view source, const TDataEngine::TCopyProgress& progress,
                               int progressStep) {
    if (sharedFile_ == nullptr) RaiseFileError(kErrWriteFile);
    RaiseIfFailed(
        engine_.CopyFileDecompressed(*sharedFile_, handle_, inMemory_, source, progress, progressStep));
}

bool TEngineFile::SetListed(bool listed) {
    TFileRegistry& files = engine_.Files(inMemory_);
    // An open file already has its object at hand, so the search by name is needed only when
    // closed.
    if (sharedFile_ != nullptr) {
        files.SetListed(*sharedFile_, listed);
        return true;
    }
    return files.SetListed(fileName_, listed);
}

platform::TCriticalSection& TEngineFile::FileSection() {
    return sharedFile_ != nullptr ? sharedFile_->FileSection() : noFileSection_;
}

int64_t TEngineFile::Seek(int origin, int64_t offset) {
    if (sharedFile_ == nullptr) return 0;
    return sharedFile_->SeekFile(handle_, origin, offset);
}

// The size is found by moving the shared position to the end and back. At position 40 of a
// 1000-byte file the seeks give 40, then 1000, then return to 40. The guard keeps other users of
// the file from reading or writing at the end meanwhile.
int64_t TEngineFile::GetSize() {
    if (sharedFile_ == nullptr) return 0;
    platform::TSectionGuard guard(FileSection());
    const int64_t position = Seek(kSeekFromCurrent, 0);
    const int64_t size = Seek(kSeekFromEnd, 0);
    Seek(kSeekFromBeginning, position);
    return size;
}

int32_t TEngineFile::ReadBytes(void* buffer, int32_t count, bool allowShort) {
    if (sharedFile_ == nullptr) RaiseFileError(kErrReadFile);
    const int32_t got = sharedFile_->ReadData(handle_, buffer, count);
    // With 60 of 100 bytes read, allowShort returns 60 and otherwise 9217 is raised. A negative
    // result raises in both cases, and only then is there a system error to capture.
    if (got < 0 || (got < count && !allowShort)) {
        if (got < 0) engine_.CaptureOSError();
        RaiseFileError(kErrReadFile);
    }
    return got;
}

void TEngineFile::WriteBytes(const void* buffer, int32_t count) {
    if (sharedFile_ == nullptr) RaiseFileError(kErrWriteFile);
    if (journal_ != nullptr) {
        // The journal reads what is about to be replaced, which moves the
        // shared position: the write goes where it was asked to all the same.
        platform::TSectionGuard guard(FileSection());
        const int64_t position = Seek(kSeekFromCurrent, 0);
        journal_->BeforeWrite(*this, journalKind_, position, count);
        // The guard ends with this block. A caller that needs the position to hold until the write
        // must own the section already, as WriteAt does, so the section has to admit the same
        // thread twice.
        Seek(kSeekFromBeginning, position);
    }
    const int32_t put = sharedFile_->WriteData(handle_, buffer, count);
    if (put != count) {
        if (put < 0) engine_.CaptureOSError();
        RaiseFileError(kErrWriteFile);
    }
}

int32_t TEngineFile::ReadAt(int64_t offset, void* buffer, int32_t count, bool allowShort) {
    platform::TSectionGuard guard(FileSection());
    Seek(kSeekFromBeginning, offset);
    return ReadBytes(buffer, count, allowShort);
}

// WriteBytes may be overridden and does the journal call itself, so nothing is announced here. A
// count of 0 cuts the file at offset.
void TEngineFile::WriteAt(int64_t offset, const void* buffer, int32_t count) {
    platform::TSectionGuard guard(FileSection());
    Seek(kSeekFromBeginning, offset);
    WriteBytes(buffer, count);
}

void TEngineFile::WriteGatherAt(int64_t offset, std::span<const platform::TWritePiece> pieces) {
    if (sharedFile_ == nullptr) RaiseFileError(kErrWriteFile);
    int64_t count = 0;
    // Summed in 64 bits because many pieces can exceed the 32-bit count that the journal and the
    // write result use; the check below refuses such a total before anything is written.
    for (const platform::TWritePiece& piece : pieces) count += piece.size;
    // An empty total ends here, before the journal, to which a count of 0 would mean a cut of the
    // file.
    if (count == 0) return;
    if (count > INT32_MAX) RaiseFileError(kErrWriteFile);
    platform::TSectionGuard guard(FileSection());
    Seek(kSeekFromBeginning, offset);
    if (journal_ != nullptr) {
        journal_->BeforeWrite(*this, journalKind_, offset, static_cast<int32_t>(count));
        // The journal may have moved the shared position while saving the old bytes, so it is set
        // again. Pieces of 4, 100 and 8 bytes then have to return 112.
        Seek(kSeekFromBeginning, offset);
    }
    const int32_t put = sharedFile_->WriteDataGather(handle_, pieces);
    if (put != count) {
        if (put < 0) engine_.CaptureOSError();
        RaiseFileError(kErrWriteFile);
    }
}

void TEngineFile::Flush() {
    if (sharedFile_ == nullptr) return;
    if (!sharedFile_->FlushFile()) {
        engine_.CaptureOSError();
        RaiseFileError(kErrWriteFile);
    }
}

bool TEngineFile::LockRegion(bool lock, int64_t offset, int64_t length) {
    if (sharedFile_ == nullptr) return false;
    return lock ? sharedFile_->LockRegion(offset, length) : sharedFile_->UnlockRegion(offset, length);
}

bool TEngineFile::UnlockBytes(int64_t offset, int64_t count) {
    if (sharedFile_ == nullptr) return false;
    return sharedFile_->UnlockBytes(offset, count);
}

bool TEngineFile::ExtendLock(int64_t heldOffset, int64_t heldLength, int64_t offset, int64_t length) {
    if (sharedFile_ == nullptr) return false;
    return sharedFile_->ExtendLock(heldOffset, heldLength, offset, length);
}

// Like the other lock calls, this reports refusal through its result and raises nothing, so the
// caller has to check it.
bool TEngineFile::UnlockRegionPair(int64_t offset1, int64_t length1, int64_t offset2, int64_t length2) {
    if (sharedFile_ == nullptr) return false;
    return sharedFile_->UnlockRegionPair(offset1, length1, offset2, length2);
}

}  // namespace korvel
