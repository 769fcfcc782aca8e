// TDataCursor: the handle through which datasets, SQL source tables and SQL
// results read and change one table of one database.
//
// A cursor is created closed on a database (TDataDirectory), given a table
// name and its options, and opened: it then holds the database's shared
// TDataTable of that name, its own copies of the field descriptors, four
// record buffers and the active index. Closing gives everything back; the
// object can be opened again, and keeps its name and options across close
// and open. The database frees cursors still registered when it goes.
//
// A closed cursor is also the handle for whole-table work that needs no
// open table: create, delete and rename, and reading the header values of a
// table without opening it.
//
// The layout of its record buffers is in core/cursor_types.h.
//
// Every operation raises the engine error of its failure with the cursor's
// table and database names as context; nothing is left half-open.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/btree/index_pages.h"
#include "engine/cursor/btree/index_tree.h"
#include "engine/cursor/changes/blob_values.h"
#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/core/call_options.h"
#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/core/cursor_types.h"
#include "engine/cursor/core/field_access.h"
#include "engine/cursor/core/table_slots.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/maintenance/text_index_params.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/expr/expression_host.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/formats/blob_file.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/formats/index_page.h"

namespace korvel {

class TDataSession;
class TLinkedCopy;
class TExpToken;
class TPinnedPage;
class TBulkInsert;

class TDataCursor;

class TDataCursor : public TSafeObject,
                    public TDatabaseMember,
                    public TCacheClient,
                    public TRecordReadAhead,
                    public TBlobReadAhead {
public:
    // A closed cursor, registered with the database until it is destroyed.
    explicit TDataCursor(TDataDirectory& directory);
    // Closes with discard and unregisters.
    ~TDataCursor() override;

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
    TCursorOptions& Options() { return options_; }
    const TCursorOptions& Options() const { return options_; }
    // The table's files could only be opened for reading (set by the open).
    bool ReadOnlyFiles() const { return readOnlyFiles_; }
    // Whether this cursor takes table and record locks at all.
    bool TakesLocks() const { return !options_.Exclusive && !readOnlyFiles_; }
    // The batch the cursor's inserts go into from now on (changes/bulk_insert.h); nullptr ends it.
    void SetBulkInsert(TBulkInsert* batch) { changes_.BulkInsert = batch; }

    // ---- Open and close ------------------------------------------------
    // Opens the named table through the database (sharing its table object),
    // copies the field descriptors, makes the record buffers and selects the
    // primary index (record order for a query source). Nothing when open. A
    // failure closes the cursor again and passes the error on.
    void OpenCursor(bool keepOpen = false);
    // Gives everything back and closes the table through the database;
    // writes changed text-index parameters first. Nothing when closed.
    void CloseCursor(bool discard);
    bool Active() const { return active_; }
    TDataTable* Table() const { return table_; }
    // Fills the cursor's field list from the table (called by the open) and
    // gives the record buffers its record length, zeroed.
    void BuildCursorFieldList();
    // Closing without the checks of CloseCursor, for a failed open or pass.
    void CloseAfterFailure() noexcept;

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

    // ---- Record slots, BLOB blocks and header counters (core/table_slots.h) ----
    // The open table's counts and lengths are asked of Table().
    TTableSlots& Slots() { return slots_; }
    // Also on a closed cursor (from the header of the table's file).
    int32_t GetAutoIncCounter();

    // ---- Table header values (an open cursor asks its table; a closed one
    // reads the header of the table's file) -------------------------------------
    uint16_t GetBlobBlockSize();
    uint16_t GetIndexPageSize();
    uint32_t GetTableLocale();
    uint16_t GetUserMajorVersion();
    uint16_t GetUserMinorVersion();
    std::string GetTableDescription();
    bool IsTableEncrypted();
    // The password text the table opened with; for a closed table the
    // session's password that matches the header, else empty.
    std::string GetTablePassword();
    // The table's field count; needs an open cursor.
    uint16_t GetFieldCount() const;

    // ---- Calculated fields and the current record --------------------------------
    // Evaluates each calculated field's expression over the buffer and
    // stores the results. Nothing without calculated fields, or while a
    // column value is being fetched for them.
    void ComputeCalculatedFields(uint8_t* buffer);
    // The column callback of that computation: fills the column node from
    // the record by table field number.
    static bool FetchCalcColumnValue(void* cursor, const uint8_t* buffer, TExpToken& column);
    // Reads the record at the cursor's position into the current record (a
    // zeroed one when there is no position) and computes its calculated
    // fields; read-ahead direction 0 none, 1 forward, 2 backward.
    void LoadCurrentRecord(int direction);
    // Makes physical record n current and loads it, clearing both end flags;
    // outside 1 to the allocated slots the current record is zeroed instead.
    // The calculated fields are computed in both cases. Without read-ahead
    // the cache reads the one record, for a caller that jumps between
    // records the cursor's walk knows nothing of.
    void LoadRecordByNumber(int32_t number, bool readAhead = true);
    // Whether the active index's key of the current record equals the key
    // over the first `length` bytes.
    bool CurrentRecordMatchesKey(const uint8_t* key, uint32_t length);
    int32_t GetCurrentPhysicalRecord() const { return at_.PhysicalRecord; }
    bool AtBeginning() const { return at_.BeginningOfTable; }
    bool AtEnd() const { return at_.EndOfTable; }
    // The current record buffer itself (no copy).
    const uint8_t* GetCurrentRecordData() const { return buffers_.Current.data(); }
    // Fills a column node from the record buffer (table field numbering):
    // the value in the evaluator's form and the null flag.
    void ReadColumnValue(const uint8_t* buffer, TExpToken& column);

    // ---- Navigation (TNavigation, navigation/navigation.h) ------------------------------
    // Key search, ranges, index selection, reading and stepping, bookmarks,
    // locate and read-ahead; the contracts are in navigation.h.
    TNavigation& Navigation() { return navigation_; }
    const TNavigation& Navigation() const { return navigation_; }
    bool RangeActive() const { return range_.Active; }
    // The record file's and BLOB file's questions to the cursor (TNavigation's read-ahead).
    uint32_t CountReadAheadRecords(uint32_t maximum, int direction) override;
    uint32_t GetBlobReadAheadCount(uint32_t maximum) override;
    // The range and filter state, kept by the filter upkeep (filters/filter_upkeep.h), and the
    // position, which only TNavigation writes.
    TRangeState& RangeState() { return range_; }
    TFilterState& FilterState() { return filtering_; }
    const TFilterState& FilterState() const { return filtering_; }
    const TCursorPosition& Position() const { return at_; }

    // ---- Change detection (TChangeDetection, navigation/change_detection.h) -------
    // Table and record locks, the change counters and refresh; the contracts
    // are in change_detection.h.
    TChangeDetection& ChangeDetection() { return changeDetection_; }
    const TChangeDetection& ChangeDetection() const { return changeDetection_; }
    bool CheckTableChanged() override;
    // Set by the SQL engine on a cursor reading the table its statement changes.
    void SetSkipChangeCheck(bool skip) { changes_.SkipCheck = skip; }

    // ---- New records (constraints, RecordID and autoinc: changes/new_records.h) ----
    // Zeros the buffer (the cursor's record length), then stores every
    // table field's default value in field order; CURRENT_GUID, CURRENT_DATE,
    // CURRENT_TIME and CURRENT_TIMESTAMP give the value of the moment. A
    // default that does not read raises the conversion error; the buffer then
    // holds the defaults stored so far.
    void InitNewRecord(uint8_t* buffer);
    // MD5 of the record's field bytes from offset 25 to the table's record
    // length; with BLOB fields (or own field numbering) over a zeroed copy
    // that holds only the non-BLOB fields, so open BLOBs never change it.
    TMd5Digest ComputeRecordHash(const uint8_t* buffer);
    // ComputeRecordHash of each of count buffers into hashes[i]; without BLOB fields (and with the
    // table's own numbering) several records at a time.
    void ComputeRecordHashes(const uint8_t* const* buffers, TMd5Digest* hashes, size_t count);

    // ---- Insert, modify, cancel and delete (TRecordChange, changes/record_change.h) ----
    // The frame every change keeps (write lock, record lock, all or nothing)
    // is described in changes/record_change.h; 11013 on a read-only cursor.
    //
    // The record a pessimistic edit holds locked; 0 for none.
    int32_t EditLockedRecord() const { return changes_.EditLockedRecord; }
    // The edit lock and the insert batch, kept by the change steps.
    TChangeState& ChangeState() { return changes_; }
    // Adds the record as the options say (core/call_options.h); the image receives its record number
    // in bytes 1-4.
    void InsertRecord(uint8_t* image, const TInsertOptions& options = {});
    // Inserts count records as count calls of InsertRecord(images[i], {.KeepAutoInc = true,
    // .SkipUniqueCheck = true, .KeepHash = true, .PrimaryKey = keys[i], .PrimaryKeyLoad = primaryKeyLoad})
    // would: the rows of a statement's result in the order of its primary index, their hashes set, each
    // with its primary-index key, into which the call may write the record's RecordID. A temporary table the
    // cursor holds exclusively, without triggers, BLOB fields, constraints, calculated fields, filters,
    // a range or an index past the primary one (a result its statement fills), takes them as one
    // change: the files come out as from the inserts one by one, but the cursor's counters, range and
    // position follow once, after the last record. Any other cursor inserts them one by one. A failure
    // drops what the table caches unwritten, as the failure of one insert does.
    void InsertRecordRun(uint8_t* const* images, uint8_t* const* keys, size_t count,
                         TIndexBulkLoad* primaryKeyLoad = nullptr);
    // Replaces the record of the edit (GetCurrentRecord with edit) by the
    // image; 8708 when, unless the edit holds the record locked, its stored
    // RecordHash is no longer the edit copy's or it was deleted. With unlock
    // the edit's record lock is given back.
    void ModifyRecord(uint8_t* image, bool unlock, bool skipUniqueCheck = false, bool reposition = true);
    // Ends an edit: gives back the record lock it holds, clears the edit copy.
    void CancelRecord();
    // Deletes the current record; 8708 when the image's RecordHash is no
    // longer the stored one or the record is gone (not on an exclusive cursor).
    void DeleteRecord(const uint8_t* image, bool reposition);
    // Writes the changed files (an exclusive cursor only marks them changed
    // unless forced), then saves the cursor's change counters.
    void FlushTable(const TFlushOptions& options);

    // ---- BLOB values (TBlobValues, changes/blob_values.h) ------------------------
    // The open BLOBs of the record buffers and their reads and writes.
    TBlobValues& Blobs() { return blobs_; }
    const TBlobValues& Blobs() const { return blobs_; }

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

    // ---- Keys and B-trees of the active index ------------------------------------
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
    // The B-tree of the active index: key changes, checks and the
    // duplicate-key error (btree/index_tree.h); its pages pinned, the free
    // chain and the roots (btree/index_pages.h).
    TIndexTree& Tree() { return tree_; }
    const TIndexTree& Tree() const { return tree_; }
    TIndexPages& Pages() { return pages_; }
    const TIndexPages& Pages() const { return pages_; }

    // ---- Event attachment -----------------------------------------------------
    // The object the program's trigger and error hooks keep with this cursor; null until one is
    // set. Replacing it frees the old one; closing the cursor frees it.
    TEventAttachment* EventAttachment() const { return eventAttachment_.get(); }
    void SetEventAttachment(std::unique_ptr<TEventAttachment> attachment) {
        eventAttachment_ = std::move(attachment);
    }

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

    // ---- Definitions (the rules, comparisons and renumbering: maintenance/definition_rules.h) ----
    // Replaces the cursor's field list with copies of the descriptors
    // (checked as a table's, calculated fields allowed and laid out after
    // the table record; the record buffers grow with them). A refused list
    // leaves the cursor's list as it was.
    void SetCursorFields(std::vector<TFieldDescriptorBlock>& fields);
    // After the field list changed: index key fields become field positions
    // and the fields are renumbered 1 to n; both are stored back, the
    // indexes keeping their pages. Needs the table open exclusively (10253).
    void RenumberIndexFields();

    // ---- Text-index parameters (maintenance/text_index_params.h) ---------------------------
    TTextIndexParams& TextParams() { return textParams_; }

    // ---- Maintenance handlers ---------------------------------------------------------
    void SetProgressHandler(void* data, TProgressHandler handler);
    void SetSteppedProgressHandler(void* data, TSteppedProgressHandler handler);
    void SetLogHandler(void* data, TLogHandler handler);
    void SetDataLostHandler(void* data, TDataLostHandler handler);
    // The handlers installed, to hand on to a cursor of a work table.
    const TCursorHandlers& Handlers() const { return handlers_; }
    // Each calls its handler when one is installed.
    void DoProgress(int32_t percent);
    void DoSteppedProgress(std::string_view stepText, int32_t percent);
    // Lines are cut to 255 characters.
    void DoLog(std::string_view text);
    void DoDataLost(int32_t cause, std::string_view context, bool& stopAsking, bool& continueOperation);

    // ---- Filters (TCursorFilters, filters/cursor_filters.h) -----------------------
    // Adding, dropping, activating and refreshing filters; the contracts are
    // in cursor_filters.h.
    TCursorFilters& Filters() { return filters_; }
    const TCursorFilters& Filters() const { return filters_; }
    // The column callback of filters: fills the column node with the field's
    // value in the record buffer (a BLOB read whole, a null memo as the
    // empty text). Always true.
    static bool FetchFilterColumnValue(void* cursor, const uint8_t* buffer, TExpToken& column);
    // The filters in evaluation order.
    int32_t GetFilterCount() const { return static_cast<int32_t>(filtering_.Filters.size()); }
    // Seconds the last activation spent building bitmaps.
    double FilterTime() const { return filtering_.Time; }

    // ---- Filter optimisation through indexes -------------------------------------------
    // How far the indexes answer a prepared filter expression, node by node, is
    // TFilterOptimizer's (filters/filter_optimizer.h); the key forms and key
    // ranges of filter conditions are TKeyForms and TKeyRanges (filters/key_ranges.h).
    // Both work through the key layout of the active index.
    const TIndexKeys& ActiveIndexKeys() const { return index_.Keys; }

    // ---- Full-text index (TTextIndex, changes/text_index.h) ------------------------------------
    // The cursor as the source expression columns read from: TEXTSEARCH
    // and TEXTOCCURS over one value of the column (TTextIndex), the autoinc
    // counter and the table name.
    IExpressionSource& ExpressionSource() { return expressionSource_; }

    // ---- Linked copy (restructure/linked_copy.h) ------------------------------------------
    // Refreshes the copy, making it on the first call; 8709 on a closed cursor.
    void CopyToLinkedCursor();
    // The copy's cursor; null when there is none.
    TDataCursor* LinkedCursor() const;
    // Nothing without a copy; called by the close.
    void ReleaseLinkedCopy();
    // Whether a data-lost handler is installed.
    bool HasDataLostHandler() const { return handlers_.DataLost != nullptr; }

    // ---- Whole tables --------------------------------------------------------------------
    // The names the components call; each contract is in the header of the
    // room that does the work.
    // Create, delete, rename, empty; the header (maintenance/table_operations.h).
    int32_t CreateTable(TCreateTableParams& params);
    void DeleteTable();
    void RenameTable(std::string_view newName);
    void EmptyTable();
    void ReadTableHeader(TDataHeaderImage& header, std::string& password, size_t maxPasswordLength = 255,
                         bool requirePassword = true);
    // After the open made a missing index file anew (maintenance/index_rebuild.h).
    void RebuildIndexFile();

private:
    TCursorExpressionSource expressionSource_{*this};
    TIndexTree tree_{*this};
    TIndexPages pages_{*this};

    void FreeBuffers();
    // The parts of a key BuildKey writes: a key field's null byte and encoding at offset (returning its
    // width), and the RecordID suffix at offset.
    uint32_t EncodeKeyField(const TKeySegment& segment, const uint8_t* record, uint8_t* key,
                            uint32_t offset) const;
    // EncodeKeyField of any field through the table's descriptor of it.
    uint32_t EncodeKeyFieldByDescriptor(const TKeySegment& segment, const uint8_t* record, uint8_t* key,
                                        uint32_t offset) const;
    void EncodeKeyRecordID(const uint8_t* record, uint8_t* key, uint32_t offset) const;
    // Frees the buffers and gives the table back to the database.
    void ReleaseTable(bool discard);
    // The name of the table's record file, and whether it may only be read.
    std::string DataFileName() const;
    bool DataFileReadOnly();
    // The header of the closed table's file, read once per call of a getter.
    TDataHeaderImage ReadClosedHeader();

    // ---- State and collaborators (private) ----------------------------------------------
    // The cursor's own state, one group per owner (core/cursor_state.h), each
    // beside the collaborator that works on it.
    TFilterState filtering_;
    TCursorFilters filters_{*this, filtering_};
    TRangeState range_;
    TRecordBuffers buffers_;
    TChangeState changes_;
    TChangeDetection changeDetection_{*this, changes_};

    TDataDirectory& directory_;
    TDataTable* table_ = nullptr;
    std::string tableName_;
    std::string displayName_;
    bool active_ = false;
    TCursorOptions options_;
    bool readOnlyFiles_ = false;

    TCursorHandlers handlers_;

    // Where the cursor stands (core/cursor_state.h).
    TCursorPosition at_;
    // The private copy of the records this cursor shows; none until asked for.
    std::unique_ptr<TLinkedCopy> linkedCopy_;

    // The active index: its number, key layout and the blocks selected before (core/active_index.h).
    TActiveIndex index_;

    // The field list and what follows from it (core/cursor_state.h), and the
    // field access over it (core/field_access.h).
    TFieldListState fieldList_;
    TFieldAccess fields_{*this, fieldList_};

    // Text-index parameters (maintenance/text_index_params.h) and the open BLOBs (changes/blob_values.h).
    TTextIndexParams textParams_{*this};
    TBlobValues blobs_{*this};
    TTableSlots slots_{*this};
    // The read-ahead's counters (core/cursor_state.h), and the navigation
    // over the position, range and read-ahead (navigation/navigation.h).
    TReadAheadCounters readAhead_;
    TNavigation navigation_{*this, at_, range_, readAhead_, index_, filtering_, buffers_};
    // Declared last: it goes first, while everything it may point into is still there.
    std::unique_ptr<TEventAttachment> eventAttachment_;
};

}  // namespace korvel
