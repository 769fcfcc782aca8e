// TDataEngine: the one engine object of the process.
//
// It holds every engine-wide setting, the values computed when the engine
// starts (size limits and the lock-region map), the locales tables may use,
// the last-error record with the one raise operation, the cipher
// operations, the replaceable operations (hooks) and the custom function
// table. Every part of the engine reaches it through GetEngine().
//
// Life: created inactive -> Start -> Stop -> ... -> destroyed. Settings
// change only while inactive; a change while active raises EDatabaseError.
// Five re-entrant sections guard it: the general lock (switching the
// process-wide format settings), the error lock, one per file registry and
// the session-list lock. The locale list is built once, right after
// creation, and read without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/core/data_locale.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/files/file_registry.h"
#include "platform/locale/format_settings.h"
#include "platform/sync/critical_section.h"

namespace korvel {

class TDataSession;

// The default engine signature; its digest marks every table file.
inline constexpr std::string_view kDefaultEngineSignature = "KORVEL4.00";

// The current version byte of table files.
constexpr uint8_t kCurrentTableVersion = 6;

// Engine-wide settings with their defaults.
struct TEngineSettings {
    std::string EngineSignature{kDefaultEngineSignature};
    bool LargeFileSupport = false;
    std::string LockFileName = "korvel.lck";
    std::string TableDataExtension = ".dat";
    std::string TableIndexExtension = ".idx";
    std::string TableBlobExtension = ".blb";
    std::string TableDataBackupExtension = ".dbk";
    std::string TableIndexBackupExtension = ".ibk";
    std::string TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup";
    std::string TableIndexUpgradeExtension = ".iup";
    std::string TableBlobUpgradeExtension = ".bup";
    std::string TableDataTempExtension = ".dat";
    std::string TableIndexTempExtension = ".idx";
    std::string TableBlobTempExtension = ".blb";
    bool CreateTempTablesInDatabase = false;
    uint32_t MaxTableDataBufferSize = 32768;
    uint32_t MaxTableDataBufferCount = 8192;
    uint32_t MaxTableIndexBufferSize = 65536;
    uint32_t MaxTableIndexBufferCount = 8192;
    uint32_t MaxTableBlobBufferSize = 32768;
    uint32_t MaxTableBlobBufferCount = 8192;
    uint8_t TableFilterIndexThreshhold = 1;    // percent
    uint16_t TableReadLockWaitTime = 3;        // milliseconds between tries
    uint16_t TableReadLockRetryCount = 32768;  // unsigned: one above the largest signed 16-bit value
    uint16_t TableWriteLockWaitTime = 3;
    uint16_t TableWriteLockRetryCount = 32768;
    uint16_t TableTransLockWaitTime = 3;
    uint16_t TableTransLockRetryCount = 32768;
    uint16_t TableMaxReadLockCount = 100;

    bool operator==(const TEngineSettings&) const = default;
};

// Smallest buffer settings; a smaller value is raised to these.
constexpr uint32_t kMinTableDataBufferSize = 8192;
constexpr uint32_t kMinTableDataBufferCount = 16;
constexpr uint32_t kMinTableIndexBufferSize = 32768;
constexpr uint32_t kMinTableIndexBufferCount = 8;
constexpr uint32_t kMinTableBlobBufferSize = 8192;
constexpr uint32_t kMinTableBlobBufferCount = 32;

// The size limits and the lock-region map computed at start. The lock file
// reserves its top region for itself and per-table slot regions below it;
// record files lock one byte per record below the record-lock top.
struct TStartValues {
    uint64_t MaxFileSize = 0;           // no table file may grow past it (9479)
    int32_t MaxRecordCount = 0;         // M: most records of a record file
    uint64_t LockRegionTop = 0;         // T: top of the ranges locked in the lock file
    uint64_t RecordLockTop = 0;         // T': top of the ranges locked in record files
    uint64_t LockFileRegionLength = 0;  // 65535
    uint64_t MaxTableSlots = 0;         // 4096 slots in one lock file
    uint64_t SlotRegionLength = 0;      // 65535
    uint64_t SecondRegionLength = 0;    // 65535
    uint64_t AllSlotRegionsLength = 0;  // 4096 x 65535
    uint64_t RecordLockLength = 0;      // M
    uint64_t LockFileRegionBase = 0;    // T - 65535
    uint64_t SlotReadBase = 0;          // T - 65535 - 4096, the bases of the per-slot regions
    uint64_t SlotWriteBase = 0;
    uint64_t SlotTransBase = 0;
    uint64_t RecordLockBase = 0;  // T' - M

