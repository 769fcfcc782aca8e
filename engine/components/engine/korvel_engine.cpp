/*
 * Keeps the process's one engine component behind a use count and connects it to the core engine
 * it owns. The constructor installs the core, applies the default settings and then sets the hooks
 * through which the core calls back. Most settings live in the core: a setter compares the new
 * value with the core's present one, refuses a change while the engine is active, and passes it
 * on. A recursive lock guards the list of session components and the automatic session numbers.
 * Stopping deactivates the sessions before the core stops, and destruction goes through the same
 * path.
 */
#include "engine/components/engine/korvel_engine.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/components/session/component_paths.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace korvel::components {

namespace {

std::mutex gInstanceLock;
// Owned here and guarded by gInstanceLock; it is null exactly while gUseCount is 0.
TKORVELEngine* gInstance = nullptr;
int gUseCount = 0;
constexpr int kMaxUses = 2;

// Without the clamp the cast would turn -5 into 4294967291, a huge buffer setting; with it the
// core gets 0.
uint32_t NonNegative(int value) { return static_cast<uint32_t>(std::max(value, 0)); }

}  // namespace

// The component is built with gInstanceLock held, and that lock is not recursive, so nothing the
// constructor runs may call EngineComponent or NewInstance. If the constructor throws, both the
// pointer and the count stay as they were.
TKORVELEngine& TKORVELEngine::NewInstance() {
    std::lock_guard lock(gInstanceLock);
    if (gInstance == nullptr) {
        gInstance = new TKORVELEngine();
    } else if (gUseCount >= kMaxUses) {
        platform::DatabaseError("An engine component already exists");
    }
    ++gUseCount;
    return *gInstance;
}

// The last use takes the pointer out under the lock but deletes after releasing it. Code run by
// the destructor can thus call EngineComponent without a deadlock, and gets null. A call without a
// use returns before the count could go below 0.
void TKORVELEngine::FreeInstance() {
    TKORVELEngine* last = nullptr;
    {
        std::lock_guard lock(gInstanceLock);
        if (gInstance == nullptr) return;
        if (--gUseCount == 0) last = std::exchange(gInstance, nullptr);
    }
    delete last;
}

// The lock covers only the reading of the pointer. It does not count as a use, so the caller must
// know that the component outlasts its work with it.
TKORVELEngine* EngineComponent() {
    std::lock_guard lock(gInstanceLock);
    return gInstance;
}

// Both members exist before the body runs, which ResetEngineDefaults needs, since it reads the
// core's settings and the function list. The hooks capture this, which stays valid because the
// component cannot be copied and the destructor frees the core before the members the relays work
// with.
TKORVELEngine::TKORVELEngine()
    : engine_(std::make_unique<TDataEngine>()), functions_(std::make_unique<TKORVELFunctions>(this)) {
    engine_->BuildLocaleList();
    InstallEngine(engine_.get());
    ResetEngineDefaults();
    engine_->SetFunctionListHook([this](std::vector<TCustomFunctionBlock>& entries, size_t maximum) {
        FunctionListRelay(entries, maximum);
    });
    engine_->SetTriggerHook(
        [this](TTriggerKind kind, const TRecordEvent& event) { TriggerRelay(kind, event); });
    engine_->SetTriggerErrorHook(
        [this](TTriggerErrorKind kind, const TRecordEvent& event, TTriggerErrorAction& action,
               const std::exception& error) { TriggerErrorRelay(kind, event, action, error); });
}

// The order matters: the engine stops first, while sessions, events and functions are all still
// there, then the default session goes while the core still exists, and the core goes last.
TKORVELEngine::~TKORVELEngine() {
    SetActive(false);
    defaultSession_.reset();
    // The core uninstalls itself when it goes.
    engine_.reset();
}

void TKORVELEngine::SetActive(bool value) {
    // Setting the present state again does nothing, so OnStartup and OnShutdown run only on a real
    // change.
    if (value == engine_->Active()) return;
    if (value) {
        // The core is not started yet, so a handler may still change settings, even the lock file
        // name, which is read only afterwards. An exception from the handler leaves the engine
        // stopped.
        if (OnStartup) OnStartup(*this);
        engine_->Start(lockFileName_);
    } else {
        // Sessions are deactivated while the core still runs; OnShutdown comes after the stop,
        // when settings may be changed again.
        DeactivateSessions();
        engine_->Stop();
        if (OnShutdown) OnShutdown(*this);
    }
}

