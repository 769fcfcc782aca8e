/*
 * Takes a session component from registration with the engine through activation and back, and
 * looks after the databases joined to it. Settings live in fields here: StartStop copies them into
 * a new core session, while AttachCoreSession copies them the other way. session_ is non-null
 * exactly while the session is active, and Deactivate closes the databases before clearing it
 * because they give their directories back through it. databases_ only lists databases, whereas
 * temporaries_ owns the ones OpenDatabase made, so those are destroyed through FreeTemporary.
 */
#include "engine/components/session/korvel_session.h"

#include <algorithm>
#include <utility>

#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/component_owner.h"
#include "engine/components/session/component_paths.h"
#include "engine/components/session/korvel_database.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/text/ascii_text.h"

namespace korvel::components {

using platform::DatabaseError;

namespace {

// engine_ is a reference and cannot stand for a missing engine, so that case raises here, before
// the constructor registers anything.
TKORVELEngine& ProcessEngineComponent() {
    TKORVELEngine* engine = EngineComponent();
    if (engine == nullptr) DatabaseError("No engine component exists");
    return *engine;
}

// AddPassword and RemovePassword have to cut at the same length: a password of 300 characters is
// added by its first 255 and must be removed by the same 255.
constexpr size_t kMaxCoreName = 255;

}  // namespace

TKORVELSession::TKORVELSession(TComponentOwner* owner) : engine_(ProcessEngineComponent()), owner_(owner) {
    CheckAutoSessions(false);
    engine_.AddSession(*this);
    if (owner_ != nullptr) owner_->InsertSession(*this);
}

TKORVELSession::~TKORVELSession() {
    SetActive(false);
    if (autoSessionName_) engine_.FreeAutoSessionNumber(autoSessionNumber_);
    engine_.RemoveSession(*this);
    if (owner_ != nullptr) owner_->RemoveSession(*this);
    // Databases others own move to the default session; the list stays
    // valid while each of them leaves it.
    TKORVELSession* fallback = engine_.DefaultSession();
    // When the default session itself goes, nobody takes its databases over and they are left with
    // session_ null.
    if (fallback == this) fallback = nullptr;
    while (!databases_.empty()) {
        TKORVELDatabase& database = *databases_.back();
        if (database.temporary_) {
            // The freed database's destructor takes it off databases_ through RemoveDatabase, so
            // this branch must not pop it as well.
            FreeTemporary(database);
            continue;
        }
        databases_.pop_back();
        database.session_ = fallback;
        database.sessionName_.clear();
        if (fallback != nullptr) fallback->AddDatabase(database);
    }
}

std::string_view TKORVELSession::EngineVersion() const { return kEngineVersion; }

void TKORVELSession::SetName(const std::string& name) {
    name_ = name;
    if (autoSessionName_) MakeAutoSessionName();
}

void TKORVELSession::SetActive(bool value) {
    if (value != Active()) StartStop(value);
}

void TKORVELSession::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on an inactive session");
}

void TKORVELSession::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an active session");
}

void TKORVELSession::SetSessionName(const std::string& value) {
    if (value == sessionName_) return;
    // naming_ is true only while MakeAutoSessionName runs, which lets the automatic name through
    // and refuses other callers.
    if (autoSessionName_ && !naming_)
        DatabaseError("Cannot perform this operation on the active auto-session");
    CheckInactive();
    // An empty name is not searched for, so several sessions can be unnamed while inactive;
    // StartStop refuses to activate one without a name.
    TKORVELSession* other = value.empty() ? nullptr : engine_.FindSession(value);
    if (other != nullptr && other != this) DatabaseError("Session name '" + value + "' already exists");
    sessionName_ = value;
}

void TKORVELSession::SetAutoSessionName(bool value) {
    if (value == autoSessionName_) return;
    CheckInactive();
    if (value) {
        CheckAutoSessions(true);
        autoSessionNumber_ = engine_.AllocAutoSessionNumber();
        autoSessionName_ = true;
        MakeAutoSessionName();
    } else {
        engine_.FreeAutoSessionNumber(autoSessionNumber_);
        autoSessionNumber_ = -1;
        // sessionName_ keeps the last automatic name, which SetSessionName can change from now on.
        autoSessionName_ = false;
    }
}

void TKORVELSession::MakeAutoSessionName() {
    naming_ = true;
    platform::TOnExit done([&] { naming_ = false; });
    // With name_ "Main" and number 0 the session becomes "Main_1".
    SetSessionName(name_ + "_" + std::to_string(autoSessionNumber_ + 1));
    PropagateSessionName();
}