    bool operator==(const TStartValues&) const = default;
};

// Start values for one setting of LargeFileSupport.
TStartValues ComputeStartValues(bool largeFileSupport);

// A cipher key of the engine: the key block and the size it declares. A
// built-in key holds a Blowfish key block (4184 bytes); a key made by the
// key-preparation hook holds that hook's block, of the hook's size, which
// only the hook's block operations understand.
class TCipherKey {
public:
    // A built-in key, not yet keyed.
    TCipherKey() = default;
    // A key made by the key-preparation hook.
    explicit TCipherKey(std::vector<uint8_t> block) : builtIn_(false), block_(std::move(block)) {}

    bool IsBuiltIn() const { return builtIn_; }
    // The Blowfish key block of a built-in key; raises EDatabaseError for a
    // hook's key.
    TBlowfishKey& Blowfish();
    // The hook's key block; empty for a built-in key.
    std::span<uint8_t> Block() { return block_; }
    size_t Size() const { return builtIn_ ? kBlowfishKeyBlockSize : block_.size(); }

private:
    bool builtIn_ = true;
    TBlowfishKey blowfish_{};
    std::vector<uint8_t> block_;
};

class TDataEngine {
public:
    TDataEngine();
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // ---- Life ----------------------------------------------------------
    // Seeds the random generator, stores the lock file name, computes the
    // start values from LargeFileSupport, loads the custom function table
    // through its hook and activates the engine. What the function-list
    // hook raises passes on and leaves the engine inactive.
    void Start(std::string_view lockFileName);
    // Empties the custom function table, frees every registered file object
    // of the process (the in-memory database is lost) and deactivates the
    // engine; settings, hooks and sessions stay. The sessions' databases
    // must be closed first: their tables hold the files this frees.
    void Stop();
    bool Active() const { return active_; }

    // ---- Settings ------------------------------------------------------
    // Each setter raises EDatabaseError "Cannot perform this operation when
    // the engine is active" while the engine is active and does nothing
    // when the value is unchanged.
    const TEngineSettings& Settings() const { return settings_; }
    // Stores the signature and its MD5 digest.
    void SetSignature(std::string_view signature);
    const TMd5Digest& SignatureDigest() const { return signatureDigest_; }
    void SetLargeFileSupport(bool value);
    // Extensions without a leading "." get one.
    void SetTableDataExtension(std::string_view value);
    void SetTableIndexExtension(std::string_view value);
    void SetTableBlobExtension(std::string_view value);
    void SetTableDataBackupExtension(std::string_view value);
    void SetTableIndexBackupExtension(std::string_view value);
    void SetTableBlobBackupExtension(std::string_view value);
    void SetTableDataUpgradeExtension(std::string_view value);
    void SetTableIndexUpgradeExtension(std::string_view value);
    void SetTableBlobUpgradeExtension(std::string_view value);
    void SetTableDataTempExtension(std::string_view value);
    void SetTableIndexTempExtension(std::string_view value);
    void SetTableBlobTempExtension(std::string_view value);
    void SetCreateTempTablesInDatabase(bool value);
    // Values below the kMin... constants are raised to them.
    void SetMaxTableDataBufferSize(uint32_t value);
    void SetMaxTableDataBufferCount(uint32_t value);
    void SetMaxTableIndexBufferSize(uint32_t value);
    void SetMaxTableIndexBufferCount(uint32_t value);
    void SetMaxTableBlobBufferSize(uint32_t value);
    void SetMaxTableBlobBufferCount(uint32_t value);
    // A value above 100 leaves the old one.
    void SetTableFilterIndexThreshhold(uint8_t value);
    void SetTableReadLockWaitTime(uint16_t value);
    void SetTableReadLockRetryCount(uint16_t value);
    void SetTableWriteLockWaitTime(uint16_t value);
    void SetTableWriteLockRetryCount(uint16_t value);
    void SetTableTransLockWaitTime(uint16_t value);
    void SetTableTransLockRetryCount(uint16_t value);
    // 0 leaves the old value.
    void SetTableMaxReadLockCount(uint16_t value);

    // The values computed by the last Start.
    const TStartValues& StartValues() const { return startValues_; }

