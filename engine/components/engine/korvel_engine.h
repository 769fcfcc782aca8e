// The engine component: the component face of the process's one engine
// object. It owns the TDataEngine and installs it as the engine every unit
// reaches, publishes the engine settings with their defaults, starts and
// stops the engine, keeps the registry of session components and relays the
// engine's replaceable operations (cipher, compression, full-text filters),
// custom functions, triggers and the errors of record changes to its events,
// and its custom function definitions to the engine.
//
// One object per process. NewInstance hands out the one instance and counts
// uses; at most two uses may exist at once (the unit's own and one more).
// The last FreeInstance stops the engine, frees the registered sessions and
// the core.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/dataset/korvel_record_dataset.h"
#include "engine/components/engine/korvel_functions.h"
#include "engine/components/query/korvel_params.h"
#include "engine/storage/core/data_engine.h"

namespace korvel::components {

class TKORVELDatabase;
class TKORVELEngine;
class TKORVELSession;

// The events the engine's replaceable operations are relayed to. Each gets
// the engine's values as they are; what the event writes into its output
// arguments goes back to the engine.
//   key preparation: the key bytes (a password's 16-byte digest) in, the
//     key block out; the block is handed back to the block events as data
using TCryptoInitEvent =
    std::function<void(TKORVELEngine& sender, std::span<const uint8_t> key, std::vector<uint8_t>& outData)>;
//   one 8-byte block enciphered or deciphered in place, chained through data
using TCipherBlockEvent =
    std::function<void(TKORVELEngine& sender, std::span<uint8_t> data, std::span<uint8_t, 8> blockBuffer)>;
using TEncryptBlockEvent = TCipherBlockEvent;
using TDecryptBlockEvent = TCipherBlockEvent;
//   the chain of data back to its start
using TCryptoResetEvent = std::function<void(TKORVELEngine& sender, std::span<uint8_t> data)>;
//   level 1 to 9
using TCompressEvent = std::function<void(TKORVELEngine& sender, std::span<const uint8_t> inBuffer,
                                          uint8_t level, std::vector<uint8_t>& outBuffer)>;
using TDecompressEvent = std::function<void(TKORVELEngine& sender, std::span<const uint8_t> inBuffer,
                                            std::vector<uint8_t>& outBuffer)>;
//   the text of a field before it is split into the words of a full-text index
using TTextIndexFilterEvent = std::function<void(TKORVELEngine& sender, const std::string& tableName,
                                                 const std::string& fieldName, std::string& textToIndex)>;
//   whether a word goes into the index; include arrives true
using TTextIndexTokenFilterEvent =
    std::function<void(TKORVELEngine& sender, const std::string& tableName, const std::string& fieldName,
                       const std::string& textIndexToken, bool& include)>;

//   a call of a custom function from a filter or a statement: its name in
//   upper case, its arguments (named "Param_<n>", or "<table>_<column>_<n>"
//   for a column) and the result, which arrives null; what the result holds
//   afterwards becomes the function's value for its declared result type
//   (custom_function_result.h)
using TCustomFunctionEvent = std::function<void(TKORVELEngine& sender, const std::string& functionName,
                                                TKORVELParams& functionParams, platform::Variant& result)>;

// What the engine does with a failed insert, update or delete after an error
// event: raise the error again, end the operation silently, or repeat it.
// The engine's own order; the query's abort actions are another enumeration.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

//   a trigger: the session and database components of the change, the
//   table's name and the record view (korvel_record_dataset.h) over the
//   record, with the table's fields; "before" events show it editing, and
//   what a handler writes into its fields is what the engine stores; "after"
//   events show it in browse; what a handler raises makes the change fail
using TTriggerEvent = std::function<void(TKORVELEngine& sender, TKORVELSession& triggerSession,
                                         TKORVELDatabase& triggerDatabase, const std::string& tableName,
                                         TKORVELRecord& currentRecord)>;
//   a failed insert, update or delete: the record view over the record
//   being written (editing, its old values the same record), the error, and
//   the action, which arrives daFail
using TErrorEvent =
    std::function<void(TKORVELEngine& sender, TKORVELSession& errorSession, TKORVELDatabase& errorDatabase,
                       const std::string& tableName, TKORVELRecord& currentRecord, const std::exception& e,
                       TDataAction& action)>;

enum TEngineType : uint8_t { etClient, etServer };

inline constexpr std::string_view kEngineVersion = "4.26 Build 2";

class TKORVELEngine {
public:
    using TNotifyEvent = std::function<void(TKORVELEngine& sender)>;

