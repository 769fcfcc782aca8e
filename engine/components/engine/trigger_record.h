// The record a trigger or error event of the engine component is about, as the engine hands it
// out: the cursor of the change, the record's number (-1 for a record not yet inserted), the old
// values and the current record. Both buffers are table record images owned by the cursor, and
// fields are read and written through the cursor by table field number, straight in the engine's
// buffer: a field a "before" handler writes is what the engine stores, and ending the edit never
// takes a write back.
//
// One per cursor, made the first time an event needs it and kept with the cursor as its event
// attachment. The edit state is the protocol of the events: "before" and error events edit for
// the length of the handler (an error event answered with retry stays editing until the repeated
// operation's events), "after" events only read.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/formats/data_file.h"

namespace korvel {
class TDataCursor;
}

namespace korvel::components {

class TTriggerRecord final : public TEventAttachment {
public:
    // The record of the cursor's next event. Does not change the edit state.
    void Attach(TDataCursor& cursor, int32_t recordNumber, uint8_t* oldBuffer, uint8_t* currentBuffer);

    TDataCursor* Cursor() const { return cursor_; }
    int32_t RecordNumber() const { return recordNumber_; }
    const uint8_t* OldBuffer() const { return oldBuffer_; }
    uint8_t* CurrentBuffer() const { return currentBuffer_; }

    void BeginEdit();
    // Leaves the edit state; what was written stays written.
    void EndEdit();
    bool IsEditing() const { return editing_; }
    // A field was written since the edit began.
    bool Modified() const { return modified_; }

    // Table fields, numbered from 1; 0 for a name the table lacks.
    int32_t FieldCount() const;
    const TFieldDescriptorBlock& FieldDef(int32_t fieldNumber) const;
    int32_t FieldNumber(std::string_view name) const;
    // Reads a field of the current record, or of the old values: false for null, else the value
    // (the field's physical size; 4 bytes for a BLOB reference) is copied to value.
    bool GetField(int32_t fieldNumber, void* value, bool oldValue = false) const;
    // Writes a field of the current record (nullptr: null). Raises EDatabaseError "Dataset not in
    // edit or insert mode" outside the edit state, and "Record view is not attached" before the
    // first event.
    void PutField(int32_t fieldNumber, const void* value);

private:
    TDataCursor& AttachedCursor() const;

    TDataCursor* cursor_ = nullptr;
    int32_t recordNumber_ = -1;
    uint8_t* oldBuffer_ = nullptr;
    uint8_t* currentBuffer_ = nullptr;
    bool editing_ = false;
    bool modified_ = false;
};

}  // namespace korvel::components
