// The session component: a named session of the engine. It carries the
// session settings, starts the engine and creates the core session when it
// activates, passes setting changes to the core session at once, and keeps
// its database components, opening databases by name or by folder.
//
// A session registers with the engine component for its lifetime. It owns
// the temporary databases OpenDatabase makes; other database components are
// owned by whoever made them and, when the session goes, move to the
// default session.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/database/data_session.h"

namespace korvel::components {

class TComponentOwner;
class TKORVELDatabase;
class TKORVELEngine;

class TKORVELSession {
public:
    using TNotifyEvent = std::function<void(TKORVELSession& sender)>;
    // Continue starts false; true asks the core to look for the password again.
    using TPasswordEvent = std::function<void(TKORVELSession& sender, bool& continueSearch)>;

    // Registers with the process's engine component and joins the owner,
    // when one is given. Raises "This auto-session already exists" when the
    // owner holds an automatically named session.
    explicit TKORVELSession(TComponentOwner* owner = nullptr);
    // Deactivates, gives back its automatic number, frees its temporary
    // databases, moves its other databases to the default session and leaves
    // the registry and its owner.
    ~TKORVELSession();
    TKORVELSession(const TKORVELSession&) = delete;
    TKORVELSession& operator=(const TKORVELSession&) = delete;

    // The engine's version text; read only.
    std::string_view EngineVersion() const;

    // The component's own name, the base of the automatic session name.
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    TComponentOwner* Owner() const { return owner_; }

    bool Active() const { return session_ != nullptr; }
    void SetActive(bool value);
    void CheckActive() const;
    void CheckInactive() const;
    // The core session; null while inactive.
    TDataSession* CoreSession() const { return session_; }

    const std::string& SessionName() const { return sessionName_; }
    // An equal value does nothing. Refused on an automatically named session
    // and on an active one; "Session name '%s' already exists" when another
    // session has the name, ignoring case.
    void SetSessionName(const std::string& value);
    bool AutoSessionName() const { return autoSessionName_; }
    // True takes the lowest free number from the engine and names the session
    // "<Name>_<number + 1>". Only while inactive, and only for the one
    // session of its owner: "The active auto-session can be the only active
    // session" otherwise.
    void SetAutoSessionName(bool value);
    // Hands the session's name to every database and dataset of the owner
    // whose session name differs (ignoring case).
    void PropagateSessionName();

    bool KeepConnections() const { return keepConnections_; }
    void SetKeepConnections(bool value) { keepConnections_ = value; }
    // Settings passed to the core session at once while active.
    const std::string& PrivateDir() const { return privateDir_; }
    void SetPrivateDir(const std::string& value);
    // A value above 100 is ignored.
    uint16_t ProgressSteps() const { return progressSteps_; }
    void SetProgressSteps(uint16_t value);
    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value);
    bool StrictChangeDetection() const { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value);
    uint8_t LockRetryCount() const { return lockRetryCount_; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return lockWaitTime_; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return lockProtocol_; }
    void SetLockProtocol(TLockProtocol value);

    // Activates the session; finds the database of that name or makes a
    // temporary one (a path name also becomes its folder), connects it and
    // counts one more user. A temporary database that fails to connect is
    // freed.
    TKORVELDatabase& OpenDatabase(const std::string& name);
    // One user less; at 0 without KeepConnection a temporary database is
    // freed and any other one closed.
    void CloseDatabase(TKORVELDatabase& database);
    // Ignoring case; null when none.
    TKORVELDatabase* FindDatabase(std::string_view name) const;
    int DatabaseCount() const { return static_cast<int>(databases_.size()); }
    TKORVELDatabase& Databases(int index) const { return *databases_.at(static_cast<size_t>(index)); }

    // Works with a core session someone else made (the engine's own, for
    // event code): the session becomes active on it with its name and
    // settings, without the setters, and installs its password handler in
    // it. Deactivating lets it go without freeing it.
    void AttachCoreSession(TDataSession& core);
    bool Attached() const { return attached_; }

    // Raise "Cannot perform this operation on an inactive session" while inactive.
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();

    TNotifyEvent OnStartup;
    TNotifyEvent OnShutdown;
    TPasswordEvent OnPassword;

private:
    friend class TComponentOwner;
    friend class TKORVELDatabase;
    void AddDatabase(TKORVELDatabase& database);
    void RemoveDatabase(TKORVELDatabase& database);
    // Frees a temporary database this session owns.
    void FreeTemporary(TKORVELDatabase& database);
    void StartStop(bool activate);
    void Deactivate();
    void MakeAutoSessionName();
    // With onlyActive, any other session of the owner raises; without,
    // another automatically named one does.
    void CheckAutoSessions(bool onlyActive) const;
    bool PasswordRelay();

    TKORVELEngine& engine_;
    TComponentOwner* owner_;
    TDataSession* session_ = nullptr;
    bool attached_ = false;
    std::string name_;
    std::vector<TKORVELDatabase*> databases_;
    std::vector<std::unique_ptr<TKORVELDatabase>> temporaries_;
    bool keepConnections_ = true;
    bool autoSessionName_ = false;
    bool naming_ = false;
    std::string sessionName_;
    int autoSessionNumber_ = -1;
    std::string privateDir_;
    uint16_t progressSteps_ = 20;
    bool forceBufferFlush_ = false;
    bool strictChangeDetection_ = false;
    uint8_t lockRetryCount_ = 15;
    uint16_t lockWaitTime_ = 100;
    TLockProtocol lockProtocol_ = kLockPessimistic;
};

}  // namespace korvel::components
