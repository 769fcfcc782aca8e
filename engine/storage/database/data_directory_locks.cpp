#include "engine/storage/database/data_directory_locks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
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

void Wait(uint32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// ---- TDataTableLocks ------------------------------------------------------

void TDataTableLocks::Raise(uint16_t code) const {
    owner_.Engine().RaiseError(code, owner_.GetDisplayName(), tableName_);
}

bool TDataTableLocks::ReadLock() {
    if (held_ != 0) return false;
    const TEngineSettings& s = owner_.Engine().Settings();
    if (!owner_.LockRandomByte(owner_.TableRegionStart(slot_), s.TableReadLockRetryCount,
                               s.TableReadLockWaitTime, readByte_)) {
        Raise(kErrTableReadLock);
    }
    held_ |= kHeldRead;
    return true;
}

void TDataTableLocks::ReadUnlock() {
    if (!Holds(kHeldRead)) return;
    if (!owner_.UnlockRegion(readByte_, 1)) Raise(kErrTableReadUnlock);
    held_ &= static_cast<uint8_t>(~kHeldRead);
}

bool TDataTableLocks::WriteLock(bool withTransByte) {
    if (Holds(kHeldWrite)) return false;
    const TEngineSettings& s = owner_.Engine().Settings();
    bool tookTransByte = false;
    // While the database holds every transaction byte, the slot's own byte
    // is part of that range: it is not taken again.
    if (withTransByte && !Holds(kHeldTrans) && !owner_.AllTransHeld()) {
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
        Wait(waitMs);
    }
}

bool TDataDirectoryLocks::UnlockRegion(int64_t offset, int64_t length) {
    if (lockingDisabled_) return true;
    return file_.LockRegion(false, offset, length);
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
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (TryOpenExisting()) return;
        if (attempt + 1 < kOpenAttempts) std::this_thread::sleep_for(kOpenAttemptWait);
    }
    lockingDisabled_ = true;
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

bool TDataDirectoryLocks::InitialiseHead() {
    file_.SetExclusive(true);
    file_.SetReadOnly(false);
    try {
        file_.OpenFile();
    } catch (const std::exception&) {
        // Someone holds it open: its creator, still writing it, or another
        // process doing this. The attempt is made again.
        return false;
    }
    bool initialised = true;
    try {
        // Another process may have done it between our two opens.
        if (!file_.ReadOnly() && !HeadWritten()) {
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
        initialised = false;
    }
    file_.CloseFile();
    return initialised;
}

bool TDataDirectoryLocks::TryOpenExisting() {
    if (!OpenShared()) return false;
    if (lockingDisabled_ || !slots_.empty()) return true;
    bool headWritten = false;
    try {
        headWritten = HeadWritten();
    } catch (const std::exception&) {
        file_.CloseFile();
        return false;
    }
    if (!headWritten) {
        // Its creator was stopped between making the file and writing the
        // head. Nobody can hold a slot in a file without one, so it is given
        // its head as a new file is, alone with it: no reader is left waiting
        // on a file that never becomes readable.
        file_.CloseFile();
        if (!InitialiseHead() || !OpenShared()) return false;
        if (lockingDisabled_ || !slots_.empty()) return true;
    }
    try {
        LockForRead();
        try {
            ReadLockFile();
        } catch (...) {
            UnlockRegion(readByte_, 1);
            throw;
        }
        UnlockForRead();
    } catch (const std::exception&) {
        file_.CloseFile();
        return false;
    }
    return true;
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

void TDataDirectoryLocks::ReadLockFile() {
    if (lockingDisabled_) return;
    platform::TSectionGuard guard(file_.FileSection());
    const auto damaged = [this] { Engine().RaiseError(kErrInvalidFile, GetDisplayName(), file_.FileName()); };
    uint8_t head[8];
    if (file_.ReadAt(0, head, 8, true) != 8) damaged();
    const uint32_t counter = GetU32(head);
    if (counter == changeCount_ && changeCount_ != 0) return;
    // The length is the file's word: it must describe names that fit the slot
    // limit and the file.
    const uint32_t length = GetU32(head + 4);
    const uint64_t maxLength = 4 + uint64_t{kMaxSlots} * 256;
    if (length < 4 || length > maxLength || file_.GetSize() < int64_t{length} + 4) damaged();
    std::vector<uint8_t> names(length - 4);
    if (!names.empty()) file_.ReadAt(8, names.data(), static_cast<int32_t>(names.size()));
    std::vector<std::string> read;
    for (size_t at = 0; at < names.size();) {
        const size_t nameLength = names[at];
        if (at + 1 + nameLength > names.size() || read.size() >= kMaxSlots) damaged();
        read.emplace_back(reinterpret_cast<const char*>(names.data() + at + 1), nameLength);
        at += 1 + nameLength;
    }
    changeCount_ = counter;
    for (size_t i = slots_.size(); i < read.size(); ++i) AppendSlot(read[i]);
    namesInFile_ = read.size();
    lengthInFile_ = length;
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
