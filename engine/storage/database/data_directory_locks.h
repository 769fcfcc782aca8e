// The lock file of a data folder and the cross-process locks it carries.
//
// Processes that open one folder coordinate through byte-range locks far
// above any stored byte (the lock-region top T comes from the engine's start
// values). The lock file gives every table of the folder a numbered slot
// and carries, with A = T - 65535 and B = A - 4096:
//
//   [A, T)                          the lock file's own region: a reader
//                                   holds one random byte, a writer all of it
//   A - s                           transaction byte of slot s
//   [A - 4096, A)                   all transaction bytes (database-wide)
//   [B - 65535 s, B - 65535 (s-1))  table region of slot s: a table reader
//                                   holds one random byte, a writer all of it
//   [B - 4096 x 65535, B)           all table regions (database-wide commit)
//   [U - 65535 s, U - 65535 (s-1))  use region of slot s, U = B - 4096 x 65535:
//                                   a process that has the table's files open
//                                   holds one random byte of it, one that has
//                                   them open exclusively, or restructures or
//                                   recovers the table, all of it
//
// A random byte is region start + r - 1 with r from 1 to 65534, so two
// readers collide only when they draw the same byte, while a writer waits
// for every reader. Record locks lie in each table's record file instead.
//
// Read locks kept through a statement: while a read hold is open (one SQL
// statement's execution), a table read lock whose reading operation ended
// stays taken, so that the statement's later reads of the table need neither
// the lock nor the check of its header again: while the lock is held no
// other process writes the table. A kept lock goes back when the hold ends,
// after a bounded number of kept operations (so that a long statement lets
// writers in), once it has sat unused while a bounded number of the
// database's other operations ended, before this database takes a write lock over it, and before
// any lock take of this database waits for another holder: a process never
// waits while it keeps read locks, so two processes never wait for each
// other through them.
//
// Lock file format (little-endian):
//   offset 0  u32  change counter, +1 at every write, wrapping from
//                  2,147,483,647 to 1
//   offset 4  u32  length L: 4 + the sum over the names of (1 + name length)
//   offset 8       the slot names in slot order, each a length byte and
//                  that many characters
// Names are only ever appended: a table keeps its slot for the life of the
// file, and the engine never deletes a lock file. A file without a head (its
// creator was stopped before writing it), or whose head or names are
// damaged, holds no slot anybody could use: the next open rebuilds it as a
// new file is made, with the file open exclusively, which proves that no
// other process uses it. While another process holds a damaged file open,
// the open fails with 12036 naming the lock file.
//
// When the lock file can be neither created nor opened, or carries the
// read-only attribute, locking is disabled: every lock succeeds at once and
// the file is never read or written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/storage/files/engine_file.h"

namespace korvel {

class TDataDirectory;
class TDataDirectoryLocks;

// Lock flags a slot holds.
enum : uint8_t { kHeldRead = 1, kHeldWrite = 2, kHeldTrans = 4 };

// One table's slot as this process sees it, with the locks it holds there.
// Each lock operation answers whether it took the lock now (false when the
// slot held it already) and raises its engine error when it gives up.
class TDataTableLocks {
public:
    TDataTableLocks(TDataDirectoryLocks& owner, int32_t slot, std::string tableName)
        : owner_(owner), slot_(slot), tableName_(std::move(tableName)) {}

    // One random byte of the table region (10225); nothing when any lock is held.
    bool ReadLock();
    void ReadUnlock();  // 10226
    // Ends a reading operation: gives the read lock back, or keeps it while
    // the owner's read hold is open (10226).
    void EndRead();
    // The whole table region, after the slot's transaction byte when asked
    // (10227). A transaction byte taken here is given back when the region
    // cannot be had. Answers whether it took the transaction byte now: only
    // then is the table written outside a transaction.
    // A read lock the slot holds becomes part of the write lock when no
    // other reader is in and the transaction byte, when asked, is free: the
    // read byte is not given up on the way, and the take costs one system
    // call (two with the byte); a take that must wait gives the read lock
    // back first, as a process never waits while it holds one. readCarried,
    // when given, tells whether the read lock held became part of the write
    // lock: no other process wrote the table between the two.
    bool WriteLock(bool withTransByte, bool* readCarried = nullptr);
    // With the transaction byte, one system call for both when this database
    // holds no lock between them.
    void WriteUnlock(bool withTransByte);  // 10228
    // The end of a transaction's write: the write lock and the transaction
    // byte go back together (one system call when this database holds no
    // lock between them). The byte goes back even when the write lock cannot
    // (10228); its own failure raises 10230.
    void WriteAndTransUnlock();
    bool TransLock();    // 10229
    void TransUnlock();  // 10230
    // The table's use lock: shared (one random byte of the use region) or
    // exclusive (all of it). Either is tried without waiting and raises
    // 11013 when another holder keeps it out, so an exclusive holder knows
    // that no other process (nor other database object of this one) has the
    // table open. The exclusive lock nests: each take needs its release.
    // Answers whether the lock was taken now (false for a nested take).
    bool UseLock(bool exclusive);
    void UseUnlock(bool exclusive);
    bool HoldsUse() const { return useByte_ != 0 || useExclusive_ > 0; }