void TKORVELSession::CheckAutoSessions(bool onlyActive) const {
    if (owner_ == nullptr) return;
    for (const TKORVELSession* other : owner_->Sessions()) {
        if (other == this) continue;
        if (onlyActive) DatabaseError("The active auto-session can be the only active session");
        if (other->AutoSessionName()) DatabaseError("This auto-session already exists");
    }
}

void TKORVELSession::PropagateSessionName() {
    if (owner_ == nullptr) return;
    // A copy: a setter that fails part-way must not leave the walk on a
    // changed list.
    const std::vector<TSessionClient*> clients = owner_->Clients();
    for (TSessionClient* client : clients) {
        // A client whose name differs only in case is passed over, because a connected database
        // would raise in SetSessionName even for that.
        if (!platform::EqualsIgnoringAsciiCase(client->SessionName(), sessionName_))
            client->SetSessionName(sessionName_);
    }
}

void TKORVELSession::AttachCoreSession(TDataSession& core) {
    CheckInactive();
    session_ = &core;
    attached_ = true;
    sessionName_ = core.SessionName();
    privateDir_ = core.GetPrivateDir();
    strictChangeDetection_ = core.StrictChangeDetection();
    forceBufferFlush_ = core.ForceBufferFlush();
    lockRetryCount_ = core.LockRetryCount();
    lockWaitTime_ = core.LockWaitTime();
    lockProtocol_ = core.LockProtocol();
    progressSteps_ = core.ProgressSteps();
    // The handler holds this component's address, so Deactivate takes it out of the attached core
    // session again.
    core.SetPasswordEvent([this] { return PasswordRelay(); });
}

// This setter and those below store the value while inactive too, so that the next StartStop
// applies it.
void TKORVELSession::SetPrivateDir(const std::string& value) {
    privateDir_ = value;
    if (session_ != nullptr) session_->SetPrivateDir(value);
}

void TKORVELSession::SetProgressSteps(uint16_t value) {
    if (value > 100) return;
    progressSteps_ = value;
    if (session_ != nullptr) session_->SetProgressSteps(value);
}

void TKORVELSession::SetForceBufferFlush(bool value) {
    forceBufferFlush_ = value;
    if (session_ != nullptr) session_->SetForceBufferFlush(value);
}

void TKORVELSession::SetStrictChangeDetection(bool value) {
    strictChangeDetection_ = value;
    if (session_ != nullptr) session_->SetStrictChangeDetection(value);
}

void TKORVELSession::SetLockRetryCount(uint8_t value) {
    lockRetryCount_ = value;
    if (session_ != nullptr) session_->SetLockRetryCount(value);
}

void TKORVELSession::SetLockWaitTime(uint16_t value) {
    lockWaitTime_ = value;
    if (session_ != nullptr) session_->SetLockWaitTime(value);
}

void TKORVELSession::SetLockProtocol(TLockProtocol value) {
    lockProtocol_ = value;
    if (session_ != nullptr) session_->SetLockProtocol(value);
}

void TKORVELSession::StartStop(bool activate) {
    if (!activate) {
        Deactivate();
        return;
    }
    engine_.SetActive(true);
    // Runs before the name is tested and while the session is still inactive, so the handler can
    // set a name.
    if (OnStartup) OnStartup(*this);
    if (sessionName_.empty()) DatabaseError("Session name is missing");
    TKORVELSession* fallback = engine_.DefaultSession();
    // Starting another session starts the default one too. The test against this keeps the default
    // session from activating itself without end.
    if (fallback != nullptr && fallback != this) fallback->SetActive(true);
    session_ = &engine_.Engine().CreateSession();
    // Comes after CreateSession because Deactivate does nothing while session_ is null. If a
    // setting below raises, the core session is freed and OnShutdown runs.
    platform::TOnExit undo([&] { Deactivate(); });
    // The address keeps two components of the same name apart in the core.
    std::string coreName = sessionName_ + "_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    session_->SetSessionName(coreName.substr(0, kMaxCoreName));
    session_->SetPrivateDir(privateDir_);
    session_->SetStrictChangeDetection(strictChangeDetection_);
    session_->SetForceBufferFlush(forceBufferFlush_);
    session_->SetLockRetryCount(lockRetryCount_);
    session_->SetLockWaitTime(lockWaitTime_);
    session_->SetLockProtocol(lockProtocol_);
    session_->SetProgressSteps(progressSteps_);
    session_->SetPasswordEvent([this] { return PasswordRelay(); });
    session_->SetLocalContext(true);
    undo.Dismiss();
}

