#include "engine/storage/database/data_directory_locks.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/scope_exit.h"
#include "platform/system/random.h"

namespace korvel {

namespace {

// The lock file's own read and write locks always use these.
constexpr uint32_t kLockFileRetries = 32768;
constexpr uint32_t kLockFileWaitMs = 3;
// Opening an existing lock file is tried this often, this far apart: its
// creator holds it exclusively while it writes the first slots.
constexpr int kOpenAttempts = 11;
constexpr auto kOpenAttemptWait = std::chrono::milliseconds(100);
constexpr uint32_t kMaxCounter = 2147483647;
// Operations that may end under one kept read lock before it goes back, so
// that a writer of another process waits for a long statement's reads no
// longer than for a few hundred of them.
constexpr uint32_t kKeptReadEnds = 256;
// Operations of the database's other tables that may end while a kept read
// lock sits unused before it goes back: a statement that read a table early
// on and then works on others lets that table's writers in.
constexpr uint32_t kKeptReadIdleEnds = 32;

// The key a slot name is found by: names match without regard to case, and
// the file holds at most 255 characters of each.
std::string SlotKey(std::string_view name) {
    std::string key(name.substr(0, std::min<size_t>(name.size(), 255)));
    UpperCaseOnLocale(0, key);
    return key;
}

void Wait(uint32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// ---- TDataTableLocks ------------------------------------------------------

void TDataTableLocks::Raise(uint16_t code) const {
    owner_.Engine().RaiseError(code, owner_.GetDisplayName(), tableName_);
}

bool TDataTableLocks::ReadLock() {
    // A kept lock serves the operation that starts now: it is in use again,
    // and nothing else gives it back until that operation ends.
    kept_ = false;
    if (held_ != 0) return false;
    const TEngineSettings& s = owner_.Engine().Settings();
    if (!owner_.LockRandomByte(owner_.TableRegionStart(slot_), s.TableReadLockRetryCount,
                               s.TableReadLockWaitTime, readByte_)) {
        Raise(kErrTableReadLock);
    }
    held_ |= kHeldRead;
    ++readLocks_;
    // A lock taken while a hold is open goes back when the hold ends at the
    // latest, whether or not an operation's end kept it.
    if (owner_.ReadHoldActive() && !listed_) {
        owner_.keptReads_.push_back(this);
        listed_ = true;
    }
    return true;
}

void TDataTableLocks::ReadUnlock() {
    kept_ = false;
    keptEnds_ = 0;
    if (!Holds(kHeldRead)) return;
    if (!owner_.UnlockRegion(readByte_, 1)) Raise(kErrTableReadUnlock);
    held_ &= static_cast<uint8_t>(~kHeldRead);
}

void TDataTableLocks::EndRead() {
    if (!owner_.ReadHoldActive()) {
        ReadUnlock();
        return;
    }
    const uint32_t now = ++owner_.readEnds_;
    if (Holds(kHeldRead) && ++keptEnds_ < kKeptReadEnds) {
        kept_ = true;
        lastEnd_ = now;
        if (!listed_) {
            owner_.keptReads_.push_back(this);
            listed_ = true;
        }
    } else {
        ReadUnlock();
    }
    owner_.ReleaseIdleReads(now);
}

bool TDataTableLocks::WriteLock(bool withTransByte, bool* readCarried) {
    if (readCarried != nullptr) *readCarried = false;
    if (Holds(kHeldWrite)) return false;
    const TEngineSettings& s = owner_.Engine().Settings();
    bool tookTransByte = false;
    // While the database holds every transaction byte, the slot's own byte
    // is part of that range: it is not taken again.
    const bool transByteWanted = withTransByte && !Holds(kHeldTrans) && !owner_.AllTransHeld();
    // The write region holds the read byte: a read lock of this database
    // (kept past its operation, or taken again by a record lock while the
    // statement's hold kept it) becomes part of the write lock when both can
    // be had at once, the transaction byte first: one try at it, as waiting
    // for it with the read byte held could keep its holder's write lock out
    // while it keeps ours out. Otherwise the read lock goes first; the write
    // lock covers its reads.
    if (Holds(kHeldRead)) {
        if (transByteWanted && owner_.LockRegionRetry(owner_.TransByte(slot_), 1, 0, 0)) {
            held_ |= kHeldTrans;
            tookTransByte = true;
        }
        if ((!transByteWanted || tookTransByte) &&
            owner_.ExtendRegion(readByte_, owner_.TableRegionStart(slot_),
                                TDataDirectoryLocks::kRegionLength)) {
            kept_ = false;
            keptEnds_ = 0;
            held_ = static_cast<uint8_t>((held_ & ~kHeldRead) | kHeldWrite);
            if (readCarried != nullptr) *readCarried = true;
            return tookTransByte;
        }
        ReadUnlock();
    }
    if (transByteWanted && !tookTransByte) {
        if (!owner_.LockRegionRetry(owner_.TransByte(slot_), 1, s.TableWriteLockRetryCount,
                                    s.TableWriteLockWaitTime)) {
            Raise(kErrTableWriteLock);
        }
        held_ |= kHeldTrans;
        tookTransByte = true;
    }
    if (!owner_.LockRegionRetry(owner_.TableRegionStart(slot_), TDataDirectoryLocks::kRegionLength,
                                s.TableWriteLockRetryCount, s.TableWriteLockWaitTime)) {
        if (tookTransByte) {
            owner_.UnlockRegion(owner_.TransByte(slot_), 1);
            held_ &= static_cast<uint8_t>(~kHeldTrans);
        }
        Raise(kErrTableWriteLock);
    }
    held_ |= kHeldWrite;
    return tookTransByte;
}

void TDataTableLocks::WriteUnlock(bool withTransByte) {
    // Both go back in one system call when nothing this database holds lies between them; a pair
    // unlock that cannot be made unlocks neither, and they go back one by one.
    if (withTransByte && Holds(kHeldWrite) && Holds(kHeldTrans) && !owner_.AllTransHeld() &&
        owner_.UnlockRegionPair(owner_.TableRegionStart(slot_), TDataDirectoryLocks::kRegionLength,
                                owner_.TransByte(slot_), 1)) {
        held_ &= static_cast<uint8_t>(~(kHeldWrite | kHeldTrans));
        return;
    }
    if (Holds(kHeldWrite)) {
        if (!owner_.UnlockRegion(owner_.TableRegionStart(slot_), TDataDirectoryLocks::kRegionLength)) {
            Raise(kErrTableWriteUnlock);
        }
        held_ &= static_cast<uint8_t>(~kHeldWrite);
    }
    if (withTransByte && Holds(kHeldTrans) && !owner_.AllTransHeld()) {
        if (!owner_.UnlockRegion(owner_.TransByte(slot_), 1)) Raise(kErrTableWriteUnlock);
        held_ &= static_cast<uint8_t>(~kHeldTrans);
    }
}

void TDataTableLocks::WriteAndTransUnlock() {
    if (Holds(kHeldWrite) && Holds(kHeldTrans) && !owner_.AllTransHeld() &&
        owner_.UnlockRegionPair(owner_.TableRegionStart(slot_), TDataDirectoryLocks::kRegionLength,
                                owner_.TransByte(slot_), 1)) {
        held_ &= static_cast<uint8_t>(~(kHeldWrite | kHeldTrans));
        return;
    }
    platform::TOnExit transByte([this] {
        try {
            TransUnlock();
        } catch (const std::exception&) {
        }
    });
    WriteUnlock(false);
    transByte.Dismiss();
    TransUnlock();
}

bool TDataTableLocks::TransLock() {
    if (Holds(kHeldTrans)) return false;
    const TEngineSettings& s = owner_.Engine().Settings();
    if (!owner_.LockRegionRetry(owner_.TransByte(slot_), 1, s.TableTransLockRetryCount,
                                s.TableTransLockWaitTime)) {
        owner_.Engine().RaiseError(kErrTransLock, owner_.GetDisplayName(), tableName_);
    }
    held_ |= kHeldTrans;
    return true;
}

void TDataTableLocks::TransUnlock() {
    if (!Holds(kHeldTrans) || owner_.AllTransHeld()) return;
    if (!owner_.UnlockRegion(owner_.TransByte(slot_), 1)) {
        owner_.Engine().RaiseError(kErrTransUnlock, owner_.GetDisplayName(), tableName_);
    }
    held_ &= static_cast<uint8_t>(~kHeldTrans);
}

bool TDataTableLocks::UseLock(bool exclusive) {
    if (exclusive && useExclusive_ > 0) {
        ++useExclusive_;
        return false;
    }
    const int64_t start = owner_.UseRegionStart(slot_);
    // Two shared holders meet only when they draw the same byte: a few more
    // draws get past that without waiting, while an exclusive holder keeps
    // every draw out.
    // A refused take leaves what is already held as it is: the shared byte
    // of an open table stays recorded for its release when an exclusive
    // take fails beside it.
    constexpr uint32_t kSharedDraws = 16;
    int64_t drawn = 0;
    const bool taken = exclusive ? owner_.LockRegionRetry(start, TDataDirectoryLocks::kRegionLength, 0, 0)
                                 : owner_.LockRandomByte(start, kSharedDraws, 0, drawn);
    if (!taken) Raise(kErrAccessDenied);
    if (exclusive) {
        useExclusive_ = 1;
    } else {
        useByte_ = drawn != 0 ? drawn : start;  // locking disabled: nothing was locked, the flag alone counts
    }
    return true;
}

void TDataTableLocks::UseUnlock(bool exclusive) {
    if (exclusive) {
        if (useExclusive_ == 0 || --useExclusive_ > 0) return;
        owner_.UnlockRegion(owner_.UseRegionStart(slot_), TDataDirectoryLocks::kRegionLength);
        return;
    }
    if (useByte_ == 0) return;
    owner_.UnlockRegion(useByte_, 1);
    useByte_ = 0;
}

// ---- TDataDirectoryLocks ----------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory& database)
    : database_(database), file_(database.Session().Engine()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
    byName_.clear();
    slots_.clear();
    file_.CloseFile();
}

TDataEngine& TDataDirectoryLocks::Engine() const { return database_.Session().Engine(); }

std::string TDataDirectoryLocks::GetDisplayName() const { return database_.GetDisplayName(); }

void TDataDirectoryLocks::Raise(uint16_t code) const { Engine().RaiseError(code, GetDisplayName()); }

int64_t TDataDirectoryLocks::LockFileRegionStart() const {
    return static_cast<int64_t>(Engine().StartValues().LockFileRegionBase);
}

int64_t TDataDirectoryLocks::TransByte(int32_t slot) const { return LockFileRegionStart() - slot; }

int64_t TDataDirectoryLocks::TableRegionStart(int32_t slot) const {
    return static_cast<int64_t>(Engine().StartValues().SlotReadBase) - kRegionLength * slot;
}

int64_t TDataDirectoryLocks::UseRegionStart(int32_t slot) const {
    return TableRegionStart(kMaxSlots) - kRegionLength * slot;
}

bool TDataDirectoryLocks::LockRegionRetry(int64_t offset, int64_t length, uint32_t retries, uint32_t waitMs) {
    if (lockingDisabled_) return true;
    for (uint32_t failed = 0;; ++failed) {
        if (file_.LockRegion(true, offset, length)) return true;
        if (failed >= retries) return false;
        // Nothing kept while waiting: the holder may be waiting for us.
        ReleaseKeptReads();
        Wait(waitMs);
    }
}

bool TDataDirectoryLocks::LockRandomByte(int64_t regionStart, uint32_t retries, uint32_t waitMs,
                                         int64_t& byte) {
    if (lockingDisabled_) return true;
    for (uint32_t failed = 0;; ++failed) {
        // r from 1 to 65534: the region's last byte is never a read byte.
        const uint32_t r = std::max<uint32_t>(platform::RandomInt(65535), 1);
        const int64_t candidate = regionStart + r - 1;
        if (file_.LockRegion(true, candidate, 1)) {
            byte = candidate;
            return true;
        }
        if (failed >= retries) return false;
        ReleaseKeptReads();
        Wait(waitMs);
    }
}

bool TDataDirectoryLocks::UnlockRegion(int64_t offset, int64_t length) {
    if (lockingDisabled_) return true;
    return file_.LockRegion(false, offset, length);
}

bool TDataDirectoryLocks::ExtendRegion(int64_t heldByte, int64_t offset, int64_t length) {
    if (lockingDisabled_) return true;
    return file_.ExtendLock(heldByte, 1, offset, length);
}

bool TDataDirectoryLocks::UnlockRegionPair(int64_t offset1, int64_t length1, int64_t offset2,
                                           int64_t length2) {
    if (lockingDisabled_) return true;
    return file_.UnlockRegionPair(offset1, length1, offset2, length2);
}

void TDataDirectoryLocks::LockForRead() {
    if (!LockRandomByte(LockFileRegionStart(), kLockFileRetries, kLockFileWaitMs, readByte_)) {
        Raise(kErrLockFileReadLock);
    }
}

void TDataDirectoryLocks::UnlockForRead() {
    if (!UnlockRegion(readByte_, 1)) Raise(kErrLockFileReadUnlock);
}

void TDataDirectoryLocks::LockForWrite() {
    if (!LockRegionRetry(LockFileRegionStart(), kRegionLength, kLockFileRetries, kLockFileWaitMs)) {
        Raise(kErrLockFileWriteLock);
    }
}

void TDataDirectoryLocks::UnlockForWrite() {
    if (!UnlockRegion(LockFileRegionStart(), kRegionLength)) Raise(kErrLockFileWriteUnlock);
}

// ---- Opening and the file's contents -----------------------------------------

void TDataDirectoryLocks::Open() {
    lockingDisabled_ = false;
    file_.SetFileName(database_.Folder() + Engine().Settings().LockFileName);
    file_.SetInMemory(database_.IsMemoryDatabase());
    file_.SetHidden(true);
    if (!file_.Exists()) {
        // Only a file this process made itself is filled here; when another
        // process made it first, it is opened as an existing one below.
        try {
            file_.SetExclusive(true);
            if (file_.CreateNewFile()) {
                changeCount_ = 0;
                namesInFile_ = 0;
                lengthInFile_ = 4;
                RebuildTableList();
                WriteLockFile();
                file_.CloseFile();
            }
        } catch (const std::exception&) {
            file_.CloseFile();
            lockingDisabled_ = true;
            return;
        }
    }
    bool damaged = false;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const TOpenAttempt result = TryOpenExisting();
        if (result == TOpenAttempt::Opened) return;
        damaged = result == TOpenAttempt::Damaged;
        if (attempt + 1 < kOpenAttempts) std::this_thread::sleep_for(kOpenAttemptWait);
    }
    // A damaged file that another process keeps open cannot be rebuilt under
    // it: working without locks beside that process would let the two
    // overwrite each other's changes, so the open fails instead.
    if (damaged) Engine().RaiseError(kErrInvalidFile, GetDisplayName(), file_.FileName());
    lockingDisabled_ = true;
}

bool TDataDirectoryLocks::RunAlone(const std::function<void()>& work) {
    if (database_.IsMemoryDatabase()) return false;
    file_.SetFileName(database_.Folder() + Engine().Settings().LockFileName);
    file_.SetInMemory(false);
    if (!file_.Exists()) return false;
    file_.SetExclusive(true);
    file_.SetReadOnly(false);
    try {
        file_.OpenFile();
    } catch (const std::exception&) {
        return false;
    }
    const platform::TOnExit close([this] { file_.CloseFile(); });
    work();
    return true;
}

bool TDataDirectoryLocks::OpenShared() {
    file_.SetExclusive(false);
    file_.SetReadOnly(false);
    try {
        file_.OpenFile();
    } catch (const std::exception&) {
        return false;
    }
    // A lock file that cannot be written (read-only attribute, or only a
    // read-only open granted) cannot take new slots: work without locking.
    lockingDisabled_ = file_.ReadOnlyAttribute() || file_.ReadOnly();
    return true;
}

bool TDataDirectoryLocks::HeadWritten() {
    platform::TSectionGuard guard(file_.FileSection());
    uint8_t head[8];
    // Every write of the head moves the counter to 1 or more.
    return file_.ReadAt(0, head, 8, true) == 8 && GetU32(head) != 0;
}

bool TDataDirectoryLocks::RebuildLockFile() {
    file_.SetExclusive(true);
    file_.SetReadOnly(false);
    try {
        file_.OpenFile();
    } catch (const std::exception&) {
        // Someone holds it open: its creator, still writing it, another
        // process doing this, or a process working with it.
        return false;
    }
    bool rebuilt = true;
    try {
        TLockFileContents contents;
        bool sound = false;
        {
            platform::TSectionGuard guard(file_.FileSection());
            sound = ParseLockFile(contents);
        }
        // Another process may have done it between our two opens.
        if (!file_.ReadOnly() && !sound) {
            slots_.clear();
            byName_.clear();
            changeCount_ = 0;
            namesInFile_ = 0;
            lengthInFile_ = 4;
            file_.WriteAt(0, nullptr, 0);
            RebuildTableList();
            WriteLockFile();
        }
    } catch (const std::exception&) {
        // Slots that did not reach the file are nobody's: the next attempt
        // starts afresh.
        slots_.clear();
        byName_.clear();
        changeCount_ = 0;
        rebuilt = false;
    }
    file_.CloseFile();
    return rebuilt;
}

TDataDirectoryLocks::TOpenAttempt TDataDirectoryLocks::TryOpenExisting() {
    for (bool rebuilt = false;; rebuilt = true) {
        if (!OpenShared()) return TOpenAttempt::Failed;
        if (lockingDisabled_ || !slots_.empty()) return TOpenAttempt::Opened;
        bool headWritten = false;
        bool sound = false;
        try {
            headWritten = HeadWritten();
            if (headWritten) {
                LockForRead();
                platform::TOnExit unlock([this] { UnlockRegion(readByte_, 1); });
                sound = LoadLockFile();
            }
        } catch (const std::exception&) {
            file_.CloseFile();
            return TOpenAttempt::Failed;
        }
        if (sound) return TOpenAttempt::Opened;
        file_.CloseFile();
        // A file without a head (its creator was stopped between making the
        // file and writing the head) holds no slot anybody could use; one
        // whose head or names are damaged holds none anybody could trust.
        // Either is given the head and slots a new file gets, alone with it:
        // no reader is left waiting on a file that never becomes readable,
        // and no process is left working without locks.
        if (rebuilt) return TOpenAttempt::Failed;
        if (!RebuildLockFile()) return headWritten ? TOpenAttempt::Damaged : TOpenAttempt::Failed;
    }
}

void TDataDirectoryLocks::RebuildTableList() {
    slots_.clear();
    byName_.clear();
    for (const std::string& name : database_.ListTables()) {
        if (static_cast<int32_t>(slots_.size()) >= kMaxSlots) break;
        AppendSlot(name);
    }
}

TDataTableLocks& TDataDirectoryLocks::AppendSlot(std::string name) {
    std::string key = name;
    UpperCaseOnLocale(0, key);
    slots_.push_back(
        std::make_unique<TDataTableLocks>(*this, static_cast<int32_t>(slots_.size()) + 1, std::move(name)));
    byName_.emplace(std::move(key), slots_.back().get());
    return *slots_.back();
}

bool TDataDirectoryLocks::ParseLockFile(TLockFileContents& contents) {
    uint8_t head[8];
    if (file_.ReadAt(0, head, 8, true) != 8) return false;
    contents.Counter = GetU32(head);
    // Every write moves the counter to 1 .. 2,147,483,647.
    if (contents.Counter == 0 || contents.Counter > kMaxCounter) return false;
    // The length is the file's word: it must describe names that fit the slot
    // limit and the file.
    contents.Length = GetU32(head + 4);
    const uint64_t maxLength = 4 + uint64_t{kMaxSlots} * 256;
    if (contents.Length < 4 || contents.Length > maxLength || file_.GetSize() < int64_t{contents.Length} + 4)
        return false;
    std::vector<uint8_t> bytes(contents.Length - 4);
    if (!bytes.empty() && file_.ReadAt(8, bytes.data(), static_cast<int32_t>(bytes.size()), true) !=
                              static_cast<int32_t>(bytes.size()))
        return false;
    contents.Names.clear();
    std::unordered_set<std::string> seen;
    for (size_t at = 0; at < bytes.size();) {
        const size_t nameLength = bytes[at];
        if (nameLength == 0 || at + 1 + nameLength > bytes.size() || contents.Names.size() >= kMaxSlots)
            return false;
        std::string name(reinterpret_cast<const char*>(bytes.data() + at + 1), nameLength);
        // A slot name is a table's file name without its extension: no
        // control character, no folder delimiter, and no name twice (names
        // match without regard to case).
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == '/' || c == '\\'; }))
            return false;
        if (!seen.insert(SlotKey(name)).second) return false;
        contents.Names.push_back(std::move(name));
        at += 1 + nameLength;
    }
    return true;
}

