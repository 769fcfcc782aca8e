#include "engine/components/dataset/korvel_record_dataset.h"

#include <algorithm>
#include <string>

#include "engine/components/dataset/korvel_blob_stream.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/field_classes.h"

namespace korvel::components {

using platform::TDataSetState;
using platform::TField;
using platform::TRecordBuffer;

namespace {

[[noreturn]] void CannotModify(const TField& field) {
    platform::DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
}

}  // namespace

// ---- TKORVELRecordDataSet

TKORVELRecordDataSet::~TKORVELRecordDataSet() { Close(); }

void TKORVELRecordDataSet::SetRecord(TDataCursor& cursor, int32_t recordNumber, bool tableNumbering,
                                     uint8_t* oldBuffer, uint8_t* currentBuffer) {
    cursor_ = &cursor;
    recordNumber_ = recordNumber;
    tableNumbering_ = tableNumbering;
    oldBuffer_ = oldBuffer;
    currentBuffer_ = currentBuffer;
}

TRecordBuffer TKORVELRecordDataSet::GetStateRecordBuffer() {
    return State() == platform::dsOldValue ? oldBuffer_ : currentBuffer_;
}

int TKORVELRecordDataSet::GetRecordSize() {
    return cursor_ != nullptr ? cursor_->GetRecordBufferLength() : 0;
}

void TKORVELRecordDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (cursor_ == nullptr) return;
    const int32_t count = tableNumbering_ ? cursor_->GetFieldCount() : cursor_->GetCursorFieldCount();
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDefValues values = EngineFieldToFieldDef(
            tableNumbering_ ? cursor_->GetTableFieldDef(number) : cursor_->GetCursorFieldDef(number));
        if (!values.hidden) AddFieldDefFromEngine(values);
    }
}

void TKORVELRecordDataSet::InternalOpen() {
    FieldDefs().SetUpdated(false);
    InitFieldDefs();
    indexFieldNumbers_.clear();
    if (!cursor_->Options().QueryResult) {
        const int32_t active = cursor_->ActiveIndex();
        const TIndexDescriptor& index = cursor_->GetIndexDef(active == kRecordOrder ? 0 : active);
        for (uint32_t position = 1; position <= index.KeyFieldCount(); ++position)
            indexFieldNumbers_.push_back(static_cast<uint16_t>(index.FieldNumber(position)));
    }
    if (DefaultFields()) CreateFields();
    BindFields(true);
    position_ = 0;
}

void TKORVELRecordDataSet::InternalClose() {
    DetachBlobStreams();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    indexFieldNumbers_.clear();
}

platform::TGetResult TKORVELRecordDataSet::GetRecord(TRecordBuffer, platform::TGetMode mode, bool doCheck) {
    if (cursor_ == nullptr) {
        if (doCheck) platform::DatabaseError("Record view is not attached");
        return platform::grError;
    }
    switch (mode) {
        case platform::gmNext:
            ++position_;
            return position_ <= 1 ? platform::grOK : platform::grEOF;
        case platform::gmPrior:
            --position_;
            return position_ < 1 ? platform::grBOF : platform::grOK;
        case platform::gmCurrent:
            break;
    }
    return position_ == 1 ? platform::grOK : position_ < 1 ? platform::grBOF : platform::grEOF;
}

bool TKORVELRecordDataSet::GetFieldData(TField& field, void* buffer) {
    return GetFieldData(field.FieldNo(), buffer);
}

bool TKORVELRecordDataSet::GetFieldData(int fieldNo, void* buffer) {
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr || cursor_ == nullptr || fieldNo < 1) return false;
    bool isNull = true;
    if (tableNumbering_) {
        cursor_->GetTableField(fieldNo, record, isNull, buffer);
    } else {
        cursor_->GetField(fieldNo, record, isNull, buffer);
    }
    return !isNull;
}

