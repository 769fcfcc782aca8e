// TKORVELBaseDataSet: the common parent of every dataset of the engine. It
// holds the cursor the dataset reads (none while closed), turns the cursor's
// field descriptors into field definitions, loads the active index's
// description, and names the record buffer of each dataset state, through
// which field values and BLOB streams work.
//
// Field numbers: a dataset numbers its fields either by the cursor's own
// field list or, for a record view over a record the engine hands out, by
// the table's (TableNumbering). Every field read, write and BLOB operation
// here passes that choice on to the cursor; nothing else differs between
// the two.
//
// BLOB streams made on a dataset register with it; when the dataset closes,
// the streams still alive are detached from the buffers about to go, so a
// stream that outlives its dataset's records reads nothing instead of
// freed memory.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/components/definitions/definition_descriptors.h"
#include "platform/data/dataset.h"

namespace korvel {
class TDataCursor;
}  // namespace korvel

namespace korvel::components {

class TKORVELBlobStream;

class TKORVELBaseDataSet : public platform::TDataSet {
public:
    ~TKORVELBaseDataSet() override;

    // The cursor; null while closed.
    TDataCursor* Cursor() const { return cursor_; }
    // The record buffer field access reads and writes in the present state;
    // null when the state has none.
    virtual platform::TRecordBuffer GetStateRecordBuffer() = 0;
    // Field numbers are the table's rather than the cursor's own list.
    virtual bool TableNumbering() const { return false; }
    // A BCD value's 34-byte native form is zeroed before the conversion.
    void DataConvert(platform::TField& field, const void* source, void* dest, bool toNative) override;

    // ---- Field data in the state's record buffer
    // True when the field has a value there; false without a buffer.
    bool GetFieldData(int fieldNo, void* buffer) override;
    using TDataSet::GetFieldData;
    // The whole BLOB value of the state's record; 0 without one. The BLOB is
    // freed again on every path.
    size_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) override;
    // EInvalidCast for a field that is no BLOB field.
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                        platform::TBlobStreamMode mode) override;
    // Gives back the BLOB buffer a changed field holds in the state's record.
    void CloseBlob(platform::TField& field) override;
    // Writing the old value raises "Field '%s' cannot be modified".
    void SetStateFieldValue(platform::TDataSetState state, platform::TField& field,
                            const platform::Variant& value) override;
    // The field's number is among the active index's field numbers.
    bool GetIsIndexField(platform::TField& field) override;

protected:
    TKORVELBaseDataSet() = default;

    bool IsCursorOpen() const override { return cursor_ != nullptr; }
    // One definition per field of the numbering, hidden fields left out.
    void InternalInitFieldDefs() override;
    // The same definitions read from the given cursor, added to FieldDefs.
    void AddFieldDefsFrom(const TDataCursor& cursor);
    // One field definition from an engine descriptor's values: nothing for an
    // unknown type; an autoinc field is never required.
    virtual void AddFieldDefFromEngine(const TFieldDefValues& values);
    // The open cursor's field definitions and active index, then the fields
    // (made when the dataset uses default fields) bound to them.
    void OpenFields();
    // Unbinds the fields, frees default ones and forgets the index.
    void CloseFields();
    // The active index's description (index 0 in record order), or none for
    // a query result.
    void LoadIndexInfo();
    void ClearIndexInfo();
    // A field's value in an engine record by the dataset's numbering (value
    // nullptr writes null); the read answers whether the field has a value.
    bool ReadEngineField(int fieldNo, const uint8_t* record, void* buffer) const;
    void WriteEngineField(int fieldNo, uint8_t* record, const void* buffer);
    // Cuts every live BLOB stream off the dataset's buffers.
    void DetachBlobStreams();
    // Raises "Field '%s' cannot be modified" with the field's display name.
    [[noreturn]] static void CannotModify(const platform::TField& field);

    TDataCursor* cursor_ = nullptr;
    // The active index: case-insensitive, key fields by number, key length.
    bool indexCaseInsensitive_ = false;
    std::vector<uint16_t> indexFieldNumbers_;
    uint16_t keyLength_ = 0;

private:
    friend class TKORVELBlobStream;
    std::vector<TKORVELBlobStream*> blobStreams_;
};

}  // namespace korvel::components