bool TDataDirectoryLocks::LoadLockFile() {
    if (lockingDisabled_) return true;
    platform::TSectionGuard guard(file_.FileSection());
    uint8_t head[8];
    if (file_.ReadAt(0, head, 8, true) != 8) return false;
    if (GetU32(head) == changeCount_ && changeCount_ != 0) return true;
    TLockFileContents contents;
    if (!ParseLockFile(contents)) return false;
    // Names are only ever appended: the slots this process knows must still
    // carry their names, or the file was changed by something other than
    // the engine.
    if (contents.Names.size() < slots_.size()) return false;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (SlotKey(contents.Names[i]) != SlotKey(slots_[i]->TableName())) return false;
    }
    changeCount_ = contents.Counter;
    for (size_t i = slots_.size(); i < contents.Names.size(); ++i) AppendSlot(contents.Names[i]);
    namesInFile_ = contents.Names.size();
    lengthInFile_ = contents.Length;
    return true;
}

void TDataDirectoryLocks::ReadLockFile() {
    if (!LoadLockFile()) Engine().RaiseError(kErrInvalidFile, GetDisplayName(), file_.FileName());
}

void TDataDirectoryLocks::WriteLockFile() {
    if (lockingDisabled_) return;
    platform::TSectionGuard guard(file_.FileSection());
    changeCount_ = changeCount_ >= kMaxCounter ? 1 : changeCount_ + 1;
    // Names are only ever appended, so only those the file does not hold yet
    // are written, after the names it has; the head then makes them count.
    std::vector<uint8_t> names;
    for (size_t i = namesInFile_; i < slots_.size(); ++i) {
        const std::string& name = slots_[i]->TableName();
        const size_t length = std::min<size_t>(name.size(), 255);
        names.push_back(static_cast<uint8_t>(length));
        names.insert(names.end(), name.begin(), name.begin() + static_cast<ptrdiff_t>(length));
    }
    const uint32_t length = lengthInFile_ + static_cast<uint32_t>(names.size());
    if (!names.empty())
        file_.WriteAt(4 + int64_t{lengthInFile_}, names.data(), static_cast<int32_t>(names.size()));
    uint8_t head[8];
    PutU32(head, changeCount_);
    PutU32(head + 4, length);
    file_.WriteAt(0, head, 8);
    file_.Flush();
    namesInFile_ = slots_.size();
    lengthInFile_ = length;
}

