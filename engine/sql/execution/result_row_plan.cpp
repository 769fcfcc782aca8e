#include "engine/sql/execution/result_row_plan.h"

#include <cstring>

#include "engine/cursor/core/data_cursor.h"
#include "engine/sql/execution/row_stepping.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// Whether the column's value reaches the result as it is read: a bare column, or MIN and MAX, which keep
// their argument's value.
bool TakesValueAsIs(const TResultField& field) {
    return !field.CountStar && field.FieldNumber > 0 &&
           (field.AggregateKind == kAggregateNone || field.AggregateKind == kAggregateMin ||
            field.AggregateKind == kAggregateMax);
}

}  // namespace

TResultRowPlan::TResultRowPlan(TDataQuery& query, const TDataCursor& result) {
    const bool copies = !result.HasCalculatedFields();
    for (const auto& field : query.ResultFields) {
        if (field->Computed || field->SourceTable == nullptr) continue;
        if (!copies || !TakesValueAsIs(*field)) {
            others_.push_back(field.get());
            continue;
        }
        const TFieldDescriptorBlock& from = field->SourceTable->Cursor->GetTableFieldDef(field->FieldNumber);
        const TFieldDescriptorBlock& to = result.GetCursorFieldDef(field->Position);
        const uint8_t type = from.Type();
        const uint32_t size = from.PhysicalSize();
        bool plain =
            type == to.Type() && size == to.PhysicalSize() && type != kFieldTypeBlob && !to.Calculated();
        TCopyKind kind = TCopyKind::kBytes;
        if (type == kFieldTypeString) {
            // Wide text and a character case take the field write's own rules; so does a string that
            // would not hold its terminator.
            plain = plain && size > 0 && to.Subtype() != kSubtypeWideChar && to.CharCase() == 0;
            kind = to.Subtype() == kSubtypeFixedChar ? TCopyKind::kFixedText : TCopyKind::kText;
        } else if (type == kFieldTypeBoolean) {
            plain = plain && size == 2;
            kind = TCopyKind::kBoolean;
        }
        if (!plain) {
            others_.push_back(field.get());
            continue;
        }
        copies_.push_back({field->SourceTable, from.Offset(), to.Offset(), size, kind});
    }
}

void TResultRowPlan::CopyColumns(TDataQuery& query, uint8_t* row) const {
    for (const TColumnCopy& copy : copies_) {
        const uint8_t* source = SourceRecord(query, *copy.table) + copy.from;
        uint8_t* target = row + copy.to;
        const uint8_t* value = source + 1;
        uint8_t* area = target + 1;
        if (source[0] == 0) {
            // A NULL's value bytes are zero whatever the source holds.
            std::memset(area, 0, copy.size);
            target[0] = 0;
            continue;
        }
        switch (copy.kind) {
            case TCopyKind::kBytes:
                std::memcpy(area, value, copy.size);
                target[0] = 1;
                break;
            case TCopyKind::kBoolean:
                PutU16(area, GetU16(value) != 0 ? 1 : 0);
                target[0] = 1;
                break;
            case TCopyKind::kText:
            case TCopyKind::kFixedText: {
                // The text up to its terminator, within the bytes the field leaves for text; the bytes
                // after it zero, so that equal texts are equal records.
                const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, copy.size - 1));
                size_t length = end != nullptr ? static_cast<size_t>(end - value) : copy.size - 1;
                if (copy.kind == TCopyKind::kText) {
                    while (length > 0 && value[length - 1] == ' ') --length;
                }
                std::memcpy(area, value, length);
                std::memset(area + length, 0, copy.size - length);
                // An empty text is NULL.
                target[0] = length > 0 ? 1 : 0;
                break;
            }
        }
    }
}

}  // namespace korvel
