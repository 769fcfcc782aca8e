// Field access of a cursor: reading and writing field values in record
// buffers (the null, trimming, character-case, boolean and BLOB-reference
// rules live here and nowhere else), and the cursor's and the table's field
// descriptors by number and by name. The cursor holds one; callers reach it
// through the cursor's Fields().
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/cursor/core/cursor_state.h"
#include "engine/cursor/core/cursor_types.h"
#include "engine/storage/formats/data_file.h"

namespace korvel {

class TCursorCore;
class TExpToken;

class TFieldAccess {
public:
    // Works on the cursor's field list (core/cursor_state.h).
    TFieldAccess(TCursorCore& cursor, TFieldListState& fieldList) : cursor_(cursor), fieldList_(fieldList) {}

    // ---- Values ----------------------------------------------------------------
    // Reads cursor field n: the null flag, and the value (4 bytes for a BLOB
    // reference, the physical size otherwise) when value is not null. 9985
    // for a number no cursor field has.
    void GetField(int32_t fieldNumber, const uint8_t* buffer, bool& isNull, void* value) const;
    // Writes cursor field n (value nullptr: null). A calculated field is
    // written only with calcOverride; writing a stored field recomputes the
    // calculated fields.
    void PutField(int32_t fieldNumber, uint8_t* buffer, bool blobEmpty, bool calcOverride, const void* value);
    // The same by table field number (-1 RecordID, -2 RecordHash).
    void GetTableField(int32_t fieldNumber, const uint8_t* buffer, bool& isNull, void* value) const;
    void PutTableField(int32_t fieldNumber, uint8_t* buffer, bool blobEmpty, const void* value);
    // The common reader and writer of a descriptor's field.
    void ReadFieldValue(const TFieldDescriptorBlock& field, const uint8_t* buffer, bool& isNull,
                        void* value) const;
    // The value ReadFieldValue would give, without the copy where the buffer holds it whole: a pointer
    // into the buffer, or else to `scratch` (room for the field's physical size) with the value read in.
    const uint8_t* FieldValue(const TFieldDescriptorBlock& field, const uint8_t* buffer, bool& isNull,
                              uint8_t* scratch) const;
    void WriteFieldValue(const TFieldDescriptorBlock& field, uint8_t* buffer, bool blobEmpty,
                         bool calcOverride, const void* value);

    // ---- Descriptors -----------------------------------------------------------
    // The cursor field of a number: by position, or by stored number for a
    // restructured cursor; nullptr when none.
    const TCursorField* FindCursorField(int32_t fieldNumber) const;
    // The same; 9985 "Invalid field number or name '%s' specified for the
    // table '%s'" when none.
    const TCursorField& GetCursorField(int32_t fieldNumber) const;
    const TFieldDescriptorBlock& GetCursorFieldDef(int32_t fieldNumber) const;
    // By position, -1 and -2 the system fields (by stored number for a
    // restructured cursor); nullptr when none (also on a closed cursor).
    const TFieldDescriptorBlock* FindTableFieldDef(int32_t fieldNumber) const;
    // The same; 9985 for none.
    const TFieldDescriptorBlock& GetTableFieldDef(int32_t fieldNumber) const;
    // The table descriptor behind the cursor field of the name; nullptr for
    // a field without table origin; 9985 when no cursor field has the name.
    const TFieldDescriptorBlock* GetTableFieldDefByName(std::string_view name) const;
    // Cursor fields by name, without regard to case: whether there is one;
    // the one, or nullptr; the one, or 9985.
    bool FieldExists(std::string_view name) const;
    const TFieldDescriptorBlock* FindCursorFieldByName(std::string_view name) const;
    const TFieldDescriptorBlock& FindFieldByName(std::string_view name) const;
    // Table fields by name: "RecordID" and "RecordHash" give the system
    // fields; nullptr when unknown (and on a closed cursor).
    const TFieldDescriptorBlock* FindTableFieldByName(std::string_view name) const;
    // -1 RecordID, -2 RecordHash, the position, 0 when unknown.
    int32_t GetTableFieldNumber(std::string_view name) const;

    // ---- The field list's entries ----------------------------------------------
    // Sets the expression of calculated cursor field n (not owned).
    void SetCalculatedFieldExpression(int32_t fieldNumber, TExpToken* expression);
    // Sets where cursor field n comes from: the source name ("table.column")
    // and the source folder, each cut to 100 characters, and the table field
    // number behind it (0 for none, -1 RecordID).
    void SetCursorFieldOrigin(int32_t fieldNumber, std::string_view sourceName, int16_t sourceFieldNumber,
                              std::string_view sourceFolder);

private:
    // The cursor field of the number, writable; 9985 when none.
    TCursorField& CursorFieldToChange(int32_t fieldNumber);
    // 9985 for a field number no field has (kept out of line: the lookups stay short).
    [[gnu::noinline, noreturn]] void RaiseNoCursorField(int32_t fieldNumber) const;

    TCursorCore& cursor_;
    TFieldListState& fieldList_;
};

}  // namespace korvel
