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
// The layout of its record buffers is in core/cursor_types.h. The cursor is
// its core (core/cursor_core.h: state, names, errors, keys, field access)
// and the collaborators that work on the core, each held by value.
//
// Every operation raises the engine error of its failure with the cursor's
// table and database names as context; nothing is left half-open.
#pragma once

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
#include "engine/cursor/changes/record_change.h"
#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/changes/text_index_params.h"
#include "engine/cursor/core/call_options.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/core/cursor_types.h"
#include "engine/cursor/core/field_access.h"
#include "engine/cursor/core/table_slots.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/handle/cursor_expression_source.h"
#include "engine/cursor/navigation/change_detection.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/expr/expression_host.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/formats/blob_file.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/formats/index_page.h"

namespace korvel {

class TLinkedCopy;
class TExpToken;

class TDataCursor : public TSafeObject, public TDatabaseMember, public TCursorCore {
public:
    // A closed cursor, registered with the database until it is destroyed.
    explicit TDataCursor(TDataDirectory& directory);
    // Closes with discard and unregisters.
    ~TDataCursor() override;

    // ---- Open and close ------------------------------------------------
    // Opens the named table through the database (sharing its table object),
    // copies the field descriptors, makes the record buffers and selects the
    // primary index (record order for a query source). Nothing when open. A
    // failure closes the cursor again and passes the error on.
    void OpenCursor(bool keepOpen = false);
    // Gives everything back and closes the table through the database;
    // writes changed text-index parameters first. Nothing when closed.
    void CloseCursor(bool discard);
    // Closing without the checks of CloseCursor, for a failed open or pass.
    void CloseAfterFailure() noexcept;

    // ---- Table header values (an open cursor asks its table; a closed one
    // reads the header of the table's file) -------------------------------------
    int32_t GetAutoIncCounter();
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

    // ---- Calculated fields and the current record --------------------------------
    void ComputeCalculatedFields(uint8_t* buffer) final;
    // The column callback of the calculated fields: fills the column node from
    // the record by table field number.
    static bool FetchCalcColumnValue(void* cursor, const uint8_t* buffer, TExpToken& column);
    // A new record that starts as a copy of the current one: the buffer
    // (may be nullptr) is zeroed and takes the current record's non-null
    // values in cursor order, BLOB values copied into new temporary BLOBs
    // of the buffer, autoinc fields left out so that the insert gives them
    // their own value; calculated fields are copied too. 8709 when there is
    // no current record; at one end the record the cursor stands on.
    uint16_t CopyCurrentRecordValues(uint8_t* buffer);

    // ---- Navigation (TNavigation, navigation/navigation.h) ------------------------------
    // Key search, ranges, index selection, reading, loading and stepping,
    // bookmarks, locate and read-ahead; the contracts are in navigation.h.
    TNavigation& Navigation() { return navigation_; }
    const TNavigation& Navigation() const { return navigation_; }

    // ---- Change detection (TChangeDetection, navigation/change_detection.h) -------
    // Table and record locks, the change counters and refresh; the contracts
    // are in change_detection.h.
    TChangeDetection& ChangeDetection() { return changeDetection_; }
    const TChangeDetection& ChangeDetection() const { return changeDetection_; }

    // ---- New records (constraints, RecordID, autoinc and record hashes: changes/new_records.h) ----
    // Zeros the buffer (the cursor's record length), then stores every
    // table field's default value in field order; CURRENT_GUID, CURRENT_DATE,
    // CURRENT_TIME and CURRENT_TIMESTAMP give the value of the moment. A
    // default that does not read raises the conversion error; the buffer then
    // holds the defaults stored so far.
    void InitNewRecord(uint8_t* buffer);

