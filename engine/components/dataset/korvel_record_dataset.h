// Record views: one record the engine hands out (the record a trigger or an
// error event is about) shown as a dataset, so that a handler reads and
// changes it with ordinary field objects.
//
// TKORVELRecordDataSet is a one-row dataset over two record buffers the
// engine owns: the current record and the old values. It allocates nothing
// of its own: every window buffer is the current record buffer, and field
// values are read and written straight in the engine's buffer of the state
// (the old values in the old-value state, the current record in every
// other), by table field number or by the cursor's own numbering. A field
// written in the edit state is in the engine's record at once; Post only
// returns to browse and Cancel undoes nothing. Writes outside the edit,
// insert and key-entry states are refused. Navigation moves the view's own
// position (before, on or after its one record), never the engine's cursor.
//
// TKORVELRecord owns one such dataset and is what the engine keeps with a
// cursor for its events: made on first use, freed with the cursor.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/components/dataset/korvel_base_dataset.h"
#include "engine/storage/core/engine_hooks.h"

namespace korvel::components {

class TKORVELRecordDataSet final : public TKORVELBaseDataSet {
public:
    TKORVELRecordDataSet() = default;
    ~TKORVELRecordDataSet() override;

    // The record shown from now on: the cursor, the record's number (-1 for
    // a record not yet inserted), whether field numbers are the table's
    // rather than the cursor's, and the engine's buffers. Does not open or
    // refresh the view (TKORVELRecord::Attach does).
    void SetRecord(TDataCursor& cursor, int32_t recordNumber, bool tableNumbering, uint8_t* oldBuffer,
                   uint8_t* currentBuffer);
    bool TableNumbering() const override { return tableNumbering_; }

    // The old values in the old-value state, the current record in every
    // other; null before the first record.
    platform::TRecordBuffer GetStateRecordBuffer() override;

    // Reads a field of number 1 or more; no other has a value here.
    bool GetFieldData(platform::TField& field, void* buffer) override;
    using TKORVELBaseDataSet::GetFieldData;
    // Raises "Dataset not in edit or insert mode" outside edit, insert and
    // key entry, "Field '%s' cannot be modified" for a read-only field.
    void SetFieldData(platform::TField& field, const void* buffer) override;
    using TDataSet::SetFieldData;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool GetCanModify() override { return true; }

    platform::TRecordBuffer AllocRecordBuffer() override { return currentBuffer_; }
    void FreeRecordBuffer(platform::TRecordBuffer& buffer) override { buffer = nullptr; }
    int GetRecordSize() override;
    platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                   bool doCheck) override;
    int GetRecordCount() override { return 1; }
    int GetRecNo() override { return recordNumber_; }

    // Positions of the one record: before it, on it, after it.
    void InternalFirst() override { position_ = 0; }
    void InternalLast() override { position_ = 2; }
    void InternalSetToRecord(platform::TRecordBuffer) override { position_ = 1; }
    void InternalRefresh() override { position_ = 1; }
    // Record changes are the engine's: these keep to the view.
    void InternalGotoBookmark(const uint8_t*) override {}
    void InternalInitRecord(platform::TRecordBuffer) override {}
    void InternalPost() override {}
    void InternalDelete() override {}
    void InternalAddRecord(platform::TRecordBuffer, bool) override {}
    void GetBookmarkData(platform::TRecordBuffer, uint8_t*) override {}
    void SetBookmarkData(platform::TRecordBuffer, const uint8_t*) override {}
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer) override { return platform::bfCurrent; }
    void SetBookmarkFlag(platform::TRecordBuffer, platform::TBookmarkFlag) override {}

private:
    bool tableNumbering_ = false;
    // 0 before the record, 1 on it, 2 after it.
    int position_ = 0;
    int32_t recordNumber_ = -1;
    uint8_t* currentBuffer_ = nullptr;
    uint8_t* oldBuffer_ = nullptr;
};

class TKORVELRecord final : public TEventAttachment {
public:
    TKORVELRecord();
    ~TKORVELRecord() override;

    TKORVELRecordDataSet& DataSet() { return *dataSet_; }

    // Shows the record: the view is opened on it, or, open already on the
    // same cursor and numbering, shown again from its first field. A view
    // that is editing keeps its edit and shows the new buffers. Another
    // cursor or numbering ends an edit and opens the view afresh, with that
    // cursor's fields.
    void Attach(TDataCursor& cursor, int32_t recordNumber, bool tableNumbering, uint8_t* oldBuffer,
                uint8_t* currentBuffer);
    void BeginEdit();
    // Leaves the edit by the dataset's browse-mode rule: a modified edit is
    // posted, any other cancelled, so that the view's post or cancel events
    // tell which. What was written stays written either way.
    void EndEdit();
    bool IsEditing() const;

private:
    std::unique_ptr<TKORVELRecordDataSet> dataSet_;
};

}  // namespace korvel::components