TDataTableLocks* TDataDirectoryLocks::FindTableSlot(std::string_view tableName) const {
    std::string key(tableName);
    UpperCaseOnLocale(0, key);
    const auto found = byName_.find(key);
    return found == byName_.end() ? nullptr : found->second;
}

TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view tableName) {
    if (lockingDisabled_) {
        // Nothing is locked and nothing written: the slot only keeps the flags.
        if (TDataTableLocks* slot = FindTableSlot(tableName)) return *slot;
        return AppendSlot(std::string(tableName));
    }
    LockForWrite();
    TDataTableLocks* slot = nullptr;
    bool appended = false;
    try {
        ReadLockFile();
        slot = FindTableSlot(tableName);
        if (slot == nullptr) {
            if (static_cast<int32_t>(slots_.size()) >= kMaxSlots) Raise(kErrDatabaseFull);
            slot = &AppendSlot(std::string(tableName));
            appended = true;
            WriteLockFile();
        }
    } catch (...) {
        if (appended) {
            // The slot never reached the file, so it is not this name's: drop
            // it, and read the file afresh next time in case part of it did.
            std::string key(tableName);
            UpperCaseOnLocale(0, key);
            byName_.erase(key);
            slots_.pop_back();
            changeCount_ = 0;
        }
        UnlockRegion(LockFileRegionStart(), kRegionLength);
        throw;
    }
    UnlockForWrite();
    return *slot;
}

