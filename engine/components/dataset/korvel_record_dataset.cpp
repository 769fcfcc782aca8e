/*
 * Presents a single engine record through the dataset interface. Attach hands the view its cursor
 * and buffers, then opens or refreshes it; from there GetRecord only moves a position counter,
 * while field access goes straight to the engine's memory. Cursor and buffers are borrowed
 * pointers, so they must stay valid until the next Attach replaces them.
 */
#include "engine/components/dataset/korvel_record_dataset.h"

#include "engine/cursor/handle/data_cursor.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

using platform::TDataSetState;
using platform::TField;
using platform::TRecordBuffer;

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

void TKORVELRecordDataSet::InternalOpen() {
    OpenFields();
    position_ = 0;
}

void TKORVELRecordDataSet::InternalClose() {
    DetachBlobStreams();
    CloseFields();
}

// The buffer argument is ignored, as there is no row to copy. From 0, gmNext gives 1 and grOK,
// then 2 and grEOF; from 2, gmPrior gives 1 and grOK, then 0 and grBOF.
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
    return field.FieldNo() > 0 && GetFieldData(field.FieldNo(), buffer);
}

void TKORVELRecordDataSet::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState state = State();
    if (state != platform::dsEdit && state != platform::dsInsert && state != platform::dsSetKey)
        platform::DatabaseError("Dataset not in edit or insert mode");
    if (field.ReadOnly()) CannotModify(field);
    // The state test above rules out the old-value state, so this is the current record, never the
    // old values.
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr || cursor_ == nullptr || field.FieldNo() < 1) return;
    // Validation precedes the write because the buffer is the engine's live record: a value
    // refused by an exception never reaches it.
    field.Validate(buffer);
    WriteEngineField(field.FieldNo(), record, buffer);
    DataEvent(platform::deFieldChange, &field);
}

// ---- TKORVELRecord

TKORVELRecord::TKORVELRecord() : dataSet_(std::make_unique<TKORVELRecordDataSet>()) {}

TKORVELRecord::~TKORVELRecord() = default;

void TKORVELRecord::Attach(TDataCursor& cursor, int32_t recordNumber, bool tableNumbering, uint8_t* oldBuffer,
                           uint8_t* currentBuffer) {
    TKORVELRecordDataSet& view = *dataSet_;
    // Another cursor or numbering has other fields: the view opens afresh on it.
    if (view.Active() && (view.Cursor() != &cursor || view.TableNumbering() != tableNumbering)) {
        // Both steps come before SetRecord, so the ending edit and the close still work with the
        // cursor and buffers they belong to.
        EndEdit();
        view.Close();
    }
    view.SetRecord(cursor, recordNumber, tableNumbering, oldBuffer, currentBuffer);
    if (!view.Active()) {
        view.Open();
    } else if (!IsEditing()) {
        view.Refresh();
    }
}

void TKORVELRecord::BeginEdit() { dataSet_->Edit(); }

void TKORVELRecord::EndEdit() {
    // Only the edit state counts, so a call while browsing or closed does nothing.
    if (IsEditing()) dataSet_->CheckBrowseMode();
}

bool TKORVELRecord::IsEditing() const { return dataSet_->State() == platform::dsEdit; }

}  // namespace korvel::components