    int32_t Slot() const { return slot_; }
    const std::string& TableName() const { return tableName_; }
    uint8_t Held() const { return held_; }
    // Records a lock the database holds for every slot at once (a
    // database-wide transaction's bytes).
    void MarkHeld(uint8_t flag) { held_ |= flag; }
    bool Holds(uint8_t flag) const { return (held_ & flag) != 0; }
    // Counts the read locks taken: a value seen while the read lock is held
    // names that one hold, during which no other process writes the table.
    uint64_t ReadLockCount() const { return readLocks_; }

private:
    friend class TDataDirectoryLocks;
    [[noreturn]] void Raise(uint16_t code) const;

    TDataDirectoryLocks& owner_;
    int32_t slot_;
    std::string tableName_;
    int64_t readByte_ = 0;  // the byte of the table read lock held
    uint8_t held_ = 0;
    bool kept_ = false;         // the read lock is held past the end of its operation
    bool listed_ = false;       // in the owner's list of kept read locks
    uint32_t keptEnds_ = 0;     // operations ended under the kept lock since it was taken
    uint32_t lastEnd_ = 0;      // the owner's count of ended operations when this one's last ended
    int64_t useByte_ = 0;       // the byte of the shared use lock held
    int32_t useExclusive_ = 0;  // takes of the exclusive use lock not yet released
    uint64_t readLocks_ = 0;    // read locks taken so far
};

class TDataDirectoryLocks {
public:
    explicit TDataDirectoryLocks(TDataDirectory& database);
    ~TDataDirectoryLocks();
    TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
    TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

    // Opens the folder's lock file, creating it (one slot per table of the
    // folder) when there is none, rebuilding it when it is damaged and no
    // other process holds it. A lock file that cannot be used disables
    // locking; a damaged one that another process holds raises 12036.
    void Open();
    bool LockingDisabled() const { return lockingDisabled_; }
    // Runs the work with the folder's lock file open exclusively, which
    // proves that no other process (nor other database object of this one)
    // has the folder open; false, without running it, when there is no lock
    // file or it cannot be had alone. Leaves the file closed; before Open.
    bool RunAlone(const std::function<void()>& work);

    // The table's slot, added (9480 past 4096 slots) when the name has none.
    TDataTableLocks& GetTableLocks(std::string_view tableName);
    const std::vector<std::unique_ptr<TDataTableLocks>>& Slots() const { return slots_; }

    // ---- Read locks kept through a statement (see the head of this file)
    // Holds nest; the end of the outermost gives back every kept read lock
    // (10226, after the hold has ended).
    void BeginReadHold() { ++readHolds_; }
    void EndReadHold();
    bool ReadHoldActive() const { return readHolds_ > 0; }
    // Gives back every read lock kept past the end of its operation; locks
    // of operations in progress stay.
    void ReleaseKeptReads();

    // Database-wide transaction locks.
    void TransLockAll();  // 10229
    // Whether this database holds every transaction byte at once; a slot's
    // own byte is then part of that range and is neither locked nor
    // unlocked on its own.
    bool AllTransHeld() const { return allTransHeld_; }
    void TransUnlockAll();  // 10230
    void WriteLockAll();    // 10229
    void WriteUnlockAll();  // 10230

    // ---- The lock map --------------------------------------------------
    int64_t LockFileRegionStart() const;
    int64_t TransByte(int32_t slot) const;
    int64_t TableRegionStart(int32_t slot) const;
    int64_t UseRegionStart(int32_t slot) const;
    static constexpr int64_t kRegionLength = 65535;
    static constexpr int32_t kMaxSlots = 4096;

