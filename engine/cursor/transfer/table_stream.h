// The binary table stream: a 26-byte header (engine signature digest, version 42600 as a 64-bit
// integer, field count), the cursor's field definitions, then the records. The mode is not
// recorded, so saver and loader agree on it (kStreamNewRecords and its neighbours below): 0
// the visible records in the active order, loaded as new records; 1 the same records with their
// number, RecordID and RecordHash, which the load keeps (the linked-copy refresh); 2 every record
// slot that is not a live record written by an insert, each applied to the slot of its number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel {

class TDataCursor;

// The stream modes, and the version a saved stream carries.
constexpr uint8_t kStreamNewRecords = 0;
constexpr uint8_t kStreamKeepIdentity = 1;
constexpr uint8_t kStreamRecordSlots = 2;
constexpr int64_t kStreamVersion = 42600;

std::vector<uint8_t> SaveTableStream(TDataCursor& cursor, uint8_t mode);
// Loads a stream block (read in place), matching its fields to the cursor's by name; returns the
// records added or applied. 11312 with the text of the first shortage or bad value ("Invalid
// signature in stream data", ...), 9985 for a field name the cursor lacks; the records before a
// failure stay. Older streams load too: below version 4.02 (40200) field sizes are one byte, below
// 4.18 (41800) record headers carry no RecordHash.
int32_t LoadTableStream(TDataCursor& cursor, const uint8_t* block, size_t size, uint8_t mode);

}  // namespace korvel