void TKORVELRecordDataSet::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState state = State();
    if (state != platform::dsEdit && state != platform::dsInsert && state != platform::dsSetKey)
        platform::DatabaseError("Dataset not in edit or insert mode");
    if (field.ReadOnly()) CannotModify(field);
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr || cursor_ == nullptr || field.FieldNo() < 1) return;
    field.Validate(buffer);
    if (tableNumbering_) {
        cursor_->PutTableField(field.FieldNo(), record, false, buffer);
    } else {
        cursor_->PutField(field.FieldNo(), record, false, false, buffer);
    }
    DataEvent(platform::deFieldChange, &field);
}

size_t TKORVELRecordDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr || cursor_ == nullptr) return 0;
    const int32_t size = cursor_->OpenBlob(fieldNo, record, tableNumbering_, false, kBlobModeRead);
    platform::TOnExit free([&] { cursor_->FreeBlob(fieldNo, record, tableNumbering_); });
    if (size > 0) {
        if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
        cursor_->ReadBlob(fieldNo, record, tableNumbering_, static_cast<uint32_t>(size), buffer.data(), 0);
    }
    return static_cast<size_t>(std::max(size, 0));
}

std::unique_ptr<platform::TStream> TKORVELRecordDataSet::CreateBlobStream(TField& field,
                                                                          platform::TBlobStreamMode mode) {
    auto* blobField = dynamic_cast<platform::TBlobField*>(&field);
    if (blobField == nullptr)
        throw platform::EInvalidCast("Invalid class typecast: field '" + field.DisplayName() +
                                     "' is no BLOB field");
    return std::make_unique<TKORVELBlobStream>(*blobField, mode);
}

void TKORVELRecordDataSet::CloseBlob(TField& field) {
    const TRecordBuffer record = GetStateRecordBuffer();
    if (cursor_ == nullptr || record == nullptr || field.FieldNo() < 1) return;
    // Only a handle this cursor holds: a field set to null since its change holds none.
    bool isNull = true;
    int32_t reference = 0;
    if (tableNumbering_) {
        cursor_->GetTableField(field.FieldNo(), record, isNull, &reference);
    } else {
        cursor_->GetField(field.FieldNo(), record, isNull, &reference);
    }
    if (reference < 0 && cursor_->FindOpenBlob(reference) != nullptr)
        cursor_->FreeBlob(field.FieldNo(), record, tableNumbering_);
}

void TKORVELRecordDataSet::SetStateFieldValue(TDataSetState state, TField& field,
                                              const platform::Variant& value) {
    if (state == platform::dsOldValue) CannotModify(field);
    TDataSet::SetStateFieldValue(state, field, value);
}

bool TKORVELRecordDataSet::GetIsIndexField(TField& field) {
    return field.FieldNo() > 0 &&
           std::find(indexFieldNumbers_.begin(), indexFieldNumbers_.end(),
                     static_cast<uint16_t>(field.FieldNo())) != indexFieldNumbers_.end();
}

// ---- TKORVELRecord

TKORVELRecord::TKORVELRecord() : dataSet_(std::make_unique<TKORVELRecordDataSet>()) {}

TKORVELRecord::~TKORVELRecord() = default;

void TKORVELRecord::Attach(TDataCursor& cursor, int32_t recordNumber, bool tableNumbering, uint8_t* oldBuffer,
                           uint8_t* currentBuffer) {
    TKORVELRecordDataSet& view = *dataSet_;
    view.SetRecord(cursor, recordNumber, tableNumbering, oldBuffer, currentBuffer);
    if (!view.Active()) {
        view.Open();
    } else if (!IsEditing()) {
        view.Refresh();
    }
}

void TKORVELRecord::BeginEdit() { dataSet_->Edit(); }

void TKORVELRecord::EndEdit() {
    if (!IsEditing()) return;
    if (dataSet_->Modified()) {
        dataSet_->Post();
    } else {
        dataSet_->Cancel();
    }
}

bool TKORVELRecord::IsEditing() const { return dataSet_->State() == platform::dsEdit; }

}  // namespace korvel::components