    // ---- Locales -------------------------------------------------------
    // Fills the locale list from the system's locales, sorted by name, with
    // "ANSI Standard" (id 0, "ANSI") first. Called once after creation.
    void BuildLocaleList();
    const std::vector<std::unique_ptr<TDataLocale>>& Locales() const { return locales_; }
    // True for id 0, else whether the system has the locale installed.
    bool IsLocaleAvailable(uint32_t localeId) const;
    // Case-insensitive, on the user's locale.
    bool LocaleNameExists(std::string_view name) const;
    // Id of the first entry with the name (case-insensitive); 0 for none.
    uint32_t FindLocaleID(std::string_view name) const;
    // Sort table of the first entry with the id; the "ANSI Standard" table
    // (the identity) when no entry has it. Built on first use.
    const TSortTable& GetLocaleSortTable(uint32_t localeId) const;
    // Fills a format-settings record with a locale's own values (fixed
    // values for id 0).
    void GetLocaleFormatSettings(uint32_t localeId, platform::TFormatSettings& settings) const;
    // Copy the process-wide format settings into a record and back. Hold
    // the general lock (Lock/Unlock) around a switch.
    static void SaveFormatSettings(platform::TFormatSettings& settings);
    static void RestoreFormatSettings(const platform::TFormatSettings& settings);
    void Lock() { generalLock_.Enter(); }
    void Unlock() { generalLock_.Leave(); }

    // ---- Table versions ------------------------------------------------
    // True for version bytes below 7: a table of another known version is
    // "not the correct version" (12035), an unknown one "not valid" (12036).
    static bool IsKnownTableVersion(uint8_t version);
    // The engine version that wrote a table version ("4.00" for 6); empty
    // for an unknown one.
    static std::string GetTableVersionText(uint8_t version);

    // ---- Open files ----------------------------------------------------
    // The shared file objects of the process, one registry for disk files
    // and one for the files of the in-memory database (file_registry.h).
    // Each returns a handle id, 0, or a negated engine code.
    int32_t CreateFile(std::string_view name, bool inMemory, bool hidden, bool temporary, TBaseFile*& file,
                       bool createNew = false);
    int32_t OpenFile(std::string_view name, bool inMemory, bool hidden, bool temporary, bool exclusive,
                     bool& readOnly, bool& readOnlyAttribute, TBaseFile*& file);
    int32_t CloseFile(TBaseFile* file, bool inMemory, int32_t handle);
    int32_t RenameFile(std::string_view oldName, bool inMemory, std::string_view newName);
    int32_t DeleteFile(std::string_view name, bool inMemory);
    bool FileExists(std::string_view name, bool inMemory);
    std::vector<std::string> ListFiles(bool inMemory, std::string_view mask, bool withExtension);
    TFileRegistry& Files(bool inMemory) { return inMemory ? *memoryFiles_ : *diskFiles_; }
    // folder + "/" + the first five digits of the thread id + the first
    // number n from 0 up for which no such file exists + suffix.
    std::string MakeUniqueFileName(std::string_view folder, std::string_view suffix, bool inMemory);

    // ---- Table-file copies ---------------------------------------------
    // Called with the name of the file copied or restored and a percentage:
    // 0 first, then each time the percentage has grown by the step, then 100.
    using TCopyProgress = std::function<void(std::string_view fileName, int percent)>;
    // Copies the open file (from its start) into a new file of the name.
    // Level 0 copies the bytes unchanged; levels 1 to 9 write the copy
    // marker, the level and the file in zlib-compressed 64 KB chunks.
    // Returns 0 or a negated code; compression failures raise 15001. The
    // copy's file object stays registered, closed.
    int32_t CopyFileCompressed(TBaseFile& file, int32_t handle, bool inMemory, std::string_view copyName,
                               int level, const TCopyProgress& progress = {}, int progressStep = 1);
    // Restores the open file from a copy made by CopyFileCompressed (either
    // kind, told apart by the marker) and cuts the file at the restored
    // length. A damaged compressed copy raises 15002 and leaves the file as
    // far as it was restored. Returns 0 or a negated code.
    int32_t CopyFileDecompressed(TBaseFile& file, int32_t handle, bool inMemory, std::string_view copyName,
                                 const TCopyProgress& progress = {}, int progressStep = 1);

