/*
 * Presents an engine cursor to the dataset layer: turns the engine's field descriptions into field
 * definitions, caches the key of the active index, and moves field and blob data between record
 * buffers and callers. Opening builds definitions, index cache and fields in that order, and
 * closing unbinds the fields before it destroys them. TableNumbering() decides whether a field
 * number counts the table's fields or the cursor's, and the definitions, reads, writes and blob
 * calls all have to follow the same choice.
 */
#include "engine/components/dataset/korvel_base_dataset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/components/dataset/korvel_blob_stream.h"
#include "engine/cursor/handle/data_cursor.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/field_classes.h"

namespace korvel::components {

TKORVELBaseDataSet::~TKORVELBaseDataSet() { DetachBlobStreams(); }

// For BCD the whole destination is zeroed first, so bytes the inherited conversion does not write
// are zero rather than leftovers; dest must therefore have room for TBcd::kSize bytes.
void TKORVELBaseDataSet::DataConvert(platform::TField& field, const void* source, void* dest, bool toNative) {
    if (toNative && field.DataType() == platform::ftBCD) std::memset(dest, 0, platform::TBcd::kSize);
    TDataSet::DataConvert(field, source, dest, toNative);
}

// ---- Field definitions and the active index

void TKORVELBaseDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (cursor_ != nullptr) AddFieldDefsFrom(*cursor_);
}

// Count and descriptions must come from the same numbering, or the loop would run past one list or
// stop short of the other.
void TKORVELBaseDataSet::AddFieldDefsFrom(const TDataCursor& cursor) {
    const bool table = TableNumbering();
    const int32_t count = table ? cursor.GetFieldCount() : cursor.GetCursorFieldCount();
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDefValues values = EngineFieldToFieldDef(
            table ? cursor.Fields().GetTableFieldDef(number) : cursor.Fields().GetCursorFieldDef(number));
        // A hidden field is skipped without renumbering the rest, since each definition carries
        // the engine's own field number.
        if (!values.hidden) AddFieldDefFromEngine(values);
    }
}

void TKORVELBaseDataSet::AddFieldDefFromEngine(const TFieldDefValues& values) {
    if (values.dataType == platform::ftUnknown) return;
    platform::TFieldDefs& defs = FieldDefs();
    defs.BeginUpdate();
    // Ends the update even when Add throws, so BeginUpdate is always paired.
    platform::TOnExit endUpdate([&] { defs.EndUpdate(); });
    // An auto-increment field is not marked required, even if the engine's description says so.
    const bool required = values.dataType != platform::ftAutoInc && values.required;
    platform::TFieldDef& def = defs.Add(values.name, values.dataType, values.size, required);
    def.SetFieldNo(values.fieldNo);
}

void TKORVELBaseDataSet::OpenFields() {
    FieldDefs().SetUpdated(false);
    InitFieldDefs();
    LoadIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
}

void TKORVELBaseDataSet::CloseFields() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    ClearIndexInfo();
}

// Clearing comes first, so a query result or a missing cursor leaves no index fields and a key
// length of 0.
void TKORVELBaseDataSet::LoadIndexInfo() {
    ClearIndexInfo();
    if (cursor_ == nullptr || cursor_->Options().QueryResult) return;
    const int32_t active = cursor_->ActiveIndex();
    // Record order has no descriptor of its own, so descriptor 0 stands in for it; with index 3
    // active, descriptor 3 is read.
    const TIndexDescriptor& index =
        cursor_->Table()->IndexFile().GetIndexDescriptor(active == kRecordOrder ? 0 : active);
    indexCaseInsensitive_ = index.CaseInsensitive();
    for (uint32_t position = 1; position <= index.KeyFieldCount(); ++position)
        indexFieldNumbers_.push_back(static_cast<uint16_t>(index.FieldNumber(position)));
    keyLength_ = cursor_->GetKeyLength();
}

void TKORVELBaseDataSet::ClearIndexInfo() {
    indexFieldNumbers_.clear();
    keyLength_ = 0;
    indexCaseInsensitive_ = false;
}

