// A file on disk behind one operating-system handle, shared by all the
// handles the engine opens on it (and their one file pointer). Locks are
// operating-system byte-range locks, exclusive between handles and
// processes.
#pragma once

#include "engine/storage/files/base_file.h"
#include "platform/file/os_file.h"

namespace korvel {

class TPhysicalFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;
    ~TPhysicalFile() override;

    // The size; moves the file pointer to the end, as a seek to the end would.
    int64_t GetSize() override;
    int32_t CreateFile() override;
    // The first handle opens the file: read-only when the file carries the
    // read-only attribute or when it cannot be opened for writing but can be
    // read. Later handles share that open.
    int32_t OpenFile() override;
    // The last handle closes the operating-system handle.
    void CloseFile(int32_t handle) override;
    int32_t RenameFile(std::string_view newName) override;
    int32_t DeleteFile() override;
    int32_t ReadData(int32_t handle, void* buffer, int32_t count) override;
    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override;
    int32_t WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) override;
    bool FlushFile() override;
    int64_t SeekFile(int32_t handle, int origin, int64_t offset) override;
    bool LockRegion(int64_t start, int64_t length) override;
    bool UnlockRegion(int64_t start, int64_t length) override;
    bool UnlockBytes(int64_t start, int64_t count) override;
    bool ExtendLock(int64_t heldStart, int64_t heldLength, int64_t start, int64_t length) override;
    bool UnlockRegionPair(int64_t start1, int64_t length1, int64_t start2, int64_t length2) override;
    bool WritesRefused() const override { return IsOpen() && openedReadOnly_; }
    // On a file system that tells letter case apart, two names of one
    // spelling reach one file only when the disk says so (device and inode).
    bool IsSameFile(std::string_view name) const override;
    bool ReleaseShare() override;
    bool RetakeShare(bool nameHolds) override;
    bool HeldIdentity(platform::TFileIdentity& identity) override;
    bool ReadStamp(platform::TFileStamp& stamp) override;
    bool RetakenStamp(platform::TFileStamp& stamp) const override;

    bool IsOpen() const { return osHandle_ != platform::kInvalidFileHandle; }

private:
    int32_t FailWithCapturedError();

    platform::FileHandle osHandle_ = platform::kInvalidFileHandle;
    bool openedReadOnly_ = false;
    int64_t filePointer_ = 0;  // shared by every handle, as the system's own pointer would be
    platform::TFileStamp retakenStamp_;
    bool retaken_ = false;
    // The file the handle holds, asked once per handle: a handle's file never
    // changes, so a retake looks at the name alone.
    platform::TFileIdentity heldIdentity_;
    bool identityKnown_ = false;
};

}  // namespace korvel