// ---- Read locks kept through a statement -------------------------------------

template <typename Goes>
void TDataDirectoryLocks::ReleaseReads(Goes goes) {
    // Every chosen slot is tried, whatever fails: an unlock failure is raised
    // after the others have been tried. A slot whose unlock failed stays
    // listed, holding its lock, so that the next release tries it again; so
    // does every slot not chosen. The list is compacted in place, and only
    // from the first slot that goes: at the end of most operations none does.
    TDataTableLocks* failedSlot = nullptr;
    size_t stay = 0;
    for (size_t at = 0; at < keptReads_.size(); ++at) {
        TDataTableLocks* slot = keptReads_[at];
        if (goes(*slot)) {
            if (!slot->Holds(kHeldRead) || UnlockRegion(slot->readByte_, 1)) {
                slot->held_ &= static_cast<uint8_t>(~kHeldRead);
                slot->listed_ = false;
                slot->kept_ = false;
                slot->keptEnds_ = 0;
                continue;
            }
            if (failedSlot == nullptr) failedSlot = slot;
        }
        if (stay != at) keptReads_[stay] = slot;
        ++stay;
    }
    keptReads_.resize(stay);
    if (failedSlot != nullptr) failedSlot->Raise(kErrTableReadUnlock);
}

void TDataDirectoryLocks::EndReadHold() {
    if (readHolds_ > 0) --readHolds_;
    // No operation is in progress when the statement ends: every read lock
    // the hold saw goes back.
    if (readHolds_ == 0) ReleaseReads([](const TDataTableLocks&) { return true; });
}