void TKORVELEngine::CheckInactive() const {
    if (engine_->Active()) platform::DatabaseError("Cannot perform this operation when the engine is active");
}

void TKORVELEngine::ResetEngineDefaults() {
    // A freshly made settings object supplies the core's default values, so they are not repeated
    // here. The engine type and FilterRecordCounts have their defaults written out below.
    const TEngineSettings defaults;
    SetEngineType(etClient);
    SetEngineSignature(defaults.EngineSignature);
    SetLargeFileSupport(defaults.LargeFileSupport);
    SetFilterRecordCounts(true);
    SetLockFileName(defaults.LockFileName);
    SetMaxTableDataBufferSize(static_cast<int>(defaults.MaxTableDataBufferSize));
    SetMaxTableDataBufferCount(static_cast<int>(defaults.MaxTableDataBufferCount));
    SetMaxTableIndexBufferSize(static_cast<int>(defaults.MaxTableIndexBufferSize));
    SetMaxTableIndexBufferCount(static_cast<int>(defaults.MaxTableIndexBufferCount));
    SetMaxTableBlobBufferSize(static_cast<int>(defaults.MaxTableBlobBufferSize));
    SetMaxTableBlobBufferCount(static_cast<int>(defaults.MaxTableBlobBufferCount));
    SetTableDataExtension(defaults.TableDataExtension);
    SetTableIndexExtension(defaults.TableIndexExtension);
    SetTableBlobExtension(defaults.TableBlobExtension);
    SetTableDataBackupExtension(defaults.TableDataBackupExtension);
    SetTableIndexBackupExtension(defaults.TableIndexBackupExtension);
    SetTableBlobBackupExtension(defaults.TableBlobBackupExtension);
    SetTableDataUpgradeExtension(defaults.TableDataUpgradeExtension);
    SetTableIndexUpgradeExtension(defaults.TableIndexUpgradeExtension);
    SetTableBlobUpgradeExtension(defaults.TableBlobUpgradeExtension);
    SetTableDataTempExtension(defaults.TableDataTempExtension);
    SetTableIndexTempExtension(defaults.TableIndexTempExtension);
    SetTableBlobTempExtension(defaults.TableBlobTempExtension);
    SetTableFilterIndexThreshhold(defaults.TableFilterIndexThreshhold);
    SetTableReadLockWaitTime(defaults.TableReadLockWaitTime);
    SetTableReadLockRetryCount(defaults.TableReadLockRetryCount);
    SetTableWriteLockWaitTime(defaults.TableWriteLockWaitTime);
    SetTableWriteLockRetryCount(defaults.TableWriteLockRetryCount);
    SetTableTransLockWaitTime(defaults.TableTransLockWaitTime);
    SetTableTransLockRetryCount(defaults.TableTransLockRetryCount);
    SetTableMaxReadLockCount(defaults.TableMaxReadLockCount);
    // The check comes before the clearing, so a refusal leaves the definitions as they were.
    if (functions_->Count() > 0) {
        functions_->CheckInactive();
        functions_->Clear();
    }
    SetOnCryptoInit(nullptr);
    SetOnEncryptBlock(nullptr);
    SetOnDecryptBlock(nullptr);
    SetOnCryptoReset(nullptr);
    SetOnCompress(nullptr);
    SetOnDecompress(nullptr);
    SetOnTextIndexFilter(nullptr);
    SetOnTextIndexTokenFilter(nullptr);
    SetOnCustomFunction(nullptr);
    // Emptying these members is enough: the trigger and error hooks stay installed in the core.
    BeforeInsertTrigger = nullptr;
    AfterInsertTrigger = nullptr;
    BeforeUpdateTrigger = nullptr;
    AfterUpdateTrigger = nullptr;
    BeforeDeleteTrigger = nullptr;
    AfterDeleteTrigger = nullptr;
    OnInsertError = nullptr;
    OnUpdateError = nullptr;
    OnDeleteError = nullptr;
}

