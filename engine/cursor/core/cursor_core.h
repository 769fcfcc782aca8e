// TCursorCore: the ground a cursor's collaborators work on.
//
// It owns what every room of the cursor reads: the database and the open
// table, the names and options, the maintenance handlers, the state groups
// (core/cursor_state.h: position, range, filter state, record buffers,
// change bookkeeping, field list, read-ahead counters), the active index,
// the field access and the table slots; and the operations that need
// nothing more: errors and guards, the record buffers, index selection and
// the keys of the active index.
//
// The collaborators (btree/, navigation/, changes/, filters/ and the
// text-index parameters) take a TCursorCore and references to the sibling
// collaborators they call; TDataCursor (handle/data_cursor.h) composes the
// core and the collaborators and is what callers outside the cursor use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/core/cursor_types.h"
#include "engine/cursor/core/field_access.h"
#include "engine/cursor/core/table_slots.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"

namespace korvel {

class TCacheClient;

class TCursorCore {
public:
    // The cache client, the one the table's caches ask before they read from
    // disk whether another process changed the table, is given by the cursor
    // above the core once it is built (SetCacheClient): its change detection.
    explicit TCursorCore(TDataDirectory& directory) : directory_(directory), slots_(*this) {}
    TCursorCore(const TCursorCore&) = delete;
    TCursorCore& operator=(const TCursorCore&) = delete;

    // ---- Names and options ---------------------------------------------
    // 10031 when open. Keeps the file-name part of the name without the
    // record-file extension, cut to 60 characters.
    void SetTableName(std::string_view name);
    const std::string& TableName() const { return tableName_; }
    // The same normalisation; allowed at any time.
    void SetDisplayName(std::string_view name);
    const std::string& DisplayName() const { return displayName_; }
    // The display name, or the table name when it is empty.
    std::string GetMessageTableName() const;
    // The database: its display name (the folder), its session and its engine.
    TDataDirectory& Directory() const { return directory_; }
    // The client the table's caches ask before they read from disk.
    TCacheClient& CacheClient() const { return *cacheClient_; }
    TCursorOptions& Options() { return options_; }
    const TCursorOptions& Options() const { return options_; }
    // The table's files could only be opened for reading (set by the open).
    bool ReadOnlyFiles() const { return readOnlyFiles_; }
    // Whether this cursor takes table and record locks at all.
    bool TakesLocks() const { return !options_.Exclusive && !readOnlyFiles_; }
    // The batch the cursor's inserts go into from now on (changes/bulk_insert.h); nullptr ends it.
    void SetBulkInsert(TBulkInsert* batch) { changes_.BulkInsert = batch; }
    bool Active() const { return active_; }
    TDataTable* Table() const { return table_; }
    // The table's field count; needs an open cursor.
    uint16_t GetFieldCount() const;
    // Fills the cursor's field list from the table (called by the open) and
    // gives the record buffers its record length, zeroed.
    void BuildCursorFieldList();

    // ---- Errors and guards -----------------------------------------------
    // Raises the code with the table and database names and the extra text
    // as context; does nothing for 0, so callers pass results through.
    void RaiseEngineError(uint16_t code, std::string_view extraText = {}) const;
    // Raises the code with the table and database names and the field and
    // index names its message asks for.
    [[noreturn]] void RaiseFieldError(uint16_t code, std::string_view fieldName,
                                      std::string_view indexName = {}) const;
    // 10253 "The table '%s' must be opened exclusively".
    void CheckExclusive() const;
    // 11013 "Access denied to table or backup file '%s'".
    void CheckNotReadOnly() const;
    // 10031 "The table '%s' is already in use" while the cursor holds its table.
    void CheckNotInUse() const;
    // Commits the database's active transaction, except on a canned SQL
    // result (query result without query source).
    void CommitBeforeChange();

    // ---- Record buffers (no checks: the buffer must be a record buffer) ---
    static uint8_t GetRecordBufferStatus(const uint8_t* buffer) { return buffer[kRecordStatusOffset]; }
    static int32_t GetRecordBufferLink(const uint8_t* buffer);
    static void SetRecordBufferLink(uint8_t* buffer, int32_t link);
    static uint32_t GetRecordBufferID(const uint8_t* buffer);
    static void SetRecordBufferID(uint8_t* buffer, uint32_t id);
    static TMd5Digest GetRecordBufferHash(const uint8_t* buffer);
    static void SetRecordBufferHash(uint8_t* buffer, const TMd5Digest& hash);
    // Zeroes a buffer of the cursor's record length.
    void ClearRecordBuffer(uint8_t* buffer) const;
    // The cursor's record length: the table record and its calculated fields.
    uint16_t GetRecordBufferLength() const { return fieldList_.RecordLength; }
    // A zeroed buffer of the cursor's record length.
    std::vector<uint8_t> CreateRecordBuffer() const;