    // ---- Compression ---------------------------------------------------
    // The compress hook's output, or one zlib stream (RFC 1950) of the
    // input, at a level from 1 to 9 (others are clamped). Any failure, also
    // any exception of the hook, engine errors included, raises 15001.
    std::vector<uint8_t> CompressBuffer(std::span<const uint8_t> input, int level);
    // The decompress hook's output, or the bytes of one zlib stream. Any
    // failure or exception, a damaged stream, and output longer than
    // maxOutput bytes (a hook's included) raise 15002.
    std::vector<uint8_t> DecompressBuffer(std::span<const uint8_t> input, size_t maxOutput = SIZE_MAX);

    // ---- Sessions --------------------------------------------------------
    // A new session of the engine, owned by it until FreeSession.
    TDataSession& CreateSession();
    // Frees the session (its databases, tables and files first); a session
    // the engine does not own is ignored.
    void FreeSession(TDataSession* session);
    size_t SessionCount() const;

    // ---- Errors --------------------------------------------------------
    // Records the code, the pending operating-system error and the context
    // in the last-error record under the error lock, clears the pending
    // error and throws EKORVELEngineError. Names longer than 255 are cut.
    [[noreturn]] void RaiseError(uint16_t code, std::string_view databaseName = {},
                                 std::string_view tableName = {}, std::string_view fieldName = {},
                                 std::string_view indexName = {}, std::string_view messageText = {},
                                 int32_t line = 0, int32_t column = 0);
    // Stores the thread's last operating-system error as the engine's
    // pending one and returns its engine code.
    uint16_t CaptureOSError();
    uint32_t PendingOSError() const;
    // A copy of the last-error record, taken under the error lock.
    TLastErrorRecord LastError() const;

    // ---- Cipher --------------------------------------------------------
    // A key from a 16-byte digest (of a password): the key-preparation
    // hook's block, or a Blowfish key with a zero initial vector. What the
    // hook raises passes on.
    std::unique_ptr<TCipherKey> InitCipherKey(const TMd5Digest& digest) const;
    // Enciphers or deciphers a buffer in place: each whole 8-byte block in
    // chain, the last length mod 8 bytes left plain; the chain is reset
    // afterwards (also on failure), so every buffer starts from the initial
    // vector and buffers can be processed independently.
    void EncryptBuffer(TCipherKey& key, std::span<uint8_t> buffer) const;
    void DecryptBuffer(TCipherKey& key, std::span<uint8_t> buffer) const;
    // One 8-byte block in place, chained: the block hook, or Blowfish CBC
    // (which raises EDatabaseError for a key made by the hook).
    void EncryptBlock(TCipherKey& key, uint8_t* block) const;
    void DecryptBlock(TCipherKey& key, uint8_t* block) const;
    // The reset hook, or the Blowfish chain back to its initial vector; a
    // hook's key without a reset hook has no chain the engine knows of.
    void ResetCipher(TCipherKey& key) const;

    // ---- Hooks (engine_hooks.h) ----------------------------------------
    // Each setter installs a hook; an empty function restores the built-in
    // behaviour. Not synchronised: see engine_hooks.h.
    void SetCryptoInitHook(TCryptoInitHook hook);
    void SetEncryptBlockHook(TCipherBlockHook hook);
    void SetDecryptBlockHook(TCipherBlockHook hook);
    void SetCryptoResetHook(TCryptoResetHook hook);
    void SetCompressHook(TCompressHook hook);
    void SetDecompressHook(TDecompressHook hook);
    void SetTextIndexFilterHook(TTextIndexFilterHook hook);
    void SetTextIndexTokenFilterHook(TTokenFilterHook hook);
    void SetCustomFunctionHook(TCustomFunctionHook hook);
    void SetFunctionListHook(TFunctionListHook hook);
    void SetTriggerHook(TTriggerHook hook);
    void SetTriggerErrorHook(TTriggerErrorHook hook);

