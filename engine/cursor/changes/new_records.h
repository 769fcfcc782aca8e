// The checks and identity of a record an insert or modify writes
// (changes/new_records.cpp): the Required, MinValue and MaxValue settings of
// the table's fields, the RecordID and autoinc counters of the table's
// header, and the RecordHash other cursors and processes detect changes by.
// Fields are taken by table numbering; every call needs the cursor open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/formats/data_file.h"

namespace korvel {

class TCursorCore;

// MD5 of the record's field bytes from offset 25 to the table's record
// length; with BLOB fields (or own field numbering) over a zeroed copy
// that holds only the non-BLOB fields (in the cursor's hash work buffer),
// so open BLOBs never change it.
TMd5Digest ComputeRecordHash(TCursorCore& cursor, const uint8_t* buffer);
// ComputeRecordHash of each of count buffers into hashes[i]; without BLOB fields (and with the
// table's own numbering) several records at a time.
void ComputeRecordHashes(TCursorCore& cursor, const uint8_t* const* buffers, TMd5Digest* hashes,
                         size_t count);

// Raises 9732 (required and null), 9730 (below the minimum) or 9731
// (above the maximum) for the first table field, in field order, that
// breaks its settings. Touches nothing.
void CheckFieldConstraints(const TCursorCore& cursor, const uint8_t* buffer);
// Whether the value respects the limit text; kind 1 the minimum, 2 the
// maximum. The text reads as a literal of the field's type.
bool CompareWithConstraint(const TCursorCore& cursor, std::string_view limit, int kind,
                           const TFieldDescriptorBlock& field, const uint8_t* value);
// Without raiseOnly: the buffer gets the RecordID after the header's
// counter (unless the cursor keeps RecordIDs); the counter stays. With
// it: the counter moves on to the buffer's RecordID when that is higher
// or is the counter's next value (the wrap from 2147483647 to 1).
void AssignRecordID(TCursorCore& cursor, uint8_t* buffer, bool raiseOnly);
// Without raiseOnly: each null autoinc field gets the value after the
// header's counter. With it: the counter moves on to each field's value
// as AssignRecordID moves the RecordID counter, and the session's last
// autoinc value becomes the record's (last autoinc field's) value.
void AssignAutoInc(TCursorCore& cursor, uint8_t* buffer, bool raiseOnly);

}  // namespace korvel