// Equality is tested before the state, so writing back the present value is harmless even while
// active. With a present value of 10, setting 10 answers false at any time, while setting 11
// raises when the engine is active and answers true otherwise.
template <typename T, typename U>
bool TKORVELEngine::MayChange(const T& current, const U& value) const {
    if (current == value) return false;
    CheckInactive();
    return true;
}

void TKORVELEngine::SetEngineType(TEngineType value) {
    if (MayChange(engineType_, value)) engineType_ = value;
}

void TKORVELEngine::SetEngineSignature(const std::string& value) {
    if (MayChange(EngineSignature(), value)) engine_->SetSignature(value);
}

void TKORVELEngine::SetLargeFileSupport(bool value) {
    if (MayChange(LargeFileSupport(), value)) engine_->SetLargeFileSupport(value);
}

void TKORVELEngine::SetLockFileName(const std::string& value) {
    if (MayChange(lockFileName_, value)) lockFileName_ = value;
}

// The core's sizes and counts are converted to int here so that the setters compare like with
// like.
int TKORVELEngine::MaxTableDataBufferSize() const {
    return static_cast<int>(engine_->Settings().MaxTableDataBufferSize);
}
int TKORVELEngine::MaxTableDataBufferCount() const {
    return static_cast<int>(engine_->Settings().MaxTableDataBufferCount);
}
int TKORVELEngine::MaxTableIndexBufferSize() const {
    return static_cast<int>(engine_->Settings().MaxTableIndexBufferSize);
}
int TKORVELEngine::MaxTableIndexBufferCount() const {
    return static_cast<int>(engine_->Settings().MaxTableIndexBufferCount);
}
int TKORVELEngine::MaxTableBlobBufferSize() const {
    return static_cast<int>(engine_->Settings().MaxTableBlobBufferSize);
}
int TKORVELEngine::MaxTableBlobBufferCount() const {
    return static_cast<int>(engine_->Settings().MaxTableBlobBufferCount);
}

// The core raises values below the minimum to it.
void TKORVELEngine::SetMaxTableDataBufferSize(int value) {
    // The comparison uses the value as given, before clamping. A request of -1 therefore always
    // counts as a change: it is refused while active, even if the core already stands at its
    // minimum, and otherwise reaches the core as 0.
    if (MayChange(MaxTableDataBufferSize(), value)) engine_->SetMaxTableDataBufferSize(NonNegative(value));
}
void TKORVELEngine::SetMaxTableDataBufferCount(int value) {
    if (MayChange(MaxTableDataBufferCount(), value)) engine_->SetMaxTableDataBufferCount(NonNegative(value));
}
void TKORVELEngine::SetMaxTableIndexBufferSize(int value) {
    if (MayChange(MaxTableIndexBufferSize(), value)) engine_->SetMaxTableIndexBufferSize(NonNegative(value));
}
void TKORVELEngine::SetMaxTableIndexBufferCount(int value) {
    if (MayChange(MaxTableIndexBufferCount(), value))
        engine_->SetMaxTableIndexBufferCount(NonNegative(value));
}
void TKORVELEngine::SetMaxTableBlobBufferSize(int value) {
    if (MayChange(MaxTableBlobBufferSize(), value)) engine_->SetMaxTableBlobBufferSize(NonNegative(value));
}
void TKORVELEngine::SetMaxTableBlobBufferCount(int value) {
    if (MayChange(MaxTableBlobBufferCount(), value)) engine_->SetMaxTableBlobBufferCount(NonNegative(value));
}

// Shared by the extension setters, which pass the core's matching setter as a member pointer. The
// comparison is literal: with ".abc" in place, "abc" counts as a change and is refused while
// active. The state is checked before the text, so a bad extension given while active raises the
// active error, not "Invalid file extension".
void TKORVELEngine::ChangeExtension(const std::string& current, const std::string& value,
                                    void (TDataEngine::*apply)(std::string_view)) {
    if (!MayChange(current, value)) return;
    if (value.empty() || value == ".") platform::DatabaseError("Invalid file extension");
    (engine_.get()->*apply)(value);
}