    // The one instance, created on first use. Raises EDatabaseError "An
    // engine component already exists" when two uses exist.
    static TKORVELEngine& NewInstance();
    // Gives back one use; the last one frees the component.
    static void FreeInstance();

    TKORVELEngine(const TKORVELEngine&) = delete;
    TKORVELEngine& operator=(const TKORVELEngine&) = delete;

    TDataEngine& Engine() { return *engine_; }

    // Reads the core's started flag. Setting True runs OnStartup, then starts
    // the core with LockFileName; setting False deactivates every session
    // (last to first), stops the core, then runs OnShutdown.
    bool Active() const { return engine_->Active(); }
    void SetActive(bool value);
    // Every setting back to its default except CreateTempTablesInDatabase,
    // no custom functions and no events but OnStartup and OnShutdown.
    // Refused while active.
    void ResetEngineDefaults();
    // Raises "Cannot perform this operation when the engine is active".
    void CheckInactive() const;

    // ---- Settings. Every setter but FilterRecordCounts does nothing for a
    // value equal to the present one and otherwise refuses a change while
    // the engine is active; the value is kept.
    std::string_view EngineVersion() const { return kEngineVersion; }
    TEngineType EngineType() const { return engineType_; }
    void SetEngineType(TEngineType value);
    const std::string& EngineSignature() const { return engine_->Settings().EngineSignature; }
    void SetEngineSignature(const std::string& value);
    bool LargeFileSupport() const { return engine_->Settings().LargeFileSupport; }
    void SetLargeFileSupport(bool value);
    // Read by the datasets; may change at any time.
    bool FilterRecordCounts() const { return filterRecordCounts_; }
    void SetFilterRecordCounts(bool value) { filterRecordCounts_ = value; }
    // Handed to the core when the engine starts.
    const std::string& LockFileName() const { return lockFileName_; }
    void SetLockFileName(const std::string& value);
    // Values below the minimum are raised to it.
    int MaxTableDataBufferSize() const;
    void SetMaxTableDataBufferSize(int value);
    int MaxTableDataBufferCount() const;
    void SetMaxTableDataBufferCount(int value);
    int MaxTableIndexBufferSize() const;
    void SetMaxTableIndexBufferSize(int value);
    int MaxTableIndexBufferCount() const;
    void SetMaxTableIndexBufferCount(int value);
    int MaxTableBlobBufferSize() const;
    void SetMaxTableBlobBufferSize(int value);
    int MaxTableBlobBufferCount() const;
    void SetMaxTableBlobBufferCount(int value);
    // Extensions get a leading "." when they lack one; an empty extension is
    // refused with "Invalid file extension", since "." alone would make a
    // table's files share one name.
    const std::string& TableDataExtension() const { return engine_->Settings().TableDataExtension; }
    void SetTableDataExtension(const std::string& value);
    const std::string& TableIndexExtension() const { return engine_->Settings().TableIndexExtension; }
    void SetTableIndexExtension(const std::string& value);
    const std::string& TableBlobExtension() const { return engine_->Settings().TableBlobExtension; }
    void SetTableBlobExtension(const std::string& value);
    const std::string& TableDataBackupExtension() const {
        return engine_->Settings().TableDataBackupExtension;
    }
    void SetTableDataBackupExtension(const std::string& value);
    const std::string& TableIndexBackupExtension() const {
        return engine_->Settings().TableIndexBackupExtension;
    }
    void SetTableIndexBackupExtension(const std::string& value);
    const std::string& TableBlobBackupExtension() const {
        return engine_->Settings().TableBlobBackupExtension;
    }
    void SetTableBlobBackupExtension(const std::string& value);
    const std::string& TableDataUpgradeExtension() const {
        return engine_->Settings().TableDataUpgradeExtension;
    }
    void SetTableDataUpgradeExtension(const std::string& value);
    const std::string& TableIndexUpgradeExtension() const {
        return engine_->Settings().TableIndexUpgradeExtension;
    }
    void SetTableIndexUpgradeExtension(const std::string& value);
    const std::string& TableBlobUpgradeExtension() const {
        return engine_->Settings().TableBlobUpgradeExtension;
    }
    void SetTableBlobUpgradeExtension(const std::string& value);
    const std::string& TableDataTempExtension() const { return engine_->Settings().TableDataTempExtension; }
    void SetTableDataTempExtension(const std::string& value);
    const std::string& TableIndexTempExtension() const { return engine_->Settings().TableIndexTempExtension; }
    void SetTableIndexTempExtension(const std::string& value);
    const std::string& TableBlobTempExtension() const { return engine_->Settings().TableBlobTempExtension; }
    void SetTableBlobTempExtension(const std::string& value);
    bool CreateTempTablesInDatabase() const { return engine_->Settings().CreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool value);
    // Percent; a value above 100 is ignored.
    uint8_t TableFilterIndexThreshhold() const { return engine_->Settings().TableFilterIndexThreshhold; }
    void SetTableFilterIndexThreshhold(uint8_t value);
    uint16_t TableReadLockWaitTime() const { return engine_->Settings().TableReadLockWaitTime; }
    void SetTableReadLockWaitTime(uint16_t value);
    uint16_t TableReadLockRetryCount() const { return engine_->Settings().TableReadLockRetryCount; }
    void SetTableReadLockRetryCount(uint16_t value);
    uint16_t TableWriteLockWaitTime() const { return engine_->Settings().TableWriteLockWaitTime; }
    void SetTableWriteLockWaitTime(uint16_t value);
    uint16_t TableWriteLockRetryCount() const { return engine_->Settings().TableWriteLockRetryCount; }
    void SetTableWriteLockRetryCount(uint16_t value);
    uint16_t TableTransLockWaitTime() const { return engine_->Settings().TableTransLockWaitTime; }
    void SetTableTransLockWaitTime(uint16_t value);
    uint16_t TableTransLockRetryCount() const { return engine_->Settings().TableTransLockRetryCount; }
    void SetTableTransLockRetryCount(uint16_t value);
    // 0 is ignored.
    uint16_t TableMaxReadLockCount() const { return engine_->Settings().TableMaxReadLockCount; }
    void SetTableMaxReadLockCount(uint16_t value);

