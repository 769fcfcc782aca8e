#include "engine/cursor/core/column_copy.h"

#include <cstring>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

bool TakesStoredValue(const TFieldDescriptorBlock& source, const TFieldDescriptorBlock& target) {
    // RecordID and RecordHash (negative numbers) have no null byte.
    if (source.Number() < 1 || target.Number() < 1) return false;
    if (source.Type() != target.Type() || target.Type() == kFieldTypeBlob) return false;
    const uint16_t size = target.PhysicalSize();
    if (size == 0) return false;
    if (target.Type() != kFieldTypeString) return source.PhysicalSize() == size;
    // The writer reads a text up to the target's room; wide text reads a code unit past it.
    return source.Subtype() != kSubtypeWideChar && target.Subtype() != kSubtypeWideChar &&
           size <= source.PhysicalSize();
}

std::optional<TColumnCopy> TColumnCopy::Plan(const TFieldDescriptorBlock& source,
                                             const TFieldDescriptorBlock& target, const TDataCursor& cursor) {
    if (!TakesStoredValue(source, target)) return std::nullopt;
    if (cursor.HasCalculatedFields() || target.Calculated()) return std::nullopt;
    TKind kind = TKind::kBytes;
    if (target.Type() == kFieldTypeString) {
        // Mapping a character case depends on the cursor's locale: the writer's.
        if (target.CharCase() != 0) return std::nullopt;
        kind = target.Subtype() == kSubtypeFixedChar ? TKind::kFixedText : TKind::kText;
    } else if (target.Type() == kFieldTypeBoolean) {
        if (target.PhysicalSize() != 2) return std::nullopt;
        kind = TKind::kBoolean;
    }
    return TColumnCopy(source.Offset(), target.Offset(), target.PhysicalSize(), kind);
}

void TColumnCopy::Apply(const uint8_t* sourceRecord, uint8_t* targetRecord) const {
    const uint8_t* source = sourceRecord + from_;
    uint8_t* target = targetRecord + to_;
    const uint8_t* value = source + 1;
    uint8_t* area = target + 1;
    if (source[0] == 0) {
        // A NULL's value bytes are zero whatever the source holds.
        std::memset(target, 0, size_ + 1u);
        return;
    }
    switch (kind_) {
        case TKind::kBytes:
            std::memcpy(area, value, size_);
            target[0] = 1;
            break;
        case TKind::kBoolean:
            PutU16(area, GetU16(value) != 0 ? 1 : 0);
            target[0] = 1;
            break;
        case TKind::kText:
        case TKind::kFixedText: {
            // The text up to its terminator, within the bytes the target leaves for text; the bytes after
            // it zero, so that equal texts are equal records.
            const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, size_ - 1u));
            size_t length = end != nullptr ? static_cast<size_t>(end - value) : size_ - 1u;
            if (kind_ == TKind::kText) {
                while (length > 0 && value[length - 1] == ' ') --length;
            }
            std::memcpy(area, value, length);
            std::memset(area + length, 0, size_ - length);
            // An empty text is NULL.
            target[0] = length > 0 ? 1 : 0;
            break;
        }
    }
}

}  // namespace korvel
