// The BLOB chains behind a cursor's open BLOBs and the BLOB fields of its
// record buffers (changes/blob_values.cpp): a value's chain read, written
// and freed, and the steps an insert, modify or delete takes for a record's
// BLOBs. Every call needs the cursor open; fields are taken by table
// numbering when asked, else by cursor numbering.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/formats/data_file.h"

namespace korvel {

class TDataCursor;
class TBlobBuffer;

// Reads the buffer's value from its chain (false when the chain no longer
// carries the buffer's stamp), writes it under the buffer's stamp, gives an
// emptied value's chain back, frees the chain.
bool ReadBlobBlocks(TDataCursor& cursor, TBlobBuffer& blob);
void WriteBlobBlocks(TDataCursor& cursor, TBlobBuffer& blob);
void ReleaseBlobBlocks(TDataCursor& cursor, TBlobBuffer& blob);
void FreeBlobChain(TDataCursor& cursor, TBlobBuffer& blob);

// Delete: gives every stored chain of the record (table numbering) back to
// the free chain under a new stamp and empties the fields; true when a
// chain was freed.
bool TruncateRecordBlobs(TDataCursor& cursor, uint8_t* buffer);
// Insert and modify, before RestoreBlobReferences: each modified open BLOB
// of the record (not in mode 3) takes the next BLOB stamp, stored in the
// record; then those BLOBs are written (an empty one gives its chain back),
// true when one was; 8963 when they belong to different records.
void StampModifiedBlobs(TDataCursor& cursor, uint8_t* buffer, bool tableNumbering);
bool WriteModifiedBlobs(TDataCursor& cursor, uint8_t* buffer, bool tableNumbering);

// The stamp of a BLOB field in a record buffer, the 4 bytes after its null
// byte and reference.
uint32_t GetBlobStamp(const TDataCursor& cursor, int32_t fieldNumber, const uint8_t* buffer,
                      bool tableNumbering);
void SetBlobStamp(const TDataCursor& cursor, int32_t fieldNumber, uint8_t* buffer, uint32_t stamp,
                  bool tableNumbering);


}  // namespace korvel