    // The four record buffers of an open cursor: the record navigation
    // reads, the record read for editing and locked, the image being
    // inserted or posted, the buffer record digests are computed in.
    uint8_t* CurrentRecord() { return buffers_.Current.data(); }
    uint8_t* LockedRecord() { return buffers_.Locked.data(); }
    uint8_t* NewRecord() { return buffers_.New.data(); }
    uint8_t* HashWorkRecord() { return buffers_.HashWork.data(); }
    // The current record buffer itself (no copy).
    const uint8_t* GetCurrentRecordData() const { return buffers_.Current.data(); }

    // Evaluates each calculated field's expression over the buffer and
    // stores the results. Nothing without calculated fields, or while a
    // column value is being fetched for them. The expressions may read
    // BLOB fields, so the cursor above the core computes them.
    virtual void ComputeCalculatedFields(uint8_t* buffer) = 0;

    // ---- Record slots, BLOB blocks and header counters (core/table_slots.h) ----
    // The open table's counts and lengths are asked of Table().
    TTableSlots& Slots() { return slots_; }

    // ---- State groups (core/cursor_state.h) ------------------------------------
    // Where the cursor stands; only TNavigation writes it.
    const TCursorPosition& Position() const { return at_; }
    int32_t GetCurrentPhysicalRecord() const { return at_.PhysicalRecord; }
    bool AtBeginning() const { return at_.BeginningOfTable; }
    bool AtEnd() const { return at_.EndOfTable; }
    // The range and filter state, kept by the filter upkeep (filters/filter_upkeep.h).
    bool RangeActive() const { return range_.Active; }
    TRangeState& RangeState() { return range_; }
    TFilterState& FilterState() { return filtering_; }
    const TFilterState& FilterState() const { return filtering_; }
    // The filters in evaluation order.
    int32_t GetFilterCount() const { return static_cast<int32_t>(filtering_.Filters.size()); }
    // Seconds the last activation spent building bitmaps.
    double FilterTime() const { return filtering_.Time; }
    // The edit lock and the insert batch, kept by the change steps; the
    // record a pessimistic edit holds locked (0 for none).
    TChangeState& ChangeState() { return changes_; }
    int32_t EditLockedRecord() const { return changes_.EditLockedRecord; }
    // Set by the SQL engine on a cursor reading the table its statement changes.
    void SetSkipChangeCheck(bool skip) { changes_.SkipCheck = skip; }

    // ---- Index selection -------------------------------------------------------
    // Makes index n active (0 primary, 1 to 30 secondary, 31 text, 255 record
    // order) and loads its descriptor values; nothing when n is active.
    void SelectIndexNumber(int32_t number);
    // Makes index n active even when it is active already: its descriptor
    // may have changed under the cursor.
    void ReloadIndex(int32_t number);
    // Between the two, the cursor's table is held by one statement of this cursor that only inserts
    // (no other writer, no hook, no restructure): an index selected once in it is selected again
    // without comparing its descriptors.
    void BeginIndexTrust() { index_.BeginTrust(); }
    void EndIndexTrust() { index_.EndTrust(); }
    int32_t ActiveIndex() const { return index_.Number; }
    // 4 in record order, else the active index's key length.
    uint16_t GetKeyLength() const { return index_.KeyLength(); }
    // The active index's name ("" for the primary index and record order).
    const std::string& ActiveIndexName() const { return index_.Name(); }
    // The key layout of the active index.
    const TIndexKeys& ActiveIndexKeys() const { return index_.Keys; }