    // The filter hook's version of a text; none (use the text as it is)
    // without a hook and when the hook raises.
    std::optional<std::string> DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                                 std::string_view text) const;
    // The token filter hook's answer for a word; true without a hook and
    // when the hook raises.
    bool DoTokenFilter(std::string_view tableName, std::string_view fieldName, std::string_view word) const;
    // Fills words (cleared first) with the words of a text: runs of include
    // characters between space characters, each cut to maxWordLength
    // characters; characters of neither set are skipped without ending a
    // word. With wildcards '*' belongs to words. Every occurrence is offered
    // to DoTokenFilter. Each listed word carries a number
    // (TextIndexWordNumber): with countWords its occurrences (at most
    // 65535), otherwise the 0-based position of its first occurrence.
    void SplitTextIntoWords(std::string_view tableName, std::string_view fieldName, std::string_view text,
                            TLocaleStringList& words, const TCharSet& spaceChars,
                            const TCharSet& includeChars, bool countWords, bool wildcards,
                            size_t maxWordLength = kMaxTextIndexWordLength) const;
    // Appends the 22 default stop words to the list and fills both sets
    // with their defaults.
    static void GetDefaultTextIndexParams(TLocaleStringList& stopWords, TCharSet& spaceChars,
                                          TCharSet& includeChars);

    // Replaces the custom function table with the function-list hook's
    // definitions, at most 1023 (further ones are dropped); empty without a
    // hook. What the hook raises passes on and leaves the table empty.
    void LoadCustomFunctions();
    void ClearCustomFunctions();
    // The first definition whose name equals name, ignoring case on the
    // user's locale; null when none. Valid until the engine stops.
    const TCustomFunctionDefinition* FindCustomFunction(std::string_view name) const;
    size_t CustomFunctionCount() const { return customFunctions_.size(); }
    // The custom-function hook's result; none without a hook. What the hook
    // raises passes on.
    std::optional<std::vector<uint8_t>> DoCustomFunction(const TCustomFunctionCall& call) const;
    // With a hook: marks the event's session as running event code for the
    // length of the call (a mark that was already set stays), then calls
    // it; what it raises passes on. Without a hook nothing happens.
    void DoTrigger(TTriggerKind kind, const TRecordEvent& event) const;
    // As DoTrigger, for the trigger-error hook, which may change action;
    // without a hook action stays as it is.
    void DoTriggerError(TTriggerErrorKind kind, const TRecordEvent& event, TTriggerErrorAction& action,
                        const std::exception& error) const;
    // Runs a record operation under the trigger-error protocol: when it
    // raises a std::exception other than platform::EAbort (which passes
    // unchanged), the hook is asked with action kFail; kFail
    // (and any unknown answer) raises the error again, kAbort raises
    // platform::EAbort, kRetry runs the operation again, for as long as the
    // hook answers so.
    void RunWithTriggerErrorHook(TTriggerErrorKind kind, const TRecordEvent& event,
                                 const std::function<void()>& operation) const;
    // Whether a trigger or trigger-error hook is installed: record changes then call out to code that
    // may act on the table itself.
    bool HasRecordHooks() const { return static_cast<bool>(hooks_.Trigger) || static_cast<bool>(hooks_.TriggerError); }

private:
    void CheckInactive() const;
    template <typename T>
    void Assign(T TEngineSettings::*field, T value);
    void AssignExtension(std::string TEngineSettings::*field, std::string_view value);

    bool active_ = false;
    platform::TCriticalSection generalLock_;
    mutable platform::TCriticalSection errorLock_;
    uint32_t pendingOSError_ = 0;
    TLastErrorRecord lastError_;
    std::vector<std::unique_ptr<TDataLocale>> locales_;
    TEngineSettings settings_;
    TMd5Digest signatureDigest_{};
    TStartValues startValues_;
    std::unique_ptr<TFileRegistry> diskFiles_;
    std::unique_ptr<TFileRegistry> memoryFiles_;
    mutable platform::TCriticalSection sessionLock_;
    std::vector<std::unique_ptr<TDataSession>> sessions_;
    // Filled at start, only read while the engine is active.
    std::vector<std::unique_ptr<const TCustomFunctionDefinition>> customFunctions_;
    TEngineHooks hooks_;
};

// The check value a table keeps for its password: the password's digest
// enciphered, as one 16-byte buffer, with the key made from that digest.
TMd5Digest MakePasswordCheckValue(const TDataEngine& engine, const TMd5Digest& passwordDigest);
// Whether deciphering the check value with the password's key gives the
// password's digest.
bool PasswordMatchesCheckValue(const TDataEngine& engine, const TMd5Digest& checkValue,
                               const TMd5Digest& passwordDigest);

// ---- The process's engine ------------------------------------------------
// The engine component installs the engine it owns; every engine unit
// reaches it through GetEngine, which raises EDatabaseError when none is
// installed.
TDataEngine& GetEngine();
TDataEngine* InstalledEngine();
void InstallEngine(TDataEngine* engine);

}  // namespace korvel
