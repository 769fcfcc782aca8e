/*
 * Carries out the file operations of the base class on one operating system handle. However many
 * logical handles the base class counts, they share that handle and the single position
 * filePointer_, so a seek followed by a read or write is one sequence that the caller must keep
 * together. Methods that use the position or swap the handle hold FileSection while they do so.
 * The file's identity is read on demand and remembered until the handle is closed or replaced.
 */
#include "engine/storage/files/physical_file.h"

#include "engine/storage/core/data_engine.h"

namespace korvel {

TPhysicalFile::~TPhysicalFile() {
    if (IsOpen()) platform::CloseFileOS(osHandle_);
}

// Negates the captured code so that a failure is below zero: a captured 2 is returned as -2. Call
// it straight after the platform call that failed, before another one can replace the error.
int32_t TPhysicalFile::FailWithCapturedError() { return -static_cast<int32_t>(Engine().CaptureOSError()); }

// Leaves the shared position at the file's end when the size is known, so a caller must seek
// before reading elsewhere.
int64_t TPhysicalFile::GetSize() {
    platform::TSectionGuard guard(FileSection());
    const int64_t size = platform::FileSizeOS(osHandle_);
    if (size >= 0) filePointer_ = size;
    return size;
}

int32_t TPhysicalFile::CreateFile() {
    platform::TSectionGuard guard(FileSection());
    if (IsOpen()) {
        platform::CloseFileOS(osHandle_);
        osHandle_ = platform::kInvalidFileHandle;
    }
    // The remembered identity belonged to the previous handle and may not fit the file created
    // now.
    identityKnown_ = false;
    osHandle_ = platform::CreateFileOS(Name(), Temporary(), Hidden(), CreateNew());
    if (!IsOpen()) return FailWithCapturedError();
    filePointer_ = 0;
    openedReadOnly_ = false;
    SetReadOnly(false);
    SetReadOnlyAttribute(false);
    return TBaseFile::CreateFile();
}

int32_t TPhysicalFile::OpenFile() {
    platform::TSectionGuard guard(FileSection());
    // Only the first opening reaches the system; later ones just add a logical handle in the base
    // class and leave the position where it is.
    if (OpenCount() == 0) {
        SetReadOnlyAttribute(false);
        const int attribute = platform::IsReadOnlyFileOS(Name());
        if (attribute < 0) return FailWithCapturedError();
        if (attribute == 1) {
            SetReadOnly(true);
            SetReadOnlyAttribute(true);
        }
        identityKnown_ = false;
        osHandle_ = platform::OpenFileOS(Name(), ReadOnly(), Exclusive(), Hidden(), Temporary());
        // A file that refuses writing may still allow reading. The read-only flag is set only if
        // this second attempt succeeds.
        if (!IsOpen() && !ReadOnly()) {
            osHandle_ = platform::OpenFileOS(Name(), true, Exclusive(), Hidden(), Temporary());
            if (IsOpen()) SetReadOnly(true);
        }
        if (!IsOpen()) return FailWithCapturedError();
        openedReadOnly_ = ReadOnly();
        filePointer_ = 0;
    }
    return TBaseFile::OpenFile();
}

void TPhysicalFile::CloseFile(int32_t handle) {
    platform::TSectionGuard guard(FileSection());
    // The base class goes first, so that the count tested next no longer includes this handle.
    TBaseFile::CloseFile(handle);
    if (OpenCount() == 0 && IsOpen()) {
        platform::CloseFileOS(osHandle_);
        osHandle_ = platform::kInvalidFileHandle;
        identityKnown_ = false;
    }
}

int32_t TPhysicalFile::RenameFile(std::string_view newName) {
    platform::TSectionGuard guard(FileSection());
    // The system renames first, while Name() is still the old name; on failure the base class
    // keeps that name.
    if (!platform::RenameFileOS(Name(), newName)) return FailWithCapturedError();
    return TBaseFile::RenameFile(newName);
}

int32_t TPhysicalFile::DeleteFile() {
    platform::TSectionGuard guard(FileSection());
    if (!platform::DeleteFileOS(Name())) return FailWithCapturedError();
    return 0;
}

bool TPhysicalFile::IsSameFile(std::string_view name) const {
    // An open file is asked through its handle: the name it was opened by may
    // reach another file by now.
    platform::TFileIdentity mine;
    platform::TFileIdentity theirs;
    const bool known =
        IsOpen() ? platform::HandleIdentityOS(osHandle_, mine) : platform::FileIdentityOS(Name(), mine);
    // False also when either identity cannot be read, so false does not prove that the files
    // differ.
    return known && platform::FileIdentityOS(name, theirs) && mine == theirs;
}

int32_t TPhysicalFile::ReadData(int32_t handle, void* buffer, int32_t count) {
    platform::TSectionGuard guard(FileSection());
    const int32_t got = platform::ReadFileOS(osHandle_, filePointer_, buffer, count);
    // Advances by what was read, not by what was asked: at 100, a read of 50 that gets 30 leaves
    // the position at 130.
    if (got > 0) filePointer_ += got;
    return got;
}

int32_t TPhysicalFile::WriteData(int32_t handle, const void* buffer, int32_t count) {
    platform::TSectionGuard guard(FileSection());
    // A write of 0 bytes cuts the file off at the current position.
    if (count == 0) return platform::TruncateFileOS(osHandle_, filePointer_) ? 0 : -1;
    const int32_t put = platform::WriteFileOS(osHandle_, filePointer_, buffer, count);
    if (put > 0) filePointer_ += put;
    return put;
}

int32_t TPhysicalFile::WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) {
    platform::TSectionGuard guard(FileSection());
    // Unlike WriteData with a count of 0, an empty list does not truncate.
    if (pieces.empty()) return 0;
    const int32_t put = platform::WriteFileGatherOS(osHandle_, filePointer_, pieces);
    if (put > 0) filePointer_ += put;
    return put;
}

