// The cursor's core: names, errors and guards, the field list, the
// selection of the active index block, the record buffer helpers and the
// maintenance handlers.

#include "engine/cursor/core/cursor_core.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor_table_memo.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

// Most of these functions hang on two pieces of shared state. The table pointer decides whether
// the cursor counts as in use, and BuildCursorFieldList needs it set, since it reads the
// descriptors through it. The record length found there sizes the four record buffers and is what
// ClearRecordBuffer and CreateRecordBuffer work by later. SelectIndexNumber loads the active
// index, on whose layout the key comparison in CurrentRecordMatchesKey rests. Errors leave through
// the database's engine, with the table name as context.
uint16_t TCursorCore::GetFieldCount() const { return static_cast<uint16_t>(table_->GetFieldCount()); }

namespace {

// The file-name part of a table name without the record-file extension,
// cut to the longest table name.
std::string NormalizeCursorTableName(std::string_view name, std::string_view dataExtension) {
    std::string bare = TableNameFromFile(ForcePathDelimiters(TrimText(name)), dataExtension);
    // The cut comes after the extension is gone, so the extension does not use up any of the
    // allowed length.
    if (bare.size() > kMaxTableNameLength) bare.resize(kMaxTableNameLength);
    return bare;
}

}  // namespace

void TCursorCore::SetTableName(std::string_view name) {
    // Checked before anything is assigned: error texts, field source names and the kept field list
    // all use the name, so it must not change under an open table.
    CheckNotInUse();
    std::string normalized =
        NormalizeCursorTableName(name, directory_.Engine().Settings().TableDataExtension);
    if (normalized != tableName_) tableName_ = std::move(normalized);
}

void TCursorCore::SetDisplayName(std::string_view name) {
    displayName_ = NormalizeCursorTableName(name, directory_.Engine().Settings().TableDataExtension);
}

std::string TCursorCore::GetMessageTableName() const {
    return displayName_.empty() ? tableName_ : displayName_;
}

// ---- Errors and guards ---------------------------------------------------------

void TCursorCore::RaiseEngineError(uint16_t code, std::string_view extraText) const {
    if (code == 0) return;
    // The two empty arguments stand where RaiseFieldError passes the field and index names.
    directory_.Engine().RaiseError(code, directory_.GetDisplayName(), tableName_, {}, {}, extraText);
}

// Unlike RaiseEngineError this has no way out for code 0 and is declared noreturn, so a result
// that may be 0 must not be passed through it.
void TCursorCore::RaiseFieldError(uint16_t code, std::string_view fieldName,
                                  std::string_view indexName) const {
    directory_.Engine().RaiseError(code, directory_.GetDisplayName(), tableName_, fieldName, indexName);
}

void TCursorCore::CheckExclusive() const {
    if (!options_.Exclusive) RaiseEngineError(kErrNeedExclusive);
}

void TCursorCore::CheckNotReadOnly() const {
    if (options_.ReadOnly) RaiseEngineError(kErrAccessDenied);
}

void TCursorCore::CheckNotInUse() const {
    if (table_ != nullptr) RaiseEngineError(kErrTableInUse);
}

void TCursorCore::CommitBeforeChange() {
    // A canned result table lives outside the database's transaction.
    if (options_.QueryResult && !options_.QuerySource) return;
    directory_.CommitActiveTransaction();
}

void TCursorCore::BuildCursorFieldList() {
    // Cleared ahead of the lookup because both ways out of this function need it false and the
    // kept list carries no such flag.
    fieldList_.HasCalculatedFields = false;
    const std::string_view folder = std::string_view(directory_.Folder()).substr(0, kMaxSourceNameLength);
    // A table opened statement after statement builds the same list from the same headers: the list kept
    // with the table serves while the descriptors it was built from are still the table's.
    TCursorTableMemo& memo = TCursorTableMemo::Of(*table_);
    // The name, folder and both options are part of the lookup because the source values of each
    // field are made from them; the same table opened under other options needs another list.
    if (const TCursorTableMemo::TKeptFieldList* kept =
            memo.FieldList(*table_, tableName_, folder, options_.QueryResult, options_.QuerySource)) {
        fieldList_.Fields = kept->Fields;
        fieldList_.HasConstraints = kept->HasConstraints;
        fieldList_.HasDefaults = kept->HasDefaults;
        fieldList_.HasAutoInc = kept->HasAutoInc;
        fieldList_.RecordLength = kept->RecordLength;
        // Zeroes all four buffers as the rebuilding path does, so whatever records they held are
        // gone after either path.
        buffers_.Resize(fieldList_.RecordLength);
        return;
    }
    // The loop only ever turns these on, so values left from an earlier list have to be cleared
    // first.
    fieldList_.HasConstraints = fieldList_.HasDefaults = fieldList_.HasAutoInc = false;
    const uint16_t count = table_->GetFieldCount();
    // Fresh elements matter here: SourceName is appended to below, so a leftover name would end up
    // in front of the new one.
    fieldList_.Fields.assign(count, TCursorField{});
    const TSharedText sharedFolder(folder);
    for (uint16_t i = 1; i <= count; ++i) {
        const TFieldDescriptorBlock* source = table_->DataFile().GetFieldDescriptor(i);
        // Descriptors are numbered from 1 and the list from 0, so descriptor 1 fills Fields[0].
        // The raise has to leave the function, as source is dereferenced next.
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
        // Three cases: a plain table's field gets a name, number and folder, so Id in table orders
        // becomes "orders.Id"; a query result without a query source gets the number only; one
        // with a query source keeps the empty defaults.
        if (!options_.QueryResult) {
            field.SourceName.append(tableName_).append(".").append(d.Name());
            if (field.SourceName.size() > kMaxSourceNameLength) field.SourceName.resize(kMaxSourceNameLength);
            field.SourceFieldNumber = static_cast<uint16_t>(d.Number());
            field.SourceFolder = sharedFolder;
        } else if (!options_.QuerySource) {
            field.SourceFieldNumber = static_cast<uint16_t>(d.Number());
        }
    }
    fieldList_.RecordLength = table_->GetRecordLength();
    buffers_.Resize(fieldList_.RecordLength);
    // Kept only once the loop has finished, so a header that fails halfway leaves no partial list
    // behind for the next open.
    memo.KeepFieldList({tableName_, std::string(folder), options_.QueryResult, options_.QuerySource,
                        fieldList_.RecordLength, fieldList_.HasConstraints, fieldList_.HasDefaults,
                        fieldList_.HasAutoInc, fieldList_.Fields});
}

