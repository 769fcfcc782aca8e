// Adding and deleting indexes of a table that holds records, and removing a
// record from every index.
//
// Whole-table rewrites go through a journalled switch of the table's files
// (storage/database/table_switch.h) or an in-place change with copies
// (in_place_change.h): a failure, a stop asked by the data-lost handler or a
// killed process leaves the table exactly as it was, or, once the change has
// committed, complete in its new form.
//
// Losses and the data-lost handler: a record or value that cannot be carried
// over is reported to the handler, whose continue answer goes on without it.
// Without a handler, losses the caller asked for by the definition itself (a
// dropped field, a shortened string) go ahead, and any other (a duplicate
// key, a failed conversion or constraint, another error) stops the
// operation, which undoes its work and raises the error.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/formats/index_file.h"

namespace korvel {

class TDataCursor;

// Adds a secondary index and builds it from every record of the table,
// whatever range the cursor has; the caller fills name, flags and key
// fields, the key length and field count are computed (10026 before
// anything is written). A unique index meeting a key twice removes the
// later record from the table with removeDuplicates, else asks the handler
// (cause 1, the index name). A stopped build leaves every file byte for byte
// as before and raises 9729. Afterwards the range is cleared and the cursor
// is on the first record of the index it had. Needs an open exclusive,
// writable cursor.
void AddIndex(TDataCursor& cursor, TIndexDescriptor definition, bool removeDuplicates);
// Deletes the secondary index of the name, or with "" the primary index,
// which then becomes the built-in RecordID index built from the records;
// 10022 for an unknown name. The cursor is then on the first record of the
// primary index. Needs an open exclusive, writable cursor.
void DeleteIndex(TDataCursor& cursor, std::string_view name);

// Frees the index's pages and removes its descriptor (later secondary
// indexes move down); a user-defined primary index becomes the built-in one,
// rebuilt when asked. The index that was active stays active (the primary
// index when it was the one deleted).
void DeleteIndexByNumber(TDataCursor& cursor, int32_t number, bool rebuildPrimary);
// Removes live record `number` (its image in `image`) from the table: its
// keys from every index (0 to the last secondary) not in the skip set (bit n
// skips index n), its BLOB chains, its slot; the record count drops. The
// active index is kept.
void RemoveRecordEverywhere(TDataCursor& cursor, const uint8_t* image, int32_t number, uint32_t skipIndexes);
// Whether slot `number` of the table holds a live record, whatever the
// cursor's range shows; a live record's data is copied into `image`, which
// the record's data must fit. A deleted record leaves `image` as it was. A
// slot that cannot be read raises the corrupt-buffers error.
bool ReadLiveRecord(TDataCursor& cursor, int32_t number, uint8_t* image);

}  // namespace korvel
