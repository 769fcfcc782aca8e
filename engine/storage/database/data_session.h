// TDataSession: one session of the engine. It holds the settings that
// govern locking, change detection, flushing, progress and temporary tables
// for every database opened in it, the table passwords it knows, the
// handler asked for a missing password, and its open databases.
//
// A session is used by one thread at a time. It owns its databases and its
// passwords; passwords removed from it are kept (released) until it is
// destroyed, because tables may still hold their keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/database/data_password.h"

namespace korvel {

class TDataDirectory;

// Something a layer above keeps in the session between its statements (the
// SQL engine's spare result table). The session frees it before its
// databases, so it may still give back what it holds of them.
class TSessionKeeping {
public:
    virtual ~TSessionKeeping() = default;
};

enum TLockProtocol : uint8_t { kLockPessimistic = 0, kLockOptimistic = 1 };

class TDataSession : public TSessionLocalContext {
public:
    // Asked for a missing password; true when one was added and the
    // operation should look again.
    using TPasswordHandler = std::function<bool()>;

    explicit TDataSession(TDataEngine& engine);
    // Frees the databases first (their tables may still encipher with the
    // session's keys), then the passwords.
    ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    TDataEngine& Engine() const { return engine_; }

    // ---- Settings --------------------------------------------------------
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(std::string_view name) { sessionName_.assign(name); }
    // An empty text clears it; otherwise trimmed, with a trailing delimiter.
    void SetPrivateDir(std::string_view folder);
    // The private folder when set, else the current folder; with a trailing
    // delimiter.
    std::string GetPrivateDir() const;
    const std::string& PrivateDir() const { return privateDir_; }
    uint16_t ProgressSteps() const { return progressSteps_; }
    void SetProgressSteps(uint16_t value) { progressSteps_ = value; }
    // 100 div ProgressSteps; 100 when it is 0.
    int GetProgressPercentStep() const { return progressSteps_ == 0 ? 100 : 100 / progressSteps_; }
    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value) { forceBufferFlush_ = value; }
    bool StrictChangeDetection() const { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value) { strictChangeDetection_ = value; }
    uint8_t LockRetryCount() const { return lockRetryCount_; }
    void SetLockRetryCount(uint8_t value) { lockRetryCount_ = value; }
    uint16_t LockWaitTime() const { return lockWaitTime_; }
    void SetLockWaitTime(uint16_t value) { lockWaitTime_ = value; }
    TLockProtocol LockProtocol() const { return lockProtocol_; }
    void SetLockProtocol(TLockProtocol value) { lockProtocol_ = value; }
    // The last autoinc value an insert of this session assigned.
    int32_t LastAutoIncValue() const { return lastAutoIncValue_; }
    void SetLastAutoIncValue(int32_t value) { lastAutoIncValue_ = value; }

    // ---- Passwords -------------------------------------------------------
    // Nothing for an empty text or one already held; a released password of
    // the same text comes back (with its key) before a new one is made.
    void AddPassword(std::string_view text);
    // The first password with the text moves to the released list.
    void RemovePassword(std::string_view text);
    void RemoveAllPasswords();
    // These look at the held passwords only, never at released ones.
    bool HasPassword(std::string_view text) const { return FindPassword(text) != nullptr; }
    TDataPassword* FindPassword(std::string_view text) const;
    TDataPassword* FindPasswordByDigest(const TMd5Digest& enciphered) const;

    void SetPasswordEvent(TPasswordHandler handler) { passwordHandler_ = std::move(handler); }
    // Calls the handler: true when it answered yes and changed the held
    // passwords, so that looking for a match again can succeed; false
    // without a handler.
    bool RequestPassword();
    // Switching on saves the current password handler; switching off puts
    // it back.
    bool LocalContext() const override { return localContext_; }
    void SetLocalContext(bool value) override;

    // ---- Databases -------------------------------------------------------
    // Finds the open database of the folder (and, when matchName, of the
    // name) or creates it, and counts one more user.
    TDataDirectory& OpenDatabase(std::string_view databaseName, std::string_view folder, bool keepTablesOpen,
                                 bool matchName = false);
    // One user less; the database is freed with its last user.
    void CloseDatabase(TDataDirectory& database);
    // Frees the kept object first, then the databases.
    void FreeDatabases();
    const std::vector<std::unique_ptr<TDataDirectory>>& Databases() const { return databases_; }

    // ---- Kept between statements -----------------------------------------
    // Hands the kept object over (nullptr when there is none).
    std::unique_ptr<TSessionKeeping> TakeKeeping() { return std::move(keeping_); }
    // Keeps the object, freeing the one kept before; while the databases are
    // being freed the object is freed at once instead.
    void Keep(std::unique_ptr<TSessionKeeping> kept);
    bool HasKeeping() const { return keeping_ != nullptr; }

private:
    TDataEngine& engine_;
    std::string sessionName_;
    std::vector<std::unique_ptr<TDataDirectory>> databases_;
    // Moves on with every database added or freed.
    uint64_t databasesChanged_ = 0;
    // What OpenDatabase last found, by its arguments as given: statements open the same few databases
    // again and again, and finding one compares names on the user's locale. An answer holds while the
    // databases and the locale are those it was found among. It is kept only for a folder given and
    // found as written, and only where no database listed before the one found has the same name in a
    // folder that differs only in letter case; all else is looked up every time: a database asked for
    // through the current directory (an empty folder, as the current directory may change), a folder
    // that matches in another letter case (the file system decides whether it is the same), and a
    // folder behind such an alike one (which is not the same directory now but may become it, and
    // then, listed first, is the one found).
    struct TFoundDatabase {
        std::string Name;
        std::string Folder;
        bool MatchName = false;
        uint32_t Locale = 0;
        uint64_t Changed = 0;
        TDataDirectory* Database = nullptr;
    };
    std::array<TFoundDatabase, 4> found_;
    size_t nextFound_ = 0;
    std::unique_ptr<TSessionKeeping> keeping_;
    bool freeingDatabases_ = false;
    std::string privateDir_;
    uint16_t progressSteps_ = 20;
    std::vector<std::unique_ptr<TDataPassword>> passwords_;
    std::vector<std::unique_ptr<TDataPassword>> releasedPasswords_;
    bool forceBufferFlush_ = false;
    bool strictChangeDetection_ = false;
    uint8_t lockRetryCount_ = 15;
    uint16_t lockWaitTime_ = 100;
    TLockProtocol lockProtocol_ = kLockPessimistic;
    bool localContext_ = false;
    TPasswordHandler passwordHandler_;
    TPasswordHandler savedPasswordHandler_;
    int32_t lastAutoIncValue_ = 0;
    // Moves at every change of the held passwords.
    uint64_t passwordChanges_ = 0;
};

}  // namespace korvel
