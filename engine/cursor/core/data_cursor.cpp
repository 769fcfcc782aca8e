// The cursor object: construction, names, open and close, the guards of
// structural operations and the selection of the active index block.

#include "engine/cursor/core/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/restructure/linked_copy.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// The file-name part of a table name without the record-file extension,
// cut to the longest table name.
std::string NormalizeCursorTableName(std::string_view name, std::string_view dataExtension) {
    std::string bare = TableNameFromFile(ForcePathDelimiters(TrimText(name)), dataExtension);
    if (bare.size() > kMaxTableNameLength) bare.resize(kMaxTableNameLength);
    return bare;
}

}  // namespace

TDataCursor::TDataCursor(TDataDirectory& directory) : directory_(directory) { directory_.AddCursor(this); }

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

// ---- Names -------------------------------------------------------------------

void TDataCursor::SetTableName(std::string_view name) {
    CheckNotInUse();
    std::string normalized =
        NormalizeCursorTableName(name, directory_.Engine().Settings().TableDataExtension);
    if (normalized != tableName_) tableName_ = std::move(normalized);
}

void TDataCursor::SetDisplayName(std::string_view name) {
    displayName_ = NormalizeCursorTableName(name, directory_.Engine().Settings().TableDataExtension);
}

std::string TDataCursor::GetMessageTableName() const {
    return displayName_.empty() ? tableName_ : displayName_;
}

// ---- Errors and guards ---------------------------------------------------------

void TDataCursor::RaiseEngineError(uint16_t code, std::string_view extraText) const {
    if (code == 0) return;
    directory_.Engine().RaiseError(code, directory_.GetDisplayName(), tableName_, {}, {}, extraText);
}

void TDataCursor::RaiseFieldError(uint16_t code, std::string_view fieldName,
                                  std::string_view indexName) const {
    directory_.Engine().RaiseError(code, directory_.GetDisplayName(), tableName_, fieldName, indexName);
}

void TDataCursor::CheckExclusive() const {
    if (!options_.Exclusive) RaiseEngineError(kErrNeedExclusive);
}

void TDataCursor::CheckNotReadOnly() const {
    if (options_.ReadOnly) RaiseEngineError(kErrAccessDenied);
}

void TDataCursor::CheckNotInUse() const {
    if (table_ != nullptr) RaiseEngineError(kErrTableInUse);
}

void TDataCursor::CommitBeforeChange() {
    // A canned result table lives outside the database's transaction.
    if (options_.QueryResult && !options_.QuerySource) return;
    directory_.CommitActiveTransaction();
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

void TDataCursor::BuildCursorFieldList() {
    fieldList_.HasConstraints = fieldList_.HasDefaults = fieldList_.HasCalculatedFields =
        fieldList_.HasAutoInc = false;
    const uint16_t count = table_->GetFieldCount();
    fieldList_.Fields.assign(count, TCursorField{});
    const std::string folder = directory_.Folder().substr(0, kMaxSourceNameLength);
    for (uint16_t i = 1; i <= count; ++i) {
        const TFieldDescriptorBlock* source = table_->DataFile().GetFieldDescriptor(i);
        if (source == nullptr) RaiseEngineError(kErrHeaderCorrupt);
        TCursorField& field = fieldList_.Fields[i - 1];
        field.Descriptor = *source;
        // The reserved area holds the table's working values; the copy keeps
        // it zero so that a copy handed back to a new table writes no noise.
        std::fill(field.Descriptor.bytes.begin() + TFieldDescriptorBlock::kReservedOffset,
                  field.Descriptor.bytes.end(), 0);
        const TFieldDescriptorBlock& d = field.Descriptor;
        if (d.Type() == kFieldTypeInteger && d.Subtype() == kSubtypeAutoInc) fieldList_.HasAutoInc = true;
        if (d.Required() || !d.MinText().empty() || !d.MaxText().empty()) fieldList_.HasConstraints = true;
        if (!d.DefaultText().empty()) fieldList_.HasDefaults = true;
        if (!options_.QueryResult) {
            field.SourceName.append(tableName_).append(".").append(d.Name());
            if (field.SourceName.size() > kMaxSourceNameLength) field.SourceName.resize(kMaxSourceNameLength);
            field.SourceFieldNumber = static_cast<uint16_t>(d.Number());
            field.SourceFolder = folder;
        } else if (!options_.QuerySource) {
            field.SourceFieldNumber = static_cast<uint16_t>(d.Number());
        }
    }
    fieldList_.RecordLength = table_->GetRecordLength();
    buffers_.Resize(fieldList_.RecordLength);
}

// ---- Index selection -------------------------------------------------------------

void TDataCursor::ReloadIndex(int32_t number) {
    // Its descriptor may have changed: no block is taken as it stands.
    if (index_.Trust != 0) index_.BeginTrust();
    index_.Number = kNoIndexSelected;
    SelectIndexNumber(number);
}

void TDataCursor::SelectIndexNumber(int32_t number) {
    if (number == index_.Number) return;
    index_.Number = number;
    index_.Load(*this);
    if (number == kRecordOrder) filtering_.BitmapNavigation = true;
}

}  // namespace korvel