// ---- Index selection -------------------------------------------------------------

void TCursorCore::ReloadIndex(int32_t number) {
    // Its descriptor may have changed: no block is taken as it stands.
    if (index_.Trust != 0) index_.BeginTrust();
    // Without this reset SelectIndexNumber would return at once when the number is already active,
    // and nothing would be reloaded.
    index_.Number = kNoIndexSelected;
    SelectIndexNumber(number);
}

void TCursorCore::SelectIndexNumber(int32_t number) {
    if (number == index_.Number) return;
    // Load receives only the core, so the number must be in place before the call.
    index_.Number = number;
    index_.Load(*this);
    // Switched on for record order only; selecting any other index leaves the flag as it stands.
    if (number == kRecordOrder) filtering_.BitmapNavigation = true;
}

int32_t TCursorCore::GetRecordBufferLink(const uint8_t* buffer) { return GetI32(buffer + kRecordLinkOffset); }

void TCursorCore::SetRecordBufferLink(uint8_t* buffer, int32_t link) {
    PutI32(buffer + kRecordLinkOffset, link);
}

uint32_t TCursorCore::GetRecordBufferID(const uint8_t* buffer) { return GetU32(buffer + kRecordIdOffset); }

void TCursorCore::SetRecordBufferID(uint8_t* buffer, uint32_t id) { PutU32(buffer + kRecordIdOffset, id); }

TMd5Digest TCursorCore::GetRecordBufferHash(const uint8_t* buffer) {
    TMd5Digest hash;
    std::memcpy(hash.data(), buffer + kRecordHashOffset, hash.size());
    return hash;
}

void TCursorCore::SetRecordBufferHash(uint8_t* buffer, const TMd5Digest& hash) {
    std::memcpy(buffer + kRecordHashOffset, hash.data(), hash.size());
}

void TCursorCore::ClearRecordBuffer(uint8_t* buffer) const {
    std::memset(buffer, 0, fieldList_.RecordLength);
}

// The length is taken at the time of the call, so a buffer made before the field list was rebuilt
// may no longer fit.
std::vector<uint8_t> TCursorCore::CreateRecordBuffer() const {
    return std::vector<uint8_t>(fieldList_.RecordLength, 0);
}

bool TCursorCore::CurrentRecordMatchesKey(const uint8_t* key, uint32_t length) {
    // Sized for the longest possible key, so BuildKey has room whichever index is active.
    std::vector<uint8_t> current(kMaxKeyLength, 0);
    BuildKey(buffers_.Current.data(), current.data());
    // Equality follows the index's own rules, not raw bytes: under a locale, differing texts may
    // match. A length shorter than the key tests a prefix only.
    return CompareKeys(current.data(), key, length) == 0;
}

// ---- Handlers -----------------------------------------------------------------

void TCursorCore::SetProgressHandler(void* data, TProgressHandler handler) {
    handlers_.ProgressData = data;
    handlers_.Progress = handler;
}

void TCursorCore::SetSteppedProgressHandler(void* data, TSteppedProgressHandler handler) {
    handlers_.SteppedProgressData = data;
    handlers_.SteppedProgress = handler;
}

void TCursorCore::SetLogHandler(void* data, TLogHandler handler) {
    handlers_.LogData = data;
    handlers_.Log = handler;
}

void TCursorCore::SetDataLostHandler(void* data, TDataLostHandler handler) {
    handlers_.DataLostData = data;
    handlers_.DataLost = handler;
}

void TCursorCore::DoProgress(int32_t percent) {
    if (handlers_.Progress != nullptr) handlers_.Progress(handlers_.ProgressData, percent);
}

void TCursorCore::DoSteppedProgress(std::string_view stepText, int32_t percent) {
    if (handlers_.SteppedProgress != nullptr)
        handlers_.SteppedProgress(handlers_.SteppedProgressData, stepText, percent);
}

void TCursorCore::DoLog(std::string_view text) {
    // A shorter text passes whole, as substr stops at its end.
    if (handlers_.Log != nullptr) handlers_.Log(handlers_.LogData, text.substr(0, 255));
}

void TCursorCore::DoDataLost(int32_t cause, std::string_view context, bool& stopAsking,
                             bool& continueOperation) {
    // With no handler installed both flags keep what the caller put in them, so their initial
    // values decide how the operation goes on.
    if (handlers_.DataLost != nullptr)
        handlers_.DataLost(handlers_.DataLostData, cause, context, stopAsking, continueOperation);
}

}  // namespace korvel
