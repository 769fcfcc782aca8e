// One user's handle on a file registered with the engine: the record, index
// and BLOB files of a table (through TBufferedFile) and the lock file of a
// database. The file may live on disk or in the in-memory database.
//
// The caller sets the name and flags, then opens or creates. Failures are
// raised as engine errors with the file's display name: 11010 for a missing
// file, the registry's code for a refused open (11013 when exclusive use
// collides), 9217 for a short read, 9218 for a short write.
//
// All handles of one name share one system handle and one file position,
// so a seek and the read or write after it belong in one file section
// (ReadAt and WriteAt do that).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/files/base_file.h"

namespace korvel {

class TEngineFile;

// Told before every write of a file it watches, so that it can save what the
// write is about to replace (see TTableJournal). kind names the file to the
// journal; a count of 0 is a cut of the file at the offset.
class IWriteJournal {
public:
    virtual ~IWriteJournal() = default;
    virtual void BeforeWrite(TEngineFile& file, uint8_t kind, int64_t offset, int32_t count) = 0;
};

class TEngineFile {
public:
    explicit TEngineFile(TDataEngine& engine) : engine_(engine) {}
    // Closes the file when it is open.
    virtual ~TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;

    // ---- Set before opening ------------------------------------------
    void SetFileName(std::string name) { fileName_ = std::move(name); }
    void SetInMemory(bool value) { inMemory_ = value; }
    void SetExclusive(bool value) { exclusive_ = value; }
    // The wish for a read-only open; after the open, whether it was granted.
    void SetReadOnly(bool value) { readOnly_ = value; }
    void SetTemporary(bool value) { temporary_ = value; }
    void SetHidden(bool value) { hidden_ = value; }

    const std::string& FileName() const { return fileName_; }
    bool InMemory() const { return inMemory_; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
    bool Temporary() const { return temporary_; }
    bool Hidden() const { return hidden_; }
    bool IsOpen() const { return open_; }

    // The name put into error messages: the file name here, the table's
    // name for table files.
    virtual std::string GetDisplayName() const { return fileName_; }

    bool Exists() const;
    // Opens the existing file (11010 when there is none); a kept handle is
    // released first.
    virtual void OpenFile();
    // Creates the file, or empties it; the creator holds it exclusively.
    virtual void CreateFile();
    // Creates the file only when no file of the name exists: false, with
    // nothing touched, when one does.
    bool CreateNewFile();
    // Releases the handle (a kept one too); does nothing when closed.
    virtual void CloseFile();
    // Closes the file but keeps its system handle, which then keeps nobody
    // from the file (TFileRegistry::Keep); false, the file still open, when
    // the handle cannot be kept.
    bool KeepHandle();
    // Opens the file again through its kept handle when the name still leads
    // to the file it holds and no other handle of the process has the file;
    // false otherwise, the kept handle released and the file closed. With
    // nameHolds the caller knows the name leads there still (TBaseFile::
    // RetakeShare).
    bool ReopenKeptHandle(bool nameHolds = false);
    bool HandleKept() const { return kept_ != nullptr; }
    // The open file's stamp (TBaseFile::ReadStamp): one system call; false
    // when closed or in memory.
    bool ReadStamp(platform::TFileStamp& stamp);
    // Which file on disk the open handle holds (TBaseFile::HeldIdentity).
    bool HeldIdentity(platform::TFileIdentity& identity);
    // The stamp the file had when ReopenKeptHandle took it again, without a
    // system call of its own; false when there is none.
    bool RetakenStamp(platform::TFileStamp& stamp) const;
    virtual void DeleteFile();
    // The handle keeps the new name afterwards.
    virtual void RenameFile(std::string_view newName);
    // A copy of the open file, compressed at the level (0 copies plainly).
    virtual void CopyToFile(std::string_view destination, int level,
                            const TDataEngine::TCopyProgress& progress = {}, int progressStep = 1);
    // Restores the open file from a copy.
    virtual void CopyFromFile(std::string_view source, const TDataEngine::TCopyProgress& progress = {},
                              int progressStep = 1);

    // Moves the position (origin 0 start, 1 current, 2 end); 0 when closed.
    int64_t Seek(int origin, int64_t offset);
    // The size; the position stays where it was.
    int64_t GetSize();
    // Reads at the position. Fewer bytes than asked raise 9217 unless
    // allowShort; returns the bytes read.
    virtual int32_t ReadBytes(void* buffer, int32_t count, bool allowShort = false);
    // Writes at the position; anything short of all bytes raises 9218. A
    // count of 0 cuts the file at the position.
    virtual void WriteBytes(const void* buffer, int32_t count);
    // Seek and read or write in one file section.
    int32_t ReadAt(int64_t offset, void* buffer, int32_t count, bool allowShort = false);
    void WriteAt(int64_t offset, const void* buffer, int32_t count);
    // WriteAt of the pieces laid one after the other (none of them empty), without joining them
    // first: one journal save and one write for all of them.
    virtual void WriteGatherAt(int64_t offset, std::span<const platform::TWritePiece> pieces);
    // Writes the file's data through to the device.
    virtual void Flush();
    // Locks or unlocks a byte range of the shared file; false when refused
    // or when the file is closed.
    bool LockRegion(bool lock, int64_t offset, int64_t length);
    // Unlocks count one-byte regions from offset on, each locked on its own, at once.
    bool UnlockBytes(int64_t offset, int64_t count);
    // TBaseFile::ExtendLock and UnlockRegionPair of the shared file; false when the file is closed.
    bool ExtendLock(int64_t heldOffset, int64_t heldLength, int64_t offset, int64_t length);
    bool UnlockRegionPair(int64_t offset1, int64_t length1, int64_t offset2, int64_t length2);

    platform::TCriticalSection& FileSection();

    // Leaves the file out of its registry's listings, or puts it back (TFileRegistry::SetListed): the
    // open file's own object, else the one registered under its name; false when there is none.
    bool SetListed(bool listed);

    // Every later write is announced to the journal first (nullptr: none).
    void SetWriteJournal(IWriteJournal* journal, uint8_t kind) {
        journal_ = journal;
        journalKind_ = kind;
    }

protected:
    TDataEngine& Engine() const { return engine_; }
    // Raises code with this file's context; table files add their database.
    [[noreturn]] virtual void RaiseFileError(uint16_t code) const;
    void RaiseIfFailed(int32_t result) const;

private:
    TDataEngine& engine_;
    bool inMemory_ = false;
    TBaseFile* sharedFile_ = nullptr;
    std::string fileName_;
    int32_t handle_ = 0;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool open_ = false;
    bool temporary_ = false;
    bool hidden_ = false;
    platform::TCriticalSection noFileSection_;  // stands in while no shared file is held
    IWriteJournal* journal_ = nullptr;
    uint8_t journalKind_ = 0;
    std::unique_ptr<TBaseFile> kept_;  // the file object of a kept handle, out of the registry
};

}  // namespace korvel
