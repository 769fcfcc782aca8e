// The BLOB columns of canned result rows. A row's BLOB is a BLOB of the result table opened in the
// result cursor for writing; the row's insert writes it into the result's BLOB file and drops it. A
// source BLOB read for a row stays open in its source cursor until ReleaseSourceBlobs, which runs
// after every candidate row and on every way out of the row generation.
#pragma once

#include <cstdint>

namespace korvel {

class TDataCursor;
class TDataQuery;
class TExpToken;

// Copies the whole value of the source record's BLOB field (table numbering) into the row's BLOB of
// result column `position`; a NULL source value leaves the column NULL. Errors of reading the source
// BLOB pass on (8708 when its record changed under the row).
void CopySourceBlob(TDataCursor& source, int32_t fieldNumber, uint8_t* sourceRecord, TDataCursor& result,
                    int32_t position, uint8_t* row);

// Writes an evaluated value into the row's BLOB of result column `position`: a memo or string
// result without its terminating zero, any other BLOB value whole.
void WriteComputedBlob(TDataCursor& result, int32_t position, uint8_t* row, const TExpToken& value);

// For every source table: the BLOB references of its record buffer restored (the buffer names the
// stored values again) and the BLOBs open in its cursor freed.
void ReleaseSourceBlobs(TDataQuery& query);

}  // namespace korvel