    // ---- Custom functions, handed to the engine each time it starts. Their
    // definitions cannot change while the engine is active.
    TKORVELFunctions& Functions() { return *functions_; }
    // Copies the definitions; refused while active.
    void SetFunctions(const TKORVELFunctions& functions) { functions_->Assign(functions); }

    // ---- Events. Assigning one installs the relay to it as the engine's
    // operation; clearing it gives the engine its built-in operation back
    // (Blowfish, zlib, no filtering).
    const TCryptoInitEvent& OnCryptoInit() const { return onCryptoInit_; }
    void SetOnCryptoInit(TCryptoInitEvent event);
    const TEncryptBlockEvent& OnEncryptBlock() const { return onEncryptBlock_; }
    void SetOnEncryptBlock(TEncryptBlockEvent event);
    const TDecryptBlockEvent& OnDecryptBlock() const { return onDecryptBlock_; }
    void SetOnDecryptBlock(TDecryptBlockEvent event);
    const TCryptoResetEvent& OnCryptoReset() const { return onCryptoReset_; }
    void SetOnCryptoReset(TCryptoResetEvent event);
    const TCompressEvent& OnCompress() const { return onCompress_; }
    void SetOnCompress(TCompressEvent event);
    const TDecompressEvent& OnDecompress() const { return onDecompress_; }
    void SetOnDecompress(TDecompressEvent event);
    const TTextIndexFilterEvent& OnTextIndexFilter() const { return onTextIndexFilter_; }
    void SetOnTextIndexFilter(TTextIndexFilterEvent event);
    const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const { return onTextIndexTokenFilter_; }
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event);
    const TCustomFunctionEvent& OnCustomFunction() const { return onCustomFunction_; }
    // Without a handler a custom function's value is NULL.
    void SetOnCustomFunction(TCustomFunctionEvent event);