void TKORVELEngine::SetTableDataExtension(const std::string& value) {
    ChangeExtension(TableDataExtension(), value, &TDataEngine::SetTableDataExtension);
}
void TKORVELEngine::SetTableIndexExtension(const std::string& value) {
    ChangeExtension(TableIndexExtension(), value, &TDataEngine::SetTableIndexExtension);
}
void TKORVELEngine::SetTableBlobExtension(const std::string& value) {
    ChangeExtension(TableBlobExtension(), value, &TDataEngine::SetTableBlobExtension);
}
void TKORVELEngine::SetTableDataBackupExtension(const std::string& value) {
    ChangeExtension(TableDataBackupExtension(), value, &TDataEngine::SetTableDataBackupExtension);
}
void TKORVELEngine::SetTableIndexBackupExtension(const std::string& value) {
    ChangeExtension(TableIndexBackupExtension(), value, &TDataEngine::SetTableIndexBackupExtension);
}
void TKORVELEngine::SetTableBlobBackupExtension(const std::string& value) {
    ChangeExtension(TableBlobBackupExtension(), value, &TDataEngine::SetTableBlobBackupExtension);
}
void TKORVELEngine::SetTableDataUpgradeExtension(const std::string& value) {
    ChangeExtension(TableDataUpgradeExtension(), value, &TDataEngine::SetTableDataUpgradeExtension);
}
void TKORVELEngine::SetTableIndexUpgradeExtension(const std::string& value) {
    ChangeExtension(TableIndexUpgradeExtension(), value, &TDataEngine::SetTableIndexUpgradeExtension);
}
void TKORVELEngine::SetTableBlobUpgradeExtension(const std::string& value) {
    ChangeExtension(TableBlobUpgradeExtension(), value, &TDataEngine::SetTableBlobUpgradeExtension);
}
void TKORVELEngine::SetTableDataTempExtension(const std::string& value) {
    ChangeExtension(TableDataTempExtension(), value, &TDataEngine::SetTableDataTempExtension);
}
void TKORVELEngine::SetTableIndexTempExtension(const std::string& value) {
    ChangeExtension(TableIndexTempExtension(), value, &TDataEngine::SetTableIndexTempExtension);
}
void TKORVELEngine::SetTableBlobTempExtension(const std::string& value) {
    ChangeExtension(TableBlobTempExtension(), value, &TDataEngine::SetTableBlobTempExtension);
}

void TKORVELEngine::SetCreateTempTablesInDatabase(bool value) {
    if (MayChange(CreateTempTablesInDatabase(), value)) engine_->SetCreateTempTablesInDatabase(value);
}

// No range check is made here; a value above 100 is passed to the core as it is.
void TKORVELEngine::SetTableFilterIndexThreshhold(uint8_t value) {
    if (MayChange(TableFilterIndexThreshhold(), value)) engine_->SetTableFilterIndexThreshhold(value);
}

void TKORVELEngine::SetTableReadLockWaitTime(uint16_t value) {
    if (MayChange(TableReadLockWaitTime(), value)) engine_->SetTableReadLockWaitTime(value);
}
void TKORVELEngine::SetTableReadLockRetryCount(uint16_t value) {
    if (MayChange(TableReadLockRetryCount(), value)) engine_->SetTableReadLockRetryCount(value);
}
void TKORVELEngine::SetTableWriteLockWaitTime(uint16_t value) {
    if (MayChange(TableWriteLockWaitTime(), value)) engine_->SetTableWriteLockWaitTime(value);
}
void TKORVELEngine::SetTableWriteLockRetryCount(uint16_t value) {
    if (MayChange(TableWriteLockRetryCount(), value)) engine_->SetTableWriteLockRetryCount(value);
}
void TKORVELEngine::SetTableTransLockWaitTime(uint16_t value) {
    if (MayChange(TableTransLockWaitTime(), value)) engine_->SetTableTransLockWaitTime(value);
}
void TKORVELEngine::SetTableTransLockRetryCount(uint16_t value) {
    if (MayChange(TableTransLockRetryCount(), value)) engine_->SetTableTransLockRetryCount(value);
}