bool TPhysicalFile::FlushFile() {
    platform::TSectionGuard guard(FileSection());
    return platform::FlushFileOS(osHandle_);
}

int64_t TPhysicalFile::SeekFile(int32_t handle, int origin, int64_t offset) {
    platform::TSectionGuard guard(FileSection());
    switch (origin) {
        case kSeekFromBeginning:
            filePointer_ = offset;
            break;
        case kSeekFromCurrent:
            filePointer_ += offset;
            break;
        case kSeekFromEnd: {
            const int64_t size = platform::FileSizeOS(osHandle_);
            // The position has not been touched yet, so a failed size query leaves it as it was.
            if (size < 0) return -1;
            filePointer_ = size + offset;
            break;
        }
        default:
            break;
    }
    return filePointer_;
}

// The range lock calls from here to UnlockRegionPair take no FileSection and neither use nor move
// the position.
bool TPhysicalFile::LockRegion(int64_t start, int64_t length) {
    return platform::LockFileRange(osHandle_, start, length);
}

bool TPhysicalFile::UnlockRegion(int64_t start, int64_t length) {
    return platform::UnlockFileRange(osHandle_, start, length);
}

bool TPhysicalFile::UnlockBytes(int64_t start, int64_t count) {
    return platform::UnlockFileBytes(osHandle_, start, count);
}

bool TPhysicalFile::ExtendLock(int64_t heldStart, int64_t heldLength, int64_t start, int64_t length) {
    return platform::ExtendFileRangeLock(osHandle_, heldStart, heldLength, start, length);
}

bool TPhysicalFile::UnlockRegionPair(int64_t start1, int64_t length1, int64_t start2, int64_t length2) {
    return platform::UnlockFileRangePair(osHandle_, start1, length1, start2, length2);
}

bool TPhysicalFile::ReleaseShare() {
    platform::TSectionGuard guard(FileSection());
    return IsOpen() && platform::ReleaseShareLockOS(osHandle_);
}

// Records its outcome in retaken_, which decides whether RetakenStamp has an answer. With
// nameHolds the name is not passed on; otherwise it goes along with the held identity, or alone
// when that identity cannot be read.
bool TPhysicalFile::RetakeShare(bool nameHolds) {
    platform::TSectionGuard guard(FileSection());
    if (!IsOpen()) return retaken_ = false;
    if (nameHolds) return retaken_ = platform::RetakeShareLockHeldOS(osHandle_, &retakenStamp_);
    if (!identityKnown_) identityKnown_ = platform::HandleIdentityOS(osHandle_, heldIdentity_);
    retaken_ = identityKnown_ ? platform::RetakeShareLockOS(osHandle_, Name(), heldIdentity_, &retakenStamp_)
                              : platform::RetakeShareLockOS(osHandle_, Name(), &retakenStamp_);
    return retaken_;
}

bool TPhysicalFile::HeldIdentity(platform::TFileIdentity& identity) {
    platform::TSectionGuard guard(FileSection());
    if (!IsOpen()) return false;
    // A failed query is not remembered: the next call asks again.
    if (!identityKnown_) identityKnown_ = platform::HandleIdentityOS(osHandle_, heldIdentity_);
    identity = heldIdentity_;
    return identityKnown_;
}

bool TPhysicalFile::ReadStamp(platform::TFileStamp& stamp) {
    platform::TSectionGuard guard(FileSection());
    return IsOpen() && platform::HandleStampOS(osHandle_, stamp);
}

// Answers from the last RetakeShare without asking the system, whereas ReadStamp queries the
// handle each time.
bool TPhysicalFile::RetakenStamp(platform::TFileStamp& stamp) const {
    if (!retaken_) return false;
    stamp = retakenStamp_;
    return true;
}

}  // namespace korvel