void TDataDirectoryLocks::ReleaseKeptReads() {
    ReleaseReads([](const TDataTableLocks& slot) { return slot.kept_; });
}

void TDataDirectoryLocks::ReleaseIdleReads(uint32_t now) {
    // Called at the end of every operation under a hold: one pass, which
    // mostly finds nothing idle and moves nothing.
    ReleaseReads([now](const TDataTableLocks& slot) {
        return slot.kept_ && now - slot.lastEnd_ >= kKeptReadIdleEnds;
    });
}

TReadHold::~TReadHold() {
    if (done_) return;
    try {
        locks_.EndReadHold();
    } catch (const std::exception&) {
        // Reached while another error passes, which is the one the caller must see.
    }
}

void TReadHold::Finish() {
    done_ = true;
    locks_.EndReadHold();
}

// ---- Database-wide transaction locks -----------------------------------------

void TDataDirectoryLocks::TransLockAll() {
    const TEngineSettings& s = Engine().Settings();
    if (!LockRegionRetry(LockFileRegionStart() - kMaxSlots, kMaxSlots, s.TableTransLockRetryCount,
                         s.TableTransLockWaitTime)) {
        Raise(kErrTransLock);
    }
    allTransHeld_ = true;
    for (auto& slot : slots_) slot->held_ |= kHeldTrans;
}