// Like the threshold above, 0 is not filtered here but passed on.
void TKORVELEngine::SetTableMaxReadLockCount(uint16_t value) {
    if (MayChange(TableMaxReadLockCount(), value)) engine_->SetTableMaxReadLockCount(value);
}

}  // namespace korvel::components

namespace korvel::components {

// The registry keeps a plain pointer and does not own the session, so a session must be removed
// before it is destroyed.
void TKORVELEngine::AddSession(TKORVELSession& session) {
    std::lock_guard lock(registryLock_);
    sessions_.push_back(&session);
}

// Removes every entry for this session; a session that is not registered changes nothing.
void TKORVELEngine::RemoveSession(TKORVELSession& session) {
    std::lock_guard lock(registryLock_);
    std::erase(sessions_, &session);
}

// Holds the lock through all the deactivations. As it is recursive, a session may call back into
// the registry on the same thread while it is being deactivated.
void TKORVELEngine::DeactivateSessions() {
    std::lock_guard lock(registryLock_);
    // Testing before the decrement lets an unsigned index count down to 0: three sessions give 2,
    // 1, 0, and an empty list gives no pass.
    for (size_t i = sessions_.size(); i-- > 0;) {
        // The size is read again because a deactivation may shrink the list. If the step for index
        // 2 leaves one session, index 1 is skipped and index 0 still gets its turn.
        if (i < sessions_.size()) sessions_[i]->SetActive(false);
    }
}

TKORVELSession* TKORVELEngine::FindSession(std::string_view name) const {
    std::lock_guard lock(registryLock_);
    // The default session is answered without a search, and the answer is null until
    // CreateDefaultSession has made it.
    if (name.empty()) return defaultSession_.get();
    for (TKORVELSession* session : sessions_) {
        // The case of ASCII letters does not count, so "DEFAULT" finds "Default"; of several
        // matches, the one registered first wins.
        if (platform::EqualsIgnoringAsciiCase(session->SessionName(), name)) return session;
    }
    return nullptr;
}

TKORVELSession& TKORVELEngine::OpenSession(std::string_view name) const {
    TKORVELSession* session = FindSession(name);
    // DatabaseError raises, so the pointer is not null below. An empty name also ends here when
    // there is no default session.
    if (session == nullptr) platform::DatabaseError("Session name '" + std::string(name) + "' is not valid");
    return *session;
}

TKORVELSession& TKORVELEngine::CreateDefaultSession() {
    if (defaultSession_ == nullptr) {
        // The session is named before it is stored. If naming throws, the local pointer frees it
        // and defaultSession_ stays null, so a later call can try again.
        auto session = std::make_unique<TKORVELSession>();
        session->SetSessionName("Default");
        defaultSession_ = std::move(session);
    }
    return *defaultSession_;
}

// A number is a position in autoSessionNumbers_, where true means taken. The flags true, false,
// true give 1; with true, true there is no gap, so a third flag is added and 2 is answered.
int TKORVELEngine::AllocAutoSessionNumber() {
    std::lock_guard lock(registryLock_);
    auto free = std::find(autoSessionNumbers_.begin(), autoSessionNumbers_.end(), false);
    // Worked out before push_back, which may move the storage and make the iterator invalid.
    int number = static_cast<int>(free - autoSessionNumbers_.begin());
    if (free == autoSessionNumbers_.end()) {
        autoSessionNumbers_.push_back(true);
    } else {
        *free = true;
    }
    return number;
}

// Only clears the flag; the list does not shrink, and the next allocation may hand the number out
// again. Freeing a number twice in a row changes nothing more.
void TKORVELEngine::FreeAutoSessionNumber(int number) {
    std::lock_guard lock(registryLock_);
    // The negative test must come first, since the cast would turn -1 into a huge index. Numbers
    // past the end are ignored too.
    if (number >= 0 && static_cast<size_t>(number) < autoSessionNumbers_.size())
        autoSessionNumbers_[static_cast<size_t>(number)] = false;
}

}  // namespace korvel::components
