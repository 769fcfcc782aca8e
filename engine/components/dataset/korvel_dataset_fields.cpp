// Field data, editing, posting, the update object and bookmarks of TKORVELDataSet: values are
// read and written in the record buffer of the present state; edits, posts,
// cancels and deletes go to the cursor, which takes and gives back the
// record lock under the session's lock protocol and checks the record's
// digest.
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/dataset/korvel_dataset.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

using platform::TDataSetState;
using platform::TField;
using platform::TRecordBuffer;

namespace {

[[noreturn]] void NotEditing() { platform::DatabaseError("Table is not in edit or insert mode"); }

bool IsDataKind(const TField& field) {
    return field.FieldKind() == platform::TFieldKind::fkData ||
           field.FieldKind() == platform::TFieldKind::fkInternalCalc ||
           field.FieldKind() == platform::TFieldKind::fkAggregate;
}

}  // namespace

// ---- Field data

bool TKORVELDataSet::GetFieldData(TField& field, void* buffer) {
    if (field.FieldNo() > 0) return GetFieldData(field.FieldNo(), buffer);
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr) return false;
    switch (State()) {
        case platform::dsBrowse:
        case platform::dsEdit:
        case platform::dsInsert:
        case platform::dsCalcFields:
        case platform::dsBlockRead: {
            const uint8_t* area = record + GetRecordSize() + field.Offset();
            if (area[0] == 0) return false;
            if (buffer != nullptr) std::memcpy(buffer, area + 1, static_cast<size_t>(field.DataSize()));
            return true;
        }
        default:
            // The other states' buffers carry no calculated values: none is reported, so that no
            // caller reads a buffer that was never filled.
            return false;
    }
}

void TKORVELDataSet::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState state = State();
    switch (state) {
        case platform::dsEdit:
        case platform::dsInsert:
        case platform::dsSetKey:
        case platform::dsCalcFields:
        case platform::dsFilter:
        case platform::dsNewValue:
        case platform::dsInternalCalc:
            break;
        default:
            NotEditing();
    }
    if (state == platform::dsSetKey &&
        (field.FieldNo() < 0 || (!indexFieldNumbers_.empty() && !GetIsIndexField(field)))) {
        platform::DatabaseError("Field '" + field.DisplayName() + "' is not in the current index");
    }
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record == nullptr) return;
    if (field.FieldNo() < 1) {
        uint8_t* area = record + GetRecordSize() + field.Offset();
        area[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr) std::memcpy(area + 1, buffer, static_cast<size_t>(field.DataSize()));
    } else {
        if (state == platform::dsCalcFields) NotEditing();
        if (field.ReadOnly() && state != platform::dsSetKey && state != platform::dsFilter)
            CannotModify(field);
        field.Validate(buffer);
        if (field.FieldKind() != platform::TFieldKind::fkInternalCalc)
            WriteEngineField(field.FieldNo(), record, buffer);
    }
    if (state == platform::dsCalcFields || state == platform::dsFilter || state == platform::dsNewValue)
        return;
    DataEvent(platform::deFieldChange, &field);
    // The cursor recomputed its own calculated columns: their controls show the new values.
    if (field.FieldKind() != platform::TFieldKind::fkData || !cursor_->HasCalculatedFields()) return;
    for (const auto& other : Fields()) {
        if (other.get() == &field || other->FieldNo() < 1 || !IsDataKind(*other)) continue;
        if (cursor_->Fields().GetCursorFieldDef(other->FieldNo()).Calculated())
            DataEvent(platform::deFieldChange, other.get());
    }
}

// ---- Editing and posting

void TKORVELDataSet::InternalEdit() {
    if (cursor_ == nullptr) return;
    const TRecordBuffer active = ActiveBuffer();
    // Read into a copy: a refused edit (a changed or deleted record, a lock held elsewhere) leaves
    // the row on show as it was instead of the zeros the cursor hands back.
    std::vector<uint8_t> record(active, active + GetRecordSize());
    uint16_t code = cursor_->Navigation().GetCurrentRecord(record.data(), true);
    if (code == 0) std::memcpy(active, record.data(), record.size());
    // The buffer holds a record that was read: when the cursor meets an end or no record where its
    // bookmark led, that record is gone.
    if (code == kErrBeginningOfTable || code == kErrEndOfTable || code == kErrNoCurrentRecord)
        code = kErrRecordChanged;
    std::memcpy(oldValueBuffer_.data(), active, static_cast<size_t>(GetRecordSize()));
    cursor_->RaiseEngineError(code);
}

