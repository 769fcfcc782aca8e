/*
 * Gives field access to a change's two record buffers, the old and the current one, through the
 * cursor they belong to. Attach comes before any field call; reading needs nothing more, while
 * writing also needs BeginEdit.
 */
#include "engine/components/engine/trigger_record.h"

#include "engine/cursor/core/data_cursor.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

// Keeps bare pointers, so cursor and buffers must outlive their use here. The editing state is
// left alone, so an open edit continues on the new buffers.
void TTriggerRecord::Attach(TDataCursor& cursor, int32_t recordNumber, uint8_t* oldBuffer,
                            uint8_t* currentBuffer) {
    cursor_ = &cursor;
    recordNumber_ = recordNumber;
    oldBuffer_ = oldBuffer;
    currentBuffer_ = currentBuffer;
}

void TTriggerRecord::BeginEdit() {
    editing_ = true;
    modified_ = false;
}

void TTriggerRecord::EndEdit() {
    editing_ = false;
    modified_ = false;
}

TDataCursor& TTriggerRecord::AttachedCursor() const {
    if (cursor_ == nullptr) platform::DatabaseError("Record view is not attached");
    return *cursor_;
}

int32_t TTriggerRecord::FieldCount() const { return AttachedCursor().GetFieldCount(); }

const TFieldDescriptorBlock& TTriggerRecord::FieldDef(int32_t fieldNumber) const {
    return AttachedCursor().GetTableFieldDef(fieldNumber);
}

int32_t TTriggerRecord::FieldNumber(std::string_view name) const {
    return AttachedCursor().GetTableFieldNumber(name);
}

bool TTriggerRecord::GetField(int32_t fieldNumber, void* value, bool oldValue) const {
    // Starts as null, so the result is true only if the cursor reports a value.
    bool isNull = true;
    AttachedCursor().GetTableField(fieldNumber, oldValue ? oldBuffer_ : currentBuffer_, isNull, value);
    return !isNull;
}

void TTriggerRecord::PutField(int32_t fieldNumber, const void* value) {
    TDataCursor& cursor = AttachedCursor();
    if (!editing_) platform::DatabaseError("Dataset not in edit or insert mode");
    cursor.PutTableField(fieldNumber, currentBuffer_, false, value);
    // Set only after the write, so a put that throws does not mark the record modified.
    modified_ = true;
}

}  // namespace korvel::components