// The sign test must precede the cast: a field number of -1 would otherwise turn into 65535 and be
// looked up as a real one.
bool TKORVELBaseDataSet::GetIsIndexField(platform::TField& field) {
    return field.FieldNo() > 0 &&
           std::find(indexFieldNumbers_.begin(), indexFieldNumbers_.end(),
                     static_cast<uint16_t>(field.FieldNo())) != indexFieldNumbers_.end();
}

// ---- Field data

bool TKORVELBaseDataSet::ReadEngineField(int fieldNo, const uint8_t* record, void* buffer) const {
    bool isNull = true;
    if (TableNumbering()) {
        cursor_->Fields().GetTableField(fieldNo, record, isNull, buffer);
    } else {
        cursor_->Fields().GetField(fieldNo, record, isNull, buffer);
    }
    return !isNull;
}

void TKORVELBaseDataSet::WriteEngineField(int fieldNo, uint8_t* record, const void* buffer) {
    if (TableNumbering()) {
        cursor_->Fields().PutTableField(fieldNo, record, false, buffer);
    } else {
        cursor_->Fields().PutField(fieldNo, record, false, false, buffer);
    }
}

// False means either a null field or no record to read from; callers cannot tell the two apart.
bool TKORVELBaseDataSet::GetFieldData(int fieldNo, void* buffer) {
    const platform::TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr || cursor_ == nullptr) return false;
    return ReadEngineField(fieldNo, record, buffer);
}

// The buffer grows when needed but never shrinks, so the returned length, not buffer.size(), tells
// how much is valid: a 40-byte blob read into a 100-byte buffer returns 40 and leaves the size at
// 100. An empty blob returns 0 and leaves the buffer untouched.
size_t TKORVELBaseDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    const platform::TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr || cursor_ == nullptr) return 0;
    const bool table = TableNumbering();
    const int32_t size = cursor_->Blobs().OpenBlob(fieldNo, record, table, false, kBlobModeRead);
    // Freed on every path; a free right after the open has nothing left to fail on.
    platform::TOnExit free([&] { cursor_->Blobs().FreeBlob(fieldNo, record, table); });
    if (size > 0) {
        if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
        cursor_->Blobs().ReadBlob(fieldNo, record, table, static_cast<uint32_t>(size), buffer.data(), 0);
    }
    return static_cast<size_t>(std::max(size, 0));
}

std::unique_ptr<platform::TStream> TKORVELBaseDataSet::CreateBlobStream(platform::TField& field,
                                                                        platform::TBlobStreamMode mode) {
    auto* blobField = dynamic_cast<platform::TBlobField*>(&field);
    if (blobField == nullptr)
        throw platform::EInvalidCast("Invalid class typecast: field '" + field.DisplayName() +
                                     "' is no BLOB field");
    return std::make_unique<TKORVELBlobStream>(*blobField, mode);
}

void TKORVELBaseDataSet::CloseBlob(platform::TField& field) {
    const platform::TRecordBuffer record = GetStateRecordBuffer();
    if (cursor_ == nullptr || record == nullptr || field.FieldNo() < 1) return;
    // Only a handle this cursor holds: a field set to null since its change holds none.
    int32_t reference = 0;
    ReadEngineField(field.FieldNo(), record, &reference);
    // Open handles are negative references; zero, a positive reference or a handle the cursor does
    // not know is left alone.
    if (reference < 0 && cursor_->Blobs().FindOpenBlob(reference) != nullptr)
        cursor_->Blobs().FreeBlob(field.FieldNo(), record, TableNumbering());
}

void TKORVELBaseDataSet::SetStateFieldValue(platform::TDataSetState state, platform::TField& field,
                                            const platform::Variant& value) {
    // Old values are read-only, so this state is refused before the inherited setter is reached.
    if (state == platform::dsOldValue) CannotModify(field);
    TDataSet::SetStateFieldValue(state, field, value);
}

void TKORVELBaseDataSet::CannotModify(const platform::TField& field) {
    platform::DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
}

void TKORVELBaseDataSet::DetachBlobStreams() {
    // The list is emptied before the loop, so a change to blobStreams_ during Detach cannot upset
    // the iteration, and a second call finds nothing to do.
    for (TKORVELBlobStream* stream : std::exchange(blobStreams_, {})) stream->Detach();
}

}  // namespace korvel::components