void TKORVELDataSet::InternalPost() {
    if (cursor_ == nullptr) return;
    TDataSet::InternalPost();
    if (State() == platform::dsEdit) {
        cursor_->ModifyRecord(ActiveBuffer(), true, false, true);
    } else {
        cursor_->InsertRecord(ActiveBuffer(), {.Reposition = true});
    }
}

void TKORVELDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
    if (cursor_ != nullptr) cursor_->InsertRecord(buffer, {.Reposition = true});
}

void TKORVELDataSet::InternalCancel() {
    if (cursor_ == nullptr) return;
    if (State() == platform::dsEdit) cursor_->CancelRecord();
    // Buffers a stream changed stay open; the fields give them back (FreeFieldBuffers, CloseBlob).
    const TRecordBuffer record = GetStateRecordBuffer();
    if (record != nullptr) cursor_->Blobs().ReleaseRecordBlobs(record);
}

void TKORVELDataSet::InternalDelete() {
    if (cursor_ == nullptr) return;
    InternalCancel();
    FreeFieldBuffers();
    cursor_->DeleteRecord(ActiveBuffer(), true);
}

void TKORVELDataSet::DoOnNewRecord() {
    const TRecordBuffer record = GetStateRecordBuffer();
    if (copyOnAppend_ && record != nullptr && cursor_ != nullptr) {
        UpdateCursorPos();
        const uint16_t code = cursor_->CopyCurrentRecordValues(record);
        // No current record (an empty dataset): the new record keeps its defaults.
        if (code != kErrNoCurrentRecord) cursor_->RaiseEngineError(code);
        std::memcpy(oldValueBuffer_.data(), record, static_cast<size_t>(GetRecordSize()));
    } else if (cursor_ != nullptr) {
        cursor_->ClearRecordBuffer(oldValueBuffer_.data());
    }
    TDataSet::DoOnNewRecord();
}

// ---- Update object

TKORVELDataSetUpdateObject::~TKORVELDataSetUpdateObject() {
    if (holder_ != nullptr && holder_->updateObject_ == this) holder_->updateObject_ = nullptr;
}

void TKORVELDataSet::SetUpdateObject(TKORVELDataSetUpdateObject* value) {
    if (value == updateObject_) return;
    if (updateObject_ != nullptr) {
        TKORVELDataSetUpdateObject* old = updateObject_;
        if (old->GetDataSet() == this) old->SetDataSet(nullptr);
        if (old->holder_ == this) old->holder_ = nullptr;
    }
    updateObject_ = value;
    if (value == nullptr) return;
    TKORVELDataSet* other = value->GetDataSet();
    if (other != nullptr && other != this) other->SetUpdateObject(nullptr);
    // One dataset holds an object at a time, also when the object did not name the one holding it,
    // so that an object freed later leaves no dataset pointing at it.
    if (value->holder_ != nullptr && value->holder_ != this && value->holder_->updateObject_ == value) {
        value->holder_->updateObject_ = nullptr;
    }
    value->holder_ = this;
    value->SetDataSet(this);
}

// ---- Bookmarks

void TKORVELDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
    std::memcpy(data, buffer + bookmarkOffset_, static_cast<size_t>(BookmarkSize()));
}

void TKORVELDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
    std::memcpy(buffer + bookmarkOffset_, data, static_cast<size_t>(BookmarkSize()));
}

platform::TBookmarkFlag TKORVELDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<platform::TBookmarkFlag>(buffer[recordNumberOffset_ + 4]);
}

void TKORVELDataSet::SetBookmarkFlag(TRecordBuffer buffer, platform::TBookmarkFlag flag) {
    buffer[recordNumberOffset_ + 4] = flag;
}

void TKORVELDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
    cursor_->Navigation().GotoBookmark(bookmark);
}

void TKORVELDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    InternalGotoBookmark(buffer + bookmarkOffset_);
}

bool TKORVELDataSet::BookmarkValid(const platform::TBookmark& bookmark) {
    if (cursor_ == nullptr || bookmark.size() != static_cast<size_t>(BookmarkSize())) return false;
    CursorPosChanged();
    return cursor_->Navigation().GotoBookmark(bookmark.data());
}

int TKORVELDataSet::CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    if (cursor_ == nullptr) return 0;
    return cursor_->Navigation().CompareBookmarks(a.data(), b.data());
}

}  // namespace korvel::components
