// Shared file objects: one per file name in the process, shared by every
// table, cursor and session that uses the file (the engine's registries
// hand them out). TBaseFile keeps what every kind of file has: its flags,
// its name, its handles (each with its own position) and a list of locked
// byte ranges; TMemoryFile keeps the contents of an in-memory database file;
// TPhysicalFile is a file on disk behind one operating-system handle.
//
// The file classes never raise: open, create, rename and delete return the
// negated engine code of the operating-system error (recorded for the next
// raise through TDataEngine::CaptureOSError); reads and writes return -1;
// flush and locks return false; operations on an unknown handle return 0.
//
// Every operation runs under the file section (re-entrant). Disk files share
// one file pointer between all handles, so a user holds the section from its
// seek to the end of the read or write that follows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file/os_file.h"
#include "platform/sync/critical_section.h"

namespace korvel {

class TDataEngine;

// Origins of SeekFile.
enum : int { kSeekFromBeginning = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };

class TBaseFile {
public:
    struct TLockedRange {
        int64_t start;
        int64_t end;  // start + length - 1
        int64_t length;
    };
    struct THandle {
        int32_t id;
        int64_t position;
    };

    TBaseFile(TDataEngine& engine, std::string name);
    virtual ~TBaseFile() = default;
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;

    virtual int64_t GetSize();
    // Empties the file and opens a handle on it: the handle id, or a
    // negated engine code.
    virtual int32_t CreateFile();
    // Opens a handle (id from 1 up, position 0): the id, or a negated code.
    virtual int32_t OpenFile();
    // Removes the handle; an unknown id is ignored.
    virtual void CloseFile(int32_t handle);
    // 0, or a negated code. The base class only takes the new name.
    virtual int32_t RenameFile(std::string_view newName);
    virtual int32_t DeleteFile();
    // Bytes read from the handle's position (never past the size), which
    // advances by them; 0 for an unknown handle, -1 on failure.
    virtual int32_t ReadData(int32_t handle, void* buffer, int32_t count);
    // Bytes written at the handle's position, growing the size as needed. A
    // count of 0 truncates the file at the position and returns 0.
    virtual int32_t WriteData(int32_t handle, const void* buffer, int32_t count);
    // WriteData of the pieces laid one after the other (none of them empty). The base class joins
    // them and writes them with one WriteData; a file on disk writes them as they lie.
    virtual int32_t WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces);
    virtual bool FlushFile();
    // Moves the handle's position (origin 0 begin, 1 current, 2 end) and
    // returns it; 0 for an unknown handle.
    virtual int64_t SeekFile(int32_t handle, int origin, int64_t offset);
    // Locks [start, start + length): false when it touches a locked range,
    // even by one byte. Never waits; retrying is the caller's business.
    virtual bool LockRegion(int64_t start, int64_t length);
    // Unlocks the range that starts at start (the length is not compared).
    virtual bool UnlockRegion(int64_t start, int64_t length);
    // Unlocks count one-byte ranges from start on, each locked on its own; false when any of them
    // was not locked.
    virtual bool UnlockBytes(int64_t start, int64_t count);
    // Locks [start, start + length) around the locked range that starts at heldStart inside it,
    // which becomes part of the new range without being unlocked on the way; false, the held range
    // left as it was, when any other locked range touches the new one or none starts at heldStart.
    virtual bool ExtendLock(int64_t heldStart, int64_t heldLength, int64_t start, int64_t length);
    // Unlocks the two ranges that start at start1 and start2 (in one system call on disk when
    // nothing locked lies between them); false, neither unlocked, unless both are locked.
    virtual bool UnlockRegionPair(int64_t start1, int64_t length1, int64_t start2, int64_t length2);
    // True when the file's system handle can only read, so no handle on it
    // may write whatever it asked for.
    virtual bool WritesRefused() const { return false; }
    // Whether a name that matches this file's name without regard to case
    // reaches this very file. In memory names are all a file has, so it does.
    virtual bool IsSameFile(std::string_view /*name*/) const { return true; }
    // Gives up the system's share lock while the handle stays open, or takes
    // it again when the name still leads to the file held (a kept handle of a
    // closed table, TFileRegistry::Keep); false when that cannot be done, as
    // always in memory. With nameHolds the caller knows the name leads to the
    // file still (platform::TFolderLook), and the name is not looked at.
    virtual bool ReleaseShare() { return false; }
    virtual bool RetakeShare(bool /*nameHolds*/) { return false; }
    // The file's stamp (platform::TFileStamp) as the system gives it now (one
    // system call), or as the last RetakeShare saw it; false when there is
    // none, as always in memory.
    virtual bool ReadStamp(platform::TFileStamp& /*stamp*/) { return false; }
    // Which file on disk the open handle holds; false when none is known, as
    // always in memory.
    virtual bool HeldIdentity(platform::TFileIdentity& /*identity*/) { return false; }
    virtual bool RetakenStamp(platform::TFileStamp& /*stamp*/) const { return false; }

    platform::TCriticalSection& FileSection() { return fileSection_; }
    void EnterFileSection() { fileSection_.Enter(); }
    void LeaveFileSection() { fileSection_.Leave(); }
    void EnterLockSection() { lockSection_.Enter(); }
    void LeaveLockSection() { lockSection_.Leave(); }

    // List index of a handle id; -1 when none is open or the id is unknown.
    int FindHandle(int32_t handle) const;
    // Binary search of the locked ranges by start: true when found; index
    // is the found or the insertion position.
    bool FindLockRange(int64_t start, size_t& index) const;

    const std::string& Name() const { return name_; }
    int16_t OpenCount() const { return openCount_; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
    bool Temporary() const { return temporary_; }
    bool Hidden() const { return hidden_; }
    // An in-memory file left out of the registry's listings (file_registry.h).
    bool Listed() const { return listed_; }
    void SetListed(bool value) { listed_ = value; }
    void SetExclusive(bool value) { exclusive_ = value; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    void SetTemporary(bool value) { temporary_ = value; }
    void SetHidden(bool value) { hidden_ = value; }
    // The next CreateFile fails instead of emptying an existing file.
    void SetCreateNew(bool value) { createNew_ = value; }
    bool CreateNew() const { return createNew_; }
    const std::vector<TLockedRange>& LockedRanges() const { return lockedRanges_; }

protected:
    TDataEngine& Engine() const { return engine_; }
    THandle* HandleEntry(int32_t handle);
    void SetSize(int64_t size) { size_ = size; }
    int64_t Size() const { return size_; }
    void SetReadOnlyAttribute(bool value) { readOnlyAttribute_ = value; }

private:
    TDataEngine& engine_;
    platform::TCriticalSection lockSection_;
    platform::TCriticalSection fileSection_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool temporary_ = false;
    bool hidden_ = false;
    bool listed_ = true;
    bool createNew_ = false;
    std::string name_;
    int64_t size_ = 0;
    std::vector<TLockedRange> lockedRanges_;
    int16_t openCount_ = 0;
    std::vector<THandle> handles_;
    int32_t lastHandleId_ = 0;
};

}  // namespace korvel