    // The trigger and error events need no setter: their relays are the
    // engine's hooks from the start and do nothing while no handler is
    // assigned. A handler's exception other than an engine error becomes
    // engine error 11314 naming the table and the exception's message.
    TTriggerEvent BeforeInsertTrigger;
    TTriggerEvent AfterInsertTrigger;
    TTriggerEvent BeforeUpdateTrigger;
    TTriggerEvent AfterUpdateTrigger;
    TTriggerEvent BeforeDeleteTrigger;
    TTriggerEvent AfterDeleteTrigger;
    TErrorEvent OnInsertError;
    TErrorEvent OnUpdateError;
    TErrorEvent OnDeleteError;

    // ---- Session registry, under a re-entrant lock.
    void AddSession(TKORVELSession& session);
    void RemoveSession(TKORVELSession& session);
    // Deactivates every registered session, last to first.
    void DeactivateSessions();
    // An empty name gives the default session; otherwise the first session
    // whose name equals the given one ignoring case, or null.
    TKORVELSession* FindSession(std::string_view name) const;
    // FindSession, or "Session name '%s' is not valid".
    TKORVELSession& OpenSession(std::string_view name) const;
    // The session "Default" made when the components start; null before.
    TKORVELSession* DefaultSession() const { return defaultSession_.get(); }
    // Makes the default session when there is none.
    TKORVELSession& CreateDefaultSession();
    // The lowest free automatic-session number, now taken.
    int AllocAutoSessionNumber();
    // A negative number does nothing.
    void FreeAutoSessionNumber(int number);

    TNotifyEvent OnStartup;
    TNotifyEvent OnShutdown;

private:
    TKORVELEngine();
    ~TKORVELEngine();

    // The common setter rule: true when the value is to be applied.
    template <typename T, typename U>
    bool MayChange(const T& current, const U& value) const;
    void ChangeExtension(const std::string& current, const std::string& value,
                         void (TDataEngine::*apply)(std::string_view));

    // The engine's function list: one block per definition.
    void FunctionListRelay(std::vector<TCustomFunctionBlock>& entries, size_t maximum);
    void CustomFunctionRelay(const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result);
    void TriggerRelay(TTriggerKind kind, const TRecordEvent& event);
    void TriggerErrorRelay(TTriggerErrorKind kind, const TRecordEvent& event, TTriggerErrorAction& action,
                           const std::exception& error);
    // The registered session component working with the core session; null
    // when none does.
    TKORVELSession* FindSessionOf(const TDataSession& core) const;

    std::unique_ptr<TDataEngine> engine_;
    std::unique_ptr<TKORVELFunctions> functions_;
    TCryptoInitEvent onCryptoInit_;
    TEncryptBlockEvent onEncryptBlock_;
    TDecryptBlockEvent onDecryptBlock_;
    TCryptoResetEvent onCryptoReset_;
    TCompressEvent onCompress_;
    TDecompressEvent onDecompress_;
    TTextIndexFilterEvent onTextIndexFilter_;
    TTextIndexTokenFilterEvent onTextIndexTokenFilter_;
    TCustomFunctionEvent onCustomFunction_;
    mutable std::recursive_mutex registryLock_;
    std::vector<TKORVELSession*> sessions_;
    std::vector<bool> autoSessionNumbers_;
    std::unique_ptr<TKORVELSession> defaultSession_;
    TEngineType engineType_ = etClient;
    bool filterRecordCounts_ = true;
    std::string lockFileName_ = "korvel.lck";
};

// The process's engine component, or null before the components layer
// created it.
TKORVELEngine* EngineComponent();

}  // namespace korvel::components