void TKORVELSession::Deactivate() {
    if (session_ == nullptr) return;
    // Closing one database can shrink the list by more than one entry, so the index is tested
    // again on each pass. If five are listed and index 4 goes with three others, 3, 2 and 1 are
    // skipped and 0 is still closed.
    for (size_t i = databases_.size(); i-- > 0;) {
        if (i >= databases_.size()) continue;
        TKORVELDatabase& database = *databases_[i];
        if (database.temporary_) {
            FreeTemporary(database);
        } else {
            database.Close();
        }
    }
    TDataSession* core = std::exchange(session_, nullptr);
    if (std::exchange(attached_, false)) {
        // Someone else's: it keeps working, without this component's handler.
        core->SetPasswordEvent(nullptr);
    } else {
        engine_.Engine().FreeSession(core);
    }
    if (OnShutdown) OnShutdown(*this);
}

bool TKORVELSession::PasswordRelay() {
    if (!OnPassword) return false;
    bool continueSearch = false;
    OnPassword(*this, continueSearch);
    return continueSearch;
}

TKORVELDatabase& TKORVELSession::OpenDatabase(const std::string& name) {
    SetActive(true);
    TKORVELDatabase* database = FindDatabase(name);
    bool made = false;
    if (database == nullptr) {
        auto temporary = std::make_unique<TKORVELDatabase>(this);
        // Set before the name, because SetDatabaseName refuses a path on a database that is not
        // temporary.
        temporary->temporary_ = true;
        temporary->SetDatabaseName(name);
        if (IsPathName(name) && !IsMemoryDatabaseName(name)) temporary->SetDirectory(name);
        temporary->SetKeepConnection(keepConnections_);
        database = temporary.get();
        // The session takes ownership only after the setters have passed; if one raises, the local
        // pointer destroys the database, whose destructor leaves databases_.
        temporaries_.push_back(std::move(temporary));
        made = true;
    }
    platform::TOnExit dropTemporary([&] {
        if (made) FreeTemporary(*database);
    });
    database->Open();
    ++database->useCount_;
    dropTemporary.Dismiss();
    return *database;
}

void TKORVELSession::CloseDatabase(TKORVELDatabase& database) {
    // The count can be 0 already, since DoDisconnect resets it. From 2 it drops to 1 and the
    // database stays open; from 1 it drops to 0 and keepConnection_ decides.
    if (database.useCount_ > 0) --database.useCount_;
    if (database.useCount_ > 0 || database.keepConnection_) return;
    if (database.temporary_) {
        if (!database.destroying_) FreeTemporary(database);
    } else {
        database.Close();
    }
}

TKORVELDatabase* TKORVELSession::FindDatabase(std::string_view name) const {
    for (TKORVELDatabase* database : databases_) {
        if (platform::EqualsIgnoringAsciiCase(database->DatabaseName(), name)) return database;
    }
    return nullptr;
}

void TKORVELSession::AddDatabase(TKORVELDatabase& database) { databases_.push_back(&database); }

void TKORVELSession::RemoveDatabase(TKORVELDatabase& database) { std::erase(databases_, &database); }

void TKORVELSession::FreeTemporary(TKORVELDatabase& database) {
    auto owned = std::find_if(temporaries_.begin(), temporaries_.end(),
                              [&](const auto& candidate) { return candidate.get() == &database; });
    if (owned == temporaries_.end()) return;
    // Moved out of temporaries_ before it is destroyed, because its destructor calls back into
    // this session. After the reset the caller's reference no longer refers to a live database.
    std::unique_ptr<TKORVELDatabase> gone = std::move(*owned);
    temporaries_.erase(owned);
    gone.reset();
}

void TKORVELSession::AddPassword(const std::string& password) {
    // Passwords are not kept in this component, so StartStop hands none to the next core session
    // and they have to be added again.
    CheckActive();
    session_->AddPassword(std::string_view(password).substr(0, kMaxCoreName));
}

void TKORVELSession::RemovePassword(const std::string& password) {
    CheckActive();
    session_->RemovePassword(std::string_view(password).substr(0, kMaxCoreName));
}

void TKORVELSession::RemoveAllPasswords() {
    CheckActive();
    session_->RemoveAllPasswords();
}

}  // namespace korvel::components