    // Tries a range the given count + 1 times, waiting between tries.
    bool LockRegionRetry(int64_t offset, int64_t length, uint32_t retries, uint32_t waitMs);
    // Tries one random read byte of a region; the byte taken goes to byte.
    bool LockRandomByte(int64_t regionStart, uint32_t retries, uint32_t waitMs, int64_t& byte);
    bool UnlockRegion(int64_t offset, int64_t length);
    // One try at locking a region around a held byte inside it, which becomes part of it
    // (TBaseFile::ExtendLock); true when locking is disabled.
    bool ExtendRegion(int64_t heldByte, int64_t offset, int64_t length);
    // Unlocks two held regions at once (TBaseFile::UnlockRegionPair).
    bool UnlockRegionPair(int64_t offset1, int64_t length1, int64_t offset2, int64_t length2);

    std::string GetDisplayName() const;
    TDataEngine& Engine() const;
    TEngineFile& LockFile() { return file_; }
    uint32_t ChangeCount() const { return changeCount_; }

private:
    friend class TDataTableLocks;
    // Gives back the listed read locks that goes (a predicate on a slot)
    // chooses, in one pass over the list; the others stay listed. Defined
    // and used in the .cpp only.
    template <typename Goes>
    void ReleaseReads(Goes goes);
    // Gives back the kept read locks whose tables no operation used while
    // the last kKeptReadIdleEnds operations of the hold ended.
    void ReleaseIdleReads(uint32_t now);
    void RebuildTableList();
    TDataTableLocks& AppendSlot(std::string name);
    // Reads the slot names written since the last read (under a lock);
    // 12036 naming the lock file when it is damaged.
    void ReadLockFile();
    void WriteLockFile();
    void LockForRead();
    void UnlockForRead();
    void LockForWrite();
    void UnlockForWrite();
    // A slot holding the name, or nullptr.
    TDataTableLocks* FindTableSlot(std::string_view tableName) const;
    [[noreturn]] void Raise(uint16_t code) const;
    enum class TOpenAttempt { Opened, Failed, Damaged };
    // One attempt at opening an existing lock file: Opened when it is open
    // and read; Damaged when its head or names are damaged and another
    // process holds it, so that it cannot be rebuilt.
    TOpenAttempt TryOpenExisting();
    // Opens the file shared; false when it cannot be opened. Disables locking
    // when only reading is granted.
    bool OpenShared();
    // Whether the file holds a head that a write has set (8 bytes, counter
    // not 0). Inside the file section.
    bool HeadWritten();
    struct TLockFileContents {
        uint32_t Counter = 0;
        uint32_t Length = 4;
        std::vector<std::string> Names;
    };
    // Reads and checks the whole file (inside the file section): a counter
    // that a write can set, a length that fits the file and the slot limit,
    // and names that are whole, not empty, free of control characters and
    // folder delimiters, and each there once. False when any of it is not.
    bool ParseLockFile(TLockFileContents& contents);
    // ReadLockFile that answers false instead of raising when the file is
    // damaged, or no longer carries a known slot's name at its place.
    bool LoadLockFile();
    // Gives a lock file without a sound head and names the head and slots a
    // new one gets, with the file open exclusively; false when it cannot be
    // had alone or the write fails. Leaves the file closed.
    bool RebuildLockFile();

    TDataDirectory& database_;
    TEngineFile file_;
    // Slot of each name, keyed by the name upper-cased: names match without
    // regard to case.
    std::unordered_map<std::string, TDataTableLocks*> byName_;
    uint32_t changeCount_ = 0;
    size_t namesInFile_ = 0;     // slots whose names the file holds
    uint32_t lengthInFile_ = 4;  // the file's length field L
    int64_t readByte_ = 0;
    std::vector<std::unique_ptr<TDataTableLocks>> slots_;
    bool lockingDisabled_ = false;
    bool allTransHeld_ = false;
    int32_t readHolds_ = 0;
    uint32_t readEnds_ = 0;  // operations ended under read holds, the clock of idle kept locks
    std::vector<TDataTableLocks*> keptReads_;  // slots that took or kept a read lock in this hold
};

// The read hold of one statement's execution over a database's locks:
// opened by the constructor, closed by Finish on the normal path (where an
// unlock failure is the caller's error) or by the destructor.
class TReadHold {
public:
    explicit TReadHold(TDataDirectoryLocks& locks) : locks_(locks) { locks_.BeginReadHold(); }
    ~TReadHold();
    TReadHold(const TReadHold&) = delete;
    TReadHold& operator=(const TReadHold&) = delete;
    void Finish();

private:
    TDataDirectoryLocks& locks_;
    bool done_ = false;
};

}  // namespace korvel
