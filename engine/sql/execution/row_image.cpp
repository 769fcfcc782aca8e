/*
 * Rewrites a result row in place so that equal values have equal bytes, then hashes it.
 * ExecuteDistinct looks the digest up to drop duplicates, and the row it inserts is the rewritten
 * one.
 */
#include "engine/sql/execution/row_image.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

void CanonicalizeRow(const TDataCursor& cursor, uint8_t* row) {
    const int32_t count = cursor.GetFieldCount();
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(number);
        if (field.Type() == kFieldTypeBlob) continue;
        uint8_t* nullByte = row + field.Offset();
        // A field is one flag byte, 0 for NULL, followed by its value bytes.
        uint8_t* value = nullByte + 1;
        const size_t size = field.PhysicalSize();
        if (*nullByte == 0) {
            std::memset(value, 0, size);
        } else if (field.Type() == kFieldTypeString) {
            auto* end = static_cast<uint8_t*>(std::memchr(value, 0, size));
            if (end != nullptr) std::fill(end, value + size, uint8_t{0});
        } else if (field.Type() == kFieldTypeFloat && GetF64(value) == 0.0) {
            // Negative zero compares equal to 0.0 but differs in its sign bit, so unchanged it
            // would hash differently.
            PutF64(value, 0.0);
        }
    }
}

TMd5Digest CanonicalRowDigest(const TDataCursor& cursor, uint8_t* row) {
    CanonicalizeRow(cursor, row);
    TMd5Context context;
    Md5Init(context);
    // The flag bytes are hashed too, which keeps NULL distinct from an empty string.
    Md5Update(context, row + kRecordHeaderSize, cursor.Table()->GetRecordLength() - kRecordHeaderSize);
    TMd5Digest digest;
    Md5Final(digest, context);
    return digest;
}

}  // namespace korvel