    // ---- Insert, modify, cancel and delete (TRecordChange, changes/record_change.h) ----
    // The frame every change keeps (write lock, record lock, all or nothing)
    // is described in changes/record_change.h; 11013 on a read-only cursor.
    // The calls are in handle/change_calls.cpp.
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
    // Inserts count records as count calls of InsertRecord(images[i], {.SkipUniqueCheck = true,
    // .KeepHash = true, .UnlockedSlots = true}) would: the rows of a statement's own transaction, their
    // hashes set, nothing of the application running between them. A cursor TRecordChange::BatchInsertable
    // accepts takes them as one change: each record checked, stored and keyed in its turn, so that the
    // files and a failure's error come out as from the inserts one by one, but the cursor's counters,
    // range and position follow once, after the last record. Any other cursor inserts them one by one.
    // A failure drops what the table caches unwritten, as the failure of one insert does.
    void InsertRecordBatch(uint8_t* const* images, size_t count);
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
    // The steps of the changes and the flush that ends each (FlushTable), and
    // what a batch of inserts (changes/bulk_insert.h) inserts through.
    TRecordChange& RecordChange() { return recordChange_; }

    // ---- BLOB values (TBlobValues, changes/blob_values.h) ------------------------
    // The open BLOBs of the record buffers and their reads and writes.
    TBlobValues& Blobs() { return blobs_; }
    const TBlobValues& Blobs() const { return blobs_; }

    // ---- B-trees of the active index ------------------------------------------------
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

    // ---- Text-index parameters (changes/text_index_params.h) ---------------------------
    TTextIndexParams& TextParams() { return textParams_; }

    // ---- Filters (TCursorFilters, filters/cursor_filters.h) -----------------------
    // Adding, dropping, activating and refreshing filters; the contracts are
    // in cursor_filters.h.
    TCursorFilters& Filters() { return filters_; }
    const TCursorFilters& Filters() const { return filters_; }
    // Their column callback (TCursorFilters::FetchColumnValue), with the
    // filters as its data, reads a column of a record buffer as filter
    // expressions see it. How far the indexes answer a prepared filter
    // expression, node by node, is TFilterOptimizer's (filters/filter_optimizer.h);
    // the key forms and key ranges of filter conditions are TKeyForms and
    // TKeyRanges (filters/key_ranges.h), the latter made by Filters().KeyRanges().

    // ---- Full-text index (TTextIndex, changes/text_index.h) ------------------------------------
    // The text index of the cursor's table is made by its filters (Filters().TextIndex()).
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
    void FreeBuffers();
    TCursorExpressionSource expressionSource_{*this};
    TIndexPages pages_{*this};
    TIndexTree tree_{*this, pages_};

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
    TCursorFilters filters_{*this, filtering_, pages_,      navigation_,      changeDetection_,
                            tree_, blobs_,     textParams_, expressionSource_};
    TChangeDetection changeDetection_{*this, changes_, navigation_, filters_};

    // The private copy of the records this cursor shows; none until asked for. It is made and freed
    // in restructure/linked_copy.cpp, above the cursor.
    struct TLinkedCopyFree {
        void operator()(TLinkedCopy* copy) const;
    };
    std::unique_ptr<TLinkedCopy, TLinkedCopyFree> linkedCopy_;

    // Text-index parameters (changes/text_index_params.h) and the open BLOBs (changes/blob_values.h).
    TTextIndexParams textParams_{*this, pages_};
    TBlobValues blobs_{*this, changeDetection_};
    // The changes of the records, through the B-tree, the navigation, the change detection, the
    // filters, the open BLOBs and the text-index parameters.
    TRecordChange recordChange_{*this,    tree_,  navigation_, changeDetection_,
                                filters_, blobs_, textParams_, this};
    // The navigation over the position, range and read-ahead (navigation/navigation.h).
    TNavigation navigation_{*this,  pages_,     changeDetection_, filters_,   at_,
                            range_, readAhead_, index_,           filtering_, buffers_};
    // Declared last: it goes first, while everything it may point into is still there.
    std::unique_ptr<TEventAttachment> eventAttachment_;
};

}  // namespace korvel