    // ---- Keys of the active index ------------------------------------------------
    // The key of the record buffer for the active index (not the text index,
    // whose keys are made per word): the key length's bytes are zeroed, then
    // per key field a null byte (1 value, 0 null) and the field's key
    // encoding, then the RecordID in the integer key encoding when the index
    // is not unique. 8965 when the key fields do not fit the key length.
    void BuildKey(const uint8_t* record, uint8_t* key) const;
    // Writes the RecordID of the record buffer into a key BuildKey made for the active index: into a
    // RecordID key field and into the suffix of a non-unique index's key.
    void SetKeyRecordID(const uint8_t* record, uint8_t* key) const;
    // -1, 0 or 1: the key fields of the active index within the first
    // `length` bytes, each by its descending flag; on a table with a locale
    // string segments by the locale's collation, others (and every segment
    // on locale 0) as unsigned bytes; bytes after the key fields (the
    // RecordID suffix) as unsigned bytes. Text-index keys: field number,
    // word on the locale, RecordID.
    int CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) const;
    // Whether CompareKeys answers as memcmp does (by sign) for the active index: no descending key
    // field, and no string field on a table with a locale; never for the text index.
    bool KeysCompareAsBytes() const;
    static int CompareKeyValues(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
    // Whether the active index's key of the current record equals the key
    // over the first `length` bytes.
    bool CurrentRecordMatchesKey(const uint8_t* key, uint32_t length);

    // ---- Field access (TFieldAccess, core/field_access.h) ------------------------
    // Field values in record buffers and field descriptors by number and
    // name; the contracts are in field_access.h.
    TFieldAccess& Fields() { return fields_; }
    const TFieldAccess& Fields() const { return fields_; }
    // The cursor's field list in cursor order, and what follows from it.
    const std::vector<TCursorField>& CursorFields() const { return fieldList_.Fields; }
    int32_t GetCursorFieldCount() const { return static_cast<int32_t>(fieldList_.Fields.size()); }
    bool HasCalculatedFields() const { return fieldList_.HasCalculatedFields; }
    bool HasAutoInc() const { return fieldList_.HasAutoInc; }
    bool HasConstraints() const { return fieldList_.HasConstraints; }
    // The locale the cursor's keys and texts use (the table's, taken at open).
    uint32_t LocaleId() const { return fieldList_.LocaleId; }

    // ---- Maintenance handlers ---------------------------------------------------------
    void SetProgressHandler(void* data, TProgressHandler handler);
    void SetSteppedProgressHandler(void* data, TSteppedProgressHandler handler);
    void SetLogHandler(void* data, TLogHandler handler);
    void SetDataLostHandler(void* data, TDataLostHandler handler);
    // The handlers installed, to hand on to a cursor of a work table.
    const TCursorHandlers& Handlers() const { return handlers_; }
    // Whether a data-lost handler is installed.
    bool HasDataLostHandler() const { return handlers_.DataLost != nullptr; }
    // Each calls its handler when one is installed.
    void DoProgress(int32_t percent);
    void DoSteppedProgress(std::string_view stepText, int32_t percent);
    // Lines are cut to 255 characters.
    void DoLog(std::string_view text);
    void DoDataLost(int32_t cause, std::string_view context, bool& stopAsking, bool& continueOperation);

protected:
    virtual ~TCursorCore() = default;
    // Called once by the cursor's constructor, before any read.
    void SetCacheClient(TCacheClient& client) { cacheClient_ = &client; }

    TDataDirectory& directory_;
    TCacheClient* cacheClient_ = nullptr;
    TDataTable* table_ = nullptr;
    std::string tableName_;
    std::string displayName_;
    bool active_ = false;
    TCursorOptions options_;
    bool readOnlyFiles_ = false;
    TCursorHandlers handlers_;

    // The state groups, each worked on by the collaborator that owns it.
    TCursorPosition at_;
    TRangeState range_;
    TFilterState filtering_;
    TRecordBuffers buffers_;
    TChangeState changes_;
    TReadAheadCounters readAhead_;
    // The active index: its number, key layout and the blocks selected before (core/active_index.h).
    TActiveIndex index_;
    // The field list and what follows from it, and the field access over it.
    TFieldListState fieldList_;
    TFieldAccess fields_{*this, fieldList_};
    TTableSlots slots_;

private:
    // The parts of a key BuildKey writes: a key field's null byte and encoding at offset (returning its
    // width), and the RecordID suffix at offset.
    uint32_t EncodeKeyField(const TKeySegment& segment, const uint8_t* record, uint8_t* key,
                            uint32_t offset) const;
    // EncodeKeyField of any field through the table's descriptor of it.
    uint32_t EncodeKeyFieldByDescriptor(const TKeySegment& segment, const uint8_t* record, uint8_t* key,
                                        uint32_t offset) const;
    void EncodeKeyRecordID(const uint8_t* record, uint8_t* key, uint32_t offset) const;
};

}  // namespace korvel
