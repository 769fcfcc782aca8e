/*
 * Copies BLOB values into a result row, either from a source record or from an evaluated
 * expression; both paths end in the same open-and-write step. A null or empty value returns early
 * and leaves the row's column as it was. Source BLOBs opened for copying stay open until the
 * release step frees them for the query's source tables.
 */
#include "engine/sql/execution/result_blobs.h"

#include <algorithm>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {


// The row's BLOB of the result column, opened for writing as a temporary BLOB of the result cursor
// (one that is dropped with the row when it is not inserted), holding the bytes.
void WriteResultBlob(TDataCursor& result, int32_t position, uint8_t* row, const uint8_t* data,
                     uint32_t size) {
    result.Blobs().OpenBlob(position, row, false, true, kBlobModeWrite);
    result.Blobs().WriteBlob(position, row, false, size, data, 0);
}

}  // namespace

void CopySourceBlob(TDataCursor& source, int32_t fieldNumber, uint8_t* sourceRecord, TDataCursor& result,
                    int32_t position, uint8_t* row) {
    const TFieldDescriptorBlock& field = source.Fields().GetTableFieldDef(fieldNumber);
    bool isNull = false;
    source.Fields().ReadFieldValue(field, sourceRecord, isNull, nullptr);
    if (isNull) return;
    const int32_t size = source.Blobs().OpenBlob(fieldNumber, sourceRecord, true, true, kBlobModeRead);
    // The lookup key is the integer one byte past the field's offset; the search must follow
    // OpenBlob, since it finds only open BLOBs.
    const TBlobBuffer* blob = source.Blobs().FindOpenBlob(GetI32(sourceRecord + field.Offset() + 1));
    if (blob == nullptr || size <= 0) return;
    WriteResultBlob(result, position, row, blob->Data(), static_cast<uint32_t>(size));
}

void WriteComputedBlob(TDataCursor& result, int32_t position, uint8_t* row, const TExpToken& value) {
    int32_t size = std::min(value.Size, value.BufferSize());
    const bool text =
        value.Type == kFieldTypeString || (value.Type == kFieldTypeBlob && value.SubType == kSubtypeMemo);
    // A text value's size counts one byte that is not copied: 6 becomes 5, and 0 stays 0 instead
    // of going negative.
    if (text) size = std::max(size - 1, 0);
    if (size <= 0) return;
    WriteResultBlob(result, position, row, value.Value(), static_cast<uint32_t>(size));
}

void ReleaseSourceBlobs(TDataQuery& query) {
    for (const auto& table : query.SourceTables) {
        TDataCursor& cursor = *table->Cursor;
        if (cursor.Blobs().OpenBlobCount() == 0) continue;
        // References are restored before the buffers are freed; a table without a current record
        // skips this but still frees its BLOBs.
        if (uint8_t* record = SourceRecord(query, *table)) cursor.Blobs().RestoreBlobReferences(record, true);
        cursor.Blobs().FreeAllBlobs(true);
    }
}

}  // namespace korvel