void TDataDirectoryLocks::TransUnlockAll() {
    if (!UnlockRegion(LockFileRegionStart() - kMaxSlots, kMaxSlots)) Raise(kErrTransUnlock);
    allTransHeld_ = false;
    for (auto& slot : slots_) slot->held_ &= static_cast<uint8_t>(~kHeldTrans);
}

void TDataDirectoryLocks::WriteLockAll() {
    // The regions hold every read byte: the read locks a hold saw go first.
    ReleaseReads([](const TDataTableLocks&) { return true; });
    const TEngineSettings& s = Engine().Settings();
    const int64_t all = kRegionLength * kMaxSlots;
    if (!LockRegionRetry(TableRegionStart(kMaxSlots), all, s.TableWriteLockRetryCount,
                         s.TableWriteLockWaitTime)) {
        Raise(kErrTransLock);
    }
    for (auto& slot : slots_) slot->held_ |= kHeldWrite;
}

void TDataDirectoryLocks::WriteUnlockAll() {
    if (!UnlockRegion(TableRegionStart(kMaxSlots), kRegionLength * kMaxSlots)) Raise(kErrTransUnlock);
    for (auto& slot : slots_) slot->held_ &= static_cast<uint8_t>(~kHeldWrite);
}

}  // namespace korvel
