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

class TCursorCore;
class TBlobBuffer;

// Reads the buffer's value from its chain (false when the chain no longer
// carries the buffer's stamp), writes it under the buffer's stamp, gives an
// emptied value's chain back, frees the chain.
bool ReadBlobBlocks(TCursorCore& cursor, TBlobBuffer& blob);
void WriteBlobBlocks(TCursorCore& cursor, TBlobBuffer& blob);
void ReleaseBlobBlocks(TCursorCore& cursor, TBlobBuffer& blob);
void FreeBlobChain(TCursorCore& cursor, TBlobBuffer& blob);

// Delete: gives every stored chain of the record (table numbering) back to
// the free chain under a new stamp and empties the fields; true when a
// chain was freed.
bool TruncateRecordBlobs(TCursorCore& cursor, uint8_t* buffer);

// The stamp of a BLOB field in a record buffer, the 4 bytes after its null
// byte and reference.
uint32_t GetBlobStamp(const TCursorCore& cursor, int32_t fieldNumber, const uint8_t* buffer,
                      bool tableNumbering);
void SetBlobStamp(const TCursorCore& cursor, int32_t fieldNumber, uint8_t* buffer, uint32_t stamp,
                  bool tableNumbering);
}  // namespace korvel
