// The cursor object: construction, names, open and close, the guards of
// structural operations and the selection of the active index block.

#include "engine/cursor/handle/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "platform/base/scope_exit.h"

namespace korvel {

TDataCursor::TDataCursor(TDataDirectory& directory) : TCursorCore(directory) {
    SetCacheClient(changeDetection_);
    directory_.AddCursor(this);
}

TDataCursor::~TDataCursor() {
    // A close that fails here has nobody to report to: the object goes
    // either way, and the table object stays with its database.
    try {
        CloseCursor(true);
    } catch (const std::exception&) {
        CloseAfterFailure();
    }
    directory_.RemoveCursor(this);
}

// ---- Open and close ------------------------------------------------------------

void TDataCursor::OpenCursor(bool keepOpen) {
    (void)keepOpen;  // the database decides whether idle tables stay open
    if (active_) return;
    fieldList_.Fields.clear();
    index_.Number = kNoIndexSelected;

    TDataDirectory::TTableOptions tableOptions;
    tableOptions.CheckDescriptors = !options_.RepairOpen && !options_.Restructured;
    tableOptions.Uncounted = options_.UncountedOpen;
    tableOptions.QuerySource = options_.QuerySource;
    tableOptions.QueryResult = options_.QueryResult;
    tableOptions.Temporary = options_.TemporaryTable;
    tableOptions.Exclusive = options_.Exclusive;
    table_ = &directory_.OpenTable(tableName_, displayName_, tableOptions);
    active_ = true;
    // From here on a failure gives back everything the open took.
    platform::TOnExit closeOnFailure([this] { CloseAfterFailure(); });

    readOnlyFiles_ = table_->ReadOnlyFiles();
    if (table_->ReadOnly() || readOnlyFiles_) options_.ReadOnly = true;
    fieldList_.LocaleId = table_->GetLocaleId();
    changes_.SavedDataCount = table_->GetDataChangeCount();
    changes_.SavedIndexCount = table_->GetIndexChangeCount();
    changes_.SavedBlobCount = table_->GetBlobChangeCount();
    BuildCursorFieldList();
    navigation_.StartPosition(table_->IndexFile().CreatePage(kNoIndexNumber));
    range_.First = 1;
    range_.Last = table_->GetRecordCount();
    range_.Active = false;
    filtering_.BitmapNavigation = false;
    filtering_.FilteredCount = 0;

    if (table_->IndexRecreated()) {
        // The index file was missing and the table made it anew, empty: the
        // primary index is built again from the records, which the open then
        // counts as they are (also for a reader: the table is unusable
        // without it).
        RebuildIndexFile();
        range_.First = 1;
        range_.Last = table_->GetRecordCount();
    }
    if (!options_.RepairOpen) {
        SelectIndexNumber(options_.QuerySource ? kRecordOrder : kPrimaryIndexNumber);
        navigation_.RecomputeRangeAndFilters();
        navigation_.GotoFirst();
    }
    closeOnFailure.Dismiss();
}

void TDataCursor::CloseCursor(bool discard) {
    if (!active_) return;
    {
        // Whatever the parameter write raises, the table is given back.
        platform::TOnExit releaseOnFailure([this] { CloseAfterFailure(); });
        // The linked copy goes first: it holds a stream of this table's records, nothing of its files.
        ReleaseLinkedCopy();
        // A discarded temporary table is thrown away, its parameters with it.
        if (!(discard && options_.TemporaryTable)) textParams_.WriteTextIndexParams();
        releaseOnFailure.Dismiss();
    }
    ReleaseTable(discard);
}

void TDataCursor::ReleaseTable(bool discard) {
    // The record view of the trigger events shows this table's fields over this opening's buffers: it
    // goes first, while they are still there, so that an opening on another table makes its own.
    eventAttachment_.reset();
    FreeBuffers();
    TDataDirectory::TTableOptions tableOptions;
    tableOptions.Uncounted = options_.UncountedOpen;
    tableOptions.QuerySource = options_.QuerySource;
    tableOptions.QueryResult = options_.QueryResult;
    TDataTable* table = table_;
    table_ = nullptr;
    active_ = false;
    directory_.CloseTable(*table, discard, tableOptions);
}

void TDataCursor::CloseAfterFailure() noexcept {
    if (!active_) return;
    try {
        ReleaseTable(true);
    } catch (const std::exception&) {
        // The table object stays with the database, which frees it when it goes.
    }
}

void TDataCursor::FreeBuffers() {
    blobs_.FreeAllBlobs(true);
    filters_.DropAllFilters();
    range_.Active = false;
    filtering_.BitmapNavigation = false;
    buffers_.Free();
    navigation_.SetEmpty();
    navigation_.ReleasePosition();
    fieldList_.LocaleId = 0;
    fieldList_.Fields.clear();
    fieldList_.RecordLength = 0;
    fieldList_.HasConstraints = fieldList_.HasDefaults = fieldList_.HasCalculatedFields =
        fieldList_.HasAutoInc = false;
    textParams_.Forget();
    handlers_ = TCursorHandlers{};
    index_.Number = kNoIndexSelected;
}

}  // namespace korvel
